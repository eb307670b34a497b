#include "Services/Network/PhasedTimerCalculator.h"

#include "Utilities/Assert.h"
#include "Utilities/Random.h"

#include <utility>

namespace TimerUtils {

PhasedTimerCalculator::PhasedTimerCalculator(std::vector<int32_t> phaseDelaysSeconds)
    : mPhaseDelaysSeconds(std::move(phaseDelaysSeconds))
{
}

std::chrono::milliseconds PhasedTimerCalculator::nextDelay() const
{
    // An empty list has no base to index; it counts as a base of 0.
    const int32_t baseReconnectTimer = mPhase < mPhaseDelaysSeconds.size() ? mPhaseDelaysSeconds[mPhase] : 0;
    DOVRA_ASSERT(baseReconnectTimer > 0);
    const int64_t jitter = dovra::Generator::randomInt(1, baseReconnectTimer / 2, true);
    return std::chrono::milliseconds((int64_t(baseReconnectTimer) + jitter) * 1000);
}

void PhasedTimerCalculator::reset()
{
    mPhase = 0;
}

void PhasedTimerCalculator::advance()
{
    if (mPhase + 1 < mPhaseDelaysSeconds.size()) {
        ++mPhase;
    }
}

size_t PhasedTimerCalculator::getPhase() const
{
    return mPhase;
}

std::string PhasedTimerCalculator::describe() const
{
    return "Phase: " + std::to_string(mPhase);
}

} // namespace TimerUtils

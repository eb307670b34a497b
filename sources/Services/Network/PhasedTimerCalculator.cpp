/*
 * Steps an index through a list of base delays and draws a randomised wait from the current one,
 * leaving it to the owner to advance or reset the index between attempts.
 */
#include "Services/Network/PhasedTimerCalculator.h"

#include "Utilities/Assert.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/Random.h"

#include <utility>

namespace TimerUtils {

PhasedTimerCalculator::PhasedTimerCalculator(std::vector<int32_t> phaseDelaysSeconds)
    : mPhases(std::move(phaseDelaysSeconds))
{
}

std::chrono::milliseconds PhasedTimerCalculator::nextDelay() const
{
    // An empty list has no base to index; it counts as a base of 0.
    const int32_t baseReconnectTimer = size_t(mPhase) < mPhases.size() ? mPhases[size_t(mPhase)] : 0;
    DOVRA_ASSERT(baseReconnectTimer > 0);
    const int64_t jitter = dovra::Generator::randomInt(1, baseReconnectTimer / 2, true);
    // A base of 10 gives 5 to 15 s without 10 itself, so 5000 to 15000 ms before the policy's
    // division.
    return SystemPolicy::dividedDelay(std::chrono::milliseconds((int64_t(baseReconnectTimer) + jitter) * 1000));
}

void PhasedTimerCalculator::resetPhase()
{
    mPhase = 0;
}

int32_t PhasedTimerCalculator::advancePhase()
{
    // Adding 1 on the left avoids size() - 1, which would wrap around for an empty list.
    if (size_t(mPhase) + 1 < mPhases.size()) {
        ++mPhase;
    }
    return mPhase;
}

void PhasedTimerCalculator::setPhase(unsigned phase)
{
    if (phase < mPhases.size()) {
        mPhase = int32_t(phase);
    }
}

bool PhasedTimerCalculator::isInLatePhase() const
{
    // Needs at least five phases; with a shorter list the index never gets this far.
    return mPhase > 3;
}

int32_t PhasedTimerCalculator::getPhase() const
{
    return mPhase;
}

std::string PhasedTimerCalculator::describe() const
{
    return "Phase: " + std::to_string(mPhase);
}

} // namespace TimerUtils

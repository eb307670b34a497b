/*
 * Keeps a start and a stop mark on two clocks, one wall and one awake, and compares the two spans
 * to detect sleep. A stop mark of 0 means still running, so the elapsed methods then measure up to
 * now.
 */
#include "Utilities/DurationTimer.h"

#include "Utilities/Time.h"

#include <cmath>

namespace dovra {

duration_timer::duration_timer()
    : startWallMs(time::getSystemTimeMs()), startAwakeMs(time::getUnbiasedTimeMs())
{
}

duration_timer::duration_timer(const duration_timer& other)
{
    // The marks are copied in the body, not in an initialiser list, so that the other timer's lock
    // covers all four.
    std::lock_guard lock(other.mMutex);
    startWallMs = other.startWallMs;
    startAwakeMs = other.startAwakeMs;
    stopWallMs = other.stopWallMs;
    stopAwakeMs = other.stopAwakeMs;
}

duration_timer::~duration_timer() = default;

bool duration_timer::wasSuspended() const
{
    // No lock is held here: each elapsed method takes the non-recursive mutex itself.
    const int64_t wall = elapsedMs();
    if (!(static_cast<float>(wall) > 1000.0F)) {
        return false;
    }
    const int64_t awake = elapsedAwakeMs();
    // Wall 12000 and awake 10000 give 0.2, so true; 10500 and 10000 give 0.05, so false. No awake
    // time counts as ratio 0, which avoids a division by zero.
    const float ratio =
        awake == 0 ? 0.0F : std::fabs(static_cast<float>(wall - awake)) / static_cast<float>(awake);
    return ratio >= 0.1F;
}

int64_t duration_timer::elapsedMs() const
{
    std::lock_guard lock(mMutex);
    const int64_t end = stopWallMs != 0 ? stopWallMs : time::getSystemTimeMs();
    return end - startWallMs;
}

int64_t duration_timer::elapsedAwakeMs() const
{
    std::lock_guard lock(mMutex);
    const int64_t end = stopAwakeMs != 0 ? stopAwakeMs : time::getUnbiasedTimeMs();
    return end - startAwakeMs;
}

void duration_timer::stop()
{
    std::lock_guard lock(mMutex);
    if (stopWallMs != 0 && stopAwakeMs != 0) {
        return;
    }
    stopWallMs = time::getSystemTimeMs();
    stopAwakeMs = time::getUnbiasedTimeMs();
}

} // namespace dovra

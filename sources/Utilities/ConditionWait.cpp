#include "Utilities/ConditionWait.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace dovra {

namespace {
// Longer waits are cut into slices so that no time-out overflows the clock's representation.
constexpr uint64_t kSliceMs = 24ULL * 60 * 60 * 1000;
} // namespace

condition_wait::condition_wait(uint64_t timeoutMs, int32_t initialCount)
    : timeout(timeoutMs), count(initialCount)
{
}

void condition_wait::countUp()
{
    std::lock_guard lock(mutex);
    if (count < INT32_MAX) {
        ++count;
    }
}

void condition_wait::countDown()
{
    // Notified under the lock: a waiter that returns may destroy the latch right away.
    std::lock_guard lock(mutex);
    if (count > INT32_MIN) {
        --count;
    }
    if (count <= 0) {
        condition.notify_all();
    }
}

bool condition_wait::wait()
{
    std::unique_lock lock(mutex);
    const auto reachedZero = [this] { return count <= 0; };
    if (timeout == 0) {
        condition.wait(lock, reachedZero);
        return true;
    }
    for (uint64_t remaining = timeout; remaining > 0;) {
        const uint64_t slice = std::min(remaining, kSliceMs);
        if (condition.wait_for(lock, std::chrono::milliseconds(slice), reachedZero)) {
            return true;
        }
        remaining -= slice;
    }
    return reachedZero();
}

} // namespace dovra

/*
 * Checks in debug builds that each thread takes the cache locks in rising rank order. A guard
 * compares its rank with those in the thread's own list, reports a violation through a replaceable
 * handler, and removes its entry when destroyed.
 */
#include "Accessories/AccessoriesManager/CacheLockOrder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace accessories_cache {

namespace {

void abortOnViolation(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::abort();
}

std::atomic<LockOrderViolationHandler> gHandler{&abortOnViolation};

#ifndef NDEBUG
struct HeldLock {
    LockRank rank;
    const void* lock;
};

// The cache locks the calling thread holds, innermost last.
thread_local std::vector<HeldLock> tHeld;
#endif

} // namespace

void setLockOrderViolationHandler(LockOrderViolationHandler handler)
{
    // Null restores the aborting default, so the stored handler can be called without a check.
    gHandler.store(handler ? handler : &abortOnViolation);
}

#ifndef NDEBUG
LockRankGuard::LockRankGuard(LockRank rank, const void* lock) : mLock(lock)
{
    // Retaking a lock this thread already holds skips the rank check.
    const bool reentry =
        std::any_of(tHeld.begin(), tHeld.end(), [lock](const HeldLock& held) { return held.lock == lock; });
    if (!reentry) {
        for (const auto& held : tHeld) {
            // Equal ranks count too: holding rank 2, taking another lock of rank 2 or 1 is
            // reported, 3 is not.
            if (static_cast<int32_t>(held.rank) >= static_cast<int32_t>(rank)) {
                const std::string text = "accessory cache lock order violated: taking rank " +
                                         std::to_string(static_cast<int32_t>(rank)) + " while holding rank " +
                                         std::to_string(static_cast<int32_t>(held.rank));
                gHandler.load()(text.c_str());
                break;
            }
        }
    }
    tHeld.push_back(HeldLock{rank, lock});
}

LockRankGuard::~LockRankGuard()
{
    // Searches from the innermost entry, so a re-entered lock loses its latest entry and keeps the
    // outer one.
    for (auto it = tHeld.rbegin(); it != tHeld.rend(); ++it) {
        if (it->lock == mLock) {
            tHeld.erase(std::next(it).base());
            return;
        }
    }
}
#else
LockRankGuard::LockRankGuard(LockRank, const void*) {}
LockRankGuard::~LockRankGuard() = default;
#endif

} // namespace accessories_cache

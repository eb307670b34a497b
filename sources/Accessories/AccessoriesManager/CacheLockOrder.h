#pragma once

// The accessory cache's locks nest in one order only: upgrade entries, then the device list,
// then the settings, then the binding states; every other member's lock is a leaf that nothing
// is taken under. Debug builds check the order on every lock a thread takes, so a test that
// nests two of them the other way round fails at once instead of deadlocking some day under load.

#include "Utilities/Lockable.h"

#include <cstdint>
#include <mutex>

namespace accessories_cache {

enum class LockRank : int32_t {
    UpgradeCache = 1,
    DeviceList = 2,
    SettingCache = 3,
    BindingState = 4,
    // Leaves: each is taken alone, or innermost.
    ManifestList = 10,
    DeferredManifestList = 11,
    LanguageList = 12,
    ChannelList = 13,
    LogBundleList = 14,
    LogCollectionList = 15,
    InventoryList = 16,
    SecureKeyText = 17,
};

// Called with a text naming both ranks when a thread takes a lock of a rank at or below one it
// already holds (taking a lock it holds again is fine: the cache's mutexes are recursive).
// The default prints the text and aborts. Tests install their own; null restores the default.
using LockOrderViolationHandler = void (*)(const char* text);
void setLockOrderViolationHandler(LockOrderViolationHandler handler);

// Records, for the calling thread, that it is about to take `lock` of `rank`, and checks the
// order before the thread can block on it. Does nothing in release builds.
class LockRankGuard {
public:
    LockRankGuard(LockRank rank, const void* lock);
    ~LockRankGuard();
    LockRankGuard(const LockRankGuard&) = delete;
    LockRankGuard& operator=(const LockRankGuard&) = delete;

private:
#ifndef NDEBUG
    const void* mLock;
#endif
};

// A Lockable's scoped lock together with its rank record. The rank is checked before the mutex
// is taken and dropped after it was released.
template <typename T>
class RankedLock {
public:
    RankedLock(Lockable<T, std::recursive_mutex>& lockable, LockRank rank)
        : mRank(rank, &lockable), mPtr(lockable.lock())
    {
    }
    T* operator->() const { return mPtr.operator->(); }
    T& operator*() const { return *mPtr; }

private:
    LockRankGuard mRank;
    typename Lockable<T, std::recursive_mutex>::Ptr mPtr;
};

} // namespace accessories_cache

#pragma once

#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class ICoreFramework;

namespace network {

class IQuorelNetwork;

// Keeps the offset between the local wall clock and the event service's clock, fed with the
// server times the event channel sees (ping payloads, the time of a successful connect). The first
// offset goes to the network hub, which keeps it. A later offset is adopted only when two samples
// in a row lie 7,500 ms or more away from the current one, so a single late ping changes nothing;
// each adoption schedules a one-shot event at a random moment within the next hour, queued behind
// any event still pending.
//
// Callable from any thread: one mutex serialises the samples. Made with make_shared by its owner;
// its timers hold it weakly, and destroying it cancels the events still pending.
class QuorelTimeSynchronizer : public std::enable_shared_from_this<QuorelTimeSynchronizer> {
public:
    QuorelTimeSynchronizer(dovra::handle<ICoreFramework> coreFramework, const std::shared_ptr<IQuorelNetwork>& network);
    QuorelTimeSynchronizer(const QuorelTimeSynchronizer&) = delete;
    QuorelTimeSynchronizer& operator=(const QuorelTimeSynchronizer&) = delete;

    void init();
    // A decimal count of milliseconds since 1970. Anything else, the empty text included, is
    // ignored.
    void updateFromServerTime(const std::string& serverTime);
    // Local wall-clock time minus server time, in milliseconds.
    void setOffset(const int64_t& offset);

    // The offset in use (0 before the first sample).
    int64_t offset() const;
    // Random-time events kept: those still scheduled, and those that fired or were cancelled
    // since the last scheduling, which drops them.
    size_t pendingEvents() const;

private:
    struct PendingEvent {
        int64_t dueMs = 0; // wall clock
        TimerHandle timer;
    };

    void setOffsetLocked(int64_t offset);
    void onOffsetChanged(int64_t offset, bool isFirstOffset);
    void fireEventWithinRandomTime(int64_t offset, bool isFirstOffset);
    void dropFinishedEvents();
    void publishOffset(int64_t offset);

    const dovra::handle<ICoreFramework> mCoreFramework;
    const dovra::handle<IQuorelNetwork> mQuorelNetwork;

    mutable std::mutex mMutex;
    bool mInitialized = false;               // guarded by mMutex
    int64_t mOffset = 0;                     // guarded by mMutex
    uint64_t mChangeCount = 0;               // guarded by mMutex
    std::deque<PendingEvent> mPendingEvents; // guarded by mMutex; in scheduling order
};

} // namespace network

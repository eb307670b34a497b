#pragma once

#include "Utilities/TimerManager/TimerManager.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <string>
#include <vector>

namespace testing_support {

// A timer manager driven by the test: nothing fires until advance() moves its clock, and then the
// due callbacks run on the calling thread, in due order. Handles it gives out are real
// TimerHandles, so resetting or dropping one cancels its timer as with the real manager.
// Must be owned by a std::shared_ptr.
class FakeTimerManager : public ITimerManager,
                         public ITimerManagerController,
                         public std::enable_shared_from_this<FakeTimerManager> {
public:
    struct Timer {
        uint64_t id = 0;
        int64_t delayMs = 0;
        int64_t intervalMs = 0;
        int64_t dueMs = 0;
        std::string function; // of the scheduling call site
        std::string file;
    };

    // Moves the clock forward and fires what falls due, one callback at a time.
    void advance(std::chrono::milliseconds step)
    {
        int64_t target = 0;
        {
            std::lock_guard lock(mMutex);
            target = mNowMs + step.count();
        }
        while (fireNextDueBy(target)) {
        }
        std::lock_guard lock(mMutex);
        mNowMs = target;
    }

    std::vector<Timer> timers() const
    {
        std::lock_guard lock(mMutex);
        std::vector<Timer> out;
        for (const auto& [id, entry] : mEntries) {
            out.push_back(entry.timer);
        }
        return out;
    }

    // The manager's clock: where the last advance ended, or the due time of the timer firing now.
    int64_t nowMs() const
    {
        std::lock_guard lock(mMutex);
        return mNowMs;
    }

    size_t firedCount() const
    {
        std::lock_guard lock(mMutex);
        return mFired;
    }

    TimerHandle createOneShotTimer(std::chrono::milliseconds delay, Callback&& callback,
                                   const Location& location) override
    {
        return schedule(delay.count(), 0, callback, location);
    }
    TimerHandle createOneShotTimer(std::chrono::milliseconds delay, const Callback& callback,
                                   const Location& location) override
    {
        return schedule(delay.count(), 0, callback, location);
    }
    TimerHandle createOneShotTimer(int64_t delayMs, Callback&& callback, const Location& location) override
    {
        return schedule(delayMs, 0, callback, location);
    }
    TimerHandle createOneShotTimer(int64_t delayMs, const Callback& callback, const Location& location) override
    {
        return schedule(delayMs, 0, callback, location);
    }
    TimerHandle createTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval, Callback&& callback,
                            const Location& location) override
    {
        return schedule(delay.count(), interval.count(), callback, location);
    }
    TimerHandle createTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                            const Callback& callback, const Location& location) override
    {
        return schedule(delay.count(), interval.count(), callback, location);
    }
    TimerHandle createTimer(const std::string&, int64_t delayMs, int64_t intervalMs, Callback&& callback,
                            const Location& location) override
    {
        return schedule(delayMs, intervalMs, callback, location);
    }
    TimerHandle createTimer(int64_t delayMs, int64_t intervalMs, Callback&& callback,
                            const Location& location) override
    {
        return schedule(delayMs, intervalMs, callback, location);
    }
    TimerHandle createTimer(int64_t delayMs, int64_t intervalMs, const Callback& callback,
                            const Location& location) override
    {
        return schedule(delayMs, intervalMs, callback, location);
    }
    TimerHandle createTimer(const std::string&, int64_t delayMs, int64_t intervalMs, const Callback& callback,
                            const Location& location) override
    {
        return schedule(delayMs, intervalMs, callback, location);
    }
    void pause() override {}
    void resume() override {}

    uint64_t addTimer(int64_t delayMs, int64_t intervalMs, std::function<void()>&& callback,
                      const Location& location) override
    {
        return add(delayMs, intervalMs, callback, location);
    }
    uint64_t addTimer(int64_t delayMs, int64_t intervalMs, const std::function<void()>& callback,
                      const Location& location) override
    {
        return add(delayMs, intervalMs, callback, location);
    }
    bool cancelTimer(uint64_t id) override
    {
        std::lock_guard lock(mMutex);
        return mEntries.erase(id) > 0;
    }
    bool isTimerActive(uint64_t id) override
    {
        std::lock_guard lock(mMutex);
        return mEntries.count(id) > 0;
    }
    // What the real manager's thread does the moment a one-shot timer falls due: it takes the
    // callback off the timer, so a cancel from then on comes too late. The test runs it later.
    std::function<void()> takeCallback(uint64_t id)
    {
        std::lock_guard lock(mMutex);
        const auto found = mEntries.find(id);
        if (found == mEntries.end()) {
            return {};
        }
        auto callback = found->second.callback;
        mEntries.erase(found);
        return callback;
    }
    void fireNow(uint64_t id) override
    {
        std::function<void()> callback;
        {
            std::lock_guard lock(mMutex);
            const auto found = mEntries.find(id);
            if (found == mEntries.end()) {
                return;
            }
            callback = found->second.callback;
            if (found->second.timer.intervalMs <= 0) {
                mEntries.erase(found);
            }
        }
        if (callback) {
            callback();
        }
    }

private:
    struct Entry {
        Timer timer;
        std::function<void()> callback;
    };

    TimerHandle schedule(int64_t delayMs, int64_t intervalMs, const Callback& callback, const Location& location)
    {
        const uint64_t id = add(delayMs, intervalMs, callback, location);
        return TimerHandle(id, std::weak_ptr<ITimerManagerController>(shared_from_this()));
    }

    uint64_t add(int64_t delayMs, int64_t intervalMs, const std::function<void()>& callback, const Location& location)
    {
        std::lock_guard lock(mMutex);
        Entry entry;
        entry.timer.id = mNextId++;
        entry.timer.delayMs = delayMs;
        entry.timer.intervalMs = intervalMs;
        entry.timer.dueMs = mNowMs + delayMs;
        entry.timer.function = location.function ? location.function : "";
        entry.timer.file = location.file ? location.file : "";
        entry.callback = callback;
        const uint64_t id = entry.timer.id;
        mEntries.emplace(id, std::move(entry));
        return id;
    }

    // Fires the earliest timer due at or before `target`; false when there is none.
    bool fireNextDueBy(int64_t target)
    {
        std::function<void()> callback;
        {
            std::lock_guard lock(mMutex);
            auto next = std::min_element(mEntries.begin(), mEntries.end(), [](const auto& a, const auto& b) {
                return std::tie(a.second.timer.dueMs, a.first) < std::tie(b.second.timer.dueMs, b.first);
            });
            if (next == mEntries.end() || next->second.timer.dueMs > target) {
                return false;
            }
            mNowMs = next->second.timer.dueMs;
            callback = next->second.callback;
            ++mFired;
            if (next->second.timer.intervalMs > 0) {
                next->second.timer.dueMs += next->second.timer.intervalMs;
            } else {
                mEntries.erase(next);
            }
        }
        if (callback) {
            callback();
        }
        return true;
    }

    mutable std::mutex mMutex;
    std::map<uint64_t, Entry> mEntries; // guarded by mMutex
    uint64_t mNextId = 1;               // guarded by mMutex
    int64_t mNowMs = 0;                 // guarded by mMutex
    size_t mFired = 0;                  // guarded by mMutex
};

} // namespace testing_support

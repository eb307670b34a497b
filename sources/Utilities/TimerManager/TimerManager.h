#pragma once

#include "Utilities/SourceLocation.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The id-level operations that timer handles use.
class ITimerManagerController {
public:
    virtual ~ITimerManagerController() = default;
    // Schedules a timer `delayMs` from now, repeating every `intervalMs` when that is above 0.
    virtual uint64_t addTimer(int64_t delayMs, int64_t intervalMs, std::function<void()>&& callback,
                              const dovra::source::location& location) = 0;
    virtual uint64_t addTimer(int64_t delayMs, int64_t intervalMs, const std::function<void()>& callback,
                              const dovra::source::location& location) = 0;
    // True when the timer existed; it stops firing at once but counts as active until the timer
    // thread has removed it.
    virtual bool cancelTimer(uint64_t id) = 0;
    virtual bool isTimerActive(uint64_t id) = 0;
    // Runs the callback now, on the calling thread. A one-shot timer is used up by it; a
    // repeating one keeps its schedule.
    virtual void fireNow(uint64_t id) = 0;
};

// The owner of one scheduled timer: resetting or destroying it cancels the timer. Safe to use
// from several threads; a handle that outlives its manager does nothing.
class TimerHandle {
public:
    TimerHandle() = default;
    TimerHandle(uint64_t id, std::weak_ptr<ITimerManagerController> controller);
    TimerHandle(TimerHandle&& other) noexcept;
    TimerHandle& operator=(TimerHandle&& other) noexcept;
    ~TimerHandle();

    void reset();
    bool isActive() const;

private:
    struct Record {
        uint64_t id = 0;
        std::weak_ptr<ITimerManagerController> controller;
        ~Record();
    };

    mutable std::mutex mMutex;
    std::unique_ptr<Record> mRecord; // guarded by mMutex
};

// Scheduling. Callbacks run on the task pool, never on the timer thread, so a slow callback does
// not hold up other timers; `location` is the caller's call site, which names the pool thread
// while the callback runs and identifies the timer when its callback throws.
class ITimerManager {
public:
    using Callback = std::function<void()>;
    using Location = dovra::source::location;

    virtual ~ITimerManager() = default;

    virtual TimerHandle createOneShotTimer(std::chrono::milliseconds delay, Callback&& callback,
                                           const Location& location) = 0;
    virtual TimerHandle createOneShotTimer(std::chrono::milliseconds delay, const Callback& callback,
                                           const Location& location) = 0;
    virtual TimerHandle createOneShotTimer(int64_t delayMs, Callback&& callback, const Location& location) = 0;
    virtual TimerHandle createOneShotTimer(int64_t delayMs, const Callback& callback,
                                           const Location& location) = 0;
    virtual TimerHandle createTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                    Callback&& callback, const Location& location) = 0;
    virtual TimerHandle createTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                    const Callback& callback, const Location& location) = 0;
    // The name only documents the call site.
    virtual TimerHandle createTimer(const std::string& name, int64_t delayMs, int64_t intervalMs,
                                    Callback&& callback, const Location& location) = 0;
    virtual TimerHandle createTimer(int64_t delayMs, int64_t intervalMs, Callback&& callback,
                                    const Location& location) = 0;
    virtual TimerHandle createTimer(int64_t delayMs, int64_t intervalMs, const Callback& callback,
                                    const Location& location) = 0;
    virtual TimerHandle createTimer(const std::string& name, int64_t delayMs, int64_t intervalMs,
                                    const Callback& callback, const Location& location) = 0;

    // While paused no timer fires; on resume each overdue timer fires once, in due order.
    virtual void pause() = 0;
    virtual void resume() = 0;
};

// Runs the timers of its owner on one thread named "TimerManager". Must be owned by a
// std::shared_ptr (scheduling hands out weak references to it). Destroying it ends the thread;
// timers that have not fired by then never do.
class TimerManager : public ITimerManager,
                     public ITimerManagerController,
                     public std::enable_shared_from_this<TimerManager> {
public:
    TimerManager();
    ~TimerManager() override;
    TimerManager(const TimerManager&) = delete;
    TimerManager& operator=(const TimerManager&) = delete;

    TimerHandle createOneShotTimer(std::chrono::milliseconds delay, Callback&& callback,
                                   const Location& location) override;
    TimerHandle createOneShotTimer(std::chrono::milliseconds delay, const Callback& callback,
                                   const Location& location) override;
    TimerHandle createOneShotTimer(int64_t delayMs, Callback&& callback, const Location& location) override;
    TimerHandle createOneShotTimer(int64_t delayMs, const Callback& callback, const Location& location) override;
    TimerHandle createTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                            Callback&& callback, const Location& location) override;
    TimerHandle createTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                            const Callback& callback, const Location& location) override;
    TimerHandle createTimer(const std::string& name, int64_t delayMs, int64_t intervalMs, Callback&& callback,
                            const Location& location) override;
    TimerHandle createTimer(int64_t delayMs, int64_t intervalMs, Callback&& callback,
                            const Location& location) override;
    TimerHandle createTimer(int64_t delayMs, int64_t intervalMs, const Callback& callback,
                            const Location& location) override;
    TimerHandle createTimer(const std::string& name, int64_t delayMs, int64_t intervalMs,
                            const Callback& callback, const Location& location) override;
    void pause() override;
    void resume() override;

    uint64_t addTimer(int64_t delayMs, int64_t intervalMs, std::function<void()>&& callback,
                      const Location& location) override;
    uint64_t addTimer(int64_t delayMs, int64_t intervalMs, const std::function<void()>& callback,
                      const Location& location) override;
    bool cancelTimer(uint64_t id) override;
    bool isTimerActive(uint64_t id) override;
    void fireNow(uint64_t id) override;

private:
    struct State;
    // Shared with the timer thread, so that a manager released on that thread (by a callback's
    // captured state) leaves the thread a valid state to finish with.
    std::shared_ptr<State> mState;
};

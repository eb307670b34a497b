#pragma once

// The plug-in's one clock: a thread that advances the refresh slot every interval and calls one
// callback with the new slot. Every periodic job of the plug-in rides on this tick instead of a
// timer of its own.

#include "control/services/core_services.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plugin_control {

// What the tick thread reads the time from and sleeps on: the steady clock in the plug-in; a test
// puts in its own to measure, in that clock's time, how long a stop or a tick took.
class refresh_clock {
public:
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~refresh_clock() = default;
    virtual time_point now() const = 0;
    // Sleeps with the timer's lock, which the caller holds, until the deadline or a wake(); may
    // return early, the timer looks at its state and the time again.
    virtual void sleep_until(std::unique_lock<std::mutex>& lock, time_point deadline) = 0;
    // Ends the sleep in progress. Called after the timer's lock was taken and released once, so
    // a sleeper that checked the timer's state under the lock is asleep by then.
    virtual void wake() = 0;
};

std::shared_ptr<refresh_clock> steady_refresh_clock();

class refresh_timer final : public tick_timer {
public:
    // The slot counter runs 0 .. period_seconds / interval_seconds - 1; both must be positive.
    // tick_unit is how long one "second" of the interval lasts: a real second in the plug-in,
    // shorter in tests, so that no test waits through real ticks.
    refresh_timer(int interval_seconds, int period_seconds,
                  std::chrono::steady_clock::duration tick_unit = std::chrono::seconds(1),
                  std::shared_ptr<refresh_clock> clock = steady_refresh_clock());
    // Stops and joins the tick thread when it still runs. Must not run inside the callback.
    ~refresh_timer() override;

    refresh_timer(const refresh_timer&) = delete;
    refresh_timer& operator=(const refresh_timer&) = delete;

    // Starts the tick thread with its own copy of the callback; the first tick comes one interval
    // later with slot 1. A timer starts once: later calls are ignored.
    void start(std::function<void(int slot)> on_tick) override;
    // Returns once the tick thread has ended. A callback that is running finishes first; no tick
    // follows. Harmless when not running, and safe from inside the callback (the thread then ends
    // after the callback returns).
    void stop() override;
    int current_slot() const override { return slot_.load(std::memory_order_acquire); }
    int slot_count() const { return slot_count_; }

private:
    void run(std::function<void(int slot)> on_tick);
    // One tick: the next slot, wrapping to 0 at the slot count.
    int advance();

    const int interval_seconds;
    const int period_seconds;
    const std::chrono::steady_clock::duration tick_unit_;
    const int slot_count_;
    const std::shared_ptr<refresh_clock> clock_;

    std::atomic<int> slot_{0}; // written by the tick thread only
    // The tick thread checks it under mutex_ before it sleeps; stop takes mutex_ after clearing it,
    // so a stop can never slip in between that check and the sleep and leave the thread asleep for
    // a whole interval.
    std::atomic<bool> running_{false};
    // Held by the tick thread while it waits and while the callback runs.
    std::mutex mutex_;

    // Serialises start, stop and destruction around the thread object itself.
    std::mutex thread_mutex_;
    std::thread thread_;   // guarded by thread_mutex_
    bool started_ = false; // guarded by thread_mutex_
};

} // namespace plugin_control

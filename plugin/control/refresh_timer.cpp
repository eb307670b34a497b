#include "control/refresh_timer.h"

#include "control/plugin_log.h"
#include "device/plugin_threads.h"

#include <system_error>

namespace plugin_control {
namespace {

// The timer whose callback runs on this thread, if any: a stop from inside the callback must
// neither take the timer's locks nor join its own thread.
thread_local const refresh_timer* ticking_timer = nullptr;

class steady_clock_sleeper final : public refresh_clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_until(std::unique_lock<std::mutex>& lock, time_point deadline) override
    {
        wake_.wait_until(lock, deadline);
    }
    void wake() override { wake_.notify_all(); }

private:
    std::condition_variable wake_;
};

} // namespace

std::shared_ptr<refresh_clock> steady_refresh_clock()
{
    return std::make_shared<steady_clock_sleeper>();
}

refresh_timer::refresh_timer(int interval_seconds, int period_seconds, std::chrono::steady_clock::duration tick_unit,
                             std::shared_ptr<refresh_clock> clock)
    : interval_seconds(interval_seconds)
    , period_seconds(period_seconds)
    , tick_unit_(tick_unit)
    , slot_count_(interval_seconds > 0 ? period_seconds / interval_seconds : 0)
    , clock_(clock ? std::move(clock) : steady_refresh_clock())
{
}

refresh_timer::~refresh_timer()
{
    stop();
}

void refresh_timer::start(std::function<void(int slot)> on_tick)
{
    std::lock_guard thread_lock(thread_mutex_);
    if (started_) {
        return;
    }
    started_ = true;
    running_.store(true, std::memory_order_release);
    try {
        thread_ = headset_plugin::start_plugin_thread(
            [this, on_tick = std::move(on_tick)]() mutable { run(std::move(on_tick)); });
    } catch (const std::system_error& error) {
        running_.store(false, std::memory_order_release);
        plugin_log("ZadudadOzezor: %s: no tick thread: %s\n", "plugin_control::refresh_timer::start", error.what());
    }
}

void refresh_timer::stop()
{
    if (ticking_timer == this) {
        // The loop reads the flag again as soon as the callback returns, and ends.
        running_.store(false, std::memory_order_release);
        return;
    }
    std::lock_guard thread_lock(thread_mutex_);
    // Cleared at once, so that no tick follows a callback that is running now.
    running_.store(false, std::memory_order_release);
    {
        // The thread checks the flag under this lock before it sleeps: once the lock is ours, it
        // either saw the flag cleared or is asleep and gets the wake-up below, so a stop never
        // waits out an interval.
        std::lock_guard lock(mutex_);
    }
    clock_->wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void refresh_timer::run(std::function<void(int slot)> on_tick)
{
    ticking_timer = this;
    std::unique_lock lock(mutex_);
    while (running_.load(std::memory_order_acquire)) {
        const auto deadline = clock_->now() + interval_seconds * tick_unit_;
        while (running_.load(std::memory_order_acquire) && clock_->now() < deadline) {
            clock_->sleep_until(lock, deadline);
        }
        if (!running_.load(std::memory_order_acquire)) {
            break;
        }
        const int slot = advance();
        if (on_tick) {
            on_tick(slot);
        }
    }
    ticking_timer = nullptr;
}

int refresh_timer::advance()
{
    int next = slot_.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (next >= slot_count_) {
        next = 0;
        slot_.store(next, std::memory_order_release);
    }
    return next;
}

} // namespace plugin_control

/*
 * Runs bodies on threads of their own, wrapped by a binder when one is set, and stops them as a
 * group. start and stop take one mutex to test or set the stop flag and to change the thread list,
 * so a thread is either refused or listed for joining. pause is the wait through which a body
 * learns of the stop.
 */
#include "device/family_work.h"

#include "device/device_pause.h"
#include "device/plugin_threads.h"

#include <system_error>
#include <utility>

namespace headset_plugin {

family_work::~family_work()
{
    stop();
}

void family_work::bind_reports(report_binder binder)
{
    std::lock_guard lock(mutex_);
    binder_ = std::move(binder);
}

void family_work::run_bound(const std::function<void()>& body) const
{
    // The binder is copied out so that body runs without the mutex, which it needs itself when it
    // calls start or pause.
    report_binder binder;
    {
        std::lock_guard lock(mutex_);
        binder = binder_;
    }
    if (binder) {
        binder(body);
    } else {
        body();
    }
}

bool family_work::start(std::function<void()> body)
{
    std::list<worker> finished;
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return false;
    }
    // Threads that have ended are joined here, so the list does not grow with every report.
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        // The thread touches nothing of this object once body has returned: body may have
        // dropped the last reference to the family that owns it.
        std::thread thread = start_plugin_thread([binder = binder_, body = std::move(body), done] {
            if (binder) {
                binder(body);
            } else {
                body();
            }
            done->store(true);
        });
        workers_.push_back(worker{std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool family_work::pause(std::chrono::milliseconds duration)
{
    if (stopped()) {
        return false;
    }
    // This path does not wait on wake_, so the flag is read again afterwards.
    if (run_replaced_pause(duration)) {
        return !stopped();
    }
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, duration, [this] { return stopped_; });
    return !stopped_;
}

bool family_work::stopped() const
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

void family_work::stop()
{
    // The threads are joined from a swapped-out list, outside the mutex: a worker waking in pause
    // must retake it before it can return. A second stop finds the list empty.
    std::list<worker> joining;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        joining.swap(workers_);
    }
    wake_.notify_all();
    for (auto& ending : joining) {
        join_or_let_go(ending.thread);
    }
}

std::size_t family_work::running() const
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& each : workers_) {
        count += each.done->load() ? 0 : 1;
    }
    return count;
}

} // namespace headset_plugin

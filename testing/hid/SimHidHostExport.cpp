/*
 * Provides one simulated bus for the whole process and passes it, with a factory for hot-plug
 * monitors, through the exported C function. Each monitor registers a queue when it is built;
 * arrive() adds the node to the queues of all living monitors, and run() hands the nodes to its
 * handler until stop() is called. Where both locks are needed, the registry's is taken before the
 * queue's.
 */
#include "testing/hid/SimHidHostExport.h"

#include "platform/host_hid_environment.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace sim_hid_host {
namespace {

// One monitor's queue of announced nodes; shared with the registry so arrivals reach it.
struct MonitorQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> pending; // guarded by mutex
    // Not reset, so a run() after stop() returns at once and leaves queued nodes undelivered.
    bool stopped = false;            // guarded by mutex
    bool running = false;            // guarded by mutex
};

struct Registry {
    std::mutex mutex;
    // Weak, so that the registry keeps no destroyed monitor's queue alive; expired entries are
    // skipped.
    std::vector<std::weak_ptr<MonitorQueue>> queues; // guarded by mutex
};

Registry& registry()
{
    static Registry made;
    return made;
}

class SimHotplugMonitor final : public platform::HotplugMonitor {
public:
    SimHotplugMonitor() : queue_(std::make_shared<MonitorQueue>())
    {
        std::lock_guard lock(registry().mutex);
        registry().queues.push_back(queue_);
    }

    int open() override { return 0; }

    void run(const ArrivalHandler& onArrival) override
    {
        std::unique_lock lock(queue_->mutex);
        queue_->running = true;
        for (;;) {
            // The condition is tested before sleeping, so nodes queued before run() began are
            // delivered too.
            queue_->changed.wait(lock, [&] { return queue_->stopped || !queue_->pending.empty(); });
            if (queue_->stopped) {
                break;
            }
            const std::string devnode = queue_->pending.front();
            queue_->pending.pop_front();
            // Unlocked during the handler, so that arrive() and stop() need not wait for it; the
            // node was copied first because pop_front destroys the queued one.
            lock.unlock();
            onArrival(devnode);
            lock.lock();
        }
        queue_->running = false;
    }

    void stop() override
    {
        std::lock_guard lock(queue_->mutex);
        queue_->stopped = true;
        queue_->changed.notify_all();
    }

private:
    std::shared_ptr<MonitorQueue> queue_;
};

} // namespace

std::shared_ptr<testing_support::SimHidBackend> bus()
{
    static const auto made = std::make_shared<testing_support::SimHidBackend>();
    return made;
}

void arrive(const std::string& devnode)
{
    std::lock_guard lock(registry().mutex);
    for (const auto& weak : registry().queues) {
        if (auto queue = weak.lock()) {
            std::lock_guard queueLock(queue->mutex);
            queue->pending.push_back(devnode);
            queue->changed.notify_all();
        }
    }
}

size_t runningMonitors()
{
    std::lock_guard lock(registry().mutex);
    size_t running = 0;
    for (const auto& weak : registry().queues) {
        if (auto queue = weak.lock()) {
            std::lock_guard queueLock(queue->mutex);
            running += queue->running ? 1 : 0;
        }
    }
    return running;
}

namespace {
std::atomic<void (*)()> firstRequestHook{nullptr};
}

void setFirstRequestHook(void (*hook)())
{
    // Takes effect only if stored before the first environment request, since call_once does not
    // run again.
    firstRequestHook.store(hook);
}

} // namespace sim_hid_host

extern "C" __attribute__((visibility("default"))) void perivoxHostHidEnvironment(platform::HostHidEnvironment* out)
{
    static std::once_flag first;
    std::call_once(first, [] {
        if (auto hook = sim_hid_host::firstRequestHook.load()) {
            hook();
        }
    });
    out->backend = sim_hid_host::bus();
    out->makeHotplugMonitor = [] { return std::make_unique<sim_hid_host::SimHotplugMonitor>(); };
}

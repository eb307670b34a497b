#include "device/plugin_threads.h"

#include "platform/kept.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>

namespace headset_plugin {
namespace {

using plugin_thread_detail::ended_flag;

struct let_go_thread {
    std::thread thread;
    ended_flag ended; // empty for a thread the plug-in did not start
};

// The flag of the plug-in thread running here; null on any other thread.
thread_local const ended_flag* current_thread_ended = nullptr;

struct registry {
    std::mutex mutex;
    std::condition_variable changed; // notified under mutex when running drops or a thread is let go
    std::size_t running = 0;         // guarded by mutex
    std::size_t awaiting = 0;        // guarded by mutex
    bool in_use = false;             // guarded by mutex
    std::size_t starting = 0;        // guarded by mutex
    std::list<let_go_thread> let_go; // guarded by mutex
};

// Made on first use and freed only by the reaper below, once no thread of the plug-in can touch
// it any more.
registry& threads()
{
    static registry* const instance = new registry;
    return *instance;
}

// At unload every thread of the plug-in has ended: the library is not unmapped while one of them
// still holds a thread-local of it (each has its crash stack). What was let go is reaped here, and
// the registry and the kept values (platform/kept.h) go with the library. At exit, threads may still be on their way
// (an exit() from any thread while the plug-in runs, or an object that nothing stopped): they are
// let be, and the registry and every kept value stay for them.
//
// The one destructor of the plug-in that runs at exit; it destroys nothing while the plug-in is in
// use (a start under way included) or a thread of it runs.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wexit-time-destructors"
#pragma clang diagnostic ignored "-Wglobal-constructors"
#endif
struct reaper {
    ~reaper()
    {
        auto& all = threads();
        std::list<let_go_thread> remaining;
        bool idle = false;
        {
            std::lock_guard lock(all.mutex);
            remaining.swap(all.let_go);
            idle = all.running == 0 && all.awaiting == 0 && all.starting == 0 && !all.in_use;
        }
        for (auto& each : remaining) {
            if (each.ended && each.ended->load() && each.thread.get_id() != std::this_thread::get_id()) {
                each.thread.join();
            } else {
                each.thread.detach();
                idle = false;
            }
        }
        if (idle) {
            platform::kept_detail::destroy_all();
            delete &all;
        }
    }
};
const reaper at_unload;
#ifdef __clang__
#pragma clang diagnostic pop
#endif

void let_go(std::thread thread, ended_flag ended)
{
    auto& all = threads();
    std::list<let_go_thread> finished;
    {
        std::lock_guard lock(all.mutex);
        // Threads let go before that are past their body are joined now, so the list does not
        // grow with every device that goes.
        for (auto it = all.let_go.begin(); it != all.let_go.end();) {
            const auto next = std::next(it);
            if (it->ended && it->ended->load() && it->thread.get_id() != std::this_thread::get_id()) {
                finished.splice(finished.end(), all.let_go, it);
            }
            it = next;
        }
        all.let_go.push_back({std::move(thread), std::move(ended)});
    }
    all.changed.notify_all();
    for (auto& each : finished) {
        each.thread.join();
    }
}

} // namespace

namespace plugin_thread_detail {

ended_flag enter()
{
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    ++all.running;
    return std::make_shared<std::atomic<bool>>(false);
}

void begin(const ended_flag& ended)
{
    current_thread_ended = &ended;
}

void leave(const ended_flag& ended)
{
    ended->store(true);
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    --all.running;
    all.changed.notify_all();
}

} // namespace plugin_thread_detail

void join_or_let_go(std::thread& thread)
{
    if (!thread.joinable()) {
        return;
    }
    if (thread.get_id() != std::this_thread::get_id()) {
        thread.join();
        return;
    }
    let_go(std::move(thread), current_thread_ended ? *current_thread_ended : nullptr);
}

bool end_on_another_thread(std::function<void()> ending)
{
    auto ended = plugin_thread_detail::enter();
    std::thread helper;
    try {
        helper = plugin_thread_detail::start(std::move(ending), ended);
    } catch (const std::system_error&) {
        return false;
    }
    let_go(std::move(helper), std::move(ended));
    return true;
}

void await_plugin_threads()
{
    if (current_thread_ended != nullptr) {
        return;
    }
    auto& all = threads();
    for (;;) {
        std::list<let_go_thread> joining;
        {
            std::unique_lock lock(all.mutex);
            ++all.awaiting;
            all.changed.wait(lock, [&] { return all.running == 0; });
            --all.awaiting;
            joining.swap(all.let_go);
        }
        if (joining.empty()) {
            return;
        }
        for (auto& each : joining) {
            each.thread.join();
        }
    }
}

void set_plugin_in_use(bool in_use)
{
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    all.in_use = in_use;
}

plugin_start::plugin_start()
{
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    ++all.starting;
}

plugin_start::~plugin_start()
{
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    --all.starting;
}

std::size_t running_plugin_threads()
{
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    return all.running;
}

std::size_t let_go_plugin_threads()
{
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    return all.let_go.size();
}

std::size_t awaiting_plugin_threads()
{
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    return all.awaiting;
}

std::size_t plugin_starts_under_way()
{
    auto& all = threads();
    std::lock_guard lock(all.mutex);
    return all.starting;
}

} // namespace headset_plugin

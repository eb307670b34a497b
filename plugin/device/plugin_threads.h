#pragma once

// The threads of the plug-in. Every thread the plug-in starts comes from start_plugin_thread: it
// gets its own alternate signal stack first (so a crash on it writes the dump) and is counted
// while its body runs.
//
// An object that owns a thread joins it when it ends, unless it ends on that very thread (its last
// reference went inside the thread's own work), where no join is possible. Such a thread is let go
// to the plug-in (join_or_let_go), and so is a helper that ends an object on another thread
// (end_on_another_thread). The plug-in's stop waits until no body of a plug-in thread runs and
// joins every thread let go (await_plugin_threads): once it has returned no code of the plug-in
// runs on any thread, and the host may unload the library.
//
// Threads: any thread.

#include "platform/thread_start.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace headset_plugin {

namespace plugin_thread_detail {
using ended_flag = std::shared_ptr<std::atomic<bool>>;
// Counts a body in, before its thread exists; the returned flag is set once it has ended.
ended_flag enter();
// Marks the calling thread as the plug-in's thread whose end `ended` tells.
void begin(const ended_flag& ended);
// Counts a body out: it has returned and what it held is released.
void leave(const ended_flag& ended);

template <typename Body>
std::thread start(Body&& body, const ended_flag& ended)
{
    try {
        return platform::startThread([ended, run = std::forward<Body>(body)]() mutable {
            begin(ended);
            {
                // Moved out, so that what it holds is released before the count drops.
                auto work = std::move(run);
                work();
            }
            leave(ended);
        });
    } catch (...) {
        leave(ended);
        throw;
    }
}
} // namespace plugin_thread_detail

// As std::thread(body); throws std::system_error as that does when no thread can be made.
template <typename Body>
std::thread start_plugin_thread(Body&& body)
{
    return plugin_thread_detail::start(std::forward<Body>(body), plugin_thread_detail::enter());
}

// Joins `thread`; when it is the calling thread, lets it go instead (the plug-in's stop joins
// it). Nothing when it is not joinable.
void join_or_let_go(std::thread& thread);

// Runs `ending` on a new plug-in thread that is let go at once: for an object whose end must wait
// for the thread it died on. False when no thread could be made (`ending` did not run).
bool end_on_another_thread(std::function<void()> ending);

// Waits until no body of a plug-in thread runs any more and joins every thread let go. On a thread
// of the plug-in it returns at once (a stop from inside cannot wait for its own thread, nor for
// the threads that wait for it) and leaves the wait to the next call, or to the library's unload.
void await_plugin_threads();

// From the start of the plug-in manager's creation to the end of its stop the plug-in is in use:
// an unload or an exit() meanwhile destroys nothing the plug-in keeps (platform/kept.h).
void set_plugin_in_use(bool in_use);

// Counts the plug-in as in use for a start of the plug-in from its first step, before the
// manager exists: a start writes kept values of the plug-in (the protocol families, the host's
// HID environment) before it creates the manager. Starts on several threads at once are each
// counted. Threads: any thread.
class plugin_start {
public:
    plugin_start();
    ~plugin_start();
    plugin_start(const plugin_start&) = delete;
    plugin_start& operator=(const plugin_start&) = delete;
};

// Tests: bodies running now; threads let go and not yet joined; stops waiting in
// await_plugin_threads now; starts under way now.
std::size_t running_plugin_threads();
std::size_t let_go_plugin_threads();
std::size_t awaiting_plugin_threads();
std::size_t plugin_starts_under_way();

} // namespace headset_plugin

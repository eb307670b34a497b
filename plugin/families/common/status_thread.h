#pragma once

// The status thread of the families that poll their headset (px, qaro): one thread a device, which
// makes a pass, then sleeps until a request wakes it for the next. The state is base_device's
// (status_wake_, stop_status_, status_running_, status_cv_, status_thread_) and the lock the
// family's own status mutex; these helpers are the parts every such family does the same way, so
// that a request, a pass and a stop read alike in each. Log lines name the family's functions.

#include "device/plugin_threads.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace headset_plugin {

struct status_thread_state {
    std::mutex& mutex;               // the family's status lock
    bool& wake;                      // guarded by mutex
    std::atomic<bool>& stop;
    std::atomic<bool>& running;      // set by the first request for good
    std::condition_variable_any& cv; // waited on with mutex
    std::thread& thread;             // guarded by mutex
};

// A request for a pass. True when the thread runs already (it was woken for another pass, logged
// under name); false for the first request, which the caller answers by starting the thread.
// Two first requests at once never both get false.
bool wake_status_thread(status_thread_state state, const char* name);

// Asks the thread to end and hands it over; the caller joins it with join_or_let_go (a family
// that ends inside its own pass lets the thread go to the plug-in's stop).
std::thread take_status_thread(status_thread_state state);

// One pass on the status thread, while the device lives. owned: the device was held by a
// shared_ptr when its thread started. False when the thread must return at once: the device is
// going elsewhere (its stop joins the thread), or this pass held the last reference and the device
// is gone.
template <typename Family, typename Pass>
bool run_status_pass(const std::weak_ptr<Family>& weak, bool owned, Pass&& pass)
{
    {
        auto self = weak.lock();
        if (!self && owned) {
            return false;
        }
        pass();
    }
    return !(owned && weak.expired());
}

} // namespace headset_plugin

/*
 * Wakes or stops a family's polling thread through references to the owner's own fields, changing
 * wake under the lock before notifying.
 */
#include "families/common/status_thread.h"

#include "device/plugin_log.h"

namespace headset_plugin {

bool wake_status_thread(status_thread_state state, const char* name)
{
    // exchange sets the flag and reads its old value in one step, so just one caller starts the
    // thread.
    if (!state.running.exchange(true)) {
        return false;
    }
    plugin_log("ZadudadOzezor: %s: status thread is running\n", name);
    std::lock_guard lock(state.mutex);
    if (!state.wake) {
        plugin_log("ZadudadOzezor: %s: status thread is waiting\n", name);
        state.wake = true;
        state.cv.notify_all();
    }
    return true;
}

std::thread take_status_thread(status_thread_state state)
{
    std::lock_guard lock(state.mutex);
    state.stop.store(true);
    state.wake = true;
    state.cv.notify_all();
    return std::move(state.thread);
}

} // namespace headset_plugin

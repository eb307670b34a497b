/*
 * Makes the device layer's pauses through one replaceable function shared by the process. Both
 * pausing calls copy it under pause_mutex and run the copy unlocked, so a long pause blocks nobody
 * else and a replacement may itself call set_pause_function.
 */
#include "device/device_pause.h"

#include "platform/kept.h"

#include <mutex>
#include <thread>

namespace headset_plugin {
namespace {

std::mutex pause_mutex;
platform::kept<std::function<void(std::chrono::milliseconds)>> pause_function_kept;
std::function<void(std::chrono::milliseconds)>& pause_function = *pause_function_kept; // guarded by pause_mutex

} // namespace

void pause_for(std::chrono::milliseconds duration)
{
    std::function<void(std::chrono::milliseconds)> pause;
    {
        std::lock_guard lock(pause_mutex);
        pause = pause_function;
    }
    if (pause) {
        pause(duration);
        return;
    }
    // Zero and negative durations return at once, though an installed replacement still receives
    // them.
    if (duration.count() > 0) {
        std::this_thread::sleep_for(duration);
    }
}

bool run_replaced_pause(std::chrono::milliseconds duration)
{
    std::function<void(std::chrono::milliseconds)> pause;
    {
        std::lock_guard lock(pause_mutex);
        pause = pause_function;
    }
    if (!pause) {
        return false;
    }
    pause(duration);
    return true;
}

void set_pause_function(std::function<void(std::chrono::milliseconds)> pause)
{
    std::lock_guard lock(pause_mutex);
    pause_function = std::move(pause);
}

} // namespace headset_plugin

#pragma once

// Parts of the plug-in that the plug-in manager starts and stops but that live elsewhere in the
// plug-in: the periodic refresh timer and the condition executor.

#include <functional>

namespace plugin_control {

// The refresh timer's tick thread: one callback per tick with the new slot.
class tick_timer {
public:
    // Stops the tick thread first when it still runs.
    virtual ~tick_timer() = default;
    virtual void start(std::function<void(int slot)> on_tick) = 0;
    // Joins the tick thread; a running callback finishes first. Harmless when not running.
    virtual void stop() = 0;
    virtual int current_slot() const = 0;
};

// The condition executor's thread (condition_mgr).
class condition_executor {
public:
    virtual ~condition_executor() = default;
    virtual void start() = 0;
    // Tolerates an executor that never started.
    virtual void stop() = 0;
};

} // namespace plugin_control

#pragma once

// Pauses the device layer makes between reports, because the accessories need time between some
// requests (after a family object is made, between a setting write and its read-back, ...). Tests
// replace the pause so they never wait through it.

#include <chrono>
#include <functional>

namespace headset_plugin {

// Sleeps on the calling thread, or calls the replacement a test installed.
void pause_for(std::chrono::milliseconds duration);

// Runs the replacement a test installed, if there is one; false (nothing ran) when there is none.
// Wakeable waits (family_work) take a test's replacement this way and wait on their own otherwise.
bool run_replaced_pause(std::chrono::milliseconds duration);

// Empty function: real sleeps again. Any thread; the replacement runs on the pausing thread.
void set_pause_function(std::function<void(std::chrono::milliseconds)> pause);

} // namespace headset_plugin

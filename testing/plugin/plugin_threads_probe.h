#pragma once

// The plug-in's stop while one of its threads holds the last reference of a plug-in object: that
// object ends on that very thread, which cannot join itself and is let go to the stop. Shows that
// the stop returns only once such a thread has ended and been joined, with the process back to the
// threads it had before the plug-in started (what the host needs before it unloads the library).

#include "device/plugin_threads.h"
#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/ProcessThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace plugin_fakes {

// Counted before the plug-in starts. A thread is made and joined first: a sanitizer's runtime
// starts a background thread of its own with the process's first one.
inline int threadsBeforePlugin()
{
    std::thread([] {}).join();
    return testing_support::threadCount();
}

// Runs `stop` on a thread of its own. The plug-in thread waiting at `gate` holds the last
// reference of an object; the gate opens once the stop waits for the plug-in's threads, so the
// object ends on that thread while the stop waits. `ended` is set by that thread as its work ends.
// Checks that the stop returned after it, with no thread of the plug-in left.
inline void expectStopOutlastsTheHeldThread(const std::function<void()>& stop, testing_support::Gate& gate,
                                            const std::atomic<bool>& ended, int threadsBefore)
{
    std::atomic<bool> endedFirst{false};
    std::thread stopping([&] {
        stop();
        endedFirst = ended.load();
    });
    const bool waiting = testing_support::eventually([] { return headset_plugin::awaiting_plugin_threads() > 0; });
    gate.open();
    stopping.join();
    EXPECT_TRUE(waiting) << "the stop did not wait for the plug-in's threads";
    EXPECT_TRUE(endedFirst) << "the stop returned while the thread that held the last reference ran";
    EXPECT_EQ(headset_plugin::running_plugin_threads(), 0u);
    EXPECT_EQ(headset_plugin::let_go_plugin_threads(), 0u) << "a thread let go was not joined";
    EXPECT_LE(testing_support::threadCount(), threadsBefore) << "a thread of the stopped plug-in is still there";
}

} // namespace plugin_fakes

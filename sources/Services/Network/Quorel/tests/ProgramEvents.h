#pragma once

// What the main-channel tests read of one run of the program: the network events its core heard,
// and the hub's reconnection timers on the core's FakeTimerManager.

#include "Services/Network/Kelvo/tests/KelvoCloudRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace main_connection_testing {

inline bool heard(kelvo_testing::Program& program, int32_t event, int32_t flags)
{
    for (const auto& [seenEvent, seenFlags] : program.run.core->networkEvents()) {
        if (seenEvent == event && seenFlags == flags) {
            return true;
        }
    }
    return false;
}

inline size_t reconnectionTimers(kelvo_testing::Program& program)
{
    size_t count = 0;
    for (const auto& timer : program.timers->timers()) {
        count += timer.function == "reconnectionTimer" ? 1 : 0;
    }
    return count;
}

// Moves the clock to the reconnection timer's time, which fires it.
inline void fireReconnection(kelvo_testing::Program& program)
{
    for (const auto& timer : program.timers->timers()) {
        if (timer.function == "reconnectionTimer") {
            program.timers->advance(std::chrono::milliseconds(timer.dueMs - program.timers->nowMs()));
            return;
        }
    }
    ADD_FAILURE() << "no reconnection timer";
}

} // namespace main_connection_testing

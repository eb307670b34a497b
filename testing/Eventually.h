#pragma once

// Waiting in tests for work handed to another thread: polls the condition until it holds or the
// bound has passed. The bound only limits a failing test; a passing one returns as soon as it can.
// It is generous because the race-detector tree on a loaded two-core machine can take seconds to
// start the task library's threads.

#include <chrono>
#include <thread>

namespace testing_support {

// `poll` is the pause between looks; a look that costs the code under test (a whole program's
// accessibility tree, a growing log) is spaced further.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(30),
                std::chrono::milliseconds poll = std::chrono::milliseconds(1))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return predicate();
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

} // namespace testing_support

#pragma once

// Waiting in tests for work handed to another thread: polls the condition until it holds or the
// bound has passed. The bound only limits a failing test; a passing one returns as soon as it can.

#include <chrono>
#include <thread>

namespace testing_support {

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return predicate();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testing_support

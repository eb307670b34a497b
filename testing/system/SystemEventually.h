#pragma once

// Waiting on a whole program in the system tests: its window through the accessibility bus, its
// log, the loopback cloud it talks to. Each look costs the program under test (a walk of its
// window's tree is a D-Bus call per element, a look at its log reads the whole file), and the
// waits are for seconds of its work, so the looks are spaced: looking every millisecond took a
// core of its own from a loaded machine for each test.

#include "testing/Eventually.h"

#include <chrono>
#include <utility>

namespace system_tests {

inline constexpr std::chrono::milliseconds kLookEvery{20};

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    return testing_support::eventually(std::move(predicate), bound, kLookEvery);
}

} // namespace system_tests

#pragma once

// Waiting on a whole program in the system tests: its window through the accessibility bus, its
// log, the loopback cloud it talks to. Each look costs the program under test (a walk of its
// window's tree is a D-Bus call per element that the program's main thread answers, a look at its
// log reads the whole file), and the waits are for seconds of its work, so the looks are spaced:
// at least kLookEvery apart, and at least as far apart as the last look took. On a loaded machine
// a walk of the tree can take longer than the pause, and looks back to back then kept the
// program's main thread answering the test more than doing what the test waited for.

#include <algorithm>
#include <chrono>
#include <thread>

namespace system_tests {

inline constexpr std::chrono::milliseconds kLookEvery{20};

template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds bound = std::chrono::seconds(30))
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const auto started = Clock::now();
        if (predicate()) {
            return true;
        }
        const auto looked = Clock::now();
        if (looked > deadline) {
            return predicate();
        }
        std::this_thread::sleep_for(std::max<Clock::duration>(kLookEvery, looked - started));
    }
}

} // namespace system_tests

#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace dovra {

// A countdown latch: wait() returns once countDown() has brought the count to 0 or below, or
// when the time-out passes first. Any number of threads may count down.
class condition_wait {
public:
    // `timeout` in milliseconds of steady time; 0 waits without limit.
    explicit condition_wait(uint64_t timeout = 0, int32_t count = 1);
    condition_wait(const condition_wait&) = delete;
    condition_wait& operator=(const condition_wait&) = delete;

    // For a latch that counts work as it starts: each countUp is matched by one countDown.
    void countUp();
    void countDown();
    // True when the count reached 0 or below (at once when it already has); false when the
    // time-out passed first.
    bool wait();

private:
    std::mutex mutex;
    const uint64_t timeout;
    int32_t count; // guarded by mutex
    std::condition_variable condition;
};

} // namespace dovra

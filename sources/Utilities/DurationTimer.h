#pragma once

#include <cstdint>
#include <mutex>

namespace dovra {

// Measures how long something took in wall-clock and in awake time, and so tells whether the
// machine slept in between. Starts measuring when made; may be stopped and read from any thread.
class duration_timer {
public:
    duration_timer();
    // Copies the marks; the copy has its own mutex.
    duration_timer(const duration_timer& other);
    duration_timer& operator=(const duration_timer&) = delete;
    virtual ~duration_timer();

    // True when more than a second passed and the machine was asleep for at least a tenth of
    // the awake time measured.
    virtual bool wasSuspended() const;
    // Wall-clock milliseconds from start to the stop, or to now while not stopped.
    virtual int64_t elapsedMs() const;
    // The same in awake time.
    virtual int64_t elapsedAwakeMs() const;
    // Only the first stop counts.
    virtual void stop();

private:
    mutable std::mutex mMutex;
    int64_t startWallMs = 0;  // guarded by mMutex
    int64_t startAwakeMs = 0; // guarded by mMutex
    int64_t stopWallMs = 0;   // guarded by mMutex
    int64_t stopAwakeMs = 0;  // guarded by mMutex
};

} // namespace dovra

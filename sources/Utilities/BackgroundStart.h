#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

// One piece of start-up work on a thread of its own, while the thread that began it goes on with
// work of its own. `wait` returns once the work has finished; it may be called any number of times
// and from any thread. The destructor waits too, so nothing of the work runs after its owner goes.
class BackgroundStart {
public:
    BackgroundStart() = default;
    ~BackgroundStart() { wait(); }
    BackgroundStart(const BackgroundStart&) = delete;
    BackgroundStart& operator=(const BackgroundStart&) = delete;

    // Runs `work` on a new thread named `name`. Only once per object.
    void begin(const std::string& name, std::function<void()> work);

    // Whether `begin` ran and `wait` has not returned yet.
    bool pending() const;

    void wait();

private:
    // Guards `mThread`: two callers of `wait` must not both join it.
    mutable std::mutex mMutex;
    std::thread mThread;
};

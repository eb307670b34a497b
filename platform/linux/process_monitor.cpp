#include "platform/process_launcher.h"
#include "platform/thread_start.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// One watch: the process's pidfd, the eventfd that stops the watching thread, and that thread.
// The thread shares the watch, so its descriptors stay open until it has ended.
struct Watch {
    int pidfd = -1;
    int stop = -1;
    std::thread thread;

    ~Watch()
    {
        if (pidfd >= 0) {
            close(pidfd);
        }
        if (stop >= 0) {
            close(stop);
        }
    }
};

// What the monitor and its watching thread share. The thread holds it, never the monitor, so the
// monitor's owner alone decides when the monitor goes, and its destructor stops the watch.
struct MonitorState {
    std::function<void()> onExit;                 // set once, before the thread starts
    std::function<void(const std::string&)> log; // set once, before the thread starts
    std::mutex mutex; // serialises start and stop
    std::condition_variable notified;
    std::thread::id notifyingThread; // guarded by mutex: the thread running onExit, if any
    pid_t pid = 0;                   // guarded by mutex
    std::shared_ptr<Watch> watch;    // guarded by mutex; empty while idle

    void write(const std::string& line) const
    {
        if (log) {
            log(line);
        }
    }

    // Takes the current watch out (logging the stop) under the mutex held by the caller.
    std::shared_ptr<Watch> takeWatch()
    {
        write("Stop to monitor pid=" + std::to_string(pid) + " hWait=" + std::to_string(watch ? watch->stop : 0));
        std::shared_ptr<Watch> taken;
        taken.swap(watch);
        return taken;
    }
};

// Ends a watching thread: wakes and joins it, or lets it run out when this is that thread.
void finish(const std::shared_ptr<Watch>& watch)
{
    if (!watch) {
        return;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(watch->stop, &one, sizeof(one));
    if (!watch->thread.joinable()) {
        return;
    }
    if (watch->thread.get_id() == std::this_thread::get_id()) {
        watch->thread.detach();
    } else {
        watch->thread.join();
    }
}

// The watching thread: waits for the process's end or for the stop, and tells the end once.
void watchUntilEnded(const std::shared_ptr<MonitorState>& state, const std::weak_ptr<Watch>& ownWatch, int pidfd,
                     int stop)
{
    pollfd watched[2] = {{pidfd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
        const int ready = poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || watched[1].revents != 0) {
            return;
        }
        if (watched[0].revents != 0) {
            break;
        }
    }
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard lock(state->mutex);
        const auto own = ownWatch.lock();
        if (!own || state->watch != own) {
            return; // stopped meanwhile: the stopper joins this thread and nothing is told
        }
        state->write("wait event has been signaled");
        state->write("timerOrWaitFired with pid=" + std::to_string(state->pid));
        state->notifyingThread = std::this_thread::get_id();
        watch = state->takeWatch();
    }
    finish(watch);
    watch.reset();
    if (state->onExit) {
        state->onExit();
    }
    std::lock_guard lock(state->mutex);
    state->notifyingThread = std::thread::id();
    state->notified.notify_all();
}

class ProcessMonitor : public IProcessMonitor {
public:
    ProcessMonitor(std::function<void()> onExit, std::function<void(const std::string&)> debugLog)
        : mState(std::make_shared<MonitorState>())
    {
        mState->onExit = std::move(onExit);
        mState->log = std::move(debugLog);
    }

    ~ProcessMonitor() override { stopMonitoring(); }

    bool startMonitoring(pid_t pid) override
    {
        std::lock_guard lock(mState->mutex);
        mState->pid = pid;
        auto watch = std::make_shared<Watch>();
        watch->pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (watch->pidfd < 0) {
            mState->write("OpenProcess failed");
            return false;
        }
        watch->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (watch->stop < 0) {
            mState->write("RegisterWaitForSingleObject failed");
            return false;
        }
        watch->thread = startThread([state = mState, own = std::weak_ptr<Watch>(watch), pidfd = watch->pidfd,
                                     stop = watch->stop] {
            pthread_setname_np(pthread_self(), "pid-monitor");
            watchUntilEnded(state, own, pidfd, stop);
        });
        mState->watch = std::move(watch);
        mState->write("Start to monitor pid=" + std::to_string(pid));
        return true;
    }

    void stopMonitoring() override
    {
        std::shared_ptr<Watch> watch;
        {
            std::lock_guard lock(mState->mutex);
            watch = mState->takeWatch();
        }
        finish(watch);
        // An onExit already under way finishes before a stop from elsewhere returns.
        std::unique_lock lock(mState->mutex);
        mState->notified.wait(lock, [this] {
            return mState->notifyingThread == std::thread::id() ||
                   mState->notifyingThread == std::this_thread::get_id();
        });
    }

private:
    const std::shared_ptr<MonitorState> mState;
};

} // namespace

std::shared_ptr<IProcessMonitor> createProcessMonitor(pid_t pid, std::function<void()> onExit,
                                                      std::function<void(const std::string&)> debugLog)
{
    auto monitor = std::make_shared<ProcessMonitor>(std::move(onExit), std::move(debugLog));
    if (!monitor->startMonitoring(pid)) {
        return nullptr;
    }
    return monitor;
}

} // namespace platform

#include "platform/process_launcher.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

class ProcessMonitor : public IProcessMonitor, public std::enable_shared_from_this<ProcessMonitor> {
public:
    ProcessMonitor(std::function<void()> onExit, std::function<void(const std::string&)> debugLog)
        : mOnExit(std::move(onExit)), mLog(std::move(debugLog))
    {
    }

    ~ProcessMonitor() override { stopMonitoring(); }

    bool startMonitoring(pid_t pid) override
    {
        std::lock_guard lock(mMutex);
        mPid = pid;
        auto watch = std::make_shared<Watch>();
        watch->pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
        if (watch->pidfd < 0) {
            log("OpenProcess failed");
            return false;
        }
        watch->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (watch->stop < 0) {
            log("RegisterWaitForSingleObject failed");
            return false;
        }
        std::weak_ptr<ProcessMonitor> weak = weak_from_this();
        watch->thread = std::thread([weak, watch = std::weak_ptr<Watch>(watch), pidfd = watch->pidfd,
                                     stop = watch->stop] { watchUntilEnded(weak, watch, pidfd, stop); });
        mWatch = std::move(watch);
        log("Start to monitor pid=" + std::to_string(pid));
        return true;
    }

    void stopMonitoring() override
    {
        std::shared_ptr<Watch> watch;
        {
            std::lock_guard lock(mMutex);
            log("Stop to monitor pid=" + std::to_string(mPid) + " hWait=" +
                std::to_string(mWatch ? mWatch->stop : 0));
            watch.swap(mWatch);
        }
        finish(watch);
        // An `onExit` already under way on the watching thread finishes before a stop from
        // elsewhere returns.
        std::unique_lock lock(mMutex);
        mNotified.wait(lock, [this] {
            return mNotifyingThread == std::thread::id() || mNotifyingThread == std::this_thread::get_id();
        });
    }

private:
    // The watching thread holds only the descriptors and weak references: the monitor may go while
    // it waits, and the watch is kept by whoever finishes it.
    static void watchUntilEnded(const std::weak_ptr<ProcessMonitor>& weak, const std::weak_ptr<Watch>& ownWatch,
                                int pidfd, int stop)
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
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        self->log("wait event has been signaled");
        self->onEnded(ownWatch.lock());
    }

    // On the watching thread once the process has ended.
    void onEnded(const std::shared_ptr<Watch>& ownWatch)
    {
        std::function<void()> onExit;
        {
            std::lock_guard lock(mMutex);
            if (!ownWatch || mWatch != ownWatch) {
                return; // stopped meanwhile: the stopper joins this thread and nothing more is told
            }
            log("timerOrWaitFired with pid=" + std::to_string(mPid));
            onExit = mOnExit;
            mNotifyingThread = std::this_thread::get_id();
        }
        stopMonitoring();
        if (onExit) {
            onExit();
        }
        std::lock_guard lock(mMutex);
        mNotifyingThread = std::thread::id();
        mNotified.notify_all();
    }

    // Ends the watching thread: wakes and joins it, or lets it run out when this is that thread.
    static void finish(const std::shared_ptr<Watch>& watch)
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

    void log(const std::string& line) const
    {
        if (mLog) {
            mLog(line);
        }
    }

    std::mutex mMutex; // serialises start and stop
    const std::function<void()> mOnExit;
    const std::function<void(const std::string&)> mLog;
    std::condition_variable mNotified;
    std::thread::id mNotifyingThread; // guarded by mMutex: the thread running onExit, if any
    pid_t mPid = 0;                // guarded by mMutex
    std::shared_ptr<Watch> mWatch; // guarded by mMutex; empty while idle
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

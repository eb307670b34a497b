#pragma once

// The work a protocol family does on threads of its own for one accessory: delayed reports, upgrade
// watchers, progress tickers. The family's object owns them here; stop wakes every wait they are in
// and joins them, so once stop has returned none of them runs any more, and none starts again.
//
// Reports made on these threads go to the host of the device manager that made the family (the
// binder the core installs when the family is made), never to whichever host exists at the time.
//
// Threads: any thread starts work and stops it; waits run on the work's own threads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace headset_plugin {

class family_work {
public:
    // Runs the given work with its reports bound; an empty binder runs it as it is.
    using report_binder = std::function<void(const std::function<void()>&)>;

    family_work() = default;
    // Stops: the owner stops earlier when its threads use members that go before this one.
    ~family_work();

    family_work(const family_work&) = delete;
    family_work& operator=(const family_work&) = delete;

    void bind_reports(report_binder binder);
    // Runs body on the calling thread with its reports bound as this work's threads are.
    void run_bound(const std::function<void()>& body) const;

    // Starts body on a thread of its own. False, and nothing runs, once stopped (or when no thread
    // can be made).
    bool start(std::function<void()> body);
    // Waits the duration (a test's pause replacement instead, when one is installed). False when
    // stopped, before or during the wait: the caller gives up what it was about to do.
    bool pause(std::chrono::milliseconds duration);
    bool stopped() const;
    // Wakes every wait and joins every thread; later starts are refused. A thread of this work that
    // stops it (its object's last reference went with it) is let go to the plug-in's stop, which
    // joins it.
    void stop();
    // Threads started and not yet joined; tests read it.
    std::size_t running() const;

private:
    struct worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    mutable std::mutex mutex_;
    std::condition_variable wake_;   // notified under mutex_ when stopped_ is set
    bool stopped_ = false;           // guarded by mutex_
    std::list<worker> workers_;      // guarded by mutex_
    report_binder binder_;           // guarded by mutex_
};

} // namespace headset_plugin

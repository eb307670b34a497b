/*
 * Runs callbacks after a delay, once or repeatedly. One timer thread sleeps until the earliest due
 * time in a sorted queue and hands a copy of that entry's callback to the task pool, so a slow
 * callback on the pool does not hold up other timers. Creating, cancelling, pausing and resuming
 * change the shared State under its mutex and wake the thread where it has to look again. The
 * caller keeps a TimerHandle, whose Record cancels the timer when it is destroyed and refers to
 * the manager weakly, so a handle may outlive it.
 */
#include "Utilities/TimerManager/TimerManager.h"

#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/TaskRunner.h"
#include "Utilities/ThreadNames.h"
#include "Utilities/Time.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using TimePoint = dovra::time::steady_time_point;

// Every timer expiry starts its task with this call site.
constexpr dovra::source::location kThreadStartSite("sources/Utilities/TimerManager/TimerManager", 56,
                                                   "threadStart");

// due is the sort key of the queue, so it may change only while the entry is out of the queue.
struct Entry {
    uint64_t id = 0;
    TimePoint due;
    int64_t interval = 0; // milliseconds; 0 or less: one-shot
    std::function<void()> callback;
    bool cancelled = false;
    dovra::source::location location;
};

struct EarlierDue {
    bool operator()(const Entry* a, const Entry* b) const { return a->due < b->due; }
};

// The work of one expiry, on a pool thread: named after the timer's own call site, and no
// exception gets out to the task runner.
void runTimerCallback(const std::function<void()>& callback, const dovra::source::location& location)
{
    // Replaces the name the task runner gave the thread. It has to stay until the catch blocks are
    // done, because their reports read the timer's call site from the thread name.
    const std::string previous = dovra::thread::setNameFromLocation(location);
    try {
        callback();
    } catch (const std::exception& e) {
        dovra::reportAssertionFailure(__FILE__, __LINE__, __func__, "false",
                                      std::string(e.what()) + " : invocation_location: " +
                                          dovra::thread::getCurrentThreadName());
    } catch (...) {
        dovra::reportAssertionFailure(__FILE__, __LINE__, __func__, "false",
                                      "Unknown exception thrown when executing task, invocation location:" +
                                          dovra::thread::getCurrentThreadName());
    }
    dovra::thread::restoreName(previous);
}

} // namespace

// The queue holds plain pointers to entries the table owns, so a pointer has to leave the queue
// before its entry is destroyed.
struct TimerManager::State {
    std::mutex mutex;
    std::condition_variable wake;
    uint64_t nextId = 1;                                        // guarded by mutex
    std::unordered_map<uint64_t, std::unique_ptr<Entry>> table; // guarded by mutex; owns the entries
    std::multiset<Entry*, EarlierDue> queue;                    // guarded by mutex; equal dues keep their order
    std::atomic<bool> stopping{false};
    std::atomic<bool> paused{false};

    std::thread thread;
    std::atomic<std::thread::id> threadId{};
    // True while the timer thread holds `mutex`; read and written by the timer thread only.
    bool timerThreadHoldsLock = false;

    // Tested before timerThreadHoldsLock wherever the flag is read outside run(), so other threads
    // do not touch that plain bool.
    bool onTimerThread() const { return std::this_thread::get_id() == threadId.load(); }

    // With `mutex` held. The entry leaves the table but is destroyed by the caller, after the
    // mutex is released: destroying a callback runs its captured state's destructors, which may
    // call back into the manager.
    std::unique_ptr<Entry> extract(uint64_t id)
    {
        auto found = table.find(id);
        if (found == table.end()) {
            return nullptr;
        }
        std::unique_ptr<Entry> entry = std::move(found->second);
        table.erase(found);
        return entry;
    }

    // With `mutex` held.
    bool markCancelled(uint64_t id)
    {
        auto found = table.find(id);
        if (found == table.end()) {
            return false;
        }
        // Cancelling only marks the entry and wakes the timer thread, which removes it. The
        // callback's captured state is therefore not destroyed inside the canceller's call.
        found->second->cancelled = true;
        wake.notify_all();
        return true;
    }

    // With `mutex` held.
    void purgeCancelled(std::vector<std::unique_ptr<Entry>>& removed)
    {
        for (auto it = queue.begin(); it != queue.end();) {
            if (!(*it)->cancelled) {
                ++it;
                continue;
            }
            // The entry lives on in removed, so its queue node never points to freed memory; the
            // caller empties removed once the mutex is free.
            removed.push_back(extract((*it)->id));
            it = queue.erase(it);
        }
    }

    // With `mutex` held.
    void startCallbackTask(const Entry& entry)
    {
        // The task gets its own copy of the callback, because a one-shot entry is destroyed right
        // after this and a repeating one may be cancelled. If create throws, this expiry is lost:
        // a repeating timer is still rearmed, a one-shot one is used up.
        try {
            dovra::task::create(
                [callback = entry.callback, location = entry.location] { runTimerCallback(callback, location); },
                kThreadStartSite);
        } catch (const std::exception& e) {
            DOVRA_LOG_ERROR(std::string("Could not start a timer task: ") + e.what());
        }
    }

    // With `mutex` held; `entry` has just left the queue.
    void rearm(Entry& entry)
    {
        // Counting from the old due time keeps the period free of drift: due 1000, interval 100
        // and a wake-up at 1003 give 1100. If the thread gets here only at 1350, 1100 has passed
        // and the next due time is 1450.
        entry.due += std::chrono::milliseconds(entry.interval);
        const TimePoint now = dovra::time::steadyNow();
        if (entry.due < now) {
            // Held up (paused, busy, asleep): fire once, then continue one interval from now
            // instead of making up the missed periods in a burst.
            entry.due = now + std::chrono::milliseconds(entry.interval);
        }
        queue.insert(&entry);
    }

    static void threadStart(const std::shared_ptr<State>& self) { self->run(); }

    void run()
    {
        dovra::thread::setCurrentThreadName("TimerManager");
        std::unique_lock lock(mutex);
        timerThreadHoldsLock = true;
        std::vector<std::unique_ptr<Entry>> removed;
        const auto destroyRemoved = [&] {
            if (removed.empty()) {
                return;
            }
            // The flag must fall before the mutex is released. Destructors run by clear() may call
            // cancelTimer, which would otherwise take the lock as already held and touch the table
            // unguarded.
            timerThreadHoldsLock = false;
            lock.unlock();
            removed.clear();
            lock.lock();
            timerThreadHoldsLock = true;
        };

        while (!stopping) {
            if (queue.empty() || paused) {
                // No predicate is needed: after a wake-up for whatever reason the loop tests
                // everything again. While paused, due and cancelled entries alike stay where they
                // are.
                waitUnlocked([&] { wake.wait(lock); });
                continue;
            }
            Entry* first = *queue.begin();
            const TimePoint now = dovra::time::steadyNow();
            if (now >= first->due) {
                queue.erase(queue.begin());
                if (!first->cancelled) {
                    startCallbackTask(*first);
                }
                // The callback copy or the creation slot may run code that releases the manager on
                // this very thread; the destructor then sets stopping without taking the mutex.
                if (stopping) {
                    break;
                }
                if (!first->cancelled && first->interval > 0) {
                    rearm(*first);
                } else {
                    // After destroyRemoved, first is dangling and other threads may have changed
                    // the queue, so the loop starts over from its beginning.
                    removed.push_back(extract(first->id));
                    destroyRemoved();
                }
                continue;
            }
            const auto remaining = first->due - now;
            if (remaining <= TimePoint::duration::zero()) {
                continue;
            }
            // Ends at the due time or earlier, when a new timer, a cancellation, a pause or the
            // destructor notifies. first may be gone by then and is not used again.
            waitUnlocked([&] { wake.wait_for(lock, remaining); });
            purgeCancelled(removed);
            destroyRemoved();
        }
        timerThreadHoldsLock = false;
    }

    // The wait releases the mutex for its duration.
    template <typename Wait>
    void waitUnlocked(Wait&& wait)
    {
        timerThreadHoldsLock = false;
        wait();
        timerThreadHoldsLock = true;
    }
};

TimerManager::TimerManager() : mState(std::make_shared<State>())
{
    // The new thread blocks on this mutex in run() until thread and threadId are both set.
    std::lock_guard lock(mState->mutex);
    mState->thread = platform::startThread(&State::threadStart, mState);
    mState->threadId = mState->thread.get_id();
}

TimerManager::~TimerManager()
{
    // On the timer thread with the mutex already held, locking again would deadlock, so the flag
    // is set directly. Timers still pending are dropped, and callbacks already given to the pool
    // are not waited for.
    if (mState->onTimerThread() && mState->timerThreadHoldsLock) {
        mState->stopping = true;
    } else {
        // Setting the flag under the mutex keeps the timer thread from testing it, missing the
        // notification and then going to sleep for good.
        std::lock_guard lock(mState->mutex);
        mState->stopping = true;
    }
    mState->wake.notify_all();
    if (mState->onTimerThread()) {
        // Released by a callback's captured state while the timer thread destroyed it. The thread
        // cannot join itself; it sees `stopping` as soon as it returns and ends on its own.
        mState->thread.detach();
        return;
    }
    try {
        mState->thread.join();
    } catch (const std::exception& e) {
        if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Error)) {
            dovra::RootLogger::logMessage(std::string("Exception thrown while destroying TimerManager: ") + e.what(),
                                          dovra::RootLoggerLevel::Error, __LINE__, __FILE__, __func__);
        }
    }
}

TimerHandle TimerManager::createOneShotTimer(std::chrono::milliseconds delay, Callback&& callback,
                                             const Location& location)
{
    return createOneShotTimer(static_cast<int64_t>(delay.count()), std::move(callback), location);
}

TimerHandle TimerManager::createOneShotTimer(std::chrono::milliseconds delay, const Callback& callback,
                                             const Location& location)
{
    return createOneShotTimer(static_cast<int64_t>(delay.count()), callback, location);
}

TimerHandle TimerManager::createOneShotTimer(int64_t delayMs, Callback&& callback, const Location& location)
{
    // An interval of 0 is what makes the timer one-shot.
    return createTimer(delayMs, 0, std::move(callback), location);
}

TimerHandle TimerManager::createOneShotTimer(int64_t delayMs, const Callback& callback, const Location& location)
{
    return createTimer(delayMs, 0, callback, location);
}

TimerHandle TimerManager::createTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                      Callback&& callback, const Location& location)
{
    return createTimer(static_cast<int64_t>(delay.count()), static_cast<int64_t>(interval.count()),
                       std::move(callback), location);
}

TimerHandle TimerManager::createTimer(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                      const Callback& callback, const Location& location)
{
    return createTimer(static_cast<int64_t>(delay.count()), static_cast<int64_t>(interval.count()), callback,
                       location);
}

TimerHandle TimerManager::createTimer(const std::string&, int64_t delayMs, int64_t intervalMs, Callback&& callback,
                                      const Location& location)
{
    return createTimer(delayMs, intervalMs, std::move(callback), location);
}

TimerHandle TimerManager::createTimer(int64_t delayMs, int64_t intervalMs, Callback&& callback,
                                      const Location& location)
{
    // The const reference selects the copying overload, so the caller's callback is not moved
    // from.
    const Callback& copied = callback;
    return createTimer(delayMs, intervalMs, copied, location);
}

TimerHandle TimerManager::createTimer(int64_t delayMs, int64_t intervalMs, const Callback& callback,
                                      const Location& location)
{
    // Needs a manager owned by a shared_ptr; otherwise shared_from_this throws, and as it comes
    // first, no timer has been added yet.
    std::weak_ptr<ITimerManagerController> controller =
        std::static_pointer_cast<ITimerManagerController>(shared_from_this());
    const uint64_t id = addTimer(delayMs, intervalMs, callback, location);
    // A caller that drops this handle cancels the timer at once.
    return TimerHandle(id, std::move(controller));
}

TimerHandle TimerManager::createTimer(const std::string&, int64_t delayMs, int64_t intervalMs,
                                      const Callback& callback, const Location& location)
{
    return createTimer(delayMs, intervalMs, callback, location);
}

void TimerManager::pause()
{
    if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Info)) {
        dovra::RootLogger::logMessage("Pausing...", dovra::RootLoggerLevel::Info, __LINE__, __FILE__, __func__);
    }
    std::lock_guard lock(mState->mutex);
    mState->paused = true;
    mState->wake.notify_all();
}

void TimerManager::resume()
{
    if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Info)) {
        dovra::RootLogger::logMessage("Resuming...", dovra::RootLoggerLevel::Info, __LINE__, __FILE__, __func__);
    }
    std::lock_guard lock(mState->mutex);
    // Timers that came due during the pause start right away, earliest first; a repeating one
    // starts once and then continues through rearm.
    mState->paused = false;
    mState->wake.notify_all();
}

uint64_t TimerManager::addTimer(int64_t delayMs, int64_t intervalMs, std::function<void()>&& callback,
                                const Location& location)
{
    auto entry = std::make_unique<Entry>();
    // Taken before the lock, so waiting for the mutex does not postpone the timer. A zero or
    // negative delay is due at once.
    entry->due = dovra::time::steadyNow() + std::chrono::milliseconds(delayMs);
    entry->interval = intervalMs;
    entry->callback = std::move(callback);
    entry->location = location;

    State& s = *mState;
    std::lock_guard lock(s.mutex);
    const uint64_t id = s.nextId++;
    entry->id = id;
    Entry* queued = entry.get();
    s.table.emplace(id, std::move(entry));
    s.queue.insert(queued);
    // While paused the wake-up can be left out: the thread could not start anything, and resume
    // notifies it.
    if (!s.paused) {
        s.wake.notify_all();
    }
    return id;
}

uint64_t TimerManager::addTimer(int64_t delayMs, int64_t intervalMs, const std::function<void()>& callback,
                                const Location& location)
{
    return addTimer(delayMs, intervalMs, std::function<void()>(callback), location);
}

// False means the entry is no longer in the table, as after a one-shot timer has fired. A callback
// already handed to the pool still runs.
bool TimerManager::cancelTimer(uint64_t id)
{
    State& s = *mState;
    if (s.onTimerThread() && s.timerThreadHoldsLock) {
        // Reached from code the timer thread runs under its own lock; the lock is already ours.
        return s.markCancelled(id);
    }
    std::lock_guard lock(s.mutex);
    return s.markCancelled(id);
}

bool TimerManager::isTimerActive(uint64_t id)
{
    State& s = *mState;
    if (s.onTimerThread() && s.timerThreadHoldsLock) {
        // Active means present in the table, so a cancelled timer counts until the timer thread
        // has removed it.
        return s.table.count(id) != 0;
    }
    std::lock_guard lock(s.mutex);
    return s.table.count(id) != 0;
}

void TimerManager::fireNow(uint64_t id)
{
    State& s = *mState;
    std::function<void()> callback;
    // Declared outside the locked block so that the entry, and with it the captured state, is
    // destroyed after the mutex is released.
    std::unique_ptr<Entry> usedUp;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopping) {
            return;
        }
        if (s.paused && dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
            dovra::RootLogger::logMessage("fireNow called while the app is suspended", dovra::RootLoggerLevel::Debug,
                                          __LINE__, __FILE__, __func__);
        }
        auto found = s.table.find(id);
        if (found == s.table.end()) {
            return;
        }
        Entry* entry = found->second.get();
        callback = entry->callback;
        if (entry->interval <= 0) {
            entry->cancelled = true;
            // Searches by pointer, since several entries can share a due time and the queue's own
            // find compares nothing else.
            const auto queued = std::find(s.queue.begin(), s.queue.end(), entry);
            if (queued != s.queue.end()) {
                s.queue.erase(queued);
            }
            usedUp = s.extract(id);
            s.wake.notify_all();
        }
    }
    usedUp.reset();
    // Runs on the caller's thread, and an exception goes to the caller. The mutex is free and the
    // manager's state is not used afterwards, so the callback may create or cancel timers. A
    // repeating timer keeps its schedule.
    if (callback) {
        callback();
    }
}

TimerHandle::Record::~Record()
{
    // Does nothing once the manager is gone. While it runs, this shared_ptr can become the last
    // owner, and the manager's destructor then runs on the current thread.
    if (const std::shared_ptr<ITimerManagerController> manager = controller.lock()) {
        manager->cancelTimer(id);
    }
}

TimerHandle::TimerHandle(uint64_t id, std::weak_ptr<ITimerManagerController> controller)
    : mRecord(std::make_unique<Record>())
{
    // Filled in place: a temporary Record would cancel the timer when it is destroyed.
    mRecord->id = id;
    mRecord->controller = std::move(controller);
}

TimerHandle::TimerHandle(TimerHandle&& other) noexcept
{
    std::lock_guard lock(other.mMutex);
    mRecord = std::move(other.mRecord);
}

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept
{
    // Locking the same mutex twice below would not work, so self-assignment has to leave here.
    if (this == &other) {
        return *this;
    }
    // scoped_lock takes both mutexes without deadlock even when two threads move in opposite
    // directions. The assignment then destroys this handle's old record, which cancels its timer.
    std::scoped_lock lock(mMutex, other.mMutex);
    mRecord = std::move(other.mRecord);
    return *this;
}

TimerHandle::~TimerHandle()
{
    reset();
}

void TimerHandle::reset()
{
    // The handle's mutex is taken before the manager's, here through Record's destructor and in
    // isActive. A second reset finds no record and does nothing.
    std::lock_guard lock(mMutex);
    mRecord.reset();
}

bool TimerHandle::isActive() const
{
    std::lock_guard lock(mMutex);
    if (!mRecord) {
        return false;
    }
    const std::shared_ptr<ITimerManagerController> manager = mRecord->controller.lock();
    return manager && manager->isTimerActive(mRecord->id);
}

#include "Utilities/TaskRunner.h"

#include "Utilities/Assert.h"
#include "Utilities/ThreadNames.h"

#include <pplx/pplxtasks.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dovra::task {
namespace {

void runAndReport(const std::function<void()>& work, const source::location& callSite)
{
    std::string failure;
    try {
        // The previous name is back before the failure is reported.
        const thread::scoped_name name(callSite);
        work();
        return;
    } catch (const std::exception& e) {
        failure = std::string("Encountered exception: ") + e.what() +
                  ", while executing task. Invocation:" + source::toString(callSite);
    } catch (...) {
        failure = "Encountered unknown exception while executing task. Invocation:" + source::toString(callSite);
    }
    reportAssertionFailure(__FILE__, __LINE__, __func__, "unhandled_exception", failure);
}

// A piece of work given to the pool: the task library's function and its argument.
struct Chore {
    pplx::TaskProc_t proc = nullptr;
    void* param = nullptr;
    Chore* previous = nullptr; // in the record of work not yet run, guarded by PoolWork::mutex
    Chore* next = nullptr;
};

// Work given to the pool and not yet run. Each piece stays on record until it runs: a pool that
// ends with work it never ran (the REST library ending an exchange at exit schedules the
// exchange's continuations then) drops the work without freeing it, and the record keeps what
// the work holds reachable rather than lost.
struct PoolWork {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t pending = 0;      // guarded by mutex
    Chore* outstanding = nullptr; // guarded by mutex: the newest piece not yet run
};

PoolWork& poolWork()
{
    static auto* work = new PoolWork; // outlives the pool threads that end work during exit
    return *work;
}

void workGiven(Chore& chore)
{
    auto& work = poolWork();
    std::lock_guard lock(work.mutex);
    ++work.pending;
    chore.next = work.outstanding;
    if (work.outstanding != nullptr) {
        work.outstanding->previous = &chore;
    }
    work.outstanding = &chore;
}

void workEnded(Chore& chore)
{
    auto& work = poolWork();
    std::lock_guard lock(work.mutex);
    if (chore.previous != nullptr) {
        chore.previous->next = chore.next;
    } else {
        work.outstanding = chore.next;
    }
    if (chore.next != nullptr) {
        chore.next->previous = chore.previous;
    }
    if (--work.pending == 0) {
        work.idle.notify_all();
    }
}

constexpr std::chrono::seconds kExitWaitForPoolWork{2};

void waitForPoolWorkAtExit()
{
    waitForPoolWork(kExitWaitForPoolWork);
}

// Stands between the task library and its pool and counts what passes. The pool is made by the
// first work it is given, so the exit wait is registered after that: it runs before the pool's end.
class CountingScheduler final : public pplx::scheduler_interface {
public:
    explicit CountingScheduler(std::shared_ptr<pplx::scheduler_interface> pool) : mPool(std::move(pool)) {}

    void schedule(pplx::TaskProc_t proc, void* param) override
    {
        auto chore = std::make_unique<Chore>();
        chore->proc = proc;
        chore->param = param;
        workGiven(*chore);
        try {
            mPool->schedule(&CountingScheduler::run, chore.get());
        } catch (...) {
            workEnded(*chore);
            throw;
        }
        chore.release(); // run() frees it
        static std::once_flag registered;
        std::call_once(registered, [] { std::atexit(waitForPoolWorkAtExit); });
    }

private:
    static void run(void* raw)
    {
        const std::unique_ptr<Chore> chore(static_cast<Chore*>(raw));
        struct EndsWork {
            Chore& chore;
            ~EndsWork() { workEnded(chore); }
        } endsWork{*chore};
        chore->proc(chore->param);
    }

    const std::shared_ptr<pplx::scheduler_interface> mPool;
};

} // namespace

void countPoolWork()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        try {
            pplx::set_ambient_scheduler(std::make_shared<CountingScheduler>(std::make_shared<pplx::default_scheduler_t>()));
        } catch (const std::exception&) {
            // The task library takes a scheduler only before its first task; from a library loaded
            // later the program's own counting scheduler is already in place.
        }
    });
}

namespace {

// In place before main, so that the first task of the program, ours or the REST library's, is
// counted: the task library refuses a new scheduler once a task has been made.
[[maybe_unused]] const bool kPoolWorkCounted = (countPoolWork(), true);

} // namespace

bool waitForPoolWork(std::chrono::milliseconds limit)
{
    auto& work = poolWork();
    std::unique_lock lock(work.mutex);
    return work.idle.wait_for(lock, limit, [&work] { return work.pending == 0; });
}

constinit overrideable<CreateSignature> creationFunction(&defaultCreate);

void create(const std::function<void()>& work, const source::location& callSite)
{
    creationFunction(work, callSite);
}

void defaultCreate(const std::function<void()>& work, const source::location& callSite)
{
    // The task object is dropped at once: nothing continues from it and nobody waits on it.
    // An exception leaving a pplx task that nobody observes ends the process; runBody lets none out.
    countPoolWork();
    pplx::create_task([work, callSite]() noexcept { runBody(work, callSite); });
}

void runBody(const std::function<void()>& work, const source::location& callSite) noexcept
{
    try {
        runAndReport(work, callSite);
    } catch (...) {
        // Only the report itself can get here; the task still ends normally.
    }
}

struct owned_tasks::state {
    std::mutex mutex;
    std::condition_variable ended;
    bool closed = false;                  // guarded by mutex
    std::size_t started = 0;              // started here and not ended; guarded by mutex
    std::vector<std::thread::id> running; // threads inside a task's work; guarded by mutex
};

owned_tasks::owned_tasks() : mState(std::make_shared<state>()) {}

owned_tasks::~owned_tasks()
{
    close();
}

bool owned_tasks::start(std::function<void()> work, const source::location& callSite)
{
    {
        std::lock_guard lock(mState->mutex);
        if (mState->closed) {
            return false;
        }
        ++mState->started;
    }
    // The task holds the state, not the owner: it still finds the state if the owner ends inside it.
    auto task = [shared = mState, work = std::move(work), callSite] {
        const auto self = std::this_thread::get_id();
        bool runs = false;
        {
            std::lock_guard lock(shared->mutex);
            runs = !shared->closed;
            if (runs) {
                shared->running.push_back(self);
            }
        }
        if (runs) {
            runBody(work, callSite);
        }
        std::lock_guard lock(shared->mutex);
        if (runs) {
            shared->running.erase(std::ranges::find(shared->running, self));
        }
        --shared->started;
        shared->ended.notify_all();
    };
    try {
        create(task, callSite);
    } catch (...) {
        std::lock_guard lock(mState->mutex);
        --mState->started;
        mState->ended.notify_all();
        throw;
    }
    return true;
}

void owned_tasks::close()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mState->mutex);
    mState->closed = true;
    mState->ended.wait(lock, [&] {
        const auto own = static_cast<std::size_t>(std::ranges::count(mState->running, self));
        return mState->started == own;
    });
}

} // namespace dovra::task

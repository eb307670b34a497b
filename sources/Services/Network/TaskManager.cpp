/*
 * Runs work on a pplx scheduler under one shared cancellation source and turns each outcome into a
 * log line or a callback. createTask chains two tasks: the first runs the work and can be
 * cancelled, the second inspects how it ended and is what the caller receives. cancelAll cancels
 * the current generation and opens a new one, whereas shutdown leaves the source cancelled and
 * makes createTask refuse further work. The mutex keeps the choice of token consistent with both.
 */
#include "Services/Network/TaskManager.h"

#include "Utilities/RootLogger.h"
#include "Utilities/TaskRunner.h"
#include "Utilities/ThreadNames.h"

#include <mutex>
#include <sstream>

namespace network {

namespace {

// Called from a catch block: logs the exception being handled.
void logFailure(const std::string& taskName)
{
    try {
        // Rethrowing lets the handlers below sort the exception by type. Without an exception in
        // flight this would call std::terminate.
        throw;
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR("Exception thrown when executing task: " + taskName + ", " + exception.what() +
                        "   ThreadName:" + dovra::thread::getCurrentThreadName());
    } catch (...) {
        DOVRA_LOG_ERROR("Unknown exception thrown when executing task: " + taskName +
                        "   ThreadName:" + dovra::thread::getCurrentThreadName());
    }
}

// The pool's counting scheduler, which the exit waits for, is in place before a manager takes the
// ambient one: the pool neither runs nor frees the work still queued when the process ends.
std::shared_ptr<pplx::scheduler_interface> countedPool()
{
    dovra::task::countPoolWork();
    return pplx::get_ambient_scheduler();
}

} // namespace

TaskManager::TaskManager(std::string name, std::shared_ptr<pplx::scheduler_interface> scheduler)
    : mName(std::move(name))
    , mScheduler(scheduler ? std::move(scheduler) : countedPool())
{
}

void TaskManager::shutdown()
{
    // Set before the cancel. A createTask that passed its check just earlier takes the mutex
    // either before the cancel or after it, and in both cases its task holds a token of the
    // cancelled source.
    mStopped.store(true);
    std::ostringstream address;
    address << std::hex << reinterpret_cast<uintptr_t>(this);
    DOVRA_LOG_DEBUG("TasMabager: 0x" + address.str());
    std::lock_guard lock(mMutex);
    mSource.cancel();
}

void TaskManager::cancelAll()
{
    std::lock_guard lock(mMutex);
    mSource.cancel();
    // A cancelled source cannot be reset, so later tasks need a fresh one. Tokens handed out
    // before stay tied to the old source.
    mSource = pplx::cancellation_token_source();
}

pplx::task<void> TaskManager::createTask(const std::string& name, std::function<void()> work,
                                         std::function<void()> onCancelled, const dovra::source::location& location)
{
    if (mStopped.load()) {
        // This task is empty: waiting on it or chaining to it throws, and neither `work` nor
        // `onCancelled` is called.
        return pplx::task<void>();
    }
    std::string taskName = name.empty() ? std::string("<UNKNOWN>") : name;

    std::lock_guard lock(mMutex);
    pplx::task_options workOptions(mScheduler);
    // Cancellation is cooperative: work that has not begun is skipped, but work already running is
    // not interrupted.
    workOptions.set_cancellation_token(mSource.get_token());
    pplx::task<void> workTask = pplx::create_task(
        [work = std::move(work), location]() {
            dovra::thread::scoped_name threadName(location);
            if (work) {
                work();
            }
        },
        workOptions);

    // A continuation inherits its antecedent's token unless given one; this one must run whatever
    // the outcome, so it gets none.
    pplx::task_options outcomeOptions(mScheduler);
    outcomeOptions.set_cancellation_token(pplx::cancellation_token::none());
    // Taking the task itself rather than its result makes this run after a failure or cancellation
    // too. Since get() is called here and exceptions are caught, waiting on the returned task does
    // not rethrow what the work threw.
    auto outcomeTask = workTask.then(
        [taskName = std::move(taskName), onCancelled = std::move(onCancelled), location](pplx::task<void> outcome) {
            dovra::thread::scoped_name threadName(location);
            try {
                outcome.get();
            } catch (const pplx::task_canceled&) {
                DOVRA_LOG_DEBUG("Task \"" + taskName + "\" cancelled");
                if (!onCancelled) {
                    return;
                }
                try {
                    onCancelled();
                } catch (...) {
                    logFailure(taskName);
                }
            } catch (...) {
                logFailure(taskName);
            }
        },
        outcomeOptions);
    return outcomeTask;
}

pplx::task<void> TaskManager::createTask(std::function<void()> work, std::function<void()> onCancelled,
                                         const dovra::source::location& location)
{
    return createTask(std::string(), std::move(work), std::move(onCancelled), location);
}

pplx::cancellation_token_source TaskManager::getCancellationTokenSource()
{
    std::lock_guard lock(mMutex);
    // The copy shares its state with the manager's source, so cancelling it also cancels the
    // manager's current tasks.
    return mSource;
}

pplx::cancellation_token TaskManager::getCancellationToken()
{
    std::lock_guard lock(mMutex);
    return mSource.get_token();
}

} // namespace network

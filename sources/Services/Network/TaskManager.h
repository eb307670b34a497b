#pragma once

#include "Utilities/SourceLocation.h"

#include <pplx/pplxtasks.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace network {

// Named background work bound to one cancellation source per manager.
class ITaskManager {
public:
    virtual ~ITaskManager() = default;
    // Final: no task is created afterwards, and the tasks not started yet end as cancelled.
    virtual void shutdown() = 0;
    // The tasks created so far that have not started do not run; later ones run normally.
    virtual void cancelAll() = 0;
    // Runs `work` on the task pool under the manager's current cancellation. The returned task
    // completes after the outcome was handled and never fails; after shutdown it is an empty
    // task, which the task library refuses to wait on or chain to.
    virtual pplx::task<void> createTask(const std::string& name, std::function<void()> work,
                                        std::function<void()> onCancelled, const dovra::source::location& location) = 0;
    virtual pplx::task<void> createTask(std::function<void()> work, std::function<void()> onCancelled,
                                        const dovra::source::location& location) = 0;
    // A copy sharing the current source's state: cancelling it cancels the manager's tasks.
    virtual pplx::cancellation_token_source getCancellationTokenSource() = 0;
    virtual pplx::cancellation_token getCancellationToken() = 0;
};

// Every task names its thread after the call site while it runs and ends in a continuation that
// logs a cancellation ("Task \"name\" cancelled", then onCancelled) or a failure, so no task ends
// with an unobserved exception. Work that has started is never interrupted; it may watch
// getCancellationToken(). Callable from any thread.
class TaskManager : public ITaskManager {
public:
    // `scheduler` runs the work and the continuations; the task library's pool when empty.
    explicit TaskManager(std::string name, std::shared_ptr<pplx::scheduler_interface> scheduler = nullptr);
    ~TaskManager() override = default;

    void shutdown() override;
    void cancelAll() override;
    pplx::task<void> createTask(const std::string& name, std::function<void()> work, std::function<void()> onCancelled,
                                const dovra::source::location& location) override;
    pplx::task<void> createTask(std::function<void()> work, std::function<void()> onCancelled,
                                const dovra::source::location& location) override;
    pplx::cancellation_token_source getCancellationTokenSource() override;
    pplx::cancellation_token getCancellationToken() override;

    const std::string& name() const { return mName; }

private:
    const std::string mName;
    const std::shared_ptr<pplx::scheduler_interface> mScheduler;
    std::atomic<bool> mStopped{false};
    std::mutex mMutex;
    pplx::cancellation_token_source mSource; // guarded by mMutex
};

} // namespace network

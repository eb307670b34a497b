#pragma once

// Work that needs a fact which arrives later (the host's audio device id of an accessory, for
// example) is parked as a named action on a named condition. When the condition becomes ready it
// hands its actions to condition_mgr, whose one executor thread runs them in arrival order.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace headset_plugin {

// One parked unit of work. Moved, never copied: from its maker into a condition, then into the
// executor. Nobody in the plug-in waits on `result`; an action dropped unrun leaves it without a
// value (its future sees a broken promise), and an action whose function throws stores the exception.
struct conditionalAction {
    conditionalAction(std::string action_name, std::function<bool()> action_function);

    conditionalAction(conditionalAction&&) noexcept = default;
    conditionalAction& operator=(conditionalAction&&) noexcept = default;
    conditionalAction(const conditionalAction&) = delete;
    conditionalAction& operator=(const conditionalAction&) = delete;

    std::string name; // shown in the logs, e.g. "check_version()"
    std::promise<bool> result;
    std::function<bool()> function;
};

// One fact that work can wait for. Owned by the object the fact belongs to; destroying it drops
// the actions still waiting, unrun.
class condition {
public:
    explicit condition(std::string name);
    ~condition();

    condition(const condition&) = delete;
    condition& operator=(const condition&) = delete;

    // Parks the action. On a condition that is already ready the action goes to the executor at
    // once, so work registered after the fact arrived is not stranded until a next set_ready.
    void register_action(conditionalAction action);

    // The fact is known; never cleared. Hands the waiting actions to the executor.
    void set_ready();
    bool is_ready() const;

    // Moves every waiting action, in order, to the back of `out`.
    void take_pending_actions(std::vector<conditionalAction>& out);

    const std::string& name() const { return name_; }

private:
    bool has_pending();

    const std::string name_;
    std::atomic<bool> ready_{false};
    std::mutex lock_;
    std::deque<conditionalAction> pending_; // guarded by lock_
};

// The process-wide executor of ready conditions' actions. The static functions work on the one
// instance and do nothing while it is not started (start/stop are the plug-in manager's).
//
// Lock order: a condition's lock is never held while the manager's lock is taken. Actions run on
// the executor thread without the manager's lock held, so an action may register further work
// (even on a ready condition) but must not call stop(), which waits for the executor to end.
class condition_mgr {
public:
    // Makes a fresh instance with its executor thread unless one is started; a stopped instance
    // is replaced.
    static void start();
    // Ends the executor and drops (and logs) the actions it had not run. The instance is kept until
    // the next start.
    static void stop();
    // Registers the action on the condition; dropped unrun while the manager is not started.
    static void execute(condition& con, conditionalAction action);
    // Takes a ready condition's waiting actions over to the executor. Not started or not ready:
    // the actions stay parked in the condition.
    static void condition_signal(condition& con);
    static void signal_notify();

    condition_mgr();
    ~condition_mgr();

    condition_mgr(const condition_mgr&) = delete;
    condition_mgr& operator=(const condition_mgr&) = delete;

    void quit_executor();

private:
    void hand_over(std::vector<conditionalAction> batch);
    void wake_executor();
    void executor_loop();
    // Runs the batch in order; on quit the actions not yet begun go back to the front of actions_.
    // Returns false when the executor must end.
    bool run_batch(std::vector<conditionalAction>& batch);
    void run_action(conditionalAction& action);

    std::atomic<bool> quit_{false}; // set under lock_ so the executor's wait cannot miss it
    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<conditionalAction> actions_; // guarded by lock_; arrival order
    std::thread executor_;                   // last: started once the members above exist
};

} // namespace headset_plugin

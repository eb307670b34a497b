#include "device/condition.h"
#include "platform/kept.h"

#include "device/plugin_log.h"
#include "device/plugin_threads.h"

#include <exception>
#include <iterator>
#include <utility>

namespace headset_plugin {
namespace {

// Entry points run on host, management and device threads while the plug-in manager starts or
// stops the executor, so the instance is only ever used through a reference taken under this lock.
std::mutex instance_mutex;
platform::kept<std::shared_ptr<condition_mgr>> instance_kept;
std::shared_ptr<condition_mgr>& instance = *instance_kept; // guarded by instance_mutex; kept after a stop
bool started = false;                    // guarded by instance_mutex

std::shared_ptr<condition_mgr> started_instance()
{
    std::lock_guard lock(instance_mutex);
    return started ? instance : nullptr;
}

} // namespace

conditionalAction::conditionalAction(std::string action_name, std::function<bool()> action_function)
    : name(std::move(action_name))
    , function(std::move(action_function))
{
}

condition::condition(std::string name)
    : name_(std::move(name))
{
}

condition::~condition()
{
    std::deque<conditionalAction> dropped;
    {
        std::lock_guard lock(lock_);
        dropped.swap(pending_);
    }
    plugin_log("ZadudadOzezor: conditon [%s] destruct, dispose all pending actions\n", name_.c_str());
}

void condition::register_action(conditionalAction action)
{
    plugin_log("ZadudadOzezor: condition [%s] register action: %s \n", name_.c_str(), action.name.c_str());
    {
        std::lock_guard lock(lock_);
        pending_.push_back(std::move(action));
    }
    // set_ready sets the flag before it looks at pending_, and this looks at the flag after the
    // action is in pending_: whichever runs second sees the other's change and hands it over.
    if (ready_) {
        condition_mgr::condition_signal(*this);
    }
}

void condition::set_ready()
{
    plugin_log("ZadudadOzezor: conditon [%s] is ready\n", name_.c_str());
    ready_ = true;
    if (!has_pending()) {
        return;
    }
    plugin_log("ZadudadOzezor: detect pending actions, about to notify condition_mgr\n");
    condition_mgr::condition_signal(*this);
}

bool condition::is_ready() const
{
    return ready_;
}

void condition::take_pending_actions(std::vector<conditionalAction>& out)
{
    std::lock_guard lock(lock_);
    out.insert(out.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
    pending_.clear();
}

bool condition::has_pending()
{
    std::lock_guard lock(lock_);
    return !pending_.empty();
}

void condition_mgr::start()
{
    plugin_log("ZadudadOzezor: condition_mgr::start enter\n");
    std::shared_ptr<condition_mgr> previous;
    std::lock_guard lock(instance_mutex);
    if (started) {
        return;
    }
    // The previous instance was quit by stop(); it is destroyed once its last user lets go.
    previous = std::exchange(instance, std::make_shared<condition_mgr>());
    started = true;
}

void condition_mgr::stop()
{
    plugin_log("ZadudadOzezor: condition_mgr::stop enter\n");
    std::shared_ptr<condition_mgr> running;
    {
        std::lock_guard lock(instance_mutex);
        if (started) {
            running = instance;
        }
        started = false;
    }
    // Outside instance_mutex: a running action may still call execute() while we wait for it.
    if (running) {
        running->quit_executor();
    }
}

void condition_mgr::execute(condition& con, conditionalAction action)
{
    plugin_log("ZadudadOzezor: condition_mgr::execute enter\n");
    if (!started_instance()) {
        return;
    }
    con.register_action(std::move(action));
}

void condition_mgr::condition_signal(condition& con)
{
    plugin_log("ZadudadOzezor: condition_mgr::condition_signal enter, con.ready=%d\n", con.is_ready() ? 1 : 0);
    auto manager = started_instance();
    if (!manager || !con.is_ready()) {
        return;
    }
    std::vector<conditionalAction> batch;
    con.take_pending_actions(batch);
    if (batch.empty()) {
        return;
    }
    manager->hand_over(std::move(batch));
}

void condition_mgr::signal_notify()
{
    plugin_log("ZadudadOzezor: condition_mgr::signal_notify enter\n");
    if (auto manager = started_instance()) {
        manager->wake_executor();
    }
}

condition_mgr::condition_mgr()
    : executor_(start_plugin_thread([this] { executor_loop(); }))
{
}

condition_mgr::~condition_mgr()
{
    if (!quit_) {
        quit_executor();
    }
}

void condition_mgr::hand_over(std::vector<conditionalAction> batch)
{
    bool accepted = false;
    {
        std::lock_guard lock(lock_);
        if (!quit_) {
            actions_.insert(actions_.end(), std::make_move_iterator(batch.begin()),
                            std::make_move_iterator(batch.end()));
            accepted = true;
        }
    }
    if (accepted) {
        signal_notify();
        return;
    }
    // A stop overtook this hand-over: the actions would sit unseen in a quit instance.
    for (const auto& action : batch) {
        plugin_log("ZadudadOzezor: condition_mgr dispose unfinished conditionalAction [%s]\n", action.name.c_str());
    }
}

void condition_mgr::wake_executor()
{
    wake_.notify_one();
}

void condition_mgr::quit_executor()
{
    // The flag goes first: once this line is out, the executor begins no further action.
    {
        std::lock_guard lock(lock_);
        quit_ = true;
    }
    plugin_log("ZadudadOzezor: condition_mgr::quit_executor enter\n");
    wake_.notify_one();
    if (executor_.joinable()) {
        executor_.join();
    }

    plugin_log("ZadudadOzezor: condition_mgr disposal\n");
    std::vector<conditionalAction> unfinished;
    {
        std::lock_guard lock(lock_);
        unfinished.swap(actions_);
    }
    for (const auto& action : unfinished) {
        plugin_log("ZadudadOzezor: condition_mgr dispose unfinished conditionalAction [%s]\n", action.name.c_str());
    }
    unfinished.clear();
    plugin_log("ZadudadOzezor: condition_mgr::quit successfully. \n");
}

void condition_mgr::executor_loop()
{
    plugin_log("ZadudadOzezor: condition_mgr executor thread launched\n");
    std::unique_lock lock(lock_);
    for (;;) {
        // The predicate keeps a hand-over that came while a batch ran, or before the first wait.
        wake_.wait(lock, [this] { return quit_ || !actions_.empty(); });
        if (quit_) {
            return;
        }
        std::vector<conditionalAction> batch;
        batch.swap(actions_);
        lock.unlock();
        const bool go_on = run_batch(batch);
        lock.lock();
        if (!go_on) {
            // Not begun: back in front of anything handed over meanwhile, for quit_executor to dispose.
            actions_.insert(actions_.begin(), std::make_move_iterator(batch.begin()),
                            std::make_move_iterator(batch.end()));
            return;
        }
    }
}

bool condition_mgr::run_batch(std::vector<conditionalAction>& batch)
{
    for (auto next = batch.begin(); next != batch.end(); ++next) {
        if (quit_) {
            batch.erase(batch.begin(), next);
            return false;
        }
        run_action(*next);
    }
    batch.clear();
    return true;
}

void condition_mgr::run_action(conditionalAction& action)
{
    plugin_log("ZadudadOzezor: condition_mgr begin to execute conditinalAction [%s]\n", action.name.c_str());
    // The actions are other parts' version checks: one that fails must not end the executor for
    // every action after it.
    try {
        action.result.set_value(action.function());
    } catch (const std::exception& error) {
        plugin_log("ZadudadOzezor: condition_mgr conditionalAction [%s] exception caught: %s \n", action.name.c_str(),
                   error.what());
        action.result.set_exception(std::current_exception());
    } catch (...) {
        plugin_log("ZadudadOzezor: condition_mgr conditionalAction [%s] exception caught: unknown \n",
                   action.name.c_str());
        action.result.set_exception(std::current_exception());
    }
}

} // namespace headset_plugin

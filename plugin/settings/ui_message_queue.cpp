/*
 * Passes messages from posting threads to the queue's own workers through one deque, with the stop
 * flag beside it under the same mutex. post and drain append at the back; work takes from the
 * front and gives each message to the derived class's processMsg with the lock released. A derived
 * class calls start_workers once it is fully built and shut_down before its own members go.
 */
#include "settings/ui_message_queue.h"
#include "platform/kept.h"

#include "device/plugin_log.h"
#include "device/plugin_threads.h"

#include <exception>
#include <future>

namespace headset_plugin_ui {
namespace {

// Handled by the queue itself: it marks the point that drain waits for.
class drain_mark final : public Message {
public:
    // The bridge's codes start at 1, but work recognises the mark by its type, so it never reaches
    // processMsg.
    drain_mark() : Message(0) {}
    std::promise<void> reached;
};

} // namespace

msg_param text_param(const std::string& text)
{
    return std::make_shared<const std::string>(text);
}

int int_param(const msg_param& param)
{
    const int* value = std::get_if<int>(&param);
    return value ? *value : 0;
}

bool bool_param(const msg_param& param)
{
    const bool* value = std::get_if<bool>(&param);
    return value ? *value : false;
}

const std::string& text_of(const msg_param& param)
{
    static const platform::kept<const std::string> empty;
    // A null text pointer reads as empty too. The result refers to the string param holds, so use
    // it only while the message lives.
    const auto* text = std::get_if<std::shared_ptr<const std::string>>(&param);
    return text && *text ? **text : *empty;
}

MessageQueue::MessageQueue(std::string name, int worker_count) : name_(std::move(name)), worker_count_(worker_count) {}

MessageQueue::~MessageQueue()
{
    shut_down();
}

void MessageQueue::start_workers()
{
    for (int i = 0; i < worker_count_; ++i) {
        workers_.push_back(headset_plugin::start_plugin_thread([this] { work(); }));
    }
}

void MessageQueue::post(std::shared_ptr<Message> message)
{
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(message));
    }
    wake_.notify_all();
}

void MessageQueue::clear()
{
    plugin_log("ZadudadOzezor: enter %s\n", "headset_plugin_ui::MessageQueue::clear");
    {
        std::lock_guard lock(mutex_);
        pending_.clear();
    }
    plugin_log("ZadudadOzezor: exit %s\n", "headset_plugin_ui::MessageQueue::clear");
}

void MessageQueue::drain()
{
    auto mark = std::make_shared<drain_mark>();
    auto reached = mark->reached.get_future();
    {
        std::lock_guard lock(mutex_);
        if (stop_) {
            return;
        }
        pending_.push_back(mark);
    }
    wake_.notify_all();
    // Waits without mutex_, which the worker needs to reach the mark. A handler must not call
    // drain: a lone worker would wait for a mark that only it can take.
    reached.wait();
}

void MessageQueue::shut_down()
{
    // No workers means never started or already joined, so a repeated call ends here.
    if (workers_.empty()) {
        return;
    }
    plugin_log("ZadudadOzezor: enter %s\n", "headset_plugin_ui::MessageQueue::~MessageQueue");
    clear();
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_, so a worker that has just found nothing to do cannot miss the wake-up
        // below.
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    plugin_log("ZadudadOzezor: exit %s\n", "headset_plugin_ui::MessageQueue::~MessageQueue");
}

void MessageQueue::work()
{
    for (;;) {
        std::shared_ptr<Message> message;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !pending_.empty(); });
            // Stop is tested before the deque is touched, so a message posted after shut_down's
            // clear stays unhandled.
            if (stop_) {
                return;
            }
            message = std::move(pending_.front());
            pending_.pop_front();
        }
        if (auto* mark = dynamic_cast<drain_mark*>(message.get())) {
            mark->reached.set_value();
            continue;
        }
        // A malformed message must not end the bridge's only thread.
        try {
            processMsg(message);
        } catch (const std::exception& error) {
            plugin_log("ZadudadOzezor: %s: message %d dropped: %s\n", "headset_plugin_ui::MessageQueue::work",
                       message->code(), error.what());
        }
    }
}

} // namespace headset_plugin_ui

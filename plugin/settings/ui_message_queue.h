#pragma once

// The UI bridge's message queue: numbered messages, handled by the queue's own workers in posting
// order (the bridge uses one worker, so one message at a time).

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace headset_plugin_ui {

// One value of the kind the message code fixes. Text is copied when the message is made.
using msg_param = std::variant<int, bool, std::shared_ptr<const std::string>>;

msg_param text_param(const std::string& text);
// The value as the handler expects it; a parameter of another kind reads as 0, false or "".
int int_param(const msg_param& param);
bool bool_param(const msg_param& param);
const std::string& text_of(const msg_param& param);

class Message {
public:
    explicit Message(int code) : code_(code) {}
    virtual ~Message() = default;
    int code() const { return code_; }

private:
    int code_;
};

class OneParamMsg : public Message {
public:
    OneParamMsg(int code, msg_param first) : Message(code), first(std::move(first)) {}
    const msg_param first;
};

class TwoParamMsg : public Message {
public:
    TwoParamMsg(int code, msg_param first, msg_param second)
        : Message(code), first(std::move(first)), second(std::move(second))
    {
    }
    const msg_param first;
    const msg_param second;
};

class MessageQueue {
public:
    MessageQueue(std::string name, int worker_count);
    // A derived queue calls shut_down in its own destructor, so no worker reaches processMsg of a
    // half-destroyed object.
    virtual ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    void post(std::shared_ptr<Message> message);
    // Drops every pending message unhandled.
    void clear();
    // Returns once every message posted before it has been handled (at once when stopped).
    void drain();

protected:
    virtual void processMsg(const std::shared_ptr<Message>& message) = 0;

    // Called once the derived object is complete.
    void start_workers();
    // Drops what is pending, lets a running handler finish and joins the workers. Idempotent.
    void shut_down();

private:
    void work();

    const std::string name_;
    const int worker_count_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Message>> pending_; // guarded by mutex_
    bool stop_ = false;                            // guarded by mutex_
    std::vector<std::thread> workers_;             // started and joined by the owner only
};

} // namespace headset_plugin_ui

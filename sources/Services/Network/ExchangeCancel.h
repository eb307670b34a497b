#pragma once

// How every HTTP exchange of the program is cancelled: never through the REST library's own
// cancellation token. That token closes the connection's socket right on the cancelling thread,
// while the library's handlers on the pool threads may be starting the next read on it, and
// Boost.Asio then dereferences the socket's freed reactor state (cpprest 2.10.18 starts its reads
// without the lock its close takes). Here a cancellation ends the exchange's pending wait at once
// (with the error the library gives a cancelled request), and the library ends the exchange itself
// at its next progress report, which it makes on its own thread between two reads or writes: the
// request's progress handler throws there.

#include <cpprest/http_msg.h>
#include <pplx/pplxtasks.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace network {

class ExchangeCancel {
public:
    // The first of a waited-for outcome and a cancellation; the other is dropped. (The library's
    // completion event must not be set and failed at once: it asserts.)
    template <typename T>
    class FirstOutcome {
    public:
        // Takes (and observes) the waited-for outcome.
        void settle(pplx::task<T> outcome) const
        {
            try {
                T value = outcome.get();
                if (!mSettled->exchange(true)) {
                    mEvent.set(std::move(value));
                }
            } catch (...) {
                fail(std::current_exception());
            }
        }
        void fail(const std::exception_ptr& error) const
        {
            if (!mSettled->exchange(true)) {
                mEvent.set_exception(error);
            }
        }
        pplx::task<T> task() const { return pplx::create_task(mEvent); }

    private:
        pplx::task_completion_event<T> mEvent;
        std::shared_ptr<std::atomic<bool>> mSettled = std::make_shared<std::atomic<bool>>(false);
    };

    void cancel();
    bool cancelled() const;
    // A cancellation ends the wait for `outcome` with the cancellation error, at once when it came
    // already. The last outcome given is the one a cancellation ends.
    template <typename T>
    void endOnCancel(const FirstOutcome<T>& outcome)
    {
        {
            std::lock_guard lock(mMutex);
            if (!mCancelled) {
                mEndWait = [outcome](const std::exception_ptr& error) { outcome.fail(error); };
                return;
            }
        }
        outcome.fail(cancelledError());
    }
    // `waiting`'s outcome, or the cancellation error when the cancellation comes first.
    template <typename T>
    pplx::task<T> race(pplx::task<T> waiting)
    {
        FirstOutcome<T> first;
        endOnCancel(first);
        waiting.then([first](pplx::task<T> outcome) { first.settle(std::move(outcome)); });
        return first.task();
    }
    // For the request's progress handler: throws the cancellation error once cancelled.
    void throwIfCancelled() const;
    // What a cancelled exchange fails with: the library's error for a cancelled request.
    static std::exception_ptr cancelledError();

private:
    mutable std::mutex mMutex;
    bool mCancelled = false;                                 // guarded by mMutex
    std::function<void(const std::exception_ptr&)> mEndWait; // guarded by mMutex
};

using ProgressHandler = std::function<void(web::http::message_direction::direction, utility::size64_t)>;

// Sends `message` through `send` (a function taking the response completion) with `cancel` wired
// in: the request's progress handler ends a cancelled exchange on the library's own thread, and
// the returned task has the answer, or the cancellation when it comes first. `progress`, when
// given, hears the library's progress reports of an exchange not cancelled.
template <typename Send>
pplx::task<web::http::http_response> requestCancellable(web::http::http_request& message,
                                                        const std::shared_ptr<ExchangeCancel>& cancel, Send send,
                                                        ProgressHandler progress = nullptr)
{
    // The library reports progress on its own thread between two reads or writes of the
    // connection, where ending the exchange touches no operation under way.
    message.set_progress_handler([cancel, progress = std::move(progress)](
                                     web::http::message_direction::direction direction, utility::size64_t bytes) {
        cancel->throwIfCancelled();
        if (progress) {
            progress(direction, bytes);
        }
    });
    const ExchangeCancel::FirstOutcome<web::http::http_response> answered;
    cancel->endOnCancel(answered);
    if (cancel->cancelled()) {
        // Cancelled before it went out (a token request's source may be): nothing is sent.
        return answered.task();
    }
    send([answered](pplx::task<web::http::http_response> outcome) { answered.settle(std::move(outcome)); });
    return answered.task();
}

// As requestCancellable, with `next` taking the answer or the cancellation.
template <typename Send, typename Next>
void sendCancellable(web::http::http_request& message, const std::shared_ptr<ExchangeCancel>& cancel, Send send,
                     Next next, ProgressHandler progress = nullptr)
{
    requestCancellable(message, cancel, std::move(send), std::move(progress)).then(std::move(next));
}

} // namespace network

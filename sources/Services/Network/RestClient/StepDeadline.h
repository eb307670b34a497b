#pragma once

// The time-out of one step of an exchange at a time (resolving, connecting, a tunnel, a handshake,
// a write, a read). Starting the next step's deadline, or stopping it, cancels the timer; but a
// time-out that already fired may be on its way to the handler queue then, where cancelling no
// longer reaches it. Each deadline is therefore numbered, and a time-out runs its handler only
// while its own step is still the current one: a late time-out of an ended step ends nothing.
//
// Used from one strand (or one thread) only; the handler is run there, by the timer's executor.

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <utility>

namespace network {

template <class Timer>
class BasicStepDeadline {
public:
    template <class Executor>
    explicit BasicStepDeadline(Executor executor) : mTimer(std::move(executor))
    {
    }

    // Starts a new step: `onTimeOut` runs once `duration` passed unless another step started or
    // stop() was called before it ran.
    template <class Duration, class OnTimeOut>
    void start(Duration duration, OnTimeOut onTimeOut)
    {
        const uint64_t step = ++*mStep;
        mTimer.expires_after(duration);
        // The count is shared, not reached through this object: a time-out may arrive after the
        // object is gone, and must then find its step ended.
        mTimer.async_wait([current = mStep, step, onTimeOut = std::move(onTimeOut)](
                              const boost::system::error_code& error) mutable {
            if (!error && *current == step) {
                onTimeOut();
            }
        });
    }

    // The current step ended: its time-out runs nothing, even one already fired.
    void stop()
    {
        ++*mStep;
        mTimer.cancel();
    }

    ~BasicStepDeadline() { ++*mStep; }

    BasicStepDeadline(const BasicStepDeadline&) = delete;
    BasicStepDeadline& operator=(const BasicStepDeadline&) = delete;

private:
    Timer mTimer;
    std::shared_ptr<uint64_t> mStep = std::make_shared<uint64_t>(0);
};

using StepDeadline = BasicStepDeadline<boost::asio::steady_timer>;

} // namespace network

#include "Services/Network/RestClient/StepDeadline.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace {

using boost::system::error_code;

// A timer whose waits fire when the test says: firing puts the handler in the loop's queue with
// success, where a later cancel no longer reaches it, as with a real timer whose time passed
// while its strand was busy.
struct ManualLoop {
    struct Wait {
        std::function<void(const error_code&)> handler;
        bool queued = false;
    };
    std::vector<std::shared_ptr<Wait>> armed;
    std::deque<std::pair<std::function<void(const error_code&)>, error_code>> queue;

    void fire()
    {
        for (auto& wait : armed) {
            queue.emplace_back(std::move(wait->handler), error_code());
        }
        armed.clear();
    }
    void cancelArmed()
    {
        for (auto& wait : armed) {
            queue.emplace_back(std::move(wait->handler), boost::asio::error::operation_aborted);
        }
        armed.clear();
    }
    // Runs every queued handler, and those they queue, until none is left.
    void drain()
    {
        while (!queue.empty()) {
            auto [handler, error] = std::move(queue.front());
            queue.pop_front();
            handler(error);
        }
    }
};

struct ManualTimer {
    explicit ManualTimer(ManualLoop* loop) : mLoop(loop) {}
    template <class Duration>
    void expires_after(Duration)
    {
        mLoop->cancelArmed();
    }
    template <class Handler>
    void async_wait(Handler handler)
    {
        auto wait = std::make_shared<ManualLoop::Wait>();
        wait->handler = std::move(handler);
        mLoop->armed.push_back(wait);
    }
    void cancel() { mLoop->cancelArmed(); }
    ManualLoop* mLoop;
};

using ManualDeadline = network::BasicStepDeadline<ManualTimer>;
constexpr auto kStep = std::chrono::seconds(30);

TEST(StepDeadline, ATimeOutAlreadyQueuedWhenItsStepEndsNeverEndsTheNextStep)
{
    ManualLoop loop;
    ManualDeadline deadline(&loop);
    std::vector<int> timedOut;
    deadline.start(kStep, [&] { timedOut.push_back(1); });
    loop.fire(); // step 1's time-out is queued; step 1 completes before it runs
    deadline.start(kStep, [&] { timedOut.push_back(2); });
    loop.drain();
    EXPECT_TRUE(timedOut.empty());

    // Step 2's own time-out still ends step 2.
    loop.fire();
    loop.drain();
    EXPECT_EQ(timedOut, std::vector<int>{2});
}

TEST(StepDeadline, AStoppedStepRunsNothingEvenWithItsTimeOutQueued)
{
    ManualLoop loop;
    ManualDeadline deadline(&loop);
    int timedOut = 0;
    deadline.start(kStep, [&] { ++timedOut; });
    loop.fire();
    deadline.stop();
    loop.drain();
    EXPECT_EQ(timedOut, 0);

    // A deadline that is gone runs nothing of a time-out still queued.
    std::optional<ManualDeadline> gone(std::in_place, &loop);
    gone->start(kStep, [&] { ++timedOut; });
    loop.fire();
    gone.reset();
    loop.drain();
    EXPECT_EQ(timedOut, 0);
}

// The deadline as the exchanges use it, on an io_context's own timer.
TEST(StepDeadline, OnARealTimerAStepTimesOutOnceAndAStoppedOneNever)
{
    boost::asio::io_context io;
    network::StepDeadline deadline(io.get_executor());
    int timedOut = 0;
    deadline.start(std::chrono::milliseconds(0), [&] { ++timedOut; });
    io.run();
    EXPECT_EQ(timedOut, 1);

    io.restart();
    deadline.start(std::chrono::hours(1), [&] { ++timedOut; });
    boost::asio::post(io, [&] { deadline.stop(); });
    io.run(); // ends once the cancelled wait was handled: nothing is left waiting
    EXPECT_EQ(timedOut, 1);
}

} // namespace

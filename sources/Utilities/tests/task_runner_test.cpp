#include "Utilities/TaskRunner.h"

#include "TestSync.h"
#include "Utilities/Assert.h"
#include "Utilities/ConditionWait.h"
#include "Utilities/ThreadNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using dovra::source::location;
using dovra::testing::Counter;
using dovra::testing::Gate;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Report {
    std::string expression;
    std::string message;
};

// Collects assertion reports for the length of a test.
class TaskRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dovra::setAssertionHooks(nullptr, [this](std::string_view, int32_t, std::string_view,
                                                 std::string_view expression, std::string_view message) {
            std::lock_guard lock(mMutex);
            mReports.push_back({std::string(expression), std::string(message)});
            reported.increment();
        });
    }
    void TearDown() override { dovra::setAssertionHooks(nullptr, nullptr); }

    std::vector<Report> reports()
    {
        std::lock_guard lock(mMutex);
        return mReports;
    }

    const location site{"sources/Services/Worker", 12, "refresh"};
    const std::string siteText = "source location: function=refresh file=sources/Services/Worker line=12";
    Counter reported;

private:
    std::mutex mMutex;
    std::vector<Report> mReports; // guarded by mMutex
};

TEST_F(TaskRunnerTest, CreateReturnsBeforeTheWorkRunsOnAPoolThread)
{
    Gate mayRun;
    dovra::condition_wait done(0, 1);
    std::thread::id worker;
    dovra::task::create(
        [&] {
            mayRun.wait();
            worker = std::this_thread::get_id();
            done.countDown();
        },
        site);
    // Still held: create did not wait for the work.
    mayRun.release();

    EXPECT_TRUE(done.wait());
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_THAT(reports(), IsEmpty());
}

TEST_F(TaskRunnerTest, ThrowingWorkIsReportedWithTheCallSiteAndThePoolGoesOn)
{
    dovra::task::create([] { throw std::runtime_error("boom"); }, site);
    dovra::task::create([] { throw 42; }, site);
    ASSERT_TRUE(reported.waitFor(2));
    dovra::condition_wait later(0, 1);
    dovra::task::create([&] { later.countDown(); }, site);
    EXPECT_TRUE(later.wait());

    std::vector<std::string> messages;
    for (const Report& report : reports()) {
        EXPECT_EQ(report.expression, "unhandled_exception");
        messages.push_back(report.message);
    }
    EXPECT_THAT(messages, ::testing::UnorderedElementsAre(
                              "Encountered exception: boom, while executing task. Invocation:" + siteText,
                              "Encountered unknown exception while executing task. Invocation:" + siteText));
}

TEST_F(TaskRunnerTest, EmptyWorkIsReportedLikeAnyOtherException)
{
    dovra::task::runBody(std::function<void()>(), site);

    ASSERT_EQ(reports().size(), 1u);
    EXPECT_THAT(reports()[0].message, ::testing::StartsWith("Encountered exception: "));
    EXPECT_THAT(reports()[0].message, ::testing::EndsWith(", while executing task. Invocation:" + siteText));
}

TEST_F(TaskRunnerTest, ThreadCarriesTheCallSiteOnlyWhileTheWorkRuns)
{
    std::thread([&] {
        dovra::thread::setCurrentThreadName("pool thread");
        std::string during;
        dovra::task::runBody([&] { during = dovra::thread::getCurrentThreadName(); }, site);
        EXPECT_EQ(during, "Worker:12:refresh");
        EXPECT_EQ(dovra::thread::getCurrentThreadName(), "pool thread");

        std::string atReport;
        dovra::setAssertionHooks(nullptr, [&](auto...) { atReport = dovra::thread::getCurrentThreadName(); });
        dovra::task::runBody([] { throw std::runtime_error("boom"); }, site);
        EXPECT_EQ(atReport, "pool thread") << "the name is restored before the report";
        EXPECT_EQ(dovra::thread::getCurrentThreadName(), "pool thread");
    }).join();
}

TEST_F(TaskRunnerTest, AFailingReportStillEndsTheTaskNormally)
{
    Counter attempted;
    dovra::setAssertionHooks(
        [&](auto...) {
            attempted.increment();
            throw std::runtime_error("hook broken");
        },
        nullptr);

    dovra::task::create([] { throw std::runtime_error("boom"); }, site);
    ASSERT_TRUE(attempted.waitFor(1));
    dovra::condition_wait later(0, 1);
    dovra::task::create([&] { later.countDown(); }, site);

    EXPECT_TRUE(later.wait());
}

TEST_F(TaskRunnerTest, EveryTaskGoesThroughTheCreationSlot)
{
    std::vector<std::string> seen;
    dovra::task::creationFunction.set([&](const std::function<void()>& work, const location& callSite) {
        seen.push_back(callSite.function);
        work();
    });
    bool ran = false;
    dovra::task::create([&] { ran = true; }, site);
    dovra::task::creationFunction.reset();

    EXPECT_TRUE(ran);
    EXPECT_THAT(seen, ElementsAre("refresh"));
}

} // namespace

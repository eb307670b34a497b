/*
 * Checks how work parked on a condition reaches the one executor thread behind condition_mgr: run
 * order, running exactly once, exceptions, stop and restart. A typical test starts the executor,
 * parks actions through the fixture's park(), signals the condition and waits on the futures.
 * Results show in three places: an action's future, the run log filled on the executor thread, and
 * the lines the capturing logger receives. An action records its run before it answers, so once
 * its future holds the answer its entry is in the run log. Waiting on the future first is what
 * makes the later log checks deterministic.
 */
#include "device/condition.h"

#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "control/services/core_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace headset_plugin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Bounds every wait for the executor thread, so a lost action fails the test instead of hanging it.
constexpr auto kHandOff = 5s;

// The host's logger: plugin_log reaches it once a plug-in manager is published.
class CapturingLogger : public plugin_control::IPluginLogger {
public:
    void log(const std::string& text, int /*type*/) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
        logged_.notify_all();
    }

    std::size_t count(const std::string& part)
    {
        std::lock_guard lock(mutex_);
        return countLocked(part);
    }

    // Waits for the line a thread of the plug-in is about to write.
    bool waitFor(const std::string& part, std::size_t times = 1)
    {
        // The predicate counts all lines kept so far, so a line written before this call satisfies
        // it at once and no notification can be missed.
        std::unique_lock lock(mutex_);
        return logged_.wait_for(lock, kHandOff, [&] { return countLocked(part) >= times; });
    }

private:
    // The caller must hold mutex_. It is not recursive, so the predicate in waitFor, which runs
    // with the lock held, has to use this method and not count().
    std::size_t countLocked(const std::string& part) const
    {
        // A line matches when it contains the text anywhere, and counts once however often the
        // text occurs in it. Tests may therefore pass a whole line or just a telling piece such as
        // "detect pending actions".
        return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }

    std::mutex mutex_;
    std::condition_variable logged_;
    std::vector<std::string> lines_; // guarded by mutex_
};

// Runs order of the actions, as the executor ran them.
class RunLog {
public:
    void add(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        names_.push_back(name);
        // Stored under the same lock as the name, so entry i of both vectors describes the same
        // run.
        threads_.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> names()
    {
        // Hands out a copy, because the executor may still be adding entries while the test looks
        // at the result.
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;       // guarded by mutex_
    std::vector<std::thread::id> threads_; // guarded by mutex_
};

// A plug-in manager with no neighbours, only there to carry the log lines to the capturing
// logger; the executor itself is started and stopped by each test.
class ConditionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_control::set_plugin_services(plugin_control::plugin_services{});
        plugin_control::getOrCreatePluginManager(logger_);
    }

    void TearDown() override
    {
        // Parked actions hold a pointer to this fixture, so the executor has to be gone before
        // runs_ is destroyed. Several tests leave it running and rely on this call; where a test
        // has already stopped it, the extra stop does no more than log its entry.
        condition_mgr::stop();
        plugin_control::PluginManager::stopPluginManager();
        plugin_control::reset_plugin_services();
    }

    // An action that records its run and answers `answer`; its future is handed back.
    std::future<bool> park(condition& con, const std::string& name, bool answer = true)
    {
        // The name is captured by copy because the action usually runs after park() has returned,
        // when the caller's string may be gone.
        conditionalAction action(name, [this, name, answer] {
            runs_.add(name);
            return answer;
        });
        // The future has to be taken before the action is moved into execute(); afterwards the
        // promise belongs to the executor side.
        auto result = action.result.get_future();
        condition_mgr::execute(con, std::move(action));
        return result;
    }

    // Ready means only that the shared state is settled. An exception or a dropped promise settles
    // it too, so tests that care about the answer go on to call get(), which this check leaves
    // possible.
    static bool ran(std::future<bool>& result) { return result.wait_for(kHandOff) == std::future_status::ready; }

    // Destroying a promise that was never fulfilled stores broken_promise in its future, which is
    // how an action that was thrown away shows itself. An ordinary answer gives false, and an
    // exception of another type passes on to the test. get() uses up the future, so ask once for
    // each.
    static bool droppedUnrun(std::future<bool>& result)
    {
        try {
            result.get();
        } catch (const std::future_error& error) {
            return error.code() == std::future_errc::broken_promise;
        }
        return false;
    }

    std::shared_ptr<CapturingLogger> logger_ = std::make_shared<CapturingLogger>();
    RunLog runs_;
};

TEST_F(ConditionTest, ParkedActionsRunOnceInOrderOnTheExecutorWhenReady)
{
    condition_mgr::start();
    condition con("con_device_id_ready_");
    auto first = park(con, "check_version()", true);
    // Answers false on purpose, so the check below proves that each future carries its own
    // action's answer and not a fixed true.
    auto second = park(con, "check_new_version_firmware()", false);
    auto third = park(con, "third");
    EXPECT_TRUE(runs_.names().empty());
    EXPECT_FALSE(con.is_ready());

    con.set_ready();

    ASSERT_TRUE(ran(first) && ran(second) && ran(third));
    EXPECT_TRUE(first.get());
    EXPECT_FALSE(second.get());
    EXPECT_THAT(runs_.names(), ElementsAre("check_version()", "check_new_version_firmware()", "third"));
    for (const auto& thread : runs_.threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(con.is_ready());
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition [con_device_id_ready_] register action: check_version() \n"), 1u);
    EXPECT_EQ(logger_->count("ZadudadOzezor: conditon [con_device_id_ready_] is ready\n"), 1u);
    // One notification covers all three parked actions; it is not sent per action.
    EXPECT_EQ(logger_->count("ZadudadOzezor: detect pending actions, about to notify condition_mgr\n"), 1u);
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr begin to execute conditinalAction [third]\n"), 1u);

    // A second set_ready finds nothing left to run.
    con.set_ready();
    // Ending the executor first means no run can be added after the size is read.
    condition_mgr::stop();
    EXPECT_EQ(runs_.names().size(), 3u);
}

// "A" is parked first but its condition becomes ready last, so the expected order is B, A. Waiting
// for b before signalling late keeps the two hand-overs from overlapping.
TEST_F(ConditionTest, ActionsOfDifferentConditionsRunInHandOverOrder)
{
    condition_mgr::start();
    condition early("early");
    condition late("late");
    auto a = park(late, "A");
    auto b = park(early, "B");
    early.set_ready();
    ASSERT_TRUE(ran(b));
    late.set_ready();
    ASSERT_TRUE(ran(a));
    EXPECT_THAT(runs_.names(), ElementsAre("B", "A"));
}

TEST_F(ConditionTest, ActionRegisteredOnAReadyConditionRunsAtOnce)
{
    condition_mgr::start();
    condition con("con_device_id_ready_");
    con.set_ready();
    // Nothing was parked when the condition became ready, so there was nothing to notify the
    // executor about.
    EXPECT_EQ(logger_->count("detect pending actions"), 0u);

    auto first = park(con, "after-ready-1");
    ASSERT_TRUE(ran(first));
    auto second = park(con, "after-ready-2");
    ASSERT_TRUE(ran(second));
    EXPECT_THAT(runs_.names(), ElementsAre("after-ready-1", "after-ready-2"));
}

// Registration and readiness from two threads at once: whichever comes second must hand the
// action over, so it runs exactly once every time.
TEST_F(ConditionTest, RegistrationRacingSetReadyRunsTheActionOnce)
{
    condition_mgr::start();
    for (int round = 0; round < 100; ++round) {
        condition con("race");
        std::promise<void> go;
        // Both threads block on copies of one shared future, so set_value() releases them at
        // nearly the same moment and either may come first.
        auto started = go.get_future().share();
        std::thread readier([&con, started] {
            started.wait();
            con.set_ready();
        });
        // Written by the registrar thread and read by the test only after join(), which makes the
        // plain variable enough.
        std::future<bool> result;
        std::thread registrar([&, started] {
            started.wait();
            result = park(con, "raced");
        });
        go.set_value();
        readier.join();
        registrar.join();
        // The wait must come before the round ends, since destroying con would drop an action that
        // is still pending.
        ASSERT_TRUE(ran(result)) << "round " << round;
    }
    condition_mgr::stop();
    // One run in each of 100 rounds gives 100 entries; a double run would make it more.
    EXPECT_EQ(runs_.names().size(), 100u);
}

// Actions run without the executor's lock, so one may park further work, even on a ready condition.
TEST_F(ConditionTest, ActionCanRegisterFurtherWorkOnAReadyCondition)
{
    condition_mgr::start();
    condition ready("ready");
    ready.set_ready();
    std::future<bool> follow_up;
    std::promise<void> parked;
    // Built by hand and not through park(), so "outer" leaves no entry in the run log and only
    // "follow-up" is expected there.
    conditionalAction outer("outer", [&] {
        follow_up = park(ready, "follow-up");
        parked.set_value();
        return true;
    });
    auto outer_result = outer.result.get_future();
    condition_mgr::execute(ready, std::move(outer));

    ASSERT_TRUE(ran(outer_result));
    // follow_up is assigned on the executor thread. parked is fulfilled after that assignment, so
    // the test may read follow_up once this wait returns.
    parked.get_future().wait();
    ASSERT_TRUE(ran(follow_up));
    EXPECT_THAT(runs_.names(), ElementsAre("follow-up"));
}

TEST_F(ConditionTest, ThrowingActionIsLoggedAndTheExecutorGoesOn)
{
    condition_mgr::start();
    condition con("con");
    conditionalAction failing("failing", []() -> bool { throw std::runtime_error("version check failed"); });
    auto failing_result = failing.result.get_future();
    // An int is not a std::exception and has no message, so this covers the branch that logs
    // "unknown". The exception still reaches the future with its own type.
    conditionalAction odd("odd", []() -> bool { throw 42; });
    auto odd_result = odd.result.get_future();
    condition_mgr::execute(con, std::move(failing));
    condition_mgr::execute(con, std::move(odd));
    auto after = park(con, "after");

    con.set_ready();

    ASSERT_TRUE(ran(after));
    EXPECT_THROW(failing_result.get(), std::runtime_error);
    EXPECT_THROW(odd_result.get(), int);
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr conditionalAction [failing] exception caught: version "
                             "check failed \n"),
              1u);
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr conditionalAction [odd] exception caught: unknown \n"), 1u);

    // The executor is still alive for work that comes later.
    auto later = park(con, "later");
    ASSERT_TRUE(ran(later));
    EXPECT_THAT(runs_.names(), ElementsAre("after", "later"));
}

// The first action holds the executor while two more are queued behind it, so stop() meets one
// running action and two that have not begun. The running one finishes and answers; the others are
// disposed of.
TEST_F(ConditionTest, StopDisposesActionsNotYetRunAndLogsEach)
{
    condition_mgr::start();
    condition con("con");
    std::promise<void> entered;
    std::promise<void> release;
    conditionalAction blocking("blocking", [&] {
        entered.set_value();
        release.get_future().wait();
        return true;
    });
    auto blocking_result = blocking.result.get_future();
    condition_mgr::execute(con, std::move(blocking));
    auto second = park(con, "second");
    auto third = park(con, "third");
    con.set_ready();
    entered.get_future().wait();

    // Needs its own thread: stop() waits for the executor, which is stuck in the blocking action
    // until this thread releases it.
    std::thread stopper([] { condition_mgr::stop(); });
    // Releasing before stop() has got this far would let the executor run "second" and "third" as
    // usual.
    ASSERT_TRUE(logger_->waitFor("ZadudadOzezor: condition_mgr::quit_executor enter\n"));
    release.set_value();
    stopper.join();

    EXPECT_TRUE(blocking_result.get());
    EXPECT_TRUE(droppedUnrun(second));
    EXPECT_TRUE(droppedUnrun(third));
    EXPECT_TRUE(runs_.names().empty());
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr disposal\n"), 1u);
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr dispose unfinished conditionalAction [second]\n"), 1u);
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr dispose unfinished conditionalAction [third]\n"), 1u);
    EXPECT_EQ(logger_->count("dispose unfinished conditionalAction [blocking]"), 0u);
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr::quit successfully. \n"), 1u);
}

TEST_F(ConditionTest, ExecuteWhileNotStartedDropsTheAction)
{
    struct Case {
        const char* name;
        bool started_before;
    };
    for (const Case& when : {Case{"before start", false}, Case{"after stop", true}}) {
        SCOPED_TRACE(when.name);
        if (when.started_before) {
            condition_mgr::start();
            condition_mgr::stop();
        }
        condition con("con");
        // Made ready so that the action is due at once. Without an executor it is then destroyed,
        // whereas on a condition that is not ready it would stay parked.
        con.set_ready();
        auto dropped = park(con, when.name);
        EXPECT_TRUE(droppedUnrun(dropped));
    }
    EXPECT_TRUE(runs_.names().empty());
}

// A ready condition signalled while the executor is stopped keeps its actions; the next
// set_ready after a start hands them over.
TEST_F(ConditionTest, SignalWhileStoppedLeavesActionsParked)
{
    condition_mgr::start();
    condition con("con");
    auto parked = park(con, "parked");
    condition_mgr::stop();

    con.set_ready();
    // A zero wait only polls. Timeout shows that the promise is still alive, so the action was
    // neither run nor dropped.
    EXPECT_EQ(parked.wait_for(0s), std::future_status::timeout);

    condition_mgr::start();
    con.set_ready();
    ASSERT_TRUE(ran(parked));
    EXPECT_THAT(runs_.names(), ElementsAre("parked"));
}

TEST_F(ConditionTest, DestroyedConditionDropsItsPendingActionsUnrun)
{
    condition_mgr::start();
    std::future<bool> pending;
    {
        // The inner block ends the life of the condition while the executor is still running; the
        // future is declared outside so that it can be asked afterwards.
        condition con("con_device_id_ready_");
        pending = park(con, "check_version()");
    }
    EXPECT_TRUE(droppedUnrun(pending));
    EXPECT_EQ(logger_->count("ZadudadOzezor: conditon [con_device_id_ready_] destruct, dispose all pending actions\n"),
              1u);
    condition_mgr::stop();
    EXPECT_TRUE(runs_.names().empty());
}

TEST_F(ConditionTest, StartTwiceMakesOneExecutorAndStartAfterStopANewOne)
{
    const std::string launched = "ZadudadOzezor: condition_mgr executor thread launched\n";
    condition_mgr::start();
    condition_mgr::start();
    condition_mgr::stop();
    // Every executor ever made has been joined by now, so its launch line is in.
    EXPECT_EQ(logger_->count(launched), 1u);
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr::start enter\n"), 2u);

    condition_mgr::start();
    condition con("con");
    auto result = park(con, "on the new executor");
    con.set_ready();
    ASSERT_TRUE(ran(result));
    condition_mgr::stop();
    EXPECT_EQ(logger_->count(launched), 2u);

    // A stop without a running executor only logs its entry.
    condition_mgr::stop();
    // Three entries come from the three stops in this test, but only two of them found an executor
    // to quit.
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr::stop enter\n"), 3u);
    EXPECT_EQ(logger_->count("ZadudadOzezor: condition_mgr::quit_executor enter\n"), 2u);
}

TEST_F(ConditionTest, PluginManagerSideStartsAndStopsTheExecutor)
{
    // Starts and stops through the service object while park() uses condition_mgr directly, which
    // shows that both reach the same executor.
    auto executor = plugin_control::default_plugin_services().conditions;
    executor->start();
    condition con("con");
    con.set_ready();
    auto result = park(con, "through the service");
    ASSERT_TRUE(ran(result));
    executor->stop();
    auto dropped = park(con, "after the service stopped");
    EXPECT_TRUE(droppedUnrun(dropped));
}

} // namespace
} // namespace headset_plugin

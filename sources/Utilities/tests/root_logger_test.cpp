/*
 * Drives a RootLogger through its queue and compares what reaches capturing loggers with the exact
 * text, order and level expected. A posted line is handled later on the queue's worker, so a test
 * posts, waits for the worker (mostly with drain) and only then reads the capture. The fixture
 * gives its tests a logger and queue of their own, while the tests on RootLogger::instance() share
 * one logger for the whole process. Several later tests stop the queue or let it refuse tasks, and
 * check that callers still get an answer and still get masked text.
 */
#include "Utilities/RootLogger.h"

#include "CapturingLogger.h"
#include "TestSync.h"
#include "Utilities/AsyncQueue.h"
#include "Utilities/Time.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

namespace {

using dovra::RootLogger;
using dovra::testing::CapturingLogger;
using dovra::testing::Gate;
using Level = dovra::RootLoggerLevel::Level;
namespace Levels = dovra::RootLoggerLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Gives the calling thread's kernel id in the form the logger writes, so id 4660 becomes "0x1234".
// Call it on the thread that logs: a record is expected to carry the id of the thread that posted
// it, not the worker's.
std::string threadIdText()
{
    // "0x", at most eight hex digits and the terminator take 11 bytes, so the text is not cut
    // short.
    char buffer[16] = {};
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(::gettid()));
    return buffer;
}

// A logger of its own per test, over a queue the test can hold up.
class RootLoggerTest : public ::testing::Test {
protected:
    // The time source outlives the fixture. Resetting it here, which also happens after a failed
    // assertion, keeps a pinned clock out of the tests that follow.
    void TearDown() override { dovra::time::systemTimeSource.reset(); }

    // Drains after registering, so that whatever the registration posts is finished before the
    // test logs, clears or counts anything.
    void registerCapture()
    {
        logger->registerLogger(capture);
        logger->drain();
    }

    // Logs with a fixed line, file and function, so that tests can spell out the whole expected
    // text. The path has backslashes, which this platform does not treat as separators, so the
    // logger itself has to cut it down to "Worker".
    void log(const std::string& message, Level level = Levels::Info)
    {
        logger->log(message, level, 42, "C:\\src\\app\\Worker", "run");
    }

    // Holds the worker until the returned gate is released.
    std::shared_ptr<Gate> holdWorker()
    {
        // Two gates work in opposite directions: started tells the test that the worker is inside
        // the task, gate keeps the worker there. The task holds shared pointers to both, so
        // neither depends on this function's locals.
        auto gate = std::make_shared<Gate>();
        auto started = std::make_shared<Gate>();
        queue->enqueue(
            "hold", [gate, started] {
                started->release();
                gate->wait();
            },
            TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
        // From here on the worker is known to be busy, so what the caller posts next stays queued.
        // The caller has to release the returned gate before draining, or drain waits behind the
        // held task.
        started->wait();
        return gate;
    }

    // Must stand before logger, whose initialiser takes the queue. Members are destroyed in
    // reverse order, so the fixture still holds the queue while the logger is being destroyed.
    std::shared_ptr<AsyncQueue> queue = std::make_shared<AsyncQueue>("TestLogger");
    std::unique_ptr<RootLogger> logger = std::make_unique<RootLogger>(queue);
    std::shared_ptr<CapturingLogger> capture = std::make_shared<CapturingLogger>();
};

// There is no backlog for a logger that comes later: "early" finds nobody registered and must not
// turn up once the capture has joined.
TEST_F(RootLoggerTest, DropsLinesLoggedBeforeTheFirstRegistrationForGood)
{
    log("early");
    registerCapture();
    log("late");
    logger->drain();

    EXPECT_THAT(capture->messages(), ElementsAre("late"));
}

TEST_F(RootLoggerTest, FormatsTheLineFromUtcTimeThreadFileLineAndFunction)
{
    // The last argument is ten milliseconds, which must come out padded as .010. Single-digit
    // month, day, hour, minute and second check the two-digit padding in the same way.
    dovra::time::systemTimeSource.set([] { return dovra::time::toEpochMs(2024, 5, 6, 7, 8, 9, 10); });
    registerCapture();

    log("Message text");
    logger->drain();

    const std::string expected = "2024-05-06T07:08:09.010Z <Info> [" + threadIdText() + "] Worker:42 run:Message text";
    EXPECT_THAT(capture->lines(), ElementsAre(expected));
    const dovra::LogRecord record = capture->records().at(0);
    EXPECT_EQ(record.timestamp, "2024-05-06T07:08:09.010Z");
    EXPECT_EQ(record.level, "Info");
    EXPECT_EQ(record.file, "Worker");
    EXPECT_EQ(record.function, "run");
    EXPECT_EQ(record.line, 42);
}

TEST_F(RootLoggerTest, FileColumnShowsOnlyTheBaseName)
{
    // Both separators count, whichever comes last: "mixed/path\Worker" is cut at the backslash. A
    // path that ends in a separator leaves an empty name.
    const std::map<std::string, std::string> cases = {
        {"/work/sources/Utilities/Worker.cpp", "Worker.cpp"},
        {"C:\\src\\app\\Worker", "Worker"},
        {"mixed/path\\Worker", "Worker"},
        {"Worker", "Worker"},
        {"trailing/", ""},
    };
    registerCapture();
    for (const auto& [path, base] : cases) {
        // The path is also the message, so each record leads back to its own entry in the map.
        logger->log(path, Levels::Info, 1, path, "f");
    }
    logger->drain();
    for (const dovra::LogRecord& record : capture->records()) {
        EXPECT_EQ(record.file, cases.at(record.message));
    }
    // Without this count, lines that were lost would go unnoticed, because the loop above checks
    // only the records that arrived.
    EXPECT_EQ(capture->records().size(), cases.size());
}

// Order is promised per thread only. Lines of different threads may interleave in any way, so the
// check follows each thread's numbers separately.
TEST_F(RootLoggerTest, KeepsEachThreadsLinesInTheOrderTheyWerePosted)
{
    registerCapture();
    constexpr int kThreads = 4;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                log(std::to_string(t) + " " + std::to_string(i));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    logger->drain();

    // The number expected next from each thread. A missing key starts at 0, which is also the
    // number of a thread's first line.
    std::map<int, int> next;
    std::map<int, std::string> threadIds;
    for (const dovra::LogRecord& record : capture->records()) {
        const int t = std::stoi(record.message.substr(0, record.message.find(' ')));
        const int i = std::stoi(record.message.substr(record.message.find(' ') + 1));
        EXPECT_EQ(i, next[t]) << "thread " << t;
        // Taken from the number just seen instead of counted up, so one lost line gives one
        // mismatch and not one for each line after it.
        next[t] = i + 1;
        // emplace keeps the first id stored for a thread, so the comparison below checks that all
        // its lines carry the same one.
        threadIds.emplace(t, record.threadId);
        EXPECT_EQ(threadIds[t], record.threadId);
    }
    EXPECT_EQ(capture->records().size(), static_cast<size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(next[t], kLines);
    }
}

// Being enabled is more than a comparison with the threshold: Trace is not written even at
// threshold Trace, Private is left out although its number is above Warn's, and Test is written at
// both thresholds.
TEST_F(RootLoggerTest, LevelTableDecidesWhatIsWritten)
{
    struct Case {
        Level threshold;
        std::map<Level, bool> written;
    };
    const Case cases[] = {
        {Levels::Trace,
         {{Levels::Trace, false},
          {Levels::Debug, true},
          {Levels::Info, true},
          {Levels::Warn, true},
          {Levels::Error, true},
          {Levels::Private, false},
          {Levels::Test, true}}},
        {Levels::Warn,
         {{Levels::Trace, false},
          {Levels::Debug, false},
          {Levels::Info, false},
          {Levels::Warn, true},
          {Levels::Error, true},
          {Levels::Private, false},
          {Levels::Test, true}}},
    };
    registerCapture();
    for (const Case& c : cases) {
        logger->setLogLevel(c.threshold);
        // Changing the level can itself log a line that names the level. It is drained and cleared
        // away before this case's own lines are posted.
        logger->drain();
        capture->clear();
        for (const auto& [level, written] : c.written) {
            // The answer of isEnabled and what is really written have to agree, so both are
            // checked against the same table entry.
            EXPECT_EQ(logger->isEnabled(level), written) << Levels::toString(level);
            log(Levels::toString(level), level);
        }
        logger->drain();
        for (const auto& [level, written] : c.written) {
            const auto found = capture->find(Levels::toString(level));
            EXPECT_EQ(found.size(), written ? 1u : 0u)
                << Levels::toString(level) << " at threshold " << Levels::toString(c.threshold);
            if (!found.empty()) {
                EXPECT_EQ(found[0].level, Levels::toString(level));
            }
        }
    }
}

TEST(RootLoggerLevel, TextOfEachLevel)
{
    // The named levels run from 1 to 7. Zero, 8 and -1 stand for values outside them and must give
    // a text too.
    const std::map<int, std::string> cases = {
        {0, "Unknown"}, {1, "Trace"},   {2, "Debug"}, {3, "Info"},     {4, "Warn"},
        {5, "Error"},   {6, "Private"}, {7, "Test"},  {8, "Unknown"}, {-1, "Unknown"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(Levels::toString(static_cast<Level>(value)), text) << value;
    }
}

TEST_F(RootLoggerTest, SetLogLevelReportsTheChangeAndIgnoresZero)
{
    registerCapture();

    // Zero is no level: the threshold stays at Trace, and the expected messages below show that
    // nothing is reported either.
    logger->setLogLevel(static_cast<Level>(0));
    EXPECT_EQ(logger->getLogLevel(), Levels::Trace);
    logger->setLogLevel(Levels::Warn);
    EXPECT_EQ(logger->getLogLevel(), Levels::Warn);
    // Info is no longer enabled, so this change is not reported.
    logger->setLogLevel(Levels::Error);
    logger->drain();

    // The report is an Info line, yet the change to Warn, which shuts Info out, is still reported.
    // It therefore has to be judged by the threshold that held before the change.
    EXPECT_THAT(capture->messages(), ElementsAre("Setting Log level to Warn"));
    EXPECT_EQ(capture->records().at(0).level, "Info");
}

TEST_F(RootLoggerTest, MasksLongerBlockListedStringsFirst)
{
    registerCapture();
    // The shorter entry is added first on purpose. Masking in that order would turn "xabcdefy"
    // into "x********defy" and leave the tail of the longer secret readable.
    logger->addBlockListedString("abc");
    logger->addBlockListedString("abcdef");
    logger->drain();
    capture->clear();

    log("xabcdefy");
    log("abc abcdef abc");
    logger->drain();

    EXPECT_THAT(capture->messages(), ElementsAre("x********y", "******** ******** ********"));
}

// Masking covers the message only. The same word as file name and function name stays readable in
// the written line.
TEST_F(RootLoggerTest, MasksOnlyTheMessage)
{
    registerCapture();
    logger->addBlockListedString("secret");
    logger->drain();
    capture->clear();

    logger->log("secret", Levels::Info, 1, "secret.cpp", "secret");
    logger->drain();

    EXPECT_THAT(capture->lines(), ElementsAre(HasSubstr("] secret.cpp:1 secret:********")));
}

// The mask is eight asterisks, so an entry made of asterisks also matches the mask. Text that has
// been masked must not be searched again: with "**", "a***b" has its first pair replaced and keeps
// the third asterisk, which gives nine. With "*" and "pin", the mask put in for "pin" stays eight
// long instead of growing to 64.
TEST_F(RootLoggerTest, BlockListEntriesMadeOfAsterisksDoNotLoopForEver)
{
    struct Case {
        std::vector<std::string> blockList;
        std::string message;
        std::string written;
    };
    const Case cases[] = {
        {{"*"}, "a*b", "a********b"},
        {{"**"}, "a***b", "a*********b"},
        {{"********"}, "x********y", "x********y"},
        {{"secret", "***"}, "my secret", "my ********"},
        {{"*", "pin"}, "pin=1", "********=1"},
        {{"*"}, "**", "****************"},
    };
    for (const Case& c : cases) {
        // A new logger for each case, because block-list entries would otherwise pile up from one
        // case to the next.
        auto own = std::make_unique<RootLogger>();
        auto sink = std::make_shared<CapturingLogger>();
        own->registerLogger(sink);
        for (const std::string& entry : c.blockList) {
            own->addBlockListedString(entry);
        }
        own->drain();
        sink->clear();
        own->log(c.message, Levels::Info, 1, "f", "g");
        own->drain();
        EXPECT_THAT(sink->messages(), ElementsAre(c.written)) << c.message;
        // Asking for a masked text directly must give the same result as logging it.
        EXPECT_EQ(own->filterStrings(c.message), c.written);
    }
}

// The first line is posted before the secret is block-listed and must still come out masked. So
// masking has to happen when the worker writes the line, and the new entry has to count at once:
// an entry that waited its turn in the queue would come too late for that line.
TEST_F(RootLoggerTest, SecretBlockListedWhileLinesAreQueuedIsMaskedInThem)
{
    registerCapture();
    const auto gate = holdWorker();

    log("token=hunter2 queued");
    logger->addBlockListedString("hunter2");
    log("token=hunter2 after");
    gate->release();
    logger->drain();

    EXPECT_THAT(capture->messages(), ElementsAre("token=******** queued", "Adding blocklisted string of length: 7",
                                                 "token=******** after"));
    EXPECT_FALSE(capture->anyLineContains("hunter2"));
}

TEST_F(RootLoggerTest, BlockListingLogsOnlyTheLength)
{
    registerCapture();
    logger->addBlockListedString("q");
    // An empty text is found at every position of any string, so this entry must be accepted
    // without being used for masking.
    logger->addBlockListedString("");
    logger->drain();

    EXPECT_THAT(capture->messages(), ElementsAre("Adding short blocklisted string of length: 1",
                                                 "Adding short blocklisted string of length: 0"));
    EXPECT_EQ(capture->records().at(0).function, "");
    // The empty entry masks nothing.
    capture->clear();
    // Has no "q" in it, so the one-letter entry leaves it alone as well.
    log("plain text");
    logger->drain();
    EXPECT_THAT(capture->messages(), ElementsAre("plain text"));
}

TEST_F(RootLoggerTest, FilterStringsWaitsForTheLinesPostedBeforeIt)
{
    registerCapture();
    logger->addBlockListedString("hunter2");
    logger->drain();
    capture->clear();
    for (int i = 0; i < 50; ++i) {
        log("line " + std::to_string(i));
    }

    // No drain comes before this call. That all 50 lines are there afterwards shows that
    // filterStrings itself waited for them.
    EXPECT_EQ(logger->filterStrings("say hunter2"), "say ********");
    EXPECT_EQ(capture->records().size(), 50u);
}

TEST_F(RootLoggerTest, FilterStringsOnTheWorkerMasksAtOnce)
{
    logger->addBlockListedString("hunter2");
    std::string filtered;
    // Runs filterStrings on the worker, where waiting for earlier tasks would mean waiting for
    // itself. The local is captured by reference, and drain keeps this function from returning
    // before the task has run.
    queue->enqueue("filter", [&] { filtered = logger->filterStrings("say hunter2"); }, TASK_URGENCY_NORMAL,
                   TASK_TYPE_NONE);
    logger->drain();

    EXPECT_EQ(filtered, "say ********");
}

// The same object registered twice counts once, while a different object gets its own copy of each
// line.
TEST_F(RootLoggerTest, RegisteringTheSameLoggerTwiceWritesEachLineOnce)
{
    auto second = std::make_shared<CapturingLogger>();
    logger->registerLogger(capture);
    logger->registerLogger(capture);
    logger->registerLogger(second);

    log("one");
    log("two");
    logger->drain();

    EXPECT_THAT(capture->messages(), ElementsAre("one", "two"));
    EXPECT_THAT(second->messages(), ElementsAre("one", "two"));
}

// Fails on each line it is given; the base class supplies the rest of the logger interface.
class ThrowingLogger : public CapturingLogger {
public:
    void write(const std::string&, const dovra::LogRecord&) override { throw std::runtime_error("disk full"); }
};

TEST_F(RootLoggerTest, AFailingLoggerDoesNotKeepLinesFromTheOthers)
{
    // Registered ahead of the capture, so that a failure which ended the round would cost the
    // capture its line.
    logger->registerLogger(std::make_shared<ThrowingLogger>());
    logger->registerLogger(capture);

    log("one");
    log("two");
    logger->drain();

    EXPECT_THAT(capture->messages(), ElementsAre("one", "two"));
}

// The failure is reported on the standard error stream, one line whatever its text holds.
TEST_F(RootLoggerTest, AFailingLoggersReportIsOneLine)
{
    class BreakingLogger : public CapturingLogger {
    public:
        void write(const std::string&, const dovra::LogRecord&) override
        {
            // A raw line break would make the report look like two, and the escape sequence would
            // clear a terminal. Both are expected as visible text, "\n" and "\x1b".
            throw std::runtime_error("disk\nRootLogger: forged\x1b[2J");
        }
    };
    logger->registerLogger(std::make_shared<BreakingLogger>());
    logger->drain();

    // Capturing starts after the registration has been drained and ends after the next drain,
    // because the report is written while the worker handles the line.
    testing::internal::CaptureStderr();
    log("one");
    logger->drain();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "RootLogger: a logger failed to write a line: disk\\nRootLogger: forged\\x1b[2J\n");
}

TEST_F(RootLoggerTest, InitRegistersTheLoggerAndKeepsTheFolder)
{
    EXPECT_EQ(logger->getLogFolder(), "");
    logger->init(capture, "/data/Varen/Varen Perivox");
    log("written");
    logger->drain();

    EXPECT_EQ(logger->getLogFolder(), "/data/Varen/Varen Perivox");
    EXPECT_THAT(capture->messages(), ElementsAre("written"));
}

TEST_F(RootLoggerTest, DestroyingALoggerWritesWhatWasPosted)
{
    registerCapture();
    for (int i = 0; i < 20; ++i) {
        log("line");
    }
    // Nothing has been drained since the lines were posted, so the destructor has to see to it
    // that all 20 are written.
    logger.reset();

    EXPECT_EQ(capture->records().size(), 20u);
}

// Runs `call` on a thread of its own and answers whether it returned within the failure bound. A
// call that never returns is left behind on its detached thread, so the test fails instead of
// hanging the suite.
template <typename Call>
bool returnsInTime(Call call)
{
    // Shared with the thread, which may still need the gate after this function has given up and
    // returned.
    auto done = std::make_shared<Gate>();
    std::thread([call = std::move(call), done]() mutable {
        call();
        done->release();
    }).detach();
    return done->wait();
}

// filterStrings and drain on a logger whose queue no longer runs: both return, and the text is
// masked all the same ("hunter2" must be block-listed).
void expectAnsweredWithoutTheWorker(RootLogger& logger)
{
    // The text used below holds the secret twice, so masking that stopped after the first match
    // would show.
    std::string filtered;
    EXPECT_TRUE(returnsInTime([&] { filtered = logger.filterStrings("say hunter2 twice hunter2"); }));
    EXPECT_EQ(filtered, "say ******** twice ********");
    EXPECT_TRUE(returnsInTime([&] { logger.drain(); }));
}

// Runs what is posted on the caller's thread until it starts refusing work, like a queue whose
// worker is exiting: a refused task is destroyed without running.
class RefusingQueue : public IAsyncQueue {
public:
    void refuse() { mRefusing = true; }

    // Until refuse is called, the task has finished by the time enqueue returns. After that the
    // task is dropped, and whatever it captured is destroyed with it.
    void enqueue(const std::string&, std::function<void()> task, TASK_URGENCY, TaskTypes) override
    {
        if (!mRefusing) {
            task();
        }
    }
    void removeTasks(TaskTypes) override {}
    void clear() override {}
    bool hasPendingTasks() const override { return false; }
    bool suspendProcessingWhenFinished(std::function<void()>) override { return true; }
    void resumeProcessing() override {}
    std::size_t pendingTaskCount() const override { return 0; }
    void stop() override {}
    std::thread::id getThreadId() const override { return {}; }
    // This and isStopped stay false even while tasks are refused, so a caller cannot learn from
    // them that its task will not run.
    bool isOnQueueThread() const override { return false; }
    bool isStopped() const override { return false; }
    std::string getName() const override { return {}; }
    void setName(const std::string&) override {}

private:
    // Atomic because the test sets it on one thread, while the logger is then called on the
    // threads returnsInTime starts.
    std::atomic<bool> mRefusing{false};
};

TEST_F(RootLoggerTest, AStoppedQueueAnswersFilterAndDrainAtOnceAndStillMasks)
{
    // The entry is drained before the stop, since the helper needs the secret to be block-listed
    // already.
    logger->addBlockListedString("hunter2");
    logger->drain();
    queue->stop();
    ASSERT_TRUE(queue->isStopped());

    expectAnsweredWithoutTheWorker(*logger);
}

TEST_F(RootLoggerTest, AQueueStoppedByItsOwnTaskRefusesWorkAndCallersAreAnswered)
{
    // Stopped from its own worker, the queue ends its worker but is not "stopped" until it is
    // destroyed; meanwhile it refuses every task.
    logger->addBlockListedString("hunter2");
    auto ended = std::make_shared<Gate>();
    queue->enqueue("stop", [this, ended] {
        queue->stop();
        ended->release();
    }, TASK_URGENCY_NORMAL, TASK_TYPE_NONE);
    // Passed only once stop has returned on the worker. The next assertion then pins down the
    // state that sets this case apart from the test above: ended, but not reported as stopped.
    ASSERT_TRUE(ended->wait());
    ASSERT_FALSE(queue->isStopped());

    expectAnsweredWithoutTheWorker(*logger);
}

TEST(RootLoggerRefusingQueue, FilterStringsMasksOnTheCallerWhenItsTaskIsRefused)
{
    auto refusing = std::make_shared<RefusingQueue>();
    RootLogger logger(refusing);
    // Block-listed while the queue still runs tasks; refusing starts only afterwards.
    logger.addBlockListedString("hunter2");
    refusing->refuse();

    expectAnsweredWithoutTheWorker(logger);
}

// Counts how often the argument of a log macro was evaluated.
int evaluations = 0;
std::string counted(const std::string& text)
{
    ++evaluations;
    return text;
}

TEST(RootLoggerInstance, MacrosGoThroughTheProcessLoggerAndBuildOnlyEnabledLines)
{
    evaluations = 0;
    auto sink = std::make_shared<CapturingLogger>();
    RootLogger::instance().registerLogger(sink);

    DOVRA_LOG_INFO(counted("through the macro"));
    // Trace is not enabled, so the macro must skip its argument altogether. That leaves
    // evaluations at 1, from the Info line.
    DOVRA_LOG_TRACE(counted("never built"));
    RootLogger::logMessage("static entry", Levels::Warn, 7, "dir/Tag", "tagged");
    dovra::logHook("through the hook", Levels::Error, 8, "Hook", "hooked");
    RootLogger::instance().drain();

    EXPECT_EQ(evaluations, 1);
    const auto records = sink->records();
    // Asserted, not just expected, because the lines below index the records.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "through the macro");
    EXPECT_EQ(records[0].file, "root_logger_test.cpp");
    // GoogleTest puts the body of a test into a method of this name, which is what the macro picks
    // up as the function.
    EXPECT_EQ(records[0].function, "TestBody");
    EXPECT_EQ(records[1].message, "static entry");
    EXPECT_EQ(records[1].level, "Warn");
    EXPECT_EQ(records[1].file, "Tag");
    EXPECT_EQ(records[2].message, "through the hook");
    EXPECT_EQ(records[2].level, "Error");
}

TEST(RootLoggerInstance, StaticBlockListMasksProcessWide)
{
    auto sink = std::make_shared<CapturingLogger>();
    RootLogger::instance().registerLogger(sink);

    RootLogger::blockListString("process-secret");
    DOVRA_LOG_INFO("value=process-secret");
    RootLogger::instance().drain();

    // Looks for single messages instead of comparing the whole list, because block-listing adds a
    // line of its own to the process logger.
    EXPECT_THAT(sink->messages(), Not(::testing::Contains(HasSubstr("process-secret"))));
    EXPECT_THAT(sink->messages(), ::testing::Contains("value=********"));
}

TEST(RootLoggerInstance, LogHookCanBeReplaced)
{
    std::vector<std::string> seen;
    dovra::logHook.set([&](const std::string& message, Level, int32_t, std::string_view, std::string_view) {
        seen.push_back(message);
    });
    dovra::logHook("sqlite says", Levels::Error, 1, "sqlite", "cb");
    // The replacement refers to the local vector, so it has to be gone before the test returns.
    dovra::logHook.reset();

    EXPECT_THAT(seen, ElementsAre("sqlite says"));
}

} // namespace

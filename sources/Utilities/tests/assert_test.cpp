/*
 * Tests how a failed assertion travels from the macros through two process-wide hooks, and how the
 * core hooks turn it into a log line. It also checks the adapter that passes ipc log calls on to
 * the root logger. The hooks, the log level and the root logger are shared by the whole process,
 * so tests put the hooks and the level back and drain the logger before reading a sink.
 */
#include "Utilities/Assert.h"

#include "CapturingLogger.h"
#include "Utilities/RootLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dovra::RootLogger;
using dovra::testing::CapturingLogger;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the first hook was given. The hook's arguments are string views, so the text is copied into
// owned strings to be checked after the call.
struct Received {
    std::string text;
    int32_t line;
    std::string file;
    std::string function;
};

struct Detail {
    std::string file;
    int32_t line;
    std::string function;
    std::string expression;
    std::string message;
};

// Installs hooks that only record, so the tests see the exact arguments and nothing is logged by
// them.
class AssertionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dovra::setAssertionHooks(
            [this](std::string_view text, int32_t line, std::string_view file, std::string_view function) {
                received.push_back({std::string(text), line, std::string(file), std::string(function)});
            },
            [this](std::string_view file, int32_t line, std::string_view function, std::string_view expression,
                   std::string_view message) {
                details.push_back({std::string(file), line, std::string(function), std::string(expression),
                                   std::string(message)});
            });
    }
    // The hooks capture this fixture. Left installed, they would write into a destroyed object on
    // the next failed assertion.
    void TearDown() override { dovra::setAssertionHooks(nullptr, nullptr); }

    std::vector<Received> received;
    std::vector<Detail> details;
};

// The first hook gets the finished text, the second the separate parts. An empty message leaves
// out the "with message" part: "false" with "" gives "Assertion failed: false".
TEST_F(AssertionTest, BuildsTheTextAndPassesTheCallSiteToBothHooks)
{
    struct Case {
        std::string expression;
        std::string message;
        std::string text;
    };
    const Case cases[] = {
        {"!mKeyUri.empty()", "", "Assertion failed: !mKeyUri.empty()"},
        {"false", "No translation found", "Assertion failed: false with message: No translation found"},
    };
    for (const Case& c : cases) {
        // Without this the second case would find two entries and fail the size check.
        received.clear();
        details.clear();
        dovra::reportAssertionFailure("src/Keys", 88, "load", c.expression, c.message);

        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].text, c.text);
        EXPECT_EQ(received[0].line, 88);
        EXPECT_EQ(received[0].file, "src/Keys");
        EXPECT_EQ(received[0].function, "load");
        ASSERT_EQ(details.size(), 1u);
        EXPECT_EQ(details[0].expression, c.expression);
        EXPECT_EQ(details[0].message, c.message);
        EXPECT_EQ(details[0].file, "src/Keys");
        EXPECT_EQ(details[0].line, 88);
    }
}

TEST_F(AssertionTest, MacrosReportOnlyFailedChecks)
{
    const std::string mKeyUri;
    DOVRA_ASSERT(mKeyUri.empty());
    EXPECT_THAT(received, IsEmpty());

    // Three failures in a row, each of which must return to the test. The expression reaches the
    // hook as its source text, which is why the variable's name shows up in the expected string.
    DOVRA_ASSERT(!mKeyUri.empty());
    DOVRA_ASSERT_MSG(1 + 1 == 3, "arithmetic");
    DOVRA_REPORT_FAILURE("false", "");

    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].text, "Assertion failed: !mKeyUri.empty()");
    // gtest puts the body of a test into a method called TestBody.
    EXPECT_EQ(received[0].function, "TestBody");
    EXPECT_EQ(received[1].text, "Assertion failed: 1 + 1 == 3 with message: arithmetic");
    EXPECT_EQ(received[2].text, "Assertion failed: false");
}

// Hooks are installed first and then removed, so the test shows that null really uninstalls them
// and not merely that none were set.
TEST(Assertion, WithoutHooksNothingHappensAndTheCallerGoesOn)
{
    int calls = 0;
    dovra::setAssertionHooks([&](std::string_view, int32_t, std::string_view, std::string_view) { ++calls; },
                             [&](std::string_view, int32_t, std::string_view, std::string_view, std::string_view) {
                                 ++calls;
                             });
    dovra::setAssertionHooks(nullptr, nullptr);
    auto sink = std::make_shared<CapturingLogger>();
    RootLogger::instance().registerLogger(sink);
    // Clears away lines that were still queued from before, so that an empty sink later means the
    // failure logged nothing.
    RootLogger::instance().drain();
    sink->clear();

    dovra::reportAssertionFailure("f", 1, "g", "false", "ignored");
    RootLogger::instance().drain();

    EXPECT_EQ(calls, 0) << "uninstalled hooks are not called";
    EXPECT_THAT(sink->messages(), IsEmpty()) << "and nothing reports the failure in their place";
}

TEST(Assertion, CoreHooksWriteTheFailureAsAnErrorLineAndTheProgramGoesOn)
{
    auto sink = std::make_shared<CapturingLogger>();
    RootLogger::instance().registerLogger(sink);
    dovra::installCoreAssertionHooks();

    const std::string mKeyUri;
    DOVRA_ASSERT(!mKeyUri.empty());
    // Reaching this line is the "goes on" half of the test.
    RootLogger::instance().drain();
    // Taken out before the checks, because a failing ASSERT returns early and would leave the
    // hooks installed for later tests.
    dovra::setAssertionHooks(nullptr, nullptr);

    const auto records = sink->find("Assertion failed: ");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "Assertion failed: !mKeyUri.empty()");
    EXPECT_EQ(records[0].level, "Error");
    // The record holds the file name without its folders.
    EXPECT_EQ(records[0].file, "assert_test.cpp");
    EXPECT_EQ(records[0].function, "TestBody");
}

// The exact list also fixes the order of the lines and cuts "ipc/pipe.hpp" down to "pipe.hpp".
TEST(IpcLogger, ForwardsEachCallAtItsLevel)
{
    auto sink = std::make_shared<CapturingLogger>();
    RootLogger::instance().registerLogger(sink);
    const std::shared_ptr<ipc::logger> ipcLog = dovra::IpcLogger::instance();
    EXPECT_EQ(ipcLog, dovra::IpcLogger::instance());

    ipcLog->error("pipe broken", "ipc/pipe.hpp", 10, "open");
    ipcLog->debug("slot 3 free", "ipc/pipe.hpp", 11, "release");
    ipcLog->info("listening", "ipc/pipe.hpp", 12, "listen");
    RootLogger::instance().drain();

    std::vector<std::string> seen;
    for (const dovra::LogRecord& record : sink->records()) {
        seen.push_back(record.level + " " + record.file + ":" + std::to_string(record.line) + " " +
                       record.function + " " + record.message);
    }
    EXPECT_THAT(seen, ElementsAre("Error pipe.hpp:10 open pipe broken", "Debug pipe.hpp:11 release slot 3 free",
                                  "Info pipe.hpp:12 listen listening"));
}

TEST(IpcLogger, DebugCallsFollowTheLevelThreshold)
{
    auto sink = std::make_shared<CapturingLogger>();
    RootLogger& root = RootLogger::instance();
    root.registerLogger(sink);
    const auto previous = root.getLogLevel();
    root.setLogLevel(dovra::RootLoggerLevel::Info);
    root.drain();
    sink->clear();

    dovra::IpcLogger::instance()->debug("dropped", "ipc/pipe.hpp", 11, "release");
    dovra::IpcLogger::instance()->info("kept", "ipc/pipe.hpp", 12, "listen");
    // The old level returns before the drain, so "dropped" must have been judged by the level in
    // force when it was posted, not when the worker got to it.
    root.setLogLevel(previous);
    root.drain();

    EXPECT_TRUE(sink->find("dropped").empty());
    // Shows that the sink was receiving lines, so the missing "dropped" is due to the threshold.
    EXPECT_EQ(sink->find("kept").size(), 1u);
}

} // namespace

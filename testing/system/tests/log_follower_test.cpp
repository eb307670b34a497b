// The system tests' view of a program's log: read on from where the last look ended, and from the
// start again whenever the file at the path is no longer the one that was read.
#include "testing/system/tests/SystemRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using system_tests::lineWith;
using system_tests::linesWith;

std::string lines(const std::string& text, int count)
{
    std::string all;
    for (int i = 0; i < count; ++i) {
        all += text + " " + std::to_string(i) + "\n";
    }
    return all;
}

void append(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

class LogFollower : public ::testing::Test {
protected:
    testing_support::TempDataFolder folder{"log-follower"};
    std::filesystem::path log = folder / "current_log.txt";
};

TEST_F(LogFollower, SeesWhatWasAppendedSinceTheLastLookAndAPartialLineOnceItEnds)
{
    append(log, lines("started", 3));
    EXPECT_EQ(linesWith(log, "started"), 3U);
    EXPECT_TRUE(lineWith(log, {"signed", "in"}).empty());

    append(log, "signed");
    EXPECT_TRUE(lineWith(log, {"signed", "in"}).empty());
    append(log, " in as someone\n" + lines("started", 2));
    EXPECT_EQ(lineWith(log, {"signed", "in"}), "signed in as someone");
    EXPECT_EQ(linesWith(log, "started"), 5U);
}

TEST_F(LogFollower, ReadsFromTheStartWhenTheFileWasReplacedOrRewritten)
{
    struct Case {
        const char* name;
        void (*replace)(const std::filesystem::path& log, const std::string& text);
    };
    const Case cases[] = {
        // The program moved its log away and began a new one, already longer than the old.
        {"another file at the path",
         [](const std::filesystem::path& log, const std::string& text) {
             const auto next = log.string() + ".next";
             std::ofstream(next, std::ios::binary) << text;
             std::filesystem::rename(next, log);
         }},
        // The same file emptied and written again past the old length.
        {"the same file rewritten",
         [](const std::filesystem::path& log, const std::string& text) {
             std::ofstream(log, std::ios::binary | std::ios::trunc) << text;
         }},
        // Cut short.
        {"the same file cut short",
         [](const std::filesystem::path& log, const std::string& text) {
             std::ofstream(log, std::ios::binary | std::ios::trunc) << text.substr(0, 20);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(log);
        append(log, lines("first run", 10));
        ASSERT_EQ(linesWith(log, "first run"), 10U);

        c.replace(log, lines("second run", 30));
        EXPECT_EQ(linesWith(log, "first run"), 0U);
        EXPECT_GE(linesWith(log, "second run"), 1U);
    }
}

// The program writes a message's line breaks, control characters and backslashes escaped, one
// record a line: the follower reads each record back as it was logged.
TEST_F(LogFollower, ReadsEscapedRecordsAsTheyWereLogged)
{
    append(log, dovra::escapeLogText("error body: {\"detail\":\"C:\\temp\"}\nsecond line") + "\n" +
                    dovra::escapeLogText("plain \\n, not a line break") + "\n");
    EXPECT_EQ(lineWith(log, {"error body", "second line"}), "error body: {\"detail\":\"C:\\temp\"}\nsecond line");
    EXPECT_EQ(linesWith(log, "C:\\temp"), 1U);
    EXPECT_EQ(linesWith(log, "second line"), 1U) << "the message is one record, not two";
    EXPECT_EQ(lineWith(log, {"plain"}), "plain \\n, not a line break");
    EXPECT_EQ(linesWith(log, "\n"), 1U);
}

TEST_F(LogFollower, AMissingLogReadsEmptyUntilItIsWritten)
{
    EXPECT_EQ(linesWith(log, "started"), 0U);
    append(log, lines("started", 1));
    EXPECT_EQ(linesWith(log, "started"), 1U);
    std::filesystem::remove(log);
    EXPECT_EQ(linesWith(log, "started"), 0U);
}

} // namespace

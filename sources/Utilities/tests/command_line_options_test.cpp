/*
 * Tests the table of command line options, the log file names derived from it, and the quoting of
 * arguments for a new command line. The options live in one process-wide object that each init
 * fills afresh, and the log file names are looked up there at each call. Tests that parse
 * therefore use a fixture that empties the table again.
 */
#include "Utilities/CommandLineOptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;

namespace {

// Fills the process-wide table the log file names read; restores an empty one afterwards.
class CommandLineOptionsTest : public testing::Test {
protected:
    void parse(std::vector<const char*> arguments)
    {
        CommandLineOptions::instance().init(static_cast<int>(arguments.size()), arguments.data());
    }
    // A count of zero leaves no options, so later tests see the default log names.
    void TearDown() override { parse({}); }
};

// Names keep their slash, so "Language" finds nothing. An argument with a second equals sign, like
// "/a=b=c", is not taken as an option, and a missing option reads the same as an empty one.
TEST_F(CommandLineOptionsTest, OnlySlashNameEqualsValueArgumentsAreOptions)
{
    parse({"/opt/perivox/TessaryApp", "/Language=de", "-logFile=x.txt", "/flag", "/a=b=c", "/empty=", "/Language=fr",
           "plain", "/=nameless"});
    const auto& options = CommandLineOptions::instance();

    const std::pair<const char*, const char*> cases[] = {
        {"/Language", "de"}, // the first occurrence wins
        {"/empty", ""},      {"/logFile", ""},    {"-logFile", ""}, {"/flag", ""},
        {"/a", ""},          {"Language", ""},    {"/", "nameless"},
    };
    for (const auto& [name, value] : cases) {
        EXPECT_EQ(options.get(name), value) << name;
    }
}

// The second init drops "/Language" instead of merging, so nothing carries over from an earlier
// parse.
TEST_F(CommandLineOptionsTest, InitReplacesTheTable)
{
    parse({"app", "/Language=de"});
    parse({"app", "/logFile=a.txt"});
    EXPECT_EQ(CommandLineOptions::instance().get("/Language"), "");
    EXPECT_EQ(CommandLineOptions::instance().get("/logFile"), "a.txt");
}

TEST_F(CommandLineOptionsTest, LogFileNamesFollowTheLogFileOption)
{
    EXPECT_EQ(LogFileNames::currentLog(), "current_log.txt");
    EXPECT_THAT(LogFileNames::currentLogs(), ElementsAre("current_log.txt", "current_log1.txt"));
    EXPECT_THAT(LogFileNames::lastRunLogs(), ElementsAre("last_run_current_log.txt", "last_run_current_log1.txt"));
    EXPECT_EQ(LogFileNames::header(), "current_log_header.txt");
    EXPECT_EQ(LogFileNames::lastRunHeader(), "last_run_current_log_header.txt");
    EXPECT_EQ(LogFileNames::crashDump(), "crash.dmp");

    // The first of two equal options wins here too, so other.txt is never used.
    parse({"app", "/logFile=app.txt", "/logFile=other.txt"});
    EXPECT_THAT(LogFileNames::currentLogs(), ElementsAre("app.txt", "app1.txt"));
    EXPECT_EQ(LogFileNames::lastRunLog(), "last_run_app.txt");

    // Without ".txt" in the name there is nowhere to insert the number, so it goes at the end with
    // a new ".txt": "trace.log" becomes "trace.log1.txt".
    parse({"app", "/logFile=trace.log"});
    EXPECT_THAT(LogFileNames::currentLogs(), ElementsAre("trace.log", "trace.log1.txt"));
    EXPECT_THAT(LogFileNames::lastRunLogs(), ElementsAre("last_run_trace.log", "last_run_trace.log1.txt"));

    // An empty value counts as no value and gives the default name.
    parse({"app", "/logFile="});
    EXPECT_EQ(LogFileNames::currentLog(), "current_log.txt");
}

// A value with a path in it, or one that is just dots, is refused as a whole and replaced by the
// default. It is not cut down to its last part.
TEST_F(CommandLineOptionsTest, LogFileOptionCannotLeaveTheLogFolder)
{
    for (const char* argument : {"/logFile=../../etc/cron.d/x", "/logFile=/tmp/elsewhere.txt", "/logFile=..",
                                 "/logFile=."}) {
        parse({"app", argument});
        EXPECT_EQ(LogFileNames::currentLog(), "current_log.txt") << argument;
    }
}

// Number 0 returns the name unchanged. Otherwise the name ends at the first ".txt": "a.txt.txt"
// with 12 is cut to "a" and becomes "a12.txt".
TEST(LogFileNamesTest, NumberedNamesCutAtTheFirstTxt)
{
    EXPECT_EQ(LogFileNames::numbered("current_log.txt", 0), "current_log.txt");
    EXPECT_EQ(LogFileNames::numbered("current_log.txt", 1), "current_log1.txt");
    EXPECT_EQ(LogFileNames::numbered("a.txt.txt", 12), "a12.txt");
    EXPECT_EQ(LogFileNames::numbered("noext", 1), "noext1.txt");
}

// Each argument is put in quotes, even an empty one, which would otherwise vanish when the line is
// split.
TEST(CommandLineTest, ArgumentsAreQuotedSoTheySplitBackUnchanged)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/Apps/Tool", "\"/opt/Apps/Tool\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "\"C:\\dir\\\\\""},            // a trailing backslash must not escape the closing quote
        {"a\\\"b", "\"a\\\\\\\"b\""},                // backslash before a quote: doubled, then \"
        {"a\\b", "\"a\\b\""},                        // other backslashes stay as they are
        {"", "\"\""},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(CommandLine().addArgument(argument).toString(), quoted) << argument;
    }
}

TEST(CommandLineTest, ArgumentsJoinWithSingleSpacesAndKeepTheirVector)
{
    CommandLine line;
    // The calls chain because addArgument returns the line itself. UTF-16 text is accepted as well
    // and is stored as UTF-8, as the expected strings show.
    line.addArgument("/opt/Apps/Tool").addArgument(CommandLine::option("/processId", int64_t{42}))
        .addArgument(std::u16string(u"/name=Grüße")).addArgument(CommandLine::option("/delta", int64_t{-7}));
    EXPECT_EQ(line.toString(), "\"/opt/Apps/Tool\" \"/processId=42\" \"/name=Grüße\" \"/delta=-7\"");
    // The vector keeps the arguments without quotes, and quoting happens only in the joined
    // string.
    EXPECT_THAT(line.arguments(), ElementsAre("/opt/Apps/Tool", "/processId=42", "/name=Grüße", "/delta=-7"));
    EXPECT_EQ(CommandLine::option("/mode", "service"), "/mode=service");
    EXPECT_EQ(CommandLine().toString(), "");
}

} // namespace

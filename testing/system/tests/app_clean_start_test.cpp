// The shipped desktop program started as a new user starts it: a fresh data folder, no machine
// policy, offscreen, ended with SIGTERM once it is up; then started again on the same folder. What
// a person reads in its log afterwards: every line is one record, and the only errors are the gaps
// in the machine's configuration that a program without a policy has.

#include "SystemRun.h"

#include "testing/ChildProcess.h"
#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testing_support::ChildProcess;
using testing_support::TempDataFolder;

// The errors of a start without a machine policy: no host for the services, no OAuth client
// credential, no management key suffix. One line each.
const std::vector<std::string> kConfigurationGaps = {
    "No default URL for the service catalogue: policy value AdminApiUrl is not set",
    "No default URL for the service catalogue: policy value ClientUpgradeUrl is not set",
    "No default URL for the service catalogue: policy value IdentityUrl is not set",
    "No default URL for the service catalogue: policy value MetricsUrl is not set",
    "No default URL for the service catalogue: policy value OrvelUrl is not set",
    "No default URL for the service catalogue: policy value QuorelUrl is not set",
    "No default URL for the service catalogue: policy value TollexUrl is not set",
    "OAuth client credential is not configured: OAuthClientId",
    "OAuth client credential is not configured: OAuthClientSecret",
    "OAuth client credential is not configured: OAuthRedirectUri",
    "management key suffix not configured, no device-management token",
};

bool allOf(std::string_view text, int (*test)(int))
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// One record: "2024-05-06T07:08:09.010Z <Info> [0x3f1c] Worker.cpp:42 run:Message text". Answers
// the level and the message, or nothing when the line is not a record.
struct Record {
    std::string level;
    std::string message;
};
std::optional<Record> recordOf(std::string_view line)
{
    // The timestamp, with the digits where the shape has them.
    const std::string_view shape = "0000-00-00T00:00:00.000Z";
    if (line.size() < shape.size()) {
        return std::nullopt;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) {
            return std::nullopt;
        }
    }
    line.remove_prefix(shape.size());
    if (line.substr(0, 2) != " <") {
        return std::nullopt;
    }
    const size_t levelEnd = line.find("> [0x");
    if (levelEnd == std::string_view::npos) {
        return std::nullopt;
    }
    Record record{std::string(line.substr(2, levelEnd - 2)), {}};
    static const std::vector<std::string> levels = {"Debug", "Info", "Warn", "Error", "Test"};
    if (std::find(levels.begin(), levels.end(), record.level) == levels.end()) {
        return std::nullopt;
    }
    line.remove_prefix(levelEnd + 5);
    const size_t threadEnd = line.find("] ");
    if (threadEnd == std::string_view::npos || !allOf(line.substr(0, threadEnd), std::isxdigit)) {
        return std::nullopt;
    }
    line.remove_prefix(threadEnd + 2);
    // file:line, then the function up to the first colon, then the message.
    const size_t space = line.find(' ');
    const std::string_view fileAndLine = line.substr(0, space);
    const size_t colon = fileAndLine.rfind(':');
    if (space == std::string_view::npos || colon == std::string_view::npos || colon == 0 ||
        !allOf(fileAndLine.substr(colon + 1), std::isdigit)) {
        return std::nullopt;
    }
    line.remove_prefix(space + 1);
    const size_t functionEnd = line.find(':');
    if (functionEnd == std::string_view::npos) {
        return std::nullopt;
    }
    record.message = std::string(line.substr(functionEnd + 1));
    return record;
}

// What a person finds in one run's log: the lines that are not records, and the messages of the
// Error records.
struct LogReading {
    std::vector<std::string> strayLines;
    std::vector<std::string> errors;
    size_t records = 0;
};
LogReading readLog(const std::string& text)
{
    LogReading reading;
    size_t from = 0;
    while (from < text.size()) {
        const size_t end = text.find('\n', from);
        const std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? text.size() : end + 1;
        const auto record = recordOf(line);
        const bool raw = std::any_of(line.begin(), line.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        });
        if (!record || raw) {
            reading.strayLines.push_back(line.substr(0, 300));
            continue;
        }
        ++reading.records;
        if (record->level == "Error") {
            reading.errors.push_back(dovra::unescapeLogText(record->message));
        }
    }
    std::sort(reading.errors.begin(), reading.errors.end());
    return reading;
}

class CleanStart : public ::testing::Test {
protected:
    // Starts the program on the test's folder, waits until it is up and has logged every gap,
    // and ends it with SIGTERM. Answers the log it left.
    std::string runOnce()
    {
        ChildProcess program(testing_support::testPath("TESSARY_APP_PATH"),
                             system_tests::appEnvironmentIn(
                                 folder, true, {"VAREN_PERIVOX_POLICY_FILE=" + (folder / "no-policy.json").string()}));
        EXPECT_TRUE(program.started());
        // Nobody is signed in: the start ends with the sign-in window on screen.
        EXPECT_TRUE(program.waitForOutput("Sign-in window first frame")) << program.output();
        for (const auto& gap : kConfigurationGaps) {
            EXPECT_TRUE(system_tests::waitForLine(log(), {gap})) << gap;
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0) << program.readRest();
        EXPECT_FALSE(system_tests::hasSanitizerReport(program.readRest())) << program.readRest();
        return testing_support::readWholeFile(log());
    }

    std::filesystem::path log() const { return folder / "data" / "current_log.txt"; }

    void expectReadable(const std::string& text)
    {
        const LogReading reading = readLog(text);
        EXPECT_GT(reading.records, 0U);
        EXPECT_TRUE(reading.strayLines.empty()) << reading.strayLines.size() << " lines are not records, first:\n"
                                                << reading.strayLines.front();
        std::vector<std::string> expected = kConfigurationGaps;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(reading.errors, expected);
    }

    TempDataFolder folder{"system-clean-start"};
};

TEST_F(CleanStart, EveryLineIsARecordAndTheOnlyErrorsAreTheConfigurationGaps)
{
    testing_support::makePrivateRunFolder(folder);
    {
        SCOPED_TRACE("first start on a fresh data folder");
        expectReadable(runOnce());
    }
    {
        SCOPED_TRACE("second start on the same folder");
        expectReadable(runOnce());
    }
}

} // namespace

// The command words over a recording service manager: what each word logs, asks of the system and
// answers as the exit status.

#include "ServiceProgram.h"

#include "testing/FakeServiceManager.h"
#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include "platform/process_launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using platform::ServiceState;
using testing_support::FakeServiceManager;
using testing_support::LogCapture;

namespace {

// Most of the command words are checked by a single parameterized test body. Each row of its table
// sets up the fake manager, gives a command line and lists the messages, manager calls, pauses and
// exit status that must follow. The body copies the setup into the fake, runs serviceWinMain once
// and compares what was recorded in full and in order, so an extra call or message fails a row
// too. The log capture is shared by all runs and has to be cleared before each one. A separate
// test covers the elevated path with a real launcher and a shell script as helper.
constexpr const char* kProgram = "/opt/Varen Perivox/VarenPerivoxService";
// None of the parts handed to the service carries this path; it has to be worked out from
// executablePath, as accessories/ in the program's own folder.
constexpr const char* kPlugin = "/opt/Varen Perivox/accessories/libVarenPluginControl.so";
// Expected first in every row, refused words included, so logging has to be set up before the word
// is judged.
const std::string kInit = "[service_manager] Logger initialized.";
const std::string kName = "VarenPerivoxService";

// The defaults describe a reachable manager without the service, where start and stop succeed.
// Rows name only what differs, and designated initializers must follow the order of the fields
// here.
struct Setup {
    // Maps a path to the reason it is unsafe. The reason is expected word for word after "Refusing
    // to install the service: ".
    std::map<std::string, std::string> unsafe = {};
    // When false, "open" is still among the expected calls, but nothing after it reaches the
    // service.
    bool reachable = true;
    bool installed = false;
    // Zero means the start succeeds. Any other value is expected in the log and turns the answer
    // to 1: 5 gives "fail(5)".
    int startError = 0;
    bool stopAccepted = true;
    // The answers to successive queryState calls, first to last. Left empty, the state is unknown,
    // and Stop answers 1 after a single query.
    std::deque<ServiceState> states = {};
};

// Rows fill this by position, so a new field belongs at the end with a default, as pauses has;
// anywhere else it would shift the values of the rows.
struct WordCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters and
    // digits.
    std::string title;
    // Passed on whole and unsplit: " Stop" with its blank and "Install now" are both unknown
    // words.
    std::string commandLine;
    Setup setup;
    // Leaves out the logger's opening line, which the test body puts in front.
    std::vector<std::string> lines;
    std::vector<std::string> calls;
    // In this table 2 is kept for unknown words, and 1 means a known word that failed.
    int exitStatus;
    // How many one-second waits are expected between state queries. Two pending answers and then
    // Stopped make three queries and 2 pauses.
    size_t pauses = 0;
};

std::vector<std::string> messages()
{
    std::vector<std::string> texts;
    for (const auto& line : LogCapture::instance().lines()) {
        texts.push_back(line.message);
    }
    return texts;
}

class CommandWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(CommandWords, LogAskAndAnswerAsTheWordSays)
{
    const WordCase& word = GetParam();
    // The factory below hands out this same object each time, so calls from repeated opens gather
    // in one list that can still be read after the run.
    auto system = std::make_shared<FakeServiceManager>();
    system->reachable = word.setup.reachable;
    system->installed = word.setup.installed;
    system->startError = word.setup.startError;
    system->stopAccepted = word.setup.stopAccepted;
    system->states = word.setup.states;
    system->unsafe = word.setup.unsafe;
    std::vector<std::string> logFolders;
    std::vector<std::chrono::milliseconds> pauses;

    service::ServiceProgramParts parts;
    parts.dataFolder = "/data";
    // Records the folder instead of opening a log there, so nothing is written under /data.
    parts.setUpLogging = [&](const std::string& folder) { logFolders.push_back(folder); };
    parts.makeServiceManager = [&] { return system; };
    parts.executablePath = kProgram;
    parts.serviceWritableFolders = {"/data", "/keys"};
    // Notes the wait and returns at once, so the pending rows take no real time.
    parts.sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    // The capture outlives a single case; without this, messages() would also return the lines of
    // the case before.
    LogCapture::instance().clear();

    const int status = service::serviceWinMain(word.commandLine, parts);

    EXPECT_EQ(status, word.exitStatus);
    // One entry exactly: logging is set up once per run, in a subfolder of the data folder.
    EXPECT_EQ(logFolders, std::vector<std::string>{"/data/service_manager"});
    std::vector<std::string> expectedLines{kInit};
    expectedLines.insert(expectedLines.end(), word.lines.begin(), word.lines.end());
    EXPECT_EQ(messages(), expectedLines);
    EXPECT_EQ(system->calls, word.calls);
    // Builds as many 1000 ms entries as the row says. With 0 the list is empty, so a single
    // unexpected sleep fails the row.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(word.pauses, std::chrono::milliseconds(1000)));
    // Only rows that get as far as "create" have an entry to look at; whether a row should get
    // there is already settled by the comparison of calls.
    if (!system->created.empty()) {
        EXPECT_EQ(system->created[0].name, kName);
        EXPECT_EQ(system->created[0].displayName, "Varen Perivox Service");
        EXPECT_EQ(system->created[0].description, "Varen Accessory Service for security authentication.");
        EXPECT_EQ(system->created[0].executablePath, kProgram);
        EXPECT_EQ(system->created[0].writableFolders, (std::vector<std::string>{"/data", "/keys"}));
    }
}

const std::string kOpen = "open";
const std::string kQueryInstalled = "isInstalled " + kName;
// The conversion to std::string is needed because two C strings cannot be joined with +.
const std::string kCheckProgram = std::string("unsafeToRun ") + kProgram;
// Expected only after the program's own check has passed; an unsafe program ends Install before
// the plug-in is asked about.
const std::string kCheckPlugin = std::string("unsafeToRun ") + kPlugin;

// Install first asks whether the service exists and, if so, answers 0 without starting it.
// Otherwise it opens the manager again, checks program and plug-in, creates the service and then
// makes the same five calls as StartPresent: open, isInstalled, open, isInstalled, start. An
// unreachable manager counts as not installed, which is why InstallWithoutManager opens twice
// before it fails. An absent service is a success for Uninstall (0) but a failure for Start and
// Stop (1). Uninstall stops with --no-block and goes straight on to remove, while Stop polls the
// state until it is no longer pending.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandWords,
    ::testing::Values(
        WordCase{"LowerCase", "install", {}, {"Unkonwn argument: install"}, {}, 2},
        WordCase{"ExtraWord", "Install now", {}, {"Unkonwn argument: Install now"}, {}, 2},
        WordCase{"LeadingBlank", " Stop", {}, {"Unkonwn argument:  Stop"}, {}, 2},
        WordCase{"InstallPresent",
                 "Install",
                 {.installed = true},
                 {"Enter", "Open service manager successfully.", "Open service successfully", "IsInstalled: 1"},
                 {kOpen, kQueryInstalled},
                 0},
        WordCase{"InstallAbsent",
                 "Install",
                 {},
                 {"Enter", "Open service manager successfully.", "IsInstalled: 0",
                  std::string("Service file path: ") + kProgram, "Service installed: VarenPerivoxService", "Enter",
                  "Open service manager successfully.", "Open service successfully", "IsInstalled: 1",
                  "serviceHandle=VarenPerivoxService -> succ(0)"},
                 {kOpen, kQueryInstalled, kOpen, kCheckProgram, kCheckPlugin, "create " + kName, kOpen,
                  kQueryInstalled, kOpen, kQueryInstalled, "start " + kName},
                 0},
        WordCase{"InstallFromAnUnsafeProgramFolder",
                 "Install",
                 {.unsafe = {{kProgram, "'/opt/Varen Perivox' belongs to uid 1000"}}},
                 {"Enter", "Open service manager successfully.", "IsInstalled: 0",
                  std::string("Service file path: ") + kProgram,
                  "Refusing to install the service: '/opt/Varen Perivox' belongs to uid 1000. The service runs as "
                  "root: install it where only root can change the program, its plug-in and the folders above "
                  "them."},
                 {kOpen, kQueryInstalled, kOpen, kCheckProgram},
                 1},
        WordCase{"InstallWithAnUnsafePlugin",
                 "Install",
                 {.unsafe = {{kPlugin, std::string("'") + kPlugin + "' can be written by group or others"}}},
                 {"Enter", "Open service manager successfully.", "IsInstalled: 0",
                  std::string("Service file path: ") + kProgram,
                  std::string("Refusing to install the service: '") + kPlugin +
                      "' can be written by group or others. The service runs as root: install it where only root "
                      "can change the program, its plug-in and the folders above them."},
                 {kOpen, kQueryInstalled, kOpen, kCheckProgram, kCheckPlugin},
                 1},
        WordCase{"InstallAbsentStartRefused",
                 "Install",
                 {.startError = 5},
                 {"Enter", "Open service manager successfully.", "IsInstalled: 0",
                  std::string("Service file path: ") + kProgram, "Service installed: VarenPerivoxService", "Enter",
                  "Open service manager successfully.", "Open service successfully", "IsInstalled: 1",
                  "serviceHandle=VarenPerivoxService -> fail(5)"},
                 {kOpen, kQueryInstalled, kOpen, kCheckProgram, kCheckPlugin, "create " + kName, kOpen,
                  kQueryInstalled, kOpen, kQueryInstalled, "start " + kName},
                 1},
        WordCase{"InstallWithoutManager",
                 "Install",
                 {.reachable = false},
                 {"Enter", "IsInstalled: 0", "Fail to open service manager."},
                 {kOpen, kOpen},
                 1},
        WordCase{"StartAbsent",
                 "Start",
                 {},
                 {"Enter", "Open service manager successfully.", "IsInstalled: 0"},
                 {kOpen, kQueryInstalled},
                 1},
        WordCase{"StartPresent",
                 "Start",
                 {.installed = true},
                 {"Enter", "Open service manager successfully.", "Open service successfully", "IsInstalled: 1",
                  "serviceHandle=VarenPerivoxService -> succ(0)"},
                 {kOpen, kQueryInstalled, kOpen, kQueryInstalled, "start " + kName},
                 0},
        WordCase{"UninstallAbsent",
                 "Uninstall",
                 {},
                 {"Enter", "Open service manager successfully.", "IsInstalled: 0"},
                 {kOpen, kQueryInstalled},
                 0},
        WordCase{"UninstallPresent",
                 "Uninstall",
                 {.installed = true},
                 {"Enter", "Open service manager successfully.", "Open service successfully", "IsInstalled: 1",
                  "Uninstalled: 1"},
                 {kOpen, kQueryInstalled, kOpen, kQueryInstalled, "stop --no-block " + kName, "remove " + kName},
                 0},
        WordCase{"StopAbsent", "Stop", {}, {"Enter", "Fail to open service."}, {kOpen, kQueryInstalled}, 1},
        WordCase{"StopWithoutManager",
                 "Stop",
                 {.reachable = false},
                 {"Enter", "Fail to open service manager."},
                 {kOpen},
                 1},
        WordCase{"StopStopped",
                 "Stop",
                 {.installed = true, .stopAccepted = false},
                 {"Enter", "Failed to send stop control."},
                 {kOpen, kQueryInstalled, "stop " + kName},
                 1},
        WordCase{"StopPendingThenStopped",
                 "Stop",
                 {.installed = true,
                  .states = {ServiceState::StopPending, ServiceState::StopPending, ServiceState::Stopped}},
                 {"Enter", "[Service Status] SERVICE_STOP_PENDING", "[Service Status] SERVICE_STOP_PENDING",
                  "Service stopped successfully."},
                 {kOpen, kQueryInstalled, "stop " + kName, "queryState " + kName, "queryState " + kName,
                  "queryState " + kName},
                 0,
                 2},
        WordCase{"StopEndsRunning",
                 "Stop",
                 {.installed = true, .states = {ServiceState::Running}},
                 {"Enter", "Service stop failed."},
                 {kOpen, kQueryInstalled, "stop " + kName, "queryState " + kName},
                 1},
        WordCase{"StopStateUnknown",
                 "Stop",
                 {.installed = true},
                 {"Enter"},
                 {kOpen, kQueryInstalled, "stop " + kName, "queryState " + kName},
                 1}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return info.param.title; });

// A word run by someone other than root goes to the elevation helper, which runs this program by
// its path with the word; its exit status is the answer when it is the word's own (0 or 1). The
// helper's own failures (pkexec: 126 dismissed, 127 refused or not run) and a run that ended any
// other way answer 1. Nothing is asked of the service manager by the unprivileged run.
TEST(CommandWordsElevation, RunsTheWordAgainThroughTheElevationHelper)
{
    testing_support::TempDataFolder folder{"service-elevate"};
    const auto record = folder / "helper-args";
    // Each first value is the shell line that ends the helper script, each second the answer
    // expected from it. The last one kills its own shell, so there is no exit status to pass on.
    // "exit 2" becomes 1, which keeps 2 for words this program refuses itself.
    const std::vector<std::pair<std::string, int>> endings{
        {"exit 0", 0}, {"exit 1", 1}, {"exit 126", 1}, {"exit 127", 1}, {"exit 2", 1}, {"kill -KILL $$", 1}};
    for (const auto& [ending, answer] : endings) {
        // Without this, a helper that never ran would go unnoticed, as the record of the previous
        // ending would still match.
        std::filesystem::remove(record);
        // Writes one argument per line before it ends in the given way. The quoted "$@" keeps the
        // program's path, which contains a blank, as one argument.
        const auto helper = folder.writeFile(
            "bin/pkexec", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                              "'\n" + ending + "\n");
        std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
        // New for each ending, so the check for no calls speaks of this run alone.
        auto system = std::make_shared<FakeServiceManager>();
        platform::ProcessLauncher::Options options;
        // Points the launcher at the script, which only records the program's path and never runs
        // it.
        options.elevationHelper = helper.string();

        service::ServiceProgramParts parts;
        parts.dataFolder = folder.str();
        parts.makeServiceManager = [&] { return system; };
        parts.executablePath = kProgram;
        parts.elevate = true;
        parts.launcher = std::make_shared<platform::ProcessLauncher>(platform::ProcessLauncher::LogSink{}, options);

        EXPECT_EQ(service::serviceWinMain("Uninstall", parts), answer) << ending;

        // The script has ended by now, since its ending decided the answer above. If it never ran,
        // the file is missing, the list stays empty and the comparison fails.
        std::ifstream in(record);
        std::vector<std::string> arguments;
        for (std::string line; std::getline(in, line);) {
            arguments.push_back(line);
        }
        // The path and the word are all the helper gets, with no option before or after them.
        EXPECT_EQ(arguments, (std::vector<std::string>{kProgram, "Uninstall"})) << ending;
        EXPECT_TRUE(system->calls.empty()) << ending;
        // An unknown word is refused before any elevation.
        EXPECT_EQ(service::serviceWinMain("Remove", parts), 2);
    }
}

} // namespace

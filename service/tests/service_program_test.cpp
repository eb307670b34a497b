// The built service program started as systemd starts it: its own invocation id, a notification
// socket (the test's), no HOME, a temporary data folder and the real device plug-in beside it.
// systemd does not run as PID 1 here and no user manager starts, so the test plays systemd's part.

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/NotifySocket.h"
#include "testing/PrivateSystemBus.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using testing_support::ChildProcess;
using testing_support::NotifySocket;
using testing_support::systemdStart;
using testing_support::TempDataFolder;

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> serviceEnvironment(const TempDataFolder& folder, bool startedBySystemd)
{
    std::vector<std::string> environment{
        "VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string(),
        // Without a home, the service keeps its data-protection key in the user's configuration
        // folder from the user database (root's, when the tests run as root): the test's own here.
        "XDG_CONFIG_HOME=" + (folder / "config").string(),
        "NOTIFY_SOCKET=" + (folder / "notify").string(),
        "TMPDIR=" + folder.str(),
        // SIGTERM is the stop control, so the program ends normally and its leak check runs.
        "ASAN_OPTIONS=detect_leaks=1",
    };
    if (startedBySystemd) {
        environment.push_back("INVOCATION_ID=0123456789abcdef0123456789abcdef");
    }
    return environment;
}

TEST(ServiceProgram, RunsTheCoreAsSystemdStartsItAndStopsOnSigterm)
{
    TempDataFolder folder{"service-run"};
    NotifySocket notify(folder / "notify");
    ASSERT_TRUE(notify.bound());
    ChildProcess program(testing_support::testPath("SERVICE_PROGRAM_PATH"), serviceEnvironment(folder, true), {}, {},
                         systemdStart());
    ASSERT_TRUE(program.started());

    EXPECT_EQ(notify.next(), "STATUS=Starting");
    ASSERT_EQ(notify.next(), "READY=1\nSTATUS=Running") << program.readRest();
    // READY comes before the core is made; the plug-in has loaded once the log says so.
    const auto log = folder / "data" / "service" / "current_log.txt";
    program.signal(SIGTERM);
    EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(notify.next(), "STATUS=Stopped");
    EXPECT_EQ(program.wait(), 0) << program.readRest();

    const std::string text = readFile(log);
    for (const char* line : {"[service] Logger initialized.", "RegisterServiceCtrlHandler successfully.",
                             "[Service Status] SERVICE_RUNNING.", "Service mode enabled",
                             "complete adding stop plugin into accessories wrapper",
                             "Receive SERVICE_CONTROL_STOP Event.", "[Service Status] SERVICE_STOP_PENDING.",
                             "Uninitiatializing Accessories Manager.", "[Service Status] SERVICE_STOPPED.",
                             "StartServiceCtrlDispatcher successfully."}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    // The core is shut down (the plug-in stopped) before STOPPED goes out.
    EXPECT_LT(text.find("Uninitiatializing Accessories Manager."), text.find("[Service Status] SERVICE_STOPPED."));
    EXPECT_EQ(text.find("failed to load headset plugin"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(folder / "data" / "service_manager"));
}

// The service hears the machine's sleep and resume from logind on the system bus, as the program
// does; here a peer of the test speaks as logind on a bus of the test's own.
TEST(ServiceProgram, HearsTheMachineSleepAndResumeOnTheSystemBus)
{
    testing_support::PrivateSystemBus bus;
    ASSERT_TRUE(bus.running());
    auto logind = bus.logind();
    ASSERT_TRUE(logind);
    TempDataFolder folder{"service-sleep"};
    NotifySocket notify(folder / "notify");
    ASSERT_TRUE(notify.bound());
    auto environment = serviceEnvironment(folder, true);
    environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus.address());
    ChildProcess program(testing_support::testPath("SERVICE_PROGRAM_PATH"), environment, {}, {}, systemdStart());
    ASSERT_TRUE(program.started());
    EXPECT_EQ(notify.next(), "STATUS=Starting");
    ASSERT_EQ(notify.next(), "READY=1\nSTATUS=Running") << program.readRest();

    // The core listens from its start on; the plug-in is loaded after it.
    const auto log = folder / "data" / "service" / "current_log.txt";
    ASSERT_TRUE(testing_support::eventually(
        [&] { return readFile(log).find("complete adding stop plugin into accessories wrapper") != std::string::npos; }));
    ASSERT_TRUE(logind->emitPrepareForSleep(true));
    ASSERT_TRUE(logind->emitPrepareForSleep(false));
    ASSERT_TRUE(testing_support::eventually(
        [&] { return readFile(log).find("The machine resumed from sleep") != std::string::npos; }));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.readRest();

    const std::string text = readFile(log);
    EXPECT_LT(text.find("The machine is about to sleep"), text.find("The machine resumed from sleep")) << text;
    EXPECT_EQ(text.find("Sleep and resume are not watched"), std::string::npos) << text;
}

// systemd sends its SIGTERM once. One that comes while the service is still starting (here before
// the program has even reached its entry, so also before the stop handler exists) is kept, and the
// service stops as soon as it runs, without a second signal.
TEST(ServiceProgram, ASigtermBeforeTheServiceRunsStopsItOnceItDoes)
{
    TempDataFolder folder{"service-early-stop"};
    NotifySocket notify(folder / "notify");
    ASSERT_TRUE(notify.bound());
    auto options = systemdStart();
    options.blockedSignals = {SIGTERM};
    ChildProcess program(testing_support::testPath("SERVICE_PROGRAM_PATH"), serviceEnvironment(folder, true), {}, {},
                         options);
    ASSERT_TRUE(program.started());
    program.signal(SIGTERM);

    EXPECT_EQ(notify.next(), "STATUS=Starting");
    EXPECT_EQ(notify.next(), "READY=1\nSTATUS=Running");
    EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(notify.next(), "STATUS=Stopped");
    // Without the kept stop it would wait for systemd's kill; the limit only guards that hang.
    EXPECT_EQ(program.wait(std::chrono::seconds(60)), 0) << program.readRest();

    const std::string text = readFile(folder / "data" / "service" / "current_log.txt");
    // The stop is taken once RUNNING was reported (the handler's first line may come before the
    // line that says so, which is written after the report).
    EXPECT_NE(text.find("Receive SERVICE_CONTROL_STOP Event."), std::string::npos) << text;
    EXPECT_LT(text.find("[Service Status] SERVICE_RUNNING."), text.find("[Service Status] SERVICE_STOP_PENDING."))
        << text;
    EXPECT_NE(text.find("[Service Status] SERVICE_STOPPED."), std::string::npos) << text;
    EXPECT_EQ(text.find("Service not running, Ignore SERVICE_CONTROL_STOP Event."), std::string::npos) << text;
}

// Only the process systemd started is the service: started by hand, or as a child of the service
// that inherited its INVOCATION_ID (SYSTEMD_EXEC_PID then names the parent), the program logs the
// dispatcher's failure and ends without reporting anything to systemd.
TEST(ServiceProgram, NotTheProcessSystemdStartedLogsTheDispatcherFailureAndEnds)
{
    const std::string invocation = "INVOCATION_ID=0123456789abcdef0123456789abcdef";
    const std::vector<std::pair<std::string, std::vector<std::string>>> starts{
        {"by hand", {}},
        {"an invocation id alone", {invocation}},
        {"a child of the service", {invocation, "SYSTEMD_EXEC_PID=" + std::to_string(::getpid())}},
        {"a process id that is no number", {invocation, "SYSTEMD_EXEC_PID=self"}},
    };
    for (const auto& [title, adding] : starts) {
        TempDataFolder folder{"service-hand"};
        NotifySocket notify(folder / "notify");
        ASSERT_TRUE(notify.bound());
        auto environment = serviceEnvironment(folder, false);
        environment.insert(environment.end(), adding.begin(), adding.end());
        ChildProcess program(testing_support::testPath("SERVICE_PROGRAM_PATH"), environment);
        ASSERT_TRUE(program.started());

        EXPECT_EQ(program.wait(), 255) << title << "\n" << program.readRest();
        const std::string text = readFile(folder / "data" / "service" / "current_log.txt");
        EXPECT_NE(text.find("Failed to StartServiceCtrlDispatcher: 1063"), std::string::npos) << title << "\n" << text;
        EXPECT_EQ(text.find("SERVICE_START_PENDING"), std::string::npos) << title << "\n" << text;
        // The program has ended: whatever it sent is queued already.
        EXPECT_EQ(notify.next(0), "") << title;
    }
}

TEST(ServiceProgram, AnUnknownWordIsLoggedAndAnswersTwo)
{
    TempDataFolder folder{"service-word"};
    ChildProcess program(testing_support::testPath("SERVICE_PROGRAM_PATH"), serviceEnvironment(folder, false), {"install"});
    EXPECT_EQ(program.wait(), 2);
    const std::string text = readFile(folder / "data" / "service_manager" / "current_log.txt");
    EXPECT_NE(text.find("Unkonwn argument: install"), std::string::npos) << text;
}

TEST(ServiceProgramLinks, NoQt)
{
    const auto needed = testing_support::neededLibraries(testing_support::testPath("SERVICE_PROGRAM_PATH"));
    ASSERT_FALSE(needed.empty());
    for (const auto& name : needed) {
        EXPECT_EQ(name.find("Qt"), std::string::npos) << name;
    }
}

} // namespace

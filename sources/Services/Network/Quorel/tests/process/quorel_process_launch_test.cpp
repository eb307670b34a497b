// Starting the event-channel child: the argument vector it receives, the log lines of the launch,
// the launch count and the channel numbers, and what a failed start leaves behind.

#include "QuorelProcessRig.h"

#include "Services/Network/Quorel/BaseQuorelConnectionManager.h"
#include "Services/Network/Quorel/QuorelChildLauncher.h"
#include "Utilities/PathUtils.h"

#include "platform/process_launcher.h"

#include <cpprest/json.h>

#include <unistd.h>

namespace quorel_process_test {
namespace {

using testing_support::LogCapture;

std::vector<std::string> argvOf(const std::string& report)
{
    std::vector<std::string> argv;
    const auto list = web::json::value::parse(report);
    for (const auto& entry : list.as_array()) {
        argv.push_back(entry.as_string());
    }
    return argv;
}

class QuorelProcessLaunchTest : public QuorelProcessRig {};

// The child reads its own argv: the folder with spaces stays one token, the quote in the instance
// name reaches it as it is, "/logLevel" is left out at Trace and names the level above it, and the
// launch count goes up by one per launch.
TEST_F(QuorelProcessLaunchTest, TheChildReceivesTheTokensWhole)
{
    dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Trace);
    auto first = make("Main\"Connection");
    ASSERT_EQ(first->initialize(), 0);
    const auto traceArgv = argvOf(ask(*first, "argv"));

    const std::string app = applicationFolder.string();
    ASSERT_EQ(traceArgv.size(), 10u);
    EXPECT_EQ(traceArgv[0], app + "/PerivoxLauncher");
    EXPECT_EQ(traceArgv[1], applicationFolder.parent_path().string());
    EXPECT_EQ(traceArgv[2], "dovra-windows-app.dll");
    EXPECT_EQ(traceArgv[3], "quorel");
    EXPECT_EQ(traceArgv[4], "/ipcId=" + first->ipcId());
    EXPECT_EQ(traceArgv[5], "/processId=" + std::to_string(getpid()));
    ASSERT_EQ(traceArgv[6].rfind("/launchCount=", 0), 0u);
    EXPECT_EQ(traceArgv[7], "/currentDirectory=" + app);
    EXPECT_EQ(traceArgv[8], "/logDirectory=" + PathUtils::getAppDataFolder());
    EXPECT_EQ(traceArgv[9], "/instanceName=Main\"Connection/Process");

    // The log shows the line with the quote escaped inside its quoted token.
    EXPECT_TRUE(LogCapture::instance().contains(
        "Attempting to launch quorel process. CommandLine: " + platform::ProcessLauncher::commandLineText(traceArgv),
        "Info"));
    EXPECT_TRUE(LogCapture::instance().contains("\"/instanceName=Main\\\"Connection/Process\""));
    EXPECT_TRUE(LogCapture::instance().contains(
        "Successfully launched quorel process. PID = " + std::to_string(first->childPid()), "Info"));

    dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Info);
    auto second = make();
    ASSERT_EQ(second->initialize(), 0);
    dovra::RootLogger::instance().setLogLevel(dovra::RootLoggerLevel::Debug);
    const auto infoArgv = argvOf(ask(*second, "argv"));
    ASSERT_EQ(infoArgv.size(), 11u);
    EXPECT_EQ(infoArgv[10], "/logLevel=Info");

    const int firstCount = std::stoi(traceArgv[6].substr(13));
    EXPECT_EQ(infoArgv[6], "/launchCount=" + std::to_string(firstCount + 1));
}

TEST_F(QuorelProcessLaunchTest, AMissingExecutableGivesNoChildAndClosesTheChannel)
{
    std::filesystem::remove(applicationFolder / "PerivoxLauncher");
    auto connection = make();
    EXPECT_EQ(connection->initialize(), 200);
    EXPECT_TRUE(LogCapture::instance().contains("Failed to launch quorel process. Error code = 2", "Error"));
    EXPECT_TRUE(LogCapture::instance().contains("Failed to launch Quorel process.", "Error"));
    EXPECT_EQ(connection->childPid(), 0);

    connection->pingQuorel();
    EXPECT_TRUE(LogCapture::instance().contains("Not sending command, because channels are closed. IsTerminateCmd: 0"));
    EXPECT_TRUE(timers->timers().empty());
    // A launch without the child's program: no process, nothing to watch.
    EXPECT_EQ(network::launchChildProcess(applicationFolder.string(), applicationFolder.string(), "1_1", "x"),
              nullptr);
}

// Each channel of this process takes the next number, and a failed initialize uses its number up:
// one whose child cannot start (200) and one whose names someone else made first (100).
TEST_F(QuorelProcessLaunchTest, ChannelNumbersCountEveryOpen)
{
    auto first = make();
    ASSERT_EQ(first->initialize(), 0);
    const std::string prefix = std::to_string(getpid()) + "_";
    ASSERT_EQ(first->ipcId().rfind(prefix, 0), 0u);
    const int n = std::stoi(first->ipcId().substr(prefix.size()));

    auto emptyCore = std::make_shared<testing_support::FakeCoreFramework>();
    emptyCore->setTaskManager(tasks);
    emptyCore->setTimerManager(timers);
    emptyCore->setApplicationDirectory((folder / "nothing here").string());
    auto notStarted = std::make_shared<network::QuorelProcess>("Main", dovra::handle<ICoreFramework>(emptyCore),
                                                               callback);
    connections.push_back(notStarted);
    EXPECT_EQ(notStarted->initialize(), 200);
    EXPECT_EQ(notStarted->ipcId(), prefix + std::to_string(n + 1));

    // Someone made the next command pipe's objects before us: they are refused, not joined.
    quorelipc::CommandSender planted;
    ASSERT_TRUE(planted.open(quorelipc::commandPipeName(prefix + std::to_string(n + 2)), 1, ipc::open_role::creator));
    auto refused = make();
    EXPECT_EQ(refused->initialize(), 100);
    EXPECT_EQ(refused->ipcId(), prefix + std::to_string(n + 2));
    EXPECT_EQ(refused->childPid(), 0);
    planted.close();

    auto last = make();
    ASSERT_EQ(last->initialize(), 0);
    EXPECT_EQ(last->ipcId(), prefix + std::to_string(n + 3));
}

// The program as it is wired: the manager's child-process factory makes this connection, and it
// starts the child from the application folder.
TEST_F(QuorelProcessLaunchTest, TheDefaultFactoryMakesAWorkingChildConnection)
{
    auto made = network::makeChildProcessQuorelConnection("Wired", dovra::handle<ICoreFramework>(core), callback);
    auto connection = std::dynamic_pointer_cast<network::QuorelProcess>(made);
    ASSERT_NE(connection, nullptr);
    connections.push_back(connection);
    ASSERT_EQ(connection->initialize(), 0);
    const auto argv = argvOf(ask(*connection, "argv"));
    ASSERT_GE(argv.size(), 10u);
    EXPECT_EQ(argv[9], "/instanceName=Wired/Process");
    EXPECT_EQ(connection->heartBeatWindow(), std::chrono::milliseconds(200000));
}

} // namespace
} // namespace quorel_process_test

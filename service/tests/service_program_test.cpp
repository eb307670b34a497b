// The built service program started as systemd starts it: its own invocation id, a notification
// socket (the test's), no HOME, a temporary data folder and the real device plug-in beside it.
// systemd does not run as PID 1 here and no user manager starts, so the test plays systemd's part.

#include "testing/ChildProcess.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using testing_support::ChildProcess;
using testing_support::TempDataFolder;

namespace {

// systemd's side of sd_notify: a datagram socket the service sends its state to.
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path) : mPath(path)
    {
        mFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        mBound = ::bind(mFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket() { ::close(mFd); }

    bool bound() const { return mBound; }

    // The next message; empty when none came (the limit only guards a hang).
    std::string next()
    {
        pollfd wait{mFd, POLLIN, 0};
        if (::poll(&wait, 1, 120000) <= 0) {
            return {};
        }
        char buffer[4096];
        const ssize_t n = ::recv(mFd, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

private:
    std::filesystem::path mPath;
    int mFd = -1;
    bool mBound = false;
};

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> serviceEnvironment(const TempDataFolder& folder, bool startedBySystemd)
{
    std::vector<std::string> environment{
        "VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string(),
        "NOTIFY_SOCKET=" + (folder / "notify").string(),
        "TMPDIR=" + folder.str(),
        // A process ended by a signal cannot report leaks; the in-process tests hold the leak check.
        "ASAN_OPTIONS=detect_leaks=0",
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
    ChildProcess program(SERVICE_PROGRAM_PATH, serviceEnvironment(folder, true));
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

TEST(ServiceProgram, StartedByHandLogsTheDispatcherFailureAndEnds)
{
    TempDataFolder folder{"service-hand"};
    NotifySocket notify(folder / "notify");
    ChildProcess program(SERVICE_PROGRAM_PATH, serviceEnvironment(folder, false));
    ASSERT_TRUE(program.started());

    EXPECT_EQ(program.wait(), 255) << program.readRest();
    const std::string text = readFile(folder / "data" / "service" / "current_log.txt");
    EXPECT_NE(text.find("Failed to StartServiceCtrlDispatcher: 1063"), std::string::npos) << text;
    EXPECT_EQ(text.find("SERVICE_START_PENDING"), std::string::npos) << text;
}

TEST(ServiceProgram, AnUnknownWordIsLoggedAndAnswersTwo)
{
    TempDataFolder folder{"service-word"};
    ChildProcess program(SERVICE_PROGRAM_PATH, serviceEnvironment(folder, false), {"install"});
    EXPECT_EQ(program.wait(), 2);
    const std::string text = readFile(folder / "data" / "service_manager" / "current_log.txt");
    EXPECT_NE(text.find("Unkonwn argument: install"), std::string::npos) << text;
}

} // namespace

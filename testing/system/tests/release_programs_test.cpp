// The programs as users get them: the release tree that scripts/run builds (its bin/ folder named
// by PERIVOX_RELEASE_BIN), unchanged, started as users and systemd start them. The window on a
// virtual X server and a fresh data folder up to its first frame, then SIGTERM; the service as
// systemd runs it; the launcher on a scratch tree that still has the old layout. scripts/test runs
// these (label "release") once it has built that tree.

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/NotifySocket.h"
#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/system/VirtualDesktop.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

using testing_support::ChildProcess;
using testing_support::readWholeFile;
using testing_support::TempDataFolder;
using testing_support::endedOrZombie;
using testing_support::processesOf;

namespace {

namespace fs = std::filesystem;

class ReleasePrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* folder = std::getenv("PERIVOX_RELEASE_BIN");
        ASSERT_TRUE(folder && *folder) << "PERIVOX_RELEASE_BIN names no folder";
        bin = folder;
        for (const char* name : {"TessaryApp", "VarenPerivoxService", "PerivoxLauncher", "accessories/libVarenPluginControl.so"}) {
            ASSERT_TRUE(fs::is_regular_file(bin / name)) << bin / name << " is not built: scripts/build release";
        }
    }

    fs::path bin;
};

// Every line of a log file is one record: "<time> <<level>> [<thread>] <file>:<line> <function>:<message>".
void expectEveryLineARecord(const fs::path& file)
{
    static const std::regex record(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z <[A-Za-z]+> \[0x[0-9a-f]+\] [^ ]+:-?\d+ [^:]*:)");
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
        EXPECT_TRUE(std::regex_search(line, record)) << file << " line " << lines << ": " << line;
    }
    EXPECT_GT(lines, 0u) << file;
}

TEST_F(ReleasePrograms, TheWindowDrawsItsFirstFrameOnAFreshDataFolderAndEndsOnSigterm)
{
    TempDataFolder folder{"release-window"};
    testing_support::makePrivateRunFolder(folder);
    system_tests::VirtualDesktop desktop(folder.path());
    ASSERT_TRUE(desktop.started()) << desktop.failure();
    auto environment = testing_support::programEnvironmentIn(folder);
    // The scene graph as users have it (OpenGL, its render thread), on the desktop's display.
    std::erase_if(environment, [](const std::string& entry) {
        return entry.rfind("QT_QPA_PLATFORM=", 0) == 0 || entry.rfind("QT_QUICK_BACKEND=", 0) == 0;
    });
    for (const auto& entry : desktop.environment()) {
        if (entry.rfind("LD_PRELOAD=", 0) != 0) {
            environment.push_back(entry);
        }
    }

    ChildProcess app((bin / "TessaryApp").string(), environment);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.waitForOutput("Sign-in window first frame")) << app.output();
    ASSERT_TRUE(app.waitForOutput("Core started")) << app.output();
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.readRest();
    EXPECT_NE(app.readRest().find("Quit requested by signal 15"), std::string::npos) << app.output();
    EXPECT_EQ(app.output().find("failed to load"), std::string::npos) << app.output();

    const auto log = folder / "data" / "current_log.txt";
    expectEveryLineARecord(log);
    EXPECT_NE(readWholeFile(log).find("Uninitiatializing Accessories Manager."), std::string::npos);
}

TEST_F(ReleasePrograms, TheServiceRunsAsSystemdStartsItAndStopsOnSigterm)
{
    TempDataFolder folder{"release-service"};
    testing_support::NotifySocket notify(folder / "notify");
    ASSERT_TRUE(notify.bound());
    ChildProcess service((bin / "VarenPerivoxService").string(),
                         {"VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string(),
                          // Its data-protection key, otherwise in the configuration folder of the
                          // user database's home.
                          "XDG_CONFIG_HOME=" + (folder / "config").string(),
                          "NOTIFY_SOCKET=" + (folder / "notify").string(),
                          "INVOCATION_ID=fedcba9876543210fedcba9876543210", "TMPDIR=" + folder.str()},
                         {}, {}, testing_support::systemdStart());
    ASSERT_TRUE(service.started());
    EXPECT_EQ(notify.next(), "STATUS=Starting");
    ASSERT_EQ(notify.next(), "READY=1\nSTATUS=Running") << service.readRest();
    // Stopped while it runs the accessories core with the plug-in.
    const auto log = folder / "data" / "service" / "current_log.txt";
    ASSERT_TRUE(testing_support::eventually([&] {
        return readWholeFile(log).find("complete adding stop plugin into accessories wrapper") != std::string::npos;
    })) << readWholeFile(log);
    service.signal(SIGTERM);
    EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(notify.next(), "STATUS=Stopped");
    EXPECT_EQ(service.wait(), 0) << service.readRest();

    expectEveryLineARecord(log);
    const std::string text = readWholeFile(log);
    EXPECT_NE(text.find("complete loading injection method: [createPluginControlFacade] of [" +
                        (fs::canonical(bin) / "accessories" / "libVarenPluginControl.so").string() + "]"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("Uninitiatializing Accessories Manager."), text.find("[Service Status] SERVICE_STOPPED."));
}

// The programs' folder of an old installation: the launcher moves the old folder beside it into
// the data folder, keeps what the data folder held, and starts the main program, which draws.
TEST_F(ReleasePrograms, TheLauncherMovesTheOldFolderKeepsThePreviousDataAndStartsTheWindow)
{
    TempDataFolder folder{"release-launcher"};
    testing_support::makePrivateRunFolder(folder);
    const auto programs = folder / "tree" / "bin";
    const auto old = folder / "tree" / "VarenPerivox";
    fs::create_directories(programs);
    fs::create_directories(old / "Headset");
    std::ofstream(old / "Headset" / "settings.json") << R"({"kept":true})";
    std::ofstream(programs / "dependencies") << "";
    const auto data = folder / "data";
    fs::create_directories(data);
    std::ofstream(data / "previous.txt") << "before the move";
    const fs::path app = fs::canonical(bin / "TessaryApp");
    fs::create_symlink(fs::canonical(bin / "PerivoxLauncher"), programs / "PerivoxLauncher");
    fs::create_symlink(app, programs / "TessaryApp");

    ChildProcess launcher((programs / "PerivoxLauncher").string(), testing_support::programEnvironmentIn(folder), {},
                          programs.string());
    ASSERT_TRUE(launcher.started());
    // The main program writes into the output it shares with the launcher, which may have ended.
    ASSERT_TRUE(launcher.waitForOutput("window first frame")) << launcher.output();
    EXPECT_EQ(launcher.wait(), 0);

    EXPECT_EQ(readWholeFile(data / "Headset" / "settings.json"), R"({"kept":true})");
    EXPECT_EQ(readWholeFile(folder / "data.replaced" / "previous.txt"), "before the move");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_FALSE(fs::exists(programs / "dependencies"));

    const auto running = processesOf(app, folder);
    ASSERT_EQ(running.size(), 1u);
    ::kill(running.front(), SIGTERM);
    EXPECT_TRUE(testing_support::eventually([&] { return endedOrZombie(running.front()); }));
}

} // namespace

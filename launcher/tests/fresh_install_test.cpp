// A fresh installation: the build tree installed with `cmake --install` into a temporary prefix,
// started on an empty data folder as a user starts it (the launcher, from the programs' folder)
// and as systemd starts the service.

#include "testing/ChildProcess.h"
#include "testing/Eventually.h"
#include "testing/ProgramRun.h"
#include "testing/NotifySocket.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using testing_support::ChildProcess;
using testing_support::readWholeFile;
using testing_support::TempDataFolder;
using testing_support::endedOrZombie;
using testing_support::processesOf;

namespace {

namespace fs = std::filesystem;

// The installation is made once for the suite and shared by its tests; those that start a program
// give it a temporary data folder of its own.
class FreshInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new TempDataFolder("fresh-install");
        ChildProcess install(testing_support::testPath("CMAKE_COMMAND_PATH"), {}, {"--install", testing_support::testPath("PERIVOX_BUILD_DIR"), "--prefix", (root->path() / "prefix").string()});
        installStatus = install.wait();
        installOutput = install.readRest();
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }

    // A fatal failure in SetUp keeps the test body from running, so a failed installation shows
    // the installer's output instead of errors about missing programs.
    void SetUp() override { ASSERT_EQ(installStatus, 0) << installOutput; }

    fs::path bin() const { return root->path() / "prefix" / "bin"; }

    static TempDataFolder* root;
    static int installStatus;
    static std::string installOutput;
};

TempDataFolder* FreshInstall::root = nullptr;
// Not 0 until the installer has ended, so a suite without a finished installation cannot pass
// SetUp.
int FreshInstall::installStatus = -1;
std::string FreshInstall::installOutput;

TEST_F(FreshInstall, InstallsTheProgramsInTheLayoutOfTheBuildTree)
{
    for (const char* name : {"TessaryApp", "VarenPerivoxService", "PerivoxLauncher", "libFaceloom.so", "libSkinvault.so",
                             "accessories/libVarenPluginControl.so"}) {
        // EXPECT rather than ASSERT, so one run names each missing file.
        EXPECT_TRUE(fs::is_regular_file(bin() / name)) << name;
    }
}

TEST_F(FreshInstall, ItsLauncherStartsTheMainProgramWhichDrawsItsWindow)
{
    TempDataFolder folder{"fresh-app"};
    // Resolved through links, because the running program is looked up by this path below.
    const fs::path app = fs::canonical(bin() / "TessaryApp");
    testing_support::makePrivateRunFolder(folder);
    ChildProcess launcher((bin() / "PerivoxLauncher").string(), testing_support::programEnvironmentIn(folder), {},
                          bin().string());
    ASSERT_TRUE(launcher.started());
    // The main program writes into the output it shares with the launcher, which may have ended.
    ASSERT_TRUE(launcher.waitForOutput("window first frame")) << launcher.output();
    // The launcher returns 0 without waiting for the main program, so this ends while the window
    // is still open.
    EXPECT_EQ(launcher.wait(), 0);
    EXPECT_EQ(launcher.output().find("failed to load"), std::string::npos) << launcher.output();

    const auto running = processesOf(app, folder);
    // Must be fatal: front() on an empty list is undefined, and the signal below needs a real
    // process id.
    ASSERT_EQ(running.size(), 1u);
    ::kill(running.front(), SIGTERM);
    // The launcher started the program, so it is not the test's child and cannot be waited for;
    // its end is polled instead. A zombie counts as ended, since reaping it is up to another
    // process.
    EXPECT_TRUE(testing_support::eventually([&] { return endedOrZombie(running.front()); }));
    EXPECT_FALSE(fs::is_empty(folder / "data"));
}

TEST_F(FreshInstall, ItsServiceRunsAsSystemdStartsItAndStopsOnSigterm)
{
    TempDataFolder folder{"fresh-service"};
    // Bound before the service starts, so that its first message already finds a receiver.
    testing_support::NotifySocket notify(folder / "notify");
    ASSERT_TRUE(notify.bound());
    ChildProcess service((bin() / "VarenPerivoxService").string(),
                         {"VAREN_PERIVOX_DATA_DIR=" + (folder / "data").string(),
                          // Its data-protection key, otherwise in the configuration folder of the
                          // user database's home.
                          "XDG_CONFIG_HOME=" + (folder / "config").string(),
                          "NOTIFY_SOCKET=" + (folder / "notify").string(),
                          "INVOCATION_ID=fedcba9876543210fedcba9876543210", "TMPDIR=" + folder.str(),
                          "ASAN_OPTIONS=detect_leaks=1"},
                         {}, {}, testing_support::systemdStart());
    ASSERT_TRUE(service.started());
    EXPECT_EQ(notify.next(), "STATUS=Starting");
    // Fatal, because SIGTERM is to reach a service that has reported itself ready; sent earlier,
    // it would test an interrupted start instead of an orderly stop.
    ASSERT_EQ(notify.next(), "READY=1\nSTATUS=Running");
    service.signal(SIGTERM);
    EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(notify.next(), "STATUS=Stopped");
    EXPECT_EQ(service.wait(), 0) << service.readRest();

    // Read only after the service has ended, so the log includes its last lines.
    const std::string log = readWholeFile(folder / "data" / "service" / "current_log.txt");
    // The plug-in came from the installed tree.
    EXPECT_NE(log.find("complete loading injection method: [createPluginControlFacade] of [" +
                       (fs::canonical(bin()) / "accessories" / "libVarenPluginControl.so").string() + "]"),
              std::string::npos)
        << log;
    // Compares positions in the log: the accessories manager must be taken down before the service
    // reports itself stopped. If the first text is missing, find gives npos, the largest value,
    // and the comparison fails.
    EXPECT_LT(log.find("Uninitiatializing Accessories Manager."), log.find("[Service Status] SERVICE_STOPPED."));
}

} // namespace

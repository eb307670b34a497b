// The built program itself, started offscreen on temporary folders as CI starts it.

#include "testing/ChildProcess.h"
#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using testing_support::ChildProcess;

namespace {

std::set<std::string> filesUnder(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    if (!std::filesystem::exists(folder)) {
        return names;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.insert(entry.path().string());
    }
    return names;
}

// A first start shows the sign-in window, a later one the main window; either says when it drew.
const char* const kFirstFrame = "window first frame";

TEST(Program, StartsOffscreenDrawsItsWindowAndASecondStartHandsOverAndEnds)
{
    testing_support::TempDataFolder folder{"program"};
    testing_support::makePrivateRunFolder(folder);
    ChildProcess first(testing_support::testPath("TESSARY_APP_PATH"), testing_support::programEnvironmentIn(folder));
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.waitForOutput(kFirstFrame)) << first.output();
    EXPECT_EQ(first.output().find("failed to load"), std::string::npos) << first.output();
    EXPECT_TRUE(std::filesystem::exists(folder / "run" / "TessaryApp.lock"));
    // The window draws before the core has made the stores; what a second start must leave alone
    // is the folder as the started core has it.
    ASSERT_TRUE(first.waitForOutput("Core started")) << first.output();
    EXPECT_FALSE(std::filesystem::is_empty(folder / "data"));
    // Qt Multimedia (with PulseAudio and its codecs) comes with the camera module, loaded with the
    // first camera page: a start that opens none maps neither.
    const std::string maps = testing_support::readWholeFile("/proc/" + std::to_string(first.pid()) + "/maps");
    EXPECT_EQ(maps.find("libQt6Multimedia"), std::string::npos);
    EXPECT_EQ(maps.find("libPerivoxCameraMedia"), std::string::npos);
    EXPECT_EQ(maps.find("libpulse"), std::string::npos);

    // The first copy goes on writing settings of its own start; a rollback journal (stores) or a
    // lock file (Qt settings) exists only while one of its writes runs, so both are left out of what
    // the second start must not change.
    const auto storedFilesUnder = [](const std::filesystem::path& data) {
        auto names = filesUnder(data);
        std::erase_if(names, [](const std::string& name) { return name.ends_with("-journal") || name.ends_with(".conf.lock"); });
        return names;
    };
    const auto before = storedFilesUnder(folder / "data");
    const auto configBefore = storedFilesUnder(folder / "config");
    ChildProcess second(testing_support::testPath("TESSARY_APP_PATH"), testing_support::programEnvironmentIn(folder));
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.readRest(), "");
    EXPECT_EQ(storedFilesUnder(folder / "config"), configBefore);
    EXPECT_EQ(storedFilesUnder(folder / "data"), before);

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.readRest();
    // The lock went with the process: a new start is a first copy again.
    ChildProcess third(testing_support::testPath("TESSARY_APP_PATH"), testing_support::programEnvironmentIn(folder));
    ASSERT_TRUE(third.waitForOutput(kFirstFrame)) << third.output();
}

std::string textOfFilesUnder(const std::filesystem::path& folder)
{
    std::string text;
    for (const auto& name : filesUnder(folder)) {
        if (std::filesystem::is_regular_file(name)) {
            std::ifstream file(name, std::ios::binary);
            text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    }
    return text;
}

// A logout, `kill` or `systemctl stop`: the program leaves as through its close button, with the
// core shut down and the window's height kept, and ends with 0.
class SessionEnd : public ::testing::TestWithParam<int> {};

TEST_P(SessionEnd, QuitsThroughTheNormalQuitPath)
{
    testing_support::TempDataFolder folder{"program"};
    testing_support::makePrivateRunFolder(folder);
    ChildProcess program(testing_support::testPath("TESSARY_APP_PATH"), testing_support::programEnvironmentIn(folder));
    ASSERT_TRUE(program.waitForOutput(kFirstFrame)) << program.output();
    program.signal(GetParam());
    EXPECT_EQ(program.wait(), 0) << program.readRest();
    EXPECT_NE(program.readRest().find("Quit requested by signal " + std::to_string(GetParam())), std::string::npos)
        << program.output();
    EXPECT_NE(textOfFilesUnder(folder / "data").find("Uninitiatializing Accessories Manager."), std::string::npos);
    EXPECT_NE(textOfFilesUnder(folder / "config").find("MainWindowHeight="), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// Another user's lock file in a shared folder named by $XDG_RUNTIME_DIR, held by its owner: the
// folder is passed over as an unset variable would be, and the program starts.
TEST(Program, AForeignLockInASharedRuntimeFolderDoesNotStopTheStart)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the lock file to another user";
    }
    testing_support::TempDataFolder folder{"program"};
    std::filesystem::create_directories(folder / "run");
    ::chmod((folder / "run").c_str(), 01777);
    const auto lock = folder / "run" / "TessaryApp.lock";
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::fchown(held, 65534, 65534), 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    ChildProcess program(testing_support::testPath("TESSARY_APP_PATH"), testing_support::programEnvironmentIn(folder));
    EXPECT_TRUE(program.waitForOutput(kFirstFrame)) << program.output();
    EXPECT_TRUE(std::filesystem::exists(folder / ("varen-perivox-" + std::to_string(::geteuid())) / "TessaryApp.lock"));
    ::close(held);
}

// The window as a user sees it under X11 (a virtual X server, `xvfb-run`): the main window, brought
// up by a second start while the first start's sign-in window is open, is 812 wide; its first
// frame is told once although the render thread swaps many; the tray icon is never shown without
// its picture.
TEST(ProgramOnX11, MainWindowIsFixedWidthTellsOneFirstFrameAndTheTrayHasItsIcon)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        GTEST_SKIP() << "needs an X server (the X11 test runs under xvfb-run)";
    }
    testing_support::TempDataFolder folder{"program-x11"};
    testing_support::makePrivateRunFolder(folder);
    std::vector<std::string> environment = testing_support::programEnvironmentIn(folder);
    for (auto& entry : environment) {
        if (entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
            entry = "QT_QPA_PLATFORM=xcb";
        } else if (entry.rfind("QT_QUICK_BACKEND=", 0) == 0) {
            // The default scene graph, with its render thread, as the program runs for users.
            entry = "QSG_RENDER_LOOP=threaded";
        }
    }
    // The program's leak check runs at its quit. Mesa's software driver, loaded for the scene graph's
    // OpenGL, is unloaded when the display closes, before that check, and with it the driver's own
    // data that still points at its blocks: they would be reported as leaks of no module. Loaded
    // from the start, the driver stays until the process ends and its blocks are reachable.
    environment.push_back(std::string("LD_PRELOAD=") + testing_support::testPath("MESA_SOFTWARE_DRIVER"));
    environment.push_back(std::string("DISPLAY=") + display);
    if (const char* authority = std::getenv("XAUTHORITY")) {
        environment.push_back(std::string("XAUTHORITY=") + authority);
    }
    ChildProcess first(testing_support::testPath("TESSARY_APP_PATH"), environment);
    ASSERT_TRUE(first.waitForOutput("Sign-in window first frame")) << first.output();
    ChildProcess second(testing_support::testPath("TESSARY_APP_PATH"), environment);
    EXPECT_EQ(second.wait(), 0);
    ASSERT_TRUE(first.waitForOutput("Main window first frame")) << first.output();

    // The X server's own record of the window: "<width>x<height>+<x>+<y>" after its title.
    std::vector<std::string> xEnvironment{"DISPLAY=" + std::string(display)};
    if (const char* authority = std::getenv("XAUTHORITY")) {
        xEnvironment.push_back(std::string("XAUTHORITY=") + authority);
    }
    ChildProcess xwininfo("/usr/bin/xwininfo", xEnvironment, {"-root", "-tree"});
    const std::string tree = xwininfo.readRest();
    EXPECT_EQ(xwininfo.wait(), 0);
    std::vector<std::string> widths;
    for (auto title = tree.find("\"Varen Perivox\": ("); title != std::string::npos;
         title = tree.find("\"Varen Perivox\": (", title + 1)) {
        const auto geometry = tree.find(")  ", title);
        const auto x = tree.find('x', geometry + 3);
        if (geometry != std::string::npos && x != std::string::npos) {
            widths.push_back(tree.substr(geometry + 3, x - geometry - 3));
        }
    }
    // The main window among the program's windows (the sign-in window is 636 wide).
    EXPECT_THAT(widths, ::testing::Contains("812")) << tree;
    EXPECT_THAT(widths, ::testing::Not(::testing::Contains("820"))) << tree;

    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(), 0) << first.readRest();
    const std::string output = first.readRest();
    size_t lines = 0;
    for (auto at = output.find("Main window first frame"); at != std::string::npos;
         at = output.find("Main window first frame", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << output;
    EXPECT_EQ(output.find("QSystemTrayIcon::setVisible: No Icon set"), std::string::npos) << output;
}

TEST(Program, AFaultLeavesCrashDumpInTheDataFolder)
{
    testing_support::TempDataFolder folder{"program"};
    testing_support::makePrivateRunFolder(folder);
    ChildProcess program(testing_support::testPath("TESSARY_APP_PATH"), testing_support::programEnvironmentIn(folder));
    ASSERT_TRUE(program.waitForOutput(kFirstFrame)) << program.output();
    program.signal(SIGSEGV);
    EXPECT_EQ(program.wait(), 128 + SIGSEGV);
    const auto dump = folder / "data" / "crash.dmp";
    ASSERT_TRUE(std::filesystem::exists(dump));
    EXPECT_EQ(std::filesystem::status(dump).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

} // namespace

// The shipped desktop program started offscreen on temporary folders, nobody signed in, with the
// simulated HID bus preloaded: an accessory plugged on the bus is found by the real plug-in the
// program loads and reaches the program's accessories manager, and SIGTERM ends the program
// through its normal quit path. Seen from outside: its output, its log file, the HID reports it
// wrote, its exit status and what its sanitizer printed.

#include "SystemRun.h"

#include "testing/ChildProcess.h"
#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testing_support::ChildProcess;
using testing_support::SimHidControl;
using testing_support::TempDataFolder;

TEST(AppWithAccessory, FindsAPluggedAccessoryWithNobodySignedInAndQuitsCleanlyOnSigterm)
{
    TempDataFolder folder{"system-app"};
    testing_support::makePrivateRunFolder(folder);
    ChildProcess program(testing_support::testPath("TESSARY_APP_PATH"), system_tests::appEnvironmentIn(folder, true));
    ASSERT_TRUE(program.started());
    // Nobody is signed in: the first start shows the sign-in window.
    ASSERT_TRUE(program.waitForOutput("Sign-in window first frame")) << program.output();

    SimHidControl bus(folder / "hid.sock");
    ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
    ASSERT_TRUE(bus.waitForMonitor());

    const std::string path = "/dev/hidraw-system-app";
    ASSERT_EQ(bus.plug("accessory", path, system_tests::headset("HS-APP-1")), "ok");

    const auto log = folder / "data" / "current_log.txt";
    EXPECT_TRUE(system_tests::reportedConnected(log, "HS-APP-1")) << testing_support::readWholeFile(log);
    EXPECT_TRUE(system_tests::wroteReportStartingWith(bus.writes(path), {0x06, 0x09}))
        << "the plug-in never asked the accessory for its serial number";

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.readRest();
    const std::string output = program.readRest();
    EXPECT_NE(output.find("Quit requested by signal 15"), std::string::npos) << output;
    EXPECT_FALSE(system_tests::hasSanitizerReport(output)) << output;
    EXPECT_NE(testing_support::readWholeFile(log).find("Uninitiatializing Accessories Manager."), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "hid.sock"));
}

} // namespace

// The shipped service program started as systemd starts it (its own invocation id, a notification
// socket that the test holds, no HOME, a temporary data folder), with the simulated HID bus
// preloaded: an accessory plugged on the bus is found by the real plug-in the program loads and
// reported to the program's accessories manager, its unplugging is reported and its port closed,
// and SIGTERM ends the program cleanly. All of it is seen from outside the program: its log file,
// the HID reports it wrote, its exit status and what its sanitizer printed.

#include "SystemRun.h"

#include "testing/ChildProcess.h"
#include "testing/NotifySocket.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using testing_support::ChildProcess;
using testing_support::NotifySocket;
using testing_support::SimHidControl;
using testing_support::TempDataFolder;

TEST(ServiceWithAccessory, FindsAPluggedAccessoryReportsItGoneWhenUnpluggedAndEndsCleanlyOnSigterm)
{
    TempDataFolder folder{"system-service"};
    NotifySocket notify(folder / "notify");
    ASSERT_TRUE(notify.bound());
    ChildProcess program(testing_support::testPath("SERVICE_PROGRAM_PATH"), system_tests::serviceEnvironmentIn(folder));
    ASSERT_TRUE(program.started());
    EXPECT_EQ(notify.next(), "STATUS=Starting");
    ASSERT_EQ(notify.next(), "READY=1\nSTATUS=Running");

    // The channel opens when the plug-in looks for the HID layer; its monitor then hears arrivals.
    SimHidControl bus(folder / "hid.sock");
    ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
    ASSERT_TRUE(bus.waitForMonitor());

    const std::string path = "/dev/hidraw-system-1";
    auto accessory = system_tests::headset("HS-SYSTEM-1");
    accessory.version = "2-0-1-7";
    ASSERT_EQ(bus.plug("accessory", path, accessory), "ok");

    // The program's own accessories manager records what the plug-in reported.
    const auto log = system_tests::serviceLogIn(folder);
    EXPECT_TRUE(system_tests::reportedConnected(log, "HS-SYSTEM-1")) << testing_support::readWholeFile(log);
    EXPECT_FALSE(system_tests::lineWith(log, {"\"serial\":\"HS-SYSTEM-1\"", "\"softwareVersion\":\"2-0-1-7\""}).empty());
    // The plug-in opened the accessory and asked it for its serial number over HID.
    EXPECT_EQ(bus.opens(path), 1);
    EXPECT_TRUE(system_tests::wroteReportStartingWith(bus.writes(path), {0x06, 0x09}));

    ASSERT_EQ(bus.unplug(path), "ok");
    EXPECT_TRUE(system_tests::waitForLine(log, {"payload: {\"cmd\":\"reportInventory\"",
                                                "\"connectionStatus\":\"disconnected\"", "\"serial\":\"HS-SYSTEM-1\""}));
    EXPECT_TRUE(testing_support::eventually([&] { return bus.openPorts(path) == 0; }))
        << "the plug-in still holds the unplugged accessory open";

    program.signal(SIGTERM);
    EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(notify.next(), "STATUS=Stopped");
    EXPECT_EQ(program.wait(), 0) << program.readRest();
    EXPECT_FALSE(system_tests::hasSanitizerReport(program.readRest())) << program.output();
    EXPECT_NE(testing_support::readWholeFile(log).find("Uninitiatializing Accessories Manager."), std::string::npos);
    // The channel went with the program: its thread was stopped and its socket removed.
    EXPECT_FALSE(std::filesystem::exists(folder / "hid.sock"));
}

} // namespace

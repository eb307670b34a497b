// The shipped service program started as systemd starts it (its own invocation id, a notification
// socket that the test holds, no HOME, a temporary data folder), with the simulated HID bus
// preloaded: an accessory plugged on the bus is found by the real plug-in the program loads and
// reported to the program's accessories manager, its unplugging is reported and its port closed,
// and SIGTERM ends the program cleanly. All of it is seen from outside the program: its log file,
// the HID reports it wrote, its exit status and what its sanitizer printed.

#include "SystemRun.h"

#include "testing/ProgramRun.h"
#include "testing/system/SystemEventually.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(ServiceWithAccessory, FindsAPluggedAccessoryReportsItGoneWhenUnpluggedAndEndsCleanlyOnSigterm)
{
    system_tests::ServiceRun run("system-service");
    ASSERT_EQ(run.failure(), "");
    auto& bus = run.bus();

    const std::string path = "/dev/hidraw-system-1";
    auto accessory = system_tests::headset("HS-SYSTEM-1");
    accessory.version = "2-0-1-7";
    ASSERT_EQ(bus.plug("accessory", path, accessory), "ok");

    // The program's own accessories manager records what the plug-in reported.
    const auto log = run.log();
    EXPECT_TRUE(system_tests::reportedConnected(log, "HS-SYSTEM-1")) << testing_support::readWholeFile(log);
    EXPECT_FALSE(system_tests::lineWith(log, {"\"serial\":\"HS-SYSTEM-1\"", "\"softwareVersion\":\"2-0-1-7\""}).empty());
    // The plug-in opened the accessory and asked it for its serial number over HID.
    EXPECT_EQ(bus.opens(path), 1);
    EXPECT_TRUE(system_tests::wroteReportStartingWith(bus.writes(path), {0x06, 0x09}));

    ASSERT_EQ(bus.unplug(path), "ok");
    EXPECT_TRUE(system_tests::waitForLine(log, {"payload: {\"cmd\":\"reportInventory\"",
                                                "\"connectionStatus\":\"disconnected\"", "\"serial\":\"HS-SYSTEM-1\""}));
    EXPECT_TRUE(system_tests::eventually([&] { return bus.openPorts(path) == 0; }))
        << "the plug-in still holds the unplugged accessory open";

    const auto stop = run.stop();
    EXPECT_TRUE(stop.clean()) << stop.describe();
    EXPECT_NE(testing_support::readWholeFile(log).find("Uninitiatializing Accessories Manager."), std::string::npos);
    // The channel went with the program: its thread was stopped and its socket removed.
    EXPECT_FALSE(std::filesystem::exists(run.folder() / "hid.sock"));
}

} // namespace

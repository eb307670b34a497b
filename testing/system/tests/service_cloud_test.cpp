// The shipped service program run as systemd runs it, its unit pointing it at the loopback maker's
// cloud (the policy file and the authority it trusts), with an accessory plugged on the simulated
// HID bus. The service runs the accessories core and nobody signs in to it: the plug-in's
// inventory report reaches the device-management adapter, which holds it until a user has signed
// in, so nothing is posted to the cloud, no token is asked for and no event channel is opened; and
// SIGTERM still ends the program cleanly. Seen from outside: the program's log, the HID reports it
// wrote, the cloud's request log once the program has ended, its exit status and its sanitizer.

#include "ServiceCloudRun.h"
#include "SystemRun.h"

#include "testing/ChildProcess.h"
#include "testing/NotifySocket.h"
#include "testing/TempDataFolder.h"
#include "testing/TestPaths.h"
#include "testing/cloud/MakerCloud.h"
#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using testing_cloud::Endpoint;
using testing_cloud::MakerCloud;
using testing_support::ChildProcess;
using testing_support::NotifySocket;
using testing_support::SimHidControl;
using testing_support::TempDataFolder;

TEST(ServiceAgainstTheCloud, HoldsTheAccessorysInventoryUntilAUserSignsInAndEndsCleanlyOnSigterm)
{
    MakerCloud cloud;
    TempDataFolder folder{"system-service-cloud"};
    NotifySocket notify(folder / "notify");
    ASSERT_TRUE(notify.bound());
    ChildProcess program(testing_support::testPath("SERVICE_PROGRAM_PATH"),
                         system_tests::serviceEnvironmentIn(folder, system_tests::pointedAt(cloud, folder)));
    ASSERT_TRUE(program.started());
    EXPECT_EQ(notify.next(), "STATUS=Starting");
    ASSERT_EQ(notify.next(), "READY=1\nSTATUS=Running");

    SimHidControl bus(folder / "hid.sock");
    ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
    ASSERT_TRUE(bus.waitForMonitor());
    const std::string path = "/dev/hidraw-system-cloud-1";
    auto accessory = system_tests::headset("HS-SERVICE-CLOUD-1");
    accessory.version = "2-0-1-7";
    ASSERT_EQ(bus.plug("accessory", path, accessory), "ok");

    const auto log = system_tests::serviceLogIn(folder);
    ASSERT_TRUE(system_tests::reportedConnected(log, "HS-SERVICE-CLOUD-1")) << testing_support::readWholeFile(log);
    // The plug-in's report reached the device-management adapter, which keeps it for a user.
    EXPECT_TRUE(system_tests::waitForLine(log, {"Not ready to post inventory"})) << testing_support::readWholeFile(log);
    EXPECT_TRUE(system_tests::wroteReportStartingWith(bus.writes(path), {0x06, 0x09}));

    // The plug-in asked for the accessory's firmware (its stable and beta manifests), the one
    // thing the service asks the cloud for without a user, and without a token; the cloud offers
    // none. Both answers are in before the stop, so no request is still under way at the exit.
    EXPECT_TRUE(testing_support::eventually(
        [&] { return system_tests::linesWith(log, system_tests::kManifestFailed) >= 2; }))
        << system_tests::requestsOf(cloud);
    EXPECT_TRUE(system_tests::waitForRequestsEnded(log, 2));
    EXPECT_EQ(cloud.logOf(Endpoint::FirmwareManifest).size(), 2u) << system_tests::requestsOf(cloud);

    program.signal(SIGTERM);
    EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(notify.next(), "STATUS=Stopped");
    // Read while it ends: a sanitizer's report can fill the pipe before the program has ended.
    const std::string output = program.readRest();
    EXPECT_EQ(program.wait(), 0) << output;
    EXPECT_FALSE(system_tests::hasSanitizerReport(output)) << output;
    EXPECT_NE(testing_support::readWholeFile(log).find("Uninitiatializing Accessories Manager."), std::string::npos);

    // The program has ended: what the cloud has now is all it got from this run. No inventory
    // was posted, no token asked for, no device registered and no channel opened.
    EXPECT_EQ(system_tests::lineWith(log, {"Ready to post inventory"}), "");
    for (const auto& entry : cloud.log()) {
        EXPECT_EQ(entry.endpoint, Endpoint::FirmwareManifest) << system_tests::requestsOf(cloud);
        EXPECT_TRUE(entry.tokenHeaders.empty()) << entry.method << " " << entry.path;
        EXPECT_FALSE(entry.tokenInUrl) << entry.method << " " << entry.path;
    }
    EXPECT_EQ(cloud.eventChannel().connectionsOpened(), 0u);
}

} // namespace

// The shipped service program run as systemd runs it, its unit pointing it at the loopback maker's
// cloud (the policy file and the authority it trusts), with an accessory plugged on the simulated
// HID bus. The service runs the accessories core and nobody signs in to it: the plug-in's
// inventory report reaches the device-management adapter, which holds it until a user has signed
// in, so nothing is posted to the cloud, no token is asked for and no event channel is opened; and
// SIGTERM still ends the program cleanly. Seen from outside: the program's log, the HID reports it
// wrote, the cloud's request log once the program has ended, its exit status and its sanitizer.

#include "ServiceCloudRun.h"
#include "SystemRun.h"

#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/cloud/MakerCloud.h"
#include "testing/system/SystemEventually.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_cloud::Endpoint;
using testing_cloud::MakerCloud;
using testing_support::TempDataFolder;

TEST(ServiceAgainstTheCloud, HoldsTheAccessorysInventoryUntilAUserSignsInAndEndsCleanlyOnSigterm)
{
    MakerCloud cloud;
    system_tests::ServiceRun run("system-service-cloud", [&](const TempDataFolder& folder) {
        return system_tests::pointedAt(cloud, folder);
    });
    ASSERT_EQ(run.failure(), "");
    auto& bus = run.bus();
    const std::string path = "/dev/hidraw-system-cloud-1";
    auto accessory = system_tests::headset("HS-SERVICE-CLOUD-1");
    accessory.version = "2-0-1-7";
    ASSERT_EQ(bus.plug("accessory", path, accessory), "ok");

    const auto log = run.log();
    ASSERT_TRUE(system_tests::reportedConnected(log, "HS-SERVICE-CLOUD-1")) << testing_support::readWholeFile(log);
    // The plug-in's report reached the device-management adapter, which keeps it for a user.
    EXPECT_TRUE(system_tests::waitForLine(log, {"Not ready to post inventory"})) << testing_support::readWholeFile(log);
    EXPECT_TRUE(system_tests::wroteReportStartingWith(bus.writes(path), {0x06, 0x09}));

    // The plug-in asked for the accessory's firmware (its stable and beta manifests), the one
    // thing the service asks the cloud for without a user, and without a token; the cloud offers
    // none. Both answers are in before the stop, so no request is still under way at the exit.
    EXPECT_TRUE(system_tests::eventually(
        [&] { return system_tests::linesWith(log, system_tests::kManifestFailed) >= 2; }))
        << system_tests::requestsOf(cloud);
    EXPECT_TRUE(system_tests::waitForRequestsEnded(log, 2));
    EXPECT_EQ(cloud.logOf(Endpoint::FirmwareManifest).size(), 2u) << system_tests::requestsOf(cloud);

    const auto stop = run.stop();
    EXPECT_TRUE(stop.clean()) << stop.describe();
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

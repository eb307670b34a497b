// The shipped service program, run as systemd runs it against the loopback maker's cloud, while
// the one endpoint it calls without a user (the accessories' firmware manifests, asked for each
// accessory plugged) fails in each way the cloud can fail. The service has no window: its log is
// its report. Each failure ends in the log's failure line within the request's own time-out (30
// seconds as shipped: the policy file sets no time-out), the service goes on serving accessories,
// and once the fault is lifted the next accessory's manifest is taken. SIGTERM then ends it
// cleanly, its sanitizer silent.

#include "ServiceCloudRun.h"
#include "SystemRun.h"

#include "testing/ProgramRun.h"
#include "testing/TempDataFolder.h"
#include "testing/cloud/MakerCloud.h"
#include "testing/system/SystemEventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using testing_cloud::Endpoint;
using testing_cloud::Fault;
using testing_cloud::MakerCloud;
using testing_support::TempDataFolder;

constexpr const char* kManifestTaken = "Manifest is processed";

struct Case {
    const char* name;
    Fault fault;
};

class ServiceWithAFailingCloud : public testing::TestWithParam<Case> {};

TEST_P(ServiceWithAFailingCloud, LogsTheFailureKeepsServingAccessoriesAndTakesTheManifestOnceTheFaultIsLifted)
{
    MakerCloud cloud;
    // The accessory's own version: a manifest taken offers no upgrade, so nothing is written to it.
    cloud.offerFirmware({"Varen 461", "2-0-1-7", std::string(4000, 'g'), true});
    cloud.fail(Endpoint::FirmwareManifest, GetParam().fault);
    system_tests::ServiceRun run("system-service-fault", [&](const TempDataFolder& folder) {
        // A certificate fault is named in the policy file: the manifests' host is the impostor's.
        return system_tests::pointedAt(cloud, folder);
    });
    ASSERT_EQ(run.failure(), "");
    auto& bus = run.bus();
    const auto log = run.log();

    auto first = system_tests::headset("HS-FAULT-1");
    first.version = "2-0-1-7";
    ASSERT_EQ(bus.plug("accessory", "/dev/hidraw-fault-1", first), "ok");
    ASSERT_TRUE(system_tests::reportedConnected(log, "HS-FAULT-1"));
    // The stable and the beta manifest both fail, each within its request's time-out.
    EXPECT_TRUE(system_tests::eventually(
        [&] { return system_tests::linesWith(log, system_tests::kManifestFailed) >= 2; }, std::chrono::minutes(5)))
        << system_tests::requestsOf(cloud) << testing_support::readWholeFile(log);
    EXPECT_EQ(system_tests::linesWith(log, kManifestTaken), 0u);

    // The fault lifted (and the policy file pointing at the cloud itself again): the next
    // accessory's manifest is taken.
    cloud.fail(Endpoint::FirmwareManifest, Fault::None);
    cloud.writePolicy(run.folder().path());
    auto second = system_tests::headset("HS-FAULT-2");
    second.version = "2-0-1-7";
    ASSERT_EQ(bus.plug("accessory", "/dev/hidraw-fault-2", second), "ok");
    EXPECT_TRUE(system_tests::reportedConnected(log, "HS-FAULT-2"));
    EXPECT_TRUE(system_tests::eventually([&] { return system_tests::linesWith(log, kManifestTaken) >= 1; },
                                            std::chrono::minutes(3)))
        << system_tests::requestsOf(cloud) << testing_support::readWholeFile(log);

    // Both accessories' stable and beta manifests answered: none is under way at the stop.
    EXPECT_TRUE(system_tests::waitForRequestsEnded(log, 4)) << system_tests::requestsOf(cloud);
    const auto stop = run.stop();
    EXPECT_TRUE(stop.clean()) << stop.describe();
    for (const auto& entry : cloud.log()) {
        EXPECT_FALSE(entry.atImpostor) << "a request went on past a refused certificate: " << entry.path;
    }
}

// SIGTERM while the manifest request hangs: the stop does not wait for the cloud (nor for the
// request's own 30 s time-out). The request is cancelled and its completion has run before the
// service reports itself stopped, so the exit finds nothing of it left: status 0, no sanitizer report.
TEST(ServiceStoppedWhileARequestHangs, CancelsTheRequestAndEndsCleanly)
{
    MakerCloud cloud;
    cloud.offerFirmware({"Varen 461", "2-0-1-7", std::string(4000, 'g'), true});
    cloud.fail(Endpoint::FirmwareManifest, Fault::Hang);
    system_tests::ServiceRun run("system-service-hang-stop", [&](const TempDataFolder& folder) {
        return system_tests::pointedAt(cloud, folder);
    });
    ASSERT_EQ(run.failure(), "");
    const auto log = run.log();
    auto accessory = system_tests::headset("HS-HANG-1");
    accessory.version = "2-0-1-7";
    ASSERT_EQ(run.bus().plug("accessory", "/dev/hidraw-hang-1", accessory), "ok");
    ASSERT_TRUE(system_tests::reportedConnected(log, "HS-HANG-1"));
    // The manifest request has reached the cloud, which holds it unanswered.
    ASSERT_TRUE(system_tests::eventually([&] { return !cloud.logOf(Endpoint::FirmwareManifest).empty(); },
                                            std::chrono::minutes(2)))
        << system_tests::requestsOf(cloud) << testing_support::readWholeFile(log);
    EXPECT_EQ(system_tests::linesWith(log, system_tests::kManifestFailed), 0u);

    const auto stop = run.stop();
    EXPECT_TRUE(stop.clean()) << stop.describe();
    // The request was cancelled by the stop, not ended by its time-out or by the cloud.
    EXPECT_NE(system_tests::lineWith(log, {"Cancelling ", " outstanding http request(s)"}), "")
        << testing_support::readWholeFile(log);
    EXPECT_EQ(system_tests::linesWith(log, "manifest request for HS-HANG-1 timed out"), 0u);
}

INSTANTIATE_TEST_SUITE_P(FirmwareManifest, ServiceWithAFailingCloud,
                         testing::Values(Case{"ServerError", Fault::ServerError},
                                         Case{"HangPastItsTimeOut", Fault::Hang},
                                         Case{"WrongCertificate", Fault::WrongCertificate},
                                         Case{"CutBody", Fault::CutBody}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace

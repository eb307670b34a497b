// The shipped desktop program against the loopback maker's cloud with a plugged accessory whose
// firmware is older than the one the cloud offers for its model: the offer of the multi-device
// upgrade shows in the window, the user starts the upgrade with real clicks, the window follows it
// to its end and the accessory comes back with the offered version, having taken the image as the
// plug-in's accessories family writes it. A package whose SHA-256 is not the one the manifest
// announces is refused: nothing of it reaches the accessory and the window offers no upgrade (the
// program only logs the refusal).

#include "CloudWindow.h"

#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

using system_tests::kButton;
using system_tests::pointedAt;
using system_tests::requestsOf;
using system_tests::WindowRun;
using testing_cloud::Endpoint;
using testing_cloud::FirmwareRelease;
using testing_cloud::MakerCloud;
using testing_support::SimHidControl;

constexpr const char* kPath = "/dev/hidraw-system-firmware";
constexpr const char* kSerial = "HS-FW-1";
// An accessory of the newer line that flashes in place and reboots into the new image (the
// product ids of the Zintra line instead reboot into a loader of their own first).
constexpr uint16_t kProductId = 60;
constexpr const char* kModel = "Varen 462";
constexpr const char* kOldVersion = "1-0-0-10";
constexpr const char* kNewVersion = "1-0-2-17";

class FirmwareOffered : public testing::Test {
protected:
    // The first start's sign-in window: the user goes on without signing in (the offer needs no
    // account) to the main window.
    void skipSignIn()
    {
        ASSERT_EQ(run.failure(), "");
        ASSERT_TRUE(run.click(kButton, "Skip")) << dump();
        ASSERT_TRUE(run.tree().waitFor(kButton, "Accessories", std::chrono::minutes(3))) << dump();
    }

    void plugOldAccessory(size_t imageSize)
    {
        SimHidControl::Device device = system_tests::headset(kSerial);
        device.productId = kProductId;
        device.product = kModel;
        device.version = kOldVersion;
        device.imageSize = imageSize;
        ASSERT_TRUE(bus.connected()) << "the preloaded bus never opened its control socket";
        ASSERT_TRUE(bus.waitForMonitor());
        ASSERT_EQ(bus.plug("accessory", kPath, device), "ok");
        ASSERT_TRUE(system_tests::reportedConnected(run.log(), kSerial)) << testing_support::readWholeFile(run.log());
    }

    // Requests for the firmware image itself (the model's setting schema is fetched from beside it).
    size_t packageRequests() const
    {
        const auto fetched = cloud.logOf(Endpoint::FirmwarePackage);
        return static_cast<size_t>(std::count_if(fetched.begin(), fetched.end(), [](const auto& request) {
            return request.path.size() > 4 && request.path.compare(request.path.size() - 4, 4, ".bin") == 0;
        }));
    }

    std::string dump()
    {
        return run.tree().describe() + "\n" + requestsOf(cloud) + "\n" + testing_support::readWholeFile(run.log());
    }

    MakerCloud cloud;
    WindowRun run{true, pointedAt(cloud)};
    SimHidControl bus{run.busSocket()};
    const std::string image = system_tests::firmwareImageOf(kNewVersion);
};

TEST_F(FirmwareOffered, TheUserRunsTheUpgradeFromThePromptAndTheAccessoryComesBackWithTheNewVersion)
{
    cloud.offerFirmware(FirmwareRelease{kModel, kNewVersion, image, true});
    skipSignIn();
    plugOldAccessory(image.size());

    auto& tree = run.tree();
    ASSERT_TRUE(tree.waitFor("dialog", "Firmware Update", std::chrono::minutes(3))) << dump();
    ASSERT_TRUE(tree.waitFor("list item", "Varen Headset 462")) << dump();
    ASSERT_TRUE(tree.waitFor("label", std::string("Firmware update (") + kNewVersion + ") is available")) << dump();
    EXPECT_EQ(system_tests::imageTransferReports(bus.writes(kPath)), 0U) << "the image went over before the user started the upgrade";
    ASSERT_TRUE(run.click(kButton, "Update")) << dump();

    // The whole image has gone over and the accessory reboots into it: the window shows the
    // transfer done and waits for the accessory to come back.
    ASSERT_TRUE(tree.waitFor("progress bar", "100%", std::chrono::minutes(3))) << dump();
    EXPECT_TRUE(tree.find("label", "Update in progress...")) << dump();
    EXPECT_TRUE(bus.receivedImage(kPath) == std::vector<uint8_t>(image.begin(), image.end()))
        << "the accessory took other bytes than the package's";
    EXPECT_FALSE(tree.find("label", "Accessory is updated.")) << "the window called the upgrade done before the "
                                                                    "accessory came back\n"
                                                                 << dump();

    // Back from its reboot, the accessory reports success and its new version.
    ASSERT_EQ(bus.sendInput(kPath, {0x07, 0x04, 0x01, 0x00}), "ok");
    ASSERT_TRUE(tree.waitFor("label", "Accessory is updated.", std::chrono::minutes(3))) << dump();
    EXPECT_TRUE(tree.find("label", "Update complete!")) << dump();
    EXPECT_EQ(bus.reportedVersion(kPath), std::optional<std::string>(kNewVersion));
    EXPECT_TRUE(system_tests::waitForLine(run.log(), {"Get Accessory headset version: " + std::string(kNewVersion)}))
        << "the program never read the new version back from the accessory";
    EXPECT_EQ(packageRequests(), 1U) << requestsOf(cloud);

    ASSERT_TRUE(run.click(kButton, "Done")) << dump();
    EXPECT_TRUE(system_tests::eventually([&] { return !tree.find("dialog", "Firmware Update"); },
                                            std::chrono::minutes(2)))
        << dump();
    system_tests::expectCleanQuit(run);
}

// The first start's sign-in window is application-modal; an offer that comes while it is up is
// still the user's to take.
TEST_F(FirmwareOffered, AnOfferDuringTheFirstStartsSignInIsTakenWithoutSigningIn)
{
    ASSERT_EQ(run.failure(), "");
    cloud.offerFirmware(FirmwareRelease{kModel, kNewVersion, image, true});
    auto& tree = run.tree();
    ASSERT_TRUE(tree.waitFor(kButton, "Sign in")) << dump();
    plugOldAccessory(image.size());

    ASSERT_TRUE(tree.waitFor("dialog", "Firmware Update", std::chrono::minutes(3))) << dump();
    ASSERT_TRUE(tree.find(kButton, "Skip")) << "the sign-in window went away\n" << dump();
    ASSERT_TRUE(run.click(kButton, "Update")) << dump();
    ASSERT_TRUE(tree.waitFor("progress bar", "100%", std::chrono::minutes(3))) << dump();
    ASSERT_EQ(bus.sendInput(kPath, {0x07, 0x04, 0x01, 0x00}), "ok");
    ASSERT_TRUE(tree.waitFor("label", "Accessory is updated.", std::chrono::minutes(3))) << dump();
    EXPECT_EQ(bus.reportedVersion(kPath), std::optional<std::string>(kNewVersion));
    system_tests::expectCleanQuit(run);
}

TEST_F(FirmwareOffered, APackageWithAnotherDigestIsRefusedAndNothingOfItReachesTheAccessory)
{
    cloud.offerFirmware(FirmwareRelease{kModel, kNewVersion, image, false});
    skipSignIn();
    plugOldAccessory(image.size());

    // The package is fetched and fails its check: the program refuses it. Only a package that
    // passed its check is offered to the user, so nothing follows the refusal.
    ASSERT_TRUE(system_tests::waitForLine(run.log(), {"The downloaded update file has an incorrect sha256"},
                                          std::chrono::minutes(3)))
        << dump();
    ASSERT_TRUE(system_tests::waitForLine(run.log(), {"fail to dowload image for serial:" + std::string(kSerial)}))
        << dump();
    EXPECT_EQ(packageRequests(), 1U) << requestsOf(cloud);
    EXPECT_TRUE(system_tests::lineWith(run.log(), {"\"cmd\":\"imageReady\""}).empty()) << dump();
    EXPECT_TRUE(system_tests::lineWith(run.log(), {"\"cmd\":\"upgradeAvailable\""}).empty()) << dump();
    EXPECT_FALSE(run.tree().find("dialog", "Firmware Update")) << dump();
    EXPECT_TRUE(run.tree().waitFor(kButton, kModel)) << dump();

    // Not a byte of the image went to the accessory, and the refused file is gone.
    EXPECT_EQ(system_tests::imageTransferReports(bus.writes(kPath)), 0U);
    const auto taken = bus.receivedImage(kPath);
    EXPECT_TRUE(std::all_of(taken.begin(), taken.end(), [](uint8_t byte) { return byte == 0; }));
    EXPECT_EQ(bus.reportedVersion(kPath), std::optional<std::string>(kOldVersion));
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(run.log().parent_path() / "Headset", error)) {
        EXPECT_NE(entry.path().filename().string().rfind(std::string(kModel) + " - ", 0), 0U)
            << "the refused package was kept: " << entry.path();
    }
    system_tests::expectCleanQuit(run);
}

} // namespace

// An adapter reboots into DFU mode in the middle of its upgrade: it leaves the bus, comes back
// under its DFU serial form, and the upgrade goes on with the bytes checked when it started.

#include "upgrade_test_support.h"

#include "control/device_enumeration.h"
#include "control/device_mgr.h"
#include "device/hid_access.h"
#include "device/protocol_families.h"
#include "device/tests/device_test_support.h"
#include "testing/hid/SimHidBackend.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace upgrade_tests;
using device_tests::concat;
using device_tests::consumerPage;
using device_tests::kTelephony;
using device_tests::kZibDfuPage;

// Runs real enumeration over a simulated HID bus. The factory gives each opened device an
// UpgradeFamily that records its calls, so a test can follow one upgrade across two device
// objects: the adapter before the reboot and the one that comes back in DFU mode.
class UpgradeResume : public UpgradeFixture {
protected:
    void SetUp() override
    {
        // The bus, the factory and the hooks are put in place before the base SetUp, so that the
        // plug-in finds them from its start.
        headset_plugin::hid::set_hid_backend(bus);
        headset_plugin::set_family_factory(
            [this](headset_plugin::protocol_family, std::weak_ptr<headset_plugin::device> owner)
                -> std::shared_ptr<headset_plugin::base_device> {
                // The protocol family asked for is ignored: every device gets the same recording
                // kind, which familyOf relies on for its cast.
                auto made = std::make_shared<UpgradeFamily>(std::move(owner));
                std::lock_guard lock(familiesMutex);
                families.push_back(made);
                return made;
            });
        headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
        headset_plugin::enumeration_hooks hooks;
        // Enumeration's waits take no time here.
        hooks.sleep = [](std::chrono::milliseconds) {};
        hooks.check_version = [this](const std::string& model, const std::string& type, const std::string& version) {
            std::lock_guard lock(familiesMutex);
            versionChecks.push_back(model + "|" + type + "|" + version);
        };
        headset_plugin::set_enumeration_hooks(hooks);
        UpgradeFixture::SetUp();
    }

    void TearDown() override
    {
        // The plug-in goes down first, because the factory and the version hook point into this
        // fixture. Only then are the defaults put back.
        UpgradeFixture::TearDown();
        headset_plugin::set_enumeration_hooks(headset_plugin::default_enumeration_hooks());
        headset_plugin::set_device_hooks(headset_plugin::default_device_hooks());
        headset_plugin::set_family_factory(nullptr);
        headset_plugin::hid::set_hid_backend(nullptr);
    }

    testing_support::SimHidIdentity identity(std::uint16_t vendor, std::uint16_t product, const std::string& path)
    {
        testing_support::SimHidIdentity id;
        id.vendorId = vendor;
        id.productId = product;
        // The bus reports the same serial in both modes. The -ZIB ending is added when the device
        // is filed, from its DFU vendor and product.
        id.serialNumber = "AD-7";
        id.path = path;
        return id;
    }

    // Looks up the exact key, without the twin rule of the bookings; null when no such device is
    // filed.
    std::shared_ptr<headset_plugin::device> filed(const std::string& serial)
    {
        const auto devices = headset_plugin::device_mgr_test_peer::devices(*mgr);
        const auto found = devices.find(serial);
        return found != devices.end() ? found->second : nullptr;
    }

    // The static cast holds because the factory makes nothing but UpgradeFamily. The target must
    // have its base device, which the callers check before they read the calls.
    std::shared_ptr<UpgradeFamily> familyOf(const std::shared_ptr<headset_plugin::device>& target)
    {
        return std::static_pointer_cast<UpgradeFamily>(target->get_base_device());
    }

    // The adapter in normal mode, upgrading from the firmware file; then it reboots and leaves.
    void startAndReboot()
    {
        bus->add(identity(headset_plugin::kVarenVendorId, 28, "/dev/hidraw3"), concat({kTelephony, consumerPage()}));
        mgr->enumerate_hid_device();
        auto adapter = filed("AD-7");
        ASSERT_NE(adapter, nullptr);
        ASSERT_NE(adapter->get_base_device(), nullptr);

        ASSERT_EQ(mgr->upgrade_firmware("AD-7", firmware.c_str(), sha256_of(firmware).c_str()), 0);
        // The family has been handed the content by the time upgrade_firmware returns, so no drain
        // is needed here.
        ASSERT_EQ(familyOf(adapter)->calls(), (Lines{"upgrade image"}));

        bus->remove("/dev/hidraw3");
        // The loss of the device is noticed some time after the bus drops it, so the test polls.
        // The drain then lets the rest of the removal run, so that the booking is checked after
        // anything that could have dropped it.
        ASSERT_TRUE(registry_tests::eventually([&] { return filed("AD-7") == nullptr; }));
        drainWorker();
        ASSERT_TRUE(mgr->is_device_upgrading("AD-7")) << "leaving in the middle of the transfer keeps the booking";
    }

    void comeBackInDfuMode()
    {
        // The adapter comes back as another node with another vendor and product; only the serial
        // links it to the upgrade.
        bus->add(identity(headset_plugin::kZibDfuVendorId, headset_plugin::kZibDfuProductId, "/dev/hidraw4"),
                 kZibDfuPage);
        mgr->enumerate_hid_device();
    }

    std::shared_ptr<testing_support::SimHidBackend> bus = std::make_shared<testing_support::SimHidBackend>();
    std::mutex familiesMutex;
    std::vector<std::shared_ptr<UpgradeFamily>> families; // guarded by familiesMutex
    Lines versionChecks;                                  // guarded by familiesMutex
};

TEST_F(UpgradeResume, AdapterBackInDfuModeGoesOnWithTheBookedFile)
{
    startAndReboot();
    comeBackInDfuMode();

    auto dfu = filed("AD-7-ZIB");
    ASSERT_NE(dfu, nullptr);
    ASSERT_NE(dfu->get_base_device(), nullptr);
    // The resume runs on the worker, so the calls are read after the drain.
    drainWorker();
    EXPECT_EQ(familyOf(dfu)->calls(), (Lines{"upgrade image"}))
        << "the booking made under the normal-mode serial is found under the DFU form";
    EXPECT_TRUE(logger->contains("is opened in DFU/OTP mode, start upgrade"));
    EXPECT_TRUE(host->upgradeResults().empty()) << "nothing failed";
    std::lock_guard lock(familiesMutex);
    // A version check belongs to an adapter found in DFU mode without a usable booking, so a
    // resumed one must not cause it.
    EXPECT_TRUE(versionChecks.empty());
}

// Whatever becomes of the file while the adapter reboots (a link to another file, new bytes in
// place), the resume flashes the bytes checked at the start.
TEST_F(UpgradeResume, FileChangedDuringTheRebootCannotChangeWhatIsFlashed)
{
    startAndReboot();
    const auto outside = folder.writeFile("elsewhere/evil", "x");
    std::filesystem::remove(firmware);
    // The booked path now leads to the other file. The new bytes are then written to the link's
    // target, so both the path and the content behind it have changed.
    std::filesystem::create_symlink(outside, firmware);
    {
        // The unnamed stream closes at the end of the statement, so the new bytes are in the file
        // before the adapter returns.
        std::ofstream(outside, std::ios::trunc) << "evil";
    }
    comeBackInDfuMode();

    auto dfu = filed("AD-7-ZIB");
    ASSERT_NE(dfu, nullptr);
    drainWorker();
    // The recorded call names the content handed over. Had the path been read again, it would show
    // the new bytes instead of the first ones.
    EXPECT_EQ(familyOf(dfu)->calls(), (Lines{"upgrade image"}));
    EXPECT_TRUE(host->upgradeResults().empty());
}

// A booking without checked bytes (no start of this manager made it) is never resumed.
TEST_F(UpgradeResume, BookingWithoutCheckedBytesEndsTheUpgradeInsteadOfFlashingIt)
{
    // Books the path alone and skips the normal-mode start, so no checked image exists when the
    // adapter shows up in DFU mode.
    mgr->add_file_path("AD-7", firmware);
    comeBackInDfuMode();

    auto dfu = filed("AD-7-ZIB");
    ASSERT_NE(dfu, nullptr);
    drainWorker();
    EXPECT_TRUE(familyOf(dfu)->calls().empty());
    // The missing image ends the upgrade in one go: the host gets -1, the booking is dropped under
    // either serial form, and nothing is handed to the family.
    EXPECT_EQ(host->upgradeResults(), (std::vector<int>{-1}));
    EXPECT_FALSE(mgr->is_device_upgrading("AD-7-ZIB"));
    EXPECT_TRUE(logger->contains("no checked firmware for serial:AD-7, upgrade ends"));
    std::lock_guard lock(familiesMutex);
    // With the booking of no use, enumeration asks for a version check under the adapter's name,
    // with zeros as the version.
    EXPECT_EQ(versionChecks, (Lines{"Varen USB HD Adapter|Varen USB HD Adapter|0-0-0-00"}))
        << "the adapter is treated as one left in DFU mode by a failed upgrade";
}

} // namespace

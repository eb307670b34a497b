// The accessories' firmware upgrade against the simulated accessory, byte for byte, through the
// real device manager: the name report, the ready report, apply, the data requests answered in
// chunks on the family worker, the status reports and the device's return with the new version.

#include "accessory_fixture.h"
#include "testing/plugin/file_sha256.h"

#include "control/flat_device_api.h"
#include "families/common/device_helpers.h"
#include "testing/TempDataFolder.h"

#include <algorithm>
#include <atomic>
#include <fstream>

namespace accessory_tests {
namespace {

using testing_support::SimAccessory;

constexpr const char* kNewVersion = "1-2-3-5";

// The setting manager's choice of upgrade locale for every serial.
class LocaleSettingMgmt : public plugin_fakes::FakeSettingMgmt {
public:
    using plugin_fakes::FakeSettingMgmt::FakeSettingMgmt;
    std::string get_upgrade_locale(const std::string&) override { return locale; }
    std::string locale;
};

class AccessoryUpgrade : public AccessoryFixture {
protected:
    void SetUp() override
    {
        AccessoryFixture::SetUp();
        previousControl = get_upgrade_control();
        mgr->set_firmware_folder(folder.path().string());
        // Bytes 4-18 hold the candidate version; the rest is a counting pattern.
        image.assign(150, 0);
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        std::fill(image.begin() + 4, image.begin() + 19, 0);
        std::copy_n(kNewVersion, std::strlen(kNewVersion), image.begin() + 4);
        std::ofstream(imagePath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    void TearDown() override
    {
        set_upgrade_control(previousControl);
        AccessoryFixture::TearDown();
    }

    std::string imagePath() const { return (folder.path() / "image.bin").string(); }

    SimAccessory& plugUpgradable(const std::string& usbSerial, SimAccessory::UpgradeScript script = {})
    {
        SimAccessory& sim = plug(60, usbSerial, {"HS-" + usbSerial, "Varen Tessa", "1-2-3-4", 16});
        script.imageSize = image.size();
        sim.setUpgradeScript(script);
        return sim;
    }

    // The data reports the accessory received: their count bytes (chunk size + 4).
    std::vector<int> dataCounts(SimAccessory& sim)
    {
        std::vector<int> counts;
        for (const auto& report : newRequests(sim)) {
            if (report.size() > 2 && report[0] == 6 && report[1] == 1) {
                counts.push_back(report[2]);
            }
        }
        return counts;
    }

    int previousControl = 0;
    testing_support::TempDataFolder folder;
    std::vector<std::uint8_t> image;
};

TEST_F(AccessoryUpgrade, ConfirmedFlowAsksAppliesTransfersAndEndsOnTheReturnedDevice)
{
    set_upgrade_control(1);
    SimAccessory& sim = plugUpgradable("UPG-1");
    auto owner = filed("UPG-1");
    auto& upgrading = family("UPG-1");

    EXPECT_EQ(upgrading.check_firmware_upgradable("", kNewVersion, "", "en_US"), 1);
    settle(&sim);
    // The 29-byte name report: version, source flag, app id and its CRC-32.
    const auto asked = newRequests(sim);
    auto name = std::find_if(asked.begin(), asked.end(), [](const HidBytes& r) { return r[0] == 6 && r[1] == 0; });
    ASSERT_NE(name, asked.end());
    HidBytes expected = {6, 0, 17};
    expected.insert(expected.end(), kNewVersion, kNewVersion + std::strlen(kNewVersion));
    expected.resize(20, 0);
    // Inside the host app the device is told the upgrade comes from it.
    expected[19] = ::get_app_host_mode() == 0 ? 0 : 1;
    const std::uint32_t app = owner->get_app_id();
    for (int i = 0; i < 4; ++i) {
        expected.push_back(static_cast<std::uint8_t>(app >> (8 * i)));
    }
    const std::uint32_t crc = headset_plugin::compute_crc32(expected.data() + 20, 4);
    for (int i = 0; i < 4; ++i) {
        expected.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
    while (expected.back() == 0) {
        expected.pop_back();
    }
    EXPECT_EQ(*name, expected);
    EXPECT_TRUE(testing_support::eventually([&] { return !host->starting("reportUpgradableResult 1").empty(); }));

    EXPECT_EQ(::upgrade_firmware("UPG-1", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return upgrading.get_upgrade_status() == 4; }));
    settle(&sim);
    EXPECT_EQ(sim.receivedImage(), image);
    const auto progress = host->starting("reportDownloadProgress ");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "reportDownloadProgress 100");

    // Back from the reboot with the new version, the accessory reports success once more.
    sim.setVersion(kNewVersion);
    sim.send({7, 4, 1, 0});
    settle(&sim);
    EXPECT_EQ(host->upgradeResults(), std::vector<int>{0});
    EXPECT_EQ(upgrading.get_upgrade_status(), 6);
}

// A Zintra device reboots into its loader once it is told to apply the image, and a quick one can
// ask for and take the whole image and report its status before the start has returned: the
// status it meets must already be the rebooting one, so that its report ends the upgrade (met
// with the status of a started upgrade, the report reads as a finished transfer and the upgrade
// waits for a second report that never comes). The device reads the apply on its writing thread,
// which is usually slower than the start; the upgrade is marked before the apply is written, so
// the device meets the rebooting status however quick it is.
TEST_F(AccessoryUpgrade, AZintraDeviceTakesItsImageAsRebootingEvenWhenItAnswersAtOnce)
{
    set_upgrade_control(1);
    SimAccessory& sim = plug(64, "ZIN-1", {"HS-ZIN-1", "Varen Tessa", "1-2-3-4", 16});
    auto& upgrading = family("ZIN-1");
    filed("ZIN-1")->set_headset_serial("HS-ZIN-1");
    filed("ZIN-1")->set_headset_version("1-2-3-4");
    std::atomic<int> statusAtApply{-1};
    SimAccessory::UpgradeScript script;
    script.imageSize = image.size();
    script.onApply = [&] { statusAtApply = upgrading.get_upgrade_status(); };
    sim.setUpgradeScript(script);

    EXPECT_EQ(::upgrade_firmware("ZIN-1", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return upgrading.get_upgrade_status() == 6; }));
    EXPECT_EQ(statusAtApply, 2) << "the apply went out before the upgrade was marked rebooting";
    settle(&sim);
    EXPECT_EQ(sim.receivedImage(), image);
    EXPECT_EQ(host->upgradeResults(), std::vector<int>{0});
}

TEST_F(AccessoryUpgrade, DataRequestsAreAnsweredInChunksOfTheProductsSize)
{
    set_upgrade_control(1);
    SimAccessory& sim = plugUpgradable("UPG-2");
    newRequests(sim);
    EXPECT_EQ(::upgrade_firmware("UPG-2", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return family("UPG-2").get_upgrade_status() == 4; }));
    settle(&sim);
    EXPECT_EQ(dataCounts(sim), (std::vector<int>{60, 60, 42}));
}

TEST_F(AccessoryUpgrade, DirectFlowNamesTheImageAndAppliesOnTheReadyReport)
{
    set_upgrade_control(0);
    SimAccessory& sim = plugUpgradable("UPG-3");
    SimAccessory::UpgradeScript script;
    script.ownAppId = filed("UPG-3")->get_app_id();
    script.imageSize = image.size();
    sim.setUpgradeScript(script);
    newRequests(sim);

    EXPECT_EQ(::upgrade_firmware("UPG-3", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return family("UPG-3").get_upgrade_status() == 4; }));
    settle(&sim);
    const auto written = newRequests(sim);
    ASSERT_GE(written.size(), 2u);
    HidBytes name = {6, 0, 17};
    name.insert(name.end(), kNewVersion, kNewVersion + std::strlen(kNewVersion));
    EXPECT_EQ(written[0], name);
    EXPECT_EQ(written[1][0], 6);
    EXPECT_EQ(written[1][1], 5);
    EXPECT_EQ(sim.receivedImage(), image);
}

// With the setting manager's choice of upgrade locale, which the identical-image test reads.
class AccessoryIdenticalImage : public AccessoryUpgrade {
protected:
    void adjust_services(plugin_control::plugin_services& services) override { services.setting_mgmt = settings; }

    std::shared_ptr<LocaleSettingMgmt> settings = std::make_shared<LocaleSettingMgmt>(fakes.journal);
};

TEST_F(AccessoryIdenticalImage, OnlyTheRunningVersionWholeIsAnIdenticalImageAndItEndsWithOneResultInEitherMode)
{
    settings->locale = "en_US";
    struct Row {
        const char* what;
        std::string running; // the headset's version as the plug-in knows it
        bool identical;
    };
    const Row rows[] = {
        {"unknown version", "", false},
        {"equal", kNewVersion, true},
        {"image only begins with the running version", "1-2-3", false},
    };
    int plugged = 0;
    for (const Row& row : rows) {
        for (int control : {0, 1}) {
            SCOPED_TRACE(std::string(row.what) + ", control " + std::to_string(control));
            set_upgrade_control(control);
            const std::string usb = "IDN-" + std::to_string(++plugged);
            SimAccessory& sim = plugUpgradable(usb);
            filed(usb)->set_headset_version(row.running);
            auto& upgrading = family(usb);
            // The simulated accessory names no locale of its own.
            upgrading.set_locale("en_US");
            newRequests(sim);
            const std::size_t before = host->upgradeResults().size();
            EXPECT_EQ(upgrading.upgrade_firmware(imagePath(), imagePath()), 0);
            settle(&sim);
            const auto results = host->upgradeResults();
            const std::vector<int> reported(results.begin() + static_cast<long>(before), results.end());
            const auto sent = newRequests(sim);
            if (row.identical) {
                EXPECT_TRUE(sent.empty());
                EXPECT_EQ(upgrading.get_upgrade_status(), 0);
                EXPECT_EQ(reported, std::vector<int>{0});
            } else {
                // Named (direct flow) or applied (confirmed flow): the image goes to the device,
                // whose reports end the upgrade.
                const std::uint8_t second = control == 0 ? 0 : 5;
                EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const HidBytes& r) {
                    return r.size() > 1 && r[0] == 6 && r[1] == second;
                }));
            }
            upgrading.close_firmware_file();
        }
    }
}

TEST_F(AccessoryUpgrade, ReadyReportIsTakenForOwnOrWildcardAppIdsOnly)
{
    set_upgrade_control(1);
    struct row {
        SimAccessory::ReadyId id;
        bool reported;
    };
    int plugged = 0;
    for (const auto& [id, reported] : {row{SimAccessory::ReadyId::Own, true}, row{SimAccessory::ReadyId::Zero, true},
                                        row{SimAccessory::ReadyId::Any, true},
                                        row{SimAccessory::ReadyId::Foreign, false}}) {
        const std::string serial = "RDY-" + std::to_string(++plugged);
        SimAccessory::UpgradeScript script;
        script.readyId = id;
        SimAccessory& sim = plugUpgradable(serial, script);
        const auto before = host->starting("reportUpgradableResult 1").size();
        family(serial).check_firmware_upgradable("", kNewVersion, "", "en_US");
        settle(&sim);
        if (reported) {
            EXPECT_TRUE(testing_support::eventually(
                [&] { return host->starting("reportUpgradableResult 1").size() == before + 1; }))
                << serial;
        } else {
            mgr->post_device_task("test.drain", [] { return true; });
            drainWorker();
            EXPECT_EQ(host->starting("reportUpgradableResult 1").size(), before) << serial;
            EXPECT_TRUE(family(serial).is_upgrade_requested());
        }
    }
}

TEST_F(AccessoryUpgrade, StatusReportsCountOnlyWithTheirLengthAndAppIds)
{
    set_upgrade_control(1);
    SimAccessory& sim = plugUpgradable("STS-1");
    const std::uint32_t own = filed("STS-1")->get_app_id();
    auto with_id_at = [](int declared, int offset, std::uint32_t id) {
        HidBytes report(64, 0);
        report[0] = 7;
        report[1] = 4;
        report[2] = static_cast<std::uint8_t>(declared);
        report[3] = 3; // "ERROR."
        for (int i = 0; i < 4; ++i) {
            report[offset + i] = static_cast<std::uint8_t>(id >> (8 * i));
        }
        return report;
    };
    struct row {
        const char* what;
        HidBytes report;
        bool counted;
    };
    const row rows[] = {
        {"length 3", {7, 4, 3, 3}, false},
        {"length 1", {7, 4, 1, 3}, true},
        {"own id after the message", with_id_at(5, 8, own), true},
        {"own id at byte 19", with_id_at(5, 19, own), true},
        {"wildcard after the message", with_id_at(5, 8, 0xFFFFFFFFu), true},
        {"another host's id", with_id_at(5, 8, own + 1), false},
        {"length 42", with_id_at(42, 45, own), false},
    };
    for (const auto& [what, report, counted] : rows) {
        const auto before = host->upgradeResults().size();
        sim.send(report);
        settle(&sim);
        EXPECT_EQ(host->upgradeResults().size(), before + (counted ? 1 : 0)) << what;
    }
}

TEST_F(AccessoryUpgrade, FailedPreprocessingDoesNotBlockTheNextStart)
{
    set_upgrade_control(1);
    SimAccessory& sim = plugUpgradable("PRE-1");
    auto& upgrading = family("PRE-1");
    EXPECT_EQ(upgrading.upgrade_firmware((folder.path() / "missing.bin").string(), ""), -1);
    EXPECT_EQ(upgrading.get_upgrade_status(), 0);
    EXPECT_EQ(::upgrade_firmware("PRE-1", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return upgrading.get_upgrade_status() == 4; }));
    settle(&sim);
    EXPECT_EQ(sim.receivedImage(), image);
}

TEST_F(AccessoryUpgrade, HeadsetLeavingRangeClearsItsIdentity)
{
    SimAccessory& sim = plugUpgradable("LNK-1");
    auto owner = filed("LNK-1");
    ASSERT_FALSE(owner->get_headset_serial().empty());
    sim.send({7, 8, 1, 2});
    settle(&sim);
    EXPECT_EQ(owner->get_headset_serial(), "");
    EXPECT_EQ(owner->get_headset_version(), "");
    EXPECT_TRUE(host->upgradeResults().empty());
}

TEST_F(AccessoryUpgrade, ARetriedDirectFlowTakesItsReadyReportAgain)
{
    set_upgrade_control(0);
    SimAccessory& sim = plugUpgradable("RTY-1");
    SimAccessory::UpgradeScript script;
    script.ownAppId = filed("RTY-1")->get_app_id();
    script.imageSize = image.size();
    sim.setUpgradeScript(script);
    auto& upgrading = family("RTY-1");
    EXPECT_EQ(::upgrade_firmware("RTY-1", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return upgrading.get_upgrade_status() == 4; }));
    // The device reports success after its reboot; the next upgrade starts from scratch.
    sim.send({7, 4, 1, 0});
    settle(&sim);
    ASSERT_EQ(upgrading.get_upgrade_status(), 6);
    sim.setUpgradeScript(script);
    newRequests(sim);

    EXPECT_EQ(::upgrade_firmware("RTY-1", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return upgrading.get_upgrade_status() == 4; }));
    settle(&sim);
    EXPECT_EQ(sim.receivedImage(), image);
}

TEST_F(AccessoryUpgrade, ProgressOfALargeImageIsItsShareOfTheFile)
{
    SimAccessory& sim = plugUpgradable("BIG-1");
    // Unscripted from here: data reports are taken and not answered.
    (void)sim;
    const auto big = folder.path() / "big.bin";
    {
        std::ofstream file(big, std::ios::binary);
        file.write("\0\0\0\0" "9-9-9-9", 11);
    }
    std::filesystem::resize_file(big, 50'000'000); // sparse: no disk is written
    auto& upgrading = family("BIG-1");
    std::vector<std::uint8_t> version;
    ASSERT_EQ(upgrading.preprocess_firmware(big.string(), version), 0);
    // 45,000,000 x 100 does not fit 32 bits.
    EXPECT_EQ(upgrading.handle_data_req(45'000'000, 8), 0);
    EXPECT_TRUE(testing_support::eventually(
        [&] { return !host->starting("reportDownloadProgress 90").empty(); }));
    upgrading.close_firmware_file();
}

TEST_F(AccessoryUpgrade, HeadsetLeavingRangeDuringAnOfferedUpgradeIsReportedRemovedOnceUnlessWired)
{
    plugin_control::multiple_upgrade_enabled = true;
    struct row {
        const char* connection;
        bool reported;
    };
    int plugged = 0;
    for (const auto& [connection, reported] : {row{"Bluetooth", true}, row{"Wired", false}}) {
        const std::string usb = "OUT-" + std::to_string(++plugged);
        SimAccessory& sim = plugUpgradable(usb);
        const std::string headset = filed(usb)->get_headset_serial();
        fakes.setting_mgmt->offerUpgrade(headset, connection);
        for (int report = 0; report < 2; ++report) {
            sim.send({7, 8, 1, 2});
            settle(&sim);
        }
        const auto results = fakes.journal->only({"setting.reportUpgradeResult " + headset});
        EXPECT_EQ(results.size(), reported ? 1u : 0u) << connection;
        if (reported) {
            EXPECT_EQ(results.front(), "setting.reportUpgradeResult " + headset + " -3");
            EXPECT_EQ(fakes.journal->only({"setting.remove_upgrade_data " + headset}).size(), 1u);
        }
        EXPECT_EQ(filed(usb)->get_headset_serial(), "") << connection;
    }
}

TEST_F(AccessoryUpgrade, EachStatusCodeReportsAndLeavesTheUpgradeAsTheDeviceMeansIt)
{
    SimAccessory& sim = plug(60, "CODE-1", {"HS-CODE-1", "Varen Tessa", "1-2-3-4", 16});
    auto& upgrading = family("CODE-1");
    struct row {
        int code;
        int control;
        int statusBefore;
        std::vector<int> results;
        int statusAfter;
        bool deniedToHost;
    };
    const row rows[] = {
        // Success of the transfer: the device still has to come back, so nothing is final yet.
        {0, 1, 3, {}, 4, false},
        // Success after the reboot.
        {0, 1, 4, {0}, 6, false},
        {1, 1, 3, {1}, 0, false},
        {2, 1, 4, {2}, 0, false},
        {3, 1, 3, {3}, 0, false},
        {4, 1, 3, {4}, 0, false},
        {5, 1, 3, {5}, 0, false},
        {6, 1, 3, {6}, 0, false},
        {7, 1, 3, {7}, 0, true},
        {7, 2, 3, {}, 0, false},
        // Unknown to the host and not an end: the upgrade goes on.
        {16, 1, 3, {}, 3, false},
        {9, 1, 3, {9}, 0, false},
    };
    for (const auto& [code, control, statusBefore, results, statusAfter, deniedToHost] : rows) {
        SCOPED_TRACE("code " + std::to_string(code) + " control " + std::to_string(control) + " status " +
                     std::to_string(statusBefore));
        set_upgrade_control(control);
        upgrading.set_upgrade_status(statusBefore);
        const auto resultsBefore = host->upgradeResults().size();
        const auto deniedBefore = host->starting("reportUpgradableResult 0").size();
        const auto fullBefore = host->starting("reportDownloadProgress 100").size();
        sim.send({7, 4, 1, static_cast<std::uint8_t>(code)});
        settle(&sim);
        const auto all = host->upgradeResults();
        EXPECT_EQ(std::vector<int>(all.begin() + static_cast<long>(resultsBefore), all.end()), results);
        EXPECT_EQ(upgrading.get_upgrade_status(), statusAfter);
        EXPECT_EQ(host->starting("reportUpgradableResult 0").size(), deniedBefore + (deniedToHost ? 1 : 0));
        EXPECT_EQ(host->starting("reportDownloadProgress 100").size(),
                  fullBefore + (code == 0 && statusBefore == 3 ? 1 : 0));
    }
}

TEST_F(AccessoryUpgrade, ARestartWithinTheIgnoreWatchIsNotEndedByIt)
{
    set_upgrade_control(0);
    // Unscripted: the accessory answers none of the upgrade reports by itself.
    SimAccessory& sim = plug(60, "IGN-2", {"HS-IGN-2", "Varen Tessa", "1-2-3-4", 16});
    auto& upgrading = family("IGN-2");
    ASSERT_EQ(::upgrade_firmware("IGN-2", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    // The watcher of the ignore waits until the upgrade was started again.
    family_tests::HeldPause watch(std::chrono::milliseconds(200));
    sim.send({7, 4, 1, 7});
    ASSERT_TRUE(watch.waitHeld());
    ASSERT_TRUE(sim.device().waitForIdleReaders());
    // As a failure report of the device would, something made the upgrade idle: a new start is
    // taken (while one is "started", a start is refused as already in progress).
    upgrading.set_upgrade_status(0);
    ASSERT_EQ(::upgrade_firmware("IGN-2", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    watch.release();
    ASSERT_TRUE(testing_support::eventually([&] { return upgrading.family_threads_running() == 0; }));
    settle(&sim);
    EXPECT_TRUE(host->upgradeResults().empty());
    EXPECT_EQ(upgrading.get_upgrade_status(), 3);
}

TEST_F(AccessoryUpgrade, StoppingWhileAnIgnoreIsWatchedEndsTheWatcherAndTheNextHostHearsNothing)
{
    set_upgrade_control(0);
    SimAccessory& sim = plug(60, "IGN-3", {"HS-IGN-3", "Varen Tessa", "1-2-3-4", 16});
    ASSERT_EQ(::upgrade_firmware("IGN-3", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    // Real waits from here: the watcher waits 200 ms for a ready report, and is stopped in that
    // wait (or has reported to the old host).
    headset_plugin::set_pause_function({});
    sim.send({7, 4, 1, 7});
    settle(&sim);
    stopMidUpgradeAndStartAgain(sim.device());
}

TEST_F(AccessoryUpgrade, IgnoreInTheDirectFlowEndsTheUpgradeOnlyWithoutAReadyReport)
{
    set_upgrade_control(0);
    // Unscripted: the accessory answers none of the upgrade reports by itself.
    SimAccessory& sim = plug(60, "IGN-1", {"HS-IGN-1", "Varen Tessa", "1-2-3-4", 16});
    auto& upgrading = family("IGN-1");

    // Without a ready report the ignore is for another host's upgrade of this device: ours ends.
    ASSERT_EQ(::upgrade_firmware("IGN-1", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    EXPECT_EQ(upgrading.get_upgrade_status(), 3);
    sim.send({7, 4, 1, 7});
    settle(&sim);
    EXPECT_TRUE(testing_support::eventually([&] { return host->upgradeResults() == std::vector<int>{7}; }));
    EXPECT_TRUE(testing_support::eventually([&] { return upgrading.get_upgrade_status() == 0; }));
    ::rmv_file_path("IGN-1");
    ::rmv_file_path("HS-IGN-1");

    // After a ready report the device accepted ours: the ignore changes nothing and the image
    // stays open for the data requests.
    ASSERT_EQ(::upgrade_firmware("IGN-1", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    sim.send(SimAccessory::readyReport(0));
    settle(&sim);
    sim.send({7, 4, 1, 7});
    settle(&sim);
    EXPECT_EQ(upgrading.get_upgrade_status(), 3);
    newRequests(sim);
    sim.send({7, 3, 8, 0, 0, 0, 0, 10, 0, 0, 0});
    // The transfer runs on the family's own worker, which settling does not wait for.
    std::vector<int> counts;
    EXPECT_TRUE(testing_support::eventually([&] {
        const auto more = dataCounts(sim);
        counts.insert(counts.end(), more.begin(), more.end());
        return !counts.empty();
    }));
    settle(&sim);
    const auto late = dataCounts(sim);
    counts.insert(counts.end(), late.begin(), late.end());
    EXPECT_EQ(counts, std::vector<int>{14});
    EXPECT_EQ(host->upgradeResults(), std::vector<int>{7});
}

TEST_F(AccessoryUpgrade, DeviceBackWithTheTargetVersionReportsSuccessOnce)
{
    set_upgrade_control(1);
    struct row {
        const char* what;
        int product;
        int deviceType;
        bool bySerial;
        const char* target;   // the version the upgrade takes the device to
        const char* reported; // the version report it comes back with (none when by serial)
        bool success;
        int statusAfter;
    };
    const row rows[] = {
        {"zintra version", 64, 16, false, kNewVersion, kNewVersion, true, 6},
        // The serial report leaves the upgrade status to the version report.
        {"zintra serial", 64, 16, true, "1-2-3-4", "", true, 3},
        {"zintra other version", 64, 16, false, kNewVersion, "1-2-3-6", false, 3},
        {"camera version", 35, 32, false, kNewVersion, kNewVersion, true, 6},
        {"camera serial", 37, 32, true, "1-2-3-4", "", true, 6},
        {"camera other version", 35, 32, false, kNewVersion, "1-2-3-6", false, 3},
        {"headset version", 60, 16, false, kNewVersion, kNewVersion, false, 3},
    };
    int plugged = 0;
    for (const auto& [what, product, deviceType, bySerial, target, reported, success, statusAfter] : rows) {
        SCOPED_TRACE(what);
        const std::string usb = "BACK-" + std::to_string(++plugged);
        SimAccessory& sim = plug(product, usb, {"HS-" + usb, "Varen Tessa", "1-2-3-4", deviceType});
        auto& upgrading = family(usb);
        // A Zintra device does not tell its identity on its own when it is opened.
        filed(usb)->set_headset_serial("HS-" + usb);
        filed(usb)->set_headset_version("1-2-3-4");
        upgrading.set_upgrade_status(3);
        // The headset serial the device comes back with, and the version it is being taken to.
        const std::string headset = bySerial ? "HS-NEW-" + usb : "HS-" + usb;
        mgr->add_file_path(headset, imagePath());
        mgr->add_version_upg_to(headset, target);
        const auto before = host->upgradeResults().size();
        auto back = [&, bySerial = bySerial, reported = reported] {
            if (bySerial) {
                HidBytes report = {7, 9, static_cast<std::uint8_t>(headset.size())};
                report.insert(report.end(), headset.begin(), headset.end());
                sim.send(report);
            } else {
                const std::string version = reported;
                HidBytes report = {7, 6, static_cast<std::uint8_t>(version.size())};
                report.insert(report.end(), version.begin(), version.end());
                sim.send(report);
            }
            settle(&sim);
        };
        back();
        if (success) {
            EXPECT_TRUE(testing_support::eventually([&] { return host->upgradeResults().size() == before + 1; }));
            EXPECT_TRUE(testing_support::eventually([&, statusAfter = statusAfter] { return upgrading.get_upgrade_status() == statusAfter; }));
        }
        // The camera's confirmation thread ends the upgrade for the manager before it reports.
        ::rmv_file_path(headset);
        // The record is gone once read: the same report again, on a device that lost and
        // regained the identity, reports nothing more.
        mgr->add_file_path(headset, imagePath());
        if (bySerial) {
            filed(usb)->set_headset_serial("");
        } else {
            filed(usb)->set_headset_version("");
        }
        back();
        mgr->post_device_task("test.drain", [] { return true; });
        drainWorker();
        EXPECT_EQ(host->upgradeResults().size(), before + (success ? 1 : 0));
        EXPECT_EQ(upgrading.get_upgrade_status(), statusAfter);
        ::rmv_file_path(headset);
    }
}

TEST_F(AccessoryUpgrade, LoaderTakesItsSecondPackageAfterWritingTheFirst)
{
    set_upgrade_control(1);
    // A device in its loader: it is upgraded under its own serial.
    SimAccessory& sim = plug(65, "OTP-1", {"HS-OTP-1", "Varen Tessa", "1-2-3-4", 16});
    SimAccessory::UpgradeScript script;
    script.imageSize = image.size();
    sim.setUpgradeScript(script);
    auto& upgrading = family("OTP-1");
    ASSERT_TRUE(filed("OTP-1")->is_in_otp());
    newRequests(sim);
    pauses->taken();

    EXPECT_EQ(::upgrade_firmware("OTP-1", imagePath().c_str(), plugin_fakes::file_sha256(imagePath()).c_str()), 0);
    ASSERT_TRUE(testing_support::eventually([&] { return upgrading.get_upgrade_status() == 4; }));
    settle(&sim);
    // The first package is 56 bytes; the wait for the loader (passed at once here, eight seconds on
    // a device) comes before the rest, which goes on from where the first package ended.
    const auto waited = pauses->taken();
    EXPECT_EQ(std::count(waited.begin(), waited.end(), 8000), 1);
    EXPECT_EQ(dataCounts(sim), (std::vector<int>{60, 60, 42}));
    EXPECT_EQ(sim.receivedImage(), image);
}

} // namespace
} // namespace accessory_tests

// A px package is checked, announced or applied, streamed to the base on its data requests with
// weighted progress, and found successful by the versions the base and headset run afterwards.

#include "px_fixture.h"

#include "control/flat_device_api.h"
#include "families/common/device_helpers.h"
#include "testing/TempDataFolder.h"

#include <gmock/gmock.h>

#include <fstream>

namespace {

using namespace px_tests;
using headset_plugin::px_device;
using headset_plugin::px_weights;
using ::testing::ElementsAre;

// One entry of a package's part list. Type 1 carries the headset's target version and type 2 the
// Bluetooth target; the tests use type 9 for an entry to be skipped.
struct Part {
    std::uint32_t type;
    std::string version;
};

// A package file: magic, version, part entries, then `payload` counting bytes.
HidBytes package_bytes(std::uint32_t magic, const std::string& version, const std::vector<Part>& parts,
                       std::size_t payload = 0)
{
    // The header is 20 bytes: the magic in bytes 0 to 3, low byte first, the version from byte 4
    // and the part count in byte 19. That leaves 15 bytes for the version, which callers must not
    // exceed.
    HidBytes bytes(20, 0);
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(magic >> (8 * i));
    }
    std::copy(version.begin(), version.end(), bytes.begin() + 4);
    bytes[19] = static_cast<std::uint8_t>(parts.size());
    for (const auto& part : parts) {
        // An entry is 28 bytes, with the type in the first four, low byte first, and the version
        // from byte 12, which leaves 16 bytes for it. The bytes between stay zero.
        HidBytes entry(28, 0);
        for (int i = 0; i < 4; ++i) {
            entry[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(part.type >> (8 * i));
        }
        std::copy(part.version.begin(), part.version.end(), entry.begin() + 12);
        bytes.insert(bytes.end(), entry.begin(), entry.end());
    }
    for (std::size_t i = 0; i < payload; ++i) {
        // The pattern runs 5, 18, 31 and so on and repeats only after 256 bytes, so pieces that
        // arrive swapped or shifted do not compare equal to the file.
        bytes.push_back(static_cast<std::uint8_t>(i * 13 + 5));
    }
    return bytes;
}

// The upgrade control is a setting outside the fixture's objects that tests here change, so its
// value is saved before each test and put back afterwards; otherwise one test's flow would leak
// into the next.
class PxUpgrade : public PxFixture {
protected:
    void SetUp() override
    {
        PxFixture::SetUp();
        previousControl = get_upgrade_control();
    }
    void TearDown() override
    {
        set_upgrade_control(previousControl);
        PxFixture::TearDown();
    }

    std::string write(const std::string& name, const HidBytes& bytes)
    {
        const auto path = folder.path() / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and can be read as soon as the path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // The file measures 20 + 3 * 28 = 104 bytes plus the payload. Its version 3-0-0 differs from
    // the 2-1-0 the simulated base runs by default, so it counts as a real upgrade.
    std::string good(std::size_t payload = 0)
    {
        return write("good.px", package_bytes(headset_plugin::kPxPackageMagic, "3-0-0",
                                              {{1, "HS-2-0"}, {2, "BT-2-0"}, {9, "skipped"}}, payload));
    }

    testing_support::TempDataFolder folder;
    int previousControl = 1;
};

TEST(PxWeights, WeightsProgressAndPercentages)
{
    // By default the headset's share is 0.6 and the other parts make up 0.4, so headset progress
    // 50 gives 40 + 0.6 * 50 = 70.
    const px_weights standard;
    EXPECT_EQ(headset_total_progress(standard, 50), 70);
    EXPECT_EQ(headset_total_progress(standard, 0), 40);
    EXPECT_EQ(headset_total_progress(standard, 100), 100);
    // Flags 3 keep base and headset and drop Bluetooth. The kept weights are scaled up to 1 again
    // in the same proportion, which gives 0.25 and 0.75. Progress 50 is then 25 + 37.5 = 62.5, cut
    // to 62.
    const px_weights two = headset_plugin::apply_weight_flags(standard, 3);
    EXPECT_FLOAT_EQ(two.base, 0.25F);
    EXPECT_FLOAT_EQ(two.headset, 0.75F);
    EXPECT_FLOAT_EQ(two.bt, 0.0F);
    EXPECT_EQ(headset_total_progress(two, 50), 62);
    const px_weights none = headset_plugin::apply_weight_flags(two, 0);
    EXPECT_FLOAT_EQ(none.base, 0.25F) << "a report clearing every part keeps the weights";
    EXPECT_FLOAT_EQ(none.headset, 0.75F);
    const px_weights all = headset_plugin::apply_weight_flags(standard, 7);
    EXPECT_FLOAT_EQ(all.headset, 0.6F);
    // offset × 100 would wrap in 32 bits.
    EXPECT_EQ(headset_plugin::sent_percent(3'000'000'000ULL, 4'000'000'000LL), 75);
    // An empty total must give 0 instead of a division by zero.
    EXPECT_EQ(headset_plugin::sent_percent(10, 0), 0);
}

TEST_F(PxUpgrade, PackageChecksReadTheHeaderAndParts)
{
    plug({}, "Varen 300"); // running version 2-1-0
    auto& family = px();
    struct Row {
        const char* what;
        HidBytes bytes;
        int result;
        std::string version; // what the version buffer holds
        bool open;
    };
    HidBytes cut_short = package_bytes(headset_plugin::kPxPackageMagic, "3-0-0", {{1, "HS-2-0"}});
    // The full file is 20 + 28 = 48 bytes. At 30 the header is whole and promises one part, but
    // only 10 bytes of that entry remain.
    cut_short.resize(30);
    // Result 0 covers two cases: a package to install, which leaves the file open and the version
    // filled in, and one equal to the running version, which leaves the file closed and the
    // version empty. Callers have to look beyond the result to tell them apart.
    const std::vector<Row> rows = {
        {"good", package_bytes(headset_plugin::kPxPackageMagic, "3-0-0", {{1, "HS-2-0"}, {2, "BT-2-0"}}), 0, "3-0-0", true},
        {"bad magic, even with the running version", package_bytes(0x12345678, "2-1-0", {}), -1, "", false},
        {"same version", package_bytes(headset_plugin::kPxPackageMagic, "2-1-0", {{1, "HS-2-0"}}), 0, "", false},
        {"longer version is not the same", package_bytes(headset_plugin::kPxPackageMagic, "2-1-00", {}), 0, "2-1-00", true},
        {"entries cut short", cut_short, -1, "", false},
        {"header cut short", HidBytes(10, 1), -1, "", false},
    };
    for (const auto& row : rows) {
        std::vector<std::uint8_t> version;
        EXPECT_EQ(family.preprocess_firmware(write("p.px", row.bytes), version), row.result) << row.what;
        // Reading the buffer as a C string relies on a terminator being there even when the
        // package was refused, so an empty version is a buffer with a zero and not an empty
        // buffer.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(version.data())), row.version) << row.what;
        EXPECT_EQ(family.is_firmware_open(), row.open) << row.what;
        // Rows that succeed leave the file open; closing it keeps one row's state from answering
        // for the next.
        family.close_firmware_file();
    }
    std::vector<std::uint8_t> version;
    EXPECT_EQ(family.preprocess_firmware("", version), -1);
    EXPECT_EQ(family.preprocess_firmware((folder.path() / "missing").string(), version), -1);
    ASSERT_EQ(family.preprocess_firmware(good(), version), 0);
    EXPECT_EQ(family.headset_target_version(), "HS-2-0");
    EXPECT_EQ(family.bt_target_version(), "BT-2-0");
}

TEST_F(PxUpgrade, IdenticalPackageReportsSuccessAndStartsNothing)
{
    plug({}, "Varen 300");
    auto& family = px();
    // Both control modes run against the same host, so results add up: one is expected after mode
    // 0 and two after mode 1. Nothing may be written to the base in either.
    for (int control : {0, 1}) {
        set_upgrade_control(control);
        newRequests();
        const auto path = write("same.px", package_bytes(headset_plugin::kPxPackageMagic, "2-1-0", {{1, "HS"}}, 100));
        EXPECT_EQ(family.upgrade_firmware(path, path), 0);
        ASSERT_TRUE(testing_support::eventually(
            [&] { return host->upgradeResults().size() == static_cast<std::size_t>(control + 1); }));
        EXPECT_EQ(host->upgradeResults().back(), 0);
        EXPECT_EQ(family.get_upgrade_status(), 0);
        EXPECT_TRUE(newRequests().empty()) << "control " << control;
    }
}

TEST_F(PxUpgrade, UnknownOrPrefixRunningVersionNeverMakesAPackageCurrent)
{
    // The package brings 3-0-0; neither an unknown version nor one the package's only begins with
    // is the running one.
    for (const std::string running : {"", "3-0"}) {
        SCOPED_TRACE("running '" + running + "'");
        SimPxBase::Options options;
        options.version = running;
        plug(options, "Varen 300");
        // The version is set on the device as well as on the simulated base, so the comparison
        // runs against exactly the text of this round.
        owner()->set_headset_version(running);
        std::vector<std::uint8_t> version;
        EXPECT_EQ(px().preprocess_firmware(good(), version), 0);
        EXPECT_TRUE(px().is_firmware_open());
        px().close_firmware_file();
    }
}

TEST_F(PxUpgrade, DirectFlowStreamsThePackageOnTheBasesRequestWithEvenProgress)
{
    set_upgrade_control(0);
    SimPxBase& base = plug({}, "Varen 300");
    auto& family = px();
    // Header and three entries take 104 bytes, so a payload of 896 makes the file exactly 1000
    // bytes, the length the base's script asks for on the next line.
    const auto path = good(1000 - 20 - 3 * 28);
    base.setUpgradeScript({true, 0, 1000, 0});
    mgr->add_file_path(lastSerial, path);
    // Reports written while the base was being set up are taken out here, so the ones read later
    // belong to the upgrade.
    newRequests();
    ASSERT_EQ(family.upgrade_firmware(path, path), 0);
    // Started; the scripted base answers the announcement on its own reader, so it may have
    // accepted already.
    EXPECT_THAT(family.get_upgrade_status(),
                ::testing::AnyOf(px_device::kUpgradeStarted, px_device::kUpgradeAccepted));
    // Announcement → ready → apply → one data request for the whole package → status 0.
    ASSERT_TRUE(testing_support::eventually([&] { return family.get_upgrade_status() == px_device::kUpgradeAccepted; }));
    // The package is written on a thread of its own. Joining it and then settling makes sure that
    // the last pieces have been sent and handled before the reports are examined.
    family.join_writing_thread();
    settle();
    std::vector<HidBytes> written;
    for (const auto& report : newRequests()) {
        // At protocol version 0 the status thread also writes its requests for the status text, so
        // only reports with id 6 are kept for checking the order.
        if (report[0] == 6) {
            written.push_back(report);
        }
    }
    ASSERT_FALSE(written.empty());
    HidBytes announcement = {6, 0, 17, '3', '-', '0', '-', '0'};
    EXPECT_EQ(written.front(), announcement);
    EXPECT_TRUE(has(written, {6, 5}));
    std::ifstream file(path, std::ios::binary);
    const HidBytes content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(base.receivedPackage(), content);
    // Each pair is a report's kind and its offset in the package. After one report of kind 2 at
    // offset 0, the pieces of kind 1 advance by 56 bytes: 0, 56, 112.
    const auto reports = base.dataReports();
    ASSERT_GE(reports.size(), 4U);
    EXPECT_EQ(reports[0], std::make_pair(2, 0U));
    EXPECT_EQ(reports[1], std::make_pair(1, 0U));
    EXPECT_EQ(reports[2], std::make_pair(1, 56U));
    EXPECT_EQ(reports[3], std::make_pair(1, 112U));
    // Progress goes out at even percentages of the base's share only, then the base's share.
    std::vector<int> progress;
    // The whole package sent is 100 percent of the base's part, which weighs 0.2 in the total.
    // Values therefore stop at 20, and the rest is left for the other parts.
    for (const auto& line : host->starting("reportDownloadProgress ")) {
        progress.push_back(std::stoi(line.substr(std::string("reportDownloadProgress ").size())));
    }
    ASSERT_FALSE(progress.empty());
    for (int percent : progress) {
        EXPECT_LE(percent, 20);
    }
    EXPECT_EQ(progress.back(), 20);
    EXPECT_FALSE(family.is_firmware_open()) << "status 0 ends the transfer";
    // A data request with the file closed is ignored.
    newRequests();
    base.send(SimPxBase::dataRequest(0, 56));
    settle();
    EXPECT_TRUE(newRequests().empty());
}

TEST_F(PxUpgrade, HeadsetProgressAndWeightsMakeTheTotal)
{
    SimPxBase& base = plug({}, "Varen 300");
    mgr->add_file_path(lastSerial, good());
    base.send(SimPxBase::headsetProgress(50));
    settle();
    EXPECT_EQ(px().total_progress(), 70);
    // The weights have to arrive before the progress report they apply to. The same headset
    // progress of 50 then gives a lower total than it did under the default weights.
    base.send(SimPxBase::weights(3));
    base.send(SimPxBase::headsetProgress(50));
    settle();
    EXPECT_EQ(px().total_progress(), 62);
    EXPECT_TRUE(host->waitFor("reportDownloadProgress 62"));
}

TEST_F(PxUpgrade, ConfirmedFlowAppliesAtOnceAndReportsTheBasesError)
{
    set_upgrade_control(1);
    SimPxBase& base = plug({}, "Varen 300");
    auto& family = px();
    const auto path = good(200);
    mgr->add_file_path(lastSerial, path);
    newRequests();
    ASSERT_EQ(family.upgrade_firmware(path, path), 0);
    // No wait is needed, because the request to apply has gone out by the time upgrade_firmware
    // returns. In this mode it is the first report, with no announcement before it.
    const auto written = newRequests();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), (HidBytes{6, 5}));
    base.send(SimPxBase::statusReport(5, 0));
    ASSERT_TRUE(host->waitFor("reportFirmwareUpgradeResult 5"));
    // The host hears the result before the reader has finished with the report, so the status and
    // the closed file are checked after settling.
    settle();
    EXPECT_EQ(family.get_upgrade_status(), px_device::kUpgradeError);
    EXPECT_FALSE(family.is_firmware_open());
    // A status report too short to say anything is ignored.
    const std::uint8_t cut[] = {7, 4, 1};
    // The three bytes are handed over directly and end before a status could be read, so the 5
    // from the earlier report must remain.
    family.handle_upgrade(cut, 3);
    EXPECT_EQ(family.px_upgrade_status(), 5);
}

TEST_F(PxUpgrade, StoppingWhileAnIgnoreIsWatchedEndsTheWatcherAndTheNextHostHearsNothing)
{
    set_upgrade_control(0);
    SimPxBase& base = plug({}, "Varen 300");
    const auto path = good(100);
    ASSERT_EQ(px().upgrade_firmware(path, path), 0);
    // Real waits from here: the watcher waits 200 ms for a ready report, and is stopped in that
    // wait (or has reported to the old host).
    headset_plugin::set_pause_function({});
    base.send(SimPxBase::statusReport(7, 0));
    // The reader has to be through with the ignore report before the stop; otherwise there might
    // be no watcher yet for the stop to end.
    ASSERT_TRUE(base.device().waitForIdleReaders());
    stopMidUpgradeAndStartAgain(base.device());
}

TEST_F(PxUpgrade, IgnoreWithoutReadyIsAnotherClientsAndHeadsetDoneEndsAConfirmedUpgrade)
{
    set_upgrade_control(0);
    SimPxBase& base = plug({}, "Varen 300");
    auto& family = px();
    const auto path = good(100);
    ASSERT_EQ(family.upgrade_firmware(path, path), 0);
    // No ready report came: the ignore is taken as meant for another client.
    base.send(SimPxBase::statusReport(7, 0));
    ASSERT_TRUE(host->waitFor("reportFirmwareUpgradeResult 7"));
    // The result goes out before the reader closes the file.
    ASSERT_TRUE(base.device().waitForIdleReaders());
    EXPECT_FALSE(family.is_firmware_open());

    // In control mode 1 the headset's "done" ends the upgrade once, with success.
    set_upgrade_control(1);
    ASSERT_EQ(family.upgrade_firmware(path, path), 0);
    mgr->add_file_path(lastSerial, path);
    // The base's success alone gives the host no result in this mode. The headset's state 3 moves
    // the upgrade to its headset stage, and state 4 finishes it.
    base.send(SimPxBase::statusReport(0, 0));
    base.send(SimPxBase::headsetStatus(3, 1));
    settle();
    EXPECT_EQ(family.get_upgrade_status(), px_device::kUpgradeHeadset);
    base.send(SimPxBase::headsetStatus(4, 1));
    // The repeated "done" must not be reported again. Settling before the count lets this second
    // report be handled, and the first half of the test gave result 7, so exactly one 0 is
    // expected.
    base.send(SimPxBase::headsetStatus(4, 1));
    ASSERT_TRUE(host->waitFor("reportFirmwareUpgradeResult 0"));
    settle();
    EXPECT_EQ(family.get_upgrade_status(), px_device::kUpgradeDone);
    const auto results = host->upgradeResults();
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 1);
}

TEST_F(PxUpgrade, BusyBaseReportsOneAndSendsNothing)
{
    SimPxBase& base = plug({}, "Varen 300");
    // This report marks the base as busy before the upgrade is asked for. The call below still
    // returns 0, and the refusal reaches the host as result 1 with nothing written.
    base.send({7, 7, 1, 1});
    settle();
    newRequests();
    EXPECT_EQ(px().upgrade_firmware(good(), ""), 0);
    EXPECT_TRUE(host->waitFor("reportFirmwareUpgradeResult 1"));
    EXPECT_TRUE(newRequests().empty());
}

TEST_F(PxUpgrade, AnnouncementCarriesTheTargetAndSkipsTheRunningVersion)
{
    plug({}, "Varen 300");
    auto& family = px();
    newRequests();
    // Only the upgrade source is written (the device's source is not known to be 0).
    auto upgradeReports = [&] {
        std::vector<HidBytes> kept;
        for (const auto& report : newRequests()) {
            // Reports starting with 0x20 are the protocol version 2 form and do not belong to the
            // announcement, so they are left out of the count.
            if (report[0] != 0x20) {
                kept.push_back(report);
            }
        }
        return kept;
    };
    // The call returns 1 for the running version and for a new one alike. The difference shows in
    // what is written: nothing for 2-1-0, two reports for 3-0-0.
    EXPECT_EQ(family.check_firmware_upgradable("m", "2-1-0", "", "en_US"), 1);
    EXPECT_TRUE(upgradeReports().empty());
    EXPECT_EQ(family.check_firmware_upgradable("m", "3-0-0", "", "en_US"), 1);
    const auto written = upgradeReports();
    ASSERT_EQ(written.size(), 2U);
    // Report 12 with command 0, GET_INFO; its trailing zeros are not kept in the recorded request.
    // The information is asked for before the announcement.
    EXPECT_EQ(written[0], (HidBytes{12}));
    // Inside the host program the source flag (byte 19) says the cloud is the source.
    HidBytes announcement = {6, 0, 17, '3', '-', '0', '-', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(written[1], announcement);
    EXPECT_TRUE(family.is_upgrade_requested());
}

TEST_F(PxUpgrade, MultiClientBaseAnswersOnlyThisApplicationsId)
{
    set_upgrade_control(1);
    SimPxBase::Options options;
    options.protocolVersion = 2;
    // The management capabilities are answered during setup, so the base knows them from the start.
    SimPxBase& base = plugWith(options, [](SimPxBase& sim) { sim.setManagementCapabilities({3}); });
    auto& family = px();
    ASSERT_TRUE(family.is_multi_client_upg_supported());
    const std::uint32_t app = owner()->get_app_id();
    newRequests();
    EXPECT_EQ(family.check_firmware_upgradable("m", "3-0-0", "", "en_US"), 1);
    HidBytes announcement;
    for (const auto& report : newRequests()) {
        if (report[0] == 6) {
            announcement = report;
        }
    }
    // The recorded request may be shorter than the report, so zeros are put back up to 63 bytes
    // before fixed positions are read.
    announcement.resize(63, 0);
    const HidBytes appBytes = SimPxBase::appIdBytes(app);
    // The application id fills bytes 20 to 23, and bytes 24 to 27 hold the CRC-32 of those four
    // bytes, stored in the same byte order as the id.
    EXPECT_EQ(HidBytes(announcement.begin() + 20, announcement.begin() + 24), appBytes);
    const std::uint32_t crc = headset_plugin::compute_crc32(appBytes.data(), 4);
    EXPECT_EQ(HidBytes(announcement.begin() + 24, announcement.begin() + 28), SimPxBase::appIdBytes(crc));

    base.send(SimPxBase::readyReport(app + 1));
    // Settling comes first so that the empty list means the other application's report was handled
    // and ignored, not that it has yet to arrive.
    settle();
    EXPECT_TRUE(host->starting("reportUpgradableResult").empty()) << "another application's ready";
    EXPECT_TRUE(family.is_upgrade_requested());
    base.send(SimPxBase::readyReport(app));
    // GET_INFO's answer said the base is available and the headset in range.
    ASSERT_TRUE(host->waitFor("reportUpgradableResult 1"));
    settle();
    EXPECT_FALSE(family.is_upgrade_requested());

    // A status for another application changes nothing; one whose id lies past the report neither.
    mgr->add_file_path(lastSerial, good());
    base.send(SimPxBase::statusReport(5, app + 1));
    // The third byte gives a length of 200 in a report of 8 bytes, so the id would have to be read
    // beyond the data. The report must be dropped with the status still at -1.
    const std::uint8_t lying[] = {7, 4, 200, 5, 0, 0, 0, 0};
    family.handle_upgrade(lying, sizeof lying);
    settle();
    EXPECT_EQ(family.px_upgrade_status(), -1);
    base.send(SimPxBase::statusReport(5, app));
    ASSERT_TRUE(host->waitFor("reportFirmwareUpgradeResult 5"));
}

TEST_F(PxUpgrade, HeadsetBackWithTheTargetVersionEndsTheUpgrade)
{
    set_upgrade_control(0);
    SimPxBase& base = plug({}, "Varen 300");
    auto& family = px();
    // The check's waits are set to zero so that it compares versions straight away when the
    // headset returns.
    family.set_upgrade_check_waits(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
    std::vector<std::uint8_t> version;
    // Reading the package sets the targets HS-2-0 and BT-2-0. The status text below names the same
    // two versions, which is what lets the check end in success.
    ASSERT_EQ(family.preprocess_firmware(good(), version), 0);
    mgr->add_file_path(lastSerial, good());
    base.setStatusText("HS settings:\nBT ver:BT-2-0\nHS ver:HS-2-0\n");
    pauseUntil(200, [&] { return family.status_text().find("HS ver:HS-2-0") != std::string::npos; });
    // State 1 for slot 1 says that the headset is back, and this starts the version check.
    base.send(SimPxBase::headsetStatus(1, 1));
    ASSERT_TRUE(host->waitFor("reportFirmwareUpgradeResult 0"));
    EXPECT_TRUE(testing_support::eventually([&] { return family.get_upgrade_status() == px_device::kUpgradeDone; }));
    EXPECT_EQ(family.hs_version(), "HS-2-0");
}

TEST_F(PxUpgrade, UpgradeCheckEndsAtOnceWhenTheDeviceGoes)
{
    set_upgrade_control(0);
    SimPxBase& base = plug({}, "Varen 300");
    auto& family = px();
    // With waits of an hour, a check that ends within the test's own waiting time can only have
    // been ended by the device's exit.
    family.set_upgrade_check_waits(std::chrono::hours(1), std::chrono::hours(1));
    mgr->add_file_path(lastSerial, good());
    base.send(SimPxBase::headsetStatus(1, 1));
    // The check must be running before the device is marked as gone, or the test would not show
    // that a waiting check is woken.
    ASSERT_TRUE(logger->waitFor("enter suota check(), retry_count=0"));
    family.set_device_exited();
    EXPECT_TRUE(logger->waitFor("Detect device exited, quit suota check"));
}

TEST_F(PxUpgrade, IdentityDuringAnUpgradeChecksBothVersionsOfADavuvevud)
{
    SimPxBase::Options options;
    options.btVersion = "BT-2-0";
    options.hsVersion = "HS-2-0";
    SimPxBase& base = plug(options, "Varen 300 MB");
    auto& family = px();
    std::vector<std::uint8_t> version;
    ASSERT_EQ(family.preprocess_firmware(good(), version), 0);
    mgr->add_file_path(lastSerial, good());
    newRequests();
    pauseUntil(150, [&] { return !family.bt_version().empty(); });
    // The identity report makes the family ask for the versions with {12, 9}, the GET_VERSION
    // command. The answer carries the headset and Bluetooth versions that are compared with the
    // package's targets.
    base.sendIdentity("x");
    ASSERT_TRUE(host->waitFor("reportFirmwareUpgradeResult 0"));
    EXPECT_TRUE(has(newRequests(), {12, 9}));

    // A Davuvevud that comes back with its Bluetooth chip on the old version is not done.
    const std::size_t reported = host->upgradeResults().size();
    // The headset version in the options stays at HS-2-0 and matches its target, so Bluetooth
    // alone, BT-1-0 against BT-2-0, keeps this upgrade from counting as done.
    options.btVersion = "BT-1-0";
    SimPxBase& again = plug(options, "Varen 300 MB");
    auto& back = px();
    ASSERT_EQ(back.preprocess_firmware(good(), version), 0);
    mgr->add_file_path(lastSerial, good());
    pauseUntil(150, [&] { return !back.bt_version().empty(); });
    again.sendIdentity("x");
    // The log line shows that the comparison has taken place. Without waiting for it, an unchanged
    // number of results could simply mean that the check had not run.
    EXPECT_TRUE(logger->waitFor("check result: bt_version_= BT-1-0"));
    settle();
    EXPECT_EQ(host->upgradeResults().size(), reported);
}

TEST_F(PxUpgrade, OldBaseVersionFinishesTheModelAndIsReady)
{
    SimPxBase::Options options;
    // With version 1-0-7 the model is completed without an identity report: the 28x stays in the
    // name and the device is ready at once. A 28x base running 2-1-0 waits for its identity first.
    options.version = "1-0-7";
    plug(options, "Varen 28x SB");
    EXPECT_EQ(owner()->get_headset_model(), "Varen 28x Standard Base");
    EXPECT_TRUE(px().is_device_ready());
}

TEST(PxTargets, EachBaseKeepsItsOwnTargetVersions)
{
    // No fixture is used here, so the test replaces the pause function itself and puts the default
    // back at its end.
    headset_plugin::set_pause_function([](std::chrono::milliseconds) {});
    testing_support::TempDataFolder folder;
    auto write = [&](const std::string& name, const HidBytes& bytes) {
        const auto path = folder.path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    };
    auto first_device = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 24, "", "A", 0, 1);
    auto second_device = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 24, "", "B", 0, 1);
    auto first = std::make_shared<px_device>(first_device);
    auto second = std::make_shared<px_device>(second_device);
    std::vector<std::uint8_t> version;
    ASSERT_EQ(first->preprocess_firmware(
                  write("a.px", package_bytes(headset_plugin::kPxPackageMagic, "3-0-0", {{1, "HS-A"}, {2, "BT-A"}})), version),
              0);
    // Both packages are read before a target is checked, so targets kept in common would show HS-B
    // on the first base. The second package has no entry of type 2, and its Bluetooth target must
    // stay empty instead of taking over BT-A.
    ASSERT_EQ(second->preprocess_firmware(
                  write("b.px", package_bytes(headset_plugin::kPxPackageMagic, "4-0-0", {{1, "HS-B"}})), version),
              0);
    EXPECT_EQ(first->headset_target_version(), "HS-A");
    EXPECT_EQ(first->bt_target_version(), "BT-A");
    EXPECT_EQ(second->headset_target_version(), "HS-B");
    EXPECT_EQ(second->bt_target_version(), "");
    headset_plugin::set_pause_function({});
}

} // namespace

/*
 * Drives firmware upgrades through the device manager with plugged test accessories: the release
 * channel rule, the check of an offered version, and the start of an upgrade. A family attached to
 * an accessory records the calls that reach it and gives the answer the test has set, so an empty
 * calls() shows that the manager decided alone. An accepted start leaves the file booked under a
 * serial, which is_device_upgrading() and get_file_path() make visible, and a reported failure
 * drops that booking. Reports of a check are made on the worker, so tests drain it before they
 * read them.
 */
#include "upgrade_test_support.h"

#include "control/device_mgr.h"
#include "control/flat_device_api.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace {

using namespace upgrade_tests;
using headset_plugin::device_mgr;

// ---- release channels --------------------------------------------------------------------------

struct ChannelCase {
    // `ready` is the version on offer and `headset` the one it would replace, in the order
    // upgrade_cross_channel_check() takes them.
    const char* ready;
    const char* headset;
    bool allowed;
    const char* logged; // a line the decision must log, or nothing
};

class ChannelRule : public UpgradeFixture {};

TEST_F(ChannelRule, OffersAcrossChannelsOnlyStrictlyNewerVersions)
{
    // Across channels the first, second and fourth fields are compared in that order, and the
    // third only marks the channel. For 2-0-m-1 over 1-9-0-99, 2 > 1 settles it before 0 meets 9.
    // In 1-2-b-10-5 the fourth field is "10-5", which is no number, so the offer is denied
    // although 10 is above 9.
    const ChannelCase cases[] = {
        {"1-2-b-10", "1-2-0-9", true, nullptr},                  // beta over stable: the fourth field decides
        {"1-2-b-10", "1-2-0-10", false, nullptr},                // equal numbers across channels
        {"1-2-b-10", "1-2-b-10", true, "same upgrade channel, follow upgrade source"},
        {"1-2-b-9", "1-2-b-10", true, "same upgrade channel, follow upgrade source"}, // one channel: no numbers
        {"1-x-b-10", "1-2-0-9", false, "invalid version, deny to upgrade"},
        {"2-0-m-1", "1-9-0-99", true, nullptr},                  // the first field decides first
        {"1-2-m-1", "1-3-0-0", false, nullptr},                  // an older second field
        {"1-2-b-010", "1-2-0-9", true, nullptr},                 // leading zeros are numbers too
        {"1-2-b-99999999999999999999", "1-2-0-99999999999999999998", true, nullptr}, // past 32 bits
        {"1-2-b-10-5", "1-2-0-9-1", false, "invalid version, deny to upgrade"}, // the fourth field runs to the end
        {"", "1-2-0-9", false, "version is empty"},
        {"1-2-b-10", "", false, "version is empty"},
    };
    for (const ChannelCase& row : cases) {
        SCOPED_TRACE(std::string(row.ready) + " over " + row.headset);
        // The log keeps growing over the rows and some rows expect the same text, so only lines
        // added after this count may satisfy the row.
        const std::size_t before = logger->count();
        EXPECT_EQ(device_mgr::upgrade_cross_channel_check(row.ready, row.headset), row.allowed);
        if (row.logged != nullptr) {
            const auto lines = logger->lines();
            const auto logs = [&](const std::string& line) { return line.find(row.logged) != std::string::npos; };
            EXPECT_TRUE(std::any_of(lines.begin() + static_cast<long>(before), lines.end(), logs));
        }
    }
}

TEST(CrossChannelUpgradeable, NeedsAFourthFieldOnceTheFirstTwoAgree)
{
    EXPECT_FALSE(device_mgr::crossChannelUpgradeable("1-2-5", "1-2-4")) << "the third field is never compared";
    EXPECT_TRUE(device_mgr::crossChannelUpgradeable("1-3-5", "1-2-4"));
    EXPECT_FALSE(device_mgr::crossChannelUpgradeable("1", "0"));
}

TEST(VersionChannel, BetaBeforeMasterBeforeStable)
{
    // A mark counts only as a whole field: "bm" is neither b nor m, so that version falls back to
    // stable. The position is not fixed, as the b in the second field of 1-b-m-3 still makes it
    // beta.
    EXPECT_EQ(device_mgr::get_version_channel("1-2-b-3"), "beta");
    EXPECT_EQ(device_mgr::get_version_channel("1-2-m-3"), "master");
    EXPECT_EQ(device_mgr::get_version_channel("1-b-m-3"), "beta") << "both markers count as beta";
    EXPECT_EQ(device_mgr::get_version_channel("1-2-0-3"), "stable");
    EXPECT_EQ(device_mgr::get_version_channel("1-2-bm-3"), "stable");
}

// ---- check_upgrade_version -----------------------------------------------------------------------

class UpgradeCheck : public UpgradeFixture {};

TEST_F(UpgradeCheck, SingleDeviceFindsByHostIdThenBySerialAndNamesTheReportAccordingly)
{
    std::shared_ptr<headset_plugin::device> adapter;
    auto family = plugWithFamily(Accessory(28, "USB-28").headset("HS-28"), &adapter);
    // Gives the adapter an id that differs from both of its serials, so the first check can only
    // match by host id and the second only by the headset's serial.
    adapter->set_device_id("host-28");
    // Reports carry their serial only on the setting manager's road; the decision stays single-device.
    plugin_control::multiple_upgrade_enabled = true;

    // Holds the worker until release(), so both ui lines are in the journal before the first
    // report. Without the gate a report could land between the two checks and the order compared
    // below would vary.
    WorkerGate gate(*mgr);
    EXPECT_TRUE(mgr->check_upgrade_version("host-28", "", "1-2-0-9", "", ""));
    EXPECT_TRUE(mgr->check_upgrade_version("HS-28", "", "1-2-0-9", "", ""));
    gate.release();
    drainWorker();
    // The ui is given the USB serial both times, while the report follows the way the device was
    // found: USB-28 after the match by host id, HS-28 after the match by headset serial.
    EXPECT_EQ(upgradeJournal(), (Lines{"ui.set_device_to_upg USB-28", "ui.set_device_to_upg USB-28",
                                       "setting.reportUpgradableResult USB-28 1",
                                       "setting.reportUpgradableResult HS-28 1"}));
    EXPECT_TRUE(logger->contains("get device from id:host-28"));
    EXPECT_TRUE(logger->contains("successfully get device from serial:HS-28"));
    EXPECT_EQ(family->calls().size(), 2u);
}

TEST_F(UpgradeCheck, MultiDeviceLooksForBluetoothOnlyWhenTheConnectionSaysSo)
{
    auto family = plugWithFamily(Accessory(27, "USB-27").headset("BT-HS").overBluetooth().running("1-2-0-9"));
    multipleUpgrade(true);

    // Not a key of the registry, and no connection type: the USB lookup misses the Bluetooth headset.
    EXPECT_FALSE(mgr->check_upgrade_version("BT-HS", "Varen 27", "1-2-0-10", "", ""));
    EXPECT_TRUE(logger->contains("try to get USB device"));
    EXPECT_TRUE(logger->contains("no active headset"));
    EXPECT_TRUE(family->calls().empty());

    // Records a Bluetooth connection for this id. The check below repeats the same arguments, so
    // the recorded connection alone turns the refusal into a yes.
    settings->offerUpgrade("BT-HS", "Bluetooth");
    EXPECT_TRUE(mgr->check_upgrade_version("BT-HS", "Varen 27", "1-2-0-10", "", ""));
    EXPECT_TRUE(logger->contains("try to get BT device"));
    // The entry joins the model, version, path and last argument with bars, so the two empty
    // places at the end are the path and the language.
    EXPECT_EQ(family->calls(), (Lines{"check Varen 27|1-2-0-10||"}));
}

TEST_F(UpgradeCheck, MultiDeviceRefusesADowngradeAcrossChannelsUnlessTheSwitchIsOn)
{
    auto family = plugWithFamily(Accessory(24, "HS-24").running("1-2-0-10"));
    multipleUpgrade(true);

    // Beta is offered over stable with 1, 2 and 10 equal on both sides. That is not strictly
    // newer, so the channel rule refuses it.
    EXPECT_FALSE(mgr->check_upgrade_version("HS-24", "Varen 24", "1-2-b-10", "", ""));
    EXPECT_TRUE(logger->contains("cross channel check fail"));
    EXPECT_TRUE(family->calls().empty()) << "the family is not asked";

    mgr->setFeatureFlag(headset_plugin::kToggleChannelSwitch, true);
    EXPECT_TRUE(mgr->check_upgrade_version("HS-24", "Varen 24", "1-2-b-10", "", ""));
    EXPECT_EQ(family->calls().size(), 1u) << "with the switch on the family decides";
    drainWorker();
    EXPECT_TRUE(upgradeJournal().empty()) << "a headset family reports its own outcome";
}

TEST_F(UpgradeCheck, MultiDeviceWithoutAnIdIsRefused)
{
    multipleUpgrade(true);
    EXPECT_FALSE(mgr->check_upgrade_version(nullptr, "Varen 24", "1-2-0-10", "", ""));
    EXPECT_TRUE(logger->contains("id is null"));
}

TEST_F(UpgradeCheck, AdapterInDfuModeIsOfferedWithoutAskingAFamily)
{
    struct Row {
        bool multiple;
        // Single-device mode names the adapter's USB serial in the report, multi-device mode the
        // id the host passed in.
        const char* expectedReport;
    };
    for (const Row row : {Row{false, "setting.reportUpgradableResult AD-7-ZIB 1"},
                          Row{true, "setting.reportUpgradableResult zib-id 1"}}) {
        SCOPED_TRACE(row.multiple ? "multi-device" : "single-device");
        // Both rows share one fixture, so the journal is emptied here and the adapter unplugged at
        // the end of the row. The check after the loop relies on that unplugging to find no
        // adapter.
        fakes.journal->clear();
        std::shared_ptr<headset_plugin::device> adapter;
        auto family = plugWithFamily(Accessory(0xFFFE, "AD-7-ZIB").fromVendor(0x0A12), &adapter);
        multipleUpgrade(row.multiple);
        plugin_control::multiple_upgrade_enabled = true; // reports name their serial

        EXPECT_TRUE(mgr->check_upgrade_version("zib-id", "zib-dongle", "1-0-0-1", "", ""));
        drainWorker();
        EXPECT_TRUE(family->calls().empty());
        const Lines journal = upgradeJournal();
        EXPECT_EQ(journal.back(), row.expectedReport);
        // Only single-device mode tells the ui which device is meant, so the count is 1 there and
        // 0 in multi-device mode.
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "ui.set_device_to_upg AD-7-ZIB"), row.multiple ? 0 : 1);
        unplug(adapter);
    }
    EXPECT_FALSE(mgr->check_upgrade_version("zib-id", "zib-dongle", "1-0-0-1", "", "")) << "no adapter left";
}

TEST_F(UpgradeCheck, SingleDeviceRefusesAModelThatNamesAnotherProduct)
{
    auto family = plugWithFamily(Accessory(24, "HS-24").modelled("Varen Voyager 24"));
    // The check translates the device's own model name through this map and compares the result
    // with the model the host sends. "Varen Voyager 24" becomes voyager-24, so voyager-28 is
    // refused before the family is asked and voyager-24 is passed on to it. An empty model, as
    // other tests here send, is not refused.
    models->map("Varen Voyager 24", "voyager-24");

    EXPECT_FALSE(mgr->check_upgrade_version("HS-24", "voyager-28", "1-2-0-10", "", ""));
    EXPECT_TRUE(logger->contains("internalName:voyager-24, model:voyager-28"));
    EXPECT_TRUE(mgr->check_upgrade_version("HS-24", "voyager-24", "1-2-0-10", "", "en_US"));
    EXPECT_EQ(family->calls(), (Lines{"check voyager-24|1-2-0-10||en_US"}));
}

TEST_F(UpgradeCheck, FamilySaysNoAndTheReportFollowsTheAnswer)
{
    auto family = plugWithFamily(Accessory(24, "HS-24"));
    family->checkAnswer = 0;
    // With the worker held, the empty list below proves that the report is queued and not made
    // inside the call. Without the gate the worker might already have made it.
    WorkerGate gate(*mgr);

    EXPECT_FALSE(mgr->check_upgrade_version("HS-24", "", "1-2-0-10", "", ""));
    EXPECT_TRUE(logger->contains("version might be same, report no upgrade"));
    EXPECT_TRUE(host->starting("reportUpgradableResult").empty()) << "the report is made after the answer";
    gate.release();
    drainWorker();
    EXPECT_EQ(host->starting("reportUpgradableResult"), (Lines{"reportUpgradableResult 0"}));
}

TEST_F(UpgradeCheck, DeviceWithoutFamilyCannotBeChecked)
{
    plug(Accessory(24, "HS-24").withoutProtocol());
    EXPECT_FALSE(mgr->check_upgrade_version("HS-24", "", "1-2-0-10", "", ""));
    EXPECT_TRUE(logger->contains("lose base device"));
}

TEST_F(UpgradeCheck, FirmwareFileOutsideTheFolderIsNotEvenChecked)
{
    auto family = plugWithFamily(Accessory(24, "HS-24"));
    // A path that is given must lie in the firmware folder even for a mere check. An empty path is
    // accepted here, as other checks show, while upgrade_firmware() refuses one.
    const auto outside = folder.writeFile("elsewhere/fw.bin", "image").string();
    EXPECT_FALSE(mgr->check_upgrade_version("HS-24", "", "1-2-0-10", outside.c_str(), ""));
    EXPECT_TRUE(family->calls().empty());
    EXPECT_TRUE(mgr->check_upgrade_version("HS-24", "", "1-2-0-10", firmware.c_str(), ""));
}

// ---- upgrade_firmware ------------------------------------------------------------------------------

class UpgradeStart : public UpgradeFixture {};

TEST_F(UpgradeStart, BooksTheFileBeforeTheFamilyStartsUnderTheModesSerial)
{
    struct Row {
        bool multiple;
        const char* serial;
    };
    for (const Row row : {Row{false, "USB-27"}, Row{true, "BT-HS"}}) {
        SCOPED_TRACE(row.serial);
        // Moves the timer to slot 42, the number the deadline line further down must carry.
        fakes.timer()->fire(42);
        fakes.journal->clear();
        std::shared_ptr<headset_plugin::device> headset;
        auto family = plugWithFamily(Accessory(27, "USB-27").headset("BT-HS").overBluetooth(), &headset);
        multipleUpgrade(row.multiple);
        std::string bookedAtStart;
        // Looks the booking up from inside the family's start. Asking after the call could not
        // tell a file booked before the start from one booked after it.
        family->duringStart = [&](const std::string&) { bookedAtStart = mgr->get_file_path(row.serial); };

        // Both rows ask for USB-27, and the mode picks the serial that is booked: the USB serial
        // in single-device mode, the headset's BT-HS in multi-device mode.
        EXPECT_EQ(mgr->upgrade_firmware("USB-27", firmware.c_str(), sha256_of(firmware).c_str()), 0);
        EXPECT_EQ(bookedAtStart, firmware);
        EXPECT_TRUE(mgr->is_device_upgrading(row.serial));
        const Lines ticks = fakes.journal->only({"setting.set_tick_to_end"});
        EXPECT_EQ(ticks, row.multiple ? Lines{"setting.set_tick_to_end BT-HS 42"} : Lines{})
            << "the deadline is armed at the current slot in multi-device mode only";
        // A successful start keeps its booking, so it is removed by hand before the next row plugs
        // in the same accessory.
        mgr->remove_file_path(row.serial);
        unplug(headset);
    }
}

TEST_F(UpgradeStart, FailedStartIsReportedAndDropsTheBooking)
{
    auto family = plugWithFamily(Accessory(24, "HS-24"));
    // The family's code is passed on unchanged: -3 is both returned and reported, not folded into
    // a general -1.
    family->startAnswer = -3;
    EXPECT_EQ(mgr->upgrade_firmware("HS-24", firmware.c_str(), sha256_of(firmware).c_str()), -3);
    EXPECT_EQ(host->upgradeResults(), (std::vector<int>{-3}));
    EXPECT_FALSE(mgr->is_device_upgrading("HS-24"));
    EXPECT_TRUE(logger->contains("result -3"));
}

// A resume in DFU/OTP mode flashes the booked file, so the family never sees a second file while
// one is booked; the refusal is not reported, as a report would drop the running upgrade's booking.
TEST_F(UpgradeStart, SecondStartWithAnotherFileNeverReachesTheFamily)
{
    auto family = plugWithFamily(Accessory(24, "HS-24"));
    const auto second = folder.writeFile("Headset/second", "image 2").string();
    EXPECT_EQ(mgr->upgrade_firmware("HS-24", firmware.c_str(), sha256_of(firmware).c_str()), 0);

    EXPECT_EQ(mgr->upgrade_firmware("HS-24", second.c_str(), sha256_of(second).c_str()), -1);
    // The entry ends in "image", the content of the first file. The second file holds "image 2",
    // and no entry was added for it.
    EXPECT_EQ(family->calls(), (Lines{"upgrade image"}));
    EXPECT_EQ(mgr->get_file_path("HS-24"), firmware);
    EXPECT_TRUE(host->upgradeResults().empty());
    EXPECT_TRUE(logger->contains("serial:HS-24 is upgrading with another file"));

    // The same file again is the family's to answer (it answers 0 while its upgrade runs).
    EXPECT_EQ(mgr->upgrade_firmware("HS-24", firmware.c_str(), sha256_of(firmware).c_str()), 0);
    EXPECT_EQ(family->calls(), (Lines{"upgrade image", "upgrade image"}));
    EXPECT_EQ(mgr->get_file_path("HS-24"), firmware);
    EXPECT_TRUE(logger->contains("unable to insert firmware_path, file existing"));
}

TEST_F(UpgradeStart, AnotherFileIsRefusedUnderEveryFormTheResumeLooksUp)
{
    auto headset = plugWithFamily(Accessory(24, "HS-24"));
    auto adapter = plugWithFamily(Accessory(0xFFFE, "AD-7-ZIB").fromVendor(0x0A12));
    const auto second = folder.writeFile("Headset/second", "image 2").string();
    // `booked` is the form under which the running upgrade was entered, `id` what the host sends
    // now, and `serial` the device's own serial. The id "unknown" names no device, so those rows
    // end up at the adapter in DFU mode.
    const struct {
        const char* booked;
        const char* id;
        UpgradeFamily* family;
        const char* serial;
    } cases[] = {
        {"HS-24", "HS-24", headset.get(), "HS-24"},
        {"HS-24-1", "HS-24", headset.get(), "HS-24"},     // the twin form
        {"AD-7", "unknown", adapter.get(), "AD-7-ZIB"},   // booked in normal mode, back in DFU mode
        {"AD-7-ZIB", "unknown", adapter.get(), "AD-7-ZIB"}, // the adapter books only after its start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.booked);
        mgr->add_file_path(c.booked, firmware);
        EXPECT_EQ(mgr->upgrade_firmware(c.id, second.c_str(), sha256_of(second).c_str()), -1);
        EXPECT_TRUE(c.family->calls().empty());
        // The lookup goes by the device's own serial and must still find a file booked under
        // another form, such as HS-24-1 for HS-24 or AD-7 for AD-7-ZIB.
        EXPECT_EQ(mgr->get_file_path(c.serial), firmware);
        EXPECT_TRUE(host->upgradeResults().empty());
        mgr->remove_file_path(c.booked);
    }
}

TEST_F(UpgradeStart, AdapterInDfuModeIsBookedOnlyAfterItStarted)
{
    auto family = plugWithFamily(Accessory(0xFFFE, "AD-7-ZIB").fromVendor(0x0A12));
    // Starts as "unset" so that a start that never ran can be told from one that ran with nothing
    // booked, which leaves an empty string.
    std::string bookedAtStart = "unset";
    family->duringStart = [&](const std::string&) { bookedAtStart = mgr->get_file_path("AD-7-ZIB"); };

    EXPECT_EQ(mgr->upgrade_firmware("unknown", firmware.c_str(), sha256_of(firmware).c_str()), 0);
    EXPECT_EQ(bookedAtStart, "");
    EXPECT_EQ(mgr->get_file_path("AD-7-ZIB"), firmware) << "single-device mode books the USB serial";

    // The first start's booking is still in place. As the file is the same, this start gets
    // through to the family, and its failure then drops that booking.
    family->startAnswer = -2;
    EXPECT_EQ(mgr->upgrade_firmware("unknown", firmware.c_str(), sha256_of(firmware).c_str()), -2);
    EXPECT_TRUE(logger->contains("type ZIB in DFU, result -2"));
    EXPECT_FALSE(mgr->is_device_upgrading("AD-7-ZIB")) << "the failure report drops the booking";
}

TEST_F(UpgradeStart, UnknownIdWithoutAdapterReportsMinusOneWithAnEmptySerial)
{
    multipleUpgrade(true);
    EXPECT_EQ(mgr->upgrade_firmware("nobody", firmware.c_str(), sha256_of(firmware).c_str()), -1);
    // No device was found to name, so the serial is empty and two spaces stand before -1.
    EXPECT_EQ(fakes.journal->only({"setting.reportUpgradeResult"}), (Lines{"setting.reportUpgradeResult  -1"}));
}

TEST_F(UpgradeStart, DeviceWithoutFamilyAnswersMinusOneSilently)
{
    plug(Accessory(24, "HS-24").withoutProtocol());
    EXPECT_EQ(mgr->upgrade_firmware("HS-24", firmware.c_str(), sha256_of(firmware).c_str()), -1);
    // Here the refusal is only returned, whereas an id that matches no device is also reported.
    EXPECT_TRUE(host->upgradeResults().empty());
    EXPECT_FALSE(mgr->is_device_upgrading("HS-24"));
}

TEST_F(UpgradeStart, AdapterProduct29RunsTheAccessoriesFlow)
{
    auto family = plugWithFamily(Accessory(29, "AD-29"));
    EXPECT_EQ(mgr->upgrade_firmware("AD-29", firmware.c_str(), sha256_of(firmware).c_str()), 0);
    // The word "accessory" in the entry tells this flow from the plain "upgrade image" that the
    // headsets in the other tests record.
    EXPECT_EQ(family->calls(), (Lines{"accessory upgrade image"}));
}

TEST_F(UpgradeStart, OnlyRegularFilesInsideTheFirmwareFolderAreFlashed)
{
    namespace fs = std::filesystem;
    auto family = plugWithFamily(Accessory(24, "HS-24"));
    const auto outside = folder.writeFile("elsewhere/fw.bin", "image").string();
    // Two links lead out of the folder, one to a file and one to a directory. The paths through
    // them begin with the folder's own name, so comparing the start of the text would let them
    // pass.
    fs::create_symlink(outside, folder / "Headset/link");
    fs::create_directories(folder / "Headset/sub");
    fs::create_directory_symlink(folder / "elsewhere", folder / "Headset/out");
    const std::string cases[] = {
        outside,                                        // outside the folder
        firmwareFolder + "/../elsewhere/fw.bin",        // climbs out
        firmwareFolder + "/sub/../Varen 470 - 1700000000000", // climbs, even to a good file
        (folder / "Headset/link").string(),             // a link to a file outside
        (folder / "Headset/out/fw.bin").string(),       // through a linked folder
        (folder / "Headset/sub").string(),              // not a file
        firmwareFolder + "/missing",
        "Headset/Varen 470 - 1700000000000",            // relative
        "",
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        // The digest is taken from the same path, so for a path that leads to a readable file the
        // refusal cannot be put down to a wrong digest.
        EXPECT_EQ(mgr->upgrade_firmware("HS-24", path.c_str(), sha256_of(path).c_str()), -1);
        EXPECT_FALSE(mgr->is_device_upgrading("HS-24"));
    }
    EXPECT_TRUE(family->calls().empty());
    // Each path yields one report of -1, unlike a second file during a running upgrade, which is
    // refused without a report.
    EXPECT_EQ(host->upgradeResults(), std::vector<int>(std::size(cases), -1));
    EXPECT_TRUE(logger->contains("firmware path refused"));

    // The good file is accepted straight afterwards, so the refusals leave nothing behind that
    // blocks the device.
    EXPECT_EQ(mgr->upgrade_firmware("HS-24", firmware.c_str(), sha256_of(firmware).c_str()), 0);
}

// The family is handed a sealed copy of the bytes whose digest was checked: no digest, another
// digest or another file never reach it, and what becomes of the file after the check (rewritten
// in place, renamed over) does not change what it reads.
TEST_F(UpgradeStart, OnlyTheBytesWithTheBookedDigestReachTheFamily)
{
    auto family = plugWithFamily(Accessory(24, "HS-24"));
    // Taken before the family's hook rewrites the file, so it stays the digest of "image".
    const std::string right = sha256_of(firmware);
    struct Row {
        const char* what;
        std::string sha;
        const char* logged;
    };
    // "imagf" differs from the content in one letter. A SHA-256 has 64 hex digits, so the last row
    // is a correct beginning of 63, and a partial match must not count.
    const Row refused[] = {
        {"no digest", "", "no digest was given for the firmware file"},
        {"digest of other bytes", headset_plugin::sha256_hex("imagf"), "firmware file does not match its SHA-256"},
        {"digest cut short", right.substr(0, 63), "firmware file does not match its SHA-256"},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(mgr->upgrade_firmware("HS-24", firmware.c_str(), row.sha.c_str()), -1);
        EXPECT_FALSE(mgr->is_device_upgrading("HS-24"));
        EXPECT_TRUE(logger->contains(row.logged));
    }
    EXPECT_EQ(mgr->upgrade_firmware("HS-24", firmware.c_str(), nullptr), -1);
    EXPECT_TRUE(family->calls().empty());
    // Three rows and the null digest make four refusals, each reported as -1. A null digest is
    // treated like an empty one.
    EXPECT_EQ(host->upgradeResults(), std::vector<int>(std::size(refused) + 1, -1));

    std::string upper = right;
    // The digest must match whatever the case of its hex digits. The lambda takes unsigned char
    // because toupper() is undefined for negative values.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string readInPlace;
    std::string readRenamed;
    // Runs inside the family's start, after the digest check. The first write changes the same
    // file in place, and the rename then puts a different file under the booked name. Both reads
    // go through the name handed to the family, so each would show "evil" text if that name led
    // back to the booked path.
    family->duringStart = [&](const std::string& name) {
        std::ofstream(firmware, std::ios::trunc) << "evil1";
        readInPlace = bytes_handed(name);
        const auto other = folder.writeFile("Headset/other", "evil2");
        std::filesystem::rename(other, firmware);
        readRenamed = bytes_handed(name);
    };
    EXPECT_EQ(mgr->upgrade_firmware("HS-24", firmware.c_str(), upper.c_str()), 0);
    EXPECT_EQ(family->calls(), (Lines{"upgrade image"}));
    EXPECT_EQ(readInPlace, "image");
    EXPECT_EQ(readRenamed, "image");
}

// A FIFO planted under the booked name is refused at once instead of holding the caller.
TEST_F(UpgradeStart, AFifoUnderTheFileNameIsRefusedWithoutWaiting)
{
    auto family = plugWithFamily(Accessory(24, "HS-24"));
    const std::string fifo = firmwareFolder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO to read normally waits for a writer, and none ever comes here, so a waiting
    // open would hang the test rather than fail it. The digest is that of the good file, as
    // hashing the FIFO would wait in the same way.
    EXPECT_EQ(mgr->upgrade_firmware("HS-24", fifo.c_str(), sha256_of(firmware).c_str()), -1);
    EXPECT_TRUE(family->calls().empty());
    EXPECT_EQ(headset_plugin::open_firmware_image(fifo), -1);
}

TEST_F(UpgradeStart, FlatApiReachesTheOrchestration)
{
    auto family = plugWithFamily(Accessory(24, "HS-24"));
    // These calls have no mgr in front, yet they must reach the same manager: the start books
    // HS-24, the progress query sees that booking, and a version check is still answered while the
    // upgrade is booked.
    EXPECT_EQ(upgrade_firmware("HS-24", firmware.c_str(), sha256_of(firmware).c_str()), 0);
    EXPECT_TRUE(is_upgrading_in_progress("HS-24"));
    EXPECT_TRUE(check_upgrade_version("HS-24", "", "1-2-0-9", "", ""));
}

} // namespace

/*
 * Tests the records the device manager keeps while firmware upgrades run: the booked file path
 * with its optional checked image, and the target version, each under a device serial. Bookings
 * are found under related serial forms and the first one holds, while versions need the exact
 * serial and the last one wins. The tests use the manager's methods and the flat functions side by
 * side, since both reach the same records. Reports to the host run on the worker, so a test drains
 * it before reading them. The last tests check the firmware folder rule without a plug-in.
 */
#include "upgrade_test_support.h"

#include "control/device_mgr.h"
#include "control/firmware_file_gate.h"
#include "control/flat_device_api.h"
#include "testing/ScopedEnvironment.h"

#include <filesystem>
#include <thread>

namespace {

using namespace upgrade_tests;

class Bookkeeping : public UpgradeFixture {};

// One device, several serial texts: the USB serial, the same with "-1", and the adapter's DFU form.
TEST_F(Bookkeeping, SerialFormsFindTheBookingOfTheirDevice)
{
    struct Row {
        const char* booked;
        const char* asked;
        bool found;
    };
    // The forms are one step apart at most. ABC and ABC-1 find each other, and a -ZIB ending is
    // dropped from the asked serial only, so ABC-1-ZIB finds ABC-1. ABC-ZIB does not find ABC-1,
    // because that would take two steps, and a booking made as ABC-ZIB is not found as ABC.
    const Row rows[] = {
        {"ABC-1", "ABC-1", true}, {"ABC-1", "ABC", true},      {"ABC", "ABC-1", true},
        {"ABC", "ABC-ZIB", true}, {"ABC-1", "ABC-ZIB", false}, {"ABC-ZIB", "ABC", false},
        {"ABC", "ABC-11", false}, {"ABC", "AB", false},        {"ABC-1", "ABC-1-ZIB", true},
        {"ABC", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.booked) + " asked as " + row.asked);
        mgr->add_file_path(row.booked, firmware);
        EXPECT_EQ(mgr->get_file_path(row.asked), row.found ? firmware : "");
        EXPECT_EQ(mgr->is_device_upgrading(row.asked), row.found);
        mgr->remove_file_path(row.asked);
        EXPECT_EQ(mgr->is_device_upgrading(row.booked), !row.found) << "removal finds what the lookup finds";
        // Clears the booking in the rows where the asked form did not find it; it would otherwise
        // be there for the next row.
        mgr->remove_file_path(row.booked);
    }
}

TEST_F(Bookkeeping, RemovingTheExactSerialLeavesItsTwinBooked)
{
    mgr->add_file_path("ABC", "/first");
    mgr->add_file_path("ABC-1", "/second");
    mgr->remove_file_path("ABC");
    EXPECT_TRUE(mgr->is_device_upgrading("ABC"));
    // The exact entry is gone, so the lookup falls back to the twin, and the next removal takes
    // the twin too. A caller that removes twice therefore drops both.
    EXPECT_EQ(mgr->get_file_path("ABC"), "/second");
    mgr->remove_file_path("ABC");
    EXPECT_FALSE(mgr->is_device_upgrading("ABC"));
}

TEST_F(Bookkeeping, FirstBookingHoldsUntilRemoved)
{
    mgr->add_file_path("ABC", "/first");
    mgr->add_file_path("ABC", "/second");
    EXPECT_EQ(mgr->get_file_path("ABC"), "/first");
    EXPECT_TRUE(logger->contains("unable to insert firmware_path, file existing"));

    // A booking has to be removed before a new path for the same serial is taken.
    rmv_file_path("ABC");
    mgr->add_file_path("ABC", "/second");
    EXPECT_EQ(mgr->get_file_path("ABC"), "/second");

    // An empty serial or an empty path books nothing and is logged.
    mgr->add_file_path("", "/third");
    mgr->add_file_path("XYZ", "");
    EXPECT_FALSE(mgr->is_device_upgrading("XYZ"));
    EXPECT_TRUE(logger->contains("invaid serial or firmware path"));
}

TEST_F(Bookkeeping, TargetVersionsKnowOnlyTheirExactSerial)
{
    add_version_upg_to("ABC", "1-2-0-9");
    EXPECT_EQ(get_version_upg_to("ABC"), "1-2-0-9");
    EXPECT_EQ(get_version_upg_to("ABC-1"), "") << "no twin rule for target versions";
    // Unlike a file booking, a second target version replaces the first.
    add_version_upg_to("ABC", "1-2-0-10");
    EXPECT_EQ(get_version_upg_to("ABC"), "1-2-0-10");
    remove_version_upg_to("ABC");
    EXPECT_EQ(get_version_upg_to("ABC"), "");

    add_version_upg_to("", "1-2-0-9");
    EXPECT_TRUE(logger->contains("error, serial is empty."));
    EXPECT_EQ(get_version_upg_to(""), "");
}

// Families book and read from their reader threads while the host starts and cancels upgrades.
TEST_F(Bookkeeping, RecordsStayWholeUnderConcurrentUse)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                // The threads start at serials 0, 7, 14 and 5 and each walks round all 16 many
                // times, so they keep meeting on the same records.
                const std::string serial = "SN" + std::to_string((t * 7 + i) % 16);
                mgr->add_version_upg_to(serial, std::to_string(i));
                mgr->add_file_path(serial, "/fw" + std::to_string(i));
                (void)mgr->get_version_upg_to(serial);
                (void)mgr->get_file_path(serial + "-1");
                mgr->remove_version_upg_to(serial);
                mgr->remove_file_path(serial);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each add is followed by a removal in the same thread, so whatever the interleaving, the last
    // step on a serial is a removal and nothing may be left.
    for (int s = 0; s < 16; ++s) {
        EXPECT_FALSE(mgr->is_device_upgrading("SN" + std::to_string(s)));
        EXPECT_EQ(mgr->get_version_upg_to("SN" + std::to_string(s)), "");
    }
}

TEST_F(Bookkeeping, ProgressReachesTheHostInPostingOrderAfterTheCallerReturned)
{
    {
        // While the gate lives, the worker runs none of the posted reports. The empty list inside
        // the block proves that the calls return without waiting for the host. The gate must be
        // gone before the drain, which waits for the same worker.
        WorkerGate gate(*mgr);
        for (int percent : {10, 20, 30}) {
            download_in_progress("HS-24", percent, 0.5f);
        }
        EXPECT_TRUE(host->starting("reportDownloadProgress").empty());
    }
    drainWorker();
    EXPECT_EQ(host->starting("reportDownloadProgress"),
              (Lines{"reportDownloadProgress 10", "reportDownloadProgress 20", "reportDownloadProgress 30"}));
    // The bridge gets the percentage times the factor, so 10, 20 and 30 at 0.5 become 5, 10 and
    // 15. The host gets the plain percentage.
    EXPECT_EQ(fakes.journal->only({"bridge.notify_upgrade_progress"}),
              (Lines{"bridge.notify_upgrade_progress 5", "bridge.notify_upgrade_progress 10",
                     "bridge.notify_upgrade_progress 15"}));
    EXPECT_TRUE(logger->contains("serial:HS-24 send reportDownloadProgress 20%"));
}

TEST_F(Bookkeeping, ClosingTheFileNeedsTheExactUsbSerial)
{
    auto family = plugWithFamily(Accessory(24, "USB-24").headset("HS-24"));
    // Neither the headset serial nor an empty one reaches the family object; only the USB serial
    // does.
    close_firmware_file("HS-24");
    close_firmware_file("");
    EXPECT_TRUE(family->calls().empty());
    EXPECT_TRUE(logger->contains("serial is empty"));
    close_firmware_file("USB-24");
    EXPECT_EQ(family->calls(), (Lines{"close_firmware_file"}));
}

// A resume takes the checked bytes booked with the path, whatever became of the file; a booking of
// the path alone is never resumed.
TEST_F(Bookkeeping, ResumeTakesOnlyTheCheckedBytesOfTheBooking)
{
    namespace fs = std::filesystem;
    // The image is made while the file still has its first content, and its hash is checked
    // against that content.
    const auto image = headset_plugin::firmware_image::verify(firmware, sha256_of(firmware)).image;
    ASSERT_NE(image, nullptr);
    mgr->add_file_path("AD-7", firmware, image);
    EXPECT_EQ(mgr->get_resumable_image("AD-7-ZIB"), image);
    // A serial without a booking gives null and reports nothing: the host's results further down
    // hold a single -1, from the later lookup.
    EXPECT_EQ(mgr->get_resumable_image("OTHER"), nullptr);

    // Someone put a link where the checked file was: the booking still holds the checked bytes.
    const auto outside = folder.writeFile("elsewhere/evil", "x");
    fs::remove(firmware);
    fs::create_symlink(outside, firmware);
    EXPECT_EQ(mgr->get_resumable_image("AD-7-ZIB"), image);
    EXPECT_EQ(bytes_handed(image->name()), "image");
    // The first booking holds, so without this removal the path-only booking below would be
    // refused.
    mgr->remove_file_path("AD-7");

    mgr->add_file_path("AD-7", firmware);
    // Asking for the image of a path-only booking does more than return null: it also reports -1
    // to the host and drops the booking. The report runs on the worker, hence the drain before the
    // checks.
    EXPECT_EQ(mgr->get_resumable_image("AD-7-ZIB"), nullptr);
    drainWorker();
    EXPECT_EQ(host->upgradeResults(), (std::vector<int>{-1}));
    EXPECT_FALSE(mgr->is_device_upgrading("AD-7-ZIB")) << "the failure report dropped the booking";
}

// ---- the folder rule on its own ----------------------------------------------------------------------

TEST(FirmwareFileGate, RefusesEverythingWithoutAnExistingFolder)
{
    testing_support::TempDataFolder folder("perivox-gate");
    const auto file = folder.writeFile("Headset/fw", "image").string();
    // An empty folder means that nothing is accepted, not that every place is.
    EXPECT_FALSE(headset_plugin::check_firmware_file("", file).accepted);
    EXPECT_FALSE(headset_plugin::check_firmware_file((folder / "Gone").string(), file).accepted);
    EXPECT_FALSE(headset_plugin::check_firmware_file((folder / "Head").string(), file).accepted)
        << "a folder whose name begins the file's folder name is another folder";
    EXPECT_TRUE(headset_plugin::check_firmware_file((folder / "Headset").string(), file).accepted);
    EXPECT_TRUE(headset_plugin::check_firmware_file(folder.str(), file).accepted) << "sub-folders are inside";
}

TEST(FirmwareFileGate, DefaultFolderIsTheHostsDownloadFolder)
{
    testing_support::TempDataFolder folder("perivox-gate");
    testing_support::ScopedEnvironment environment;
    environment.set("VAREN_PERIVOX_DATA_DIR", folder.str());
    EXPECT_EQ(headset_plugin::default_firmware_folder(), (folder / "Headset").string());
    EXPECT_FALSE(std::filesystem::exists(folder / "Headset")) << "the plug-in creates nothing there";
}

} // namespace

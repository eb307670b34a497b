// The multiple-device upgrade from the host's messages to the accessory and back: with the toggle on,
// "manifestReady", "imageReady" and "upgradeConfirm" go through the plug-in's host channel to the
// real setting manager, device manager and accessories family, which move the image to the simulated
// accessory byte for byte; the host sees the messages of the upgrade road in order.

#include "accessory_fixture.h"

#include "control/host_reports.h"
#include "control/setting_device_link.h"
#include "control/worker.h"
#include "settings/accessories_data_channel.h"
#include "settings/compact_json.h"
#include "device/firmware_image.h"
#include "settings/setting_mgmt.h"
#include "testing/TempDataFolder.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using namespace accessory_tests;

// One step above the 1-2-3-4 that the accessory is plugged in with.
constexpr const char* kNewVersion = "1-2-3-5";
// A USB accessory reports its USB serial as its own serial, so every report names one key.
constexpr const char* kHeadset = "E2U-1";

// Sets the road up to the point where the host can offer an image: toggle on, image file written,
// accessory plugged in and checked for updates. The tests then play the host through offer() and
// upgradeConfirm, and look at what reaches the simulated accessory and the host.
class UpgradeEndToEnd : public AccessoryFixture {
protected:
    void adjust_services(plugin_control::plugin_services& services) override { use_real_setting_manager(services); }

    void SetUp() override
    {
        // The base goes first, since the steps below use the manager it provides.
        AccessoryFixture::SetUp();
        // The upgrade control outlives a single test, so its value is kept here and put back in
        // TearDown.
        previousControl = get_upgrade_control();
        set_upgrade_control(1);
        mgr->set_firmware_folder(folder.path().string());
        image.assign(150, 0);
        // The step of 5 gives 150 different byte values (3, 8, 13 and so on, wrapping at 256), so
        // a lost, repeated or swapped block shows up when the received image is compared.
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<std::uint8_t>(i * 5 + 3);
        }
        // The version text has a field of 15 bytes at offsets 4 to 18. Clearing it first leaves
        // zeros after the seven characters copied in, which end the text.
        std::fill(image.begin() + 4, image.begin() + 19, 0);
        std::copy_n(kNewVersion, std::strlen(kNewVersion), image.begin() + 4);
        // Binary mode keeps bytes equal to a line feed unchanged on every platform, and the
        // temporary stream closes the file at the end of the statement, before its path is handed
        // out.
        std::ofstream(imagePath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

        Json::Value toggles;
        // The toggle's value is the text "true", not a JSON boolean.
        toggles["toggleNameMultipleUpgrade"] = "true";
        hostSends("syncToggleFlags", toggles);
        sim = &plug(60, "E2U-1", {kHeadset, "Varen Tessa", "1-2-3-4", 16});
        SimAccessory::UpgradeScript script;
        // The simulated accessory has to know the image size before a transfer starts, so the
        // script is set here and not in the tests.
        script.imageSize = image.size();
        sim->setUpgradeScript(script);
        // What the core does for an attached device while several devices may upgrade.
        headset_plugin::checkFirmwareUpdate(kHeadset, "Varen Tessa", "Wired", "Stable", "1-2-3-4");
    }
    void TearDown() override
    {
        set_upgrade_control(previousControl);
        AccessoryFixture::TearDown();
    }

    std::string imagePath() const { return (folder.path() / "image.bin").string(); }
    // Hashes the bytes in memory, which are the ones written to the file, so an offer with this
    // value matches as long as the file is left alone.
    std::string imageSha() const { return headset_plugin::sha256_hex(std::string(image.begin(), image.end())); }

    void hostSends(const std::string& cmd, Json::Value params) { host_sends(cmd, std::move(params)); }
    Json::Value params(std::initializer_list<std::pair<const char*, std::string>> members)
    {
        Json::Value value;
        value["serial_num"] = kHeadset;
        value["device_model"] = "Varen Tessa";
        // The members are added after the serial and the model, so a test could replace either by
        // passing the same name.
        for (const auto& [name, text] : members) {
            value[name] = text;
        }
        return value;
    }
    // The upgrade road's commands the host received, in order.
    std::vector<std::string> upgradeCommands()
    {
        std::vector<std::string> commands;
        for (const auto& text : host->messages()) {
            Json::Value root;
            if (!headset_plugin::parse_json(text, root)) {
                continue;
            }
            const std::string cmd = root["cmd"].asString();
            // How many progress messages come depends on the transfer, so a run of
            // notifyDownloadStatus counts once. The other commands keep their repeats, which lets
            // a doubled one fail the comparison. The empty() test has to stand before back(),
            // which needs an element.
            if (cmd == "downloadManifest" || cmd == "downloadImage" || cmd == "upgradeAvailable" ||
                cmd == "notifyUpgradeStatus" || (cmd == "notifyDownloadStatus" && (commands.empty() ||
                                                                                    commands.back() != cmd))) {
                commands.push_back(cmd);
            }
        }
        return commands;
    }
    std::string lastStatus()
    {
        const auto statuses = host->messagesWithCmd("notifyUpgradeStatus");
        // An empty text means that no status has come yet, which differs from every status the
        // tests expect.
        if (statuses.empty()) {
            return {};
        }
        Json::Value root;
        headset_plugin::parse_json(statuses.back(), root);
        return root["params"]["upgradeStatus"].asString();
    }
    // Plays the host's half of an offer. The host does the downloading: it is asked with
    // downloadImage and answers with a file path, so imageReady must wait for that request. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    void offer(const std::string& sha)
    {
        hostSends("manifestReady", params({{"versionUpgradeTo", kNewVersion},
                                           {"packageUrl", "https://files.example/image.bin"},
                                           {"sha", sha},
                                           {"langaugeExtension", "de_DE"}}));
        ASSERT_TRUE(testing_support::eventually([&] { return !host->messagesWithCmd("downloadImage").empty(); }));
        hostSends("imageReady", params({{"filePath", imagePath()}}));
    }

    int previousControl = 0;
    testing_support::TempDataFolder folder;
    std::vector<std::uint8_t> image;
    SimAccessory* sim = nullptr;
};

TEST_F(UpgradeEndToEnd, HostMessagesTakeTheImageToTheAccessoryAndTheResultBack)
{
    offer(imageSha());
    EXPECT_EQ(host->messagesWithCmd("upgradeAvailable").size(), 1u);
    hostSends("upgradeConfirm", params({{"userCanceled", "false"}}));
    auto& upgrading = family("E2U-1");
    // The transfer runs apart from this thread, so the test polls for status 4, at which the image
    // is over and the accessory is due to restart.
    ASSERT_TRUE(testing_support::eventually([&] { return upgrading.get_upgrade_status() == 4; }));
    settle(sim);
    EXPECT_EQ(sim->receivedImage(), image);

    // The version changes before the accessory reports again, so what the plug-in reads after that
    // report is already the new one.
    sim->setVersion(kNewVersion);
    sim->send({7, 4, 1, 0});
    settle(sim);
    ASSERT_TRUE(testing_support::eventually([&] { return !host->messagesWithCmd("notifyUpgradeStatus").empty(); }));
    EXPECT_EQ(lastStatus(), "upgradeSuccess");
    // Checks the whole road, order included: a command that came twice or too early would change
    // this list.
    EXPECT_EQ(upgradeCommands(), (std::vector<std::string>{"downloadManifest", "downloadImage", "upgradeAvailable",
                                                           "notifyDownloadStatus", "notifyUpgradeStatus"}));
}

TEST_F(UpgradeEndToEnd, AnImageThatNoLongerMatchesTheManifestIsNotFlashed)
{
    // The value has 64 characters, as a SHA-256 in hex does, so it is refused for not matching the
    // image and not for its form.
    offer("00" + std::string(62, 'a'));
    hostSends("upgradeConfirm", params({{"userCanceled", "false"}}));
    ASSERT_TRUE(testing_support::eventually([&] { return !host->messagesWithCmd("notifyUpgradeStatus").empty(); }));
    EXPECT_EQ(lastStatus(), "upgradeInterrupted");
    // Settling first lets late reports arrive; otherwise the search below could pass simply
    // because it looked too soon.
    settle(sim);
    EXPECT_EQ(family("E2U-1").get_upgrade_status(), 0);
    for (const auto& report : sim->requests()) {
        // The size is tested first because a one-byte report has no second byte to read.
        EXPECT_FALSE(report.size() > 1 && report[0] == 6 && (report[1] == 5 || report[1] == 1));
    }
}

TEST_F(UpgradeEndToEnd, CancelledOrMissingImageStartsNothing)
{
    offer(imageSha());
    hostSends("upgradeConfirm", params({{"userCanceled", "true"}}));
    // Work still under way could send a status later, so the check for none comes after settling.
    settle(sim);
    EXPECT_TRUE(host->messagesWithCmd("notifyUpgradeStatus").empty());
    // The file goes away only after imageReady named it, so the confirmation is the step that
    // finds it missing. No second offer is made: the cancelled one is confirmed again.
    std::filesystem::remove(imagePath());
    hostSends("upgradeConfirm", params({{"userCanceled", "false"}}));
    ASSERT_TRUE(testing_support::eventually([&] { return !host->messagesWithCmd("notifyUpgradeStatus").empty(); }));
    EXPECT_EQ(lastStatus(), "upgradeInterrupted");
    EXPECT_EQ(family("E2U-1").get_upgrade_status(), 0);
}

TEST_F(UpgradeEndToEnd, AnOfferDuringACallWaitsForTheCallToEnd)
{
    // The host tells the plug-in its call state; the accessory is the active headset.
    ::update_headset_state(1);
    // The call does not hold up the download, since offer() still waits for downloadImage; only
    // upgradeAvailable is held back.
    offer(imageSha());
    settle(sim);
    // The empty task queues up behind work already posted, so once the worker is drained a missing
    // upgradeAvailable means held and not merely late.
    mgr->post_device_task("test.drain", [] { return true; });
    drainWorker();
    EXPECT_TRUE(host->messagesWithCmd("upgradeAvailable").empty());

    // A state other than idle is still the call.
    ::update_headset_state(2);
    drainWorker();
    EXPECT_TRUE(host->messagesWithCmd("upgradeAvailable").empty());

    ::update_headset_state(0);
    ASSERT_TRUE(testing_support::eventually([&] { return host->messagesWithCmd("upgradeAvailable").size() == 1; }));
    // The offer is made once: later idle reports find nothing held.
    ::update_headset_state(0);
    drainWorker();
    EXPECT_EQ(host->messagesWithCmd("upgradeAvailable").size(), 1u);

    // An offer that was held is confirmed like any other and must still deliver the full image.
    hostSends("upgradeConfirm", params({{"userCanceled", "false"}}));
    ASSERT_TRUE(testing_support::eventually([&] { return family("E2U-1").get_upgrade_status() == 4; }));
    settle(sim);
    EXPECT_EQ(sim->receivedImage(), image);
}

TEST_F(UpgradeEndToEnd, ADeviceThatNeverComesBackIsFailedByTheRefreshTimerAcrossItsWrap)
{
    auto* timer = fakes.timer();
    ASSERT_NE(timer, nullptr);
    // The slot fired last before the upgrade is the start of the wait. From 1430 the deadline lies
    // 18 slots on: 1430 + 18 = 1448, which wraps at 1440 to slot 8.
    timer->fire(1430);
    offer(imageSha());
    hostSends("upgradeConfirm", params({{"userCanceled", "false"}}));
    // The image goes over and the accessory reboots, but never comes back.
    ASSERT_TRUE(testing_support::eventually([&] { return family("E2U-1").get_upgrade_status() == 4; }));
    settle(sim);
    // Nine slots up to 1439 and eight from 0 to 7 make 17, one short of the deadline. A comparison
    // that ignored the wrap could fire too early here.
    for (int slot = 1431; slot < 1440; ++slot) {
        timer->fire(slot);
    }
    for (int slot = 0; slot < 8; ++slot) {
        timer->fire(slot);
    }
    drainWorker();
    EXPECT_TRUE(host->messagesWithCmd("notifyUpgradeStatus").empty());

    timer->fire(8);
    ASSERT_TRUE(testing_support::eventually([&] { return !host->messagesWithCmd("notifyUpgradeStatus").empty(); }));
    EXPECT_EQ(lastStatus(), "upgradeInterrupted");
    // Disarmed once it fired: the slot coming round again reports nothing more.
    for (int slot = 9; slot < 1440 + 9; ++slot) {
        // This runs through 1440 slots, from 9 round to 8 again, so the slot that fired before is
        // passed once more.
        timer->fire(slot % 1440);
    }
    drainWorker();
    EXPECT_EQ(host->messagesWithCmd("notifyUpgradeStatus").size(), 1u);
}

TEST_F(UpgradeEndToEnd, ReEnumerationRacesTheWatchdogWithoutDeadlock)
{
    auto* timer = fakes.timer();
    ASSERT_NE(timer, nullptr);
    offer(imageSha());
    hostSends("upgradeConfirm", params({{"userCanceled", "false"}}));
    ASSERT_TRUE(testing_support::eventually([&] { return family("E2U-1").get_upgrade_status() == 4; }));
    settle(sim);

    // The device manager calls into the setting manager under its device lock while it files a
    // device; the watchdog calls the device manager back when a deadline passes.
    std::atomic<bool> done{false};
    // The thread uses the test's locals by reference and must be joined before they go. No ASSERT
    // may stand between here and join(), because an early return would destroy a running thread
    // object and end the process.
    std::thread enumeration([&] {
        for (int round = 0; round < 100; ++round) {
            // The connection alternates between the two kinds, so each round files a change
            // instead of repeating the last one.
            headset_plugin::checkFirmwareUpdate(kHeadset, "Varen Tessa", round % 2 ? "Wired" : "Bluetooth", "Stable",
                                                "1-2-3-4");
            monitor->inject("/dev/hidraw-E2U-1");
        }
        done = true;
    });
    auto settings = plugin_control::current_plugin_services().setting_mgmt;
    int slot = 0;
    // The body runs at least once, even if the other thread has already finished, so a deadline is
    // always set. It is set anew each round because it is disarmed when it fires.
    do {
        settings->set_tick_to_end(kHeadset, slot);
        for (int tick = 0; tick < 20; ++tick) {
            timer->fire(++slot % 1440);
        }
    } while (!done);
    // A deadlock would show as a hang, here or in the loop above, and not as a failed check.
    enumeration.join();
    drainWorker();
    EXPECT_FALSE(host->messagesWithCmd("notifyUpgradeStatus").empty());
    // How many deadlines fire depends on thread timing, so the count is left open and only the
    // status in each message is checked.
    for (const auto& text : host->messagesWithCmd("notifyUpgradeStatus")) {
        Json::Value root;
        ASSERT_TRUE(headset_plugin::parse_json(text, root));
        EXPECT_EQ(root["params"]["upgradeStatus"].asString(), "upgradeInterrupted");
    }
}

} // namespace

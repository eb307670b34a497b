// The setting manager's upgrade records on the multiple-device road: the host's manifest, image and
// confirmation messages, the device manager's answers, progress and results, and the watchdog. The
// device manager is a scripted stand-in that, like the real one, reports upgradable answers and
// results back into the manager on the calling thread; a manager that called it under its own lock
// would deadlock here.

#include "settings/setting_mgmt.h"

#include "settings/compact_json.h"
#include "testing/Eventually.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace psm = plugin_setting_mgmt;
namespace fs = std::filesystem;

// SHA-256 of the three bytes "abc".
constexpr const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Writes calls into a journal as a kind and an argument, with several arguments joined by "|", so
// tests can compare them as plain text. Tests fill the public sets and maps directly, without the
// lock, and so do it before they issue the commands that read them.
class UpgradeCore final : public psm::setting_device_api {
public:
    void send_json(const std::string& json) override { record("sent", json); }
    void rmv_file_path(const std::string& serial) override { record("rmv_file_path", serial); }
    bool is_device_existing(const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        return attached.count(serial) != 0;
    }
    bool is_bthid_upgradable(const std::string&) override { return true; }
    bool check_upgrade_version(const std::string& serial, const std::string& model, const std::string& version,
                               const std::string& locale) override
    {
        // record releases mutex_ before the manager is called. The answer comes back through
        // send_json, which takes the same non-recursive mutex, so holding it across the callback
        // would deadlock.
        record("check_upgrade_version", serial + "|" + model + "|" + version + "|" + locale);
        // Answered on this thread, as the device manager does for a device that decides locally.
        if (auto manager = psm::current_setting_mgmt()) {
            manager->notify_upgradable_result(serial, true, [this](const std::string& json) { send_json(json); });
        }
        return true;
    }
    // Reads no file. It journals path and digest as received and starts the deadline from the
    // current slot, which gives the watchdog tests something to run out.
    int upgrade_firmware(const std::string& serial, const std::string& path, const std::string& sha) override
    {
        record("upgrade_firmware", serial + "|" + path + "|" + sha);
        if (auto manager = psm::current_setting_mgmt()) {
            manager->set_tick_to_end(serial, get_current_slot());
        }
        return 0;
    }
    void close_firmware_file(const std::string& serial) override { record("close_firmware_file", serial); }
    // Journals the result first and then passes it to the manager, whose status message to the
    // host arrives through send_json. A watchdog failure therefore leaves both a report_result
    // entry and a notifyUpgradeStatus message.
    void report_firmware_upgrade_result(const std::string& serial, int result) override
    {
        record("report_result", serial + "|" + std::to_string(result));
        // With several devices upgrading the core hands results back to the manager.
        if (auto manager = psm::current_setting_mgmt()) {
            manager->notify_upgrade_result(serial, result, [this](const std::string& json) { send_json(json); });
        }
    }
    std::string get_docked_headset_serial(const std::string& serial) override { return "HS-" + serial; }
    std::string get_dock_serial(const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        // An empty string stands for no dock. The count check also keeps operator[] from adding an
        // entry for an unknown serial.
        return docks.count(serial) != 0 ? docks[serial] : std::string();
    }
    std::string get_device_color(const std::string& serial) override { return serial.empty() ? "" : "Black"; }
    bool is_device_in_call(const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        return in_call.count(serial) != 0;
    }
    void set_call_end_callback(void (*callback)(const char*, int)) override
    {
        std::lock_guard lock(mutex_);
        call_end = callback;
    }
    void clear_call_end_callback() override
    {
        std::lock_guard lock(mutex_);
        call_end = nullptr;
    }
    // Read without mutex_, hence the atomic.
    int get_current_slot() override { return slot.load(); }

    // The calls of one kind, in order.
    std::vector<std::string> calls(const std::string& kind)
    {
        // Returns a copy and leaves the journal as it is, so the same calls can be read again
        // until take_commands clears them.
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& [name, argument] : journal_) {
            if (name == kind) {
                found.push_back(argument);
            }
        }
        return found;
    }
    // The "cmd" of every message sent, in order; clears the journal.
    std::vector<std::string> take_commands()
    {
        // Clears entries of all kinds, not just the messages, so results of calls and last_message
        // must be read before this. Messages that do not parse are skipped.
        std::lock_guard lock(mutex_);
        std::vector<std::string> commands;
        for (const auto& [name, argument] : journal_) {
            Json::Value root;
            if (name == "sent" && headset_plugin::parse_json(argument, root)) {
                commands.push_back(root["cmd"].asString());
            }
        }
        journal_.clear();
        return commands;
    }
    Json::Value last_message(const std::string& cmd)
    {
        // Stays a null value when no such message was sent; reading members of it then gives empty
        // text, and the comparison in the test fails instead of crashing. The lock is taken inside
        // calls and must not be held here.
        Json::Value found;
        for (const auto& text : calls("sent")) {
            Json::Value root;
            if (headset_plugin::parse_json(text, root) && root["cmd"] == cmd) {
                found = root;
            }
        }
        return found;
    }
    // Takes no arguments and returns the stored function pointer. The lock covers only the copy:
    // the test calls the pointer afterwards, and that call comes back into send_json and
    // clear_call_end_callback, which both lock mutex_.
    void (*registered_call_end())(const char*, int)
    {
        std::lock_guard lock(mutex_);
        return call_end;
    }

    // SN-2 and SN-9 are absent, so they count as detached. "1234" is present on purpose of the
    // lookup test: a confirmation for it is turned away for lack of a record, not because the
    // device is missing.
    std::set<std::string> attached{"SN-1", "A1234", "B1234", "1234"};
    std::set<std::string> in_call;
    std::map<std::string, std::string> docks;
    std::atomic<int> slot{0};

private:
    void record(const std::string& name, const std::string& argument)
    {
        std::lock_guard lock(mutex_);
        journal_.emplace_back(name, argument);
    }

    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> journal_; // guarded by mutex_
    // Set while an offer waits for a call to end and null otherwise.
    void (*call_end)(const char*, int) = nullptr;               // guarded by mutex_
};

// Drives a real manager through its link, with UpgradeCore as the device side. Replies to host
// commands land in the same journal as the manager's own messages, so one list shows the order of
// both.
class UpgradeBookkeeping : public ::testing::Test {
protected:
    void SetUp() override
    {
        psm::setting_environment environment;
        environment.device = core;
        // Progress steps are not waited for.
        environment.wait = [](std::chrono::milliseconds) {};
        link = std::make_unique<psm::setting_mgmt_link>(environment);
        link->start_setting_mgmt({}, {}, {});
        manager = psm::current_setting_mgmt();
        // A fatal failure in SetUp keeps the test body from running, so the tests use manager
        // without checking it again.
        ASSERT_TRUE(manager);
        image = folder.path() / "Headset" / "image.bin";
        fs::create_directories(image.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test hands out its path. Its three bytes are the ones kAbcSha belongs to.
        std::ofstream(image, std::ios::binary) << "abc";
    }
    void TearDown() override
    {
        // The fixture gives up its own reference before the link stops, so it does not keep the
        // manager alive past that point. The empty environment then replaces the one that refers
        // to core.
        manager.reset();
        link->stop_setting_mgmt();
        psm::set_setting_environment({});
    }

    void host_command(const std::string& cmd, Json::Value params)
    {
        link->process_upgrade_from_data_channel(cmd, params, [this](const std::string& json) { core->send_json(json); });
    }
    Json::Value manifest(const std::string& serial, const std::string& sha = kAbcSha)
    {
        Json::Value params;
        params["serial_num"] = serial;
        params["device_model"] = "Varen Tessa";
        params["versionUpgradeTo"] = "1-2-0";
        params["packageUrl"] = "https://files.example/image.bin";
        params["sha"] = sha;
        // Keep this spelling of the key. The manager reads the locale under it: tests get "de_DE"
        // back after a manifest, where a record without one answers "en_US".
        params["langaugeExtension"] = "de_DE";
        return params;
    }
    Json::Value image_ready(const std::string& serial, const std::string& path)
    {
        Json::Value params;
        params["serial_num"] = serial;
        params["device_model"] = "Varen Tessa";
        params["filePath"] = path;
        return params;
    }
    Json::Value confirm(const std::string& serial, bool canceled = false)
    {
        Json::Value params;
        params["serial_num"] = serial;
        params["device_model"] = "Varen Tessa";
        // The flag travels as the text "true" or "false", not as a JSON boolean.
        params["userCanceled"] = canceled ? "true" : "false";
        return params;
    }
    // A record for the serial that has been offered the image at the given path.
    void offer(const std::string& serial, const std::string& sha, const std::string& path)
    {
        link->init_upgrade_data(serial, "Varen Tessa", "1-1-0", "Wired", "url-" + serial);
        link->set_channel(serial, "Stable");
        host_command("manifestReady", manifest(serial, sha));
        host_command("imageReady", image_ready(serial, path));
    }

    // Declared before link, so it is destroyed after it, and the callbacks that capture the
    // fixture still find it while the link goes away.
    std::shared_ptr<UpgradeCore> core = std::make_shared<UpgradeCore>();
    std::unique_ptr<psm::setting_mgmt_link> link;
    std::shared_ptr<psm::setting_mgmt> manager;
    testing_support::TempDataFolder folder;
    fs::path image;
};

TEST_F(UpgradeBookkeeping, RunsFromManifestToResultInTheHostsMessageOrder)
{
    // The model is stored with a leading word that must be gone from device_model in the manifest
    // request below.
    link->init_upgrade_data("SN-1", "Q&L Varen 610", "1-1-0", "Wired", "url-1");
    link->channelReady("SN-1", R"({"deviceConfiguration":{"Firmware.Channel":{"value":"Beta"}}})",
                      [this](const std::string& json) { core->send_json(json); });
    const Json::Value request = core->last_message("downloadManifest");
    EXPECT_EQ(request["params"]["device_model"].asString(), "Varen 610") << request;
    EXPECT_EQ(request["params"]["channel"].asString(), "Beta") << request;

    host_command("manifestReady", manifest("SN-1"));
    // Model, version and locale all come from the manifest message; the record itself was created
    // with a different model.
    EXPECT_EQ(core->calls("check_upgrade_version"),
              std::vector<std::string>{"SN-1|Varen Tessa|1-2-0|de_DE"});
    EXPECT_EQ(link->get_upgrade_locale("SN-1"), "de_DE");
    EXPECT_EQ(core->last_message("downloadImage")["params"]["sha"].asString(), kAbcSha);

    host_command("imageReady", image_ready("SN-1", image.string()));
    EXPECT_TRUE(link->is_upgrade_available("SN-1"));
    host_command("upgradeConfirm", confirm("SN-1"));
    // The confirmation carries neither path nor digest, so both must have been kept in the record
    // from the two earlier messages.
    EXPECT_EQ(core->calls("upgrade_firmware"), std::vector<std::string>{"SN-1|" + image.string() + "|" + kAbcSha});

    // Progress moves the deadline to 18 slots after the current one: 100 + 18 = 118. The value set
    // when flashing began at slot 0 no longer counts.
    core->slot = 100;
    link->reportDownloadProgress("SN-1", 40, [this](const std::string& json) { core->send_json(json); });
    EXPECT_EQ(manager->find_upgrade_data("SN-1")->get_tick_to_end(), 118);
    link->reportUpgradeResult("SN-1", 0, [this](const std::string& json) { core->send_json(json); });

    // Has to be read before take_commands in the next statement empties the journal.
    EXPECT_EQ(core->last_message("notifyUpgradeStatus")["params"]["upgradeStatus"].asString(), "upgradeSuccess");
    EXPECT_EQ(core->take_commands(), (std::vector<std::string>{"downloadManifest", "downloadImage", "upgradeAvailable",
                                                               "notifyDownloadStatus", "notifyUpgradeStatus"}));
    auto record = manager->find_upgrade_data("SN-1");
    // The result ends the watch and withdraws the offer, but the record itself stays.
    EXPECT_EQ(record->get_tick_to_end(), psm::upgrade_data::kNoDeadline);
    EXPECT_FALSE(record->get_upgrade_available());
}

TEST_F(UpgradeBookkeeping, FindsARecordOnlyUnderTheExactFormsOfOneDevicesSerial)
{
    for (const char* serial : {"A1234", "B1234", "DONGLE", "ADAPTER"}) {
        link->init_upgrade_data(serial, "Varen Tessa", "1-1-0", "Wired", "");
    }
    struct row {
        const char* asked;
        const char* found; // nullptr: none
    };
    // "1234" is the tail of two stored serials and "A123" the start of one, and neither may match.
    // The DONGLE and ADAPTER records are also found when a suffix such as "-1" or "-ZIB" follows a
    // dash.
    for (const auto& [asked, found] : {row{"1234", nullptr}, row{"A123", nullptr}, row{"A1234", "A1234"},
                                       row{"DONGLE-1", "DONGLE"}, row{"ADAPTER-ZIB", "ADAPTER"}, row{"", nullptr}}) {
        auto record = manager->find_upgrade_data(asked);
        if (found == nullptr) {
            EXPECT_FALSE(record) << asked;
        } else {
            // Stops the test here, because the next line dereferences the record.
            ASSERT_TRUE(record) << asked;
            EXPECT_EQ(record->get_serial(), found);
        }
    }
    // A confirmation for the serial that is part of another device's serial flashes nothing.
    offer("A1234", kAbcSha, image.string());
    host_command("upgradeConfirm", confirm("1234"));
    EXPECT_TRUE(core->calls("upgrade_firmware").empty());
}

// The device manager flashes the file only when its bytes have the manifest's digest (its own
// tests show the check); the confirmation hands it the digest the manifest named, as it stands.
TEST_F(UpgradeBookkeeping, ConfirmationHandsTheManifestDigestWithTheImageToTheDeviceManager)
{
    for (const std::string sha : {std::string(kAbcSha), std::string()}) {
        offer("SN-1", sha, image.string());
        host_command("upgradeConfirm", confirm("SN-1"));
        EXPECT_EQ(core->calls("upgrade_firmware"), std::vector<std::string>{"SN-1|" + image.string() + "|" + sha});
        // Empties the journal so that the second round sees a single upgrade_firmware call.
        // Removing the record afterwards makes the next offer start from a new one.
        core->take_commands();
        link->remove_upgrade_data("SN-1");
    }
}

TEST_F(UpgradeBookkeeping, ConfirmationWithoutImageOrCancelledFlashesNothing)
{
    link->init_upgrade_data("SN-1", "Varen Tessa", "1-1-0", "Wired", "");
    // The record exists but no image was offered, so the host gets a status message and nothing
    // else.
    host_command("upgradeConfirm", confirm("SN-1"));
    EXPECT_EQ(core->take_commands(), std::vector<std::string>{"notifyUpgradeStatus"});

    offer("SN-1", kAbcSha, image.string());
    host_command("upgradeConfirm", confirm("SN-1", true));
    EXPECT_TRUE(core->calls("upgrade_firmware").empty());
    // Cancelling gives up the file path held for the serial, and the record remembers the user's
    // choice.
    EXPECT_EQ(core->calls("rmv_file_path"), std::vector<std::string>{"SN-1"});
    EXPECT_TRUE(manager->find_upgrade_data("SN-1")->get_user_canceled());
}

TEST_F(UpgradeBookkeeping, CommandsForADetachedDeviceOrWithMissingMembersChangeNothing)
{
    link->init_upgrade_data("SN-2", "Varen Tessa", "1-1-0", "Wired", "");
    // SN-2 has a record, so it is the missing attachment that stops the manifest. The target
    // version checked at the end must still be empty.
    host_command("manifestReady", manifest("SN-2")); // not attached
    Json::Value partial = manifest("SN-1");
    partial.removeMember("packageUrl");
    link->init_upgrade_data("SN-1", "Varen Tessa", "1-1-0", "Wired", "");
    host_command("manifestReady", partial);
    // An object without members does not even name a serial, and must be ignored like the manifest
    // lacking its packageUrl.
    host_command("manifestReady", Json::Value(Json::objectValue));
    EXPECT_TRUE(core->calls("check_upgrade_version").empty());
    EXPECT_EQ(manager->find_upgrade_data("SN-2")->get_version_upgrade_to(), "");
}

TEST_F(UpgradeBookkeeping, OfferDuringACallWaitsForTheHeadsetStateZeroOnce)
{
    core->docks["SN-1"] = "BASE-1";
    // The call is registered under the dock's serial, not the headset's. The offer is held back
    // only if the manager looks up the dock of SN-1 and asks about BASE-1.
    core->in_call.insert("BASE-1");
    offer("SN-1", kAbcSha, image.string());
    // The image was accepted, but upgradeAvailable is missing: the offer waits and a call end
    // callback is registered instead.
    EXPECT_EQ(core->take_commands(), std::vector<std::string>{"downloadImage"});
    auto call_end = core->registered_call_end();
    ASSERT_NE(call_end, nullptr);

    // A state other than 0 must leave the offer waiting and the callback in place.
    call_end("SN-1", 1);
    EXPECT_TRUE(core->take_commands().empty());
    call_end("SN-1", 0);
    EXPECT_EQ(core->take_commands(), std::vector<std::string>{"upgradeAvailable"});
    EXPECT_EQ(core->registered_call_end(), nullptr);
    EXPECT_TRUE(link->is_upgrade_available("SN-1"));
    // The same state arriving again by the direct route finds nothing waiting, so the host is not
    // offered the upgrade twice.
    link->headset_state_changed("SN-1", 0);
    EXPECT_TRUE(core->take_commands().empty());
}

TEST_F(UpgradeBookkeeping, WatchdogFailsASilentUpgradeOnceAcrossTheSlotWrap)
{
    offer("SN-1", kAbcSha, image.string());
    // Slots run from 0 to 1439. Progress at 1430 sets the deadline to 1430 + 18 = 1448, which
    // wraps to 8, so the ticks 1431 to 1439 and 0 to 7 must pass quietly and tick 8 must fail the
    // upgrade.
    core->slot = 1430;
    host_command("upgradeConfirm", confirm("SN-1"));
    link->reportDownloadProgress("SN-1", 10, [this](const std::string& json) { core->send_json(json); });
    core->take_commands();
    for (int slot = 1431; slot < 1440; ++slot) {
        link->tick_to_end(slot);
    }
    for (int slot = 0; slot < 8; ++slot) {
        link->tick_to_end(slot);
    }
    EXPECT_TRUE(core->calls("report_result").empty());
    link->tick_to_end(8);
    EXPECT_EQ(core->calls("report_result"), std::vector<std::string>{"SN-1|-1"});
    EXPECT_EQ(core->calls("close_firmware_file"), std::vector<std::string>{"SN-1"});
    EXPECT_EQ(core->take_commands(), std::vector<std::string>{"notifyUpgradeStatus"});
    // The next cycle finds the deadline cleared.
    link->tick_to_end(8);
    EXPECT_TRUE(core->calls("report_result").empty());
}

TEST_F(UpgradeBookkeeping, ANewDeviceArrivalKeepsAnOfferedRecordOnlyForTheSameLinkOrAfterAWiredOne)
{
    struct row {
        const char* offered_over;
        const char* arrives_over;
        bool kept;
    };
    for (const auto& [offered_over, arrives_over, kept] :
         {row{"Bluetooth", "Wired", false}, row{"Bluetooth", "Bluetooth", true}, row{"Wired", "Bluetooth", true}}) {
        link->init_upgrade_data("SN-1", "Varen Tessa", "1-1-0", offered_over, "");
        // Marks the record as offered, since the rows are about whether an offer survives a new
        // arrival.
        manager->find_upgrade_data("SN-1")->set_upgrade_available(true);
        link->init_upgrade_data("SN-1", "Varen Tessa", "1-1-0", arrives_over, "");
        // The connection type shows which record is left: the old type if the arrival was ignored,
        // the new one if it replaced the record.
        EXPECT_EQ(link->get_connect_type("SN-1"), kept ? offered_over : arrives_over)
            << offered_over << " then " << arrives_over;
        link->remove_upgrade_data("SN-1");
    }
    // A record whose progress runs stays, and its progress stops.
    link->init_upgrade_data("SN-1", "Varen Tessa", "1-1-0", "Bluetooth", "");
    // This record is not offered. A change from Bluetooth to Wired replaced the record in the
    // first row, so here it is the running progress that keeps it.
    auto record = manager->find_upgrade_data("SN-1");
    // Ends by itself at once; its running flag stays set until the manager clears it.
    record->start_ambigous_progress("SN-1", 50, 1, 10);
    link->init_upgrade_data("SN-1", "Varen Tessa", "1-1-0", "Wired", "");
    // Compares pointers, so a new record with equal contents would not pass.
    EXPECT_EQ(manager->find_upgrade_data("SN-1"), record);
    EXPECT_FALSE(record->is_progress_running());
}

TEST_F(UpgradeBookkeeping, ChannelComesFromTheConfigurationOrTheSchemaDefaultAndIsRequestedOnce)
{
    link->init_upgrade_data("SN-1", "Varen Tessa", "1-1-0", "Wired", "");
    manager->find_upgrade_data("SN-1")->set_default_channel("Stable");
    const auto send = [this](const std::string& json) { core->send_json(json); };
    // The configuration names only a source and no value, so the request must fall back to the
    // default channel stored in the record.
    link->channelReady("SN-1", R"({"deviceConfiguration":{"Firmware.Channel":{"source":"schemaDefault"}}})", send);
    EXPECT_EQ(core->last_message("downloadManifest")["params"]["channel"].asString(), "Stable");
    // A later configuration must not trigger a second request; the list below holds exactly one
    // downloadManifest.
    link->channelReady("SN-1", R"({"deviceConfiguration":{}})", send);
    EXPECT_EQ(core->take_commands(), std::vector<std::string>{"downloadManifest"});
    // Four inputs that must be dropped quietly: text that is not JSON, a string and an array where
    // an object belongs, and a serial without a record. JsonCpp rejects access by member name on a
    // string or an array, so the shape matters before the lookup.
    link->channelReady("SN-1", "not json", send);
    link->channelReady("SN-1", R"({"deviceConfiguration":"Btaa"})", send);
    link->channelReady("SN-1", R"({"deviceConfiguration":[{"Firmware.Channel":{"value":"Beta"}}]})", send);
    link->channelReady("SN-9", R"({"deviceConfiguration":{"Firmware.Channel":{"value":"Beta"}}})", send);
    EXPECT_TRUE(core->take_commands().empty());
}

TEST_F(UpgradeBookkeeping, SourcesLocalesAndExistenceAnswerNeutrallyWithoutARecord)
{
    EXPECT_EQ(link->get_upgrade_source("SN-1"), -1);
    EXPECT_EQ(link->get_upgrade_locale("SN-1"), "");
    // An empty connection type asks for a record of whatever type, as the later checks with
    // "Wired" and "Bluetooth" show.
    EXPECT_FALSE(link->is_upgrade_existing("SN-1", ""));
    link->init_upgrade_data("SN-1", "Varen Tessa", "1-1-0", "Wired", "");
    link->set_upgrade_source("SN-1", 1);
    EXPECT_EQ(link->get_upgrade_source("SN-1"), 1);
    // The locale a record has before a manifest names another one.
    EXPECT_EQ(link->get_upgrade_locale("SN-1"), "en_US");
    EXPECT_TRUE(link->is_upgrade_existing("SN-1", ""));
    EXPECT_TRUE(link->is_upgrade_existing("SN-1", "Wired"));
    EXPECT_FALSE(link->is_upgrade_existing("SN-1", "Bluetooth"));
}

TEST_F(UpgradeBookkeeping, ArrivalsAndRemovalsRaceTheWatchdogAndProgressReports)
{
    std::atomic<bool> done{false};
    std::thread enumeration([&] {
        for (int round = 0; round < 200; ++round) {
            // Alternating types make some arrivals replace the record, and every third round
            // removes it, so the other thread keeps meeting records that vanish or change.
            link->init_upgrade_data("SN-1", "Varen Tessa", "1-1-0", round % 2 ? "Wired" : "Bluetooth", "");
            link->set_tick_to_end("SN-1", round % 1440);
            if (round % 3 == 0) {
                link->remove_upgrade_data("SN-1");
            }
        }
        done = true;
    });
    while (!done) {
        for (int slot = 0; slot < 40; ++slot) {
            link->tick_to_end(slot);
        }
        // The slot stays at 0, so a progress report can put the deadline at 18, within the ticks 0
        // to 39, and the watchdog can fire during the race.
        link->reportDownloadProgress("SN-1", 5, [this](const std::string& json) { core->send_json(json); });
    }
    // Joined before the journal is read and before the locals captured by reference go out of
    // scope.
    enumeration.join();
    // How often the watchdog fires depends on timing, and not at all is fine too. What is checked
    // is that a report names the right serial and result; a lock taken twice would show as a hang.
    for (const auto& reported : core->calls("report_result")) {
        EXPECT_EQ(reported, "SN-1|-1");
    }
}

} // namespace

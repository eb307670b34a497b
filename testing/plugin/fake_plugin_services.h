/*
 * Lets a test drive the plug-in without its real neighbours and watch what it asks of them.
 * FakePluginServices builds the fakes, and its services() passes them on with factories for the
 * timer, worker and hot-plug monitor. Calls flow from the plug-in into the fakes; the test steers
 * back through fire(), inject() and offerUpgrade(). The worker runs its own thread and the monitor
 * blocks the thread that runs it, so what they share with the test sits in separately owned
 * structs that can outlive them. Two factories capture the FakePluginServices object, which
 * therefore has to outlive their use.
 */
#pragma once

// Fakes of the plug-in's neighbours (setting manager, JSON channel codec, management manager,
// UI bridge, UVC manager, condition executor, refresh timer, named-task worker, hot-plug monitor
// and enumeration). Lifecycle calls go to one shared journal; everything else answers as an absent
// subsystem would.

#include "control/host_reports.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "device/device_cache.h"
#include "platform/hotplug_monitor.h"
#include "settings/accessories_data_channel.h"
#include "settings/compact_json.h"
#include "service_journal.h"

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace plugin_fakes {

using namespace std::chrono_literals;

// Bounds waits for thread hand-offs that take microseconds; only a hang reaches it.
inline constexpr auto kHandOffBound = 5s;

// Keeps the callbacks the plug-in registers, so that a test can play the setting manager and call
// the typed and zrp writers, and answers upgrade questions from the two tables that offerUpgrade()
// fills. The reports journal their arguments and ignore the sender, so no message leaves from
// here. Journal lines are written before mutex_ is taken, so the journal is not entered with that
// lock held.
class FakeSettingMgmt : public plugin_setting_mgmt::setting_mgmt_service {
public:
    explicit FakeSettingMgmt(std::shared_ptr<ServiceJournal> journal) : journal_(std::move(journal)) {}

    void start_setting_mgmt(plugin_setting_mgmt::zrp_setting_writer zrp_writer,
                            plugin_setting_mgmt::batch_reset_callback batch_reset,
                            plugin_setting_mgmt::zib_setting_writer zib_writer) override
    {
        journal_->record("setting.start_setting_mgmt");
        std::lock_guard lock(mutex_);
        zrp_writer_ = std::move(zrp_writer);
        batch_reset_ = std::move(batch_reset);
        zib_writer_ = std::move(zib_writer);
    }
    void register_typed_setting_writer(plugin_setting_mgmt::typed_setting_writer writer) override
    {
        journal_->record("setting.register_typed_setting_writer");
        std::lock_guard lock(mutex_);
        typed_writer_ = std::move(writer);
    }
    // Only journalled: the registered callbacks stay in place, so typedWriter() and zrpWriter()
    // return the same values after a stop.
    void stop_setting_mgmt() override { journal_->record("setting.stop_setting_mgmt"); }
    void set_config_changed_callback(plugin_setting_mgmt::config_changed_callback callback) override
    {
        journal_->record("setting.set_config_changed_callback");
        std::lock_guard lock(mutex_);
        config_changed_ = std::move(callback);
    }
    void tick_to_end(int slot) override { journal_->record("setting.tick_to_end " + std::to_string(slot)); }
    void reportUpgradeResult(const std::string& serial, int result, plugin_setting_mgmt::json_sender) override
    {
        journal_->record("setting.reportUpgradeResult " + serial + " " + std::to_string(result));
    }
    void reportUpgradableResult(const std::string& serial, bool upgradable, plugin_setting_mgmt::json_sender) override
    {
        journal_->record("setting.reportUpgradableResult " + serial + " " + (upgradable ? "1" : "0"));
    }
    void reportDownloadProgress(const std::string& serial, int percentage, plugin_setting_mgmt::json_sender) override
    {
        journal_->record("setting.reportDownloadProgress " + serial + " " + std::to_string(percentage));
    }
    // True only for a serial passed to offerUpgrade() and not removed since; init_upgrade_data()
    // journals its arguments but does not make an upgrade available.
    bool is_upgrade_available(const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        return available_.count(serial) != 0;
    }
    // The five fields are parted by bars, so an empty one still shows: S1, P, an empty version,
    // Wired and U give "setting.init_upgrade_data S1|P||Wired|U".
    void init_upgrade_data(const std::string& serial, const std::string& product, const std::string& version,
                           const std::string& connection_type, const std::string& url) override
    {
        journal_->record("setting.init_upgrade_data " + serial + "|" + product + "|" + version + "|" + connection_type +
                         "|" + url);
    }
    // Forgets the offer but keeps the connection type: after offerUpgrade("S1", "Wired") and this
    // call, is_upgrade_available("S1") is false while get_connect_type("S1") still returns
    // "Wired". An unknown serial is journalled and changes nothing.
    void remove_upgrade_data(const std::string& serial) override
    {
        journal_->record("setting.remove_upgrade_data " + serial);
        std::lock_guard lock(mutex_);
        available_.erase(serial);
    }
    void headset_state_changed(const std::string& serial, int state) override
    {
        journal_->record("setting.headset_state_changed " + serial + " " + std::to_string(state));
    }
    void on_device_updated(const std::string& serial, const std::string& status, const std::string& type) override
    {
        journal_->record("setting.on_device_updated " + serial + "|" + status + "|" + type);
    }
    void set_channel(const std::string& serial, const std::string& channel) override
    {
        journal_->record("setting.set_channel " + serial + " " + channel);
    }
    // An unknown serial gives an empty string; find() is used because operator[] would add an
    // entry for it.
    std::string get_connect_type(const std::string& serial) override
    {
        std::lock_guard lock(mutex_);
        auto found = connect_types_.find(serial);
        return found != connect_types_.end() ? found->second : std::string();
    }

    // Upgrade data for the serial, as a multi-device upgrade would have made it.
    void offerUpgrade(const std::string& serial, const std::string& connection_type)
    {
        std::lock_guard lock(mutex_);
        available_.insert(serial);
        connect_types_[serial] = connection_type;
    }

    // Returned by value, so the test calls the writer after mutex_ is released, and the writer may
    // call back into this fake without deadlock. Before registration the result is a
    // default-constructed writer.
    plugin_setting_mgmt::typed_setting_writer typedWriter() const
    {
        std::lock_guard lock(mutex_);
        return typed_writer_;
    }
    plugin_setting_mgmt::zrp_setting_writer zrpWriter() const
    {
        std::lock_guard lock(mutex_);
        return zrp_writer_;
    }

    // From here on the overrides leave no journal line, except set_upgrade_source(). Those with a
    // result give a fixed one, whatever was stored earlier, and callbacks passed in are not run,
    // so a caller waiting for one gets no answer.
    void process_upgrade_from_data_channel(const std::string&, const Json::Value&, plugin_setting_mgmt::json_sender) override {}
    void update_setting(const std::string&, bool, const std::string&) override {}
    void reset_setting(const std::string&, const std::string&, std::function<void(const std::string&)>) override {}
    void request_language_list(const std::string&, plugin_setting_mgmt::json_sender) override {}
    void channelReady(const std::string&, const std::string&, plugin_setting_mgmt::json_sender) override {}
    bool is_upgrade_existing(const std::string&, const std::string&) override { return false; }
    void start_ambigous_progress(const std::string&, int, int, int) override {}
    void stop_ambigous_progress(const std::string&) override {}
    int get_upgrade_source(const std::string&) override { return -1; }
    // The source is journalled, not stored, so get_upgrade_source() keeps returning -1 afterwards.
    void set_upgrade_source(const std::string& serial, int source) override
    {
        journal_->record("setting.set_upgrade_source " + serial + "|" + std::to_string(source));
    }
    std::string get_upgrade_locale(const std::string&) override { return {}; }
    void schema_file_ready(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&, const std::string&, const std::string&) override
    {
    }
    void device_config_ready(const std::string&, const std::string&) override {}
    void on_config_changed(const std::string&) override {}
    bool set_device_url(const std::string&, const std::string&) override { return false; }
    std::string get_device_url(const std::string&) override { return {}; }
    std::string get_device_serial_by_url(const std::string&) override { return {}; }
    void request_zr_config(const std::string&, const std::string&) override {}
    void setting_data_response(const std::string&, int) override {}
    void set_tick_to_end(const std::string&, int) override {}

private:
    std::shared_ptr<ServiceJournal> journal_;
    mutable std::mutex mutex_;
    plugin_setting_mgmt::zrp_setting_writer zrp_writer_;          // guarded by mutex_
    plugin_setting_mgmt::batch_reset_callback batch_reset_;       // guarded by mutex_
    plugin_setting_mgmt::zib_setting_writer zib_writer_;          // guarded by mutex_
    plugin_setting_mgmt::typed_setting_writer typed_writer_;      // guarded by mutex_
    plugin_setting_mgmt::config_changed_callback config_changed_; // guarded by mutex_
    std::set<std::string> available_;                             // guarded by mutex_
    std::map<std::string, std::string> connect_types_;            // guarded by mutex_
};

// Builds the host channel's messages in their layouts (compact JSON, keys in jsoncpp's order) and
// hands them to the callback: the plug-in's own codec where the fake answers as it does, smaller
// records for inventory and analytics, and no refusal of an empty friendly name or removed serial.
// The upgrade and configuration builders send nothing; parsers parse nothing.
class FakeDataChannel : public headset_plugin::data_channel_service {
public:
    // The text is put together by hand with its keys in alphabetical order, as jsoncpp writes
    // them. Channel beta and serial S1 give
    // {"cmd":"setChannel","params":{"channel":"beta","serial":"S1"}}. Both values go in unescaped,
    // so they must not contain quotes or backslashes.
    void build_channel(const std::string& serial, const std::string& channel, headset_plugin::json_callback reply) override
    {
        if (reply) {
            reply(R"({"cmd":"setChannel","params":{"channel":")" + channel + R"(","serial":")" + serial + R"("}})");
        }
    }

    // Reports only a known device whose vendor id is 0x05A6. Otherwise the callback is not run,
    // and a test sees silence rather than an error. The adapter type plays no part.
    void report_inventory(const std::string& connection_type, headset_plugin::HEADSET_CONNECTION_STATUS status,
                          headset_plugin::HEADSET_ADAPTER_TYPE, bool known_device,
                          std::shared_ptr<headset_plugin::device_info> device,
                          headset_plugin::inventory_callback callback) override
    {
        if (!callback || !device || !known_device || device->get_vendor_id() != 0x05A6) {
            return;
        }
        // Every status other than HEADSET_CONNECTED is sent as disconnected.
        const std::string connection = status == headset_plugin::HEADSET_CONNECTED ? "connected" : "disconnected";
        const Json::Value params = headset_plugin::json_object({{"serial_num", device->get_headset_serial()},
                                                                {"firmware_ver", device->get_headset_version()},
                                                                {"connection_type", connection_type},
                                                                {"connection_status", connection}});
        callback(headset_plugin::host_message("reportInventory", params), connection, device->get_headset_serial(),
                 connection_type);
    }
    void report_analytics(const std::string& device_id, const std::string& connection_type,
                          headset_plugin::HEADSET_CONNECTION_STATUS, headset_plugin::HEADSET_ADAPTER_TYPE,
                          const std::string& transaction_id, int sequence_id,
                          std::shared_ptr<headset_plugin::device_info> device,
                          const std::map<std::string, std::string>& media, headset_plugin::json_callback send) override
    {
        if (!send || !device) {
            return;
        }
        Json::Value params = headset_plugin::json_object({{"deviceId", device_id},
                                                          {"serial_num", device->get_headset_serial()},
                                                          {"connection_type", connection_type},
                                                          {"transaction_id", transaction_id},
                                                          {"sequence_id", std::to_string(sequence_id)}});
        // The media entries go in last, so one named like a fixed field replaces it: a media key
        // serial_num overrides the serial read from the device. An empty map leaves just the five
        // fixed fields.
        for (const auto& [key, value] : media) {
            params[key] = value;
        }
        send(headset_plugin::host_message("sendAnalytics", params));
    }
    void build_color_code(const std::string& serial, const std::string& colour, headset_plugin::json_callback send) override
    {
        codec_.build_color_code(serial, colour, std::move(send));
    }
    void build_ruvo_connection(bool connected, const std::string& device_id, const std::string& device_name,
                               const std::string& serial_num, headset_plugin::json_callback send) override
    {
        codec_.build_ruvo_connection(connected, device_id, device_name, serial_num, std::move(send));
    }
    void build_ruvo_response(const std::string& device_id, const std::string& device_name,
                             const std::string& serial_num, const std::string& cmd_content,
                             headset_plugin::json_callback send) override
    {
        codec_.build_ruvo_response(device_id, device_name, serial_num, cmd_content, std::move(send));
    }
    void build_device_added(const std::string& device_name, const std::string& device_model, const std::string& serial,
                            const std::string& software_version, const std::string& connection_type,
                            headset_plugin::json_callback send) override
    {
        codec_.build_device_added(device_name, device_model, serial, software_version, connection_type, std::move(send));
    }
    void build_friendly_name(const std::string& device_model, const std::string& serial, const std::string& friendly_name,
                             headset_plugin::json_callback send) override
    {
        if (send) {
            send(headset_plugin::host_message(
                "updateFriendlyName",
                headset_plugin::json_object(
                    {{"device_model", device_model}, {"serial", serial}, {"friendlyName", friendly_name}})));
        }
    }
    void build_device_removed(const std::string& device_model, int product_id, const std::string& serial,
                              headset_plugin::json_callback send) override
    {
        // The caller supplies no connection type, so it is derived from the product id by the
        // plug-in's own static mapping; a change to that mapping shows up in these messages as
        // well.
        const std::string connection_type =
            headset_plugin::accessories_data_channel::connection_type_for_product(product_id);
        if (send) {
            send(headset_plugin::host_message(
                "removeDevice",
                headset_plugin::json_object(
                    {{"device_model", device_model}, {"serial", serial}, {"connectionType", connection_type}})));
        }
    }
    // An empty callback stops here, before the codec is reached; the other forwarding builders
    // leave that case to the codec.
    void build_log_fetch_status(const std::string& serial, const std::string& product, int status,
                                headset_plugin::json_callback send) override
    {
        if (send) {
            codec_.build_log_fetch_status(serial, product, status, std::move(send));
        }
    }
    void reportHalvoButtonEvent(const std::string& device_id, const std::string& serial_num, const std::string& product,
                                headset_plugin::json_callback send) override
    {
        codec_.reportHalvoButtonEvent(device_id, serial_num, product, std::move(send));
    }
    void requestManifestInfo(const std::string& serial_num, const std::string& device_model, const std::string& channel,
                             const std::string& current_version, headset_plugin::json_callback send) override
    {
        codec_.requestManifestInfo(serial_num, device_model, channel, current_version, std::move(send));
    }
    void requestPackage(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&, const std::string&, headset_plugin::json_callback) override
    {
    }
    void notifyUpgradeAvailable(const std::string&, const std::string&, const std::string&, const std::string&,
                                const std::string&, bool, const std::string&, const std::string&, const std::string&,
                                const std::string&, bool, headset_plugin::json_callback) override
    {
    }
    void notifyUpgradeResult(const std::string&, const std::string&, const std::string&, const std::string&, int,
                             const std::string&, const std::string&, headset_plugin::json_callback) override
    {
    }
    void notifyDownloadProgress(const std::string&, const std::string&, int, headset_plugin::json_callback) override {}
    void notifyDeviceRebooting(const std::string&, const std::string&, int, headset_plugin::json_callback) override {}
    void build_user_in_meeting(headset_plugin::json_callback) override {}
    void build_zr_config_request(const std::string&, const std::string&, const std::string&, const std::string&,
                                 const std::string&, headset_plugin::json_callback) override
    {
    }
    // The output string is left as the caller passed it; deviceTypeToModel() below does the same.
    void build_zr_config_report(const std::string&, const std::string&, const std::string&, const std::string&,
                                const std::string&, std::string&) override
    {
    }
    void build_zr_schema_config_request(const std::string&, const std::string&, const std::string&, const std::string&,
                                        const std::string&, headset_plugin::json_callback) override
    {
    }
    void parse_cross_launch(const std::string&, meeting_event_callback) override {}
    void parse_ruvo_request(const std::string&, room_control_callback) override {}
    void parse_zr_schema_config_ready(const std::string&, schema_config_callback) override {}
    void tarsk_pheripheral_resp(const Json::Value&, peripheral_callback) override {}
    void zr_config_changed(const std::string&, url_callback) override {}
    void deviceTypeToModel(const std::string&, std::string&) override {}

private:
    // Keeps nothing between calls, so one instance serves every thread.
    headset_plugin::accessories_data_channel codec_;
};

// Records what the device manager asks of it as "track." lines of the shared journal; posts its
// inventory through the plug-in's report, as the management manager does.
class FakeMgmtMgr : public headset_plugin::mgmt_api {
public:
    // The default journal is private to this object, for use of the manager on its own;
    // FakeMgmtService passes its shared one.
    explicit FakeMgmtMgr(std::shared_ptr<ServiceJournal> journal = std::make_shared<ServiceJournal>())
        : journal_(std::move(journal))
    {
    }

    // A null device is allowed and is journalled as "track.set_tracking_device none". The device
    // itself is not kept, so tracking does not prolong its life.
    void set_tracking_device(std::shared_ptr<headset_plugin::device> tracked) override
    {
        journal_->record("track.set_tracking_device " + name(tracked));
    }
    void untrack_device(std::shared_ptr<headset_plugin::device> tracked) override
    {
        journal_->record("track.untrack_device " + name(tracked));
    }
    bool try_firmware_upgrade() override
    {
        journal_->record("track.try_firmware_upgrade");
        return false;
    }
    void checkHeadsetVersionWithClientWithName(const std::string&, const std::string&) override {}
    void serviceCheckHeadsetVersionWithClient() override {}
    void post_active_analytics(const std::string&, int, const std::string&) override {}
    // This overload is journalled and the one above is not. The flag is written as a digit: d1, S1
    // and true give "track.post_active_analytics d1|S1|1".
    void post_active_analytics(const std::string& device_id, const std::string& serial, bool select) override
    {
        journal_->record("track.post_active_analytics " + device_id + "|" + serial + "|" + (select ? "1" : "0"));
    }
    void inventory_post(std::shared_ptr<headset_plugin::device_cache> device, int connection_state,
                        int connection_kind) override;
    void analytics_post(std::shared_ptr<headset_plugin::device_cache>, int, int,
                        const std::map<std::string, std::string>&) override
    {
    }
    void set_device_ready(bool) override {}
    bool on_device_reset(const std::string&) override { return false; }
    bool is_config_fetched() override { return configFetched; }
    std::uint32_t os_build_number() override { return 0; }
    std::shared_ptr<headset_plugin::device_info> get_reporting_device() override { return nullptr; }
    std::string host_os_version() override { return {}; }
    std::string host_serial() override { return {}; }
    void http_request(int, std::uint64_t, const std::string&) override {}

    // Returned by is_config_fetched(); atomic so that a test can change it while another thread
    // asks.
    std::atomic<bool> configFetched{false};

private:
    static std::string name(const std::shared_ptr<headset_plugin::device>& tracked);

    std::shared_ptr<ServiceJournal> journal_;
};

// Owns at most one manager at a time and hands out shared references to it. instance_ keeps the
// manager alive between get_or_create_mgmt_mgr() and stop_mgmt_mgr(); last_ only watches it, so a
// test can check after a stop whether something still holds it.
class FakeMgmtService : public headset_plugin::mgmt_service {
public:
    explicit FakeMgmtService(std::shared_ptr<ServiceJournal> journal) : journal_(std::move(journal)) {}

    std::shared_ptr<headset_plugin::mgmt_api> get_or_create_mgmt_mgr() override
    {
        journal_->record("mgmt.get_or_create_mgmt_mgr");
        std::lock_guard lock(mutex_);
        if (!instance_) {
            instance_ = std::make_shared<FakeMgmtMgr>(journal_);
            // last_ is set only here and is left alone by a stop. The next call after a stop makes
            // a second manager, and last_ then follows that one.
            last_ = instance_;
        }
        return instance_;
    }
    // Creates nothing and writes no journal line. The result is null before the first
    // get_or_create_mgmt_mgr() and after a stop.
    std::shared_ptr<headset_plugin::mgmt_api> current_mgmt_mgr() override
    {
        std::lock_guard lock(mutex_);
        return instance_;
    }
    // Drops only the service's own reference: the manager lives on while another holder has it. A
    // repeated stop is journalled again and otherwise changes nothing.
    void stop_mgmt_mgr() override
    {
        journal_->record("mgmt.stop_mgmt_mgr");
        std::lock_guard lock(mutex_);
        instance_.reset();
    }
    bool is_mgmt_shuting_down() override { return false; }

    // Expired once every holder has let the last manager go.
    std::weak_ptr<headset_plugin::mgmt_api> lastManager() const
    {
        std::lock_guard lock(mutex_);
        // The result is also expired before a manager has been made, so it proves a release only
        // after a creation.
        return last_;
    }

private:
    std::shared_ptr<ServiceJournal> journal_;
    mutable std::mutex mutex_;
    std::shared_ptr<headset_plugin::mgmt_api> instance_; // guarded by mutex_
    std::weak_ptr<headset_plugin::mgmt_api> last_;       // guarded by mutex_
};

// Journals under two prefixes: start, stop and the upgrade result as "ui.", the other recorded
// calls as "bridge.". A test that filters the journal by prefix needs both. The overrides with
// empty bodies leave no line.
class FakeUiBridge : public headset_plugin_ui::ui_service {
public:
    explicit FakeUiBridge(std::shared_ptr<ServiceJournal> journal) : journal_(std::move(journal)) {}

    void start_ui_mgr() override { journal_->record("ui.start_ui_mgr"); }
    void stop_ui_mgr() override { journal_->record("ui.stop_ui_mgr"); }
    void notify_upgrade_result(int result) override
    {
        journal_->record("ui.notify_upgrade_result " + std::to_string(result));
    }
    void recvJson(const std::string&) override {}
    void notify_upgrade_progress(int percent) override
    {
        journal_->record("bridge.notify_upgrade_progress " + std::to_string(percent));
    }
    void device_removed(const std::string& serial) override { journal_->record("bridge.device_removed " + serial); }
    void notify_settings_ready() override { journal_->record("bridge.notify_settings_ready"); }
    void notify_connection_state(bool) override {}
    void set_device_to_upg(const std::string&) override {}
    void set_firmware_ver_to_upg(const std::string&) override {}
    void notify_setting_change(int config_id, int value) override
    {
        journal_->record("bridge.notify_setting_change " + std::to_string(config_id) + " " + std::to_string(value));
    }
    void start_ambiguous_progress(int step, int interval_ms) override
    {
        journal_->record("bridge.start_ambiguous_progress " + std::to_string(step) + " " +
                         std::to_string(interval_ms));
    }
    void headset_state_changed(const std::string& serial, int state) override
    {
        journal_->record("bridge.headset_state_changed " + serial + " " + std::to_string(state));
    }
    void get_headset_log(const std::string& file) override { journal_->record("bridge.get_headset_log " + file); }
    void report_log_status(int status) override
    {
        journal_->record("bridge.report_log_status " + std::to_string(status));
    }

private:
    std::shared_ptr<ServiceJournal> journal_;
};

// Journals only the start and stop. Opening a device and reading a property return -1, setting one
// returns 0, and output references are left untouched, so their values are those the caller put
// there.
class FakeUvc : public plugin_uvc::uvc_service {
public:
    explicit FakeUvc(std::shared_ptr<ServiceJournal> journal) : journal_(std::move(journal)) {}

    void start_uvc_mgr() override { journal_->record("uvc.start_uvc_mgr"); }
    void stop_uvc_mgr() override { journal_->record("uvc.stop_uvc_mgr"); }
    int open_uvc_device(int, const std::string&, const std::string&) override { return -1; }
    void close_uvc_device(const std::string&) override {}
    void registerPropUpdateCallback(const std::string&, const std::string&, plugin_uvc::prop_update_callback) override {}
    void getDeviceModelColor(const std::string&, std::string&) override {}
    int setProperty(const std::string&, int, int, int) override { return 0; }
    int getProperty(const std::string&, int, int&, int&) override { return -1; }

private:
    std::shared_ptr<ServiceJournal> journal_;
};

// Evaluates no conditions: start and stop only show in the journal where they fell among the calls
// to the other services.
class FakeConditionExecutor : public plugin_control::condition_executor {
public:
    explicit FakeConditionExecutor(std::shared_ptr<ServiceJournal> journal) : journal_(std::move(journal)) {}
    void start() override { journal_->record("conditions.start"); }
    void stop() override { journal_->record("conditions.stop"); }

private:
    std::shared_ptr<ServiceJournal> journal_;
};

// Ticks only when a test fires it.
class FakeTickTimer : public plugin_control::tick_timer {
public:
    FakeTickTimer(std::shared_ptr<ServiceJournal> journal, int interval, int period) : journal_(std::move(journal))
    {
        journal_->record("timer.created " + std::to_string(interval) + " " + std::to_string(period));
    }
    ~FakeTickTimer() override { journal_->record("timer.destroyed"); }

    void start(std::function<void(int)> on_tick) override
    {
        journal_->record("timer.start");
        on_tick_ = std::move(on_tick);
    }
    // The handler is kept, so a later fire() still reaches it.
    void stop() override { journal_->record("timer.stop"); }
    int current_slot() const override { return slot_; }

    // Runs the handler on the calling thread and returns when it has finished. start() has to come
    // first, since calling an empty std::function throws std::bad_function_call. No lock guards
    // the fields, so start() and fire() must not overlap.
    void fire(int slot)
    {
        // Set before the call so that current_slot(), asked from inside the handler, already gives
        // the new slot.
        slot_ = slot;
        on_tick_(slot);
    }

private:
    std::shared_ptr<ServiceJournal> journal_;
    std::function<void(int)> on_tick_;
    int slot_ = 0;
};

// What a test can learn about the worker threads its fakes ran.
struct WorkerProbe {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id worker_thread;  // guarded by mutex
    std::thread::id destroyed_on;   // guarded by mutex
    // Nothing here sets it back: when several workers share a probe it turns true with the first
    // one destroyed, and each thread id is the one last written.
    bool destroyed = false;         // guarded by mutex

    bool waitDestroyed()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHandOffBound, [&] { return destroyed; });
    }
};

// A real worker thread with the contract of the device manager's worker: tasks one at a time in
// posting order; the destructor joins the thread and drops what is still queued.
class FakeWorker : public headset_plugin::named_task_worker {
public:
    // The thread starts in the initializer list, but no task can be posted until the constructor
    // has returned, so worker_thread is set before the first task runs.
    FakeWorker(std::shared_ptr<ServiceJournal> journal, std::shared_ptr<WorkerProbe> probe)
        : journal_(std::move(journal)), probe_(std::move(probe)), thread_([this] { loop(); })
    {
        std::lock_guard lock(probe_->mutex);
        probe_->worker_thread = thread_.get_id();
    }

    ~FakeWorker() override
    {
        // Joins first, so when "worker.destroyed" is journalled the last task has returned and
        // whatever it journalled stands earlier.
        stop();
        journal_->record("worker.destroyed");
        std::lock_guard lock(probe_->mutex);
        probe_->destroyed_on = std::this_thread::get_id();
        probe_->destroyed = true;
        probe_->changed.notify_all();
    }

    // Queued tasks are dropped unrun and a running one finishes first, as the real worker does.
    void stop() override
    {
        // Holds the dropped tasks until mutex_ is released. Destroying one can run destructors of
        // what it captured, and if those post to this worker they would deadlock under the lock.
        // With A running and B and C queued, B and C are destroyed unrun, and the join below waits
        // for A.
        std::deque<std::pair<std::string, std::function<bool()>>> dropped;
        {
            std::lock_guard lock(mutex_);
            if (!stopping_) {
                journal_->record("worker.stopped");
            }
            // The flag and the swap share one critical section: a task posted later is refused, so
            // none can slip into the queue after it was emptied.
            stopping_ = true;
            dropped.swap(tasks_);
        }
        wake_.notify_all();
        dropped.clear();
        // Two threads can stop the worker at once. The second blocks here until the first has
        // joined, then finds thread_ no longer joinable and returns.
        std::lock_guard join(join_mutex_);
        // Joining from the worker's own thread throws and ends the process: the fault a test looks for.
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void post_task(const std::string& name, std::function<bool()> task) override
    {
        {
            std::lock_guard lock(mutex_);
            // After a stop the caller gets no error; its task is simply destroyed unrun.
            if (stopping_) {
                return;
            }
            tasks_.emplace_back(name, std::move(task));
        }
        wake_.notify_all();
    }

    // Gives false to every caller once the thread is joined, because thread_ then holds the id of
    // no thread.
    bool runs_on_current_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Checked before the queue is touched: a stop has emptied tasks_, and front() on an
            // empty deque is undefined behaviour.
            if (stopping_) {
                return;
            }
            auto task = std::move(tasks_.front().second);
            tasks_.pop_front();
            // Released so that the running task can call post_task() and other threads can post or
            // stop meanwhile. The bool the task returns is ignored, so false does not queue it
            // again.
            lock.unlock();
            task();
            task = nullptr; // whatever the task held goes here, on this thread
            lock.lock();
        }
    }

    std::shared_ptr<ServiceJournal> journal_;
    std::shared_ptr<WorkerProbe> probe_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;                                              // guarded by mutex_
    std::deque<std::pair<std::string, std::function<bool()>>> tasks_;   // guarded by mutex_
    // Kept apart from mutex_: the worker needs mutex_ to wake and leave its loop, so a join made
    // while holding that one would never end.
    std::mutex join_mutex_;
    // Declared last so that the thread starts after the mutex, condition, flag and queue used by
    // loop() have been constructed.
    std::thread thread_;
};

// Arrivals come only when a test injects them.
struct HotplugControl {
    std::mutex mutex;
    std::condition_variable changed;
    int open_error = 0;                // guarded by mutex
    std::deque<std::string> pending;   // guarded by mutex
    // Nothing here clears it, so a monitor stopped before run() leaves the loop at once, and nodes
    // injected later stay in pending.
    bool stopped = false;              // guarded by mutex
    bool running = false;              // guarded by mutex
    bool finished = false;             // guarded by mutex

    // Only queues the node and returns; the handler runs later on the thread inside run(). Nodes
    // injected before run() starts are kept and delivered in the same order.
    void inject(const std::string& devnode)
    {
        std::lock_guard lock(mutex);
        pending.push_back(devnode);
        changed.notify_all();
    }

    // Looks at the present state, not the past: once run() has returned, this waits out the bound
    // and gives false. isFinished() covers that case.
    bool waitRunning()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHandOffBound, [&] { return running; });
    }

    bool isStopped()
    {
        std::lock_guard lock(mutex);
        return stopped;
    }

    bool isFinished()
    {
        std::lock_guard lock(mutex);
        return finished;
    }
};

// Blocks the thread that calls run() and feeds its handler the injected nodes. Its whole state
// lives in the shared control, so a test can ask isFinished() after the monitor itself has been
// destroyed.
class FakeHotplugMonitor : public platform::HotplugMonitor {
public:
    explicit FakeHotplugMonitor(std::shared_ptr<HotplugControl> control) : control_(std::move(control)) {}

    int open() override
    {
        std::lock_guard lock(control_->mutex);
        return control_->open_error;
    }

    void run(const ArrivalHandler& onArrival) override
    {
        std::unique_lock lock(control_->mutex);
        control_->running = true;
        control_->changed.notify_all();
        for (;;) {
            control_->changed.wait(lock, [&] { return control_->stopped || !control_->pending.empty(); });
            // Checked before pending, so a stop leaves the rest undelivered: with A being handled
            // and B waiting, stop() lets A finish and B does not reach the handler.
            if (control_->stopped) {
                break;
            }
            std::string devnode = control_->pending.front();
            control_->pending.pop_front();
            // The handler runs unlocked so that it can call stop() or inject() without deadlock;
            // devnode is a copy, so later changes to the queue do not affect it.
            lock.unlock();
            onArrival(devnode);
            lock.lock();
        }
        control_->running = false;
        control_->finished = true;
        control_->changed.notify_all();
    }

    // Raises the flag and wakes run() without waiting for it to return; isFinished() tells when
    // that has happened. It may be called before run() and more than once.
    void stop() override
    {
        std::lock_guard lock(control_->mutex);
        control_->stopped = true;
        control_->changed.notify_all();
    }

private:
    std::shared_ptr<HotplugControl> control_;
};

// Counts enumeration passes and lets a test wait for one.
struct EnumerationCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int passes = 0; // guarded by mutex

    void bump()
    {
        std::lock_guard lock(mutex);
        ++passes;
        changed.notify_all();
    }

    // Passes are counted since the counter was made, not since this call. With 2 done, waitFor(2)
    // returns at once; to wait for a fresh pass, take count() first and ask for one more, here 3.
    bool waitFor(int wanted)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHandOffBound, [&] { return passes >= wanted; });
    }

    int count()
    {
        std::lock_guard lock(mutex);
        return passes;
    }
};

// Every fake wired into one set of plug-in services.
class FakePluginServices {
public:
    FakePluginServices()
    {
        setting_mgmt = std::make_shared<FakeSettingMgmt>(journal);
        data_channel = std::make_shared<FakeDataChannel>();
        mgmt = std::make_shared<FakeMgmtService>(journal);
        ui = std::make_shared<FakeUiBridge>(journal);
        uvc = std::make_shared<FakeUvc>(journal);
        conditions = std::make_shared<FakeConditionExecutor>(journal);
    }

    // Each call returns new factories but the same fakes, so two sets share the journal, counters
    // and monitor list. The timer and monitor factories capture this object; the worker and
    // enumeration ones hold copies of the shared pointers and do not depend on its lifetime.
    plugin_control::plugin_services services()
    {
        plugin_control::plugin_services wired;
        wired.setting_mgmt = setting_mgmt;
        wired.data_channel = data_channel;
        wired.mgmt = mgmt;
        wired.ui = ui;
        wired.uvc = uvc;
        wired.conditions = conditions;
        wired.make_refresh_timer = [this](int interval, int period) {
            auto timer = std::make_unique<FakeTickTimer>(journal, interval, period);
            std::lock_guard lock(mutex_);
            // Only a borrowed pointer is kept, since ownership goes to the caller. A later timer
            // replaces it, and nothing resets it when the timer dies.
            timer_ = timer.get();
            return timer;
        };
        wired.make_worker = [journal = journal, probe = worker_probe] {
            return std::make_unique<FakeWorker>(journal, probe);
        };
        wired.make_hotplug_monitor = [this] {
            auto control = std::make_shared<HotplugControl>();
            // Copied before the control is shared, so its mutex is not needed yet. A later change
            // of monitor_open_error affects only monitors made after it.
            control->open_error = monitor_open_error;
            std::lock_guard lock(mutex_);
            // Controls are not removed, so indexes stay stable: if a second monitor replaces the
            // first, monitor(0) is still the first one's control and monitor(1) the new one's.
            monitors_.push_back(control);
            journal->record("hotplug.monitor_created");
            return std::make_unique<FakeHotplugMonitor>(control);
        };
        // The device manager is not touched: no device is added, and the pass is merely counted.
        wired.enumerate_devices = [counter = enumerations](headset_plugin::device_mgr&) { counter->bump(); };
        return wired;
    }

    // The control of the n-th monitor made, 0 first; empty when fewer were made.
    std::shared_ptr<HotplugControl> monitor(std::size_t index)
    {
        std::lock_guard lock(mutex_);
        return index < monitors_.size() ? monitors_[index] : nullptr;
    }

    std::size_t monitorCount()
    {
        std::lock_guard lock(mutex_);
        return monitors_.size();
    }

    // The timer the plug-in manager made last; valid while that manager lives.
    FakeTickTimer* timer()
    {
        std::lock_guard lock(mutex_);
        return timer_;
    }

    std::shared_ptr<ServiceJournal> journal = std::make_shared<ServiceJournal>();
    std::shared_ptr<EnumerationCounter> enumerations = std::make_shared<EnumerationCounter>();
    std::shared_ptr<WorkerProbe> worker_probe = std::make_shared<WorkerProbe>();
    int monitor_open_error = 0;

    std::shared_ptr<FakeSettingMgmt> setting_mgmt;
    std::shared_ptr<FakeDataChannel> data_channel;
    std::shared_ptr<FakeMgmtService> mgmt;
    std::shared_ptr<FakeUiBridge> ui;
    std::shared_ptr<FakeUvc> uvc;
    std::shared_ptr<FakeConditionExecutor> conditions;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<HotplugControl>> monitors_; // guarded by mutex_
    FakeTickTimer* timer_ = nullptr;                        // guarded by mutex_
};

// Calls back into the plug-in. The journal line is written first, so the request stands before
// whatever the report causes. Only state 1 counts as connected; 0, 2 or a negative value is
// reported as disconnected, while the journal keeps the raw number. The connection type is fixed
// as "Wired". Being inline, the definition can be included by several source files without a
// duplicate at link time.
inline void FakeMgmtMgr::inventory_post(std::shared_ptr<headset_plugin::device_cache> device, int connection_state,
                                        int adapter_type)
{
    journal_->record("track.inventory_post " + std::to_string(connection_state));
    headset_plugin::report_inventory("Wired",
                                     connection_state == 1 ? headset_plugin::HEADSET_CONNECTED
                                                           : headset_plugin::HEADSET_DISCONNECTED,
                                     static_cast<headset_plugin::HEADSET_ADAPTER_TYPE>(adapter_type), true,
                                     std::move(device));
}

// Handles the null that set_tracking_device() and untrack_device() may receive, so neither has to
// test for it before building its journal line.
inline std::string FakeMgmtMgr::name(const std::shared_ptr<headset_plugin::device>& tracked)
{
    return tracked ? tracked->get_usb_serial() : std::string("none");
}

} // namespace plugin_fakes

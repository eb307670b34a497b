/*
 * Lets a test push a JSON command into a real plug-in with send() and read its effects back, in
 * order, from calls(). Between the two the plug-in runs against recorders that share one journal
 * pointer, so calls to different neighbours stay in a single sequence. Some recorders also answer:
 * they reply at once, return values the test set beforehand, or keep a callback for the test to
 * fire later. Devices reach the device manager through a peer struct that writes its fields
 * directly, so no device discovery is needed. SetUp installs the recorders, creates the plug-in,
 * files and activates the headset and clears the journal, in that order.
 */
#pragma once

// What the host-command, configuration-interface and settings tests share: fakes of the setting
// manager, the JSON channel codec, the UI bridge, the UVC manager and the management manager that
// write every call into the one journal ("setting.", "channel.", "ui.", "uvc.", "mgmt."), a
// protocol object that journals what the device manager hands it ("<name>."), a way to file
// devices and pick active ones, and a fixture that wires it all into a running plug-in.

#include "plugin_fixture.h"

#include "control/device_mgr.h"
#include "control/flat_device_api.h"
#include "control/host_command_dispatch.h"
#include "device/base_device.h"
#include "device/device.h"
#include "testing/plugin/fake_devices.h"
#include "testing/plugin/fake_plugin_host.h"

#include <json/json.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace headset_plugin {

// Gives tests a direct way into the device manager's own device table and active slots, taking the
// manager's mutex as it writes them.
struct device_mgr_test_peer {
    // Files the device under the serial given here, without comparing it with the serial inside
    // the device. A second call with the same serial replaces the first entry.
    static void add_device(device_mgr& mgr, const std::string& usb_serial, std::shared_ptr<device> added)
    {
        std::lock_guard lock(mgr.device_mutex_);
        mgr.varen_devices_[usb_serial] = std::move(added);
    }
    // Replaces both active slots in one go; a null pointer empties its slot. It does not file the
    // devices in the table, so add_device is a separate step.
    static void set_active(device_mgr& mgr, std::shared_ptr<device> audio, std::shared_ptr<device> video)
    {
        // Both slots change under one lock, so a reader holding the mutex can't see the new audio
        // device paired with the old video device.
        std::lock_guard lock(mgr.device_mutex_);
        mgr.active_device_ = std::move(audio);
        mgr.active_video_device_ = std::move(video);
    }
};

} // namespace headset_plugin

namespace host_command_tests {

using plugin_fakes::ServiceJournal;
using Lines = std::vector<std::string>;

// Writes JSON on one line so that a journal entry can be compared as plain text. Object members
// come out sorted by name, whatever order they were added in: b=1 then a=2 gives {"a":2,"b":1}.
inline std::string compact(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    // An empty indentation is what makes the writer drop line breaks and padding; the default
    // would spread an object over several lines.
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// Returns a null value for text that does not parse, the empty string included. Looking up
// "params" in that null value gives null again, so the codec parsers below need no separate error
// path for malformed text.
inline Json::Value parse(const std::string& json)
{
    Json::Value root;
    std::string errors;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) {
        return Json::Value();
    }
    return root;
}

// Reads a string member, falling back when the value is not an object, the key is absent or the
// member is not a string; a number 5 therefore yields the fallback, not "5". A member that is
// present but empty yields "", not the fallback.
inline std::string text_of(const Json::Value& object, const char* key, const std::string& fallback = "")
{
    // isObject has to be tested first, because isMember may only be asked of an object or a null
    // value.
    if (!object.isObject() || !object.isMember(key) || !object[key].isString()) {
        return fallback;
    }
    return object[key].asString();
}

// Records each settings call and plays back simple answers. Upgrade and language requests are
// answered inside the call, while the callbacks of reset_setting and channelReady are stored, so a
// test decides when, or whether, those complete.
class RecordingSettingMgmt : public plugin_fakes::FakeSettingMgmt {
public:
    explicit RecordingSettingMgmt(std::shared_ptr<ServiceJournal> journal)
        : FakeSettingMgmt(journal), journal_(std::move(journal))
    {
    }

    void process_upgrade_from_data_channel(const std::string& cmd, const Json::Value& params,
                                           plugin_setting_mgmt::json_sender reply) override
    {
        // The entry is written before the reply runs, so anything the reply causes to be
        // journalled comes after it.
        journal_->record("setting.process_upgrade_from_data_channel " + cmd + " " + compact(params));
        if (reply) {
            reply(R"({"cmd":"upgradeAnswer"})");
        }
    }
    void update_setting(const std::string& serial, bool final, const std::string& content) override
    {
        journal_->record("setting.update_setting " + serial + " " + (final ? "final" : "partial") + " " + content);
    }
    // Keeps the callback instead of calling it; the test fetches it with resetCallback(). A later
    // reset overwrites a callback that was not fetched.
    void reset_setting(const std::string& serial, const std::string& content,
                       std::function<void(const std::string&)> callback) override
    {
        journal_->record("setting.reset_setting " + serial + " " + content);
        std::lock_guard lock(mutex_);
        reset_callback_ = std::move(callback);
    }
    void request_language_list(const std::string& serial, plugin_setting_mgmt::json_sender reply) override
    {
        journal_->record("setting.request_language_list " + serial);
        if (reply) {
            reply(R"({"cmd":"reportLanguageList"})");
        }
    }
    // Keeps the reply for channelReply(), so a test can send on the channel after the command
    // itself has returned. The latest call wins.
    void channelReady(const std::string& serial, const std::string& configuration,
                      plugin_setting_mgmt::json_sender reply) override
    {
        journal_->record("setting.channelReady " + serial + " " + configuration);
        std::lock_guard lock(mutex_);
        channel_reply_ = std::move(reply);
    }
    bool is_upgrade_existing(const std::string& serial, const std::string& connection_type) override
    {
        journal_->record("setting.is_upgrade_existing " + serial + " " + connection_type);
        return upgrade_existing;
    }
    void init_upgrade_data(const std::string& serial, const std::string& product, const std::string& software_version,
                           const std::string& connection_type, const std::string& url) override
    {
        journal_->record("setting.init_upgrade_data " + serial + " " + product + " " + software_version + " " +
                         connection_type + " " + url);
    }
    void schema_file_ready(const std::string& product, const std::string& software_version, const std::string& serial,
                           const std::string& dock_serial, const std::string& connection_type,
                           const std::string& schema_version, const std::string& schema_storage,
                           const std::string& content) override
    {
        journal_->record("setting.schema_file_ready " + product + "|" + software_version + "|" + serial + "|" +
                         dock_serial + "|" + connection_type + "|" + schema_version + "|" + schema_storage + "|" +
                         content);
    }
    void device_config_ready(const std::string& serial, const std::string& content) override
    {
        journal_->record("setting.device_config_ready " + serial + " " + content);
    }
    void on_config_changed(const std::string& url) override { journal_->record("setting.on_config_changed " + url); }
    // Stores the URL only if device_url_known is true and the URL is not empty. An empty URL
    // leaves the stored one as it was, yet the call still returns device_url_known.
    bool set_device_url(const std::string& serial, const std::string& url) override
    {
        journal_->record("setting.set_device_url " + serial + " " + url);
        if (device_url_known && !url.empty()) {
            std::lock_guard lock(urls_mutex_);
            device_urls_[serial] = url;
        }
        return device_url_known;
    }
    // Gives an empty string for a serial with no stored URL; the lookup adds no entry to the map.
    std::string get_device_url(const std::string& serial) override
    {
        journal_->record("setting.get_device_url " + serial);
        std::lock_guard lock(urls_mutex_);
        const auto found = device_urls_.find(serial);
        return found == device_urls_.end() ? std::string() : found->second;
    }
    // Drops the whole map, including the entry for HS-1 that is there from construction, so the
    // next get_device_url finds nothing until a URL is set again.
    void forget_device_urls()
    {
        std::lock_guard lock(urls_mutex_);
        device_urls_.clear();
    }
    // Returns serial_by_url for every URL; it does not search device_urls_, so a test that needs
    // another serial has to set that field.
    std::string get_device_serial_by_url(const std::string& url) override
    {
        journal_->record("setting.get_device_serial_by_url " + url);
        return serial_by_url;
    }
    void request_zr_config(const std::string& serial, const std::string& url) override
    {
        journal_->record("setting.request_zr_config " + serial + " " + url);
    }

    // Returns a copy, so the test runs the callback with mutex_ released and the callback may
    // itself lead to another reset_setting. The copy is empty if no reset has been recorded.
    std::function<void(const std::string&)> resetCallback() const
    {
        std::lock_guard lock(mutex_);
        return reset_callback_;
    }
    plugin_setting_mgmt::json_sender channelReply() const
    {
        std::lock_guard lock(mutex_);
        return channel_reply_;
    }

    // Set before the command runs.
    bool upgrade_existing = false;
    // False makes set_device_url refuse: it is journalled, stores nothing and returns false.
    // get_device_url does not look at this flag.
    bool device_url_known = true;
    std::string serial_by_url = "HS-1";

private:
    std::shared_ptr<ServiceJournal> journal_;
    mutable std::mutex mutex_;
    // Guards the URL map alone. No method here holds this and mutex_ together, so there is no lock
    // order to keep.
    std::mutex urls_mutex_;
    // The device URLs the manager holds, as set_device_url stores them; HS-1's is known from the start.
    std::map<std::string, std::string> device_urls_{{"HS-1", "https://cloud.example/d/HS-1"}}; // guarded by urls_mutex_
    std::function<void(const std::string&)> reset_callback_; // guarded by mutex_
    plugin_setting_mgmt::json_sender channel_reply_;         // guarded by mutex_
};

// Parses and builds the way the real channel codec does: parsers call back only when their
// required fields are present; builders hand a compact {"cmd","params"} text to the reply.
class RecordingDataChannel : public plugin_fakes::FakeDataChannel {
public:
    explicit RecordingDataChannel(std::shared_ptr<ServiceJournal> journal) : journal_(std::move(journal)) {}

    // Needs only the presence of meetingEvent. The other fields, and a meetingEvent that is not a
    // string, arrive at the callback as empty strings.
    void parse_cross_launch(const std::string& json, meeting_event_callback callback) override
    {
        const Json::Value params = parse(json)["params"];
        if (!params.isObject() || !params.isMember("meetingEvent")) {
            return;
        }
        callback(text_of(params, "deviceId"), text_of(params, "device_name"), text_of(params, "serial_num"),
                 text_of(params, "meetingIdentifier"), text_of(params, "meetingEvent"));
    }
    // Stricter than parse_cross_launch: cmd_content must be a non-empty string, otherwise the
    // callback is not called.
    void parse_ruvo_request(const std::string& json, room_control_callback callback) override
    {
        const Json::Value params = parse(json)["params"];
        const std::string content = text_of(params, "cmd_content");
        if (!content.empty()) {
            callback(text_of(params, "deviceId"), text_of(params, "device_name"), text_of(params, "serial_num"),
                     content);
        }
    }
    // Does nothing without cmd_content. An absent schemaVersion is passed on as "0" and an absent
    // schemaStorage as "local"; the other missing fields become empty strings.
    void parse_zr_schema_config_ready(const std::string& json, schema_config_callback callback) override
    {
        const Json::Value params = parse(json)["params"];
        const std::string content = text_of(params, "cmd_content");
        if (content.empty()) {
            return;
        }
        callback(text_of(params, "product"), text_of(params, "softwareVersion"), text_of(params, "serial_num"),
                 text_of(params, "dockSerial"), text_of(params, "connectionType"),
                 text_of(params, "schemaVersion", "0"), text_of(params, "schemaStorage", "local"), content);
    }
    // Expects each peripheral list as a string holding a JSON array, for example a member whose
    // text is [{"connectionStatus":"connected",...}], so that text is parsed a second time. The
    // callback runs once per connected, complete peripheral, with lists taken in order of member
    // name.
    void tarsk_pheripheral_resp(const Json::Value& params, peripheral_callback callback) override
    {
        for (const std::string& name : params.getMemberNames()) {
            // cmd_content is passed over even if its text would parse as an array, and members
            // that are not strings can't hold a list.
            if (name == "cmd_content" || !params[name].isString()) {
                continue;
            }
            const Json::Value peripherals = parse(params[name].asString());
            if (!peripherals.isArray()) {
                continue;
            }
            for (const Json::Value& peripheral : peripherals) {
                if (text_of(peripheral, "connectionStatus") != "connected") {
                    continue;
                }
                const std::string product = text_of(peripheral, "product");
                const std::string serial = text_of(peripheral, "serial");
                const std::string version = text_of(peripheral, "softwareVersion");
                const std::string type = text_of(peripheral, "connectionType");
                // The URL is left out of this test, so a peripheral without one is still reported,
                // with an empty URL. Any of the other four being empty drops the peripheral.
                if (!product.empty() && !serial.empty() && !version.empty() && !type.empty()) {
                    callback(product, serial, version, text_of(peripheral, "url"), type);
                }
            }
        }
    }
    void zr_config_changed(const std::string& json, url_callback callback) override
    {
        const Json::Value params = parse(json)["params"];
        if (params.isObject() && params.isMember("zrDeviceUrl")) {
            callback(text_of(params, "zrDeviceUrl"));
        }
    }
    // Journals all the arguments but puts only the serial in the reply: HS-1 gives
    // {"cmd":"getZrConfig","params":{"serial":"HS-1"}}. The reply runs inside the call and must be
    // callable.
    void build_zr_config_request(const std::string& url, const std::string& model, const std::string& software_version,
                                 const std::string& serial, const std::string& connection_type,
                                 headset_plugin::json_callback reply) override
    {
        journal_->record("channel.getZrConfig " + url + " " + model + " " + software_version + " " + serial + " " +
                         connection_type);
        // The serial is joined into the text without escaping, so test serials must hold no quotes
        // or backslashes.
        reply(R"({"cmd":"getZrConfig","params":{"serial":")" + serial + R"("}})");
    }
    // Works like build_zr_config_request; the dock serial and connection type can be checked only
    // in the journal entry, as the reply carries just the headset serial.
    void build_zr_schema_config_request(const std::string& product, const std::string& software_version,
                                        const std::string& serial, const std::string& dock_serial,
                                        const std::string& connection_type, headset_plugin::json_callback reply) override
    {
        journal_->record("channel.getZrSchemaConfig " + product + " " + software_version + " " + serial + " " +
                         dock_serial + " " + connection_type);
        reply(R"({"cmd":"getZrSchemaConfig","params":{"serial":")" + serial + R"("}})");
    }

private:
    std::shared_ptr<ServiceJournal> journal_;
};

// Adds the text sent to the UI to the journal unchanged, so a test compares it character by
// character, member order included.
class RecordingUi : public plugin_fakes::FakeUiBridge {
public:
    explicit RecordingUi(std::shared_ptr<ServiceJournal> journal) : FakeUiBridge(journal), journal_(std::move(journal))
    {
    }
    void recvJson(const std::string& json) override { journal_->record("ui.recvJson " + json); }

private:
    std::shared_ptr<ServiceJournal> journal_;
};

// Records property access without modelling a camera: setProperty does not change what getProperty
// later reports. Both return 0.
class RecordingUvc : public plugin_fakes::FakeUvc {
public:
    explicit RecordingUvc(std::shared_ptr<ServiceJournal> journal) : FakeUvc(journal), journal_(std::move(journal)) {}

    int setProperty(const std::string& name, int property_id, int value, int auto_mode) override
    {
        journal_->record("uvc.setProperty " + name + " " + std::to_string(property_id) + " " + std::to_string(value) +
                         " " + std::to_string(auto_mode));
        return 0;
    }
    int getProperty(const std::string& name, int property_id, int& value, int& auto_mode) override
    {
        // Logs auto_mode as the caller passed it in, so this must come before the assignments
        // below overwrite it.
        journal_->record("uvc.getProperty " + name + " " + std::to_string(property_id) + " auto " +
                         std::to_string(auto_mode));
        value = property_value;
        auto_mode = property_auto;
        return 0;
    }

    // The answers for every property of every device; name and property_id select nothing.
    int property_value = 0;
    int property_auto = 0;

private:
    std::shared_ptr<ServiceJournal> journal_;
};

// Journals analytics and device resets. on_device_reset returns false each time, and
// is_config_fetched leaves no entry, so polling it does not disturb the expected journal.
class RecordingMgmtMgr : public plugin_fakes::FakeMgmtMgr {
public:
    explicit RecordingMgmtMgr(std::shared_ptr<ServiceJournal> journal) : journal_(std::move(journal)) {}

    void post_active_analytics(const std::string& device_id, int call_state, const std::string& call_id) override
    {
        journal_->record("mgmt.post_active_analytics " + device_id + " " + std::to_string(call_state) + " " + call_id);
    }
    bool on_device_reset(const std::string& instance_id) override
    {
        journal_->record("mgmt.on_device_reset " + instance_id);
        return false;
    }
    bool is_config_fetched() override { return config_fetched; }

    // Read afresh at each is_config_fetched call, so a test can change it midway.
    bool config_fetched = false;

private:
    std::shared_ptr<ServiceJournal> journal_;
};

// Hands out one and the same manager from both lookups, without journalling either. It exists from
// construction, so even current_mgmt_mgr never returns null unless a test resets the manager
// field.
class RecordingMgmtService : public plugin_fakes::FakeMgmtService {
public:
    // The base is initialised first and copies the pointer; only then may the manager's
    // initialiser move it away.
    explicit RecordingMgmtService(std::shared_ptr<ServiceJournal> journal)
        : FakeMgmtService(journal), manager(std::make_shared<RecordingMgmtMgr>(std::move(journal)))
    {
    }
    std::shared_ptr<headset_plugin::mgmt_api> get_or_create_mgmt_mgr() override { return manager; }
    std::shared_ptr<headset_plugin::mgmt_api> current_mgmt_mgr() override { return manager; }

    std::shared_ptr<RecordingMgmtMgr> manager;
};

// Journals what the device manager hands the protocol object, as "<name>.<call> <args>".
class RecordingProtocol : public plugin_fakes::FakeBaseDevice {
public:
    // The base takes copies of the name and journal before the members move from them; base
    // classes are initialised first, whatever order the list is written in.
    RecordingProtocol(std::string name, std::shared_ptr<ServiceJournal> journal)
        : FakeBaseDevice(name, journal), name_(std::move(name)), journal_(std::move(journal))
    {
    }

    void send_test_cmd(const char* command, int length) override
    {
        // Takes exactly length bytes, so the command needs no terminating zero, but length must
        // not be negative or exceed the buffer. The length is logged too, which shows a wrong
        // count.
        record("send_test_cmd " + std::string(command, static_cast<std::size_t>(length)) + " " +
               std::to_string(length));
    }
    void send_control_message(const std::string& command) override { record("send_control_message " + command); }
    int request_headset_log(const std::string& path, int kind) override
    {
        record("request_headset_log " + path + " " + std::to_string(kind));
        return 0;
    }
    int set_config_setting(int usage_id, int value) override
    {
        record("set_config_setting " + std::to_string(usage_id) + " " + std::to_string(value));
        return 1;
    }
    // Answers from config_values and gives -1 for an absent id. Reads are not journalled here, nor
    // in the other getters below.
    int get_config_setting(int config_id) override
    {
        const auto found = config_values.find(config_id);
        return found != config_values.end() ? found->second : -1;
    }
    bool set_config_setting_short(int usage_id, int first, int second) override
    {
        // Logged as "set_pair", not under the method's own name, so expected lines have to use
        // that word.
        record("set_pair " + std::to_string(usage_id) + " " + std::to_string(first) + " " + std::to_string(second));
        return true;
    }
    int set_zrp_setting(int usage_id, int type, int value) override
    {
        record("set_zrp_setting " + std::to_string(usage_id) + " " + std::to_string(type) + " " +
               std::to_string(value));
        return 1;
    }
    bool set_zrp_setting(int usage_id, int type, const std::string& text) override
    {
        // The text overload has its own word, "set_zrp_text", which keeps it apart from the
        // integer overload in the journal.
        record("set_zrp_text " + std::to_string(usage_id) + " " + std::to_string(type) + " " + text);
        return true;
    }
    // Derives the answer from the id, so a test can tell which setting was read: usage 7 gives
    // 1007. The text overload does the same with the type, giving "text-7".
    int get_zrp_setting(int usage_id) override { return 1000 + usage_id; }
    bool get_zrp_setting(int type, std::string& value) override
    {
        value = "text-" + std::to_string(type);
        return true;
    }
    int has_setting(int usage_id) override { return schema_usage_ids.count(usage_id) != 0 ? 1 : 0; }
    int get_config_type(int usage_id) override
    {
        const auto found = config_types.find(usage_id);
        return found != config_types.end() ? found->second : 9;
    }
    void restore_setting() override { record("restore_setting"); }
    // Writes the whole batch as one entry in the order given: {1,0} and {2,5} on "hs" become
    // "hs.batch_reset 1=0 2=5". An empty batch still leaves "hs.batch_reset".
    void batch_reset(const std::vector<std::pair<int, int>>& items) override
    {
        std::string text = "batch_reset";
        for (const auto& [usage_id, value] : items) {
            text += " " + std::to_string(usage_id) + "=" + std::to_string(value);
        }
        record(text);
    }

    // The family's own value map, which get_all_settings lists.
    void put_setting(int usage_id, int value)
    {
        // The map and its mutex are inherited. This is separate from config_values, so a value put
        // here is not what get_config_setting returns.
        std::lock_guard lock(settings_mutex_);
        settings_[usage_id] = value;
    }

    std::map<int, int> config_values;   // set before use
    std::map<int, int> config_types;    // set before use; 9 where absent
    std::set<int> schema_usage_ids;     // set before use

private:
    // Adds the device's name in front, so two protocol objects on one journal stay
    // distinguishable: "hs" and "restore_setting" make "hs.restore_setting".
    void record(const std::string& entry) { journal_->record(name_ + "." + entry); }

    std::string name_;
    std::shared_ptr<ServiceJournal> journal_;
};

inline constexpr int kObProduct = 26;     // an audio device (kind 1) with control settings (type 3)
inline constexpr int kCameraProduct = 35; // a camera (kind 2)

// A device of the maker filed under usb_serial with its headset serial and host device id.
inline std::shared_ptr<headset_plugin::device> makeDevice(const std::string& usb_serial, const std::string& headset_serial,
                                                          const std::string& device_id,
                                                          std::shared_ptr<headset_plugin::base_device> protocol,
                                                          int product_id = kObProduct)
{
    // Only builds the device. Filing it takes a call to addDevice, which should be given the same
    // USB serial, since nothing compares the two.
    auto made = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, product_id, "", usb_serial,
                                                         0, 1);
    // A null protocol is allowed and leaves the device without a call to set_base_device.
    if (protocol) {
        made->set_base_device(std::move(protocol));
    }
    made->set_headset_serial(headset_serial);
    made->set_device_id(device_id);
    return made;
}

// A running plug-in with recording neighbours, a host sink, and one active headset: filed under
// "USB-1", headset serial "HS-1", host id "dev-audio-1", protocol journalling as "hs".
class HostFixture : public PluginFixture {
protected:
    void SetUp() override
    {
        // The recorders replace the fakes before the base SetUp and createPlugin run, so that
        // whatever those two take from fakes is already a recorder.
        fakes.setting_mgmt = settings;
        fakes.data_channel = channel;
        fakes.ui = ui;
        fakes.uvc = uvc;
        fakes.mgmt = mgmt;
        PluginFixture::SetUp();
        createPlugin();
        // Needs the manager, so it follows createPlugin.
        manager()->setPluginConfig(host);
        headset = makeDevice("USB-1", "HS-1", "dev-audio-1", headsetProtocol);
        addDevice("USB-1", headset);
        // The headset takes the audio slot and the video slot stays empty; a camera test has to
        // fill it itself.
        setActive(headset, nullptr);
        // Comes last so that entries written while starting up and adding the headset do not show
        // in a test's expected lines.
        journal()->clear();
    }

    void TearDown() override
    {
        // The clock is set on the class, not on an object of this fixture, so one installed by a
        // test would otherwise carry over into the next.
        plugin_control::host_command_dispatch::set_clock({});
        PluginFixture::TearDown();
    }

    std::shared_ptr<ServiceJournal> journal() { return fakes.journal; }

    // Looks the manager up on each call. addDevice and setActive dereference the result unchecked,
    // so they may be used only while the plug-in is running.
    std::shared_ptr<headset_plugin::device_mgr> deviceManager() { return headset_plugin::current_device_mgr(); }

    void addDevice(const std::string& usb_serial, std::shared_ptr<headset_plugin::device> added)
    {
        headset_plugin::device_mgr_test_peer::add_device(*deviceManager(), usb_serial, std::move(added));
    }

    // Sets both slots every time. To add a camera and keep the headset active, pass both:
    // setActive(headset, camera).
    void setActive(std::shared_ptr<headset_plugin::device> audio, std::shared_ptr<headset_plugin::device> video)
    {
        headset_plugin::device_mgr_test_peer::set_active(*deviceManager(), std::move(audio), std::move(video));
    }

    // The journal entries of the neighbours and devices, without the lifecycle.
    Lines calls() const
    {
        // Lists the names a protocol object may have, "hs", "cam" and "other"; calls on one named
        // differently would be missing from the result. Of the management entries, only analytics
        // posts and device resets are asked for.
        return fakes.journal->only({"setting.", "channel.", "ui.", "uvc.", "mgmt.post", "mgmt.on_device", "hs.", "cam.",
                                    "other."});
    }

    void send(const std::string& json) { manager()->uiToDeviceChannel(json); }

    // The recorders copy the journal pointer when the fixture is constructed; fakes belongs to the
    // base class and so already exists. Replacing fakes.journal later would leave them writing to
    // the old journal while calls() reads the new one.
    std::shared_ptr<RecordingSettingMgmt> settings = std::make_shared<RecordingSettingMgmt>(fakes.journal);
    std::shared_ptr<RecordingDataChannel> channel = std::make_shared<RecordingDataChannel>(fakes.journal);
    std::shared_ptr<RecordingUi> ui = std::make_shared<RecordingUi>(fakes.journal);
    std::shared_ptr<RecordingUvc> uvc = std::make_shared<RecordingUvc>(fakes.journal);
    std::shared_ptr<RecordingMgmtService> mgmt = std::make_shared<RecordingMgmtService>(fakes.journal);
    std::shared_ptr<plugin_fakes::FakePluginConfig> host = std::make_shared<plugin_fakes::FakePluginConfig>();
    // Shared with the headset's device object, so values a test puts in its maps are what the
    // plug-in reads.
    std::shared_ptr<RecordingProtocol> headsetProtocol = std::make_shared<RecordingProtocol>("hs", fakes.journal);
    // Null until SetUp makes the device.
    std::shared_ptr<headset_plugin::device> headset;
};

} // namespace host_command_tests

// Host commands are outside input: any text through the plug-in's JSON command channel, with the
// neighbours answering so that every handler runs (schema, configuration, refresh, meeting and
// room-device callbacks, replies to the host). The first byte chooses whether multi-device
// upgrades are on; the rest is the command text.
#include "control/device_mgr.h"
#include "control/plugin_manager.h"
#include "control/plugin_services.h"
#include "device/device.h"
#include "testing/plugin/fake_devices.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/fake_plugin_services.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace headset_plugin {

// Runs each input as one command against a single plug-in that is built on the first run and kept
// for the whole process, so what one command changes is still there for the next. The entry point
// hands the text to uiToDeviceChannel; ParsingChannel turns it into callback arguments, and
// AnsweringSettings and the request builders reply before they return, so a command's replies run
// inside the same call. One headset is filed by hand, under the manager's device lock, both in the
// map by its USB serial and as the active device.
struct device_mgr_test_peer {
    static void add_active(device_mgr& mgr, const std::string& usb_serial, std::shared_ptr<device> added)
    {
        std::lock_guard lock(mgr.device_mutex_);
        mgr.varen_devices_[usb_serial] = added;
        mgr.active_device_ = added;
    }
};

} // namespace headset_plugin

namespace {

class SilentLogger : public plugin_control::IPluginLogger {
public:
    void log(const std::string&, int) override {}
};

// Returns a reference into the object, or to the shared null value, so the result must not outlive
// the object passed in. The isObject test has to come first, because indexing a string, number or
// array by key throws in JsonCpp.
const Json::Value& member(const Json::Value& object, const char* key)
{
    return object.isObject() ? object[key] : Json::Value::nullSingleton();
}

std::string text(const Json::Value& object, const char* key, const std::string& fallback = "")
{
    const Json::Value& value = member(object, key);
    // The type test keeps asString from converting other scalars: a deviceId of 5 gives the
    // fallback, not "5".
    return value.isString() ? value.asString() : fallback;
}

// Gives null for text that does not parse, for a root that is not an object and for absent params;
// the callers' member and text calls then yield null and fallbacks without further checks.
Json::Value params_of(const std::string& json)
{
    Json::Value root;
    std::string errors;
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // JsonCpp reports most bad text through the return value but throws when nesting passes its
    // stack limit, so both paths have to end in a null value.
    try {
        if (!reader->parse(json.data(), json.data() + json.size(), &root, &errors)) {
            return Json::Value();
        }
    } catch (const std::exception&) {
        return Json::Value();
    }
    // The return type is a value, so params is copied out before root, which the reference points
    // into, is destroyed.
    return member(root, "params");
}

// Parses as the real channel codec does, and builds replies, so the dispatcher's handlers run.
class ParsingChannel : public plugin_fakes::FakeDataChannel {
public:
    void parse_cross_launch(const std::string& json, meeting_event_callback callback) override
    {
        const Json::Value params = params_of(json);
        // Being a string is enough here, so an empty meetingEvent still reaches the callback,
        // whereas the cmd_content handlers below demand a non-empty text.
        if (member(params, "meetingEvent").isString()) {
            callback(text(params, "deviceId"), text(params, "device_name"), text(params, "serial_num"),
                     text(params, "meetingIdentifier"), text(params, "meetingEvent"));
        }
    }
    void parse_ruvo_request(const std::string& json, room_control_callback callback) override
    {
        const Json::Value params = params_of(json);
        if (!text(params, "cmd_content").empty()) {
            callback(text(params, "deviceId"), text(params, "device_name"), text(params, "serial_num"),
                     text(params, "cmd_content"));
        }
    }
    void parse_zr_schema_config_ready(const std::string& json, schema_config_callback callback) override
    {
        const Json::Value params = params_of(json);
        if (!text(params, "cmd_content").empty()) {
            // The defaults also replace values of the wrong type: a schemaVersion sent as the
            // number 2 arrives as "0", just as a missing one does.
            callback(text(params, "product"), text(params, "softwareVersion"), text(params, "serial_num"),
                     text(params, "dockSerial"), text(params, "connectionType"), text(params, "schemaVersion", "0"),
                     text(params, "schemaStorage", "local"), text(params, "cmd_content"));
        }
    }
    void tarsk_pheripheral_resp(const Json::Value& params, peripheral_callback callback) override
    {
        // getMemberNames throws on arrays and scalars, so these are turned away first.
        if (!params.isObject()) {
            return;
        }
        for (const std::string& name : params.getMemberNames()) {
            const Json::Value& peripheral = params[name];
            // The callback runs once per connected peripheral, so one message can cause none or
            // several calls. The command's own cmd_content entry shares the object with the
            // peripherals and is skipped by name.
            if (name != "cmd_content" && peripheral.isObject() && text(peripheral, "connectionStatus") == "connected") {
                callback(text(peripheral, "product"), text(peripheral, "serial"), text(peripheral, "softwareVersion"),
                         text(peripheral, "url"), text(peripheral, "connectionType"));
            }
        }
    }
    void zr_config_changed(const std::string& json, url_callback callback) override
    {
        const Json::Value params = params_of(json);
        if (member(params, "zrDeviceUrl").isString()) {
            callback(text(params, "zrDeviceUrl"));
        }
    }
    void build_zr_config_request(const std::string&, const std::string&, const std::string&, const std::string& serial,
                                 const std::string&, headset_plugin::json_callback reply) override
    {
        // The raw string pieces close the JSON around the serial: HS-1 gives
        // {"cmd":"getZrConfig","params":{"serial":"HS-1"}}.
        reply(R"({"cmd":"getZrConfig","params":{"serial":")" + serial + R"("}})");
    }
    void build_zr_schema_config_request(const std::string&, const std::string&, const std::string& serial,
                                        const std::string&, const std::string&,
                                        headset_plugin::json_callback reply) override
    {
        reply(R"({"cmd":"getZrSchemaConfig","params":{"serial":")" + serial + R"("}})");
    }
};

// Answers as a setting manager that knows every device, and replies at once.
class AnsweringSettings : public plugin_fakes::FakeSettingMgmt {
public:
    using FakeSettingMgmt::FakeSettingMgmt;

    void process_upgrade_from_data_channel(const std::string&, const Json::Value&,
                                           plugin_setting_mgmt::json_sender reply) override
    {
        reply(R"({"cmd":"upgrade"})");
    }
    void reset_setting(const std::string& serial, const std::string&,
                       std::function<void(const std::string&)> callback) override
    {
        callback(serial);
    }
    void request_language_list(const std::string&, plugin_setting_mgmt::json_sender reply) override
    {
        reply(R"({"cmd":"reportLanguageList"})");
    }
    void channelReady(const std::string&, const std::string&, plugin_setting_mgmt::json_sender reply) override
    {
        reply(R"({"cmd":"channel"})");
    }
    // The answer depends on the serial's length, so the input can reach both outcomes: "HS-1" has
    // four characters and gives true, "USB-1" has five and gives false.
    bool is_upgrade_existing(const std::string& serial, const std::string&) override { return serial.size() % 2 == 0; }
    bool set_device_url(const std::string& serial, const std::string&) override { return !serial.empty(); }
    // The URL is its own serial, so a command that carries "HS-1" as URL gets the serial of the
    // headset filed below.
    std::string get_device_serial_by_url(const std::string& url) override { return url; }
};

// The member initialisers run before the constructor body, which is why the body can already use
// fakes, logger and host although they are declared after it.
struct Plugin {
    Plugin()
    {
        auto services = fakes.services();
        services.setting_mgmt = std::make_shared<AnsweringSettings>(fakes.journal);
        services.data_channel = std::make_shared<ParsingChannel>();
        // No hot-plug thread: devices are filed by hand, and nothing must run past the stop.
        services.make_hotplug_monitor = nullptr;
        // The replacements above change only this local copy, so they must be made before it is
        // handed over, and the hand-over comes before the plug-in is created.
        plugin_control::set_plugin_services(services);
        manager = std::dynamic_pointer_cast<plugin_control::PluginManager>(plugin_control::createPluginConfig(logger));
        manager->setPluginConfig(host);
        auto headset = plugin_fakes::makeDevice("USB-1", std::make_shared<plugin_fakes::FakeBaseDevice>("hs", fakes.journal));
        headset->set_headset_serial("HS-1");
        headset->set_device_id("dev-audio-1");
        // current_device_mgr is dereferenced here, so a device manager must exist by now; filing
        // the headset has to stay after the plug-in's set-up.
        headset_plugin::device_mgr_test_peer::add_active(*headset_plugin::current_device_mgr(), "USB-1", headset);
    }

    plugin_fakes::FakePluginServices fakes;
    std::shared_ptr<SilentLogger> logger = std::make_shared<SilentLogger>();
    std::shared_ptr<plugin_fakes::FakePluginConfig> host = std::make_shared<plugin_fakes::FakePluginConfig>();
    std::shared_ptr<plugin_control::PluginManager> manager;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lives until the process exits, and is stopped then the way the host stops it.
    static Plugin* plugin = [] {
        // Held by a plain pointer and never deleted, so no destructor takes the fakes away before
        // the exit handler stops the plug-in.
        auto* made = new Plugin();
        std::atexit([] { plugin_control::stopPluginControl(); });
        return made;
    }();
    if (size == 0) {
        return 0;
    }
    // The flag is global and would carry over from the previous input, so it is set anew before
    // each command: a first byte of '1' (0x31) turns it on, '0' (0x30) turns it off.
    plugin_control::multiple_upgrade_enabled = (data[0] & 1) != 0;
    // The explicit length keeps embedded zero bytes, and an input of one byte becomes an empty
    // command.
    const std::string json(reinterpret_cast<const char*>(data + 1), size - 1);
    plugin->manager->uiToDeviceChannel(json);
    return 0;
}

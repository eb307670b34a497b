/*
 * Turns host requests and plug-in notifications into numbered messages and handles them one at a
 * time on a single worker. A ui_bridge operation takes a copy of the current ui_mgr pointer and
 * posts to it, or posts nothing when none is running. On the worker, processMsg checks that the
 * message has the shape its code needs and calls the settings, upgrade or log handler. Host JSON
 * is checked on the caller's thread by ui_mgr::recvJson, which goes back through the bridge to
 * post. Stopping first detaches the ui_mgr from the bridge and then joins its threads.
 */
#include "settings/ui_mgr.h"

#include "device/plugin_log.h"
#include "settings/compact_json.h"
#include "settings/ui_page_json.h"

#include <json/json.h>

namespace headset_plugin_ui {
namespace {

constexpr const char* kRecvJson = "headset_plugin_ui::ui_mgr::recvJson";
constexpr const char* kNotStarted = "ZadudadOzezor: ui_mgr not started yet. \n";
// While the host runs upgrades of several devices itself, the page path stays out of them.
constexpr const char* kMultipleUpgrade = "toggleNameMultipleUpgrade";

// The three overloads pick the message class by the number of parameters. That number must agree
// with parameter_count for the code, or processMsg drops the message.
std::shared_ptr<Message> message(int code)
{
    return std::make_shared<Message>(code);
}

std::shared_ptr<Message> message(int code, msg_param first)
{
    return std::make_shared<OneParamMsg>(code, std::move(first));
}

std::shared_ptr<Message> message(int code, msg_param first, msg_param second)
{
    return std::make_shared<TwoParamMsg>(code, std::move(first), std::move(second));
}

// The cast is unchecked: it is valid only after has_parameters has accepted the message for a code
// with one parameter.
const OneParamMsg& one(const std::shared_ptr<Message>& message)
{
    return static_cast<const OneParamMsg&>(*message);
}

// Needs the same check as one, for a code with two parameters.
const TwoParamMsg& two(const std::shared_ptr<Message>& message)
{
    return static_cast<const TwoParamMsg&>(*message);
}

// The codes that carry one or two parameters, so that processMsg never takes the wrong view.
int parameter_count(int code)
{
    // A new code with no parameter or with two must be listed here. Left to the default it counts
    // as one, and since TwoParamMsg does not derive from OneParamMsg, its messages would be
    // dropped without a log line.
    switch (code) {
    case kRequestSettingsPage:
    case kSettingsPageRequested:
    case kSettingsReady:
        return 0;
    case kSettingChanged:
    case kAmbiguousProgress:
    case kHeadsetStateChanged:
    case kRequestUpgradePage:
        return 2;
    default:
        return 1;
    }
}

// A count of 0 accepts every message class, because the handlers of those codes read no parameter.
bool has_parameters(const Message& message, int count)
{
    if (count == 2) {
        return dynamic_cast<const TwoParamMsg*>(&message) != nullptr;
    }
    return count == 0 || dynamic_cast<const OneParamMsg*>(&message) != nullptr;
}

} // namespace

ui_mgr::ui_mgr(std::shared_ptr<ui_device_api> api, upgrader_timing timing)
    : MessageQueue("UiMQ", 1), api_(api), settings_(api), upgrader_(api, std::move(timing)), device_log_(api)
{
    // Started here and not in the base constructor: the worker calls processMsg, which needs the
    // override in place and the handler members above already built.
    start_workers();
}

ui_mgr::~ui_mgr()
{
    plugin_log("ZadudadOzezor: enter %s\n", "headset_plugin_ui::ui_mgr::~ui_mgr");
    // Must run in this body. The base destructor would join the worker only after settings_,
    // upgrader_ and device_log_ were destroyed, while a handler could still be using them.
    stop();
}

void ui_mgr::stop()
{
    // The worker is joined first, so no handler can call into upgrader_ while or after its threads
    // are stopped.
    shut_down();
    upgrader_.stop_threads();
}

std::string ui_mgr::settings_path()
{
    // Answers on the caller's thread, not through the queue, so it does not wait for messages
    // already posted.
    return settings_.get_settings_page(api_->get_active_audio_device_id());
}

void ui_mgr::processMsg(const std::shared_ptr<Message>& message)
{
    const int code = message->code();
    plugin_log("ZadudadOzezor: ui_mgr::%s enter: msg_id=%d\n", "headset_plugin_ui::ui_mgr::processMsg", code);
    // This check makes the casts in one and two valid for every case below. It tests only the
    // number of parameters; a value of the wrong kind reads as 0, false or empty text.
    if (!has_parameters(*message, parameter_count(code))) {
        return;
    }
    switch (code) {
    // Both codes lead to the same action, so either one sends the settings URL.
    case kRequestSettingsPage:
    case kSettingsPageRequested:
        settings_.send_settings_url();
        break;
    case kOnSettings:
        settings_.on_settings(text_of(one(message).first));
        break;
    case kDeviceStatusChanged:
        settings_.on_device_status(bool_param(one(message).first));
        break;
    case kSettingChanged:
        settings_.notify_setting_change(int_param(two(message).first), int_param(two(message).second));
        break;
    case kSettingsReady:
        settings_.notify_settings_ready();
        break;
    case kRequestUpgradePage:
        upgrader_.handle_upgrade_page_request(text_of(two(message).first), text_of(two(message).second));
        break;
    case kOnUpgrading:
        upgrader_.on_page_cmd(text_of(one(message).first));
        break;
    case kUpgradeProgress:
        upgrader_.notify_upgrade_progress(int_param(one(message).first));
        break;
    case kUpgradeResult:
        upgrader_.notify_upgrade_result(int_param(one(message).first));
        break;
    case kAmbiguousProgress:
        upgrader_.start_ambiguous_report(int_param(two(message).first), int_param(two(message).second));
        break;
    case kFirmwareVersion:
        upgrader_.set_firmware_ver(text_of(one(message).first));
        break;
    case kTrackingDevice:
        upgrader_.set_tracking_device(text_of(one(message).first));
        break;
    case kHeadsetStateChanged:
        upgrader_.on_headset_state_changed(text_of(two(message).first), int_param(two(message).second));
        break;
    case kDeviceRemoved:
        upgrader_.on_device_removed(text_of(one(message).first));
        break;
    case kGetHeadsetLog:
        device_log_.request_log(text_of(one(message).first));
        break;
    case kReportLogStatus:
        device_log_.report_device_log(int_param(one(message).first));
        break;
    case kSendUpgradePageUrl:
        upgrader_.send_upgrade_page(bool_param(one(message).first));
        break;
    case kSetDelaySendUrl:
        upgrader_.set_delay_send_url(bool_param(one(message).first));
        break;
    default:
        break;
    }
}

void ui_mgr::recvJson(const std::string& json, ui_bridge& bridge)
{
    plugin_log("ZadudadOzezor: ui_mgr begin to parse json: %s\n", json.c_str());
    Json::Value root;
    std::string errors;
    if (!headset_plugin::parse_json(json, root, &errors)) {
        plugin_log("ZadudadOzezor: JSON parse error!! error msg: %s\n", errors.c_str());
        return;
    }
    // isObject has to come first, since looking up a name in an array or a plain value is an error
    // in JsonCpp. A missing cmd and an explicit null both read as null here.
    if (!root.isObject() || root["cmd"].isNull()) {
        plugin_log("ZadudadOzezor: %s, ERROR!!! invalid json format, no [cmd]. \n", kRecvJson);
        return;
    }
    std::string cmd;
    if (!text_member(root, kRecvJson, "cmd", cmd)) {
        return;
    }
    // A missing params gives a null value, so the id stays empty and the request ends below. Past
    // that check params is known to be an object.
    const Json::Value& params = root["params"];
    const std::string device_id =
        params.isObject() && params["deviceId"].isString() ? params["deviceId"].asString() : std::string();
    if (device_id.empty()) {
        plugin_log("ZadudadOzezor: %s: no device Id present !\n", kRecvJson);
        return;
    }
    // This one id is accepted without asking the device API; any other must belong to an active
    // device.
    if (device_id != "Varen USB HD Adapter" && !api_->is_device_active(device_id)) {
        plugin_log("ZadudadOzezor: %s: ERROR!!! device with id [%s] is inactive, drop request\n", cmd.c_str(),
                   device_id.c_str());
        return;
    }
    // Needs nothing beyond the device id. Posting goes through the bridge, so if it was stopped
    // meanwhile the request is dropped.
    if (cmd == "getSettingsPage") {
        bridge.request_settings_page();
        return;
    }
    std::string content;
    // These three commands carry their payload as one text, which is passed on unparsed for the
    // handler to read on the worker.
    if (cmd == "onSettings" || cmd == "onUpgrading" || cmd == "getHeadsetLog") {
        if (!text_member(params, cmd.c_str(), "cmd_content", content)) {
            return;
        }
        if (cmd == "onSettings") {
            bridge.on_settings(content);
        } else if (cmd == "onUpgrading") {
            bridge.on_upgrading(content);
        } else {
            bridge.get_headset_log(content);
        }
        return;
    }
    if (cmd == "getUpgradePage") {
        std::string version;
        std::string path;
        // Both texts are read before anything is posted, so a request lacking one of them does not
        // set a version and then fail to ask for the page.
        if (!text_member(params, cmd.c_str(), "firmware_ver", version) ||
            !text_member(params, cmd.c_str(), "firmware_path", path)) {
            return;
        }
        // The digest the file must have to be flashed; without one the start is refused.
        const Json::Value& sha = params["firmware_sha"];
        // Posted before the page request: with one worker handling messages in order, the upgrader
        // has the version by the time it handles the page.
        bridge.set_firmware_ver_to_upg(version);
        bridge.request_upgrade_page(path, sha.isString() ? sha.asString() : std::string());
        return;
    }
    plugin_log("ZadudadOzezor: %s: ERROR!!! Unrecoganized cmd: [%s]\n", kRecvJson, cmd.c_str());
}

ui_bridge::ui_bridge(std::shared_ptr<ui_device_api> api, upgrader_timing timing)
    : api_(std::move(api)), timing_(std::move(timing))
{
}

ui_bridge::~ui_bridge()
{
    stop_ui_mgr();
}

std::shared_ptr<ui_mgr> ui_bridge::instance() const
{
    // The lock covers only the copy. The caller's shared_ptr then keeps the ui_mgr alive even if
    // stop_ui_mgr detaches it at that moment; a message posted after the stop is simply never
    // handled.
    std::lock_guard lock(mutex_);
    return instance_;
}

bool ui_bridge::running() const
{
    return instance() != nullptr;
}

void ui_bridge::drain()
{
    // Waits on its own copy of the pointer with mutex_ free, so other operations can go on
    // posting.
    if (auto mgr = instance()) {
        mgr->drain();
    }
}

bool ui_bridge::multiple_upgrade_on()
{
    // Asked anew on each call, so a change of the flag takes effect from the next operation.
    return api_->get_feature_flag(kMultipleUpgrade);
}

void ui_bridge::start_ui_mgr()
{
    plugin_log("ZadudadOzezor: %s enter.\n", "headset_plugin_ui::start_ui_mgr");
    // Held through the construction, so two simultaneous starts create one ui_mgr. A start while
    // one is running changes nothing; after a stop it builds a fresh one from the same api_ and
    // timing_.
    std::lock_guard lock(mutex_);
    if (!instance_) {
        instance_ = std::make_shared<ui_mgr>(api_, timing_);
    }
}

void ui_bridge::stop_ui_mgr()
{
    plugin_log("ZadudadOzezor: %s enter.\n", "headset_plugin_ui::stop_ui_mgr");
    std::shared_ptr<ui_mgr> stopping;
    {
        std::lock_guard lock(mutex_);
        // The move leaves instance_ null, so later operations post nothing and a second stop finds
        // nothing to do.
        stopping = std::move(instance_);
    }
    if (stopping) {
        // Runs with mutex_ released. stop waits for the running handler, and a handler calling a
        // bridge operation would otherwise block on mutex_ while this thread waited for it.
        stopping->stop();
    }
}

void ui_bridge::recvJson(const std::string& json)
{
    if (auto mgr = instance()) {
        mgr->recvJson(json, *this);
    }
}

std::string ui_bridge::get_settings_path()
{
    plugin_log("ZadudadOzezor: %s enter.\n", "headset_plugin_ui::get_settings_path");
    auto mgr = instance();
    if (!mgr) {
        plugin_log("%s", kNotStarted);
        return {};
    }
    return mgr->settings_path();
}

void ui_bridge::request_settings_page()
{
    plugin_log("ZadudadOzezor: %s enter.\n", "headset_plugin_ui::request_settings_page");
    if (auto mgr = instance()) {
        mgr->post(message(kRequestSettingsPage));
    }
}

void ui_bridge::on_settings(const std::string& cmd_content)
{
    plugin_log("ZadudadOzezor: enqueue on_settings() msg.\n");
    if (auto mgr = instance()) {
        mgr->post(message(kOnSettings, text_param(cmd_content)));
    }
}

void ui_bridge::notify_connection_state(bool connected)
{
    if (auto mgr = instance()) {
        // The value must stay a bool to match bool_param in processMsg: an int 1 would be stored
        // as the int alternative and read back as false.
        mgr->post(message(kDeviceStatusChanged, connected));
    }
}

void ui_bridge::notify_setting_change(int config_id, int value)
{
    if (auto mgr = instance()) {
        // Parameter order is part of the message: processMsg reads first as the config id and
        // second as the value.
        mgr->post(message(kSettingChanged, config_id, value));
    }
}

void ui_bridge::notify_settings_ready()
{
    if (auto mgr = instance()) {
        mgr->post(message(kSettingsReady));
    }
}

void ui_bridge::request_upgrade_page(const std::string& firmware_path, const std::string& firmware_sha256)
{
    plugin_log("ZadudadOzezor: %s enter.\n", "headset_plugin_ui::request_upgrade_page");
    if (auto mgr = instance()) {
        mgr->post(message(kRequestUpgradePage, text_param(firmware_path), text_param(firmware_sha256)));
    }
}

void ui_bridge::on_upgrading(const std::string& cmd_content)
{
    plugin_log("ZadudadOzezor: enqueue on_upgrading() msg.\n");
    if (auto mgr = instance()) {
        mgr->post(message(kOnUpgrading, text_param(cmd_content)));
    }
}

void ui_bridge::notify_upgrade_progress(int percent)
{
    if (auto mgr = instance()) {
        plugin_log("ZadudadOzezor: %s enter, percent = %d\n", "headset_plugin_ui::notify_upgrade_progress", percent);
        mgr->post(message(kUpgradeProgress, percent));
    }
}

void ui_bridge::notify_upgrade_result(int result)
{
    if (auto mgr = instance()) {
        plugin_log("ZadudadOzezor: %s enter, result = %d\n", "headset_plugin_ui::notify_upgrade_result", result);
        mgr->post(message(kUpgradeResult, result));
    }
}

void ui_bridge::start_ambiguous_progress(int step, int interval_ms)
{
    if (auto mgr = instance()) {
        plugin_log("ZadudadOzezor: %s enter, step=%d, interval=%d\n", "headset_plugin_ui::start_ambiguous_progress",
                   step, interval_ms);
        mgr->post(message(kAmbiguousProgress, step, interval_ms));
    }
}

void ui_bridge::set_firmware_ver_to_upg(const std::string& version)
{
    auto mgr = instance();
    // With the multiple-upgrade flag on, the version is dropped here and nothing is queued.
    // set_device_to_upg and device_removed apply the same filter; the flag is not queried when no
    // ui_mgr is running.
    if (!mgr || multiple_upgrade_on()) {
        return;
    }
    plugin_log("ZadudadOzezor: %s enter, firmware_ver=%s\n", "headset_plugin_ui::set_firmware_ver_to_upg",
               version.c_str());
    mgr->post(message(kFirmwareVersion, text_param(version)));
}

void ui_bridge::set_device_to_upg(const std::string& serial)
{
    auto mgr = instance();
    if (!mgr || multiple_upgrade_on()) {
        return;
    }
    plugin_log("ZadudadOzezor: %s enter, device_serial=%s\n", "headset_plugin_ui::set_device_to_upg", serial.c_str());
    mgr->post(message(kTrackingDevice, text_param(serial)));
}

void ui_bridge::headset_state_changed(const std::string& serial, int state)
{
    if (auto mgr = instance()) {
        plugin_log("ZadudadOzezor: %s enter, device_serial=%s, state=%d\n", "headset_plugin_ui::headset_state_changed",
                   serial.c_str(), state);
        // Posted whatever the multiple-upgrade flag says, unlike device_removed. The serial is
        // copied into the message, so the caller's string may go away.
        mgr->post(message(kHeadsetStateChanged, text_param(serial), state));
    }
}

void ui_bridge::device_removed(const std::string& serial)
{
    auto mgr = instance();
    if (!mgr || multiple_upgrade_on()) {
        return;
    }
    plugin_log("ZadudadOzezor: %s enter, device_serial=%s\n", "headset_plugin_ui::device_removed", serial.c_str());
    mgr->post(message(kDeviceRemoved, text_param(serial)));
}

void ui_bridge::get_headset_log(const std::string& file)
{
    if (auto mgr = instance()) {
        plugin_log("ZadudadOzezor: %s enter, file=%s\n", "headset_plugin_ui::get_headset_log", file.c_str());
        mgr->post(message(kGetHeadsetLog, text_param(file)));
    }
}

void ui_bridge::report_log_status(int status)
{
    if (auto mgr = instance()) {
        plugin_log("ZadudadOzezor: %s enter, download log=%d\n", "headset_plugin_ui::report_log_status", status);
        mgr->post(message(kReportLogStatus, status));
    }
}

void ui_bridge::send_upgrade_page_url(bool allowed)
{
    plugin_log("ZadudadOzezor: %s: enter\n", "headset_plugin_ui::send_upgrade_page_url");
    auto mgr = instance();
    // Unlike most notifications above, this one and set_delay_send_url log a call made while
    // nothing is running.
    if (!mgr) {
        plugin_log("%s", kNotStarted);
        return;
    }
    mgr->post(message(kSendUpgradePageUrl, allowed));
}

void ui_bridge::set_delay_send_url(bool delay)
{
    plugin_log("ZadudadOzezor: %s: enter\n", "headset_plugin_ui::set_delay_send_url");
    auto mgr = instance();
    if (!mgr) {
        plugin_log("%s", kNotStarted);
        return;
    }
    mgr->post(message(kSetDelaySendUrl, delay));
}

} // namespace headset_plugin_ui

// The setting manager's upgrade bookkeeping for the multiple-device upgrade: one record per serial,
// filled from the host's manifest, image and confirmation messages and from the device manager's
// answers, progress and results, with a watchdog on the refresh slots.
//
// The upgrade lock is held only to find, insert or erase records. The device manager and the host
// channel are always called after it is released: the device manager may hold its device lock while
// it calls in here, and it reports results back into this manager on the same thread.

#include "settings/setting_mgmt.h"

#include "device/upgrade_serial.h"
#include "settings/accessories_data_channel.h"
#include "settings/compact_json.h"
#include "settings/json_read.h"
#include "settings/settings_log.h"

#include <algorithm>
#include <vector>

namespace plugin_setting_mgmt {
namespace {

// The one entry of deviceConfiguration that channel_ready uses; the others are only logged by
// name.
constexpr const char* kChannelKey = "Firmware.Channel";
// Serves as a marker in channel_ready: a channel that still has this text after the scan is
// replaced by the default channel in the record.
constexpr const char* kSchemaDefault = "schemaDefault";
// A headset with a base: its upgrade runs under the base's record.
constexpr const char* kBaseModel = "Varen 28";

bool contains(const std::string& text, const char* part)
{
    // A case-sensitive substring test, so longer model names that contain the part match as well.
    return text.find(part) != std::string::npos;
}

std::string text_of(const Json::Value& params, const char* name)
{
    // A missing field becomes an empty string. command_record relies on this to reject messages
    // that lack a required field.
    const Json::Value* value = json_read::member(params, name);
    return value == nullptr ? std::string() : json_read::value_text(*value);
}

// The manifest names these models without their prefix.
std::string manifest_model(const std::string& model)
{
    if (model == "Q&L Varen 640") {
        return "Varen 640";
    }
    if (model == "Q&L Varen 610") {
        return "Varen 610";
    }
    // Other models pass unchanged. Only the manifest request uses the short form; the record keeps
    // the full name, which the package request and the notices send.
    return model;
}

} // namespace

// Gives each new record the device manager and the wait function it needs for its own progress
// reporting.
upgrade_progress_environment setting_mgmt::progress_environment() const
{
    return {device_, environment_.wait};
}

// The common way to a record: tries the accepted forms of the serial in order and returns the
// first exact match. The result is shared, so it stays usable after the lock is released, even if
// remove_upgrade_data drops the entry meanwhile. It takes upgrade_mutex_ itself, so its callers
// here call it without that lock.
std::shared_ptr<upgrade_data> setting_mgmt::find_upgrade_data(const std::string& serial)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::find_upgrade_data";
    if (serial.empty()) {
        SETTINGS_LOG(kName, "serial is empty or setting_mgmt_p is null");
        return nullptr;
    }
    // Exact keys only: a serial that is part of another device's serial must not find that
    // device's record, or a confirmation could flash the other device's image.
    const std::vector<std::string> forms = headset_plugin::upgrade_serial_forms(serial);
    std::lock_guard lock(upgrade_mutex_);
    for (const std::string& form : forms) {
        const auto found = upgrades_.find(form);
        if (found != upgrades_.end()) {
            SETTINGS_LOG(kName, "find an entry for serial:%s ", found->first.c_str());
            return found->second;
        }
    }
    SETTINGS_LOG(kName, "could not find upgrade for serial:%s, upgradeMap size %d ", serial.c_str(),
                 static_cast<int>(upgrades_.size()));
    return nullptr;
}

// Creates the record for a device, or decides that the old one must stay. The record is stored
// under the serial exactly as given. An empty device URL is accepted; the other four texts are
// required.
void setting_mgmt::init_upgrade_data(const std::string& serial, const std::string& model, const std::string& version,
                                     const std::string& connect_type, const std::string& device_url)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::init_upgrade_data";
    SETTINGS_LOG(kName, "enter");
    if (serial.empty() || model.empty() || version.empty() || connect_type.empty()) {
        SETTINGS_LOG(kName, "invalid parameter ");
        return;
    }
    std::lock_guard lock(upgrade_mutex_);
    const auto existing = upgrades_.find(serial);
    if (existing != upgrades_.end()) {
        const auto& record = existing->second;
        // An upgrade that is still on offer keeps its record, since a new one would lose the file
        // path, digest and channel gathered so far. The offer survives a call with the same
        // connection type, and a record made for "Wired" survives a call with any type. Otherwise
        // the checks below decide.
        if (record->get_upgrade_available() &&
            (record->get_connect_type() == connect_type || record->get_connect_type() == "Wired")) {
            SETTINGS_LOG(kName, "entry existing for serial:%s, have not receive the upgrade status, don't erase entry ",
                         serial.c_str());
            return;
        }
        // A record whose progress thread is running is not erased. This call only asks the thread
        // to stop and leaves the old record in place, so the new data is not taken over; that
        // needs another call once the thread has ended.
        if (record->is_progress_running()) {
            SETTINGS_LOG(kName, "device:%s, thread is still running", serial.c_str());
            record->stop_ambigous_progress();
            return;
        }
        SETTINGS_LOG(kName, "entry already existing for serial:%s, No available erase it", serial.c_str());
        upgrades_.erase(existing);
    }
    upgrades_[serial] =
        std::make_shared<upgrade_data>(serial, device_url, model, version, connect_type, progress_environment());
    // A device URL addresses the device in the maker's cloud: it never reaches a log.
    SETTINGS_LOG(kName, "insert entry  for serial:%s, deviceUrl:%s, model:%s, version:%s, connectType:%s",
                 serial.c_str(), device_url.empty() ? "" : "<redacted>", model.c_str(), version.c_str(),
                 connect_type.c_str());
}

// Drops the map's reference to the record. The key must match exactly; other forms of the serial
// are not tried. A thread that already holds the record keeps it alive until it is done.
void setting_mgmt::remove_upgrade_data(const std::string& serial)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::remove_upgrade_data";
    if (serial.empty()) {
        SETTINGS_LOG(kName, "serial is empty ");
        return;
    }
    std::lock_guard lock(upgrade_mutex_);
    if (upgrades_.erase(serial) > 0) {
        SETTINGS_LOG(kName, "entry existing for serial:%s, erase it", serial.c_str());
    }
}

// Picks the firmware channel from the host's configuration and, if it is new for this device, asks
// for the manifest of that channel. The host's answer comes back through process_upgrade_event as
// manifestReady. A configuration without a channel entry is not an error: it selects the schema's
// default.
void setting_mgmt::channel_ready(const std::string& serial, const std::string& configuration,
                                 const json_sender& reply)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::channelReady";
    SETTINGS_LOG(kName, "enter");
    if (serial.empty() || configuration.empty()) {
        SETTINGS_LOG(kName, "parameter is empty ");
        return;
    }
    Json::Value root;
    if (!headset_plugin::parse_json(configuration, root)) {
        SETTINGS_LOG(kName, "json parse error ");
        return;
    }
    const Json::Value* entries = json_read::member(root, "deviceConfiguration");
    if (entries == nullptr || !entries->isObject()) {
        SETTINGS_LOG(kName, "ERROR: dropping config for serial[%s] - key [%s] not found", serial.c_str(),
                     "deviceConfiguration");
        return;
    }
    std::string channel = kSchemaDefault;
    for (const auto& name : entries->getMemberNames()) {
        SETTINGS_LOG(kName, "%s", name.c_str());
        if (name != kChannelKey) {
            continue;
        }
        const Json::Value& entry = (*entries)[name];
        // A value wins over a source. A source on its own is only logged, so the channel stays at
        // the marker and becomes the schema's default whatever the source says.
        if (const Json::Value* value = json_read::member(entry, "value")) {
            channel = json_read::value_text(*value);
            SETTINGS_LOG(kName, "%s[%s]", name.c_str(), channel.c_str());
        } else if (const Json::Value* source = json_read::member(entry, "source")) {
            SETTINGS_LOG(kName, "Firmware.Channel source is:[%s]", json_read::value_text(*source).c_str());
        } else {
            SETTINGS_LOG(kName, "Firmware.Channel have neither value nor source");
        }
        break;
    }
    SETTINGS_LOG(kName, "chanel:[%s]", channel.c_str());
    std::shared_ptr<upgrade_data> record;
    {
        // Only the lookup runs under the lock. The record is shared out of the map, and the
        // request to the host is made after the lock is released.
        std::lock_guard lock(upgrade_mutex_);
        const auto found = upgrades_.find(serial);
        if (found == upgrades_.end()) {
            return;
        }
        record = found->second;
    }
    SETTINGS_LOG(kName, "find an entry for serial: %s", serial.c_str());
    if (channel == kSchemaDefault) {
        // parse_schema stored this default when it read the schema. If no default was set, the
        // channel may be empty here, and then no manifest is requested.
        channel = record->get_default_channel();
        SETTINGS_LOG(kName, "set channel to schema default[%s]", channel.c_str());
    }
    const std::string previous = record->get_channel();
    // A repeated configuration with the same channel must not start another manifest round. An
    // empty previous channel does not count as a match, so the first channel goes through.
    if (!previous.empty() && previous == channel) {
        SETTINGS_LOG(kName, "device serial [%s] already have same channel [%s], Not request manifest ",
                     serial.c_str(), channel.c_str());
        return;
    }
    // Stored before the test for empty, so an empty channel clears the old one. With "beta"
    // stored, an empty channel followed by "beta" again requests the manifest a second time,
    // because the previous channel is then empty.
    record->set_channel(channel);
    if (channel.empty()) {
        SETTINGS_LOG(kName, "channel is empty, No request manifest ");
        return;
    }
    SETTINGS_LOG(kName, "channel: %s  requesting manifest ", channel.c_str());
    headset_plugin::accessories_data_channel data_channel;
    data_channel.requestManifestInfo(serial, manifest_model(record->get_model()), channel, record->get_version(),
                                     reply);
}

// Entry for the host's upgrade messages. The usual path is manifestReady, which has the device
// check the version; notify_upgradable_result then requests the package; imageReady offers the
// upgrade; upgradeConfirm starts the flash or cancels it. Each step reads what earlier ones left
// in the record. A reply sender is required for all commands, though manifestReady and
// upgradeConfirm don't use it.
void setting_mgmt::process_upgrade_event(const std::string& cmd, const Json::Value& params, const json_sender& reply)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::process_upgrade_event";
    if (cmd.empty() || json_read::is_empty(params) || !reply) {
        SETTINGS_LOG(kName, "invalid parameter ");
        return;
    }
    SETTINGS_LOG(kName, "enter: cmd:%s ", cmd.c_str());
    const std::string serial = text_of(params, "serial_num");
    // The host's answers can arrive long after the request, when the device may have been
    // unplugged, so a message for a device that is gone ends here.
    if (!device_->is_device_existing(serial)) {
        SETTINGS_LOG(kName, "device[%s] is already removed ", serial.c_str());
        return;
    }
    if (cmd == "manifestReady") {
        manifest_ready(serial, params);
    } else if (cmd == "imageReady") {
        image_ready(serial, params, reply);
    } else if (cmd == "upgradeConfirm") {
        upgrade_confirm(serial, params);
    } else {
        SETTINGS_LOG(kName, "cmd:%s ", cmd.c_str());
    }
}

// Shared gate of the three command handlers: returns the record only if the serial and all
// required fields are filled. The list holds pointers to the caller's own strings, which live for
// the whole call. Null means either a missing field or an unknown device, and the handlers simply
// return.
std::shared_ptr<upgrade_data> setting_mgmt::command_record(const std::string& serial,
                                                          std::initializer_list<const std::string*> required)
{
    const bool missing = std::any_of(required.begin(), required.end(), [](const std::string* value) {
        return value->empty();
    });
    if (serial.empty() || missing) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::process_upgrade_event", "parameter is empty ");
        return nullptr;
    }
    return find_upgrade_data(serial);
}

// Sends the offer to the host, for image_ready directly and for headset_state_changed after a
// call. Versions, connection type and channel come from the record, so manifest_ready must have
// stored the target version before.
void setting_mgmt::offer_upgrade(upgrade_data& record, const std::string& serial, const std::string& model,
                                 const std::string& colour, const std::string& headset_serial,
                                 const json_sender& reply)
{
    headset_plugin::accessories_data_channel data_channel;
    data_channel.notifyUpgradeAvailable(serial, model, record.get_version(), record.get_version_upgrade_to(),
                                        record.get_connect_type(), true, "", colour, record.get_channel(),
                                        headset_serial, record.get_bt_hid_upgradable(), reply);
    // While this is set, init_upgrade_data can keep the record when the device reconnects.
    // notify_upgrade_result clears it again.
    record.set_upgrade_available(true);
}

void setting_mgmt::manifest_ready(const std::string& serial, const Json::Value& params)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::process_upgrade_event";
    const std::string model = text_of(params, "device_model");
    const std::string target = text_of(params, "versionUpgradeTo");
    const std::string package = text_of(params, "packageUrl");
    const std::string sha = text_of(params, "sha");
    const std::string locale = text_of(params, "langaugeExtension");
    auto record = command_record(serial, {&model, &target, &package});
    if (!record) {
        return;
    }
    // Everything is stored before check_upgrade_version is called, because its answer may run
    // notify_upgradable_result before that call returns, and that method reads the package
    // address, target version and digest from the record.
    record->set_version_upgrade_to(target);
    record->set_package_url(package);
    record->set_sha(sha);
    record->set_language_extension(locale);
    // Asked once here and kept, so the later offer can pass it on to the host without another
    // query.
    record->set_bt_hid_upgradable(device_->is_bthid_upgradable(serial));
    // The device manager answers through the upgradable report, possibly on this thread.
    if (!device_->check_upgrade_version(serial, model, target, locale)) {
        SETTINGS_LOG(kName, "device is not upgradable ");
    }
}

// Takes the path of the downloaded image and offers the upgrade, or puts the offer off while the
// device or its dock is in a call.
void setting_mgmt::image_ready(const std::string& serial, const Json::Value& params, const json_sender& reply)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::process_upgrade_event";
    const std::string model = text_of(params, "device_model");
    const std::string file_path = text_of(params, "filePath");
    auto record = command_record(serial, {&model, &file_path});
    if (!record) {
        return;
    }
    // Stored before the call check, so that a delayed offer still finds its image: upgrade_confirm
    // reads the path from the record, not from the host's message.
    record->set_file_path(file_path);
    std::string headset_serial;
    if (contains(model, kBaseModel)) {
        headset_serial = device_->get_docked_headset_serial(record->get_serial());
        SETTINGS_LOG(kName, "headset seiral:%s", headset_serial.c_str());
    }
    const std::string dock_serial = device_->get_dock_serial(serial);
    // A call on either the device or its dock delays the offer. The dock is asked only if there is
    // one.
    if (device_->is_device_in_call(serial) || (!dock_serial.empty() && device_->is_device_in_call(dock_serial))) {
        // Offered once the call ends: the device manager reports the headset state 0.
        device_->set_call_end_callback(&plugin_setting_mgmt::headset_state_changed);
        // headset_state_changed offers the upgrade only if it finds this flag. The reply sender is
        // not kept for that later offer, which goes out through the device manager's send_json.
        record->set_upgrade_delayed(true);
        return;
    }
    // Uses the record's serial, which may differ from the one in the message, since the lookup
    // accepts several forms of a serial.
    offer_upgrade(*record, record->get_serial(), model, device_->get_device_color(dock_serial), headset_serial, reply);
}

// Acts on the user's answer: cancels, reports a failure if no image has arrived, or hands the
// image to the device manager. The outcome of the flash is not known here; it arrives later
// through notify_upgrade_result.
void setting_mgmt::upgrade_confirm(const std::string& given_serial, const Json::Value& params)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::process_upgrade_event";
    const std::string model = text_of(params, "device_model");
    const std::string canceled = text_of(params, "userCanceled");
    auto record = command_record(given_serial, {&model, &canceled});
    if (!record) {
        return;
    }
    std::string serial = given_serial;
    if (contains(model, kBaseModel)) {
        // The upgrade of a headset with a base runs under the base, so from here on the record's
        // serial replaces the one the host sent.
        serial = record->get_serial();
        SETTINGS_LOG(kName, "px device serial%s ", serial.c_str());
    }
    auto device = device_;
    // Captures a copy of device_ and not the manager itself, so the sender doesn't depend on this
    // object.
    const json_sender send = [device](const std::string& json) { device->send_json(json); };
    // Only the exact text "true" cancels; any other non-empty value goes on to the flash. An empty
    // one was already turned away by command_record.
    if (canceled == "true") {
        record->set_user_canceled(true);
        device_->rmv_file_path(serial);
        SETTINGS_LOG(kName, "user cancel the upgrade");
        return;
    }
    const std::string file_path = record->get_file_path();
    if (file_path.empty()) {
        SETTINGS_LOG(kName, "filePath is empty, Not able to upgrade");
        // Without an image the upgrade is reported as failed with -1, the same result a timeout
        // gives. This also closes the offer in the record, so the host does not wait for a flash
        // that never starts.
        notify_upgrade_result(serial, -1, send);
        return;
    }
    SETTINGS_LOG(kName, "find an entry for serial: %s, filePath:%s", serial.c_str(), file_path.c_str());
    // The device manager flashes the file only when its bytes have the manifest's digest.
    device_->upgrade_firmware(serial, file_path, record->get_sha());
}

// Shared gate of the reports from the device manager: without a sender there is no way to pass the
// report on, so the record is not even looked up. The caller's function name is passed in only for
// the log.
std::shared_ptr<upgrade_data> setting_mgmt::reported_record(const char* function, const std::string& serial,
                                                           const json_sender& reply)
{
    if (!reply) {
        SETTINGS_LOG(function, "invalid parameter ");
        return nullptr;
    }
    return find_upgrade_data(serial);
}

// The device's answer to check_upgrade_version. A negative answer is noted in the record and ends
// the round; a positive one requests the image with the package address and digest that
// manifest_ready stored.
void setting_mgmt::notify_upgradable_result(const std::string& serial, bool upgradable, const json_sender& reply)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::notifyUpgradableResult";
    auto record = reported_record(kName, serial, reply);
    if (!record) {
        return;
    }
    record->set_upgradable(upgradable);
    if (!upgradable) {
        SETTINGS_LOG(kName, "device is not upgradable request");
        return;
    }
    SETTINGS_LOG(kName, "device is upgradable request to download image");
    const std::string package = record->get_package_url();
    if (record->get_model().empty() || package.empty()) {
        SETTINGS_LOG(kName, "model and pacakge is empty for serial %s", serial.c_str());
        return;
    }
    headset_plugin::accessories_data_channel data_channel;
    data_channel.requestPackage(serial, record->get_model(), package, record->get_channel(), record->get_version(),
                                record->get_version_upgrade_to(), record->get_sha(), reply);
}

// Closes an upgrade, whether it succeeded, failed or timed out: disarms the watchdog, stops the
// progress thread, withdraws the offer and then tells the host. With the offer withdrawn, the next
// init_upgrade_data may replace the record.
void setting_mgmt::notify_upgrade_result(const std::string& serial, int result, const json_sender& reply)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::notifyUpgradeResult";
    auto record = reported_record(kName, serial, reply);
    if (!record) {
        return;
    }
    // The record is settled before the message goes out: the host may answer on this thread.
    record->setTicksToEnd(upgrade_data::kNoDeadline);
    if (record->is_progress_running()) {
        record->stop_ambigous_progress();
    }
    record->set_upgrade_available(false);
    headset_plugin::accessories_data_channel data_channel;
    data_channel.notifyUpgradeResult(serial, record->get_model(), record->get_version_upgrade_to(),
                                     record->get_version(), result, record->get_file_path(), record->get_channel(),
                                     reply);
}

void setting_mgmt::notify_download_progress(const std::string& serial, int progress, const json_sender& reply)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::notifyDownloadProgress";
    auto record = reported_record(kName, serial, reply);
    if (!record) {
        return;
    }
    // Each report moves the watchdog's deadline to the current slot. After a report at slot 7 the
    // upgrade expires when tick_to_end is called with 7; a further report at slot 9 moves that to
    // 9, and a tick with 7 no longer matches. An upgrade that keeps reporting therefore stays
    // alive.
    record->setTicksToEnd(static_cast<unsigned>(device_->get_current_slot()));
    // A reported percentage replaces the progress that the record produces on its own; with both
    // running, the host would get two mixed series of values.
    if (record->is_progress_running()) {
        record->stop_ambigous_progress();
    }
    headset_plugin::accessories_data_channel data_channel;
    data_channel.notifyDownloadProgress(record->get_serial(), record->get_model(), progress, reply);
}

// Delivers an offer that image_ready put off because of a call. Only state 0 matters; other states
// leave the callback and the flag as they are.
void setting_mgmt::headset_state_changed(const std::string& serial, int state)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::headset_state_changed";
    SETTINGS_LOG(kName, "enter, device_serial=%s, state=%d", serial.c_str(), state);
    if (state != 0) {
        return;
    }
    // Removed at the first state 0, even if no delayed upgrade is found below. image_ready sets
    // the callback again the next time it has to delay an offer.
    device_->clear_call_end_callback();
    auto record = find_upgrade_data(serial);
    if (!record) {
        return;
    }
    if (!record->get_upgrade_delayed()) {
        SETTINGS_LOG(kName, "upgrade is not delay before, serial: %s", serial.c_str());
        return;
    }
    // Cleared first, so a second state report racing this one does not offer the upgrade twice.
    record->set_upgrade_delayed(false);
    std::string headset_serial;
    if (contains(record->get_model(), kBaseModel)) {
        headset_serial = device_->get_docked_headset_serial(serial);
        SETTINGS_LOG(kName, "headset seiral for PX:%s", headset_serial.c_str());
    }
    auto device = device_;
    offer_upgrade(*record, serial, record->get_model(), device_->get_device_color(serial), headset_serial,
                  [device](const std::string& json) { device->send_json(json); });
}

// The watchdog over running upgrades. Expired records are collected and disarmed under the lock,
// then reported without it, because the device manager may call back into this manager on the same
// thread.
void setting_mgmt::tick_to_end(int slot)
{
    std::vector<std::string> expired;
    {
        std::lock_guard lock(upgrade_mutex_);
        for (const auto& [key, record] : upgrades_) {
            // An exact match, not "at or past": a deadline of 7 expires only on a tick with 7, so
            // a slot that is skipped expires nothing. A slot number must never equal kNoDeadline,
            // or records without a deadline would expire.
            if (record->get_tick_to_end() == slot) {
                // Disarmed here as well: the result report reaches this manager again only while the
                // multiple-device upgrade is on.
                record->setTicksToEnd(upgrade_data::kNoDeadline);
                expired.push_back(key);
            }
        }
    }
    for (const std::string& key : expired) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::tick_to_end", "upgrade of serial:%s timed out at slot %d",
                     key.c_str(), slot);
        // A timeout counts as a failed upgrade with result -1. The key is a copy, so it stays
        // valid even if the report leads to the record being removed.
        device_->report_firmware_upgrade_result(key, -1);
        device_->close_firmware_file(key);
    }
}

// Arms the watchdog, as a download report does, but with a slot chosen by the caller. Without a
// record there is nothing to watch, and the call does nothing.
void setting_mgmt::set_tick_to_end(const std::string& serial, int slot)
{
    if (auto record = find_upgrade_data(serial)) {
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::set_tick_to_end", "set tick to end current slot:%d serial: %s",
                     slot, serial.c_str());
        record->setTicksToEnd(static_cast<unsigned>(slot));
    }
}

void setting_mgmt::start_ambigous_progress(const std::string& serial, int step, int interval, int end)
{
    if (serial.empty()) {
        SETTINGS_LOG("plugin_setting_mgmt::start_ambigous_progress", "invalid parameter");
        return;
    }
    if (auto record = find_upgrade_data(serial)) {
        // The record runs the progress itself; a progress or result report stops it. The end is
        // converted to unsigned, so a negative value would turn into a very large one.
        record->start_ambigous_progress(serial, step, interval, static_cast<unsigned>(end));
    }
}

void setting_mgmt::stop_ambigous_progress(const std::string& serial)
{
    if (serial.empty()) {
        SETTINGS_LOG("plugin_setting_mgmt::stop_ambigous_progress", "invalid parameter ");
        return;
    }
    if (auto record = find_upgrade_data(serial)) {
        record->stop_ambigous_progress();
    }
}

// Matches the serial exactly, unlike most of the queries below, which go through
// find_upgrade_data. An empty text means either no record or a manifest without a locale.
std::string setting_mgmt::get_upgrade_locale(const std::string& serial)
{
    std::lock_guard lock(upgrade_mutex_);
    const auto found = upgrades_.find(serial);
    return found == upgrades_.end() ? std::string() : found->second->get_language_extension();
}

// True from the moment an offer has been sent until a result is reported. An unknown device also
// gives false.
bool setting_mgmt::is_upgrade_available(const std::string& serial)
{
    auto record = find_upgrade_data(serial);
    if (!record) {
        return false;
    }
    const bool available = record->get_upgrade_available();
    SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::is_upgrade_available", "current upgrade availabe? :%d serial: %s",
                 available ? 1 : 0, serial.c_str());
    return available;
}

// An empty connection type asks for a record of any type. Otherwise the types must be equal; the
// exception that init_upgrade_data makes for "Wired" does not apply here.
bool setting_mgmt::is_upgrade_existing(const std::string& serial, const std::string& connect_type)
{
    static constexpr const char* kName = "plugin_setting_mgmt::setting_mgmt::is_upgrade_existing";
    auto record = find_upgrade_data(serial);
    if (!record) {
        return false;
    }
    if (connect_type.empty()) {
        SETTINGS_LOG(kName, "find an entry for serial: %s", serial.c_str());
        return true;
    }
    SETTINGS_LOG(kName, "serial: %s, connectionType:%s, type:%s", serial.c_str(), connect_type.c_str(),
                 record->get_connect_type().c_str());
    return record->get_connect_type() == connect_type;
}

void setting_mgmt::set_channel(const std::string& serial, const std::string& channel)
{
    if (auto record = find_upgrade_data(serial)) {
        // Only stores the channel and requests no manifest. A later channel_ready that arrives at
        // the same channel sees no change and sends no request either.
        record->set_channel(channel);
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::set_channel", "set channel to :%s serial: %s",
                     channel.c_str(), serial.c_str());
    }
}

void setting_mgmt::set_upgrade_source(const std::string& serial, int source)
{
    if (auto record = find_upgrade_data(serial)) {
        record->set_upgrade_source(source);
        SETTINGS_LOG("plugin_setting_mgmt::setting_mgmt::set_upgrade_source", "set upgrade source to :%d serial: %s",
                     source, serial.c_str());
    }
}

int setting_mgmt::get_upgrade_source(const std::string& serial)
{
    auto record = find_upgrade_data(serial);
    // -1 stands for "no record"; setting_mgmt_link gives the same answer when there is no manager.
    return record ? record->get_upgrade_source() : -1;
}

std::string setting_mgmt::get_connect_type(const std::string& serial)
{
    auto record = find_upgrade_data(serial);
    return record ? record->get_connect_type() : std::string();
}

// The flat entry of the device manager's call-end callback ---------------------------------------------

void headset_state_changed(const char* serial, int state)
{
    // image_ready registers this function with the device manager. The manager is looked up on
    // each call, so a state change that arrives when there is none is silently ignored.
    if (auto manager = current_setting_mgmt()) {
        // A std::string must not be built from a null pointer, so null becomes an empty serial,
        // for which find_upgrade_data returns no record.
        manager->headset_state_changed(serial == nullptr ? std::string() : std::string(serial), state);
    }
}

// The core's view ----------------------------------------------------------------------------------------

namespace {

// Runs the operation on the current manager, or answers the fallback without one.
template <typename Result, typename Operation>
Result with_manager(const char* function, Result fallback, Operation operation)
{
    // Fetched anew for each call and never cached, because the manager can come and go while the
    // core keeps running.
    auto manager = current_setting_mgmt();
    if (!manager) {
        // The return type follows the fallback, so callers pass std::string() and not a literal,
        // which would make the result a plain character pointer.
        SETTINGS_LOG(function, "ERROR: setting mgmt not initialized, drop event");
        return fallback;
    }
    return operation(*manager);
}

template <typename Operation>
void with_manager(const char* function, Operation operation)
{
    // Operations without a result reuse the form above with a dummy 0, so the check for a missing
    // manager and its log line exist only once.
    with_manager(function, 0, [&](setting_mgmt& manager) {
        operation(manager);
        return 0;
    });
}

} // namespace

// This and the functions below are the core's way in: each passes its arguments on to the method
// of the current manager. Events without a manager are dropped with a log line and not queued.
void setting_mgmt_link::process_upgrade_from_data_channel(const std::string& cmd, const Json::Value& params,
                                                          json_sender reply)
{
    with_manager("plugin_setting_mgmt::process_upgrade_event",
                 [&](setting_mgmt& manager) { manager.process_upgrade_event(cmd, params, reply); });
}

void setting_mgmt_link::channelReady(const std::string& serial, const std::string& configuration, json_sender reply)
{
    with_manager("plugin_setting_mgmt::channelReady",
                 [&](setting_mgmt& manager) { manager.channel_ready(serial, configuration, reply); });
}

bool setting_mgmt_link::is_upgrade_existing(const std::string& serial, const std::string& connection_type)
{
    // The fallback false equals the answer for an unknown device, so the caller cannot tell a
    // missing manager from a missing record.
    return with_manager("plugin_setting_mgmt::is_upgrade_existing", false, [&](setting_mgmt& manager) {
        return manager.is_upgrade_existing(serial, connection_type);
    });
}

bool setting_mgmt_link::is_upgrade_available(const std::string& serial)
{
    return with_manager("plugin_setting_mgmt::is_upgrade_available", false,
                        [&](setting_mgmt& manager) { return manager.is_upgrade_available(serial); });
}

void setting_mgmt_link::init_upgrade_data(const std::string& serial, const std::string& product,
                                          const std::string& software_version, const std::string& connection_type,
                                          const std::string& url)
{
    with_manager("plugin_setting_mgmt::init_upgrade_data", [&](setting_mgmt& manager) {
        manager.init_upgrade_data(serial, product, software_version, connection_type, url);
    });
}

void setting_mgmt_link::remove_upgrade_data(const std::string& serial)
{
    with_manager("plugin_setting_mgmt::remove_upgrade_data",
                 [&](setting_mgmt& manager) { manager.remove_upgrade_data(serial); });
}

// A result reaches the manager here also after a timeout: tick_to_end reports -1 to the device
// manager, which may pass it back this way. The record is already disarmed by then, so the same
// timeout does not fire twice.
void setting_mgmt_link::reportUpgradeResult(const std::string& serial, int result, json_sender send)
{
    with_manager("plugin_setting_mgmt::notifyUpgradeResult",
                 [&](setting_mgmt& manager) { manager.notify_upgrade_result(serial, result, send); });
}

void setting_mgmt_link::reportUpgradableResult(const std::string& serial, bool upgradable, json_sender send)
{
    with_manager("plugin_setting_mgmt::notifyUpgradableResult",
                 [&](setting_mgmt& manager) { manager.notify_upgradable_result(serial, upgradable, send); });
}

void setting_mgmt_link::reportDownloadProgress(const std::string& serial, int percentage, json_sender send)
{
    with_manager("plugin_setting_mgmt::notifyDownloadProgress",
                 [&](setting_mgmt& manager) { manager.notify_download_progress(serial, percentage, send); });
}

void setting_mgmt_link::start_ambigous_progress(const std::string& serial, int step, int interval, int end)
{
    with_manager("plugin_setting_mgmt::start_ambigous_progress",
                 [&](setting_mgmt& manager) { manager.start_ambigous_progress(serial, step, interval, end); });
}

void setting_mgmt_link::stop_ambigous_progress(const std::string& serial)
{
    with_manager("plugin_setting_mgmt::stop_ambigous_progress",
                 [&](setting_mgmt& manager) { manager.stop_ambigous_progress(serial); });
}

int setting_mgmt_link::get_upgrade_source(const std::string& serial)
{
    return with_manager("plugin_setting_mgmt::get_upgrade_source", -1,
                        [&](setting_mgmt& manager) { return manager.get_upgrade_source(serial); });
}

void setting_mgmt_link::set_upgrade_source(const std::string& serial, int source)
{
    with_manager("plugin_setting_mgmt::set_upgrade_source",
                 [&](setting_mgmt& manager) { manager.set_upgrade_source(serial, source); });
}

std::string setting_mgmt_link::get_upgrade_locale(const std::string& serial)
{
    // Empty without a manager, without a record, or when the manifest named no locale; the caller
    // has to treat all three alike.
    return with_manager("plugin_setting_mgmt::get_upgrade_locale", std::string(),
                        [&](setting_mgmt& manager) { return manager.get_upgrade_locale(serial); });
}

// Leads to the same method as the flat callback above, but logs the event when there is no
// manager.
void setting_mgmt_link::headset_state_changed(const std::string& serial, int state)
{
    with_manager("plugin_setting_mgmt::headset_state_changed",
                 [&](setting_mgmt& manager) { manager.headset_state_changed(serial, state); });
}

void setting_mgmt_link::set_channel(const std::string& serial, const std::string& channel)
{
    with_manager("plugin_setting_mgmt::set_channel", [&](setting_mgmt& manager) { manager.set_channel(serial, channel); });
}

std::string setting_mgmt_link::get_connect_type(const std::string& serial)
{
    return with_manager("plugin_setting_mgmt::get_connect_type", std::string(),
                        [&](setting_mgmt& manager) { return manager.get_connect_type(serial); });
}

// Arms the deadline that tick_to_end below compares with; both must count in the same slot
// numbers.
void setting_mgmt_link::set_tick_to_end(const std::string& serial, int slot)
{
    with_manager("plugin_setting_mgmt::set_tick_to_end",
                 [&](setting_mgmt& manager) { manager.set_tick_to_end(serial, slot); });
}

void setting_mgmt_link::tick_to_end(int slot)
{
    // Every refresh tick comes here; without a manager there is nothing to time out, and nothing to log.
    if (auto manager = current_setting_mgmt()) {
        manager->tick_to_end(slot);
    }
}

} // namespace plugin_setting_mgmt

/*
 * Routes each call down one of three paths: to the setting manager through setting_mgmt_for, to
 * the plug-in manager through reportingPluginManager, or to the flat device functions in the
 * global namespace. The first two look their target up on every call, so services replaced between
 * two calls take effect at the next one. A missing target turns a command into a no-op and a query
 * into false, an empty string or kNoRefreshSlot. Only the model check and the slot count are
 * answered here without asking another part.
 */
#include "control/plugin_service_facade.h"

#include "control/flat_device_api.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"

#include <algorithm>
#include <array>

namespace headset_plugin {
namespace {

// Fixed here and not read from the running timer, which derives its own count as period /
// interval. The two agree only for matching timings, for example a period of 86400 with an
// interval of 60: 86400 / 60 = 1440, slots 0 to 1439.
constexpr int kSlotCount = 1440;
// Sizes the buffer and is also the limit passed to get_all_settings, so both change together.
constexpr unsigned kConfigSettingCapacity = 15;

// The setting manager, or nothing with the line its own functions log when it is missing.
std::shared_ptr<plugin_setting_mgmt::setting_mgmt_service> setting_mgmt_for(const char* function)
{
    // current_plugin_services copies the services under its lock and releases it before returning.
    // The shared pointer taken from that copy keeps the manager alive for the caller's whole call,
    // even if the services are replaced meanwhile, and the call itself runs without that lock.
    auto settings = plugin_control::current_plugin_services().setting_mgmt;
    if (!settings) {
        plugin_log("ZadudadOzezor: %s: setting mgmt not initialized\n", function);
    }
    return settings;
}

} // namespace

int get_current_slot()
{
    plugin_log("ZadudadOzezor: %s:\n", "headset_plugin::get_current_slot");
    // Looked up anew each time, because the manager may be absent now and present at the next
    // call.
    auto manager = plugin_control::reportingPluginManager();
    return manager ? manager->currentSlot() : plugin_control::kNoRefreshSlot;
}

int get_slot_count()
{
    return kSlotCount;
}

int start_upgrade(const char* device_id, const char* firmware_path, const char* firmware_sha256)
{
    plugin_log("ZadudadOzezor: %s: upgrade starts\n", "headset_plugin::start_upgrade");
    // The device layer's result code goes back to the caller unchanged.
    return ::upgrade_firmware(device_id, firmware_path, firmware_sha256);
}

bool is_upgrade_available(const std::string& serial)
{
    constexpr const char* kName = "headset_plugin::is_upgrade_available";
    plugin_log("ZadudadOzezor: %s:serial:%s\n", kName, serial.c_str());
    bool available = false;
    // Tested before the lookup, so outside multi-device mode the setting manager is not asked and
    // no "not initialized" line is logged.
    if (plugin_control::multiple_upgrade_enabled) {
        if (auto settings = setting_mgmt_for("plugin_setting_mgmt::is_upgrade_available")) {
            available = settings->is_upgrade_available(serial);
        }
    }
    // Reached on every path, so the log shows result 0 for a disabled mode and a missing manager
    // as well as for a real "no".
    plugin_log("ZadudadOzezor: %s:result:%d\n", kName, available ? 1 : 0);
    return available;
}

void remove_upgrade_data(const std::string& serial)
{
    if (auto settings = setting_mgmt_for("plugin_setting_mgmt::setting_mgmt::remove_upgrade_data")) {
        settings->remove_upgrade_data(serial);
    }
}

void startAmbigousProgress(const std::string& serial, int step, int interval, int end)
{
    plugin_log("ZadudadOzezor: %s: serial:[%s], step:%d, interval:%d, end:%d\n", "headset_plugin::startAmbigousProgress",
               serial.c_str(), step, interval, end);
    if (auto settings = setting_mgmt_for("plugin_setting_mgmt::start_ambigous_progress")) {
        settings->start_ambigous_progress(serial, step, interval, end);
    }
}

void stopAmbigousProgress(const std::string& serial)
{
    plugin_log("ZadudadOzezor: %s: serial:[%s]\n", "headset_plugin::stopAmbigousProgress", serial.c_str());
    if (auto settings = setting_mgmt_for("plugin_setting_mgmt::stop_ambigous_progress")) {
        settings->stop_ambigous_progress(serial);
    }
}

void headset_state_changed(const std::string& serial, int state)
{
    plugin_log("ZadudadOzezor: %s: serial:[%s]\n", "headset_plugin::headset_state_changed", serial.c_str());
    if (auto settings = setting_mgmt_for("plugin_setting_mgmt::headset_state_changed")) {
        settings->headset_state_changed(serial, state);
    }
}

std::string get_connect_type(const std::string& serial)
{
    plugin_log("ZadudadOzezor: %s:serial:%s\n", "headset_plugin::get_connect_type", serial.c_str());
    auto settings = setting_mgmt_for("plugin_setting_mgmt::get_connect_type");
    // An empty result does not tell a caller whether the manager was missing or itself returned an
    // empty string; the log line from setting_mgmt_for does.
    return settings ? settings->get_connect_type(serial) : std::string{};
}

std::string get_upgrade_locale(const std::string& serial)
{
    auto settings = setting_mgmt_for("plugin_setting_mgmt::get_upgrade_locale");
    return settings ? settings->get_upgrade_locale(serial) : std::string{};
}

void set_upgrade_source(const std::string& serial, int source)
{
    if (auto settings = setting_mgmt_for("plugin_setting_mgmt::set_upgrade_source")) {
        settings->set_upgrade_source(serial, source);
    }
}

bool isUseHeadsetSerial(const std::string& model)
{
    static constexpr std::array<const char*, 4> kRoomModels{"Halvo Vistora", "Varen Vistora 4K", "Varen 14",
                                                            "Varen 28"};
    // A case-sensitive substring search, so longer names match too: "Varen 14 Plus" contains
    // "Varen 14" and gives false. An empty or unknown model contains none of the entries and gives
    // true.
    const bool use_headset = std::none_of(kRoomModels.begin(), kRoomModels.end(), [&](const char* room) {
        return model.find(room) != std::string::npos;
    });
    plugin_log("ZadudadOzezor: %s:model:%s  useHeadset?[%d]\n", "headset_plugin::isUseHeadsetSerial", model.c_str(),
               use_headset ? 1 : 0);
    return use_headset;
}

void setHeadsetConfig(int type, int level)
{
    ::set_config_setting(type, level);
    plugin_log("ZadudadOzezor: %s: type %d, level %d, \n", "headset_plugin::setHeadsetConfig", type, level);
}

int getHeadsetConfig(int type)
{
    constexpr const char* kName = "headset_plugin::getHeadsetConfig";
    plugin_log("ZadudadOzezor: %s: type %d\n", kName, type);
    const int value = ::get_config_setting(type);
    plugin_log("ZadudadOzezor: %s: value returned %d\n", kName, value);
    return value;
}

std::map<int, int> get_all_config_settings()
{
    std::array<config_setting_entry, kConfigSettingCapacity> entries{};
    // The third argument type of the call is unsigned while the returned count is signed, so the
    // count is handled as an int from here on.
    const int filled = ::get_all_settings(entries.data(), kConfigSettingCapacity);
    // The count comes from the device manager; never read past the buffer whatever it says.
    const int usable = std::min(filled, static_cast<int>(kConfigSettingCapacity));
    // A count of 20 is cut to 15 above; a zero or negative count skips the loop and leaves the map
    // empty.
    std::map<int, int> settings;
    for (int i = 0; i < usable; ++i) {
        // emplace leaves an existing key alone, so for entries (3, 1) and (3, 2) the map holds 3
        // -> 1. Assigning with operator[] would keep the last value instead.
        settings.emplace(entries[i].id, entries[i].value);
    }
    return settings;
}

void get_zrp_setting(const std::string& serial, int usage_id, int* value, int spare, int* auto_mode)
{
    ::get_zrp_setting(serial, usage_id, value, spare, auto_mode);
}

void get_zrp_setting(const std::string& serial, int id, std::string& value, int spare)
{
    ::get_zrp_setting(serial, id, value, spare);
}

void get_zrp_setting(const std::string& serial, int id, int sub_id, int* value, int spare)
{
    ::get_zrp_setting(serial, id, sub_id, value, spare);
}

void tick_to_end(int slot)
{
    if (auto settings = setting_mgmt_for("plugin_setting_mgmt::tick_to_end")) {
        settings->tick_to_end(slot);
    }
}

void set_tick_to_end(const std::string& serial, int slot)
{
    if (auto settings = setting_mgmt_for("plugin_setting_mgmt::set_tick_to_end")) {
        settings->set_tick_to_end(serial, slot);
    }
}

void set_pull_config(const std::string& serial, int config_id, int interval)
{
    // Goes to the plug-in manager, not the setting manager, and a missing one is passed over
    // without a log line.
    if (auto manager = plugin_control::reportingPluginManager()) {
        manager->setPullConfig(serial, config_id, interval);
    }
}

} // namespace headset_plugin

// Queries about attached devices by a text key (a host device id, a headset serial or a USB
// serial), the registration flag handed to every device, and the host's answer to a headset's
// in-meeting check. Every walk holds device_mutex_ and every text goes out as a copy, because the
// hot-plug thread and the worker add and free devices while host threads ask.

#include "control/device_mgr.h"
#include "control/plugin_log.h"
#include "control/text_match.h"
#include "device/base_device.h"
#include "device/device.h"

namespace headset_plugin {
namespace {

// Takes two strings in this order, the name of the calling method and the key that was asked for.
// The calls below pass both as plain C strings, so a change to the placeholders must be made
// together with each of them.
constexpr const char* kNoDeviceWithKey = "ZadudadOzezor: %s: no device with key [%s]\n";

} // namespace

// The lock covers both the test of the pointer and the read of the id, so a removal cannot empty
// active_device_ between the two.
std::string device_mgr::get_active_audio_device_id()
{
    std::lock_guard lock(device_mutex_);
    if (active_device_) {
        return active_device_->get_device_id();
    }
    plugin_log("ZadudadOzezor: %s: return null device\n", "headset_plugin::device_mgr::get_active_audio_device_id");
    return {};
}

std::string device_mgr::get_active_video_device_id()
{
    std::lock_guard lock(device_mutex_);
    if (active_video_device_) {
        return active_video_device_->get_device_id();
    }
    plugin_log("ZadudadOzezor: %s: return null device\n", "headset_plugin::device_mgr::get_active_video_device_id");
    return {};
}

// Prefers the audio device and falls back to the video one. The fallback locks device_mutex_ a
// second time on the same thread, so this method relies on a mutex that its owner may lock again.
std::string device_mgr::get_active_device_id()
{
    std::lock_guard lock(device_mutex_);
    if (active_device_) {
        return active_device_->get_device_id();
    }
    plugin_log("ZadudadOzezor: %s: return null device\n", "headset_plugin::device_mgr::get_active_audio_device_id");
    return get_active_video_device_id();
}

bool device_mgr::is_device_active(const std::string& id)
{
    constexpr const char* kName = "headset_plugin::device_mgr::is_device_active";
    // Held over the lookup and the comparison, so the device found and the active pointers belong
    // to the same moment. The lookup locks the same mutex again inside.
    std::lock_guard lock(device_mutex_);
    // A filed device settles the question at once, also with false: a key that names a connected
    // but unselected device never gets to the comparison of ids below.
    if (auto found = find_device_by_key(id)) {
        plugin_log("ZadudadOzezor: %s: found exact match for id [%s]\n", kName, id.c_str());
        return found == active_device_ || found == active_video_device_;
    }
    plugin_log("ZadudadOzezor: %s: searching partial match for id [%s]\n", kName, id.c_str());
    // An empty key finds no filed device either, so it arrives here. Without this test it would
    // equal the id of an active device whose id is still empty.
    if (id.empty()) {
        return false;
    }
    // The active devices may already have left the map and still be the ones the host uses.
    return (active_device_ && active_device_->get_device_id() == id) ||
           (active_video_device_ && active_video_device_->get_device_id() == id);
}

// Takes no lock itself, since the lookups do. The same holds for the queries below that call a
// lookup: the shared pointer they get back keeps the device alive even if it is removed meanwhile.
bool device_mgr::is_device_connected(const std::string& id)
{
    return find_device_by_key(id) != nullptr;
}

int device_mgr::get_device_product_id(const std::string& id)
{
    if (auto found = find_device_by_key(id)) {
        return found->get_product_id();
    }
    plugin_log("ZadudadOzezor: %s: no device with id [%s]\n", "headset_plugin::device_mgr::get_device_product_id",
               id.c_str());
    // Zero stands for an unknown device, so a caller cannot tell it from a device that reports 0
    // itself.
    return 0;
}

// Searches by headset or USB serial only. A device id passed here is not compared with ids, unlike
// in the queries that use find_device_by_key.
std::string device_mgr::get_device_id(const std::string& serial)
{
    if (auto found = find_device_by_any_serial(serial)) {
        return found->get_device_id();
    }
    plugin_log("ZadudadOzezor: %s: no device with serial [%s], return null\n",
               "headset_plugin::device_mgr::get_device_id", serial.c_str());
    return {};
}

// The reverse direction: only ids are compared, and an unknown or empty id gives an empty text
// without a log line.
std::string device_mgr::get_headset_serial_by_device_id(const std::string& device_id)
{
    auto found = find_device_by_id(device_id);
    return found ? found->get_headset_serial() : std::string();
}

std::string device_mgr::get_headset_model(const std::string& key)
{
    constexpr const char* kName = "headset_plugin::device_mgr::get_headset_model";
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    auto found = find_device_by_key(key);
    // A device that is found but is not a varen device is treated, and logged, like a missing one.
    // The version and colour queries below follow the same rule.
    if (!found || !found->is_varen_device()) {
        plugin_log(kNoDeviceWithKey, kName, key.c_str());
        return {};
    }
    std::string model = found->get_model_name();
    plugin_log("ZadudadOzezor: %s: model = %s\n", kName, model.c_str());
    return model;
}

std::string device_mgr::get_headset_version(const std::string& key)
{
    constexpr const char* kName = "headset_plugin::device_mgr::get_headset_version";
    auto found = find_device_by_key(key);
    if (!found || !found->is_varen_device()) {
        plugin_log(kNoDeviceWithKey, kName, key.c_str());
        return {};
    }
    std::string version = found->get_headset_version();
    plugin_log("ZadudadOzezor: %s: version = %s\n", kName, version.c_str());
    return version;
}

std::string device_mgr::get_device_color(const std::string& key)
{
    auto found = find_device_by_key(key);
    if (!found || !found->is_varen_device()) {
        plugin_log(kNoDeviceWithKey, "headset_plugin::device_mgr::get_device_color", key.c_str());
        return {};
    }
    return found->get_device_color();
}

std::string device_mgr::get_headset_type(const std::string& key)
{
    constexpr const char* kName = "headset_plugin::device_mgr::get_headset_type";
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    auto found = find_device_by_key(key);
    if (!found || !found->is_varen_device()) {
        return {};
    }
    std::string type = found->get_headset_type();
    plugin_log("ZadudadOzezor: %s: type = %s\n", kName, type.c_str());
    return type;
}

// Returns the first device in map order that has the wanted transport and carries the text as
// headset, USB or dock serial or as device id. If two entries share a headset serial and one of
// them is a Bluetooth HID device, a bluetooth value of 1 picks that one and 0 picks the other.
std::shared_ptr<device> device_mgr::get_device_by_serial(const std::string& serial, int bluetooth)
{
    constexpr const char* kName = "headset_plugin::device_mgr::get_device_by_serial";
    const bool wants_bluetooth = bluetooth != 0;
    std::lock_guard lock(device_mutex_);
    for (const auto& [key, candidate] : varen_devices_) {
        const std::string headset_serial = candidate->get_headset_serial();
        const std::string dock_serial = candidate->get_dock_serial();
        plugin_log("ZadudadOzezor: %s: serial %s/%s, dock serial %s\n", kName, key.c_str(), headset_serial.c_str(),
                   dock_serial.c_str());
        // Tested after the log line, so a call with an empty serial still lists each device in the
        // log and then returns null.
        if (serial.empty() || candidate->is_bt_hid() != wants_bluetooth) {
            continue;
        }
        if (headset_serial == serial || candidate->get_usb_serial() == serial || dock_serial == serial ||
            candidate->get_device_id() == serial) {
            return candidate;
        }
    }
    return nullptr;
}

bool device_mgr::is_device_existing(const std::string& serial)
{
    std::lock_guard lock(device_mutex_);
    for (const auto& [key, candidate] : varen_devices_) {
        // The device's text goes first and the searched one second. This check goes through
        // contains_text, while the find_device lookups demand equal texts.
        if (contains_text(candidate->get_headset_serial(), serial) ||
            contains_text(candidate->get_usb_serial(), serial)) {
            return true;
        }
    }
    return false;
}

bool device_mgr::is_bthid_upgradable(const std::string& serial)
{
    std::lock_guard lock(device_mutex_);
    for (const auto& [key, candidate] : varen_devices_) {
        if (contains_text(candidate->get_headset_serial(), serial)) {
            // The first device whose headset serial matches decides, even with false; later
            // matches are not asked.
            return candidate->is_bthid_upgradable();
        }
    }
    return false;
}

void device_mgr::set_registration(bool registered)
{
    plugin_log("ZadudadOzezor: %s: enter\n", "headset_plugin::device_mgr::set_registration");
    std::lock_guard lock(device_mutex_);
    // Stored as well as sent, because add_device hands the stored value to a device that becomes
    // active later.
    registered_ = registered;
    for (const auto& [serial, tracked] : varen_devices_) {
        tracked->set_register(registered);
    }
}

// Sends the stored flag out again without changing it.
void device_mgr::update_registration()
{
    std::lock_guard lock(device_mutex_);
    for (const auto& [serial, tracked] : varen_devices_) {
        tracked->set_register(registered_);
    }
}

void device_mgr::handle_user_in_meeting_response(bool in_meeting)
{
    std::lock_guard lock(device_mutex_);
    for (const auto& [serial, candidate] : varen_devices_) {
        auto protocol = candidate->get_base_device();
        // Only devices that asked are touched, so one answer serves all open requests and a
        // repeated answer changes nothing.
        if (!protocol || !protocol->is_meeting_check_requested()) {
            continue;
        }
        // Only a negative answer writes the manager's stored state to the device; a positive one
        // leaves the device's state alone. The request is closed in both cases.
        if (!in_meeting) {
            protocol->set_halvo_meeting_state(halvo_meeting_state_);
        }
        protocol->set_meeting_check_requested(false);
    }
}

} // namespace headset_plugin

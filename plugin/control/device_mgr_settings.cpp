// Setting reads and writes of the device manager. The device is chosen here (the active device, a
// serial, the USB-C adapter by serial, or a headset serial), the camera rules of this level are
// applied (pan and tilt travel together in one configuration value over HID; a setting the
// camera's schema lacks is a UVC property), and everything else passes to the device object.
//
// A device is looked up under device_mutex_ and called after the lock is released, as the other
// walks of the map do: the shared pointer keeps the device alive, its HID traffic (bounded at a
// second per write) never holds up enumeration or a removal, and device_mutex_ never wraps the
// setting manager's or the common records' locks, which the device's answers take.

#include "control/device_mgr.h"

#include "control/plugin_log.h"
#include "control/plugin_services.h"
#include "device/base_device.h"
#include "device/device.h"

#include <cstdint>
#include <limits>
#include <map>
#include <mutex>

namespace headset_plugin {
namespace {

// Routes setting calls to device objects and translates their ids and values on the way. Calls
// without a serial work on the active device and refuse one that is not a Varen device, except
// set_control_setting, which goes to the audio devices. Calls with a serial look the device up
// first; when that finds nothing, writes with a result answer -1 and reads leave their outputs
// alone. For cameras, the integer write and read of a ZRP setting choose between the packed pan
// and tilt value, a UVC property and the device's own setting. The two choose by the same tests,
// so a change to one route belongs in both.
constexpr int kPanUsageId = 11;
constexpr int kTiltUsageId = 12;
// Pan in the low 16 bits, tilt in the high 16 bits.
constexpr int kPanTiltConfigId = 100;
// This id and the next two are the cases of the get_zrp_setting overload that takes a sub_id;
// other ids get no answer there.
constexpr int kNotificationUsageId = 22;
constexpr int kGestureControlUsageId = 62;
constexpr int kNotificationAndGestureZrpId = 107;
// What get_config_type answers for a usage id without a host configuration type.
constexpr int kNoConfigType = 9;
// An adapter is recognised by this exact product name, so the pairing, connection and history
// reads find nothing if the text differs in a single character.
constexpr const char* kUsbCAdapterName = "Varen USB-C HD Adapter";
// device::has_setting answers.
constexpr int kSettingAbsent = 0;
// An answer other than these two counts as supported. Devices without a camera are not asked and
// are taken as supported.
constexpr int kSettingUnsupported = 2;

// Positions are signed both ways: the host's sliders send signed numbers (pan left of centre is
// negative), so a read gives the same signed number back that a write takes.
struct camera_position {
    // Held as int, so that a caller's int is compared with the signed position and not with its
    // 16-bit pattern.
    int pan = 0;
    int tilt = 0;
};

camera_position split_position(int config)
{
    const auto bits = static_cast<std::uint32_t>(config);
    // Each half is narrowed to a signed 16-bit number. 0x0005FFF6 has 0xFFF6 in the low half,
    // 65526 - 65536 = -10, so it reads as pan -10 and tilt 5.
    return {static_cast<std::int16_t>(bits & 0xFFFFu), static_cast<std::int16_t>(bits >> 16)};
}

bool fits_position(int value)
{
    // Accepts -32768 to 32767. Without this test a pan of 40000 would be cut to 16 bits and read
    // back as -25536.
    return value >= std::numeric_limits<std::int16_t>::min() && value <= std::numeric_limits<std::int16_t>::max();
}

bool is_pan_or_tilt(int usage_id)
{
    return usage_id == kPanUsageId || usage_id == kTiltUsageId;
}

bool is_usb_c_adapter(const device& candidate)
{
    return candidate.get_product_name() == kUsbCAdapterName;
}

bool has_serial(const device& candidate, const std::string& serial)
{
    // Either serial is enough. Callers turn away an empty one first, because it would match a
    // device whose serial is not known yet.
    return candidate.get_headset_serial() == serial || candidate.get_usb_serial() == serial;
}

// The first device in key order that matches, found under the map's lock.
template <typename Match>
std::shared_ptr<device> first_match(std::recursive_mutex& mutex,
                                    const std::map<std::string, std::shared_ptr<device>>& devices, Match match)
{
    // The map comes in by reference and is first read after this line. The match runs under the
    // lock, so it should stay with short getters, and the returned pointer is copied before the
    // lock is released.
    std::lock_guard lock(mutex);
    for (const auto& [key, candidate] : devices) {
        if (match(key, *candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

// Moves a camera on one axis and keeps the other where it is. -1: no change, or a position the
// 16-bit field cannot hold.
int move_camera(device& camera, int usage_id, int value)
{
    constexpr const char* kName = "headset_plugin::device_mgr::apply_zrp_setting";
    // Checked before the device is read, so a refused position causes no device call at all.
    if (!fits_position(value)) {
        plugin_log("ZadudadOzezor: %s: position %d of usage_id %d is out of range, ignored\n", kName, value, usage_id);
        return -1;
    }
    // One write carries both axes, so the present position is read first; otherwise moving one
    // axis would overwrite the other.
    camera_position position = split_position(camera.get_config_setting(kPanTiltConfigId));
    if (usage_id == kPanUsageId) {
        // An unchanged position is not sent again. The -1 is the same answer as for an unknown
        // device, so callers cannot read it as a failure alone.
        if (value == position.pan) {
            plugin_log("ZadudadOzezor: %s: no change, ignore panning", kName);
            return -1;
        }
        position.pan = value;
    } else {
        // Whatever is not pan is handled as tilt, so callers must have tested the id with
        // is_pan_or_tilt.
        if (value == position.tilt) {
            plugin_log("ZadudadOzezor: %s: no change, ignore tilting", kName);
            return -1;
        }
        position.tilt = value;
    }
    plugin_log("ZadudadOzezor: %s: pan %d, tilt %d", kName, position.pan, position.tilt);
    // Pan travels in the type argument and tilt in the value argument. The casts keep the 16-bit
    // pattern without spreading the sign: pan -10 and tilt 5 go out as 65526 and 5, which
    // split_position turns back into the same pair.
    camera.set_zrp_setting(kPanTiltConfigId, static_cast<std::uint16_t>(position.pan),
                           static_cast<std::uint16_t>(position.tilt));
    return 0;
}

} // namespace

// Active device ----------------------------------------------------------------------------------

int device_mgr::get_config_setting(int usage_id)
{
    constexpr const char* kName = "headset_plugin::device_mgr::get_config_setting";
    plugin_log("ZadudadOzezor: %s: enter. \n", kName);
    std::shared_ptr<device> active;
    {
        std::lock_guard lock(device_mutex_);
        // The copied pointer fixes the choice: if another device becomes active after the lock is
        // released, this call still finishes on the one chosen here.
        active = active_device_;
    }
    if (!active || !active->is_varen_device()) {
        return -1;
    }
    plugin_log("ZadudadOzezor: %s: active Varen device.\n", kName);
    return active->get_config_setting(usage_id);
}

bool device_mgr::set_config_setting(int usage_id, int value)
{
    constexpr const char* kName = "headset_plugin::device_mgr::set_config_setting";
    plugin_log("ZadudadOzezor: %s: enter. \n", kName);
    std::shared_ptr<device> active;
    {
        std::lock_guard lock(device_mutex_);
        active = active_device_;
    }
    // The pointer test must come first, since the second test calls through it. False is also the
    // answer for having no device to write to.
    if (!active || !active->is_varen_device()) {
        return false;
    }
    plugin_log("ZadudadOzezor: %s: active Varen device.\n", kName);
    return active->set_config_setting(usage_id, value);
}

int device_mgr::get_all_settings(config_setting_entry* entries, unsigned capacity)
{
    constexpr const char* kName = "headset_plugin::device_mgr::get_all_settings";
    plugin_log("ZadudadOzezor: %s: enter. \n", kName);
    std::shared_ptr<device> active;
    {
        std::lock_guard lock(device_mutex_);
        active = active_device_;
    }
    // Null when there is no active device, when it is not a Varen device or when it has no
    // protocol object; the three cases share one error answer.
    auto protocol = active && active->is_varen_device() ? active->get_base_device() : nullptr;
    if (!protocol) {
        plugin_log("ZadudadOzezor: %s: device_mgr not ready\n", kName);
        return -1;
    }
    const std::map<int, int> settings = protocol->get_settings_map();
    // Every entry counts here, also those the walk below skips.
    if (settings.size() > capacity || (entries == nullptr && !settings.empty())) {
        // Checked before the first write, so the caller's array is either left alone or filled
        // completely. With five settings of which two have no host type, a capacity of 5 is needed
        // although 3 entries are written.
        plugin_log("ZadudadOzezor: %s: Error! Setting array is not large enough. \n", kName);
        return -1;
    }
    // Counts written entries, not visited ones, so skipped settings leave no gaps. An empty
    // settings map gives 0, even with a null array.
    int count = 0;
    for (const auto& [usage_id, value] : settings) {
        plugin_log("ZadudadOzezor: %s: iterate all settings, [id]:%d, [val]:%d\n", kName, usage_id, value);
        const int config_type = protocol->get_config_type(usage_id);
        // Skipped because the entries carry the host's configuration type in place of the usage
        // id, and this setting has none.
        if (config_type == kNoConfigType) {
            continue;
        }
        entries[count] = config_setting_entry{config_type, value};
        ++count;
        plugin_log("ZadudadOzezor: %s: add config settings, [id]:%d, [val]:%d\n", kName, config_type, value);
    }
    return count;
}

// Control settings -------------------------------------------------------------------------------

void device_mgr::set_control_setting(int id, int value)
{
    plugin_log("ZadudadOzezor: %s: enter. \n", "headset_plugin::device_mgr::set_control_setting");
    const auto devices = [this] {
        std::lock_guard lock(device_mutex_);
        return varen_devices_;
    }();
    for (const auto& [usb_serial, candidate] : devices) {
        // The value goes to each audio device in the map, not just the active one; others are
        // passed over.
        if (candidate->is_audio_device()) {
            candidate->set_control_setting(id, value);
        }
    }
}

int device_mgr::get_control_setting(int id, const std::string& headset_serial)
{
    plugin_log("ZadudadOzezor: %s: enter. \n", "headset_plugin::device_mgr::get_control_setting");
    // An empty serial would match a device that does not know its headset serial yet and return
    // some other device's value.
    if (headset_serial.empty()) {
        return -1;
    }
    auto found = first_match(device_mutex_, varen_devices_, [&](const std::string&, const device& candidate) {
        return candidate.get_headset_serial() == headset_serial;
    });
    return found ? found->get_control_setting(id) : -1;
}

// ZRP settings ------------------------------------------------------------------------------------

int device_mgr::apply_zrp_setting(const std::string& serial, int usage_id, int type, int value, int /*spare*/,
                                  int auto_mode)
{
    auto found = find_device_by_any_serial(serial);
    if (!found) {
        return -1;
    }
    // Tested ahead of has_setting, so a camera's pan and tilt always take the packed value and
    // never the UVC route. The type and auto_mode arguments play no part in it.
    if (found->has_camera() && is_pan_or_tilt(usage_id)) {
        return move_camera(*found, usage_id, value);
    }
    const int support = found->has_camera() ? found->has_setting(usage_id) : 1;
    if (support == kSettingAbsent) {
        // The camera's schema does not carry it: the value lives in a UVC property.
        if (auto uvc = plugin_control::current_plugin_services().uvc) {
            uvc->setProperty(found->get_device_model(), usage_id, value, auto_mode);
        }
        // 1 marks the UVC route and does not vouch for the write: it is returned when no UVC
        // service is present too.
        return 1;
    }
    if (support == kSettingUnsupported) {
        plugin_log("ZadudadOzezor: %s:ignore this usage_id %d for particular version\n",
                   "headset_plugin::device_mgr::apply_zrp_setting", usage_id);
        return -1;
    }
    // Reached by devices without a camera and by camera settings the schema supports. 0 means the
    // value was handed to the device.
    found->set_zrp_setting(usage_id, type, value);
    return 0;
}

int device_mgr::apply_zrp_setting(const std::string& serial, int usage_id, int type, const std::string& value)
{
    auto found = find_device_by_any_serial(serial);
    if (!found) {
        return -1;
    }
    // Text values skip the camera routing of the integer overload and go straight to the device.
    found->set_zrp_setting(usage_id, type, value);
    return 0;
}

void device_mgr::get_zrp_setting(const std::string& serial, int usage_id, int* value, int /*spare*/, int* auto_mode)
{
    // A null value pointer skips the lookup as well, so the code below may write through the
    // pointer unchecked.
    auto found = value != nullptr ? find_device_by_any_serial(serial) : nullptr;
    if (!found) {
        return;
    }
    if (found->has_camera() && is_pan_or_tilt(usage_id)) {
        // The same packed value that move_camera writes, so a pan of -10 set there is read here as
        // -10 and not as 65526.
        const camera_position position = split_position(found->get_config_setting(kPanTiltConfigId));
        *value = usage_id == kPanUsageId ? position.pan : position.tilt;
        plugin_log("ZadudadOzezor: %s: value[%d] /n", "headset_plugin::device_mgr::get_zrp_setting", *value);
        return;
    }
    const int support = found->has_camera() ? found->has_setting(usage_id) : 1;
    if (support == kSettingAbsent) {
        // Stays -1 when no UVC service is present, and the caller's auto_mode then becomes -1
        // while value keeps its contents. The other routes do not write auto_mode.
        int auto_flag = -1;
        if (auto uvc = plugin_control::current_plugin_services().uvc) {
            uvc->getProperty(found->get_device_model(), usage_id, *value, auto_flag);
        }
        if (auto_mode != nullptr) {
            *auto_mode = auto_flag;
        }
        return;
    }
    if (support == kSettingUnsupported) {
        plugin_log("ZadudadOzezor: %s:ignore this usage_id %d for particular version\n",
                   "headset_plugin::device_mgr::get_zrp_setting", usage_id);
        // Leaves value untouched, so a caller has to preset it to notice that nothing was read.
        return;
    }
    *value = found->get_zrp_setting(usage_id);
}

void device_mgr::get_zrp_setting(const std::string& serial, int id, std::string& value, int /*spare*/)
{
    if (serial.empty()) {
        return;
    }
    auto found = first_match(device_mutex_, varen_devices_, [&](const std::string& key, const device& candidate) {
        // The map key is accepted besides the two serials the device reports, so a device filed
        // under this serial is found even while its own answers differ.
        return has_serial(candidate, serial) || key == serial;
    });
    if (found) {
        found->get_zrp_setting(id, value);
    }
}

void device_mgr::get_zrp_setting(const std::string& serial, int id, int sub_id, int* value, int /*spare*/)
{
    if (value == nullptr) {
        return;
    }
    auto found = find_device_by_any_serial(serial);
    if (!found) {
        return;
    }
    // Notifications and gestures are read one by one through sub_id. The combined id ignores
    // sub_id and returns the whole setting as one number. An unlisted id leaves value as the
    // caller set it.
    switch (id) {
    case kNotificationUsageId:
        *value = found->get_zrp_notification_setting(sub_id);
        return;
    case kGestureControlUsageId:
        *value = found->get_zrp_gesture_control(sub_id);
        return;
    case kNotificationAndGestureZrpId:
        *value = found->get_zrp_setting(kNotificationAndGestureZrpId);
        return;
    default:
        return;
    }
}

// Adapter -----------------------------------------------------------------------------------------

void device_mgr::get_zib_pair_info(const std::string& serial, int* pair_state, bool* connected, bool* connecting)
{
    // The three pointers are dereferenced together in the adapter call, so one null pointer is
    // enough to refuse the request before any output is touched.
    if (serial.empty() || pair_state == nullptr || connected == nullptr || connecting == nullptr) {
        return;
    }
    auto adapter = first_match(device_mutex_, varen_devices_, [&](const std::string&, const device& candidate) {
        // Both tests are needed: the serial alone could pick a device that is not an adapter, and
        // the name alone could pick another adapter.
        return is_usb_c_adapter(candidate) && has_serial(candidate, serial);
    });
    if (adapter) {
        adapter->get_zib_pair_info(*pair_state, *connected, *connecting);
    }
}

void device_mgr::get_zib_connected(const std::string& serial, std::string& first, std::string& second)
{
    if (serial.empty()) {
        return;
    }
    auto adapter = first_match(device_mutex_, varen_devices_, [&](const std::string&, const device& candidate) {
        return is_usb_c_adapter(candidate) && has_serial(candidate, serial);
    });
    // With no matching adapter both texts keep what the caller put in them.
    if (adapter) {
        adapter->get_zib_connected(first, second);
    }
}

std::vector<std::string> device_mgr::get_zib_history(const std::string& serial)
{
    if (serial.empty()) {
        return {};
    }
    auto adapter = first_match(device_mutex_, varen_devices_, [&](const std::string&, const device& candidate) {
        return is_usb_c_adapter(candidate) && has_serial(candidate, serial);
    });
    // No adapter and an adapter without history give the same empty list.
    return adapter ? adapter->get_zib_history() : std::vector<std::string>{};
}

int device_mgr::apply_zib_setting(const std::string& serial, int id, const std::string& value, int /*spare*/)
{
    auto found = find_device_by_any_serial(serial);
    if (!found) {
        return -1;
    }
    // The device is found by any of its serials, without the product name test of the reads above.
    // 0 says that the value was passed on, not that the adapter took it.
    found->set_zib_setting(id, value);
    return 0;
}

// Configuration changes and resets ----------------------------------------------------------------

void device_mgr::on_tovik_config_changed(const std::string& device_url)
{
    constexpr const char* kName = "headset_plugin::device_mgr::on_tovik_config_changed";
    auto found = find_device_by_url(device_url);
    if (!found) {
        // Device URLs are addresses of the maker's cloud: never written to a log.
        plugin_log("ZadudadOzezor: %s:INFO device with url[%s] not connected, drop event\n", kName, "<redacted>");
        return;
    }
    auto settings = plugin_control::current_plugin_services().setting_mgmt;
    if (!settings) {
        plugin_log("ZadudadOzezor: %s:ERROR: setting mgmt not initialized, drop event\n",
                   "plugin_setting_mgmt::request_zr_config");
        // The event is dropped, not queued, so nothing is requested for it later.
        return;
    }
    // The event names the device by URL only; the request carries the USB serial as well, which is
    // why the device has to be found first.
    settings->request_zr_config(found->get_usb_serial(), device_url);
}

bool device_mgr::reset_headset(const char* accessory_id)
{
    if (accessory_id == nullptr) {
        return false;
    }
    auto found = find_device_by_id(accessory_id);
    if (!found || !found->is_varen_device()) {
        return false;
    }
    // Copied before the reset, so the management manager can be told afterwards which instance was
    // reset.
    const std::string instance_id = found->get_instance_id();
    plugin_log("ZadudadOzezor: %s: uid[%s]\n", "headset_plugin::device_mgr::reset_headset", instance_id.c_str());
    found->reset_headset();
    auto mgmt = get_mgmt_mgr();
    // Reports the management manager's answer. Without a manager it is false although the reset
    // was already issued, so false does not prove that the headset was left alone.
    return mgmt ? mgmt->on_device_reset(instance_id) : false;
}

void device_mgr::restore_setting(const std::string& serial)
{
    constexpr const char* kName = "headset_plugin::device_mgr::restore_setting";
    plugin_log("ZadudadOzezor: %s: for device %s\n", kName, serial.c_str());
    // An empty serial would match every device whose headset serial is not known yet.
    if (serial.empty()) {
        return;
    }
    const auto devices = [this] {
        std::lock_guard lock(device_mutex_);
        return varen_devices_;
    }();
    // An adapter filed under this serial is restored with true and the walk goes on; the first
    // device with this headset serial is restored with false and ends it. An entry that meets both
    // tests gets both calls, the adapter one first.
    for (const auto& [key, candidate] : devices) {
        if (is_usb_c_adapter(*candidate) && key == serial) {
            plugin_log("ZadudadOzezor: %s: reset all zib\n", kName);
            candidate->restore_setting(true);
        }
        if (candidate->get_headset_serial() == serial) {
            plugin_log("ZadudadOzezor: %s: reset all headset\n", kName);
            candidate->restore_setting(false);
            return;
        }
    }
}

void device_mgr::batch_reset(const std::string& headset_serial, const std::vector<std::pair<int, int>>& items)
{
    plugin_log("ZadudadOzezor: %s: enter. \n", "headset_plugin::device_mgr::batch_reset");
    if (headset_serial.empty()) {
        return;
    }
    auto found = first_match(device_mutex_, varen_devices_, [&](const std::string&, const device& candidate) {
        return candidate.get_headset_serial() == headset_serial;
    });
    if (found) {
        // The whole list goes to the device in one call, an empty one too; the items are not
        // checked here.
        found->batch_reset(items);
    }
}

} // namespace headset_plugin

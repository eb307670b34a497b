// The setting manager's view of the plug-in core, as the default services hand it to the manager.

#include "control/setting_device_link.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_service_facade.h"

namespace plugin_control {
namespace {

// Adapter that turns each virtual call of the setting manager into one call of a free function,
// either in the global namespace or in headset_plugin. It holds no members, takes no lock and runs
// on the caller's thread, so blocking, reentrancy and results are those of the function called. It
// overrides every operation of the interface, so none of the base's do-nothing answers remains in
// effect here.
class flat_setting_device_api final : public plugin_setting_mgmt::setting_device_api {
public:
    void send_json(const std::string& json) override { headset_plugin::send_json(json); }
    // The leading :: is required: inside the class the unqualified name finds this member first,
    // and the call would recurse without end.
    bool get_feature_flag(const std::string& name) override { return ::get_feature_flag(name); }
    std::string get_headset_version(const std::string& serial) override { return ::get_headset_version(serial); }
    // The type of the third argument picks the overload: int* lands here, an int target id in the
    // next one, a string reference in the text one. Nothing is preset here, so an out-value the
    // flat call leaves alone keeps what the caller put in.
    void get_zrp_setting(const std::string& serial, int usage_id, int* value, int data_size, int* auto_value) override
    {
        ::get_zrp_setting(serial, usage_id, value, data_size, auto_value);
    }
    void get_zrp_setting(const std::string& serial, int usage_id, int target_id, int* value, int data_size) override
    {
        ::get_zrp_setting(serial, usage_id, target_id, value, data_size);
    }
    void get_zrp_setting(const std::string& serial, int usage_id, std::string& text, int spare) override
    {
        ::get_zrp_setting(serial, usage_id, text, spare);
    }
    void get_zib_pair_info(const std::string& serial, int* pair_status, bool* connected, bool* connecting) override
    {
        ::get_zib_pair_info(serial, pair_status, connected, connecting);
    }
    void get_zib_connected(const std::string& serial, std::string& connected, std::string& connecting) override
    {
        ::get_zib_connected(serial, connected, connecting);
    }
    std::vector<std::string> get_zib_history(const std::string& serial) override { return ::get_zib_history(serial); }
    void set_pull_config(const std::string& serial, int usage_id, int interval) override
    {
        headset_plugin::set_pull_config(serial, usage_id, interval);
    }
    void rmv_file_path(const std::string& serial) override { ::rmv_file_path(serial); }
    bool is_device_existing(const std::string& serial) override { return ::is_device_existing(serial); }
    bool is_bthid_upgradable(const std::string& serial) override { return ::is_bthid_upgradable(serial); }
    bool check_upgrade_version(const std::string& serial, const std::string& model, const std::string& version,
                               const std::string& locale) override
    {
        // The flat function takes five strings and the interface supplies four, so the locale must
        // stay last, after the fixed empty argument. The c_str() pointers are borrowed from the
        // caller's strings.
        return ::check_upgrade_version(serial.c_str(), model.c_str(), version.c_str(), "", locale.c_str());
    }
    int upgrade_firmware(const std::string& serial, const std::string& firmware_path,
                         const std::string& firmware_sha256) override
    {
        return ::upgrade_firmware(serial.c_str(), firmware_path.c_str(), firmware_sha256.c_str());
    }
    void close_firmware_file(const std::string& serial) override { ::close_firmware_file(serial); }
    void report_firmware_upgrade_result(const std::string& serial, int result) override
    {
        headset_plugin::reportFirmwareUpgradeResult(serial, result);
    }
    std::string get_docked_headset_serial(const std::string& serial) override
    {
        // The flat name differs slightly from the interface's; get_dock_serial is a separate
        // lookup.
        return ::get_dock_headset_serial(serial);
    }
    std::string get_dock_serial(const std::string& serial) override { return ::get_dock_serial(serial); }
    std::string get_device_color(const std::string& serial) override { return ::get_device_color(serial); }
    bool is_device_in_call(const std::string& serial) override { return ::is_device_in_call(serial.c_str()); }
    // A plain function pointer carries no captured state, so the callback must find its target
    // itself. Destroying this adapter does not unregister it; only an explicit
    // clear_call_end_callback call forwards the removal.
    void set_call_end_callback(void (*callback)(const char* serial, int state)) override
    {
        ::set_call_end_callback(callback);
    }
    void clear_call_end_callback() override { ::clear_call_end_callback(); }
    int get_current_slot() override { return headset_plugin::get_current_slot(); }
};

} // namespace

std::shared_ptr<plugin_setting_mgmt::setting_device_api> make_setting_device_api()
{
    // Each call makes a new object, but with no state in them all instances are interchangeable.
    return std::make_shared<flat_setting_device_api>();
}

} // namespace plugin_control

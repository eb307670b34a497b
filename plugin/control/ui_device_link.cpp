// The UI bridge's view of the plug-in core: the flat device API, the host channel and the feature
// flags, as the default services hand them to the bridge.

#include "control/ui_device_link.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_service_facade.h"
#include "control/plugin_services.h"

#include <vector>

namespace plugin_control {
namespace {

// The device manager calls back with a plain function; the bridge in use is found at that moment.
void forward_call_state(const char* serial, int state)
{
    // The bridge is looked up on each call, so a replaced one is picked up without registering
    // again; with none present the state change is dropped.
    if (auto ui = current_plugin_services().ui) {
        // A null serial reaches the bridge as an empty string.
        ui->headset_state_changed(serial ? serial : "", state);
    }
}

// Forwards each bridge request to the flat functions and keeps no state of its own. The leading ::
// matters: many members share their name with the function they call, and an unqualified call
// would find the member first and recurse without end.
class flat_ui_device_api final : public headset_plugin_ui::ui_device_api {
public:
    void send_json(const std::string& json) override { headset_plugin::send_json(json); }
    bool get_feature_flag(const std::string& name) override { return ::get_feature_flag(name); }
    bool is_device_active(const std::string& device_id) override { return ::is_device_active(device_id); }
    std::string get_active_audio_device_id() override { return ::get_active_audio_device_id(); }
    std::string get_active_device_id() override { return ::get_active_device_id(); }
    std::string get_device_id(const std::string& serial) override { return ::get_device_id(serial); }
    int get_device_product_id(const std::string& id) override { return ::get_device_product_id(id); }
    std::string get_headset_model(const std::string& key) override { return ::get_headset_model(key); }
    std::string get_headset_version(const std::string& key) override { return ::get_headset_version(key); }
    std::string get_headset_type(const std::string& key) override { return ::get_headset_type(key); }
    bool is_resettable() override { return ::is_resettable(); }
    // The flat call takes a C string, so the pointer is good only while device_id lives and an id
    // with an embedded null would be read only up to it.
    bool reset_device(const std::string& device_id) override { return ::reset_device(device_id.c_str()); }
    std::map<int, int> get_all_config_settings() override { return headset_plugin::get_all_config_settings(); }
    int get_config(int config_id) override { return headset_plugin::getHeadsetConfig(config_id); }
    void set_config(int config_id, int value) override { headset_plugin::setHeadsetConfig(config_id, value); }
    int request_headset_log(const std::string& device_id, const std::string& file, int mode) override
    {
        return ::request_headset_log(device_id, file, mode);
    }
    bool is_device_in_call(const std::string& serial) override { return ::is_device_in_call(serial.c_str()); }
    // Registers a free function rather than anything bound to this object, so the registration
    // does not depend on how long the object lives.
    void set_call_end_callback() override { ::set_call_end_callback(&forward_call_state); }
    void clear_call_end_callback() override { ::clear_call_end_callback(); }
    int start_upgrade(const std::string& serial, const std::string& firmware_path,
                      const std::string& firmware_sha256) override
    {
        // Empty arguments arrive as pointers to empty strings, not as null. The pointers belong to
        // the caller's strings, so they are not guaranteed to stay valid once this call has
        // returned.
        return headset_plugin::start_upgrade(serial.c_str(), firmware_path.c_str(), firmware_sha256.c_str());
    }
    bool is_upgrading_in_progress(const std::string& serial) override { return ::is_upgrading_in_progress(serial); }
};

} // namespace

std::shared_ptr<headset_plugin_ui::ui_device_api> make_ui_device_api()
{
    // Each call makes a new object; with no fields to differ in, they are interchangeable.
    return std::make_shared<flat_ui_device_api>();
}

} // namespace plugin_control

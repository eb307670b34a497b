/*
 * Lets the management manager reach the plug-in core through an interface, by passing each call on
 * to a free function. Device questions go to the global flat functions, while reports, version
 * checks and requests go to functions in headset_plugin. The object holds no state, and results
 * come back unchanged.
 */
#include "control/mgmt_host_link.h"

#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_manager.h"

namespace plugin_control {
namespace {

// Each call finds its target at the moment of the call, as the flat API does.
class core_mgmt_host final : public headset_plugin::mgmt_host_api {
public:
    int device_mgr_mode() override { return ::get_device_mgr_mode(); }
    void report_inventory(const std::string& connection_text, headset_plugin::HEADSET_CONNECTION_STATUS status,
                          headset_plugin::HEADSET_ADAPTER_TYPE adapter, bool known_device,
                          std::shared_ptr<headset_plugin::device_info> device) override
    {
        // The namespace is required: inside the class the bare name means this override, which
        // would call itself. The device came by value, so this reference is moved on without
        // another count.
        headset_plugin::report_inventory(connection_text, status, adapter, known_device, std::move(device));
    }
    void report_analytics(const std::string& serial, const std::string& connection_text,
                          headset_plugin::HEADSET_CONNECTION_STATUS status, headset_plugin::HEADSET_ADAPTER_TYPE adapter,
                          const std::string& transaction_id, int sequence_id,
                          std::shared_ptr<headset_plugin::device_info> device,
                          const std::map<std::string, std::string>& media) override
    {
        headset_plugin::report_analytics(serial, connection_text, status, adapter, transaction_id, sequence_id,
                                         std::move(device), media);
    }
    int check_new_version_firmware(const std::string& device_id, const std::string& version,
                                   const std::string& name) override
    {
        // The C strings point into the caller's texts and hold only for the length of this call. A
        // text with a null character inside would be cut there.
        return headset_plugin::check_new_version_firmware(device_id.c_str(), version.c_str(), name.c_str());
    }
    int check_version(const std::string& device_id, const std::string& type, const std::string& version) override
    {
        return headset_plugin::check_version(device_id.c_str(), type.c_str(), version.c_str());
    }
    int plugin_http_request(int type, std::uint64_t context, const std::string& data, int sequence) override
    {
        // The context changes from unsigned to signed 64 bits: values above 2^63 - 1 turn
        // negative, but casting back restores them.
        return headset_plugin::plugin_http_request(type, static_cast<std::int64_t>(context), data, sequence);
    }
    // The leading :: picks the global function; without it the override would call itself without
    // end. The serial query below needs it too.
    bool is_device_active(const std::string& device_id) override { return ::is_device_active(device_id); }
    std::string get_headset_serial_by_device_id(const std::string& device_id) override
    {
        return ::get_headset_serial_by_device_id(device_id);
    }
};

} // namespace

std::shared_ptr<headset_plugin::mgmt_host_api> make_mgmt_host_api()
{
    // Every call makes a new object; having no state, they are interchangeable.
    return std::make_shared<core_mgmt_host>();
}

} // namespace plugin_control

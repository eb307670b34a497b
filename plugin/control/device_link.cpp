/*
 * Carries calls from the device layer up to the plug-in core, so that devices can report without
 * holding the core's objects. Once installed, the link forwards each call to one of three places:
 * the published device manager, a service from the current plug-in services, or a free function of
 * the flat API or the host reports. The link has no fields, so one object can serve successive
 * managers and services. Where it looks up a target itself and finds none, a notification is
 * dropped and a query answers with a fallback value.
 */
#include "control/device_link.h"

#include "control/device_mgr.h"
#include "control/flat_device_api.h"
#include "control/host_reports.h"
#include "control/plugin_service_facade.h"
#include "control/plugin_services.h"
#include "device/control_link.h"
#include "device/device.h"
#include "device/device_cache.h"
#include "device/plugin_log.h"

#include <mutex>

namespace plugin_control {

namespace {

// Empty in two cases: no device manager is published, or the published one has already let its
// management object go, which device_mgr_stop does first. Callers must test the result, and during
// a stop their posts are dropped.
std::shared_ptr<headset_plugin::mgmt_api> management_manager()
{
    auto mgr = headset_plugin::current_device_mgr();
    return mgr ? mgr->get_mgmt_mgr() : nullptr;
}

// Each call finds its target at the moment of the call, as the flat API and the host reports do.
class core_control_link final : public headset_plugin::control_link {
public:
    void family_made(const std::shared_ptr<headset_plugin::base_device>& family) override
    {
        // The local shared pointer keeps the manager alive until adoption is done. Without a
        // manager the family gets no report binder from here and is not on the list whose work
        // device_mgr_stop ends.
        if (auto mgr = headset_plugin::current_device_mgr()) {
            mgr->adopt_family(family);
        }
    }
    void report_later(std::chrono::milliseconds delay, std::function<void()> report) override
    {
        // With no manager there is no thread to wait on, so the report is discarded rather than
        // run at once.
        if (auto mgr = headset_plugin::current_device_mgr()) {
            mgr->report_later(delay, std::move(report));
        }
    }
    // The leading :: is essential here and in the forwards below: an unqualified name would find
    // this member first and call itself without end.
    void remove_headset_with_serial(const std::string& usb_serial, int product_id) override
    {
        ::remove_headset_with_serial(usb_serial, product_id);
    }
    bool get_registration_status() override { return ::get_registration_status(); }
    void post_device_task(const std::string& name, std::function<bool()> task) override
    {
        ::post_device_task(name, std::move(task));
    }
    void update_audio_device() override { ::update_audio_device(); }
    void report_log_fetch_status(const std::string& serial, const std::string& name, int status) override
    {
        ::report_log_fetch_status(serial, name, status);
    }
    int get_halvo_button_state() override { return ::get_halvo_button_state(); }
    bool get_feature_flag(const std::string& name) override { return ::get_feature_flag(name); }

    int get_current_slot() override { return headset_plugin::get_current_slot(); }
    int get_slot_count() override { return headset_plugin::get_slot_count(); }

    void post_inventory(const headset_plugin::device& source, int connection_state, int adapter_type) override
    {
        // The management side is handed a shared device_cache built from the device, not the
        // reference, which is only good for this call. It is built only when there is someone to
        // receive it.
        if (auto mgmt = management_manager()) {
            mgmt->inventory_post(std::make_shared<headset_plugin::device_cache>(source), connection_state,
                                 adapter_type);
        }
    }
    void post_analytics(const headset_plugin::device& source, int usage_state, int adapter_type) override
    {
        if (auto mgmt = management_manager()) {
            mgmt->analytics_post(std::make_shared<headset_plugin::device_cache>(source), usage_state, adapter_type, {});
        }
    }
    void set_device_ready(bool ready) override
    {
        if (auto mgmt = management_manager()) {
            mgmt->set_device_ready(ready);
        }
    }
    bool mgmt_shutting_down() override
    {
        // Asks the service rather than management_manager(), whose object is already gone once
        // device_mgr_stop has begun. No service counts as not shutting down.
        auto mgmt = current_plugin_services().mgmt;
        return mgmt && mgmt->is_mgmt_shuting_down();
    }

    void update_headset_state() override { headset_plugin::updateHeadsetState(); }
    void halvo_button_event(const std::string& device_id, const std::string& serial,
                            const std::string& product_name) override
    {
        headset_plugin::HalvoButtonEventResponse(device_id, serial, product_name);
    }
    void ruvo_available(bool available, const std::string& device_id, const std::string& name,
                        const std::string& serial) override
    {
        headset_plugin::ruvoAvailable(available, device_id, name, serial);
    }
    void report_color_code(const std::string& serial, const std::string& colour) override
    {
        headset_plugin::report_color_code(serial, colour);
    }
    void report_prop_change(const std::string& device_id, const std::string& camera_name, const std::string& serial,
                            int property_id, int value) override
    {
        headset_plugin::report_prop_change(device_id, camera_name, serial, property_id, value);
    }
    void report_firmware_upgrade_result(const std::string& serial, int result) override
    {
        headset_plugin::reportFirmwareUpgradeResult(serial, result);
    }
    void request_user_in_meeting() override
    {
        if (auto channel = current_plugin_services().data_channel) {
            // The callback captures nothing, so it stays valid however late the answer comes.
            channel->build_user_in_meeting([](const std::string& json) { headset_plugin::send_json(json); });
        }
    }

    int open_uvc_device(int product_id, const std::string& camera_name, const std::string& serial,
                        prop_update_callback on_update) override
    {
        auto uvc = current_plugin_services().uvc;
        if (!uvc) {
            return -1;
        }
        // Only a positive result counts as opened. With 1 the update callback is registered and 1
        // returned; with 0 or -1 the callback is dropped and the result is passed on unchanged.
        const int opened = uvc->open_uvc_device(product_id, camera_name, serial);
        if (opened > 0) {
            uvc->registerPropUpdateCallback(camera_name, serial, std::move(on_update));
        }
        return opened;
    }
    void close_uvc_device(const std::string& camera_name) override
    {
        if (auto uvc = current_plugin_services().uvc) {
            uvc->close_uvc_device(camera_name);
        }
    }
    std::string uvc_model_colour(const std::string& model) override
    {
        // Filled in through the reference parameter; it stays empty when there is no camera
        // service.
        std::string colour;
        if (auto uvc = current_plugin_services().uvc) {
            uvc->getDeviceModelColor(model, colour);
        }
        return colour;
    }

    void notify_connection_state(bool connected) override
    {
        if (auto ui = current_plugin_services().ui) {
            ui->notify_connection_state(connected);
        }
    }
    void setting_data_response(const std::string& serial, int usage_id) override
    {
        if (auto settings = current_plugin_services().setting_mgmt) {
            settings->setting_data_response(serial, usage_id);
        }
    }
    void setting_read_requested(const std::string& serial, int usage_id) override
    {
        if (auto settings = current_plugin_services().setting_mgmt) {
            settings->setting_read_requested(serial, usage_id);
        }
    }
    void setting_read_unreadable(const std::string& serial, int usage_id) override
    {
        if (auto settings = current_plugin_services().setting_mgmt) {
            settings->setting_read_unreadable(serial, usage_id);
        }
    }
    int get_upgrade_source(const std::string& serial) override
    {
        auto settings = current_plugin_services().setting_mgmt;
        // -1 stands for no settings service; otherwise the service's answer is passed through.
        return settings ? settings->get_upgrade_source(serial) : -1;
    }
};

} // namespace

void install_device_link()
{
    static std::once_flag installed;
    // Threads that arrive together wait here until the first has finished, so none goes on with
    // only the log writer in place. If installing throws, the flag stays unset and the next call
    // tries again.
    std::call_once(installed, [] {
        headset_plugin::set_plugin_log_writer(write_plugin_log);
        headset_plugin::set_control_link(std::make_shared<core_control_link>());
    });
}

} // namespace plugin_control

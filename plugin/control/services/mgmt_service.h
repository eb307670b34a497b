#pragma once

// What the plug-in core asks of the management manager (headset_plugin::mgmt_mgr): inventory,
// analytics and firmware checks of the tracked devices; and what the manager asks of the core.

#include "control/services/data_channel_service.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace headset_plugin {

class device;
class device_cache;
class device_info;

class mgmt_api {
public:
    virtual ~mgmt_api() = default;

    // Ignored while the manager shuts down.
    virtual void set_tracking_device(std::shared_ptr<device> tracked) = 0;
    virtual void untrack_device(std::shared_ptr<device> tracked) = 0;
    // The firmware-check gate of the tracked device; false when a check cannot run yet, in which
    // case it runs again when the device is next reported ready.
    virtual bool try_firmware_upgrade() = 0;
    virtual void checkHeadsetVersionWithClientWithName(const std::string& version, const std::string& name) = 0;
    virtual void serviceCheckHeadsetVersionWithClient() = 0;
    // Call analytics: call state 2 starts the media record, 0 and 3 stop it.
    virtual void post_active_analytics(const std::string& device_id, int call_state, const std::string& call_id) = 0;
    // Selection analytics of the host's audio device, posted only during a call.
    virtual void post_active_analytics(const std::string& device_id, const std::string& serial, bool select) = 0;
    // connection_state: 1 connected, 2 disconnected. connection_kind: the device layer's code.
    virtual void inventory_post(std::shared_ptr<device_cache> device, int connection_state, int connection_kind) = 0;
    // usage_state: 0 active, 1 inactive, 2 active refresh.
    virtual void analytics_post(std::shared_ptr<device_cache> device, int usage_state, int connection_kind,
                                const std::map<std::string, std::string>& media) = 0;
    virtual void set_device_ready(bool ready) = 0;
    virtual bool on_device_reset(const std::string& instance_id) = 0;
    // Whether a reset is allowed: false until the manager's configuration fetch answers.
    virtual bool is_config_fetched() = 0;
    // The host system's build number, 0 when unknown.
    virtual std::uint32_t os_build_number() = 0;

    // What the flat management queries read. The device they describe (the last connected or
    // disconnected one, else a fresh snapshot of the tracked one); empty when there is none.
    virtual std::shared_ptr<device_info> get_reporting_device() = 0;
    // "major.minor (build)" of the host system; empty when unknown.
    virtual std::string host_os_version() = 0;
    virtual std::string host_serial() = 0;
    // A management request to the host; type 0 is the configuration "GET".
    virtual void http_request(int type, std::uint64_t context, const std::string& data) = 0;
};

// The plug-in core as the management manager sees it. The base answers are those of a core
// without a device manager. Called without any lock of the manager held.
class mgmt_host_api {
public:
    virtual ~mgmt_host_api() = default;

    // 0 no inventory, 1 the plug-in's own mode, anything else another client.
    virtual int device_mgr_mode() { return 0; }
    virtual void report_inventory(const std::string& connection_text, HEADSET_CONNECTION_STATUS status,
                                  HEADSET_ADAPTER_TYPE adapter, bool known_device, std::shared_ptr<device_info> device)
    {
    }
    virtual void report_analytics(const std::string& serial, const std::string& connection_text,
                                  HEADSET_CONNECTION_STATUS status, HEADSET_ADAPTER_TYPE adapter,
                                  const std::string& transaction_id, int sequence_id, std::shared_ptr<device_info> device,
                                  const std::map<std::string, std::string>& media)
    {
    }
    virtual int check_new_version_firmware(const std::string& device_id, const std::string& version,
                                           const std::string& name)
    {
        return -1;
    }
    virtual int check_version(const std::string& device_id, const std::string& type, const std::string& version)
    {
        return -1;
    }
    virtual int plugin_http_request(int type, std::uint64_t context, const std::string& data, int sequence)
    {
        return 0;
    }
    virtual bool is_device_active(const std::string& device_id) { return false; }
    virtual std::string get_headset_serial_by_device_id(const std::string& device_id) { return {}; }
};

class mgmt_service {
public:
    virtual ~mgmt_service() = default;
    // The one management manager, made on first use; making it clears the shutting-down flag.
    virtual std::shared_ptr<mgmt_api> get_or_create_mgmt_mgr() = 0;
    // The manager when one exists; never makes one.
    virtual std::shared_ptr<mgmt_api> current_mgmt_mgr() = 0;
    // Sets the shutting-down flag and releases the process-wide reference; holders keep theirs.
    virtual void stop_mgmt_mgr() = 0;
    virtual bool is_mgmt_shuting_down() = 0;
};

} // namespace headset_plugin

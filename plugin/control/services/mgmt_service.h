#pragma once

// What the plug-in core asks of the management manager (headset_plugin::mgmt_mgr): inventory,
// analytics and firmware checks of the tracked devices.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace headset_plugin {

class device;
class device_cache;

class mgmt_mgr {
public:
    virtual ~mgmt_mgr() = default;

    // Ignored while the manager shuts down.
    virtual void set_tracking_device(std::shared_ptr<device> tracked) = 0;
    virtual void untrack_device(std::shared_ptr<device> tracked) = 0;
    virtual void try_firmware_upgrade() = 0;
    virtual void checkHeadsetVersionWithClientWithName() = 0;
    virtual void serviceCheckHeadsetVersionWithClient() = 0;
    // Call analytics: call state 2 starts the media record, 0 and 3 stop it.
    virtual void post_active_analytics(const std::string& device_id, int call_state, const std::string& call_id) = 0;
    // Selection analytics of the host's audio device, posted only during a call.
    virtual void post_active_analytics(const std::string& device_id, const std::string& serial, bool select) = 0;
    // connection_state: 1 connected, 2 disconnected.
    virtual void inventory_post(std::shared_ptr<device_cache> device, int connection_state, int adapter_type) = 0;
    // usage_state: 0 active, 1 inactive, 2 active refresh.
    virtual void analytics_post(std::shared_ptr<device_cache> device, int usage_state, int adapter_type,
                                const std::map<std::string, std::string>& extra) = 0;
    virtual void set_device_ready(bool ready) = 0;
    virtual bool on_device_reset(const std::string& instance_id) = 0;
    // Whether a reset is allowed: false until the manager's configuration fetch answers.
    virtual bool is_config_fetched() = 0;
    // The host system's build number, 0 when unknown.
    virtual std::uint32_t os_build_number() = 0;
};

class mgmt_service {
public:
    virtual ~mgmt_service() = default;
    // The one management manager, made on first use; making it clears the shutting-down flag.
    virtual std::shared_ptr<mgmt_mgr> get_or_create_mgmt_mgr() = 0;
    // Sets the shutting-down flag and releases the process-wide reference; holders keep theirs.
    virtual void stop_mgmt_mgr() = 0;
    virtual bool is_mgmt_shuting_down() = 0;
};

} // namespace headset_plugin

#pragma once

// The host's JSON command channel (uiToDeviceChannel): parses one command text, decides which part
// of the plug-in it is for, and calls that part or sends the reply. Before the host turns on
// multi-device upgrades, commands without a message type (or of type "ui") belong to the plug-in's
// UI bridge and go there unchanged.
//
// Runs on whichever host thread calls it, several at once and re-entrantly (the host may answer a
// reply synchronously from inside it). Callbacks it hands to the setting manager and the channel
// codec hold the plug-in manager weakly and do nothing once it is gone.

#include "control/device_mgr_refresh.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Json {
class Value;
}

namespace plugin_control {

class PluginManager;

using headset_plugin::kMaxDeviceTestCommandBytes;

class host_command_dispatch {
public:
    // Never throws: a text the JSON library cannot read, or one whose members it cannot read the
    // way a command needs, ends in a log line and nothing else.
    static void run(PluginManager& manager, const std::string& json) noexcept;

    // Whole seconds since the epoch, as the refresh handler reads the time. Tests replace it; an
    // empty function restores the system clock.
    static void set_clock(std::function<std::int64_t()> clock);

private:
    host_command_dispatch(PluginManager& manager, const std::string& json, const Json::Value& root);

    void route();
    // false when the message ends in stage one.
    bool advance_setting();
    void sync_toggle_flags(const Json::Value& params);
    void dispatch_by_command();
    void backend(const std::string& cmd, const Json::Value& params);
    void tarsk_post_refresh(const Json::Value& params);
    void config_ready(const Json::Value& params);
    void headset_log(const Json::Value& params);

    // Handlers the channel codec calls back; they find the manager through the weak reference.
    static void on_schema_ready(const std::weak_ptr<PluginManager>& weak, const std::string& product,
                                const std::string& software_version, const std::string& serial,
                                const std::string& dock_serial, const std::string& connection_type,
                                const std::string& schema_version, const std::string& schema_storage,
                                const std::string& content);
    static void on_meeting_event(const std::weak_ptr<PluginManager>& weak, const std::string& device_id,
                                 const std::string& device_name, const std::string& serial,
                                 const std::string& meeting_id, const std::string& meeting_event);
    static void on_peripheral_refresh(const std::weak_ptr<PluginManager>& weak, int duration, int slot,
                                      const std::string& product, const std::string& serial,
                                      const std::string& software_version, const std::string& url,
                                      const std::string& connection_type);
    static void on_config_changed(const std::weak_ptr<PluginManager>& weak, const std::string& url);

    // Replies go to the host while the manager lives.
    static std::function<void(const std::string&)> reply_to_host(const std::weak_ptr<PluginManager>& weak);

    PluginManager& manager_;
    std::weak_ptr<PluginManager> weak_manager_;
    const std::string& json_;
    const Json::Value& root_;
};

} // namespace plugin_control

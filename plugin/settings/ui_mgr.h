#pragma once

// The plug-in's UI bridge: the "UiMQ" thread that serves the plug-in's own settings and upgrade
// pages. ui_mgr is one running bridge; ui_bridge is the plug-in core's handle on it (start, stop
// and the entry operations), which keeps at most one ui_mgr alive between start and stop.

#include "control/services/ui_device_api.h"
#include "control/services/ui_service.h"
#include "settings/settings_page.h"
#include "settings/ui_message_queue.h"
#include "settings/upgrade_page.h"

#include <memory>
#include <mutex>
#include <string>

namespace headset_plugin_ui {

// Message codes of the bridge's queue.
enum ui_msg_code : int {
    kRequestSettingsPage = 1,
    kSettingsPageRequested = 2,
    kOnSettings = 3,
    kDeviceStatusChanged = 4,
    kSettingChanged = 5,
    kSettingsReady = 6,
    kRequestUpgradePage = 7,
    kOnUpgrading = 9,
    kUpgradeProgress = 10,
    kUpgradeResult = 11,
    kAmbiguousProgress = 12,
    kFirmwareVersion = 13,
    kTrackingDevice = 14,
    kHeadsetStateChanged = 15,
    kDeviceRemoved = 16,
    kGetHeadsetLog = 17,
    kReportLogStatus = 18,
    kSendUpgradePageUrl = 19,
    kSetDelaySendUrl = 20,
};

class ui_bridge;

class ui_mgr final : public MessageQueue {
public:
    ui_mgr(std::shared_ptr<ui_device_api> api, upgrader_timing timing);
    // Joins the worker (pending messages dropped, a running handler finishes), then the upgrade
    // page's own threads, before any handler is destroyed.
    ~ui_mgr() override;

    // What the destructor does, run by stop_ui_mgr on its own thread: an entry operation that
    // still holds the instance for a post (even one on the "UiMQ" thread) then only releases an
    // object whose threads have all ended. Idempotent.
    void stop();

    // Checks one host request on the caller's thread and posts what it asks for through the bridge.
    void recvJson(const std::string& json, ui_bridge& bridge);

    std::string settings_path();

protected:
    void processMsg(const std::shared_ptr<Message>& message) override;

private:
    std::shared_ptr<ui_device_api> api_;
    Settings settings_;
    Upgrader upgrader_;
    DeviceLog device_log_;
};

class ui_bridge final : public ui_service {
public:
    explicit ui_bridge(std::shared_ptr<ui_device_api> api, upgrader_timing timing = {});
    ~ui_bridge() override;

    void start_ui_mgr() override;
    void stop_ui_mgr() override;
    void recvJson(const std::string& json) override;

    void request_settings_page();
    void on_settings(const std::string& cmd_content);
    void notify_connection_state(bool connected) override;
    void notify_setting_change(int config_id, int value) override;
    void notify_settings_ready() override;
    void request_upgrade_page(const std::string& firmware_path, const std::string& firmware_sha256);
    void on_upgrading(const std::string& cmd_content);
    void notify_upgrade_progress(int percent) override;
    void notify_upgrade_result(int result) override;
    void start_ambiguous_progress(int step, int interval_ms) override;
    void set_firmware_ver_to_upg(const std::string& version) override;
    void set_device_to_upg(const std::string& serial) override;
    void headset_state_changed(const std::string& serial, int state) override;
    void device_removed(const std::string& serial) override;
    void get_headset_log(const std::string& file) override;
    void report_log_status(int status) override;
    void send_upgrade_page_url(bool allowed);
    void set_delay_send_url(bool delay);
    // The settings-page URL of the active audio device, "" while not started.
    std::string get_settings_path();

    bool running() const;
    // Returns once the bridge's thread has handled every message posted before; at once when the
    // bridge is not running.
    void drain();

private:
    std::shared_ptr<ui_mgr> instance() const;
    bool multiple_upgrade_on();

    const std::shared_ptr<ui_device_api> api_;
    const upgrader_timing timing_;
    mutable std::mutex mutex_;
    std::shared_ptr<ui_mgr> instance_; // guarded by mutex_
};

} // namespace headset_plugin_ui

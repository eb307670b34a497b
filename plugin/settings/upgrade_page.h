#pragma once

// The handler of the plug-in's own upgrade page for one tracked device: when the host may pop up
// the alert page (once per device, never during a call), what the page shows, and the progress and
// result of the upgrade it starts. Its operations run on the UI bridge's thread; beside it, an
// ambiguous-progress thread and a watch dog per started upgrade share the state the page updates
// need (page_link). Those threads end, and are joined, in stop_threads or the destructor.

#include "control/services/ui_device_api.h"

#include <json/forwards.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace headset_plugin_ui {

struct upgrader_timing {
    // Watch-dog time-out by family code; a family not listed gets no watch dog.
    std::map<std::string, std::chrono::milliseconds> watch_dog_timeouts{
        {"px", std::chrono::seconds(1800)}, {"qaro", std::chrono::seconds(30)},
        {"ob", std::chrono::seconds(1500)}, {"zib", std::chrono::seconds(180)},
        {"camera", std::chrono::seconds(600)}};
    // How long an ambiguous-progress interval of that many milliseconds really waits.
    std::function<std::chrono::milliseconds(int interval_ms)> ambiguous_wait = [](int interval_ms) {
        return std::chrono::milliseconds(interval_ms);
    };
    // Runs on each watch dog's thread before it begins to wait (tests hold a watch dog there).
    std::function<void()> before_watch_dog_wait;
};

class Upgrader {
public:
    Upgrader(std::shared_ptr<ui_device_api> api, upgrader_timing timing);
    ~Upgrader();
    Upgrader(const Upgrader&) = delete;
    Upgrader& operator=(const Upgrader&) = delete;

    // The upgrade the page offers flashes the file only when its SHA-256 is firmware_sha256.
    void handle_upgrade_page_request(const std::string& firmware_path, const std::string& firmware_sha256);
    void send_upgrade_page(bool allowed);
    void set_delay_send_url(bool delay);
    void send_upgrade_page_url(bool allowed);
    std::string get_upgrade_page();

    void set_firmware_ver(const std::string& version);
    void set_tracking_device(const std::string& serial);

    void on_page_cmd(const std::string& cmd_json);
    void on_alert_page_open();
    bool check_ready();
    void start_upgrade();
    void start_watch_dog();

    void notify_upgrade_progress(int percent);
    void notify_upgrade_result(int result);
    void start_ambiguous_report(int step, int interval_ms);
    void update_progress(int percent);
    void update_upgrade_page(const std::string& update_content);

    void on_headset_state_changed(const std::string& serial, int state);
    void on_device_removed(const std::string& serial);

    // Ends the ambiguous-progress thread and every watch dog (without a report) and joins them.
    void stop_threads();

private:
    struct page_link;

    void run_page_command(const Json::Value& command, int index);
    std::string tracking_serial() const;

    std::shared_ptr<page_link> link_;
    // Only the bridge's thread uses these.
    std::string firmware_path_;
    std::string firmware_sha256_;
    std::string firmware_version_;
    bool alert_sent_ = false;
    bool alert_page_open_ = false;
    bool delay_send_url_ = false;
};

} // namespace headset_plugin_ui

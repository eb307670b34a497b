/*
 * Takes a firmware offer from the alert to the final result: it sends the host the page's address,
 * answers the page's JSON commands, starts the upgrade and pushes progress and result back as page
 * updates. Every update passes through page_link::update_upgrade_page, which drops it while no
 * page is open, so a loaded alert page must come first. Two kinds of helper threads hold a share
 * of page_link: one simulates progress until real progress or a result arrives, the other forces a
 * failure result when none comes in time. Both wait on one condition variable, which stop_threads
 * uses to end them before joining.
 */
#include "settings/upgrade_page.h"

#include "device/plugin_log.h"
#include "settings/compact_json.h"
#include "settings/ui_page_json.h"
#include "device/plugin_threads.h"

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace headset_plugin_ui {
namespace {

#define UPGRADER_FN(name) "headset_plugin_ui::Upgrader::" name

constexpr const char* kUpgradePageUrl = "res://VarenHIDPlugin.dll/BROWSERRES/151/html?";

} // namespace

// What the bridge's thread shares with the ambiguous-progress thread and the watch dogs.
struct Upgrader::page_link {
    page_link(std::shared_ptr<ui_device_api> api, upgrader_timing timing)
        : api(std::move(api)), timing(std::move(timing))
    {
    }

    void update_upgrade_page(const std::string& update_content);
    void update_progress(int percent);
    void notify_upgrade_progress(int percent);
    void notify_upgrade_result(int result);
    void run_ambiguous(int step, int interval_ms);
    void run_watch_dog(std::chrono::milliseconds timeout);

    const std::shared_ptr<ui_device_api> api;
    const upgrader_timing timing;

    // When both mutexes are needed, watch_dog_mutex is taken first, as notify_upgrade_result does;
    // taking them in the other order could deadlock.
    mutable std::mutex page_mutex;
    std::string tracking_serial; // guarded by page_mutex
    std::string page_device_id;  // guarded by page_mutex
    bool page_open = false;      // guarded by page_mutex

    std::atomic<int> current_progress{0};
    std::atomic<bool> stop_ambiguous{false};

    // The watch-dog lock; the ambiguous thread sleeps on the same wake-up so that a stop reaches it.
    std::mutex watch_dog_mutex;
    std::condition_variable watch_dog_wake;
    int armed_watch_dogs = 0;       // guarded by watch_dog_mutex; started and not yet ended
    // Stays at or below armed_watch_dogs until the threads are stopped, so a result with nobody
    // waiting leaves no credit that would end a later watch dog early.
    int results_for_watch_dogs = 0; // guarded by watch_dog_mutex; results not yet taken by a watch dog
    bool stopping = false;          // guarded by watch_dog_mutex

    // Started on the bridge's thread, joined by stop_threads once that thread has ended.
    std::vector<std::thread> threads;
};

// Addresses the update to the device whose alert page was loaded last. The id is copied under the
// lock and the message sent after its release, so page_mutex is not held during the host call.
void Upgrader::page_link::update_upgrade_page(const std::string& update_content)
{
    constexpr const char* kName = UPGRADER_FN("update_upgrade_page");
    std::string device_id;
    {
        std::lock_guard lock(page_mutex);
        if (!page_open) {
            plugin_log("ZadudadOzezor: %s: page not open, returning early", kName);
            return;
        }
        device_id = page_device_id;
    }
    plugin_log("ZadudadOzezor: %s: enter", kName);
    Json::Value params;
    params["deviceId"] = device_id;
    params["update_content"] = update_content;
    api->send_json(headset_plugin::host_message("updateUpgradeStatus", params));
}

void Upgrader::page_link::update_progress(int percent)
{
    plugin_log("ZadudadOzezor: %s: enter, current propgress: %d\n", UPGRADER_FN("update_progress"), percent);
    update_upgrade_page(headset_plugin::write_compact(page_value("reportProgress", percent)));
}

void Upgrader::page_link::notify_upgrade_progress(int percent)
{
    plugin_log("ZadudadOzezor: %s: enter, upg percent = %d\n", UPGRADER_FN("notify_upgrade_progress"), percent);
    std::string serial;
    {
        std::lock_guard lock(page_mutex);
        serial = tracking_serial;
    }
    // A percentage equal to the current one passes, which run_ambiguous relies on for its closing
    // 100. With 40 current, 39 is dropped while 40 and 41 are sent.
    if (!api->is_upgrading_in_progress(serial) || percent < 0 || percent > 100 || percent < current_progress) {
        return;
    }
    // Real progress replaces the simulated one. No wake-up is sent here, so the ambiguous thread
    // notices the flag when its current wait ends.
    stop_ambiguous = true;
    current_progress = percent;
    update_progress(percent);
}

void Upgrader::page_link::notify_upgrade_result(int result)
{
    plugin_log("ZadudadOzezor: %s: enter, upg result = %d\n", UPGRADER_FN("notify_upgrade_result"), result);
    // The lock covers both the credit and the stop flag, so a thread between testing its wait
    // condition and falling asleep cannot miss the change. It stays held while the page is
    // updated, so a caller must not hold watch_dog_mutex already.
    std::lock_guard lock(watch_dog_mutex);
    // A result counts for a watch dog that has not begun to wait yet as well.
    if (armed_watch_dogs > results_for_watch_dogs) {
        // One credit per result: with two watch dogs armed, a single result raises the count from
        // 0 to 1, one thread takes it and the other goes on waiting.
        ++results_for_watch_dogs;
    }
    stop_ambiguous = true;
    watch_dog_wake.notify_all();
    update_upgrade_page(headset_plugin::write_compact(page_value("reportResult", result)));
}

// Adds step to the shared percentage after each wait. From 0 with step 30 the page gets 30, 60 and
// 90; the next sum, 120, is clamped to 100 and the thread ends.
void Upgrader::page_link::run_ambiguous(int step, int interval_ms)
{
    const auto wait = timing.ambiguous_wait(interval_ms);
    while (!stop_ambiguous) {
        {
            std::unique_lock lock(watch_dog_mutex);
            watch_dog_wake.wait_for(lock, wait, [this] { return stopping || stop_ambiguous.load(); });
            if (stopping) {
                return;
            }
        }
        if (stop_ambiguous) {
            plugin_log("ZadudadOzezor: exit ambiguous report\n");
            return;
        }
        const int progress = current_progress += step;
        plugin_log("ZadudadOzezor: ambiguous progress : %d\n", progress);
        if (progress < 100) {
            update_progress(progress);
            continue;
        }
        // Must precede the call: with 120 stored, notify_upgrade_progress would drop 100 as a step
        // backwards. Going through that method also means the final 100 is sent only while the
        // device is still upgrading.
        current_progress = 100;
        notify_upgrade_progress(100);
        plugin_log("ZadudadOzezor: progress reach 100, exit ambiguous report\n");
        return;
    }
}

void Upgrader::page_link::run_watch_dog(std::chrono::milliseconds timeout)
{
    plugin_log("ZadudadOzezor: Upgrader::%s(), may force upgrading exit in %d seconds.\n",
               "headset_plugin_ui::Upgrader::start_watch_dog::<lambda_1>::operator ()",
               static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    if (timing.before_watch_dog_wait) {
        timing.before_watch_dog_wait();
    }
    {
        std::unique_lock lock(watch_dog_mutex);
        const bool ended = watch_dog_wake.wait_for(lock, timeout, [this] { return stopping || results_for_watch_dogs > 0; });
        // Disarmed under the same lock and before the forced result, so this thread's own result 2
        // leaves no credit for itself.
        --armed_watch_dogs;
        if (ended) {
            // On a stop the count may be 0, and taking a credit then would make it negative.
            if (!stopping) {
                --results_for_watch_dogs;
            }
            return;
        }
    }
    plugin_log("ZadudadOzezor: watch_dog timeout with no result returned, force send failure to complete upgrading!\n");
    // Called after the lock's scope has closed, because notify_upgrade_result locks the same
    // non-recursive mutex.
    notify_upgrade_result(2);
}

Upgrader::Upgrader(std::shared_ptr<ui_device_api> api, upgrader_timing timing)
    : link_(std::make_shared<page_link>(std::move(api), std::move(timing)))
{
}

Upgrader::~Upgrader()
{
    stop_threads();
}

// Sets stopping for good: later watch dogs are not started, and an ambiguous thread started later
// returns from its first wait. A second call, such as the destructor's after an explicit one,
// joins only threads started since.
void Upgrader::stop_threads()
{
    {
        // Released before the joins, since the threads need this mutex to leave their waits.
        std::lock_guard lock(link_->watch_dog_mutex);
        link_->stopping = true;
    }
    link_->watch_dog_wake.notify_all();
    for (auto& thread : link_->threads) {
        thread.join();
    }
    link_->threads.clear();
}

std::string Upgrader::tracking_serial() const
{
    std::lock_guard lock(link_->page_mutex);
    return link_->tracking_serial;
}

void Upgrader::set_tracking_device(const std::string& serial)
{
    plugin_log("ZadudadOzezor: Upgrader::set_tracking_device: %s\n", serial.c_str());
    std::lock_guard lock(link_->page_mutex);
    if (serial != link_->tracking_serial) {
        plugin_log("ZadudadOzezor: Upgrader::set_tracking_device: prepping for new device\n");
        alert_sent_ = false;
    }
    link_->tracking_serial = serial;
}

void Upgrader::set_firmware_ver(const std::string& version)
{
    plugin_log("ZadudadOzezor: %s: %s\n", UPGRADER_FN("set_firmware_ver"), version.c_str());
    firmware_version_ = version;
}

// Stores the firmware for start_upgrade, then sends the page address now or, during a call, leaves
// delay_send_url_ set until on_headset_state_changed sees the call end. A request after the alert
// was sent returns before storing, so the path and hash already held stay in force.
void Upgrader::handle_upgrade_page_request(const std::string& firmware_path, const std::string& firmware_sha256)
{
    constexpr const char* kName = UPGRADER_FN("handle_upgrade_page_request");
    plugin_log("ZadudadOzezor: %s: enter, firmware_path=%s, alert_once=%d\n", kName, firmware_path.c_str(),
               alert_sent_ ? 1 : 0);
    if (alert_sent_) {
        plugin_log("ZadudadOzezor: %s, bypass the upg page request.\n", kName);
        return;
    }
    firmware_path_ = firmware_path;
    firmware_sha256_ = firmware_sha256;
    delay_send_url_ = link_->api->is_device_in_call(tracking_serial());
    if (delay_send_url_) {
        plugin_log("ZadudadOzezor: Tracking device in call, delay to send upgrade page url.\n");
        link_->api->set_call_end_callback();
        return;
    }
    send_upgrade_page_url(true);
    delay_send_url_ = false;
}

void Upgrader::send_upgrade_page_url(bool allowed)
{
    constexpr const char* kName = UPGRADER_FN("send_upgrade_page_url");
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    if (!allowed) {
        plugin_log("ZadudadOzezor: %s: upgrade is not allowed.\n", kName);
        return;
    }
    const std::string device_id = link_->api->get_device_id(tracking_serial());
    // Without an id nothing is sent and alert_sent_ stays false, so a later request can try again.
    if (device_id.empty()) {
        plugin_log("ZadudadOzezor: %s: device is not ready at the right moment.\n", kName);
        return;
    }
    Json::Value params;
    params["deviceId"] = device_id;
    params["page_path"] = get_upgrade_page();
    params["win_width"] = 390;
    params["win_height"] = 520;
    link_->api->send_json(headset_plugin::host_message("getUpgradePageResponse", params));
    alert_sent_ = true;
}

std::string Upgrader::get_upgrade_page()
{
    constexpr const char* kName = UPGRADER_FN("get_upgrade_page");
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    const std::string serial = tracking_serial();
    const std::string url = std::string(kUpgradePageUrl) + "type=" + link_->api->get_headset_type(serial) +
                            "&id=" + std::to_string(link_->api->get_device_product_id(serial));
    plugin_log("ZadudadOzezor: %s: exit, return settings path %s\n", kName, url.c_str());
    return url;
}

// Clears the delay even when nothing was sent, so a later call end no longer triggers the alert.
void Upgrader::send_upgrade_page(bool allowed)
{
    plugin_log("ZadudadOzezor: %s: enter\n", UPGRADER_FN("send_upgrade_page"));
    send_upgrade_page_url(allowed);
    delay_send_url_ = false;
}

void Upgrader::set_delay_send_url(bool delay)
{
    plugin_log("ZadudadOzezor: %s: enter\n", UPGRADER_FN("set_delay_send_url"));
    delay_send_url_ = delay;
}

void Upgrader::on_headset_state_changed(const std::string& serial, int state)
{
    const std::string tracked = tracking_serial();
    plugin_log("ZadudadOzezor: %s enter, device=%s, state=%d, upgrader.tracking_device=%s\n",
               UPGRADER_FN("on_headset_state_changed"), serial.c_str(), state, tracked.c_str());
    // State 0 counts as the end of the call. The delay flag makes this a one-time send: it is
    // cleared below, so further reports of state 0 do nothing.
    if (serial != tracked || !delay_send_url_ || state != 0) {
        return;
    }
    plugin_log("Detect call end, send upgrade page url to pop up upgrade alert.\n");
    link_->api->clear_call_end_callback();
    send_upgrade_page_url(true);
    delay_send_url_ = false;
}

void Upgrader::on_page_cmd(const std::string& cmd_json)
{
    constexpr const char* kName = UPGRADER_FN("on_page_cmd");
    plugin_log("ZadudadOzezor: %s: enter\n", kName);
    plugin_log("ZadudadOzezor: %s: upgrade page recv cmd_json: %s\n", kName, cmd_json.c_str());
    for_each_page_command(cmd_json, [this](const Json::Value& command, int index) { run_page_command(command, index); });
}

void Upgrader::run_page_command(const Json::Value& command, int index)
{
    constexpr const char* kName = UPGRADER_FN("on_page_cmd");
    std::string func;
    if (!text_member(command, kName, "func", func)) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: parsed cmd[%d]: %s\n", kName, index, func.c_str());
    if (func == "startUpgrade") {
        plugin_log("ZadudadOzezor: %s: close alert page.\n", kName);
        start_upgrade();
        return;
    }
    if (func != "pageLoaded" && func != "pageUnloaded") {
        return;
    }
    std::string name;
    if (!text_member(command, kName, "name", name)) {
        return;
    }
    if (func == "pageLoaded") {
        if (name != "UpgradeAlertPage") {
            alert_page_open_ = false;
            return;
        }
        // Fetched before locking, because tracking_serial takes page_mutex itself and a second
        // lock on the same thread would deadlock.
        const std::string device_id = link_->api->get_device_id(tracking_serial());
        {
            std::lock_guard lock(link_->page_mutex);
            link_->page_device_id = device_id;
            link_->page_open = true;
        }
        alert_page_open_ = true;
        // Needs page_open set above, otherwise its first update would be dropped.
        on_alert_page_open();
        return;
    }
    plugin_log("ZadudadOzezor: %s: Upgrader page unloaded.\n", kName);
    // Unloading any other page, the alert page included, leaves page_open true, so updates still
    // go out.
    if (name == "UpgradeProgressPage") {
        std::lock_guard lock(link_->page_mutex);
        link_->page_open = false;
    }
}

void Upgrader::on_alert_page_open()
{
    plugin_log("ZadudadOzezor: %s:enter\n", UPGRADER_FN("on_alert_page_open"));
    const std::string serial = tracking_serial();
    Json::Value content(Json::arrayValue);
    content.append(page_value("versionUpdater", firmware_version_));
    if (link_->api->get_headset_type(serial) != "zib") {
        content.append(page_value("nameUpdater", link_->api->get_headset_model(serial)));
    }
    update_upgrade_page(headset_plugin::write_compact(content));
}

// The page is told the outcome either way, so it also learns of a start refused because of a call.
bool Upgrader::check_ready()
{
    plugin_log("ZadudadOzezor: %s: enter", UPGRADER_FN("check_ready"));
    const bool ready = !link_->api->is_device_in_call(tracking_serial());
    update_upgrade_page(headset_plugin::write_compact(page_value("readyToUpgrade", ready)));
    return ready;
}

void Upgrader::start_upgrade()
{
    plugin_log("ZadudadOzezor: %s: enter\n", UPGRADER_FN("start_upgrade"));
    if (!check_ready()) {
        return;
    }
    // A previous run may have left 100 here, and every lower percentage of the new run would then
    // be dropped. The reset comes before the start so that early progress is measured against 0.
    link_->current_progress = 0;
    link_->api->start_upgrade(tracking_serial(), firmware_path_, firmware_sha256_);
    start_watch_dog();
}

void Upgrader::start_watch_dog()
{
    const auto found = link_->timing.watch_dog_timeouts.find(link_->api->get_headset_type(tracking_serial()));
    if (found == link_->timing.watch_dog_timeouts.end()) {
        return;
    }
    {
        std::lock_guard lock(link_->watch_dog_mutex);
        if (link_->stopping) {
            return;
        }
        // Counted before the thread exists, so a result that arrives before the thread begins to
        // wait already earns a credit and ends the wait at once.
        ++link_->armed_watch_dogs;
    }
    link_->threads.push_back(headset_plugin::start_plugin_thread(
        [link = link_, timeout = found->second] { link->run_watch_dog(timeout); }));
}

void Upgrader::notify_upgrade_progress(int percent)
{
    link_->notify_upgrade_progress(percent);
}

void Upgrader::notify_upgrade_result(int result)
{
    link_->notify_upgrade_result(result);
}

void Upgrader::start_ambiguous_report(int step, int interval_ms)
{
    plugin_log("ZadudadOzezor: %s(): current_progress=%d, step=%d, interval=%d\n",
               UPGRADER_FN("start_ambiguous_report"), 0, step, interval_ms);
    // Cleared before the thread starts; a flag left over from an earlier result would end
    // run_ambiguous before its first step.
    link_->stop_ambiguous = false;
    link_->threads.push_back(headset_plugin::start_plugin_thread(
        [link = link_, step, interval_ms] { link->run_ambiguous(step, interval_ms); }));
}

void Upgrader::update_progress(int percent)
{
    link_->update_progress(percent);
}

void Upgrader::update_upgrade_page(const std::string& update_content)
{
    link_->update_upgrade_page(update_content);
}

// Makes the alert available again and cancels a delayed send even when an upgrade is running; only
// closing the page depends on that.
void Upgrader::on_device_removed(const std::string& serial)
{
    constexpr const char* kName = UPGRADER_FN("on_device_removed");
    const std::string tracked = tracking_serial();
    plugin_log("ZadudadOzezor: %s enter, device=%s, upgrader.tracking_device=%s\n", kName, serial.c_str(),
               tracked.c_str());
    if (serial != tracked) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: the tracking device removed\n", kName);
    alert_sent_ = false;
    if (delay_send_url_) {
        delay_send_url_ = false;
        link_->api->clear_call_end_callback();
    }
    if (link_->api->is_upgrading_in_progress(tracked)) {
        plugin_log("device is upgrading, don't close the UI \n");
        return;
    }
    // Only an alert page that is still showing is told to exit; once another page has loaded,
    // alert_page_open_ is false and nothing is sent.
    if (alert_page_open_) {
        plugin_log("Detect device removed, close the upgrade alert\n");
        Json::Value content;
        content["func"] = "exit";
        update_upgrade_page(headset_plugin::write_compact(content));
    }
}

} // namespace headset_plugin_ui

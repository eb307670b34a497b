/*
 * Tracks the current headset, reports its inventory and usage to the host, and starts firmware
 * version checks through the host interface. Device events arrive as device_cache snapshots, which
 * are kept per serial so that later call events can be posted for the same connection. Two locks
 * divide the state: config_mutex_ covers the tracked devices and the configure thread's
 * signalling, state_mutex_ covers snapshots, analytics, pending requests and retry counters. No
 * method here holds both, and reports and version checks go to the host after the locks are
 * released. A service at the end owns the single manager and its shutdown flag.
 */
#include "settings/mgmt_mgr.h"

#include "device/base_device.h"
#include "device/condition.h"
#include "device/device.h"
#include "device/device_cache.h"
#include "settings/settings_log.h"
#include "device/plugin_threads.h"

#include <openssl/rand.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace headset_plugin {
namespace {

#define MGMT_FN(name) "headset_plugin::mgmt_mgr::" name

constexpr int kMakerVendorId = 0x05A6;
constexpr int kGetRequest = 2;
// Compared with the time since the previous counted failure, not since the first one, because
// http_response moves the stored time forward on each failure it counts.
constexpr std::int64_t kRetryWindowSeconds = 60;
constexpr int kRetryLimit = 3;

const char* yes_no(bool value)
{
    return value ? "true" : "false";
}

// Builds the identifier from 16 random bytes, and returns an empty string when the random
// generator fails.
std::string random_uuid_v4()
{
    unsigned char bytes[16] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return {};
    }
    // Version and variant bits are forced as RFC 4122 requires: 0xAB in byte 6 becomes 0x4B, and
    // 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string kernel_release()
{
    struct utsname names {};
    if (uname(&names) != 0) {
        return {};
    }
    return names.release;
}

// The device's identifier for a version check, or empty while the check must wait for it.
bool can_check_now(const device& tracked, int mode)
{
    // Postponing happens only in mode 0 with an empty id; with a non-zero mode the check goes out
    // even without one.
    return !tracked.get_device_id().empty() || mode != 0;
}

void log_check_result(const char* function, int result)
{
    // Only the low 16 bits decide the outcome: 0x10000 is logged as a success, 0x10001 as a
    // failure. The postponed checks further down apply the same mask.
    SETTINGS_LOG(function, " %s", (result & 0xFFFF) != 0 ? "Fail" : "Succeed");
}

} // namespace

mgmt_mgr::mgmt_mgr(environment env) : env_(std::move(env))
{
    SETTINGS_LOG(MGMT_FN("mgmt_mgr"), " enter.");
    read_host_os_version();
}

// Stops the configure thread and waits for it. The thread runs on this object's members, so it has
// to be joined before they are destroyed; a step already in progress is finished first.
mgmt_mgr::~mgmt_mgr()
{
    SETTINGS_LOG(MGMT_FN("~mgmt_mgr"), " enter");
    SETTINGS_LOG(MGMT_FN("~mgmt_mgr"), " exit while config thread is waiting.");
    {
        // Both flags change under the mutex the thread waits with. Otherwise the notification
        // could fall between its predicate test and its sleep, and the join below would hang.
        std::lock_guard lock(config_mutex_);
        exit_ = true;
        config_signal_ = true;
    }
    config_cv_.notify_one();
    SETTINGS_LOG(MGMT_FN("~mgmt_mgr"), " join config");
    if (config_thread_.joinable()) {
        config_thread_.join();
    }
    SETTINGS_LOG(MGMT_FN("~mgmt_mgr"), " completed.");
}

// Seconds from the environment's clock if one is supplied, else from the system clock.
// http_response calls this while holding state_mutex_, so a supplied clock must not call back into
// methods that take that lock.
std::int64_t mgmt_mgr::now()
{
    if (env_.now_seconds) {
        return env_.now_seconds();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Tracking.

void mgmt_mgr::set_tracking_device(std::shared_ptr<device> tracked_device)
{
    SETTINGS_LOG(MGMT_FN("set_tracking_device"), " enter");
    // An unset hook counts as not shutting down. During shutdown the tracked devices stay as they
    // are.
    if (!(env_.shutting_down && env_.shutting_down())) {
        std::lock_guard lock(config_mutex_);
        device_tracked_ = tracked_device;
        // A null device clears device_tracked_ only; the video and audio slots keep their devices
        // until untrack_device or a replacement.
        if (!tracked_device) {
            SETTINGS_LOG(MGMT_FN("set_tracking_device"), " no accessory device");
            return;
        }
        if (tracked_device->get_device_kind() == 2) {
            video_tracked_ = tracked_device;
        } else {
            audio_tracked_ = tracked_device;
        }
    }
    if (tracked_device && !tracked_device->get_base_device()) {
        SETTINGS_LOG(MGMT_FN("set_tracking_device"), " losing base_device");
    }
}

// Empties the video or audio slot holding this same device object, compared by pointer.
// device_tracked_ is not touched, so tracked() still returns what it did before.
void mgmt_mgr::untrack_device(std::shared_ptr<device> tracked_device)
{
    std::lock_guard lock(config_mutex_);
    if (video_tracked_ && video_tracked_ == tracked_device) {
        video_tracked_.reset();
    } else if (audio_tracked_ && audio_tracked_ == tracked_device) {
        audio_tracked_.reset();
    } else {
        SETTINGS_LOG(MGMT_FN("untrack_device"), " device was not being tracked");
    }
}

// Hands out a shared reference, so callers can use the device after the lock is released even if
// another one is tracked meanwhile. It takes config_mutex_ and must not be called with that lock
// held.
std::shared_ptr<device> mgmt_mgr::tracked()
{
    std::lock_guard lock(config_mutex_);
    return device_tracked_;
}

// Chooses the snapshot by the last posted state: 1 gives the connected one, 2 the disconnected
// one. Any other state takes a new snapshot of the tracked device, and with nothing tracked the
// previous snapshot is returned, which may be null.
std::shared_ptr<device_info> mgmt_mgr::get_reporting_device()
{
    const int state = post_state_.load();
    if (state == 1 || state == 2) {
        std::lock_guard lock(state_mutex_);
        return state == 1 ? connected_device_ : disconnected_device_;
    }
    // The snapshot reads the device's own locks; none of ours is held meanwhile.
    auto source = tracked();
    std::shared_ptr<device_info> snapshot = source ? std::make_shared<device_cache>(source) : nullptr;
    std::lock_guard lock(state_mutex_);
    if (snapshot) {
        tracked_snapshot_ = snapshot;
    }
    return tracked_snapshot_;
}

// Inventory.

mgmt_mgr::connection_mapping mgmt_mgr::map_connection_kind(int connection_kind, bool bt_hid)
{
    switch (connection_kind) {
    case 1:
    case 3:
        return {true, ADAPTER_WIRED, "Wired"};
    case 2:
        return {true, ADAPTER_DECT, "DECT Wireless"};
    case 4:
        return {true, ADAPTER_BLUETOOTH, "Bluetooth"};
    case 5:
        return {true, ADAPTER_USB_HD, "Varen USB HD Adapter"};
    // The kind alone does not settle the transport here: the same value means Bluetooth for a
    // device upgradable over Bluetooth HID and wired otherwise.
    case 6:
        return bt_hid ? connection_mapping{true, ADAPTER_BLUETOOTH, "Bluetooth"}
                      : connection_mapping{true, ADAPTER_WIRED, "Wired"};
    case 9:
        return {true, ADAPTER_USB_C_HD, "Varen USB-C HD Adapter"};
    default:
        return {false, ADAPTER_UNKNOWN, "Wired"};
    }
}

// Records the snapshot in each mode, but reports to the host only in mode 1. For states 1 and 2
// get_reporting_device then hands back a snapshot stored by this method.
void mgmt_mgr::inventory_post(std::shared_ptr<device_cache> posted, int connection_state, int connection_kind)
{
    SETTINGS_LOG(MGMT_FN("inventory_post"), " connection_state=%d", connection_state);
    if (connection_state == 1 || connection_state == 2) {
        std::lock_guard lock(state_mutex_);
        (connection_state == 1 ? connected_device_ : disconnected_device_) = posted;
    }
    // Set after the snapshot is stored, so a reader that sees state 1 or 2 finds the matching
    // snapshot in place. Other states collapse to 0, which sends get_reporting_device to the
    // tracked device.
    post_state_ = (connection_state == 1 || connection_state == 2) ? connection_state : 0;
    const int mode = env_.host->device_mgr_mode();
    if (mode == 0) {
        return;
    }
    if (mode != 1) {
        SETTINGS_LOG(MGMT_FN("inventory_post"), " ignore for client type %d", mode);
        return;
    }
    const bool bt_hid = posted && posted->is_bthid_upgradable();
    const auto mapping = map_connection_kind(connection_kind, posted ? bt_hid : false);
    // Anything other than state 1 is reported as disconnected.
    const auto status = connection_state == 1 ? HEADSET_CONNECTED : HEADSET_DISCONNECTED;
    env_.host->report_inventory(mapping.text, status, mapping.adapter, mapping.known, get_reporting_device());
}

// Analytics.

std::string mgmt_mgr::get_media_timestamp()
{
    // UTC, with colons in the date part as well as in the time; gmtime_r fills a local struct, so
    // concurrent callers do not share a buffer.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &utc);
    return text;
}

// Gives the next number for a serial, or -1 when a non-zero event code repeats the last one. A
// duplicate uses up no number: codes 1, 1, 2 yield n, -1, n+1. Code 0, an event without media, is
// never a duplicate. The caller must hold state_mutex_.
int mgmt_mgr::next_sequence_locked(const std::string& serial, int event_code)
{
    auto [entry, added] = stats_sequence_.try_emplace(serial);
    if (!added && event_code != 0 && event_code == entry->second.last_code) {
        SETTINGS_LOG(MGMT_FN("get_next_stats_sequence_number"), " duplicated state for %s", serial.c_str());
        return -1;
    }
    entry->second.last_code = event_code;
    return entry->second.next++;
}

int mgmt_mgr::get_next_stats_sequence_number(const std::string& serial, int event_code)
{
    std::lock_guard lock(state_mutex_);
    return next_sequence_locked(serial, event_code);
}

// Empty both for an unknown serial and for one whose connection has ended, since analytics_post
// clears the stored text and leaves the entry in the map.
std::string mgmt_mgr::connection_transaction_id(const std::string& serial)
{
    std::lock_guard lock(state_mutex_);
    const auto found = transaction_ids_.find(serial);
    return found == transaction_ids_.end() ? std::string() : found->second;
}

// Posts one usage event for a headset. States 0 and 2 count as connected and open a transaction if
// none is running; state 1 closes it; other states are dropped. Events without a snapshot, a
// serial or a recognised connection kind are discarded before any state changes. It takes
// state_mutex_ itself, so callers must have released it.
void mgmt_mgr::analytics_post(std::shared_ptr<device_cache> posted, int usage_state, int connection_kind,
                              const std::map<std::string, std::string>& media)
{
    constexpr const char* kName = MGMT_FN("analytics_post");
    SETTINGS_LOG(kName, " enter usage state=%d", usage_state);
    const auto status = (usage_state != 0 && usage_state != 2) ? HEADSET_DISCONNECTED : HEADSET_CONNECTED;
    if (!posted) {
        SETTINGS_LOG(kName, " Invalid device, discarding analytics post");
        return;
    }
    const std::string device_id = posted->get_device_id();
    const std::string serial = posted->get_headset_serial();
    const auto mapping = map_connection_kind(connection_kind, posted->is_bthid_upgradable());
    if (serial.empty()) {
        SETTINGS_LOG(kName, " unable to map empty serial, discarding analytics post");
        return;
    }
    if (!mapping.known) {
        SETTINGS_LOG(kName, " Ignoring third-party device");
        return;
    }
    if (usage_state != 0 && usage_state != 1 && usage_state != 2) {
        return;
    }

    // Media passed by the caller wins. Without it, the current call's media is attached, but only
    // if the host says this device is the active one, so an idle headset is not credited with the
    // call.
    media_map chosen = media;
    if (chosen.empty()) {
        media_map current;
        {
            std::lock_guard lock(state_mutex_);
            current = media_info_;
        }
        // Asked of the device manager without our lock: it takes its own.
        if (!current.empty()) {
            if (!device_id.empty() && env_.host->is_device_active(device_id)) {
                chosen = std::move(current);
            } else {
                SETTINGS_LOG(kName, " not an active device [%s]", device_id.c_str());
            }
        }
    }
    if (!chosen.empty()) {
        chosen["media_timestamp"] = get_media_timestamp();
        // The connection is ending, so its media is marked as stopped even if the call itself goes
        // on.
        if (usage_state == 1) {
            chosen["media_event_type"] = "stop";
        }
    }

    std::string transaction;
    int sequence = -1;
    bool post = false;
    {
        // Transaction lookup, numbering and the device map change under one lock, so two events
        // for the same serial cannot both open a transaction or take the same number. The report
        // itself is sent after the unlock.
        std::lock_guard lock(state_mutex_);
        const auto found = transaction_ids_.find(serial);
        transaction = found == transaction_ids_.end() ? std::string() : found->second;
        if (usage_state == 1) {
            // A closing event with no open transaction has nothing to end. This also swallows a
            // second disconnect, because the first one cleared the id.
            if (transaction.empty()) {
                SETTINGS_LOG(kName, " empty connection_transaction_id for inactive usage, discarding analytics post");
                return;
            }
            SETTINGS_LOG(kName, " clear connection_transaction_id for device [%s]", serial.c_str());
            transaction_ids_[serial].clear();
            const int code = chosen["media_event_type"] == "start" ? 1 : 2;
            sequence = next_sequence_locked(serial, code);
            // Zero is refused here, while the connected branch below accepts it: a closing event
            // has to follow at least one numbered event.
            post = sequence > 0;
            // Forgetting the counter and the snapshot makes the next connection start numbering
            // afresh, and keeps later call events from being posted for a device that is gone.
            stats_sequence_.erase(serial);
            analytics_devices_.erase(serial);
        } else {
            if (transaction.empty()) {
                // The id lasts for the whole connection: later events reuse it until state 1
                // clears it. A supplied generator runs under state_mutex_ and must not call back
                // into the manager.
                transaction = env_.make_uuid ? env_.make_uuid() : random_uuid_v4();
                SETTINGS_LOG(kName, " new connection_transaction_id=%s", transaction.c_str());
                transaction_ids_[serial] = transaction;
            }
            analytics_devices_[serial] = posted;
            SETTINGS_LOG(kName, " Timer triggering report inventory for device [%s]", serial.c_str());
            // Code 1 is a media start, 2 any other media event and 0 an event without media. Code
            // 0 is exempt from the duplicate test, so repeated plain reports all get a number.
            const int code = chosen.empty() ? 0 : (chosen["media_event_type"] == "start" ? 1 : 2);
            sequence = next_sequence_locked(serial, code);
            post = sequence >= 0;
        }
    }
    if (post) {
        env_.host->report_analytics(serial, mapping.text, status, mapping.adapter, transaction, sequence, posted,
                                    chosen);
    }
}

// Handles a call state change: it updates the stored media, picks the connected snapshots that
// belong to the device and posts each one. State 2 means start, 0 and 3 mean stop, and other
// states leave the event type empty.
void mgmt_mgr::post_active_analytics(const std::string& device_id, int call_state, const std::string& cid)
{
    constexpr const char* kName = MGMT_FN("post_active_analytics");
    SETTINGS_LOG(kName, " call_state: %d, cid: %s", call_state, cid.c_str());
    const std::string serial_id = env_.host->get_headset_serial_by_device_id(device_id);
    const bool stop = call_state == 0 || call_state == 3;
    const std::string media_state = call_state == 2 ? "start" : (stop ? "stop" : "");

    std::vector<std::shared_ptr<device_cache>> targets;
    media_map media;
    {
        std::lock_guard lock(state_mutex_);
        // Stopping clears the media below, so empty media here means the stop has already been
        // handled.
        if (stop && media_info_.empty()) {
            SETTINGS_LOG(kName, " Ignoring repeated request to post stopped media analytics");
            return;
        }
        media_info_["media_event_type"] = media_state;
        media_info_["media_type"] = "call-rtp";
        media_info_["media_call_id"] = cid;
        media_info_["media_timestamp"] = get_media_timestamp();
        // Copied before the clearing below, so the stop event still carries the call id and type.
        media = media_info_;
        for (auto& [serial, snapshot] : analytics_devices_) {
            SETTINGS_LOG(kName, " deviceId: %s, device_id: %s, serial: %s, serial_id: %s",
                         snapshot->get_device_id().c_str(), device_id.c_str(), snapshot->get_headset_serial().c_str(),
                         serial_id.c_str());
            if (snapshot->get_device_id() == device_id) {
                targets.push_back(snapshot);
            } else if (!serial_id.empty() && serial_id == snapshot->get_headset_serial()) {
                snapshot = snapshot->with_device_id(device_id);
                targets.push_back(snapshot);
            }
        }
        if (stop) {
            SETTINGS_LOG(kName, " clearing media info");
            media_info_.clear();
        }
    }
    // Posted from the collected list after the unlock, because analytics_post takes state_mutex_
    // itself.
    for (const auto& target : targets) {
        SETTINGS_LOG(kName, " post analytics for device=%s, cid=%s, media_state=%s", target->get_device_id().c_str(),
                     cid.c_str(), media_state.c_str());
        analytics_post(target, 0, target->get_adapter_type(), media);
    }
}

// Handles a device being selected or deselected during a call: selecting posts "start",
// deselecting posts "stop". Without stored media there is no call and nothing is posted. Unlike a
// call ending, deselecting keeps the stored media, so another device can be selected for the same
// call.
void mgmt_mgr::post_active_analytics(const std::string& device_id, const std::string& serial, bool select)
{
    constexpr const char* kName = MGMT_FN("post_active_analytics");
    SETTINGS_LOG(kName, " device_id: %s, select: %s", device_id.c_str(), yes_no(select));
    std::vector<std::shared_ptr<device_cache>> targets;
    media_map media;
    {
        std::lock_guard lock(state_mutex_);
        if (media_info_.empty()) {
            SETTINGS_LOG(kName, " no active call");
            return;
        }
        media_info_["media_event_type"] = select ? "start" : "stop";
        media = media_info_;
        for (auto& [key, snapshot] : analytics_devices_) {
            if (snapshot->get_headset_serial() == serial) {
                snapshot = snapshot->with_device_id(device_id);
                targets.push_back(snapshot);
            }
        }
    }
    for (const auto& target : targets) {
        SETTINGS_LOG(kName, " post analytics for device=%s, cid=%s, media_state=%s", device_id.c_str(),
                     media["media_call_id"].c_str(), media["media_event_type"].c_str());
        analytics_post(target, 0, target->get_adapter_type(), media);
    }
}

// Management requests.

void mgmt_mgr::http_request(int type, std::uint64_t context, const std::string& data)
{
    constexpr const char* kName = MGMT_FN("http_request");
    int seq = 0;
    {
        std::lock_guard lock(state_mutex_);
        seq = seq_num_++;
        // Type 0 is the configuration fetch and the only kind whose answer http_response
        // evaluates. Type 2 maps to 3, all others to 0.
        const int kind = type == 0 ? kGetRequest : (type == 2 ? 3 : 0);
        // Registered before the host is called, so an answer that arrives during that call already
        // finds its entry.
        pending_requests_[seq] = {seq, kind};
        if (kind == kGetRequest) {
            request_pending_ = true;
        }
    }
    SETTINGS_LOG(kName, " seqNum=%d", seq);
    std::string body = data;
    if (body.empty()) {
        body = "config";
    } else {
        SETTINGS_LOG(kName, " data of %zu bytes", body.size());
    }
    env_.host->plugin_http_request(type, context, body, seq);
}

// Settles a configuration fetch. Code 200 marks the configuration as fetched; other codes go
// through the retry counters and can end in a version check. Unknown sequence numbers are ignored,
// which also covers a second answer to the same fetch, as its entry is erased by the first.
void mgmt_mgr::http_response(const std::string& body, int ret_code, int seq_num)
{
    constexpr const char* kName = MGMT_FN("http_response");
    // The answer may carry addresses and keys of the management service: only its size is logged.
    SETTINGS_LOG(kName, " body of %zu bytes", body.size());
    SETTINGS_LOG(kName, " retCode = %d, seqNum = %d", ret_code, seq_num);
    bool fall_back = false;
    {
        std::lock_guard lock(state_mutex_);
        const auto found = pending_requests_.find(seq_num);
        if (found == pending_requests_.end()) {
            SETTINGS_LOG(kName, " no pending response for it");
            return;
        }
        if (found->second.kind != kGetRequest) {
            SETTINGS_LOG(kName, " not a \"GET\", noop");
            return;
        }
        pending_requests_.erase(found);
        if (ret_code == 200) {
            config_fetched_ = true;
        } else {
            const std::int64_t current = now();
            ++config_retry_count_;
            // Starting from zeroed counters, failures at seconds 100, 130 and 150 give counts 1, 2
            // and 3, and the third one falls back. Failures at 100 and 170 are 70 seconds apart:
            // the second exceeds the window at count 2, so the counters are reset without falling
            // back.
            if (config_retry_time_ <= 0) {
                SETTINGS_LOG(kName, " config fetch retry failed first time.");
                config_retry_time_ = current;
            } else if (config_retry_count_ >= kRetryLimit || current - config_retry_time_ > kRetryWindowSeconds) {
                if (config_retry_count_ == kRetryLimit) {
                    SETTINGS_LOG(kName, " retry exceeds, fall back to legacy upgrade");
                    fall_back = true;
                }
                SETTINGS_LOG(kName, " config fetch retry exceeded, reset count.");
                config_retry_count_ = 0;
                config_retry_time_ = 0;
            } else {
                config_retry_time_ = current;
                SETTINGS_LOG(kName, " config fetch retry failed.");
            }
            config_fetched_ = false;
        }
    }
    request_pending_ = false;
    // The version check asks the host; it runs after the counters are settled and unlocked.
    if (fall_back) {
        serviceCheckHeadsetVersionWithClient();
    }
}

bool mgmt_mgr::is_config_fetched()
{
    std::lock_guard lock(state_mutex_);
    return config_fetched_;
}

bool mgmt_mgr::on_device_reset(const std::string&)
{
    return reset_headset(nullptr);
}

bool mgmt_mgr::reset_headset(const std::shared_ptr<device_info>&) const
{
    return false;
}

// Firmware checks.

bool mgmt_mgr::try_firmware_upgrade()
{
    constexpr const char* kName = MGMT_FN("try_firmware_upgrade");
    std::string reason;
    const auto candidate = tracked();
    const auto protocol = candidate ? candidate->get_base_device() : nullptr;
    if (!candidate) {
        reason = "device_tracked_ == nullptr";
    } else if (!protocol) {
        reason = "device_p == nullptr";
    } else if (const bool idle = protocol->is_call_idle(); !idle || !device_ready_) {
        reason = "Idle call state:" + std::to_string(idle ? 1 : 0) + "] << deviceReady_:[" +
                 std::to_string(device_ready_ ? 1 : 0) + "]";
    } else {
        const std::string model = candidate->get_model_name();
        // A dongle is judged by its own firmware version, a headset by the headset's version.
        const std::string version = candidate->is_dongle() ? candidate->get_zib_version()
                                                           : candidate->get_headset_version();
        std::string serial = candidate->get_usb_serial();
        // The USB serial is preferred; the headset's serial stands in when it is empty.
        if (serial.empty()) {
            serial = candidate->get_headset_serial();
        }
        // An empty model is tolerated for adapter type 4, and an empty version further down for
        // devices of other vendors. A serial is required in every case.
        if (model.empty() && protocol->get_adapter_type(candidate->get_product_id()) != 4) {
            reason = "headset_model is empty";
        } else if (version.empty() && candidate->get_vendor_id() == kMakerVendorId) {
            reason = "headset_version is empty for type: " + std::to_string(candidate->get_device_type());
        } else if (serial.empty()) {
            reason = "device SN is not ready";
        } else {
            SETTINGS_LOG(kName, " headset_model:[%s], headset_version:[%s]", model.c_str(), version.c_str());
            check_firmware_upgrade();
            return true;
        }
    }
    SETTINGS_LOG(kName, " firmware upgrade unavailable [%s]", reason.c_str());
    // Makes set_device_ready try again once the device reports ready.
    gate_on_ready_ = true;
    return false;
}

bool mgmt_mgr::check_firmware_upgrade()
{
    serviceCheckHeadsetVersionWithClient();
    return true;
}

// Uses the check by name only when both version and name are given; a version alone is remembered,
// but the general check runs. The result is true in either case and says nothing about the check's
// outcome.
bool mgmt_mgr::request_firmware_upgrade(const std::string& version, const std::string& name)
{
    SETTINGS_LOG(MGMT_FN("request_firmware_upgrade"), " version=%s, name=%s.", version.c_str(), name.c_str());
    if (!version.empty()) {
        std::lock_guard lock(state_mutex_);
        upgrade_version_ = version;
    }
    if (!version.empty() && !name.empty()) {
        checkHeadsetVersionWithClientWithName(version, name);
    } else {
        serviceCheckHeadsetVersionWithClient();
    }
    return true;
}

// The gate shared by both version checks: a device must be tracked, its protocol must be
// upgradeable and the device must be ready. Returns null after logging the reason. The caller's
// reference keeps the device alive for the rest of the check.
std::shared_ptr<device> mgmt_mgr::checkable_device(const char* function, const char* missing_text)
{
    const auto candidate = tracked();
    if (!candidate) {
        SETTINGS_LOG(function, " %s", missing_text);
        return nullptr;
    }
    const auto protocol = candidate->get_base_device();
    if (!protocol || !protocol->is_upgradeable()) {
        SETTINGS_LOG(function, " no upgrade");
        return nullptr;
    }
    if (!device_ready_) {
        SETTINGS_LOG(function, " not ready to do checkVersion");
        return nullptr;
    }
    return candidate;
}

void mgmt_mgr::checkHeadsetVersionWithClientWithName(const std::string& version, const std::string& name)
{
    constexpr const char* kName = MGMT_FN("checkHeadsetVersionWithClientWithName");
    const auto candidate = checkable_device(kName, "tracking device is null");
    if (!candidate) {
        return;
    }
    if (can_check_now(*candidate, env_.host->device_mgr_mode())) {
        log_check_result(kName, env_.host->check_new_version_firmware(candidate->get_device_id(), version, name));
        return;
    }
    SETTINGS_LOG(kName, " Device id not ready yet, postpone check_new_version_firmware() while it's ready.");
    // The postponed action may run after this manager is gone, so it captures the host and the
    // device rather than this. The id is read when the action runs, since it is still empty now.
    auto host = env_.host;
    condition_mgr::execute(candidate->device_id_ready_condition(),
                           conditionalAction("check_new_version_firmware()", [candidate, version, name, host] {
                               const int result =
                                   host->check_new_version_firmware(candidate->get_device_id(), version, name);
                               return (result & 0xFFFF) == 0;
                           }));
}

// Asks the host to compare the device's current firmware, without naming a wanted version. A
// dongle is described by its adapter model and own version, a headset by its model and headset
// version.
void mgmt_mgr::serviceCheckHeadsetVersionWithClient()
{
    constexpr const char* kName = MGMT_FN("serviceCheckHeadsetVersionWithClient");
    const auto candidate = checkable_device(kName, "upgrading device is null");
    if (!candidate) {
        return;
    }
    const bool adapter = candidate->is_dongle();
    const std::string type = adapter ? candidate->get_adapter_model_name() : candidate->get_model_name();
    const std::string version = adapter ? candidate->get_zib_version() : candidate->get_headset_version();
    if (can_check_now(*candidate, env_.host->device_mgr_mode())) {
        log_check_result(kName, env_.host->check_version(candidate->get_device_id(), type, version));
        return;
    }
    SETTINGS_LOG(kName, " Device id not ready yet, postpone check_version() while it's ready.");
    // Type and version are captured as they are now; only the device id is read again when the
    // condition is met.
    auto host = env_.host;
    condition_mgr::execute(candidate->device_id_ready_condition(),
                           conditionalAction("check_version()", [candidate, type, version, host] {
                               return (host->check_version(candidate->get_device_id(), type, version) & 0xFFFF) == 0;
                           }));
}

// Readiness and the configure thread.

void mgmt_mgr::set_device_ready(bool ready)
{
    SETTINGS_LOG(MGMT_FN("set_device_ready"), " Enter ready:%d", ready ? 1 : 0);
    // Stored first, because the upgrade attempt and the configure thread both test it.
    device_ready_ = ready;
    if (ready && gate_on_ready_) {
        try_firmware_upgrade();
    }
    start_configure_accessory();
}

// The first call starts the configure thread; later calls only wake it, and only when the device
// is ready and no signal is pending.
void mgmt_mgr::start_configure_accessory()
{
    constexpr const char* kName = MGMT_FN("start_configure_accessory");
    bool start = false;
    {
        std::lock_guard lock(config_mutex_);
        if (config_running_) {
            SETTINGS_LOG(kName, " %s, deviceReady_=%d, config_signal=%d", "config thread is running.",
                         device_ready_ ? 1 : 0, config_signal_ ? 1 : 0);
            if (device_ready_ && !config_signal_) {
                SETTINGS_LOG(kName, " send signal to config thread, %p.", static_cast<void*>(this));
                config_signal_ = true;
                config_cv_.notify_one();
            }
        } else {
            // Claimed under the lock, so of two simultaneous callers only one starts the thread.
            // The start waits until the lock is released, because do_configure_headset takes it
            // again.
            config_running_ = true;
            start = true;
        }
    }
    if (start) {
        SETTINGS_LOG(kName, " do_configure_headset.");
        do_configure_headset();
    }
    SETTINGS_LOG(kName, " exit");
}

void mgmt_mgr::do_configure_headset()
{
    SETTINGS_LOG(MGMT_FN("do_configure_headset"), " enter");
    std::lock_guard lock(config_mutex_);
    if (!config_thread_.joinable()) {
        config_thread_ = start_plugin_thread([this] { config_thread_loop(); });
    }
}

// Body of the configure thread. Each round refreshes the tracked snapshot if the device is ready
// and configuration is enabled, then sleeps until signalled. The first round runs without waiting
// for a signal.
void mgmt_mgr::config_thread_loop()
{
    constexpr const char* kName = MGMT_FN("config_thread");
    config_running_ = true;
    while (!exit_) {
        if (device_ready_ && config_enabled_) {
            SETTINGS_LOG(kName, " config_thread: configure_headset %p", static_cast<void*>(this));
            // Neither 1 nor 2, so get_reporting_device stops returning the posted snapshots and
            // turns to the tracked device.
            post_state_ = 3;
            if (auto source = tracked()) {
                // Built before state_mutex_ is taken, so the device's own locks are not acquired
                // under ours.
                auto snapshot = std::make_shared<device_cache>(source);
                std::lock_guard lock(state_mutex_);
                tracked_snapshot_ = std::move(snapshot);
            }
        } else {
            SETTINGS_LOG(kName, " not ready to config accessory");
        }
        std::unique_lock lock(config_mutex_);
        // Tested again under the lock, as the destructor may have set it while the step above was
        // running.
        if (exit_) {
            break;
        }
        // The signal is consumed after the wait, not cleared before it: a signal or the
        // destructor's wake-up that came while the step ran would otherwise be lost for good.
        SETTINGS_LOG(kName, " config_thread: waiting signal");
        // The predicate covers spurious wake-ups and a signal set before the wait began, in which
        // case the thread does not sleep at all.
        config_cv_.wait(lock, [this] { return config_signal_ || exit_; });
        config_signal_ = false;
        SETTINGS_LOG(kName, " got fetch signal");
    }
    SETTINGS_LOG(kName, " exit config thread");
}

// Host facts.

std::pair<std::string, std::uint32_t> mgmt_mgr::os_version_of(const std::string& release)
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    const int read = std::sscanf(release.c_str(), "%u.%u.%u", &major, &minor, &build);
    if (read < 2) {
        return {"", 0};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u (%u)", major, minor, build);
    return {text, build};
}

void mgmt_mgr::read_host_os_version()
{
    const std::string release = env_.os_release ? env_.os_release() : kernel_release();
    auto [text, build] = os_version_of(release);
    host_os_ver_ = std::move(text);
    host_os_build_ = build;
}

std::string mgmt_mgr::host_os_version()
{
    return host_os_ver_;
}

std::uint32_t mgmt_mgr::os_build_number()
{
    return host_os_build_;
}

void mgmt_mgr::mask_host_serial()
{
    std::lock_guard lock(state_mutex_);
    host_serial_ = "XXXXXXXXXXXX";
}

std::string mgmt_mgr::host_serial()
{
    std::lock_guard lock(state_mutex_);
    return host_serial_;
}

// The process-wide manager.

mgmt_manager_service::mgmt_manager_service(mgmt_mgr::environment env) : env_(std::move(env))
{
    auto flag = shutting_down_;
    auto outer = env_.shutting_down;
    env_.shutting_down = [flag, outer] { return flag->load() || (outer && outer()); };
}

std::shared_ptr<mgmt_api> mgmt_manager_service::get_or_create_mgmt_mgr()
{
    std::lock_guard lock(mutex_);
    if (!instance_) {
        // Lowered before the new manager is built; after an earlier stop it would otherwise refuse
        // to track devices.
        shutting_down_->store(false);
        instance_ = std::make_shared<mgmt_mgr>(env_);
    }
    return instance_;
}

std::shared_ptr<mgmt_api> mgmt_manager_service::current_mgmt_mgr()
{
    std::lock_guard lock(mutex_);
    return instance_;
}

// Raises the shutdown flag and gives up the service's reference. Callers still holding the manager
// keep it alive, but its set_tracking_device then changes nothing while the flag is up.
void mgmt_manager_service::stop_mgmt_mgr()
{
    SETTINGS_LOG("headset_plugin::stop_mgmt_mgr", " enter");
    std::shared_ptr<mgmt_mgr> released;
    {
        std::lock_guard lock(mutex_);
        shutting_down_->store(true);
        // Moving leaves instance_ null, so the next get_or_create_mgmt_mgr builds a new manager.
        released = std::move(instance_);
    }
    // The last holder may be this call: the manager then joins its thread outside our lock.
    released.reset();
}

bool mgmt_manager_service::is_mgmt_shuting_down()
{
    const bool down = shutting_down_->load();
    SETTINGS_LOG("headset_plugin::is_mgmt_shuting_down", " is shutting down? %s", yes_no(down));
    return down;
}

mgmt_mgr::environment default_mgmt_environment(std::shared_ptr<mgmt_host_api> host)
{
    mgmt_mgr::environment env;
    // With a null host the environment keeps its default host member.
    if (host) {
        env.host = std::move(host);
    }
    return env;
}

} // namespace headset_plugin

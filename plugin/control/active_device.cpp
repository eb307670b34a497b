// The host's active audio and video device: the host names the devices it uses by its own ids,
// names and serials; the device manager finds the accessories that carry them, switches its two
// active pointers and reports what a switch implies. Every member here walks the map and reads the
// active pointers under device_mutex_, also where it is reached from a device or worker thread.

#include "control/device_mgr.h"
#include "control/feature_flags.h"
#include "control/host_reports.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"
#include "control/plugin_service_facade.h"
#include "control/text_match.h"
#include "device/base_device.h"
#include "device/device.h"

namespace headset_plugin {
namespace {

// The bound itself is outside the rule, since the comparison is a plain less-than: build 21999 is
// below it, 22000 is not.
constexpr std::uint32_t kHeadphonesRuleLastBuild = 22000;

// The host's strings may be null, and neither a %s in the log nor a std::string may be given a
// null pointer.
const char* or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

bool audio_capable(const device& candidate)
{
    // Kind 3 passes here and also in setVideoDevice, which takes 2 and 3, so one accessory can be
    // the active audio and the active video device at once.
    const int kind = candidate.get_device_kind();
    return kind == 1 || kind == 3;
}

// The (up to) three characters that follow the first "470-" of the text; empty without one.
std::string after_470(const std::string& text)
{
    constexpr std::string_view kMarker = "470-";
    const std::size_t found = text.find(kMarker);
    if (found == std::string::npos) {
        return {};
    }
    // "Varen 470-12345" gives "123" and "470-7" gives "7". A marker at the very end gives an empty
    // string: the start then equals the size, which substr allows.
    return text.substr(found + kMarker.size(), 3);
}

// The announced id names the device already active (its id may come upper-cased): nothing to switch.
bool is_still_active(const std::string& old_id, const std::string& id, const char* function)
{
    // Only the old id is upper-cased: a stored "ab1" equals an announced "AB1", but a stored "AB1"
    // does not equal "ab1".
    if (old_id != id && to_upper(old_id) != id) {
        return false;
    }
    plugin_log("ZadudadOzezor: %s: new device and current active device match, not posting disconnect for "
               "device_id=%s\n",
               function, old_id.c_str());
    return true;
}

void notify_ui_settings_ready()
{
    // The service may be absent; the notice is then dropped, not kept for later.
    if (auto ui = plugin_control::current_plugin_services().ui) {
        ui->notify_settings_ready();
    }
}

} // namespace

void device_mgr::set_os_build_number(std::uint32_t build)
{
    os_build_number_ = build;
}

bool device_mgr::below_headphones_build() const
{
    // Read with load() and without device_mutex_, so the build number can be set from outside the
    // lock.
    return os_build_number_.load() < kHeadphonesRuleLastBuild;
}

// ---- announcements -----------------------------------------------------------------------------

bool device_mgr::setAudioDevice(const char* id, const char* name, const char* serial)
{
    constexpr const char* kName = "headset_plugin::device_mgr::setAudioDevice";
    plugin_log("ZadudadOzezor: %s: enter: deviceId %s, serial[%s]. \n", kName, or_empty(id), or_empty(serial));
    // Held to the end, so that other threads see the new identity, the match and the hand-over as
    // one step. The matching and deselecting members lock device_mutex_ again on this thread, so
    // it has to stay a recursive mutex.
    std::lock_guard lock(device_mutex_);
    // Taken before matching, which overwrites active_device_. The copy also keeps the old device
    // alive until hand_over_from has spoken to it.
    const std::shared_ptr<device> previous = active_device_;
    // The identity is stored before the search, and stays stored when nothing matches: the two
    // matching members read it from here, and refreshAudioDevice can try again later for an
    // accessory that was not yet in the map.
    active_device_name_ = strip_name_chars(or_empty(name));
    active_device_serial_ = or_empty(serial);
    active_device_id_cache_ = or_empty(id);

    // The name is tried first, and the ids and serials only if it is empty or finds nothing.
    bool matched = !active_device_name_.empty() && setAudioDeviceByDeviceName();
    if (!matched) {
        matched = setAudioDeviceByDeviceSerial();
    }
    if (!matched) {
        // The host now uses some other device, so the old one may not stay active.
        // refreshAudioDevice has no such branch and leaves the pointer alone.
        deselect_audio_device();
    } else if (active_device_) {
        post_active_device_added(kName, "headset_plugin::device_mgr::setAudioDevice::<lambda_2>::operator ()", true);
        plugin_log("ZadudadOzezor: %s: onDeviceAdded called \n", kName);
    }
    // Comes last because it compares `previous` with the pointer the steps above have left behind.
    hand_over_from(previous, kName);
    // True whether or not a device was found; a caller that needs to know has to ask
    // get_active_device or use refreshAudioDevice.
    return true;
}

bool device_mgr::refreshAudioDevice()
{
    constexpr const char* kName = "headset_plugin::device_mgr::refreshAudioDevice";
    plugin_log("ZadudadOzezor: %s: enter. \n", kName);
    std::lock_guard lock(device_mutex_);
    const std::shared_ptr<device> previous = active_device_;
    // Works from the name, id and serial of the last setAudioDevice, with the same order of
    // attempts.
    bool matched = !active_device_name_.empty() && setAudioDeviceByDeviceName();
    if (!matched) {
        matched = setAudioDeviceByDeviceSerial();
    }
    if (matched && active_device_) {
        post_active_device_added(kName, "headset_plugin::device_mgr::refreshAudioDevice::<lambda_1>::operator ()",
                                 false);
        plugin_log("ZadudadOzezor: %s: onDeviceAdded called \n", kName);
    }
    hand_over_from(previous, kName);
    return matched;
}

void device_mgr::post_active_device_added(const char* task_name, const char* function_name, bool log_when_gone)
{
    // A weak pointer, so that a queued task does not keep the manager alive; once it is gone the
    // task does nothing.
    std::weak_ptr<device_mgr> weak = weak_from_this();
    // `function_name` is captured as a bare pointer and read when the task runs, so it has to
    // outlive the call. Both callers pass string literals.
    post_device_task(task_name, [weak, function_name, log_when_gone] {
        auto self = weak.lock();
        if (!self) {
            return true;
        }
        std::shared_ptr<device> active;
        std::string id;
        {
            // The active device is read when the task runs, not when it is posted: after two quick
            // switches both tasks report the later device. Device and id are copied under one lock
            // so that they belong together.
            std::lock_guard lock(self->device_mutex_);
            active = self->active_device_;
            id = self->active_device_id_cache_;
        }
        if (!active) {
            if (log_when_gone) {
                plugin_log("ZadudadOzezor: %s: device is already removed \n", function_name);
            }
            return true;
        }
        // The host hears of it without any lock held.
        onDeviceAdded(id, active->get_vendor_id(), active->get_product_id(), "Varen", active->get_device_model(),
                      active->get_usb_serial());
        return true;
    });
}

// Takes no lock although it reads active_device_: the caller must hold device_mutex_, as both
// callers do.
void device_mgr::hand_over_from(const std::shared_ptr<device>& previous, const char* caller)
{
    // Nothing was active before, or the same device still is: its call state has to be left as it
    // stands.
    if (!previous || previous == active_device_) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: active device changed\n", caller);
    if (!previous->is_varen_device()) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: clear the call control for the old active headset\n", caller);
    // State 0 goes to the old device through its own pointer; update_headset_state would address
    // the new one by now.
    previous->hid_headset_set_state(0);
    if (getFeatureFlag(kToggleMultipleUpgrade)) {
        headset_state_changed(previous->get_upg_serial(), 0);
    }
}

bool device_mgr::setVideoDevice(const char* id, const char* name, const char* serial)
{
    constexpr const char* kName = "headset_plugin::device_mgr::setVideoDevice";
    plugin_log("ZadudadOzezor: %s: enter: deviceId %s, serial[%s]. \n", kName, or_empty(id), or_empty(serial));
    std::lock_guard lock(device_mutex_);
    active_video_name_ = or_empty(name);
    active_video_serial_ = or_empty(serial);
    active_video_id_ = or_empty(id);

    std::shared_ptr<device> chosen;
    // The first match in map order wins. The kind is tested before the texts, so an accessory of
    // kind 1 is passed over even when its id fits.
    for (const auto& [key, candidate] : varen_devices_) {
        const int kind = candidate->get_device_kind();
        if ((kind == 2 || kind == 3) && matches_active_video_device(candidate)) {
            chosen = candidate;
            break;
        }
    }
    if (!chosen) {
        plugin_log("ZadudadOzezor: %s: no match for: deviceId %s, serial[%s]. deselect\n", kName, or_empty(id),
                   or_empty(serial));
        deselect_video_device();
        // As with audio, a search without a match is still an announcement handled, and returns
        // true.
        return true;
    }
    // The host's id has to be on the device before the version check below reads it back with
    // get_device_id.
    chosen->set_device_id(active_video_id_);
    select_video_device(chosen);
    const std::string version = chosen->get_headset_version();
    plugin_log("ZadudadOzezor: %s: switch the device, version %s. \n", kName, version.c_str());
    chosen->set_register(registered_);
    plugin_log("ZadudadOzezor: %s: active video device set to [%s]\n", kName, chosen->get_usb_serial().c_str());
    if (get_device_mgr_mode() == 1 && !getFeatureFlag(kToggleMultipleUpgrade)) {
        // Without a version there is nothing to compare yet, so the device is only marked. With
        // one, the mark is cleared first and the check runs right away.
        if (version.empty()) {
            chosen->set_upgrade_check_pending(true);
            plugin_log("ZadudadOzezor: %s: upgrade check pending for version is empty \n", kName);
        } else {
            chosen->set_upgrade_check_pending(false);
            const std::string device_id = chosen->get_device_id();
            const std::string model = chosen->get_model_name();
            check_version(device_id.c_str(), model.c_str(), version.c_str());
        }
    }
    return true;
}

// ---- matching ----------------------------------------------------------------------------------

bool device_mgr::setAudioDeviceByDeviceName()
{
    constexpr const char* kName = "headset_plugin::device_mgr::setAudioDeviceByDeviceName";
    std::lock_guard lock(device_mutex_);
    const std::string& name = active_device_name_;
    const std::string& id = active_device_id_cache_;
    plugin_log("ZadudadOzezor: %s: enter: id=%s\n", kName, id.c_str());
    // Leaves before the active device is touched. The serial search has the same test, so such a
    // name ends both attempts.
    if (contains_text(name, "Headphones") && below_headphones_build()) {
        plugin_log("ZadudadOzezor: %s: ignoring device with headphones identifier\n", kName);
        return false;
    }
    if (active_device_) {
        const std::string old_id = active_device_->get_device_id();
        if (!old_id.empty()) {
            // Returning true without a switch still counts as a match: setAudioDevice goes on to
            // report the device as added.
            if (is_still_active(old_id, id, kName)) {
                return true;
            }
            plugin_log("ZadudadOzezor: %s: post disconnected inventory for previous active device, device_id=%s\n",
                       kName, old_id.c_str());
            // The old device is signed off before the search, with the id it was active under. The
            // report is skipped when there is no management object.
            active_device_->set_active(false);
            if (auto mgmt = get_mgmt_mgr()) {
                mgmt->post_active_analytics(old_id, active_device_->get_headset_serial(), false);
            }
        }
    }

    std::shared_ptr<device> chosen;
    for (const auto& [key, candidate] : varen_devices_) {
        const std::string model = candidate->get_model_name();
        const std::string friendly = candidate->get_friendly_name();
        const std::string product = candidate->get_product_name();
        plugin_log("ZadudadOzezor: %s: active_device_name_: %s, device_model: %s\n", kName, name.c_str(),
                   model.c_str());
        // Friendly and product name are compared both ways, because either side may be the longer
        // text: "Headset (Varen X)" contains "Varen X", and a short host name may be part of a
        // longer product name.
        bool matched = contains_text(name, model) || contains_text(model, id) || contains_text(name, friendly) ||
                       contains_text(friendly, name) || contains_text(name, product) || contains_text(product, name);
        plugin_log("ZadudadOzezor: %s: iterating over device list for initial match\n", kName);
        // The base model: what follows "Varen 28" and a separator in the model name.
        if (!matched && !model.empty() && contains_text(name, "Varen 28") && model.size() >= 10) {
            // The size test above keeps substr(10) from throwing on a shorter model name.
            matched = contains_text(name, model.substr(10));
        }
        plugin_log("ZadudadOzezor: %s: start checking if it's a Ombrel\n", kName);
        if (!matched && !name.empty()) {
            const std::string headset_serial = candidate->get_headset_serial();
            plugin_log("ZadudadOzezor: %s: iterating over device list attempt secondary match\n", kName);
            // For a name with "470-123" in it, "123" is looked for in the headset serial. The next
            // step does the same with the id, for names that carry no marker.
            matched = contains_text(headset_serial, after_470(name));
        }
        if (!matched && !id.empty()) {
            const std::string headset_serial = candidate->get_headset_serial();
            plugin_log("ZadudadOzezor: %s: iterating over device list attempt third match\n", kName);
            matched = contains_text(headset_serial, after_470(id));
        }
        // A text match of another kind does not end the search; the walk goes on to the next
        // accessory.
        if (matched && audio_capable(*candidate)) {
            chosen = candidate;
            break;
        }
    }
    if (!chosen) {
        return false;
    }
    // The id comes first: the analytics below read it back from the device, and the next
    // announcement is compared with it in is_still_active.
    chosen->set_device_id(id);
    active_device_ = chosen;
    chosen->set_active(true);
    chosen->set_register(registered_);
    plugin_log("ZadudadOzezor: %s: switch the device, send inventory, version %s. \n", kName,
               chosen->get_headset_version().c_str());
    track(active_device_);
    // Without a protocol object the device is selected all the same; only the analytics and the
    // settings notice are left out.
    if (chosen->get_base_device()) {
        post_select_analytics(chosen);
        notify_settings_ready_of(chosen);
    }
    return true;
}

bool device_mgr::setAudioDeviceByDeviceSerial()
{
    constexpr const char* kName = "headset_plugin::device_mgr::setAudioDeviceByDeviceSerial";
    std::lock_guard lock(device_mutex_);
    const std::string& name = active_device_name_;
    const std::string& id = active_device_id_cache_;
    const std::string& serial = active_device_serial_;
    plugin_log("ZadudadOzezor: %s: enter \n", kName);
    // The id is what this search stores on the device and compares later, so without one it does
    // not start, even if a serial is known.
    if (id.empty()) {
        return false;
    }
    if (contains_text(name, "Headphones") && below_headphones_build()) {
        plugin_log("ZadudadOzezor: %s: ignoring device with headphones identifier\n", kName);
        return false;
    }
    // An active device with an empty id never counts as still active here, because the new id is
    // known to be non-empty; it is marked inactive like any other.
    if (active_device_) {
        const std::string old_id = active_device_->get_device_id();
        if (is_still_active(old_id, id, kName)) {
            return true;
        }
        active_device_->set_active(false);
    }

    std::shared_ptr<device> first;
    for (const auto& [key, candidate] : varen_devices_) {
        plugin_log("ZadudadOzezor: %s: active_device_id_cache_: %s, device_serial: %s\n", kName, id.c_str(),
                   key.c_str());
        const std::string device_model = candidate->get_device_model();
        const std::string headset_serial = candidate->get_headset_serial();
        const std::string friendly = candidate->get_friendly_name();
        // The map key is tried in the id as stored and in upper case, since the host may write ids
        // in capitals; the serial is searched for the stored form only.
        if (contains_text(id, key) || contains_text(id, to_upper(key)) || contains_text(serial, key) ||
            contains_text(id, device_model) || contains_text(name, device_model) ||
            contains_text(id, headset_serial) || contains_text(serial, headset_serial) ||
            contains_text(name, friendly)) {
            first = candidate;
            break;
        }
    }
    // The walk ended at the first text match of whatever kind. If that one is not of kind 1 or 3
    // the answer is false, and active_device_ keeps its value.
    if (!first || !audio_capable(*first)) {
        return false;
    }
    first->set_device_id(id);
    active_device_ = first;
    first->set_active(true);
    if (first->get_base_device()) {
        post_select_analytics(first);
        notify_settings_ready_of(first);
    } else {
        plugin_log("ZadudadOzezor: %s: invalid base_device pointer, unable to post analytics\n", kName);
    }
    plugin_log("ZadudadOzezor: %s: switch the device, version %s. \n", kName, first->get_headset_version().c_str());
    track(active_device_);
    first->set_register(registered_);
    return true;
}

void device_mgr::post_select_analytics(const std::shared_ptr<device>& chosen)
{
    // Selections are reported in mode 1 only; in other modes the switch goes ahead without a
    // report.
    if (get_device_mgr_mode() != 1) {
        return;
    }
    if (auto mgmt = get_mgmt_mgr()) {
        mgmt->post_active_analytics(chosen->get_device_id(), chosen->get_headset_serial(), true);
    }
}

void device_mgr::notify_settings_ready_of(const std::shared_ptr<device>& chosen)
{
    auto protocol = chosen->get_base_device();
    // If the settings are not ready yet nothing is sent from here, and no later notice is
    // arranged.
    if (protocol && protocol->is_setting_ready()) {
        notify_ui_settings_ready();
    }
}

bool device_mgr::matches_active_audio_device(const std::shared_ptr<device>& candidate)
{
    constexpr const char* kName = "headset_plugin::device_mgr::matches_active_audio_device";
    std::lock_guard lock(device_mutex_);
    const std::string& name = active_device_name_;
    const std::string& id = active_device_id_cache_;
    const std::string& serial = active_device_serial_;
    plugin_log("ZadudadOzezor: %s: enter: name=%s, device_id=%s, serial=%s\n", kName, name.c_str(), id.c_str(),
               serial.c_str());
    // Before the first announcement, or after one with three empty strings, there is nothing to
    // compare with, so no accessory counts as the active one.
    if (name.empty() && id.empty() && serial.empty()) {
        plugin_log("ZadudadOzezor: %s: no audio device cached, exit", kName);
        return false;
    }
    if (!candidate) {
        plugin_log("ZadudadOzezor: %s: invalid audio device_ptr, exit", kName);
        return false;
    }
    const std::string usb_serial = candidate->get_usb_serial();
    const std::string device_model = candidate->get_device_model();
    const int vendor = candidate->get_vendor_id();
    const int product = candidate->get_product_id();
    // Only a test, which changes neither the candidate nor the active pointer. The vendor and
    // product pair is tried when both numbers are known; a 0 in either leaves it out.
    return contains_text(id, usb_serial) || contains_text(serial, usb_serial) || contains_text(id, device_model) ||
           contains_text(name, device_model) ||
           (vendor != 0 && product != 0 && contains_text(id, vid_pid_pair(vendor, product)));
}

bool device_mgr::matches_active_video_device(const std::shared_ptr<device>& candidate)
{
    constexpr const char* kName = "headset_plugin::device_mgr::matches_active_video_device";
    std::lock_guard lock(device_mutex_);
    const std::string& name = active_video_name_;
    const std::string& id = active_video_id_;
    const std::string& serial = active_video_serial_;
    plugin_log("ZadudadOzezor: %s: enter: active_name: [%s], active_id: [%s], active_serial: [%s]\n", kName,
               name.c_str(), id.c_str(), serial.c_str());
    if (!candidate) {
        plugin_log("ZadudadOzezor: %s: device is null\n", kName);
        return false;
    }
    if (name.empty() && id.empty() && serial.empty()) {
        plugin_log("ZadudadOzezor: %s: no video device cached, exit\n", kName);
        return false;
    }
    const std::string usb_serial = candidate->get_usb_serial();
    const std::string device_model = candidate->get_device_model();
    const int vendor = candidate->get_vendor_id();
    const int product = candidate->get_product_id();
    // As for audio, but the id may also carry the two numbers in the form vid_pid_path builds. The
    // kind is not looked at here; setVideoDevice does that before it asks.
    return contains_text(id, usb_serial) || contains_text(serial, usb_serial) || contains_text(id, device_model) ||
           contains_text(name, device_model) ||
           (vendor != 0 && product != 0 &&
            (contains_text(id, vid_pid_pair(vendor, product)) || contains_text(id, vid_pid_path(vendor, product))));
}

// ---- selecting ---------------------------------------------------------------------------------

void device_mgr::deselect_audio_device()
{
    std::lock_guard lock(device_mutex_);
    if (!active_device_) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: deselecting active AUDIO device \n",
               "headset_plugin::device_mgr::deselect_audio_device");
    // Has to run while active_device_ is still set, because update_headset_state takes its target
    // from there. After the reset the headset would not get its state 0.
    update_headset_state(0);
    active_device_->set_active(false);
    // Untracked before the reset, while the pointer still names the device; the track call
    // afterwards is given the empty pointer.
    untrack(active_device_);
    active_device_.reset();
    track(active_device_);
}

void device_mgr::deselect_video_device()
{
    std::lock_guard lock(device_mutex_);
    if (!active_video_device_) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: deselecting active VIDEO device \n",
               "headset_plugin::device_mgr::deselect_video_device");
    // Unlike the audio side, no call state is sent to the device first.
    active_video_device_->set_active(false);
    untrack(active_video_device_);
    active_video_device_.reset();
    track(active_video_device_);
}

void device_mgr::select_audio_device(const std::shared_ptr<device>& chosen)
{
    std::lock_guard lock(device_mutex_);
    // Deselecting comes first: if `chosen` is the device already active, set_active(false) is
    // followed by true and it ends up active. `chosen` is a reference, so it may not be
    // active_device_ itself, which the deselect empties.
    deselect_audio_device();
    active_device_ = chosen;
    chosen->set_active(true);
    notify_settings_ready_of(chosen);
    plugin_log("ZadudadOzezor: %s: switch the device, version %s. \n",
               "headset_plugin::device_mgr::select_audio_device", chosen->get_headset_version().c_str());
    track(active_device_);
}

void device_mgr::select_video_device(const std::shared_ptr<device>& chosen)
{
    std::lock_guard lock(device_mutex_);
    // Same order and same rule as for audio: setVideoDevice passes a pointer of its own, which
    // keeps the device alive when it is selected again.
    deselect_video_device();
    chosen->set_active(true);
    active_video_device_ = chosen;
    notify_settings_ready_of(chosen);
    track(active_video_device_);
}

std::shared_ptr<device> device_mgr::get_active_device()
{
    std::lock_guard lock(device_mutex_);
    // The audio device goes before the video device when both are set; the result is null only
    // when neither is.
    if (active_device_) {
        return active_device_;
    }
    if (active_video_device_) {
        return active_video_device_;
    }
    plugin_log("ZadudadOzezor: %s: return null device\n", "headset_plugin::device_mgr::get_active_device");
    return nullptr;
}

// ---- commands to the active headset ------------------------------------------------------------

void device_mgr::update_headset_state(int state)
{
    constexpr const char* kName = "headset_plugin::device_mgr::update_headset_state";
    plugin_log("ZadudadOzezor: %s: enter, headsetState=%d\n", kName, state);
    // The pointer is copied under the lock and used after it, so the device stays alive even if
    // another thread deselects it meanwhile.
    std::shared_ptr<device> active;
    {
        std::lock_guard lock(device_mutex_);
        active = active_device_;
    }
    if (!active) {
        plugin_log("ZadudadOzezor: %s: no active varen headset\n", kName);
        return;
    }
    active->hid_headset_set_state(state);
    // The state itself goes to an active device of any make; the callback is for Varen devices
    // only.
    if (!active->is_varen_device()) {
        return;
    }
    std::function<void(const char*, int)> callback;
    {
        // deselect_audio_device calls this with device_mutex_ held, so the order is device_mutex_
        // first, then call_end_mutex_; taking them the other way round elsewhere could deadlock.
        // On that path the callback also runs under device_mutex_. The callback is copied so that
        // call_end_mutex_ is free while it runs.
        std::lock_guard lock(call_end_mutex_);
        callback = call_end_callback_;
    }
    if (callback) {
        // Product 23 is reported by the serial of the headset, the others by the serial of the USB
        // device.
        const std::string serial =
            active->get_product_id() == 23 ? active->get_headset_serial() : active->get_usb_serial();
        callback(serial.c_str(), state);
    }
}

void device_mgr::headset_set_mute(int mute)
{
    constexpr const char* kName = "headset_plugin::device_mgr::headset_set_mute";
    plugin_log("ZadudadOzezor: %s: enter mute=%s\n", kName, mute != 0 ? "true" : "false");
    std::shared_ptr<device> active;
    {
        std::lock_guard lock(device_mutex_);
        active = active_device_;
    }
    if (!active) {
        plugin_log("ZadudadOzezor: %s: no active varen headset\n", kName);
        return;
    }
    // Sent to an active device of any make, outside the lock.
    active->hid_headset_set_mute(mute);
}

void device_mgr::get_headset_stat(char* buffer, int* length)
{
    std::shared_ptr<device> active;
    {
        std::lock_guard lock(device_mutex_);
        active = active_device_;
    }
    // If `length` is null, nothing is active or the device is of another make, buffer and length
    // stay as the caller left them, and no error is returned.
    if (length != nullptr && active && active->is_varen_device()) {
        active->get_metrics_text(buffer, *length);
    }
}

int device_mgr::request_headset_log(const std::string& serial, const std::string& path, int option)
{
    // An empty serial means the active headset; with none active, or one of another make, the
    // result is -1.
    if (serial.empty()) {
        std::shared_ptr<device> active;
        {
            std::lock_guard lock(device_mutex_);
            active = active_device_;
        }
        return active && active->is_varen_device() ? active->request_headset_log(path, option) : -1;
    }

    // Several devices can answer to one serial: the headset over USB, over Bluetooth, and the
    // adapter it is paired with. The headset itself is asked first.
    std::shared_ptr<device> usb;
    std::shared_ptr<device> bluetooth;
    std::shared_ptr<device> adapter;
    {
        std::lock_guard lock(device_mutex_);
        for (const auto& [key, candidate] : varen_devices_) {
            // A device answers to the serial by its map key or by its headset serial, which is how
            // an adapter is found under the serial of its headset.
            if (key != serial && candidate->get_headset_serial() != serial) {
                continue;
            }
            // The adapter test comes first, so an adapter is never taken for the headset. In each
            // group the first one in map order is kept.
            if (contains_text(candidate->get_product_name(), "Adapter")) {
                if (!adapter) {
                    adapter = candidate;
                }
            } else if (candidate->is_bt_hid()) {
                if (!bluetooth) {
                    bluetooth = candidate;
                }
            } else if (!usb) {
                usb = candidate;
            }
        }
    }
    // Asked after the lock is released, on pointers that keep the devices alive. USB goes before
    // Bluetooth when the headset is connected both ways.
    if (usb) {
        return usb->request_headset_log(path, option);
    }
    if (bluetooth) {
        return bluetooth->request_headset_log(path, option);
    }
    if (adapter) {
        plugin_log("ZadudadOzezor: %s: the zib only", "headset_plugin::device_mgr::request_headset_log");
        // An adapter alone is not asked for a log: status 3 is reported for the serial, and the
        // call still returns -1.
        reportLogFecthStatus(serial, adapter->get_model_name(), 3);
    }
    return -1;
}

void device_mgr::ruvo_control_command(const std::string& device_id, const std::string& product,
                                      const std::string& serial, const std::string& command)
{
    // Targets are gathered under the lock and addressed after it, so sending does not hold up
    // other threads. The shared pointers keep the protocol objects alive if a device leaves the
    // map in between.
    std::vector<std::shared_ptr<base_device>> addressed;
    {
        std::lock_guard lock(device_mutex_);
        for (const auto& [key, candidate] : varen_devices_) {
            const std::string id = candidate->get_device_id();
            const std::string model = candidate->get_model_name();
            const std::string headset_serial = candidate->get_headset_serial();
            // One agreeing field is enough, so a command may go to several devices, for example to
            // all of one model. Empty values never agree: a device without an id is not addressed
            // by an empty device_id.
            const bool named = (!id.empty() && id == device_id) || (!model.empty() && model == product) ||
                               (!headset_serial.empty() && headset_serial == serial) ||
                               (!headset_serial.empty() && !serial.empty() && key == serial);
            auto protocol = candidate->get_base_device();
            if (named && protocol) {
                addressed.push_back(std::move(protocol));
            }
        }
    }
    for (const auto& protocol : addressed) {
        protocol->send_control_message(command);
    }
}

} // namespace headset_plugin

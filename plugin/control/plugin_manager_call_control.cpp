// The host's call events and the headset's call keys. The host tells the plug-in about its calls
// and its active audio device; the call-state manager folds the calls into the headset's LED byte,
// which goes to the active headset only; a headset key becomes a request to the host's call
// controller. Host objects are held weakly and locked for each call, so one that has gone is
// never called.

#include "control/call_state.h"
#include "control/flat_device_api.h"
#include "control/plugin_log.h"
#include "control/plugin_manager.h"
#include "control/services/mgmt_service.h"

#include <cstring>

namespace plugin_control {

namespace {

// synHeadsetState writes this setting and reportDoNotDisturbChange reads it back.
// PluginManager::setDoNotDisturb uses the literal 10 for the same setting, so the two must change
// together.
constexpr int kDoNotDisturbSetting = 10;
constexpr int kHeadsetStatBufferSize = 1024;

} // namespace

int forwardKeyEvent(std::uint16_t keycode, const std::string& serial)
{
    // The local shared pointer keeps the manager alive until the key is handled, even if another
    // thread drops the singleton meanwhile.
    if (auto manager = currentPluginManager()) {
        manager->handleKeyEvent(keycode, serial);
    }
    return 0;
}

// Audio is tried before video, and the first match wins. With the active audio id "ab12", the host
// id "usb-ab12-0" matches, while "ab1" does not, because the active id must lie whole inside the
// host's id.
bool PluginManager::is_active_device(const std::string& device_id)
{
    constexpr const char* kName = "plugin_control::PluginManager::is_active_device";
    const std::string audio = get_active_audio_device_id();
    const std::string video = get_active_video_device_id();
    if (device_id.empty() || (audio.empty() && video.empty())) {
        plugin_log("ZadudadOzezor: %s: device id is empty or no active audio and video device\n", kName);
        return false;
    }
    // The empty check is needed because find of an empty string succeeds at position 0: with only
    // a video device active, every host id would otherwise pass as the audio device.
    if (!audio.empty() && device_id.find(audio) != std::string::npos) {
        plugin_log("ZadudadOzezor: %s: device_id=%s, this is active device:%s\n", kName, device_id.c_str(),
                   audio.c_str());
        return true;
    }
    if (!video.empty() && device_id.find(video) != std::string::npos) {
        plugin_log("ZadudadOzezor: %s: device_id=%s, active device:%s\n", kName, device_id.c_str(), video.c_str());
        return true;
    }
    plugin_log("ZadudadOzezor: %s: device_id=%s, active device:%s, active video:%s\n", kName, device_id.c_str(),
               audio.c_str(), video.c_str());
    return false;
}

bool PluginManager::setAudioDevice(const std::string& device_id, const std::string& device_name,
                                   const std::string& serial_number)
{
    plugin_log("ZadudadOzezor: %s: device_id=%s, device_name=%s, serial=%s\n", "plugin_control::PluginManager::setAudioDevice",
               device_id.c_str(), device_name.c_str(), serial_number.c_str());
    if (isPluginStopping()) {
        return false;
    }
    const bool selected = set_audio_device(device_id.c_str(), device_name.c_str(), serial_number.c_str());
    // A newly selected headset has not been told about calls already in progress, so the LED state
    // is pushed at once instead of waiting for the next call event.
    if (selected) {
        updateHeadsetLedState();
    }
    return selected;
}

bool PluginManager::reserved1()
{
    return false;
}

bool PluginManager::reserved2()
{
    return false;
}

void PluginManager::mute(const std::string& device_id, const std::string& cid)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::mute", cid.c_str());
    if (isPluginStopping()) {
        return;
    }
    // The mute state is recorded before the device check, so the call list stays right even when
    // the host names a device that is not active. Only the write to the headset depends on that
    // check, and a negative result means there is nothing to write.
    const int state = headset_ccm_->onMuteStateUpdate(true, cid);
    if (is_active_device(device_id) && state >= 0) {
        hid_headset_set_mute(state);
    }
}

void PluginManager::unmute(const std::string& device_id, const std::string& cid)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::unmute", cid.c_str());
    if (isPluginStopping()) {
        return;
    }
    const int state = headset_ccm_->onMuteStateUpdate(false, cid);
    if (is_active_device(device_id) && state >= 0) {
        hid_headset_set_mute(state);
    }
}

void PluginManager::createCall(const std::string& /*device_id*/, const std::string& cid, int direction)
{
    // The call enters the list with its first ringing or connect event.
    plugin_log("ZadudadOzezor: %s: cid=%s, call direction=%d\n", "plugin_control::PluginManager::createCall", cid.c_str(),
               direction);
}

// Stays apart from applyCallEvent because it passes the host's ringing value on, where the other
// events pass 0, and because it posts no call analytics.
void PluginManager::incomingCall(const std::string& device_id, const std::string& cid, int ringing)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", "plugin_control::PluginManager::incomingCall", cid.c_str());
    if (isPluginStopping()) {
        return;
    }
    headset_ccm_->onCallStateUpdate(headset_plugin::kCallAlerting, cid, ringing);
    if (is_active_device(device_id)) {
        updateHeadsetLedState();
    }
}

void PluginManager::applyCallEvent(const char* operation, const std::string& device_id, const std::string& cid,
                                   int state)
{
    plugin_log("ZadudadOzezor: %s: cid=%s\n", operation, cid.c_str());
    if (isPluginStopping()) {
        return;
    }
    // The call list must take the event before updateHeadsetLedState runs, since the LED byte is
    // worked out from that list; the other way round the headset would show the state before this
    // event.
    headset_ccm_->onCallStateUpdate(state, cid, 0);
    if (mgmt_) {
        mgmt_->post_active_analytics(device_id, state, cid);
    }
    // Calls on other devices still enter the list and the analytics above; only the LED write is
    // skipped for them.
    if (is_active_device(device_id)) {
        updateHeadsetLedState();
    }
}

void PluginManager::ringbackCall(const std::string& device_id, const std::string& cid)
{
    // The far end rings: the headset shows the call in use.
    applyCallEvent("plugin_control::PluginManager::ringbackCall", device_id, cid, headset_plugin::kCallConnected);
}

void PluginManager::connectCall(const std::string& device_id, const std::string& cid)
{
    applyCallEvent("plugin_control::PluginManager::connectCall", device_id, cid, headset_plugin::kCallConnected);
}

void PluginManager::holdCall(const std::string& device_id, const std::string& cid)
{
    applyCallEvent("plugin_control::PluginManager::holdCall", device_id, cid, headset_plugin::kCallHeld);
}

// Passes the same state as connectCall and ringbackCall, so the state alone does not tell a
// resumed call from a newly connected one.
void PluginManager::resumeCall(const std::string& device_id, const std::string& cid)
{
    applyCallEvent("plugin_control::PluginManager::resumeCall", device_id, cid, headset_plugin::kCallConnected);
}

void PluginManager::endCall(const std::string& device_id, const std::string& cid)
{
    applyCallEvent("plugin_control::PluginManager::endCall", device_id, cid, headset_plugin::kCallIdle);
}

// Leaves stat untouched when the device is not active or nothing was read, so the caller's earlier
// content survives.
void PluginManager::getHeadsetStat(const std::string& device_id, std::string& stat)
{
    constexpr const char* kName = "plugin_control::PluginManager::getHeadsetStat";
    plugin_log("ZadudadOzezor: %s:\n", kName);
    if (!is_active_device(device_id)) {
        return;
    }
    char buffer[kHeadsetStatBufferSize] = {};
    // Goes in as the room available, 1023 bytes, and comes back as the size read. The last byte of
    // the zeroed buffer is held back for the terminator.
    int size = kHeadsetStatBufferSize - 1;
    get_headset_stat(buffer, &size);
    if (size <= 0) {
        return;
    }
    // The buffer stays terminated: at most size - 1 bytes are ever written.
    plugin_log("ZadudadOzezor: %s: stat=%s\n", kName, buffer);
    // Copies up to the first zero byte or the reported size, whichever comes first: a size of 20
    // with a zero at index 12 gives 12 characters.
    stat.assign(buffer, strnlen(buffer, static_cast<std::size_t>(size)));
}

void PluginManager::callStateSync(const std::string& device_id, const std::vector<ICallInfo>& calls, int num_calls)
{
    constexpr const char* kName = "plugin_control::PluginManager::callStateSync";
    plugin_log("ZadudadOzezor: %s: device_id:[%s], calls.size:[%d], num_calls:[%d]\n", kName, device_id.c_str(),
               static_cast<int>(calls.size()), num_calls);
    headset_ccm_->populateCallState(device_id, calls, num_calls);
    // exchange returns the earlier value, so of several threads arriving together exactly one sees
    // false and goes on. The call list is handed over before this test, so the first push already
    // reflects it and later syncs still deliver their calls.
    if (call_state_synced_.exchange(true)) {
        return;
    }
    plugin_log("ZadudadOzezor: %s: sync up device state.\n", kName);
    synHeadsetState();
}

void PluginManager::updateHeadsetLedState()
{
    // The refresh has to come before the read, which would otherwise return the byte from before
    // the latest call change. A negative state is not sent.
    headset_ccm_->refreshHeadsetState();
    const int state = headset_ccm_->getHeadsetLedState();
    plugin_log("ZadudadOzezor: %s: headset_state=%d\n", "plugin_control::PluginManager::updateHeadsetLedState", state);
    if (state >= 0) {
        update_headset_state(state);
    }
}

void PluginManager::synHeadsetState()
{
    updateHeadsetLedState();
    const bool dnd = dnd_state_.load();
    plugin_log("ZadudadOzezor: %s: sync DND state [%d]\n", "plugin_control::PluginManager::synHeadsetState", dnd ? 1 : 0);
    set_control_setting(kDoNotDisturbSetting, dnd ? 1 : 0);
}

void PluginManager::handleKeyEvent(int keycode, const std::string& serial)
{
    constexpr const char* kName = "plugin_control::PluginManager::handleKeyEvent";
    plugin_log("ZadudadOzezor: %s: keycode = %d\n", kName, keycode);
    // Call actions and the join key name the active audio device, whichever device sent the key;
    // serial matters only for the do-not-disturb report.
    const std::string device_id = get_active_audio_device_id();
    std::string cid;
    // Without the call state no key can be translated, so the join and do-not-disturb codes are
    // dropped here as well.
    if (!headset_ccm_) {
        plugin_log("ZadudadOzezor: %s: call SM is not initialized = %d\n", kName, keycode);
        return;
    }
    const int action = headset_ccm_->keyEventNotify(cid, static_cast<short>(keycode));
    // Call actions come first. The two feature codes are looked at only when the call state has no
    // use for the key, so one key never leads to two requests.
    if (action != kActionIgnore) {
        plugin_log("ZadudadOzezor: %s: key = %s\n", kName, keyActionName(action));
        requestCallAction(action, device_id, cid);
        return;
    }
    if (keycode == headset_plugin::kKeyJoin) {
        if (auto controller = getPluginControl()) {
            controller->onSpecialKey(device_id, "");
        }
        return;
    }
    if (keycode == headset_plugin::kKeyDoNotDisturb) {
        reportDoNotDisturbChange(serial);
    }
}

void PluginManager::requestCallAction(int action, const std::string& device_id, const std::string& cid)
{
    // Locked once and held to the end of the method, so the host's controller cannot be destroyed
    // between the check and the call.
    auto controller = getPluginControl();
    if (!controller) {
        return;
    }
    switch (action) {
    case kActionAnswer:
        controller->answerCall(device_id, cid);
        return;
    case kActionEndCall:
        controller->endCall(device_id, cid);
        return;
    case kActionHoldCall:
        controller->holdCall(device_id, cid);
        return;
    case kActionResumeCall:
        controller->resumeCall(device_id, cid);
        return;
    case kActionRejectCall:
        controller->rejectCall(device_id, cid);
        return;
    case kActionMuteCall:
        controller->muteCall(device_id, cid, headset_ccm_->getMuteState(cid));
        return;
    case kActionUnmuteCall:
        controller->unmuteCall(device_id, cid, headset_ccm_->getMuteState(cid));
        return;
    default:
        return;
    }
}

void PluginManager::reportDoNotDisturbChange(const std::string& serial)
{
    auto config = getPluginConfig();
    if (!config) {
        return;
    }
    // The key event carries no value, only the news of a change, so the new setting is read from
    // the headset with this serial.
    const int value = get_control_setting(kDoNotDisturbSetting, serial);
    plugin_log("ZadudadOzezor: %s: DND state %d, DND response value %d, is SetDoNotDistub invoked %d\n",
               "plugin_control::PluginManager::handleKeyEvent", dnd_state_.load() ? 1 : 0, value,
               dnd_from_host_.load() ? 1 : 0);
    // A failed read also ends the wait for an echo, so the next readable report goes to the host.
    if (value < 0) {
        dnd_from_host_ = false;
        return;
    }
    // The host's own request comes back from the headset once; that echo is not news to the host.
    if (dnd_from_host_.exchange(false)) {
        return;
    }
    config->onDoNotDisturbChanged(value != 0);
}

} // namespace plugin_control

#pragma once

// Call-state arbitration: the host may have several calls at once, the headset has one set of
// call LEDs and one set of call keys. The manager keeps the host's calls in arrival order, folds
// them into the headset's LED byte, and decides which call a key press acts on and what it asks
// the host to do. It never talks to a device or to the host itself.
//
// Threads: host threads (call events, mute, call sync) and the HID reader threads (keys) call in
// concurrently; one mutex serialises everything, and nothing but logging runs under it.

#include "control/headset_cc.h"
#include "plugin_control/plugin_interfaces.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plugin_control {

// What a key press asks of the host's call controller. 8 to 11 are named but never produced.
enum key_action : int {
    kActionIgnore = 0,
    kActionAnswer = 1,
    kActionEndCall = 2,
    kActionHoldCall = 3,
    kActionResumeCall = 4,
    kActionRejectCall = 5,
    kActionMuteCall = 6,
    kActionUnmuteCall = 7,
    kActionNewCall = 8,
    kActionRedial = 9,
    kActionDial = 10,
    kActionJoinCall = 11,
};

// "Ignore", "Answer", ... as the logs name an action; unknown codes are "Ignore".
const char* keyActionName(int action);

} // namespace plugin_control

namespace headset_plugin {

// Call states as the host numbers them.
inline constexpr int kCallIdle = 0;
inline constexpr int kCallAlerting = 1;
inline constexpr int kCallConnected = 2;
inline constexpr int kCallHeld = 3;

// Key codes that are not call keys: the join button and a do-not-disturb change of the headset.
inline constexpr int kKeyJoin = 16;
inline constexpr int kKeyDoNotDisturb = 32;

class headset_ccm {
public:
    // One call event. A call enters the list on its first event with a non-zero state (except an
    // alert that is already withdrawn), changes state in place, and leaves it with state 0. Leaves
    // headset_state describing this event only: refresh before reading the LEDs.
    void onCallStateUpdate(int state, const std::string& cid, int ringing);
    // The host muted or unmuted a call: the LED byte with the new mute bit, or -1 when no call has
    // that cid (nothing changes then).
    int onMuteStateUpdate(bool mute, const std::string& cid);
    // Replaces the call list with the host's view of its calls.
    void populateCallState(const std::string& device_id, const std::vector<plugin_control::ICallInfo>& calls,
                           int num_calls);
    // Rebuilds the headset state from the whole list; the last call decides the mute bit.
    void refreshHeadsetState();
    int getHeadsetLedState();
    // The action a key report asks for; cid becomes the call it applies to when there is one.
    int keyEventNotify(std::string& cid, short report_value);
    // 2 for the join key, 1 for a do-not-disturb change, 0 otherwise.
    static int specialKeyEvent(int keycode);
    // The mute flag of the first call with that cid; false when there is none.
    bool getMuteState(const std::string& cid);

    // A copy of the call list, for whoever needs to see what the headset is shown.
    std::vector<plugin_control::ICallInfo> calls() const;

private:
    // The first call with this cid, or the end of the list. Called under mutex_.
    std::vector<std::shared_ptr<plugin_control::ICallInfo>>::iterator findCall(const std::string& cid);
    // The first call in this state, or null. Called under mutex_.
    std::shared_ptr<plugin_control::ICallInfo> firstInState(int state) const;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<plugin_control::ICallInfo>> call_list_; // guarded by mutex_, arrival order
    headset_cc headset_cc_;                                             // guarded by mutex_
};

} // namespace headset_plugin

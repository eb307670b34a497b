/*
 * Applies call events to a list of shared call records and to headset_cc_, and answers key reports
 * by searching that list by state. onCallStateUpdate leaves only its own event in headset_cc_, and
 * populateCallState changes only the list, so after either one refreshHeadsetState must run before
 * getHeadsetLedState for the LEDs to show all calls. Methods that take mutex_ must not call one
 * another, because std::mutex is not recursive; the shared lookups findCall and firstInState
 * therefore take no lock and rely on the caller's.
 */
#include "control/call_state.h"

#include "control/plugin_log.h"

#include <algorithm>
#include <array>

namespace plugin_control {

const char* keyActionName(int action)
{
    // Indexed by the key_action value, so the order must follow that enum: 5 gives RejectCall, 6
    // gives muteCall.
    static constexpr std::array<const char*, 12> kNames = {
        "Ignore",     "Answer",   "EndCall",    "HoldCall", "ResumeCall", "RejectCall",
        "muteCall",   "unmuteCall", "NewCall",  "Redial",   "Dial",       "JoinCall",
    };
    // Tested while action is still signed: cast first, -1 would become a huge index. Both -1 and
    // 12 give "Ignore".
    if (action < 0 || action >= static_cast<int>(kNames.size())) {
        return kNames[0];
    }
    return kNames[static_cast<std::size_t>(action)];
}

} // namespace plugin_control

namespace headset_plugin {

using plugin_control::ICallInfo;

// The iterator dies with the next push_back, erase or clear on call_list_, so use it before
// changing the list.
std::vector<std::shared_ptr<ICallInfo>>::iterator headset_ccm::findCall(const std::string& cid)
{
    return std::find_if(call_list_.begin(), call_list_.end(),
                        [&](const std::shared_ptr<ICallInfo>& call) { return call->cid == cid; });
}

// The result shares the record with the list even though the method is const; keyEventNotify
// relies on this to flip the mute flag in place.
std::shared_ptr<ICallInfo> headset_ccm::firstInState(int state) const
{
    auto found = std::find_if(call_list_.begin(), call_list_.end(),
                              [&](const std::shared_ptr<ICallInfo>& call) { return call->state == state; });
    return found != call_list_.end() ? *found : nullptr;
}

void headset_ccm::onCallStateUpdate(int state, const std::string& cid, int ringing)
{
    constexpr const char* kName = "headset_plugin::headset_ccm::onCallStateUpdate";
    std::lock_guard lock(mutex_);
    plugin_log("ZadudadOzezor: %s: state = %d, cid = %s \n", kName, state, cid.c_str());
    // Comes before the lookup, so even an event that is ignored further down drops the previous
    // call state.
    headset_cc_.clearCallState();

    auto found = findCall(cid);
    if (found != call_list_.end()) {
        plugin_log("ZadudadOzezor: %s: found\n", kName);
        ICallInfo& call = **found;
        call.state = state;
        headset_cc_.addCallState(state);
        // With its record set to idle, firstInState(kCallAlerting) no longer picks this call, yet
        // a later event with the same cid and state 2 still finds and updates it instead of adding
        // a second record.
        if (state == kCallAlerting && ringing == 0) {
            // The alert was withdrawn; the record stays until the call ends.
            call.state = kCallIdle;
        } else if (state == kCallIdle) {
            // Ends the life of found and possibly of the record behind call, so neither may be
            // used after this.
            call_list_.erase(found);
        }
        return;
    }
    // Without this exit, the end of an unlisted call would add an idle record that no key press
    // could select.
    if (state == kCallIdle) {
        return;
    }
    if (state == kCallAlerting && ringing == 0) {
        plugin_log("ZadudadOzezor: %s: don't create for ALERTING off\n", kName);
        return;
    }
    auto created = std::make_shared<ICallInfo>();
    created->cid = cid;
    created->state = state;
    // Appending keeps arrival order, which decides the call firstInState picks when several share
    // a state.
    call_list_.push_back(std::move(created));
    headset_cc_.addCallState(state);
}

int headset_ccm::onMuteStateUpdate(bool mute, const std::string& cid)
{
    constexpr const char* kName = "headset_plugin::headset_ccm::onMuteStateUpdate";
    std::lock_guard lock(mutex_);
    auto found = findCall(cid);
    if (found == call_list_.end()) {
        if (call_list_.empty()) {
            plugin_log("ZadudadOzezor: %s: phantom mute from client \n", kName);
        } else {
            plugin_log("ZadudadOzezor: %s: mute on non-connected call, ignore. cid = %s\n", kName, cid.c_str());
        }
        return -1;
    }
    (*found)->mute = mute;
    // The flag is also kept in the record, so refreshHeadsetState can apply it again later.
    return headset_cc_.setMuteState(mute);
}

void headset_ccm::populateCallState(const std::string& device_id, const std::vector<ICallInfo>& calls,
                                    int num_calls)
{
    constexpr const char* kName = "headset_plugin::headset_ccm::populateCallState";
    std::lock_guard lock(mutex_);
    plugin_log("ZadudadOzezor: %s: device_id:[%s], calls.size:[%d], num_calls:[%d]\n", kName, device_id.c_str(),
               static_cast<int>(calls.size()), num_calls);
    if (!call_list_.empty()) {
        plugin_log("ZadudadOzezor: %s: call_list_ with size [%d] cleared\n", kName, static_cast<int>(call_list_.size()));
        call_list_.clear();
    }
    // num_calls is the host's own count; the vector is what is read.
    for (const ICallInfo& call : calls) {
        plugin_log("ZadudadOzezor: %s: cid:[%s], state:[%d], direction:[%d], mute:[%s]\n", kName, call.cid.c_str(),
                   call.state, call.direction, call.mute ? "true" : "false");
        // Each record is a copy, so later state and mute changes do not reach the host's vector.
        call_list_.push_back(std::make_shared<ICallInfo>(call));
    }
}

void headset_ccm::refreshHeadsetState()
{
    std::lock_guard lock(mutex_);
    headset_cc_.clearCallState();
    // Each pass overwrites the mute bit: a muted call followed by an unmuted one ends as unmuted.
    // An empty list never reaches setMuteState.
    for (const auto& call : call_list_) {
        headset_cc_.addCallState(call->state);
        headset_cc_.setMuteState(call->mute);
    }
}

int headset_ccm::getHeadsetLedState()
{
    std::lock_guard lock(mutex_);
    return headset_cc_.getHeadsetLedState();
}

int headset_ccm::keyEventNotify(std::string& cid, short report_value)
{
    using namespace plugin_control;
    std::lock_guard lock(mutex_);
    const int key = headset_cc_.keyEventNotify(report_value);
    // Writes cid only on a match; otherwise the caller's value stays. With A connected and B
    // alerting, key 0 ends A and key 4 answers B.
    auto choose = [&](int state) {
        auto call = firstInState(state);
        if (call) {
            cid = call->cid;
        }
        return call;
    };
    switch (key) {
    case 0:
        return choose(kCallConnected) ? kActionEndCall : kActionIgnore;
    case 1: {
        auto call = choose(kCallConnected);
        if (!call) {
            return kActionIgnore;
        }
        // Only the record changes; the LEDs follow once the host confirms with mute or unmute.
        call->mute = !call->mute;
        return call->mute ? kActionMuteCall : kActionUnmuteCall;
    }
    case 2:
        return choose(kCallAlerting) ? kActionAnswer : kActionIgnore;
    case 4:
        return choose(kCallAlerting) ? kActionAnswer : kActionHoldCall;
    case 8:
        return choose(kCallAlerting) ? kActionRejectCall : kActionIgnore;
    default:
        return kActionIgnore;
    }
}

int headset_ccm::specialKeyEvent(int keycode)
{
    switch (keycode) {
    case kKeyJoin:
        return 2;
    case kKeyDoNotDisturb:
        return 1;
    default:
        return 0;
    }
}

bool headset_ccm::getMuteState(const std::string& cid)
{
    std::lock_guard lock(mutex_);
    auto found = findCall(cid);
    return found != call_list_.end() && (*found)->mute;
}

std::vector<ICallInfo> headset_ccm::calls() const
{
    std::lock_guard lock(mutex_);
    // Copies the records, not the pointers, so the caller can read them after the lock is
    // released.
    std::vector<ICallInfo> copies;
    copies.reserve(call_list_.size());
    for (const auto& call : call_list_) {
        copies.push_back(*call);
    }
    return copies;
}

} // namespace headset_plugin

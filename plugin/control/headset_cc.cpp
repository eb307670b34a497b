/*
 * Turns the recorded kinds of call into an LED byte, and a raw key report into one key value. Call
 * states are added first, then getHeadsetLedState works the byte out afresh. Only the mute bit is
 * carried over from the last byte, so leds_state is an input as well as the result.
 */
#include "control/headset_cc.h"

#include "control/plugin_log.h"

namespace headset_plugin {

void headset_cc::addCallState(int call_state)
{
    switch (call_state) {
    case 1:
        headset_state |= kAlerting;
        return;
    case 2:
        headset_state |= kConnected;
        return;
    case 3:
        headset_state |= kHeld;
        return;
    default:
        return;
    }
}

void headset_cc::clearCallState()
{
    headset_state = 0;
}

int headset_cc::setMuteState(bool mute)
{
    mute_state = mute;
    if (mute) {
        leds_state |= kLedMute;
    } else {
        leds_state &= ~kLedMute;
    }
    return leds_state;
}

int headset_cc::getHeadsetLedState()
{
    constexpr const char* kName = "headset_plugin::headset_cc::getHeadsetLedState";
    plugin_log("ZadudadOzezor: %s: headset_state=%d \n", kName, static_cast<int>(headset_state));
    int leds = 0;
    if (headset_state != 0) {
        if (headset_state & kAlerting) {
            leds |= kLedRinging;
        }
        if (headset_state & kHeld) {
            leds |= kLedHold;
        }
        // A held call does not show while another call is in use.
        if (headset_state & kConnected) {
            leds |= kLedInUse;
            // Needs the held test to have run first. Alerting, connected and held together give
            // 0x06, or 0x0E when muted.
            leds &= ~kLedHold;
        }
        // The last byte supplies this bit, so the test must come before leds_state is overwritten.
        if (leds_state & kLedMute) {
            leds |= kLedMute;
        }
    }
    leds_state = leds;
    plugin_log("ZadudadOzezor: %s: leds_state=%d \n", kName, leds_state);
    return leds_state;
}

int headset_cc::keyEventNotify(short value)
{
    constexpr const char* kName = "headset_plugin::headset_cc::keyEventNotify";
    plugin_log("ZadudadOzezor: %s: keyReportValue: %d\n", kName, static_cast<int>(value));
    int normalised = -1;
    // Order decides when several bits are set: 12 gives 8, not 4. 18 has none of the three bits
    // and is not listed, so it stays -1.
    if (value & 0x01) {
        normalised = 1;
    } else if (value & 0x08) {
        normalised = 8;
    } else if (value & 0x04) {
        normalised = 4;
    } else if (value == 0 || value == 2 || value == 16 || value == 32) {
        normalised = value;
    } else {
        plugin_log("ZadudadOzezor: %s: Warning[read a invalid data: %d] \n", kName, static_cast<int>(value));
    }
    return normalised;
}

} // namespace headset_plugin

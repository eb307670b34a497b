#pragma once

// The headset's side of the host's calls, folded into one record: which kinds of call exist, the
// LED byte last computed for the headset, and the mute state. The call-state manager owns the one
// record of the plug-in and serialises every access to it; the record has no lock of its own.

#include <cstdint>

namespace headset_plugin {

class headset_cc {
public:
    // Bits of headset_state.
    static constexpr std::uint32_t kAlerting = 1;
    static constexpr std::uint32_t kConnected = 2;
    static constexpr std::uint32_t kHeld = 4;

    // Bits of leds_state.
    static constexpr int kLedInUse = 0x02;
    static constexpr int kLedRinging = 0x04;
    static constexpr int kLedMute = 0x08;
    static constexpr int kLedHold = 0x20;

    // ORs the bit of a call state (1 alerting, 2 connected, 3 held) into headset_state; other
    // states add nothing. Never clears a bit.
    void addCallState(int call_state);
    // Forgets the kinds of call; the LED byte and the mute state stay.
    void clearCallState();
    // Stores the mute state and sets or clears the mute bit of the LED byte; returns the LED byte.
    int setMuteState(bool mute);
    bool getMuteState() const { return mute_state; }

    // Computes the LED byte from headset_state, keeping the mute bit while any call exists, and
    // stores it.
    int getHeadsetLedState();
    // Normalises a key report value: 1, 8 or 4 by the first of those bits set, else 0, 2, 16 and 32
    // as they are; anything else is -1.
    int keyEventNotify(short value);

    std::uint32_t headset_state = 0;
    std::int32_t leds_state = 0;
    bool mute_state = false;
    std::int32_t spare = -1; // set at construction, read by nothing
};

} // namespace headset_plugin

// The headset's call record and the call-state manager: how the host's calls fold into the LED
// byte, how call events move a call through its states, and which call a key press acts on.

#include "control/call_state.h"
#include "control/headset_cc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using headset_plugin::headset_cc;
using headset_plugin::headset_ccm;
using plugin_control::ICallInfo;

// Sets only the id, the state and the mute flag. The other fields keep the defaults of ICallInfo,
// so a test that needs a direction assigns it afterwards.
ICallInfo call(const std::string& cid, int state, bool mute = false)
{
    ICallInfo info;
    info.cid = cid;
    info.state = state;
    info.mute = mute;
    return info;
}

// Flattens a call list into one string so that order, states and mute flags are compared at once.
// A held call 7 followed by a muted ringing call 8 gives "7:3 8:1m ". Each entry ends in a space,
// which the expected strings must carry too, and an empty list gives an empty string.
std::string describe(const std::vector<ICallInfo>& calls)
{
    std::string text;
    for (const auto& one : calls) {
        text += one.cid + ":" + std::to_string(one.state) + (one.mute ? "m" : "") + " ";
    }
    return text;
}

// ---- the record --------------------------------------------------------------------------------

TEST(HeadsetCallRecord, StartsIdleAndKeepsKindsOfCallAsBits)
{
    headset_cc record;
    EXPECT_EQ(record.headset_state, 0u);
    EXPECT_EQ(record.leds_state, 0);
    EXPECT_FALSE(record.getMuteState());
    EXPECT_EQ(record.spare, -1);

    // State n sets bit n - 1, so states 1 and 3 give 1 + 4 = 5.
    record.addCallState(1);
    record.addCallState(3);
    EXPECT_EQ(record.headset_state, 5u);
    // The bits are combined by OR and not added up: state 2 turns 5 into 7, and a second call in
    // the same state leaves it at 7.
    record.addCallState(2);
    record.addCallState(2);
    EXPECT_EQ(record.headset_state, 7u);
    for (int other : {0, 4, -1}) {
        record.addCallState(other);
    }
    EXPECT_EQ(record.headset_state, 7u) << "states without a bit add nothing";

    // The LED byte is written directly here, so 14 below is plainly 6 with the mute bit 8 added.
    // Clearing drops the kinds of call only, so mute survives it.
    record.leds_state = 6;
    record.setMuteState(true);
    record.clearCallState();
    EXPECT_EQ(record.headset_state, 0u);
    EXPECT_EQ(record.leds_state, 14) << "clearing the calls keeps the LED byte";
    EXPECT_TRUE(record.getMuteState());
}

TEST(HeadsetCallRecord, MuteTogglesOnlyTheMuteBit)
{
    headset_cc record;
    // The setter answers the LED byte as it stands after the change, here the mute bit 8 alone.
    EXPECT_EQ(record.setMuteState(true), 8);
    EXPECT_TRUE(record.getMuteState());

    // Starting from 6, mute on gives 6 + 8 = 14 and mute off gives 6 again. The other LED bits
    // must come through both changes unharmed.
    record.leds_state = 6;
    record.addCallState(2);
    EXPECT_EQ(record.setMuteState(true), 14);
    EXPECT_EQ(record.setMuteState(false), 6);
    EXPECT_FALSE(record.getMuteState());
    EXPECT_EQ(record.headset_state, 2u) << "mute never touches the kinds of call";
}

// One combination of call kinds with the LED byte it gives while unmuted. The loop adds the mute
// bit itself, so the table needs no muted rows.
struct LedCase {
    bool alerting;
    bool connected;
    bool held;
    int leds;
};

TEST(HeadsetCallRecord, LedByteFollowsTheKindsOfCall)
{
    // Alerting gives 0x04, connected 0x02 and held 0x20, but held shows only while nothing is
    // connected. That is why alerting plus held is 0x24, while all three together are 0x06 and not
    // 0x26.
    const LedCase cases[] = {
        {false, false, false, 0x00}, {true, false, false, 0x04}, {false, true, false, 0x02},
        {false, false, true, 0x20},  {true, true, false, 0x06},  {true, true, true, 0x06},
        {false, true, true, 0x02},   {true, false, true, 0x24},
    };
    for (const auto& c : cases) {
        for (bool mute : {false, true}) {
            // Kinds of call only accumulate in a record, so each combination needs a fresh one.
            headset_cc record;
            // Mute is set before any call is added, so the row without calls starts with bit 8 lit
            // and shows that working out the byte takes it away again.
            record.setMuteState(mute);
            if (c.alerting) {
                record.addCallState(1);
            }
            if (c.connected) {
                record.addCallState(2);
            }
            if (c.held) {
                record.addCallState(3);
            }
            // With no call the mute LED goes off too.
            const int expected = c.leds | (mute && c.leds != 0 ? 0x08 : 0);
            EXPECT_EQ(record.getHeadsetLedState(), expected)
                << "alerting " << c.alerting << " connected " << c.connected << " held " << c.held << " mute " << mute;
            // The getter also stores the byte it worked out. Later mute changes build on that
            // stored value.
            EXPECT_EQ(record.leds_state, expected);
        }
    }
}

TEST(HeadsetCallRecord, KeyReportValuesNormaliseByTheirFirstBit)
{
    // Bit 1 is looked at first, then 8, then 4, and the first one set decides: 9 gives 1, 12 gives
    // 8 and 6 gives 4. The values 2, 16 and 32 count only when they stand alone, so 18 (16 + 2)
    // and 48 (32 + 16) are invalid and give -1, as does any row with a higher bit alone.
    const std::pair<short, int> cases[] = {
        {0, 0},  {1, 1},  {3, 1},   {9, 1},  {8, 8},   {12, 8}, {4, 4},  {6, 4},
        {2, 2},  {16, 16}, {32, 32}, {18, -1}, {34, -1}, {48, -1}, {64, -1}, {-32768, -1},
    };
    headset_cc record;
    for (const auto& [value, normalised] : cases) {
        EXPECT_EQ(record.keyEventNotify(value), normalised) << value;
    }
}

// ---- call events -------------------------------------------------------------------------------

TEST(CallStateManager, CallEventsMoveCallsThroughTheirStates)
{
    // In the rows with state 1, ringing tells a new alert (1) from a withdrawn one (0). The rows
    // with other states pass 0.
    struct Step {
        int state;
        const char* cid;
        int ringing;
        std::string list; // the call list after the event
    };
    const Step steps[] = {
        {1, "1", 0, ""},               // a withdrawn alert for an unknown call creates nothing
        {0, "1", 0, ""},               // ending an unknown call does nothing
        {1, "1", 1, "1:1 "},           // ringing: appended
        {2, "2", 0, "1:1 2:2 "},       // an outgoing call in use: appended
        {3, "3", 0, "1:1 2:2 3:3 "},   // held: appended
        {1, "1", 0, "1:0 2:2 3:3 "},   // the alert is withdrawn: kept with state 0
        {1, "1", 1, "1:1 2:2 3:3 "},   // rings again
        {2, "3", 0, "1:1 2:2 3:2 "},   // resumed in place
        {0, "2", 0, "1:1 3:2 "},       // ended: removed, the rest keep their order
        {0, "1", 0, "3:2 "},
        {0, "3", 0, ""},
    };
    // One manager serves all the steps, so each row starts from the list the row before it left.
    // Moving or dropping a row changes what the later rows must expect.
    headset_ccm manager;
    for (const auto& step : steps) {
        manager.onCallStateUpdate(step.state, step.cid, step.ringing);
        EXPECT_EQ(describe(manager.calls()), step.list) << "state " << step.state << " cid " << step.cid;
    }
}

TEST(CallStateManager, LedsFollowTheWholeListOnlyAfterARefresh)
{
    headset_ccm manager;
    manager.onCallStateUpdate(2, "1", 0);
    manager.onCallStateUpdate(1, "2", 1);
    EXPECT_EQ(manager.getHeadsetLedState(), 0x04) << "after an event the state describes that event only";
    // Rebuilds the record from every call in the list: call 1 in use gives 0x02 and call 2 ringing
    // gives 0x04, together 0x06. Without this step only the latest event would show.
    manager.refreshHeadsetState();
    EXPECT_EQ(manager.getHeadsetLedState(), 0x06);

    // The call stays in the list with state 0, which has no bit, so only the 0x02 of call 1 is
    // left and the hook key finds no ringing call.
    manager.onCallStateUpdate(1, "2", 0); // the alert is withdrawn
    manager.refreshHeadsetState();
    EXPECT_EQ(manager.getHeadsetLedState(), 0x02);
    std::string cid;
    EXPECT_EQ(manager.keyEventNotify(cid, 2), plugin_control::kActionIgnore) << "a withdrawn alert is not answered";

    // Ending call 1 removes it, but the withdrawn call 2 is still listed. The LEDs go out because
    // no listed call has a bit, not because the list is empty.
    manager.onCallStateUpdate(0, "1", 0);
    manager.refreshHeadsetState();
    EXPECT_EQ(manager.getHeadsetLedState(), 0x00) << "an idle record lights nothing";
}

TEST(CallStateManager, MuteFollowsTheCallTheHostNamesAndTheLastCallAfterARefresh)
{
    headset_ccm manager;
    EXPECT_EQ(manager.onMuteStateUpdate(true, "1"), -1) << "no calls: a phantom mute";

    manager.onCallStateUpdate(2, "1", 0);
    manager.refreshHeadsetState();
    // Called for its effect: the record keeps the LED byte it works out, 0x02 here, and the mute
    // update below answers that byte with 0x08 added, 0x0A.
    manager.getHeadsetLedState();
    EXPECT_EQ(manager.onMuteStateUpdate(true, "9"), -1) << "an unknown call changes nothing";
    EXPECT_FALSE(manager.getMuteState("1"));
    EXPECT_EQ(manager.onMuteStateUpdate(true, "1"), 0x0A);
    EXPECT_TRUE(manager.getMuteState("1"));

    // Call 1 stays muted in the list, yet the refresh takes mute from the last call, which is not.
    // The held call shows no LED either while call 1 is connected.
    manager.onCallStateUpdate(3, "2", 0); // a second call, unmuted, last in the list
    manager.refreshHeadsetState();
    EXPECT_EQ(manager.getHeadsetLedState(), 0x02) << "the last call decides the mute bit";

    // The same rule the other way round: the last call is muted, so the connected 0x02 gains 0x08
    // although the connected call itself is not muted.
    manager.populateCallState("dev", {call("5", 2, false), call("6", 3, true)}, 2);
    manager.refreshHeadsetState();
    EXPECT_EQ(manager.getHeadsetLedState(), 0x0A);

    manager.populateCallState("dev", {}, 0);
    EXPECT_TRUE(manager.calls().empty()) << "an empty sync empties the list";
    manager.refreshHeadsetState();
    EXPECT_EQ(manager.getHeadsetLedState(), 0) << "no calls, no mute LED";
}

TEST(CallStateManager, SyncReplacesTheListWithTheHostsCopies)
{
    headset_ccm manager;
    // This call is not among the host's copies and has to be gone afterwards: a sync replaces the
    // list and does not merge into it.
    manager.onCallStateUpdate(1, "old", 1);
    std::vector<ICallInfo> calls = {call("7", 3), call("8", 1, true)};
    // describe() does not show the direction, so it is checked separately to prove that whole
    // records are taken over.
    calls[0].direction = 2;
    // The count of 5 disagrees with the two calls in the vector. The size of the list comes from
    // the vector.
    manager.populateCallState("dev", calls, 5);
    calls[0].state = 0; // the host's vector is copied, not kept
    const auto kept = manager.calls();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(describe(kept), "7:3 8:1m ");
    EXPECT_EQ(kept[0].direction, 2);
}

// ---- keys --------------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    std::vector<ICallInfo> calls;
    short report;
    int action;
    // Stays empty when the key is ignored, and also for the hold action, which names no call.
    std::string cid;
};

TEST(CallStateManager, KeysActOnTheFirstFittingCall)
{
    using namespace plugin_control;
    // Report 3 normalises to 1 and therefore mutes instead of answering, and 18 normalises to -1
    // and is ignored. Flash looks for a ringing call first and falls back to hold.
    const KeyCase cases[] = {
        {"end call ends the first connected", {call("1", 1), call("2", 2), call("3", 2)}, 0, kActionEndCall, "2"},
        {"end call without a connected call", {call("1", 1), call("2", 3)}, 0, kActionIgnore, ""},
        {"hook answers the first ringing", {call("1", 2), call("2", 1), call("3", 1)}, 2, kActionAnswer, "2"},
        {"hook on a held call only", {call("1", 3)}, 2, kActionIgnore, ""},
        {"mute key mutes the connected call", {call("1", 1), call("2", 2)}, 1, kActionMuteCall, "2"},
        {"mute key unmutes a muted call", {call("2", 2, true)}, 1, kActionUnmuteCall, "2"},
        {"mute key with no calls", {}, 1, kActionIgnore, ""},
        {"mute key with no connected call", {call("1", 1)}, 1, kActionIgnore, ""},
        {"bit 0x01 wins over the others", {call("1", 2)}, 3, kActionMuteCall, "1"},
        {"flash answers a ringing call", {call("1", 2), call("2", 1)}, 4, kActionAnswer, "2"},
        {"flash holds when nothing rings", {call("1", 3)}, 4, kActionHoldCall, ""},
        {"reject refuses the ringing call", {call("1", 2), call("2", 1)}, 8, kActionRejectCall, "2"},
        {"reject with nothing ringing", {call("1", 2)}, 8, kActionIgnore, ""},
        {"join is not a call key", {call("1", 1)}, 16, kActionIgnore, ""},
        {"do-not-disturb is not a call key", {call("1", 1)}, 32, kActionIgnore, ""},
        {"an invalid value", {call("1", 1)}, 18, kActionIgnore, ""},
    };
    for (const auto& c : cases) {
        // A mute key changes the call it acts on, so no manager is carried from one case to the
        // next.
        headset_ccm manager;
        manager.populateCallState("dev", c.calls, static_cast<int>(c.calls.size()));
        // Filled in by the manager. Starting empty makes an untouched id visible in the comparison
        // below.
        std::string cid;
        EXPECT_EQ(manager.keyEventNotify(cid, c.report), c.action) << c.name;
        EXPECT_EQ(cid, c.cid) << c.name;
    }
}

TEST(CallStateManager, MuteKeyChangesTheRecordButNotTheLedsUntilTheHostConfirms)
{
    headset_ccm manager;
    manager.onCallStateUpdate(2, "1", 0);
    manager.refreshHeadsetState();
    EXPECT_EQ(manager.getHeadsetLedState(), 0x02);

    std::string cid;
    // The press flips the mute flag of the listed call at once. The LED byte read below stays
    // 0x02, since neither a refresh nor a mute update from the host has reached the record.
    EXPECT_EQ(manager.keyEventNotify(cid, 1), plugin_control::kActionMuteCall);
    EXPECT_TRUE(manager.getMuteState("1"));
    EXPECT_EQ(manager.getHeadsetLedState(), 0x02);

    cid.clear();
    EXPECT_EQ(manager.keyEventNotify(cid, 1), plugin_control::kActionUnmuteCall) << "a second press toggles back";
    EXPECT_FALSE(manager.getMuteState("1"));
}

TEST(CallStateManager, SpecialKeysAndActionNames)
{
    // The two keys that call handling ignores, 16 for join and 32 for do-not-disturb, have codes
    // of their own here. A call key such as 2 gives 0.
    EXPECT_EQ(headset_ccm::specialKeyEvent(16), 2);
    EXPECT_EQ(headset_ccm::specialKeyEvent(32), 1);
    EXPECT_EQ(headset_ccm::specialKeyEvent(2), 0);

    // The position of a name is its action code, so the order must match the codes.
    const char* names[] = {"Ignore",     "Answer",   "EndCall", "HoldCall", "ResumeCall", "RejectCall",
                           "muteCall",   "unmuteCall", "NewCall", "Redial",   "Dial",       "JoinCall"};
    for (int action = 0; action < 12; ++action) {
        EXPECT_STREQ(plugin_control::keyActionName(action), names[action]);
    }
    // Codes on either side of the table fall back to "Ignore" and do not read outside it.
    EXPECT_STREQ(plugin_control::keyActionName(12), "Ignore");
    EXPECT_STREQ(plugin_control::keyActionName(-1), "Ignore");
}

} // namespace

// The host's call events and the headsets' call keys through the whole plug-in: real device
// objects on the simulated bus, filed with the device manager, a fake host that records what the
// plug-in asks of its call controller, and the LED reports each headset receives.

#include "registry_test_support.h"

#include "control/call_state.h"
#include "device/hid_access.h"
#include "device/telephony.h"
#include "device/tests/device_test_support.h"

#include <algorithm>
#include <map>

namespace {

using namespace registry_tests;
using device_tests::Bytes;
using device_tests::concat;
using headset_plugin::kPageTelephony;
using headset_plugin::kPageUpgrade;

// What the host's call controller was asked, as "answerCall <device id>|<cid>" lines.
class RecordingController : public plugin_fakes::FakeCallController {
public:
    void answerCall(const std::string& id, const std::string& cid) override { add("answerCall " + id + "|" + cid); }
    void endCall(const std::string& id, const std::string& cid) override { add("endCall " + id + "|" + cid); }
    void holdCall(const std::string& id, const std::string& cid) override { add("holdCall " + id + "|" + cid); }
    void resumeCall(const std::string& id, const std::string& cid) override { add("resumeCall " + id + "|" + cid); }
    void rejectCall(const std::string& id, const std::string& cid) override { add("rejectCall " + id + "|" + cid); }
    // The flag is recorded next to the ids, so a test sees both which method was called and which
    // mute state it was given.
    void muteCall(const std::string& id, const std::string& cid, bool state) override
    {
        add("muteCall " + id + "|" + cid + "|" + (state ? "1" : "0"));
    }
    void unmuteCall(const std::string& id, const std::string& cid, bool state) override
    {
        add("unmuteCall " + id + "|" + cid + "|" + (state ? "1" : "0"));
    }
    void onSpecialKey(const std::string& id, const std::string& cid) override { add("onSpecialKey " + id + "|" + cid); }

    // The call actions, without the device reports the registry makes.
    Lines actions() const
    {
        // Device reports reach the same recorder through the registry and may come from its worker
        // at any moment. Dropping them keeps comparisons with exact lists stable.
        Lines kept;
        for (const auto& line : lines()) {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // is a prefix test.
            if (line.rfind("onDevice", 0) != 0) {
                kept.push_back(line);
            }
        }
        return kept;
    }
};

// Records only the overload that carries a call id. The using declaration keeps the base class's
// other overloads visible, which the override would otherwise hide.
class CallAnalytics : public plugin_fakes::FakeMgmtMgr {
public:
    using FakeMgmtMgr::FakeMgmtMgr;
    using FakeMgmtMgr::post_active_analytics;
    void post_active_analytics(const std::string& device_id, int call_state, const std::string& call_id) override
    {
        // Posts may be made on a different thread from the one that reads them, so both sides take
        // the lock and posts() hands out a copy.
        std::lock_guard lock(mutex_);
        posts_.push_back(device_id + " " + std::to_string(call_state) + " " + call_id);
    }
    Lines posts() const
    {
        std::lock_guard lock(mutex_);
        return posts_;
    }

private:
    mutable std::mutex mutex_;
    Lines posts_; // guarded by mutex_
};

// Returns the same recording object from both getters, so the posts a test reads are those the
// plug-in made, whichever getter it used.
class CallAnalyticsService : public plugin_fakes::FakeMgmtService {
public:
    using FakeMgmtService::FakeMgmtService;
    std::shared_ptr<headset_plugin::mgmt_api> get_or_create_mgmt_mgr() override { return analytics; }
    std::shared_ptr<headset_plugin::mgmt_api> current_mgmt_mgr() override { return analytics; }
    std::shared_ptr<CallAnalytics> analytics = std::make_shared<CallAnalytics>();
};

// An accessory whose do-not-disturb control setting the headset holds itself.
class DndProtocol : public TestProtocol {
public:
    int set_config_setting(int id, int value) override
    {
        // Only setting 10 is stored and counted. Other settings are accepted with the same result
        // 1 but have no effect.
        if (id == 10) {
            dnd = value;
            ++dndWrites;
        }
        return 1;
    }
    // Settings other than 10 read as -1, so a read of the wrong one cannot pass for a state of 0
    // or 1.
    int get_config_setting(int id) override { return id == 10 ? dnd.load() : -1; }

    std::atomic<int> dnd{0};
    // Counts writes separately because writing 1 over 1 leaves dnd unchanged and could not be seen
    // otherwise.
    std::atomic<int> dndWrites{0};
};

// Runs the plug-in on a simulated HID bus, with recorders for the host's call actions and the call
// analytics. Tests drive the manager as the host would and send keys from the headset side, then
// compare the recorded actions and the LED bytes written to each simulated device.
class CallControl : public RegistryFixture {
protected:
    void SetUp() override
    {
        // The analytics service and the HID backend are put in place before the base fixture sets
        // up the plug-in, so that it never runs with the defaults.
        fakes.mgmt = analyticsService;
        headset_plugin::hid::set_hid_backend(bus);
        RegistryFixture::SetUp();
        // Can be read only after the base SetUp. Vendor reports carry this id, so leds() and
        // vendorKey() depend on it.
        appId = mgr->get_app_id();
        manager()->registerPluginControl(recorder);
    }

    void TearDown() override
    {
        // The plug-in goes down first and the backend is removed last, so devices that are closed
        // on the way still have their bus.
        RegistryFixture::TearDown();
        headset_plugin::hid::set_hid_backend(nullptr);
    }

    // A maker headset on its own hidraw node, its pages open, filed with the device manager. A
    // vendor headset speaks the maker's call-control report 34, a standard one reports 8 and 9.
    std::shared_ptr<headset_plugin::device> headset(const std::string& usb, bool vendor)
    {
        testing_support::SimHidIdentity identity;
        // The counter gives each headset a path of its own, so two headsets in one test do not
        // share a node.
        identity.path = "/dev/hidraw" + std::to_string(nodes++);
        identity.productId = 23;
        identity.serialNumber = usb;
        // The descriptor decides which kind of headset this is: the consumer page is built with or
        // without the vendor report, and is_varen_private() is checked against it below.
        auto sim = bus->add(identity, concat({device_tests::kTelephony, device_tests::consumerPage(vendor)}));
        auto made = std::make_shared<headset_plugin::device>(headset_plugin::kVarenVendorId, 23, "", usb, 0, appId);
        // Differs from the USB serial on purpose. Key events name a headset by this one, as in
        // "HS-B-HS", while host ids contain the USB serial "HS-B".
        made->set_headset_serial(usb + "-HS");
        // Opens each interface the descriptor yields. Usage page 0x0B is the HID telephony page;
        // anything else here is the consumer page and goes into the upgrade slot.
        for (const auto& info : sim->interfaces()) {
            made->set_device_handle(headset_plugin::hid::hid_open_interface(info),
                                    info.usagePage == 0x0B ? kPageTelephony : kPageUpgrade);
        }
        EXPECT_EQ(made->is_varen_private(), vendor);
        // Comes after the handles and serials are set, because adding the device can make it
        // active at once and send it its LED state.
        mgr->add_device(made);
        sims[usb] = sim;
        return made;
    }

    // The LED bytes the headset was sent, in order.
    std::vector<int> leds(const std::string& usb)
    {
        std::vector<int> bytes;
        // Two report layouts carry LEDs: report 9 has them in byte 1, and report 0x22 has them in
        // byte 5 after a four-byte application id. Writes of other kinds or shorter lengths are
        // skipped, so the result holds LED states only.
        for (const auto& written : sims.at(usb)->writes()) {
            if (written.size() >= 2 && written[0] == 9) {
                bytes.push_back(written[1]);
            } else if (written.size() >= 8 && written[0] == 0x22) {
                // The id is sent low byte first: 0x01020304 would appear as 04 03 02 01. The check
                // runs on every vendor write that a test looks at.
                EXPECT_EQ(Bytes(written.begin() + 1, written.begin() + 5),
                          (Bytes{static_cast<uint8_t>(appId), static_cast<uint8_t>(appId >> 8),
                                 static_cast<uint8_t>(appId >> 16), static_cast<uint8_t>(appId >> 24)}));
                bytes.push_back(written[5]);
            }
        }
        return bytes;
    }

    // Builds a key press in the layout of the vendor LED report: 0x22, the application id low byte
    // first, then the key code.
    Bytes vendorKey(uint8_t code) const
    {
        return {0x22, static_cast<uint8_t>(appId), static_cast<uint8_t>(appId >> 8), static_cast<uint8_t>(appId >> 16),
                static_cast<uint8_t>(appId >> 24), code};
    }

    // An accessory that keeps its do-not-disturb setting, filed with the device manager.
    std::shared_ptr<headset_plugin::device> dndHeadset(std::shared_ptr<DndProtocol> protocol)
    {
        // Made without a protocol object so that the test's own can be set in its place. This
        // happens before the device is added, so the manager never sees it without one.
        auto made = make(Accessory(26, "OB-1").headset("OB-HS").withoutProtocol());
        made->set_base_device(std::move(protocol));
        mgr->add_device(made);
        return made;
    }

    static plugin_control::ICallInfo call(const std::string& cid, int state, bool mute = false)
    {
        plugin_control::ICallInfo info;
        info.cid = cid;
        info.state = state;
        info.mute = mute;
        return info;
    }

    std::shared_ptr<testing_support::SimHidBackend> bus = std::make_shared<testing_support::SimHidBackend>(1s);
    // May use fakes, since base class members are constructed before those of this class.
    std::shared_ptr<CallAnalyticsService> analyticsService = std::make_shared<CallAnalyticsService>(fakes.journal);
    std::shared_ptr<RecordingController> recorder = std::make_shared<RecordingController>();
    // Keyed by USB serial, the name under which leds() and pushInput() callers look up a headset.
    std::map<std::string, std::shared_ptr<testing_support::SimHidDevice>> sims;
    std::uint32_t appId = 0;
    int nodes = 0;
};

// Each id contains a headset's USB serial, and this is what lets an announcement with it select
// that headset.
const std::string kIdA = "usb#HS-A#audio";
const std::string kIdB = "usb#HS-B#audio";

// ---- several headsets --------------------------------------------------------------------------

TEST_F(CallControl, CallsLightOnlyTheHeadsetTheHostTalksToAndOnlyItsKeysCount)
{
    auto a = headset("HS-A", false);
    auto b = headset("HS-B", true);
    ASSERT_TRUE(a->is_active()) << "the first headset is active until the host names one";

    ASSERT_TRUE(manager()->setAudioDevice(kIdB, "Headset B", ""));
    ASSERT_TRUE(b->is_active());
    ASSERT_FALSE(a->is_active());
    // A snapshot to compare with later, since arrival and deselection may each have written LEDs.
    // All bytes must be 0, and the list must not grow while the other headset has the calls.
    const std::vector<int> ledsOfA = leds("HS-A");
    EXPECT_EQ(std::count(ledsOfA.begin(), ledsOfA.end(), 0), static_cast<std::ptrdiff_t>(ledsOfA.size()))
        << "the first headset was only ever told that no call exists";
    manager()->incomingCall(kIdB, "7", 1);
    manager()->incomingCall("usb#elsewhere#audio", "8", 1); // a call on another device: listed, not shown
    manager()->connectCall(kIdB, "7");
    // Selection writes 0x00, the incoming call 0x04 and the connection 0x06, which is 0x02 for the
    // connected call plus 0x04 for call 8, still ringing. The incoming call on the other device
    // wrote nothing of its own.
    EXPECT_EQ(leds("HS-B"), (std::vector<int>{0x00, 0x04, 0x06})) << "the ringing second call still shows";
    EXPECT_EQ(leds("HS-A"), ledsOfA);

    // The inactive headset's key is dropped; the active one's flash key answers the ringing call.
    const Bytes reject = {8, 8};
    // Fed straight into the device instead of through the bus, so it has been handled before the
    // next key is sent. Had it counted, a rejectCall line would stand ahead of the answer.
    a->process_read(reject.data(), static_cast<int>(reject.size()));
    sims.at("HS-B")->pushInput(vendorKey(4));
    ASSERT_TRUE(recorder->waitFor("answerCall"));
    // The answer goes out under the active device's id, although call 8 was announced for another
    // device.
    EXPECT_EQ(recorder->actions(), (Lines{"answerCall " + kIdB + "|8"}));

    // The host moves its audio to the other headset: the call state follows it there.
    ASSERT_TRUE(manager()->setAudioDevice(kIdA, "Headset A", ""));
    std::vector<int> expectedOfA = ledsOfA;
    // One write of the complete current state, connected plus ringing, replaces the history that
    // the other headset was shown.
    expectedOfA.push_back(0x06);
    EXPECT_EQ(leds("HS-A"), expectedOfA);
    // Only the connection is posted, with state 2. Neither the two incoming calls nor the change
    // of headset adds an entry.
    EXPECT_EQ(analyticsService->analytics->posts(), (Lines{kIdB + " 2 7"}));
}

TEST_F(CallControl, KeyOfTheActiveHeadsetTravelsFromTheBusToTheHost)
{
    auto a = headset("HS-A", false);
    ASSERT_TRUE(manager()->setAudioDevice(kIdA, "Headset A", ""));
    manager()->incomingCall(kIdA, "3", 1);
    // Pushed through the bus and read asynchronously, so the test waits for the action before it
    // goes on.
    sims.at("HS-A")->pushInput({8, 2});
    ASSERT_TRUE(recorder->waitFor("answerCall"));
    // The recorder only notes the request. The test has to play the host and confirm the
    // connection, or the next key would still meet a ringing call.
    manager()->connectCall(kIdA, "3");
    sims.at("HS-A")->pushInput({8, 0});
    ASSERT_TRUE(recorder->waitFor("endCall"));
    manager()->endCall(kIdA, "3");

    EXPECT_EQ(recorder->actions(), (Lines{"answerCall " + kIdA + "|3", "endCall " + kIdA + "|3"}));
    // One byte per step: selected 0x00, ringing 0x04, connected 0x02, ended 0x00. The ringing bit
    // goes out when the call is connected.
    EXPECT_EQ(leds("HS-A"), (std::vector<int>{0x00, 0x04, 0x02, 0x00}));
    EXPECT_EQ(analyticsService->analytics->posts(), (Lines{kIdA + " 2 3", kIdA + " 0 3"}));
}

TEST_F(CallControl, MuteReachesTheHeadsetOnlyForAKnownCallOnTheActiveDevice)
{
    headset("HS-B", true);
    ASSERT_TRUE(manager()->setAudioDevice(kIdB, "Headset B", ""));
    // The call was never announced as incoming. Connecting is enough to list it, which is why the
    // next mute finds it.
    manager()->connectCall(kIdB, "1");
    manager()->mute(kIdB, "1");
    manager()->mute(kIdB, "9");                   // unknown call: nothing changes
    manager()->unmute("usb#elsewhere#audio", "1"); // another device: the call's flag only
    manager()->holdCall(kIdB, "1");
    // Six calls into the manager give four writes: selection 0x00, connection 0x02, mute 0x0A
    // (0x02 plus 0x08) and hold 0x20. The unknown call and the unmute on the other device write
    // nothing.
    EXPECT_EQ(leds("HS-B"), (std::vector<int>{0x00, 0x02, 0x0A, 0x20}));
}

// ---- keys to host actions ----------------------------------------------------------------------

struct KeyActionCase {
    // Used only as the failure message, since the cases run in one loop and would otherwise be
    // hard to tell apart.
    const char* name;
    // The complete call list the manager holds when the key arrives. The key's meaning depends on
    // it: key 2 answers with a ringing call and does nothing without one.
    std::vector<plugin_control::ICallInfo> calls;
    int keycode;
    std::string action; // "" when the host is not asked anything
};

TEST_F(CallControl, KeysBecomeTheHostsCallActions)
{
    headset("HS-B", true);
    ASSERT_TRUE(manager()->setAudioDevice(kIdB, "Headset B", ""));
    // In the mute rows the last field is the new state: an unmuted call gives muteCall with 1, a
    // muted one gives unmuteCall with 0. The flash and join rows end with an empty call id,
    // because those actions name no call.
    const KeyActionCase cases[] = {
        {"hook answers the ringing call", {call("5", 1)}, 2, "answerCall " + kIdB + "|5"},
        {"end call ends the connected call", {call("5", 2)}, 0, "endCall " + kIdB + "|5"},
        {"mute key mutes", {call("5", 2)}, 1, "muteCall " + kIdB + "|5|1"},
        {"mute key unmutes a muted call", {call("5", 2, true)}, 1, "unmuteCall " + kIdB + "|5|0"},
        {"flash holds with no call named", {call("5", 3)}, 4, "holdCall " + kIdB + "|"},
        {"reject refuses the ringing call", {call("5", 2), call("6", 1)}, 8, "rejectCall " + kIdB + "|6"},
        {"the join button", {}, 16, "onSpecialKey " + kIdB + "|"},
        {"hook with nothing ringing", {call("5", 2)}, 2, ""},
        {"an invalid key", {call("5", 1)}, 18, ""},
    };
    for (const auto& c : cases) {
        // Replaces the whole list, so calls from one case cannot influence the next, although all
        // cases share one manager.
        manager()->callStateSync(kIdB, c.calls, static_cast<int>(c.calls.size()));
        // The recorder keeps the lines of earlier cases, so only those added after this point are
        // compared.
        const size_t before = recorder->actions().size();
        manager()->handleKeyEvent(c.keycode, "HS-B-HS");
        const Lines actions = recorder->actions();
        const Lines added(actions.begin() + static_cast<std::ptrdiff_t>(before), actions.end());
        // An empty action must become an empty list. Lines holding one empty string would expect a
        // single blank line instead.
        EXPECT_EQ(added, c.action.empty() ? Lines{} : Lines{c.action}) << c.name;
    }
}

TEST_F(CallControl, WithoutAControllerTheKeyIsLoggedAndNothingIsCalled)
{
    headset("HS-B", true);
    ASSERT_TRUE(manager()->setAudioDevice(kIdB, "Headset B", ""));
    // Takes the recorder away again, so its empty list alone would prove little. The log line
    // shows that the key got as far as being understood as an answer.
    manager()->registerPluginControl(nullptr);
    manager()->incomingCall(kIdB, "5", 1);
    plugin_control::forwardKeyEvent(2, "HS-B-HS");
    EXPECT_TRUE(logger->contains("key = Answer"));
    EXPECT_TRUE(recorder->actions().empty());
    EXPECT_EQ(manager()->getPluginControl(), nullptr);
}

// ---- do-not-disturb ----------------------------------------------------------------------------

TEST_F(CallControl, DoNotDisturbEchoOfTheHostsRequestIsSwallowedOnce)
{
    auto protocol = std::make_shared<DndProtocol>();
    auto headsetWithDnd = dndHeadset(protocol);

    // No headset has this id, yet the setting arrives, so the request is not limited to a matching
    // device.
    manager()->setDoNotDisturb("any", 1);
    ASSERT_EQ(protocol->dnd.load(), 1);
    // The report carries no value, so the plug-in reads setting 10 back from the protocol object.
    // This first report after the host's request is taken as its echo and is not passed on.
    headsetWithDnd->handle_feature_report(32); // the headset confirms the host's change
    EXPECT_TRUE(host->starting("onDoNotDisturbChanged").empty());

    // Reports 1 again, the value the host asked for. It is passed on because the one expected echo
    // has been used up, not because the value differs.
    headsetWithDnd->handle_feature_report(32); // a later report is news
    protocol->dnd = 0;                          // the user turns it off on the headset
    headsetWithDnd->handle_feature_report(32);
    EXPECT_EQ(host->starting("onDoNotDisturbChanged"),
              (Lines{"onDoNotDisturbChanged 1", "onDoNotDisturbChanged 0"}));
    EXPECT_TRUE(logger->contains("DND state 1, DND response value 1, is SetDoNotDistub invoked 1"));
}

TEST_F(CallControl, DoNotDisturbEchoWaitsForAHostAndIsForgottenWhenTheValueCannotBeRead)
{
    auto protocol = std::make_shared<DndProtocol>();
    auto headsetWithDnd = dndHeadset(protocol);

    manager()->setDoNotDisturb("any", 1);
    // An empty weak pointer stands for a host that has gone away; the real one is set again two
    // steps later.
    manager()->setPluginConfig(std::weak_ptr<plugin_control::IPluginConfig>());
    headsetWithDnd->handle_feature_report(32); // no host: nothing read, the echo still expected
    manager()->setPluginConfig(host);
    // Still swallowed, which shows that the report without a host did not use up the expected
    // echo.
    headsetWithDnd->handle_feature_report(32);
    EXPECT_TRUE(host->starting("onDoNotDisturbChanged").empty());

    manager()->setDoNotDisturb("any", 1);
    // No headset has this serial, so there is nothing to read the value from, and the expected
    // echo is dropped. The next report is therefore passed on, although its value 1 is the one the
    // host set.
    plugin_control::forwardKeyEvent(32, "unknown-serial"); // the value cannot be read
    headsetWithDnd->handle_feature_report(32);
    EXPECT_EQ(host->starting("onDoNotDisturbChanged"), (Lines{"onDoNotDisturbChanged 1"}));
}

TEST_F(CallControl, FirstCallSyncPushesLedsAndDoNotDisturbOnce)
{
    auto protocol = std::make_shared<DndProtocol>();
    headset("HS-B", true);
    ASSERT_TRUE(manager()->setAudioDevice(kIdB, "Headset B", ""));
    dndHeadset(protocol);
    manager()->setDoNotDisturb("any", 1);
    // Taken after the host's request, which has already written once. The sync is then expected to
    // add exactly one more write, of the same value.
    const int dndWrites = protocol->dndWrites.load();

    manager()->callStateSync(kIdB, {call("1", 2), call("2", 1, true)}, 2);
    // A single write covers both calls: 0x02 for the connected one, 0x04 for the ringing one and
    // 0x08 for mute, together 0x0E. It is enough that one of the calls is muted.
    EXPECT_EQ(leds("HS-B"), (std::vector<int>{0x00, 0x0E}));
    EXPECT_EQ(protocol->dndWrites.load(), dndWrites + 1);
    EXPECT_EQ(protocol->dnd.load(), 1);

    manager()->callStateSync(kIdB, {}, 0);
    EXPECT_EQ(leds("HS-B"), (std::vector<int>{0x00, 0x0E})) << "later syncs only replace the list";
    EXPECT_EQ(protocol->dndWrites.load(), dndWrites + 1);
    manager()->endCall(kIdB, "1"); // not in the synced list: nothing to end, the LEDs are refreshed
    // Had the old list survived the second sync, ending call 1 would leave call 2 ringing and some
    // LED lit. The 0x00 shows that the list was empty.
    EXPECT_EQ(leds("HS-B"), (std::vector<int>{0x00, 0x0E, 0x00})) << "the synced empty list was kept";
}

TEST_F(CallControl, MeetingButtonGoesToTheHostWithTheHeadsetsIds)
{
    auto b = headset("HS-B", true);
    ASSERT_TRUE(manager()->setAudioDevice(kIdB, "Headset B", ""));
    b->set_product_name("Varen Headset");
    const Bytes pressed = {35, 2};
    b->process_read(pressed.data(), static_cast<int>(pressed.size()));
    // Searched for by substring below, so other fields and their order may change. The closing
    // quote after HS-B matters: it rules out the headset serial "HS-B-HS".
    const auto events = host->messagesWithCmd("halvoButtonEvent");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("\"deviceId\":\"" + kIdB + "\""), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("\"serial_num\":\"HS-B\""), std::string::npos) << events[0];
    EXPECT_NE(events[0].find("\"product\":\"Varen Headset\""), std::string::npos) << events[0];
}

// ---- which device the host names ---------------------------------------------------------------

// A host device id names the active device when it contains the active id, case-sensitively;
// containing only part of the active id is not enough.
TEST_F(CallControl, HostDeviceIsActiveWhenItContainsTheActiveId)
{
    EXPECT_FALSE(manager()->is_active_device("XYZ")) << "no active device";
    const struct {
        const char* active;
        std::vector<std::pair<std::string, bool>> asked;
    } cases[] = {
        {"XYZ", {{"XYZ", true}, {"abc-XYZ", true}, {"abc-XYZ-1", true}, {"XY", false}, {"xyz", false}, {"", false}}},
        {"abc-XYZ-1", {{"abc-XYZ-1", true}, {"abc-XYZ", false}, {"XYZ", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        // The text serves as both USB serial and announced id, so the headset is sure to match and
        // the active id is exactly the case's text.
        auto active = headset(c.active, false);
        ASSERT_TRUE(manager()->setAudioDevice(c.active, "", ""));
        for (const auto& [id, expected] : c.asked) {
            EXPECT_EQ(manager()->is_active_device(id), expected) << id;
        }
        // Leaves no device behind, so the next case starts with its own headset as the only one.
        unplug(active);
    }
}

TEST_F(CallControl, HeadsetStatisticsAreGivenForTheActiveDeviceOnly)
{
    headset("HS-B", true);
    ASSERT_TRUE(manager()->setAudioDevice(kIdB, "Headset B", ""));
    // A marker that shows the output string is left alone when the id does not name the active
    // device.
    std::string stat = "kept";
    manager()->getHeadsetStat("usb#elsewhere#audio", stat);
    EXPECT_EQ(stat, "kept");
    manager()->getHeadsetStat(kIdB, stat);
    // Only the beginning is compared, since the rest depends on the metrics. The serial in it is
    // the headset's own, not the USB one.
    EXPECT_EQ(stat.rfind("SN=HS-B-HS, Metrics=\"Model=", 0), 0u) << stat;
}

TEST_F(CallControl, CallsArrivingWhileThePluginStopsAreIgnored)
{
    headset("HS-B", true);
    ASSERT_TRUE(manager()->setAudioDevice(kIdB, "Headset B", ""));
    // Keeps the manager alive beyond the stop, as a host thread still inside a call would, so the
    // calls below reach a real object.
    auto held = manager();
    stopPlugin();
    EXPECT_FALSE(held->setAudioDevice(kIdB, "Headset B", ""));
    held->incomingCall(kIdB, "1", 1);
    held->mute(kIdB, "1");
    // The one byte dates from the selection before the stop, so none of the later calls wrote to
    // the headset.
    EXPECT_EQ(leds("HS-B"), (std::vector<int>{0x00}));
}

} // namespace

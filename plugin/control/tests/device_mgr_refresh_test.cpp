/*
 * Exercises the device manager's scheduling, serial lookup, meeting state, upgrade check and
 * commands to the active device. A duration is first turned into a slot of a repeating tick cycle,
 * and that slot is then filed on the devices that share a headset serial. The tests put devices
 * into the current manager through a test peer and observe the outcome in the journal, the log or
 * replaced service hooks. Those hooks are set outside the manager, so each test must end with the
 * defaults back in place.
 */
#include "plugin_fixture.h"
#include "refresh_test_support.h"

#include "control/device_mgr_refresh.h"
#include "control/feature_flags.h"
#include "control/flat_device_api.h"
#include "control/plugin_service_facade.h"
#include "testing/plugin/fake_plugin_host.h"
#include "testing/plugin/inert_protocol.h"

namespace {

using headset_plugin::device_mgr_test_peer;
using Lines = std::vector<std::string>;
using refresh_tests::JournalingBaseDevice;
using refresh_tests::makeHeadset;

TEST(RefreshSlotArithmetic, DurationsLandOnTheirSlotOfTheCycle)
{
    // A cycle of 14400 s with a 10 s tick has 1440 slots, 0 to 1439. The offset is the duration
    // modulo the cycle, divided by the tick, and the slot is the current one plus the offset,
    // modulo 1440. 3600 s at slot 1400 is 360 ticks, and 1760 - 1440 = 320. 18000 s leaves 3600 s,
    // so slot 100 becomes 460.
    const struct {
        int duration;
        int current;
        int slot;
        int offset;
    } cases[] = {
        {3600, 1400, 320, 360},  // past the end of the cycle: wraps once
        {14400, 1400, 1400, 0},  // a whole cycle: the current slot
        {15, 1400, 1401, 1},     // a partial tick is dropped
        {18000, 100, 460, 360},  // longer than a cycle: what remains of it
        {-50, 3, -2, -5},        // negative: a slot that never comes round
        {300, 10, 40, 30},
        {10, 1439, 0, 1},
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.duration << "s at slot " << c.current);
        const auto target = headset_plugin::target_refresh_slot(c.duration, c.current, 10, 14400);
        ASSERT_TRUE(target.has_value());
        EXPECT_EQ(target->slot, c.slot);
        EXPECT_EQ(target->offset, c.offset);
    }
    // A tick or a cycle of zero would mean dividing by zero, so the result is empty instead of a
    // slot.
    EXPECT_FALSE(headset_plugin::target_refresh_slot(300, 10, 0, 14400).has_value());
    EXPECT_FALSE(headset_plugin::target_refresh_slot(300, 10, 10, 0).has_value());
}

class RefreshSlotTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        createPlugin();
        // The manager exists only once the plugin has been created, so this has to follow
        // createPlugin().
        mgr = headset_plugin::current_device_mgr();
        ASSERT_NE(mgr, nullptr);
    }

    void TearDown() override
    {
        // The test's own reference goes first, so that it does not keep the manager alive while
        // the base fixture takes the plugin down.
        mgr.reset();
        PluginFixture::TearDown();
        // Tests replace these hooks with lambdas that capture their local variables. Leaving them
        // installed would let a later test call into a finished one.
        headset_plugin::set_device_mgr_service_hooks(headset_plugin::default_device_mgr_service_hooks());
    }

    // Makes a device and files it under its USB serial, which is also the prefix of its journal
    // lines. Without a protocol the device is still found by serial but has nothing to send
    // through.
    std::shared_ptr<headset_plugin::device> file(const std::string& usb_serial, const std::string& headset_serial,
                                                 bool with_protocol = true)
    {
        auto protocol = with_protocol ? std::make_shared<JournalingBaseDevice>(usb_serial, fakes.journal) : nullptr;
        auto made = makeHeadset(usb_serial, headset_serial, protocol);
        device_mgr_test_peer::add_device(*mgr, usb_serial, made);
        return made;
    }

    std::shared_ptr<headset_plugin::device_mgr> mgr;
};

TEST_F(RefreshSlotTest, RefreshTimeSetsEveryDeviceOfTheHeadsetSerial)
{
    auto base = file("usb-1", "HS-1");
    auto dongle = file("usb-2", "HS-1");
    auto other = file("usb-3", "HS-2");

    // 3600 s from slot 1400 wraps to slot 320, and both devices of HS-1 get it. HS-9 matches
    // nothing, so the request is logged but no slot is set.
    update_refresh_time("HS-1", 3600, 1400, 10, 14400);
    update_refresh_time("HS-9", 15, 7, 10, 14400);

    EXPECT_EQ(base->get_refresh_slot(), 320);
    EXPECT_EQ(dongle->get_refresh_slot(), 320);
    // 0 is the slot of a device that was never scheduled.
    EXPECT_EQ(other->get_refresh_slot(), 0);
    EXPECT_TRUE(logger->contains(
        "ZadudadOzezor: headset_plugin::device_mgr::update_refresh_time: set device [HS-1], for slot[320]\n"));
    EXPECT_TRUE(logger->contains("ZadudadOzezor: headset_plugin::device_mgr::update_refresh_time: for device [HS-9], "
                                 "duration [15], current slot[7], tick_interval[10], maximum_duration[14400]\n"));
    EXPECT_FALSE(logger->contains("set device [HS-9]"));
}

TEST_F(RefreshSlotTest, PullsAreRecordedForEveryMatchingDeviceOnly)
{
    std::vector<std::string> pulls;
    headset_plugin::device_mgr_service_hooks hooks;
    // Stands in for the setting record and notes what the manager worked out: the first slot and
    // the step between pulls.
    hooks.set_config_pull_event = [&](headset_plugin::device& target, int first_slot, int step, int config_id) {
        pulls.push_back(target.get_usb_serial() + " " + std::to_string(first_slot) + " " + std::to_string(step) + " " +
                        std::to_string(config_id));
    };
    headset_plugin::set_device_mgr_service_hooks(hooks);
    file("usb-1", "HS-1");
    // The hook receives the device and not its protocol, so a device without one is recorded as
    // well.
    file("usb-2", "HS-1", false);
    file("usb-3", "HS-2");

    // 300 s are 30 ticks. From slot 1430 that is 1460 - 1440 = 20 for the first pull, and the step
    // stays 30.
    set_pull_config("HS-1", 7, 300, 1430, 10, 14400);
    set_pull_config("HS-9", 7, 300, 10, 10, 14400);

    EXPECT_EQ(pulls, (Lines{"usb-1 20 30 7", "usb-2 20 30 7"}));
    EXPECT_TRUE(logger->contains(
        "ZadudadOzezor: headset_plugin::device_mgr::set_pull_config: set device [HS-1] config [7] for slot[20]\n"));
}

TEST_F(RefreshSlotTest, DockSerialIsTheKeyTheHeadsetWasEnumeratedUnder)
{
    // Filed in reverse, so that the answer "base-1" can come only from key order and not from the
    // order of filing.
    file("base-2", "HS-1");
    file("base-1", "HS-1");
    file("dongle", "HS-2");

    EXPECT_EQ(get_dock_serial("HS-1"), "base-1"); // the first in key order
    EXPECT_EQ(get_dock_serial("HS-2"), "dongle");
    EXPECT_EQ(get_dock_headset_serial("dongle"), "HS-2");
    // An unknown serial gives an empty string in both directions, which callers have to check for.
    EXPECT_EQ(get_dock_serial("HS-9"), "");
    EXPECT_EQ(get_dock_headset_serial("nowhere"), "");
    EXPECT_TRUE(logger->contains(
        "ZadudadOzezor: headset_plugin::device_mgr::get_dock_serial: headset serial:HS-2, dock serial:dongle\n"));
    EXPECT_TRUE(
        logger->contains("ZadudadOzezor: headset_plugin::device_mgr::get_dock_serial: no match device for serial:HS-9 \n"));
}

TEST_F(RefreshSlotTest, MeetingStateReachesEveryProtocolButOnlyTheAppsStateIsKept)
{
    std::vector<std::string> sent;
    headset_plugin::device_mgr_service_hooks hooks;
    // The hook is handed a protocol, so the device "bare" never gets here, although the log below
    // still names it.
    hooks.send_meeting_state = [&](headset_plugin::base_device&, int state) { sent.push_back(std::to_string(state)); };
    headset_plugin::set_device_mgr_service_hooks(hooks);
    file("a", "HS-A");
    file("b", "HS-B");
    file("bare", "HS-C", false);
    // Counts the log line written at the end of a completed call. A refused state returns before
    // it, so the count stands still.
    const auto exits = [&] {
        const auto lines = logger->lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("set_halvo_meeting_state: [Exit]") != std::string::npos; });
    };

    set_halvo_meeting_state(1, true);
    EXPECT_EQ(sent, (Lines{"1", "1"}));
    EXPECT_EQ(get_halvo_button_state(), 1);
    EXPECT_EQ(exits(), 1);

    // 3 and -1 are refused before anything is sent, and the kept state remains 1.
    set_halvo_meeting_state(3, true);
    set_halvo_meeting_state(-1, true);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(get_halvo_button_state(), 1);
    EXPECT_EQ(exits(), 1);

    // The second argument says whether the state is the app's own. With false it goes out to both
    // protocols, but the kept state stays 1.
    set_halvo_meeting_state(2, false);
    EXPECT_EQ(sent, (Lines{"1", "1", "2", "2"}));
    EXPECT_EQ(get_halvo_button_state(), 1);
    EXPECT_TRUE(logger->contains("send meeting state[2] to headset [bare]"));
}

// Notes each version question put to the host and answers 0. The list is read as a copy taken
// under the lock, so a test may look at it while another thread is still adding.
class VersionCheckingConfig : public plugin_fakes::FakePluginConfig {
public:
    int checkVersion(const std::string& device_type, const std::string& version) override
    {
        std::lock_guard lock(mutex_);
        checks_.push_back(device_type + " " + version);
        return 0;
    }
    std::vector<std::string> checks()
    {
        std::lock_guard lock(mutex_);
        return checks_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> checks_; // guarded by mutex_
};

TEST_F(RefreshSlotTest, PendingVideoUpgradeCheckAsksTheHostOnceTheVersionIsKnown)
{
    auto config = std::make_shared<VersionCheckingConfig>();
    manager()->setPluginConfig(config);
    auto camera = file("cam-1", "CAM-1");
    // The flag has to survive every attempt that cannot ask the host yet. It is cleared only once
    // the question has been put.
    camera->set_upgrade_check_pending(true);

    check_pending_video_upgrade(); // not the active video device yet
    device_mgr_test_peer::set_active(*mgr, nullptr, camera);
    check_pending_video_upgrade(); // version not known yet
    EXPECT_TRUE(config->checks().empty());
    EXPECT_TRUE(camera->is_upgrade_check_pending());

    camera->set_headset_version("1-2-3-45");
    // The version is known from here on, so the flow chosen by this toggle is the only thing still
    // holding the check back.
    set_feature_flag(headset_plugin::kToggleMultipleUpgrade, true);
    check_pending_video_upgrade(); // the multi-device flow checks on its own
    EXPECT_TRUE(config->checks().empty());

    set_feature_flag(headset_plugin::kToggleMultipleUpgrade, false);
    check_pending_video_upgrade();
    // The first of the two calls cleared the flag, so this one asks nothing and the list holds a
    // single entry.
    check_pending_video_upgrade();
    EXPECT_EQ(config->checks(), (Lines{camera->get_model_name() + " 1-2-3-45"}));
    EXPECT_FALSE(camera->is_upgrade_check_pending());
}

TEST_F(RefreshSlotTest, CommandsGoToTheActiveDevicesProtocolOnly)
{
    auto headset = file("hs", "HS-1");
    auto camera = file("cam", "CAM-1");

    send_test_cmd("ABC", 3);
    reboot_headset();
    // Being filed is not enough: with no active device neither protocol hears anything.
    EXPECT_TRUE(fakes.journal->only({"hs.send", "hs.reboot", "cam.send", "cam.reboot"}).empty());

    device_mgr_test_peer::set_active(*mgr, nullptr, camera);
    set_upgsrc(1); // no active audio device: the active video device takes it
    // With both active the headset takes the commands, so the camera's journal stops at the one
    // line from before.
    device_mgr_test_peer::set_active(*mgr, headset, camera);
    send_test_cmd("ABC", 3);
    set_upgsrc(0);
    reboot_headset();
    // A null text, one of 61 characters and a negative length are each refused, so "ABC" is the
    // only test command in the journal.
    send_test_cmd(nullptr, 3);
    const std::string tooLong(61, 'T');
    send_test_cmd(tooLong.c_str(), static_cast<int>(tooLong.size()));
    send_test_cmd("ABC", -1);

    EXPECT_EQ(fakes.journal->only({"hs.send", "hs.set_upgsrc", "hs.reboot", "cam.send", "cam.set_upgsrc", "cam.reboot"}),
              (Lines{"cam.set_upgsrc 1", "hs.send_test_cmd ABC", "hs.set_upgsrc 0", "hs.reboot_headset"}));
}

// A protocol object of a real device that writes nothing to hardware: its reports are journaled.
class WritingProtocol : public plugin_fakes::InertProtocol {
public:
    // The owner is held weakly because the device itself holds the protocol. Two strong references
    // would keep both alive for good.
    explicit WritingProtocol(std::weak_ptr<headset_plugin::device> owner) : InertProtocol(std::move(owner)) {}

    // Copies the bytes, since the buffer belongs to the caller, and answers true so that the
    // sender takes the report as delivered.
    bool write_hid(const std::uint8_t* report, int length) override
    {
        std::lock_guard lock(mutex_);
        written_.emplace_back(report, report + length);
        return true;
    }
    // The usage ids of the v2 requests (report 0x20) written so far.
    std::vector<int> requested()
    {
        std::lock_guard lock(mutex_);
        std::vector<int> usage_ids;
        for (const auto& report : written_) {
            // The usage id is the third byte, so shorter reports are skipped before it is read.
            if (report.size() > 2 && report[0] == 0x20) {
                usage_ids.push_back(report[2]);
            }
        }
        return usage_ids;
    }
    std::size_t writes()
    {
        std::lock_guard lock(mutex_);
        return written_.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> written_; // guarded by mutex_
};

// The whole road with the library's own seam: the host's pull request lands in the device's
// setting record, and the ticks of its slots send the v2 request for the setting.
TEST_F(RefreshSlotTest, PulledSettingIsRequestedOnItsSlotsOfTheCycle)
{
    // The device is made without a protocol because the protocol needs its owner first. The two
    // are joined just below.
    auto headset = makeHeadset("usb-pull", "HS-PULL", nullptr);
    auto protocol = std::make_shared<WritingProtocol>(headset);
    headset->set_base_device(protocol);
    device_mgr_test_peer::add_device(*mgr, "usb-pull", headset);
    protocol->add_setting(0x1A, 1); // pulls can be scheduled once the accessory's record exists
    // Makes 10 the current slot, from which the pull below is counted.
    fakes.timer()->fire(10);

    // 300 s are 30 ticks of 10 s, so the setting is due at slot 40 and then at 70. Slots 39 and 41
    // must send nothing, which leaves exactly two requests.
    headset_plugin::set_pull_config("HS-PULL", 0x1A, 300);
    for (int slot : {39, 40, 41, 70}) {
        fakes.timer()->fire(slot);
    }

    EXPECT_EQ(protocol->requested(), (std::vector<int>{0x1A, 0x1A}));
    protocol->disconnected();
}

TEST_F(RefreshSlotTest, MeetingStateSkipsProtocolsWithoutAMeetingButton)
{
    auto headset = makeHeadset("usb-meet", "HS-MEET", nullptr);
    auto protocol = std::make_shared<WritingProtocol>(headset);
    headset->set_base_device(protocol);
    device_mgr_test_peer::add_device(*mgr, "usb-meet", headset);

    // No hooks are replaced here, so the default sender meets a real protocol object. It writes no
    // report, yet the app's state is kept.
    set_halvo_meeting_state(2, true);

    EXPECT_EQ(protocol->writes(), 0u);
    EXPECT_EQ(get_halvo_button_state(), 2);
}

} // namespace

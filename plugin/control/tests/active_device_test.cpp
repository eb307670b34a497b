/*
 * Plugs simulated accessories into the device manager, announces audio and video devices as the
 * host would, and checks which accessory becomes active. A parameterised table covers the text
 * matching, and the fixture tests after it cover switching, deselecting, refreshing and the
 * commands sent on to the active device. An announcement acts at once on the active device, while
 * the report to the controller is queued on a worker. That is why tests call drainWorker before
 * they read the controller's lines, and why they clear the journal once the setup steps have been
 * recorded.
 */
#include "registry_test_support.h"

#include "control/host_reports.h"

#include <future>

namespace {

using namespace registry_tests;

class ActiveDevice : public RegistryFixture {};

// ---- matching ---------------------------------------------------------------------------------

enum class Announce { audioAfterPlug, audioBeforePlug, videoAfterPlug, videoBeforePlug };

// One row of the matching table: the three texts the host announces, the accessory on the bus, and
// whether that announcement must select it. Rows are aggregate-initialised, so the field order
// matters and a new field belongs at the end with a default.
struct MatchCase {
    const char* name;
    // Decides both which setter is called and whether the call comes before or after the plug,
    // because arrival and announcement each run a match and accept different texts.
    Announce announce;
    std::string id;
    std::string deviceName;
    std::string serial;
    Accessory accessory;
    bool selected;
    // Has a default so that a row names a build only when the result depends on it. "Headphones
    // (Varen 470)" is refused with 21999 and accepted with the default.
    std::uint32_t osBuild = headset_plugin::kDefaultOsBuildNumber;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatchCase. Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const MatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class Matching : public RegistryFixture, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(Matching, SelectsExactlyTheAccessoryTheHostNamed)
{
    const MatchCase& c = GetParam();
    // Set before the plug and the announcement, since either of them may run the match that
    // depends on the build.
    mgr->set_os_build_number(c.osBuild);
    const bool video = c.announce == Announce::videoAfterPlug || c.announce == Announce::videoBeforePlug;
    const bool before = c.announce == Announce::audioBeforePlug || c.announce == Announce::videoBeforePlug;
    // Captures the row by reference and is called exactly once, on one side of the plug or the
    // other, so both orders send identical texts.
    auto announce = [&] {
        if (video) {
            mgr->setVideoDevice(c.id.c_str(), c.deviceName.c_str(), c.serial.c_str());
        } else {
            mgr->setAudioDevice(c.id.c_str(), c.deviceName.c_str(), c.serial.c_str());
        }
    };
    if (before) {
        announce();
    }
    // An audio accessory that arrives first becomes active without being named. In the rows that
    // announce afterwards, an unselected headset has therefore been deselected by the failed
    // match; it did not merely stay inactive.
    auto candidate = plug(c.accessory);
    if (!before) {
        announce();
    }

    // Each branch compares two booleans, so a row with selected=false fails when the accessory is
    // chosen, just as a true row fails when it is not.
    if (video) {
        EXPECT_EQ(activeVideo() == candidate, c.selected);
    } else if (before) {
        // The first audio device is active anyway; selection shows in the host's id it was given.
        EXPECT_EQ(activeAudio() == candidate && candidate->get_device_id() == c.id, c.selected);
    } else {
        EXPECT_EQ(activeAudio() == candidate, c.selected);
    }
    // Only selected rows check the id and the active flag. An unselected headset that arrived
    // after the announcement can still be active as the first audio device, so requiring it to be
    // inactive would be wrong.
    if (c.selected) {
        EXPECT_EQ(candidate->get_device_id(), c.id);
        EXPECT_TRUE(candidate->is_active());
    }
}

// The ids hold vendor and product in hexadecimal: 1446 is 05a6, 26 is 001a, 35 is 0023 and 37 is
// 0025. Case counts on one side only: serial "ob-ab7" is found in "usb#OB-AB7#audio", but "OB-AB7"
// is not found in "usb#ob-ab7#audio". For "470-A7Q", the text after "470-" is looked up in headset
// serial "SN-A7Q-9"; with "Varen 470-" nothing is left to look up, so the row expects no match.
// Row names become test names, so they must be unique and use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    AudioAndVideo, Matching,
    ::testing::Values(
        // Audio, announced while the accessory is attached.
        MatchCase{"IdHoldsTheUsbSerial", Announce::audioAfterPlug, "usb#OB-77#audio", "", "", Accessory(26, "OB-77"),
                  true},
        MatchCase{"IdHoldsTheUsbSerialInUpperCase", Announce::audioAfterPlug, "usb#OB-AB7#audio", "", "",
                  Accessory(26, "ob-ab7"), true},
        MatchCase{"IdHoldsTheUsbSerialInLowerCase", Announce::audioAfterPlug, "usb#ob-ab7#audio", "", "",
                  Accessory(26, "OB-AB7"), false},
        MatchCase{"SerialHoldsTheHeadsetSerial", Announce::audioAfterPlug, "host-1", "", "bt:HS-55:x",
                  Accessory(26, "OB-1").headset("HS-55"), true},
        MatchCase{"NameHoldsTheModel", Announce::audioAfterPlug, "host-1", "Speakers (Varen 470 Pro)", "",
                  Accessory(26, "OB-1").named("Varen 470 Pro"), true},
        MatchCase{"NameDiffersInCase", Announce::audioAfterPlug, "host-1", "speakers (varen 470 pro)", "",
                  Accessory(26, "OB-1").named("Varen 470 Pro"), false},
        MatchCase{"NameLosesItsDotsAndParentheses", Announce::audioAfterPlug, "host-1", "Headset {Varen 470.Pro}", "",
                  Accessory(26, "OB-1").named("Varen 470Pro"), true},
        MatchCase{"ModelWithADotCanNoLongerBeFound", Announce::audioAfterPlug, "host-1", "Headset (Varen 470.Pro)",
                  "", Accessory(26, "OB-1").named("Varen 470.Pro"), false},
        MatchCase{"NameHoldsTheFriendlyName", Announce::audioAfterPlug, "host-1", "Hands-Free My Ombrel", "",
                  Accessory(26, "OB-1").friendly("My Ombrel"), true},
        MatchCase{"ProductNameHoldsTheName", Announce::audioAfterPlug, "host-1", "Headset", "",
                  Accessory(26, "OB-1").product("Varen Headset 26"), true},
        MatchCase{"BaseModelOfAVaren28", Announce::audioAfterPlug, "host-1", "Varen 28 Elite Headset", "",
                  Accessory(26, "OB-1").named("Varen 28 - Elite"), true},
        MatchCase{"OmbrelNumberInTheName", Announce::audioAfterPlug, "host-1", "Varen 470-A7Q", "",
                  Accessory(26, "OB-1").headset("SN-A7Q-9"), true},
        MatchCase{"OmbrelNumberInTheId", Announce::audioAfterPlug, "bt#470-A7Q", "Headset", "",
                  Accessory(26, "OB-1").headset("SN-A7Q-9"), true},
        // Empty texts are contained in every text; none of these may name the accessory.
        MatchCase{"NameEndingRightAfter470", Announce::audioAfterPlug, "host-1", "Varen 470-", "",
                  Accessory(26, "OB-1").headset("SN-A7Q-9"), false},
        MatchCase{"EmptyIdAgainstAModel", Announce::audioAfterPlug, "", "Speakers", "",
                  Accessory(26, "OB-1").named("Varen 28 Elite"), false},
        MatchCase{"EmptyUsbSerialAgainstAnId", Announce::audioAfterPlug, "host-1", "Speakers", "",
                  Accessory(26, ""), false},
        MatchCase{"EmptyHeadsetSerialAgainstASerial", Announce::audioAfterPlug, "host-1", "", "anything",
                  Accessory(26, "OB-1"), false},
        MatchCase{"CameraIsNotAnAudioDevice", Announce::audioAfterPlug, "usb#CAM-1", "", "", Accessory(35, "CAM-1"),
                  false},
        MatchCase{"HeadphonesOnAnOldSystem", Announce::audioAfterPlug, "host-1", "Headphones (Varen 470)", "",
                  Accessory(26, "OB-1").named("Varen 470"), false, 21999},
        MatchCase{"HeadphonesOnACurrentSystem", Announce::audioAfterPlug, "host-1", "Headphones (Varen 470)", "",
                  Accessory(26, "OB-1").named("Varen 470"), true},
        // Audio, announced before the accessory arrives.
        MatchCase{"ArrivalIdHoldsVendorAndProduct", Announce::audioBeforePlug, "usb#05a6001a#x", "", "",
                  Accessory(26, "OB-1"), true},
        MatchCase{"ArrivalNameHoldsTheDeviceModel", Announce::audioBeforePlug, "host-2", "Varen QX Speaker", "",
                  Accessory(26, "OB-1").modelled("QX"), true},
        MatchCase{"ArrivalWithEmptyDeviceModel", Announce::audioBeforePlug, "host-2", "Speaker", "",
                  Accessory(26, "OB-1"), false},
        // Video.
        MatchCase{"VideoIdHoldsVidPidInLowerCase", Announce::videoAfterPlug, "usb\\vid_05a6&pid_0023\\7", "", "",
                  Accessory(35, "CAM-1"), true},
        MatchCase{"VideoIdHoldsVidPidInUpperCase", Announce::videoAfterPlug, "USB\\VID_05A6&PID_0023\\7", "", "",
                  Accessory(35, "CAM-1"), false},
        MatchCase{"VideoIdHoldsThePairText", Announce::videoAfterPlug, "cam:05a60023", "", "", Accessory(35, "CAM-1"),
                  true},
        MatchCase{"VideoSerialHoldsTheUsbSerial", Announce::videoAfterPlug, "cam", "", "CAM-1",
                  Accessory(35, "CAM-1"), true},
        MatchCase{"VideoNameHoldsTheDeviceModel", Announce::videoAfterPlug, "cam", "Varen Vistora 4K", "",
                  Accessory(35, "CAM-1").modelled("Vistora 4K"), true},
        MatchCase{"VideoWithNothingAnnounced", Announce::videoAfterPlug, "", "", "", Accessory(35, ""), false},
        MatchCase{"VideoIsNotAHeadset", Announce::videoAfterPlug, "usb#OB-1", "", "", Accessory(26, "OB-1"), false},
        MatchCase{"VideoOnArrival", Announce::videoBeforePlug, "usb\\vid_05a6&pid_0025\\7", "", "",
                  Accessory(37, "CAM-2"), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActiveDevice, CameraThatMatchesTheSerialWalkFirstFailsTheMatch)
{
    // The camera comes first both in plug order and alphabetically, and the announced id holds
    // both USB serials. The headset alone would match, so only the camera ahead of it can explain
    // the missing audio device.
    auto camera = plug(Accessory(35, "A-CAM"));
    auto headset = plug(Accessory(26, "B-HS"));
    mgr->setAudioDevice("usb#A-CAM#B-HS", "", "");
    EXPECT_EQ(activeAudio(), nullptr) << "the walk stops at the camera and the audio device is deselected";
    EXPECT_FALSE(headset->is_active());
}

// ---- switching --------------------------------------------------------------------------------

TEST_F(ActiveDevice, AnnouncingTheActiveDeviceAgainKeepsItAndReportsItAdded)
{
    auto headset = plug(Accessory(26, "ob-1").modelled("Varen 470"));
    mgr->setAudioDevice("usb#ob-1", "", "");
    ASSERT_EQ(activeAudio(), headset);
    // Lets the report of the first announcement reach the controller before the journal is cleared
    // and the lines are counted. Otherwise it could arrive later and be taken for the second one.
    drainWorker();
    fakes.journal->clear();
    const std::size_t before = controller->lines().size();

    // The stored id in upper case equals the announced one: nothing changes.
    mgr->setAudioDevice("USB#OB-1", "Headset", "");
    drainWorker();
    EXPECT_EQ(activeAudio(), headset);
    EXPECT_TRUE(headset->is_active());
    // The device keeps the id as first announced, whereas the report below carries the new
    // upper-case spelling.
    EXPECT_EQ(headset->get_device_id(), "usb#ob-1");
    // A real switch posts analytics for the device that leaves and the one that arrives. An empty
    // list shows that neither happened.
    EXPECT_TRUE(fakes.journal->only({"track.post_active_analytics"}).empty());
    EXPECT_TRUE(logger->contains("new device and current active device match, not posting disconnect for "
                                 "device_id=usb#ob-1"));
    ASSERT_EQ(controller->lines().size(), before + 1);
    // The fields include the id just announced, vendor 1446, product 26, the device model and the
    // USB serial. The report is made although the active device did not change.
    EXPECT_EQ(controller->lines().back(), "onDeviceAdded USB#OB-1|1446|26|Varen|Varen 470|ob-1");
}

TEST_F(ActiveDevice, SwitchingHeadsetsClearsTheOldOnesCallStateAndTellsTheSettingManager)
{
    mgr->setFeatureFlag("toggleNameMultipleUpgrade", true);
    auto first = plug(Accessory(26, "OB-1").named("Varen 470"));
    auto second = plug(Accessory(26, "OB-2").named("Varen 28 Pro"));
    mgr->setAudioDevice("id-1", "Varen 470 Headset", "");
    ASSERT_EQ(activeAudio(), first);
    // Gives the first headset a call LED to lose. Without this the later check for state 0 would
    // pass even if the switch cleared nothing.
    first->hid_headset_set_state(0x02);
    fakes.journal->clear();

    mgr->setAudioDevice("id-2", "Varen 28 Pro Headset", "");
    EXPECT_EQ(activeAudio(), second);
    EXPECT_FALSE(first->is_active());
    EXPECT_EQ(first->get_leds_state(), 0) << "the old headset's call LEDs go off";
    EXPECT_TRUE(logger->contains("clear the call control for the old active headset"));
    EXPECT_EQ(fakes.journal->only({"setting.headset_state_changed"}), Lines{"setting.headset_state_changed OB-1 0"});
    // The order is part of the check: the old id is posted with 0 before the new id is posted with
    // 1.
    EXPECT_EQ(fakes.journal->only({"track.post_active_analytics"}),
              (Lines{"track.post_active_analytics id-1||0", "track.post_active_analytics id-2||1"}));
    EXPECT_EQ(fakes.journal->only({"track.set_tracking_device"}), Lines{"track.set_tracking_device OB-2"});
}

TEST_F(ActiveDevice, NoMatchDeselectsTheAudioDeviceAndQueuesNothing)
{
    // The only headset is active from its arrival, with no announcement, so there is something to
    // deselect.
    auto headset = plug(Accessory(26, "OB-1"));
    headset->hid_headset_set_state(0x04);
    drainWorker();
    fakes.journal->clear();

    // True does not mean that a device was found: the call returns it here although nothing
    // matches. The refresh at the end returns false for the same stored texts.
    EXPECT_TRUE(mgr->setAudioDevice("somebody-else", "Speakers", ""));
    drainWorker();
    EXPECT_EQ(activeAudio(), nullptr);
    EXPECT_FALSE(headset->is_active());
    EXPECT_EQ(headset->get_leds_state(), 0);
    // The filter is a prefix, so it keeps every tracking call and shows that the old device is
    // untracked before tracking is set to none.
    EXPECT_EQ(fakes.journal->only({"track."}), (Lines{"track.untrack_device OB-1", "track.set_tracking_device none"}));
    EXPECT_TRUE(controller->lines().empty());
    EXPECT_FALSE(mgr->refreshAudioDevice()) << "nothing matches the stored announcement either";
}

TEST_F(ActiveDevice, AddedReportFindsNoActiveDeviceOnceItIsGone)
{
    auto headset = plug(Accessory(26, "OB-1"));
    // Holds the worker back so that both announcements are finished before the first one's queued
    // report runs. The report looks up the active device when it runs, not when it is queued, and
    // by then there is none.
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    mgr->post_device_task("test.gate", [opened] {
        opened.wait();
        return true;
    });
    mgr->setAudioDevice("usb#OB-1", "", "");
    mgr->setAudioDevice("nobody", "", "");
    // Must come before drainWorker, which would otherwise wait behind a task that is itself
    // waiting for the gate.
    gate.set_value();
    drainWorker();
    EXPECT_TRUE(logger->contains("setAudioDevice::<lambda_2>::operator (): device is already removed"));
    EXPECT_TRUE(controller->lines().empty());
}

TEST_F(ActiveDevice, VideoAnnouncementWithoutMatchDeselects)
{
    auto camera = plug(Accessory(35, "CAM-1"));
    mgr->setVideoDevice("cam#CAM-1", "", "");
    ASSERT_EQ(activeVideo(), camera);
    EXPECT_TRUE(mgr->setVideoDevice("cam#OTHER", "", ""));
    EXPECT_EQ(activeVideo(), nullptr);
    EXPECT_FALSE(camera->is_active());
    EXPECT_TRUE(logger->contains("no match for: deviceId cam#OTHER, serial[]. deselect"));
    // With no audio device plugged and the video device deselected, neither kind is left to
    // return.
    EXPECT_EQ(mgr->get_active_device(), nullptr);
    EXPECT_TRUE(logger->contains("get_active_device: return null device"));
}

TEST_F(ActiveDevice, ActiveDeviceIsTheAudioOneBeforeTheVideoOne)
{
    auto camera = plug(Accessory(35, "CAM-1"));
    mgr->setVideoDevice("cam#CAM-1", "", "");
    EXPECT_EQ(mgr->get_active_device(), camera);
    // The headset needs no announcement: it becomes the active audio device on arrival and from
    // then on hides the camera, which was not deselected.
    auto headset = plug(Accessory(26, "OB-1"));
    EXPECT_EQ(mgr->get_active_device(), headset);
}

TEST_F(ActiveDevice, RefreshMatchesTheStoredAnnouncementAgain)
{
    // Stored while nothing is plugged. The name can match only through the friendly name, which
    // the headset does not have yet when it arrives.
    mgr->setAudioDevice("host-1", "Hands-Free My Ombrel", "");
    auto headset = plug(Accessory(26, "OB-1"));
    EXPECT_TRUE(headset->get_device_id().empty()) << "nothing named it yet";

    // The friendly name arrives from the headset and asks for the match again.
    headset->set_friendly_name("My Ombrel");
    // The setter alone leads to this result. No second announcement is made, so the id "host-1"
    // can only come from the stored one.
    EXPECT_EQ(activeAudio(), headset);
    EXPECT_EQ(headset->get_device_id(), "host-1");
    drainWorker();
    EXPECT_EQ(controller->lines(), Lines{"onDeviceAdded host-1|1446|26|Varen||OB-1"});
}

// ---- commands to the active headset -------------------------------------------------------------

TEST_F(ActiveDevice, CallStateAndMuteGoToTheActiveHeadsetOnly)
{
    // Collects the callback's arguments under a lock, so the test does not depend on which thread
    // calls back. The serial is copied into a string, so the pointer need not outlive the
    // callback.
    std::vector<std::pair<std::string, int>> ends;
    std::mutex endsMutex;
    mgr->set_call_end_callback([&](const char* serial, int state) {
        std::lock_guard lock(endsMutex);
        ends.emplace_back(serial, state);
    });

    // Nothing is plugged yet, so both commands are only logged. They also leave no entry in the
    // list checked at the end.
    mgr->update_headset_state(2);
    mgr->headset_set_mute(8);
    EXPECT_TRUE(logger->contains("update_headset_state: no active varen headset"));
    EXPECT_TRUE(logger->contains("headset_set_mute: no active varen headset"));

    auto qaro = plug(Accessory(23, "QA-USB").headset("QA-HS"));
    mgr->update_headset_state(2);
    EXPECT_EQ(qaro->get_leds_state(), 2);
    // The value is the whole LED state, not just the mute bit: 0x0A is 0x02 for the call plus 0x08
    // for mute. Passing 8 alone would not describe a muted call.
    mgr->headset_set_mute(0x0A);
    EXPECT_EQ(qaro->get_leds_state(), 0x0A);
    EXPECT_TRUE(logger->contains("enter mute=true"));
    // Makes room for the next headset, which then becomes active on arrival as the first audio
    // device.
    unplug(qaro);

    auto ombrel = plug(Accessory(26, "OB-USB").headset("OB-HS"));
    mgr->update_headset_state(4);
    std::lock_guard lock(endsMutex);
    // Product 23 is named by its headset serial, every other product by its USB serial.
    EXPECT_EQ(ends, (std::vector<std::pair<std::string, int>>{{"QA-HS", 2}, {"OB-USB", 4}}));
}

TEST_F(ActiveDevice, HeadsetLogGoesToTheHeadsetBeforeItsAdapter)
{
    EXPECT_EQ(mgr->request_headset_log("", "/tmp/logs", 1), -1) << "no active headset";

    auto adapter = plug(Accessory(28, "AD-1").headset("HS-1").product("Varen USB HD Adapter").named("zib-dongle"));
    // The adapter carries the same headset serial, so it is found, yet the request still returns
    // -1. The host is told status 3 under the adapter's own name.
    EXPECT_EQ(mgr->request_headset_log("HS-1", "/tmp/logs", 1), -1);
    EXPECT_TRUE(logger->contains("the zib only"));
    EXPECT_EQ(host->messagesWithCmd("reportLogFecthStatus"),
              Lines{R"({"cmd":"reportLogFecthStatus","params":{"product":"zib-dongle","serial":"HS-1","status":3}})"});

    // Shares serial HS-1 with the adapter that is still plugged, so the two compete and the
    // headset has to win.
    auto headset = plug(Accessory(26, "OB-1").headset("HS-1").modelled("Ombrel"));
    // The value belongs to the protocol object, so the test requires only that it is not -1 and
    // that the same number reaches the host.
    const int result = mgr->request_headset_log("HS-1", "/tmp/logs", 1);
    EXPECT_NE(result, -1) << "the headset's protocol object answered";
    EXPECT_EQ(host->messagesWithCmd("reportLogFecthStatus").back(),
              R"({"cmd":"reportLogFecthStatus","params":{"product":"Ombrel","serial":"HS-1","status":)" +
                  std::to_string(result) + "}}");
}

TEST_F(ActiveDevice, RoomCommandsReachEveryAddressedDevice)
{
    // Two devices share one name on purpose: a command addressed by name must reach both of them,
    // not just the first found.
    auto first = plug(Accessory(2821, "ROOM-1").named("Brisel Pro"));
    auto second = plug(Accessory(2821, "ROOM-2").named("Brisel Pro"));
    auto other = plug(Accessory(2821, "ROOM-3").named("Other").headset("HS-3"));
    // Has neither a name nor a USB serial, so a plain comparison with empty selectors would match
    // it. The "nobody" command checks that this does not happen.
    auto unnamed = plug(Accessory(2821, ""));

    mgr->ruvo_control_command("", "Brisel Pro", "", "mute");
    mgr->ruvo_control_command("", "", "ROOM-3", "wake");
    mgr->ruvo_control_command("", "", "", "nobody");
    EXPECT_EQ(protocolOf(first).commands(), Lines{"mute"});
    EXPECT_EQ(protocolOf(second).commands(), Lines{"mute"});
    EXPECT_EQ(protocolOf(other).commands(), Lines{"wake"}) << "by its key, as it has a headset serial";
    EXPECT_TRUE(protocolOf(unnamed).commands().empty()) << "empty texts address nothing";
}

TEST_F(ActiveDevice, HeadsetStatisticsComeFromTheActiveMakerHeadset)
{
    // The text is a marker: with no headset plugged the call must leave the buffer as it was.
    char buffer[64] = "untouched";
    int length = 9;
    mgr->get_headset_stat(buffer, &length);
    EXPECT_STREQ(buffer, "untouched");

    plug(Accessory(26, "OB-1").headset("HS-1").named("Ombrel"));
    mgr->get_headset_stat(buffer, &length);
    EXPECT_GT(length, 0);
    // Built from the returned length, so the check does not rely on a terminating zero in the
    // buffer.
    EXPECT_NE(std::string(buffer, static_cast<std::size_t>(length)).find("HS-1"), std::string::npos);
    // No assertion follows, because the call only has to return when the length pointer is null.
    mgr->get_headset_stat(buffer, nullptr);
}

} // namespace

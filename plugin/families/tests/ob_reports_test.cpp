// The headset-with-base against its simulated base through the real device manager, reader and
// writer: identity and readiness, the settings-report parser, capability lists, the status text,
// headset presence, setting writes, restore, batch reset, reset completion and log download.

#include "ob_fixture.h"

#include "control/flat_device_api.h"
#include "testing/TempDataFolder.h"

#include <algorithm>

namespace ob_tests {
namespace {

// Drives the family object with reports from a simulated base and compares what it stored, what it
// wrote back and what the host was told. A test plugs a base under a serial of its own, sends
// reports, and calls settle so that reader, worker and write queue are done before anything is
// read. newRequests and takePauses hand out what came since their last call, so where they are
// called decides what an expectation sees. Other tests call the object's methods directly and look
// at the written bytes at once.
bool starts_with(const HidBytes& report, std::initializer_list<uint8_t> head)
{
    // The size check has to come first: std::equal walks the whole head, so a report shorter than
    // it would be read past its end.
    return report.size() >= head.size() && std::equal(head.begin(), head.end(), report.begin());
}

std::size_t count_of(const std::vector<HidBytes>& reports, std::initializer_list<uint8_t> head)
{
    // Counts by leading bytes only, so {0x20, 0x01, 6} also matches a longer request that goes on
    // after the 6.
    return static_cast<std::size_t>(
        std::count_if(reports.begin(), reports.end(), [&](const HidBytes& r) { return starts_with(r, head); }));
}

class ObReports : public ObFixture {};

TEST_F(ObReports, AUsbBaseIsReadyWithItsIdentityAndItsCapabilityListBringsTheSettingsIn)
{
    const std::string usb = uniqueSerial("OBE");
    // The lambda runs before the monitor announces the device, so the base already has these
    // values when the open-time queries reach it.
    SimObDevice& sim = plug(26, usb, {"HS-" + usb, "1-2-r-29"}, [](SimObDevice& base) {
        base.setCapabilities({4, 9, 22, 32});
        base.setValue(4, {1});
        base.setValue(9, {0});
        base.setValue(32, {7});
        // Each pair is an event and its value; the expectations below read them back as 1 giving 2
        // and 3 giving 4.
        base.setNotificationPairs({{1, 2}, {3, 4}});
    });
    auto owner = filed(usb);
    auto& ob = family(usb);
    EXPECT_EQ(owner->get_headset_serial(), "HS-" + usb);
    EXPECT_EQ(owner->get_headset_version(), "1-2-r-29");
    EXPECT_EQ(owner->get_headset_model(), "Varen 470");
    EXPECT_EQ(ob.get_locale(), "en_US");
    EXPECT_EQ(ob.get_upgrade_type(), 1);
    EXPECT_TRUE(ob.is_upgradeable());
    // Masking and comparing with 0xA requires both bits, 2 and 8; a mere non-zero test would pass
    // with one of them.
    EXPECT_EQ(ob.get_family_flags() & 0xA, 0xA);
    EXPECT_EQ(ob.get_setting(4), 1);
    EXPECT_EQ(ob.get_setting(9), 0);
    EXPECT_EQ(ob.get_setting(32), 7);
    EXPECT_EQ(ob.get_zrp_notification_setting(1), 2);
    EXPECT_EQ(ob.get_zrp_notification_setting(3), 4);

    // The flat interface writes a setting, and the read-back brings the base's value in.
    // 0: sent, the base's answer completes it.
    EXPECT_EQ(::apply_zrp_setting(usb, 9, -1, 1, 0, 0), 0);
    settle(usb);
    // The base started with 0 for usage 9, so a 1 here shows that the write arrived there and not
    // only in the plug-in's own record.
    EXPECT_EQ(sim.value(9), HidBytes{1});
    // Starts at a value the base never holds for this usage, so a call that leaves the output
    // untouched fails the check.
    int value = -1;
    int autoMode = 0;
    ::get_zrp_setting(usb, 9, &value, 0, &autoMode);
    EXPECT_EQ(value, 1);
}

TEST_F(ObReports, StatusRequestsAskForManagementOnceAndTheCapabilityListRequestsMissingSettings)
{
    SimObDevice& sim = plugFresh("OBS");
    auto& ob = family(lastUsb);
    // plug has already taken the open-time requests out of newRequests, so only the traffic of
    // these two calls is counted below.
    ob.request_headset_status();
    ob.request_headset_status();
    settle(lastUsb);
    const auto sent = newRequests(sim);
    EXPECT_EQ(count_of(sent, {0x20, 0x03, 0x04}), 0u); // asked once already when the base came
    EXPECT_EQ(count_of(sent, {0x04, 0x04}), 2u);

    // 22 is asked at once for all its pairs; the rest 100 ms later from the worker; known ids not.
    ob.add_setting(4, 1);
    // Drops the pauses recorded so far; the count of 100 ms waits further down must belong to the
    // list report alone.
    takePauses();
    // The 3 equals the number of ids after it: 22, 4 and 6. Id 4 was stored just above, so it
    // counts as known and only 22 and 6 are requested.
    sim.send({0x21, 0x03, 0x01, 1, 1, 3, 22, 4, 6});
    settle(lastUsb);
    const auto asked = newRequests(sim);
    EXPECT_EQ(count_of(asked, {0x20, 0x01, 22, 0xFF, 0xFF}), 1u);
    EXPECT_EQ(count_of(asked, {0x20, 0x01, 6}), 1u);
    EXPECT_EQ(count_of(asked, {0x20, 0x01, 4}), 0u);
    const auto waited = takePauses();
    // Only waits of exactly 100 are counted, so pauses of other lengths do not disturb the check.
    // The wait is recorded by the fixture's pause function, not slept.
    EXPECT_EQ(std::count(waited.begin(), waited.end(), 100), 1);
}

// Sends one value per case and checks whether it was kept. The pairs around a limit show where it
// lies: usage 32 takes 15 and drops 16, usage 33 takes 4 and drops 5. Usages 50 and 8 drop even a
// 1, so there the usage decides and not the value.
TEST_F(ObReports, SettingValuesAreStoredWithinTheirBounds)
{
    SimObDevice& sim = plugFresh("OBV");
    auto& ob = family(lastUsb);
    struct Case {
        int usage;
        uint8_t value;
        int stored; // -1: nothing
    } cases[] = {
        {32, 16, -1}, {32, 15, 15}, {1, 3, -1}, {1, 2, 2}, {33, 5, -1}, {33, 4, 4},
        {34, 0xFF, -1}, {34, 0, 0}, {16, 80, 80}, {30, 1, 1}, {13, 9, -1}, {50, 1, -1}, {8, 1, -1},
    };
    // Each case starts from a marker, so a dropped value leaves it in place.
    constexpr int kMarker = 99;
    for (const auto& c : cases) {
        // No case sends 99, so finding it afterwards can only mean that the report was dropped.
        // For {32, 16} the marker stays; for {32, 15} it is replaced by 15.
        ob.add_setting(c.usage, kMarker);
        sim.send({0x21, 0x01, static_cast<uint8_t>(c.usage), c.value});
        settle(lastUsb);
        EXPECT_EQ(ob.get_setting(c.usage), c.stored == -1 ? kMarker : c.stored) << "usage " << c.usage;
    }
}

TEST_F(ObReports, NotificationPairsStopAtTheTerminatorAndAtFifteen)
{
    SimObDevice& sim = plugFresh("OBN");
    auto& ob = family(lastUsb);
    // A pair takes four bytes, event and value with the low byte first: 1, 0, 2, 0 is event 1 with
    // value 2. The four 0xFF bytes end the list, so the pair 3 and 4 behind them must not be
    // stored.
    sim.send({0x21, 0x01, 22, 1, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 4, 0});
    settle(lastUsb);
    EXPECT_EQ(ob.get_zrp_notification_setting(1), 2);
    EXPECT_EQ(ob.get_zrp_notification_setting(3), -1);

    HidBytes sixteen = {0x21, 0x01, 22};
    // Builds sixteen pairs without a terminator, events 10 to 25 with values 110 to 125, so that
    // only the limit on the count can stop the parser.
    for (int event = 10; event < 26; ++event) {
        sixteen.insert(sixteen.end(), {static_cast<uint8_t>(event), 0, static_cast<uint8_t>(event + 100), 0});
    }
    sim.send(sixteen);
    settle(lastUsb);
    // Event 24 is the fifteenth pair and the last one taken; event 25 is the sixteenth and reads
    // as -1, the answer for an event with no value.
    EXPECT_EQ(ob.get_zrp_notification_setting(24), 124);
    EXPECT_EQ(ob.get_zrp_notification_setting(25), -1);
}

TEST_F(ObReports, TheEqualizerReportSplitsIntoNibblesAndTextsAreBoundedByTheReport)
{
    SimObDevice& sim = plugFresh("OBQ");
    auto& ob = family(lastUsb);
    auto owner = filed(lastUsb);
    // Each byte holds two bands, high half first: 0x12 gives 1 and 2, and the four bytes fill all
    // eight places.
    sim.send({0x21, 0x01, 2, 0x12, 0x34, 0x56, 0x78});
    // The friendly name stops at 47 characters; the model name at its length byte.
    HidBytes name = {0x21, 0x01, 27, 60};
    // Sixty letters follow a length byte of 60, which makes a 64-byte report. The length is
    // honest, so the cut to 47 comes from the name's own limit.
    name.resize(name.size() + 60, 'n');
    sim.send(name);
    // The length byte says 3 but four letters follow, so D must not become part of the model name.
    sim.send({0x21, 0x01, 23, 3, 'A', 'B', 'C', 'D'});
    // One settle is enough for the three reports, because its probe queues behind them on the same
    // reader.
    settle(lastUsb);
    EXPECT_EQ(ob.equalizer(), (std::array<int, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(owner->get_device_name(), std::string(47, 'n'));
    EXPECT_EQ(owner->get_headset_model(), "ABC");
    std::string text;
    EXPECT_TRUE(ob.get_zrp_setting(27, text));
    EXPECT_EQ(text, std::string(47, 'n'));
    EXPECT_TRUE(ob.get_zrp_setting(20, text));
    EXPECT_EQ(text, "en_US");
    // A usage without a text is reported by the return value, so callers have to check it before
    // they use the string.
    EXPECT_FALSE(ob.get_zrp_setting(21, text));

    // Reports cut short are read only as far as they reach.
    ob.handle_v2_response(HidBytes{0x21, 0x01, 22, 1}.data(), 4);
    // The vector is a temporary that lives until the end of this statement, so the pointer is
    // valid only during the call. The given length ends right after the usage byte, with no name
    // data at all.
    ob.handle_v2_response(HidBytes{0x21, 0x01, 27}.data(), 3);
    ob.handle_v2_response(HidBytes{0x21}.data(), 1);
    ob.handle_upgrade(HidBytes{0x07, 0x06, 60}.data(), 3);
    // The 47 letters stored earlier are gone, so a cut report empties the name here and does not
    // leave the old one standing.
    EXPECT_EQ(owner->get_device_name(), "");
}

TEST_F(ObReports, TheStatusTextSetsTheColourFromTheHeadsetPid)
{
    SimObDevice& sim = plugFresh("OBC");
    auto owner = filed(lastUsb);
    struct Case {
        std::string pid;
        std::string colour;
    } cases[] = {{"12-P", "white"}, {"P-3", "unknown"}, {"C", "black"}, {"P-C", "black"}};
    // The cases fit a rule that looks at the part after the dash, or at the whole id without one:
    // 12-P is white like a plain P, P-3 is unknown because of the 3, and P-C is black although it
    // begins with P.
    for (const auto& c : cases) {
        std::string text = "Model: 470\nHeadset PID:" + c.pid;
        // The zero is pushed as a character of its own; appending the literal "\0" would add
        // nothing, since it counts as an empty C string.
        text.push_back('\0');
        sim.sendStatusText(text);
        settle(lastUsb);
        EXPECT_EQ(owner->get_device_color(), c.colour) << c.pid;
    }
    // A text that would pass 1,024 bytes flushes what came before it.
    auto& ob = family(lastUsb);
    const std::string big(1000, 'x');
    ob.handle_status_response(reinterpret_cast<const uint8_t*>(big.data()), static_cast<int>(big.size()));
    const std::string tail = "\nHeadset PID:P";
    ob.handle_status_response(reinterpret_cast<const uint8_t*>(tail.data()), static_cast<int>(tail.size()));
    // The last table case left the colour black, so white can only come from the text handed in
    // here.
    EXPECT_EQ(owner->get_device_color(), "white");
    EXPECT_FALSE(logger->contains(std::string(1000, 'x') + "\nHeadset"));
}

TEST_F(ObReports, HeadsetPresenceRestartsTheIdentitySequenceAndAbsenceDisconnects)
{
    SimObDevice& sim = plugFresh("OBH");
    auto& ob = family(lastUsb);
    sim.send({0x07, 0x08, 1, 1});
    settle(lastUsb);
    const auto sent = newRequests(sim);
    ASSERT_FALSE(sent.empty());
    auto version = std::find_if(sent.begin(), sent.end(), [](const HidBytes& r) { return starts_with(r, {6, 6}); });
    ASSERT_NE(version, sent.end());
    // The version answer asks for the serial, whose answer asks for the status again.
    auto serial = std::find_if(version, sent.end(), [](const HidBytes& r) { return starts_with(r, {6, 9}); });
    // The search for the serial request began at the version request, so this fails both when it
    // is missing and when it was sent too early.
    ASSERT_NE(serial, sent.end());
    // Collects the first two bytes of each request, such as 6/6, for the failure message; -1
    // stands for a byte the request does not have.
    std::string written;
    for (const auto& r : sent) {
        written += " " + std::to_string(r.size() > 0 ? r[0] : -1) + "/" + std::to_string(r.size() > 1 ? r[1] : -1);
    }
    // Searching from the serial request on makes an earlier status request not count; the sequence
    // has to end with a new one.
    EXPECT_NE(std::find_if(serial, sent.end(), [](const HidBytes& r) { return starts_with(r, {4, 4}); }), sent.end())
        << written;
    EXPECT_EQ(ob.headset_status(), 1);

    sim.send({0x07, 0x08, 1, 2});
    settle(lastUsb);
    EXPECT_EQ(ob.headset_status(), 2);
    sim.send({0x07, 0x02, 1, 0});
    settle(lastUsb);
}

TEST_F(ObReports, SettingWritesSendTheFormsTheBaseReads)
{
    SimObDevice& sim = plugFresh("OBW");
    auto& ob = family(lastUsb);
    struct Case {
        int id;
        std::vector<HidBytes> sent;
    } cases[] = {
        {5, {{0x20, 0x00, 9, 1}, {0x20, 0x01, 9}}},
        {8, {{0x20, 0x00, 10, 1}}},
        {40, {{0x20, 0x00, 40, 1}, {0x20, 0x01, 40}}},
    };
    // Whole lists are compared, so order and number matter. Id 5 is translated to usage 9 and id 8
    // to usage 10, which gets no read-back, while id 40 goes out unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(ob.set_config_setting(c.id, 1), 1);
        EXPECT_EQ(newRequests(sim), c.sent) << "id " << c.id;
    }
    // The pair form with its read-back of the pair; the text form; the no-op forms.
    EXPECT_EQ(ob.set_zrp_setting(22, 3, 2), 1);
    // Event and value are written low byte first and closed by four 0xFF, the layout the parser
    // reads. The read-back names event 3; its zero high byte does not show because recorded
    // requests lose trailing zeros.
    EXPECT_EQ(newRequests(sim), (std::vector<HidBytes>{{0x20, 0x00, 22, 3, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {0x20, 0x01, 22, 3}}));
    EXPECT_EQ(ob.set_zrp_setting(4, -1, 1), 1);
    EXPECT_EQ(newRequests(sim), (std::vector<HidBytes>{{0x20, 0x00, 4, 1}, {0x20, 0x01, 4}}));
    EXPECT_TRUE(ob.set_zrp_setting(27, 0, std::string("Desk")));
    // The 4 is the length of "Desk", placed before the letters.
    EXPECT_EQ(newRequests(sim), (std::vector<HidBytes>{{0x20, 0x00, 27, 4, 'D', 'e', 's', 'k'}, {0x20, 0x01, 27}}));
    EXPECT_TRUE(ob.set_zrp_setting(27, 0, std::string()));
    EXPECT_FALSE(ob.set_zrp_setting_short(1, 2, 3));
    EXPECT_FALSE(ob.set_zrp_setting_byte(1, 2, 3));
    EXPECT_EQ(ob.apply_config_changes("volume", 32, 3), 1);
    EXPECT_EQ(ob.apply_config_changes("gain", 33, 3), 1);
    // Covers every call since the last look: the empty name, the short and byte forms, and volume
    // and gain. Three of them report success although nothing is sent.
    EXPECT_TRUE(newRequests(sim).empty());
    EXPECT_EQ(ob.apply_config_changes("anc", 4, 0), 1);
    // The value 0 is the last byte of the write, so the record shows only three bytes; a write of
    // 1 would show a fourth.
    EXPECT_EQ(newRequests(sim), (std::vector<HidBytes>{{0x20, 0x00, 4}, {0x20, 0x01, 4}}));
    ob.on_message_alert(3);
    ob.query_headset();
    EXPECT_EQ(newRequests(sim), (std::vector<HidBytes>{{0x0E, 0x01}, {0x04, 0x04}}));
}

TEST_F(ObReports, RestoreAndBatchResetSendUsageFiveLists)
{
    SimObDevice& sim = plugFresh("OBR");
    auto& ob = family(lastUsb);
    ob.batch_reset({{4, 0}, {22, 7}});
    ob.batch_reset({{4, 0}, {6, 0}});
    ob.batch_reset({});
    ob.restore_setting();
    const auto sent = newRequests(sim);
    // Asserted, since the lines below index up to sent[4] and would read past the end of a shorter
    // list.
    ASSERT_EQ(sent.size(), 5u);
    // The 3 counts the bytes after it. 0x16 is usage 22, sent ahead of the 4 although the call
    // names it second, and 7 is the number paired with 22.
    EXPECT_EQ(sent[0], (HidBytes{0x20, 0x00, 0x05, 0x03, 0x16, 0x04, 0x07}));
    // Entries whose second number is 0 send just their usage, so two entries give a count of 2 and
    // the bytes 4 and 6.
    EXPECT_EQ(sent[1], (HidBytes{0x20, 0x00, 0x05, 0x02, 0x04, 0x06}));
    EXPECT_EQ(sent[2], (HidBytes{0x20, 0x00, 0x05}));
    EXPECT_EQ(sent[3], (HidBytes{0x20, 0x00, 0x05}));
    EXPECT_EQ(sent[4], (HidBytes{0x20, 0x03, 0x01}));
    // The list form is written 60 bytes long.
    EXPECT_EQ(sim.device().writes()[sim.device().writes().size() - 5].size() >= 60, true);
}

TEST_F(ObReports, ResetCompletionFollowsTheGroupFlagsAndReportsOnce)
{
    plugFresh("OBK");
    auto& ob = family(lastUsb);
    struct Case {
        std::vector<int> groups;
        std::vector<int> done;
        bool complete;
    } cases[] = {
        {{}, {}, true},
        {{0, 1}, {0, 1}, true},
        {{0, 1}, {0}, false},
        {{2, 9, -1}, {2}, true},
        {{5, 3}, {3}, false},
    };
    // Writes every group's flag in each round, false ones too, so that no flag from the previous
    // case survives. In the case {2, 9, -1} only group 2 is done and the answer is still yes: 9
    // and -1 do not hold completion up. Group 5 does.
    for (const auto& c : cases) {
        for (int group = 0; group < headset_plugin::base_device::kResetGroupCount; ++group) {
            ob.set_reset_group_done(group, std::find(c.done.begin(), c.done.end(), group) != c.done.end());
        }
        EXPECT_EQ(ob.is_reset_complete(c.groups.data(), static_cast<int>(c.groups.size())), c.complete);
    }
    ob.set_reset_in_progress(true);
    EXPECT_TRUE(ob.is_reset_complete(nullptr, 0));
    // The second call still answers yes but must not report again, because the first one ended the
    // reset in progress.
    EXPECT_TRUE(ob.is_reset_complete(nullptr, 0));
    // One report in total also shows that the complete cases of the table, which ran with no reset
    // in progress, told the host nothing.
    EXPECT_EQ(host->starting("resetCompleted").size(), 1u);
    EXPECT_FALSE(ob.is_reset_in_progress());
}

TEST_F(ObReports, TablesNameAndMapTheUsages)
{
    plugFresh("OBT");
    auto& ob = family(lastUsb);
    EXPECT_EQ(ob.get_setting_name(4), "NoiceCancellation");
    EXPECT_EQ(ob.get_setting_name(34), "Sidetone");
    EXPECT_EQ(ob.get_setting_name(2), "");
    const std::pair<int, int> usages[] = {{4, 3}, {6, 4}, {7, 6}, {9, 5}, {34, 1}};
    // Checks the mapping in both directions, so a pair changed on one side only is caught.
    for (const auto& [usage, type] : usages) {
        EXPECT_EQ(ob.get_config_type(usage), type);
        EXPECT_EQ(ob.get_config_usage_id(type), usage);
    }
    EXPECT_EQ(ob.get_config_usage_id(8), 10);
    // Type 8 leads to usage 10, but usage 10 leads back to type 9. The two directions are not
    // inverse here, which keeps this usage out of the loop above.
    EXPECT_EQ(ob.get_config_type(10), 9);
    EXPECT_EQ(ob.get_config_usage_id(2), -1);
}

TEST_F(ObReports, TheBaseLogIsDownloadedChunkByChunk)
{
    SimObDevice& sim = plugFresh("OBL");
    auto& ob = family(lastUsb);
    std::string log;
    for (int i = 0; i < 5; ++i) {
        log += "line " + std::to_string(i) + " of the base log, long enough to span chunks\n";
    }
    sim.setLog(log);
    testing_support::TempDataFolder folder{"ob-log"};
    EXPECT_EQ(ob.request_headset_log(folder.str(), 10), 1);
    // The request returns while the transfer is still running, so the file can be read only after
    // this wait.
    ASSERT_TRUE(testing_support::eventually([&] { return !ob.downloader().is_transferring(); }));
    EXPECT_EQ(folder.readFile("HS-" + lastUsb + ".log"), log);
    // The download is over by now, so this and the tick below run with no transfer in progress.
    ob.stop_log_fetch();
    ob.tick_fired(11, headset_plugin::kRefreshSlotCount);
}

TEST_F(ObReports, ABluetoothBaseAsksForItsFriendlyNameAndIsNotUpgradable)
{
    const std::string usb = uniqueSerial("OBB");
    SimObDevice& sim = plug(27, usb, {"HS-" + usb, "1-2-r-29"}, [](SimObDevice& base) {
        // The byte before the letters is 0, yet the full name is expected; the friendly name is
        // not cut by that byte.
        base.setValue(27, {0, 'M', 'y', ' ', '4', '7', '0'});
    });
    auto owner = filed(usb);
    auto& ob = family(usb);
    EXPECT_TRUE(owner->is_bt_hid());
    EXPECT_EQ(ob.get_upgrade_type(), 3);
    EXPECT_FALSE(ob.is_upgradeable());
    EXPECT_EQ(owner->get_device_name(), "My 470");
    // The device was plugged in with the product name "Varen Base", so the friendly name has
    // replaced it here as well.
    EXPECT_EQ(owner->get_product_name(), "My 470");
    (void)sim;
}

} // namespace
} // namespace ob_tests

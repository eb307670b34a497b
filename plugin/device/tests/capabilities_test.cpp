/*
 * Checks how an accessory's capability answer is parsed and acted on, and how the reports that go
 * to the accessory are laid out. The first group feeds bytes straight to parse_cap_msg. The
 * fixture group attaches a recording family to a device, hands it whole reports and then reads its
 * flags, its log lines and the reports it wrote. The last two tests go through a simulated
 * accessory, where results arrive some time after the request and have to be waited for. Expected
 * reports are literal bytes, so a changed layout fails here.
 */
#include "device/capabilities.h"

#include "family_test_support.h"

namespace {

using namespace family_tests;
using headset_plugin::cap_msg;
using headset_plugin::kPageUpgrade;
using headset_plugin::parse_cap_msg;
using ::testing::ElementsAre;

// ---------------------------------------------------------------------------------------------
// Parsing the answer
// ---------------------------------------------------------------------------------------------

cap_msg parse(uint8_t count, const Bytes& entries)
{
    // The count byte is not part of the entries handed to the parser, so it has to be in the
    // message before the call; the entries begin directly with a type byte.
    cap_msg msg;
    msg.count = count;
    parse_cap_msg(msg, entries.data(), entries.size());
    return msg;
}

// Cuts the fixed array down to the codes really stored. It goes by copied, not length, because the
// declared length can be larger than what was kept.
Bytes codesOf(const headset_plugin::cap_entry& entry)
{
    return Bytes(entry.data.begin(), entry.data.begin() + entry.copied);
}

TEST(CapabilityMessage, EntriesAreReadAsTypeLengthAndCodes)
{
    // The first entry is type 00, length 02, codes 03 04. That takes four bytes, so the second
    // header is read at offset 4: type 07, length 01, code 05.
    auto msg = parse(2, {0x00, 0x02, 0x03, 0x04, 0x07, 0x01, 0x05});
    ASSERT_EQ(msg.parsed, 2);
    EXPECT_EQ(msg.entries[0].type, 0x00);
    EXPECT_EQ(codesOf(msg.entries[0]), (Bytes{3, 4}));
    EXPECT_EQ(msg.entries[1].type, 0x07);
    EXPECT_EQ(codesOf(msg.entries[1]), (Bytes{5}));
}

TEST(CapabilityMessage, ACodeZeroEndsTheWholeAnswer)
{
    // The first entry declares the codes 03 00 04. The zero ends more than its own entry: the
    // second one, 00 01 02, is well formed and counted, yet stays unread.
    auto msg = parse(2, {0x00, 0x03, 0x03, 0x00, 0x04, 0x00, 0x01, 0x02});
    EXPECT_EQ(msg.parsed, 1);
    EXPECT_EQ(codesOf(msg.entries[0]), (Bytes{3})) << "the entry keeps the codes before the zero";
    EXPECT_EQ(msg.entries[1].copied, 0);
}

TEST(CapabilityMessage, DeclaredCountsAndLengthsAreBoundedByTheMessageAndTheReport)
{
    // 255 entries declared, each of one code: only twelve fit the message.
    Bytes many;
    // Thirty entries of three bytes make 90 bytes, so the entry limit is reached before the data
    // runs out. The message then still says count 255, which is why a loop over its entries has to
    // stop at parsed.
    for (int i = 0; i < 30; ++i) {
        many.insert(many.end(), {0x00, 0x01, 0x01});
    }
    auto msg = parse(255, many);
    EXPECT_EQ(msg.count, 255);
    EXPECT_EQ(msg.parsed, headset_plugin::kCapMaxEntries);

    // An entry declaring 200 codes keeps 57; the next entry starts where the accessory put it.
    Bytes longEntry = {0x00, 200};
    // The filler codes are nonzero, as a zero would end the answer. The next header sits at offset
    // 2 + 200 = 202; a parser that moved on by the 57 kept codes would take the filler at offset
    // 59 for a type byte.
    longEntry.insert(longEntry.end(), 200, 0x01);
    longEntry.insert(longEntry.end(), {0x09, 0x01, 0x03});
    msg = parse(2, longEntry);
    ASSERT_EQ(msg.parsed, 2);
    EXPECT_EQ(msg.entries[0].length, 200);
    EXPECT_EQ(msg.entries[0].copied, headset_plugin::kCapMaxData);
    EXPECT_EQ(msg.entries[1].type, 0x09);
    EXPECT_EQ(codesOf(msg.entries[1]), (Bytes{3}));

    // The report ends before the declared codes and before the next entry's header.
    msg = parse(3, {0x00, 0x30, 0x01, 0x02});
    // The length 0x30 declares 48 codes but only two follow. The cut entry still counts, with the
    // codes that were there, and the other two declared entries do not.
    EXPECT_EQ(msg.parsed, 1);
    EXPECT_EQ(codesOf(msg.entries[0]), (Bytes{1, 2}));
    msg = parse(2, {0x00, 0x01, 0x01, 0x05});
    EXPECT_EQ(msg.parsed, 1) << "a lone type byte is no entry";
    // data() of an empty vector may be null, so the size of zero has to stop the parser before it
    // reads a byte.
    msg = parse(1, {});
    EXPECT_EQ(msg.parsed, 0);
}

// ---------------------------------------------------------------------------------------------
// Acting on the answer
// ---------------------------------------------------------------------------------------------

class Capabilities : public FamilyFixture {
protected:
    // The headset serial is made from the USB serial, so a test that needs several accessories
    // only has to vary the USB serial to keep them apart.
    std::shared_ptr<AccessoriesFamily> familyOf(int product, const std::string& usbSerial = "USB-C")
    {
        auto target = makeDevice(product, usbSerial);
        target->set_headset_serial("HS-" + usbSerial);
        return attach(target);
    }

    // Calls the handler directly, without a bus or reader thread, so flags and logs can be checked
    // as soon as it returns.
    static bool take(headset_plugin::base_device& family, const Bytes& report)
    {
        return family.handle_common_hid_response(report.data(), static_cast<int>(report.size()));
    }
};

TEST_F(Capabilities, MultiClientUpgradeAndMeetingButtonAreTakenFromOneEntry)
{
    auto family = familyOf(36);
    // After the header 21 03 04 come count 01, type 00 and length 02. Code 03 then sets the
    // multi-client flag and code 04 the button flag.
    EXPECT_TRUE(take(*family, {0x21, 0x03, 0x04, 0x01, 0x00, 0x02, 0x03, 0x04}));
    EXPECT_TRUE(family->is_multi_client_upg_supported());
    EXPECT_TRUE(family->is_halvo_button_supported());
    EXPECT_EQ(logCount("support multi client upgrade."), 1u);
    EXPECT_EQ(logCount("client mgmt cap: HALVO BUTTON supported."), 1u);
}

TEST_F(Capabilities, CodesAfterAZeroAreNotActedOn)
{
    auto family = familyOf(36);
    // Code 04 appears twice behind the zero, once in the same entry and once in the next. The
    // button flag must stay unset for both, while the 03 before the zero still counts.
    EXPECT_TRUE(take(*family, {0x21, 0x03, 0x04, 0x02, 0x00, 0x03, 0x03, 0x00, 0x04, 0x00, 0x01, 0x04}));
    EXPECT_TRUE(family->is_multi_client_upg_supported());
    EXPECT_FALSE(family->is_halvo_button_supported());
}

TEST_F(Capabilities, SerialOrBluetoothUpgradeCodeDependsOnTheProduct)
{
    struct Row {
        int product;
        bool standardSerial;
        bool bthid;
        const char* logged;
    };
    // Each product gets the same code 05. Product 24 logs the same line as product 73, yet
    // supports_bthid_upgrade() stays false for it, so the log line does not prove the flag.
    const std::vector<Row> table = {
        {23, true, false, "varen standard sn supported."},
        {73, false, true, "varen bthid upgrade supported."},
        {24, false, false, "varen bthid upgrade supported."},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.product);
        auto family = familyOf(row.product, "USB-" + std::to_string(row.product));
        // Two rows share one log text, so only the increase within a row says anything about that
        // row.
        const auto before = logCount(row.logged);
        EXPECT_TRUE(take(*family, {0x21, 0x03, 0x04, 0x01, 0x00, 0x01, 0x05}));
        EXPECT_EQ(family->is_standard_sn_supported(), row.standardSerial);
        EXPECT_EQ(family->supports_bthid_upgrade(), row.bthid);
        EXPECT_EQ(logCount(row.logged), before + 1);
    }
}

TEST_F(Capabilities, MultiAppSwitchesTheDeviceToVendorCallControl)
{
    // The switch is read from the device object rather than the family, so the test keeps the
    // device itself instead of using familyOf().
    auto target = makeDevice(36, "USB-MA");
    auto family = attach(target);
    EXPECT_FALSE(target->is_varen_private());
    EXPECT_TRUE(take(*family, {0x21, 0x03, 0x04, 0x01, 0x00, 0x02, 0x01, 0x02}));
    EXPECT_TRUE(target->is_varen_private());
    EXPECT_EQ(logCount("client mgmt cap: keep-alive."), 1u);
}

TEST_F(Capabilities, OtherReportsAreRefusedAndUnknownCodesIgnored)
{
    auto family = familyOf(36);
    EXPECT_FALSE(take(*family, {0x21}));
    EXPECT_EQ(logCount("Invalid response."), 1u);
    EXPECT_FALSE(take(*family, {0x21, 0x01, 0x13, 0x01}));
    EXPECT_FALSE(take(*family, {0x21, 0x03}));
    EXPECT_FALSE(take(*family, {0x21, 0x03, 0x04})) << "no count: nothing announced";
    EXPECT_EQ(logCount("Invalid response."), 1u) << "reports that are simply not answers are refused silently";
    // A well-formed answer whose only code is unknown also returns false, like a refused report;
    // the log line is what tells the two apart.
    EXPECT_FALSE(take(*family, {0x21, 0x03, 0x04, 0x01, 0x00, 0x01, 0x09}));
    EXPECT_EQ(logCount("client mgmt cap: unsupported 9."), 1u);
    EXPECT_FALSE(take(*family, {0x21, 0x03, 0x04, 0xFF, 0x00, 0xC8, 0x09}))
        << "a count of 255 and a length of 200 read no further than the report";
}

TEST_F(Capabilities, MeetingButtonAskedToBeInAMeetingAsksTheHostOnce)
{
    ::set_halvo_meeting_state(1, true);
    auto family = familyOf(36);
    EXPECT_TRUE(take(*family, {0x21, 0x03, 0x04, 0x01, 0x00, 0x01, 0x04}));
    // The same answer again finds the check already requested: it is still accepted, but only logs
    // and does not query the host a second time.
    EXPECT_TRUE(take(*family, {0x21, 0x03, 0x04, 0x01, 0x00, 0x01, 0x04}));
    EXPECT_EQ(channel->meetingQueries.load(), 1);
    EXPECT_TRUE(family->is_meeting_check_requested());
    EXPECT_EQ(logCount("request to check if the user in meeting"), 1u);
    EXPECT_EQ(logCount("already request inMeeting check"), 1u);
}

TEST_F(Capabilities, MeetingButtonIsBroughtToTheHostsMeetingStateOnce)
{
    ::set_halvo_meeting_state(2, true);
    auto family = familyOf(36);
    EXPECT_TRUE(take(*family, {0x21, 0x03, 0x04, 0x01, 0x00, 0x01, 0x04}));
    // The host's state was set before the button was known, so announcing the button is what sends
    // it. The report is 23 01 and the state 02, padded with zeros to 63 bytes.
    ASSERT_EQ(family->written().size(), 1u);
    Bytes expected(63, 0);
    expected[0] = 0x23;
    expected[1] = 0x01;
    expected[2] = 0x02;
    EXPECT_EQ(family->written()[0], expected);
    EXPECT_EQ(family->get_cached_meeting_state(), 2);
    // State 2 equals the cached state and is dropped; state 0 differs and goes out as the second
    // report.
    family->set_halvo_meeting_state(2);
    EXPECT_EQ(family->written().size(), 1u) << "the same state is not sent twice";
    family->set_halvo_meeting_state(0);
    EXPECT_EQ(family->written().size(), 2u);
}

TEST_F(Capabilities, MeetingStateIsNotSentToAnAccessoryWithoutTheButton)
{
    // No capability answer has been taken yet, so the button flag is unset. The log text covers
    // this case and an unchanged state alike.
    auto family = familyOf(36);
    family->set_halvo_meeting_state(2);
    EXPECT_TRUE(family->written().empty());
    EXPECT_EQ(logCount("halvo button not supported or state no change"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Keep-alive, meeting feature, upgrade source
// ---------------------------------------------------------------------------------------------

TEST_F(Capabilities, KeepAliveIsAnsweredWithTheAppIdAndOnlyForTheAskingValue)
{
    auto family = familyOf(36);
    // Of the values tried, only -1 asks for an answer; 0 and 1 must write nothing.
    family->on_keepalive(0);
    family->on_keepalive(1);
    EXPECT_TRUE(family->written().empty());
    family->on_keepalive(-1);
    family->varen_app_send_keepalive_ack(0);
    // The app id 287454020 is 0x11223344 and goes out low byte first, as 44 33 22 11. The last
    // byte is the alive value: 1 in the answer to -1, 0 in the direct call.
    EXPECT_THAT(family->written(), ElementsAre(Bytes{0x20, 0x04, 0x01, 0x44, 0x33, 0x22, 0x11, 0x01},
                                               Bytes{0x20, 0x04, 0x01, 0x44, 0x33, 0x22, 0x11, 0x00}));
    EXPECT_EQ(logCount("Enter, is_alive: 1, app_id: 287454020"), 1u);
}

TEST_F(Capabilities, RequestsAndMeetingFeatureHaveTheirLayouts)
{
    auto family = familyOf(36);
    family->request_client_mgmt_cap();
    family->request_headset_config_cap();
    family->set_halvo_feature();
    // The two requests go out as three bare bytes, while the feature report is padded to 63 bytes
    // behind its seven-byte head, which carries the app id low byte first.
    Bytes feature(63, 0);
    const Bytes head = {0x23, 0x03, 0x01, 0x44, 0x33, 0x22, 0x11};
    std::copy(head.begin(), head.end(), feature.begin());
    EXPECT_THAT(family->written(), ElementsAre(Bytes{0x20, 0x03, 0x04}, Bytes{0x20, 0x03, 0x01}, feature));
}

TEST_F(Capabilities, UpgradeSourceIsWrittenThenReadBackAfterAPause)
{
    auto family = familyOf(36);
    family->set_upgsrc(true);
    family->set_upgsrc(false);
    // The recorded calls show three leading bytes and the size, so switching on and off look alike
    // here. Each call writes twice, which puts the two set reports at indexes 0 and 2, where the
    // value byte is checked.
    EXPECT_THAT(callsWithout("ui."), ElementsAre("write 20 00 13/5", "pause 50", "write 20 01 13/3", "write 20 00 13/5",
                                                 "pause 50", "write 20 01 13/3"));
    EXPECT_EQ(family->written()[0], (Bytes{0x20, 0x00, 0x13, 0x01, 0x00}));
    EXPECT_EQ(family->written()[2], (Bytes{0x20, 0x00, 0x13, 0x00, 0x00}));
}

TEST_F(Capabilities, StoredUpgradeSourceIsAppliedOnlyForTheDesktopHostAndWhenKnown)
{
    // The stored source 0 is a real value and only -1 means none, so a plain truth test on it
    // would wrongly skip the last step.
    auto family = familyOf(36);
    settings->upgrade_source = 0;
    family->apply_upgrade_source();
    EXPECT_TRUE(family->written().empty()) << "the flag is off";
    ::set_feature_flag("toogleNameTessaryApp", true);
    settings->upgrade_source = -1;
    family->apply_upgrade_source();
    EXPECT_TRUE(family->written().empty()) << "no stored source";
    settings->upgrade_source = 0;
    family->apply_upgrade_source();
    ASSERT_FALSE(family->written().empty());
    EXPECT_EQ(family->written()[0], (Bytes{0x20, 0x00, 0x13, 0x00, 0x00}));
}

// ---------------------------------------------------------------------------------------------
// Over the simulated bus
// ---------------------------------------------------------------------------------------------

TEST_F(Capabilities, AccessoryAnswersTheCapabilityRequestOverItsUpgradePage)
{
    // Answers are keyed by the request bytes, so each request below brings its own scripted
    // answer.
    auto sim = plug(36, concat({kTelephony, kConsumerPage}), "/dev/hidraw40");
    sim->answer({0x20, 0x03, 0x04}, {{0x21, 0x03, 0x04, 0x01, 0x00, 0x02, 0x03, 0x04}});
    sim->answer({0x20, 0x01, 0x13}, {{0x21, 0x01, 0x13, 0x01}});
    auto target = makeDevice(36, "USB-BUS");
    openPage(*target, *sim, 0x0C, kPageUpgrade);
    auto family = std::dynamic_pointer_cast<AccessoriesFamily>(target->get_base_device());
    ASSERT_NE(family, nullptr);
    // This has to be set before the first request, because the accessory answers only what reaches
    // it.
    family->pass_writes_ = true;

    family->request_client_mgmt_cap();
    EXPECT_TRUE(eventually([&] { return family->is_halvo_button_supported(); }));
    EXPECT_TRUE(family->is_multi_client_upg_supported());

    family->request_v2_setting(0x13);
    EXPECT_TRUE(eventually([&] { return !family->processed().empty(); }))
        << "an answer that is not about capabilities goes to the family";
    const Bytes answer = family->processed()[0];
    // Guards the iterator arithmetic below; only the first four bytes are compared, so trailing
    // bytes do not matter.
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{0x21, 0x01, 0x13, 0x01}));
}

TEST_F(Capabilities, KeepAliveAnswerReachesTheAccessory)
{
    auto sim = plug(36, concat({kTelephony, kConsumerPage}), "/dev/hidraw41");
    auto target = makeDevice(36, "USB-KA");
    openPage(*target, *sim, 0x0C, kPageUpgrade);
    auto family = target->get_base_device();
    std::dynamic_pointer_cast<AccessoriesFamily>(family)->pass_writes_ = true;
    family->on_keepalive(-1);
    // The wait must come first, since back() on an empty list is undefined.
    ASSERT_TRUE(sim->waitForWrites(1));
    const Bytes written = sim->writes().back();
    ASSERT_GE(written.size(), 8u);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 8), (Bytes{0x20, 0x04, 0x01, 0x44, 0x33, 0x22, 0x11, 0x01}));
}

} // namespace

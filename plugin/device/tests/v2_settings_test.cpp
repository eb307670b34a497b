/*
 * Checks the exact bytes of the v2 setting reports, the way a family object sends them to its
 * device, and the comparison of firmware versions. The layout tests call the builders alone. The
 * protocol tests attach a family to a device and follow a report from the setter to the family's
 * own record, the log or a simulated page. Two flags on the family steer them: pass_writes_ is set
 * where a write has to reach the device, and queue_writes_ chooses between the write queue and a
 * direct write on the caller's thread.
 */
#include "device/v2_settings.h"

#include "family_test_support.h"

namespace {

using namespace family_tests;
using headset_plugin::kPageTelephony;
using headset_plugin::kPageUpgrade;
using headset_plugin::kPageVendor;
namespace v2 = headset_plugin::v2;

// The resize would also cut a head longer than the wanted length, so callers pass a length no
// smaller than the head.
Bytes withZeros(Bytes head, std::size_t length)
{
    head.resize(length, 0);
    return head;
}

// Letters repeat after Z, so text(58) ends in F (57 % 26 = 5). No character is zero, which matters
// because the text builder stops at one.
std::string text(std::size_t count)
{
    std::string built;
    for (std::size_t i = 0; i < count; ++i) {
        built.push_back(static_cast<char>('A' + i % 26));
    }
    return built;
}

// ---------------------------------------------------------------------------------------------
// Report layouts
// ---------------------------------------------------------------------------------------------

struct Layout {
    const char* name;
    // Holds the finished report: every builder has run by the time the table exists, before the
    // first row is compared.
    v2::report built;
    Bytes expected;
};

TEST(V2Layouts, EveryBuilderWritesItsExactBytes)
{
    // The length byte keeps the requested 70 (0x46) although only 58 characters follow: 4 header
    // bytes + 58 = 62.
    const std::string seventy = text(70);
    Bytes sixtyText = {0x20, 0x00, 0x05, 0x46};
    sixtyText.insert(sixtyText.end(), seventy.begin(), seventy.begin() + 58);

    // Values run from 1 to 60, so no data byte can pass for zero padding.
    Bytes buffer(60);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<uint8_t>(i + 1);
    }
    // This header is one byte longer than that of a text, so one byte less fits: 5 + 57 = 62. The
    // length byte still says 60.
    Bytes cutBuffer = {0x20, 0x00, 0x07, 0x09, 60};
    cutBuffer.insert(cutBuffer.end(), buffer.begin(), buffer.begin() + 57);

    Bytes items(60);
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i] = static_cast<uint8_t>(0x80 + i);
    }
    // The count takes in the event type: 60 items + 1 = 61. The report is 60 bytes long and its
    // last byte stays zero, which leaves 60 - 5 - 1 = 54 items.
    Bytes withEvent = {0x20, 0x00, 0x30, 61, 3};
    withEvent.insert(withEvent.end(), items.begin(), items.begin() + 54);
    withEvent.push_back(0);
    // Without an event type the header is one byte shorter and the count is the plain 60, so 55
    // items fit before the closing zero.
    Bytes withoutEvent = {0x20, 0x00, 0x30, 60};
    withoutEvent.insert(withoutEvent.end(), items.begin(), items.begin() + 55);
    withoutEvent.push_back(0);

    // set_int writes only the low byte of its value: 0x1234 gives 0x34 and -1 gives 0xFF. Its
    // third argument, the stored 0x3F, shows up for usage 0x40 alone, where it goes in front of
    // the value; the 99 of the other rows must not appear. Values of 16 and 32 bits go low byte
    // first, so 0xBEEF is EF BE. Both 16-bit pairs are 12 bytes long, and the 0xFF filling of
    // usage 22 covers bytes 7 to 10 but not the last.
    const std::vector<Layout> table = {
        {"get", v2::get_request(0x1A), {0x20, 0x01, 0x1A}},
        {"get keeps the low byte of the usage id", v2::get_request(0x11A), {0x20, 0x01, 0x1A}},
        {"get with a value", v2::get_request(0x13, 0xBEEF), {0x20, 0x01, 0x13, 0xEF, 0xBE}},
        {"set int", v2::set_int(0x13, 0x1234, 99), {0x20, 0x00, 0x13, 0x34, 0x00}},
        {"set int negative", v2::set_int(0x13, -1, 99), {0x20, 0x00, 0x13, 0xFF, 0x00}},
        {"set 0x40 carries the stored 0x3F", v2::set_int(0x40, 5, 2), {0x20, 0x00, 0x40, 0x02, 0x05}},
        {"set 0x40 without a stored 0x3F", v2::set_int(0x40, 5, -1), {0x20, 0x00, 0x40, 0xFF, 0x05}},
        {"text", v2::set_text(0x05, "abc", 3), {0x20, 0x00, 0x05, 0x03, 'a', 'b', 'c'}},
        {"text shorter than its length is zero-padded", v2::set_text(0x05, "ab", 4),
         {0x20, 0x00, 0x05, 0x04, 'a', 'b', 0x00, 0x00}},
        {"text stops at a zero", v2::set_text(0x05, std::string("ab\0cd", 5), 5),
         {0x20, 0x00, 0x05, 0x05, 'a', 'b', 0x00, 0x00, 0x00}},
        {"text of 70 is cut at 62 bytes, its length kept", v2::set_text(0x05, seventy, 70), sixtyText},
        {"text of 58 fills 62 bytes", v2::set_text(0x05, text(58), 58),
         [] {
             // The longest text that fits uncut: 4 + 58 = 62.
             Bytes b = {0x20, 0x00, 0x05, 58};
             auto t = text(58);
             b.insert(b.end(), t.begin(), t.end());
             return b;
         }()},
        {"text with a negative length has no room", v2::set_text(0x05, "abc", -2), {0x20, 0x00, 0x05, 0xFE}},
        {"buffer", v2::set_buffer(0x07, 9, buffer.data(), 3), {0x20, 0x00, 0x07, 0x09, 0x03, 1, 2, 3}},
        {"buffer of 60 is cut at 62 bytes", v2::set_buffer(0x07, 9, buffer.data(), 60), cutBuffer},
        {"buffer keeps bytes after a zero byte", v2::set_buffer(0x07, 9, Bytes{5, 0, 6}.data(), 3),
         {0x20, 0x00, 0x07, 0x09, 0x03, 5, 0, 6}},
        {"buffer without data", v2::set_buffer(0x07, 9, nullptr, 2), {0x20, 0x00, 0x07, 0x09, 0x02, 0, 0}},
        {"16-bit pair", v2::set_shorts(0x30, 0x0102, 0x0304),
         withZeros({0x20, 0x00, 0x30, 0x02, 0x01, 0x04, 0x03}, 12)},
        {"16-bit pair of usage 22 is padded with 0xFF", v2::set_shorts(22, 1, 2),
         {0x20, 0x00, 0x16, 0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
        {"byte pair", v2::set_bytes(0x31, 0xAA, 0x55), {0x20, 0x00, 0x31, 0xAA, 0x55}},
        {"event list with its event type", v2::set_event_list(0x30, 3, items), withEvent},
        {"event list without an event type", v2::set_event_list(0x30, 0, items), withoutEvent},
        {"short event list", v2::set_event_list(0x30, 2, {7, 8}), withZeros({0x20, 0x00, 0x30, 3, 2, 7, 8}, 60)},
        {"client management capability request", v2::capability_request(0x04), {0x20, 0x03, 0x04}},
        {"configuration capability request", v2::capability_request(0x01), {0x20, 0x03, 0x01}},
        {"keep-alive answer", v2::keepalive_ack(0x11223344, 1), {0x20, 0x04, 0x01, 0x44, 0x33, 0x22, 0x11, 0x01}},
        {"leaving", v2::keepalive_ack(0x11223344, 0), {0x20, 0x04, 0x01, 0x44, 0x33, 0x22, 0x11, 0x00}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.built, row.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Through the protocol object
// ---------------------------------------------------------------------------------------------

class ProtocolOutput : public FamilyFixture {};

TEST_F(ProtocolOutput, SetUsage0x40CarriesTheAccessorysStored0x3F)
{
    auto headset = makeDevice(36, "U-40");
    headset->set_headset_serial("HS-40");
    auto family = attach(headset);
    // Sent once before and once after 0x3F is stored, so the same call gives 0xFF first and 0x02
    // then: the stored value is looked up at each call. No page is open, and the reports are read
    // from the family's record.
    family->set_v2_config(0x40, 5);
    family->add_setting(0x3F, 2);
    family->set_v2_config(0x40, 5);
    ASSERT_EQ(family->written().size(), 2u);
    EXPECT_EQ(family->written()[0], (Bytes{0x20, 0x00, 0x40, 0xFF, 0x05})) << "nothing stored: -1";
    EXPECT_EQ(family->written()[1], (Bytes{0x20, 0x00, 0x40, 0x02, 0x05}));
}

TEST_F(ProtocolOutput, TextAndBufferFormsAnswerTrueEvenWhenTheWriteFails)
{
    auto headset = makeDevice(36, "U-T");
    auto family = attach(headset);
    family->pass_writes_ = true; // no page is open: the write itself fails
    // These two forms hide the failed write from their caller; the four below hand its result
    // back.
    EXPECT_TRUE(family->set_v2_config(5, std::string("name"), 4));
    EXPECT_TRUE(family->set_v2_config(7, 1, Bytes{1, 2}.data(), 2));
    EXPECT_FALSE(family->set_v2_config(0x13, 1));
    // The argument types pick the form: two uint16_t make a 16-bit pair, two uint8_t a byte pair,
    // and a number with a list an event list.
    EXPECT_FALSE(family->set_v2_config(0x30, uint16_t{1}, uint16_t{2}));
    EXPECT_FALSE(family->set_v2_config(0x31, uint8_t{1}, uint8_t{2}));
    EXPECT_FALSE(family->set_v2_config(0x30, 0, Bytes{1}));
    // One line for each of the six calls above, which proves that the writes of the text and
    // buffer forms failed as well, although they answered true.
    EXPECT_EQ(logCount("headset_plugin::base_device::write_hid: return -1."), 6u);
    EXPECT_EQ(logCount("padding notification messages"), 0u);
    // Only the pair of usage 22 logs its padding; the pair of usage 0x30 above left the count at
    // 0.
    family->set_v2_config(22, uint16_t{1}, uint16_t{2});
    EXPECT_EQ(logCount("padding notification messages"), 1u);
}

TEST_F(ProtocolOutput, DirectWritesGoToTheUpgradePageAndQueuedOnesToTheWriteQueue)
{
    auto sim = plug(36, concat({kTelephony, kConsumerPage}), "/dev/hidraw20");
    auto headset = makeDevice(36, "U-W");
    // The factory is removed before the page opens, so the family under test is the one attached
    // by hand below.
    headset_plugin::set_family_factory(nullptr);
    openPage(*headset, *sim, 0x0C, kPageUpgrade);
    auto family = attach(headset);
    family->pass_writes_ = true;

    family->request_v2_setting(0x1A);
    ASSERT_TRUE(sim->waitForWrites(1));
    Bytes first = sim->writes().back();
    // The page pads its output reports, so only the three bytes the family supplied are compared.
    first.resize(3);
    EXPECT_EQ(first, (Bytes{0x20, 0x01, 0x1A}));

    headset->hid_device_close_upg();
    EXPECT_FALSE(family->write_hid(Bytes{0x20, 0x01, 0x1A}.data(), 3)) << "no upgrade page: nothing written";
    // The page is still closed here, so true tells only that the report was queued, not that it
    // was sent.
    family->queue_writes_ = true;
    EXPECT_TRUE(family->write_hid(Bytes{0x20, 0x01, 0x1A}.data(), 3)) << "a queued write always reports success";
}

TEST_F(ProtocolOutput, QueuedWriteWithDelayPassesTheDelayAndDirectOnePausesAfterTheWrite)
{
    auto sim = plug(64, concat({kTelephony, kConsumerPage}), "/dev/hidraw21");
    auto zintra = makeDevice(64, "Z-1");
    openPage(*zintra, *sim, 0x0C, kPageUpgrade);
    // Nothing is attached by hand here: the family is the one the device already holds, and the
    // cast checks its type.
    auto family = std::dynamic_pointer_cast<AccessoriesFamily>(zintra->get_base_device());
    ASSERT_NE(family, nullptr);
    family->pass_writes_ = true;
    calls->clear();
    EXPECT_TRUE(family->write_hid_with_delay(Bytes{0x20, 0x01, 0x22}.data(), 3, 30));
    // Looks through all the writes for usage 0x22, since the writer thread sends later and other
    // reports may be on the page too. The size is tested before the third byte is read.
    EXPECT_TRUE(eventually([&] {
        for (const auto& written : sim->writes()) {
            if (written.size() >= 3 && written[2] == 0x22) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_TRUE(callsWithout("ui.").empty()) << "the writer thread pauses after the write, not the caller";

    // The same call now takes the direct route, where the caller itself writes and then waits. The
    // expected list fixes that order.
    family->queue_writes_ = false;
    calls->clear();
    family->write_hid_with_delay(Bytes{0x20, 0x01, 0x23}.data(), 3, 30);
    EXPECT_THAT(callsWithout("ui."), ::testing::ElementsAre("write 20 01 23/3", "pause 30"));
}

TEST_F(ProtocolOutput, VendorAndFeatureReportsUseTheirPagesAndFailWithoutThem)
{
    headset_plugin::set_family_factory(nullptr);
    auto sim = plug(2821, concat({kTelephony, kConsumerPage, kVendorPage}), "/dev/hidraw22");
    sim->setFeatureReport({0x0E, 0x42, 0x43});
    auto room = makeDevice(2821, "ROOM-F");
    auto family = attach(room);
    EXPECT_EQ(family->write_vendor_hid(Bytes{0x02, 0x01}.data(), 2), -1);
    // The first byte names the feature report to read, here the 0x0E set on the simulated device;
    // the rest is room for the answer.
    uint8_t feature[3] = {0x0E};
    EXPECT_EQ(family->get_feature_report(feature, 3), -1);
    EXPECT_EQ(family->send_feature_report(Bytes{0x0F, 1}.data(), 2), -1);

    openPage(*room, *sim, 0x0B, kPageTelephony);
    openPage(*room, *sim, 0xFF01, kPageVendor);
    EXPECT_GE(family->write_vendor_hid(Bytes{0x02, 0x01}.data(), 2), 0);
    EXPECT_EQ(family->get_feature_report(feature, 3), 3);
    EXPECT_EQ(feature[1], 0x42);
    EXPECT_EQ(family->send_feature_report(Bytes{0x0F, 1}.data(), 2), 2);
    family->send_feature_report_all(Bytes{0x10, 2}.data(), 2);
    // One report from each of the two sends above; the send that failed before the pages were open
    // left no trace.
    EXPECT_EQ(sim->sentFeatures().size(), 2u) << "the telephony page only: the others are not open";
}

TEST_F(ProtocolOutput, FamilyThatOutlivesItsDeviceWritesNothingAndDoesNotCrash)
{
    auto headset = makeDevice(36, "U-GONE");
    auto family = attach(headset);
    family->pass_writes_ = true;
    // The fixture's list and the local pointer both hold the device, so both must let go before it
    // is destroyed. The family does not keep it alive.
    devices.clear();
    headset.reset();
    EXPECT_EQ(family->get_device(), nullptr);
    EXPECT_FALSE(family->write_hid(Bytes{0x20, 0x01, 0x1A}.data(), 3));
    family->queue_writes_ = true;
    EXPECT_FALSE(family->write_hid(Bytes{0x20, 0x01, 0x1A}.data(), 3)) << "no queue to hand it to";
    EXPECT_EQ(family->write_vendor_hid(Bytes{0x02}.data(), 1), -1);
    // Without a device the getters fall back to neutral answers: an empty serial, not in OTP, no
    // call running.
    EXPECT_EQ(family->get_usb_serial(), "");
    EXPECT_FALSE(family->is_in_otp());
    EXPECT_TRUE(family->is_call_idle());
    family->disconnected(); // a resume task may still call it
    EXPECT_EQ(family->get_connection_status(), 2);
}

TEST_F(ProtocolOutput, ConfigReadMapsTheConfigTypeToTheFamilysUsageId)
{
    auto headset = makeDevice(36, "U-C");
    headset->set_headset_serial("HS-C");
    auto family = attach(headset);
    // Config type 1 stands for usage 44, so asking for 1 finds the stored 3. Type 9 has neither a
    // mapping nor a stored value, which gives -1.
    family->config_usage_ = {{1, 44}};
    family->add_setting(44, 3);
    family->add_setting(2, 8);
    EXPECT_EQ(family->get_config_setting(1), 3);
    EXPECT_EQ(family->get_config_setting(2), 8) << "an unmapped config id is read as a usage id";
    EXPECT_EQ(family->get_config_setting(9), -1);
    EXPECT_EQ(family->get_zrp_setting(44), 3);
    // Reading 44 through get_zrp_setting takes the usage id as it is and adds no second line.
    EXPECT_EQ(logCount("retrieving config with id[44]"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Versions
// ---------------------------------------------------------------------------------------------

TEST(Versions, FieldsCompareAsNumbersAndTheFirstDifferenceDecides)
{
    struct Row {
        const char* reference;
        const char* version;
        // True when version is below reference, not the other way round.
        bool less;
    };
    // The 20-digit fields are larger than a 64-bit integer can hold, yet a difference in their
    // last digit must still decide.
    const std::vector<Row> table = {
        {"1-0-1-26", "1-0-1-3", true},    // 3 < 26 as numbers
        {"1-0-1-26", "1-0-0-99", true},
        {"1-0-1-26", "2-0-0-0", false},   // a greater first field is never below
        {"1-0-1-26", "1-0-1-26", false},
        {"1-0-1-26", "1-0-1-27", false},
        {"1-0-1-26", "1-0-1-026", false}, // leading zeros change nothing
        {"1-0-1-26", "1-0", false},       // equal as far as both go
        {"1-0-1-26", "0-9", true},
        {"1-0-1-26", "1-0-1-99999999999999999999", false},
        {"1-0-1-99999999999999999999", "1-0-1-99999999999999999998", true},
        {"1-0-1-b", "1-0-1-a", true},     // not numbers: as text
        {"", "", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.version) + " < " + row.reference);
        // The reference goes first, so the call reads as "is the second argument below the first".
        EXPECT_EQ(headset_plugin::base_device::version_less_than(row.reference, row.version), row.less);
    }
}

TEST_F(ProtocolOutput, LacksCurrentVersionLooksForTheFirmwareVersionInTheText)
{
    auto headset = makeDevice(36, "U-V");
    auto family = attach(headset);
    headset->set_headset_version("1-2-3-4");
    // The answer is true when the text does not contain the firmware version; a newer version
    // listed beside it changes nothing.
    EXPECT_FALSE(family->lacks_current_version("versions: 1-2-3-4, 1-2-3-5"));
    EXPECT_TRUE(family->lacks_current_version("versions: 1-2-3-5"));
    headset->set_headset_version("");
    EXPECT_FALSE(family->lacks_current_version("anything")) << "an empty version is in every text";
}

} // namespace

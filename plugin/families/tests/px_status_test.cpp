// A px base enumerated as product 24 negotiates its protocol (or stays silent), reports its
// identity, status text, serials, test reports and settings through the real reader.

#include "px_fixture.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using namespace px_tests;
using headset_plugin::cached_setting;

class PxStatus : public PxFixture {};

TEST_F(PxStatus, SilentBaseIsAskedTwiceAndSpeaksTheStatusTextProtocol)
{
    SimPxBase& base = plug();
    auto& family = px();
    const auto written = newRequests();
    EXPECT_EQ(count(written, {6, 15, 1, 3}), 2U);
    EXPECT_TRUE(has(written, {6, 6}));
    EXPECT_TRUE(has(written, {6, 9}));
    EXPECT_TRUE(has(written, {4, 9}));
    EXPECT_TRUE(has(written, {4})) << "the log is enabled (4, 0)";
    EXPECT_EQ(family.protocol_version(), 0);
    // The status thread asks for the status text, which comes in pieces.
    const std::string text = "Dock ready\nHS settings:\nSidetone: Very Low\nEQ: 3\n";
    ASSERT_TRUE(testing_support::eventually([&] { return family.status_text() == text; }));
    EXPECT_TRUE(has(base.requests(), {4, 4}));
    settle();

    // Identity: version, base serial, headset serial.
    auto device = owner();
    EXPECT_EQ(device->get_headset_version(), "2-1-0");
    EXPECT_EQ(device->get_dock_serial(), "PXB-0001");
    EXPECT_EQ(device->get_headset_serial(), "PXH-0001");

    // The status text's settings block set the cache and the records.
    EXPECT_EQ(family.get_cached_setting(cached_setting::sidetone), 1);
    EXPECT_EQ(family.get_cached_setting(cached_setting::equalizer), 3);
    EXPECT_EQ(family.get_setting(44), 1);
    EXPECT_EQ(family.get_setting(1), 3);
    EXPECT_FALSE(family.is_cached_setting_received(cached_setting::bandwidth));
    // A pending reset waits for the values the status text did not hold.
    family.set_reset_in_progress(true);
    EXPECT_FALSE(family.is_reset_complete(0));
    EXPECT_TRUE(family.is_reset_in_progress());

    // A 28x model waits for the base's identity before it is ready.
    EXPECT_FALSE(family.is_device_ready());
    base.sendIdentity("Base 282 rev B");
    settle();
    EXPECT_EQ(device->get_headset_model(), "Varen 282 Standard Base");
    EXPECT_TRUE(family.is_usb2());
    EXPECT_TRUE(family.is_device_ready());
}

TEST_F(PxStatus, SilentBaseTakesTypeWritesAsV1AndReadsTheStatusAgain)
{
    plug();
    auto& family = px();
    newRequests();
    EXPECT_EQ(family.set_config_setting(1, 2), 1);
    std::vector<HidBytes> written;
    // The status text is read again after the write.
    ASSERT_TRUE(testing_support::eventually([&] {
        auto more = newRequests();
        written.insert(written.end(), more.begin(), more.end());
        return has(written, {4, 4});
    }));
    EXPECT_EQ(written.front(), (HidBytes{3, 43, 2}));
    EXPECT_EQ(bases.back()->v1(44), 2);
    // A type the v1 protocol cannot write.
    EXPECT_EQ(family.set_config_setting(7, 1), 0);
}

TEST_F(PxStatus, ModelNamesAreFinalisedFromTheIdentityText)
{
    struct Row {
        const char* product;
        const char* identity;
        const char* model;
        bool usb2;
    };
    const std::vector<Row> rows = {
        {"Varen 28x MB", "282", "Varen 282 Davuvevud", true},
        {"Varen 28x SB", "no number", "Varen 280 Standard Base", true},
        {"Varen 28x SB", "281 and 282", "Varen 281 Standard Base", true},
        {"Varen 300 MB", "x", "Varen 300 Davuvevud", false},
    };
    for (const auto& row : rows) {
        SimPxBase& base = plug({}, row.product);
        base.sendIdentity(row.identity);
        settle();
        EXPECT_EQ(owner()->get_headset_model(), row.model) << row.product << " / " << row.identity;
        EXPECT_EQ(px().is_usb2(), row.usb2) << row.product;
    }
}

TEST_F(PxStatus, StatusTextCollectsPiecesAndStartsOverAtASettingsHeader)
{
    SimPxBase& base = plug({}, "Varen 300");
    auto& family = px();
    for (const char* piece : {"Head: 1\nHS settings:\n", "Volume: 4\nBT: 1\n", "Radiorange: 1\nConf: 1\nBandwidth: 0\n"}) {
        HidBytes report = {5, 1};
        report.insert(report.end(), piece, piece + std::strlen(piece));
        base.send(report);
    }
    settle();
    EXPECT_EQ(family.status_text(), "Head: 1\nHS settings:\nVolume: 4\nBT: 1\nRadiorange: 1\nConf: 1\nBandwidth: 0\n");
    EXPECT_EQ(family.get_cached_setting(cached_setting::volume), 4);
    EXPECT_EQ(family.get_cached_setting(cached_setting::bt_admin), 1);
    EXPECT_EQ(family.get_cached_setting(cached_setting::radio_range), 1);
    EXPECT_EQ(family.get_cached_setting(cached_setting::conference_feature), 1);
    EXPECT_TRUE(family.is_cached_setting_received(cached_setting::bandwidth));

    base.send({5, 4, 'S', 'e', 't', 't', 'i', 'n', 'g', 's', ':', '\n', 'S', 'i', 'd', 'e', 't', 'o', 'n', 'e', ':', 'O', 'f', 'f'});
    settle();
    EXPECT_EQ(family.status_text(), "Settings:\nSidetone:Off");
    EXPECT_EQ(family.get_cached_setting(cached_setting::sidetone), 0);
}

TEST_F(PxStatus, HeadsetSerialIsIgnoredWhileAHeadsetSitsInASlot)
{
    SimPxBase& base = plug({}, "Varen 300");
    base.send(SimPxBase::headsetStatus(1, 2));
    settle();
    EXPECT_TRUE(px().is_slot_connected(2));
    base.send({5, 3, 0, 'N', 'E', 'W'});
    settle();
    EXPECT_EQ(owner()->get_headset_serial(), "PXH-0001");
    base.send(SimPxBase::headsetStatus(2, 2));
    base.send({5, 3, 0, 'N', 'E', 'W'});
    settle();
    EXPECT_EQ(owner()->get_headset_serial(), "NEW");
}

TEST_F(PxStatus, HeadsetLogIsLoggedOnceALineIsComplete)
{
    SimPxBase& base = plug({}, "Varen 300");
    // The padding of the first report ends in zero bytes, so send it without them.
    bases.back()->device().pushInput({5, 0, 'a', 'b'});
    base.send({5, 0, 'c', 'd', 0});
    settle();
    EXPECT_TRUE(logger->contains("[px-headset log]:abcd"));
    EXPECT_FALSE(logger->contains("[px-headset log]:ab\n"));
}

TEST_F(PxStatus, EveryTestReportTypeIsFormattedAndVersionsAndStatusesAreRead)
{
    SimPxBase::Options options;
    options.btVersion = "BT-7";
    options.hsVersion = "HS-7";
    plug(options, "Varen 300");
    auto& family = px();
    for (std::uint8_t code : {0, 1, 2, 4, 6, 7, 8, 9, 11, 12}) {
        const char command[7] = {static_cast<char>(code), 1, 0, 0};
        family.send_test_cmd(command, 7);
    }
    settle();
    const auto written = newRequests();
    for (std::uint8_t code : {1, 2, 4, 6, 7, 8, 9, 11, 12}) {
        EXPECT_TRUE(std::any_of(written.begin(), written.end(), [&](const HidBytes& r) {
            return r.size() >= 2 && r[0] == 12 && r[1] == code;
        })) << int(code);
    }
    EXPECT_FALSE(logger->contains("parse the test report fails"));
    EXPECT_TRUE(logger->contains("Headset version: HS-7"));
    EXPECT_TRUE(logger->contains("region: 0"));
    EXPECT_EQ(family.bt_version(), "BT-7");
    EXPECT_EQ(family.hs_version(), "HS-7");
    EXPECT_EQ(family.hs_status(), 1);
    EXPECT_EQ(family.dock_status(), 0);
    // A command whose parameters are missing is not sent; a short report is not formatted.
    newRequests();
    const char eeprom[] = {6, 1};
    family.send_test_cmd(eeprom, 2);
    EXPECT_TRUE(newRequests().empty());
    // The padding makes any sent report long enough, so hand a short one to the family itself.
    const std::uint8_t shortReport[] = {13, 0, 1};
    family.process_headset_test_report(shortReport, 3);
    EXPECT_TRUE(logger->contains("parse the test report fails"));
}

TEST_F(PxStatus, VersionOneBaseReadsAndWritesWithV1Reports)
{
    SimPxBase::Options options;
    options.protocolVersion = 1;
    SimPxBase& base = plug(options, "Varen 300");
    base.setV1(44, -1);
    base.setV1(48, 1);
    auto& family = px();
    EXPECT_EQ(family.protocol_version(), 1);
    // The status thread's first pass has run and its reads have gone out before the test asks for
    // one pass more; that pass posts the reads to the worker, which settle then drains.
    ASSERT_TRUE(testing_support::eventually([&] { return family.status_thread_idle(); }));
    settle();
    newRequests();
    const int passes = family.finished_status_passes();
    family.request_headset_status();
    ASSERT_TRUE(testing_support::eventually(
        [&] { return family.finished_status_passes() > passes && family.status_thread_idle(); }));
    settle();
    auto written = newRequests();
    std::vector<int> reads;
    for (const auto& report : written) {
        if (report.size() == 2 && report[0] == 3) {
            reads.push_back(report[1]);
        }
    }
    EXPECT_THAT(reads, ::testing::ElementsAre(40, 42, 1, 44, 48, 46));
    EXPECT_EQ(family.get_cached_setting(cached_setting::sidetone), -1);
    EXPECT_EQ(family.get_setting(48), 1) << "the bandwidth comes from the cache";

    EXPECT_EQ(family.set_config_setting(1, 2), 1);
    written = newRequests();
    ASSERT_GE(written.size(), 2U);
    EXPECT_EQ(written[0], (HidBytes{3, 43, 2}));
    EXPECT_EQ(written[1], (HidBytes{3, 44}));

    // Answers with a wrong size or cut short change nothing.
    base.send({2, 44, 2, 5});
    settle();
    const std::uint8_t cut[] = {2, 44};
    family.process_headset_response(cut, 2);
    EXPECT_EQ(family.get_cached_setting(cached_setting::sidetone), 2);
}

TEST_F(PxStatus, VersionTwoBaseRoundTripsASettingThroughTheFlatInterface)
{
    SimPxBase::Options options;
    options.protocolVersion = 2;
    SimPxBase& base = plug(options, "Varen 300");
    auto& family = px();
    EXPECT_EQ(family.protocol_version(), 2);
    auto written = newRequests();
    EXPECT_TRUE(has(written, {0x20, 3, 4}));
    EXPECT_TRUE(has(written, {0x20, 3, 1}));
    EXPECT_FALSE(has(written, {4, 4})) << "no status thread at version 2";

    EXPECT_EQ(apply_zrp_setting(lastSerial, 34, -1, 2, 0, 0), 0);
    settle();
    EXPECT_EQ(base.v2(34), 2);
    EXPECT_TRUE(testing_support::eventually([&] {
        int value = -1;
        int autoMode = -1;
        get_zrp_setting(lastSerial, 34, &value, 0, &autoMode);
        return value == 2;
    }));

    // The capability list asks for every usage it names, in order.
    newRequests();
    base.send({0x21, 3, 1, 2, 1, 3, 34, 35, 36, 2, 3, 37, 38, 39});
    settle();
    std::vector<int> asked;
    for (const auto& report : newRequests()) {
        if (report.size() >= 3 && report[0] == 0x20 && report[1] == 1) {
            asked.push_back(report[2]);
        }
    }
    EXPECT_THAT(asked, ::testing::ElementsAre(34, 35, 36, 37, 38, 39));
    // Usage 36 is kept as the bandwidth, read through the family's own read.
    base.send({0x21, 1, 36, 1});
    settle();
    EXPECT_EQ(family.get_setting(36), 1);
}

TEST_F(PxStatus, NamesAndTypesFollowTheProtocolVersion)
{
    plug({}, "Varen 300");
    auto& v0 = px();
    EXPECT_EQ(v0.get_setting_name(44), "sidetone");
    EXPECT_EQ(v0.get_setting_name(47), "Mic Gain");
    EXPECT_EQ(v0.get_setting_name(34), "");
    EXPECT_EQ(v0.get_config_usage_id(0), 48);
    EXPECT_EQ(v0.get_config_usage_id(5), -1);
    EXPECT_EQ(v0.get_config_type(1), 2);
    EXPECT_EQ(v0.get_config_type(35), 9);

    SimPxBase::Options options;
    options.protocolVersion = 2;
    plug(options, "Varen 300");
    auto& v2 = px();
    EXPECT_EQ(v2.get_setting_name(34), "sidetone");
    EXPECT_EQ(v2.get_setting_name(47), "");
    EXPECT_EQ(v2.get_config_usage_id(2), 35);
    EXPECT_EQ(v2.get_config_type(36), 0);
    // Writes by usage id: volume and microphone gain are accepted without a report.
    newRequests();
    EXPECT_EQ(v2.apply_config_changes("volume", 32, 3), 1);
    EXPECT_TRUE(newRequests().empty());
}

} // namespace

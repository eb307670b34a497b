// What a simulated accessory sends reaches the accessories family through the real reader and
// becomes stored values, device facts and host reports.

#include "accessory_fixture.h"

#include <gmock/gmock.h>

#include <map>

namespace {

using namespace accessory_tests;
using ::testing::HasSubstr;

class AccessoryReports : public AccessoryFixture {
protected:
    void sendAndSettle(int productId, const HidBytes& report)
    {
        SimAccessory& sim = accessory(productId);
        sim.send(report);
        settle(&sim);
    }
};

TEST_F(AccessoryReports, SettingReportsStoreTheirValuesWithinBounds)
{
    struct Row {
        const char* what;
        int product;
        const char* model; // set on the device before the report when not empty
        HidBytes report;
        int usage;
        int stored; // -1: nothing stored
    };
    const std::vector<Row> rows = {
        {"volume above 15 is dropped", 66, "", {0x21, 1, 32, 16}, 32, -1},
        {"a negative volume is dropped", 66, "", {0x21, 1, 32, 0xFF}, 32, -1},
        {"volume 15 is kept", 66, "", {0x21, 1, 32, 15}, 32, 15},
        {"mic gain above 4 is dropped", 66, "", {0x21, 1, 33, 5}, 33, -1},
        {"side tone 4 is kept", 66, "", {0x21, 1, 34, 4}, 34, 4},
        {"EQ mode 3 is beyond this product", 35, "", {0x21, 1, 1, 3}, 1, -1},
        {"EQ mode 3 is within the wide range of product 73", 73, "", {0x21, 1, 1, 3}, 1, 3},
        {"ANC as reported", 66, "", {0x21, 1, 4, 1}, 4, 1},
        {"category 2 changes nothing", 66, "", {0x21, 2, 4, 9}, 4, 1},
        {"an ignored usage", 66, "", {0x21, 1, 3, 7}, 3, -1},
        {"an unknown usage", 66, "", {0x21, 1, 114, 1}, 114, -1},
        {"ANC transparency: mode high, value low", 66, "", {0x21, 1, 64, 3, 4}, 64, 3 * 256 + 4},
        {"pan in the low half, tilt in the high half", 35, "", {0x21, 1, 100, 0x10, 0x00, 0x20, 0x00}, 100,
         16 + 32 * 65536},
        {"a pan left of centre keeps its high byte", 35, "", {0x21, 1, 100, 0xFE, 0xFF, 0x05, 0x00}, 100,
         0xFFFE + 5 * 65536},
        {"secure status: bit 2 always set", 35, "", {0x21, 1, 107, 1, 0}, 107, 6},
        {"battery of a one-piece headset", 66, "", {0x21, 1, 67, 55}, 67, 55},
        {"battery of each earbud of a 610", 73, "Varen Tessa 610", {0x21, 1, 67, 2, 1, 80, 2, 60}, 67,
         (2 << 24) + (80 << 8) + (60 << 16)},
        {"earbud count is capped at 3", 73, "Varen Tessa 610", {0x21, 1, 16, 9, 0, 1, 1, 2, 2, 3, 3, 4}, 16,
         (3 << 24) + 1 + (2 << 8) + (3 << 16)},
        {"a level in the top byte adds to the count as a 32-bit word", 73, "Varen Tessa 610",
         {0x21, 1, 67, 3, 3, 0xFF, 0, 1, 1, 2}, 67, static_cast<int>((3u << 24) + (0xFFu << 24) + 1 + (2u << 8))},
        {"a report cut short reads as zero-padded", 66, "", {0x21, 1, 31}, 31, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto target = deviceOf(row.product);
        if (*row.model != '\0') {
            target->set_headset_model(row.model);
        }
        SimAccessory& sim = accessory(row.product);
        // Unpadded, so the cut-short row arrives as short as it was sent.
        sim.device().pushInput(row.report);
        settle(&sim);
        EXPECT_EQ(target->get_zrp_setting(row.usage), row.stored);
    }
}

TEST_F(AccessoryReports, NotificationAndGesturePairsStopAtTheEndMarker)
{
    auto target = deviceOf(66);
    target->set_headset_serial(uniqueSerial("HS-66")); // pairs are kept under the headset serial
    sendAndSettle(66, {0x21, 1, 22, 1, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 4, 0});
    EXPECT_EQ(target->get_zrp_notification_setting(1), 2);
    EXPECT_EQ(target->get_zrp_notification_setting(3), -1);

    sendAndSettle(66, {0x21, 1, 62, 5, 0, 1, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 1, 0});
    EXPECT_EQ(target->get_zrp_gesture_control(5), 1);
    EXPECT_EQ(target->get_zrp_gesture_control(6), 0);
    EXPECT_EQ(target->get_zrp_gesture_control(7), -1);

    // Fifteen pairs fill a report; a sixteenth never arrives to be read.
    HidBytes full = {0x21, 1, 22};
    for (int event = 16; event < 31; ++event) {
        full.insert(full.end(), {static_cast<uint8_t>(event), 0, 1, 0});
    }
    sendAndSettle(66, full);
    EXPECT_EQ(target->get_zrp_notification_setting(30), 1);
}

TEST_F(AccessoryReports, IdentityReportsSetTheDeviceFactsAndTellTheHost)
{
    auto camera = deviceOf(66);
    camera->set_headset_serial(uniqueSerial("HS-ID"));

    sendAndSettle(66, {0x21, 1, 26, 32});
    EXPECT_EQ(camera->get_device_kind(), 2);
    sendAndSettle(66, {0x21, 1, 26, 20}); // no kind of its own: the kind stays
    EXPECT_EQ(camera->get_device_kind(), 2);
    sendAndSettle(66, {0x21, 1, 26, 17});
    EXPECT_EQ(camera->get_device_kind(), 1);

    sendAndSettle(66, {0x21, 1, 23, 9, 'V', 'a', 'r', 'e', 'n', ' ', '6', '1', '0'});
    EXPECT_EQ(camera->get_headset_model(), "Varen 610");

    sendAndSettle(66, {0x21, 1, 27, 5, 'D', 'e', 's', 'k', '1'});
    EXPECT_EQ(camera->get_device_name(), "Desk1");
    std::string friendly;
    camera->get_zrp_setting(27, friendly);
    EXPECT_EQ(friendly, "Desk1");
    ASSERT_EQ(host->messagesWithCmd("updateFriendlyName").size(), 1u);
    EXPECT_THAT(host->messagesWithCmd("updateFriendlyName")[0], HasSubstr("\"friendlyName\":\"Desk1\""));

    sendAndSettle(66, {0x21, 1, 27, 0}); // an empty name changes nothing
    EXPECT_EQ(camera->get_device_name(), "Desk1");

    sendAndSettle(66, {0x21, 1, 20, 5, 'd', 'e', '_', 'D', 'E'});
    std::string locale;
    camera->get_zrp_setting(20, locale);
    EXPECT_EQ(locale, "de_DE");

    sendAndSettle(66, {0x21, 1, 19, 1});
    EXPECT_EQ(camera->get_upg_source(), 1);
    ASSERT_EQ(host->messagesWithCmd("reportUpgradeSource").size(), 1u);
    EXPECT_THAT(host->messagesWithCmd("reportUpgradeSource")[0], HasSubstr("\"upgradeSource\":1"));
}

TEST_F(AccessoryReports, SecureSetResponseIsReportedFromTheStoredStatus)
{
    auto camera = deviceOf(35);
    camera->set_headset_serial(uniqueSerial("CAM-1"));
    sendAndSettle(35, {0x21, 1, 107, 1, 0}); // stored 6
    sendAndSettle(35, {0x21, 0, 107, 1, 1, 0});
    const auto reports = host->messagesWithCmd("reportPropChange");
    ASSERT_EQ(reports.size(), 1u);
    // (6 & 0x3FC) | 1 * 2 | 0 | 1 * 16
    EXPECT_THAT(reports[0], HasSubstr("\"secureCamStatus\":22"));
    EXPECT_EQ(camera->get_zrp_setting(107), 6); // a set response stores nothing

    sendAndSettle(35, {0x21, 0, 32, 1, 1, 0}); // other set responses are not reported
    EXPECT_EQ(host->messagesWithCmd("reportPropChange").size(), 1u);
}

TEST_F(AccessoryReports, CapabilityListAsksOnceForEachSettingNotYetHeld)
{
    SimAccessory& sim = accessory(66);
    auto target = deviceOf(66);
    target->set_headset_serial(uniqueSerial("HS-CAP"));
    sim.setCapabilities({4, 22, 62, 32});
    sim.setValue(4, {1});
    sim.setValue(32, {9});
    sim.setPairs(22, {{1, 2}});

    familyOf(66).request_headset_config_cap();
    settle(&sim);
    const auto asked = newRequests(sim);
    EXPECT_THAT(asked, ::testing::IsSupersetOf({HidBytes{0x20, 1, 22, 0xFF, 0xFF}, HidBytes{0x20, 1, 62, 0xFF, 0xFF},
                                                HidBytes{0x20, 1, 4}, HidBytes{0x20, 1, 32}}));
    EXPECT_EQ(target->get_zrp_setting(4), 1);
    EXPECT_EQ(target->get_zrp_setting(32), 9);
    EXPECT_EQ(target->get_zrp_notification_setting(1), 2);

    // The same list again: every setting is held now, so only the list itself is asked for.
    familyOf(66).request_headset_config_cap();
    settle(&sim);
    for (const auto& request : newRequests(sim)) {
        EXPECT_FALSE(request.size() >= 3 && request[0] == 0x20 && request[1] == 1 && request[2] != 72)
            << "asked again for usage " << int(request[2]);
    }
}

TEST_F(AccessoryReports, DongleLinkReReadsTheHeadsetOnceWhenItComes)
{
    SimAccessory& sim = accessory(66);
    auto dongle = deviceOf(66);
    auto& accessories = familyOf(66);
    ASSERT_EQ(dongle->get_link_state(), 1);

    // Capability groups as in the management answer: multi-client upgrade and the meeting button.
    const HidBytes connected = {0x21, 6, 1, 1, 1, 2, 3, 4};
    sendAndSettle(66, connected);
    EXPECT_EQ(dongle->get_link_state(), 2);
    EXPECT_THAT(pauses->taken(), ::testing::Contains(2000));
    EXPECT_TRUE(accessories.is_multi_client_upg_supported());
    EXPECT_TRUE(accessories.is_halvo_button_supported());
    EXPECT_THAT(newRequests(sim), ::testing::IsSupersetOf({HidBytes{0x20, 3, 1}, HidBytes{4, 4}, HidBytes{6, 6},
                                                           HidBytes{4, 5}}));

    sendAndSettle(66, connected); // already in range: nothing is asked again
    EXPECT_THAT(pauses->taken(), ::testing::Not(::testing::Contains(2000)));
    for (const auto& request : newRequests(sim)) {
        EXPECT_FALSE(request == HidBytes({4, 4}) || request == HidBytes({6, 6}));
    }

    sendAndSettle(66, {0x21, 6, 2});
    sendAndSettle(66, {0x21, 6, 9});
    EXPECT_EQ(dongle->get_link_state(), 2);
}

TEST_F(AccessoryReports, StatusTextSetsTheColourFromTheLastPartOfTheHeadsetPid)
{
    auto target = deviceOf(66);
    const std::string text = "Battery: 80\nHeadset PID:P-C\n";
    HidBytes report = {5, 1};
    report.insert(report.end(), text.begin(), text.end());
    report.push_back(0);
    sendAndSettle(66, report);
    EXPECT_EQ(target->get_device_color(), "black");

    // Pieces that fill their report carry no end; the one that would overflow the collected text
    // first flushes it.
    auto flushed = [&] {
        const auto lines = logger->lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("[device status]:") != std::string::npos; });
    };
    HidBytes piece = {5, 1};
    piece.resize(64, 'a');
    for (int i = 0; i < 16; ++i) { // 992 bytes
        sendAndSettle(66, piece);
    }
    const auto before = flushed();
    sendAndSettle(66, piece);
    EXPECT_EQ(flushed(), before + 1);
}

TEST_F(AccessoryReports, ControlMessagesGoOutInChunksOfSixty)
{
    struct Row {
        std::size_t size;
        std::vector<std::pair<int, int>> chunks; // chunk length, remaining
    };
    const std::vector<Row> rows = {
        {150, {{60, 90}, {60, 30}, {30, 0}}},
        {121, {{60, 61}, {60, 1}, {1, 0}}},
        {60, {{60, 0}}},
        {0, {}},
    };
    SimAccessory& room = plug(2821, "ROOM-1");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        std::string message;
        for (std::size_t i = 0; i < row.size; ++i) {
            message.push_back(static_cast<char>('A' + i % 26));
        }
        const std::size_t before = room.device().writes().size();
        family("ROOM-1").send_control_message(message);
        const auto writes = room.device().writes();
        std::vector<std::pair<int, int>> chunks;
        for (std::size_t i = before; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i][0], 0x02);
            chunks.emplace_back(writes[i][1], (writes[i][2] << 8) | writes[i][3]);
        }
        EXPECT_EQ(chunks, row.chunks);
        if (row.size > 0) {
            EXPECT_EQ(room.controlMessages().back(), message);
        }
    }
}

TEST_F(AccessoryReports, RoomDeviceChunksAreReassembledIntoOneHostMessage)
{
    SimAccessory& room = plug(2821, "ROOM-2");
    auto target = filed("ROOM-2");
    target->set_headset_serial("ROOM-2");
    std::string message = "{\"cmd\":\"status\",\"rows\":[";
    message.append(149 - message.size(), '1');
    message += "]";
    ASSERT_EQ(message.size(), 150u);
    room.sendControlMessage(message);
    ASSERT_TRUE(host->waitFor("ruvo_response"));
    drainWorker();
    auto responses = host->messagesWithCmd("ruvo_response");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_THAT(responses[0], HasSubstr("\"cmd_content\":\"{\\\"cmd\\\":\\\"status\\\""));

    // A chunk claiming 200 bytes carries what fits the report, and one cut short only what came.
    HidBytes boastful = {0x01, 200, 0, 0};
    boastful.resize(64, 'x');
    room.device().pushInput(boastful);
    room.device().pushInput({0x01, 50, 0, 0, 'o', 'k'});
    ASSERT_TRUE(testing_support::eventually([&] { return host->messagesWithCmd("ruvo_response").size() == 3; }));
    responses = host->messagesWithCmd("ruvo_response");
    EXPECT_THAT(responses[1], HasSubstr("\"cmd_content\":\"" + std::string(60, 'x') + "\""));
    EXPECT_THAT(responses[2], HasSubstr("\"cmd_content\":\"ok\""));
}

TEST_F(AccessoryReports, ZintraRequestsArePacedByTheirAnswerKey)
{
    struct Row {
        HidBytes report;
        int key;
    };
    const std::vector<Row> rows = {
        {{6, 9, 0, 0}, 7 * 256 + 9},
        {{6, 32, 0, 0}, 7 * 256 + 32},
        {{6, 33, 0, 0}, 7 * 256 + 33},
        {{6, 6, 0, 0}, 0},
        {{0x20, 1, 27}, 0x21 * 65536 + 1 * 256 + 27},
        {{0x20, 3, 1}, 0x21 * 65536 + 3 * 256 + 1},
        {{0x20, 0, 32, 5}, 0},
        {{4, 4}, 0},
    };
    plug(64, "ZT-1");
    auto& zintra = family("ZT-1");
    EXPECT_TRUE(zintra.use_write_queue());
    for (const auto& row : rows) {
        EXPECT_EQ(zintra.expected_response_of(row.report.data()), row.key) << int(row.report[0]) << "/" << int(row.report[1]);
    }
    plug(66, "NZ-1");
    EXPECT_FALSE(family("NZ-1").use_write_queue());
}

TEST_F(AccessoryReports, ZintraWritesGoThroughTheDeviceQueue)
{
    SimAccessory& sim = plug(64, "ZT-2");
    auto& zintra = family("ZT-2");
    EXPECT_TRUE(zintra.write_hid(HidBytes{0x20, 1, 32}.data(), 3));
    // Queued: the writer thread sends it 63 bytes long, as the queue always does.
    ASSERT_TRUE(testing_support::eventually([&] { return !newRequests(sim).empty(); }));
    EXPECT_EQ(sim.device().writes().back().size(), 64u); // the HID layer pads to the collection
}

} // namespace

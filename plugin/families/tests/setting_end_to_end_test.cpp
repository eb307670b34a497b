// A setting from schema to device and back: the host's schema for a simulated accessory becomes
// "updateSetting" records with the accessory's values, a change the host makes is written to the
// accessory and confirmed by its answer, and a reset restores the default the same way. The real
// device manager, family, host command dispatch and setting manager run; only the host is a fake.

#include "accessory_fixture.h"

#include "control/setting_device_link.h"
#include "control/worker.h"
#include "settings/accessories_data_channel.h"
#include "settings/compact_json.h"
#include "settings/setting_mgmt.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <future>

namespace {

using namespace accessory_tests;

constexpr const char* kSchema = R"({"productDisplayName": "Varen Tessa", "version": "1", "configurations": {
  "Audio.Level": {
    "schema": {"type": "string", "owner": "user", "default": "Low", "enum": ["Low", "High"], "enumHid": [5, 9],
               "zrp": {"dataType": "integer", "dataSize": 1, "id": 32}},
    "renderingHints": {"displayType": "dropdown", "displayValues": {"Level": {"value": "Level"}}}}}})";

class SettingEndToEndTest : public AccessoryFixture {
protected:
    void adjust_services(plugin_control::plugin_services& services) override
    {
        use_real_setting_manager(services, settings.keepWorker());
    }

    void drainSettings() { settings.drain(); }
    void hostSends(const std::string& cmd, Json::Value params) { host_sends(cmd, std::move(params)); }
    void sendSchema(const std::string& serial) { send_schema(serial, "Varen Tessa", "1-2-3-4", kSchema); }
    // The "current" of Audio.Level in the latest "updateSetting" once there are `count` of them.
    std::string currentLevel(std::size_t count) { return current_setting(*host, "Audio.Level", count); }

    // An accessory that holds its answer to the first read of the level (which has `level`) until
    // the next request for it comes in, with the schema read and its full report sent.
    SimAccessory& plugWithAFirstReadHeld(const std::string& serial, std::uint8_t level)
    {
        SimAccessory& sim = plug(66, serial, {serial, "Varen Tessa", "1-2-3-4", 16}, {}, [level](SimAccessory& accessory) {
            accessory.setCapabilities({32});
            accessory.setValue(32, {level});
            accessory.answerNextReadLate(32);
        });
        EXPECT_TRUE(testing_support::eventually([&] {
            const auto sent = sim.requests();
            return std::any_of(sent.begin(), sent.end(), [](const HidBytes& request) {
                return request.size() >= 3 && request[0] == 0x20 && request[1] == 0x01 && request[2] == 32;
            });
        }));
        sendSchema(serial);
        // With no value read yet the schema brings no settings report, only the configuration request.
        EXPECT_TRUE(testing_support::eventually([&] { return host->messagesWithCmd("getZrConfig").size() == 1u; }));
        // The schema's own full report has run before the change.
        drainSettings();
        return sim;
    }
    void changeLevelToHigh(const std::string& serial)
    {
        Json::Value change;
        change["serial_num"] = serial;
        change["cmd_content"] = R"({"setting": {"Audio.Level": {"value": "High"}}})";
        hostSends("updateSetting", change);
    }

    SettingManagerView settings;
};

TEST_F(SettingEndToEndTest, SchemaChangeConfirmationAndResetThroughASimulatedAccessory)
{
    SimAccessory& sim = plug(66, "E2E-S", {"E2E-S", "Varen Tessa", "1-2-3-4", 16}, {}, [](SimAccessory& accessory) {
        accessory.setCapabilities({32});
        accessory.setValue(32, {5});
    });

    sendSchema("E2E-S");
    EXPECT_EQ(currentLevel(1), "Low");
    EXPECT_EQ(host->messagesWithCmd("getZrConfig").size(), 1u);

    // The host's change goes out as a settings report; the accessory's answer confirms it.
    Json::Value change;
    change["serial_num"] = "E2E-S";
    change["cmd_content"] = R"({"setting": {"Audio.Level": {"value": "High"}}})";
    newRequests(sim);
    hostSends("updateSetting", change);
    EXPECT_EQ(currentLevel(2), "High");
    EXPECT_THAT(newRequests(sim), ::testing::Contains(HidBytes{0x20, 0x00, 32, 9}));
    EXPECT_EQ(sim.value(32), HidBytes{9});

    // Resetting the listed setting writes its default and is confirmed the same way.
    Json::Value reset;
    reset["serial_num"] = "E2E-S";
    reset["cmd_content"] = R"({"setting": ["Audio.Level"]})";
    hostSends("resetSetting", reset);
    EXPECT_EQ(currentLevel(3), "Low");
    EXPECT_EQ(sim.value(32), HidBytes{5});
}

TEST_F(SettingEndToEndTest, AFirstReadAnsweredAfterAChangeDoesNotStandForTheChangesAnswer)
{
    // The held answer (the old level) reaches the plug-in only after the write went out; the
    // settings report that follows the change carries the level the accessory confirmed.
    SimAccessory& sim = plugWithAFirstReadHeld("E2E-L", 5);
    changeLevelToHigh("E2E-L");
    EXPECT_EQ(currentLevel(1), "High");
    EXPECT_EQ(sim.value(32), HidBytes{9});
    EXPECT_TRUE(logger->contains("answer to a read sent before the change of Audio.Level, still waiting"));
}

TEST_F(SettingEndToEndTest, AGarbledAnswerToAFirstReadStillTakesThatReadsPlace)
{
    // The held answer carries a level the accessory does not have; the read-back that follows the
    // write is the change's own answer and confirms it.
    SimAccessory& sim = plugWithAFirstReadHeld("E2E-G", 0x7F);
    changeLevelToHigh("E2E-G");
    EXPECT_EQ(currentLevel(1), "High");
    EXPECT_EQ(sim.value(32), HidBytes{9});
    EXPECT_TRUE(logger->contains("unreadable answer for serial[E2E-G] and usage 32"));
}

} // namespace

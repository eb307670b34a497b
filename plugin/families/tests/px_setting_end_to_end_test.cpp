// A setting change on a px base speaking protocol version 2, from the host's message to the base
// and back, with the real setting manager: the base holds its answer to the first read of the
// setting until the change's own read-back comes, and that stale answer, which still carries the
// old value, is not taken for the change's confirmation.

#include "accessory_fixture.h"
#include "px_fixture.h"

#include "settings/compact_json.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <future>

namespace px_tests {
namespace {

constexpr const char* kSchema = R"({"productDisplayName": "Varen 300", "version": "1", "configurations": {
  "Call.AutoAnswer": {
    "schema": {"type": "string", "owner": "user", "default": "Off", "enum": ["Off", "On"], "enumHid": [0, 1],
               "zrp": {"dataType": "integer", "dataSize": 1, "id": 9}},
    "renderingHints": {"displayType": "dropdown", "displayValues": {"AutoAnswer": {"value": "AutoAnswer"}}}}}})";

class PxSettingEndToEnd : public PxFixture {
protected:
    void adjust_services(plugin_control::plugin_services& services) override
    {
        accessory_tests::use_real_setting_manager(services,
                                                  [this](headset_plugin::Worker& worker) { settingsWorker = &worker; });
    }

    void drainSettings()
    {
        ASSERT_NE(settingsWorker, nullptr);
        for (int pass = 0; pass < 2; ++pass) {
            auto done = std::make_shared<std::promise<void>>();
            auto finished = done->get_future();
            settingsWorker->post_task("test.drain", [done] {
                done->set_value();
                return true;
            });
            ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        }
    }

    // The "current" of Call.AutoAnswer in the latest "updateSetting" once there are `count`.
    std::string currentAnswerMode(std::size_t count)
    {
        EXPECT_TRUE(testing_support::eventually([&] { return host->messagesWithCmd("updateSetting").size() >= count; }));
        const auto messages = host->messagesWithCmd("updateSetting");
        if (messages.size() < count) {
            return "<none>";
        }
        Json::Value root;
        Json::Value settings;
        headset_plugin::parse_json(messages[count - 1], root);
        headset_plugin::parse_json(root["params"]["setting"].asString(), settings);
        return settings["Call.AutoAnswer"]["current"].asString();
    }

    headset_plugin::Worker* settingsWorker = nullptr; // owned by the setting manager
};

TEST_F(PxSettingEndToEnd, AFirstReadAnsweredAfterAChangeDoesNotStandForTheChangesAnswer)
{
    SimPxBase::Options options;
    options.protocolVersion = 2;
    options.baseSerial = "PXB-E2E";
    SimPxBase& base = plugWith(options, [](SimPxBase& sim) {
        sim.setCapabilities({9});
        sim.setV2(9, 0);
        sim.answerNextReadLate(9);
    });
    EXPECT_TRUE(testing_support::eventually([&] {
        const auto sent = base.requests();
        return std::any_of(sent.begin(), sent.end(), [](const HidBytes& request) {
            return request.size() >= 3 && request[0] == 0x20 && request[1] == 0x01 && request[2] == 9;
        });
    }));
    const std::string serial = owner()->get_headset_serial();
    ASSERT_FALSE(serial.empty());

    Json::Value schema;
    schema["serial_num"] = serial;
    schema["product"] = "Varen 300";
    schema["softwareVersion"] = "2-1-0";
    schema["connectionType"] = "Wired";
    schema["schemaVersion"] = "1";
    schema["schemaStorage"] = "local";
    schema["cmd_content"] = kSchema;
    accessory_tests::host_sends("zrSchemaConfigReady", schema);
    EXPECT_TRUE(testing_support::eventually([&] { return host->messagesWithCmd("getZrConfig").size() == 1u; }));
    drainSettings();

    Json::Value change;
    change["serial_num"] = serial;
    change["cmd_content"] = R"({"setting": {"Call.AutoAnswer": {"value": "On"}}})";
    accessory_tests::host_sends("updateSetting", change);
    EXPECT_EQ(currentAnswerMode(1), "On");
    EXPECT_EQ(base.v2(9), 1);
    EXPECT_TRUE(logger->contains("answer to a read sent before the change of Call.AutoAnswer, still waiting"));
}

} // namespace
} // namespace px_tests

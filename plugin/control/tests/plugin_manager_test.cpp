#include "plugin_fixture.h"

#include "control/device_mgr.h"
#include "control/flat_device_api.h"
#include "control/plugin_log.h"
#include "testing/plugin/device_mgr_test_peer.h"
#include "testing/plugin/fake_devices.h"

#include <algorithm>

namespace {

using plugin_fakes::FakeBaseDevice;
using plugin_fakes::makeDevice;
using Lines = std::vector<std::string>;

const Lines kLifecyclePrefixes{"setting.", "mgmt.", "ui.", "uvc.", "conditions.", "timer.", "hotplug.",
                               "worker.", "a.", "c."};

using PluginManagerTest = PluginFixture;

TEST_F(PluginManagerTest, CreationStartsTheNeighboursInTheirOrder)
{
    createPlugin();

    EXPECT_EQ(fakes.journal->only(kLifecyclePrefixes), (Lines{
                                                           "mgmt.get_or_create_mgmt_mgr",
                                                           "hotplug.monitor_created",
                                                           "setting.set_config_changed_callback",
                                                           "mgmt.get_or_create_mgmt_mgr",
                                                           "conditions.start",
                                                           "ui.start_ui_mgr",
                                                           "timer.created 10 14400",
                                                           "timer.start",
                                                           "uvc.start_uvc_mgr",
                                                           "setting.start_setting_mgmt",
                                                           "setting.register_typed_setting_writer",
                                                       }));
    EXPECT_TRUE(fakes.enumerations->waitFor(1));
    EXPECT_EQ(get_device_mgr_mode(), 1);
    EXPECT_EQ(get_upgrade_control(), 1);
    EXPECT_EQ(get_app_host_mode(), 1);
    EXPECT_EQ(get_keys_from_inactive_devices(), 0);
    EXPECT_TRUE(get_registration_status());
}

TEST_F(PluginManagerTest, StopEndsTheNeighboursInTheirOrderWithTheDevicesLast)
{
    createPlugin();
    auto mgr = headset_plugin::current_device_mgr();
    ASSERT_NE(mgr, nullptr);
    // Filed out of key order on purpose: the stop walks the map in key order.
    headset_plugin::device_mgr_test_peer::add_device(
        *mgr, "c-serial", makeDevice("c-serial", std::make_shared<FakeBaseDevice>("c", fakes.journal)));
    headset_plugin::device_mgr_test_peer::add_device(*mgr, "b-serial", makeDevice("b-serial", nullptr));
    headset_plugin::device_mgr_test_peer::add_device(
        *mgr, "a-serial", makeDevice("a-serial", std::make_shared<FakeBaseDevice>("a", fakes.journal)));
    mgr.reset();
    fakes.journal->clear();

    plugin_control::stopPluginControl();

    const Lines expected{
        "timer.stop",
        "setting.stop_setting_mgmt",
        "uvc.stop_uvc_mgr",
        "mgmt.stop_mgmt_mgr",
        "conditions.stop",
        "ui.stop_ui_mgr",
        "a.keepalive 0",
        "a.stop_status_thread",
        "c.keepalive 0",
        "c.stop_status_thread",
        "worker.destroyed",
        // the devices go with the manager, in no fixed order
        "a.stop_status_thread",
        "c.stop_status_thread",
        "timer.destroyed",
    };
    auto journal = fakes.journal->only(kLifecyclePrefixes);
    ASSERT_EQ(journal.size(), expected.size());
    std::sort(journal.end() - 3, journal.end() - 1);
    EXPECT_EQ(journal, expected);
    EXPECT_TRUE(fakes.monitor(0)->isFinished());
    EXPECT_TRUE(fakes.mgmt->lastManager().expired());
    EXPECT_EQ(manager(), nullptr);
    EXPECT_EQ(headset_plugin::current_device_mgr(), nullptr);
}

TEST_F(PluginManagerTest, StopWithoutCreateStillStopsEveryNeighbour)
{
    plugin_control::stopPluginControl();

    EXPECT_EQ(fakes.journal->only(kLifecyclePrefixes), (Lines{
                                                           "setting.stop_setting_mgmt",
                                                           "uvc.stop_uvc_mgr",
                                                           "mgmt.stop_mgmt_mgr",
                                                           "conditions.stop",
                                                           "ui.stop_ui_mgr",
                                                       }));
}

TEST_F(PluginManagerTest, AbsentNeighboursAreSkippedOnStartAndStop)
{
    auto bare = plugin_control::default_plugin_services();
    bare.make_hotplug_monitor = fakes.services().make_hotplug_monitor;
    plugin_control::set_plugin_services(bare);

    createPlugin();
    plugin_control::stopPluginControl();

    EXPECT_EQ(fakes.journal->only({"setting.", "mgmt.", "ui.", "uvc.", "conditions.", "timer.", "worker."}), Lines{});
}

TEST_F(PluginManagerTest, LogLinesAreCutAt2047Characters)
{
    createPlugin();
    const std::string marker = "ZadudadOzezor: cut-test ";

    for (std::size_t length : {0u, 1000u, 2023u, 2024u, 2025u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string text = marker + std::string(length, 'x');
        plugin_log("%s", text.c_str());

        auto lines = logger->lines();
        auto found = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
            return line.rfind(marker, 0) == 0;
        });
        ASSERT_NE(found, lines.rend());
        EXPECT_EQ(found->size(), std::min<std::size_t>(text.size(), 2047));
        EXPECT_EQ(*found, text.substr(0, 2047));
    }
}

TEST_F(PluginManagerTest, OnlyRegistrationDeliversTheVersionLine)
{
    createPlugin();
    EXPECT_FALSE(logger->contains("Plugin control version"));

    auto controller = std::make_shared<plugin_fakes::FakeCallController>();
    manager()->registerPluginControl(controller);

    EXPECT_TRUE(logger->contains("Plugin control version ******10.0.0.32******"));
    EXPECT_EQ(controller->registrations(), Lines{""});
}

TEST_F(PluginManagerTest, RegistrationWithoutControllerOnlyLogs)
{
    createPlugin();

    manager()->registerPluginControl(nullptr);

    EXPECT_TRUE(logger->contains("Plugin control version"));
    EXPECT_EQ(manager()->getPluginControl(), nullptr);
}

TEST_F(PluginManagerTest, NothingIsLoggedOnceStopBegins)
{
    createPlugin();
    plugin_control::stopPluginControl();
    const auto lines = logger->lines();

    plugin_log("ZadudadOzezor: %s: after stop\n", "test");
    get_config_setting(1);

    EXPECT_TRUE(logger->contains("ZadudadOzezor: plugin_control::PluginManager::stopPluginManager:\n"));
    EXPECT_EQ(logger->lines(), lines);
    for (const char* silenced : {"device_mgr_stop", "stop_device_mgr", "Message Thread is closed"}) {
        EXPECT_FALSE(logger->contains(silenced)) << silenced;
    }
}

TEST_F(PluginManagerTest, CreateAfterStopStartsEverythingAgainWithTheNewLogger)
{
    createPlugin();
    ASSERT_TRUE(fakes.enumerations->waitFor(1));
    plugin_control::multiple_upgrade_enabled = true;
    plugin_control::stopPluginControl();
    fakes.journal->clear();

    auto second = std::make_shared<plugin_fakes::FakePluginLogger>();
    ASSERT_NE(plugin_control::createPluginConfig(second), nullptr);
    plugin_control::createPluginControl(logger);

    EXPECT_EQ(fakes.journal->only({"setting.start_setting_mgmt", "timer.start", "hotplug."}),
              (Lines{"hotplug.monitor_created", "timer.start", "setting.start_setting_mgmt"}));
    EXPECT_TRUE(second->contains("plugin_control::createPluginControl"));
    EXPECT_TRUE(plugin_control::multiple_upgrade_enabled);
    EXPECT_TRUE(fakes.enumerations->waitFor(2));
}

TEST_F(PluginManagerTest, RefreshTickReachesTheSettingDeadlines)
{
    createPlugin();

    fakes.timer()->fire(7);

    EXPECT_EQ(fakes.journal->only({"setting.tick_to_end"}), Lines{"setting.tick_to_end 7"});
    EXPECT_EQ(manager()->currentSlot(), 7);
}

struct ChannelCase {
    const char* name;
    std::string key;
    plugin_setting_mgmt::typed_setting_value value;
    bool sent;
};

TEST_F(PluginManagerTest, TypedSettingWriterReportsFirmwareChannelToTheHost)
{
    createPlugin();
    auto sink = std::make_shared<plugin_fakes::FakePluginConfig>();
    manager()->setPluginConfig(sink);
    auto writer = fakes.setting_mgmt->typedWriter();
    ASSERT_TRUE(writer);

    const ChannelCase cases[] = {
        {"channel text", "Firmware.Channel", std::string("beta"), true},
        {"empty channel", "Firmware.Channel", std::string(), false},
        {"channel not a text", "Firmware.Channel", 3, false},
        {"another key", "Audio.Sidetone", std::string("beta"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = sink->messages().size();

        writer("SN-1", c.key, 12, c.value, plugin_setting_mgmt::zrp_data{3, 0, 0, -1});

        const auto messages = sink->messages();
        ASSERT_EQ(messages.size(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_EQ(messages.back(), R"({"cmd":"setChannel","params":{"channel":"beta","serial":"SN-1"}})");
        }
    }
}

TEST_F(PluginManagerTest, ZrpWriterRefusesUnknownDataTypes)
{
    createPlugin();
    auto writer = fakes.setting_mgmt->zrpWriter();
    ASSERT_TRUE(writer);

    EXPECT_EQ(writer("SN-1", "Audio.Sidetone", 4, "1", 0, plugin_setting_mgmt::zrp_data{9, 1, 0, -1}), -1);
    EXPECT_FALSE(logger->contains("apply_zrp_setting: enter"));
}

} // namespace

/*
 * Runs the plug-in manager against fake neighbours and checks what it does to them at creation, at
 * stop and in between. The fixture installs the fakes before each test and stops the plug-in
 * afterwards. The neighbours write their calls into one shared journal, so a test can compare the
 * order of calls across all of them, while log lines and host messages are read from a fake
 * logger, config sink or call controller. The later tests post tasks to a device manager's worker
 * and use promises to fix the moment at which a stop or a check happens.
 */
#include "plugin_fixture.h"

#include "control/device_mgr.h"
#include "control/flat_device_api.h"
#include "control/plugin_log.h"
#include "testing/plugin/device_mgr_test_peer.h"
#include "control/host_reports.h"
#include "testing/Eventually.h"
#include "testing/plugin/fake_devices.h"

#include <algorithm>
#include <chrono>
#include <future>

namespace {

using plugin_fakes::FakeBaseDevice;
using plugin_fakes::makeDevice;
using Lines = std::vector<std::string>;

// Filters the shared journal down to start and stop calls. "a." and "c." are the names the stop
// test gives its fake protocol objects; its device "b-serial" has none and so can write no line.
const Lines kLifecyclePrefixes{"setting.", "mgmt.", "ui.", "uvc.", "conditions.", "timer.", "hotplug.",
                               "worker.", "a.", "c."};

using PluginManagerTest = PluginFixture;

TEST_F(PluginManagerTest, CreationStartsTheNeighboursInTheirOrder)
{
    createPlugin();

    // The timer is made with interval 10 and period 14400, which gives 14400 / 10 = 1440 slots.
    // The timer starts before the uvc and setting managers do, and the setting writer is
    // registered only after the setting manager has started.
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
    // Waited for instead of read from the journal, so the check holds even if the enumeration
    // comes after createPlugin() has returned.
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
    // This is an owning reference. It has to be dropped before the stop, or the device manager and
    // its devices would outlive the stop and their last journal lines would be absent.
    auto mgr = headset_plugin::current_device_mgr();
    ASSERT_NE(mgr, nullptr);
    // Filed out of key order on purpose: the stop walks the map in key order.
    headset_plugin::device_mgr_test_peer::add_device(
        *mgr, "c-serial", makeDevice("c-serial", std::make_shared<FakeBaseDevice>("c", fakes.journal)));
    // A device without a protocol object: the stop has to pass over it and still reach "c-serial",
    // which comes after it in key order.
    headset_plugin::device_mgr_test_peer::add_device(*mgr, "b-serial", makeDevice("b-serial", nullptr));
    headset_plugin::device_mgr_test_peer::add_device(
        *mgr, "a-serial", makeDevice("a-serial", std::make_shared<FakeBaseDevice>("a", fakes.journal)));
    mgr.reset();
    // Drops the lines written by creation, so that the expected list can begin with the first step
    // of the stop.
    fakes.journal->clear();

    plugin_control::stopPluginControl();

    const Lines expected{
        "timer.stop",
        "setting.stop_setting_mgmt",
        "uvc.stop_uvc_mgr",
        "mgmt.stop_mgmt_mgr",
        "conditions.stop",
        "ui.stop_ui_mgr",
        "worker.stopped",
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
    // Has to be an ASSERT: the iterator arithmetic below needs at least three entries.
    ASSERT_EQ(journal.size(), expected.size());
    // Sorts just the two entries before the last, the lines the devices write as they are
    // destroyed. Their order is not fixed, while the other thirteen entries are compared exactly
    // as they came.
    std::sort(journal.end() - 3, journal.end() - 1);
    EXPECT_EQ(journal, expected);
    EXPECT_TRUE(fakes.monitor(0)->isFinished());
    // The fake observes the manager without owning it, so an expired pointer shows that the
    // plug-in let go of its last reference during the stop.
    EXPECT_TRUE(fakes.mgmt->lastManager().expired());
    EXPECT_EQ(manager(), nullptr);
    EXPECT_EQ(headset_plugin::current_device_mgr(), nullptr);
}

// The five neighbours listed are stopped unconditionally. No timer or worker line is expected,
// because those objects come into being only with a plug-in. The fixture relies on the same
// tolerance, since its TearDown stops again after tests that have already stopped.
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

TEST_F(PluginManagerTest, DefaultNeighboursStartAndStopWithoutTheFakes)
{
    auto bare = plugin_control::default_plugin_services();
    // Only the hot-plug monitor stays a fake. It may still write to the journal, which is why
    // "hotplug." is left out of the prefixes checked below; an empty result for the rest shows
    // that no other fake was reached.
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

    // The marker is 24 characters long, so 2023 more make exactly 2047 and the line passes whole.
    // With 2024 the text has 2048 characters and loses one, with 2025 it loses two, and 5000 lies
    // far beyond the limit.
    for (std::size_t length : {0u, 1000u, 2023u, 2024u, 2025u, 5000u}) {
        SCOPED_TRACE(length);
        const std::string text = marker + std::string(length, 'x');
        plugin_log("%s", text.c_str());

        auto lines = logger->lines();
        // Searches from the newest line backwards, because the lines of the earlier lengths stay
        // in the logger and begin with the same marker. Calling rfind with position 0 tests for a
        // prefix.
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
    // Checked before registering, so that the line found further down can only come from the
    // registration.
    EXPECT_FALSE(logger->contains("Plugin control version"));

    auto controller = std::make_shared<plugin_fakes::FakeCallController>();
    manager()->registerPluginControl(controller);

    EXPECT_TRUE(logger->contains("Plugin control version ******10.0.0.32******"));
    // One entry holding an empty string: the controller was registered exactly once.
    EXPECT_EQ(controller->registrations(), Lines{""});
}

TEST_F(PluginManagerTest, RegistrationWithoutControllerOnlyLogs)
{
    createPlugin();

    // A null controller is accepted: the version line is still logged, and the manager goes on
    // reporting that it has none.
    manager()->registerPluginControl(nullptr);

    EXPECT_TRUE(logger->contains("Plugin control version"));
    EXPECT_EQ(manager()->getPluginControl(), nullptr);
}

TEST_F(PluginManagerTest, NothingIsLoggedOnceStopBegins)
{
    createPlugin();
    plugin_control::stopPluginControl();
    // Taken after the stop has returned. The two calls below would normally be able to log, so an
    // unchanged list shows that logging is off.
    const auto lines = logger->lines();

    plugin_log("ZadudadOzezor: %s: after stop\n", "test");
    get_config_setting(1);

    // The stop's own entry line still gets through and marks the point where logging ends. The
    // texts in the loop below belong to later steps and must be absent.
    EXPECT_TRUE(logger->contains("ZadudadOzezor: plugin_control::PluginManager::stopPluginManager:\n"));
    EXPECT_EQ(logger->lines(), lines);
    for (const char* silenced : {"device_mgr_stop", "stop_device_mgr", "Message Thread is closed"}) {
        EXPECT_FALSE(logger->contains(silenced)) << silenced;
    }
}

TEST_F(PluginManagerTest, CreateAfterStopStartsEverythingAgainWithTheNewLogger)
{
    createPlugin();
    // Makes sure the first plug-in's enumeration is counted before the stop. The wait for 2 at the
    // end can then be met only by the second plug-in.
    ASSERT_TRUE(fakes.enumerations->waitFor(1));
    // Set before the stop to show that neither the stop nor the new creation resets it; the
    // fixture clears it between tests.
    plugin_control::multiple_upgrade_enabled = true;
    plugin_control::stopPluginControl();
    fakes.journal->clear();

    auto second = std::make_shared<plugin_fakes::FakePluginLogger>();
    // Either create call can bring the plug-in up. The config call comes first and its logger is
    // the one used, so the control call that follows must find the running plug-in: it logs to the
    // second logger, and the journal shows a single start.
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

    // The fake timer delivers the tick before fire() returns, so both results can be read at once.
    fakes.timer()->fire(7);

    EXPECT_EQ(fakes.journal->only({"setting.tick_to_end"}), Lines{"setting.tick_to_end 7"});
    EXPECT_EQ(manager()->currentSlot(), 7);
}

// One call of the typed writer and whether it should produce a host message. The value can hold a
// text or a number, and a message is due only for the channel key with a non-empty text.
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
        // The sink keeps its messages across the cases, so each case is judged by growth: one more
        // when sent, none otherwise.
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

    // The refusal comes before the setting is applied: the writer returns -1 and the entry line of
    // apply_zrp_setting is never logged.
    EXPECT_EQ(writer("SN-1", "Audio.Sidetone", 4, "1", 0, plugin_setting_mgmt::zrp_data{9, 1, 0, -1}), -1);
    EXPECT_FALSE(logger->contains("apply_zrp_setting: enter"));
}

} // namespace

namespace {

// Looks for the part anywhere in a line. An empty list gives false, so a negative check also
// passes when the host received nothing at all.
bool anyLineHas(const Lines& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// Everything the manager's worker was given before this call has run.
void drainDeviceWorker()
{
    // Shared with the task, because a wait that times out returns from here while the task may
    // still be queued; the promise must then outlive this call.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post_device_task("test.drain", [done] {
        done->set_value();
        return true;
    });
    // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
    // recorded.
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Work of the first plug-in, running or queued when it stops, never reaches the host of the next.
TEST_F(PluginManagerTest, CreateStopCreateKeepsTheFirstGenerationsWorkFromTheSecondHost)
{
    createPlugin();
    auto first_host = std::make_shared<plugin_fakes::FakeCallController>();
    manager()->registerPluginControl(first_host);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> holding;
    post_device_task("running", [gate, &holding] {
        holding.set_value();
        gate.wait();
        headset_plugin::onDeviceAdded("old-id", 1, 2, "Varen", "M", "SN-RUNNING");
        return true;
    });
    post_device_task("queued", [] {
        headset_plugin::onDeviceAdded("old-id", 1, 2, "Varen", "M", "SN-QUEUED");
        return true;
    });
    // Waits until the first task really occupies the worker. Without this the stop could find it
    // still queued and drop it, and the case of a running task would go untested.
    holding.get_future().wait();

    // Runs on another thread because the stop may have to wait for the task held at the gate, and
    // only this thread can open that gate.
    auto stopping = std::async(std::launch::async, [] { plugin_control::stopPluginControl(); });
    // The gate opens only once the worker is marked as stopped; opened earlier, the queued task
    // could run legitimately before the stop took hold.
    ASSERT_TRUE(testing_support::eventually([&] { return !fakes.journal->only({"worker.stopped"}).empty(); }));
    release.set_value();
    stopping.get();

    createPlugin();
    auto second_host = std::make_shared<plugin_fakes::FakeCallController>();
    manager()->registerPluginControl(second_host);
    // Gives anything left over from the first plug-in its turn on the new worker before the second
    // host's lines are checked.
    drainDeviceWorker();

    EXPECT_FALSE(anyLineHas(second_host->lines(), "SN-")) << ::testing::PrintToString(second_host->lines());
    EXPECT_TRUE(anyLineHas(first_host->lines(), "SN-RUNNING")) << "the running task reports to its own host";
    EXPECT_FALSE(anyLineHas(first_host->lines(), "SN-QUEUED")) << "a queued task never runs after the stop";
}

// A device manager's work reports through the plug-in manager it serves, never through whichever
// one is current: unserved, it reports nowhere.
TEST_F(PluginManagerTest, DeviceManagerWorkReportsOnlyToThePluginManagerItServes)
{
    createPlugin();
    auto host = std::make_shared<plugin_fakes::FakeCallController>();
    manager()->registerPluginControl(host);
    // Built directly, so it is not the current device manager and serves no plug-in manager until
    // serve() is called.
    auto stray = headset_plugin::device_mgr::create(fakes.services());
    auto report = [&stray](const char* serial) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        // Capturing the bare pointer is enough because both callers pass string literals, which
        // live as long as the program.
        stray->post_device_task("report", [serial, done] {
            headset_plugin::onDeviceAdded("id", 1, 2, "Varen", "M", serial);
            done->set_value();
            return true;
        });
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    };

    report("SN-UNSERVED");
    stray->serve(manager());
    report("SN-SERVED");

    const Lines added = host->starting("onDeviceAdded");
    // The unserved report had already finished before serve() was called, so a count of one shows
    // that it was dropped, not held back and delivered later.
    ASSERT_EQ(added.size(), 1u) << ::testing::PrintToString(added);
    EXPECT_TRUE(anyLineHas(added, "SN-SERVED"));
}

// Without a channel put in by a test, the library writes its host messages with its own codec.
TEST(PluginServicesDefaults, HostMessagesAreWrittenByTheChannelCodec)
{
    const auto channel = plugin_control::default_plugin_services().data_channel;
    ASSERT_TRUE(channel);
    std::string text;
    // The finished text is handed to the callback before build_channel returns, so it can be
    // compared right away.
    channel->build_channel("S1", "Beta", [&](const std::string& json) { text = json; });
    EXPECT_EQ(text, R"({"cmd":"setChannel","params":{"Firmware.Channel":"Beta","serial":"S1"}})");
}

} // namespace

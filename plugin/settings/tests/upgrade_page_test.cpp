/*
 * Follows a firmware upgrade through the bridge's upgrade page: a device is tracked by serial, the
 * page URL goes to the host, the page reports that it loaded and asks for the start, and progress
 * and a result flow back to it. The scripted facts decide whether a step goes through, such as
 * whether the device is in a call or upgrading. They are read when a queued message is handled, so
 * a test drains before it changes a fact that earlier calls depend on. The second fixture adds the
 * timed threads, a watch dog that forces a result and a simulated progress, with their waits
 * replaced through upgrader_timing.
 */
#include "ui_bridge_test_support.h"

#include "testing/Eventually.h"

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;

// Scripts two devices that differ in type, model and product id. The facts are keyed by serial,
// and ids_by_serial gives the device id that the messages carry.
class UpgradePage : public UiBridgeTest {
protected:
    void SetUp() override
    {
        // Runs first because it installs the log capture and sets the active device; the lambda
        // below only adds to those facts.
        UiBridgeTest::SetUp();
        host->set([](FakeUiHost::Facts& f) {
            f.ids_by_serial = {{"SER-1", "dev-1"}, {"SER-2", "dev-2"}};
            f.types = {{"SER-1", "px"}, {"SER-2", "zib"}};
            f.models = {{"SER-1", "Varen Voyager 60"}, {"SER-2", "Varen Hub"}};
            f.product_ids = {{"SER-1", 0xAC28}, {"SER-2", 0x0161}};
        });
    }

    // A tracked device with the page URL sent and the alert page loaded.
    void open_alert_page(const std::string& serial)
    {
        bridge->set_device_to_upg(serial);
        // The version has to be in place before pageLoaded, whose answer shows it. The path and
        // the last argument of the page request are handed on later, when the upgrade starts.
        bridge->set_firmware_ver_to_upg("3.1.0");
        bridge->request_upgrade_page("/fw/pkg.bin", "5ha");
        bridge->on_upgrading(R"([{"func":"pageLoaded","name":"UpgradeAlertPage"}])");
        bridge->drain();
    }

    // Reduces each update to its first command and compact JSON value, so text keeps its quotes: a
    // versionUpdater with 3.1.0 becomes versionUpdater "3.1.0". Further commands in the same
    // update are left out and need a check through contents().
    std::vector<std::string> page_funcs()
    {
        std::vector<std::string> funcs;
        for (const auto& content : contents("updateUpgradeStatus")) {
            // Updates come as an array of commands or, for the exit command, as a single object.
            const Json::Value first = content.isArray() ? content[0] : content;
            funcs.push_back(first["func"].asString() +
                            (first.isMember("value") ? " " + headset_plugin::write_compact(first["value"]) : ""));
        }
        return funcs;
    }
};

TEST_F(UpgradePage, SendsThePageUrlOncePerTrackedDevice)
{
    start();
    bridge->set_device_to_upg("SER-1");
    bridge->request_upgrade_page("/fw/a.bin", "5ha");
    bridge->request_upgrade_page("/fw/a.bin", "5ha");
    // Naming the same device again does not count as a new one, so the request after it stays
    // silent too.
    bridge->set_device_to_upg("SER-1");
    bridge->request_upgrade_page("/fw/a.bin", "5ha");
    bridge->drain();
    ASSERT_EQ(host->sent().size(), 1u);
    // The id in the URL is the product id in decimal: 0xAC28 is 44072. Comparing the whole text
    // also fixes the member order and the window size.
    EXPECT_EQ(host->sent()[0], R"({"cmd":"getUpgradePageResponse","params":{"deviceId":"dev-1","page_path":)"
                               R"("res://VarenHIDPlugin.dll/BROWSERRES/151/html?type=px&id=44072",)"
                               R"("win_height":520,"win_width":390}})");

    // A different serial makes the next request send a URL again.
    bridge->set_device_to_upg("SER-2");
    bridge->request_upgrade_page("/fw/b.bin", "5ha");
    bridge->drain();
    ASSERT_EQ(host->sent("getUpgradePageResponse").size(), 2u);
    EXPECT_EQ(host->sent("getUpgradePageResponse")[1]["params"]["deviceId"].asString(), "dev-2");
}

TEST_F(UpgradePage, WithoutADeviceIdTheUrlWaitsForTheNextRequest)
{
    start();
    // SER-3 has no entry in ids_by_serial, so the fake returns an empty id. The failed attempt
    // must not count as sent, or the second request would be ignored.
    bridge->set_device_to_upg("SER-3");
    bridge->request_upgrade_page("/fw/a.bin", "5ha");
    bridge->drain();
    EXPECT_TRUE(host->sent().empty());
    host->set([](FakeUiHost::Facts& f) { f.ids_by_serial["SER-3"] = "dev-3"; });
    bridge->request_upgrade_page("/fw/a.bin", "5ha");
    bridge->drain();
    EXPECT_EQ(host->sent("getUpgradePageResponse").size(), 1u);
}

TEST_F(UpgradePage, DelaysTheUrlUntilTheTrackedDevicesCallEnds)
{
    host->set([](FakeUiHost::Facts& f) { f.in_call = {"SER-1"}; });
    start();
    bridge->set_device_to_upg("SER-1");
    bridge->request_upgrade_page("/fw/a.bin", "5ha");
    bridge->drain();
    EXPECT_TRUE(host->sent().empty());
    // Instead of sending the URL, the bridge asks to be told about the end of the call.
    EXPECT_EQ(host->actions(), std::vector<std::string>{"call_end set"});

    // Neither may release the URL: the first is about another device, the second has a state other
    // than 0.
    bridge->headset_state_changed("SER-2", 0);
    bridge->headset_state_changed("SER-1", 1);
    bridge->drain();
    EXPECT_TRUE(host->sent().empty());

    // The in_call fact still lists SER-1, so it is the reported state 0 that releases the URL. The
    // repeated report must neither send it again nor clear the callback twice.
    bridge->headset_state_changed("SER-1", 0);
    bridge->headset_state_changed("SER-1", 0);
    bridge->drain();
    EXPECT_EQ(host->sent("getUpgradePageResponse").size(), 1u);
    EXPECT_EQ(host->actions(), (std::vector<std::string>{"call_end set", "call_end cleared"}));
}

TEST_F(UpgradePage, RemovalWhileWaitingForTheCallEndDropsTheWait)
{
    host->set([](FakeUiHost::Facts& f) { f.in_call = {"SER-1"}; });
    start();
    bridge->set_device_to_upg("SER-1");
    bridge->request_upgrade_page("/fw/a.bin", "5ha");
    // Handled before the state change below, so the call's end finds nothing left to send. The
    // callback is cleared by the removal itself.
    bridge->device_removed("SER-1");
    bridge->headset_state_changed("SER-1", 0);
    bridge->drain();
    EXPECT_TRUE(host->sent().empty());
    EXPECT_EQ(host->actions(), (std::vector<std::string>{"call_end set", "call_end cleared"}));
}

TEST_F(UpgradePage, AlertPageShowsVersionAndModelExceptForTheHub)
{
    start();
    open_alert_page("SER-1");
    EXPECT_EQ(page_funcs(), std::vector<std::string>{"versionUpdater \"3.1.0\""});
    // The second command carries the model; page_funcs() shows only the first, so it is checked
    // here.
    EXPECT_EQ(contents("updateUpgradeStatus").at(0).size(), 2u);
    EXPECT_EQ(contents("updateUpgradeStatus").at(0)[1]["value"].asString(), "Varen Voyager 60");
    EXPECT_EQ(host->sent("updateUpgradeStatus").at(0)["params"]["deviceId"].asString(), "dev-1");

    host->clear();
    // The hub's update has the version alone. SER-2 differs in type, model and product id, so this
    // does not show which of them decides.
    open_alert_page("SER-2");
    ASSERT_EQ(contents("updateUpgradeStatus").size(), 1u);
    EXPECT_EQ(headset_plugin::write_compact(contents("updateUpgradeStatus")[0]),
              R"([{"func":"versionUpdater","value":"3.1.0"}])");
}

TEST_F(UpgradePage, StartsTheUpgradeOnlyWhenTheDeviceIsNotInACall)
{
    start();
    open_alert_page("SER-1");
    host->set([](FakeUiHost::Facts& f) { f.in_call = {"SER-1"}; });
    bridge->on_upgrading(R"([{"func":"startUpgrade"}])");
    // Without this drain the first request might be handled after in_call is cleared and be
    // accepted.
    bridge->drain();
    host->set([](FakeUiHost::Facts& f) { f.in_call.clear(); });
    bridge->on_upgrading(R"([{"func":"startUpgrade"}])");
    bridge->drain();
    EXPECT_EQ(page_funcs(), (std::vector<std::string>{"versionUpdater \"3.1.0\"", "readyToUpgrade false",
                                                      "readyToUpgrade true"}));
    // A single action shows that the refused request never reached the device.
    EXPECT_EQ(host->actions(), std::vector<std::string>{"upgrade SER-1 /fw/pkg.bin 5ha"});
}

TEST_F(UpgradePage, ProgressGoesToTheOpenPageOnlyWhileUpgradingAndNeverBackwards)
{
    start();
    bridge->set_device_to_upg("SER-1");
    bridge->notify_upgrade_progress(5); // page not open yet
    bridge->drain();
    open_alert_page("SER-1");
    bridge->notify_upgrade_progress(10); // not upgrading
    // The report of 10 must be handled before the upgrading fact is set, or it would be let
    // through.
    bridge->drain();
    host->set([](FakeUiHost::Facts& f) { f.upgrading = {"SER-1"}; });
    bridge->on_upgrading(R"([{"func":"pageLoaded","name":"UpgradeProgressPage"}])");
    // 20 is sent, 15 is lower than the last report, 101 and -1 are out of range, the second 20 is
    // sent because an equal value is not a step back, and 100 is sent.
    for (const int percent : {20, 15, 101, -1, 20, 100}) {
        bridge->notify_upgrade_progress(percent);
    }
    bridge->notify_upgrade_result(0);
    // The alert page is no longer the open one, so its unload leaves the progress page open and
    // the next result still arrives. After the progress page unloads, result 1 is dropped.
    bridge->on_upgrading(R"([{"func":"pageUnloaded","name":"UpgradeAlertPage"}])");
    bridge->notify_upgrade_result(0);
    bridge->on_upgrading(R"([{"func":"pageUnloaded","name":"UpgradeProgressPage"}])");
    bridge->notify_upgrade_result(1);
    bridge->drain();
    EXPECT_EQ(page_funcs(), (std::vector<std::string>{"versionUpdater \"3.1.0\"", "reportProgress 20", "reportProgress 20",
                                                      "reportProgress 100", "reportResult 0", "reportResult 0"}));
}

TEST_F(UpgradePage, RemovalKeepsThePageDuringAnUpgradeAndOtherwiseClosesTheAlert)
{
    start();
    open_alert_page("SER-1");
    host->set([](FakeUiHost::Facts& f) { f.upgrading = {"SER-1"}; });
    // SER-2 is not the tracked device, and SER-1 is upgrading, so neither removal may send
    // anything to the page.
    bridge->device_removed("SER-2");
    bridge->device_removed("SER-1");
    bridge->drain();
    EXPECT_EQ(page_funcs(), std::vector<std::string>{"versionUpdater \"3.1.0\""});

    host->set([](FakeUiHost::Facts& f) { f.upgrading.clear(); });
    bridge->device_removed("SER-1");
    bridge->drain();
    EXPECT_EQ(host->sent().back(),
              R"({"cmd":"updateUpgradeStatus","params":{"deviceId":"dev-1","update_content":"{\"func\":\"exit\"}"}})");
    // The removal cleared "alert sent": the same device may pop up the page again.
    bridge->request_upgrade_page("/fw/pkg.bin", "5ha");
    bridge->drain();
    // One URL came from open_alert_page and one from the request after the removal, which needed
    // no new set_device_to_upg.
    EXPECT_EQ(host->sent("getUpgradePageResponse").size(), 2u);
}

TEST_F(UpgradePage, IgnoresMalformedPageCommands)
{
    start();
    bridge->set_device_to_upg("SER-1");
    // Bad entries are skipped one by one: a missing name, a name that is not text, an entry that
    // is not an object, and a func that is not text. The next two inputs are cut off and not an
    // array.
    bridge->on_upgrading(R"([{"func":"pageLoaded"},{"func":"pageLoaded","name":1},"startUpgrade",{"func":true}])");
    bridge->on_upgrading(R"([{"func":"startUpgrade")");
    bridge->on_upgrading(R"({"func":"startUpgrade"})");
    bridge->drain();
    EXPECT_TRUE(host->sent().empty());
    EXPECT_TRUE(host->actions().empty());
}

// Watch dogs and ambiguous progress run on threads of their own; their durations are injected.
class UpgradeWatch : public UpgradePage {
protected:
    // The fake's start_upgrade only records the call, so the upgrading fact is set by hand;
    // progress would be dropped without it. The start is still queued on return, so callers must
    // drain or wait before they stop the bridge or read the outcome.
    void start_upgrade_of(const std::string& serial)
    {
        open_alert_page(serial);
        host->set([&](FakeUiHost::Facts& f) { f.upgrading = {serial}; });
        bridge->on_upgrading(R"([{"func":"startUpgrade"}])");
    }

    std::vector<std::string> results()
    {
        std::vector<std::string> kept;
        for (const auto& func : page_funcs()) {
            if (func.rfind("reportResult", 0) == 0) {
                kept.push_back(func);
            }
        }
        return kept;
    }
};

TEST_F(UpgradeWatch, ForcesAFailureWhenNoResultComesInTime)
{
    headset_plugin_ui::upgrader_timing timing;
    // Time-outs are keyed by device type, and SER-1 is of type "px". Zero makes the watch dog
    // expire at once.
    timing.watch_dog_timeouts["px"] = 0ms;
    start(timing);
    start_upgrade_of("SER-1");
    ASSERT_TRUE(testing_support::eventually([&] { return !results().empty(); }));
    // Stopping before the comparison ends the threads, so no later report can slip past it.
    bridge->stop_ui_mgr();
    EXPECT_EQ(results(), std::vector<std::string>{"reportResult 2"});
    EXPECT_TRUE(logged("watch_dog timeout with no result returned"));
}

TEST_F(UpgradeWatch, AResultBeforeTheWatchDogWaitsStillEndsIt)
{
    std::promise<void> result_handled;
    // The hook below is copied along with the timing, which a shared_future allows and a plain
    // future would not.
    auto handled = result_handled.get_future().share();
    std::atomic<int> watch_dogs{0};
    headset_plugin_ui::upgrader_timing timing;
    // Held until the result has been handled, then it would time out at once: only the
    // remembered result keeps it from reporting a failure.
    timing.watch_dog_timeouts["px"] = 0ms;
    timing.before_watch_dog_wait = [&watch_dogs, handled] {
        ++watch_dogs;
        handled.wait();
    };
    start(timing);
    start_upgrade_of("SER-1");
    bridge->notify_upgrade_result(0);
    bridge->drain();
    // Must come after the drain, so that the result is already known, and before the stop, which
    // would otherwise wait forever for the blocked watch dog.
    result_handled.set_value();
    bridge->stop_ui_mgr(); // joins the watch dog
    EXPECT_EQ(watch_dogs, 1);
    EXPECT_EQ(results(), std::vector<std::string>{"reportResult 0"});
}

TEST_F(UpgradeWatch, FamiliesWithoutATimeOutGetNoWatchDog)
{
    std::atomic<int> watch_dogs{0};
    headset_plugin_ui::upgrader_timing timing;
    timing.before_watch_dog_wait = [&watch_dogs] { ++watch_dogs; };
    // "accessories" has no entry in the default time-outs, which are left unchanged here.
    host->set([](FakeUiHost::Facts& f) { f.types["SER-1"] = "accessories"; });
    start(timing);
    start_upgrade_of("SER-1");
    // The start must be handled before the stop, which drops pending messages; a count of zero
    // would then prove nothing.
    bridge->drain();
    bridge->stop_ui_mgr();
    EXPECT_EQ(watch_dogs, 0);
    EXPECT_EQ(host->actions().back(), "upgrade SER-1 /fw/pkg.bin 5ha");
}

TEST_F(UpgradeWatch, DefaultTimeOutsFollowTheDeviceFamily)
{
    const headset_plugin_ui::upgrader_timing timing;
    const std::map<std::string, std::chrono::milliseconds> expected{
        {"px", 1800s}, {"ob", 1500s}, {"camera", 600s}, {"zib", 180s}, {"qaro", 30s}};
    // Compares the whole map, so adding, removing or changing a family's time-out has to be
    // matched here. The seconds convert to milliseconds: 30s is 30000.
    EXPECT_EQ(timing.watch_dog_timeouts, expected);
}

TEST_F(UpgradeWatch, AmbiguousProgressStepsToOneHundredAndReportsItAsRealProgress)
{
    std::atomic<int> asked_interval{0};
    headset_plugin_ui::upgrader_timing timing;
    // Receives the requested interval and returns the wait to use instead, so the run takes no
    // real time. It may run on the progress thread, hence the atomic.
    timing.ambiguous_wait = [&asked_interval](int interval_ms) {
        asked_interval = interval_ms;
        return 0ms;
    };
    host->set([](FakeUiHost::Facts& f) { f.types["SER-1"] = "accessories"; });
    start(timing);
    start_upgrade_of("SER-1");
    bridge->start_ambiguous_progress(10, 200);
    // Stopping earlier would cut the run short, so the test waits for the line that marks its end.
    ASSERT_TRUE(testing_support::eventually([&] { return logged("progress reach 100, exit ambiguous report"); }));
    bridge->stop_ui_mgr();
    EXPECT_EQ(asked_interval, 200);
    std::vector<std::string> expected{"versionUpdater \"3.1.0\"", "readyToUpgrade true"};
    // The first report is the step itself, not zero: 10, 20 and so on up to 100, ten reports in
    // all.
    for (int percent = 10; percent <= 100; percent += 10) {
        expected.push_back("reportProgress " + std::to_string(percent));
    }
    EXPECT_EQ(page_funcs(), expected);
}

TEST_F(UpgradeWatch, StopEndsTheWatchDogAndTheAmbiguousProgressWithoutAReport)
{
    headset_plugin_ui::upgrader_timing timing;
    // With waits of a day, the test can only finish if the stop wakes both threads.
    timing.watch_dog_timeouts["px"] = 24h;
    timing.ambiguous_wait = [](int) { return std::chrono::milliseconds(24h); };
    start(timing);
    start_upgrade_of("SER-1");
    bridge->start_ambiguous_progress(1, 1500);
    bridge->drain();
    // Counted after the drain, so the answers to the page and to the start are included and any
    // further message would come from the stop.
    const auto sent_before = host->sent().size();
    bridge->stop_ui_mgr();
    EXPECT_EQ(host->sent().size(), sent_before);
    EXPECT_TRUE(results().empty());
}

} // namespace

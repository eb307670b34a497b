// Inventory reports of the plug-in reaching the cache, the cards, device management and the
// plug-in's refresh; the kept reports replayed around sign-in and sign-out; headset log
// collection.

#include "CacheTestSupport.h"
#include "DeviceManagerRig.h"

#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using device_manager_rig::message;
using testing_support::LogCapture;
using Rig = device_manager_rig::BasicRig<AccessoriesDeviceManager>;

// A "reportInventory" as the plug-in sends it; an empty dock leaves the dock out.
std::string inventory(const std::string& headsetMembers, const std::string& dockMembers = {})
{
    // Both maps are pasted in as raw JSON members, so callers pass them without outer braces and
    // without a trailing comma. The brace that closes params is added only at the return, after
    // the optional dock.
    std::string params = R"({"headset":{)" + headsetMembers + "}";
    if (!dockMembers.empty()) {
        params += R"(,"dock":{)" + dockMembers + "}";
    }
    return message("reportInventory", params + "}");
}

// Builds the members of the headset map, not the map itself. "product" follows extra directly, so
// a non-empty extra must end with its own comma. Passing extra replaces the default "deviceName",
// which is how a test gets a report without one.
std::string headset(const std::string& serial, const std::string& status, const std::string& connection = "Wired",
                    const std::string& extra = R"("deviceName":"Varen 470 Headset",)")
{
    return extra + R"("product":"Varen 470","serial":")" + serial + R"(","softwareVersion":"1.2.3","type":"headset",)"
           R"("connectionStatus":")" + status + R"(","connectionType":")" + connection + R"(")";
}

std::string refresh(const std::string& serial, const std::string& status, const std::string& name,
                    const std::string& connection = "Wired")
{
    // cmd_content is a JSON array carried as a string, so its inner quotes stay escaped: inside a
    // raw literal, \" is two characters. Tests that compare with this result compare the whole
    // text, so member order and spacing count too.
    const std::string item = R"([{\"connectionStatus\":\")" + status + R"(\",\"connectionType\":\")" + connection +
                             R"(\",\"deviceName\":\")" + name + R"(\",\"product\":\"Varen 470\",\"serial\":\")" +
                             serial + R"(\",\"softwareVersion\":\"1.2.3\",\"url\":\"\"}])";
    return R"({"cmd":"tarskPostRefresh","msg_type":"backend","params":{"cmd_content":")" + item +
           R"(","duration":"0","serial":")" + serial + R"("}})";
}

// Flattens the setting events, in the listener's order, so that one comparison checks a whole
// sequence: the removal of H1 reads {DeviceRemoved, "H1/Varen 470"}.
std::vector<std::pair<events::AccessoriesSettingEvent, std::string>> cards(Rig& rig)
{
    std::vector<std::pair<events::AccessoriesSettingEvent, std::string>> seen;
    for (const auto& event : rig.listener->settings()) {
        seen.emplace_back(event.code, event.settings.device.device_id + "/" + event.settings.device.device_name);
    }
    return seen;
}

bool listed(Rig& rig, const std::string& serial)
{
    // Filled by the call and thrown away; only the answer whether the serial was found is wanted.
    AccessorySummary summary;
    return rig.cache().getDeviceInfo(serial, summary);
}

TEST(InventoryReports, ConnectedReportIsCachedForwardedKeptAndRefreshed)
{
    Rig rig;
    // Without "deviceName" the product names the device, in the cache and in the refresh item.
    rig.deliver(inventory(headset("H1", "connected", "Wired", R"("privacy":"true","locale":"de_DE",)")));

    AccessorySummary summary;
    // An assertion rather than an expectation, because the next check reads the summary this call
    // fills.
    ASSERT_TRUE(rig.cache().getDeviceInfo("H1", summary));
    EXPECT_EQ(summary.device_name, "Varen 470");
    EXPECT_TRUE(rig.cache().isPrivacyEnabled("H1"));
    EXPECT_EQ(rig.cache().getDeviceLocale("H1"), "de_DE");
    // The report carries no channel, so this is the cache's answer for a device that was never
    // given one.
    EXPECT_EQ(rig.cache().getUpgradeChannel("H1"), "Stable");
    // A forwarded line reads status, headset serial, dock serial, with "-" for a part the report
    // lacks.
    EXPECT_EQ(rig.host->forwarded(), std::vector<std::string>{"connected H1 -"});
    EXPECT_EQ(rig.host->sent(), std::vector<std::string>{refresh("H1", "connected", "Varen 470")});
    EXPECT_TRUE(cards(rig).empty());
}

TEST(InventoryReports, DisconnectsCloseTheCardOnlyForANamedSerial)
{
    using Event = events::AccessoriesSettingEvent;
    // stillListed is about H1 in every case, whatever serial the case's report names.
    struct Case {
        const char* name;
        std::string report;
        bool stillListed;
        std::vector<std::pair<Event, std::string>> cards;
        std::string forwarded;
    };
    const Case cases[] = {
        {"disconnect of a listed headset", inventory(headset("H1", "disconnected")), false,
         {{Event::DeviceRemoved, "H1/Varen 470"}}, "disconnected H1 -"},
        // The decoder's serial is the headset map's; without one the cache is left alone, yet the
        // report is still forwarded, kept and refreshed.
        {"disconnect without a serial",
         inventory(R"("product":"Varen 470","softwareVersion":"1.2.3","connectionStatus":"disconnected","connectionType":"Wired")"),
         true, {}, "disconnected - -"},
        {"a status other than connected or disconnected", inventory(headset("H1", "connecting")), true, {},
         "connecting H1 -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Each case starts on a new rig with H1 connected, so a disconnect has an entry to remove.
        rig.deliver(inventory(headset("H1", "connected")));
        // Drops the refresh that the connect caused, so the single message expected below belongs
        // to the case's own report. The forwarded list is not cleared, which is why only its last
        // line is compared.
        rig.host->clearSent();
        rig.deliver(c.report);
        EXPECT_EQ(listed(rig, "H1"), c.stillListed);
        EXPECT_EQ(cards(rig), c.cards);
        EXPECT_EQ(rig.host->forwarded().back(), c.forwarded);
        ASSERT_EQ(rig.host->sent().size(), 1u);
        // Only the command is looked for, because the rest of the refresh differs by case: one
        // report has no serial.
        EXPECT_NE(rig.host->sent()[0].find(R"("cmd":"tarskPostRefresh")"), std::string::npos);
    }
}

TEST(InventoryReports, DisconnectLeavingSettingsReopensTheCards)
{
    using Event = events::AccessoriesSettingEvent;
    Rig rig;
    // A headset paired through a dongle: the dongle keeps a card of its own with settings.
    rig.deliver(inventory(headset("H1", "connected", "Varen USB HD Adapter"),
                          R"("model":"Varen Zib","serial":"D1","version":"9")"));
    // The settings are stored under D1, the serial that the dock map of both reports names; that
    // ties them to the dongle and not to H1.
    rig.cache().addAdapterSettingCache("D1", "Varen Zib", "Varen Zib", "9", cache_test_support::kSchema);
    rig.deliver(inventory(headset("H1", "disconnected", "Varen USB HD Adapter"),
                          R"("model":"Varen Zib","serial":"D1","pairing":"1")"));
    const auto seen = cards(rig);
    // Must stop the test when it fails, since front() on an empty vector is undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::make_pair(Event::DeviceRemoved, std::string("H1/Varen 470")));
    // The removal has to come first, but the settings event is only counted, so events with other
    // codes may stand around it without failing the test.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& e) { return e.first == Event::SettingsChanged; }),
              1);
}

TEST(InventoryReports, HeadsetReportedThroughAPairedAdapterClosesTheAdaptersOwnCard)
{
    using Event = events::AccessoriesSettingEvent;
    Rig rig;
    // Both deliveries use these same strings. The second report is an exact repeat, and the one
    // thing that changed in between is the adapter's own entry.
    const std::string throughAdapter = headset("H1", "connected", "Varen USB HD Adapter");
    const std::string dock = R"("model":"Varen Zib","serial":"D1","version":"9")";
    rig.deliver(inventory(throughAdapter, dock));
    // The adapter on its own, as a wired device of its own serial.
    cache_test_support::report("D1").named("Varen Zib", "Varen Zib").into(rig.cache());
    // Counts entries instead of asking for one device, so a duplicate would show. The cache is
    // read afresh on each call, which lets the same lambda serve before and after the second
    // report.
    const auto entriesOf = [&](const std::string& serial) {
        const auto entries = rig.cache().getDeviceEntries();
        return std::count_if(entries.begin(), entries.end(), [&](const auto& e) { return e.serial == serial; });
    };
    ASSERT_EQ(entriesOf("D1"), 1);

    rig.deliver(inventory(throughAdapter, dock));
    // The events are never cleared, so this also shows that neither the first report nor the entry
    // added by hand raised one.
    EXPECT_EQ(cards(rig), (std::vector<std::pair<Event, std::string>>{{Event::DeviceRemoved, "D1/Varen Zib"}}));
    EXPECT_EQ(entriesOf("D1"), 0);
    EXPECT_EQ(entriesOf("H1"), 1);
}

TEST(InventoryReports, ReplaysSendTheLastReportOfEachSerialEveryTime)
{
    Rig rig;
    // H2 is reported before H1, yet the replays below expect H1 first: they go by serial, not by
    // arrival.
    rig.deliver(inventory(headset("H2", "connected")));
    rig.deliver(inventory(headset("H1", "connected")));
    // The second report of H1 adds a dock. The replays show "H1 D1" once and no "H1 -", so the
    // later report took the place of the earlier one.
    rig.deliver(inventory(headset("H1", "connected"), R"("model":"Varen Zib","serial":"D1")"));
    // H3 is kept although it never connected. At sign-in it is replayed with its own status, while
    // sign-out sends "disconnected" for every kept serial.
    rig.deliver(inventory(headset("H3", "disconnected")));
    const auto before = rig.host->forwarded().size();

    rig.devices->notifyInventoryReady();
    rig.devices->notifyInventoryDisconnected();
    rig.devices->notifyInventoryDisconnected();
    const auto all = rig.host->forwarded();
    // Cuts off the lines the four deliveries forwarded, leaving three lines for each of the three
    // calls.
    const std::vector<std::string> replays(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(replays, (std::vector<std::string>{
                           "connected H1 D1", "connected H2 -", "disconnected H3 -",          // sign-in
                           "disconnected H1 D1", "disconnected H2 -", "disconnected H3 -",    // sign-out
                           "disconnected H1 D1", "disconnected H2 -", "disconnected H3 -"})); // again
    // Replays go to device management only: the cache still lists the connected headsets.
    EXPECT_TRUE(listed(rig, "H1"));
}

TEST(InventoryReports, ReplayWithTheManagerGoneDoesNothing)
{
    Rig rig;
    rig.deliver(inventory(headset("H1", "connected")));
    // The kept report of H1 gives both replays something to send, so it is the missing manager
    // that stops them.
    rig.host.reset();
    // The capture is one shared instance; clearing it makes the count of 2 mean one line for each
    // call below.
    LogCapture::instance().clear();
    rig.devices->notifyInventoryReady();
    rig.devices->notifyInventoryDisconnected();
    EXPECT_EQ(LogCapture::instance().count(" is shutting down?"), 2u);
}

TEST(InventoryReports, ReplaysRacingReportsKeepEveryReport)
{
    Rig rig;
    std::thread plugin([&] {
        for (int i = 0; i < 200; ++i) {
            // i % 20 gives H0 to H19, so the 200 deliveries report each serial ten times while the
            // main thread replays.
            rig.deliver(inventory(headset("H" + std::to_string(i % 20), "connected")));
        }
    });
    for (int i = 0; i < 50; ++i) {
        rig.devices->notifyInventoryReady();
    }
    // The join must come before the count is taken, or a late report would be added to the
    // difference. That leaves 20 lines, one per serial.
    plugin.join();
    const auto before = rig.host->forwarded().size();
    rig.devices->notifyInventoryDisconnected();
    EXPECT_EQ(rig.host->forwarded().size() - before, 20u);
}

// Log collection.

class LogCollection : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Log-collectable: the "Varen 46" line and the "Varen 470" over a cable.
        cache_test_support::report("A1").named("Varen 4610", "Varen 4610").into(rig.cache());
        cache_test_support::report("A2").into(rig.cache());
        // Connected through an adapter, B1 is left out when every headset is asked for, but can
        // still be selected by its serial.
        cache_test_support::report("B1").over(cache_test_support::kAdapterType).dock("Z9").into(rig.cache());
        rig.deliver(inventory(R"("product":"Varen Vistora 4K","deviceName":"Cam","serial":"C1","softwareVersion":"1",)"
                              R"("type":"camera","connectionStatus":"connected","connectionType":"Wired")"));
        rig.host->clearSent();
        rig.devices->setLogFolderSource([this] { return logs.path().string(); });
    }
    int completions()
    {
        // The counter is read straight from the listener's field, so the listener's mutex has to
        // be held here.
        std::lock_guard lock(rig.listener->mutex);
        return rig.listener->logCompletions;
    }
    void status(const std::string& serial, int code)
    {
        // The code goes out as a JSON number, not a string: status("A1", 3) sends
        // {"serial":"A1","status":3}.
        rig.deliver(message("reportLogFecthStatus", R"({"serial":")" + serial + R"(","status":)" + std::to_string(code) + "}"));
    }

    Rig rig;
    testing_support::TempDataFolder logs;
};

TEST_F(LogCollection, SelectionAndCompletionThroughFetchStatus)
{
    struct Case {
        const char* name;
        std::string serial;
        std::string request; // empty: completes at once
    };
    const Case cases[] = {
        {"every collectable headset", "", R"({"cmd":"getHeadsetLog","msg_type":"advanceSetting","params":{"devices":["A1","A2"],"path":"/logs"}})"},
        {"one serial, collectable or not", "B1", R"({"cmd":"getHeadsetLog","msg_type":"advanceSetting","params":{"devices":["B1"],"path":"/logs"}})"},
        {"a camera is never selected", "C1", ""},
        {"an unknown serial", "X", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.host->clearSent();
        // The cases share one rig and the counter only grows, so each case compares with its own
        // starting value.
        const int before = completions();
        rig.devices->collectAccLogs("/logs", c.serial);
        if (c.request.empty()) {
            EXPECT_TRUE(rig.host->sent().empty());
            // With no device selected there is no status to wait for, so completion is announced
            // within the call.
            EXPECT_EQ(completions(), before + 1);
            continue;
        }
        EXPECT_EQ(rig.host->sent(), std::vector<std::string>{c.request});
        EXPECT_EQ(completions(), before);
    }

    // Completion comes once every selected device reports an end (3 or 4), not before.
    rig.devices->collectAccLogs("/logs", "");
    const int before = completions();
    status("A1", 3);
    // A1 has ended, but 2 is not an end, so A2 still holds the completion back.
    status("A2", 2);
    EXPECT_EQ(completions(), before);
    status("A2", 4);
    EXPECT_EQ(completions(), before + 1);
    // A repeated end after the run is complete must not announce it a second time.
    status("A2", 4);
    EXPECT_EQ(completions(), before + 1);
}

TEST_F(LogCollection, LogBundleFolderIsCreatedAndRequestedOnce)
{
    const std::string request =
        R"({"cmd":"getHeadsetLog","msg_type":"advanceSetting","params":{"cmd_content":")" +
        (logs.path() / "bundle-1").string() + R"(","serial_num":"A1"}})";
    rig.devices->getLogBundle("A1", "bundle-1");
    // The second call for the same folder sends nothing, so the list below holds one request.
    rig.devices->getLogBundle("A1", "bundle-1");
    EXPECT_EQ(rig.host->sent(), std::vector<std::string>{request});
    EXPECT_TRUE(std::filesystem::is_directory(logs.path() / "bundle-1"));
}

TEST_F(LogCollection, LogBundleRefusesUnknownDevicesAndNamesLeavingTheLogsFolder)
{
    // The folder name is acceptable here, so only the unknown serial can be the reason for the
    // refusal.
    rig.devices->getLogBundle("X", "bundle");
    EXPECT_EQ(LogCapture::instance().count("getLogBundle, device with serial : X is not in the cache list"), 1u);
    // A1 is a known device, so these are refused for the name alone: two climb out of the logs
    // folder, "a/b" is nested and "." is the logs folder itself.
    for (const char* name : {"../escape", "a/b", "..", "."}) {
        SCOPED_TRACE(name);
        rig.devices->getLogBundle("A1", name);
    }
    EXPECT_TRUE(rig.host->sent().empty());
    // Where "../escape" would have landed; the next check looks for the outer folder that "a/b"
    // would have needed.
    EXPECT_FALSE(std::filesystem::exists(logs.path().parent_path() / "escape"));
    EXPECT_FALSE(std::filesystem::exists(logs.path() / "a"));
}

} // namespace

// Device messages reaching their handlers: routing by the message's own command under the feature
// gates, and what each handler does to the cache, the plug-in and the delegates.

#include "DeviceManagerRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using device_manager_rig::message;
using device_manager_rig::Rig;
using testing_support::LogCapture;
using Event = events::AccessoriesSettingEvent;

// Two settings, of which the language one matters most: its presence is what triggers the request
// for supported languages.
constexpr const char* kSchema =
    R"({"Audio.Sidetone":{"displayName":"Sidetone","current":"1"},"Device.Language":{"displayName":"Language"}})";

// A setting list as the plug-in writes it into "updateSetting": a JSON text inside a string.
std::string settingText(const std::string& schema)
{
    // Escaping is needed because the schema's own quotes would otherwise end the surrounding
    // string.
    return "\"" + device_manager_rig::jsonEscaped(schema) + "\"";
}

std::string updateSetting(const std::string& serial, const std::string& model, const std::string& schema)
{
    // Model and product get the same text, so a test cannot tell from this message which of the
    // two a handler used.
    return message("updateSetting", R"({"setting":)" + settingText(schema) + R"(,"model":")" + model +
                                        R"(","product":")" + model + R"(","softwareVersion":"1.2","serial":")" +
                                        serial + R"("})");
}

// A follows the advancedSetting feature and F follows firmwareUpgrade; Always ignores both.
enum class Gate { Always, A, F };

// One row per command, with the smallest message its handler accepts without logging an error.
struct Route {
    const char* command;
    Gate gate;
    std::string params;
    std::string step; // what the recording device manager saw, when the command reaches one of its steps
};

const std::vector<Route>& routes()
{
    // The rows must stay in the order of commandNames(), because they are compared by index. A new
    // command needs its row at the same position.
    static const std::vector<Route> all = {
        {"reportInventory", Gate::Always, R"({"headset":{"serial":"S1"}})", "inventoryReport S1"},
        {"updatePrivacy", Gate::Always, R"({"deviceId":"S1","device_name":"Cam","serial_num":"S1","privacy":true})", ""},
        {"reportConfig", Gate::A, R"({"zrDeviceUrl":"u","cmd_content":"{}","serial_num":"S1"})", ""},
        {"getZrConfig", Gate::A, R"({"deviceUrl":"u","serial":"S1"})", ""},
        {"getZrSchemaConfig", Gate::A, R"({"model":"Varen 470","softwareVersion":"1","serial":"S1"})",
         "requestDownloadManifest S1 Varen 470  Stable"},
        {"downloadManifest", Gate::F, R"({"serial_num":"S1","device_model":"m","channel":"Beta"})",
         "downloadManifest S1  Beta"},
        {"downloadImage", Gate::F, R"({"serial_num":"S1","device_model":"m","packageUrl":"p"})", "downloadImage S1"},
        {"upgradeAvailable", Gate::F, R"({"serial_num":"S1","device_model":"m","deviceUpgradeAvailable":"true","versionUpgradeTo":"2",)"
         R"("currentVersion":"1","connectionType":"Wired"})",
         "upgradeAvailable S1"},
        {"notifyDownloadStatus", Gate::F, R"({"serial_num":"S1","device_model":"m","downloadPercentage":"40"})",
         "onDownloadProgress S1"},
        {"notifyUpgradeStatus", Gate::F, R"({"serial_num":"S1","upgradeStatus":"upgradeSuccess"})",
         "firmwareUpgradeStatus S1"},
        {"notifyDeviceRebooting", Gate::F, R"({"serial_num":"S1","device_model":"m","downloadPercentage":"10"})",
         "onDeviceRebooting S1"},
        {"updateSetting", Gate::A, R"({"setting":"","model":"m","serial":"S1"})", ""},
        {"reportLogFecthStatus", Gate::Always, R"({"serial":"S1","status":3})", ""},
        {"reportLanguageList", Gate::Always, R"({"serial":"S1","en_US":"English"})", ""},
        {"addDevice", Gate::Always, R"({"serial":"S1","device_model":"m"})", ""},
        {"removeDevice", Gate::Always, R"({"serial":"S1","device_model":"m"})", ""},
        {"updateFriendlyName", Gate::Always, R"({"serial":"S1","friendlyName":"n"})", ""},
        {"setChannel", Gate::Always, R"({"serial":"S1","Firmware.Channel":"Stable"})", ""},
        {"reportColorCode", Gate::Always, R"({})", ""},
        {"reportPropChange", Gate::Always, R"({"serial_num":"S1","secureCamStatus":"0"})", ""},
        {"reportUpgradeSource", Gate::Always, R"({"serial_num":"S1","upgradeSource":"1"})", ""},
    };
    return all;
}

TEST(DeviceDispatch, EveryCommandIsRoutedWhileItsGateIsOn)
{
    // Stops on a difference in length, so the index used on commandNames() below stays in range.
    ASSERT_EQ(routes().size(), AccessoriesDeviceManager::commandNames().size());
    struct Gates {
        const char* name;
        AccessoriesDeviceManager::Features features;
    };
    // Features start with both gates on, so each of these sets closes exactly one.
    AccessoriesDeviceManager::Features advancedOff;
    advancedOff.advancedSetting = false;
    AccessoriesDeviceManager::Features firmwareOff;
    firmwareOff.firmwareUpgrade = false;
    const Gates gateSets[] = {{"all on", {}}, {"A off", advancedOff}, {"F off", firmwareOff}};

    for (const auto& gates : gateSets) {
        for (size_t i = 0; i < routes().size(); ++i) {
            const auto& route = routes()[i];
            EXPECT_EQ(AccessoriesDeviceManager::commandNames()[i], route.command);
            // A new rig for each message keeps the steps recorded for one command out of the check
            // for the next.
            Rig rig(gates.features);
            rig.deliver(message(route.command, route.params));
            // With advancedSetting off, for example, updateSetting is closed while downloadImage
            // and addDevice stay open.
            const bool open = route.gate == Gate::Always ||
                              (route.gate == Gate::A && gates.features.advancedSetting) ||
                              (route.gate == Gate::F && gates.features.firmwareUpgrade);
            SCOPED_TRACE(std::string(gates.name) + ": " + route.command);
            // A command behind a closed gate is treated just like one that does not exist,
            // including the log text.
            EXPECT_EQ(LogCapture::instance().contains("Unknown json_payload ", "Debug"), !open);
            const auto steps = rig.devices->steps();
            if (open && !route.step.empty()) {
                EXPECT_EQ(steps, std::vector<std::string>{route.step});
            } else {
                // Covers closed gates as well as open commands whose handlers do not pass through
                // a recorded step.
                EXPECT_TRUE(steps.empty());
            }
            EXPECT_EQ(LogCapture::instance().count("", "Error"), 0u);
        }
    }
}

TEST(DeviceDispatch, CommandNamesInsideValuesDoNotReroute)
{
    Rig rig;
    // An inventory whose device is named after other commands is an inventory.
    rig.deliver(message("reportInventory", R"({"headset":{"serial":"S1","deviceName":"updatePrivacy removeDevice"}})"));
    // A privacy report that mentions an inventory is a privacy report.
    rig.deliver(message("updatePrivacy", R"({"deviceId":"S2","device_name":"reportInventory","serial_num":"S2","privacy":false})"));
    // One step in total: the privacy message that mentions reportInventory must not add a second.
    EXPECT_EQ(rig.devices->steps(), std::vector<std::string>{"inventoryReport S1"});
    ASSERT_EQ(rig.listener->settings().size(), 1u);
    EXPECT_EQ(rig.listener->settings()[0].code, Event::PrivacyChanged);

    // A friendly name holding a command name is stored, not obeyed.
    rig.deliver(message("addDevice", R"({"serial":"S3","device_model":"Varen 470","deviceName":"Varen 470"})"));
    rig.deliver(message("updateFriendlyName", R"({"serial":"S3","device_model":"Varen 470","friendlyName":"removeDevice"})"));
    AccessorySummary summary;
    ASSERT_TRUE(rig.cache().getDeviceInfo("S3", summary));
    EXPECT_EQ(summary.device_name, "removeDevice");
    // Still the single privacy event, so storing the name did not trigger a removal.
    EXPECT_EQ(rig.listener->settings().size(), 1u);

    // Neither a name in a value nor a command in the wrong place routes an unknown message.
    LogCapture::instance().clear();
    // Four ways to go wrong: an unknown command, a command inside the parameters, an array instead
    // of an object, and plain text that is not JSON.
    rig.deliver(R"({"cmd":"renameDevice","params":{"name":"removeDevice"}})");
    rig.deliver(R"({"params":{"cmd":"removeDevice","serial":"S3"}})");
    rig.deliver(R"(["removeDevice"])");
    rig.deliver("removeDevice");
    EXPECT_EQ(LogCapture::instance().count("Unknown json_payload ", "Debug"), 4u);
    // The device is still known, so the second message, which named its serial, removed nothing.
    EXPECT_TRUE(rig.cache().getDeviceInfo("S3", summary));
}

TEST(DeviceDispatch, HandlerExceptionsEndOnlyThatMessage)
{
    Rig rig;
    // "serial" as an object makes the decoder's text read raise the JSON library's type error.
    rig.deliver(message("removeDevice", R"({"serial":{"x":1}})"));
    // Fails for another reason than the message above: the field is a string as expected, but its
    // text is not a number.
    rig.deliver(message("notifyDownloadStatus", R"({"serial_num":"S1","device_model":"m","downloadPercentage":"lots"})"));
    EXPECT_EQ(LogCapture::instance().count("device message dropped", "Error"), 2u);
    EXPECT_TRUE(rig.listener->settings().empty());
    // The same command that failed first now works, so the exception left the dispatcher usable.
    rig.deliver(message("removeDevice", R"({"serial":"S1","device_model":"m"})"));
    EXPECT_EQ(rig.listener->settings().size(), 1u);
}

TEST(DeviceDispatch, UpgradeMessagesThatDoNotDecodeAreLoggedWithoutSecrets)
{
    Rig rig;
    // Lacks the packageUrl that the message in the route table carries. A signed address sits in
    // another field to see whether the failed message is written to the log as it came.
    rig.deliver(message("downloadImage", R"({"serial_num":"S1","device_model":"m","sha":"x","currentVersion":"https://h/?sig=abc"})"));
    EXPECT_TRUE(rig.devices->steps().empty());
    EXPECT_TRUE(LogCapture::instance().contains("fail to decode json ", "Debug"));
    // The failure has to be logged, but without the signature from the message.
    EXPECT_FALSE(LogCapture::instance().contains("sig=abc"));
}

TEST(DeviceDispatch, SettingUpdatePublishesSettingsAndAsksOnceForLanguages)
{
    Rig rig;
    rig.deliver(updateSetting("S1", "Varen 470", kSchema));
    const auto events = rig.listener->settings();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, Event::SettingsChanged);
    // Both members of the schema arrive as separate settings, parsed out of the escaped string.
    EXPECT_EQ(events[0].settings.settings.size(), 2u);
    EXPECT_EQ(events[0].settings.device.serial, "S1");
    // A settings event fills only its settings part; the device list belongs to other events such
    // as a colour change.
    EXPECT_TRUE(events[0].devices.devices.empty());
    EXPECT_EQ(rig.host->sent(),
              std::vector<std::string>{R"({"cmd":"requestLanguageSupport","msg_type":"advanceSetting","params":{"serial_num":"S1"}})"});

    // Without a language setting nothing is asked; an empty setting publishes nothing.
    rig.host->clearSent();
    rig.deliver(updateSetting("S2", "Varen 470", R"({"Audio.Sidetone":{"displayName":"Sidetone"}})"));
    rig.deliver(message("updateSetting", R"({"setting":"","model":"Varen 470","product":"Varen 470","serial":"S3"})"));
    EXPECT_TRUE(rig.host->sent().empty());
    // The second event is for S2. The empty setting of S3 added none, so a listener does not get
    // an empty list to show.
    EXPECT_EQ(rig.listener->settings().size(), 2u);
}

TEST(DeviceDispatch, PrivacyRemovalAndColourEventsDescribeTheDevice)
{
    Rig rig;
    // Makes the device known first and accounts for event 0, which is why the checks below begin
    // at index 1.
    rig.deliver(updateSetting("S1", "Varen Vistora 4K", kSchema));
    rig.deliver(message("updatePrivacy", R"({"deviceId":"S1","device_name":"Cam","serial_num":"S1","privacy":true})"));
    // Colour and serial stand beside the command here, not inside the parameters as in the other
    // messages.
    rig.deliver(R"({"cmd":"reportColorCode","color":"red","serial":"S1","params":{}})");
    rig.deliver(R"({"cmd":"reportColorCode","color":"red","serial":"S1","params":{}})");
    rig.deliver(message("removeDevice", R"({"serial":"S1","device_model":"Varen Vistora 4K","connectionType":"Wired"})"));

    const auto events = rig.listener->settings();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].code, Event::PrivacyChanged);
    EXPECT_EQ(events[1].settings.device.device_id, "S1");
    EXPECT_EQ(events[1].settings.device.device_name, "Cam");
    EXPECT_TRUE(events[1].settings.device.privacy);
    EXPECT_TRUE(events[1].settings.settings.empty());
    // Asked after the removal was delivered, so the privacy state outlives the device's entry.
    EXPECT_TRUE(rig.devices->isPrivacyEnabled("S1"));

    // The same colour again changes nothing and fires nothing.
    EXPECT_EQ(events[2].code, Event::ColorChanged);
    ASSERT_EQ(events[2].devices.devices.size(), 1u);
    EXPECT_EQ(events[2].devices.devices[0].color, "red");

    EXPECT_EQ(events[3].code, Event::DeviceRemoved);
    EXPECT_EQ(events[3].settings.device.serial, "S1");
    // The removal is described from its own message: the name is the model, not the "Cam" from the
    // privacy report, and the privacy flag is off.
    EXPECT_EQ(events[3].settings.device.device_name, "Varen Vistora 4K");
    EXPECT_FALSE(events[3].settings.device.privacy);

    rig.deliver(R"({"cmd":"reportColorCode","params":{}})");
    EXPECT_TRUE(LogCapture::instance().contains("color coder report missies serial or code", "Warn"));
}

TEST(DeviceDispatch, BindingStatesFollowTheReportedUpperBits)
{
    // Only the upper four bits count, so 0x67 gives the same state as 0x60. An upper part without
    // a state of its own, such as 0x20, gives 0. The value travels as decimal text, so 0x10 is
    // sent as "16".
    const std::pair<int, int32_t> cases[] = {{0x00, 2}, {0x10, 3}, {0x60, 4}, {0xF0, 5}, {0x20, 0}, {0x67, 4}};
    Rig rig;
    for (const auto& [status, state] : cases) {
        rig.deliver(message("reportPropChange",
                            R"({"serial_num":"C1","secureCamStatus":")" + std::to_string(status) + R"("})"));
        // The same device is used throughout, so each report must replace the state before it,
        // including going from 5 back to 0.
        EXPECT_EQ(rig.cache().getBindingState("C1"), state) << status;
    }
}

TEST(DeviceDispatch, ChannelChangeFromTheDeviceRequestsTheOtherManifestOnlyWhenItDiffers)
{
    Rig rig;
    // A channel change is accepted only for a known device, as the last message of this test
    // shows.
    rig.deliver(message("addDevice", R"({"serial":"S1","device_model":"Varen 470","deviceName":"Varen 470","softwareVersion":"1.0"})"));
    // Drops whatever adding the device recorded, so the later checks see only the channel
    // messages.
    rig.devices->clearSteps();

    // Same channel: only the source becomes "cloud".
    rig.deliver(message("setChannel", R"({"serial":"S1","Firmware.Channel":"Stable"})"));
    EXPECT_EQ(rig.devices->getUpgradeChannelSource("S1"), "cloud");
    EXPECT_TRUE(rig.devices->steps().empty());
    EXPECT_TRUE(rig.listener->settings().empty());

    rig.deliver(message("setChannel", R"({"serial":"S1","Firmware.Channel":"Beta"})"));
    EXPECT_EQ(rig.devices->getUpgradeChannel("S1"), "Beta");
    // The double blank marks an empty first argument with S1 in second place. When the
    // downloadManifest command arrives as a message, S1 comes first and the second argument is
    // empty.
    EXPECT_EQ(rig.devices->steps(), std::vector<std::string>{"downloadManifest  S1 Beta"});
    const auto events = rig.listener->settings();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, Event::ChannelChanged);
    EXPECT_EQ(events[0].settings.device.serial, "S1");

    // An unknown serial ends in a warning and does not create an entry.
    rig.deliver(message("setChannel", R"({"serial":"NOPE","Firmware.Channel":"Beta"})"));
    EXPECT_TRUE(LogCapture::instance().contains("Device no exist: NOPE", "Warn"));
}

TEST(DeviceDispatch, AddedAdapterGetsItsLocalSchemaAndKnownSettingsArePublished)
{
    Rig rig;
    // The connection type repeats the model name, which is how an adapter announces itself in this
    // message.
    rig.deliver(message("addDevice", R"({"serial":"A1","device_model":"Varen USB-C HD Adapter","softwareVersion":"1.0","connectionType":"Varen USB-C HD Adapter"})"));
    const auto sent = rig.host->sent();
    ASSERT_EQ(sent.size(), 1u);
    // The sent text is searched piece by piece, so the order of its members does not matter.
    EXPECT_NE(sent[0].find(R"("cmd":"zrSchemaConfigReady")"), std::string::npos);
    EXPECT_NE(sent[0].find(R"("schemaStorage":"local")"), std::string::npos);
    EXPECT_NE(sent[0].find(R"("schemaVersion":"0")"), std::string::npos);
    EXPECT_NE(sent[0].find(R"("dockSerial":"A1")"), std::string::npos);
    // The channel was read from the settings, and written back there as "Stable".
    EXPECT_EQ(rig.settings->getSettingValue("A1:channel", nullptr), "Stable");

    rig.host->clearSent();
    // The settings have to be cached before the device is added; without them the add would have
    // nothing to publish.
    rig.deliver(updateSetting("S1", "Varen 470", kSchema));
    rig.deliver(message("addDevice", R"({"serial":"S1","device_model":"Varen 470","connectionType":"Wired"})"));
    // One event comes from the setting update and one from the add. The adapter above had no
    // settings and contributed none.
    EXPECT_EQ(rig.listener->settings().size(), 2u);
    EXPECT_EQ(rig.listener->settings()[1].code, Event::SettingsChanged);
}

TEST(DeviceDispatch, VistoraSchemaRequestInAdminOrServiceModeIsAnsweredLocally)
{
    struct Case {
        bool admin;
        bool service;
        std::string model;
        bool local;
        std::string expectedName;
    };
    const Case cases[] = {
        {true, false, "Varen Vistora 1080p", true, "Varen Vistora Admin"},
        {false, true, "Varen Vistora 1080p", true, "Varen Vistora User"},
        {true, true, "Varen Vistora 1080p", true, "Varen Vistora User"},
        {false, false, "Varen Vistora 1080p", false, ""},
        {true, false, "Varen Vistora 4K", false, ""},
    };
    for (const auto& c : cases) {
        Rig rig;
        // Both modes must be set before the message is delivered, since the handler answers at
        // once.
        rig.host->admin = c.admin;
        rig.host->service = c.service;
        rig.deliver(message("getZrSchemaConfig", R"({"model":")" + c.model + R"(","softwareVersion":"1","serial":"C1"})"));
        const auto sent = rig.host->sent();
        SCOPED_TRACE(c.model + (c.admin ? " admin" : "") + (c.service ? " service" : ""));
        if (!c.local) {
            EXPECT_TRUE(sent.empty());
            // Without a local schema the request goes on to the manifest download, and nothing is
            // sent back yet.
            EXPECT_EQ(rig.devices->steps(), std::vector<std::string>{"requestDownloadManifest C1 " + c.model + "  Stable"});
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NE(sent[0].find(R"("schemaVersion":"2")"), std::string::npos);
        EXPECT_NE(sent[0].find(c.expectedName), std::string::npos);
        EXPECT_TRUE(rig.devices->steps().empty());
    }
}

TEST(DeviceDispatch, LogCollectionCompletesOnceForTheDockOwner)
{
    Rig rig;
    rig.cache().replaceDeviceEntries({[] {
        AccessoriesDeviceEntry entry;
        // The headset is what is being collected from, but its dongle serial B1 is what the report
        // will refer to.
        entry.serial = "H1";
        entry.product = "Varen 280";
        entry.dongleSerial = "B1";
        return entry;
    }()});
    rig.cache().startLogCollection({"H1"});
    // The report names the base, not the headset. Its serial only contains B1, so the owner H1 is
    // found by a partial match and the collection for H1 ends.
    rig.deliver(message("reportLogFecthStatus", R"({"serial":"xB1x","product":"Varen 280 Standard Base","status":3})"));
    // The counter is read directly rather than through an accessor, so the listener's mutex has to
    // be taken here.
    std::lock_guard lock(rig.listener->mutex);
    EXPECT_EQ(rig.listener->logCompletions, 1);
}

TEST(DeviceDispatch, DeferredManifestIsSentOnceTheUpgradeSourceIsKnown)
{
    Rig rig;
    rig.deliver(message("addDevice", R"({"serial":"S1","device_model":"Varen 470","deviceName":"Varen 470"})"));
    // Put straight into the cache, as if the manifest had arrived before the device said where its
    // upgrades come from.
    rig.cache().addDeferredManifest("S1", ManifestReadinessInfo("S1", "Varen 470", "2.0", "https://pkg/?sig=1", "abc",
                                                                "", "Stable", false, 0, 0));
    // The source must be stored and the waiting manifest sent by this one message, because nothing
    // else follows that could trigger it.
    rig.deliver(message("reportUpgradeSource", R"({"serial_num":"S1","upgradeSource":"2"})"));
    EXPECT_EQ(rig.cache().getUpgradeSource("S1"), 2);
    const auto sent = rig.host->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("cmd":"manifestReady")"), std::string::npos);
    ManifestReadinessInfo left;
    // Removed once sent, so a second source report would not send it again.
    EXPECT_FALSE(rig.cache().getDeferredManifest("S1", left));
}

TEST(DeviceDispatch, RemoteConfigurationRequestWithoutServiceSendsNothing)
{
    Rig rig;
    rig.deliver(message("getZrConfig", R"({"deviceUrl":"u","serial":"S1"})"));
    // The message passed its gate and reached the handler; it stopped because the rig offers no
    // configuration service.
    EXPECT_TRUE(LogCapture::instance().contains("device config is not ready.", "Warn"));
    EXPECT_TRUE(rig.host->sent().empty());

    AccessoriesDeviceManager::Features closed;
    // This command is routed under advancedSetting, so closing firmwareUpgrade does not keep the
    // message out. It is the handler that refuses, with its own log text.
    closed.firmwareUpgrade = false;
    Rig off(closed);
    off.deliver(message("getZrConfig", R"({"deviceUrl":"u","serial":"S1"})"));
    EXPECT_TRUE(LogCapture::instance().contains("Accessories remote config is off", "Debug"));
}

TEST(DeviceDispatch, NothingIsDeliveredOnceTheAccessoriesManagerIsGone)
{
    Rig rig;
    // Takes away the owner while the dispatcher lives on, as can happen during shutdown. The
    // messages must then end quietly, without events and without errors.
    rig.host.reset();
    rig.deliver(updateSetting("S1", "Varen 470", kSchema));
    rig.deliver(message("removeDevice", R"({"serial":"S1","device_model":"m"})"));
    EXPECT_TRUE(rig.listener->settings().empty());
    EXPECT_EQ(LogCapture::instance().count("", "Error"), 0u);
}

TEST(DeviceDispatch, TwoPluginThreadsAndTheGuiThreadShareTheDispatcher)
{
    Rig rig;
    constexpr int kRounds = 40;
    // One plug-in thread: each round takes a device through settings, colour, channel and removal.
    // The lambda refers to the rig, so both threads have to be joined before the rig goes away.
    const auto pluginThread = [&rig](const std::string& prefix) {
        for (int i = 0; i < kRounds; ++i) {
            // Four serials per thread, A0 to A3 and B0 to B3, so a device removed in round 0 comes
            // back in round 4.
            const std::string serial = prefix + std::to_string(i % 4);
            // First in the round, because the removal at its end took the settings away and the
            // colour and channel messages need a device to apply to.
            rig.deliver(updateSetting(serial, "Varen 470", kSchema));
            // The colour differs in every round, so it is never skipped as unchanged within a
            // thread.
            rig.deliver(R"({"cmd":"reportColorCode","color":"c)" + std::to_string(i) + R"(","serial":")" + serial +
                        R"(","params":{}})");
            rig.deliver(message("setChannel", R"({"serial":")" + serial + R"(","Firmware.Channel":")" +
                                                  (i % 2 ? "Stable" : "Beta") + R"("})"));
            rig.deliver(message("removeDevice", R"({"serial":")" + serial + R"(","device_model":"Varen 470"})"));
        }
    };
    std::thread first(pluginThread, "A");
    std::thread second(pluginThread, "B");
    // Reads and writes devices that the other threads are creating and removing at the same time.
    // The results are ignored, since whether A1 or B2 exists at a given moment is a matter of
    // timing.
    for (int i = 0; i < kRounds; ++i) {
        device_list devices;
        rig.devices->getDeviceList(devices);
        setting_array settings;
        rig.devices->getDeviceSetting("A1", settings);
        rig.devices->updateAccessorySetting("B2", update_setting{"Audio.Sidetone", {{"level", "1", "integer", 1}}}, true);
    }
    // Both threads must have finished before the totals are taken.
    first.join();
    second.join();

    // Each thread's own devices go through its messages in order, so every setting update found its
    // settings and asked once for the languages.
    const auto sent = rig.host->sent();
    const auto languageRequests = std::count_if(sent.begin(), sent.end(), [](const std::string& text) {
        return text.find("requestLanguageSupport") != std::string::npos;
    });
    // 2 times 40 rounds gives 80 requests. A device that returns after its removal is asked again,
    // so the count follows the rounds and not the eight serials.
    EXPECT_EQ(languageRequests, 2 * kRounds);
    const auto events = rig.listener->settings();
    // Only totals are compared, because the order in which the two threads' events mix is not
    // fixed.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.code == Event::DeviceRemoved; }),
              2 * kRounds);
    EXPECT_EQ(LogCapture::instance().count("", "Error"), 0u);
}

} // namespace

// Setting changes and resets on their way to the plug-in, the secure values of admin and service
// mode, and the device queries answered from the cache.

#include "DeviceManagerRig.h"

#include <gtest/gtest.h>

namespace {

using device_manager_rig::message;
// A constexpr function pointer gives the helper a shorter local name, which a using-declaration
// cannot do.
constexpr auto escaped = device_manager_rig::jsonEscaped;
using device_manager_rig::Rig;
using device_manager_rig::ScopedManagementSuffix;
using testing_support::LogCapture;

// Secure values are built from these constants: in admin mode kCode and kSuffix are joined to
// "ACT-1357z8x7c6v5", while service mode sends kToken as it stands.
constexpr const char* kSuffix = "z8x7c6v5";
constexpr const char* kCode = "ACT-1357";
constexpr const char* kToken = "BOARD9SUFFIXSUFFIX";

// Builds the exact text expected at the host. The setting JSON travels as a string inside the
// outer JSON, so content is passed unescaped and escaped once here; escaping it at the call site
// too would break the match. Callers compare whole strings, so key order and spacing count. The
// serial is inserted as given and must need no escaping.
std::string updateSettingText(const std::string& serial, const std::string& content, bool final)
{
    return R"({"cmd":"updateSetting","msg_type":"advanceSetting","params":{"cmd_content":")" + escaped(content) +
           R"(","isFinal":)" + (final ? "true" : "false") + R"(,"serial_num":")" + serial + R"("}})";
}

// Both entries hold text, and the third field names the type it must convert to. With "5" the
// message carries the bare number 5 and the bare true; with "loud" the integer conversion fails,
// which the tests use to provoke a refused update.
update_setting sidetone(const std::string& value)
{
    return update_setting{"Audio.Sidetone", {setting_value{"level", value, "integer", 1}, {"on", "true", "boolean", 2}}};
}

// A camera in the cache with one setting list.
void addCamera(Rig& rig, const std::string& serial, const std::string& schema)
{
    // Leaves the device type unset, so a test that depends on it has to call setDeviceType itself.
    rig.cache().addSettingCache(serial, "", "Varen Vistora Camera", "Varen Vistora Camera", "1.0", schema);
}

// Runs one update through each combination of mode and available secret. Admin mode is decided
// before service mode, and a mode whose secret is absent sends nothing at all instead of falling
// back to the user's own values.
TEST(SettingRequests, SecureValueReplacesEveryEntryInAdminAndServiceMode)
{
    ScopedManagementSuffix suffix(kSuffix);
    struct Case {
        const char* name;
        bool admin;
        bool service;
        bool credential;
        bool token;
        std::string value; // empty: nothing is sent
    };
    const std::string credential = std::string(kCode) + kSuffix;
    const Case cases[] = {
        {"user", false, false, true, true, "user"},
        {"admin", true, false, true, true, credential},
        {"admin wins over service", true, true, true, true, credential},
        {"service", false, true, true, true, kToken},
        {"admin without credential", true, false, false, true, ""},
        {"service without token", false, true, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps a code or token set in one case from satisfying the
        // "without" cases that follow.
        Rig rig;
        rig.host->admin = c.admin;
        rig.host->service = c.service;
        if (c.credential) {
            // This check also does the setup: the call stores the code that the admin cases need,
            // so it cannot be dropped as a mere assertion. The decrypted result already includes
            // the suffix, which is why the suffix has to be in place beforehand.
            EXPECT_EQ(*rig.devices->setAdminActivationCode(kCode).decrypt(), credential);
        }
        if (c.token) {
            rig.devices->setManagementToken(kToken);
        }
        rig.devices->updateAccessorySetting("S1", sidetone("5"), false);
        const auto sent = rig.host->sent();
        if (c.value.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        // In user mode the values keep their types, 5 and true. In the secure modes the same
        // string replaces both, quoted, even where the entry was declared integer or boolean.
        const std::string content =
            c.value == "user" ? R"({"setting":{"Audio.Sidetone":{"level":5,"on":true}}})"
                              : R"({"setting":{"Audio.Sidetone":{"level":")" + c.value + R"(","on":")" + c.value + R"("}}})";
        EXPECT_EQ(sent, std::vector<std::string>{updateSettingText("S1", content, false)});
        // The secure value never reaches a log line.
        if (c.value != "user") {
            EXPECT_FALSE(LogCapture::instance().contains(c.value));
        }
    }
}

// Two separate reasons for sending nothing: the language setting is held back although its string
// value is well formed, and one bad value ("loud") drops the whole update, including the valid
// "on" entry.
TEST(SettingRequests, LanguageUpdatesAndUnconvertibleValuesSendNothing)
{
    Rig rig;
    rig.devices->updateAccessorySetting("S1", update_setting{"Audible.General.Language", {{"v", "de", "string", 3}}},
                                        true);
    rig.devices->updateAccessorySetting("S1", sidetone("loud"), true);
    EXPECT_TRUE(rig.host->sent().empty());
    EXPECT_TRUE(LogCapture::instance().contains("setting not sent, a value does not convert", "Warn"));
    EXPECT_TRUE(LogCapture::instance().contains("device_id: S1, final: 1", "Info"));

    // The counterpart with a convertible value shows that the silence above came from the updates
    // themselves and not from a rig that cannot send.
    rig.devices->updateAccessorySetting("S1", sidetone("3"), true);
    EXPECT_EQ(rig.host->sent().size(), 1u);
}

TEST(SettingRequests, ResetsAndGroupsGoToTheSettingSerial)
{
    Rig rig;
    rig.cache().addSettingCache("H1", "D1", "Varen 470", "Varen 470", "1.0", R"({"Audio.Sidetone":{}})");
    // Changes the channel first, as otherwise the closing "Stable" check could pass on a channel
    // that was never touched. Clearing the sent list then keeps any message from this step out of
    // the count below.
    rig.devices->switchUpgradeChannel("H1", true);
    rig.host->clearSent();

    rig.devices->resetSetting("H1");
    rig.devices->batchResetSetting("H1", {"Audio.Sidetone"});
    rig.devices->groupSettingUpdateSetting(
        "H1", group_setting_update{{update_setting{"Audio.Sidetone", {{"level", "2", "integer", 1}}}}}, true);
    // Neither this unknown serial nor the group with the unconvertible "x" adds a message, so five
    // calls leave exactly three.
    rig.devices->resetSetting("UNKNOWN");
    rig.devices->groupSettingUpdateSetting(
        "H1", group_setting_update{{update_setting{"Audio.Sidetone", {{"level", "x", "integer", 1}}}}}, true);

    const auto sent = rig.host->sent();
    // Has to be an ASSERT, since the lines below index into the list and would read past its end
    // if a message were missing.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], R"({"cmd":"resetSetting","msg_type":"advanceSetting","params":{"serial_num":"H1"}})");
    EXPECT_NE(sent[1].find(R"("cmd_content")"), std::string::npos);
    EXPECT_EQ(sent[2], updateSettingText("H1", R"({"setting":{"Audio.Sidetone":{"level":2}}})", true));
    // A full reset puts the channel back to "Stable", persisted.
    EXPECT_EQ(rig.devices->getUpgradeChannel("H1"), "Stable");
    // Reads the stored value directly, under the serial followed by ":channel", so the reset is
    // checked in the settings as well as through the getter.
    EXPECT_EQ(rig.settings->getSettingValue("H1:channel", nullptr), "Stable");
}

// Follows a camera report from delivery to the queued task and the resulting message. Only cached
// states 2 and 3 start a task: 6 is binary 110 and 7 is 111, so both have bit 2 and a lower bit
// set. 4 is 100, capable but not initiated; 2 is 010 and lacks bit 2, and text that is no number
// is treated the same way.
TEST(SettingRequests, ServiceCameraStartsOneSecureTokenTaskPerBindingState)
{
    ScopedManagementSuffix suffix(kSuffix);
    struct Case {
        std::string current;
        bool starts;
        const char* line;
    };
    // The device reports the raw value; the cache keeps its secure state (6 -> 2, 7 -> 3, 4 -> 1,
    // bit 2 clear -> 0).
    const Case cases[] = {
        {"6", true, "start dply token"},
        {"7", true, "start dply token"},
        {"4", false, "Management token has not been initiated"},
        {"2", false, "The camera doesn't have the secure capability"},
        {"junk", false, "The camera doesn't have the secure capability"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        Rig rig;
        rig.host->service = true;
        rig.devices->setManagementToken(kToken);
        const std::string schema = R"({"User.Secure":{"current":")" + c.current + R"("}})";
        const std::string text = message("updateSetting", R"({"setting":")" + escaped(schema) +
                                                              R"(","model":"Varen Vistora Camera","product":"p","serial":"C1"})");
        rig.deliver(text);
        // The second delivery comes before the queue is drained, so it is judged while the binding
        // state is still 0.
        rig.deliver(text);
        EXPECT_TRUE(LogCapture::instance().contains(c.line, "Debug"));
        EXPECT_TRUE(rig.host->sent().empty()) << "nothing before the task runs";
        rig.core->scheduler->drain();
        const auto sent = rig.host->sent();
        if (!c.starts) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(rig.cache().getBindingState("C1"), 0);
            continue;
        }
        // Both reports saw state 0, so each started a task; each task sets the state to 1.
        EXPECT_EQ(sent.size(), 2u);
        // The token goes out without the suffix, in an update marked final.
        EXPECT_EQ(sent[0], updateSettingText("C1", std::string(R"({"setting":{"User.Secure":{"value":")") + kToken +
                                                       R"("}}})", true));
        EXPECT_EQ(rig.cache().getBindingState("C1"), 1);
        {
            // The list is guarded by the core's mutex, and the inner block releases it before the
            // rig is used again.
            std::lock_guard lock(rig.core->mutex);
            EXPECT_EQ(rig.core->askedFor, (std::vector<std::string>{"accessories", "accessories"}));
        }
        // Once bound, a report starts none; nothing is published for a camera in service mode.
        rig.host->clearSent();
        rig.deliver(text);
        // A result of 0 means no task was waiting, so the repeated report queued nothing.
        EXPECT_EQ(rig.core->scheduler->drain(), 0);
        EXPECT_TRUE(rig.host->sent().empty());
        EXPECT_TRUE(rig.listener->settings().empty());
    }
}

// The order is what matters: the report queues the task, the manager is destroyed, and only then
// does the queue run. The task must notice that its manager is gone and neither use it nor send.
TEST(SettingRequests, SecureTokenTaskOutlivingTheDeviceManagerDoesNothing)
{
    Rig rig;
    rig.host->service = true;
    rig.devices->setManagementToken(kToken);
    const std::string schema = R"({"User.Secure":{"current":"7"}})";
    rig.deliver(message("updateSetting", R"({"setting":")" + escaped(schema) +
                                             R"(","model":"Varen Vistora Camera","product":"p","serial":"C1"})"));
    rig.devices.reset();
    rig.core->scheduler->drain();
    EXPECT_TRUE(rig.host->sent().empty());
}

// The list filters device by device, but the setting queries are refused only when both toggles
// are off. With headset off and camera on, H1 vanishes from the list and yet its settings are
// still answered.
TEST(SettingQueries, SettingTogglesHideDevicesAndSettings)
{
    struct Case {
        bool headset;
        bool camera;
        std::vector<std::string> listed;
        bool settingsAnswered;
    };
    const Case cases[] = {
        {true, true, {"H1", "C1"}, true},
        {false, true, {"C1"}, true},
        {true, false, {"H1"}, true},
        {false, false, {}, false},
    };
    for (const auto& c : cases) {
        AccessoriesDeviceManager::Features features;
        features.headsetSetting = c.headset;
        features.cameraSetting = c.camera;
        Rig rig(features);
        rig.cache().addSettingCache("H1", "", "Varen 470", "Varen 470", "1.0", R"({"Audio.Sidetone":{}})");
        addCamera(rig, "C1", R"({"Image.Brightness":{}})");
        // The type decides which toggle hides a device: "Speaker" follows the headset toggle and
        // "Camera" the camera one.
        rig.cache().setDeviceType("H1", "Speaker");
        rig.cache().setDeviceType("C1", "Camera");

        device_list devices;
        rig.devices->getDeviceList(devices);
        std::vector<std::string> listed;
        for (const auto& device : devices.devices) {
            listed.push_back(device.serial);
        }
        EXPECT_EQ(listed, c.listed) << c.headset << c.camera;

        setting_array settings;
        EXPECT_EQ(rig.devices->getDeviceSetting("H1", settings), c.settingsAnswered);
        EXPECT_EQ(settings.settings.size(), c.settingsAnswered ? 1u : 0u);
        setting_array byId;
        EXPECT_EQ(rig.devices->getDeviceSettingById("C1", byId), c.settingsAnswered);
    }
    EXPECT_TRUE(LogCapture::instance().contains("Headset setting toggle disabled", "Warn"));
}

TEST(SettingQueries, DetailsPrivacyLocaleAndUpgradeQueries)
{
    Rig rig;
    std::string product, model, serial, to, current, connection;
    EXPECT_FALSE(rig.devices->setDeviceDetails("", product, model, serial, to, current, connection));
    EXPECT_TRUE(LogCapture::instance().contains("device id is empty", "Warn"));
    EXPECT_FALSE(rig.devices->setDeviceDetails("nobody", product, model, serial, to, current, connection));

    // Supplies the target version "2.0" expected below, and makes H1 known to the upgrade queries;
    // "nobody" has no entry and is refused.
    rig.cache().addUpgradeEntry("H1", "Varen 470", "Varen 470 Headset", "Wired", "1.0", "2.0", true, false, "", "black",
                                "Stable", "");
    rig.cache().addSettingCache("H1", "", "Varen 470", "Varen 470", "1.0", R"({"Audio.Sidetone":{}})");
    EXPECT_TRUE(rig.devices->setDeviceDetails("H1", product, model, serial, to, current, connection));
    EXPECT_EQ(to, "2.0");

    accessory_upg_status status;
    EXPECT_TRUE(rig.devices->getMultiUpgradeInfo("H1", status));
    EXPECT_EQ(status.serial, "H1");
    AccessoriesDeviceManager::Features noUpgrades;
    noUpgrades.firmwareUpgrade = false;
    Rig closed(noUpgrades);
    EXPECT_FALSE(closed.devices->getMultiUpgradeInfo("H1", status));

    EXPECT_FALSE(rig.devices->isPrivacyEnabled("H1"));
    EXPECT_FALSE(rig.devices->hasDeviceLocale("H1"));
    EXPECT_FALSE(rig.devices->isUpgradeInProgress());
    AccessoryInfoRecord record;
    EXPECT_TRUE(rig.devices->getDeviceUpgradeInfo("H1", record));
    EXPECT_FALSE(rig.devices->getDeviceUpgradeInfo("nobody", record));
}

// Two cameras take different routes after a mode change: C2 is sent a message at once when the
// queue runs, while C1 only records a manifest request in steps().
TEST(SettingRequests, AdminModeChangeResendsCameraSchemas)
{
    Rig rig;
    addCamera(rig, "C1", R"({"Image.Brightness":{}})");
    rig.cache().addSettingCache("C2", "", "Varen Vistora 1080p", "Varen Vistora 1080p", "1.0", R"({"Image.Brightness":{}})");
    rig.cache().setDeviceType("C2", "Camera");
    rig.devices->syncSchemaConfigs(true);
    // Nothing on the caller's thread: the requests run on the core's queue.
    EXPECT_TRUE(rig.host->sent().empty());
    EXPECT_TRUE(rig.devices->steps().empty());
    rig.core->scheduler->drain();
    // The 1080p camera gets the administrator schema; the other asks for its manifest.
    const auto sent = rig.host->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("Varen Vistora Admin"), std::string::npos);
    // "Wired" and "Stable" appear in the request although the camera was added with neither a
    // connection nor a channel.
    EXPECT_EQ(rig.devices->steps(),
              std::vector<std::string>{"requestDownloadManifest C1 Varen Vistora Camera Wired Stable"});
}

} // namespace

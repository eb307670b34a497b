// The application setting keys: names, text forms and defaults, over a started core.

#include "CoreTestSupport.h"

#include "Services/CoreFramework/ApplicationSettings.h"
#include "Utilities/PathUtils.h"

#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// Gives each test a core of its own, started on the fake services, and the settings object under
// test on top of it. Members are destroyed in reverse order, so the settings and the core are gone
// before the environment and the folder are.
class ApplicationSettingsTest : public ::testing::Test {
protected:
    // The variables are set before the start, so that folder lookups made by the core while it
    // starts already lead into the temporary folder.
    void SetUp() override
    {
        environment.set("VAREN_PERIVOX_DATA_DIR", (folder / "data").string());
        environment.set("HOME", folder.str());
        environment.set("XDG_CONFIG_HOME", (folder / "config").string());
        ASSERT_TRUE(core->start("/data/folder"));
    }

    // Reads the raw text from the feature settings, past the conversions of ApplicationSettings
    // and past the core's own handling of the activation code.
    std::string stored(const std::string& key) { return core->getFeatureSettingsManager()->getSettingValue(key); }
    void store(const std::string& key, const std::string& value)
    {
        // Writes through the feature settings and not through ApplicationSettings, so that a case
        // can store text its setters would not produce, such as "42dB" for a volume.
        core->getFeatureSettingsManager()->setToggle(key, value, FeatureSettingSource::Shared, {}, true,
                                                     TASK_URGENCY_HIGH);
    }

    testing_support::TempDataFolder folder{"app-settings"};
    testing_support::ScopedEnvironment environment;
    std::shared_ptr<TestCore> core = std::make_shared<TestCore>();
    ApplicationSettings settings{dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core))};
};

std::string text(bool value)
{
    return value ? "true" : "false";
}

} // namespace

// One row of the read table. Every getter's result is turned into text by read, so that flags,
// numbers and strings share one expected column. The name becomes part of the test's name, where
// GoogleTest allows only letters and digits, and must be unique in the table.
struct ReadCase {
    const char* name;
    std::string key;
    // No value leaves the key unset, which is how a case asks for the default.
    std::optional<std::string> storedText;
    std::function<std::string(ApplicationSettings&)> read;
    std::string expected;
};

class SettingReads : public ApplicationSettingsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingReads, ReadTheStoredTextOrTheDefault)
{
    const ReadCase& c = GetParam();
    if (c.storedText) {
        store(c.key, *c.storedText);
    }
    EXPECT_EQ(c.read(settings), c.expected);
}

namespace {
const auto kAdminMode = [](ApplicationSettings& s) { return text(s.adminModeEnabled()); };
const auto kInitialStartup = [](ApplicationSettings& s) { return text(s.appInitialStartup()); };
const auto kVolume = [](ApplicationSettings& s) { return std::to_string(s.cameraMicrophoneVolume()); };
} // namespace

// The rows fix how stored text is understood. A flag is true for "TRUE" and "1" but false for
// "yes"; a number must be the whole text, so "42dB" gives the default 100 and not 42; 99999999999,
// too large for 32 bits, gives 100 as well. An unset key has its own default for each setting, and
// for the resolution it is the one the caller passes. The preset name puts the camera before the
// fixed part of the key, where the frame rate and the resolution put it after.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingReads,
    ::testing::Values(
        ReadCase{"BoolUpperCaseTrue", "admin-mode-enabled", "TRUE", kAdminMode, "true"},
        ReadCase{"BoolOne", "admin-mode-enabled", "1", kAdminMode, "true"},
        ReadCase{"BoolYesIsFalse", "admin-mode-enabled", "yes", kAdminMode, "false"},
        ReadCase{"BoolUnsetIsDefault", "admin-mode-enabled", std::nullopt, kAdminMode, "false"},
        ReadCase{"InitialStartupUnsetIsTrue", "app-initial-startup", std::nullopt, kInitialStartup, "true"},
        ReadCase{"InitialStartupStoredFalse", "app-initial-startup", "false", kInitialStartup, "false"},
        ReadCase{"VolumeUnsetIs100", "camera-microphone-volume", std::nullopt, kVolume, "100"},
        ReadCase{"VolumeStored", "camera-microphone-volume", "42", kVolume, "42"},
        ReadCase{"VolumeNotANumber", "camera-microphone-volume", "42dB", kVolume, "100"},
        ReadCase{"VolumeOutOfRange", "camera-microphone-volume", "99999999999", kVolume, "100"},
        ReadCase{"FramerateUnsetIsZero", "camera-framerate-cam1", std::nullopt,
                 [](ApplicationSettings& s) { return std::to_string(s.cameraFramerate("cam1")); }, "0"},
        ReadCase{"ResolutionUnsetIsTheCallersDefault", "camera-resolution-cam1", std::nullopt,
                 [](ApplicationSettings& s) { return s.cameraResolution("cam1", "1920x1080"); }, "1920x1080"},
        ReadCase{"PresetNameUsesTheSuffix", "cam1-default-camera-preset-name", "Desk",
                 [](ApplicationSettings& s) { return s.defaultCameraPresetName("cam1"); }, "Desk"},
        ReadCase{"SkipVersionUnset", "accessory-skip-version-X", std::nullopt,
                 [](ApplicationSettings& s) { return s.accessorySkipVersion("X"); }, ""},
        ReadCase{"ToastUnsetIsFalse", "accessories-update-toast-enabled", std::nullopt,
                 [](ApplicationSettings& s) { return text(s.accessoriesUpdateToastEnabled()); }, "false"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// One row of the write table. The result is read back as raw text under the full key, so a mistake
// in the setter cannot be hidden by a getter that makes the same one.
struct WriteCase {
    const char* name;
    std::function<void(ApplicationSettings&)> write;
    std::string key;
    std::string expected;
};

class SettingWrites : public ApplicationSettingsTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(SettingWrites, StoreTheTextFormUnderTheKey)
{
    const WriteCase& c = GetParam();
    c.write(settings);
    EXPECT_EQ(stored(c.key), c.expected);
}

// A volume of 150 is cut to 100 before it is stored, while 55 passes unchanged. Blanks are
// replaced in the key only: the model "Voyager Focus 2" ends the key as "Voyager-Focus-2", but the
// blank in the media path, a value, stays. setAccessoryValue puts nothing between its two texts,
// so the caller supplies the colon in ":channel".
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingWrites,
    ::testing::Values(
        WriteCase{"VolumeAbove100Is100", [](ApplicationSettings& s) { s.setCameraMicrophoneVolume(150); },
                  "camera-microphone-volume", "100"},
        WriteCase{"VolumeInRange", [](ApplicationSettings& s) { s.setCameraMicrophoneVolume(55); },
                  "camera-microphone-volume", "55"},
        WriteCase{"BlanksInAModelBecomeHyphens",
                  [](ApplicationSettings& s) { s.setAccessorySkipVersion("Voyager Focus 2", "3.1.4"); },
                  "accessory-skip-version-Voyager-Focus-2", "3.1.4"},
        WriteCase{"BoolAsText", [](ApplicationSettings& s) { s.setCameraVideoMirrored(true); },
                  "camera-video-mirrored", "true"},
        WriteCase{"FramerateInDecimal", [](ApplicationSettings& s) { s.setCameraFramerate("cam1", 30); },
                  "camera-framerate-cam1", "30"},
        WriteCase{"AccessoryValueJoinsBothTexts",
                  [](ApplicationSettings& s) { s.setAccessoryValue("serial-1", ":channel", "Beta"); },
                  "serial-1:channel", "Beta"},
        WriteCase{"PathUnchanged", [](ApplicationSettings& s) { s.setCameraMediaPath("/media/my videos"); },
                  "camera-media-path", "/media/my videos"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(ApplicationSettingsTest, FolderDefaultsComeFromTheKnownFolders)
{
    environment.set("XDG_DOCUMENTS_DIR", (folder / "docs").string());
    EXPECT_EQ(settings.accessoryLogPath(), PathUtils::getAppDataFolder());
    // The second comparison ties the folder to the VAREN_PERIVOX_DATA_DIR value of SetUp; the
    // first alone would hold for whatever folder PathUtils answers.
    EXPECT_EQ(settings.accessoryLogPath(), (folder / "data").string());
    const std::string media = settings.cameraMediaPath();
    EXPECT_EQ(std::filesystem::path(media).filename(), "Media");
    EXPECT_EQ(std::filesystem::path(media).parent_path().filename(), "Varen Perivox");
}

namespace {

// Listens to the core and to the settings object at once and writes both into one list, so that
// the order between the two kinds of call can be checked.
class SettingsListener : public IApplicationSettingsCallback, public CoreFrameworkCallbackDefault {
public:
    void onAccessoriesAutoUpdateChanged(bool enabled) override { events.push_back("auto-update " + text(enabled)); }
    void onAdminModeChanged(bool enabled) override { events.push_back("admin " + text(enabled)); }
    void onConfigUpdated(const std::string& name, const std::string& value) override
    {
        events.push_back("config " + name + "=" + value);
    }
    std::vector<std::string> events;
};

} // namespace

TEST_F(ApplicationSettingsTest, AdminModeAndAutoUpdateWritesTellTheCoreThenTheirOwnListeners)
{
    auto listener = std::make_shared<SettingsListener>();
    core->registerCallback(listener);
    settings.registerCallback(listener);

    settings.setAdminModeEnabled(true);
    settings.setAccessoriesAutoUpdateEnabled(false);

    // Each write gives two events: the core's general one with the key and its text form, then the
    // setting's own one with the flag. The list is compared at once, without waiting, so both must
    // arrive before the setter returns.
    const std::vector<std::string> expected = {"config admin-mode-enabled=true", "admin true",
                                               "config accessories-auto-update-enabled=false", "auto-update false"};
    EXPECT_EQ(listener->events, expected);
    EXPECT_TRUE(settings.adminModeEnabled());
}

TEST_F(ApplicationSettingsTest, TheActivationCodeIsWrittenAndReadInClearThroughTheCore)
{
    ScopedDataProtection protection;
    settings.setAdminActivationCode("246810");

    EXPECT_EQ(settings.adminActivationCode(), "246810");
    // The raw text differs from the code because the core protects it on the way in; only a read
    // through the core gives it back in clear.
    EXPECT_NE(stored("admin-activation-code"), "246810");
}

// Does without the fixture, whose SetUp starts the core. Before the start there are no feature
// settings to hold a value, so the volume of 20 is dropped without a failure and the read answers
// the default 100.
TEST(ApplicationSettingsUnstarted, ReadsDefaultsAndDropsWrites)
{
    auto core = std::make_shared<TestCore>();
    ApplicationSettings settings{dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core))};

    settings.setCameraMicrophoneVolume(20);

    EXPECT_EQ(settings.cameraMicrophoneVolume(), 100);
    EXPECT_TRUE(settings.appInitialStartup());
}

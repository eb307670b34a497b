// The application's preferences: every operation's key, text form and default, the two
// notifying setters, and the activation code through the real core and its stores.

#include "holmar/HolmarFramework.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"

#include "Services/CoreFramework/CoreFramework.h"
#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Strings/ResourceLoader.h"
#include "Utilities/PathUtils.h"
#include "testing/CoreStores.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/LogCapture.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using holmar::viewModels::ApplicationConfigureViewModel;
using holmar::viewModels::IApplicationConfigureViewModel;
using holmar::viewModels::IApplicationConfigureViewModelCallback;
using testing_support::LogCapture;
using testing_support::TempDataFolder;

namespace {

using ViewModel = IApplicationConfigureViewModel;

// Both the stored text and the text form of a getter's answer in the flag rows come from here, so
// a boolean setter has to write exactly these two lower-case words.
std::string text(bool value)
{
    return value ? "true" : "false";
}

// A view model of its own over a fake core with in-memory settings; the known folders point into
// a temporary folder.
class PreferencesTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the folder, the settings and the core exist
    // before this body runs. The environment is redirected first, so that folder lookups made
    // while the framework and the view model are built already land in the temporary folder.
    PreferencesTest()
    {
        environment.set("HOME", folder.str());
        environment.set("XDG_CONFIG_HOME", (folder / "config").string());
        environment.set("VAREN_PERIVOX_DATA_DIR", (folder / "data").string());
        core->setFeatureSettingsManager(settings);
        // The framework receives a handle, not ownership: the fixture's `core` member keeps the
        // core alive, and the test that resets it relies on that.
        framework = holmar::createHolmarFramework(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)),
            std::make_shared<ResourceLoader>(), (folder / "data").string());
        viewModel = std::make_shared<ApplicationConfigureViewModel>(dovra::handle<holmar::IHolmarFramework>(framework));
    }

    // Reads the store past the view model and keeps two cases apart: a key that is absent gives
    // nullopt, a key that holds an empty text gives "". A getter answers both with its default, so
    // it could not show the difference.
    std::optional<std::string> stored(const std::string& key)
    {
        const auto [present, value] = settings->getToggle(key);
        return present ? std::optional<std::string>(value) : std::nullopt;
    }

    // Follows the HOME set in the constructor, so it names the expected folder without asking the
    // code under test.
    std::string documents() { return (folder / "Documents").string(); }
    std::string defaultMediaPath() { return documents() + "/Varen Perivox/Media"; }

    // Declared first and so destroyed last: the environment is put back and the view model is gone
    // before the temporary folder goes away.
    TempDataFolder folder{"preferences"};
    testing_support::ScopedEnvironment environment;
    // Shared with the core, so a test can plant raw texts that no setter would write and look at
    // what a setter really stored.
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<holmar::IHolmarFramework> framework;
    std::shared_ptr<ViewModel> viewModel;
};

// One preference: the key it lives under, a sample write with the text it is stored as and the
// getter's answer for it, and the getter's answer on a fresh store. Getters answer as text.
struct Preference {
    const char* name;
    // The complete key as the store sees it, including any part built from a model, camera or
    // serial.
    std::string key;
    std::function<void(ViewModel&)> write;
    // Compared with the raw store, whereas `readBack` is compared with the getter. A setter and
    // getter that agreed on a wrong text would pass the second check and fail this one.
    std::string storedText;
    std::function<std::string(ViewModel&)> read;
    std::string readBack;
    // Empty for the two folder defaults, which the fixture computes.
    std::string freshRead;
};

// Rows with an argument also fix how the key is built from it. Blanks in a model become hyphens,
// while the camera id "cam 7" keeps its blank; the serial "SN123" stands in front of the preset
// suffix and directly before ":channel".
std::vector<Preference> allPreferences()
{
    // Builds a row for a boolean from its setter and getter. In each call `sample` is the opposite
    // of `fresh`, so a setter that stored nothing would be caught by the read back.
    auto flag = [](const char* name, const char* key, void (ViewModel::*set)(bool), bool (ViewModel::*get)(),
                   bool sample, bool fresh) {
        // The lambdas run after this helper has returned, so they capture the member pointers and
        // the sample by value.
        return Preference{name,
                          key,
                          [set, sample](ViewModel& vm) { (vm.*set)(sample); },
                          text(sample),
                          [get](ViewModel& vm) { return text((vm.*get)()); },
                          text(sample),
                          text(fresh)};
    };
    return {
        flag("AppIconInMenuBar", "app-icon-in-menu-bar", &ViewModel::setAppIconInMenuBar,
             &ViewModel::getAppIconInMenuBar, true, false),
        flag("AccessoriesAutoUpdate", "accessories-auto-update-enabled", &ViewModel::setAccessoriesAutoUpdateEnabled,
             &ViewModel::getAccessoriesAutoUpdateEnabled, true, false),
        {"SkipVersion", "accessory-skip-version-Varen-Voyager-4320-UC",
         [](ViewModel& vm) { vm.setAccessorySkipVersion("Varen Voyager 4320 UC", "1.2.3"); }, "1.2.3",
         [](ViewModel& vm) { return vm.getAccessorySkipVersion("Varen Voyager 4320 UC"); }, "1.2.3", ""},
        {"CameraMediaPath", "camera-media-path", [](ViewModel& vm) { vm.setCameraMediaPath("/srv/my media"); },
         "/srv/my media", [](ViewModel& vm) { return vm.getCameraMediaPath(); }, "/srv/my media", ""},
        flag("VideoMirrored", "camera-video-mirrored", &ViewModel::setCameraVideoMirrored,
             &ViewModel::getCameraVideoMirrored, true, false),
        {"MicrophoneVolume", "camera-microphone-volume", [](ViewModel& vm) { vm.setCameraMicrophoneVolume(37); }, "37",
         [](ViewModel& vm) { return std::to_string(vm.getCameraMicrophoneVolume()); }, "37", "100"},
        flag("MicrophoneMuted", "camera-microphone-muted", &ViewModel::setCameraMicrophoneMuted,
             &ViewModel::getCameraMicrophoneMuted, true, false),
        {"CameraResolution", "camera-resolution-cam 7", [](ViewModel& vm) { vm.setCameraResolution("cam 7", "1920x1080"); },
         "1920x1080", [](ViewModel& vm) { return vm.getCameraResolution("cam 7", "640x480"); }, "1920x1080",
         "640x480"},
        {"CameraFrameRate", "camera-framerate-cam 7", [](ViewModel& vm) { vm.setCameraFrameRate("cam 7", -30); }, "-30",
         [](ViewModel& vm) { return std::to_string(vm.getCameraFrameRate("cam 7")); }, "-30", "0"},
        {"DefaultPresetName", "SN123-default-camera-preset-name",
         [](ViewModel& vm) { vm.setDefaultCameraPresetName("SN123", "Desk"); }, "Desk",
         [](ViewModel& vm) { return vm.getDefaultCameraPresetName("SN123"); }, "Desk", ""},
        {"AccessoryValue", "SN123:channel", [](ViewModel& vm) { vm.setAccessoryValue("SN123", ":channel", "Beta"); },
         "Beta", [](ViewModel& vm) { return vm.getAccessoryValue("SN123", ":channel"); }, "Beta", ""},
        {"AccessoryLogPath", "accessory-log-path", [](ViewModel& vm) { vm.setAccessoryLogPath("/srv/logs"); },
         "/srv/logs", [](ViewModel& vm) { return vm.getAccessoryLogPath(); }, "/srv/logs", ""},
        flag("UpdateToast", "accessories-update-toast-enabled", &ViewModel::setAccessoriesUpdateToastEnabled,
             &ViewModel::getAccessoriesUpdateToastEnabled, true, false),
        {"NewVersionChecked", "app-new-version-checked", [](ViewModel& vm) { vm.setAppNewVersionChecked("4.3.0"); },
         "4.3.0", [](ViewModel& vm) { return vm.getAppNewVersionChecked(); }, "4.3.0", ""},
        flag("InitialStartup", "app-initial-startup", &ViewModel::setAppInitialStartup,
             &ViewModel::getAppInitialStartup, false, true),
        flag("AdminMode", "admin-mode-enabled", &ViewModel::setAdminModeEnabled, &ViewModel::getAdminModeEnabled,
             true, false),
        {"ActivationCode", "admin-activation-code", [](ViewModel& vm) { vm.setAdminActivationCode("246810"); },
         "246810", [](ViewModel& vm) { return vm.getAdminActivationCode(); }, "246810", ""},
        flag("DoNotShowSecure", "do-not-show-secure-enabled", &ViewModel::setDoNotShowSecureEnabled,
             &ViewModel::getDoNotShowSecureEnabled, true, false),
    };
}

} // namespace

// One fixture serves all rows, so each row has to start from an empty store. The order within a
// row matters as well: the default can be read only before the row's own write.
TEST_F(PreferencesTest, EveryPreferenceHasItsKeyTextFormAndDefault)
{
    for (const Preference& preference : allPreferences()) {
        // Puts the row's name into any failure message, since all rows share the same assertions.
        SCOPED_TRACE(preference.name);
        std::string fresh = preference.freshRead;
        // These two defaults contain the temporary folder's path, which is not known when the
        // table is built.
        if (preference.key == "camera-media-path") {
            fresh = defaultMediaPath();
        } else if (preference.key == "accessory-log-path") {
            // The log path defaults to the data folder, which the fixture names both in the
            // environment and in the framework's argument.
            fresh = (folder / "data").string();
        }
        EXPECT_EQ(preference.read(*viewModel), fresh);

        preference.write(*viewModel);
        EXPECT_EQ(stored(preference.key), preference.storedText);
        EXPECT_EQ(preference.read(*viewModel), preference.readBack);
        // Together with the check of the expected key, a size of one proves that the write went
        // there and nowhere else, and that reading the default beforehand stored nothing.
        EXPECT_EQ(settings->getToggles().size(), 1u) << "a write touched another key";
        // Without this the next row would count two keys and fail.
        settings->clearToggles();
    }
}

// Uses two booleans with opposite defaults. That "yes" reads as false even for the startup flag,
// whose default is true, shows that an unknown text is a plain false and not a fall back to the
// default.
TEST_F(PreferencesTest, BooleansReadOneOrTrueInAnyCaseAsTrueAndAnythingElseAsFalse)
{
    // " true" is false because booleans are not trimmed, unlike numbers, where leading blanks are
    // skipped.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"TRUE", true}, {"True", true}, {"1", true}, {"false", false},
        {"0", false},   {"yes", false}, {" true", false}, {"2", false},
    };
    for (const auto& [stored, expected] : cases) {
        // Written straight to the store, because the setters take a bool and could not produce
        // these texts.
        settings->set("admin-mode-enabled", stored);
        settings->set("app-initial-startup", stored);
        EXPECT_EQ(viewModel->getAdminModeEnabled(), expected) << stored;
        EXPECT_EQ(viewModel->getAppInitialStartup(), expected) << stored;
    }
    // An empty text is the default, which differs between the two.
    settings->set("admin-mode-enabled", "");
    settings->set("app-initial-startup", "");
    EXPECT_FALSE(viewModel->getAdminModeEnabled());
    EXPECT_TRUE(viewModel->getAppInitialStartup());
}

// Parsing stops at the first character that is no digit, so trailing text is harmless. The default
// is used where no number can be read or where it does not fit an int.
TEST_F(PreferencesTest, NumbersReadTheirLeadingDigitsAndFallBackToTheDefault)
{
    // "12ab" gives 12 and "  7" gives 7. "99999999999" is larger than INT_MAX and gives the
    // default 100, not a cut-off value. "-5" comes back as -5: the getter does not force a stored
    // number into the volume range.
    const std::vector<std::pair<std::string, int>> cases = {
        {"12ab", 12}, {"  7", 7}, {"-5", -5}, {"ab", 100}, {"", 100}, {"99999999999", 100},
    };
    for (const auto& [stored, expected] : cases) {
        settings->set("camera-microphone-volume", stored);
        EXPECT_EQ(viewModel->getCameraMicrophoneVolume(), expected) << stored;
    }
    // The same unreadable text gives 0 here and 100 for the volume, so the fall back belongs to
    // each preference and not to the parser.
    settings->set("camera-framerate-cam", "ab");
    EXPECT_EQ(viewModel->getCameraFrameRate("cam"), 0);
    settings->set("camera-framerate-cam", "30fps");
    EXPECT_EQ(viewModel->getCameraFrameRate("cam"), 30);
}

// The limit is applied when writing, so the check looks at the stored text and not at the getter.
TEST_F(PreferencesTest, VolumesAboveOneHundredAreStoredAsOneHundred)
{
    // The two large values catch a conversion to int made before the comparison: INT_MAX + 1 would
    // turn into a negative number and UINT_MAX into -1, both below 100, and would slip past the
    // limit.
    for (const unsigned int volume : {101u, 250u, static_cast<unsigned int>(INT_MAX) + 1u, UINT_MAX}) {
        viewModel->setCameraMicrophoneVolume(volume);
        EXPECT_EQ(stored("camera-microphone-volume"), "100") << volume;
    }
    viewModel->setCameraMicrophoneVolume(100);
    EXPECT_EQ(stored("camera-microphone-volume"), "100");
    // Zero is a real volume: it must read back as 0 and not be taken for a missing value, which
    // would give 100.
    viewModel->setCameraMicrophoneVolume(0);
    EXPECT_EQ(viewModel->getCameraMicrophoneVolume(), 0);
}

// The default is worked out on each call and not remembered, as the change of product name at the
// end shows.
TEST_F(PreferencesTest, MediaPathDefaultsToTheProductFolderInDocumentsAlsoAfterAnEmptyWrite)
{
    EXPECT_EQ(viewModel->getDefaultCameraMediaPath(), defaultMediaPath());
    // After asking for the default the Documents folder is there, but the product's folder below
    // it is not: the getter names that path without making it.
    EXPECT_TRUE(std::filesystem::is_directory(documents()));
    EXPECT_FALSE(std::filesystem::exists(defaultMediaPath()));

    // The empty text is really stored, so the key is present; it is the getter that treats empty
    // as not set.
    viewModel->setCameraMediaPath("");
    EXPECT_EQ(stored("camera-media-path"), "");
    EXPECT_EQ(viewModel->getCameraMediaPath(), defaultMediaPath());

    // The product's display name comes from the client identity.
    class RenamedClient : public testing_support::FakeTessaryClient {
    public:
        std::string getProductName() override { return "Other Product"; }
    };
    // The view model already answered with the old name above. The new path from the same object
    // shows that the name is looked up each time.
    core->setTessaryClient(std::make_shared<RenamedClient>());
    EXPECT_EQ(viewModel->getCameraMediaPath(), documents() + "/Other Product/Media");
}

// Without a base folder the answer is empty; joining the product part to an empty base would give
// a path at the root of the file system.
TEST_F(PreferencesTest, WithoutADocumentsFolderTheMediaPathDefaultIsEmpty)
{
    // A Documents folder that cannot be made: a plain file is in its place.
    const auto home = folder / "home";
    std::filesystem::create_directories(home);
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the view model looks for the folder.
    std::ofstream(home / "Documents") << "not a folder";
    // Changed after the view model was built, which works because the home folder is looked up
    // when the path is asked for.
    environment.set("HOME", home.string());
    EXPECT_EQ(viewModel->getDefaultCameraMediaPath(), "");
    EXPECT_EQ(viewModel->getCameraMediaPath(), "");
}

// The fall back belongs to the caller and is not stored: it is returned only while that camera's
// own key is missing or empty. Setting "front" therefore leaves "rear" on its default.
TEST_F(PreferencesTest, ResolutionAnswersTheDefaultArgumentUntilThatCameraHasOne)
{
    EXPECT_EQ(viewModel->getCameraResolution("front", "1280x720"), "1280x720");
    viewModel->setCameraResolution("front", "3840x2160");
    EXPECT_EQ(viewModel->getCameraResolution("front", "1280x720"), "3840x2160");
    EXPECT_EQ(viewModel->getCameraResolution("rear", "1280x720"), "1280x720");
    viewModel->setCameraResolution("front", "");
    EXPECT_EQ(viewModel->getCameraResolution("front", "1280x720"), "1280x720");
}

// Setter and getter must turn the model into a key in the same way. Each blank becomes one hyphen
// and runs are not merged, so two blanks give two hyphens, and the same model written with one
// blank is a different key without a value.
TEST_F(PreferencesTest, ASkipVersionWrittenUnderAModelWithBlanksIsFoundAgainByThatModel)
{
    viewModel->setAccessorySkipVersion("Varen  Pellux 2", "9.9");
    EXPECT_EQ(stored("accessory-skip-version-Varen--Pellux-2"), "9.9");
    EXPECT_EQ(viewModel->getAccessorySkipVersion("Varen  Pellux 2"), "9.9");
    EXPECT_EQ(viewModel->getAccessorySkipVersion("Varen Pellux 2"), "");
}

namespace {

// Records each notification with what the store held when it came.
class Listener : public IApplicationConfigureViewModelCallback, public CoreFrameworkCallbackDefault {
public:
    // Keeps the view model so that the callbacks can call its getters while a notification is
    // being delivered.
    explicit Listener(std::shared_ptr<ViewModel> viewModel) : mViewModel(std::move(viewModel)) {}

    // Puts the announced value beside the one the getter gives at that moment. Had the setter
    // notified before storing, the two words would differ whenever the value changes.
    void onAccessoriesAutoUpdateEnabledChanged(bool enabled) override
    {
        events.push_back("auto-update " + text(enabled) + " stored " + text(mViewModel->getAccessoriesAutoUpdateEnabled()));
    }
    void onAdminModeEnabledChanged(bool enabled) override
    {
        events.push_back("admin " + text(enabled) + " stored " + text(mViewModel->getAdminModeEnabled()));
    }
    // Comes from the core and not from the view model. Both sources append to the same list, so
    // the list also shows which of them spoke first.
    void onConfigUpdated(const std::string& name, const std::string& value) override
    {
        events.push_back("core " + name + "=" + value);
    }

    std::vector<std::string> events;

private:
    std::shared_ptr<ViewModel> mViewModel;
};

} // namespace

TEST_F(PreferencesTest, BothNotifyingSettersTellEveryListenerEveryTimeAfterStoring)
{
    // The first listener is registered with the view model and the core, the second with the view
    // model alone. Hence eight events for the first and four for the second.
    auto listener = std::make_shared<Listener>(viewModel);
    auto second = std::make_shared<Listener>(viewModel);
    viewModel->registerCallback(listener);
    viewModel->registerCallback(second);
    core->registerCallback(listener);

    // Each value is set twice because a setter does not suppress a repeat: the second identical
    // write is stored and announced like the first.
    viewModel->setAdminModeEnabled(true);
    viewModel->setAdminModeEnabled(true);
    viewModel->setAccessoriesAutoUpdateEnabled(false);
    viewModel->setAccessoriesAutoUpdateEnabled(false);

    // Each write shows the core's event first and the view model's second, since storing raises
    // the core's event and the view model speaks after it.
    EXPECT_EQ(listener->events, (std::vector<std::string>{
                                    "core admin-mode-enabled=true",
                                    "admin true stored true",
                                    "core admin-mode-enabled=true",
                                    "admin true stored true",
                                    "core accessories-auto-update-enabled=false",
                                    "auto-update false stored false",
                                    "core accessories-auto-update-enabled=false",
                                    "auto-update false stored false",
                                }));
    EXPECT_EQ(second->events.size(), 4u);

    // The other setters tell only the core.
    listener->events.clear();
    viewModel->setAppIconInMenuBar(true);
    viewModel->setAdminActivationCode("13579");
    EXPECT_EQ(listener->events, (std::vector<std::string>{"core app-icon-in-menu-bar=true",
                                                          "core admin-activation-code=13579"}));
}

// With no settings manager a write is dropped without an exception, and nothing remembers it: the
// getter keeps answering the default even after a set.
TEST_F(PreferencesTest, WithoutASettingsStoreGettersAnswerDefaultsAndListenersAreStillTold)
{
    auto bare = std::make_shared<testing_support::FakeCoreFramework>();
    const auto bareFramework = holmar::createHolmarFramework(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(bare)),
        std::make_shared<ResourceLoader>(), "/data");
    auto storeless = std::make_shared<ApplicationConfigureViewModel>(dovra::handle<holmar::IHolmarFramework>(bareFramework));
    auto listener = std::make_shared<Listener>(storeless);
    storeless->registerCallback(listener);
    bare->registerCallback(listener);

    storeless->setAdminModeEnabled(true);
    storeless->setCameraMicrophoneVolume(5);
    // The listener hears true while the getter still says false. No "core" entry appears, although
    // the listener is registered there, because nothing was stored.
    EXPECT_EQ(listener->events, std::vector<std::string>{"admin true stored false"});
    // The 5 written above is lost, so the default 100 is the answer.
    EXPECT_EQ(storeless->getCameraMicrophoneVolume(), 100);
    EXPECT_TRUE(storeless->getAppInitialStartup());
}

// A missing core differs from a missing store: it throws for getters, setters and the computed
// default alike, where a missing store gives defaults.
TEST_F(PreferencesTest, OperationsThrowOnceTheCoreIsGone)
{
    // Drops the fixture's reference. The framework and the view model hold handles that do not
    // keep the core alive, so the next call finds it expired.
    core.reset();
    EXPECT_THROW(viewModel->getAdminModeEnabled(), dovra::expired_reference_exception);
    EXPECT_THROW(viewModel->setCameraMediaPath("/x"), dovra::expired_reference_exception);
    EXPECT_THROW(viewModel->getDefaultCameraMediaPath(), dovra::expired_reference_exception);
}

namespace {

// Binary mode keeps the bytes as they are on disk, and the string may contain zero bytes, so a
// search covers the whole file and not just the part before the first zero.
std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// The real core over real stores: the code is handed back in clear but never lands in a file.
TEST(ActivationCodeThroughTheCore, IsReadBackWhileNoFileOfTheDataFolderHoldsIt)
{
    // Distinctive enough that finding it in a file or a log line can only mean that the code
    // itself was written there.
    static constexpr const char* kCode = "Perivox-Admin-5Q7x";
    testing_support::ScopedDataProtection protection;
    TempDataFolder folder{"activation-view-model"};
    testing_support::ScopedEnvironment environment;
    // Set before the real core is built, so that the places it derives from these variables lie in
    // the temporary folder.
    environment.set("HOME", folder.str());
    environment.set("XDG_CONFIG_HOME", (folder / "config").string());
    environment.set("VAREN_PERIVOX_DATA_DIR", (folder / "data").string());
    std::filesystem::create_directories(folder / "data");
    // The capture is shared by the whole process; lines left by earlier tests would otherwise
    // count in the last check.
    LogCapture::instance().clear();
    {
        auto core = std::make_shared<CoreFramework>();
        const auto framework = holmar::createHolmarFramework(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)),
            std::make_shared<ResourceLoader>(), (folder / "data").string());
        ApplicationConfigureViewModel viewModel{dovra::handle<holmar::IHolmarFramework>(framework)};

        viewModel.setAdminActivationCode(kCode);
        EXPECT_EQ(viewModel.getAdminActivationCode(), kCode);
        // The raw setting must differ from the code even though the getter above returns it in
        // clear, so the conversion happens between the two.
        EXPECT_NE(core->getFeatureSettingsManager()->getSettingValue("admin-activation-code"), kCode);

        ASSERT_TRUE(core->getDataWarehouse().isValid());
        // The stores are drained and the core is shut down before the scan, so that the files are
        // searched after the write has reached them and not while it is pending.
        testing_support::drainStores(*core->getDataWarehouse().lock());
        core->shutdown(0, nullptr, 500);
    }
    size_t filesSeen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "data")) {
        if (entry.is_regular_file()) {
            ++filesSeen;
            EXPECT_EQ(fileBytes(entry.path()).find(kCode), std::string::npos) << entry.path();
        }
    }
    // Without at least one file the loop would have checked nothing and the test would pass for
    // the wrong reason.
    EXPECT_GT(filesSeen, 0u);
    EXPECT_TRUE(LogCapture::instance().neverMentions(kCode));
}

// The accessory settings view model over a fake core: subscriptions, the core's events reaching
// the listeners (fired from another thread, as the device plug-in does), what each operation asks
// of the accessories service, and the camera presets as stored.

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include "testing/LogCapture.h"
#include "testing/ViewModelRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace holmar::viewModels;
using testing_support::FakeAccessoriesManager;
using testing_support::ViewModelRig;

// Keeps what the view model sends so that a test can check it afterwards. Events arrive on other
// threads, so each list is written under the mutex.
class RecordingListener : public IAccessoriesSettingViewModelCallback {
public:
    void onAccessoriesSettingChanged(AccessoriesSettingAlertModel) override {}
    void onAccessoriesAdvSettingChanged(AccessoriesAdvSettingAlertModel model) override
    {
        // The model is a by-value parameter, so emptying it here may only affect this listener.
        // The flag is read without the mutex and has to be set before an event is fired.
        if (spoil) {
            // The next listener must not see this.
            model.settings.clear();
            model.serial = "spoilt";
        }
        std::lock_guard lock(mutex);
        settingEvents.push_back(std::move(model));
    }
    void onAccessoryUpgStatusChanged(AccessoryUpgStatusAlertModel model) override
    {
        std::lock_guard lock(mutex);
        upgradeEvents.push_back(std::move(model));
    }
    void onStopMediaStreamEvent(std::string serial) override
    {
        std::lock_guard lock(mutex);
        stopped.push_back(std::move(serial));
    }

    // Returns a copy made under the lock, so the result stays valid while more events arrive. The
    // mutex is not recursive: a test must not call this while holding it.
    std::vector<AccessoriesAdvSettingAlertModel> settingEventsSeen()
    {
        std::lock_guard lock(mutex);
        return settingEvents;
    }

    bool spoil = false;
    std::mutex mutex;
    std::vector<AccessoriesAdvSettingAlertModel> settingEvents; // guarded by mutex
    std::vector<AccessoryUpgStatusAlertModel> upgradeEvents;    // guarded by mutex
    std::vector<std::string> stopped;                           // guarded by mutex
};

// The device id and the serial differ on purpose of the checks: a converted event shows which of
// the two each of its fields was taken from. Privacy is on, so a false privacy flag in an event
// means the value was left out, not that it was off.
setting_array sampleSettings()
{
    setting_array settings;
    setting_record zoom;
    zoom.id = "Camera.Zoom";
    zoom.display_group = "Image";
    zoom.current = "120";
    settings.settings.push_back(zoom);
    settings.device.device_id = "first-text";
    settings.device.serial = "SER-1";
    settings.device.privacy = true;
    return settings;
}

// Two accessories, one whose product name is changed by the conversion and one whose name stays,
// so both paths can be checked.
device_list sampleDevices()
{
    device_list devices;
    AccessoryInfoRecord camera;
    camera.serial = "SER-1";
    camera.product = "Varen Halvo Vistora";
    AccessoryInfoRecord headset;
    headset.serial = "SER-2";
    headset.product = "Varen 470";
    devices.devices = {camera, headset};
    return devices;
}

// Starts each test with an initialized view model and one registered listener. The rig is declared
// first and is therefore destroyed last, after the view model that was built on its framework
// handle.
class AccessoriesSettingViewModelTest : public ::testing::Test {
protected:
    AccessoriesSettingViewModelTest()
    {
        viewModel = std::make_shared<AccessoriesSettingViewModel>(rig.frameworkHandle());
        viewModel->initialize();
        viewModel->registerCallback(listener);
    }

    // Takes a plain number so that codes outside the enum can be fired too. The lambda refers to
    // the two locals and callers check the result at once, so this relies on fireOnThread
    // returning only after the event has been delivered.
    void fireSetting(int32_t code)
    {
        const auto settings = sampleSettings();
        const auto devices = sampleDevices();
        FakeAccessoriesManager::fireOnThread([&] {
            rig.accessories->mSettingEvent->fire(static_cast<events::AccessoriesSettingEvent>(code), settings, devices);
        });
    }

    ViewModelRig rig;
    std::shared_ptr<AccessoriesSettingViewModel> viewModel;
    std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
};

// The fixture has already initialized the view model, so the call here is the second. The event
// counts as well as the subscription sizes: a double subscription would deliver it twice.
TEST_F(AccessoriesSettingViewModelTest, SecondInitializeAddsNoSecondSubscription)
{
    viewModel->initialize();
    EXPECT_EQ(rig.accessories->mSettingEvent->size(), 1u);
    EXPECT_EQ(rig.accessories->mUpgradeStatusEvent->size(), 1u);
    EXPECT_EQ(rig.accessories->mStopMediaStreamEvent->size(), 1u);
    fireSetting(3);
    EXPECT_EQ(listener->settingEventsSeen().size(), 1u);
}

TEST_F(AccessoriesSettingViewModelTest, SettingEventFillsWhatItsCodeCarries)
{
    struct Case {
        int32_t code;
        int32_t event;
        bool settings, privacy, accessories;
    };
    // Each row gives the code fired, the event number expected, and whether settings, privacy and
    // accessories are filled. Codes 3, 4 and 5 carry settings, 1 and 7 accessories, 2 privacy; 9
    // and -1 lie outside the known range and arrive as event 0.
    const Case cases[] = {
        {0, 0, false, false, false}, {1, 1, false, false, true},  {2, 2, false, true, false},
        {3, 3, true, false, false},  {4, 4, true, false, false},  {5, 5, true, false, false},
        {6, 6, false, false, false}, {7, 7, false, false, true},  {8, 8, false, false, false},
        {9, 0, false, false, false}, {-1, 0, false, false, false},
    };
    for (const Case& c : cases) {
        fireSetting(c.code);
        const auto seen = listener->settingEventsSeen();
        ASSERT_FALSE(seen.empty());
        // The listener keeps every event, so the last one belongs to the row just fired.
        const AccessoriesAdvSettingAlertModel& model = seen.back();
        EXPECT_EQ(model.event, c.event) << c.code;
        // Both texts are expected for every code, even those that carry nothing else: `serial`
        // comes from the device id and `summarySerial` from the device's serial.
        EXPECT_EQ(model.serial, "first-text") << c.code;
        EXPECT_EQ(model.summarySerial, "SER-1") << c.code;
        EXPECT_EQ(model.settings.size(), c.settings ? 1u : 0u) << c.code;
        EXPECT_EQ(model.privacyEnabled, c.privacy) << c.code;
        EXPECT_EQ(model.accessories.size(), c.accessories ? 2u : 0u) << c.code;
    }
    const auto seen = listener->settingEventsSeen();
    // One event per row, also for the unknown codes. The equal sizes make the indexes below valid:
    // rows 0 to 8 sit at the index of their own code, so seen[3] is code 3.
    ASSERT_EQ(seen.size(), std::size(cases));
    // Converted, not copied: the camera setting is shown under "Camera", the camera renamed.
    EXPECT_EQ(seen[3].settings.front().displayGroup, "Camera");
    EXPECT_EQ(seen[1].accessories.front().model, "Varen Vistora 4K");
}

// The spoiling listener was registered first, by the fixture. If both shared one model, the second
// would find "spoilt" and no settings.
TEST_F(AccessoriesSettingViewModelTest, EachListenerGetsItsOwnCopy)
{
    listener->spoil = true;
    const auto second = std::make_shared<RecordingListener>();
    viewModel->registerCallback(second);
    fireSetting(3);
    ASSERT_EQ(second->settingEventsSeen().size(), 1u);
    EXPECT_EQ(second->settingEventsSeen().front().serial, "first-text");
    EXPECT_EQ(second->settingEventsSeen().front().settings.size(), 1u);
}

TEST_F(AccessoriesSettingViewModelTest, UpgradeStatusAndStopStreamReachTheListeners)
{
    accessory_upg_status status;
    status.serial = "SER-2";
    status.upgrade_available = true;
    status.block_code = 1;
    FakeAccessoriesManager::fireOnThread([&] {
        rig.accessories->mUpgradeStatusEvent->fire(status);
        rig.accessories->mStopMediaStreamEvent->fire("SER-1");
    });
    // These two lists have no copying accessor, so the test reads them directly and takes the lock
    // itself.
    std::lock_guard lock(listener->mutex);
    ASSERT_EQ(listener->upgradeEvents.size(), 1u);
    EXPECT_EQ(listener->upgradeEvents[0].serial, "SER-2");
    EXPECT_TRUE(listener->upgradeEvents[0].bannerVisible);
    EXPECT_EQ(listener->upgradeEvents[0].bannerText, "#382");
    EXPECT_EQ(listener->stopped, std::vector<std::string>{"SER-1"});
}

// The fixture still holds the listener after the view model is released, so an event that got
// through would be recorded and seen.
TEST_F(AccessoriesSettingViewModelTest, DelegateEntriesAreSkippedOnceTheViewModelIsGone)
{
    viewModel.reset();
    fireSetting(3);
    FakeAccessoriesManager::fireOnThread([&] { rig.accessories->mStopMediaStreamEvent->fire("SER-1"); });
    EXPECT_TRUE(listener->settingEventsSeen().empty());
    // Taken only after settingEventsSeen has returned, because that call locks the same mutex.
    std::lock_guard lock(listener->mutex);
    EXPECT_TRUE(listener->stopped.empty());
    // Read after the event was fired, so the check holds whether the entry goes away with the view
    // model or during the firing.
    EXPECT_EQ(rig.accessories->mSettingEvent->size(), 0u);
}

// The calls are compared as one list, so their order counts and an extra call fails the test.
// refreshAccessories and hasPendingChanges are made as well but must leave no entry.
TEST_F(AccessoriesSettingViewModelTest, CommandsAndQueriesReachTheAccessoriesService)
{
    viewModel->resetAccessorySettings("S");
    EXPECT_FALSE(viewModel->isBetaChannel("S"));
    viewModel->setFirmwareChannel("S", true);
    // Answered through the manifest check, which is why "checkManifestForDevice" appears in the
    // expected calls.
    EXPECT_TRUE(viewModel->isStableChannelOnly("S"));
    EXPECT_EQ(viewModel->getUpgradeChannelSource("S"), "cloud");
    EXPECT_EQ(viewModel->getUpgradeChannel("S"), "Beta");
    viewModel->resetAccessorySettingList("S", {"Audio.Sidetone", "Camera.Zoom"});
    viewModel->setAccessoryLocale("S", "de-DE");
    viewModel->startUpgrade("S");
    EXPECT_TRUE(viewModel->upgradeFromLocalFile("S"));
    viewModel->cancelUpgrade("S");
    viewModel->refreshAccessories();
    EXPECT_FALSE(viewModel->hasPendingChanges());
    EXPECT_EQ(rig.accessories->calls(),
              (std::vector<std::string>{"resetSetting S", "isBetaChannel S", "switchUpgradeChannel S beta",
                                        "checkManifestForDevice S", "getUpgradeChannelSource S", "getUpgradeChannel S",
                                        "batchResetSetting S Audio.Sidetone Camera.Zoom", "setLocale S de-DE",
                                        "userAnticipateUpgradeRequest S", "upgradeFromLocalFile S",
                                        "cancelDeviceUpgrade S"}));
}

TEST_F(AccessoriesSettingViewModelTest, ChangesAreConvertedAndSentWithTheirFinalFlag)
{
    const SettingChange sidetone{"Audio.Sidetone", {{"value", "3", "", 1}}};
    // Kind 4 lies outside 1 to 3, so it should reach the service as type code 0.
    const SettingChange odd{"Audio.Odd", {{"value", "x", "", 4}}};
    // A single change and a group take different service calls. The flag is recorded as "moving"
    // for false and "final" for true.
    viewModel->setAccessorySetting("S", odd, false);
    viewModel->setAccessorySettings("S", {sidetone, odd}, true);
    EXPECT_EQ(rig.accessories->calls(),
              (std::vector<std::string>{"updateAccessorySetting S moving", "groupSettingUpdateSetting S final"}));
    ASSERT_EQ(rig.accessories->updates().size(), 1u);
    EXPECT_EQ(rig.accessories->updates()[0].id, "Audio.Odd");
    EXPECT_EQ(rig.accessories->updates()[0].settings.at(0).type_code, 0);
    // The group arrives as one message holding both changes in the order given.
    const auto group = rig.accessories->groupUpdates().at(0).groups;
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0].id, "Audio.Sidetone");
    EXPECT_EQ(group[0].settings.at(0).value, "3");
    EXPECT_EQ(group[1].id, "Audio.Odd");
}

TEST_F(AccessoriesSettingViewModelTest, StateQueriesAppendOnlyWhenTheCoreKnowsTheAccessory)
{
    rig.accessories->setDeviceSettings("SER-1", sampleSettings());
    // Starts with one item already present, which shows whether a query appends or replaces. The
    // two failed queries must leave one item, and the two successful ones add one each, giving
    // three.
    std::vector<AccessoriesSettingItem> items(1);
    items[0].name = "kept";
    EXPECT_FALSE(viewModel->getAccessoryState("nobody", items));
    EXPECT_FALSE(viewModel->getAccessoryStateById("nobody", items));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(viewModel->getAccessoryState("SER-1", items));
    // The fake finds the same settings under "SER-1" here, so the text serves as the id as well as
    // the serial.
    EXPECT_TRUE(viewModel->getAccessoryStateById("SER-1", items));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "kept");
    EXPECT_EQ(items[1].name, "Camera.Zoom");
    EXPECT_EQ(items[2].displayName, "#117");
}

TEST_F(AccessoriesSettingViewModelTest, CardsFollowTheCoreAndAnUnknownSerialGivesAnEmptyCard)
{
    rig.accessories->setDevices(sampleDevices());
    // One card exists before the call, so the two accessories follow at indexes 1 and 2.
    std::vector<AccessoryDisplayInfo> cards(1);
    viewModel->getAccessoryList(cards);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[1].model, "Varen Vistora 4K");
    EXPECT_EQ(cards[2].serial, "SER-2");

    // Filled with old values first: an unknown serial has to overwrite the record, not merely
    // leave it alone.
    AccessoryDisplayInfo info;
    info.serial = "stale";
    info.model = "stale";
    info.connectionKind = 3;
    info.hasAdapter = true;
    viewModel->getAccessoryInfo("unknown", info);
    EXPECT_EQ(info.serial, "");
    EXPECT_EQ(info.model, "");
    EXPECT_EQ(info.connectionKind, 0);
    EXPECT_FALSE(info.hasAdapter);

    AccessoryInfoRecord known;
    known.serial = "SER-2";
    known.product = "Varen 470";
    rig.accessories->setDeviceInfo("SER-2", known);
    // Reuses the record that was just emptied, so the model seen can only come from this call.
    viewModel->getAccessoryInfo("SER-2", info);
    EXPECT_EQ(info.model, "Varen 470");
}

TEST_F(AccessoriesSettingViewModelTest, LocalFileAnswerIsTheCoresCodeUnchanged)
{
    // Includes 42 beside the small codes to show that the number is passed through without being
    // mapped or limited.
    for (const int32_t code : {0, 1, 2, 3, 6, 7, 42}) {
        rig.accessories->setLocalFileResult(code);
        EXPECT_EQ(viewModel->selectLocalFile("S", "/tmp/f.bin"), code);
    }
}

TEST_F(AccessoriesSettingViewModelTest, UpgradeStatusIsConvertedAlsoForAnUnknownAccessory)
{
    const AccessoryUpgStatusAlertModel unknown = viewModel->getUpgradeStatus("nobody");
    EXPECT_EQ(unknown.serial, "");
    EXPECT_EQ(unknown.upgStatusText, "#389");
    // Visible and enabled are separate flags: with nothing to offer, the button is hidden yet
    // still counts as enabled.
    EXPECT_FALSE(unknown.upgBtnVisible);
    EXPECT_TRUE(unknown.upgBtnEnabled);
    EXPECT_TRUE(unknown.localSelBtnEnabled);

    accessory_upg_status status;
    status.serial = "SER-2";
    status.upgrade_available = true;
    // An upgrade is available, but this block code hides the button and selects another status
    // text.
    status.block_code = 5;
    rig.accessories->setUpgradeStatus("SER-2", status);
    const AccessoryUpgStatusAlertModel running = viewModel->getUpgradeStatus("SER-2");
    EXPECT_EQ(running.upgStatusText, "#328");
    EXPECT_FALSE(running.upgBtnVisible);
}

// Both the core's and the rig's reference are dropped, since a remaining owner would keep the
// service alive and nothing would throw.
TEST_F(AccessoriesSettingViewModelTest, OperationsThrowOnceTheAccessoriesServiceIsGone)
{
    rig.core->setAccessoriesManager(nullptr);
    rig.accessories.reset();
    EXPECT_THROW(viewModel->isBetaChannel("S"), dovra::expired_reference_exception);
    std::vector<AccessoriesSettingItem> items;
    EXPECT_THROW(viewModel->getAccessoryState("S", items), dovra::expired_reference_exception);
    // The presets live in the core's settings, not in the accessories service.
    EXPECT_TRUE(viewModel->getCameraPresets("S").empty());
}

// Uses its own rig instead of the fixture, whose view model would add a subscription of its own
// and spoil the count of one.
TEST(AccessoriesSettingViewModelFactory, HandsOutOneInstanceSubscribedOnce)
{
    ViewModelRig rig;
    rig.framework->initialize();
    const auto factory = rig.framework->getViewModelFactory();
    const auto first = factory->getAccessoriesSettingViewModel();
    const auto second = factory->getAccessoriesSettingViewModel();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(rig.accessories->mSettingEvent->size(), 1u);
}

// Device events on two plug-in threads while the GUI thread reads and writes: every event reaches
// the listener once and nothing races (the race detector runs this).
TEST_F(AccessoriesSettingViewModelTest, EventsOnPluginThreadsWhileThePageCallsIn)
{
    rig.accessories->setDeviceSettings("SER-1", sampleSettings());
    // Two threads firing 50 events each must give the fixture's listener exactly 100.
    constexpr int perThread = 50;
    const auto settings = sampleSettings();
    const auto devices = sampleDevices();
    // Both threads run this same lambda and share the two records, which are const and only read.
    // They are locals, so the threads have to be joined before the test ends.
    auto plugin = [&] {
        for (int i = 0; i < perThread; ++i) {
            rig.accessories->mSettingEvent->fire(events::AccessoriesSettingEvent::SettingsChanged, settings, devices);
        }
    };
    std::thread first(plugin);
    std::thread second(plugin);
    for (int i = 0; i < perThread; ++i) {
        std::vector<AccessoriesSettingItem> items;
        viewModel->getAccessoryState("SER-1", items);
        // Adds listeners while events are being delivered, so registration and notification
        // overlap. What these new listeners receive is not checked, as it depends on timing.
        viewModel->registerCallback(std::make_shared<RecordingListener>());
    }
    // Both joins come before the count; earlier, some events could still be on their way.
    first.join();
    second.join();
    EXPECT_EQ(listener->settingEventsSeen().size(), 2u * perThread);
}

// Presets: the stored text before, the action, and the stored text after.
struct PresetCase {
    const char* what;
    std::string before;
    // A plain number, so that a case can use an action outside the enum.
    int32_t action;
    AccessoriesPresetOptionItem preset;
    std::string name;
    std::string newName;
    std::string after;
    // Whether exactly one warning is expected; an action that merely finds nothing must log none.
    bool refused;
};

// Only the zoom differs between calls. It is put in as given, so a case can place a separator in
// it, such as "1|2".
AccessoriesPresetOptionItem position(const std::string& name, const std::string& zoom)
{
    return {name, {{"Camera.Zoom", zoom, "integer"}, {"Camera.Pan", "0", "integer"}}};
}

TEST_F(AccessoriesSettingViewModelTest, PresetActionsStoreTheListAsTheyLeaveIt)
{
    // Actions 0 to 5 are add, remove, remove all, rename, set default and update position. Action
    // 9 is unknown and gets a full preset and both names, so acting on any of them would change
    // the stored text.
    const std::vector<PresetCase> cases = {
        {"add to none", "", 0, position("Desk", "100"), "", "",
         "Desk:Camera.Zoom,100,integer|Camera.Pan,0,integer", false},
        {"add without values", "A:", 0, {"B", {}}, "", "", "A:\nB:", false},
        {"fourth add", "A:\nB:\nC:", 0, position("D", "1"), "", "", "A:\nB:\nC:", false},
        {"remove", "A:\nB:\nC:", 1, {}, "B", "", "A:\nC:", false},
        {"remove missing", "A:\nB:", 1, {}, "Z", "", "A:\nB:", false},
        {"remove all", "A:\nB:", 2, {}, "", "", "", false},
        {"rename", "A:x,1,integer\nB:", 3, {}, "A", "Front", "Front:x,1,integer\nB:", false},
        {"rename missing", "A:\nB:", 3, {}, "Z", "Y", "A:\nB:", false},
        {"default already first", "A:x,1,integer\nB:", 4, {}, "A", "", "A:x,1,integer\nB:", false},
        {"default", "A:\nB:\nC:", 4, {}, "C", "", "C:\nB:\nA:", false},
        {"update position", "A:Camera.Zoom,100,integer\nB:", 5, position("A", "200"), "", "",
         "A:Camera.Zoom,200,integer|Camera.Pan,0,integer\nB:", false},
        {"update missing", "A:\nB:", 5, position("Z", "1"), "", "", "A:\nB:", false},
        {"unknown action", "A:\nB:", 9, position("Z", "1"), "A", "Y", "A:\nB:", false},
        {"name with comma", "A:", 0, position("a,b", "1"), "", "", "A:", true},
        {"name with colon", "A:", 0, position("a:b", "1"), "", "", "A:", true},
        {"value with bar", "A:", 0, position("B", "1|2"), "", "", "A:", true},
        {"type with newline", "A:", 0, {"B", {{"Camera.Zoom", "1", "int\neger"}}}, "", "", "A:", true},
        {"new name with newline", "A:", 3, {}, "A", "x\ny", "A:", true},
        {"new name with bar", "A:", 3, {}, "A", "x|y", "A:", true},
        {"position value with colon", "A:Camera.Zoom,1,integer", 5, position("A", "1:2"), "", "",
         "A:Camera.Zoom,1,integer", true},
    };
    auto& log = testing_support::LogCapture::instance();
    for (const PresetCase& c : cases) {
        // Each case writes its own starting text, so no case depends on the one before.
        rig.core->setFeatureSetting("SER-1-presets", c.before, true, {});
        // Cleared after the setup and before the action, so the count below covers this case
        // alone.
        log.clear();
        // The update takes the action by non-const reference and needs a variable, not a
        // temporary.
        auto action = static_cast<CameraPresetAction>(c.action);
        const auto returned = viewModel->updateCameraPresets(action, "SER-1", c.preset, c.name, c.newName);
        EXPECT_EQ(rig.stored("SER-1-presets"), c.after) << c.what;
        // Reads the presets back from the store to show that the returned list matches what was
        // kept, also after a refusal.
        const auto reread = viewModel->getCameraPresets("SER-1");
        ASSERT_EQ(returned.size(), reread.size()) << c.what;
        for (size_t i = 0; i < returned.size(); ++i) {
            EXPECT_EQ(returned[i].name, reread[i].name) << c.what;
            EXPECT_EQ(returned[i].values.size(), reread[i].values.size()) << c.what;
        }
        EXPECT_EQ(log.count("camera preset refused", "Warn"), c.refused ? 1u : 0u) << c.what;
    }
}

TEST_F(AccessoriesSettingViewModelTest, DamagedStoredPresetsReadWithMissingParts)
{
    // Five presets result: the line break at the end leaves an empty last line, which becomes a
    // preset with an empty name.
    rig.core->setFeatureSetting("SER-1-presets", "A:Camera.Zoom,1|bad\n:x,y\nnocolon\nB:v,w,t,extra:tail\n", true, {});
    const auto presets = viewModel->getCameraPresets("SER-1");
    ASSERT_EQ(presets.size(), 5u);
    EXPECT_EQ(presets[0].name, "A");
    ASSERT_EQ(presets[0].values.size(), 2u);
    // "Camera.Zoom,1" has two of three parts, so the type is empty; "bad" has only one and becomes
    // the setting name.
    EXPECT_EQ(presets[0].values[0].value, "1");
    EXPECT_EQ(presets[0].values[0].valueType, "");
    EXPECT_EQ(presets[0].values[1].settingName, "bad");
    // The line ":x,y" begins with the colon, so the name is empty while its value is still read.
    EXPECT_EQ(presets[1].name, "");
    EXPECT_EQ(presets[1].values.at(0).value, "y");
    EXPECT_EQ(presets[2].name, "nocolon");
    EXPECT_TRUE(presets[2].values.empty());
    ASSERT_EQ(presets[3].values.size(), 1u);
    // Of "v,w,t,extra" the first three parts are used, and ":tail" is cut off before the values
    // are split.
    EXPECT_EQ(presets[3].values[0].valueType, "t");
    EXPECT_EQ(presets[4].name, "");
    // No presets were stored for this serial, which reads as an empty list and not as one empty
    // preset.
    EXPECT_TRUE(viewModel->getCameraPresets("SER-9").empty());
}

} // namespace

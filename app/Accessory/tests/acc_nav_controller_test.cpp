/*
 * Drives AccNavController through its public calls and signals, with a fake view model installed
 * as the service it reads from. A test fills the fake, selects an accessory by serial and checks
 * the groups, the list model, the index and the device record. Others then hand the controller
 * alerts directly, where the serial and the event number decide what it does, and count the
 * signals that follow. The services must be in place before a controller is constructed. The last
 * tests check the list model on its own and the delivery of alerts through Qt's event queue.
 */
#include "AccCommonEnum.h"
#include "AccNavController.h"
#include "AccNavServices.h"
#include "AccessoriesSettingEmitter.h"
#include "AccessoryQmlTypes.h"
#include "FakeSettingViewModel.h"
#include "Utilities/Handle.h"
#include "TestApplication.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace accessory_testing;
using holmar::viewModels::AccessoriesAdvSettingAlertModel;
using holmar::viewModels::AccessoriesSettingItem;
using holmar::viewModels::AccessoryUpgStatusAlertModel;
using Reset = AccCommonEnum::ResetType;
using NavType = AccCommonEnum::NavGroupType;

namespace {

// Keeps hold of the fake view model after installing it, so that a test can change states, infos
// or upgrades while a controller exists and see what is read again.
class NavPane : public ::testing::Test {
protected:
    void SetUp() override
    {
        accessory_testing::ensureApplication();
        registerAccNavQmlTypes();
        viewModel = std::make_shared<FakeSettingViewModel>();
        // The lambda owns a reference to the fake, so the view model stays alive for as long as
        // the services hold the lambda. The view factory is null because these tests create no
        // views.
        setAccNavServices({[vm = viewModel] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
                           [] { return std::shared_ptr<IWQmlViewFactory>(); }});
    }
    // Swaps in empty services, so that nothing running after this test finds its fake.
    void TearDown() override { setAccNavServices({}); }

    // The controller comes back already selected, so signals sent during the selection can no
    // longer be spied on. Tests that count those build the controller themselves and attach the
    // spy before calling selectAccessory.
    std::unique_ptr<AccNavController> select(const std::string& serial)
    {
        auto controller = std::make_unique<AccNavController>();
        controller->selectAccessory(QString::fromStdString(serial));
        return controller;
    }

    // Keeps the order of the groups, so one comparison checks the presence, the number and the
    // position of each group.
    static std::vector<std::string> names(const AccNavController& controller)
    {
        std::vector<std::string> result;
        for (const auto& group : controller.groups()) {
            result.push_back(group.name.toStdString());
        }
        return result;
    }

    // Position i belongs to the group at position i of names(), which lets a case list both side
    // by side.
    static std::vector<int> resets(const AccNavController& controller)
    {
        std::vector<int> result;
        for (const auto& group : controller.groups()) {
            result.push_back(group.resetType);
        }
        return result;
    }

    // Builds an alert that can be passed to the controller or sent through the emitter. Tests for
    // other kinds of alert start from this one and overwrite the event.
    AccessoriesAdvSettingAlertModel settingsReady(const std::string& serial, std::vector<AccessoriesSettingItem> items)
    {
        AccessoriesAdvSettingAlertModel alert;
        alert.serial = serial;
        // With this event the controller takes over the alert's settings and rebuilds its groups.
        // The tests for 2, 6 and 8 below expect other effects.
        alert.event = 3;
        alert.settings = std::move(items);
        return alert;
    }

    std::shared_ptr<FakeSettingViewModel> viewModel;
};

// Groups carry their reset type as a plain int, so the enumerators are converted once here and can
// be compared with resets() directly.
constexpr int kNone = int(Reset::None);
constexpr int kGroup = int(Reset::ResetGroup);
constexpr int kGroupReboot = int(Reset::ResetGroupRebootRequired);
constexpr int kAll = int(Reset::ResetAll);
constexpr int kAllReboot = int(Reset::ResetAllRebootRequired);

TEST_F(NavPane, GroupsAreOrderedWithTheirResetsAndTheInformationGroupLast)
{
    struct Case {
        const char* what;
        std::string serial;
        std::string model;
        std::string version;
        std::vector<AccessoriesSettingItem> items;
        std::vector<std::string> names;
        std::vector<int> resets;
        QString lastTitle;
        bool renameSupported;
        int maxNameLength;
    };
    // In the first case the items arrive as General, Camera, Bluetooth, Audio, Audible and must
    // come out as Bluetooth, Camera, Audio, Audible, General. Only the Audio item is built with
    // the extra {0}, and only its group expects a reset with reboot. That also turns the
    // information group's reset into ResetAllRebootRequired, while the last headset case, without
    // such an item, expects ResetAll.
    const std::vector<Case> cases = {
        {"a headset: Bluetooth before Camera at equal order, a rebooting group",
         "HS",
         "Varen 462",
         "1.0",
         {settingItem("General.Tone", "General"), settingItem("Camera.Thing", "Camera"),
          settingItem("Bluetooth.Connection.StartPair", "Bluetooth"), settingItem("Audio.Sidetone", "Audio", "1", {0}),
          settingItem("Audible.General.Language", "Audible")},
         {"Bluetooth", "Camera", "Audio", "Audible", "General", "Info"},
         {kNone, kGroup, kGroupReboot, kNone, kGroup, kAllReboot},
         "Headset info",
         false,
         24},
        {"a camera: settings, then Microphone and Media, then the camera information",
         "CAM",
         "Varen Vistora 4K",
         "1.0",
         {settingItem("Image.Brightness", "Image"), settingItem("Camera.Zoom", "Camera")},
         {"Camera", "Image", "Audio", "Folder", "Info"},
         {kGroup, kGroup, kNone, kNone, kAll},
         "Camera info",
         false,
         24},
        {"earbuds 5.1.6 cannot be renamed",
         "EB",
         "Varen 610",
         "5.1.6",
         {settingItem("Info.Bluetooth.Name", "General", "Buds")},
         {"General", "Info"},
         {kGroup, int(Reset::FactoryReset)},
         "Earbuds info",
         false,
         28},
        {"earbuds 5.1.7 can, with 28 characters",
         "EB",
         "Q&L Varen 610 MS",
         "v5.1.7-rc",
         {settingItem("Info.Bluetooth.Name", "General", "Buds")},
         {"General", "Info"},
         {kGroup, int(Reset::FactoryReset)},
         "Earbuds info",
         true,
         28},
        {"a headset's Bluetooth name makes it renamable",
         "HS",
         "Varen 462",
         "1.0",
         {settingItem("Info.Bluetooth.Name", "General", "Desk")},
         {"General", "Info"},
         {kGroup, kAll},
         "Headset info",
         true,
         24},
    };
    // The cases share one fake and use the serials HS and EB twice, so every turn writes the
    // accessory and its settings before selecting. The two earbud cases differ in version and in
    // the form of the text: "v5.1.7-rc" must count as 5.1.7 despite its prefix and suffix, and the
    // longer model name must still be recognised as earbuds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        viewModel->addAccessory(c.serial, c.model, "Own name", c.version);
        viewModel->states[c.serial] = c.items;
        const auto controller = select(c.serial);
        EXPECT_EQ(names(*controller), c.names);
        EXPECT_EQ(resets(*controller), c.resets);
        EXPECT_EQ(controller->groups().back().title, c.lastTitle);
        // The information group is found by its position at the end, so its type is checked as
        // well as its title.
        EXPECT_EQ(controller->groups().back().navGroupType, int(NavType::DeviceInfo));
        EXPECT_EQ(controller->renameSupported(), c.renameSupported);
        EXPECT_EQ(controller->maxNameLength(), c.maxNameLength);
        EXPECT_EQ(controller->navListModel()->rowCount(), int(c.names.size()));
        // A new selection starts on the first row, whatever group that is.
        EXPECT_EQ(controller->navListIndex(), 0);
    }
}

// One settings group is given, so the camera ends up with four: Audible, Microphone, Media and the
// information group. The indexes 0 to 3 below rely on that order.
TEST_F(NavPane, CameraGroupsLanguageAndNamesFollowTheAccessory)
{
    viewModel->addAccessory("CAM", "Varen Vistora 4K", "Own name");
    // An available upgrade is set before the selection and must appear as the badge on the
    // information group, without any upgrade alert.
    viewModel->upgrades["CAM"].upgBtnVisible = true;
    viewModel->states["CAM"] = {settingItem("Audible.General.Language", "Audible", "de-DE")};
    const auto controller = select("CAM");
    const auto& groups = controller->groups();
    // Asserted rather than expected, because the lines below index up to groups[3] and would read
    // past the end of a shorter list.
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[1].title, "Microphone");
    EXPECT_EQ(groups[1].icon, "audio-broadcast-bold");
    EXPECT_EQ(groups[1].navGroupType, int(NavType::Microphone));
    EXPECT_EQ(groups[2].title, "Media");
    EXPECT_EQ(groups[2].icon, "folder-bold");
    EXPECT_EQ(groups[2].navGroupType, int(NavType::Media));
    // The language is listed in its group and on the information page.
    ASSERT_EQ(groups[3].settings.size(), 1);
    EXPECT_EQ(groups[3].settings[0].name, "Audible.General.Language");
    EXPECT_EQ(groups[0].settings.size(), 1);
    EXPECT_TRUE(groups[3].badgeVisible);
    EXPECT_EQ(groups[3].icon, "info-circle-bold");
    // The accessory's own name is returned here, not the model text "Varen Vistora 4K".
    EXPECT_EQ(controller->selectedModel(), "Own name");
    EXPECT_EQ(controller->selectedImage(), "qrc:/Resources/vistora_4K_dark@1x.png");
    EXPECT_EQ(controller->deviceInfo().deviceKind, int(AccDeviceKind::Camera));
}

// The record holds an accessory and the adapter it is connected through. Selecting by the
// adapter's serial must take serial, model, name and version from the adapter fields, while the
// colour still comes from the accessory and the accessory's name becomes the paired device name.
TEST_F(NavPane, AnAdaptersSerialSelectsTheAdapterInFrontOfTheAccessory)
{
    struct Case {
        std::string adapterModel;
        AccDeviceKind kind;
        int reset;
    };
    for (const Case& c : {Case{"Varen USB-C HD Adapter", AccDeviceKind::UsbCHdAdapter, int(Reset::ResetAdapterC)},
                          Case{"Varen USB HD Adapter", AccDeviceKind::UsbHdAdapter, kNone}}) {
        SCOPED_TRACE(c.adapterModel);
        holmar::viewModels::AccessoryDisplayInfo info;
        info.serial = "ACC1";
        info.model = "Varen 462";
        info.deviceName = "Headset behind";
        info.colour = "white";
        // Switched on for the accessory, so that the false value expected below shows that the
        // adapter does not inherit it.
        info.privacyEnabled = true;
        info.coreDeviceFlag = true;
        info.adapterSerial = "AD1";
        info.adapterModel = c.adapterModel;
        info.adapterName = "Adapter name";
        info.adapterFirmwareVersion = "3.3";
        // Stored under the adapter's serial although info.serial is ACC1, since the selection
        // looks the record up by the serial it is given.
        viewModel->infos["AD1"] = info;
        viewModel->states["AD1"] = {settingItem("General.Tone", "General")};

        auto controller = std::make_unique<AccNavController>();
        // Attached before the selection, because the single notice expected below is sent while
        // selectAccessory runs.
        QSignalSpy deviceInfo(controller.get(), &AccNavController::deviceInfoChanged);
        controller->selectAccessory("AD1");
        const AccDeviceInfo& device = controller->deviceInfo();
        EXPECT_EQ(device.serial, "AD1");
        EXPECT_EQ(device.model, QString::fromStdString(c.adapterModel));
        EXPECT_EQ(device.name, "Adapter name");
        EXPECT_EQ(device.version, "3.3");
        EXPECT_EQ(device.color, "white");
        EXPECT_EQ(device.pairedDeviceName, "Headset behind");
        EXPECT_FALSE(device.privacyEnabled);
        EXPECT_FALSE(device.logCollectionVisible);
        EXPECT_EQ(device.deviceKind, int(c.kind));
        // The adapter's model decides this: the USB-C adapter gets its own reset type, the other
        // adapter gets none.
        EXPECT_EQ(controller->groups().back().resetType, c.reset);
        EXPECT_EQ(controller->groups().back().title, "USB Adapter info");
        ASSERT_EQ(deviceInfo.count(), 1);
        EXPECT_EQ(deviceInfo.at(0).at(0).value<AccDeviceInfo>().serial, "AD1");
    }
}

// No settings are stored for HS, and then not even the information group is built. The index stays
// 0 although the list has no row 0, so code that uses the index must check the row count first.
TEST_F(NavPane, AnAccessoryWithoutSettingsShowsAnEmptyListAndAnEmptyGroup)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name");
    auto controller = std::make_unique<AccNavController>();
    QSignalSpy content(controller.get(), &AccNavController::setContentArea);
    controller->selectAccessory("HS");
    EXPECT_TRUE(controller->groups().isEmpty());
    EXPECT_EQ(controller->navListModel()->rowCount(), 0);
    EXPECT_EQ(controller->navListIndex(), 0);
    // The content signal is sent even with nothing to show. It carries a default group,
    // recognisable by its empty name and zero types.
    ASSERT_EQ(content.count(), 1);
    const auto group = content.at(0).at(0).value<AccNavGroupInfo>();
    EXPECT_TRUE(group.name.isEmpty());
    EXPECT_EQ(group.navGroupType, 0);
    EXPECT_EQ(group.resetType, 0);
}

// The list grows from Audio, General, Info to Bluetooth, Audio, General, Info. The shown group is
// looked up by name, so the index moves from 1 to 2 and General stays on the page.
TEST_F(NavPane, ARefreshWithAnotherGroupCountKeepsTheShownGroupByName)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name");
    viewModel->states["HS"] = {settingItem("Audio.Sidetone", "Audio"), settingItem("General.Tone", "General")};
    // The reports are shared between tests, so those left by an earlier one are dropped before
    // this test collects its own.
    ModelTesterReports::reports().clear();
    ModelTesterReports reports;
    auto controller = std::make_unique<AccNavController>();
    // Attached before the selection so that the first filling of the model is checked too. In
    // Warning mode a broken model rule is logged instead of ending the program, and the last line
    // of the test expects no such report.
    QAbstractItemModelTester tester(controller->navListModel(), QAbstractItemModelTester::FailureReportingMode::Warning);
    controller->selectAccessory("HS");
    controller->setNavListIndex(1); // General
    QSignalSpy content(controller.get(), &AccNavController::setContentArea);
    QSignalSpy modelChanged(controller.get(), &AccNavController::navListModelChanged);
    QSignalSpy updated(controller.get(), &AccNavController::updateContentArea);

    controller->onAccessoriesAdvSettingChanged(settingsReady(
        "HS", {settingItem("Bluetooth.Connection.StartPair", "Bluetooth"), settingItem("Audio.Sidetone", "Audio"),
               settingItem("General.Tone", "General")}));
    EXPECT_EQ(names(*controller), (std::vector<std::string>{"Bluetooth", "Audio", "General", "Info"}));
    EXPECT_EQ(controller->navListIndex(), 2);
    EXPECT_EQ(controller->navListModel()->rowCount(), 4);
    EXPECT_EQ(modelChanged.count(), 1);
    ASSERT_EQ(content.count(), 1);
    EXPECT_EQ(content.at(0).at(0).value<AccNavGroupInfo>().name, "General");
    // The whole group was already sent with setContentArea, so a separate update of its settings
    // would be a repeat.
    EXPECT_EQ(updated.count(), 0);
    EXPECT_EQ(ModelTesterReports::reports().join("\n").toStdString(), "");
}

// The groups are Audio, General, Info before and after. With the count unchanged the rows stay in
// place and just row 2, the information group, is announced as changed. The content pane receives
// the new settings of the shown group, Audio at index 0.
TEST_F(NavPane, ARefreshWithTheSameCountRefreshesOnlyTheLastRowAndResendsTheSettings)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name");
    viewModel->states["HS"] = {settingItem("Audio.Sidetone", "Audio", "1"), settingItem("General.Tone", "General")};
    const auto controller = select("HS");
    AccNavListModel* model = controller->navListModel();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy updated(controller.get(), &AccNavController::updateContentArea);
    QSignalSpy content(controller.get(), &AccNavController::setContentArea);

    controller->onAccessoriesAdvSettingChanged(
        settingsReady("HS", {settingItem("Audio.Sidetone", "Audio", "7"), settingItem("General.Tone", "General")}));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 2);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 2);
    // Counts cannot be negative, so a sum of zero means that none of the three signals was sent.
    EXPECT_EQ(reset.count() + inserted.count() + content.count(), 0);
    ASSERT_EQ(updated.count(), 1);
    const auto settings = updated.at(0).at(0).value<QList<AccessoriesSettingItem>>();
    ASSERT_EQ(settings.size(), 1);
    EXPECT_EQ(settings[0].currentValue, "7");
}

// The list shrinks from four groups to Audio and Info. General is gone and its index 2 lies past
// the new end, so the index falls back to the last row, 1. The page then changes to another kind
// of group, which takes setContentArea and fresh device information, not an update of settings.
TEST_F(NavPane, AShrinkingRefreshThatLosesTheShownGroupPastTheEndShowsTheInformation)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name");
    viewModel->states["HS"] = {settingItem("Audio.Sidetone", "Audio"), settingItem("Bluetooth.X", "Bluetooth"),
                               settingItem("General.Tone", "General")};
    const auto controller = select("HS");
    controller->setNavListIndex(2); // General of Bluetooth, Audio, General, Info
    ASSERT_EQ(controller->groups().at(2).name, "General");
    QSignalSpy content(controller.get(), &AccNavController::setContentArea);
    QSignalSpy deviceInfo(controller.get(), &AccNavController::deviceInfoChanged);
    QSignalSpy updated(controller.get(), &AccNavController::updateContentArea);

    controller->onAccessoriesAdvSettingChanged(settingsReady("HS", {settingItem("Audio.Sidetone", "Audio")}));
    EXPECT_EQ(names(*controller), (std::vector<std::string>{"Audio", "Info"}));
    EXPECT_EQ(controller->navListIndex(), 1);
    ASSERT_EQ(content.count(), 1);
    EXPECT_EQ(content.at(0).at(0).value<AccNavGroupInfo>().navGroupType, int(NavType::DeviceInfo));
    EXPECT_EQ(deviceInfo.count(), 1);
    EXPECT_EQ(updated.count(), 0);
}

// Audio disappears from Bluetooth, Audio, General, Info, but index 1 still exists in the shorter
// list. The index therefore stays, and the settings sent are those of General, which has moved up
// into that place.
TEST_F(NavPane, AShrinkingRefreshWithinTheListResendsTheGroupNowAtTheIndex)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name");
    viewModel->states["HS"] = {settingItem("Audio.Sidetone", "Audio"), settingItem("Bluetooth.X", "Bluetooth"),
                               settingItem("General.Tone", "General")};
    const auto controller = select("HS");
    controller->setNavListIndex(1); // Audio
    QSignalSpy updated(controller.get(), &AccNavController::updateContentArea);
    controller->onAccessoriesAdvSettingChanged(
        settingsReady("HS", {settingItem("Bluetooth.X", "Bluetooth"), settingItem("General.Tone", "General")}));
    EXPECT_EQ(names(*controller), (std::vector<std::string>{"Bluetooth", "General", "Info"}));
    EXPECT_EQ(controller->navListIndex(), 1);
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.at(0).at(0).value<QList<AccessoriesSettingItem>>().at(0).name, "General.Tone");
}

TEST_F(NavPane, NotificationsForAnotherSerialChangeNothing)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name");
    viewModel->states["HS"] = {settingItem("General.Tone", "General")};
    const auto controller = select("HS");
    const auto before = names(*controller);
    // QSignalSpy cannot be copied or moved, so the vector holds pointers to the spies.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const char* signal : {SIGNAL(setContentArea(AccNavGroupInfo)), SIGNAL(deviceInfoChanged(AccDeviceInfo)),
                               SIGNAL(navListModelChanged()), SIGNAL(channelUpdated()), SIGNAL(selectedAccessoryClosed()),
                               SIGNAL(navListIndexChanged(int))}) {
        spies.push_back(std::make_unique<QSignalSpy>(controller.get(), signal));
    }
    spies.push_back(std::make_unique<QSignalSpy>(controller.get(), &AccNavController::updateContentArea));
    QSignalSpy rows(controller->navListModel(), &QAbstractItemModel::dataChanged);

    // These are the event numbers that other tests here show to have an effect on the selected
    // accessory. The alert also carries a new group and a changed privacy flag, so a handler that
    // ignored the serial would be noticed.
    for (int event : {2, 3, 6, 8}) {
        auto alert = settingsReady("OTHER", {settingItem("Audio.X", "Audio")});
        alert.event = event;
        alert.privacyEnabled = true;
        controller->onAccessoriesAdvSettingChanged(alert);
    }
    AccessoryUpgStatusAlertModel status;
    status.serial = "OTHER";
    status.upgBtnVisible = true;
    controller->onAccessoryUpgStatusChanged(status);
    controller->onStopMediaStreamEvent("OTHER");

    for (const auto& spy : spies) {
        // The signal's name goes into the failure message, since the loop alone would not tell
        // which spy counted something.
        EXPECT_EQ(spy->count(), 0) << spy->signal().constData();
    }
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(names(*controller), before);
    EXPECT_FALSE(controller->deviceInfo().privacyEnabled);
}

TEST_F(NavPane, NotificationsForTheSelectedAccessoryReachThePage)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name");
    viewModel->states["HS"] = {settingItem("General.Tone", "General")};
    const auto controller = select("HS");
    QSignalSpy deviceInfo(controller.get(), &AccNavController::deviceInfoChanged);
    QSignalSpy channel(controller.get(), &AccNavController::channelUpdated);
    QSignalSpy closed(controller.get(), &AccNavController::selectedAccessoryClosed);
    QSignalSpy rows(controller->navListModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(controller->navListModel(), &QAbstractItemModel::modelReset);

    // The settings are left empty in this alert and the later ones. The two rows must survive
    // that, because settings are not taken from alerts with these events; the badge check below
    // still finds the information group at row 1.
    auto privacy = settingsReady("HS", {});
    privacy.event = 2;
    privacy.privacyEnabled = true;
    controller->onAccessoriesAdvSettingChanged(privacy);
    controller->onAccessoriesAdvSettingChanged(privacy); // unchanged: no second notice
    EXPECT_EQ(deviceInfo.count(), 1);
    EXPECT_TRUE(controller->deviceInfo().privacyEnabled);

    auto channelAlert = settingsReady("HS", {});
    channelAlert.event = 6;
    controller->onAccessoriesAdvSettingChanged(channelAlert);
    EXPECT_EQ(channel.count(), 1);

    // An upgrade status changes two places: the device record, which brings the second device
    // notice, and the badge of the information group. Only that group's row is announced, without
    // a model reset.
    AccessoryUpgStatusAlertModel status;
    status.serial = "HS";
    status.upgBtnVisible = true;
    status.upgButtonText = "Update";
    controller->onAccessoryUpgStatusChanged(status);
    EXPECT_EQ(deviceInfo.count(), 2);
    EXPECT_EQ(controller->deviceInfo().upgButtonText, "Update");
    EXPECT_TRUE(controller->groups().back().badgeVisible);
    AccNavListModel* model = controller->navListModel();
    EXPECT_EQ(model->data(model->index(1), AccNavListModel::NavListItemBadgeVisible), QVariant(true));
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(reset.count(), 0);

    // A removal alert and a stopped media stream both close the page. Each sends the signal once,
    // hence the count of 2.
    auto removed = settingsReady("HS", {});
    removed.event = 8;
    controller->onAccessoriesAdvSettingChanged(removed);
    controller->onStopMediaStreamEvent("HS");
    EXPECT_EQ(closed.count(), 2);
}

// The device record is read again when the information group becomes the shown one, so a version
// that changed after the selection appears without an alert.
TEST_F(NavPane, TheInformationGroupRefreshesTheDeviceWhenShown)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name", "1.0");
    viewModel->states["HS"] = {settingItem("General.Tone", "General")};
    const auto controller = select("HS");
    QSignalSpy deviceInfo(controller.get(), &AccNavController::deviceInfoChanged);
    QSignalSpy content(controller.get(), &AccNavController::setContentArea);
    viewModel->infos["HS"].firmwareVersion = "2.0";
    controller->setNavListIndex(1);
    ASSERT_EQ(deviceInfo.count(), 1);
    EXPECT_EQ(deviceInfo.at(0).at(0).value<AccDeviceInfo>().version, "2.0");
    ASSERT_EQ(content.count(), 1);
    // Setting the index it already has must do nothing, so the content is not sent a second time.
    controller->setNavListIndex(1);
    EXPECT_EQ(content.count(), 1);
}

// Showing the information group reads the device again, and the view model still says "Own name".
// The value of the Bluetooth name setting must win over it, both in the device record and in
// selectedModel.
TEST_F(NavPane, ARenamedAccessoryKeepsItsBluetoothNameOnTheInformationPage)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name");
    viewModel->states["HS"] = {settingItem("Info.Bluetooth.Name", "General", "Desk")};
    const auto controller = select("HS");
    QSignalSpy deviceInfo(controller.get(), &AccNavController::deviceInfoChanged);
    controller->setNavListIndex(1);
    ASSERT_EQ(deviceInfo.count(), 1);
    EXPECT_EQ(deviceInfo.at(0).at(0).value<AccDeviceInfo>().name, "Desk");
    EXPECT_EQ(controller->selectedModel(), "Desk");
}

// The constructor asks for the view model at once and throws when the provider returns null, so no
// controller exists without one.
TEST_F(NavPane, AnExpiredViewModelMakesNoController)
{
    setAccNavServices({[] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(); }, {}});
    EXPECT_THROW(AccNavController controller, dovra::expired_reference_exception);
}

} // namespace

namespace {

// Rows are identified by the group's name, while the NavListItemName role returns its title. Of
// the three groups given, the third repeats "General", so it overwrites row 0 instead of adding a
// third row.
TEST(NavListModel, ARepeatedGroupNameUpdatesItsRowAndAnUnknownGroupIsRefused)
{
    AccNavListModel model;
    AccNavGroupInfo first;
    first.name = "General";
    first.title = "First";
    first.icon = "settings-bold";
    AccNavGroupInfo other;
    other.name = "Info";
    other.title = "Information";
    AccNavGroupInfo again = first;
    again.title = "Again";
    again.badgeVisible = true;
    model.setGroups({first, other, again});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), AccNavListModel::NavListItemName).toString(), "Again");
    EXPECT_EQ(model.data(model.index(0), AccNavListModel::NavListItemBadgeVisible), QVariant(true));
    EXPECT_EQ(model.data(model.index(1), AccNavListModel::NavListItemName).toString(), "Information");

    AccNavGroupInfo unknown;
    unknown.name = "Camera";
    // A group whose name has no row is refused with false and is not added.
    EXPECT_FALSE(model.updateGroup(unknown));
    other.title = "Changed";
    EXPECT_TRUE(model.updateGroup(other));
    EXPECT_EQ(model.data(model.index(1), AccNavListModel::NavListItemName).toString(), "Changed");

    model.setGroups({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.roleNames().value(AccNavListModel::NavListItemIcon), "listItemIcon");
}

} // namespace

namespace {

// The page relays the emitter's signals to the pane as queued calls; the records must survive the
// copy through the event queue.
TEST_F(NavPane, QueuedEmitterNotificationsReachThePaneOnceTheQueueRuns)
{
    viewModel->addAccessory("HS", "Varen 462", "Own name");
    viewModel->states["HS"] = {settingItem("General.Tone", "General")};
    const auto controller = select("HS");
    AccessoriesSettingEmitter emitter;
    // Sender and receiver live in the same thread, where the default connection would call the
    // slot at once. Asking for a queued one makes Qt copy the arguments and call the slot later.
    QObject::connect(&emitter, &AccessoriesSettingEmitter::accessoriesAdvSettingChanged, controller.get(),
                     &AccNavController::onAccessoriesAdvSettingChanged, Qt::QueuedConnection);
    QObject::connect(&emitter, &AccessoriesSettingEmitter::accessoryUpgStatusChanged, controller.get(),
                     &AccNavController::onAccessoryUpgStatusChanged, Qt::QueuedConnection);
    QObject::connect(&emitter, &AccessoriesSettingEmitter::stopMediaStreamEvent, controller.get(),
                     &AccNavController::onStopMediaStreamEvent, Qt::QueuedConnection);
    QSignalSpy updated(controller.get(), &AccNavController::updateContentArea);
    QSignalSpy closed(controller.get(), &AccNavController::selectedAccessoryClosed);

    // The alert is a temporary that is gone after this statement, so what the slot receives later
    // can only be the queue's copy.
    emitter.onAccessoriesAdvSettingChanged(settingsReady("HS", {settingItem("General.Tone", "General", "9")}));
    AccessoryUpgStatusAlertModel status;
    status.serial = "HS";
    status.upgBtnVisible = true;
    emitter.onAccessoryUpgStatusChanged(status);
    emitter.onStopMediaStreamEvent("HS");
    // Nothing may have reached the controller yet; otherwise the checks after the queue runs would
    // not prove queued delivery.
    EXPECT_EQ(updated.count() + closed.count(), 0);
    EXPECT_FALSE(controller->groups().back().badgeVisible);

    // Delivers the waiting calls in the order they were posted, without starting an event loop.
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(updated.at(0).at(0).value<QList<AccessoriesSettingItem>>().at(0).currentValue, "9");
    EXPECT_TRUE(controller->groups().back().badgeVisible);
    EXPECT_EQ(closed.count(), 1);
}

} // namespace

// The content pane's information page over a recording settings view model, a support view model
// stand-in, the real configuration view model over in-memory settings and the program's own texts.

#include "AccCommonEnum.h"
#include "AccContentController.h"
#include "AccContentServices.h"
#include "../DeviceInfoStandIns.h"
#include "../FakeSettingViewModel.h"
#include "../TestApplication.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace accessory_testing;
using holmar::viewModels::AccessoriesSettingItem;
using holmar::viewModels::SettingSubValue;

namespace {

const QString kSerial = QStringLiteral("EB-7");
// Expected when a side has a figure that is too low for an update, whether percent or hours.
const QString kChargeEarbuds =
    QStringLiteral("Firmware update requires at least 50% battery. Please charge your earbuds.");
// Expected when settings have arrived but hold no battery figure for either side.
const QString kChargeAbove50 =
    QStringLiteral("Firmware update requires at least 50% battery. Please ensure your battery is charged above 50%.");
// Expected when figures are known for one side only.
const QString kOutOfCase = QStringLiteral(
    "Please ensure that both earbuds have Bluetooth connection and are not in the case in order to update.");

// Queued calls from other threads wait as posted events. This delivers those addressed to objects
// of the calling thread without running an event loop, so it must be called on the GUI thread and
// the test decides exactly when the page hears of them.
void drainEvents()
{
    QCoreApplication::sendPostedEvents();
}

// Takes the local-file addresses the page hands to the desktop while it lives.
class OpenedFiles : public QObject {
    Q_OBJECT

public:
    // While registered, QDesktopServices::openUrl() passes "file" addresses to open() and starts
    // no desktop program. Qt finds the slot by its name, so renaming it or making it an ordinary
    // method would break the capture without a compile error.
    OpenedFiles() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The handler is global to the process, so it is taken back here to keep it from reaching into
    // later tests.
    ~OpenedFiles() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QStringList urls;

public slots:
    // toString() leaves spaces readable, so a folder named "Accessory logs" is recorded with its
    // space and not as "%20".
    void open(const QUrl& url) { urls.append(url.toString()); }
};

// A battery setting whose left and right parts are given when not -1.
AccessoriesSettingItem battery(const std::string& key, const std::string& value, int left = -1, int right = -1,
                               int maximum = -1)
{
    // battery(kPercentage, "", 40, 60) gives an empty value with leftEar 40 and rightEar 60, the
    // form of earbuds. battery(kRemaining, "5", -1, -1, 10) gives value "5" of at most 10 without
    // parts, the form of a headset. Zero is a real figure and is passed on.
    AccessoriesSettingItem item = settingItem(key, "Info", value);
    item.maxValue = maximum;
    if (left != -1) {
        item.subValues.push_back(SettingSubValue{"leftEar", left});
    }
    if (right != -1) {
        item.subValues.push_back(SettingSubValue{"rightEar", right});
    }
    return item;
}

class DeviceInfoPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before the controller and the event delivery that
        // the thread test relies on.
        ensureApplication();
        configure->setAccessoryLogPath("/home/user/Accessory logs");
        viewModel->texts.betaTestTitle = "Beta test";
        viewModel->texts.betaFirmwareCaption = "Beta Firmware";
        viewModel->texts.betaDescription = "Beta testing lets you test drive";
        viewModel->texts.nameLabel = "Name:";
        viewModel->texts.firmwareLabel = "Firmware:";
        // The functions capture copies of the shared pointers, so the installed services keep the
        // view model and the core alive until TearDown() replaces them.
        setAccContentServices({[vm = viewModel] { return std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>(vm); },
                               [core = standIns.rig.core] { return dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)); },
                               {}});
        installDeviceInfoServices(standIns);
        // The controller comes last because it already turns to the services while it is
        // constructed: it registers its listener with the support view model and takes over the
        // state of the log button.
        controller = std::make_unique<AccContentController>();
    }
    void TearDown() override
    {
        // The controller has to go first: its destructor resets the log button and removes its
        // listener. Emptying the services afterwards drops their references, so no later test
        // meets this view model.
        controller.reset();
        setAccDeviceInfoServices({});
        setAccContentServices({});
    }

    static AccDeviceInfo device(AccDeviceKind kind, const QString& model)
    {
        AccDeviceInfo info;
        info.deviceKind = static_cast<int>(kind);
        info.serial = kSerial;
        info.model = model;
        info.name = QStringLiteral("My ") + model;
        info.version = QStringLiteral("1.2.3");
        // Both local buttons start visible and enabled, so a disabled one in the resulting map can
        // only come from the page's battery check and not from the input.
        info.localSelBtnVisible = true;
        info.localSelBtnEnabled = true;
        info.localUpgBtnVisible = true;
        info.localUpgBtnEnabled = true;
        return info;
    }

    // Selects the accessory and opens its information group with these settings.
    QVariantMap show(const AccDeviceInfo& info, QList<AccessoriesSettingItem> settings)
    {
        // The accessory goes first, because the settings that follow are judged by it: the battery
        // check, for example, depends on the model. The accessory alone fills no map until an
        // information group is open.
        controller->onDeviceInfoChanged(info);
        AccNavGroupInfo group;
        group.name = QStringLiteral("Info");
        group.navGroupType = static_cast<int>(AccCommonEnum::NavGroupType::DeviceInfo);
        group.settings = std::move(settings);
        controller->onContentAreaChanged(group);
        return controller->deviceInfo();
    }

    // The matches are copies in the order the calls were made, and the list is empty when the
    // operation was never recorded. Take it again after each step, since it does not grow with
    // later calls.
    std::vector<RecordedCall> callsNamed(const std::string& operation) const
    {
        std::vector<RecordedCall> found;
        for (const RecordedCall& call : viewModel->calls) {
            if (call.operation == operation) {
                found.push_back(call);
            }
        }
        return found;
    }

    // This member must stay above the two references below, which are bound to its members during
    // construction in declaration order.
    DeviceInfoStandIns standIns;
    std::shared_ptr<holmar::viewModels::ApplicationConfigureViewModel>& configure = standIns.configure;
    std::shared_ptr<FakeSupportViewModel>& support = standIns.support;
    std::shared_ptr<FakeSettingViewModel> viewModel = std::make_shared<FakeSettingViewModel>();
    std::unique_ptr<AccContentController> controller;
};

// Most values pass unchanged from the device record into the map, while the language is picked
// from the settings by its key. The labels and the beta caption are read from the controller
// itself and not from the map.
TEST_F(DeviceInfoPage, ShowsTheFactsAndTheFirmwareStateOfTheConnectedAccessory)
{
    AccDeviceInfo info = device(AccDeviceKind::Headset, QStringLiteral("Varen 462"));
    info.upgStatusText = QStringLiteral("Firmware update (2.0.0) is available");
    info.upgStatusTextColor = QStringLiteral("label-warning-text");
    info.upgBtnVisible = true;
    info.upgBtnEnabled = true;
    const QVariantMap map = show(info, {settingItem("Audible.General.Language", "Audible", "German")});

    EXPECT_EQ(map.value("name").toString(), "My Varen 462");
    EXPECT_EQ(map.value("model").toString(), "Varen 462");
    EXPECT_EQ(map.value("serial").toString(), kSerial);
    EXPECT_EQ(map.value("version").toString(), "1.2.3");
    EXPECT_EQ(map.value("upgStatusText").toString(), info.upgStatusText);
    EXPECT_EQ(map.value("upgStatusTextColor").toString(), "label-warning-text");
    EXPECT_TRUE(map.value("upgBtnVisible").toBool());
    EXPECT_TRUE(map.value("localUpgBtnEnabled").toBool());
    EXPECT_EQ(map.value("language").toString(), "German");
    // The keys must be missing altogether. Comparing text would not show that, since an absent key
    // also converts to an empty string.
    EXPECT_FALSE(map.contains("connectionStatus"));
    EXPECT_FALSE(map.contains("batteryIcon"));
    EXPECT_EQ(controller->infoName(), "Name:");
    EXPECT_EQ(controller->infoFirmware(), "Firmware:");
    EXPECT_EQ(controller->betaChannelSetting().value("caption").toString(), "Beta Firmware");
}

// An empty connection means that the map must not hold the key, which is different from expecting
// empty text.
struct ConnectionCase {
    const char* name;
    AccDeviceKind kind;
    const char* paired;
    std::optional<QString> connection;
};

class AdapterConnection : public DeviceInfoPage, public ::testing::WithParamInterface<ConnectionCase> {};

// The kind of the accessory decides whether there is a row, and the paired name only fills it. A
// USB-C adapter with an empty name reads "Not paired", with "Q&L Varen 610" it reads "Paired to
// Q&L Varen 610" with the ampersand unchanged, and a headset gets no row even when a paired name
// is set.
TEST_P(AdapterConnection, NamesTheAccessoryBehindAnAdapter)
{
    AccDeviceInfo info = device(GetParam().kind, QStringLiteral("Varen USB-C HD Adapter"));
    info.pairedDeviceName = QString::fromUtf8(GetParam().paired);
    const QVariantMap map = show(info, {});
    if (GetParam().connection) {
        EXPECT_EQ(map.value("connectionStatus").toString(), *GetParam().connection);
    } else {
        EXPECT_FALSE(map.contains("connectionStatus"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AdapterConnection,
    ::testing::Values(ConnectionCase{"UsbCWithoutAccessory", AccDeviceKind::UsbCHdAdapter, "", QStringLiteral("Not paired")},
                      ConnectionCase{"UsbCWithEarbuds", AccDeviceKind::UsbCHdAdapter, "Q&L Varen 610",
                                     QStringLiteral("Paired to Q&L Varen 610")},
                      ConnectionCase{"UsbWithHeadset", AccDeviceKind::UsbHdAdapter, "Varen 462",
                                     QStringLiteral("Paired to Varen 462")},
                      ConnectionCase{"HeadsetHasNoConnectionRow", AccDeviceKind::Headset, "Varen 462", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// One flag covers both local buttons, selecting a file and updating from it, because the check
// switches them together.
struct EarbudsCase {
    const char* name;
    const char* model;
    QList<AccessoriesSettingItem> settings;
    bool banner;
    QString bannerText;
    bool localButtonsEnabled;
};

class EarbudsBatteryCheck : public DeviceInfoPage, public ::testing::WithParamInterface<EarbudsCase> {};

// Percentages of 40 and 60 hold the update because the left side is below 50, and 80 and 49 hold
// it because of the right. Hours count on their own: 1 and 6 hold it without any percentage, while
// 5 and 6 with 60 percent on both sides let it through.
TEST_P(EarbudsBatteryCheck, HoldsTheLocalUpdateUntilBothSidesAreCharged)
{
    const EarbudsCase& c = GetParam();
    const QVariantMap map = show(device(AccDeviceKind::Earbuds, QString::fromUtf8(c.model)), c.settings);
    EXPECT_EQ(map.value("bannerVisible").toBool(), c.banner);
    EXPECT_EQ(map.value("bannerText").toString(), c.bannerText);
    EXPECT_EQ(map.value("localUpgBtnEnabled").toBool(), c.localButtonsEnabled);
    EXPECT_EQ(map.value("localSelBtnEnabled").toBool(), c.localButtonsEnabled);
}

// The battery check applies to this model. The case with "Varen 462" feeds in the same low 40
// percent and expects no banner, although the device kind is still Earbuds, so the model name
// matters and not the kind alone.
const char* const kEarbuds = "Q&L Varen 610";
const std::string kPercentage = "Info.Battery.Percentage";
const std::string kRemaining = "Info.Battery.Remaining";

// A side at 0 percent is not treated as low, so 0 and 60 pass. Five hours for the left and 70
// percent for the right still count as one-sided, since no single figure covers both. Settings
// without battery figures bring the banner but leave the buttons enabled, and an empty settings
// list brings neither banner nor hold.
INSTANTIATE_TEST_SUITE_P(
    Figures, EarbudsBatteryCheck,
    ::testing::Values(
        EarbudsCase{"BothSidesCharged", kEarbuds, {battery(kPercentage, "", 60, 60), battery(kRemaining, "", 5, 6)},
                    false, "", true},
        EarbudsCase{"LeftBelowHalf", kEarbuds, {battery(kPercentage, "", 40, 60), battery(kRemaining, "", 5, 6)},
                    true, kChargeEarbuds, false},
        EarbudsCase{"RightBelowHalfWithoutHours", kEarbuds, {battery(kPercentage, "", 80, 49)}, true, kChargeEarbuds,
                    false},
        EarbudsCase{"EmptySideDoesNotCount", kEarbuds, {battery(kPercentage, "", 0, 60)}, false, "", true},
        EarbudsCase{"LeftOneHourLeft", kEarbuds, {battery(kRemaining, "", 1, 6)}, true, kChargeEarbuds, false},
        EarbudsCase{"RightOneHourLeft", kEarbuds, {battery(kRemaining, "", 6, 1)}, true, kChargeEarbuds, false},
        EarbudsCase{"NoFiguresAtAll", kEarbuds, {settingItem("Audible.General.Language", "Audible", "English")}, true,
                    kChargeAbove50, true},
        EarbudsCase{"OneSideOnly", kEarbuds, {battery(kPercentage, "", 70, -1)}, true, kOutOfCase, false},
        EarbudsCase{"HoursOfOneSidePercentOfTheOther", kEarbuds,
                    {battery(kRemaining, "", 5, -1), battery(kPercentage, "", -1, 70)}, true, kOutOfCase, false},
        EarbudsCase{"OtherModelsAreNotChecked", "Varen 462", {battery(kPercentage, "", 40, 60)}, false, "", true},
        EarbudsCase{"NothingIsCheckedBeforeSettingsArrive", kEarbuds, {}, false, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A headset has one set of figures under plain keys, and earbuds have one per side under keys
// ending in L and R. The wording differs too: 5 hours read "5 hours left" for the headset and "5h"
// for a side.
TEST_F(DeviceInfoPage, ShowsTheBatteryFiguresOnlyWhenOneIsANumber)
{
    // Five of ten hours together with 50 percent give the medium icon in the ordinary text colour.
    const QVariantMap single = show(device(AccDeviceKind::Headset, QStringLiteral("Varen 462")),
                                    {battery(kRemaining, "5", -1, -1, 10), battery(kPercentage, "50")});
    EXPECT_EQ(single.value("batteryIcon").toString(), "battery-medium-bold");
    EXPECT_EQ(single.value("batteryIconColor").toString(), "label-secondary-text");
    EXPECT_EQ(single.value("batteryHours").toString(), "5 hours left");
    EXPECT_EQ(single.value("batteryPercentage").toString(), "50%");
    EXPECT_EQ(single.value("batteryIconL").toString(), "");

    // The sides are rated separately: 80 percent and 5 hours give the left a high icon, while 20
    // percent and 1 hour put the right in the warning colour.
    const QVariantMap sides =
        show(device(AccDeviceKind::Earbuds, kEarbuds), {battery(kPercentage, "", 80, 20), battery(kRemaining, "", 5, 1)});
    EXPECT_EQ(sides.value("batteryIconL").toString(), "battery-high-bold");
    EXPECT_EQ(sides.value("batteryHoursL").toString(), "5h");
    EXPECT_EQ(sides.value("batteryPercentageR").toString(), "20%");
    EXPECT_EQ(sides.value("batteryIconColorR").toString(), "label-warning-text");

    // Neither "full" nor empty text is a number, so no battery key may appear, not even because
    // the charging setting says TRUE.
    const QVariantMap notNumbers = show(device(AccDeviceKind::Headset, QStringLiteral("Varen 462")),
                                        {battery(kRemaining, "full"), battery(kPercentage, ""),
                                         settingItem("Info.Battery.Charging", "Info", "TRUE")});
    for (const char* key : {"batteryIcon", "batteryHours", "batteryPercentage", "batteryIconL", "batteryIconR"}) {
        EXPECT_FALSE(notNumbers.contains(key)) << key;
    }
}

// A new device record for the accessory on show, here with a changed update text, arrives without
// its settings. The page therefore has to keep the battery figures from the last group and apply
// the check to the new record again.
TEST_F(DeviceInfoPage, NewFactsOfTheShownAccessoryKeepItsBatteryAndItsCheck)
{
    const AccDeviceInfo info = device(AccDeviceKind::Earbuds, kEarbuds);
    show(info, {battery(kPercentage, "", 40, 60)});
    // The spy is created after show(), so it counts only the signal caused by the second record.
    QSignalSpy changed(controller.get(), &AccContentController::deviceInfoChanged);

    AccDeviceInfo updated = info;
    updated.upgStatusText = QStringLiteral("Update in progress...");
    controller->onDeviceInfoChanged(updated);

    ASSERT_EQ(changed.count(), 1);
    const QVariantMap map = controller->deviceInfo();
    EXPECT_EQ(map.value("upgStatusText").toString(), "Update in progress...");
    EXPECT_EQ(map.value("batteryPercentageL").toString(), "40%");
    EXPECT_EQ(map.value("bannerText").toString(), kChargeEarbuds);
    // The updated record itself says that the button is enabled. False here proves that the check
    // ran again on the remembered 40 percent and was not lost when the record was replaced.
    EXPECT_FALSE(map.value("localSelBtnEnabled").toBool());
}

TEST_F(DeviceInfoPage, AnotherAccessoryDoesNotInheritTheBatteryOfTheLastOne)
{
    show(device(AccDeviceKind::Earbuds, kEarbuds), {battery(kPercentage, "", 40, 60)});
    AccDeviceInfo other = device(AccDeviceKind::Headset, QStringLiteral("Varen 462"));
    // device() gives every accessory the same serial, so the other one needs its own to be told
    // apart from the earbuds shown before.
    other.serial = QStringLiteral("HS-2");
    controller->onDeviceInfoChanged(other);

    // No group was sent for the new accessory, so the earbuds' figures and banner must have been
    // dropped by the change of device alone.
    const QVariantMap map = controller->deviceInfo();
    EXPECT_EQ(map.value("serial").toString(), "HS-2");
    EXPECT_FALSE(map.contains("batteryIconL"));
    EXPECT_FALSE(map.value("bannerVisible").toBool());
}

// No information group has been opened here, so the record is taken in without building a map for
// a page that is not on show.
TEST_F(DeviceInfoPage, NewFactsOfAnotherPageLeaveTheMapAlone)
{
    controller->onDeviceInfoChanged(device(AccDeviceKind::Headset, QStringLiteral("Varen 462")));
    EXPECT_TRUE(controller->deviceInfo().isEmpty());
}

// An empty channelRow means that the key must be absent. The row and the switch exclude each
// other: no case expects both, and some expect neither.
struct ChannelCase {
    const char* name;
    std::string source;
    std::string channel;
    bool stableOnly;
    bool beta;
    bool switchVisible;
    std::optional<QString> channelRow;
    bool switchOn;
};

class UpdateChannel : public DeviceInfoPage, public ::testing::WithParamInterface<ChannelCase> {};

// The view model is filled before show(), because the page reads the channel while it opens.
// Taking over a beta state that is already set must not be mistaken for a click on the switch, so
// no setFirmwareChannel call may be recorded.
TEST_P(UpdateChannel, ShowsTheChannelOrTheBetaSwitchWithoutSendingAnything)
{
    const ChannelCase& c = GetParam();
    viewModel->channelSource = c.source;
    viewModel->channel = c.channel;
    viewModel->stableChannelOnly = c.stableOnly;
    viewModel->betaChannel = c.beta;
    const QVariantMap map = show(device(AccDeviceKind::Headset, QStringLiteral("Varen 462")), {});
    EXPECT_EQ(controller->betaChannelSettingVisible(), c.switchVisible);
    EXPECT_EQ(controller->betaChannelEnabled(), c.switchOn);
    if (c.channelRow) {
        EXPECT_EQ(map.value("channel").toString(), *c.channelRow);
    } else {
        EXPECT_FALSE(map.contains("channel"));
    }
    EXPECT_TRUE(callsNamed("setFirmwareChannel").empty());
}

// With source "cloud" the page shows the channel as a row, and "BETA" is displayed as "Beta". The
// source is compared exactly, so "Cloud" gets no row. For other sources the switch appears only
// when more than the stable channel is on offer, and the beta flag turns it on only while it is
// visible.
INSTANTIATE_TEST_SUITE_P(
    Sources, UpdateChannel,
    ::testing::Values(ChannelCase{"CloudBeta", "cloud", "BETA", false, true, false, QStringLiteral("Beta"), false},
                      ChannelCase{"CloudStable", "cloud", "Stable", false, false, false, QStringLiteral("Stable"), false},
                      ChannelCase{"CloudIsExact", "Cloud", "Beta", true, false, false, std::nullopt, false},
                      ChannelCase{"NoBetaOffered", "local", "Stable", true, true, false, std::nullopt, false},
                      ChannelCase{"BetaOffered", "local", "Beta", false, true, true, std::nullopt, true},
                      ChannelCase{"BetaOfferedNotJoined", "local", "Stable", false, false, true, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A change made through the switch is sent to the view model, whereas a change reported by the
// view model is only read. If the second path also sent, each update would be echoed back as a new
// request.
TEST_F(DeviceInfoPage, TheSwitchSendsEachChangeOnceAndAChannelUpdateOnlyReads)
{
    viewModel->stableChannelOnly = false;
    show(device(AccDeviceKind::Headset, QStringLiteral("Varen 462")), {});
    QSignalSpy switched(controller.get(), &AccContentController::betaChannelEnabledChanged);

    controller->setBetaChannelEnabled(true);
    // Setting the value it already has must neither send nor signal, so one recorded call and one
    // signal remain after both lines.
    controller->setBetaChannelEnabled(true);
    ASSERT_EQ(callsNamed("setFirmwareChannel").size(), 1u);
    EXPECT_EQ(callsNamed("setFirmwareChannel").front().serial, kSerial.toStdString());
    EXPECT_EQ(callsNamed("setFirmwareChannel").front().keys, std::vector<std::string>{"beta"});
    EXPECT_EQ(switched.count(), 1);

    QSignalSpy changed(controller.get(), &AccContentController::deviceInfoChanged);
    // The view model now disagrees with the switch, which is still on. The update turns it off,
    // giving the second signal, while the number of sent calls stays at one.
    viewModel->betaChannel = false;
    controller->onChannelUpdated();
    EXPECT_FALSE(controller->betaChannelEnabled());
    EXPECT_EQ(switched.count(), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(callsNamed("setFirmwareChannel").size(), 1u);
}

// The source moves from cloud to local while the page is open, so the row has to vanish and the
// switch take its place. The settings are not sent again, so the 80 percent must survive from the
// group shown before.
TEST_F(DeviceInfoPage, AChannelUpdateChangesTheRowInPlace)
{
    viewModel->channelSource = "cloud";
    viewModel->channel = "Beta";
    show(device(AccDeviceKind::Headset, QStringLiteral("Varen 462")),
         {battery(kRemaining, "4", -1, -1, 8), battery(kPercentage, "80")});
    ASSERT_EQ(controller->deviceInfo().value("channel").toString(), "Beta");

    viewModel->channelSource = "local";
    viewModel->stableChannelOnly = false;
    controller->onChannelUpdated();
    EXPECT_FALSE(controller->deviceInfo().contains("channel"));
    EXPECT_TRUE(controller->betaChannelSettingVisible());
    EXPECT_EQ(controller->deviceInfo().value("batteryPercentage").toString(), "80%");
}

TEST_F(DeviceInfoPage, FirmwareButtonsReachTheViewModelWithTheirSerial)
{
    show(device(AccDeviceKind::Headset, QStringLiteral("Varen 462")), {});
    // The serials differ from the EB-7 on show, which proves that each call passes on the serial
    // it was given and not the one of the current accessory.
    controller->startUpgradeButtonClicked(QStringLiteral("HS-1"));
    controller->upgradeFromLocalButtonClicked(QStringLiteral("HS-2"));
    // Removing the chosen file reaches the view model as cancelUpgrade, not as an operation of its
    // own.
    controller->removeFileButtonClicked(QStringLiteral("HS-3"));

    std::vector<std::pair<std::string, std::string>> sent;
    for (const RecordedCall& call : viewModel->calls) {
        sent.emplace_back(call.operation, call.serial);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"startUpgrade", "HS-1"}, {"upgradeFromLocalFile", "HS-2"}, {"cancelUpgrade", "HS-3"}};
    // Comparing the whole list checks the order as well, and also that neither opening the page
    // nor a button recorded anything extra.
    EXPECT_EQ(sent, expected);
}

struct HelpCase {
    const char* name;
    const char* model;
    bool hasGuide;
};

class ProductGuide : public DeviceInfoPage, public ::testing::WithParamInterface<HelpCase> {};

// The guide depends on the device record alone, so no group is opened. An unknown model such as
// "Varen 999" gives an empty link but still gets its description, and "varen 462" shows that the
// lookup respects case.
TEST_P(ProductGuide, LinksTheModelsGuide)
{
    controller->onDeviceInfoChanged(device(AccDeviceKind::Headset, QString::fromUtf8(GetParam().model)));
    const QString link = controller->getHelpLink();
    EXPECT_EQ(!link.isEmpty(), GetParam().hasGuide);
    if (GetParam().hasGuide) {
        EXPECT_TRUE(link.startsWith("https://")) << link.toStdString();
    }
    EXPECT_EQ(controller->getHelpLinkDescription(),
              QStringLiteral("Learn more about your %1.").arg(QString::fromUtf8(GetParam().model)));
}

INSTANTIATE_TEST_SUITE_P(Models, ProductGuide,
                         ::testing::Values(HelpCase{"Headset", "Varen 462 MS", true},
                                           HelpCase{"Earbuds", "Q&L Varen 610", true},
                                           HelpCase{"Adapter", "Varen USB-C HD Adapter", true},
                                           HelpCase{"UnknownModel", "Varen 999", false},
                                           HelpCase{"ModelsMatchExactly", "varen 462", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceInfoPage, ModelsOfOneFamilyShareOneGuide)
{
    controller->onDeviceInfoChanged(device(AccDeviceKind::Headset, QStringLiteral("Varen 142")));
    const QString headset = controller->getHelpLink();
    controller->onDeviceInfoChanged(device(AccDeviceKind::Headset, QStringLiteral("Varen 141Q")));
    EXPECT_EQ(controller->getHelpLink(), headset);
    // The third model guards against a link that is the same for every accessory, which would
    // satisfy the comparison above.
    controller->onDeviceInfoChanged(device(AccDeviceKind::Headset, QStringLiteral("Varen 462")));
    EXPECT_NE(controller->getHelpLink(), headset);
}

// A click on the button starts the collection and disables it within the same call. The end
// arrives from another thread and may touch the page only after its event is delivered on the GUI
// thread.
TEST_F(DeviceInfoPage, LogCollectionFollowsTheSupportViewModelAcrossThreads)
{
    AccDeviceInfo info = device(AccDeviceKind::Headset, QStringLiteral("Varen 462"));
    info.logCollectionVisible = true;
    show(info, {});
    EXPECT_TRUE(controller->logCollectionVisible());
    EXPECT_EQ(controller->collectLogBtnText(), "Collect logs");
    EXPECT_TRUE(controller->collectLogBtnEnabled());
    EXPECT_EQ(controller->accessoryLogPath(), "/home/user/Accessory logs");

    // The handler has to be in place before the collection ends, because the page opens the log
    // folder at that point.
    OpenedFiles opened;
    controller->collectLogButtonClicked(kSerial);
    EXPECT_EQ(support->collected(), std::vector<std::string>{kSerial.toStdString()});
    EXPECT_EQ(controller->collectLogBtnText(), "Collecting ...");
    EXPECT_FALSE(controller->collectLogBtnEnabled());

    // The accessories service ends a collection on its own thread; the page hears of it on the
    // GUI thread only.
    std::thread service([this] { support->finishCollection("/home/user/Accessory logs"); });
    // After the join the collection has certainly ended, so a button that is still disabled and a
    // folder that is still unopened show that the news is waiting in the event queue and was not
    // handled on the service thread.
    service.join();
    EXPECT_FALSE(controller->collectLogBtnEnabled());
    EXPECT_TRUE(opened.urls.isEmpty());
    drainEvents();
    EXPECT_TRUE(controller->collectLogBtnEnabled());
    EXPECT_EQ(controller->collectLogBtnText(), "Collect logs");
    EXPECT_EQ(opened.urls, QStringList{"file:///home/user/Accessory logs"});
}

// The second argument decides whether the path is also stored, and leaving it out stores it. The
// path shown changes twice, first to the unsaved folder and then to the kept one. Repeating
// "/tmp/kept" is no change, so the signal count stays at 2.
TEST_F(DeviceInfoPage, TheLogFolderIsKeptOnlyWhenAskedAndChanged)
{
    QSignalSpy changed(controller.get(), &AccContentController::accessoryLogPathChanged);
    controller->setAccessoryLogPath(QStringLiteral("/tmp/shown only"), false);
    EXPECT_EQ(configure->getAccessoryLogPath(), "/home/user/Accessory logs");
    controller->setAccessoryLogPath(QStringLiteral("/tmp/kept"));
    EXPECT_EQ(configure->getAccessoryLogPath(), "/tmp/kept");
    controller->setAccessoryLogPath(QStringLiteral("/tmp/kept"));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(DeviceInfoPage, APageThatGoesLeavesTheLogButtonReadyAndItsListenerGone)
{
    support->setButton(FakeSupportViewModel::collecting());
    // The new controller is built before the assignment destroys the old one, so it takes over the
    // collecting state before the old one resets the button. That it still reports a disabled
    // button shows that the page keeps its own copy of the state.
    controller = std::make_unique<AccContentController>();
    EXPECT_FALSE(controller->collectLogBtnEnabled());
    EXPECT_EQ(support->listenerCount(), 1u);

    controller.reset();
    // One reset came from the controller replaced above and one from the controller destroyed just
    // now.
    EXPECT_EQ(support->resets(), 2);
    EXPECT_TRUE(support->getAccessoryLogButton().buttonEnabled);
    // A listener left behind would be called for a page that no longer exists.
    EXPECT_EQ(support->listenerCount(), 0u);
}

} // namespace

#include "acc_device_info_test.moc"

/*
 * Drives the home page through a fake view model and checks the cards, the log and the calls that
 * come back. An alert is fired from a device thread, passes through the page's emitter as a queued
 * event, and is delivered when the test flushes the posted events; the assertions then read the
 * list model. The fixture makes a new page and view model for each test, while the log capture is
 * shared by the process and cleared in SetUp. Later tests cover the buttons, the relays to the
 * advanced settings controller, and the loss of services or of the page itself.
 */
#include "AdvanceSettingController.h"
#include "MainHomeAccListModel.h"
#include "MainHomePageController.h"
#include "HomeTestApplication.h"

#include "testing/AssertionRecorder.h"
#include "testing/FakeAccessoriesSettingViewModel.h"
#include "testing/FakeResourceLoader.h"
#include "testing/LogCapture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The view's navigation controller, as the advanced settings controller reaches it: by name.
class RecordingNavController : public QObject {
    Q_OBJECT
public:
    // Must stay invokable under this name and with this argument: a call by name finds it through
    // the meta-object, and otherwise the list below would stay empty.
    Q_INVOKABLE void selectAccessory(const QString& serial) { selected.append(serial); }
    QStringList selected;
};

using namespace holmar::viewModels;
using testing_support::makeAccessory;
using testing_support::makeSetting;
using testing_support::FakeAccessoriesSettingViewModel;
using testing_support::FakeResourceLoader;
using testing_support::LogCapture;
using Role = MainHomeAccListModel::AccessoryModelRole;

// Works on its own copy, so the accessory passed in stays single. The adapter serial has to equal
// the serial of the adapter's own card, since that is how the double card finds the card it
// replaces.
AccessoryDisplayInfo onAdapter(AccessoryDisplayInfo info, const std::string& adapterSerial)
{
    info.hasAdapter = true;
    info.adapterSerial = adapterSerial;
    info.adapterModel = "Varen USB HD Adapter";
    info.adapterName = "USB HD Adapter";
    return info;
}

const auto kHeadset = makeAccessory("H1", "Varen 462", "Headset one");
const auto kHeadset2 = makeAccessory("H2", "Varen 142", "Headset two");
const auto kEarbuds = makeAccessory("E1", "Q&L Varen 610", "Earbuds");
// Listed as an accessory in its own right and also named as the adapter of D1, so it has a card
// only while D1 has none.
const auto kAdapter = makeAccessory("A1", "Varen USB HD Adapter", "USB HD Adapter");
const auto kDouble = onAdapter(makeAccessory("D1", "Varen 462 MS", "Desk headset"), "A1");
// A model without a catalogue picture, used where the page must refuse a card.
const auto kNoPicture = makeAccessory("X1", "Unknown Gadget", "Gadget");

// Event 3 is the one the page answers by building or replacing a card; the same alert with event 4
// changes nothing, as the last row of the card table shows.
AccessoriesAdvSettingAlertModel settingsReady(const std::string& serial, std::vector<AccessoriesSettingItem> settings = {})
{
    AccessoriesAdvSettingAlertModel alert;
    alert.event = 3;
    alert.serial = serial;
    alert.settings = std::move(settings);
    return alert;
}

// Carries only a serial. What happens next depends on the cards: a shown serial loses its card, an
// unknown one makes the page rebuild.
AccessoriesAdvSettingAlertModel removed(const std::string& serial)
{
    AccessoriesAdvSettingAlertModel alert;
    alert.event = 8;
    alert.serial = serial;
    return alert;
}

// The accessories in the alert carry the new colour; the page looks for the picture with them, not
// with its earlier data.
AccessoriesAdvSettingAlertModel colourChanged(const std::string& serial, std::vector<AccessoryDisplayInfo> accessories)
{
    AccessoriesAdvSettingAlertModel alert;
    alert.event = 7;
    alert.serial = serial;
    alert.accessories = std::move(accessories);
    return alert;
}

// The page over a fake view model that tells it from a device thread through the page's own
// (real) emitter; the model is watched by Qt's model tester throughout.
class HomePage : public ::testing::Test {
public: // the case tables drive the fixture from lambdas
    // Also called by hand between table rows, so it must clear away the previous page as well as
    // make a new one. The tester is dropped before the page that owns its model.
    void SetUp() override
    {
        home_testing::application();
        tester.reset();
        controller.reset();
        LogCapture::instance().clear();
        // A new view model each time, so list counts, recorded writes and upgrade statuses do not
        // carry over.
        viewModel = std::make_shared<FakeAccessoriesSettingViewModel>();
        // The page is made before any accessory is plugged; the accessories come after.
        controller = std::make_unique<MainHomePageController>(viewModel, resourceLoader);
        // A plain pointer into the page; it is valid only as long as the controller lives.
        model = controller->accessoriesListModel();
        // In fatal mode a breach of the item model rules, such as rows changed without the
        // matching signals, ends the run at once.
        tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // Set after the page is made, because a page takes cards at construction for the
        // accessories already listed. The order here matters too: a rebuild follows it.
        viewModel->setAccessories({{kHeadset, {}}, {kHeadset2, {}}, {kEarbuds, {}}, {kAdapter, {}}, {kDouble, {}},
                                   {kNoPicture, {}}});
    }

    // Everything the device thread queued reaches the page before this returns.
    void fire(const AccessoriesAdvSettingAlertModel& alert)
    {
        viewModel->fireFromDeviceThread(alert);
        // No event loop runs in these tests, so queued calls would wait without this flush.
        QCoreApplication::sendPostedEvents();
    }
    // The same path for firmware status alerts.
    void fire(const AccessoryUpgStatusAlertModel& alert)
    {
        viewModel->fireFromDeviceThread(alert);
        QCoreApplication::sendPostedEvents();
    }

    // Keeps the order of the rows, which is the order of the cards that the tests compare.
    std::vector<std::string> serials() const
    {
        std::vector<std::string> out;
        for (const auto& row : model->getRows()) {
            out.push_back(row.first);
        }
        return out;
    }
    // Meant for a serial that has a card: without one the row is -1 and the index invalid.
    QVariant role(const std::string& serial, Role r) const
    {
        return model->data(model->index(model->getRowIndex(serial)), r);
    }

    // The fixture has to own the loader, since the page takes just a handle to it. It is declared
    // before the controller and so destroyed after it.
    std::shared_ptr<IResourceLoader> resourceLoader = std::make_shared<FakeResourceLoader>(std::vector<int>{150, 154, 415});
    std::shared_ptr<FakeAccessoriesSettingViewModel> viewModel;
    std::unique_ptr<MainHomePageController> controller;
    MainHomeAccListModel* model = nullptr;
    // Declared last, so it is destroyed before the page and the model it watches.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// Each row starts from a new page, fires its alerts and compares the serials in card order.
TEST_F(HomePage, CardsFollowAccessoryEventsFromADeviceThread)
{
    struct Case {
        const char* what;
        std::function<void(HomePage&)> events;
        std::vector<std::string> expected;
    };
    // For the rebuild row the list is H1, H2, E1, A1, D1, X1. D1 moves to the front, A1 disappears
    // into it and X1 has no picture, which leaves D1, H1, H2, E1. Removing a shown card must not
    // rebuild, or the other listed accessories would appear too.
    const std::vector<Case> cases = {
        {"cards appear in the order accessories report ready",
         [](HomePage& t) { t.fire(settingsReady("H1")); t.fire(settingsReady("E1")); t.fire(settingsReady("H2")); },
         {"H1", "E1", "H2"}},
        {"a second ready report replaces the card in place",
         [](HomePage& t) { t.fire(settingsReady("H1")); t.fire(settingsReady("E1")); t.fire(settingsReady("H1")); },
         {"H1", "E1"}},
        {"a double card replaces the adapter's card and leads; singles keep their order",
         [](HomePage& t) {
             // The cards run H1, A1, E1 until D1 reports; then A1 goes, D1 takes the first place,
             // and H1 and E1 keep their order.
             t.fire(settingsReady("H1"));
             t.fire(settingsReady("A1"));
             t.fire(settingsReady("E1"));
             t.fire(settingsReady("D1"));
         },
         {"D1", "H1", "E1"}},
        {"no catalogue picture, no card",
         [](HomePage& t) { t.fire(settingsReady("X1")); t.fire(settingsReady("H1")); }, {"H1"}},
        {"an empty serial is refused", [](HomePage& t) { t.fire(settingsReady("")); }, {}},
        {"removal of a shown card removes only it",
         [](HomePage& t) { t.fire(settingsReady("H1")); t.fire(settingsReady("E1")); t.fire(removed("H1")); }, {"E1"}},
        {"removal of an unknown card rebuilds in the view model's list order",
         [](HomePage& t) { t.fire(settingsReady("E1")); t.fire(removed("nobody")); },
         {"D1", "H1", "H2", "E1"}},
        {"events of other kinds change nothing",
         [](HomePage& t) {
             t.fire(settingsReady("H1"));
             // Differs from a ready report in the event number alone, so that number must be the
             // reason E1 gets no card.
             auto other = settingsReady("E1");
             other.event = 4;
             t.fire(other);
         },
         {"H1"}},
    };
    for (const Case& c : cases) {
        // Gives the row its own page; otherwise cards from the row before would be counted.
        SetUp();
        c.events(*this);
        EXPECT_EQ(serials(), c.expected) << c.what;
    }
}

TEST_F(HomePage, RebuildReadsTheListOnceAndEachAccessorysSettings)
{
    // E1 stands before H1 here, so the order after the rebuild shows that it came from the list
    // and not from the order of reports.
    viewModel->setAccessories({{kEarbuds, {makeSetting("Info.Bluetooth.Name", "Renamed buds")}}, {kHeadset, {}}});
    fire(settingsReady("H1"));
    // Taken after the first report, so that queries made before the rebuild do not count.
    const int atStart = viewModel->listQueries();
    // No card has this serial, which is what starts the rebuild.
    fire(removed("gone"));
    EXPECT_EQ(serials(), (std::vector<std::string>{"E1", "H1"}));
    EXPECT_EQ(viewModel->listQueries(), atStart + 1);
    // E1 never reported, so this name can only come from its settings, read during the rebuild.
    EXPECT_EQ(role("E1", Role::AccDisplayName).toString(), "Renamed buds");
    EXPECT_TRUE(LogCapture::instance().contains("DeviceRemoved: gone, Removed: 0", "Debug"));
}

// Accessories plugged before the page was made (while the sign-in window showed) have their cards,
// from their settings as they are, as soon as the page is made; their later events update them.
TEST_F(HomePage, AccessoriesReadyBeforeThePageWasMadeHaveTheirCardsAtOnce)
{
    viewModel->setAccessories({{kEarbuds, {makeSetting("Info.Bluetooth.Name", "Renamed buds")}}, {kHeadset, {}}});
    // A second page on the same view model, made while the list is already filled; the fixture's
    // own page was made while it was empty.
    MainHomePageController late(viewModel, resourceLoader);
    MainHomeAccListModel* cards = late.accessoriesListModel();
    // Stops here on a wrong count, since the lines below read the rows.
    ASSERT_EQ(cards->getCount(), 2);
    EXPECT_EQ(cards->data(cards->index(cards->getRowIndex("E1")), Role::AccDisplayName).toString(), "Renamed buds");
    EXPECT_EQ(cards->data(cards->index(cards->getRowIndex("H1")), Role::AccDisplayName).toString(), "Headset one");

    // The view model still lists E1, so a rebuild would bring its card back; the count of one
    // shows that just the row was taken out.
    viewModel->fireFromDeviceThread(removed("E1"));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(cards->getCount(), 1);
    EXPECT_EQ(cards->getRowIndex("E1"), -1);
}

TEST_F(HomePage, ABluetoothNameTheAccessoryDoesNotKnowLeavesTheCardItsName)
{
    // A wired headset reports the setting before it knows a Bluetooth name (or never pairs).
    viewModel->setAccessories({{kHeadset, {makeSetting("Info.Bluetooth.Name", "")}}});
    // The empty name must not replace the one the accessory came with.
    fire(settingsReady("H1", {makeSetting("Info.Bluetooth.Name", "")}));
    EXPECT_EQ(role("H1", Role::AccDisplayName).toString(), "Headset one");
    // A name it learns later replaces it.
    fire(settingsReady("H1", {makeSetting("Info.Bluetooth.Name", "Desk phone headset")}));
    EXPECT_EQ(role("H1", Role::AccDisplayName).toString(), "Desk phone headset");
}

TEST_F(HomePage, FailuresOnlyReachTheLog)
{
    // X1 is in the list, but its model has no picture.
    fire(settingsReady("X1"));
    fire(settingsReady(""));
    AccessoryUpgStatusAlertModel status;
    // H2 is a known accessory that has not reported ready, so it has no card to update.
    status.serial = "H2";
    fire(status);
    fire(colourChanged("H2", {kHeadset2}));
    EXPECT_EQ(model->getCount(), 0);
    EXPECT_EQ(LogCapture::instance().count("Can not add device card for X1, Unknown Gadget", "Error"), 1u);
    EXPECT_EQ(LogCapture::instance().count("serial is empty, return", "Error"), 1u);
    // Once for the firmware status and once for the colour.
    EXPECT_EQ(LogCapture::instance().count("Can not update, rowId [H2] doesn't exist", "Error"), 2u);
}

TEST_F(HomePage, ColourEventsTouchTheModelOnlyWhenThePictureChanges)
{
    fire(settingsReady("E1"));
    const QString plain = role("E1", Role::AccImageSource).toString();
    // Made after the card exists, so only later changes are counted.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

    // The alert names E1 but brings no accessory to take a colour from.
    fire(colourChanged("E1", {}));
    auto sameColour = kEarbuds;
    // The accessory had no colour set, and white leads to the same picture, so the model must stay
    // silent.
    sameColour.colour = "white";
    fire(colourChanged("E1", {sameColour}));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(role("E1", Role::AccImageSource).toString(), plain);

    auto golden = kEarbuds;
    golden.colour = "golden";
    fire(colourChanged("E1", {golden}));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_NE(role("E1", Role::AccImageSource).toString(), plain);
    EXPECT_TRUE(role("E1", Role::AccImageSource).toString().contains("golden"));

    // A picture-less product on a colour event keeps the old picture.
    auto unknown = kEarbuds;
    unknown.model = "Unknown Gadget";
    // The count below stays at one: a failed picture lookup is logged and leaves the golden
    // picture in place.
    fire(colourChanged("E1", {unknown}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(LogCapture::instance().contains("Can not add device card for E1, Unknown Gadget", "Error"));
}

TEST_F(HomePage, PairingButtonFollowsTheStartPairSetting)
{
    struct Case {
        const char* what;
        std::vector<AccessoriesSettingItem> settings;
        bool visible;
        bool enabled;
    };
    // The setting's presence shows the button and the exact value "Pairing" disables it, so even
    // an empty value gives a visible, enabled button.
    const std::vector<Case> cases = {
        {"no setting, no button", {}, false, true},
        {"pairing running", {makeSetting("Bluetooth.Connection.StartPair", "Pairing")}, true, false},
        {"any other value", {makeSetting("Bluetooth.Connection.StartPair", "Idle")}, true, true},
        {"empty value", {makeSetting("Bluetooth.Connection.StartPair", "")}, true, true},
        {"the key must match exactly", {makeSetting("Bluetooth.Connection.StartPair.X", "Pairing")}, false, true},
        {"case matters in the value", {makeSetting("Bluetooth.Connection.StartPair", "pairing")}, true, true},
    };
    // All rows reuse one card, so each report must fully replace the one before. The row with the
    // longer key follows rows that showed the button and proves that it is hidden again.
    for (const Case& c : cases) {
        fire(settingsReady("H1", c.settings));
        EXPECT_EQ(role("H1", Role::StartPairBtnVisible).toBool(), c.visible) << c.what;
        EXPECT_EQ(role("H1", Role::StartPairBtnEnabled).toBool(), c.enabled) << c.what;
    }
}

TEST_F(HomePage, SettingsFillTheStatusLineOfTheCard)
{
    // Neither overall value is a number, so the single line stays blank and the ears decide. The
    // left ear has 0 hours and 15%, which gives the low icon and "<1h"; the right ear has 80% and
    // no hours.
    fire(settingsReady("E1", {makeSetting("Info.Battery.Percentage", "", -1, {{"leftEar", 15}, {"rightEar", 80}, {"chargingCase", 5}}),
                              makeSetting("Info.Battery.Remaining", "abc", 10, {{"leftEar", 0}})}));
    EXPECT_EQ(role("E1", Role::AccConnectionIcon).toString(), "");
    EXPECT_EQ(role("E1", Role::AccLConnectionIcon).toString(), "battery-low-bold");
    EXPECT_EQ(role("E1", Role::AccLConnectionDescription).toString(), "<1h");
    EXPECT_EQ(role("E1", Role::AccRConnectionBatteryPercentage).toString(), "80%");

    auto wired = kHeadset;
    // Marks the headset as wired, which shows in the USB icon further down.
    wired.connectionKind = 1;
    viewModel->setAccessories({{wired, {}}, {kAdapter, {}}});
    // Charging comes twice, first as TRUE and then as false. The percentage of 0 gives no level,
    // so 3 of 12 hours sets it at 25, which is low.
    fire(settingsReady("H1", {makeSetting("Info.Battery.Charging", "TRUE"), makeSetting("Info.Battery.Remaining", "3", 12),
                              makeSetting("Info.Battery.Percentage", "0"), makeSetting("Info.Battery.Charging", "false")}));
    // The last report of a key wins: not charging, 3 of 12 hours.
    EXPECT_EQ(role("H1", Role::AccConnectionIcon).toString(), "battery-low-bold");
    EXPECT_EQ(role("H1", Role::AccConnectionDescription).toString(), "#150:3");

    // A report without settings drops the earlier battery values instead of keeping them, so the
    // card falls back to its plain wired state.
    fire(settingsReady("H1"));
    EXPECT_EQ(role("H1", Role::AccConnectionIcon).toString(), "usb-bold");

    // The adapter has no headset on it here and gets its own card with its own wording.
    fire(settingsReady("A1"));
    EXPECT_EQ(role("A1", Role::AccConnectionIcon).toString(), "adapter-paired-indicator");
    EXPECT_EQ(role("A1", Role::AccConnectionDescription).toString(), "Not paired");
}

TEST_F(HomePage, DoubleCardCarriesBothHalvesAndTurnsSingleAgain)
{
    // The two halves get different statuses under different serials, so a mix-up between headset
    // and adapter would show.
    AccessoryUpgStatusAlertModel own;
    own.upgBtnVisible = true;
    own.upgBtnEnabled = false;
    // Becomes the tool tip of the upgrade button, which is disabled here.
    own.bannerText = "Close the call first";
    own.upgStatusText = "Update available";
    viewModel->setUpgradeStatus("D1", own);
    AccessoryUpgStatusAlertModel adapter;
    adapter.upgBtnVisible = true;
    adapter.upgBtnEnabled = true;
    adapter.upgStatusText = "Adapter update available";
    viewModel->setUpgradeStatus("A1", adapter);

    fire(settingsReady("D1"));
    EXPECT_TRUE(role("D1", Role::HasAdapter).toBool());
    EXPECT_EQ(role("D1", Role::AdpSerial).toString(), "A1");
    EXPECT_EQ(role("D1", Role::AdpDisplayName).toString(), "USB HD Adapter");
    // The text with id 415 is filled with the headset's name, not the adapter's.
    EXPECT_EQ(role("D1", Role::AdpConnectionDescription).toString(), "#415:Desk headset");
    EXPECT_FALSE(role("D1", Role::AdpImageSource).toString().isEmpty());
    EXPECT_TRUE(role("D1", Role::AccUpgBtnVisible).toBool());
    EXPECT_FALSE(role("D1", Role::AccUpgBtnEnabled).toBool());
    EXPECT_EQ(role("D1", Role::AccUpgBtnToolTip).toString(), "Close the call first");
    EXPECT_TRUE(role("D1", Role::AdpUpgBtnEnabled).toBool());
    EXPECT_EQ(role("D1", Role::AdpFirmwareDescription).toString(), "Adapter update available");

    auto single = kDouble;
    // The copy keeps its adapter serial, so the flag alone must turn the card single and blank the
    // adapter half.
    single.hasAdapter = false;
    viewModel->setAccessories({{single, {}}});
    fire(settingsReady("D1"));
    EXPECT_FALSE(role("D1", Role::HasAdapter).toBool());
    EXPECT_EQ(role("D1", Role::AdpSerial).toString(), "");
    // The fake still holds a visible upgrade status for A1; a single card must not show it.
    EXPECT_FALSE(role("D1", Role::AdpUpgBtnVisible).toBool());
}

TEST_F(HomePage, FirmwareStatusIsAskedAfreshAndUnchangedStateLeavesTheModelAlone)
{
    fire(settingsReady("H1"));
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    AccessoryUpgStatusAlertModel alert;
    alert.serial = "H1";
    alert.upgBtnVisible = true; // not read: the view model is asked
    fire(alert);
    // The alert claims a visible button, but the view model's answer is unchanged, so the model is
    // not touched.
    EXPECT_EQ(changed.count(), 0);

    AccessoryUpgStatusAlertModel now;
    now.upgBtnVisible = true;
    now.upgBtnEnabled = true;
    now.upgStatusText = "Version 2 available";
    viewModel->setUpgradeStatus("H1", now);
    fire(alert);
    // The button's visibility, its enabled state and the text change together and must reach the
    // view as one signal.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(role("H1", Role::AccUpgBtnEnabled).toBool());
    EXPECT_EQ(role("H1", Role::AccFirmwareDescription).toString(), "Version 2 available");
}

TEST_F(HomePage, RolesAreNumberedFromTheFirstUserRoleWithLowerCaseNames)
{
    const auto names = model->roleNames();
    // The numbers run without a gap from 257 to 285, which makes 29. A role added in the middle
    // would shift the ones after it and fail the checks below.
    EXPECT_EQ(names.size(), 29);
    EXPECT_EQ(names.value(257), "accSerial");
    EXPECT_EQ(names.value(272), "startPairBtnVisible");
    EXPECT_EQ(names.value(278), "hasAdapter");
    EXPECT_EQ(names.value(285), "adpFirmwareDescription");
}

TEST_F(HomePage, ButtonsReachTheViewModel)
{
    // H1 has no card at this point: the buttons pass the serial straight to the view model.
    controller->startPairButtonClicked("H1");
    controller->startUpgradeButtonClicked("A1");
    const auto writes = viewModel->settingWrites();
    // One write for two clicks, because the upgrade goes through its own call and not through a
    // setting. The entry is read by index below, so a wrong count must stop the test.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, "H1");
    EXPECT_EQ(writes[0].second.name, "Bluetooth.Connection.StartPair");
    ASSERT_EQ(writes[0].second.values.size(), 1u);
    EXPECT_EQ(writes[0].second.values[0].key, "value");
    EXPECT_EQ(writes[0].second.values[0].value, "");
    EXPECT_EQ(writes[0].second.values[0].typeName, "");
    EXPECT_EQ(writes[0].second.values[0].kind, 3);
    EXPECT_EQ(viewModel->upgradesStarted(), (std::vector<std::string>{"A1"}));
    // Nothing changes on the page until the accessory reports again.
    EXPECT_EQ(model->getCount(), 0);
}

TEST_F(HomePage, AdvancedSettingsControllerGetsTheRelaysWhileItIsHeld)
{
    AdvanceSettingController first;
    RecordingNavController firstNav;
    first.setNavController(&firstNav);
    QSignalSpy relayed(&first, &AdvanceSettingController::accessoriesAdvSettingChanged);
    QSignalSpy upgrades(&first, &AdvanceSettingController::accessoryUpgStatusChanged);
    QSignalSpy stops(&first, &AdvanceSettingController::stopMediaStreamEvent);
    QSignalSpy closed(controller.get(), &MainHomePageController::selectedAccessoryClosed);

    // No controller has been handed over yet, so the selection ends in the log.
    controller->select("H1");
    EXPECT_TRUE(LogCapture::instance().contains("mAdvanceSettingController is nullptr", "Error"));

    controller->setAdvanceSettingController(&first);
    // The counts of one further down prove that this second call does not double the relays.
    controller->setAdvanceSettingController(&first); // the view may hand it over twice
    controller->select("H1");
    EXPECT_EQ(firstNav.selected, QStringList{"H1"});
    fire(settingsReady("H1"));
    fire(AccessoryUpgStatusAlertModel{});
    // There is no fire overload for this event, so the posted events are flushed by hand.
    viewModel->fireStopMediaFromDeviceThread("H1");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(relayed.count(), 1);
    EXPECT_EQ(upgrades.count(), 1);
    ASSERT_EQ(stops.count(), 1);
    // The serial crosses the threads and arrives in the spy as a std::string, not a QString.
    EXPECT_EQ(stops[0][0].value<std::string>(), "H1");
    // The relay in the other direction: the view's closing is passed on as the page's own signal.
    emit first.selectedAccessoryClosed();
    EXPECT_EQ(closed.count(), 1);

    // A second view replaces the first, which hears nothing more.
    AdvanceSettingController second;
    RecordingNavController secondNav;
    second.setNavController(&secondNav);
    QSignalSpy secondRelayed(&second, &AdvanceSettingController::accessoriesAdvSettingChanged);
    // Taking a new controller must first cut the old one's relays, so the first spy stays at one
    // while the second starts counting.
    controller->setAdvanceSettingController(&second);
    fire(settingsReady("H1"));
    EXPECT_EQ(relayed.count(), 1);
    EXPECT_EQ(secondRelayed.count(), 1);

    // Needed for the check that follows and for the total at the end, since earlier lines had the
    // same text.
    LogCapture::instance().clear();
    controller->setAdvanceSettingController(nullptr);
    EXPECT_TRUE(LogCapture::instance().contains("mAdvanceSettingController is nullptr", "Error"));
    fire(settingsReady("H1"));
    // The released controller can still emit, but the page must no longer pass it on.
    emit second.selectedAccessoryClosed();
    EXPECT_EQ(secondRelayed.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    controller->select("E1");
    EXPECT_TRUE(secondNav.selected.isEmpty());

    // Anything that is not an advanced settings controller is held as none.
    QObject parent;
    // Declared after its parent, so it is destroyed first and the parent does not delete an object
    // on the stack.
    WQmlController other(&parent);
    controller->setAdvanceSettingController(&other);
    controller->select("H1");
    // Four since the log was cleared: handing over null, selecting E1, handing over the wrong
    // type, and selecting H1.
    EXPECT_EQ(LogCapture::instance().count("mAdvanceSettingController is nullptr", "Error"), 4u);
}

TEST_F(HomePage, AClosedViewsControllerIsDroppedWithIt)
{
    auto view = std::make_unique<AdvanceSettingController>();
    controller->setAdvanceSettingController(view.get());
    // Destroyed while the page still holds it and without telling the page; the QPointer becomes
    // null by itself.
    view.reset();
    // A relay still aimed at the destroyed controller would show here.
    fire(settingsReady("H1"));
    LogCapture::instance().clear();
    controller->select("H1");
    EXPECT_TRUE(LogCapture::instance().contains("mAdvanceSettingController is nullptr", "Error"));
}

TEST_F(HomePage, MissingServicesAreReportedAtConstruction)
{
    // Made before the page, because the reports come during construction.
    testing_support::AssertionRecorder recorder;
    MainHomePageController bare(nullptr, dovra::handle<IResourceLoader>());
    EXPECT_EQ(recorder.reports.size(), 3u); // the list model's loader, then the controller's two
    // Called directly, as there is no view model to send the alert. Without the services it must
    // return without adding a card.
    bare.onAccessoriesAdvSettingChanged(settingsReady("H1"));
    ASSERT_NE(bare.accessoriesListModel(), nullptr);
    EXPECT_EQ(bare.accessoriesListModel()->getCount(), 0);
}

TEST_F(HomePage, AGoneCoreEndsOnlyTheStepThatNeededIt)
{
    fire(settingsReady("H1"));
    // Lost only after H1 has its card, so the test can see that the card survives.
    viewModel->loseCore();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    fire(settingsReady("E1"));
    // The rebuild fails at reading the list and must leave the present cards as they are.
    fire(removed("nobody")); // the rebuild reads the list
    AccessoryUpgStatusAlertModel status;
    status.serial = "H1";
    fire(status);
    controller->startPairButtonClicked("H1");
    controller->startUpgradeButtonClicked("H1");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(serials(), std::vector<std::string>{"H1"});
    EXPECT_TRUE(viewModel->settingWrites().empty());
    EXPECT_TRUE(viewModel->upgradesStarted().empty());
    // One for each step above: the report, the rebuild, the firmware status, the pairing click and
    // the upgrade click.
    EXPECT_EQ(LogCapture::instance().count("a service is gone: ", "Error"), 5u);

    // A page made while the core is gone starts empty and says so.
    MainHomePageController late(viewModel, resourceLoader);
    // The sixth line comes from the constructor, which asks for the accessories already plugged.
    EXPECT_EQ(late.accessoriesListModel()->getCount(), 0);
    EXPECT_EQ(LogCapture::instance().count("a service is gone: ", "Error"), 6u);
}

TEST_F(HomePage, NoEventReachesAPageThatIsGone)
{
    fire(settingsReady("H1"));
    // From here the fixture's model pointer dangles and must not be used.
    controller.reset();
    tester.reset();
    // The view model holds the emitter weakly: the device thread tells no one.
    viewModel->fireFromDeviceThread(settingsReady("E1"));
    QCoreApplication::sendPostedEvents();
    // Reaching this line is the result: an event delivered to the destroyed page would have
    // crashed before it.
    SUCCEED();
}

} // namespace

#include "home_page_test.moc"

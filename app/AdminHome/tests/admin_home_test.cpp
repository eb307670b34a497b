/*
 * Runs the administrator home page against fake view models and checks its rows, action flags,
 * dialogs, log lines and the start of the upgrade run. The fixture swaps the fakes into the
 * support services, so accessories and progress have to be set before a page is built. Events are
 * fired from other threads and reach the page when the test thread delivers posted events, which
 * is why expectations follow a delivery step. The file check runs on its own thread; a gate can
 * hold it at one camera, which lets a test fix the order between the check's answer and cameras
 * entering the run.
 */
#include "AdminActivationController.h"
#include "FirmwareFileCheck.h"
#include "MainAdminDeviceListModel.h"
#include "MainAdminHomePageController.h"

#include "../../Support/tests/SupportTestSupport.h"

#include "testing/FakeAccessoriesSettingViewModel.h"
#include "testing/FakeResourceLoader.h"
#include "testing/FakeViewModels.h"
#include "testing/LogCapture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace holmar::viewModels;
using testing_support::makeAccessory;
using testing_support::makeSetting;
using testing_support::LogCapture;
using Role = MainAdminDeviceListModel::DeviceModelRole;
using Serials = std::vector<std::string>;

// Holds the file check of one camera on the check thread until the test lets it go. Everything a
// held check and the test share passes through its own lock.
class CheckGate {
public:
    explicit CheckGate(std::string serial) : mSerial(std::move(serial)) {}
    // On the check thread.
    void pass(const std::string& serial)
    {
        // Other cameras go by without touching the lock; the serial is const, so reading it from
        // the check thread needs none.
        if (serial != mSerial) {
            return;
        }
        std::unique_lock lock(mMutex);
        // Set before the wait, so waitUntilReached() can return while this thread is still held.
        // The wait gives up the mutex, which lets the test thread take it to look at this flag and
        // to open the gate.
        mReached = true;
        mChanged.notify_all();
        // The predicate covers spurious wake-ups and a gate opened beforehand: if open() came
        // first, the check passes without blocking.
        mChanged.wait(lock, [this] { return mOpen; });
    }
    // Has no timeout: if the camera with this serial is never offered a file, the test hangs here.
    // Returns at once when the check has already arrived.
    void waitUntilReached()
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [this] { return mReached; });
    }
    // The gate never closes again, so a test that wants another hold makes a new gate.
    void open()
    {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    const std::string mSerial;
    std::mutex mMutex;
    // Shared by both directions, reached and open, hence notify_all and a predicate on each wait.
    std::condition_variable mChanged;
    bool mReached = false; // guarded by mMutex
    bool mOpen = false;    // guarded by mMutex
};

// Remembers which files the cameras took and which local upgrades were asked for. The file check
// runs on the page's check thread.
class CameraSettingsViewModel : public testing_support::FakeAccessoriesSettingViewModel {
public:
    // Answers 3 for a refused camera and 1 for an accepted one.
    int selectLocalFile(const std::string& serial, const std::string& path) override
    {
        // The gate comes before the lock and the record. A held camera is therefore missing from
        // selected(), and selected() can still be called during the hold.
        if (gate) {
            gate->pass(serial);
        }
        std::lock_guard lock(mSelectedMutex);
        mSelected.emplace_back(serial, path);
        // Looks only for the key, so an entry mapped to false would refuse the camera as well.
        return refused.count(serial) ? 3 : 1;
    }
    bool upgradeFromLocalFile(const std::string& serial) override
    {
        localUpgrades.push_back(serial);
        return true;
    }
    // Hands out a copy made under the lock, because the check thread may be adding to the list
    // while the test reads it.
    std::vector<std::pair<std::string, std::string>> selected() const
    {
        std::lock_guard lock(mSelectedMutex);
        return mSelected;
    }
    // Set before the check starts.
    std::map<std::string, bool> refused;
    // Null holds nobody. The check thread reads this pointer without a lock, so replace it only
    // while no check is running.
    std::shared_ptr<CheckGate> gate;
    Serials localUpgrades;

private:
    mutable std::mutex mSelectedMutex;
    std::vector<std::pair<std::string, std::string>> mSelected; // guarded by mSelectedMutex
};

// The multi-device upgrade view model as the page sees it: progress per serial, the run's
// notifications when a test says so (from a thread of its own, as the core does).
class UpgradeRunViewModel : public testing_support::FakeMultiUpgradeViewModel {
public:
    // A serial without an entry gives -1, the value a row shows when no upgrade is in progress.
    // With only C2 set to 40, C1 gives -1 and C2 gives 40.
    int32_t getUpgradePercentage(const std::string& serial) override
    {
        const auto found = percentages.find(serial);
        return found == percentages.end() ? -1 : found->second;
    }
    void upgradeSelectedAccessories() override { ++runsStarted; }
    void closeUpgradeSession() override { ++sessionsClosed; }

    template <typename Tell>
    void tell(Tell tellOne)
    {
        // Joining right away keeps the captured reference valid and makes sure the notification
        // has been fired before events are delivered.
        std::thread([&] { fireNotification(tellOne); }).join();
        // Delivers what the notification posted to this thread, so a test can check the page as
        // soon as tell() returns.
        QCoreApplication::sendPostedEvents();
    }
    void addItem(const std::string& serial)
    {
        tell([serial](auto listener) { listener->onAddUpgAlertItem(AccessoriesMultiUpgAlertItem(serial, "", "")); });
    }
    // The defaults describe a usable continue button. With the text "#425" that is the form the
    // page counts as a camera entering the run; hidden, disabled or with another text it does not
    // count.
    void windowModel(const std::string& continueText, bool visible = true, bool enabled = true)
    {
        AccessoriesMultiUpgAlertModel model;
        model.continueBtn.text = continueText;
        model.continueBtn.visible = visible;
        model.continueBtn.enable = enabled;
        tell([model](auto listener) { listener->onAlertModelChanged(model); });
    }
    // Stands for progress when showPercentage is set, and for a result when it is not: "#391" then
    // gives the row the check badge and "#393" the error badge.
    void item(const std::string& serial, const std::string& subtitle, int percentage = 0, bool showPercentage = false)
    {
        AccessoriesMultiUpgAlertItem item(serial, "", "");
        item.upgradeSubtitleText = subtitle;
        item.upgradePercentage = percentage;
        item.showPercentage = showPercentage;
        tell([item](auto listener) { listener->onUpdateAlertItem(item); });
    }
    // The page closes the upgrade session on "#423" and on "#424", but not on "#425".
    void continueButton(const std::string& text)
    {
        AccessoriesMultiUpgButton button(text);
        tell([button](auto listener) { listener->onAlertContinueBtnChanged(button); });
    }

    // Fill this before the page is built; a camera with progress at that moment starts out as an
    // upgrading, checked row.
    std::map<std::string, int> percentages;
    int runsStarted = 0;
    int sessionsClosed = 0;
};

AccessoriesSettingItem secureStatus(int status)
{
    return makeSetting("Admin.Secure", std::to_string(status));
}

// Event 3 makes the page update the row of this serial from the settings carried along; the same
// event without a serial is logged and dropped.
AccessoriesAdvSettingAlertModel settingsReady(const std::string& serial, int status)
{
    AccessoriesAdvSettingAlertModel alert;
    alert.event = 3;
    alert.serial = serial;
    alert.settings = {secureStatus(status)};
    return alert;
}

// Neither of these two gets a row, but they fail at different points: the headset is skipped with
// a debug line, the named camera is turned down with an error line.
const auto kHeadset = makeAccessory("H1", "Varen 462", "Headset");
const auto kNamedCamera = makeAccessory("N1", "Varen Desk Camera", "Desk camera");

AccessoryDisplayInfo camera(const std::string& serial, const std::string& model = "Varen Vistora 4K")
{
    return makeAccessory(serial, model, "Camera " + serial);
}

class AdminHome : public ::testing::Test {
protected:
    // Cameras C1..Cn at the given statuses, plus accessories that are not listed.
    void start(const std::vector<int>& statuses)
    {
        // The headset leads each list, so a page that stopped filtering would show an extra row
        // before C1.
        std::vector<testing_support::FakeAccessoriesSettingViewModel::Accessory> accessories{{kHeadset, {}}};
        for (size_t i = 0; i < statuses.size(); ++i) {
            accessories.push_back({camera("C" + std::to_string(i + 1)), {secureStatus(statuses[i])}});
        }
        // Has to precede the construction of the page, which builds its rows from this list.
        settings->setAccessories(accessories);
        // The tester watches the old page's model, so it goes before the page does.
        tester.reset();
        // Without this, make_unique would build the new page while the old one was still alive,
        // and both would react to the same fakes.
        page.reset();
        page = std::make_unique<MainAdminHomePageController>();
        model = page->deviceListModel();
        // Fatal mode aborts the test run on the first inconsistent model signal or index, so each
        // test that uses start() also checks the model's contract.
        tester = std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Differs from the gtest hook SetUp() by its first letter only, and is called from it. It
    // replaces three factories and keeps the other services as they are. The lambdas copy the
    // shared pointers, so page and test work on the same fakes.
    void setUp()
    {
        SupportServices services = supportServices();
        services.settingViewModel = [vm = settings] { return std::shared_ptr<IAccessoriesSettingViewModel>(vm); };
        services.multiUpgradeViewModel = [vm = upgrades] {
            return std::shared_ptr<IAccessoriesMultiUpgradeViewModel>(vm);
        };
        services.resourceLoader = [loader = loader] { return dovra::handle<IResourceLoader>(loader); };
        setSupportServices(services);
    }
    void SetUp() override
    {
        setUp();
        // The log capture is one instance for the whole program; lines left by an earlier test
        // would otherwise satisfy contains() or spoil count().
        LogCapture::instance().clear();
    }

    // Goes through the model's role, so the page hears of it through the model. The assertion ends
    // this helper but not the calling test.
    void check(const std::string& serial, bool checked = true)
    {
        ASSERT_TRUE(model->setData(model->index(model->getRowIndex(serial)), checked, Role::DeviceChecked));
    }
    QVariant role(const std::string& serial, Role r) { return model->getRowById(serial).second[r]; }
    // Works because the page passes itself as parent to its check member; without that parent the
    // result would be null.
    FirmwareFileCheck* fileCheck() const { return page->findChild<FirmwareFileCheck*>(); }
    // Picks the file for the checked cameras and waits for the check's answer.
    void pick(const QString& path)
    {
        // Listens before the file is picked, so the answer cannot slip by unseen.
        QSignalSpy answered(fileCheck(), &FirmwareFileCheck::answered);
        page->onFirmwareFileSelected(path);
        ASSERT_TRUE(answered.wait(kAnswerBound));
    }
    // Tells the page that the camera's local upgrade button is shown and enabled.
    void localUpgradeReady(const std::string& serial)
    {
        AccessoryUpgStatusAlertModel status;
        status.serial = serial;
        status.localUpgBtnVisible = true;
        status.localUpgBtnEnabled = true;
        settings->fireFromDeviceThread(status);
        QCoreApplication::sendPostedEvents();
    }
    // A camera entering the run, as the multi-device upgrade view model tells it: the run's window
    // model for the first, an added item for each next one.
    void entered(int number)
    {
        if (number == 1) {
            upgrades->windowModel("#425");
        } else {
            upgrades->addItem("C" + std::to_string(number));
        }
    }

    // Only a bound for a stuck check; an answer comes as soon as the check thread has run.
    static constexpr int kAnswerBound = 60000;
    Serials rows() const
    {
        Serials out;
        for (const auto& row : model->getRows()) {
            out.push_back(row.first);
        }
        return out;
    }
    std::tuple<bool, bool, bool> actions() const
    {
        return {page->upgradeEnabled(), page->secureEnabled(), page->resetEnabled()};
    }
    // Lists the serials in the order of the writes. A change counts only if it carries exactly one
    // value, so a write with further values is left out.
    Serials writesOf(const std::string& key, const std::string& value)
    {
        Serials out;
        for (const auto& [serial, change] : settings->settingWrites()) {
            if (change.name == key && change.values.size() == 1 && change.values[0].value == value) {
                out.push_back(serial);
            }
        }
        return out;
    }

    support_testing::ConfigureWorld world;
    std::shared_ptr<CameraSettingsViewModel> settings = std::make_shared<CameraSettingsViewModel>();
    std::shared_ptr<UpgradeRunViewModel> upgrades = std::make_shared<UpgradeRunViewModel>();
    std::shared_ptr<testing_support::FakeResourceLoader> loader = std::make_shared<testing_support::FakeResourceLoader>();
    std::unique_ptr<MainAdminHomePageController> page;
    // Belongs to the current page and is not valid after page.reset(); start() sets it anew.
    MainAdminDeviceListModel* model = nullptr;
    // Declared last and so destroyed first, ahead of the page whose model it watches.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(AdminHome, ListsCamerasOnlyWithTheirStatusIconAndProgress)
{
    upgrades->percentages["C2"] = 40;
    settings->setAccessories({{kHeadset, {}},
                              {kNamedCamera, {secureStatus(1)}},
                              {camera(""), {secureStatus(1)}},
                              {camera("C1", "Varen Vistora 1080p"), {secureStatus(3)}},
                              {camera("C2"), {secureStatus(1)}},
                              {camera("C3", "Varen Halvo Vistora"), {makeSetting("Admin.Secure", "x")}}});
    page = std::make_unique<MainAdminHomePageController>();
    model = page->deviceListModel();

    EXPECT_EQ(rows(), (Serials{"C1", "C2", "C3"}));
    // An exact count shows that the two refused cameras do not take the headset's path.
    EXPECT_EQ(LogCapture::instance().count("Not a camera, return", "Debug"), 1u) << "the headset";
    // A model named a camera but without a picture, and a camera without serial, are refused.
    EXPECT_TRUE(LogCapture::instance().contains("Can not add device N1, Varen Desk Camera", "Error"));
    EXPECT_TRUE(LogCapture::instance().contains("Can not add device , Varen Vistora 4K", "Error"));

    struct Row {
        std::string serial;
        int status;
        const char* icon;
        const char* colour;
        int percentage;
        bool checked;
    };
    const Row expected[] = {
        {"C1", 3, "shield-lock", "banner-success-text", -1, false},
        {"C2", 1, "", "", 40, true},
        {"C3", 0, "arrow-down-tail-circle", "banner-error-text", -1, false}, // unreadable status stays 0
    };
    for (const Row& r : expected) {
        SCOPED_TRACE(r.serial);
        EXPECT_EQ(role(r.serial, Role::DeviceStatus).toInt(), r.status);
        EXPECT_EQ(role(r.serial, Role::DeviceStatusIconName).toString(), r.icon);
        EXPECT_EQ(role(r.serial, Role::DeviceStatusIconColorSetName).toString(), r.colour);
        EXPECT_EQ(role(r.serial, Role::DeviceUpgradePercentage).toInt(), r.percentage);
        EXPECT_EQ(role(r.serial, Role::DeviceChecked).toBool(), r.checked);
        EXPECT_FALSE(role(r.serial, Role::DeviceImage).toString().isEmpty());
    }
    EXPECT_TRUE(page->upgradeBannerVisible()) << "follows the camera added last";
    // C1 and C3 are idle and unchecked, so the button still offers to select, although the
    // upgrading C2 is checked.
    EXPECT_EQ(page->selDeselBtnText(), "#364");
}

// The table shows three rules: firmware accepts checked cameras at status 0 to 3, Secure Access
// needs them at 1, and factory reset needs 2 or 3. A mix such as 1 and 2 meets neither of the last
// two, so only firmware stays enabled.
TEST_F(AdminHome, ActionsFollowTheCheckedIdleCameras)
{
    struct Case {
        const char* name;
        std::vector<int> statuses;
        Serials checked;
        std::tuple<bool, bool, bool> actions; // firmware, Secure Access, factory reset
    };
    const Case cases[] = {
        {"one at status 1", {1, 0}, {"C1"}, {true, true, false}},
        {"status 1 and status 0", {1, 0}, {"C1", "C2"}, {true, false, false}},
        {"status 2 and 3", {2, 3}, {"C1", "C2"}, {true, false, true}},
        {"status 1 and 2", {1, 2}, {"C1", "C2"}, {true, false, false}},
        {"status 0 only", {0}, {"C1"}, {true, false, false}},
        {"an unknown status", {7}, {"C1"}, {false, false, false}},
        {"none checked", {1, 2}, {}, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.statuses);
        for (const std::string& serial : c.checked) {
            check(serial);
        }
        // Checking and unchecking makes the page work the flags out again; they start as false, so
        // an untouched page would pass without proving anything.
        if (c.checked.empty()) {
            check("C1");
            check("C1", false);
        }
        EXPECT_EQ(actions(), c.actions);
    }
}

TEST_F(AdminHome, SelectAllSkipsUpgradingCamerasAndTheButtonTextFollows)
{
    upgrades->percentages["C2"] = 10;
    // C2 already has 10 percent when the page is built, so it begins as a checked, upgrading row
    // that the button must not touch.
    start({1, 1, 1});
    ASSERT_TRUE(role("C2", Role::DeviceChecked).toBool());
    page->selDeselButtonClicked();
    EXPECT_TRUE(role("C1", Role::DeviceChecked).toBool());
    EXPECT_TRUE(role("C3", Role::DeviceChecked).toBool());
    EXPECT_EQ(page->selDeselBtnText(), "#365");
    EXPECT_EQ(model->checkedIdleSerials(), (Serials{"C1", "C3"}));

    check("C3", false);
    EXPECT_EQ(page->selDeselBtnText(), "#364");
    // With C1 checked and C3 not, the click completes the selection instead of clearing it; the
    // next click, with both checked, clears it.
    page->selDeselButtonClicked();
    EXPECT_EQ(page->selDeselBtnText(), "#365");
    page->selDeselButtonClicked();
    EXPECT_FALSE(role("C1", Role::DeviceChecked).toBool());
    EXPECT_TRUE(role("C2", Role::DeviceChecked).toBool()) << "an upgrading row is left alone";
    EXPECT_EQ(page->selDeselBtnText(), "#364");
}

TEST_F(AdminHome, SecureAccessGoesToTheCheckedCamerasAndItsDialogShowsOncePerRequest)
{
    start({1, 1, 1});
    check("C1");
    check("C3");
    page->secureButtonClicked();
    EXPECT_EQ(writesOf("Admin.Secure", "2"), (Serials{"C1", "C3"}));
    const auto write = settings->settingWrites().front().second.values.front();
    EXPECT_EQ(write.kind, 1);
    EXPECT_EQ(write.key, "value");
    // The actions go off with the request itself, before any camera has answered.
    EXPECT_EQ(actions(), std::make_tuple(false, false, false));

    settings->fireFromDeviceThread(settingsReady("C1", 2));
    // The second confirmation belongs to the same request, so it must not open a second dialog.
    settings->fireFromDeviceThread(settingsReady("C3", 2));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(world.factory->dialogs.size(), 1u);
    EXPECT_EQ(world.factory->dialogs[0].file, "SecureEnabledView.qml");
    EXPECT_EQ(world.factory->dialogs[0].controller, page.get());

    // Told not to show it again: the next request shows nothing.
    page->doNotShowSecureEnabledAgain(true);
    EXPECT_TRUE(world.viewModel->getDoNotShowSecureEnabled());
    check("C2");
    page->secureButtonClicked();
    settings->fireFromDeviceThread(settingsReady("C2", 2));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(world.factory->dialogs.size(), 1u);
}

// A camera can report status 2 without secureButtonClicked() having been called on this page. Its
// icon changes, but no dialog opens.
TEST_F(AdminHome, AStatusTwoWithoutARequestShowsNoDialog)
{
    start({1});
    settings->fireFromDeviceThread(settingsReady("C1", 2));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(world.factory->dialogs.empty());
    EXPECT_EQ(role("C1", Role::DeviceStatusIconName).toString(), "shield");
}

TEST_F(AdminHome, ARefusedFileMarksItsCameraAndTheRunStartsAfterTheLastAcceptedOne)
{
    struct Case {
        const char* name;
        std::vector<int> statuses;
        std::map<std::string, bool> refused;
        int notificationsBeforeStart; // 0: never starts
    };
    const Case cases[] = {
        {"two accepted", {0, 1}, {}, 2},
        {"one of two refused", {0, 1}, {{"C2", true}}, 1},
        {"all refused", {0, 1}, {{"C1", true}, {"C2", true}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes outlive the page of each case, so their counters have to be cleared by hand.
        upgrades->runsStarted = 0;
        settings->refused = c.refused;
        start(c.statuses);
        page->selDeselButtonClicked();
        pick("/home/admin/Downloads/fw.bin");
        EXPECT_EQ(actions(), std::make_tuple(false, false, false));
        for (const auto& [serial, refused] : c.refused) {
            EXPECT_EQ(role(serial, Role::DeviceUpgradeIconName).toString(), "error-legacy-badge-filled");
            EXPECT_EQ(role(serial, Role::DeviceUpgradeIconColorSetName).toString(), "banner-error-text");
            EXPECT_FALSE(role(serial, Role::DeviceChecked).toBool());
        }
        // Notifications that do not count: a window model whose continue button is not "Update",
        // or is hidden or disabled.
        upgrades->windowModel("#424");
        upgrades->windowModel("#425", false);
        upgrades->windowModel("#425", true, false);
        EXPECT_EQ(upgrades->runsStarted, 0);
        // Odd numbers send a window model, even ones an added item. With two accepted cameras the
        // run starts at the second notification; with one refused, at the first. Later ones must
        // leave the count at 1, and with no accepted camera it stays 0.
        for (int i = 1; i <= 3; ++i) {
            if (i % 2) {
                upgrades->windowModel("#425");
            } else {
                upgrades->addItem("C" + std::to_string(i));
            }
            EXPECT_EQ(upgrades->runsStarted, c.notificationsBeforeStart != 0 && i >= c.notificationsBeforeStart ? 1 : 0)
                << "after notification " << i;
        }
    }
    const auto selected = settings->selected();
    // Three cases with two cameras each; the record is not cleared between cases, and refused
    // cameras are in it too.
    EXPECT_EQ(selected.size(), 6u);
    EXPECT_EQ(selected[0], std::make_pair(std::string("C1"), std::string("/home/admin/Downloads/fw.bin")));
}

TEST_F(AdminHome, UpgradeProgressAndResultsReachTheRowsAndTheRunEndsWithDoneOrOk)
{
    start({0, 0});
    page->selDeselButtonClicked();
    pick("/fw.bin");

    AccessoryUpgStatusAlertModel status;
    status.serial = "C1";
    status.localUpgBtnVisible = true;
    // A visible but disabled button must not trigger the upgrade. Only the second status does,
    // hence a single entry for C1.
    status.localUpgBtnEnabled = false;
    settings->fireFromDeviceThread(status);
    status.localUpgBtnEnabled = true;
    settings->fireFromDeviceThread(status);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(settings->localUpgrades, Serials{"C1"});

    upgrades->item("C1", "", 30, true);
    upgrades->item("C2", "", 55, true);
    EXPECT_EQ(role("C1", Role::DeviceUpgradePercentage).toInt(), 30);
    upgrades->item("C1", "#391");
    upgrades->item("C2", "#393");
    // No row has this serial; the update is logged as an error and the other rows stay as they
    // are.
    upgrades->item("C9", "", 10, true);
    EXPECT_TRUE(LogCapture::instance().contains("Can not update, rowId [C9] doesn't exist", "Error"));
    const std::pair<std::string, const char*> results[] = {{"C1", "check-circle-badge-filled"},
                                                          {"C2", "error-legacy-badge-filled"}};
    for (const auto& [serial, icon] : results) {
        EXPECT_EQ(role(serial, Role::DeviceUpgradePercentage).toInt(), -1);
        EXPECT_FALSE(role(serial, Role::DeviceChecked).toBool());
        EXPECT_EQ(role(serial, Role::DeviceUpgradeIconName).toString(), icon);
    }

    upgrades->continueButton("#425");
    EXPECT_EQ(upgrades->sessionsClosed, 0);
    upgrades->continueButton("#423");
    upgrades->continueButton("#424");
    EXPECT_EQ(upgrades->sessionsClosed, 2);
}

// The view model reads and copies the picked file for each camera, which a FIFO or a huge file can
// make last: while that check is held, the window handles what is posted to it; the answer comes
// back once and marks only the refused camera.
TEST_F(AdminHome, TheWindowKeepsAnsweringWhileThePickedFileIsCheckedAndTheAnswerComesOnce)
{
    settings->refused = {{"C2", true}};
    // C1 is offered the file first, so holding it means that C2's refusal cannot be known yet.
    settings->gate = std::make_shared<CheckGate>("C1");
    start({0, 0, 0});
    page->selDeselButtonClicked();
    QSignalSpy answered(fileCheck(), &FirmwareFileCheck::answered);
    page->onFirmwareFileSelected("/fw.bin");
    EXPECT_EQ(actions(), std::make_tuple(false, false, false)) << "at the pick, not at the answer";

    settings->gate->waitUntilReached();
    bool handled = false;
    // A queued call to the application stands for any window event; it can run only if the pick
    // has returned and left this thread free.
    QMetaObject::invokeMethod(qApp, [&handled] { handled = true; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(handled);
    EXPECT_TRUE(answered.isEmpty());
    // Counts one check for the whole pick, not one for each of the three cameras.
    EXPECT_EQ(fileCheck()->unanswered(), 1);
    EXPECT_EQ(role("C2", Role::DeviceUpgradeIconName).toString(), "") << "no answer yet";

    settings->gate->open();
    ASSERT_TRUE(answered.wait(kAnswerBound));
    // Gives a wrongly repeated answer the chance to arrive before the answers are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(answered.count(), 1);
    EXPECT_EQ(fileCheck()->unanswered(), 0);
    EXPECT_EQ(role("C2", Role::DeviceUpgradeIconName).toString(), "error-legacy-badge-filled");
    EXPECT_EQ(role("C1", Role::DeviceUpgradeIconName).toString(), "");
    EXPECT_EQ(role("C3", Role::DeviceUpgradeIconName).toString(), "");
    const auto selected = settings->selected();
    ASSERT_EQ(selected.size(), 3u) << "each camera is offered the file once";
    EXPECT_EQ(selected[2], std::make_pair(std::string("C3"), std::string("/fw.bin")));
    // Three cameras were offered the file and one refused it, which leaves 2 to wait for.
    EXPECT_TRUE(LogCapture::instance().contains("[Admin upgrade] mWaitingUpgradeCnt: 2, File path: /fw.bin", "Debug"));

    // The two accepted cameras start the run once.
    entered(1);
    EXPECT_EQ(upgrades->runsStarted, 0);
    entered(2);
    EXPECT_EQ(upgrades->runsStarted, 1);
    entered(3);
    EXPECT_EQ(upgrades->runsStarted, 1);
}

// An accepted camera can be reported ready, asked to upgrade and enter the run while the check
// still runs for the next camera: what entered before the answer counts once the answer is in, and
// nothing counts against a count an earlier pick left behind.
TEST_F(AdminHome, CamerasThatEnterTheRunBeforeTheAnswerAreCountedByIt)
{
    struct Case {
        const char* name;
        std::map<std::string, bool> refused;
        bool earlierPickLeftOneWaiting;
        int enteredBeforeAnswer;
        bool runAtAnswer;
        int enteredAfterAnswerToStart; // 0: never starts
    };
    // The answer subtracts the early entries from the accepted cameras. Two accepted and one early
    // leaves 1 to wait for; two early leaves 0, so the run starts with the answer. In the last
    // case the earlier pick leaves 2 - 1 = 1 waiting, and the early entry must not use that up:
    // the new pick again counts 2 - 1 = 1.
    const Case cases[] = {
        {"none before the answer", {}, false, 0, false, 2},
        {"one of two before the answer", {}, false, 1, false, 1},
        {"both before the answer", {}, false, 2, true, 0},
        {"the accepted one before the answer", {{"C2", true}}, false, 1, true, 0},
        {"all refused", {{"C1", true}, {"C2", true}}, false, 1, false, 0},
        {"an earlier pick left one waiting", {}, true, 1, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upgrades->runsStarted = 0;
        settings->localUpgrades.clear();
        settings->refused = {};
        // Must be cleared before the earlier pick, which would otherwise go through the gate of
        // the previous case.
        settings->gate.reset();
        start({0, 0});
        page->selDeselButtonClicked();
        if (c.earlierPickLeftOneWaiting) {
            pick("/old.bin");
            entered(1);
            // The second pick goes to the checked idle cameras, so both must still qualify for the
            // expected counts to hold.
            ASSERT_EQ(model->checkedIdleSerials(), (Serials{"C1", "C2"}));
        }
        settings->refused = c.refused;
        // Holding the second camera keeps the answer back while C1 has already taken its file.
        settings->gate = std::make_shared<CheckGate>("C2");
        QSignalSpy answered(fileCheck(), &FirmwareFileCheck::answered);
        page->onFirmwareFileSelected("/fw.bin");
        settings->gate->waitUntilReached();

        // C1's file is in: the page asks for its local upgrade at once, and C1 enters the run.
        if (!c.refused.count("C1")) {
            localUpgradeReady("C1");
            EXPECT_EQ(settings->localUpgrades, Serials{"C1"});
        }
        for (int i = 1; i <= c.enteredBeforeAnswer; ++i) {
            entered(i);
        }
        EXPECT_EQ(upgrades->runsStarted, 0) << "no run before the answer";

        settings->gate->open();
        ASSERT_TRUE(answered.wait(kAnswerBound));
        EXPECT_EQ(upgrades->runsStarted, c.runAtAnswer ? 1 : 0);
        // Sends more notifications than any case needs, to show also that a started run is not
        // started again. Numbering goes on from the early entries, so the window model is used
        // only for the first camera of the pick.
        for (int i = 1; i <= 3; ++i) {
            entered(c.enteredBeforeAnswer + i);
            const bool started =
                c.runAtAnswer || (c.enteredAfterAnswerToStart != 0 && i >= c.enteredAfterAnswerToStart);
            EXPECT_EQ(upgrades->runsStarted, started ? 1 : 0) << "after " << i << " more";
        }
    }
}

// A check still running when the page goes is waited for, and its answer reaches nobody.
TEST_F(AdminHome, ClosingThePageDuringTheFileCheckWaitsForItAndDropsItsAnswer)
{
    settings->refused = {{"C2", true}};
    settings->gate = std::make_shared<CheckGate>("C2");
    start({0, 0});
    page->selDeselButtonClicked();
    page->onFirmwareFileSelected("/fw.bin");
    settings->gate->waitUntilReached();

    // Destroying the page blocks this thread until the check has ended, so the gate must be opened
    // from another one. The lambda keeps its own share of the gate.
    std::thread opener([gate = settings->gate] { gate->open(); });
    tester.reset();
    page.reset();
    // C2 is recorded only after it has passed the gate, so a size of 2 right after the reset
    // proves that the destructor waited.
    EXPECT_EQ(settings->selected().size(), 2u) << "the held check had ended";
    opener.join();
    // Delivers whatever might still be queued, so that the missing log line really means the
    // answer was dropped.
    QCoreApplication::processEvents();
    EXPECT_FALSE(LogCapture::instance().contains("[Admin upgrade] mWaitingUpgradeCnt", "Debug"));
}

TEST_F(AdminHome, SettingsEventsUpdateAndRemoveRows)
{
    upgrades->percentages["C2"] = 20;
    start({1, 1});
    check("C1");
    // The status is the same as before; the event alone is enough to uncheck an idle row.
    settings->fireFromDeviceThread(settingsReady("C1", 1));
    settings->fireFromDeviceThread(settingsReady("C2", 1));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(role("C1", Role::DeviceChecked).toBool()) << "an idle camera is unchecked by its update";
    EXPECT_TRUE(role("C2", Role::DeviceChecked).toBool()) << "an upgrading one stays checked";

    AccessoriesAdvSettingAlertModel removed;
    // Event 8 takes the camera off the list, even while it is upgrading.
    removed.event = 8;
    removed.serial = "C2";
    settings->fireFromDeviceThread(removed);
    AccessoriesAdvSettingAlertModel noSerial;
    noSerial.event = 3;
    settings->fireFromDeviceThread(noSerial);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(rows(), Serials{"C1"});
    EXPECT_TRUE(LogCapture::instance().contains("serial is empty, return", "Error"));
}

TEST_F(AdminHome, FactoryResetHappensOnlyAfterThePassedCheck)
{
    world.viewModel->setAdminActivationCode("ABCD1234efgh5678");
    // C1 and C2 are at the two statuses that allow a reset. C3 stays unchecked, and must not
    // appear among the writes.
    start({2, 3, 1});
    check("C1");
    check("C2");
    ASSERT_TRUE(page->resetEnabled());
    page->factoryResetButtonClicked();
    ASSERT_EQ(world.factory->dialogs.size(), 1u);
    EXPECT_EQ(world.factory->dialogs[0].file, "AdminActivation.qml");
    // The test drives the dialog's own controller in place of the QML; the cast gives null if the
    // page handed over another type.
    auto* activation = qobject_cast<AdminActivationController*>(world.factory->dialogs[0].controller.data());
    ASSERT_NE(activation, nullptr);
    EXPECT_TRUE(activation->verificationMode());
    QWindow* window = world.factory->windows.back().get();

    activation->setActivationCode("ABCD1234efgh5670");
    activation->primaryButtonClicked();
    // The second press shows that a failed try neither closes the dialog nor lets a repeat
    // through.
    activation->primaryButtonClicked();
    EXPECT_TRUE(writesOf("Admin.Reset", "").empty());
    EXPECT_TRUE(window->isVisible()) << "the dialog stays for another try";
    EXPECT_TRUE(page->resetEnabled());

    activation->setActivationCode("ABCD1234efgh5678");
    activation->primaryButtonClicked();
    // One accepted code resets both checked cameras, and the actions go off as they do after the
    // other requests.
    EXPECT_EQ(writesOf("Admin.Reset", ""), (Serials{"C1", "C2"}));
    EXPECT_EQ(settings->settingWrites().back().second.values.front().kind, 3);
    EXPECT_EQ(actions(), std::make_tuple(false, false, false));
    EXPECT_FALSE(window->isVisible());
}

} // namespace

// The multi-device upgrade view model over a fake core and a manual clock: offers becoming a
// prompt, the alert window's selection, progress and results, the countdown, the menu, and the
// view model entered from device, timer and GUI threads at once.

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include "testing/Eventually.h"
#include "testing/LogCapture.h"
#include "testing/ViewModelRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace holmar::viewModels;
using namespace std::chrono_literals;
using testing_support::FakeAccessoriesManager;
using testing_support::ViewModelRig;
using Event = events::AccessoriesMultiUpdateEvent;

// The core's multi-upgrade event codes as this view model reads them.
namespace Ev {
// Built from bare numbers, so a renumbered enumeration makes these tests fail. Two names differ
// from the log's: eventName() calls code 9 "DeviceUpgrading" and code 11 "UpgradeIndicator".
constexpr Event Available = Event(2);
constexpr Event InProgress = Event(3);
constexpr Event Rebooting = Event(4);
constexpr Event Successful = Event(5);
constexpr Event Failed = Event(6);
constexpr Event Interrupted = Event(7);
constexpr Event Removed = Event(8);
constexpr Event Busy = Event(9);
constexpr Event Close = Event(10);
constexpr Event UserRequest = Event(11);
constexpr Event LocalCanceled = Event(16);
} // namespace Ev

// Writes every notification as one line, so a test reads what the windows were told, in order.
class WindowRecorder : public IAccessoriesMultiUpgradeViewModelCallback {
public:
    // Line and model are stored under one lock, so a reader never sees one without the other.
    // add() cannot be used here because it would lock the same non-recursive mutex again.
    void onPreAlertModelChanged(AccessoriesMultiUpgPreAlertModel model) override
    {
        std::lock_guard lock(mutex);
        lines.push_back("prompt " + model.accToUpgTitleText);
        prompt = std::move(model);
    }
    void onPreAlertTitleChanged(std::string title) override { add("title " + title); }
    void onPreAlertUpgPercentageChanged(int32_t percentage) override { add("percentage " + std::to_string(percentage)); }
    void onPreAlertClosed() override { add("prompt closed"); }
    void onAlertModelChanged(AccessoriesMultiUpgAlertModel model) override
    {
        std::lock_guard lock(mutex);
        lines.push_back("alert " + std::to_string(model.items.size()));
        alert = std::move(model);
    }
    void onAlertClosed() override { add("alert closed"); }
    void onAddUpgAlertItem(AccessoriesMultiUpgAlertItem item) override { add("add " + item.serial); }
    void onDelUpgAlertItem(std::string serial) override { add("del " + serial); }
    void onUpdateAlertItem(AccessoriesMultiUpgAlertItem item) override
    {
        std::lock_guard lock(mutex);
        // The line is put together before the item is moved into the map. rows keeps the latest
        // state of each serial and is not emptied by take().
        lines.push_back("row " + item.serial + " " + item.upgradeSubtitleText);
        rows[item.serial] = std::move(item);
    }
    void onAlertBannerChanged(AccessoriesMultiUpgBanner banner) override { add("banner " + banner.text); }
    void onAlertSelDeselBtnChanged(AccessoriesMultiUpgButton button) override
    {
        add("seldesel " + button.text + (button.visible ? "" : " hidden"));
    }
    // Only the enable flag is written out, not visibility. A continue button that was hidden for
    // the running upgrade therefore still reads "continue #425".
    void onAlertContinueBtnChanged(AccessoriesMultiUpgButton button) override
    {
        add("continue " + button.text + (button.enable ? "" : " disabled"));
    }

    // Hands over the lines and leaves the list empty, so the next call returns only what happened
    // since. The stored prompt, alert and rows stay.
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    std::vector<std::string> seen()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    bool saw(const std::string& line)
    {
        const auto all = seen();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    std::mutex mutex;
    std::vector<std::string> lines;                          // guarded by mutex
    AccessoriesMultiUpgPreAlertModel prompt;                 // guarded by mutex
    AccessoriesMultiUpgAlertModel alert;                     // guarded by mutex
    std::map<std::string, AccessoriesMultiUpgAlertItem> rows; // guarded by mutex

private:
    void add(std::string line)
    {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
    }
};

// The defaults describe a wired accessory that can be upgraded at once. Tests spell out just the
// leading fields they need, and reports that follow an offer often give no more than the serial.
struct Offer {
    std::string serial;
    std::string model = "Varen 470";
    bool wired = true;
    bool btHid = false;
    std::string version = "2.0";
    int32_t minutes = 5;
};

accessories_multi_upgrade recordOf(const Offer& offer, int32_t percentage = 0)
{
    accessories_multi_upgrade record;
    record.serial = offer.serial;
    record.model = offer.model;
    record.version = offer.version;
    record.color = "white";
    record.is_connected_by_wire = offer.wired;
    record.bt_hid_upgradable = offer.btHid;
    // The minutes travel in product_code, from which the banner's estimate is expected: 5 here
    // appears as "#398:5".
    record.product_code = offer.minutes;
    record.percentage = percentage;
    return record;
}

class MultiUpgradeTest : public ::testing::Test {
protected:
    MultiUpgradeTest()
    {
        // Toasts are switched on before any offer, because with them off each offer is declined at
        // once. The calls recorded during set-up are dropped last, so a test sees only its own.
        preferences = std::make_shared<ApplicationConfigureViewModel>(rig.frameworkHandle());
        preferences->setAccessoriesUpdateToastEnabled(true);
        viewModel = std::make_shared<AccessoriesMultiUpgradeViewModel>(rig.frameworkHandle(), preferences);
        viewModel->initialize();
        viewModel->registerCallback(windows);
        rig.accessories->clearCalls();
    }

    // As the core does: on its own thread.
    void fire(Event event, const Offer& offer, int32_t percentage = 0)
    {
        // The lambda borrows event and record by reference, so fireOnThread() must have finished
        // running it when it returns. The checks that directly follow a fire() need that too.
        const auto record = recordOf(offer, percentage);
        FakeAccessoriesManager::fireOnThread([&] { rig.accessories->mMultiUpgradeEvent->fire(event, record); });
    }
    void offer(const Offer& offered) { fire(Ev::Available, offered); }

    std::vector<std::string> firmwareCalls()
    {
        std::vector<std::string> calls;
        for (const auto& call : rig.accessories->calls()) {
            // Prefixes are compared because serial and action follow the name in the same string.
            // Other calls to the core are ignored and the order is kept.
            if (call.rfind("doAccessoriesFirmwareUpdate", 0) == 0 || call.rfind("accessoriesUpgrade", 0) == 0 ||
                call == "sendUpgAvailable") {
                calls.push_back(call);
            }
        }
        return calls;
    }

    // A set leaves the row order out of the comparison, which makes it directly comparable with
    // entrySerials().
    std::set<std::string> rowSerials()
    {
        std::set<std::string> serials;
        for (const auto& row : viewModel->alertModel().items) {
            serials.insert(row.serial);
        }
        return serials;
    }
    std::set<std::string> entrySerials()
    {
        std::set<std::string> serials;
        for (const auto& [serial, entry] : viewModel->upgradeList().entries) {
            serials.insert(serial);
        }
        return serials;
    }

    // Both rows wired, the alert window open.
    void openAlertWith(const std::vector<Offer>& offers)
    {
        for (const auto& offered : offers) {
            offer(offered);
        }
        // In manual mode this leads from the prompt to the alert window without flashing anything.
        // What the offers caused is discarded afterwards, so expectations start from the open
        // alert.
        viewModel->startUpgrade();
        rig.accessories->clearCalls();
        windows->take();
    }

    // The listed ids are the texts with a placeholder; they read "#366:5" after substitution,
    // while others read like "#380". The rig is declared first and is therefore destroyed after
    // the view model that uses it.
    ViewModelRig rig{{366, 367, 387, 388, 397, 398}};
    std::shared_ptr<ApplicationConfigureViewModel> preferences;
    std::shared_ptr<AccessoriesMultiUpgradeViewModel> viewModel;
    std::shared_ptr<WindowRecorder> windows = std::make_shared<WindowRecorder>();
};

// A is wired, C can go over Bluetooth, and B can do neither. The mixture shows the USB banner and
// still enables the button, and the start then drops B from rows and entries alike.
TEST_F(MultiUpgradeTest, ManualPromptThenStartDropsAccessoriesThatNeedUsbAndOpensTheAlert)
{
    offer({"A", "Varen 461 MS"});
    offer({"B", "Varen 470", false, false});
    offer({"C", "Q&L Varen 610", false, true});
    {
        // The inner scope gives the mutex back before take() and startUpgrade(), both of which end
        // up locking it in the recorder.
        std::lock_guard lock(windows->mutex);
        const auto& prompt = windows->prompt;
        EXPECT_EQ(prompt.accToUpgTitleText, "#380");
        // The list ends with a comma and text 427 because there are three names. The third keeps
        // its form since it does not begin with the brand.
        EXPECT_EQ(prompt.accToUpgSubtitleText, "Varen Headset 461 MS, Varen Headset 470,#427Q&L Varen 610");
        EXPECT_EQ(prompt.accToUpgImage, "accessory-multiple-avatar");
        EXPECT_TRUE(prompt.banner.visible);
        EXPECT_EQ(prompt.banner.text, "#381");
        EXPECT_EQ(prompt.primaryBtn.text, "#425");
        EXPECT_TRUE(prompt.primaryBtn.enable);
        ASSERT_EQ(prompt.menuInfoList.size(), 2u);
        EXPECT_EQ(prompt.menuInfoList[1].type, PreAlertMenuActionType::DoNotRemindAgain);
        EXPECT_EQ(prompt.secondaryBtn.text, "#377");
    }
    windows->take();
    viewModel->startUpgrade();
    // The prompt has to disappear before the alert is announced with its two remaining rows.
    EXPECT_EQ(windows->take(), (std::vector<std::string>{"prompt closed", "alert 2"}));
    EXPECT_EQ(rowSerials(), (std::set<std::string>{"A", "C"}));
    EXPECT_EQ(entrySerials(), rowSerials());
    std::lock_guard lock(windows->mutex);
    const auto& alert = windows->alert;
    EXPECT_EQ(alert.items[0].upgradeSubtitleText, "#387:2.0");
    EXPECT_TRUE(alert.items[0].showIsChecked);
    // Both rows are checked and take 5 minutes each, and the banner shows the longer time, not 10.
    EXPECT_EQ(alert.banner.text, "#398:5");
    EXPECT_EQ(alert.selDeselBtn.text, "#365");
    EXPECT_EQ(alert.continueBtn.text, "#425");
    EXPECT_TRUE(firmwareCalls().empty());
}

TEST_F(MultiUpgradeTest, UncheckedRowIsDeclinedAndTheCheckedOneStarted)
{
    openAlertWith({{"A", "Varen 461"}, {"B", "Varen 470"}});
    viewModel->selectAccessory("B", false);
    // A is still checked, so the label stays #365, while the banner changes from the plural text
    // 398 to 397.
    EXPECT_EQ(windows->take(), (std::vector<std::string>{"row B #387:2.0", "seldesel #365", "banner #397:5",
                                                         "continue #425"}));
    viewModel->upgradeSelectedAccessories();
    // The core hears first that a batch begins, then about each accessory. The unchecked one needs
    // an explicit decline and is not simply left out.
    EXPECT_EQ(firmwareCalls(), (std::vector<std::string>{"accessoriesUpgradeProcessStarted",
                                                         "doAccessoriesFirmwareUpdate A start",
                                                         "doAccessoriesFirmwareUpdate B decline"}));
    // B leaves the window before the running state is shown, so the banner already uses the
    // single-accessory text 400.
    EXPECT_EQ(windows->take(), (std::vector<std::string>{"del B", "seldesel #365 hidden", "banner #400",
                                                         "continue #425"}));
    EXPECT_EQ(rowSerials(), std::set<std::string>{"A"});
    EXPECT_EQ(entrySerials(), rowSerials());
    EXPECT_TRUE(viewModel->isUpgradeInProgress());
}

TEST_F(MultiUpgradeTest, ResultsAreRecountedIntoTheBatchOutcome)
{
    struct Case {
        const char* what;
        Event first, second;
        std::string banner, button;
    };
    // One failure is enough for the failed banner, whichever of the two comes first. A removal
    // during the run counts as a failure and keeps its row: 407 is the text for more than one.
    const Case cases[] = {
        {"success and failure", Ev::Successful, Ev::Failed, "banner #407", "continue #423"},
        {"busy and success", Ev::Busy, Ev::Successful, "banner #407", "continue #423"},
        {"both succeed", Ev::Successful, Ev::Successful, "banner #403", "continue #424"},
        {"interrupted and removed", Ev::Interrupted, Ev::Removed, "banner #407", "continue #423"},
    };
    for (const Case& c : cases) {
        openAlertWith({{"A", "Varen 461"}, {"B", "Varen 470"}});
        viewModel->upgradeSelectedAccessories();
        fire(Ev::InProgress, {"A"}, 30);
        fire(Ev::InProgress, {"B"}, 20);
        windows->take();
        fire(c.first, {"A"}, 100);
        // One result alone does not end the batch, since B is still being flashed.
        EXPECT_TRUE(viewModel->isUpgradeInProgress()) << c.what;
        fire(c.second, {"B"}, 100);
        const auto lines = windows->take();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.banner), lines.end()) << c.what;
        // The continue button is the last of the three batch notices, so it closes the list.
        EXPECT_EQ(lines.back(), c.button) << c.what;
        EXPECT_FALSE(viewModel->isUpgradeInProgress()) << c.what;
        // Success and failure are final: later reports for the accessory are dropped.
        fire(Ev::InProgress, {"B"}, 50);
        EXPECT_TRUE(windows->take().empty()) << c.what;
        // The view model is reused for the next case, which needs an empty session to begin with.
        viewModel->upgradeSelectedAccessories(); // "Done"/"OK" closes
        EXPECT_TRUE(rowSerials().empty());
    }
    openAlertWith({{"A", "Varen 461"}, {"B", "Varen 470"}});
    viewModel->upgradeSelectedAccessories();
    fire(Ev::Successful, {"A"}, 100);
    fire(Ev::Busy, {"B"}, 100);
    // With two rows Fail and DeviceBusyFail share banner 407, so the outcome is read from the
    // status. A success next to a busy device counts as busy.
    EXPECT_EQ(viewModel->upgradeList().status, AccMultiUpgStatus::DeviceBusyFail);
}

// In automatic mode there is no alert window: startUpgrade() flashes the rows at once and the
// prompt itself shows progress and result.
TEST_F(MultiUpgradeTest, AutomaticFailurePromptListsOnlyWhatDidNotSucceed)
{
    preferences->setAccessoriesAutoUpdateEnabled(true);
    offer({"A", "Varen 461"});
    offer({"B", "Varen 470"});
    offer({"C", "Varen 462", false, false}); // not reachable: automatic mode leaves it out
    EXPECT_EQ(rowSerials(), (std::set<std::string>{"A", "B"}));
    viewModel->startUpgrade();
    EXPECT_EQ(firmwareCalls(), (std::vector<std::string>{"accessoriesUpgradeProcessStarted",
                                                         "doAccessoriesFirmwareUpdate A start",
                                                         "doAccessoriesFirmwareUpdate B start"}));
    fire(Ev::InProgress, {"A"}, 40);
    fire(Ev::InProgress, {"B"}, 10);
    fire(Ev::InProgress, {"A"}, 60);
    fire(Ev::InProgress, {"B"}, 30);
    fire(Ev::InProgress, {"B"}, 20);
    // The prompt follows the slowest accessory and never goes back.
    std::vector<std::string> progress;
    for (const auto& line : windows->seen()) {
        if (line.rfind("percentage", 0) == 0) {
            progress.push_back(line);
        }
    }
    // A at 40 announces nothing while B has not reported. B at 10 gives 10, A at 60 leaves the
    // minimum unchanged, B at 30 gives 30, and B falling to 20 is dropped.
    EXPECT_EQ(progress, (std::vector<std::string>{"percentage 10", "percentage 30"}));
    fire(Ev::Successful, {"A"}, 100);
    fire(Ev::Failed, {"B"}, 100);
    std::lock_guard lock(windows->mutex);
    // A succeeded and is erased from the rows, so the title, subtitle and banner all speak of one
    // accessory.
    EXPECT_EQ(windows->prompt.accToUpgTitleText, "#371");
    EXPECT_EQ(windows->prompt.accToUpgSubtitleText, "Varen Headset 470");
    EXPECT_EQ(windows->prompt.banner.text, "#373");
    EXPECT_EQ(windows->prompt.primaryBtn.text, "#423");
    EXPECT_FALSE(windows->prompt.secondaryBtn.visible);
}

// A is unchecked when B disappears. As the only row left it must come back checked and without a
// box, or nothing could be continued.
TEST_F(MultiUpgradeTest, RemovingRowsInTheAlertKeepsTheLastCheckedAndClosesWhenEmpty)
{
    openAlertWith({{"A", "Varen 461"}, {"B", "Varen 470"}});
    viewModel->selectAccessory("A", false);
    windows->take();
    fire(Ev::Removed, {"B"});
    {
        const auto lines = windows->take();
        // Batch notices follow these two lines, so only the beginning is compared. The assertion
        // stops the test before an index could run past the end.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "del B");
        EXPECT_EQ(lines[1], "row A #387:2.0");
        std::lock_guard lock(windows->mutex);
        EXPECT_TRUE(windows->rows["A"].isChecked);
        EXPECT_FALSE(windows->rows["A"].showIsChecked);
    }
    fire(Ev::LocalCanceled, {"A"});
    EXPECT_EQ(windows->take(), (std::vector<std::string>{"del A", "prompt closed", "alert closed"}));
    // The list covers both removals: neither accessory is declined, and the core is told once that
    // the process is over.
    EXPECT_EQ(firmwareCalls(), std::vector<std::string>{"accessoriesUpgradeProcessFinished"});
    EXPECT_TRUE(rowSerials().empty());
    EXPECT_TRUE(entrySerials().empty());
}

TEST_F(MultiUpgradeTest, ToggleSelectAllChecksAllWhenNoneIsCheckedElseUnchecksAll)
{
    openAlertWith({{"A", "Varen 461"}, {"B", "Varen 470"}, {"C", "Varen 462"}});
    viewModel->selectAccessory("A", false);
    // B and C are still checked, so the first toggle clears everything and does not complete the
    // selection. Only the second one, starting from none, checks all three.
    viewModel->toggleSelectAll();
    for (const auto& row : viewModel->alertModel().items) {
        EXPECT_FALSE(row.isChecked) << row.serial;
    }
    EXPECT_EQ(viewModel->alertModel().selDeselBtn.text, "#364");
    EXPECT_FALSE(viewModel->alertModel().continueBtn.enable);
    viewModel->toggleSelectAll();
    for (const auto& row : viewModel->alertModel().items) {
        EXPECT_TRUE(row.isChecked) << row.serial;
    }
    EXPECT_EQ(viewModel->alertModel().selDeselBtn.text, "#365");
    EXPECT_TRUE(viewModel->alertModel().continueBtn.enable);
}

TEST_F(MultiUpgradeTest, PercentageOnlyForAnAccessoryBeingFlashed)
{
    openAlertWith({{"A", "Varen 461"}, {"B", "Varen Vistora 4K"}});
    viewModel->upgradeSelectedAccessories();
    // Starting is not enough for a percentage: until the core's first progress report the answer
    // remains -1.
    EXPECT_EQ(viewModel->getUpgradePercentage("A"), -1);
    fire(Ev::InProgress, {"A"}, 42);
    fire(Ev::Rebooting, {"B"}, 10);
    EXPECT_EQ(viewModel->getUpgradePercentage("A"), 42);
    // B's report carried 10, but a rebooting accessory is not being flashed, so the number is
    // withheld. The batch as a whole still counts as in progress.
    EXPECT_EQ(viewModel->getUpgradePercentage("B"), -1);
    EXPECT_EQ(viewModel->getUpgradePercentage("nobody"), -1);
    EXPECT_TRUE(viewModel->isUpgradeInProgress());
}

// Neither Vistora name contains "Camera", so the camera text 354 for B and C can only come from
// the catalogue's answer.
TEST_F(MultiUpgradeTest, RebootingRowSaysCameraForCatalogueCamerasAndHeadsetOtherwise)
{
    openAlertWith({{"A", "Varen 461"}, {"B", "Varen Vistora 4K"}, {"C", "Varen Halvo Vistora"}});
    viewModel->upgradeSelectedAccessories();
    windows->take();
    fire(Ev::Rebooting, {"A"}, 5);
    fire(Ev::Rebooting, {"B"}, 5);
    fire(Ev::Rebooting, {"C"}, 5);
    // A reboot changes only the row, so no banner or button notice appears between these lines.
    EXPECT_EQ(windows->take(), (std::vector<std::string>{"row A #353", "row B #354", "row C #354"}));
}

TEST_F(MultiUpgradeTest, CountdownOnTheManualClockStartsEveryRowOnceAtFiveMinutes)
{
    preferences->setAccessoriesAutoUpdateEnabled(true);
    offer({"A", "Varen 461"});
    rig.timers->advance(10s);
    offer({"B", "Varen 470", false, true});
    {
        std::lock_guard lock(windows->mutex);
        // Ten seconds after the first offer the prompt still says five minutes, because the title
        // does not move every second at this stage.
        EXPECT_EQ(windows->prompt.accToUpgTitleText, "#366:5");
        EXPECT_EQ(windows->prompt.primaryBtn.text, "#374");
        EXPECT_EQ(windows->prompt.menuInfoList.at(1).type, PreAlertMenuActionType::DisableAutoUpdate);
    }
    windows->take();
    rig.timers->advance(230s); // 240 s after the first offer
    // Up to the last minute only the whole minutes are told. At 240 s exactly 60 seconds are left,
    // and no title is expected for that moment.
    EXPECT_EQ(windows->take(), (std::vector<std::string>{"title #366:4", "title #366:3", "title #366:2"}));
    rig.timers->advance(1s);
    EXPECT_EQ(windows->take(), std::vector<std::string>{"title #367:59"});
    rig.timers->advance(58s);
    EXPECT_TRUE(firmwareCalls().empty());
    EXPECT_EQ(windows->take().back(), "title #367:1");
    // 10 + 230 + 1 + 58 + 1 makes 300 seconds since the first offer. The second offer joined the
    // running countdown and did not start it again.
    rig.timers->advance(1s);
    EXPECT_EQ(firmwareCalls(), (std::vector<std::string>{"accessoriesUpgradeProcessStarted",
                                                         "doAccessoriesFirmwareUpdate A start",
                                                         "doAccessoriesFirmwareUpdate B start"}));
    const auto lines = windows->take();
    EXPECT_EQ(lines.front(), "title #367:0");
    // Once running, the prompt uses the names as its title, joined by text 427 alone because there
    // are two.
    EXPECT_EQ(lines.back(), "prompt Varen Headset 461#427Varen Headset 470");
    // Nothing is left to tick.
    rig.timers->advance(1h);
    EXPECT_EQ(firmwareCalls().size(), 3u);
    EXPECT_TRUE(rig.timers->timers().empty());
}

TEST_F(MultiUpgradeTest, RemindLaterDeclinesOffersForFourHoursThenAsksAgain)
{
    offer({"A", "Varen 461"});
    viewModel->onPreAlertMenuAction(PreAlertMenuActionType::RemindLater);
    // Here the decline comes before the end of the process; for an offer that arrives during the
    // waiting time, further down, the order is the reverse.
    EXPECT_EQ(firmwareCalls(), (std::vector<std::string>{"doAccessoriesFirmwareUpdate A decline",
                                                         "accessoriesUpgradeProcessFinished"}));
    rig.accessories->clearCalls();
    // A reset in between keeps the reminder.
    viewModel->closeUpgradeSession();
    // One millisecond short of four hours the offer is still turned down, which fixes the limit
    // from below. The last millisecond is added after that check.
    rig.timers->advance(4h - 1ms);
    offer({"A", "Varen 461"});
    EXPECT_EQ(firmwareCalls(), (std::vector<std::string>{"accessoriesUpgradeProcessFinished",
                                                         "doAccessoriesFirmwareUpdate A decline"}));
    EXPECT_TRUE(rowSerials().empty());
    rig.accessories->clearCalls();
    rig.timers->advance(1ms);
    // When the time is up the view model asks the core to announce its upgrades again. The offer
    // itself is then fired by the test.
    EXPECT_EQ(firmwareCalls(), std::vector<std::string>{"sendUpgAvailable"});
    offer({"A", "Varen 461"});
    EXPECT_EQ(rowSerials(), std::set<std::string>{"A"});
}

TEST_F(MultiUpgradeTest, PromptsSwitchedOffDeclineTheOfferAtOnce)
{
    preferences->setAccessoriesUpdateToastEnabled(false);
    offer({"A", "Varen 461"});
    EXPECT_EQ(firmwareCalls(), (std::vector<std::string>{"doAccessoriesFirmwareUpdate A decline",
                                                         "accessoriesUpgradeProcessFinished"}));
    // Both closing notices are sent although no window had been opened for this offer.
    EXPECT_EQ(windows->take(), (std::vector<std::string>{"prompt closed", "alert closed"}));
    EXPECT_TRUE(rowSerials().empty());
    EXPECT_TRUE(entrySerials().empty());
}

TEST_F(MultiUpgradeTest, SkippedVersionIsDeclinedAndOtherVersionsOffered)
{
    // The skip applies to one model together with one version. Version 2.0 is declined without any
    // window notice or end of the process, and 2.1 is offered as usual.
    preferences->setAccessorySkipVersion("Varen 461", "2.0");
    offer({"A", "Varen 461"});
    EXPECT_EQ(firmwareCalls(), std::vector<std::string>{"doAccessoriesFirmwareUpdate A decline"});
    EXPECT_TRUE(windows->take().empty());
    offer({"A", "Varen 461", true, false, "2.1"});
    EXPECT_EQ(rowSerials(), std::set<std::string>{"A"});
}

TEST_F(MultiUpgradeTest, RepeatedOfferIsIgnoredUnlessItsWireFlagChanged)
{
    offer({"A", "Varen 461", false, false});
    {
        std::lock_guard lock(windows->mutex);
        EXPECT_TRUE(windows->prompt.banner.visible);
        EXPECT_FALSE(windows->prompt.primaryBtn.enable);
    }
    windows->take();
    // Only the Bluetooth flag differs from the first offer, and that does not count as a change,
    // so nobody is told.
    offer({"A", "Varen 461", false, true});
    EXPECT_TRUE(windows->take().empty());
    offer({"A", "Varen 461", true, false});
    EXPECT_EQ(windows->take(), std::vector<std::string>{"prompt #380"});
    std::lock_guard lock(windows->mutex);
    EXPECT_FALSE(windows->prompt.banner.visible);
    EXPECT_TRUE(windows->prompt.primaryBtn.enable);
    // The prompt has been updated twice by now. Two entries show that the menu is filled on the
    // first pass only.
    EXPECT_EQ(windows->prompt.menuInfoList.size(), 2u);
}

TEST_F(MultiUpgradeTest, DoNotRemindAgainStoresOneSkipKeyPerModel)
{
    offer({"A", "Varen 461 MS", true, false, "3.1"});
    offer({"B", "Varen 470", true, false, "7.0"});
    viewModel->onPreAlertMenuAction(PreAlertMenuActionType::DoNotRemindAgain);
    // The key uses the model as the core reports it, with dashes for spaces, and not the display
    // name with "Headset" in it. The value is the version to skip.
    EXPECT_EQ(rig.stored("accessory-skip-version-Varen-461-MS"), "3.1");
    EXPECT_EQ(rig.stored("accessory-skip-version-Varen-470"), "7.0");
    EXPECT_TRUE(rowSerials().empty());
}

TEST_F(MultiUpgradeTest, DisableAutoUpdateWritesThePreferenceAndCloses)
{
    preferences->setAccessoriesAutoUpdateEnabled(true);
    offer({"A", "Varen 461"});
    viewModel->onPreAlertMenuAction(PreAlertMenuActionType::DisableAutoUpdate);
    EXPECT_FALSE(preferences->getAccessoriesAutoUpdateEnabled());
    EXPECT_TRUE(rowSerials().empty());
    // Closing the session must also stop the countdown, otherwise the upgrade would start after
    // the user had turned automatic updates off.
    EXPECT_TRUE(rig.timers->timers().empty());
}

TEST_F(MultiUpgradeTest, CloseEventEndsTheBatchWithoutTellingTheCoreItFinished)
{
    offer({"A", "Varen 461"});
    windows->take();
    fire(Ev::Close, {"A"});
    EXPECT_EQ(windows->take(), (std::vector<std::string>{"prompt closed", "alert closed"}));
    // The offer is declined, but accessoriesUpgradeProcessFinished must not follow, since the
    // close came from the core itself.
    EXPECT_EQ(firmwareCalls(), std::vector<std::string>{"doAccessoriesFirmwareUpdate A decline"});
}

// A request from the user overrides the automatic mode: the countdown ends, the offer already
// waiting is kept, and the alert opens with both accessories.
TEST_F(MultiUpgradeTest, UserRequestOpensTheAlertInManualMode)
{
    preferences->setAccessoriesAutoUpdateEnabled(true);
    offer({"A", "Varen 461"});
    fire(Ev::UserRequest, {"B", "Varen 470"});
    EXPECT_EQ(viewModel->upgradeList().status, AccMultiUpgStatus::Available);
    EXPECT_EQ(rowSerials(), (std::set<std::string>{"A", "B"}));
    EXPECT_TRUE(rig.timers->timers().empty());
    // Once running, a request is refused.
    viewModel->upgradeSelectedAccessories();
    auto& log = testing_support::LogCapture::instance();
    // The capture is a shared instance, so earlier lines are dropped before counting. The 3 in the
    // expected message is the running status, "InProgress" in statusName().
    log.clear();
    fire(Ev::UserRequest, {"C", "Varen 462"});
    EXPECT_EQ(log.count("Status incorrect: 3", "Error"), 1u);
    EXPECT_EQ(rowSerials(), (std::set<std::string>{"A", "B"}));
}

TEST_F(MultiUpgradeTest, DelegateEntryAndTimersAreInertOnceTheViewModelIsGone)
{
    preferences->setAccessoriesAutoUpdateEnabled(true);
    offer({"A", "Varen 461"});
    rig.accessories->clearCalls();
    // The fixture holds the only reference in this test, so this destroys the view model. The ten
    // minutes that follow are longer than the five-minute countdown that was running.
    viewModel.reset();
    rig.timers->advance(10min);
    fire(Ev::Available, {"B"});
    EXPECT_TRUE(firmwareCalls().empty());
    EXPECT_EQ(rig.accessories->mMultiUpgradeEvent->size(), 0u);
}

// Device events, timer ticks and user actions at once (the race detector runs this): the rows and
// the entries stay the same set of serials.
TEST_F(MultiUpgradeTest, ThreeThreadsKeepRowsAndEntriesTogether)
{
    preferences->setAccessoriesAutoUpdateEnabled(false);
    constexpr int rounds = 150;
    std::atomic<bool> stop{false};
    std::thread device([&] {
        for (int i = 0; i < rounds; ++i) {
            // Five serials against six events share no common factor, so each pairing comes up
            // once in 30 rounds and five times in 150.
            const Offer offered{"S" + std::to_string(i % 5), i % 2 ? "Varen 470" : "Varen Vistora 4K", i % 3 != 0};
            const Event events[] = {Ev::Available, Ev::InProgress, Ev::Rebooting,
                                    Ev::Successful, Ev::Removed, Ev::UserRequest};
            rig.accessories->mMultiUpgradeEvent->fire(events[i % 6], recordOf(offered, i % 100));
        }
    });
    std::thread ticks([&] {
        // The clock keeps moving until both other threads are done, so the ticks overlap with the
        // whole of their work.
        while (!stop.load()) {
            rig.timers->advance(7s);
            std::this_thread::yield();
        }
    });
    std::thread user([&] {
        for (int i = 0; i < rounds; ++i) {
            switch (i % 5) {
            case 0:
                viewModel->startUpgrade();
                break;
            case 1:
                // i % 5 is 1 in this branch, so it is S1 each time, checked on even rounds and
                // unchecked on odd ones.
                viewModel->selectAccessory("S" + std::to_string(i % 5), i % 2 == 0);
                break;
            case 2:
                viewModel->toggleSelectAll();
                break;
            case 3:
                viewModel->upgradeSelectedAccessories();
                break;
            default:
                viewModel->getUpgradePercentage("S1");
                break;
            }
        }
    });
    device.join();
    user.join();
    stop = true;
    ticks.join();
    // Compared only after all threads have ended, because the two sets are read by separate calls
    // and a change in between would make them differ. Their content depends on the interleaving,
    // so only equality is asked for.
    EXPECT_EQ(rowSerials(), entrySerials());
}

// A core that fires the delegate from its own thread while holding the lock that its
// doAccessoriesFirmwareUpdate also takes, against a user starting upgrades: the view model never
// calls the core under its own lock, so neither side waits for the other for good.
TEST_F(MultiUpgradeTest, CoreFiringUnderItsLockDoesNotDeadlockAgainstTheUser)
{
    constexpr int rounds = 200;
    std::atomic<int> finished{0};
    std::thread core([&] {
        for (int i = 0; i < rounds; ++i) {
            // Held across both events. If the view model called the core under mMutex, this thread
            // would own cacheLock and wait for mMutex while the other owned mMutex and waited for
            // cacheLock.
            std::lock_guard held(rig.accessories->cacheLock);
            const Offer offered{"S" + std::to_string(i % 3)};
            rig.accessories->mMultiUpgradeEvent->fire(Ev::Available, recordOf(offered));
            rig.accessories->mMultiUpgradeEvent->fire(Ev::InProgress, recordOf(offered, i % 100));
        }
        ++finished;
    });
    std::thread gui([&] {
        for (int i = 0; i < rounds; ++i) {
            viewModel->startUpgrade();
            viewModel->upgradeSelectedAccessories();
            viewModel->closeUpgradeSession();
        }
        ++finished;
    });
    // Joining a stuck thread would never return, so the counter is polled instead. On a timeout
    // the process is aborted, because leaving the test would destroy threads that are still
    // joinable.
    if (!testing_support::eventually([&] { return finished.load() == 2; })) {
        ADD_FAILURE() << "the core and the user are waiting for each other";
        std::abort();
    }
    core.join();
    gui.join();
    EXPECT_EQ(rowSerials(), entrySerials());
}

TEST(MultiUpgradeFactory, HandsOutOneInstanceSubscribedOnce)
{
    ViewModelRig rig;
    rig.framework->initialize();
    const auto factory = rig.framework->getViewModelFactory();
    const auto first = factory->getAccessoriesMultiUpgradeViewModel();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, factory->getAccessoriesMultiUpgradeViewModel());
    // The second request must not subscribe again, or each event from the core would be handled
    // twice.
    EXPECT_EQ(rig.accessories->mMultiUpgradeEvent->size(), 1u);
}

} // namespace

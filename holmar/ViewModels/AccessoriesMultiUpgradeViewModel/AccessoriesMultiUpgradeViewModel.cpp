/*
 * Turns accessory upgrade events and user actions into changes of one batch, kept as alert rows
 * and matching entries under the same serials. Public calls that change the batch pass a step to
 * run, which holds mMutex while the step edits state and queues effects, then performs those
 * effects in order once the mutex is free. Events arrive through a delegate that initialize
 * registers, so initialize has to be called before the core can drive the batch. Queued closures
 * must own copies of what they need, because rows and entries can be gone by the time they run.
 */
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeViewModel.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringTemplate.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/MultiUpgradePresentation.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/MultiUpgradeSteps.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/AccessoriesHandle.h"
#include "holmar/ViewModels/ProcessWideInstance.h"

#include <algorithm>
#include <utility>

namespace holmar::viewModels {

namespace {

using Status = AccMultiUpgStatus;

// Turns a null from the factory into an exception, so the constructor that relies on it does not
// store an empty pointer that would fail only at first use.
std::shared_ptr<IApplicationConfigureViewModel> preferencesOf(const dovra::handle<IHolmarFramework>& framework)
{
    auto preferences = framework.lock()->getApplicationConfigureViewModel();
    if (!preferences) {
        // Made before the framework's factory, or after the preferences could no longer be made.
        throw dovra::expired_reference_exception("IApplicationConfigureViewModel");
    }
    return preferences;
}

} // namespace

std::shared_ptr<IAccessoriesMultiUpgradeViewModel> AccessoriesMultiUpgradeViewModel::getInstance(
    const dovra::handle<IHolmarFramework>& framework)
{
    static ProcessWideInstance<AccessoriesMultiUpgradeViewModel> instance;
    return instance.get(framework);
}

// The preferences are fetched before the other constructor starts, so a throw here leaves no
// half-built view model behind.
AccessoriesMultiUpgradeViewModel::AccessoriesMultiUpgradeViewModel(const dovra::handle<IHolmarFramework>& framework)
    : AccessoriesMultiUpgradeViewModel(framework, preferencesOf(framework))
{
}

AccessoriesMultiUpgradeViewModel::AccessoriesMultiUpgradeViewModel(
    const dovra::handle<IHolmarFramework>& framework, std::shared_ptr<IApplicationConfigureViewModel> preferences)
    : mApplicationConfigureViewModel(std::move(preferences))
{
    // The strong pointers to the framework and the core last only for this constructor. The
    // members keep handles, which are locked again at each use, so the view model does not prolong
    // the life of either.
    const std::shared_ptr<IHolmarFramework> holmar = framework.lock();
    mCoreFramework = holmar->getCoreFramework();
    mResourceLoader = holmar->getResourceLoader();
    const std::shared_ptr<ICoreFramework> core = mCoreFramework.lock();
    mAccessoriesManager = accessoriesHandle(*core);
    mTimerManager = core->getTimerManager();
}

AccessoriesMultiUpgradeViewModel::~AccessoriesMultiUpgradeViewModel() = default;

// Plumbing.

void AccessoriesMultiUpgradeViewModel::perform(Effects& effects)
{
    // Runs without mMutex, in the order the step queued the effects. An effect that throws ends
    // the loop, and those after it are not performed.
    for (const auto& effect : effects) {
        effect();
    }
}

std::shared_ptr<accessories::IAccessoriesManager> AccessoriesMultiUpgradeViewModel::accessories() const
{
    return mAccessoriesManager.lock();
}

std::shared_ptr<IResourceLoader> AccessoriesMultiUpgradeViewModel::texts() const
{
    return mResourceLoader.lock();
}

std::string AccessoriesMultiUpgradeViewModel::text(int id) const
{
    return texts()->getLocalizedString(id);
}

std::shared_ptr<ITimerManager> AccessoriesMultiUpgradeViewModel::timers() const
{
    // Gives null once the timer manager is gone, so callers have to test the result before they
    // make a timer.
    return mTimerManager.lock();
}

// Queues the call; listeners hear nothing until perform runs. Since the mutex is free by then,
// call should carry copies of the values it reports and not read the models.
void AccessoriesMultiUpgradeViewModel::notify(Effects& effects,
                                              std::function<void(IAccessoriesMultiUpgradeViewModelCallback&)> call)
{
    effects.push_back([this, call = std::move(call)] {
        fireNotification([&call](const std::shared_ptr<IAccessoriesMultiUpgradeViewModelCallback>& listener) {
            call(*listener);
        });
    });
}

// Makes the same core call as startAccessory, with true as the last argument where that one passes
// false. Model and serial are captured by value, since callers may erase the row before the effect
// runs.
void AccessoriesMultiUpgradeViewModel::decline(Effects& effects, const std::string& model, const std::string& serial)
{
    effects.push_back([this, model, serial] { accessories()->doAccessoriesFirmwareUpdate("", "", model, serial, true); });
}

void AccessoriesMultiUpgradeViewModel::startAccessory(Effects& effects, const std::string& model,
                                                      const std::string& serial)
{
    effects.push_back(
        [this, model, serial] { accessories()->doAccessoriesFirmwareUpdate("", "", model, serial, false); });
}

// The probe row carries only a serial, which is enough because rows compare by serial alone. The
// iterator is end() for an unknown serial and must not be kept across an insertion or erasure in
// the rows.
std::vector<AccessoriesMultiUpgAlertItem>::iterator AccessoriesMultiUpgradeViewModel::findRow(const std::string& serial)
{
    return std::find(mAlertModel.items.begin(), mAlertModel.items.end(),
                     AccessoriesMultiUpgAlertItem(serial, {}, {}));
}

// Returns null for an unknown serial. The pointer stays good while other entries come and go, but
// not after this entry is erased or the list is reset.
AccessoryUpgradeEntry* AccessoriesMultiUpgradeViewModel::findEntry(const std::string& serial)
{
    const auto found = mUpgradeList.entries.find(serial);
    return found == mUpgradeList.entries.end() ? nullptr : &found->second;
}

// Erases from both containers so that their serials keep matching; an unknown serial changes
// nothing. The argument must not refer to the map's own key, which is destroyed by the first erase
// and read again by findRow.
void AccessoriesMultiUpgradeViewModel::eraseRow(const std::string& serial)
{
    mUpgradeList.entries.erase(serial);
    if (const auto row = findRow(serial); row != mAlertModel.items.end()) {
        mAlertModel.items.erase(row);
    }
}

// Interface.

void AccessoriesMultiUpgradeViewModel::initialize()
{
    // A second caller waits here until the first has finished, so it does not return before the
    // delegate is registered.
    std::lock_guard initializeLock(mInitializeMutex);
    if (mInitialized) {
        return;
    }
    DOVRA_LOG_DEBUG("AccessoriesMultiUpgradeViewModel initializing ...");
    using Manager = accessories::IAccessoriesManager;
    // shared_from_this needs an owning shared_ptr, so this registration cannot move into the
    // constructor. It is made without mMutex, because the core may be holding its own locks while
    // it fires the delegate.
    accessories()->mMultiUpgradeEvent->add(Manager::MultiUpgradeDelegate::entry_from_member_function(
        shared_from_this(), &AccessoriesMultiUpgradeViewModel::onAccessoriesMultiUpgradeEvent));
    // Set only after the delegate was added, so if that throws, a later call tries again.
    mInitialized = true;
    run([this](Effects& effects) { resetUpgradeState(effects); });
}

bool AccessoriesMultiUpgradeViewModel::getUpgradeDetails(const std::string& deviceId, std::string& productName,
                                                         std::string& model, std::string& serial,
                                                         std::string& versionUpgradeTo, std::string& currentVersion,
                                                         std::string& connectType)
{
    return accessories()->setDeviceDetails(deviceId, productName, model, serial, versionUpgradeTo, currentVersion,
                                           connectType);
}

bool AccessoriesMultiUpgradeViewModel::isUpgradeInProgress()
{
    std::lock_guard lock(mMutex);
    return mUpgradeList.status == Status::InProgress || mUpgradeList.status == Status::Rebooting;
}

void AccessoriesMultiUpgradeViewModel::onPreAlertMenuAction(PreAlertMenuActionType type)
{
    DOVRA_LOG_DEBUG("enter, actionType: " + std::to_string(static_cast<int32_t>(type)));
    switch (type) {
    case PreAlertMenuActionType::RemindLater:
        run([this](Effects& effects) { remindLater(effects); });
        return;
    case PreAlertMenuActionType::DisableAutoUpdate:
        DOVRA_LOG_DEBUG("enter");
        run([this](Effects& effects) {
            // The preference is written as an effect, which keeps the settings store out of the
            // locked section.
            effects.push_back([this] { mApplicationConfigureViewModel->setAccessoriesAutoUpdateEnabled(false); });
            closeLocked(effects);
        });
        return;
    case PreAlertMenuActionType::DoNotRemindAgain:
        DOVRA_LOG_DEBUG("enter");
        run([this](Effects& effects) {
            for (const auto& [serial, entry] : mUpgradeList.entries) {
                // Model and version are copied because closing the session may clear the entries
                // before these effects run.
                effects.push_back([this, model = entry.model, version = entry.version] {
                    mApplicationConfigureViewModel->setAccessorySkipVersion(model, version);
                });
            }
            closeLocked(effects);
        });
        return;
    }
    // Reached only when type holds a number that is none of the enumerators, for example one cast
    // from an integer.
    DOVRA_LOG_DEBUG("Unknown actionType.");
}

void AccessoriesMultiUpgradeViewModel::closeUpgradeSession()
{
    run([this](Effects& effects) { closeLocked(effects); });
}

void AccessoriesMultiUpgradeViewModel::startUpgrade()
{
    run([this](Effects& effects) { startLocked(effects); });
}

void AccessoriesMultiUpgradeViewModel::selectAccessory(const std::string& serial, bool checked)
{
    DOVRA_LOG_DEBUG("serial: " + serial + ", checked: " + multiUpgrade::flag(checked));
    run([&](Effects& effects) {
        const auto row = findRow(serial);
        // Setting a row to the value it already has stops here, so listeners get no repeated
        // update.
        if (row == mAlertModel.items.end() || row->isChecked == checked) {
            DOVRA_LOG_DEBUG("accessory(" + serial + ") not found or checked not change, so return.");
            return;
        }
        row->isChecked = checked;
        // The row is copied after the change, so listeners receive the new check state even if the
        // row is altered or erased before the call.
        notify(effects, [item = *row](IAccessoriesMultiUpgradeViewModelCallback& listener) {
            listener.onUpdateAlertItem(item);
        });
        updateAlertModel(effects, true);
    });
}

void AccessoriesMultiUpgradeViewModel::toggleSelectAll()
{
    DOVRA_LOG_DEBUG("enter");
    run([this](Effects& effects) {
        // A partial selection is cleared, not completed. With noneSelected false and two of three
        // rows checked, target is false: those two are unchecked and updated, and the third is
        // skipped. Only when noneSelected is true does every row become checked.
        const bool target = mUpgradeList.noneSelected;
        for (auto& row : mAlertModel.items) {
            if (row.isChecked != target) {
                row.isChecked = target;
                updateAlertItem(effects, row, true);
            }
        }
        updateAlertModel(effects, true);
    });
}

// Starts the checked accessories and declines the others, which also leave the batch. The whole
// split is decided in one step, so no event can change the rows halfway through.
void AccessoriesMultiUpgradeViewModel::upgradeSelectedAccessories()
{
    DOVRA_LOG_DEBUG("enter");
    run([this](Effects& effects) {
        if (mUpgradeList.status != Status::Available) {
            // "Done" or "OK" at the end of the batch.
            closeLocked(effects);
            return;
        }
        mUpgradeList.status = Status::InProgress;
        // Queued ahead of the loop, so the core hears that the process has started before any
        // single start or decline.
        effects.push_back([this] { accessories()->accessoriesUpgradeProcessStarted(); });
        // The index moves on only past a row that stays, because erasing shifts the next row into
        // the same place. With A checked, B unchecked and C checked, A stays at 0, B is erased at
        // 1, C is then examined at 1, and the loop ends at 2.
        for (size_t index = 0; index < mAlertModel.items.size();) {
            AccessoriesMultiUpgAlertItem& row = mAlertModel.items[index];
            if (row.isChecked) {
                row.upgradePercentage = 0;
                startAccessory(effects, row.modelName, row.serial);
                ++index;
                continue;
            }
            // A copy, because eraseRow destroys the element that row refers to while its serial is
            // still in use.
            const AccessoriesMultiUpgAlertItem dropped = row;
            notify(effects, [serial = dropped.serial](IAccessoriesMultiUpgradeViewModelCallback& listener) {
                listener.onDelUpgAlertItem(serial);
            });
            decline(effects, dropped.modelName, dropped.serial);
            eraseRow(dropped.serial);
        }
        updateAlertModel(effects, true);
    });
}

// Gives -1 for an unknown serial and for an accessory in any state but InProgress. A row at 40
// percent whose entry is Rebooting therefore yields -1, not 40.
int32_t AccessoriesMultiUpgradeViewModel::getUpgradePercentage(const std::string& serial)
{
    std::lock_guard lock(mMutex);
    const auto row = findRow(serial);
    const AccessoryUpgradeEntry* entry = findEntry(serial);
    if (row == mAlertModel.items.end() || !entry || entry->status != Status::InProgress) {
        return -1;
    }
    return row->upgradePercentage;
}

// Entry point for the core's delegate. It gathers the outside facts first, then picks the batch
// change by event code inside a single step.
void AccessoriesMultiUpgradeViewModel::onAccessoriesMultiUpgradeEvent(events::AccessoriesMultiUpdateEvent event,
                                                                      const accessories_multi_upgrade& record)
{
    const auto code = static_cast<int32_t>(event);
    // Asked before the lock: these reach the settings store and the core's cache.
    OfferFacts facts;
    if (code == 2) {
        facts.skippedVersion = mApplicationConfigureViewModel->getAccessorySkipVersion(record.model);
        facts.autoUpdate = mApplicationConfigureViewModel->getAccessoriesAutoUpdateEnabled();
        facts.toast = mApplicationConfigureViewModel->getAccessoriesUpdateToastEnabled();
    }
    // Code 11 needs only the language fact, so its other facts keep their defaults: an empty
    // skipped version and both flags false.
    if (code == 2 || code == 11) {
        facts.languageUpdate = accessories()->hasDeviceLocale(record.serial);
    }
    // Capturing record and facts by reference works because run calls the step before it returns.
    // Effects queued inside must not hold on to those references.
    run([&](Effects& effects) {
        DOVRA_LOG_DEBUG("status:" + multiUpgrade::nameOf(mUpgradeList.status) + ", event:" + multiUpgrade::eventName(code) +
                        ", serial:" + record.serial + ", model:" + record.model + ", isConnectedByWire:" +
                        multiUpgrade::flag(record.is_connected_by_wire) + ", btHidUpgradable:" + multiUpgrade::flag(record.bt_hid_upgradable) +
                        ", percentage:" + std::to_string(record.percentage));
        switch (code) {
        case 2:
            offer(effects, record, facts);
            return;
        case 3:
            updateDeviceStatus(effects, record.serial, Status::InProgress, record.percentage);
            return;
        case 4:
            updateDeviceStatus(effects, record.serial, Status::Rebooting, record.percentage);
            return;
        case 5:
            updateDeviceStatus(effects, record.serial, Status::Success, record.percentage);
            return;
        case 6:
        case 7:
            // Failures, like the busy case below, are passed on as 100 whatever percentage the
            // record carries.
            updateDeviceStatus(effects, record.serial, Status::Fail, 100);
            return;
        case 8:
        case 16:
            remove(effects, record.serial);
            return;
        case 9:
            updateDeviceStatus(effects, record.serial, Status::DeviceBusyFail, 100);
            return;
        case 10:
            DOVRA_LOG_DEBUG("receive close event");
            // Both close calls are queued before the reset, so listeners get them ahead of
            // anything the reset queues.
            notify(effects, [](IAccessoriesMultiUpgradeViewModelCallback& listener) { listener.onPreAlertClosed(); });
            notify(effects, [](IAccessoriesMultiUpgradeViewModelCallback& listener) { listener.onAlertClosed(); });
            resetUpgradeState(effects);
            return;
        case 11:
            upgradeRequested(effects, record, facts);
            return;
        // An unlisted code is logged and leaves the batch as it was.
        default:
            DOVRA_LOG_DEBUG("event:" + std::to_string(code) + " not handle");
            return;
        }
    });
}

AccessoriesMultiUpgPreAlertModel AccessoriesMultiUpgradeViewModel::preAlertModel()
{
    std::lock_guard lock(mMutex);
    return mPreAlertModel;
}

AccessoriesMultiUpgAlertModel AccessoriesMultiUpgradeViewModel::alertModel()
{
    std::lock_guard lock(mMutex);
    return mAlertModel;
}

// Each of these three getters locks on its own, so copies taken by separate calls can come from
// different moments and need not agree on the serials.
AccessoryUpgradeList AccessoriesMultiUpgradeViewModel::upgradeList()
{
    std::lock_guard lock(mMutex);
    return mUpgradeList;
}

} // namespace holmar::viewModels

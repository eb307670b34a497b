#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeViewModel.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringTemplate.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/MultiUpgradePresentation.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/AccessoriesHandle.h"
#include "holmar/ViewModels/ProcessWideInstance.h"

#include <algorithm>
#include <utility>

namespace holmar::viewModels {

namespace {

using Status = AccMultiUpgStatus;

constexpr int64_t minuteMs = 60 * 1000;
constexpr int64_t secondMs = 1000;

std::string flag(bool value)
{
    return value ? "1" : "0";
}

std::string number(Status status)
{
    return std::to_string(static_cast<int32_t>(status));
}

std::string nameOf(Status status)
{
    return multiUpgrade::statusName(static_cast<int32_t>(status));
}

bool reachable(const AccessoryUpgradeEntry& entry)
{
    return entry.isConnectedByWire || entry.btHidUpgradable;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

AccessoriesMultiUpgBanner banner(const char* image, const char* textColor, const char* background, std::string text)
{
    return AccessoriesMultiUpgBanner{image, std::move(text), textColor, background, true};
}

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

AccessoriesMultiUpgradeViewModel::AccessoriesMultiUpgradeViewModel(const dovra::handle<IHolmarFramework>& framework)
    : AccessoriesMultiUpgradeViewModel(framework, preferencesOf(framework))
{
}

AccessoriesMultiUpgradeViewModel::AccessoriesMultiUpgradeViewModel(
    const dovra::handle<IHolmarFramework>& framework, std::shared_ptr<IApplicationConfigureViewModel> preferences)
    : mApplicationConfigureViewModel(std::move(preferences))
{
    const std::shared_ptr<IHolmarFramework> holmar = framework.lock();
    mCoreFramework = holmar->getCoreFramework();
    mResourceLoader = holmar->getResourceLoader();
    const std::shared_ptr<ICoreFramework> core = mCoreFramework.lock();
    mAccessoriesManager = accessoriesHandle(*core);
    mTimerManager = core->getTimerManager();
}

AccessoriesMultiUpgradeViewModel::~AccessoriesMultiUpgradeViewModel() = default;

// Plumbing.

template <typename Step>
void AccessoriesMultiUpgradeViewModel::run(Step step)
{
    Effects effects;
    {
        std::lock_guard lock(mMutex);
        step(effects);
    }
    perform(effects);
}

void AccessoriesMultiUpgradeViewModel::perform(Effects& effects)
{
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
    return mTimerManager.lock();
}

void AccessoriesMultiUpgradeViewModel::notify(Effects& effects,
                                              std::function<void(IAccessoriesMultiUpgradeViewModelCallback&)> call)
{
    effects.push_back([this, call = std::move(call)] {
        fireNotification([&call](const std::shared_ptr<IAccessoriesMultiUpgradeViewModelCallback>& listener) {
            call(*listener);
        });
    });
}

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

std::vector<AccessoriesMultiUpgAlertItem>::iterator AccessoriesMultiUpgradeViewModel::findRow(const std::string& serial)
{
    return std::find(mAlertModel.items.begin(), mAlertModel.items.end(),
                     AccessoriesMultiUpgAlertItem(serial, {}, {}));
}

AccessoryUpgradeEntry* AccessoriesMultiUpgradeViewModel::findEntry(const std::string& serial)
{
    const auto found = mUpgradeList.entries.find(serial);
    return found == mUpgradeList.entries.end() ? nullptr : &found->second;
}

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
    std::lock_guard initializeLock(mInitializeMutex);
    if (mInitialized) {
        return;
    }
    DOVRA_LOG_DEBUG("AccessoriesMultiUpgradeViewModel initializing ...");
    using Manager = accessories::IAccessoriesManager;
    accessories()->mMultiUpgradeEvent->add(Manager::MultiUpgradeDelegate::entry_from_member_function(
        shared_from_this(), &AccessoriesMultiUpgradeViewModel::onAccessoriesMultiUpgradeEvent));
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
            effects.push_back([this] { mApplicationConfigureViewModel->setAccessoriesAutoUpdateEnabled(false); });
            closeLocked(effects);
        });
        return;
    case PreAlertMenuActionType::DoNotRemindAgain:
        DOVRA_LOG_DEBUG("enter");
        run([this](Effects& effects) {
            for (const auto& [serial, entry] : mUpgradeList.entries) {
                effects.push_back([this, model = entry.model, version = entry.version] {
                    mApplicationConfigureViewModel->setAccessorySkipVersion(model, version);
                });
            }
            closeLocked(effects);
        });
        return;
    }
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
    DOVRA_LOG_DEBUG("serial: " + serial + ", checked: " + flag(checked));
    run([&](Effects& effects) {
        const auto row = findRow(serial);
        if (row == mAlertModel.items.end() || row->isChecked == checked) {
            DOVRA_LOG_DEBUG("accessory(" + serial + ") not found or checked not change, so return.");
            return;
        }
        row->isChecked = checked;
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
        effects.push_back([this] { accessories()->accessoriesUpgradeProcessStarted(); });
        for (size_t index = 0; index < mAlertModel.items.size();) {
            AccessoriesMultiUpgAlertItem& row = mAlertModel.items[index];
            if (row.isChecked) {
                row.upgradePercentage = 0;
                startAccessory(effects, row.modelName, row.serial);
                ++index;
                continue;
            }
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
    if (code == 2 || code == 11) {
        facts.languageUpdate = accessories()->hasDeviceLocale(record.serial);
    }
    run([&](Effects& effects) {
        DOVRA_LOG_DEBUG("status:" + nameOf(mUpgradeList.status) + ", event:" + multiUpgrade::eventName(code) +
                        ", serial:" + record.serial + ", model:" + record.model + ", isConnectedByWire:" +
                        flag(record.is_connected_by_wire) + ", btHidUpgradable:" + flag(record.bt_hid_upgradable) +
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
            notify(effects, [](IAccessoriesMultiUpgradeViewModelCallback& listener) { listener.onPreAlertClosed(); });
            notify(effects, [](IAccessoriesMultiUpgradeViewModelCallback& listener) { listener.onAlertClosed(); });
            resetUpgradeState(effects);
            return;
        case 11:
            upgradeRequested(effects, record, facts);
            return;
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

AccessoryUpgradeList AccessoriesMultiUpgradeViewModel::upgradeList()
{
    std::lock_guard lock(mMutex);
    return mUpgradeList;
}

// The batch; every function below runs with mMutex held.

void AccessoriesMultiUpgradeViewModel::offer(Effects& effects, const accessories_multi_upgrade& record,
                                             const OfferFacts& facts)
{
    if (facts.skippedVersion == record.version) {
        decline(effects, record.model, record.serial);
        DOVRA_LOG_DEBUG("Skip this version: [" + record.model + ",  " + record.version + "]");
        return;
    }
    if (mToastDelayTimer.isActive()) {
        decline(effects, record.model, record.serial);
        DOVRA_LOG_DEBUG("mToastDelayTimer not empty, return.");
        return;
    }
    if (const AccessoryUpgradeEntry* known = findEntry(record.serial);
        known && known->isConnectedByWire == record.is_connected_by_wire) {
        DOVRA_LOG_DEBUG("This accessory is already in the list and its connection status is not changed, return.");
        return;
    }
    const std::string image = multiUpgrade::getAccessoryImage(record.model, record.color);
    const std::string name = multiUpgrade::getAccessoryDisplayName(record.model);
    // The record's product code is the model's estimated upgrade time in minutes.
    const AccessoryUpgradeEntry offered{record.model,          record.version,
                                        Status::Idle,          record.product_code,
                                        record.is_connected_by_wire, record.bt_hid_upgradable,
                                        facts.languageUpdate};

    if (mUpgradeList.status == Status::Idle) {
        if (mUpgradeList.entries.empty()) {
            mAutoUpg = facts.autoUpdate;
        }
        if (mAutoUpg && !reachable(offered)) {
            DOVRA_LOG_DEBUG("Automatic upgrade doesn't process accessory that isn't connected by wire");
            return;
        }
        if (!findEntry(record.serial)) {
            mAlertModel.items.emplace_back(record.serial, image, name);
        }
        mUpgradeList.entries[record.serial] = offered;
        if (!mAutoUpg && !facts.toast) {
            // Prompts are switched off: the offer is declined at once and nothing is shown.
            closeLocked(effects);
            return;
        }
        updatePreAlertModel(effects);
        if (mAutoUpg && mUpgradeList.entries.size() == 1) {
            startCountdown();
        }
        return;
    }
    if (mUpgradeList.status == Status::Available && !findEntry(record.serial) && reachable(offered)) {
        mAlertModel.items.emplace_back(record.serial, image, name);
        AccessoryUpgradeEntry available = offered;
        available.status = Status::Available;
        mUpgradeList.entries[record.serial] = available;
        addAlertItem(effects, record.serial);
    }
}

void AccessoriesMultiUpgradeViewModel::remove(Effects& effects, const std::string& serial)
{
    if (findRow(serial) == mAlertModel.items.end()) {
        return;
    }
    switch (mUpgradeList.status) {
    case Status::Idle:
        eraseRow(serial);
        updatePreAlertModel(effects);
        return;
    case Status::Available:
        removeAlertItem(effects, serial);
        return;
    default:
        updateDeviceStatus(effects, serial, Status::Fail, 100);
        return;
    }
}

void AccessoriesMultiUpgradeViewModel::upgradeRequested(Effects& effects, const accessories_multi_upgrade& record,
                                                        const OfferFacts& facts)
{
    const Status status = mUpgradeList.status;
    if (status != Status::Idle && status != Status::Available) {
        DOVRA_LOG_ERROR("Status incorrect: " + number(status));
        return;
    }
    if (!findEntry(record.serial)) {
        mAlertModel.items.emplace_back(record.serial, multiUpgrade::getAccessoryImage(record.model, record.color),
                                       multiUpgrade::getAccessoryDisplayName(record.model));
        mUpgradeList.entries[record.serial] =
            AccessoryUpgradeEntry{record.model,          record.version,           Status::Available,
                                  record.product_code,   record.is_connected_by_wire, record.bt_hid_upgradable,
                                  facts.languageUpdate};
        if (status == Status::Available) {
            addAlertItem(effects, record.serial);
            return;
        }
    }
    if (status == Status::Idle) {
        mAutoUpg = false;
        stopCountdown();
        startLocked(effects);
    }
}

void AccessoriesMultiUpgradeViewModel::updateDeviceStatus(Effects& effects, const std::string& serial,
                                                          AccMultiUpgStatus status, int32_t percentage)
{
    AccessoryUpgradeEntry* entry = findEntry(serial);
    if (!entry) {
        DOVRA_LOG_DEBUG("Not find serial(" + serial + ") in current upgrade list.");
        return;
    }
    if (entry->status == Status::Fail || entry->status == Status::Success) {
        DOVRA_LOG_DEBUG("Accessories serial(" + serial + ") already in final status(" + number(entry->status) + ").");
        return;
    }
    const bool statusChanged = entry->status != status;
    entry->status = status;
    bool percentageChanged = false;
    const auto row = findRow(serial);
    if (row != mAlertModel.items.end() && row->upgradePercentage != percentage) {
        row->upgradePercentage = percentage;
        percentageChanged = true;
    }
    if (!statusChanged && !percentageChanged) {
        return;
    }
    if (!mAutoUpg) {
        if (row != mAlertModel.items.end()) {
            updateAlertItem(effects, *row, true);
        }
    } else if (percentageChanged) {
        // The prompt shows the slowest accessory and never goes back.
        const int32_t lowest = lowestPercentage();
        if (mPreAlertModel.upgradePercentage < lowest) {
            mPreAlertModel.upgradePercentage = lowest;
            notify(effects, [lowest](IAccessoriesMultiUpgradeViewModelCallback& listener) {
                listener.onPreAlertUpgPercentageChanged(lowest);
            });
        }
    }
    if (!statusChanged) {
        return;
    }
    int running = 0;
    int busy = 0;
    int failed = 0;
    for (const auto& [entrySerial, candidate] : mUpgradeList.entries) {
        switch (candidate.status) {
        case Status::Rebooting:
        case Status::InProgress:
            ++running;
            break;
        case Status::DeviceBusyFail:
            ++busy;
            break;
        case Status::Fail:
            ++failed;
            break;
        case Status::Success:
            break;
        default:
            DOVRA_LOG_DEBUG("error, upgStatus:" + nameOf(candidate.status));
            break;
        }
    }
    const Status overall = running > 0  ? Status::InProgress
                           : failed > 0 ? Status::Fail
                           : busy > 0   ? Status::DeviceBusyFail
                                        : Status::Success;
    if (overall == mUpgradeList.status) {
        return;
    }
    mUpgradeList.status = overall;
    if (mAutoUpg) {
        updatePreAlertModel(effects);
    } else {
        updateAlertModel(effects, true);
    }
}

int32_t AccessoriesMultiUpgradeViewModel::lowestPercentage() const
{
    int32_t lowest = 100;
    for (const auto& row : mAlertModel.items) {
        lowest = std::min(lowest, row.upgradePercentage);
    }
    return lowest;
}

void AccessoriesMultiUpgradeViewModel::startLocked(Effects& effects)
{
    DOVRA_LOG_DEBUG("enter");
    if (mUpgradeList.status != Status::Idle) {
        // Closes a finished automatic batch.
        closeLocked(effects);
        return;
    }
    if (!mAutoUpg) {
        for (size_t index = 0; index < mAlertModel.items.size();) {
            AccessoriesMultiUpgAlertItem& row = mAlertModel.items[index];
            AccessoryUpgradeEntry* entry = findEntry(row.serial);
            if (!entry || !reachable(*entry)) {
                // Neither wired nor upgradable over Bluetooth: it cannot be upgraded from here.
                eraseRow(std::string(row.serial));
                continue;
            }
            entry->status = Status::Available;
            updateAlertItem(effects, row, false);
            ++index;
        }
        notify(effects, [](IAccessoriesMultiUpgradeViewModelCallback& listener) { listener.onPreAlertClosed(); });
        mUpgradeList.status = Status::Available;
        updateAlertModel(effects, false);
        notify(effects, [model = mAlertModel](IAccessoriesMultiUpgradeViewModelCallback& listener) {
            listener.onAlertModelChanged(model);
        });
        return;
    }
    DOVRA_LOG_DEBUG("Automatic upgrade started ...");
    stopCountdown();
    mUpgradeList.status = Status::InProgress;
    updatePreAlertModel(effects);
    effects.push_back([this] { accessories()->accessoriesUpgradeProcessStarted(); });
    for (const auto& row : mAlertModel.items) {
        const AccessoryUpgradeEntry* entry = findEntry(row.serial);
        startAccessory(effects, entry ? entry->model : row.modelName, row.serial);
    }
}

void AccessoriesMultiUpgradeViewModel::closeLocked(Effects& effects)
{
    DOVRA_LOG_DEBUG("enter");
    resetUpgradeState(effects);
    notify(effects, [](IAccessoriesMultiUpgradeViewModelCallback& listener) { listener.onPreAlertClosed(); });
    notify(effects, [](IAccessoriesMultiUpgradeViewModelCallback& listener) { listener.onAlertClosed(); });
    effects.push_back([this] { accessories()->accessoriesUpgradeProcessFinished(); });
}

void AccessoriesMultiUpgradeViewModel::resetUpgradeState(Effects& effects)
{
    if (mUpgradeList.status != Status::InProgress) {
        // Every offer that was not started is declined.
        for (const auto& row : mAlertModel.items) {
            decline(effects, row.modelName, row.serial);
        }
    }
    mPreAlertModel.reset();
    mAccessoryNames.clear();
    mAlertModel.reset();
    mUpgradeList.reset();
    mTimeLeft = countdownSeconds;
    stopCountdown();
    mAutoUpg = false;
    // The reminder delay outlives the batch: it is what keeps the next offers away.
}

void AccessoriesMultiUpgradeViewModel::updatePreAlertModel(Effects& effects)
{
    const Status status = mUpgradeList.status;
    const bool failed = status == Status::Fail || status == Status::DeviceBusyFail;
    if (failed) {
        // The prompt lists only what did not finish.
        for (size_t index = 0; index < mAlertModel.items.size();) {
            const AccessoryUpgradeEntry* entry = findEntry(mAlertModel.items[index].serial);
            if (entry && entry->status == Status::Success) {
                eraseRow(std::string(mAlertModel.items[index].serial));
                continue;
            }
            ++index;
        }
    }
    const size_t rows = mAlertModel.items.size();
    if (status == Status::Idle || failed) {
        mPreAlertModel.accToUpgImage = "accessory-multiple-avatar";
        mAccessoryNames.clear();
        if (rows == 0) {
            closeLocked(effects);
            return;
        }
        if (rows == 1) {
            mAccessoryNames = mAlertModel.items.front().modelName;
            mPreAlertModel.accToUpgImage = mAlertModel.items.front().imageSource;
        } else {
            std::vector<std::string> names;
            for (const auto& row : mAlertModel.items) {
                names.push_back(row.modelName);
            }
            mAccessoryNames = multiUpgrade::joinNames(names, *texts());
        }
    }

    AccessoriesMultiUpgPreAlertModel& prompt = mPreAlertModel;
    if (!mAutoUpg) {
        bool needsUsb = false;
        bool canUpgrade = false;
        for (const auto& [serial, entry] : mUpgradeList.entries) {
            (reachable(entry) ? canUpgrade : needsUsb) = true;
        }
        if (prompt.secondaryBtn.text.empty()) {
            prompt.menuInfoList.push_back({PreAlertMenuActionType::RemindLater, text(378)});
            prompt.menuInfoList.push_back({PreAlertMenuActionType::DoNotRemindAgain, text(379)});
            prompt.secondaryBtn = AccessoriesMultiUpgButton(text(377));
        }
        prompt.accToUpgTitleText = text(380);
        prompt.accToUpgSubtitleText = mAccessoryNames;
        prompt.banner.visible = needsUsb;
        if (needsUsb) {
            prompt.banner = banner("warning-badge-filled", "banner-issue-text", "banner-issue-background", text(381));
        }
        prompt.primaryBtn.text = text(425);
        prompt.primaryBtn.enable = canUpgrade;
    } else {
        if (prompt.secondaryBtn.text.empty()) {
            prompt.menuInfoList.push_back({PreAlertMenuActionType::RemindLater, text(375)});
            prompt.menuInfoList.push_back({PreAlertMenuActionType::DisableAutoUpdate, text(376)});
            prompt.secondaryBtn = AccessoriesMultiUpgButton(text(377));
        }
        switch (status) {
        case Status::Idle:
            prompt.accToUpgTitleText = multiUpgrade::timeLeftText(mTimeLeft, *texts());
            prompt.accToUpgSubtitleText = mAccessoryNames;
            prompt.primaryBtn = AccessoriesMultiUpgButton(text(374));
            prompt.banner.visible = false;
            prompt.showPercentage = false;
            break;
        case Status::InProgress:
            prompt.accToUpgTitleText = mAccessoryNames;
            prompt.accToUpgSubtitleText = text(390);
            prompt.primaryBtn.visible = false;
            prompt.secondaryBtn.visible = false;
            prompt.banner = banner("warning-badge-filled", "banner-issue-text", "banner-issue-background",
                                   text(rows <= 1 ? 400 : 401));
            prompt.showPercentage = true;
            break;
        case Status::Success:
            prompt.accToUpgTitleText = text(rows <= 1 ? 369 : 368);
            prompt.accToUpgSubtitleText = mAccessoryNames;
            prompt.primaryBtn = AccessoriesMultiUpgButton(text(423));
            prompt.secondaryBtn.visible = false;
            prompt.banner.visible = false;
            prompt.showPercentage = false;
            break;
        case Status::Fail:
        case Status::DeviceBusyFail:
            prompt.accToUpgTitleText = text(rows <= 1 ? 371 : 370);
            prompt.accToUpgSubtitleText = mAccessoryNames;
            prompt.primaryBtn = AccessoriesMultiUpgButton(text(423));
            prompt.secondaryBtn.visible = false;
            prompt.banner = banner("error-legacy-badge-filled", "banner-error-text", "banner-error-background",
                                   text(rows <= 1 ? 373 : 372));
            prompt.showPercentage = false;
            break;
        default:
            DOVRA_LOG_DEBUG("Unexpect status " + number(status));
            return;
        }
    }
    DOVRA_LOG_DEBUG("mAutoUpg: " + flag(mAutoUpg) + ", banner visible: " + flag(prompt.banner.visible) +
                    ", percentage: " + std::to_string(prompt.upgradePercentage));
    notify(effects, [model = prompt](IAccessoriesMultiUpgradeViewModelCallback& listener) {
        listener.onPreAlertModelChanged(model);
    });
}

void AccessoriesMultiUpgradeViewModel::updateAlertModel(Effects& effects, bool notifyListeners)
{
    const size_t rows = mAlertModel.items.size();
    AccessoriesMultiUpgAlertModel& alert = mAlertModel;
    switch (mUpgradeList.status) {
    case Status::Available: {
        mUpgradeList.maxUpgradeMinutes = 0;
        mUpgradeList.noneSelected = true;
        size_t checked = 0;
        for (const auto& row : mAlertModel.items) {
            if (!row.isChecked) {
                continue;
            }
            ++checked;
            mUpgradeList.noneSelected = false;
            if (const AccessoryUpgradeEntry* entry = findEntry(row.serial)) {
                mUpgradeList.maxUpgradeMinutes = std::max(mUpgradeList.maxUpgradeMinutes, entry->upgradeMinutes);
            }
        }
        std::string duration;
        if (rows == 1 && contains(mAlertModel.items.front().modelName, "Varen 610")) {
            duration = text(394);
        } else if (mUpgradeList.maxUpgradeMinutes == 1) {
            duration = text(checked <= 1 ? 395 : 396);
        } else {
            duration =
                StringTemplate::substitute(text(checked <= 1 ? 397 : 398), "0", mUpgradeList.maxUpgradeMinutes);
        }
        alert.banner.image = "info-badge-filled";
        alert.banner.textColor = "banner-announcement-text";
        alert.banner.background = "banner-announcement-background";
        alert.banner.text = duration;
        alert.selDeselBtn.visible = mUpgradeList.entries.size() > 1;
        if (alert.selDeselBtn.visible) {
            alert.selDeselBtn.text = text(mUpgradeList.noneSelected ? 364 : 365);
        }
        alert.continueBtn.text = text(425);
        alert.continueBtn.enable = !mUpgradeList.noneSelected;
        break;
    }
    case Status::InProgress: {
        const bool earbuds = rows == 1 && contains(mAlertModel.items.front().modelName, "610");
        alert.banner = banner("warning-badge-filled", "banner-issue-text", "banner-issue-background",
                              text(earbuds ? 399 : rows <= 1 ? 400 : 401));
        alert.selDeselBtn.visible = false;
        alert.continueBtn.visible = false;
        break;
    }
    case Status::Success:
        alert.banner = banner("check-circle-badge-filled", "banner-success-text", "banner-success-background",
                              text(rows <= 1 ? 402 : 403));
        alert.continueBtn = AccessoriesMultiUpgButton(text(424));
        break;
    case Status::Fail:
    case Status::DeviceBusyFail: {
        int id = 407;
        if (rows <= 1) {
            if (mUpgradeList.status == Status::DeviceBusyFail) {
                id = 405;
            } else if (rows == 1 && contains(mAlertModel.items.front().modelName, "610")) {
                id = 404;
            } else {
                id = 406;
            }
        }
        alert.banner = banner("error-legacy-badge-filled", "banner-error-text", "banner-error-background", text(id));
        alert.continueBtn = AccessoriesMultiUpgButton(text(423));
        break;
    }
    default:
        return;
    }
    if (!notifyListeners) {
        return;
    }
    notify(effects, [button = alert.selDeselBtn](IAccessoriesMultiUpgradeViewModelCallback& listener) {
        listener.onAlertSelDeselBtnChanged(button);
    });
    notify(effects, [strip = alert.banner](IAccessoriesMultiUpgradeViewModelCallback& listener) {
        listener.onAlertBannerChanged(strip);
    });
    notify(effects, [button = alert.continueBtn](IAccessoriesMultiUpgradeViewModelCallback& listener) {
        listener.onAlertContinueBtnChanged(button);
    });
}

void AccessoriesMultiUpgradeViewModel::updateAlertItem(Effects& effects, AccessoriesMultiUpgAlertItem& row,
                                                       bool notifyListeners)
{
    const AccessoryUpgradeEntry* entry = findEntry(row.serial);
    if (!entry) {
        return;
    }
    switch (entry->status) {
    case Status::Available:
        row.upgradeSubtitleText =
            StringTemplate::substitute(text(entry->languageUpdate ? 388 : 387), "0", entry->version);
        row.upgradeSubtitleTextColor = "banner-issue-text";
        row.showPercentage = false;
        if (mUpgradeList.entries.size() == 1) {
            row.isChecked = true;
            row.showIsChecked = false;
        } else {
            row.showIsChecked = true;
        }
        break;
    case Status::Rebooting:
        row.upgradeSubtitleText = text(multiUpgrade::isCameraModel(entry->model, row.modelName) ? 354 : 353);
        row.upgradeSubtitleTextColor = "label-secondary-text";
        row.showPercentage = true;
        row.showIsChecked = false;
        break;
    case Status::InProgress:
        row.upgradeSubtitleText = text(390);
        row.upgradeSubtitleTextColor = "label-secondary-text";
        row.showPercentage = true;
        row.showIsChecked = false;
        break;
    case Status::Success:
        row.upgradeSubtitleText = text(391);
        row.upgradeSubtitleTextColor = "banner-success-text";
        row.showPercentage = false;
        row.showIsChecked = false;
        break;
    case Status::DeviceBusyFail:
        row.upgradeSubtitleText = text(392);
        row.upgradeSubtitleTextColor = "banner-error-text";
        row.showPercentage = false;
        row.showIsChecked = false;
        break;
    case Status::Fail:
        row.upgradeSubtitleText = text(393);
        row.upgradeSubtitleTextColor = "banner-error-text";
        row.showPercentage = false;
        row.showIsChecked = false;
        break;
    default:
        return;
    }
    if (notifyListeners) {
        notify(effects, [item = row](IAccessoriesMultiUpgradeViewModelCallback& listener) {
            listener.onUpdateAlertItem(item);
        });
    }
}

void AccessoriesMultiUpgradeViewModel::addAlertItem(Effects& effects, const std::string& serial)
{
    const auto row = findRow(serial);
    if (row == mAlertModel.items.end()) {
        return;
    }
    updateAlertItem(effects, *row, false);
    notify(effects, [item = *row](IAccessoriesMultiUpgradeViewModelCallback& listener) {
        listener.onAddUpgAlertItem(item);
    });
    if (mAlertModel.items.size() == 2) {
        // The first row gains its check box.
        updateAlertItem(effects, mAlertModel.items.front(), true);
    }
    updateAlertModel(effects, true);
}

void AccessoriesMultiUpgradeViewModel::removeAlertItem(Effects& effects, const std::string& serial)
{
    notify(effects, [serial](IAccessoriesMultiUpgradeViewModelCallback& listener) { listener.onDelUpgAlertItem(serial); });
    eraseRow(serial);
    if (mAlertModel.items.empty()) {
        closeLocked(effects);
        return;
    }
    if (mAlertModel.items.size() == 1) {
        updateAlertItem(effects, mAlertModel.items.front(), true);
    }
    updateAlertModel(effects, true);
}

void AccessoriesMultiUpgradeViewModel::startCountdown()
{
    mTimeLeft = countdownSeconds;
    scheduleCountdown(minuteMs, true);
}

void AccessoriesMultiUpgradeViewModel::scheduleCountdown(int64_t periodMs, bool minuteTick)
{
    const uint64_t generation = ++mCountdownGeneration;
    const auto manager = timers();
    if (!manager) {
        mCountdownTimer.reset();
        return;
    }
    std::weak_ptr<AccessoriesMultiUpgradeViewModel> weakSelf = weak_from_this();
    ITimerManager::Callback tick = [weakSelf, generation, minuteTick] {
        if (const auto self = weakSelf.lock()) {
            self->run([&](Effects& effects) { self->countdownTick(effects, generation, minuteTick); });
        }
    };
    // Replacing the handle cancels the timer it held.
    mCountdownTimer = manager->createTimer(
        periodMs, periodMs, tick, dovra::source::location(__FILE__, __LINE__, "onAccessoriesMultiUpgradeEvent"));
}

void AccessoriesMultiUpgradeViewModel::stopCountdown()
{
    ++mCountdownGeneration;
    mCountdownTimer.reset();
}

void AccessoriesMultiUpgradeViewModel::countdownTick(Effects& effects, uint64_t generation, bool minuteTick)
{
    if (generation != mCountdownGeneration) {
        return;
    }
    if (minuteTick) {
        mTimeLeft -= 60;
        if (mTimeLeft <= 60) {
            // The last minute counts in seconds; the title changes at the first of them.
            scheduleCountdown(secondMs, false);
            return;
        }
    } else {
        mTimeLeft -= 1;
    }
    mPreAlertModel.accToUpgTitleText = multiUpgrade::timeLeftText(mTimeLeft, *texts());
    notify(effects, [title = mPreAlertModel.accToUpgTitleText](IAccessoriesMultiUpgradeViewModelCallback& listener) {
        listener.onPreAlertTitleChanged(title);
    });
    if (!minuteTick && mTimeLeft <= 0) {
        stopCountdown();
        startLocked(effects);
    }
}

void AccessoriesMultiUpgradeViewModel::remindLater(Effects& effects)
{
    DOVRA_LOG_DEBUG("enter");
    if (const auto manager = timers()) {
        const uint64_t generation = ++mToastDelayGeneration;
        std::weak_ptr<AccessoriesMultiUpgradeViewModel> weakSelf = weak_from_this();
        ITimerManager::Callback elapsed = [weakSelf, generation] {
            if (const auto self = weakSelf.lock()) {
                self->run([&](Effects& effects) { self->remindLaterElapsed(effects, generation); });
            }
        };
        mToastDelayTimer = manager->createOneShotTimer(remindLaterMs, elapsed,
                                                       dovra::source::location(__FILE__, __LINE__, "remindLater"));
    }
    closeLocked(effects);
}

void AccessoriesMultiUpgradeViewModel::remindLaterElapsed(Effects& effects, uint64_t generation)
{
    if (generation != mToastDelayGeneration) {
        return;
    }
    mToastDelayTimer.reset();
    effects.push_back([this] { accessories()->sendUpgAvailable(); });
}

} // namespace holmar::viewModels

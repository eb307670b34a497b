/*
 * Takes a batch of accessory upgrades from the first offer to the closing reset. While the list is
 * Idle, offers gather; startLocked then either opens the alert (Available) or, for an automatic
 * batch, starts every accessory (InProgress). Device reports go through updateDeviceStatus, which
 * derives the overall status from the entries. Each accessory has an entry with its upgrade facts
 * and a row for display, matched by serial, so the two must be kept in step. Calls to the
 * accessories service are queued in the effects list and not made on the spot.
 */
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeViewModel.h"

#include "Strings/IResourceLoader.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringTemplate.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/MultiUpgradeSteps.h"

#include <algorithm>

namespace holmar::viewModels {

namespace {

using Status = AccMultiUpgStatus;

} // namespace

// The batch: which accessories are offered, chosen and upgrading, and how the whole run stands.
// Every function here runs with mMutex held.

void AccessoriesMultiUpgradeViewModel::offer(Effects& effects, const accessories_multi_upgrade& record,
                                             const OfferFacts& facts)
{
    // The match is exact, so skipping 1.2 does not hold back 1.3.
    if (facts.skippedVersion == record.version) {
        decline(effects, record.model, record.serial);
        DOVRA_LOG_DEBUG("Skip this version: [" + record.model + ",  " + record.version + "]");
        return;
    }
    // While the reminder delay runs, every offer is declined, even one for an accessory already in
    // the list.
    if (mToastDelayTimer.isActive()) {
        decline(effects, record.model, record.serial);
        DOVRA_LOG_DEBUG("mToastDelayTimer not empty, return.");
        return;
    }
    // A repeated offer matters only when the wired state changed, since that can decide whether
    // the accessory is reachable. It is not declined, because the earlier offer still stands. A
    // new version on the same connection is ignored too.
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

    // The batch is still gathering, so new and changed offers are both taken.
    if (mUpgradeList.status == Status::Idle) {
        // The first offer settles whether the batch is automatic; later ones follow it even if
        // their own autoUpdate differs.
        if (mUpgradeList.entries.empty()) {
            mAutoUpg = facts.autoUpdate;
        }
        if (mAutoUpg && !multiUpgrade::reachable(offered)) {
            DOVRA_LOG_DEBUG("Automatic upgrade doesn't process accessory that isn't connected by wire");
            return;
        }
        // A known serial keeps its row and only its entry is replaced, so there are never two rows
        // for one accessory here.
        if (!findEntry(record.serial)) {
            mAlertModel.items.emplace_back(record.serial, image, name);
        }
        mUpgradeList.entries[record.serial] = offered;
        // The offer had to be stored first: closeLocked declines what it finds in the rows, this
        // one included.
        if (!mAutoUpg && !facts.toast) {
            // Prompts are switched off: the offer is declined at once and nothing is shown.
            closeLocked(effects);
            return;
        }
        updatePreAlertModel(effects);
        // Accessories that join later share the countdown already running and do not restart it. A
        // changed offer for the only accessory does call startCountdown again.
        if (mAutoUpg && mUpgradeList.entries.size() == 1) {
            startCountdown();
        }
        return;
    }
    // An open alert still takes a new accessory if it is reachable. Its entry is made Available
    // here because the pass in startLocked that does so is already over. In any other status the
    // offer has no effect.
    if (mUpgradeList.status == Status::Available && !findEntry(record.serial) && multiUpgrade::reachable(offered)) {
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
    // Before the start an accessory can simply leave the list. Afterwards it stays and counts as
    // failed, so the overall result includes it. The 100 keeps a row stuck at, say, 40 from
    // holding down the lowest percentage. One that already succeeded stays a success, as
    // updateDeviceStatus ignores final entries.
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
    // A batch that is running or finished takes no further requests.
    if (status != Status::Idle && status != Status::Available) {
        DOVRA_LOG_ERROR("Status incorrect: " + multiUpgrade::number(status));
        return;
    }
    if (!findEntry(record.serial)) {
        mAlertModel.items.emplace_back(record.serial, multiUpgrade::getAccessoryImage(record.model, record.color),
                                       multiUpgrade::getAccessoryDisplayName(record.model));
        mUpgradeList.entries[record.serial] =
            AccessoryUpgradeEntry{record.model,          record.version,           Status::Available,
                                  record.product_code,   record.is_connected_by_wire, record.bt_hid_upgradable,
                                  facts.languageUpdate};
        // With the alert already open, the new accessory only joins it; nothing is started.
        if (status == Status::Available) {
            addAlertItem(effects, record.serial);
            return;
        }
    }
    // startLocked branches on mAutoUpg, so it must be cleared first. Offers gathered earlier go
    // into the alert along with the requested one.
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
    // A late report cannot reopen a final entry. DeviceBusyFail is not final, so a busy accessory
    // may still go on to InProgress.
    if (entry->status == Status::Fail || entry->status == Status::Success) {
        DOVRA_LOG_DEBUG("Accessories serial(" + serial + ") already in final status(" + multiUpgrade::number(entry->status) + ").");
        return;
    }
    const bool statusChanged = entry->status != status;
    entry->status = status;
    bool percentageChanged = false;
    const auto row = findRow(serial);
    // A missing row does not end the update: the entry's status still counts towards the overall
    // one.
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
        // With rows at 30 and 70 and the prompt at 20, the prompt moves to 30. If the first row
        // then drops to 10, the prompt stays at 30.
        if (mPreAlertModel.upgradePercentage < lowest) {
            mPreAlertModel.upgradePercentage = lowest;
            notify(effects, [lowest](IAccessoriesMultiUpgradeViewModelCallback& listener) {
                listener.onPreAlertUpgPercentageChanged(lowest);
            });
        }
    }
    // The overall status depends on the entries' statuses alone, so a new percentage cannot change
    // it.
    if (!statusChanged) {
        return;
    }
    int running = 0;
    int busy = 0;
    int failed = 0;
    // Entries still Idle or Available are logged but enter none of the three counts.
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
            DOVRA_LOG_DEBUG("error, upgStatus:" + multiUpgrade::nameOf(candidate.status));
            break;
        }
    }
    // Running outranks failed, failed outranks busy, and success is what remains. One accessory in
    // progress and one failed give InProgress; when the first succeeds, the result turns to Fail.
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
    // An empty list gives 100.
    int32_t lowest = 100;
    for (const auto& row : mAlertModel.items) {
        lowest = std::min(lowest, row.upgradePercentage);
    }
    return lowest;
}

void AccessoriesMultiUpgradeViewModel::startLocked(Effects& effects)
{
    DOVRA_LOG_DEBUG("enter");
    // The same call starts an Idle batch and closes one in any other status.
    if (mUpgradeList.status != Status::Idle) {
        // Closes a finished automatic batch.
        closeLocked(effects);
        return;
    }
    // A batch that is not automatic starts no accessory here; it only moves the reachable ones
    // into the alert.
    if (!mAutoUpg) {
        // The index advances only past a row that is kept, because erasing moves the next row into
        // the same place.
        for (size_t index = 0; index < mAlertModel.items.size();) {
            // This reference points into the list, so it must not be used after the erase; the
            // serial is passed as a copy for that reason.
            AccessoriesMultiUpgAlertItem& row = mAlertModel.items[index];
            AccessoryUpgradeEntry* entry = findEntry(row.serial);
            if (!entry || !multiUpgrade::reachable(*entry)) {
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
        // The lambda carries a copy of the model as it stands now, so a later reset does not alter
        // what listeners receive.
        notify(effects, [model = mAlertModel](IAccessoriesMultiUpgradeViewModelCallback& listener) {
            listener.onAlertModelChanged(model);
        });
        return;
    }
    DOVRA_LOG_DEBUG("Automatic upgrade started ...");
    // Once the status leaves Idle, another startLocked would close the batch, so the countdown is
    // stopped first.
    stopCountdown();
    mUpgradeList.status = Status::InProgress;
    updatePreAlertModel(effects);
    // Queued ahead of the accessories' own starts, so the service hears of the process first.
    effects.push_back([this] { accessories()->accessoriesUpgradeProcessStarted(); });
    for (const auto& row : mAlertModel.items) {
        const AccessoryUpgradeEntry* entry = findEntry(row.serial);
        startAccessory(effects, entry ? entry->model : row.modelName, row.serial);
    }
}

void AccessoriesMultiUpgradeViewModel::closeLocked(Effects& effects)
{
    DOVRA_LOG_DEBUG("enter");
    // The reset comes first so that its declines are asked for before the closing notices. Both
    // notices go out whichever window was open.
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
    // The declines above read the rows, so nothing may be cleared before them.
    mPreAlertModel.reset();
    mAccessoryNames.clear();
    mAlertModel.reset();
    mUpgradeList.reset();
    mTimeLeft = countdownSeconds;
    stopCountdown();
    // The first offer of the next batch sets this again.
    mAutoUpg = false;
    // The reminder delay outlives the batch: it is what keeps the next offers away.
}

} // namespace holmar::viewModels

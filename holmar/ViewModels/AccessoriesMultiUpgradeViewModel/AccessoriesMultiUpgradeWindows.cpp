/*
 * Fills the prompt and the alert window from mUpgradeList.status, the entries and the rows, then
 * hands listeners copies of the result. updatePreAlertModel() works on the prompt as a whole,
 * while updateAlertModel() covers the alert's banner and buttons and updateAlertItem() a single
 * row. addAlertItem() and removeAlertItem() combine the last two and refresh rows first, because
 * the batch view counts their check marks. Notices go through the caller's Effects and capture by
 * value, so later changes to the models do not reach them. Rows find their entry by serial, and a
 * row without one is left as it is.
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

// The models of the two windows, the offer before the upgrade and the progress during it. Every
// function here runs with mMutex held.

void AccessoriesMultiUpgradeViewModel::updatePreAlertModel(Effects& effects)
{
    // The status picks the layout, and a failed batch first shrinks the row list. mAccessoryNames
    // is rebuilt only while idle or after a failure, so the progress and success prompts repeat
    // the names gathered earlier.
    const Status status = mUpgradeList.status;
    const bool failed = status == Status::Fail || status == Status::DeviceBusyFail;
    if (failed) {
        // The prompt lists only what did not finish.
        for (size_t index = 0; index < mAlertModel.items.size();) {
            const AccessoryUpgradeEntry* entry = findEntry(mAlertModel.items[index].serial);
            if (entry && entry->status == Status::Success) {
                // The serial is copied because eraseRow() removes the very row that owns the
                // string. The index stays put afterwards, since the next row has moved into this
                // place.
                eraseRow(std::string(mAlertModel.items[index].serial));
                continue;
            }
            ++index;
        }
    }
    // Counted after the successes are gone: with A succeeded and B failed this gives 1, which
    // selects the single-accessory picture and texts below.
    const size_t rows = mAlertModel.items.size();
    if (status == Status::Idle || failed) {
        mPreAlertModel.accToUpgImage = "accessory-multiple-avatar";
        mAccessoryNames.clear();
        if (rows == 0) {
            // With no row left there is nothing to ask about, so both windows close and no prompt
            // notice follows. The return also keeps front() away from an empty list.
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
        // Both flags can end up true. One wired entry and one that needs a cable give an enabled
        // primary button together with the USB banner; only unreachable entries give the banner
        // and a disabled button.
        for (const auto& [serial, entry] : mUpgradeList.entries) {
            (multiUpgrade::reachable(entry) ? canUpgrade : needsUsb) = true;
        }
        // The empty label marks the first pass. Later passes skip the block, otherwise each
        // refresh would append the two menu entries again.
        if (prompt.secondaryBtn.text.empty()) {
            prompt.menuInfoList.push_back({PreAlertMenuActionType::RemindLater, text(378)});
            prompt.menuInfoList.push_back({PreAlertMenuActionType::DoNotRemindAgain, text(379)});
            prompt.secondaryBtn = AccessoriesMultiUpgButton(text(377));
        }
        prompt.accToUpgTitleText = text(380);
        prompt.accToUpgSubtitleText = mAccessoryNames;
        prompt.banner.visible = needsUsb;
        // Without the need for a cable only the visible flag is cleared, and the banner keeps its
        // old picture and text. banner() sets visible to true itself.
        if (needsUsb) {
            prompt.banner = multiUpgrade::banner("warning-badge-filled", "banner-issue-text", "banner-issue-background", text(381));
        }
        prompt.primaryBtn.text = text(425);
        prompt.primaryBtn.enable = canUpgrade;
    } else {
        // The same first-pass mark as in manual mode, but the second menu entry switches automatic
        // updates off instead of silencing the reminder.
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
        // While flashing, the names move up to the title and the subtitle says what is happening.
        // Both buttons are hidden because the prompt offers no choice in this state.
        case Status::InProgress:
            prompt.accToUpgTitleText = mAccessoryNames;
            prompt.accToUpgSubtitleText = text(390);
            prompt.primaryBtn.visible = false;
            prompt.secondaryBtn.visible = false;
            prompt.banner = multiUpgrade::banner("warning-badge-filled", "banner-issue-text", "banner-issue-background",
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
            prompt.banner = multiUpgrade::banner("error-legacy-badge-filled", "banner-error-text", "banner-error-background",
                                   text(rows <= 1 ? 373 : 372));
            prompt.showPercentage = false;
            break;
        default:
            // Any other status, such as Available, which belongs to the alert window, leaves
            // without a notice, although names and menu may already have been updated above.
            DOVRA_LOG_DEBUG("Unexpect status " + multiUpgrade::number(status));
            return;
        }
    }
    DOVRA_LOG_DEBUG("mAutoUpg: " + multiUpgrade::flag(mAutoUpg) + ", banner visible: " + multiUpgrade::flag(prompt.banner.visible) +
                    ", percentage: " + std::to_string(prompt.upgradePercentage));
    // The lambda owns a copy of the prompt. Listeners are told without the lock held, when another
    // thread may already be changing mPreAlertModel.
    notify(effects, [model = prompt](IAccessoriesMultiUpgradeViewModelCallback& listener) {
        listener.onPreAlertModelChanged(model);
    });
}

// Derives the batch view from the rows as they stand, so row changes have to be made before this
// call. With notifyListeners false only the model changes and nobody is told.
void AccessoriesMultiUpgradeViewModel::updateAlertModel(Effects& effects, bool notifyListeners)
{
    const size_t rows = mAlertModel.items.size();
    AccessoriesMultiUpgAlertModel& alert = mAlertModel;
    switch (mUpgradeList.status) {
    case Status::Available: {
        // Both values are recounted from zero on each call, so unchecking the slowest accessory
        // lowers the estimate again.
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
                // The estimate is the longest single time, not the sum: checked rows of 5 and 8
                // minutes give 8.
                mUpgradeList.maxUpgradeMinutes = std::max(mUpgradeList.maxUpgradeMinutes, entry->upgradeMinutes);
            }
        }
        std::string duration;
        if (rows == 1 && multiUpgrade::contains(mAlertModel.items.front().modelName, "Varen 610")) {
            duration = text(394);
        } else if (mUpgradeList.maxUpgradeMinutes == 1) {
            duration = text(checked <= 1 ? 395 : 396);
        } else {
            // Texts differ by the number checked and by singular or plural minutes. Two checked
            // rows of 5 minutes use text 398 with 5. None checked uses text 397 with 0, since both
            // counters stay at zero.
            duration =
                StringTemplate::substitute(text(checked <= 1 ? 397 : 398), "0", mUpgradeList.maxUpgradeMinutes);
        }
        alert.banner.image = "info-badge-filled";
        alert.banner.textColor = "banner-announcement-text";
        alert.banner.background = "banner-announcement-background";
        alert.banner.text = duration;
        // Selecting all or none makes sense only for several entries. The label follows what a
        // press would do: 364 when nothing is checked, 365 as soon as one row is.
        alert.selDeselBtn.visible = mUpgradeList.entries.size() > 1;
        if (alert.selDeselBtn.visible) {
            alert.selDeselBtn.text = text(mUpgradeList.noneSelected ? 364 : 365);
        }
        alert.continueBtn.text = text(425);
        alert.continueBtn.enable = !mUpgradeList.noneSelected;
        break;
    }
    case Status::InProgress: {
        // The row count is tested first because front() on an empty list is undefined.
        const bool earbuds = rows == 1 && multiUpgrade::contains(mAlertModel.items.front().modelName, "610");
        alert.banner = multiUpgrade::banner("warning-badge-filled", "banner-issue-text", "banner-issue-background",
                              text(earbuds ? 399 : rows <= 1 ? 400 : 401));
        alert.selDeselBtn.visible = false;
        alert.continueBtn.visible = false;
        break;
    }
    case Status::Success:
        alert.banner = multiUpgrade::banner("check-circle-badge-filled", "banner-success-text", "banner-success-background",
                              text(rows <= 1 ? 402 : 403));
        alert.continueBtn = AccessoriesMultiUpgButton(text(424));
        break;
    case Status::Fail:
    case Status::DeviceBusyFail: {
        // 407 stands for more than one row, whatever the kind of failure. For a single row, a busy
        // device (405) takes precedence over the 610 text (404), and 406 covers the rest,
        // including an empty list.
        int id = 407;
        if (rows <= 1) {
            if (mUpgradeList.status == Status::DeviceBusyFail) {
                id = 405;
            } else if (rows == 1 && multiUpgrade::contains(mAlertModel.items.front().modelName, "610")) {
                id = 404;
            } else {
                id = 406;
            }
        }
        alert.banner = multiUpgrade::banner("error-legacy-badge-filled", "banner-error-text", "banner-error-background", text(id));
        alert.continueBtn = AccessoriesMultiUpgButton(text(423));
        break;
    }
    default:
        return;
    }
    if (!notifyListeners) {
        return;
    }
    // All three notices go out in this order even if a part did not change, hidden buttons
    // included.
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

// Brings one row in line with its entry. The row must be the element inside mAlertModel.items, not
// a copy, or the check mark and texts set here would be lost to updateAlertModel().
void AccessoriesMultiUpgradeViewModel::updateAlertItem(Effects& effects, AccessoriesMultiUpgAlertItem& row,
                                                       bool notifyListeners)
{
    const AccessoryUpgradeEntry* entry = findEntry(row.serial);
    if (!entry) {
        return;
    }
    // Every state past the choice: a subtitle, its colour, the percentage or not, no check box.
    const auto showStep = [&row](std::string subtitle, const char* color, bool percentage) {
        row.upgradeSubtitleText = std::move(subtitle);
        row.upgradeSubtitleTextColor = color;
        row.showPercentage = percentage;
        row.showIsChecked = false;
    };
    switch (entry->status) {
    case Status::Available:
        row.upgradeSubtitleText =
            StringTemplate::substitute(text(entry->languageUpdate ? 388 : 387), "0", entry->version);
        row.upgradeSubtitleTextColor = "banner-issue-text";
        row.showPercentage = false;
        // A lone accessory is checked without a box. If it had been unchecked while there were
        // two, the user would otherwise have no way to check it and the continue button would stay
        // disabled.
        if (mUpgradeList.entries.size() == 1) {
            row.isChecked = true;
            row.showIsChecked = false;
        } else {
            row.showIsChecked = true;
        }
        break;
    case Status::Rebooting:
        showStep(text(multiUpgrade::isCameraModel(entry->model, row.modelName) ? 354 : 353), "label-secondary-text",
                 true);
        break;
    case Status::InProgress:
        showStep(text(390), "label-secondary-text", true);
        break;
    case Status::Success:
        showStep(text(391), "banner-success-text", false);
        break;
    case Status::DeviceBusyFail:
        showStep(text(392), "banner-error-text", false);
        break;
    case Status::Fail:
        showStep(text(393), "banner-error-text", false);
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

// Announces a row that is already in mAlertModel.items; an unknown serial does nothing. Listeners
// hear of the new row, then of the changed first row, then of the batch view.
void AccessoriesMultiUpgradeViewModel::addAlertItem(Effects& effects, const std::string& serial)
{
    const auto row = findRow(serial);
    if (row == mAlertModel.items.end()) {
        return;
    }
    // Filled in without its own notice, because the add notice that follows already carries the
    // finished row.
    updateAlertItem(effects, *row, false);
    notify(effects, [item = *row](IAccessoriesMultiUpgradeViewModelCallback& listener) {
        listener.onAddUpgAlertItem(item);
    });
    // front() is the older row only when new rows are appended at the back.
    if (mAlertModel.items.size() == 2) {
        // The first row gains its check box.
        updateAlertItem(effects, mAlertModel.items.front(), true);
    }
    updateAlertModel(effects, true);
}

// Takes the row out and then repairs what depends on the count. The notice holds its own copy of
// the serial, which matters if the argument refers to the row being erased.
void AccessoriesMultiUpgradeViewModel::removeAlertItem(Effects& effects, const std::string& serial)
{
    notify(effects, [serial](IAccessoriesMultiUpgradeViewModelCallback& listener) { listener.onDelUpgAlertItem(serial); });
    eraseRow(serial);
    if (mAlertModel.items.empty()) {
        closeLocked(effects);
        return;
    }
    // The last row loses its check box and becomes checked, provided mUpgradeList.entries is down
    // to one as well. It has to happen before updateAlertModel(), which would otherwise count an
    // unchecked row.
    if (mAlertModel.items.size() == 1) {
        updateAlertItem(effects, mAlertModel.items.front(), true);
    }
    updateAlertModel(effects, true);
}

} // namespace holmar::viewModels

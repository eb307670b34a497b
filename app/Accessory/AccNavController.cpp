/*
 * Turns the selected accessory's settings into navigation groups, shows one of them in the content
 * area and sends the user's changes to the view model. Selecting an accessory reads the device
 * information first, because the groups depend on its kind, version and upgrade state. Alerts for
 * the selected serial then rebuild the groups or update the device information. A finished change
 * is remembered under its setting's name until the accessory answers or a wait runs out, so a
 * refresh in between does not bring the old value back.
 */
#include "AccNavController.h"

#include "AccCommonEnum.h"
#include "AccNavServices.h"
#include "AssignIfChanged.h"
#include "Catalog/AccUiCatalog.h"
#include "IWQmlViewFactory.h"
#include "Utilities/Handle.h"
#include "Utilities/RootLogger.h"
#include "WQuickView.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"

#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <map>
#include <set>

using namespace holmar::viewModels;

namespace {

constexpr int kNavGroupSettings = int(AccCommonEnum::NavGroupType::Settings);
constexpr int kNavGroupDeviceInfo = int(AccCommonEnum::NavGroupType::DeviceInfo);

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

QString categoryIcon(const std::string& name)
{
    const auto found = AccUiCatalog::categoryIcons.find(name);
    return found == AccUiCatalog::categoryIcons.end() ? QString() : text(found->second);
}

// A camera page after the settings groups: no settings, no subtitle, nothing to reset.
AccNavGroupInfo extraGroup(const std::string& name, const std::string& title, AccCommonEnum::NavGroupType type)
{
    AccNavGroupInfo group;
    group.name = text(name);
    group.title = text(title);
    group.icon = categoryIcon(name);
    group.navGroupType = int(type);
    return group;
}

// The first match wins, with the camera check ahead of the name fragments. A model that matches
// none of them counts as a headset.
AccDeviceKind kindOfModel(const QString& model)
{
    if (AccUiCatalog::isCameraProduct(model)) {
        return AccDeviceKind::Camera;
    }
    if (model.contains(text(AccUiCatalog::usbHdAdapterName))) {
        return AccDeviceKind::UsbHdAdapter;
    }
    if (model.contains(text(AccUiCatalog::usbCHdAdapterName))) {
        return AccDeviceKind::UsbCHdAdapter;
    }
    if (model.contains(text(AccUiCatalog::earbudsModelName))) {
        return AccDeviceKind::Earbuds;
    }
    return AccDeviceKind::Headset;
}

// Earbuds firmware up to 5.1.6 cannot take a new name.
constexpr long long kLastEarbudsVersionWithoutRename = 516;

// The version's digits read as one decimal number; false when there are none or too many.
bool versionNumber(const QString& version, long long& number)
{
    // The separators are dropped, so "5.1.6" reads as 516 and "5.2.0" as 520.
    QString digits;
    for (const QChar c : version) {
        // isDigit also accepts the digits of other scripts; the bound lets only 0 to 9 through.
        if (c.isDigit() && c.unicode() < 128) {
            digits.append(c);
        }
    }
    bool ok = false;
    number = digits.toLongLong(&ok);
    return ok;
}

// The value text of a setting change as the view model takes it, with its type code.
std::pair<std::string, int> convertValue(const QVariant& value, const QString& valueType)
{
    // The type codes are 2 for a boolean, 1 for an integer and 3 for any other type name, which is
    // sent as text.
    if (valueType == QLatin1String("boolean")) {
        return {value.toBool() ? "true" : "false", 2};
    }
    // toLongLong yields 0 for a value it cannot convert, so such an integer is sent as "0".
    if (valueType == QLatin1String("integer")) {
        return {std::to_string(value.toLongLong()), 1};
    }
    return {value.toString().toStdString(), 3};
}

SettingChange singleValueChange(const QString& setting, const std::string& value, int kind)
{
    return {setting.toStdString(), {SettingChangeValue{"value", value, std::string(), kind}}};
}

} // namespace

AccNavController::AccNavController(QObject* parent)
    : WQmlController(parent)
    , mNavListModel(new AccNavListModel(this))
{
    mViewModel = accNavServices().settingViewModel();
    // The methods below use mViewModel without a null check, so construction must fail when there
    // is none.
    if (!mViewModel) {
        throw dovra::expired_reference_exception("IAccessoriesSettingViewModel");
    }
    mTexts = std::make_unique<AccessorySettingTexts>(mViewModel->getSettingTexts());
    mSaveButtonText = text(mTexts->saveButton);
    mCancelButtonText = text(mTexts->cancelButton);
}

AccNavController::~AccNavController() = default;

// This is the serial makeDeviceInfo stored. For an accessory behind a USB adapter it is the
// adapter's serial as the view model reported it.
std::string AccNavController::selectedSerial() const
{
    return mDeviceInfo.serial.toStdString();
}

void AccNavController::selectAccessory(const QString& serial)
{
    DOVRA_LOG_DEBUG("Serial: " + serial.toStdString());
    // Must come first: selectedSerial and buildGroups both read the mDeviceInfo that this call
    // fills.
    refreshDeviceInfo(serial);
    emit deviceInfoChanged(mDeviceInfo);

    std::vector<AccessoriesSettingItem> items;
    if (mViewModel->getAccessoryState(selectedSerial(), items)) {
        mGroups = buildGroups(withPendingValues(std::move(items)));
    } else {
        // With no state yet the list stays empty, without even the information entry;
        // refreshGroups fills it once the settings arrive.
        mGroups.clear();
    }
    mNavListModel->setGroups(mGroups);
    setNavListIndex(0);
}

void AccNavController::setNavListIndex(int index)
{
    // Setting the same index again sends neither the signal nor the group.
    if (index == mNavListIndex) {
        return;
    }
    mNavListIndex = index;
    emit navListIndexChanged(index);
    showCurrentGroup();
}

void AccNavController::showCurrentGroup()
{
    const int index = mNavListIndex;
    // setNavListIndex takes any number, so an index outside the list sends a default group instead
    // of reading past the end.
    const AccNavGroupInfo group = index >= 0 && index < mGroups.size() ? mGroups.at(index) : AccNavGroupInfo{};
    // Opening the information page reads the accessory again, and the fresh details are announced
    // before the page is shown.
    if (group.navGroupType == kNavGroupDeviceInfo) {
        refreshDeviceInfo(mDeviceInfo.serial);
        emit deviceInfoChanged(mDeviceInfo);
    }
    emit setContentArea(group);
}

void AccNavController::setSelectedModel(const QString& model)
{
    assignIfChanged(this, mSelectedModel, model, &AccNavController::selectedModelChanged);
}

void AccNavController::setRenameSupported(bool supported)
{
    assignIfChanged(this, mRenameSupported, supported, &AccNavController::renameSupportedChanged);
}

// Replaces mDeviceInfo as a whole but does not emit deviceInfoChanged; the callers do that once
// the struct is complete.
void AccNavController::refreshDeviceInfo(const QString& serial)
{
    AccessoryDisplayInfo info;
    mViewModel->getAccessoryInfo(serial.toStdString(), info);
    mDeviceInfo = makeDeviceInfo(serial, info);

    // Until a Bluetooth name setting has been seen, the name comes from the accessory information.
    // After that the name kept in mSelectedModel takes precedence, and without this step each
    // refresh would undo it.
    if (!mRenameSupported) {
        setSelectedModel(mDeviceInfo.name);
    } else if (!mSelectedModel.isEmpty()) {
        // The accessory's Bluetooth name setting is the name the user gave it.
        mDeviceInfo.name = mSelectedModel;
    }
    if (mSelectedImage != mDeviceInfo.image) {
        mSelectedImage = mDeviceInfo.image;
        emit selectedImageChanged();
    }
    // makeDeviceInfo starts from a blank struct, so the upgrade fields have to be filled again
    // here. selectedSerial already gives the new serial at this point.
    applyUpgradeStatus(mViewModel->getUpgradeStatus(selectedSerial()));
}

AccDeviceInfo AccNavController::makeDeviceInfo(const QString& serial, const AccessoryDisplayInfo& info) const
{
    AccDeviceInfo device;
    // Matching serials mean the information describes the accessory itself. Only this branch sets
    // the privacy and log collection flags, and only the other one sets pairedDeviceName.
    if (serial.toStdString() == info.serial) {
        device.model = text(info.model);
        device.name = text(info.deviceName);
        device.serial = text(info.serial);
        device.version = text(info.firmwareVersion);
        device.color = text(info.colour);
        device.image = AccUiCatalog::productImagePath(device.model, device.color);
        device.privacyEnabled = info.privacyEnabled;
        device.logCollectionVisible = info.coreDeviceFlag;
        device.deviceKind = int(kindOfModel(device.model));
        return device;
    }
    // The serial is the USB adapter's the accessory sits behind.
    device.model = text(info.adapterModel);
    device.name = text(info.adapterName);
    device.version = text(info.adapterFirmwareVersion);
    device.serial = text(info.adapterSerial);
    device.color = text(info.colour);
    device.image = AccUiCatalog::productImagePath(device.model, QString());
    device.pairedDeviceName = text(info.deviceName);
    // Only the two adapter kinds are possible here: a model without the USB HD adapter's name is
    // taken as the USB-C one.
    device.deviceKind = int(device.model.contains(text(AccUiCatalog::usbHdAdapterName)) ? AccDeviceKind::UsbHdAdapter
                                                                                        : AccDeviceKind::UsbCHdAdapter);
    return device;
}

// Copies the upgrade fields only and leaves the rest of mDeviceInfo as it is. It emits nothing, so
// a caller has to announce the change.
void AccNavController::applyUpgradeStatus(const AccessoryUpgStatusAlertModel& status)
{
    mDeviceInfo.upgStatusText = text(status.upgStatusText);
    mDeviceInfo.upgStatusTextColor = text(status.upgStatusTextColor);
    mDeviceInfo.upgButtonText = text(status.upgButtonText);
    mDeviceInfo.localUpgStatusText = text(status.localUpgStatusText);
    mDeviceInfo.localUpgStatusTextColor = text(status.localUpgStatusTextColor);
    mDeviceInfo.bannerText = text(status.bannerText);
    mDeviceInfo.bannerVisible = status.bannerVisible;
    mDeviceInfo.upgBtnVisible = status.upgBtnVisible;
    mDeviceInfo.upgBtnEnabled = status.upgBtnEnabled;
    mDeviceInfo.localSelBtnVisible = status.localSelBtnVisible;
    mDeviceInfo.localSelBtnEnabled = status.localSelBtnEnabled;
    mDeviceInfo.localUpgBtnVisible = status.localUpgBtnVisible;
    mDeviceInfo.localUpgBtnEnabled = status.localUpgBtnEnabled;
}

void AccNavController::takeBluetoothName(const AccessoriesSettingItem& item)
{
    // Renaming is allowed first and withdrawn below for old earbuds, so a version without a
    // readable number keeps it allowed.
    setRenameSupported(true);
    setSelectedModel(text(item.currentValue));
    if (!mDeviceInfo.model.contains(text(AccUiCatalog::earbudsModelName))) {
        return;
    }
    if (mMaxNameLength != 28) {
        mMaxNameLength = 28;
        emit maxNameLengthChanged();
    }
    // For example, earbuds at 5.1.6 give 516 and lose renaming, while 5.2.0 gives 520 and keeps
    // it.
    long long version = 0;
    if (versionNumber(mDeviceInfo.version, version) && version <= kLastEarbudsVersionWithoutRename) {
        setRenameSupported(false);
    }
}

// Does more than build the list: a Bluetooth name among the items also updates the selected name
// and the rename support. mDeviceInfo must be current beforehand, as its kind, version and upgrade
// flag are read here.
QList<AccNavGroupInfo> AccNavController::buildGroups(const std::vector<AccessoriesSettingItem>& items)
{
    // The map iterates in ascending name order, which is the order the stable sort below keeps for
    // groups of equal rank.
    std::map<std::string, QList<AccessoriesSettingItem>> byGroup;
    std::set<std::string> rebootGroups;
    bool anyReboot = false;
    for (const auto& item : items) {
        byGroup[item.displayGroup].append(item);
        if (item.name == "Info.Bluetooth.Name") {
            takeBluetoothName(item);
        } else if (item.name == "Audible.General.Language") {
            // The language setting is listed twice, in its own group and on the information page.
            byGroup["Info"].append(item);
        }
        // One setting with attribute 0 is enough to make its group's reset, and the reset of all
        // settings, the kind that requires a reboot.
        if (std::find(item.attributes.begin(), item.attributes.end(), 0) != item.attributes.end()) {
            anyReboot = true;
            rebootGroups.insert(item.displayGroup);
        }
    }

    QList<AccNavGroupInfo> groups;
    for (const auto& [name, settings] : byGroup) {
        // These items are held back for the information entry, which is built separately at the
        // end.
        if (name == "Info") {
            continue;
        }
        AccNavGroupInfo group;
        group.name = text(name);
        // An entry of byGroup exists only because an item was appended to it, so front() has an
        // element. The first item supplies the title, subtitle and icon for the whole group.
        group.title = text(settings.front().displayGroupTitle);
        group.subtitle = text(settings.front().displayGroupDescription);
        group.icon = text(settings.front().displayGroupIcon);
        group.settings = settings;
        group.navGroupType = kNavGroupSettings;
        // Tested before the reboot case, so these two groups offer no reset even when one of their
        // settings needs a reboot.
        if (name == AccUiCatalog::audibleCategoryName || name == AccUiCatalog::bluetoothCategoryName) {
            group.resetType = int(AccCommonEnum::ResetType::None);
        } else if (rebootGroups.count(name) != 0) {
            group.resetType = int(AccCommonEnum::ResetType::ResetGroupRebootRequired);
        } else {
            group.resetType = int(AccCommonEnum::ResetType::ResetGroup);
        }
        groups.append(group);
    }
    // Equal orders keep the names' ascending order.
    std::stable_sort(groups.begin(), groups.end(), [](const AccNavGroupInfo& a, const AccNavGroupInfo& b) {
        return AccUiCatalog::displayOrderOf(a.name) < AccUiCatalog::displayOrderOf(b.name);
    });

    const auto kind = AccDeviceKind(mDeviceInfo.deviceKind);
    // Added after the sort, so the camera pages stay behind the settings groups whatever their
    // display order.
    if (kind == AccDeviceKind::Camera) {
        groups.append(extraGroup("Audio", mTexts->microphoneTitle, AccCommonEnum::NavGroupType::Microphone));
        groups.append(extraGroup("Folder", mTexts->mediaTitle, AccCommonEnum::NavGroupType::Media));
    }

    AccNavGroupInfo info;
    info.name = QStringLiteral("Info");
    info.icon = QStringLiteral("info-circle-bold");
    if (const auto found = byGroup.find("Info"); found != byGroup.end()) {
        info.settings = found->second;
    }
    info.badgeVisible = mDeviceInfo.upgBtnVisible;
    info.navGroupType = kNavGroupDeviceInfo;
    // Used for cameras and headsets only; earbuds and both adapters have fixed reset types.
    const int resetAll = int(anyReboot ? AccCommonEnum::ResetType::ResetAllRebootRequired
                                       : AccCommonEnum::ResetType::ResetAll);
    switch (kind) {
    case AccDeviceKind::Camera:
        info.title = text(mTexts->cameraInfoTitle);
        info.resetType = resetAll;
        break;
    case AccDeviceKind::Earbuds:
        info.title = tr("Earbuds info");
        info.resetType = int(AccCommonEnum::ResetType::FactoryReset);
        break;
    case AccDeviceKind::UsbHdAdapter:
        info.title = text(mTexts->adapterInfoTitle);
        info.resetType = int(AccCommonEnum::ResetType::None);
        break;
    case AccDeviceKind::UsbCHdAdapter:
        info.title = text(mTexts->adapterInfoTitle);
        info.resetType = int(AccCommonEnum::ResetType::ResetAdapterC);
        break;
    default:
        info.title = text(mTexts->headsetInfoTitle);
        info.resetType = resetAll;
        break;
    }
    // Must stay the last entry: refreshGroups and onAccessoryUpgStatusChanged reach it through
    // mGroups.back().
    groups.append(info);
    return groups;
}

namespace {

bool hasSettingsGroup(const QList<AccNavGroupInfo>& groups)
{
    return std::any_of(groups.begin(), groups.end(),
                       [](const AccNavGroupInfo& group) { return group.navGroupType == kNavGroupSettings; });
}

} // namespace

// Rebuilds the groups from new settings while keeping the user on the same page where possible.
// The list is reset only when the number of groups changes; otherwise just its last row is
// updated.
void AccNavController::refreshGroups(const std::vector<AccessoriesSettingItem>& items)
{
    DOVRA_LOG_DEBUG("enter");
    if (mNavListIndex < 0) {
        return;
    }
    const auto count = mGroups.size();
    // Taken before mGroups is replaced, since the old name is what finds the shown group in the
    // new list.
    const QString currentName = mNavListIndex < count ? mGroups.at(mNavListIndex).name : QString();
    const bool hadSettings = hasSettingsGroup(mGroups);
    mGroups = buildGroups(withPendingValues(items));

    if (mGroups.size() != count) {
        mNavListModel->setGroups(mGroups);
        emit navListModelChanged();
        if (!hadSettings && hasSettingsGroup(mGroups)) {
            // Opened before the accessory's settings came: the page shows them as it would have.
            if (mNavListIndex == 0) {
                // setNavListIndex(0) would return at once here because the index is already 0, so
                // the group is sent directly.
                showCurrentGroup();
            } else {
                setNavListIndex(0);
            }
            return;
        }
        const auto kept = std::find_if(mGroups.begin(), mGroups.end(),
                                       [&currentName](const AccNavGroupInfo& group) { return group.name == currentName; });
        // The shown group has moved. With B shown at index 1 of A, B, Info, a new group sorted
        // before B puts B at 2, and the index follows it.
        if (kept != mGroups.end() && int(kept - mGroups.begin()) != mNavListIndex) {
            setNavListIndex(int(kept - mGroups.begin()));
            return;
        }
        // The shown group is gone. Past the shorter list, show the device information, which is
        // always last, rather than nothing.
        if (kept == mGroups.end() && mNavListIndex >= mGroups.size()) {
            // The information entry is always built, so this is never below 0. With index 3 shown
            // and two groups left, it becomes 1.
            setNavListIndex(int(mGroups.size()) - 1);
            return;
        }
        // Still in its place: its settings are sent below.
    } else if (count > 0) {
        // Nothing was added or removed, so the row count still fits; this carries a changed badge
        // or reset type to the information row.
        mNavListModel->updateGroup(mGroups.back());
    }

    if (mNavListIndex >= mGroups.size()) {
        return;
    }
    const AccNavGroupInfo& current = mGroups.at(mNavListIndex);
    if (current.navGroupType == kNavGroupDeviceInfo) {
        refreshDeviceInfo(mDeviceInfo.serial);
        emit deviceInfoChanged(mDeviceInfo);
    }
    // Sends only the settings, for the page already on show; setContentArea, by contrast, sends
    // the whole group and is used when switching pages.
    emit updateContentArea(mGroups.at(mNavListIndex).settings);
}

// Lays the user's unanswered changes over the reported settings. If a value was changed from 3 to
// 5 and the item still reports 3 while awaiting an answer, 5 is shown; once the item no longer
// awaits one, the entry is dropped and the reported value stands. The list is taken by value, so
// the caller's copy is untouched.
std::vector<AccessoriesSettingItem> AccNavController::withPendingValues(std::vector<AccessoriesSettingItem> items)
{
    for (auto& item : items) {
        const auto found = mPendingChanges.find(item.name);
        if (found == mPendingChanges.end()) {
            continue;
        }
        if (!item.awaitingAnswer) {
            mPendingChanges.erase(found);
            continue;
        }
        item.currentValue = found->second.value;
        // Only a change made through onAutoSettingChanged carries an auto value; for others the
        // reported one is kept.
        if (found->second.autoValue) {
            item.autoCurrentValue = *found->second.autoValue;
        }
    }
    return items;
}

void AccNavController::notePendingChange(const std::string& key, const std::string& value,
                                         std::optional<std::string> autoValue)
{
    // The number tells apart repeated changes of one setting. If changes 7 and 8 have the same
    // key, the timer of 7 finds 8 stored and does nothing, so the newer change gets its full wait.
    const quint64 generation = ++mPendingGeneration;
    mPendingChanges[key] = PendingChange{value, std::move(autoValue), generation};
    // With this object as the timer's context, Qt drops the call if the controller is destroyed
    // first.
    QTimer::singleShot(accNavServices().answerWait, this,
                       [this, key, generation] { endPendingChange(key, generation); });
}

void AccNavController::endPendingChange(const std::string& key, quint64 generation)
{
    const auto found = mPendingChanges.find(key);
    if (found == mPendingChanges.end() || found->second.generation != generation) {
        return;
    }
    DOVRA_LOG_DEBUG("no answer for the change of " + key + ", showing the accessory's value");
    // Erased before the state is read again, otherwise withPendingValues could lay the unanswered
    // value over the accessory's own once more.
    mPendingChanges.erase(found);
    std::vector<AccessoriesSettingItem> items;
    // When no state can be read, the display stays as it is until the next refresh.
    if (mViewModel->getAccessoryState(selectedSerial(), items)) {
        refreshGroups(items);
    }
}

void AccNavController::onAccessoriesAdvSettingChanged(AccessoriesAdvSettingAlertModel alert)
{
    DOVRA_LOG_DEBUG("enter");
    if (alert.serial != selectedSerial()) {
        DOVRA_LOG_DEBUG("SettingReady for serial: " + alert.serial + ", not the selected serial: " + selectedSerial());
        return;
    }
    // Other event numbers are ignored. The settings are read for event 3 only and the privacy flag
    // for event 2 only.
    switch (alert.event) {
    case 2:
        DOVRA_LOG_DEBUG(std::string("PrivacyUpdate: ") + (alert.privacyEnabled ? "1" : "0"));
        if (alert.privacyEnabled != mDeviceInfo.privacyEnabled) {
            mDeviceInfo.privacyEnabled = alert.privacyEnabled;
            emit deviceInfoChanged(mDeviceInfo);
        }
        break;
    case 3:
        DOVRA_LOG_DEBUG("SettingReady for selected accessory");
        refreshGroups(alert.settings);
        break;
    case 6:
        DOVRA_LOG_DEBUG("Channel update");
        emit channelUpdated();
        break;
    case 8:
        DOVRA_LOG_DEBUG("DeviceRemoved - selected accessory removed");
        emit selectedAccessoryClosed();
        break;
    default:
        break;
    }
}

void AccNavController::onAccessoryUpgStatusChanged(AccessoryUpgStatusAlertModel upgStatusAlert)
{
    DOVRA_LOG_DEBUG("enter");
    if (upgStatusAlert.serial != selectedSerial()) {
        DOVRA_LOG_DEBUG("serial: " + upgStatusAlert.serial + "not selected, return.");
        return;
    }
    applyUpgradeStatus(upgStatusAlert);
    emit deviceInfoChanged(mDeviceInfo);
    // The list is empty while the accessory has no state, and back() needs an entry.
    if (!mGroups.isEmpty()) {
        // Stored in mGroups as well as sent to the model, so both hold the same badge.
        mGroups.back().badgeVisible = upgStatusAlert.upgBtnVisible;
        mNavListModel->updateGroup(mGroups.back());
    }
}

void AccNavController::onStopMediaStreamEvent(std::string serial)
{
    DOVRA_LOG_DEBUG("enter");
    // Ends in the same signal as the removal event 8, and streams of other accessories are
    // ignored.
    if (serial == selectedSerial()) {
        emit selectedAccessoryClosed();
    }
}

void AccNavController::onSettingChanged(const QString& setting, const QVariant& value, const QString& valueType,
                                        bool stillChanging)
{
    DOVRA_LOG_DEBUG("onSettingChanged() name: " + setting.toStdString() + ", value: " +
                    value.toString().toStdString() + ", valueType: " + valueType.toStdString() +
                    ", stillChanging: " + (stillChanging ? "1" : "0") + ", Serial: " + selectedSerial());
    const auto [converted, kind] = convertValue(value, valueType);
    // Intermediate values, such as those of a slider being dragged, are sent but not remembered.
    // The final one is noted before it is sent, so a refresh set off by the call already finds it.
    if (!stillChanging) {
        notePendingChange(setting.toStdString(), converted, std::nullopt);
    }
    mViewModel->setAccessorySetting(selectedSerial(), singleValueChange(setting, converted, kind), !stillChanging);
}

void AccNavController::onAutoSettingChanged(const QString& setting, const QVariant& value, const QString& valueType,
                                            bool autoToggle, bool stillChanging)
{
    DOVRA_LOG_DEBUG("onAutoSettingChanged() name: " + setting.toStdString() + ", value: " +
                    value.toString().toStdString() + ", valueType: " + valueType.toStdString() +
                    ", autoToggle: " + (autoToggle ? "1" : "0") + ", stillChanging: " + (stillChanging ? "1" : "0"));
    const auto [converted, kind] = convertValue(value, valueType);
    // Both parts travel in one change, the auto switch as a boolean and the value with its own
    // type code.
    SettingChange change{setting.toStdString(),
                         {SettingChangeValue{"auto", autoToggle ? "true" : "false", std::string(), 2},
                          SettingChangeValue{"value", converted, std::string(), kind}}};
    if (!stillChanging) {
        // The switch is remembered along with the value, so a refresh before the answer restores
        // both.
        notePendingChange(change.name, converted, autoToggle ? "true" : "false");
    }
    mViewModel->setAccessorySetting(selectedSerial(), change, !stillChanging);
}

void AccNavController::onBatchSettingChanged(const QVariantList& settings)
{
    std::vector<SettingChange> changes;
    changes.reserve(static_cast<std::size_t>(settings.size()));
    for (const QVariant& element : settings) {
        const QVariantMap map = element.toMap();
        const QString type = map.value(QStringLiteral("type")).toString();
        const QVariant value = map.value(QStringLiteral("value"));
        // Same codes as in convertValue, but an integer keeps its own text here instead of passing
        // through toLongLong. An element without a type is sent as text.
        const int kind = type == QLatin1String("boolean") ? 2 : type == QLatin1String("integer") ? 1 : 3;
        const std::string valueText = kind == 2 ? (value.toBool() ? "true" : "false") : value.toString().toStdString();
        changes.push_back(singleValueChange(map.value(QStringLiteral("name")).toString(), valueText, kind));
        // Each element gets its own entry and timer, though all of them go out in a single call
        // below.
        notePendingChange(changes.back().name, valueText, std::nullopt);
    }
    mViewModel->setAccessorySettings(selectedSerial(), changes, true);
}

void AccNavController::onResetToDefault(const QVariantList& settingList)
{
    std::vector<std::string> keys;
    keys.reserve(static_cast<std::size_t>(settingList.size()));
    for (const QVariant& key : settingList) {
        keys.push_back(key.toString().toStdString());
    }
    // No pending change is noted for a reset, because the default values are not known here.
    mViewModel->resetAccessorySettingList(selectedSerial(), keys);
}

void AccNavController::onResetVisibleSettings()
{
    if (mNavListIndex < 0 || mNavListIndex >= mGroups.size()) {
        return;
    }
    std::vector<std::string> keys;
    // On the information page this includes the language setting, as buildGroups lists it there
    // too.
    for (const auto& item : mGroups.at(mNavListIndex).settings) {
        keys.push_back(item.name);
    }
    mViewModel->resetAccessorySettingList(selectedSerial(), keys);
}

void AccNavController::onResetAllSettings()
{
    DOVRA_LOG_DEBUG("Reset all settings.");
    mViewModel->resetAccessorySettings(selectedSerial());
}

// Works on the serial passed in, which need not be the selected one.
void AccNavController::onStartAccessoryUpgrade(const QString& serial)
{
    mViewModel->startUpgrade(serial.toStdString());
}

void AccNavController::openRenameAccView()
{
    const std::shared_ptr<IWQmlViewFactory> factory = accNavServices().viewFactory();
    if (!factory) {
        throw dovra::expired_reference_exception("IWQmlViewFactory");
    }
    const QPointer<WQuickView> dialog =
        factory->createQmlDialog(QStringLiteral("AccNavRenameAccView.qml"), nullptr, this, true);
    // A dialog that could not be made is passed over quietly, unlike a missing factory, which
    // throws.
    if (!dialog) {
        return;
    }
    // Set before showing, so the dialog blocks the application's other windows from the start.
    dialog->setModality(Qt::ApplicationModal);
    dialog->showForOwner();
}

void AccNavController::setNewAccName(const QString& name)
{
    // Goes out as a finished change under the key buildGroups looks for. While the answer is
    // awaited, a refresh therefore hands the new name to takeBluetoothName, not the old one.
    onSettingChanged(QStringLiteral("Info.Bluetooth.Name"), name, QStringLiteral("string"), false);
}

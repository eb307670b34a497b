/*
 * Keeps the cameras as rows of role values and works out from the checked ones which actions are
 * open. Rows are built whole by addOrUpdateCamera(); progress and results are written by copying a
 * row, changing it and storing it again by its serial. Check marks go through setData(), which
 * recounts the selection and emits the signals for the page's buttons. An upgrade percentage of -1
 * marks a row as idle, and the actions and the select-all step touch idle rows only.
 */
#include "MainAdminDeviceListModel.h"

#include "Catalog/AccUiCatalog.h"
#include "Utilities/RootLogger.h"

namespace {

// Kept apart from 0, which is an upgrade that has begun but made no progress.
constexpr int kIdle = -1;

struct StatusIcon {
    const char* name;
    const char* colorSet;
};

// Status 1 and unknown numbers get empty names, so their rows have no status icon.
StatusIcon statusIcon(int status)
{
    switch (status) {
    case 0:
        return {"arrow-down-tail-circle", "banner-error-text"};
    case 2:
        return {"shield", "text-secondary"};
    case 3:
        return {"shield-lock", "banner-success-text"};
    default:
        return {"", ""};
    }
}

// A missing role reads as T(), so a row without a percentage reads as 0 and counts as upgrading,
// not idle.
template <typename T>
T roleOf(const BaseListModel::Row& row, int role)
{
    const auto found = row.second.find(role);
    return found == row.second.end() ? T() : found->second.value<T>();
}

bool isIdle(const BaseListModel::Row& row)
{
    return roleOf<int>(row, MainAdminDeviceListModel::DeviceUpgradePercentage) == kIdle;
}

} // namespace

MainAdminDeviceListModel::MainAdminDeviceListModel(QObject* parent) : BaseListModel(parent) {}

QHash<int, QByteArray> MainAdminDeviceListModel::roleNames() const
{
    return {{DeviceSerial, "deviceSerial"},
            {DeviceName, "deviceName"},
            {DeviceImage, "deviceImage"},
            {DeviceChecked, "deviceChecked"},
            {DeviceStatus, "deviceStatus"},
            {DeviceStatusIconName, "deviceStatusIconName"},
            {DeviceStatusIconColorSetName, "deviceStatusIconColorSetName"},
            {DeviceUpgradePercentage, "deviceUpgradePercentage"},
            {DeviceUpgradeIconName, "deviceUpgradeIconName"},
            {DeviceUpgradeIconColorSetName, "deviceUpgradeIconColorSetName"}};
}

// The base class stores the value first, because the recount reads the rows. Other roles do not
// affect which rows are checked and skip it.
bool MainAdminDeviceListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!BaseListModel::setData(index, value, role)) {
        return false;
    }
    if (role == DeviceChecked) {
        updateSelectionState();
    }
    return true;
}

bool MainAdminDeviceListModel::storeRow(const Row& row)
{
    // Replacing in place keeps the row where it is; appendOrUpdate announced an append on an empty
    // list as a change of row 0.
    return updateRowById(row) || appendRow(row);
}

void MainAdminDeviceListModel::addOrUpdateCamera(const holmar::viewModels::AccessoryDisplayInfo& info, int status,
                                                 int upgradePercentage)
{
    const QString image =
        AccUiCatalog::productImagePath(QString::fromStdString(info.model), QString::fromStdString(info.colour));
    // Without a serial the row would have no key, and without an image the catalog does not know
    // the product; such a camera gets no row.
    if (image.isEmpty() || info.serial.empty()) {
        DOVRA_LOG_ERROR("Can not add device " + info.serial + ", " + info.model);
        return;
    }
    const StatusIcon icon = statusIcon(status);
    // The row is built afresh, so an update also clears the result badge left by finishUpgrade()
    // and sets the check mark anew: a percentage of 40 gives a checked row, -1 an unchecked one.
    Row row{info.serial,
            {{DeviceSerial, QString::fromStdString(info.serial)},
             {DeviceName, QString::fromStdString(info.deviceName)},
             {DeviceImage, image},
             {DeviceUpgradePercentage, upgradePercentage},
             {DeviceChecked, upgradePercentage != kIdle},
             {DeviceStatusIconName, QString::fromLatin1(icon.name)},
             {DeviceStatusIconColorSetName, QString::fromLatin1(icon.colorSet)},
             {DeviceStatus, status},
             {DeviceUpgradeIconName, QString()},
             {DeviceUpgradeIconColorSetName, QString()}}};
    // Compared before storeRow() overwrites the old status. A change from 1 to 2 is announced; a
    // camera first seen with 2, or one that stays at 2, is not.
    if (status == 2 && hasRow(info.serial) && roleOf<int>(getRowById(info.serial), DeviceStatus) != 2) {
        emit secureAccessEnabled(info.serial);
    }
    storeRow(row);
}

bool MainAdminDeviceListModel::removeCamera(const std::string& serial)
{
    if (!removeRowById(serial)) {
        return false;
    }
    // The row count is part of the all-selected test: with two of three rows checked, removing the
    // unchecked one makes all selected.
    updateSelectionState();
    return true;
}

bool MainAdminDeviceListModel::setUpgradePercentage(const std::string& serial, int percentage)
{
    if (!hasRow(serial)) {
        DOVRA_LOG_ERROR("Can not update, rowId [" + serial + "] doesn't exist");
        return false;
    }
    Row row = getRowById(serial);
    // An unchanged percentage is not stored again, so repeated progress reports cause no needless
    // row change.
    if (roleOf<int>(row, DeviceUpgradePercentage) == percentage) {
        return false;
    }
    row.second[DeviceUpgradePercentage] = percentage;
    return storeRow(row);
}

// Makes the row idle and unchecked, so the next action does not include it by itself, and sets a
// badge for the result. The badge stays until addOrUpdateCamera() rebuilds the row.
bool MainAdminDeviceListModel::finishUpgrade(const std::string& serial, bool succeeded)
{
    if (!hasRow(serial)) {
        DOVRA_LOG_ERROR("Can not update, rowId [" + serial + "] doesn't exist");
        return false;
    }
    Row row = getRowById(serial);
    row.second[DeviceUpgradePercentage] = kIdle;
    row.second[DeviceChecked] = false;
    row.second[DeviceUpgradeIconName] =
        QString::fromLatin1(succeeded ? "check-circle-badge-filled" : "error-legacy-badge-filled");
    row.second[DeviceUpgradeIconColorSetName] =
        QString::fromLatin1(succeeded ? "banner-success-text" : "banner-error-text");
    return storeRow(row);
}

// Upgrading rows are checked too, so the idle test is what keeps actions off a camera in the
// middle of an upgrade.
std::vector<std::string> MainAdminDeviceListModel::checkedIdleSerials() const
{
    std::vector<std::string> serials;
    for (const Row& row : mRows) {
        if (roleOf<bool>(row, DeviceChecked) && isIdle(row)) {
            serials.push_back(row.first);
        }
    }
    return serials;
}

void MainAdminDeviceListModel::toggleSelectAll()
{
    // Taken once before the loop: setData() recounts after each row and can flip mAllSelected
    // midway, which would turn the remaining rows the other way.
    const bool target = !mAllSelected;
    for (int i = 0; i < rowCount(); ++i) {
        if (isIdle(mRows[static_cast<size_t>(i)])) {
            setData(index(i), target, DeviceChecked);
        }
    }
}

// Counts the checked rows by status. Upgrading ones count towards all-selected but not towards the
// actions. Upgrade needs a checked idle camera of status 0 to 3, securing needs them all at status
// 1, and reset needs them all at 2 or 3. With one at 1 and one at 3, upgrade alone is enabled.
void MainAdminDeviceListModel::updateSelectionState()
{
    int checkedCount = 0;
    int needsUpdate = 0;
    int canSecure = 0;
    int secured = 0;
    for (const Row& row : mRows) {
        if (!roleOf<bool>(row, DeviceChecked)) {
            continue;
        }
        ++checkedCount;
        if (!isIdle(row)) {
            continue;
        }
        const int status = roleOf<int>(row, DeviceStatus);
        // The comparisons add 1 or 0, so a status outside 0 to 3 adds to none of the three counts.
        needsUpdate += status == 0;
        canSecure += status == 1;
        secured += status == 2 || status == 3;
    }
    const bool all = checkedCount == rowCount();
    if (all != mAllSelected) {
        mAllSelected = all;
        emit allSelectedChanged(mAllSelected);
    }
    // These go out after each recount, changed or not, unlike allSelectedChanged above.
    emit upgradeEnabledChanged(needsUpdate + canSecure + secured > 0);
    emit secureEnabledChanged(needsUpdate == 0 && secured == 0 && canSecure > 0);
    emit resetEnabledChanged(needsUpdate == 0 && canSecure == 0 && secured > 0);
}

/*
 * Names the row fields for QML delegates and turns an accepted write to the check box role into a
 * signal carrying the row's serial.
 */
#include "AccMultiUpgListModel.h"

AccMultiUpgListModel::AccMultiUpgListModel(QObject* parent) : BaseListModel(parent) {}

AccMultiUpgListModel::~AccMultiUpgListModel() = default;

QHash<int, QByteArray> AccMultiUpgListModel::roleNames() const
{
    return {
        {ImageSource, "imageSource"},
        {ModelName, "modelName"},
        {UpgradeSubtitleText, "upgradeSubtitleText"},
        {UpgradeSubtitleTextColor, "upgradeSubtitleTextColor"},
        {UpgradePercentage, "upgradePercentage"},
        {ShowPercentage, "showPercentage"},
        {IsChecked, "isChecked"},
        {ShowIsChecked, "showIsChecked"},
    };
}

// An invalid or out-of-range index leaves the serial empty, and the base class then decides
// whether the write succeeds.
bool AccMultiUpgListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Read before the write: views told of the change may already reshape the list.
    const std::string serial =
        index.isValid() && index.row() < rowCount() ? mRows[static_cast<size_t>(index.row())].first : std::string();
    // A refused write returns here, so no wish is reported for it.
    if (!BaseListModel::setData(index, value, role)) {
        return false;
    }
    if (role == IsChecked) {
        emit selDeselItem(serial, value.toBool());
    }
    return true;
}

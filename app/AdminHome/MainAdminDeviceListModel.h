#pragma once

#include "BaseListModel.h"

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <string>
#include <vector>

// The cameras of the administrator home page, one row per camera keyed by its serial, with its
// Secure Access status, check box and upgrade progress. After every check-box change and removal
// it tells which of the three actions the checked idle cameras allow. GUI thread only.
class MainAdminDeviceListModel : public BaseListModel {
    Q_OBJECT
public:
    enum DeviceModelRole {
        DeviceSerial = Qt::UserRole + 1,
        DeviceName,
        DeviceImage,
        DeviceChecked,
        DeviceStatus,
        DeviceStatusIconName,
        DeviceStatusIconColorSetName,
        DeviceUpgradePercentage,
        DeviceUpgradeIconName,
        DeviceUpgradeIconColorSetName,
    };
    Q_ENUM(DeviceModelRole)

    explicit MainAdminDeviceListModel(QObject* parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    bool allSelected() const { return mAllSelected; }

    // A row with an upgrade under way starts checked, an idle one unchecked.
    void addOrUpdateCamera(const holmar::viewModels::AccessoryDisplayInfo& info, int status, int upgradePercentage);
    bool removeCamera(const std::string& serial);
    // True when the stored percentage changed.
    bool setUpgradePercentage(const std::string& serial, int percentage);
    bool finishUpgrade(const std::string& serial, bool succeeded);
    std::vector<std::string> checkedIdleSerials() const;
    // Checks every idle row, or unchecks them all when every row was checked.
    void toggleSelectAll();

signals:
    void upgradeEnabledChanged(bool enabled);
    void secureEnabledChanged(bool enabled);
    void resetEnabledChanged(bool enabled);
    void secureAccessEnabled(std::string serial);
    void allSelectedChanged(bool allSelected);

private:
    void updateSelectionState();
    bool storeRow(const Row& row);

    bool mAllSelected = false;
};

#pragma once

#include "AccNavListModel.h"
#include "AccNavRecords.h"
#include "WQmlController.h"

#include <QPointer>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
}

// The navigation pane of an opened accessory: its picture, name and ordered setting groups, kept
// current from the view model's notifications, and the commands that change the accessory. A
// change the user made shows until the accessory answers it (a report without its awaiting mark)
// or the answer wait ends; then the pane shows what the accessory reported. GUI thread only.
class AccNavController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(int navListIndex READ navListIndex WRITE setNavListIndex NOTIFY navListIndexChanged)
    Q_PROPERTY(AccNavListModel* navListModel READ navListModel NOTIFY navListModelChanged)
    Q_PROPERTY(QString selectedModel READ selectedModel NOTIFY selectedModelChanged)
    Q_PROPERTY(QString selectedImage READ selectedImage NOTIFY selectedImageChanged)
    Q_PROPERTY(bool renameSupported READ renameSupported NOTIFY renameSupportedChanged)
    Q_PROPERTY(int maxNameLength READ maxNameLength NOTIFY maxNameLengthChanged)
    Q_PROPERTY(QString saveButtonText READ saveButtonText CONSTANT)
    Q_PROPERTY(QString cancelButtonText READ cancelButtonText CONSTANT)

public:
    // Takes its view model from accNavServices(); an expired factory throws and no controller is made.
    explicit AccNavController(QObject* parent = nullptr);
    ~AccNavController() override;

    int navListIndex() const { return mNavListIndex; }
    void setNavListIndex(int index);
    AccNavListModel* navListModel() const { return mNavListModel; }
    QString selectedModel() const { return mSelectedModel; }
    QString selectedImage() const { return mSelectedImage; }
    bool renameSupported() const { return mRenameSupported; }
    int maxNameLength() const { return mMaxNameLength; }
    QString saveButtonText() const { return mSaveButtonText; }
    QString cancelButtonText() const { return mCancelButtonText; }

    const AccDeviceInfo& deviceInfo() const { return mDeviceInfo; }
    const QList<AccNavGroupInfo>& groups() const { return mGroups; }

    Q_INVOKABLE void selectAccessory(const QString& serial);
    Q_INVOKABLE void openRenameAccView();
    Q_INVOKABLE void setNewAccName(const QString& name);

signals:
    void navListIndexChanged(int index);
    void navListModelChanged();
    void selectedModelChanged();
    void selectedImageChanged();
    void renameSupportedChanged();
    void maxNameLengthChanged();
    void setContentArea(AccNavGroupInfo groupInfo);
    void updateContentArea(QList<holmar::viewModels::AccessoriesSettingItem> settings);
    void deviceInfoChanged(AccDeviceInfo info);
    void channelUpdated();
    void selectedAccessoryClosed();

public slots:
    void onAccessoriesAdvSettingChanged(holmar::viewModels::AccessoriesAdvSettingAlertModel alert);
    void onAccessoryUpgStatusChanged(holmar::viewModels::AccessoryUpgStatusAlertModel upgStatusAlert);
    void onStopMediaStreamEvent(std::string serial);

    void onSettingChanged(const QString& setting, const QVariant& value, const QString& valueType, bool stillChanging);
    void onAutoSettingChanged(const QString& setting, const QVariant& value, const QString& valueType,
                              bool autoToggle, bool stillChanging);
    void onBatchSettingChanged(const QVariantList& settings);
    void onResetToDefault(const QVariantList& settingList);
    void onResetVisibleSettings();
    void onResetAllSettings();
    void onStartAccessoryUpgrade(const QString& serial);

private:
    // A final change sent to the accessory whose answer has not come.
    struct PendingChange {
        std::string value;
        std::optional<std::string> autoValue;
        quint64 generation = 0; // tells a later change of the same setting from this one
    };

    void refreshDeviceInfo(const QString& serial);
    void showCurrentGroup();
    void notePendingChange(const std::string& key, const std::string& value, std::optional<std::string> autoValue);
    void endPendingChange(const std::string& key, quint64 generation);
    // The items with the values of the changes still waiting for their answers; a change whose
    // setting is reported without the awaiting mark has its answer and ends here.
    std::vector<holmar::viewModels::AccessoriesSettingItem>
    withPendingValues(std::vector<holmar::viewModels::AccessoriesSettingItem> items);
    AccDeviceInfo makeDeviceInfo(const QString& serial, const holmar::viewModels::AccessoryDisplayInfo& info) const;
    void applyUpgradeStatus(const holmar::viewModels::AccessoryUpgStatusAlertModel& status);
    QList<AccNavGroupInfo> buildGroups(const std::vector<holmar::viewModels::AccessoriesSettingItem>& items);
    void refreshGroups(const std::vector<holmar::viewModels::AccessoriesSettingItem>& items);
    void takeBluetoothName(const holmar::viewModels::AccessoriesSettingItem& item);
    void setSelectedModel(const QString& model);
    void setRenameSupported(bool supported);
    std::string selectedSerial() const;

    QString mSelectedModel;
    QString mSelectedImage;
    bool mRenameSupported = false;
    int mMaxNameLength = 24;
    QString mSaveButtonText;
    QString mCancelButtonText;
    std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> mViewModel;
    std::unique_ptr<holmar::viewModels::AccessorySettingTexts> mTexts;
    AccDeviceInfo mDeviceInfo;
    QList<AccNavGroupInfo> mGroups;
    QPointer<AccNavListModel> mNavListModel;
    int mNavListIndex = -1;
    std::map<std::string, PendingChange> mPendingChanges;
    quint64 mPendingGeneration = 0;
};

#pragma once

#include "AccStatusSummary.h"
#include "BaseListModel.h"
#include "Utilities/Handle.h"

#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingRecords.h"

#include <QString>

#include <string>

class IResourceLoader;

// The firmware part of a home card.
struct AccCardUpgradeState {
    bool hasAdapter = false;
    bool accUpgBtnVisible = false;
    bool accUpgBtnEnabled = false;
    bool adpUpgBtnVisible = false;
    bool adpUpgBtnEnabled = false;
    QString accUpgBtnToolTip;
    QString accFirmwareDescription;
    QString adpFirmwareDescription;
};

// One card per connected accessory, keyed by its serial; a headset on a USB adapter is one double
// card keyed by the headset's serial, and double cards come before single ones. GUI thread only.
class MainHomeAccListModel : public BaseListModel {
    Q_OBJECT
public:
    enum AccessoryModelRole {
        AccSerial = Qt::UserRole + 1,
        AccImageSource,
        AccDisplayName,
        AccConnectionIcon,
        AccLConnectionIcon,
        AccRConnectionIcon,
        AccConnectionDescription,
        AccLConnectionDescription,
        AccRConnectionDescription,
        AccConnectionBatteryPercentage,
        AccLConnectionBatteryPercentage,
        AccRConnectionBatteryPercentage,
        AccConnectionColor,
        AccLConnectionColor,
        AccRConnectionColor,
        StartPairBtnVisible,
        StartPairBtnEnabled,
        AccUpgBtnVisible,
        AccUpgBtnEnabled,
        AccUpgBtnToolTip,
        AccFirmwareDescription,
        HasAdapter,
        AdpSerial,
        AdpImageSource,
        AdpDisplayName,
        AdpConnectionDescription,
        AdpUpgBtnVisible,
        AdpUpgBtnEnabled,
        AdpFirmwareDescription,
    };
    Q_ENUM(AccessoryModelRole)

    // The resource loader names the adapter half ("Paired to ...").
    MainHomeAccListModel(dovra::handle<IResourceLoader> resourceLoader, QObject* parent = nullptr);
    ~MainHomeAccListModel() override;

    QHash<int, QByteArray> roleNames() const override;

    // A product without a catalogue picture gets no card (logged).
    void addOrReplaceCard(const holmar::viewModels::AccessoryDisplayInfo& info, const AccStatusSummary& status,
                          const AccCardUpgradeState& upgrade);
    // True when a role changed; the model is untouched otherwise.
    bool updateCardUpgrade(const std::string& serial, const AccCardUpgradeState& upgrade);
    // True when the picture changed; the model is untouched otherwise.
    bool updateCardImage(const std::string& serial, const holmar::viewModels::AccessoryDisplayInfo& info);

private:
    // Replaces the row of the same id in place, or appends it.
    void store(const Row& row);

    dovra::handle<IResourceLoader> mResourceLoader;
};

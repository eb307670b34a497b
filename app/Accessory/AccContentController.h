#pragma once

#include "AccCommonEnum.h"
#include "AccContentListModel.h"
#include "AccNavRecords.h"
#include "Utilities/Handle.h"
#include "WQmlController.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <string>

class ICoreFramework;
namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
}

// The right column of an opened accessory: the chosen group's settings list with its tabs or
// sections, help texts and disabled rows, the confirmations of changes that reboot the accessory or
// change its language, and the group's reset button. Changes leave as signals the page connects to
// the navigation controller; fresh settings come back through its slots. GUI thread only.
class AccContentController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(AccContentListModel* contentListModel READ contentListModel WRITE setContentListModel NOTIFY
                   contentListModelChanged)
    Q_PROPERTY(QString contentListTitle READ contentListTitle WRITE setContentListTitle NOTIFY contentListTitleChanged)
    Q_PROPERTY(QString contentListSubtitle READ contentListSubtitle WRITE setContentListSubtitle NOTIFY
                   contentListSubtitleChanged)
    Q_PROPERTY(AccCommonEnum::NavGroupType curContentType READ curContentType WRITE setCurContentType NOTIFY
                   curContentTypeChanged)
    Q_PROPERTY(AccCommonEnum::ResetType curResetType READ curResetType WRITE setCurResetType NOTIFY
                   curResetTypeChanged)
    Q_PROPERTY(bool privacyEnabled READ privacyEnabled WRITE setPrivacyEnabled NOTIFY privacyEnabledChanged)
    Q_PROPERTY(QString connectedDeviceId READ connectedDeviceId WRITE setConnectedDeviceId NOTIFY
                   connectedDeviceIdChanged)
    Q_PROPERTY(QStringList autoDisabledSettings READ autoDisabledSettings WRITE setAutoDisabledSettings NOTIFY
                   autoDisabledSettingsChanged)
    Q_PROPERTY(QVariantList subgroupTabs READ subgroupTabs WRITE setSubgroupTabs NOTIFY subgroupTabsChanged)
    Q_PROPERTY(bool useTabbedSubgroups READ useTabbedSubgroups WRITE setUseTabbedSubgroups NOTIFY
                   useTabbedSubgroupsChanged)
    Q_PROPERTY(bool useSectionedSubgroups READ useSectionedSubgroups WRITE setUseSectionedSubgroups NOTIFY
                   sectionedSubgroupsChanged)
    Q_PROPERTY(QVariantMap helpText READ helpText WRITE setHelpText NOTIFY helpTextChanged)
    Q_PROPERTY(QString shutterClosedMessage READ shutterClosedMessage WRITE setShutterClosedMessage NOTIFY
                   shutterClosedMessageChanged)
    Q_PROPERTY(QString bestOverviewMessage4K READ bestOverviewMessage4K CONSTANT)
    Q_PROPERTY(QString imagePresetsTitle READ imagePresetsTitle CONSTANT)
    Q_PROPERTY(QString imagePresetsSubtitle READ imagePresetsSubtitle CONSTANT)
    Q_PROPERTY(QString imagePresetNatural READ imagePresetNatural CONSTANT)
    Q_PROPERTY(QString imagePresetVibrant READ imagePresetVibrant CONSTANT)
    Q_PROPERTY(QString imagePresetCustom READ imagePresetCustom CONSTANT)

public:
    // Takes its services from accContentServices(); an expired view-model factory throws and no
    // controller is made. A missing core is reported as a failed assertion and the pane still works.
    explicit AccContentController(QObject* parent = nullptr);
    ~AccContentController() override;

    AccContentListModel* contentListModel() const { return mContentListModel; }
    void setContentListModel(AccContentListModel* model);
    QString contentListTitle() const { return mContentListTitle; }
    void setContentListTitle(const QString& value);
    QString contentListSubtitle() const { return mContentListSubtitle; }
    void setContentListSubtitle(const QString& value);
    AccCommonEnum::NavGroupType curContentType() const { return mCurContentType; }
    void setCurContentType(AccCommonEnum::NavGroupType value);
    AccCommonEnum::ResetType curResetType() const { return mCurResetType; }
    void setCurResetType(AccCommonEnum::ResetType value);
    bool privacyEnabled() const { return mPrivacyEnabled; }
    QString connectedDeviceId() const { return mConnectedDeviceId; }
    void setConnectedDeviceId(const QString& value);
    QStringList autoDisabledSettings() const { return mAutoDisabledSettings; }
    void setAutoDisabledSettings(const QStringList& value);
    QVariantList subgroupTabs() const { return mSubgroupTabs; }
    void setSubgroupTabs(const QVariantList& value);
    bool useTabbedSubgroups() const { return mUseTabbedSubgroups; }
    void setUseTabbedSubgroups(bool value);
    bool useSectionedSubgroups() const { return mUseSectionedSubgroups; }
    void setUseSectionedSubgroups(bool value);
    QVariantMap helpText() const { return mHelpText; }
    void setHelpText(const QVariantMap& value);
    QString shutterClosedMessage() const { return mShutterClosedMessage; }
    void setShutterClosedMessage(const QString& value);
    QString bestOverviewMessage4K() const { return mBestOverviewMessage4K; }
    QString imagePresetsTitle() const { return mImagePresetsTitle; }
    QString imagePresetsSubtitle() const { return mImagePresetsSubtitle; }
    QString imagePresetNatural() const { return mImagePresetNatural; }
    QString imagePresetVibrant() const { return mImagePresetVibrant; }
    QString imagePresetCustom() const { return mImagePresetCustom; }

    const ContentCameraState& cameraState() const { return mCameraState; }
    QString selectedSubgroup() const { return mSelectedSubgroup; }

    Q_INVOKABLE void applySetting(const QString& name, const QVariant& value, const QString& valueType,
                                  bool stillChanging = false);
    // Asks the user first; the change leaves only after "Proceed".
    Q_INVOKABLE void applySetting(const QString& name, const QString& displayName, const QVariant& value,
                                  const QString& valueType, bool stillChanging = false);
    Q_INVOKABLE void applyAutoSetting(const QString& name, const QVariant& value, const QString& valueType,
                                      bool autoToggle, bool stillChanging = false);
    Q_INVOKABLE void applyBatchSetting(const QVariantList& settings);
    Q_INVOKABLE void resetSettingsToDefault(const QVariantList& settingList);
    Q_INVOKABLE void resetButtonClicked();
    Q_INVOKABLE void saveUserImagePreset(const QString& key, const QString& data);
    Q_INVOKABLE void setSelectedSubgroup(const QString& selectedSubgroup);

signals:
    void connectedDeviceIdChanged();
    void useTabbedSubgroupsChanged();
    void shutterClosedMessageChanged();
    void curContentTypeChanged();
    void curResetTypeChanged();
    void privacyEnabledChanged();
    void autoDisabledSettingsChanged();
    void contentListModelChanged();
    void contentListTitleChanged();
    void contentListSubtitleChanged();
    void settingChanged(const QString& name, const QVariant& value, const QString& valueType, bool stillChanging);
    void autoSettingChanged(const QString& name, const QVariant& value, const QString& valueType, bool autoToggle,
                            bool stillChanging);
    void batchSettingChanged(const QVariantList& settings);
    void resetToDefault(const QVariantList& settingList);
    void resetVisibleSettings();
    void resetAllSettings();
    // Part of the pane's interface; nothing emits or connects it.
    void selectNavigationPane(bool forward);
    void sectionedSubgroupsChanged();
    void subgroupTabsChanged();
    void helpTextChanged();
    // The camera's position presets are to be cleared.
    void resetCameraPreset();

public slots:
    void onContentAreaChanged(AccNavGroupInfo groupInfo);
    void onUpdateContentArea(QList<holmar::viewModels::AccessoriesSettingItem> settings);
    void onDeviceInfoChanged(AccDeviceInfo info);
    void onChannelUpdated();
    void setPrivacyEnabled(bool privacyEnabled);

private:
    void showContent(const QList<holmar::viewModels::AccessoriesSettingItem>& settings);
    void buildSettingsContent(const QList<holmar::viewModels::AccessoriesSettingItem>& settings);
    void refreshList(bool clear);
    int storedImageValue(const QString& suffix, int fallback) const;
    void resetCustomImageValues();
    void resetCameraPresets();
    void confirm(const QString& title, const QString& caption, const QString& description,
                 const holmar::viewModels::AccessoryConfirmTexts& buttons, std::function<void()> onProceed);
    bool isCamera() const;

    dovra::handle<ICoreFramework> mCore;
    std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel> mViewModel;
    std::unique_ptr<holmar::viewModels::AccessorySettingTexts> mTexts;
    AccDeviceInfo mDevice;
    QList<holmar::viewModels::AccessoriesSettingItem> mCachedSettings;
    bool mGroupChanged = false;
    QString mSelectedSubgroup;
    ContentCameraState mCameraState;

    QPointer<AccContentListModel> mContentListModel;
    QString mContentListTitle;
    QString mContentListSubtitle;
    AccCommonEnum::NavGroupType mCurContentType = AccCommonEnum::NavGroupType::None;
    AccCommonEnum::ResetType mCurResetType = AccCommonEnum::ResetType::None;
    bool mPrivacyEnabled = false;
    QString mConnectedDeviceId;
    QStringList mAutoDisabledSettings;
    QVariantList mSubgroupTabs;
    bool mUseTabbedSubgroups = false;
    bool mUseSectionedSubgroups = false;
    QVariantMap mHelpText;
    QString mShutterClosedMessage;
    QString mBestOverviewMessage4K;
    QString mImagePresetsTitle;
    QString mImagePresetsSubtitle;
    QString mImagePresetNatural;
    QString mImagePresetVibrant;
    QString mImagePresetCustom;
};

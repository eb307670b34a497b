#pragma once

#include "AccCommonEnum.h"
#include "AccContentListModel.h"
#include "AccNavRecords.h"
#include "FirmwareFileCheck.h"
#include "Utilities/Handle.h"
#include "WQmlController.h"
#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <string>

class ApplicationSupportEmitter;
class ICameraBackEnd;
class ICameraMedia;
class ICoreFramework;
class IResourceLoader;
class QFileDialog;
class QThread;
namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
class IApplicationConfigureViewModel;
} // namespace holmar::viewModels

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
    // The check of a picked firmware file answered (the view model's local-file result).
    void firmwareFileChecked(const QString& serial, int result);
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

    // Camera preview, capture and recording
    // The camera's Qt Multimedia side comes from the camera module, loaded with the first camera
    // page (without it the page shows no camera). The camera and its microphone are looked for once,
    // on a queued call from the camera thread's start; frames and levels reach the GUI thread. A held
    // camera (a firmware file was chosen) is stopped and no activation starts it until the hold is
    // released. The recorder's state is a QMediaRecorder::RecorderState.
    Q_PROPERTY(bool showVideoPreview READ showVideoPreview WRITE setShowVideoPreview NOTIFY showVideoPreviewChanged)
    Q_PROPERTY(bool cameraMirrored READ cameraMirrored WRITE setCameraMirrored NOTIFY cameraMirroredChanged)
    Q_PROPERTY(bool cameraMicMuted READ cameraMicMuted WRITE setCameraMicMuted NOTIFY cameraMicMutedChanged)
    Q_PROPERTY(int cameraMicVolume READ cameraMicVolume WRITE setCameraMicVolume NOTIFY cameraMicVolumeChanged)
    Q_PROPERTY(double cameraMicLevel READ cameraMicLevel WRITE setCameraMicLevel NOTIFY cameraMicLevelChanged)
    Q_PROPERTY(QString cameraMicLevelIcon READ cameraMicLevelIcon WRITE setCameraMicLevelIcon NOTIFY
                   cameraMicLevelIconChanged)
    Q_PROPERTY(QString recordDuration READ recordDuration WRITE setRecordDuration NOTIFY recordDurationChanged)
    Q_PROPERTY(int recorderState READ recorderState WRITE setRecorderState NOTIFY recorderStateChanged)
    Q_PROPERTY(QString mediaPath READ mediaPath WRITE setMediaPath NOTIFY mediaPathChanged)

public:
    bool showVideoPreview() const { return mShowVideoPreview; }
    void setShowVideoPreview(bool value);
    bool cameraMirrored() const { return mCameraMirrored; }
    bool cameraMicMuted() const { return mCameraMicMuted; }
    int cameraMicVolume() const { return mCameraMicVolume; }
    double cameraMicLevel() const { return mCameraMicLevel; }
    QString cameraMicLevelIcon() const { return mCameraMicLevelIcon; }
    void setCameraMicLevelIcon(const QString& value);
    QString recordDuration() const { return mRecordDuration; }
    void setRecordDuration(const QString& value);
    int recorderState() const { return mRecorderState; }
    void setRecorderState(int value);
    QString mediaPath() const { return mMediaPath; }

    // updateDB false changes only what is shown; nothing is stored.
    Q_INVOKABLE void setCameraMirrored(bool mirrored, bool updateDB = true);
    Q_INVOKABLE void setCameraMicMuted(bool muted, bool updateDB = true);
    // A volume outside 0..100 is ignored.
    Q_INVOKABLE void setCameraMicVolume(int volume, bool updateDB = true);
    Q_INVOKABLE void setMediaPath(const QString& path, bool updateDB = true);
    Q_INVOKABLE void setCameraMicLevel(double level);
    // The sink (a QVideoSink) of the view's video output; not owned.
    Q_INVOKABLE void setOutputVideoSink(QObject* videoSink);
    Q_INVOKABLE void captureImage();
    Q_INVOKABLE void startRecordingMedia();
    Q_INVOKABLE void stopRecordingMedia();
    Q_INVOKABLE void pauseRecordingMedia();
    Q_INVOKABLE void continueRecordingMedia();
    // The media folder in the file manager.
    Q_INVOKABLE void openMediaPath();
    // A folder dialog that does not block; an accepted folder is stored.
    Q_INVOKABLE void changeMediaPath();
    // Held: the camera stops and stays stopped whatever activates it, until released.
    void setCameraHeld(bool held);
    bool cameraHeld() const { return mCameraHeld; }
    // Both null until a camera's information came and the camera module was loaded.
    ICameraBackEnd* cameraBackEnd() const { return mCameraBackEnd; }
    ICameraMedia* cameraMedia() const { return mCameraMedia; }
    QThread* cameraThread() const { return mCameraThread; }

signals:
    void showVideoPreviewChanged();
    void cameraMirroredChanged();
    void cameraMicMutedChanged();
    void cameraMicVolumeChanged();
    void cameraMicLevelChanged();
    void cameraMicLevelIconChanged();
    void recordDurationChanged();
    void recorderStateChanged();
    void mediaPathChanged();
    void imageCaptureSaved(int id, const QString& fileName);

public slots:
    void onMainWindowActived();
    void onMainWindowInactived();

private:
    void initCamera();
    void shutDownCamera();
    void onCameraDeviceInfo(bool privacyChanged);
    // Loads the camera module and makes the back end once; false without the module.
    bool loadCameraMedia();
    void startCameraThread();
    void selectCameraDevices();
    void selectMicrophone();
    void selectCamera();
    void setupCaptureSession();
    void updateVideoPreview();
    void applyCameraFormat();
    void resetCameraFormat();
    void restartCamera();
    void unmirrorCamera();
    QString makeMediaFilePath(const QString& extension) const;

    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mCameraConfig;
    std::function<QDateTime()> mCameraClock;
    // Children of the controller; the back end owns the camera, session, photo and recorder parts,
    // the media part the microphone and the preview's own sink.
    ICameraMedia* mCameraMedia = nullptr;
    ICameraBackEnd* mCameraBackEnd = nullptr;
    QThread* mCameraThread = nullptr;
    // Counted down by the camera thread once Qt has posted its start to the GUI thread.
    std::shared_ptr<std::latch> mCameraThreadStart;
    QPointer<QObject> mOutputVideoSink;
    // Width to the device's indexes of its NV12 formats, beside the table the settings list shows.
    std::map<int, QList<int>> mCameraFormatIndexes;
    QPointer<QFileDialog> mMediaPathDialog;
    bool mCameraHeld = false;
    bool mShowVideoPreview = false;
    bool mCameraMirrored = false;
    bool mCameraMicMuted = false;
    int mCameraMicVolume = 100;
    double mCameraMicLevel = 0;
    QString mCameraMicLevelIcon;
    QString mRecordDuration = QStringLiteral("00:00");
    int mRecorderState = 0; // QMediaRecorder::StoppedState
    QString mMediaPath;

    // Accessory information page
    Q_PROPERTY(QVariantMap deviceInfo READ deviceInfo WRITE setDeviceInfo NOTIFY deviceInfoChanged)
    Q_PROPERTY(QVariantMap betaChannelSetting READ betaChannelSetting CONSTANT)
    Q_PROPERTY(bool betaChannelEnabled READ betaChannelEnabled WRITE setBetaChannelEnabled NOTIFY
                   betaChannelEnabledChanged)
    Q_PROPERTY(bool betaChannelSettingVisible READ betaChannelSettingVisible WRITE setBetaChannelSettingVisible
                   NOTIFY betaChannelSettingVisibleChanged)
    Q_PROPERTY(QString infoManufacturer READ infoManufacturer CONSTANT)
    Q_PROPERTY(QString infoName READ infoName CONSTANT)
    Q_PROPERTY(QString infoModel READ infoModel CONSTANT)
    Q_PROPERTY(QString infoSerial READ infoSerial CONSTANT)
    Q_PROPERTY(QString infoConnection READ infoConnection CONSTANT)
    Q_PROPERTY(QString infoBattery READ infoBattery CONSTANT)
    Q_PROPERTY(QString infoLanguage READ infoLanguage CONSTANT)
    Q_PROPERTY(QString infoFirmware READ infoFirmware CONSTANT)
    Q_PROPERTY(bool logCollectionVisible READ logCollectionVisible WRITE setLogCollectionVisible NOTIFY
                   logCollectionVisibleChanged)
    Q_PROPERTY(QString collectLogBtnText READ collectLogBtnText WRITE setCollectLogBtnText NOTIFY
                   collectLogBtnTextChanged)
    Q_PROPERTY(bool collectLogBtnEnabled READ collectLogBtnEnabled WRITE setCollectLogBtnEnabled NOTIFY
                   collectLogBtnEnabledChanged)
    Q_PROPERTY(QString accessoryLogPath READ accessoryLogPath WRITE setAccessoryLogPath NOTIFY
                   accessoryLogPathChanged)

public:
    QVariantMap deviceInfo() const { return mDeviceInfo; }
    void setDeviceInfo(const QVariantMap& value);
    QVariantMap betaChannelSetting() const { return mBetaChannelSetting; }
    bool betaChannelEnabled() const { return mBetaChannelEnabled; }
    bool betaChannelSettingVisible() const { return mBetaChannelSettingVisible; }
    void setBetaChannelSettingVisible(bool value);
    QString infoManufacturer() const { return mInfoManufacturer; }
    QString infoName() const { return mInfoName; }
    QString infoModel() const { return mInfoModel; }
    QString infoSerial() const { return mInfoSerial; }
    QString infoConnection() const { return mInfoConnection; }
    QString infoBattery() const { return mInfoBattery; }
    QString infoLanguage() const { return mInfoLanguage; }
    QString infoFirmware() const { return mInfoFirmware; }
    bool logCollectionVisible() const { return mLogCollectionVisible; }
    void setLogCollectionVisible(bool value);
    QString collectLogBtnText() const { return mCollectLogBtnText; }
    void setCollectLogBtnText(const QString& value);
    bool collectLogBtnEnabled() const { return mCollectLogBtnEnabled; }
    void setCollectLogBtnEnabled(bool value);
    QString accessoryLogPath() const { return mAccessoryLogPath; }

    // The user's commands; each names the accessory the page showed when it was given.
    Q_INVOKABLE void startUpgradeButtonClicked(const QString& serial);
    // Opens a file dialog and returns at once; a chosen file goes to the view model.
    Q_INVOKABLE void selectFileButtonClicked(const QString& serial);
    Q_INVOKABLE void removeFileButtonClicked(const QString& serial);
    Q_INVOKABLE void upgradeFromLocalButtonClicked(const QString& serial);
    // With updateDB the connected accessory's update channel follows the value.
    Q_INVOKABLE void setBetaChannelEnabled(bool enabled, bool updateDB = true);
    // With updateDB the folder is kept as the configuration's log folder.
    Q_INVOKABLE void setAccessoryLogPath(const QString& path, bool updateDB = true);
    Q_INVOKABLE void collectLogButtonClicked(const QString& serial);
    // Opens a folder dialog and returns at once.
    Q_INVOKABLE void changeLocationButtonClicked();
    // Empty when the connected model has no online guide.
    Q_INVOKABLE QString getHelpLink() const;
    Q_INVOKABLE QString getHelpLinkDescription() const;

signals:
    void deviceInfoChanged();
    void betaChannelEnabledChanged();
    void betaChannelSettingVisibleChanged();
    void logCollectionVisibleChanged();
    void collectLogBtnTextChanged();
    void collectLogBtnEnabledChanged();
    void accessoryLogPathChanged();

public slots:
    void onAccessoryLogButtonChanged(holmar::viewModels::AccessoryLogButton buttonStatus);
    // Shows the folder in the desktop's file manager.
    void onAccessoryLogCollectionCompleted(std::string dirPath);

private:
    void initDeviceInfoPage();
    void closeDeviceInfoPage();
    // Rebuilds deviceInfo from the group's settings and the connected device.
    void buildDeviceInfoMap(const QList<holmar::viewModels::AccessoriesSettingItem>& settings);
    // After new facts of the connected device: rebuilds a shown page, keeping the settings it was
    // built from while the device is the same one.
    void refreshDeviceInfoPage();
    void applyBatteryInfo(const QList<holmar::viewModels::AccessoriesSettingItem>& settings);
    void updateChannelInfo();
    QString localized(int resourceId) const;
    void onFirmwareFileChosen();
    void onFirmwareFileReleased();
    // Reads and copies the picked file on mFirmwareCheck's thread; the answer comes back to this one.
    void checkFirmwareFile(const QString& serial, const QString& path);
    void onFirmwareFileChecked(const QString& serial, int result);

    std::shared_ptr<holmar::viewModels::IApplicationSupportViewModel> mSupportViewModel;
    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mConfigureViewModel;
    std::shared_ptr<ApplicationSupportEmitter> mSupportEmitter;
    dovra::handle<IResourceLoader> mResourceLoader;
    // The settings the page was last built from, and the serial of their device.
    QList<holmar::viewModels::AccessoriesSettingItem> mDeviceInfoSettings;
    QString mDeviceInfoSerial;
    QPointer<QFileDialog> mFirmwareFileDialog;
    // Stopped first by the destructor, so no check outlives the controller.
    FirmwareFileCheck mFirmwareCheck{this};
    QPointer<QFileDialog> mLogFolderDialog;
    QVariantMap mDeviceInfo;
    QVariantMap mBetaChannelSetting;
    bool mBetaChannelEnabled = false;
    bool mBetaChannelSettingVisible = true;
    QString mInfoManufacturer;
    QString mInfoName;
    QString mInfoModel;
    QString mInfoSerial;
    QString mInfoConnection;
    QString mInfoBattery;
    QString mInfoLanguage;
    QString mInfoFirmware;
    bool mLogCollectionVisible = false;
    QString mCollectLogBtnText;
    bool mCollectLogBtnEnabled = true;
    QString mAccessoryLogPath;
};

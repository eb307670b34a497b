/*
 * Turns the settings of the chosen accessory group into what the right-hand pane shows, and sends
 * the user's changes back out as signals. Fresh settings enter through the content slots and pass
 * through showContent, which picks the device page or the settings list; buildSettingsContent
 * derives tabs, help texts, disabled rows and camera state in one scan, and refreshList fills the
 * model from that result. Changes that need consent go through confirm, whose callback runs only
 * on acceptance. The content type must be set before showContent runs, and the connected serial
 * before stored image values are read, because it prefixes their keys.
 */
#include "AccContentController.h"

#include "AccContentServices.h"
#include "AssignIfChanged.h"
#include "Catalog/AccUiCatalog.h"
#include "CommonMsgBoxController.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"

#include <QSet>
#include <QVariantMap>

#include <algorithm>

using namespace holmar::viewModels;

namespace {

// Setting names are compared exactly and case-sensitively with the names the settings arrive
// under, so a changed spelling here silently disables the matching branch.
const QString kBestOverview = QStringLiteral("Camera.View.Best");
const QString kAudiblePrefix = QStringLiteral("Audible.");
const QString kLanguage = QStringLiteral("Audible.General.Language");
const QString kMultifunction = QStringLiteral("General.Multifunction.Button");

// What best overview governs while it is on.
const QStringList kBestOverviewGoverned = {QStringLiteral("Camera.Zoom"), QStringLiteral("Camera.Pan"),
                                           QStringLiteral("Camera.Tilt"), QStringLiteral("Camera.View.Field"),
                                           QStringLiteral("Camera.Advanced.Camera.Control")};

// Each suffix is appended to the connected serial to form a storage key, so values are kept per
// device: serial "SN1" stores its contrast under "SN1-customImageContrast". Renaming a suffix
// orphans the values already stored.
const QString kIndexSuffix = QStringLiteral("-customImageIndex");
const QString kContrastSuffix = QStringLiteral("-customImageContrast");
const QString kSaturationSuffix = QStringLiteral("-customImageSaturation");
const QString kBrightnessSuffix = QStringLiteral("-customImageBrightness");
const QString kSharpnessSuffix = QStringLiteral("-customImageSharpness");
constexpr int kDefaultIndex = 0;
// Shared by contrast, saturation, brightness and sharpness, both as the fallback on reading and as
// the value written by a reset, so a reset device and one with nothing stored read alike.
constexpr int kDefaultAdjustment = 128;

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// The texts are fetched before anything is shown, because the titles and preset names are CONSTANT
// properties: they have no change signal, so they must have their final values before a view binds
// to them.
AccContentController::AccContentController(QObject* parent)
    : WQmlController(parent), mTexts(std::make_unique<AccessorySettingTexts>())
{
    mContentListModel = new AccContentListModel(this);
    const AccContentServices& services = accContentServices();
    mCore = services.core();
    // A missing core does not stop construction. Reads of stored image values then give their
    // defaults, and saves are logged and dropped.
    if (!mCore.isValid()) {
        DOVRA_REPORT_FAILURE("mCoreFramework", "the content pane has no core");
    }
    mViewModel = services.settingViewModel();
    *mTexts = mViewModel->getSettingTexts();
    setShutterClosedMessage(qs(mTexts->shutterClosedNotice));
    mBestOverviewMessage4K = qs(mTexts->bestOverviewNotice4K);
    mImagePresetsTitle = qs(mTexts->imagePresetsTitle);
    mImagePresetsSubtitle = qs(mTexts->imagePresetsSubtitle);
    mImagePresetNatural = qs(mTexts->imagePresetNatural);
    mImagePresetVibrant = qs(mTexts->imagePresetVibrant);
    mImagePresetCustom = qs(mTexts->imagePresetCustom);
    initDeviceInfoPage();
    initCamera();
}

AccContentController::~AccContentController()
{
    // A running check answers this object; it ends, unanswered, before the object goes.
    mFirmwareCheck.stop();
    // The device page and the camera are taken down only after the firmware check has stopped, so
    // no answer can arrive while they are being dismantled.
    closeDeviceInfoPage();
    shutDownCamera();
}

// The model is held by a guarded pointer and is not owned through it, so it can become null if the
// model is destroyed elsewhere; refreshList checks for that.
void AccContentController::setContentListModel(AccContentListModel* model)
{
    assignIfChanged(this, mContentListModel, model, &AccContentController::contentListModelChanged);
}

void AccContentController::setContentListTitle(const QString& value)
{
    assignIfChanged(this, mContentListTitle, value, &AccContentController::contentListTitleChanged);
}

void AccContentController::setContentListSubtitle(const QString& value)
{
    assignIfChanged(this, mContentListSubtitle, value, &AccContentController::contentListSubtitleChanged);
}

void AccContentController::setCurContentType(AccCommonEnum::NavGroupType value)
{
    assignIfChanged(this, mCurContentType, value, &AccContentController::curContentTypeChanged);
}

void AccContentController::setCurResetType(AccCommonEnum::ResetType value)
{
    assignIfChanged(this, mCurResetType, value, &AccContentController::curResetTypeChanged);
}

void AccContentController::setPrivacyEnabled(bool privacyEnabled)
{
    assignIfChanged(this, mPrivacyEnabled, privacyEnabled, &AccContentController::privacyEnabledChanged);
}

void AccContentController::setConnectedDeviceId(const QString& value)
{
    assignIfChanged(this, mConnectedDeviceId, value, &AccContentController::connectedDeviceIdChanged);
}

void AccContentController::setAutoDisabledSettings(const QStringList& value)
{
    assignIfChanged(this, mAutoDisabledSettings, value, &AccContentController::autoDisabledSettingsChanged);
}

// Serves writes from outside. buildSettingsContent edits the list in place instead and emits the
// change signal itself.
void AccContentController::setSubgroupTabs(const QVariantList& value)
{
    assignIfChanged(this, mSubgroupTabs, value, &AccContentController::subgroupTabsChanged);
}

void AccContentController::setUseTabbedSubgroups(bool value)
{
    assignIfChanged(this, mUseTabbedSubgroups, value, &AccContentController::useTabbedSubgroupsChanged);
}

void AccContentController::setUseSectionedSubgroups(bool value)
{
    assignIfChanged(this, mUseSectionedSubgroups, value, &AccContentController::sectionedSubgroupsChanged);
}

void AccContentController::setHelpText(const QVariantMap& value)
{
    assignIfChanged(this, mHelpText, value, &AccContentController::helpTextChanged);
}

void AccContentController::setShutterClosedMessage(const QString& value)
{
    assignIfChanged(this, mShutterClosedMessage, value, &AccContentController::shutterClosedMessageChanged);
}

// The device record and serial are replaced first, so the camera and device page steps that follow
// work with the new device.
void AccContentController::onDeviceInfoChanged(AccDeviceInfo info)
{
    mDevice = info;
    setConnectedDeviceId(info.serial);
    // Compared before the setter runs, since the setter overwrites the old value and the
    // difference would always be false afterwards.
    const bool privacyChanged = info.privacyEnabled != mPrivacyEnabled;
    setPrivacyEnabled(info.privacyEnabled);
    onCameraDeviceInfo(privacyChanged);
    refreshDeviceInfoPage();
}

// Both types are set ahead of the content, because showContent branches on the current type. With
// the old type still in place, a settings group could be built as the device page.
void AccContentController::onContentAreaChanged(AccNavGroupInfo groupInfo)
{
    setCurResetType(static_cast<AccCommonEnum::ResetType>(groupInfo.resetType));
    setCurContentType(static_cast<AccCommonEnum::NavGroupType>(groupInfo.navGroupType));
    setContentListTitle(groupInfo.title);
    setContentListSubtitle(groupInfo.subtitle);
    showContent(groupInfo.settings);
}

// Carries settings only, so the type, reset kind and titles from the last onContentAreaChanged
// stay in force.
void AccContentController::onUpdateContentArea(QList<AccessoriesSettingItem> settings)
{
    showContent(settings);
}

// The device page builds its own map and leaves the list and its cache alone. The other types
// update the video preview, but only a settings group goes on to rebuild the list.
void AccContentController::showContent(const QList<AccessoriesSettingItem>& settings)
{
    if (mCurContentType == AccCommonEnum::NavGroupType::DeviceInfo) {
        buildDeviceInfoMap(settings);
        return;
    }
    updateVideoPreview();
    if (mCurContentType != AccCommonEnum::NavGroupType::Settings) {
        return;
    }
    buildSettingsContent(settings);
    refreshList(mGroupChanged);
}

// Scans the group once and derives everything the pane shows beside the rows. All derived state is
// cleared first, so nothing from the previous group leaks into this one. The list itself is filled
// afterwards by refreshList, from the cache written at the end.
void AccContentController::buildSettingsContent(const QList<AccessoriesSettingItem>& settings)
{
    // A different count means another group, which makes refreshList clear the model first. The
    // first content after construction also counts as a change, as the cache is still empty.
    mGroupChanged = settings.size() != mCachedSettings.size();
    setUseTabbedSubgroups(false);
    mCameraState.imagePresetValues.clear();
    mSubgroupTabs.clear();
    mHelpText.clear();
    mAutoDisabledSettings.clear();

    QSet<QString> seenSubgroups;
    bool foundSubgroup = false;
    bool foundZoom = false;
    bool foundPan = false;
    bool foundTilt = false;
    bool foundBrightness = false;
    bool foundContrast = false;
    bool foundSaturation = false;
    bool foundSharpness = false;

    for (const AccessoriesSettingItem& setting : settings) {
        // With equal counts, the first names decide: six cached settings and six new ones starting
        // with another name are a new group, while six starting with the same name are an update
        // in place. The earlier tests keep front() from being called on an empty cache.
        if (!mGroupChanged && !mCachedSettings.isEmpty() && settings.front().name != mCachedSettings.front().name) {
            mGroupChanged = true;
        }
        const QString key = qs(setting.name);
        if (!setting.sectionTitle.empty()) {
            foundSubgroup = true;
            // One titled setting under the prefix is enough to turn the whole group to tabs. The
            // size test excludes a name that is just the prefix.
            if (key.size() > kAudiblePrefix.size() && key.startsWith(kAudiblePrefix)) {
                setUseTabbedSubgroups(true);
                const QString subgroupKey = qs(setting.sectionName);
                // Many settings share a subgroup, so a tab is added only when its key is first
                // met. The key serves for sorting, the title for display and for matching the
                // selected tab.
                if (!seenSubgroups.contains(subgroupKey)) {
                    seenSubgroups.insert(subgroupKey);
                    mSubgroupTabs.append(QVariantMap{{QStringLiteral("key"), subgroupKey},
                                                     {QStringLiteral("value"), qs(setting.sectionTitle)}});
                }
            }
        }
        if (key == kBestOverview) {
            if (setting.currentValue == "true") {
                mAutoDisabledSettings.append(kBestOverviewGoverned);
            } else {
                for (const QString& governed : kBestOverviewGoverned) {
                    mAutoDisabledSettings.removeAll(governed);
                }
            }
            // Keeps each governed name once even if the best overview setting occurs more than
            // once in the group.
            mAutoDisabledSettings.removeDuplicates();
            emit autoDisabledSettingsChanged();
        }
        if (key == QLatin1String("Image.Saturation")) {
            foundSaturation = true;
        } else if (key == QLatin1String("Image.Contrast")) {
            foundContrast = true;
        } else if (key == QLatin1String("Image.Brightness")) {
            foundBrightness = true;
        } else if (key == QLatin1String("Image.Sharpness")) {
            foundSharpness = true;
        } else if (key == QLatin1String("Camera.Zoom")) {
            foundZoom = true;
        } else if (key == QLatin1String("Camera.Pan")) {
            foundPan = true;
        } else if (key == QLatin1String("Camera.Tilt")) {
            foundTilt = true;
        }
        if (key == kMultifunction) {
            // Only these two values have a help text; for other values the button gets no entry.
            if (setting.currentValue == "Music") {
                mHelpText.insert(key, qs(mTexts->multifunctionButtonHelp));
            } else if (setting.currentValue == "Assistant") {
                mHelpText.insert(key, qs(mTexts->assistantButtonHelp));
            }
            emit helpTextChanged();
        }
        if (key == kLanguage) {
            QString help = qs(mTexts->languageHelp);
            // The general help is the starting point and a matching attribute replaces it. The
            // loop does not stop early, so with both 3 and 4 present the later one in the list
            // wins.
            for (const int32_t code : setting.attributes) {
                if (code == 3) {
                    help = qs(mTexts->languageUsbRequired);
                } else if (code == 4) {
                    help = qs(mTexts->languageDisconnectAdapter);
                }
            }
            mHelpText.insert(key, help);
            emit helpTextChanged();
        }
    }

    // Position control counts as available only if all three settings are in this group; a camera
    // offering zoom alone does not qualify. The group reset relies on this flag.
    mCameraState.cameraControlAvailable = foundZoom && foundPan && foundTilt;
    // The preset values are filled only when all four image settings are present; otherwise the
    // list stays empty, which tells the group reset to leave the stored values alone. The order is
    // index, contrast, saturation, brightness, sharpness: with only contrast stored as "140" the
    // result is 0, 140, 128, 128, 128.
    if (foundBrightness && foundContrast && foundSaturation && foundSharpness) {
        mCameraState.imagePresetValues = {storedImageValue(kIndexSuffix, kDefaultIndex),
                                          storedImageValue(kContrastSuffix, kDefaultAdjustment),
                                          storedImageValue(kSaturationSuffix, kDefaultAdjustment),
                                          storedImageValue(kBrightnessSuffix, kDefaultAdjustment),
                                          storedImageValue(kSharpnessSuffix, kDefaultAdjustment)};
    }

    if (foundSubgroup && mUseTabbedSubgroups) {
        // Tabs follow the catalog's display order, not the order of arrival. The sort is stable,
        // so tabs with equal order stay as they came.
        std::stable_sort(mSubgroupTabs.begin(), mSubgroupTabs.end(), [](const QVariant& a, const QVariant& b) {
            return AccUiCatalog::displayOrderOf(a.toMap().value(QStringLiteral("key")).toString()) <
                   AccUiCatalog::displayOrderOf(b.toMap().value(QStringLiteral("key")).toString());
        });
        emit subgroupTabsChanged();
        // The selection holds a tab's title, not its key, and is taken from the front after
        // sorting, so the first tab shown is the one selected.
        if (mSelectedSubgroup.isEmpty() && !mSubgroupTabs.isEmpty()) {
            mSelectedSubgroup = mSubgroupTabs.front().toMap().value(QStringLiteral("value")).toString();
        }
    } else if (!foundSubgroup) {
        setUseTabbedSubgroups(false);
    }
    // Yields three layouts: no titles gives a plain list, titles without the audio prefix give
    // sections, and a titled setting with the prefix gives tabs.
    mUseSectionedSubgroups = foundSubgroup && !mUseTabbedSubgroups;
    emit sectionedSubgroupsChanged();
    // Replaced last, because the loop above still compares the new group with the old one.
    mCachedSettings = settings;
}

// Fills the model from the cached settings, so a tab switch needs no new data from the accessory.
// Passing true empties the model first, which is needed when the rows belong to another group or
// tab.
void AccContentController::refreshList(bool clear)
{
    if (!mContentListModel) {
        return;
    }
    if (clear) {
        mContentListModel->clear();
    }
    if (mUseTabbedSubgroups) {
        QList<AccessoriesSettingItem> shown;
        for (const AccessoriesSettingItem& setting : mCachedSettings) {
            // Matching is by title, so two subgroups with different keys but the same title would
            // appear together under either tab.
            if (qs(setting.sectionTitle) == mSelectedSubgroup) {
                shown.append(setting);
            }
        }
        fillContentList(*mContentListModel, shown, mCameraState, *mTexts);
    } else {
        fillContentList(*mContentListModel, mCachedSettings, mCameraState, *mTexts);
    }
    // Emitted although the pointer is the same, because the model's content has changed.
    emit contentListModelChanged();
}

// Expects the tab's title as given under "value" in the tab list. The model is cleared because
// another tab brings other rows; selecting the current tab again does nothing.
void AccContentController::setSelectedSubgroup(const QString& selectedSubgroup)
{
    if (selectedSubgroup == mSelectedSubgroup) {
        return;
    }
    mSelectedSubgroup = selectedSubgroup;
    refreshList(true);
}

// Never fails: without a core, with nothing stored or with text that is not a decimal number the
// fallback is returned. Only the last case is logged, as an empty value simply means nothing was
// saved yet. Stored "150" gives 150, while "15x" gives the fallback. No range check is made.
int AccContentController::storedImageValue(const QString& suffix, int fallback) const
{
    if (!mCore.isValid()) {
        return fallback;
    }
    const std::string stored = mCore.lock()->getFeatureSetting((mConnectedDeviceId + suffix).toStdString(), {});
    if (stored.empty()) {
        return fallback;
    }
    bool ok = false;
    const int value = QString::fromStdString(stored).toInt(&ok, 10);
    if (!ok) {
        DOVRA_LOG_WARN("Stored custom image value " + suffix.toStdString() +
                       " is not a decimal number; using its default");
        return fallback;
    }
    return value;
}

// The key is one of the suffixes, without the serial, which is added here. The text is stored as
// given; whether it is a number is only checked when it is read back.
void AccContentController::saveUserImagePreset(const QString& key, const QString& data)
{
    if (!mCore.isValid()) {
        DOVRA_LOG_ERROR("No core to keep the custom image value " + key.toStdString());
        return;
    }
    mCore.lock()->setFeatureSetting((mConnectedDeviceId + key).toStdString(), data.toStdString(), true, {});
}

// Writes the defaults to storage and to the values held for the list. The second step is needed
// because the held copy is otherwise refreshed only when a settings group is rebuilt. Its order
// must match the one used there.
void AccContentController::resetCustomImageValues()
{
    saveUserImagePreset(kIndexSuffix, QString::number(kDefaultIndex));
    for (const QString& suffix : {kContrastSuffix, kSaturationSuffix, kBrightnessSuffix, kSharpnessSuffix}) {
        saveUserImagePreset(suffix, QString::number(kDefaultAdjustment));
    }
    mCameraState.imagePresetValues = {kDefaultIndex, kDefaultAdjustment, kDefaultAdjustment, kDefaultAdjustment,
                                      kDefaultAdjustment};
}

void AccContentController::resetCameraPresets()
{
    CameraPresetAction removeAll = CameraPresetAction::RemoveAll;
    static_cast<void>(
        mViewModel->updateCameraPresets(removeAll, mConnectedDeviceId.toStdString(), AccessoriesPresetOptionItem{}, {}, {}));
}

bool AccContentController::isCamera() const
{
    return mDevice.deviceKind == static_cast<int>(AccDeviceKind::Camera);
}

// Sends a change without asking. Resolution and frame rate only alter the local preview and emit
// nothing, while best overview restarts the camera and is then sent on like other settings.
void AccContentController::applySetting(const QString& name, const QVariant& value, const QString& valueType,
                                        bool stillChanging)
{
    // The preview's format is the pane's own choice; the accessory never hears of it.
    if (name == QLatin1String("Camera.Resolution")) {
        mCameraState.currentResolution = value.toInt();
        applyCameraFormat();
        return;
    }
    if (name == QLatin1String("Camera.FrameRate")) {
        mCameraState.currentFormatIndex = value.toInt();
        applyCameraFormat();
        return;
    }
    if (name == kBestOverview) {
        restartCamera();
    }
    emit settingChanged(name, value, valueType, stillChanging);
}

// Differs from the other overload by the display name and by asking first. If the user declines,
// nothing is emitted.
void AccContentController::applySetting(const QString& name, const QString& displayName, const QVariant& value,
                                        const QString& valueType, bool stillChanging)
{
    // The values are captured by copy because the answer comes after this call has returned, when
    // the reference parameters are gone. The guarded pointer turns the callback into a no-op once
    // the controller no longer exists.
    QPointer<AccContentController> self(this);
    const auto send = [self, name, value, valueType, stillChanging] {
        if (self) {
            emit self->settingChanged(name, value, valueType, stillChanging);
        }
    };
    if (name == kLanguage) {
        const AccessoryConfirmTexts& texts = mTexts->languageChangeConfirm;
        confirm(displayName, value.toString(), qs(texts.message), texts, [self, value, send] {
            if (!self) {
                return;
            }
            // The language travels first: the accessory reboots on the setting that follows.
            self->mViewModel->setAccessoryLocale(self->mConnectedDeviceId.toStdString(), value.toString().toStdString());
            send();
        });
        return;
    }
    // Changes other than the language show the reboot notice but borrow the button captions from
    // the language texts.
    confirm(mDevice.model, displayName, qs(mTexts->rebootNotice), mTexts->languageChangeConfirm, send);
}

// This and the two methods below forward the request unchanged and ask nothing; storing and
// sending are left to whoever is connected to the signals.
void AccContentController::applyAutoSetting(const QString& name, const QVariant& value, const QString& valueType,
                                            bool autoToggle, bool stillChanging)
{
    emit autoSettingChanged(name, value, valueType, autoToggle, stillChanging);
}

void AccContentController::applyBatchSetting(const QVariantList& settings)
{
    emit batchSettingChanged(settings);
}

void AccContentController::resetSettingsToDefault(const QVariantList& settingList)
{
    emit resetToDefault(settingList);
}

// The reset type on display chooses the wording and the scope: group resets touch the visible
// settings, the remaining types lead to a reset of everything. Nothing is changed before the user
// accepts.
void AccContentController::resetButtonClicked()
{
    using Reset = AccCommonEnum::ResetType;
    const AccessoryConfirmTexts* texts = nullptr;
    switch (mCurResetType) {
    case Reset::None:
        return;
    case Reset::ResetGroup:
    case Reset::ResetGroupRebootRequired: {
        // Both group resets do the same work and differ only in their texts. The pointer stays
        // valid because the texts live as long as the controller.
        texts = mCurResetType == Reset::ResetGroup ? &mTexts->resetPageConfirm : &mTexts->resetPageRebootConfirm;
        confirm(mDevice.name, qs(texts->title), qs(texts->message), *texts, [this] {
            // The state is read when the user accepts. Stored image values are reset only if the
            // group had all four image settings, and position, mirroring and format only if it had
            // zoom, pan and tilt.
            if (!mCameraState.imagePresetValues.isEmpty()) {
                resetCustomImageValues();
            }
            if (mCameraState.cameraControlAvailable) {
                emit resetCameraPreset();
                unmirrorCamera();
                resetCameraFormat();
            }
            emit resetVisibleSettings();
            restartCamera();
        });
        return;
    }
    case Reset::ResetAll:
        texts = &mTexts->resetAllConfirm;
        break;
    case Reset::ResetAllRebootRequired:
        texts = &mTexts->resetAllRebootConfirm;
        break;
    case Reset::FactoryReset:
        texts = &mTexts->factoryResetConfirm;
        break;
    case Reset::ResetAdapterC:
        texts = &mTexts->adapterFactoryResetConfirm;
        break;
    }
    // The camera's own part of a full reset waits for the answer too: "Cancel" keeps the presets
    // and image values the user saved.
    confirm(mDevice.name, qs(texts->title), qs(texts->message), *texts, [this] {
        // The stored image values and presets belong to cameras, so other accessories skip
        // straight to the signal. All four full reset types end in that same signal.
        if (isCamera()) {
            resetCustomImageValues();
            unmirrorCamera();
            resetCameraFormat();
            resetCameraPresets();
        }
        emit resetAllSettings();
    });
}

// Shows a box and returns at once; the callback runs later, when the primary button is accepted.
// This object is the connection's context, so the callback is dropped if the controller is
// destroyed first, which is why callers may capture it directly.
void AccContentController::confirm(const QString& title, const QString& caption, const QString& description,
                                   const AccessoryConfirmTexts& buttons, std::function<void()> onProceed)
{
    QPointer<CommonMsgBoxController> box;
    // A box that cannot be shown counts as a refusal: the failure is logged and the change is not
    // made, so nothing goes through without consent.
    try {
        box = accContentServices().showMsgBox(title, caption, description, qs(buttons.primaryButtonText),
                                              qs(buttons.secondaryButtonText));
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("No confirmation box could be shown: ") + error.what());
        return;
    }
    if (!box) {
        return;
    }
    // The connection goes with the box, so each box answers for its own request.
    connect(box.data(), &CommonMsgBoxController::primaryAccepted, this, std::move(onProceed));
}

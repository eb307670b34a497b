// The content pane's information page: the accessory's facts, battery and channel, the firmware
// buttons, the online guide and the collection of the accessory's logs.

#include "AccContentController.h"

#include "AccDeviceInfoServices.h"
#include "ApplicationSupportEmitter.h"
#include "MakeEmitter.h"
#include "AssignIfChanged.h"
#include "Catalog/AccUiCatalog.h"
#include "GuardedStep.h"
#include "Home/AccStatusSummary.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/PathUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringTemplate.h"
#include "Utilities/StringUtils.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>

using namespace holmar::viewModels;

namespace {

// String resource ids. The first three are banner texts read through localized(); the last two
// name templates whose "0" placeholder is filled with the paired device's name or the accessory's
// model.
constexpr int kEarbudsOutOfCaseId = 384;
constexpr int kChargeEarbudsId = 385;
constexpr int kChargeAbove50Id = 386;
constexpr int kLearnMoreId = 414;
constexpr int kPairedToId = 415;
// The view model's answer for a local firmware file it offers the plug-in.
constexpr int kLocalFileAccepted = 1;

// Name of the setting whose current value becomes the page's "language" entry.
const QString kLanguageKey = QStringLiteral("Audible.General.Language");

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// -1 stands for a missing reading, so 0 hours or 0 percent still counts as known.
bool known(int figure)
{
    return figure != -1;
}

// Both ends are inclusive: 49 is below half and 50 is not. 0 and the missing reading -1 answer
// false as well, so a side without a percentage does not ask for charging by itself.
bool belowHalf(int percentage)
{
    return percentage >= 1 && percentage <= 49;
}

} // namespace

// Fills the fixed labels first, then fetches the services the rest of the page works with. It has
// to run before localized(), the log methods or closeDeviceInfoPage(), because they use the view
// models and the resource loader stored here.
void AccContentController::initDeviceInfoPage()
{
    mBetaChannelSetting = {{QStringLiteral("title"), qs(mTexts->betaTestTitle)},
                           {QStringLiteral("caption"), qs(mTexts->betaFirmwareCaption)},
                           {QStringLiteral("description"), qs(mTexts->betaDescription)}};
    mInfoManufacturer = qs(mTexts->manufacturerLabel);
    mInfoName = qs(mTexts->nameLabel);
    mInfoModel = qs(mTexts->modelLabel);
    mInfoSerial = qs(mTexts->serialLabel);
    mInfoConnection = qs(mTexts->cameraConnectionLabel);
    mInfoBattery = qs(mTexts->batteryLabel);
    mInfoLanguage = qs(mTexts->languageLabel);
    mInfoFirmware = qs(mTexts->firmwareLabel);

    const AccDeviceInfoServices& services = accDeviceInfoServices();
    mResourceLoader = services.resourceLoader();
    mSupportViewModel = services.supportViewModel();
    mSupportEmitter = makeEmitter<ApplicationSupportEmitter>();
    mSupportViewModel->registerCallback(mSupportEmitter);
    connect(mSupportEmitter.get(), &ApplicationSupportEmitter::accessoryLogCollectionCompleted, this,
            &AccContentController::onAccessoryLogCollectionCompleted);
    connect(mSupportEmitter.get(), &ApplicationSupportEmitter::AccessoryLogButtonChanged, this,
            &AccContentController::onAccessoryLogButtonChanged);
    // The signal connected above only brings later changes, so the button's present text and state
    // are fetched once by hand and passed through the same handler.
    onAccessoryLogButtonChanged(mSupportViewModel->getAccessoryLogButton());

    mConfigureViewModel = services.configureViewModel();
    // The path has just been read from the configuration; false keeps it from being written
    // straight back.
    setAccessoryLogPath(qs(mConfigureViewModel->getAccessoryLogPath()), false);
}

// Both dialogs are created without a parent, so no parent widget would delete one that is still
// open when the page goes. Deleting a null pointer does nothing, so a page that opened no dialog
// takes the same path.
void AccContentController::closeDeviceInfoPage()
{
    delete mFirmwareFileDialog.data();
    delete mLogFolderDialog.data();
    // The button belongs to the process-wide view model: the next page starts from a ready one.
    guardedStep("Log button reset", [this] { mSupportViewModel->resetAccessoryLogButton(); });
}

// Replaces the whole map from outside. The page's own builders do not come through here: they edit
// mDeviceInfo in place and emit deviceInfoChanged once at the end, rather than once for each
// inserted key.
void AccContentController::setDeviceInfo(const QVariantMap& value)
{
    assignIfChanged(this, mDeviceInfo, value, &AccContentController::deviceInfoChanged);
}

void AccContentController::setBetaChannelSettingVisible(bool value)
{
    assignIfChanged(this, mBetaChannelSettingVisible, value, &AccContentController::betaChannelSettingVisibleChanged);
}

void AccContentController::setLogCollectionVisible(bool value)
{
    assignIfChanged(this, mLogCollectionVisible, value, &AccContentController::logCollectionVisibleChanged);
}

void AccContentController::setCollectLogBtnText(const QString& value)
{
    assignIfChanged(this, mCollectLogBtnText, value, &AccContentController::collectLogBtnTextChanged);
}

void AccContentController::setCollectLogBtnEnabled(bool value)
{
    assignIfChanged(this, mCollectLogBtnEnabled, value, &AccContentController::collectLogBtnEnabledChanged);
}

// The loader is held weakly; the pointer from lock() lives until the end of the expression and so
// keeps the loader alive for the duration of the call.
QString AccContentController::localized(int resourceId) const
{
    return qs(mResourceLoader.lock()->getLocalizedString(resourceId));
}

// Rebuilds the page's map from mDevice and the given settings, so mDevice has to describe the
// shown accessory already. The basic entries come first, because applyBatteryInfo() overrides some
// of them, and the channel entry is added last.
void AccContentController::buildDeviceInfoMap(const QList<AccessoriesSettingItem>& settings)
{
    guardedStep("Device information", [&] {
        // The settings are kept together with the serial they belong to, which lets
        // refreshDeviceInfoPage() rebuild the map later without asking for them again.
        mDeviceInfoSettings = settings;
        mDeviceInfoSerial = mDevice.serial;
        // Assigning a fresh map also drops the optional keys of the previous build, such as
        // language, connectionStatus and the battery entries. Without that, one accessory's values
        // could remain on another's page.
        mDeviceInfo = {{QStringLiteral("name"), mDevice.name},
                       {QStringLiteral("model"), mDevice.model},
                       {QStringLiteral("serial"), mDevice.serial},
                       {QStringLiteral("version"), mDevice.version},
                       {QStringLiteral("upgStatusText"), mDevice.upgStatusText},
                       {QStringLiteral("upgStatusTextColor"), mDevice.upgStatusTextColor},
                       {QStringLiteral("upgButtonText"), mDevice.upgButtonText},
                       {QStringLiteral("upgBtnVisible"), mDevice.upgBtnVisible},
                       {QStringLiteral("upgBtnEnabled"), mDevice.upgBtnEnabled},
                       {QStringLiteral("bannerVisible"), mDevice.bannerVisible},
                       {QStringLiteral("bannerText"), mDevice.bannerText},
                       {QStringLiteral("localUpgStatusText"), mDevice.localUpgStatusText},
                       {QStringLiteral("localUpgStatusTextColor"), mDevice.localUpgStatusTextColor},
                       {QStringLiteral("localSelBtnVisible"), mDevice.localSelBtnVisible},
                       {QStringLiteral("localSelBtnEnabled"), mDevice.localSelBtnEnabled},
                       {QStringLiteral("localUpgBtnVisible"), mDevice.localUpgBtnVisible},
                       {QStringLiteral("localUpgBtnEnabled"), mDevice.localUpgBtnEnabled}};

        const auto kind = static_cast<AccDeviceKind>(mDevice.deviceKind);
        // Only the two HD adapters get a connectionStatus entry; for other kinds the key is
        // absent, not empty.
        if (kind == AccDeviceKind::UsbHdAdapter || kind == AccDeviceKind::UsbCHdAdapter) {
            mDeviceInfo.insert(QStringLiteral("connectionStatus"),
                               mDevice.pairedDeviceName.isEmpty()
                                   ? tr("Not paired")
                                   : qs(StringTemplate::substitute(mResourceLoader.lock()->getLocalizedString(kPairedToId),
                                                                   "0", mDevice.pairedDeviceName.toStdString())));
        }

        // With no settings at hand, the language and battery entries stay out, and the banner and
        // local button values taken from mDevice stand unchanged.
        if (!settings.isEmpty()) {
            for (const AccessoriesSettingItem& setting : settings) {
                // If the key occurs more than once, the last one wins, since insert() replaces an
                // existing entry.
                if (qs(setting.name) == kLanguageKey) {
                    mDeviceInfo.insert(QStringLiteral("language"), qs(setting.currentValue));
                }
            }
            applyBatteryInfo(settings);
        }

        updateChannelInfo();
        setLogCollectionVisible(mDevice.logCollectionVisible);
    });
    // One signal announces all the changes above. It is outside the guarded step, after the map
    // has been worked on.
    emit deviceInfoChanged();
}

// Rebuilds the map after a change in mDevice, but only while the information page is the one
// shown. The stored settings are reused only if their serial matches the current device; otherwise
// an empty list is passed, so that a newly selected accessory does not show the previous one's
// battery or language.
void AccContentController::refreshDeviceInfoPage()
{
    if (mCurContentType != AccCommonEnum::NavGroupType::DeviceInfo) {
        return;
    }
    buildDeviceInfoMap(mDevice.serial == mDeviceInfoSerial ? mDeviceInfoSettings
                                                           : QList<AccessoriesSettingItem>());
}

// Works in two stages: it gathers the figures from all settings, then for earbuds decides on the
// banner and the local firmware buttons, and finally adds the battery entries. It expects the
// basic entries in mDeviceInfo, because the earbuds stage overwrites some of them.
void AccContentController::applyBatteryInfo(const QList<AccessoriesSettingItem>& settings)
{
    AccBatteryInfo battery;
    for (const AccessoriesSettingItem& setting : settings) {
        addBatteryFigures(battery, setting);
    }

    // A substring match, so a model name with additional text around the earbuds name is treated
    // the same way.
    if (mDevice.model.contains(qs(AccUiCatalog::earbudsModelName))) {
        const int left = battery.leftRemainingHours;
        const int right = battery.rightRemainingHours;
        const int leftPercent = battery.leftPercentage;
        const int rightPercent = battery.rightPercentage;
        // Disables both local firmware buttons and shows the given banner, replacing the values
        // copied from mDevice. It leaves the buttons' visibility alone.
        const auto holdLocalButtons = [this](int bannerId) {
            mDeviceInfo.insert(QStringLiteral("localUpgBtnEnabled"), false);
            mDeviceInfo.insert(QStringLiteral("localSelBtnEnabled"), false);
            mDeviceInfo.insert(QStringLiteral("bannerVisible"), true);
            mDeviceInfo.insert(QStringLiteral("bannerText"), localized(bannerId));
        };
        // A judgement needs both sides in the same unit, either hours or percentages. With 80 and
        // 40 percent the right side is below half, so the buttons are held; with 80 and 70
        // percent, and neither side at one hour, the values from mDevice remain.
        if ((known(left) && known(right)) || (known(leftPercent) && known(rightPercent))) {
            // One hour left on either side is as low as a side under half charge.
            if (belowHalf(leftPercent) || belowHalf(rightPercent) || left == 1 || right == 1) {
                holdLocalButtons(kChargeEarbudsId);
            }
        } else if (!known(left) && !known(right) && !known(leftPercent) && !known(rightPercent)) {
            // Neither side reported anything, so there is only advice to show: the banner appears,
            // but the buttons keep the state mDevice gave them.
            mDeviceInfo.insert(QStringLiteral("bannerVisible"), true);
            mDeviceInfo.insert(QStringLiteral("bannerText"), localized(kChargeAbove50Id));
        } else {
            // Some figure is known but no complete pair, for example 70 percent on the left and
            // nothing on the right.
            holdLocalButtons(kEarbudsOutOfCaseId);
        }
    }

    // Without a single reading no battery key is inserted at all. One known figure out of the six
    // is enough to go on to the summary.
    if (!known(battery.remainingHours) && !known(battery.leftRemainingHours) && !known(battery.rightRemainingHours) &&
        !known(battery.percentage) && !known(battery.leftPercentage) && !known(battery.rightPercentage)) {
        return;
    }
    // One summary supplies three sets of entries: keys without a suffix for the accessory as a
    // whole, and those ending in L and R for its two sides.
    const AccStatusSummary summary = makeAccStatusSummary(battery, mResourceLoader, false);
    mDeviceInfo.insert(QStringLiteral("batteryIcon"), summary.connectionIcon);
    mDeviceInfo.insert(QStringLiteral("batteryIconL"), summary.lConnectionIcon);
    mDeviceInfo.insert(QStringLiteral("batteryIconR"), summary.rConnectionIcon);
    mDeviceInfo.insert(QStringLiteral("batteryHours"), summary.connectionDescription);
    mDeviceInfo.insert(QStringLiteral("batteryHoursL"), summary.lConnectionDescription);
    mDeviceInfo.insert(QStringLiteral("batteryHoursR"), summary.rConnectionDescription);
    mDeviceInfo.insert(QStringLiteral("batteryPercentage"), summary.connectionBatteryPercentage);
    mDeviceInfo.insert(QStringLiteral("batteryPercentageL"), summary.lConnectionBatteryPercentage);
    mDeviceInfo.insert(QStringLiteral("batteryPercentageR"), summary.rConnectionBatteryPercentage);
    mDeviceInfo.insert(QStringLiteral("batteryIconColor"), summary.connectionColor);
    mDeviceInfo.insert(QStringLiteral("batteryIconColorL"), summary.lConnectionColor);
    mDeviceInfo.insert(QStringLiteral("batteryIconColorR"), summary.rConnectionColor);
}

// Chooses between three displays: a channel set by the cloud is shown as text, an accessory
// limited to the stable channel shows neither text nor switch, and the others get the beta switch.
// Both the full rebuild and onChannelUpdated() use it.
void AccContentController::updateChannelInfo()
{
    const std::string serial = mDevice.serial.toStdString();
    const QString channelKey = QStringLiteral("channel");
    if (mViewModel->getUpgradeChannelSource(serial) == "cloud") {
        setBetaChannelSettingVisible(false);
        // The comparison ignores case, so "Beta" and "BETA" count too; any other channel name is
        // shown as Stable.
        const bool beta = StringUtils::toLower(mViewModel->getUpgradeChannel(serial)) == "beta";
        mDeviceInfo.insert(channelKey, beta ? tr("Beta") : tr("Stable"));
        return;
    }
    // A channel the cloud no longer manages is not shown any more.
    mDeviceInfo.remove(channelKey);
    if (mViewModel->isStableChannelOnly(serial)) {
        setBetaChannelSettingVisible(false);
        return;
    }
    setBetaChannelSettingVisible(true);
    // The state was just read from the view model, so false updates the switch without setting the
    // firmware channel again.
    setBetaChannelEnabled(mViewModel->isBetaChannel(serial), false);
}

// Changes only the channel entry in the existing map and leaves battery and language as they are.
// Because the map is edited in place, the signal has to be emitted by hand.
void AccContentController::onChannelUpdated()
{
    guardedStep("Channel update", [this] { updateChannelInfo(); });
    emit deviceInfoChanged();
}

// updateDB tells a user's choice, which is passed on to the view model, from a value that came
// from there. An unchanged value returns early, so it causes neither a signal nor a write, even
// with updateDB set.
void AccContentController::setBetaChannelEnabled(bool enabled, bool updateDB)
{
    if (enabled == mBetaChannelEnabled) {
        return;
    }
    mBetaChannelEnabled = enabled;
    emit betaChannelEnabledChanged();
    if (updateDB) {
        guardedStep("Beta channel", [&] { mViewModel->setFirmwareChannel(mDevice.serial.toStdString(), enabled); });
    }
}

void AccContentController::startUpgradeButtonClicked(const QString& serial)
{
    guardedStep("Firmware update", [&] { mViewModel->startUpgrade(serial.toStdString()); });
}

// Allows one firmware dialog at a time: another click brings the open one to the front. That
// dialog keeps the serial it was opened with, so the chosen file goes to that accessory even if
// the later click carried a different serial.
void AccContentController::selectFileButtonClicked(const QString& serial)
{
    DOVRA_LOG_DEBUG("serial: " + serial.toStdString());
    if (mFirmwareFileDialog) {
        mFirmwareFileDialog->raise();
        mFirmwareFileDialog->activateWindow();
        return;
    }
    auto* dialog = new QFileDialog(nullptr, tr("Select firmware"), qs(PathUtils::getDownloadsFolder()));
    dialog->setObjectName(QStringLiteral("firmwareFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, [this, serial](const QString& path) {
        DOVRA_LOG_DEBUG("path: " + path.toStdString());
        // The camera is held before the check starts, because the check's answer may release it
        // again.
        onFirmwareFileChosen();
        checkFirmwareFile(serial, path);
    });
    // finished comes for a chosen file and for a cancelled dialog alike. Deletion is deferred,
    // since the dialog is still in the middle of emitting its own signal.
    connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
    mFirmwareFileDialog = dialog;
    // open() returns at once, so the choice arrives through the connections above and not as a
    // return value.
    dialog->open();
}

// Counterpart of choosing a file: withdraws the pending local upgrade and then lets go of the
// camera, which has been held since the choice.
void AccContentController::removeFileButtonClicked(const QString& serial)
{
    guardedStep("Local firmware file", [&] { mViewModel->cancelUpgrade(serial.toStdString()); });
    onFirmwareFileReleased();
}

void AccContentController::upgradeFromLocalButtonClicked(const QString& serial)
{
    guardedStep("Local firmware update", [&] {
        static_cast<void>(mViewModel->upgradeFromLocalFile(serial.toStdString()));
    });
}

// The picked name may be a FIFO, a device or a huge file: whatever the check reads, the window keeps
// answering. The check's outcome reaches the page through the upgrade status it refreshes.
void AccContentController::checkFirmwareFile(const QString& serial, const QString& path)
{
    // Just one serial is handed to the check, so its answer is the front element of the outcomes.
    mFirmwareCheck.start(mViewModel, {serial.toStdString()}, path.toStdString(),
                         [this, serial](const std::vector<FirmwareFileCheck::Outcome>& outcomes) {
                             onFirmwareFileChecked(serial, outcomes.front().result);
                         });
}

// Suppose file A is refused while file B, picked later, is still being checked: unanswered() is
// then 1 and the camera stays held. If B is refused too and nothing else is pending, the camera is
// released.
void AccContentController::onFirmwareFileChecked(const QString& serial, int result)
{
    DOVRA_LOG_DEBUG("serial: " + serial.toStdString() + ", local file check: " + std::to_string(result));
    // Only an accepted file can be flashed; after a refusal the camera runs again, unless a file
    // picked since is still being checked.
    if (result != kLocalFileAccepted && mFirmwareCheck.unanswered() == 0) {
        onFirmwareFileReleased();
    }
    // Sent for acceptance and refusal alike, and after the camera has been dealt with, so
    // receivers have to look at the result.
    emit firmwareFileChecked(serial, result);
}

// A camera stays stopped from the choice of a firmware file until the core refuses it, the file is
// removed or the page closes, so that the focus coming back from the file dialog does not start it
// again.
void AccContentController::onFirmwareFileChosen()
{
    setCameraHeld(true);
}

void AccContentController::onFirmwareFileReleased()
{
    setCameraHeld(false);
}

void AccContentController::collectLogButtonClicked(const QString& serial)
{
    guardedStep("Log collection", [&] { mSupportViewModel->collectAccessoryLogs(serial.toStdString()); });
}

// Serves both the first state fetched by initDeviceInfoPage() and later changes from the emitter,
// so text and enabled state are updated together.
void AccContentController::onAccessoryLogButtonChanged(AccessoryLogButton buttonStatus)
{
    setCollectLogBtnText(qs(buttonStatus.buttonText));
    setCollectLogBtnEnabled(buttonStatus.buttonEnabled);
}

void AccContentController::onAccessoryLogCollectionCompleted(std::string dirPath)
{
    // fromLocalFile() builds a proper file URL from a plain path; parsing the path as a URL could
    // misread a drive letter or characters such as #. The desktop then opens the folder in its own
    // file manager.
    QDesktopServices::openUrl(QUrl::fromLocalFile(qs(dirPath)));
}

// Follows the pattern of setBetaChannelEnabled(): an unchanged path does nothing, the page is told
// first, and only a choice made by the user is written to the configuration.
void AccContentController::setAccessoryLogPath(const QString& path, bool updateDB)
{
    if (path == mAccessoryLogPath) {
        return;
    }
    mAccessoryLogPath = path;
    emit accessoryLogPathChanged();
    if (updateDB) {
        guardedStep("Log folder", [&] { mConfigureViewModel->setAccessoryLogPath(path.toStdString()); });
    }
}

// Opens the folder dialog at the current log path, with the same rule as for the firmware file: a
// second click raises the dialog that is already open.
void AccContentController::changeLocationButtonClicked()
{
    if (mLogFolderDialog) {
        mLogFolderDialog->raise();
        mLogFolderDialog->activateWindow();
        return;
    }
    auto* dialog = new QFileDialog(nullptr, tr("Change location"), mAccessoryLogPath);
    dialog->setObjectName(QStringLiteral("logFolderDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // The lambda reads the selection from the dialog itself. This is valid because the deletion
    // connected below is deferred and cannot take effect while the dialog is still emitting.
    connect(dialog, &QFileDialog::accepted, this, [this, dialog] {
        const QStringList chosen = dialog->selectedFiles();
        if (!chosen.isEmpty()) {
            // true stores the folder, as this is the user's own choice.
            setAccessoryLogPath(chosen.front(), true);
        }
    });
    connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
    mLogFolderDialog = dialog;
    dialog->open();
}

QString AccContentController::getHelpLink() const
{
    return AccUiCatalog::productHelpLink(mDevice.model);
}

QString AccContentController::getHelpLinkDescription() const
{
    // Declared outside the guarded step so that there is still a string to return, an empty one,
    // if the step ends before the assignment.
    QString description;
    guardedStep("Help link", [&] {
        description = qs(StringTemplate::substitute(mResourceLoader.lock()->getLocalizedString(kLearnMoreId), "0",
                                                    mDevice.model.toStdString()));
    });
    return description;
}

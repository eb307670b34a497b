/*
 * Runs the administrator home page: it fills the camera list, sends the secure, reset and firmware
 * commands to the checked idle cameras, and follows their progress. View model events arrive
 * through two emitters and end up as row changes in the device list model, whose signals in turn
 * set the button states. A firmware update goes through several steps: a file is picked, checked
 * for the chosen cameras, upgraded from locally, and the common run starts once the accepted
 * cameras have entered it. Two counters tie the last steps together, because cameras may enter
 * before the file check has answered.
 */
#include "MainAdminHomePageController.h"

#include "AccessoriesMultiUpgradeEmitter.h"
#include "MakeEmitter.h"
#include "AccessoriesSettingEmitter.h"
#include "AdminActivationController.h"
#include "AssignIfChanged.h"
#include "Catalog/AccUiCatalog.h"
#include "GuardedStep.h"
#include "IWQmlViewFactory.h"
#include "Strings/IResourceLoader.h"
#include "SupportServices.h"
#include "Utilities/PathUtils.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "WQuickView.h"

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/IAccessoriesMultiUpgradeViewModel.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <QFileDialog>
#include <QtQml>

#include <algorithm>
#include <utility>

using namespace holmar::viewModels;

namespace {

// Event numbers of the settings alert. onAccessoriesAdvSettingChanged() acts on these two and
// passes over the rest.
constexpr int32_t kSettingsReady = 3;
constexpr int32_t kAccessoryRemoved = 8;
constexpr int kFileAccepted = 1;

// The next number, 365, is the text shown when all rows are selected; onAllSelectedChanged()
// relies on the two standing side by side.
constexpr int kSelectAllText = 364;
// Upgrade results and button meanings arrive as displayed text, so the texts from here on are
// compared with what the upgrade view model sends as well as shown. They must match its wording in
// the current language.
constexpr int kUpdateCompleteText = 391;
constexpr int kUpdateIgnoredText = 392;
constexpr int kUpdateFailedText = 393;
constexpr int kOkText = 423;
constexpr int kDoneText = 424;
constexpr int kUpdateText = 425;

// The position in the catalog is the sole link to the key: inserting an entry before it would make
// the buttons send another setting.
const std::string& secureKey() { return AccUiCatalog::settingKeys[76]; }
const std::string& resetKey() { return AccUiCatalog::settingKeys[77]; }

// The settings view model names some cameras by product ("Varen Vistora 4K") and others by kind.
bool isCamera(const std::string& model)
{
    // Six is the length of "Camera"; a shorter name cannot contain it. The search is
    // case-sensitive.
    return (model.size() >= 6 && model.find("Camera") != std::string::npos) ||
           AccUiCatalog::isCameraProduct(QString::fromStdString(model));
}

} // namespace

MainAdminHomePageController::MainAdminHomePageController(QObject* parent)
    : WQmlController(parent),
      mDeviceListModel(new MainAdminDeviceListModel(this)),
      mResourceLoader(supportServices().resourceLoader())
{
    mAccessoriesSettingViewModel = supportServices().settingViewModel();
    mAccessoriesSettingEmitter = makeEmitter<AccessoriesSettingEmitter>();
    // The view model reports to the emitter, whose signals the slots below take.
    mAccessoriesSettingViewModel->registerCallback(mAccessoriesSettingEmitter);
    connect(mAccessoriesSettingEmitter.get(), &AccessoriesSettingEmitter::accessoriesAdvSettingChanged, this,
            &MainAdminHomePageController::onAccessoriesAdvSettingChanged);
    connect(mAccessoriesSettingEmitter.get(), &AccessoriesSettingEmitter::accessoryUpgStatusChanged, this,
            &MainAdminHomePageController::onAccessoryUpgStatusChanged);

    mAccessoriesMultiUpgradeViewModel = supportServices().multiUpgradeViewModel();
    mAccessoriesMultiUpgradeEmitter = makeEmitter<AccessoriesMultiUpgradeEmitter>();
    mAccessoriesMultiUpgradeViewModel->registerCallback(mAccessoriesMultiUpgradeEmitter);
    connect(mAccessoriesMultiUpgradeEmitter.get(), &AccessoriesMultiUpgradeEmitter::alertModelChanged, this,
            &MainAdminHomePageController::onUpgradeModelChanged);
    connect(mAccessoriesMultiUpgradeEmitter.get(), &AccessoriesMultiUpgradeEmitter::updateAlertItem, this,
            &MainAdminHomePageController::onUpgradeItemChanged);
    connect(mAccessoriesMultiUpgradeEmitter.get(), &AccessoriesMultiUpgradeEmitter::addUpgAlertItem, this,
            &MainAdminHomePageController::onAddUpgAlertItem);
    connect(mAccessoriesMultiUpgradeEmitter.get(), &AccessoriesMultiUpgradeEmitter::alertContinueBtnChanged, this,
            &MainAdminHomePageController::onAlertContinueBtnChanged);

    // Connected before the list is filled further down, so no signal of the model is missed.
    connect(mDeviceListModel, &MainAdminDeviceListModel::upgradeEnabledChanged, this,
            &MainAdminHomePageController::setUpgradeEnabled);
    connect(mDeviceListModel, &MainAdminDeviceListModel::secureEnabledChanged, this,
            &MainAdminHomePageController::setSecureEnabled);
    connect(mDeviceListModel, &MainAdminDeviceListModel::resetEnabledChanged, this,
            &MainAdminHomePageController::setResetEnabled);
    connect(mDeviceListModel, &MainAdminDeviceListModel::secureAccessEnabled, this,
            &MainAdminHomePageController::onSecureAccessEnabled);
    connect(mDeviceListModel, &MainAdminDeviceListModel::allSelectedChanged, this,
            &MainAdminHomePageController::onAllSelectedChanged);

    mApplicationConfigureViewModel = supportServices().configureViewModel();
    // Set by hand, because the model starts as not all selected and reports changes only.
    setSelDeselBtnText(QString::fromStdString(text(kSelectAllText)));

    // Cameras that are already connected are read here; later ones come through the settings
    // event. This stands after the upgrade view model is set, since addCameraRow() asks it for the
    // percentage.
    std::vector<AccessoryDisplayInfo> accessories;
    mAccessoriesSettingViewModel->getAccessoryList(accessories);
    for (const AccessoryDisplayInfo& info : accessories) {
        std::vector<AccessoriesSettingItem> settings;
        mAccessoriesSettingViewModel->getAccessoryState(info.serial, settings);
        addCameraRow(info, settings);
    }
}

MainAdminHomePageController::~MainAdminHomePageController()
{
    // A running check answers this object; it ends, unanswered, before the object goes.
    mFirmwareCheck.stop();
}

// Called by the model's recount and by disableActions(), so the state shown is that of whichever
// came last.
void MainAdminHomePageController::setUpgradeEnabled(bool value)
{
    assignIfChanged(this, mUpgradeEnabled, value, &MainAdminHomePageController::upgradeEnabledChanged);
}

void MainAdminHomePageController::setSecureEnabled(bool value)
{
    assignIfChanged(this, mSecureEnabled, value, &MainAdminHomePageController::secureEnabledChanged);
}

void MainAdminHomePageController::setResetEnabled(bool value)
{
    assignIfChanged(this, mResetEnabled, value, &MainAdminHomePageController::resetEnabledChanged);
}

void MainAdminHomePageController::setUpgradeBannerVisible(bool value)
{
    assignIfChanged(this, mUpgradeBannerVisible, value, &MainAdminHomePageController::upgradeBannerVisibleChanged);
}

void MainAdminHomePageController::setSelDeselBtnText(const QString& value)
{
    assignIfChanged(this, mSelDeselBtnText, value, &MainAdminHomePageController::selDeselBtnTextChanged);
}

MainAdminDeviceListModel* MainAdminHomePageController::deviceListModel() const
{
    return mDeviceListModel.data();
}

std::string MainAdminHomePageController::text(int resourceId) const
{
    // The loader is held weakly and used without a test, so it must be alive whenever a text is
    // asked for.
    return mResourceLoader.lock()->getLocalizedString(resourceId);
}

void MainAdminHomePageController::addCameraRow(const AccessoryDisplayInfo& info,
                                               const std::vector<AccessoriesSettingItem>& settings)
{
    // The settings view model lists headsets and other accessories too; they get no row.
    if (!isCamera(info.model)) {
        DOVRA_LOG_DEBUG("Not a camera, return");
        return;
    }
    // A camera that does not report the secure key keeps 0, which the model counts as needing an
    // update.
    int status = 0;
    for (const AccessoriesSettingItem& setting : settings) {
        if (setting.name == secureKey()) {
            StringUtils::tryParseInt(setting.currentValue, status);
        }
    }
    DOVRA_LOG_DEBUG("Current status: " + std::to_string(status));
    setUpgradeBannerVisible(status == 0);
    // Asked for at each rebuild, so a camera in the middle of an upgrade keeps its progress when
    // its settings arrive, and a page opened during a run shows it.
    const int percentage = mAccessoriesMultiUpgradeViewModel->getUpgradePercentage(info.serial);
    mDeviceListModel->addOrUpdateCamera(info, status, percentage);
}

void MainAdminHomePageController::onAccessoriesAdvSettingChanged(AccessoriesAdvSettingAlertModel alert)
{
    guardedStep("Settings event", [&] {
        DOVRA_LOG_DEBUG("enter, event: " + std::to_string(alert.event));
        if (alert.serial.empty()) {
            DOVRA_LOG_ERROR("serial is empty, return");
            return;
        }
        if (alert.event == kSettingsReady) {
            DOVRA_LOG_DEBUG("SettingReady: " + alert.serial);
            // The alert carries the serial and the settings but not the name, model or colour, so
            // those are fetched. A new camera and a changed one take the same path; the model
            // tells them apart by serial.
            AccessoryDisplayInfo info;
            mAccessoriesSettingViewModel->getAccessoryInfo(alert.serial, info);
            addCameraRow(info, alert.settings);
        } else if (alert.event == kAccessoryRemoved) {
            // A serial without a row, such as a headset's, changes nothing.
            mDeviceListModel->removeCamera(alert.serial);
        }
    });
}

// Turns the value into text with a matching kind: 2 with "integer" becomes "2" of kind 1, true
// with "boolean" becomes "true" of kind 2, and other types go as strings of kind 3. The type name
// decides, not the type held by the QVariant.
void MainAdminHomePageController::applySettingToChecked(const std::string& key, const QVariant& value,
                                                        const std::string& valueType)
{
    SettingChangeValue changeValue;
    changeValue.key = "value";
    if (valueType == "boolean") {
        changeValue.kind = 2;
        changeValue.value = value.toBool() ? "true" : "false";
    } else if (valueType == "integer") {
        changeValue.kind = 1;
        changeValue.value = std::to_string(value.toInt());
    } else {
        changeValue.kind = 3;
        changeValue.value = value.toString().toStdString();
    }
    const SettingChange change{key, {changeValue}};
    // The serials are a copy, so rows that change while the settings are sent do not disturb the
    // loop.
    for (const std::string& serial : mDeviceListModel->checkedIdleSerials()) {
        mAccessoriesSettingViewModel->setAccessorySetting(serial, change, true);
    }
}

// Closes the actions once a command is sent. The check marks stay, and the model's next recount
// can open the buttons again.
void MainAdminHomePageController::disableActions()
{
    setUpgradeEnabled(false);
    setSecureEnabled(false);
    setResetEnabled(false);
}

void MainAdminHomePageController::secureButtonClicked()
{
    guardedStep("Secure Access", [this] {
        // Set before the settings go out, so that an answer arriving while they are still being
        // sent finds the request noted.
        mSecureRequested = true;
        // Sends 2, the status whose arrival makes the model emit secureAccessEnabled().
        applySettingToChecked(secureKey(), 2, "integer");
        disableActions();
    });
}

// Follows from the model's signal when a camera's status turns to 2. Clearing the flag limits a
// click to one dialog: with three cameras secured, the first opens it and the other two return
// early. A camera secured without a click here opens none.
void MainAdminHomePageController::onSecureAccessEnabled(const std::string& serial)
{
    guardedStep("Secure Access dialog", [&] {
        if (!mSecureRequested || mApplicationConfigureViewModel->getDoNotShowSecureEnabled()) {
            return;
        }
        DOVRA_LOG_DEBUG("Secure Access enabled: " + serial);
        mSecureRequested = false;
        // The window is kept and shown again for later requests; a new one is made if it is gone.
        if (!mSecureEnabledView) {
            mSecureEnabledView =
                requireViewFactory()->createQmlDialog(QStringLiteral("SecureEnabledView.qml"), nullptr, this, true);
        }
        if (mSecureEnabledView) {
            mSecureEnabledView->showForOwner();
        }
    });
}

void MainAdminHomePageController::doNotShowSecureEnabledAgain(bool checked)
{
    // Unticking writes nothing, so a stored choice is not undone from here.
    if (!checked) {
        return;
    }
    guardedStep("Secure Access dialog", [this] { mApplicationConfigureViewModel->setDoNotShowSecureEnabled(true); });
}

// Sends nothing yet: it opens the activation dialog in verification mode, and the reset follows
// from that dialog's answer.
void MainAdminHomePageController::factoryResetButtonClicked()
{
    guardedStep("Factory reset", [this] {
        const std::shared_ptr<IWQmlViewFactory> factory = requireViewFactory();
        // Has no parent, so its end is arranged below: deleted at once if no window was made,
        // otherwise when the window is destroyed.
        auto* activation = new AdminActivationController(nullptr);
        activation->setVerificationMode(true);
        const QPointer<WQuickView> window =
            factory->createQmlDialog(QStringLiteral("AdminActivation.qml"), nullptr, activation, true);
        if (!window) {
            delete activation;
            return;
        }
        connect(window, &QObject::destroyed, activation, &QObject::deleteLater);
        // Only a passed check resets; a failed one leaves the dialog open for another try.
        connect(activation, &AdminActivationController::verificationPassedChanged, this, [this, activation, window] {
            if (!activation->verificationPassed()) {
                return;
            }
            guardedStep("Factory reset", [this] {
                DOVRA_LOG_DEBUG("Verification passed, do factory reset.");
                // The checked cameras are read now, after the verification, and not when the
                // button was clicked.
                applySettingToChecked(resetKey(), QString(), "string");
                disableActions();
            });
            // The lambda holds the window as a QPointer, so one that has already been destroyed is
            // skipped.
            if (window) {
                window->close();
            }
        });
        // Blocks input to the application's other windows, so the user cannot change the check
        // marks while the verification is open.
        window->setModality(Qt::ApplicationModal);
        window->showForOwner();
    });
}

void MainAdminHomePageController::selDeselButtonClicked()
{
    // The button's new text comes back through the model's allSelectedChanged signal.
    mDeviceListModel->toggleSelectAll();
}

void MainAdminHomePageController::onAllSelectedChanged(bool allSelected)
{
    guardedStep("Select button", [&] {
        // 364 while some row is unchecked, 364 + 1 = 365 when all are checked.
        setSelDeselBtnText(QString::fromStdString(text(kSelectAllText + (allSelected ? 1 : 0))));
    });
}

void MainAdminHomePageController::updateFirmwareButtonClicked()
{
    DOVRA_LOG_DEBUG("[Admin upgrade] start ");
    auto* dialog = new QFileDialog(nullptr, tr("Select firmware"), QString::fromStdString(PathUtils::getDownloadsFolder()));
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, &MainAdminHomePageController::onFirmwareFileSelected);
    // finished comes on cancel as well as on a choice, so the parentless dialog is deleted either
    // way. A cancel emits no fileSelected, and nothing starts.
    connect(dialog, &QFileDialog::finished, dialog, &QObject::deleteLater);
    // Returns at once; the choice arrives later through the signal.
    dialog->open();
}

// The view model reads and copies the picked file for each camera, which a FIFO or a huge file can
// make take any time: that runs off the GUI thread and the answer comes back here.
void MainAdminHomePageController::onFirmwareFileSelected(const QString& filePath)
{
    // Fixed at this moment: check marks changed while the file is being checked do not alter which
    // cameras take part.
    const std::vector<std::string> serials = mDeviceListModel->checkedIdleSerials();
    disableActions();
    const std::string path = filePath.toStdString();
    // The answer uses this object, which is why the destructor stops the check.
    mFirmwareCheck.start(mAccessoriesSettingViewModel, serials, path,
                         [this, path](const std::vector<FirmwareFileCheck::Outcome>& outcomes) {
                             onFirmwareFileChecked(outcomes, path);
                         });
}

void MainAdminHomePageController::onFirmwareFileChecked(const std::vector<FirmwareFileCheck::Outcome>& outcomes,
                                                        const std::string& path)
{
    guardedStep("[Admin upgrade]", [&] {
        // Only the cameras that took the file will enter the run: waiting for a refused one too
        // would never start it.
        int accepted = 0;
        for (const FirmwareFileCheck::Outcome& outcome : outcomes) {
            if (outcome.result == kFileAccepted) {
                ++accepted;
            } else {
                // A refused camera becomes idle and unchecked and shows the failure badge.
                mDeviceListModel->finishUpgrade(outcome.serial, false);
            }
        }
        DOVRA_LOG_DEBUG("[Admin upgrade] mWaitingUpgradeCnt: " + std::to_string(accepted) + ", File path: " + path);
        // Takes the early entries and sets the counter back to 0, so they are not counted again
        // for the next file.
        const int entered = std::exchange(mEnteredBeforeAnswer, 0);
        // With three cameras picked, two accepted and one entered early, one is left to wait for.
        // The lower bound of 0 covers more early entries than accepted cameras.
        mWaitingUpgradeCnt = std::max(accepted - entered, 0);
        // If the accepted cameras have all entered already, no later event would count down to 0,
        // so the run starts here. With none accepted, nothing starts.
        if (accepted > 0 && mWaitingUpgradeCnt == 0) {
            startUpgradeRun();
        }
    });
}

void MainAdminHomePageController::onAccessoryUpgStatusChanged(AccessoryUpgStatusAlertModel upgStatusAlert)
{
    // The local upgrade button counts as ready when it is both visible and enabled; the upgrade is
    // then started in the user's place.
    if (!upgStatusAlert.localUpgBtnVisible || !upgStatusAlert.localUpgBtnEnabled) {
        return;
    }
    guardedStep("[Admin upgrade]", [&] {
        DOVRA_LOG_DEBUG("[Admin upgrade] Call upgradeFromLocalFile");
        mAccessoriesSettingViewModel->upgradeFromLocalFile(upgStatusAlert.serial);
    });
}

// Notes one entry into the upgrade list. While the file check is unanswered, the number to wait
// for is unknown, so the entry is kept for onFirmwareFileChecked(). Afterwards each one lowers the
// count, and the one that reaches 0 starts the run.
void MainAdminHomePageController::countDownWaiting()
{
    if (mFirmwareCheck.unanswered() > 0) {
        ++mEnteredBeforeAnswer;
        return;
    }
    // With nothing awaited, the entry is ignored; going below 0 would upset the test for the last
    // camera.
    if (mWaitingUpgradeCnt <= 0) {
        return;
    }
    if (--mWaitingUpgradeCnt == 0) {
        startUpgradeRun();
    }
}

// Reached from the last entry or from the file check's answer, whichever completes the count.
void MainAdminHomePageController::startUpgradeRun()
{
    guardedStep("[Admin upgrade]", [this] {
        DOVRA_LOG_DEBUG("[Admin upgrade] Call doUpgradeFirmware");
        mAccessoriesMultiUpgradeViewModel->upgradeSelectedAccessories();
    });
}

void MainAdminHomePageController::onUpgradeModelChanged(AccessoriesMultiUpgAlertModel upgradeModel)
{
    guardedStep("[Admin upgrade]", [&] {
        const AccessoriesMultiUpgButton& button = upgradeModel.continueBtn;
        // A model counts as an entry when its Update button can be pressed; models with another
        // button text are passed over.
        if (button.visible && button.enable && button.text == text(kUpdateText)) {
            countDownWaiting();
        }
    });
}

// The item's content does not matter; its arrival is one entry.
void MainAdminHomePageController::onAddUpgAlertItem(AccessoriesMultiUpgAlertItem)
{
    countDownWaiting();
}

void MainAdminHomePageController::onUpgradeItemChanged(AccessoriesMultiUpgAlertItem upgradeItem)
{
    // While a percentage is shown the subtitle is not looked at, so a result is taken from an item
    // without one.
    if (upgradeItem.showPercentage) {
        mDeviceListModel->setUpgradePercentage(upgradeItem.serial, upgradeItem.upgradePercentage);
        return;
    }
    guardedStep("[Admin upgrade]", [&] {
        const std::string& subtitle = upgradeItem.upgradeSubtitleText;
        // An ignored update is shown as a failed one. Other subtitles leave the row as it is.
        if (subtitle == text(kUpdateCompleteText)) {
            mDeviceListModel->finishUpgrade(upgradeItem.serial, true);
        } else if (subtitle == text(kUpdateIgnoredText) || subtitle == text(kUpdateFailedText)) {
            mDeviceListModel->finishUpgrade(upgradeItem.serial, false);
        }
    });
}

// Done or OK on a usable button means the run is over, with or without failures, and both close
// the session. Another text, such as Update, returns before that.
void MainAdminHomePageController::onAlertContinueBtnChanged(AccessoriesMultiUpgButton button)
{
    if (!button.visible || !button.enable) {
        return;
    }
    guardedStep("[Admin upgrade]", [&] {
        if (button.text == text(kDoneText)) {
            DOVRA_LOG_DEBUG("[Admin upgrade] Upgrade successfully, clear upgrade model");
        } else if (button.text == text(kOkText)) {
            DOVRA_LOG_DEBUG("[Admin upgrade] Some of the upgrade failed, clear upgrade model");
        } else {
            return;
        }
        mAccessoriesMultiUpgradeViewModel->closeUpgradeSession();
    });
}

// QML can then name the two types and use the model's role enum, but cannot create them; the texts
// are the errors it gives on an attempt. Must run before QML that imports them is loaded.
void registerAdminHomeQmlTypes()
{
    qmlRegisterUncreatableType<MainAdminDeviceListModel>("Perivox", 1, 0, "MainAdminDeviceListModel",
                                                         QStringLiteral("Made by its page controller"));
    qmlRegisterUncreatableType<MainAdminHomePageController>("Perivox", 1, 0, "MainAdminHomePageController",
                                                            QStringLiteral("Made by the main window"));
}

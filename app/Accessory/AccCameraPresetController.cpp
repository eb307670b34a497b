/*
 * Backs a QML section that lists one device's stored camera positions and lets the user pick, add,
 * rename, update and remove them. Setting the device id loads the presets and the remembered name.
 * onCameraPresetsChanged then rebuilds both the QML rows and the native positions that getPreset
 * searches, and the save dialog and the menu actions that change presets feed their results back
 * through it. Windows come from a factory that may throw or be null, so each window's controller
 * is created unparented and is tied to the window once that exists.
 */
#include "AccCameraPresetController.h"

#include "AccCameraPresetOptionsController.h"
#include "AccPresetServices.h"
#include "AssignIfChanged.h"
#include "IWQmlViewFactory.h"
#include "WPopupQuickView.h"
#include "WQuickView.h"
#include "WindowPlacement.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <QVariantMap>
#include <QWindow>

#include <charconv>

using holmar::viewModels::AccessoriesPresetOptionItem;
using holmar::viewModels::CameraPresetAction;

namespace {

// The whole text must be a number: "42" gives 42 and "-3" gives -3, while "42.5", " 42", "+42", an
// empty text and a number too large for int all give 0. The ptr == end test is what rejects
// trailing characters, since from_chars reports success after reading just the 42 of "42.5".
int decimalOrZero(const std::string& text)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && ptr == end ? value : 0;
}

// The window's controller is made first; it goes again when no factory can make its window.
std::shared_ptr<IWQmlViewFactory> viewFactoryFor(QObject* windowController)
{
    // Only a throw frees the controller here. A null factory is returned as it is, and the caller
    // deletes the controller when no window results.
    try {
        return accPresetServices().viewFactory();
    } catch (...) {
        delete windowController;
        throw;
    }
}

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

} // namespace

// Settings may come in any order and unknown names are skipped. If a name occurs twice, the later
// value wins.
CameraPresetPosition CameraPresetPosition::from(const AccessoriesPresetOptionItem& preset)
{
    CameraPresetPosition position{QString::fromStdString(preset.name)};
    for (const auto& setting : preset.values) {
        if (setting.settingName == "Camera.Zoom") {
            position.zoom = decimalOrZero(setting.value);
        } else if (setting.settingName == "Camera.Pan") {
            position.pan = decimalOrZero(setting.value);
        } else if (setting.settingName == "Camera.Tilt") {
            position.tilt = decimalOrZero(setting.value);
        }
    }
    return position;
}

AccCameraPresetController::AccCameraPresetController(QObject* parent) : WQmlController(parent)
{
    // QML creates this controller: an exception would leave the engine, so without its view
    // models it stays empty and every operation does nothing.
    holmar::viewModels::AccessorySettingTexts texts;
    try {
        // Both view models are held in locals until the texts are read, so a throw in any of these
        // calls leaves both members null, never just one. The texts then keep their default values
        // and the labels are built from those.
        auto settings = accPresetServices().settingViewModel();
        auto configure = accPresetServices().configureViewModel();
        texts = settings->getSettingTexts();
        mSettingViewModel = std::move(settings);
        mConfigureViewModel = std::move(configure);
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("Camera presets unavailable: ") + error.what());
    }
    mPresetsTooltip = text(texts.presetsTooltip);
    mPresetIsActiveNotification = text(texts.presetActiveNotice);
    mPresetRemovedNotification = text(texts.presetRemovedNotice);
    mMaxPresetsNotification = text(texts.maxPresetsNotice);
    mPresetSetToDefaultNotification = text(texts.presetDefaultNotice);
    mCameraPositionPresetsHeader = text(texts.cameraPresetsLabel);
    mAddPresetButtonText = text(texts.addPresetButton);
    mResetPositionButtonText = text(texts.resetPositionButton);
    mDropdownPlaceholderText = text(texts.selectPresetPlaceholder);
    mSavePrompt = text(texts.saveAsTitle);
    mRenamePrompt = text(texts.editNameAction);
    // Created even when the view models are missing, so QML has an options model to bind to. The
    // controller is its parent and frees it, even if setPresetOptionsModel later points
    // mOptionsModel elsewhere.
    mOptionsModel = new AccCameraPresetOptionsListModel(texts, this);
    mOptionsModel->setActions({AccCameraPresetOptionsListModel::EditName,
                               AccCameraPresetOptionsListModel::UpdateToCurrentPos,
                               AccCameraPresetOptionsListModel::Remove});
}

AccCameraPresetController::~AccCameraPresetController()
{
    // Closing destroys the window later, and its controller with it.
    if (mPopup) {
        mPopup->close();
    }
    if (mDialog) {
        mDialog->close();
    }
}

void AccCameraPresetController::init(const QVariantMap&) {}

void AccCameraPresetController::setConnectedDeviceId(const QString& id)
{
    // Setting the same id again does not reload the presets.
    if (id == mConnectedDeviceId) {
        return;
    }
    mConnectedDeviceId = id;
    emit connectedDeviceIdChanged();
    // The id is stored and announced even without view models; only the loading is left out.
    if (!mSettingViewModel || !mConfigureViewModel) {
        return;
    }
    const auto presets = mSettingViewModel->getCameraPresets(id.toStdString());
    // Assigned before the list is rebuilt, so the setCurrentPresetName call at the end of
    // onCameraPresetsChanged sees an equal name and returns without writing back the value just
    // read.
    mCurrentName = text(mConfigureViewModel->getDefaultCameraPresetName(id.toStdString()));
    onCameraPresetsChanged(QList<AccessoriesPresetOptionItem>(presets.begin(), presets.end()), mCurrentName);
}

void AccCameraPresetController::setPresetsModel(const QVariantList& model)
{
    assignIfChanged(this, mPresetsModel, model, &AccCameraPresetController::presetsDropdownModelChanged);
}

void AccCameraPresetController::setPresetOptionsModel(AccCameraPresetOptionsListModel* model)
{
    assignIfChanged(this, mOptionsModel, model, &AccCameraPresetController::optionsModelChanged);
}

void AccCameraPresetController::onCameraPresetsChanged(const QList<AccessoriesPresetOptionItem>& presets,
                                                       const QString& selectedPreset)
{
    // Both containers are rebuilt from the same presets in the same order, which keeps the names
    // getPreset returns in line with the rows on show.
    mPositions.clear();
    mPresetsModel.clear();
    for (const auto& preset : presets) {
        const CameraPresetPosition position = CameraPresetPosition::from(preset);
        mPositions.push_back(position);
        mPresetsModel.append(QVariantMap{{QStringLiteral("text"), position.name},
                                         {QStringLiteral("value"),
                                          QVariant::fromValue(QList<int>{position.zoom, position.pan, position.tilt})}});
    }
    // The reset row exists only beside at least one preset: two presets give three rows, none
    // gives an empty list. It goes into the QML model but not into mPositions, so getPreset(100,
    // 50, 50) finds a name only if a stored preset has that position. Its values follow the zoom,
    // pan, tilt order of the other rows.
    if (!mPositions.empty()) {
        mPresetsModel.append(QVariantMap{{QStringLiteral("text"), mResetPositionButtonText},
                                         {QStringLiteral("value"), QVariant::fromValue(QList<int>{100, 50, 50})}});
    }
    // The rows are announced before the selection, so that a handler of refreshSelectedPreset
    // finds the new name already in the list.
    emit presetsDropdownModelChanged();
    setCurrentPresetName(selectedPreset);
}

// Remembers the choice for the connected device first, then updates the member and tells QML. An
// unchanged name causes no write and no signal, and without the configure view model the current
// name stays as it was.
void AccCameraPresetController::setCurrentPresetName(const QString& presetName)
{
    if (presetName == mCurrentName) {
        return;
    }
    if (!mConfigureViewModel) {
        return;
    }
    mConfigureViewModel->setDefaultCameraPresetName(mConnectedDeviceId.toStdString(), presetName.toStdString());
    mCurrentName = presetName;
    emit refreshSelectedPreset(presetName);
}

// Needs an exact match of all three values; the first stored preset wins if several share a
// position. With one preset at 120, 40, 60, a tilt of 61 returns an empty string.
QString AccCameraPresetController::getPreset(int zoom, int pan, int tilt) const
{
    for (const auto& position : mPositions) {
        if (position.zoom == zoom && position.pan == pan && position.tilt == tilt) {
            return position.name;
        }
    }
    return {};
}

// Stores nothing itself: the position travels to the dialog as properties, and the changed list
// comes back through cameraPresetsChanged.
void AccCameraPresetController::addPreset(int zoom, int pan, int tilt)
{
    openDialog({{QStringLiteral("windowType"), QStringLiteral("addPreset")},
                {QStringLiteral("textFieldPrompt"), mSavePrompt},
                {QStringLiteral("connectedDeviceId"), mConnectedDeviceId},
                {QStringLiteral("zoomValue"), zoom},
                {QStringLiteral("panValue"), pan},
                {QStringLiteral("tiltValue"), tilt}});
}

void AccCameraPresetController::openDialog(const QVariantMap& properties)
{
    try {
        showDialog(properties);
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("The preset dialog could not be opened: ") + error.what());
    }
}

void AccCameraPresetController::showDialog(const QVariantMap& properties)
{
    if (!mSettingViewModel) {
        return;
    }
    // Has no parent. viewFactoryFor deletes it when the factory lookup throws, the branch for a
    // null dialog deletes it when no window was made, and otherwise it goes after its window.
    auto* dialogController = new AccCameraPresetSaveViewController();
    connect(dialogController, &AccCameraPresetSaveViewController::cameraPresetsChanged, this,
            &AccCameraPresetController::onCameraPresetsChanged);
    dialogController->init(properties);
    const std::shared_ptr<IWQmlViewFactory> factory = viewFactoryFor(dialogController);
    // A null factory and a failed creation both end as a null dialog, so one check covers them.
    const QPointer<WQuickView> dialog =
        factory ? factory->createQmlDialog(QStringLiteral("AccCameraPresetNameRenameView.qml"), nullptr, dialogController,
                                           true)
                : nullptr;
    if (!dialog) {
        delete dialogController;
        return;
    }
    mDialog = dialog;
    // deleteLater postpones the deletion to the event loop, so the controller outlives the window
    // that uses it.
    connect(dialog, &QObject::destroyed, dialogController, &QObject::deleteLater);
    // Must come before the window is shown, because Qt does not apply a modality change to a
    // visible window.
    dialog->setModality(Qt::ApplicationModal);
    dialog->showForOwner();
}

void AccCameraPresetController::openOptionsMenu(QPoint pos)
{
    try {
        showOptionsMenu(pos);
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("The preset options could not be opened: ") + error.what());
    }
}

void AccCameraPresetController::showOptionsMenu(QPoint pos)
{
    auto* popupController = new AccCameraPresetOptionsController();
    const std::shared_ptr<IWQmlViewFactory> factory = viewFactoryFor(popupController);
    // The window the More button was pressed in owns the popup: it opens on that window's screen
    // and goes away when that window moves.
    QWindow* owner = WindowPlacement::ownerFor(nullptr);
    const QPointer<WPopupQuickView> popup =
        factory ? factory->createQmlPopup(QStringLiteral("AccCameraPresetOptionsPopup.qml"), owner, popupController, true)
                : nullptr;
    if (!popup) {
        delete popupController;
        return;
    }
    mPopup = popup;
    // Name and model are handed over before the popup is shown, so it appears with its content in
    // place.
    popupController->setPresetName(mCurrentName);
    // Wrapped in a QPointer, so the popup's side reads null rather than a dangling address if the
    // model is destroyed first.
    popupController->setModel(QVariant::fromValue(QPointer<AccCameraPresetOptionsListModel>(mOptionsModel)));
    connect(popup, &QObject::destroyed, popupController, &QObject::deleteLater);
    connect(popupController, &AccCameraPresetOptionsController::actionInvoked, this,
            &AccCameraPresetController::onActionInvoked);
    // The popup is a frameless popup window; Linux has no other window type for a balloon.
    popup->setFlags(Qt::Popup | Qt::FramelessWindowHint);
    popup->setTransientParent(owner);
    // Asks for a spot centred under the given point with a gap of 2: for a popup 200 wide and a
    // point of (500, 300), the requested corner is (400, 302). The placement helper also gets the
    // popup's size and the owner's screen, and its answer is what showAt uses.
    const WindowPlacement::Spot spot = WindowPlacement::placeAtPoint(
        popup->size(), QPoint(pos.x() - popup->width() / 2, pos.y() + 2), WindowPlacement::screenShowing(owner));
    popup->showAt(spot.position, spot.screen);
    popup->requestActivate();
}

// Sends one change for the connected device and returns the resulting presets, or an empty list
// without the view model. Callers fill only the argument their action needs: a preset for
// UpdatePosition, a name for Remove.
std::vector<AccessoriesPresetOptionItem> AccCameraPresetController::update(CameraPresetAction action,
                                                                           const AccessoriesPresetOptionItem& preset,
                                                                           const QString& name)
{
    if (!mSettingViewModel) {
        return {};
    }
    return mSettingViewModel->updateCameraPresets(action, mConnectedDeviceId.toStdString(), preset, name.toStdString(),
                                                  std::string());
}

void AccCameraPresetController::onActionInvoked(int action)
{
    switch (action) {
    case AccCameraPresetOptionsListModel::EditName:
        openDialog({{QStringLiteral("windowType"), QStringLiteral("renamePreset")},
                    {QStringLiteral("textFieldPrompt"), mRenamePrompt},
                    {QStringLiteral("connectedDeviceId"), mConnectedDeviceId},
                    {QStringLiteral("currentName"), mCurrentName}});
        return;
    case AccCameraPresetOptionsListModel::UpdateToCurrentPos: {
        // Uses the same three keys that CameraPresetPosition::from reads, so a zoom of 150 leaves
        // as "150" and returns as 150.
        AccessoriesPresetOptionItem preset{mCurrentName.toStdString(),
                                           {{"Camera.Zoom", std::to_string(mCurrentZoom), "integer"},
                                            {"Camera.Pan", std::to_string(mCurrentPan), "integer"},
                                            {"Camera.Tilt", std::to_string(mCurrentTilt), "integer"}}};
        const auto presets = update(CameraPresetAction::UpdatePosition, preset, QString());
        // A copy is needed because onCameraPresetsChanged takes the name by reference and emits
        // before using it; a handler that writes currentName would otherwise change the argument
        // midway.
        const QString name = mCurrentName;
        onCameraPresetsChanged(QList<AccessoriesPresetOptionItem>(presets.begin(), presets.end()), name);
        setCurrentPresetName(name);
        return;
    }
    case AccCameraPresetOptionsListModel::Remove: {
        // Must run before the list is rebuilt, because the empty selection passed next clears
        // mCurrentName, which names the preset to remove. That same call also clears the device's
        // remembered choice.
        const auto presets = update(CameraPresetAction::Remove, {}, mCurrentName);
        onCameraPresetsChanged(QList<AccessoriesPresetOptionItem>(presets.begin(), presets.end()), QString());
        emit presetRemoved();
        return;
    }
    default:
        return;
    }
}

void AccCameraPresetController::removeAllPresets()
{
    update(CameraPresetAction::RemoveAll, {}, QString());
    // Drops the reset row along with the presets, matching the empty list that
    // onCameraPresetsChanged builds when there are none.
    mPresetsModel.clear();
    emit presetsDropdownModelChanged();
}

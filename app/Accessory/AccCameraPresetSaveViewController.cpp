/*
 * Stores a camera position as a new preset or gives an existing preset a new name. init has to run
 * first: it brings the device id and, depending on the mode, either the current name or the three
 * camera values. savePreset and renamePreset then both go through change, which checks the name,
 * makes it unique, has the view model store it and emits the resulting presets together with the
 * name to select.
 */
#include "AccCameraPresetSaveViewController.h"

#include "AccPresetServices.h"
#include "AssignIfChanged.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"

using holmar::viewModels::AccessoriesPresetOptionItem;
using holmar::viewModels::CameraPresetAction;

AccCameraPresetSaveViewController::AccCameraPresetSaveViewController(QObject* parent)
    : WQmlController(parent)
    , mViewModel(accPresetServices().settingViewModel())
{
    // These texts back CONSTANT properties, which QML reads once, so they have to be in place
    // before a view is bound.
    const auto texts = mViewModel->getSettingTexts();
    mSaveAsDialogTitle = QString::fromStdString(texts.presetHeader);
    mSaveButtonText = QString::fromStdString(texts.saveButton);
    mCancelButtonText = QString::fromStdString(texts.cancelButton);
    mPlaceholderText = QString::fromStdString(texts.customPresetPlaceholder);
}

void AccCameraPresetSaveViewController::init(const QVariantMap& initialProperties)
{
    setRenameMode(initialProperties.value(QStringLiteral("windowType")).toString() == QLatin1String("renamePreset"));
    setTextFieldPrompt(initialProperties.value(QStringLiteral("textFieldPrompt")).toString());
    mConnectedDeviceId = initialProperties.value(QStringLiteral("connectedDeviceId")).toString();
    // Renaming sends no camera values, so they are not read in this mode.
    if (mRenameMode) {
        setCurrentName(initialProperties.value(QStringLiteral("currentName")).toString());
        return;
    }
    // A panValue of 12 becomes {"Camera.Pan", "12", "integer"}; a property missing from the map
    // leaves the value text empty.
    const auto setting = [&](const char* key, const char* property) {
        const QVariant value = initialProperties.value(QLatin1String(property));
        return holmar::viewModels::CameraPresetValue{key, value.isValid() ? value.toString().toStdString() : std::string(),
                                                     "integer"};
    };
    mZoom = setting("Camera.Zoom", "zoomValue");
    mPan = setting("Camera.Pan", "panValue");
    mTilt = setting("Camera.Tilt", "tiltValue");
}

void AccCameraPresetSaveViewController::setTextFieldPrompt(const QString& prompt)
{
    assignIfChanged(this, mTextFieldPrompt, prompt, &AccCameraPresetSaveViewController::textFieldPromptChanged);
}

void AccCameraPresetSaveViewController::setCurrentName(const QString& name)
{
    assignIfChanged(this, mCurrentName, name, &AccCameraPresetSaveViewController::currentNameChanged);
}

void AccCameraPresetSaveViewController::setRenameMode(bool renameMode)
{
    assignIfChanged(this, mRenameMode, renameMode, &AccCameraPresetSaveViewController::renameModeChanged);
}

// Asks the view model for the presets on each call, so names stored since the last call count too.
// The number is added to the original name, not to the last candidate: with "Desk" and "Desk 1"
// stored, "Desk" becomes "Desk 2".
QString AccCameraPresetSaveViewController::makeUniquePresetName(const QString& name) const
{
    QStringList names;
    for (const auto& preset : mViewModel->getCameraPresets(mConnectedDeviceId.toStdString())) {
        names.append(QString::fromStdString(preset.name));
    }
    QString candidate = name;
    for (int n = 1; names.contains(candidate, Qt::CaseSensitive); ++n) {
        candidate = name + QStringLiteral(" %1").arg(n);
    }
    return candidate;
}

bool AccCameraPresetSaveViewController::holdsSeparator(const QString& name)
{
    for (const char* c = kNameSeparators; *c != '\0'; ++c) {
        if (name.contains(QLatin1Char(*c))) {
            return true;
        }
    }
    return false;
}

void AccCameraPresetSaveViewController::savePreset(const QString& name)
{
    AccessoriesPresetOptionItem preset;
    // The name stays empty here; change fills it in once it is known to be unique.
    preset.values = {mZoom, mPan, mTilt};
    change(CameraPresetAction::Add, preset, QString(), name);
}

void AccCameraPresetSaveViewController::renamePreset(const QString& name)
{
    change(CameraPresetAction::Rename, {}, mCurrentName, name);
}

void AccCameraPresetSaveViewController::change(CameraPresetAction action, const AccessoriesPresetOptionItem& preset,
                                               const QString& name, const QString& newName)
{
    // Checking before the name is made unique is enough, as the suffix adds only a space and
    // digits.
    if (holdsSeparator(newName)) {
        // Nothing is stored and nothing reported, so the presets section keeps its selection.
        DOVRA_LOG_WARN("Preset name refused: it holds a separator of the stored presets");
        return;
    }
    const QString unique = makeUniquePresetName(newName);
    AccessoriesPresetOptionItem stored = preset;
    // Add carries the new name inside the preset and leaves both name arguments empty; Rename
    // leaves the preset empty and passes the old and the new name.
    if (action == CameraPresetAction::Add) {
        stored.name = unique.toStdString();
    }
    const auto presets = mViewModel->updateCameraPresets(action, mConnectedDeviceId.toStdString(), stored,
                                                         name.toStdString(),
                                                         action == CameraPresetAction::Rename ? unique.toStdString()
                                                                                              : std::string());
    // The unique name is reported, not the typed one, because the two can differ and the receiver
    // selects by it.
    emit cameraPresetsChanged(QList<AccessoriesPresetOptionItem>(presets.begin(), presets.end()), unique);
}

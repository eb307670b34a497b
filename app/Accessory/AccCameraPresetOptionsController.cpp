/*
 * Keeps the preset name for the options popup and reports changes through infoChanged.
 */
#include "AccCameraPresetOptionsController.h"

#include "AssignIfChanged.h"

AccCameraPresetOptionsController::AccCameraPresetOptionsController(QObject* parent)
    : WQmlPopupController(parent)
{
}

// Signals even when the name stays the same, unlike writePresetName.
void AccCameraPresetOptionsController::setPresetName(const QString& name)
{
    mPresetName = name;
    emit infoChanged();
}

void AccCameraPresetOptionsController::writePresetName(const QString& name)
{
    assignIfChanged(this, mPresetName, name, &AccCameraPresetOptionsController::infoChanged);
}

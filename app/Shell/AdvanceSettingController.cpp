/*
 * Passes an accessory selection on to a navigation object held through a weak pointer, so a
 * selection made before it is attached or after it is destroyed is dropped.
 */
#include "AdvanceSettingController.h"

#include <QMetaObject>

AdvanceSettingController::AdvanceSettingController(QObject* parent) : WQmlController(parent) {}

AdvanceSettingController::~AdvanceSettingController() = default;

void AdvanceSettingController::setNavController(QObject* navController)
{
    mNavController = navController;
}

void AdvanceSettingController::selectAccessory(const QString& serial)
{
    if (!mNavController) {
        return;
    }
    // The method is found by name at run time, so renaming it on the navigation object still
    // compiles but breaks the selection.
    QMetaObject::invokeMethod(mNavController.data(), "selectAccessory", Qt::DirectConnection, Q_ARG(QString, serial));
}

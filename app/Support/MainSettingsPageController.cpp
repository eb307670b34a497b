/*
 * Keeps three preferences as cached properties and writes each change to its store: the tray icon
 * to QSettings, the two update preferences to the configuration view model. Setters ignore an
 * unchanged value and signal last, after the store has been written. Automatic update changes also
 * arrive through the emitter, queued onto this object's thread.
 */
#include "MainSettingsPageController.h"

#include "ApplicationConfigureEmitter.h"
#include "MakeEmitter.h"
#include "SupportServices.h"

#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <QSettings>

namespace {

const QString kTrayIconEnabledKey = QStringLiteral("TrayIconEnabled");

} // namespace

// QSettings without arguments uses the names set on QCoreApplication, so those must be set before
// this runs. With no stored key the tray icon counts as enabled.
MainSettingsPageController::MainSettingsPageController(QObject* parent)
    : WQmlController(parent),
      mTrayIconEnabled(QSettings().value(kTrayIconEnabledKey, true).toBool()),
      mApplicationConfigureViewModel(supportServices().configureViewModel())
{
    mApplicationConfigureEmitter = makeEmitter<ApplicationConfigureEmitter>();
    mApplicationConfigureViewModel->registerCallback(mApplicationConfigureEmitter);
    // Told on whichever thread wrote the preference; announced even when unchanged.
    connect(mApplicationConfigureEmitter.get(), &ApplicationConfigureEmitter::accessoriesAutoUpdateEnabledChanged,
            this,
            [this](bool enabled) {
                mAccAutoUpgEnabled = enabled;
                emit accAutoUpgEnabledChanged();
            },
            Qt::QueuedConnection);
    // Read after the connection is made, so a change from another thread is either in this value
    // or queued to follow it.
    mAccAutoUpgEnabled = mApplicationConfigureViewModel->getAccessoriesAutoUpdateEnabled();
    mAccUpdateToastEnabled = mApplicationConfigureViewModel->getAccessoriesUpdateToastEnabled();
}

MainSettingsPageController::~MainSettingsPageController() = default;

void MainSettingsPageController::setTrayIconEnabled(bool enabled)
{
    if (mTrayIconEnabled == enabled) {
        return;
    }
    mTrayIconEnabled = enabled;
    QSettings().setValue(kTrayIconEnabledKey, enabled);
    emit trayIconEnabledChanged();
}

void MainSettingsPageController::setAccAutoUpgEnabled(bool enabled)
{
    if (mAccAutoUpgEnabled == enabled) {
        return;
    }
    // Written first: if the view model throws, the cached value keeps the old setting.
    mApplicationConfigureViewModel->setAccessoriesAutoUpdateEnabled(enabled);
    mAccAutoUpgEnabled = enabled;
    emit accAutoUpgEnabledChanged();
}

void MainSettingsPageController::setAccUpdateToastEnabled(bool enabled)
{
    if (mAccUpdateToastEnabled == enabled) {
        return;
    }
    mApplicationConfigureViewModel->setAccessoriesUpdateToastEnabled(enabled);
    mAccUpdateToastEnabled = enabled;
    emit accUpdateToastEnabledChanged();
}

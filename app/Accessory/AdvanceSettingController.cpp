/*
 * Joins the navigation pane and the content pane, which do not connect to each other themselves.
 * This controller's accessory notifications go to the navigation pane, which passes groups,
 * settings and device information on to the content pane; the user's changes and resets come back
 * the other way. The panes may be set in either order, as the links between them wait until both
 * are there.
 */
#include "AdvanceSettingController.h"

#include "Accessory/AccContentController.h"
#include "Accessory/AccNavController.h"

#include <QMetaObject>

AdvanceSettingController::AdvanceSettingController(QObject* parent) : WQmlController(parent) {}

AdvanceSettingController::~AdvanceSettingController() = default;

void AdvanceSettingController::setAccNavController(WQmlController* controller)
{
    // Gives null for a null pointer or another controller type; both navigation pointers are then
    // null and selectAccessory() does nothing.
    mAccNavController = qobject_cast<AccNavController*>(controller);
    mNavController = mAccNavController.data();
    if (!mAccNavController) {
        return;
    }
    AccNavController* nav = mAccNavController.data();
    connect(this, &AdvanceSettingController::accessoriesAdvSettingChanged, nav,
            &AccNavController::onAccessoriesAdvSettingChanged);
    connect(this, &AdvanceSettingController::accessoryUpgStatusChanged, nav,
            &AccNavController::onAccessoryUpgStatusChanged);
    connect(this, &AdvanceSettingController::stopMediaStreamEvent, nav, &AccNavController::onStopMediaStreamEvent);
    connect(nav, &AccNavController::selectedAccessoryClosed, this, &AdvanceSettingController::selectedAccessoryClosed);
    connectPanes();
}

void AdvanceSettingController::setAccContentController(WQmlController* controller)
{
    mAccContentController = qobject_cast<AccContentController*>(controller);
    if (mAccContentController) {
        connectPanes();
    }
}

void AdvanceSettingController::connectPanes()
{
    // Both setters come here; the first finds the other pane absent and leaves, the second makes
    // the connections.
    if (!mAccNavController || !mAccContentController) {
        return;
    }
    AccNavController* nav = mAccNavController.data();
    AccContentController* content = mAccContentController.data();
    connect(nav, &AccNavController::setContentArea, content, &AccContentController::onContentAreaChanged);
    connect(nav, &AccNavController::updateContentArea, content, &AccContentController::onUpdateContentArea);
    connect(nav, &AccNavController::deviceInfoChanged, content, &AccContentController::onDeviceInfoChanged);
    connect(nav, &AccNavController::channelUpdated, content, &AccContentController::onChannelUpdated);
    connect(content, &AccContentController::settingChanged, nav, &AccNavController::onSettingChanged);
    connect(content, &AccContentController::autoSettingChanged, nav, &AccNavController::onAutoSettingChanged);
    connect(content, &AccContentController::batchSettingChanged, nav, &AccNavController::onBatchSettingChanged);
    connect(content, &AccContentController::resetToDefault, nav, &AccNavController::onResetToDefault);
    connect(content, &AccContentController::resetVisibleSettings, nav, &AccNavController::onResetVisibleSettings);
    connect(content, &AccContentController::resetAllSettings, nav, &AccNavController::onResetAllSettings);
}

void AdvanceSettingController::setNavController(QObject* navController)
{
    // Changes only the object that selectAccessory() calls; the typed pane and its connections
    // stay. A later setAccNavController() overwrites it.
    mNavController = navController;
}

void AdvanceSettingController::selectAccessory(const QString& serial)
{
    if (!mNavController) {
        return;
    }
    // Called by name, so the target can be any QObject with an invokable selectAccessory(QString).
    // The direct connection runs it before this method returns.
    QMetaObject::invokeMethod(mNavController.data(), "selectAccessory", Qt::DirectConnection, Q_ARG(QString, serial));
}

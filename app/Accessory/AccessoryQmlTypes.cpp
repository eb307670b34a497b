/*
 * Makes the accessory panes' C++ types known to QML and their records known to Qt's meta-type
 * system. Each of the two functions does its work in the initialiser of a local static, which runs
 * on the first call only. The navigation function calls the preset one, whose own guard lets
 * either be called first.
 */
#include "AccessoryQmlTypes.h"

#include "AccCameraPresetController.h"
#include "AccCameraPresetOptionsController.h"
#include "AccCommonEnum.h"
#include "AccContentController.h"
#include "AccContentListModel.h"
#include "AccNavController.h"
#include "AccNavListModel.h"

#include <QQmlEngine>

void registerAccNavQmlTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<AccNavGroupInfo>("AccNavGroupInfo");
        qRegisterMetaType<AccDeviceInfo>("AccDeviceInfo");
        qRegisterMetaType<holmar::viewModels::AccessoriesSettingItem>("holmar::viewModels::AccessoriesSettingItem");
        // The list needs its own entry besides its element. The name is spelled with its
        // namespaces, as in the signal updateContentArea, because Qt looks types up by that text.
        qRegisterMetaType<QList<holmar::viewModels::AccessoriesSettingItem>>(
            "QList<holmar::viewModels::AccessoriesSettingItem>");
        qmlRegisterType<AccNavController>("Perivox", 1, 0, "AccNavController");
        qmlRegisterType<AccNavListModel>("Perivox", 1, 0, "AccNavListModel");
        qmlRegisterType<AccContentListModel>("Perivox", 1, 0, "AccContentListModel");
        qmlRegisterType<AccContentController>("Perivox", 1, 0, "AccContentController");
        // The content pane's camera-control row makes the presets controller.
        registerAccPresetQmlTypes();
        // QML can use the enumerations by this name, but trying to create an object reports the
        // text below.
        qmlRegisterUncreatableType<AccCommonEnum>("Perivox", 1, 0, "AccCommonEnum",
                                                  QStringLiteral("AccCommonEnum holds enumerations only"));
        return true;
    }();
    (void)registered;
}

// Must not call registerAccNavQmlTypes() in turn: that would enter its static again while it is
// still being initialised.
void registerAccPresetQmlTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<holmar::viewModels::AccessoriesPresetOptionItem>("holmar::viewModels::AccessoriesPresetOptionItem");
        qRegisterMetaType<QList<holmar::viewModels::AccessoriesPresetOptionItem>>(
            "QList<holmar::viewModels::AccessoriesPresetOptionItem>");
        qRegisterMetaType<QPointer<AccCameraPresetOptionsListModel>>("QPointer<AccCameraPresetOptionsListModel>");
        qmlRegisterType<AccCameraPresetController>("Perivox", 1, 0, "AccCameraPresetController");
        qmlRegisterType<AccCameraPresetOptionsController>("Perivox", 1, 0, "AccCameraPresetOptionsController");
        qmlRegisterType<AccCameraPresetSaveViewController>("Perivox", 1, 0, "AccCameraPresetSaveViewController");
        // QML may hold and use such a list but not make one.
        qmlRegisterUncreatableType<AccCameraPresetOptionsListModel>(
            "Perivox", 1, 0, "AccCameraPresetOptionsListModel", QStringLiteral("made by AccCameraPresetController"));
        return true;
    }();
    (void)registered;
}

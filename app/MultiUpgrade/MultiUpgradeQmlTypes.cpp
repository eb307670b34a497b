/*
 * Makes the upgrade windows' list model and two controllers available to QML under their C++ class
 * names, for files that import Perivox 1.0.
 */
#include "MultiUpgradeQmlTypes.h"

#include "AccMultiUpgListModel.h"
#include "AccMultiUpgPreViewController.h"
#include "AccMultiUpgViewController.h"

#include <QQmlEngine>

void registerMultiUpgradeQmlTypes()
{
    qmlRegisterType<AccMultiUpgListModel>("Perivox", 1, 0, "AccMultiUpgListModel");
    qmlRegisterType<AccMultiUpgPreViewController>("Perivox", 1, 0, "AccMultiUpgPreViewController");
    qmlRegisterType<AccMultiUpgViewController>("Perivox", 1, 0, "AccMultiUpgViewController");
}

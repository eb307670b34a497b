#include "AccessoryQmlTypes.h"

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
        qRegisterMetaType<QList<holmar::viewModels::AccessoriesSettingItem>>(
            "QList<holmar::viewModels::AccessoriesSettingItem>");
        qmlRegisterType<AccNavController>("Perivox", 1, 0, "AccNavController");
        qmlRegisterType<AccNavListModel>("Perivox", 1, 0, "AccNavListModel");
        qmlRegisterType<AccContentListModel>("Perivox", 1, 0, "AccContentListModel");
        qmlRegisterType<AccContentController>("Perivox", 1, 0, "AccContentController");
        qmlRegisterUncreatableType<AccCommonEnum>("Perivox", 1, 0, "AccCommonEnum",
                                                  QStringLiteral("AccCommonEnum holds enumerations only"));
        return true;
    }();
    (void)registered;
}

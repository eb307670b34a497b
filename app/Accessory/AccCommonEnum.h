#pragma once

#include <QObject>

// The enumerations the accessory pages share with their QML views. Never instantiated.
class AccCommonEnum : public QObject {
    Q_OBJECT

public:
    enum class NavGroupType { None = 0, Settings = 1, DeviceInfo = 2, Microphone = 3, Media = 4 };
    Q_ENUM(NavGroupType)

    enum class ResetType {
        None = 0,
        ResetGroup = 1,
        ResetGroupRebootRequired = 2,
        ResetAll = 3,
        ResetAllRebootRequired = 4,
        FactoryReset = 5,
        ResetAdapterC = 6,
    };
    Q_ENUM(ResetType)
};

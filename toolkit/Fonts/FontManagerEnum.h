#pragma once

#include "FaceloomExport.h"

#include <QObject>

// The enumerations QML uses to pick a view type's fonts and their scaling.
class FACELOOM_EXPORT FontManagerEnum : public QObject {
    Q_OBJECT

public:
    enum FontScalingFactor { Small = -1, Regular = 0, Medium = 1, Large = 2 };
    Q_ENUM(FontScalingFactor)

    enum FontType { Default = 0, MessagingView = 1, MeetingView = 2 };
    Q_ENUM(FontType)

    FontManagerEnum() : QObject(nullptr) {}
};

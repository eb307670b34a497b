#pragma once

#include "FaceloomExport.h"

#include <QObject>
#include <Qt>

// Qt's own values of the few enumerations the first window's QML sets, as "FlQt" of "Faceloom"
// 1.0. QML's `Qt.TabFocus` goes through the "Qt" singleton, an extended namespace: its first
// enumeration lookup builds a copy of the meta-object of every enumeration in Qt's namespace and
// a table of all their keys, several milliseconds of the way to the first frame. A lookup here
// reads this small namespace only.
namespace FlQt {
Q_NAMESPACE_EXPORT(FACELOOM_EXPORT)

enum FocusPolicy : int {
    NoFocus = Qt::NoFocus,
    TabFocus = Qt::TabFocus,
    ClickFocus = Qt::ClickFocus,
    StrongFocus = Qt::StrongFocus,
    WheelFocus = Qt::WheelFocus,
};
Q_ENUM_NS(FocusPolicy)

enum LayoutDirection : int {
    LeftToRight = Qt::LeftToRight,
    RightToLeft = Qt::RightToLeft,
    LayoutDirectionAuto = Qt::LayoutDirectionAuto,
};
Q_ENUM_NS(LayoutDirection)

enum MouseButton : int {
    NoButton = Qt::NoButton,
    LeftButton = Qt::LeftButton,
    RightButton = Qt::RightButton,
    MiddleButton = Qt::MiddleButton,
    AllButtons = Qt::AllButtons,
};
Q_ENUM_NS(MouseButton)

} // namespace FlQt

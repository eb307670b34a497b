#pragma once

#include "ToolkitTestSupport.h"

#include "FlButtonData.h"
#include "FlColorData.h"
#include "FlEventData.h"
#include "FlIconData.h"

#include <QColor>
#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <QtQml/qqml.h>

#include <memory>

namespace {

// The theme files "buttons" and "buttonslight" of the fixtures give every token six colours: red is
// the state (below), green the token's row in the file, blue 0 for "buttons" and 255 for the other.
enum StateColour { Normal = 1, Hovered, Pressed, Disabled, Focused, Checked };
enum TokenRow {
    SecondaryBackground = 1,
    SecondaryText,
    SecondaryBorder,
    ContainerBackground,
    TertiaryInactive,
    FavoriteActive,
    PrimaryBackground,
    PrimaryText,
};

inline QColor themeColour(StateColour state, TokenRow row, bool light = false)
{
    return QColor(int(state), int(row), light ? 255 : 0);
}

inline QColor transparentColour()
{
    return QColor(QStringLiteral("transparent"));
}

// One turn of the event loop: everything posted so far is delivered, what that posts waits for the
// next turn.
inline void turn()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// An application with the button theme loaded, in a settings folder of its own.
class ButtonTheme {
public:
    ButtonTheme() : mApp(makeApplication<TestIWApplication>()) { mApp->setThemeMode(QStringLiteral("buttons")); }
    TestIWApplication& app() { return *mApp; }

private:
    SettingsFolder mSettings;
    std::unique_ptr<TestIWApplication> mApp;
};

// The button types in a module of the tests' own, registered once per process.
inline void registerButtonTypes()
{
    static const bool registered = [] {
        const char* uri = "FaceloomButtons";
        qmlRegisterType<FlEventData>(uri, 1, 0, "FlEventData");
        qmlRegisterUncreatableType<FlColorData>(uri, 1, 0, "FlColorData", QStringLiteral("FlColorData cannot be created from QML"));
        qmlRegisterUncreatableType<FlIconData>(uri, 1, 0, "FlIconData", QStringLiteral("FlIconData cannot be created from QML"));
        qmlRegisterUncreatableType<FlPillButtonData>(uri, 1, 0, "FlPillButtonData",
                                                     QStringLiteral("FlPillButtonData cannot be created from QML"));
        qmlRegisterUncreatableType<FlRoundButtonData>(uri, 1, 0, "FlRoundButtonData",
                                                      QStringLiteral("FlRoundButtonData cannot be created from QML"));
        qmlRegisterUncreatableType<FlIconButtonData>(uri, 1, 0, "FlIconButtonData",
                                                     QStringLiteral("FlIconButtonData cannot be created from QML"));
        qmlRegisterUncreatableMetaObject(FlButtonStyle::staticMetaObject, uri, 1, 0, "FlButtonStyle",
                                         QStringLiteral("FlButtonStyle enum property."));
        qmlRegisterUncreatableMetaObject(FlButtonSize::staticMetaObject, uri, 1, 0, "FlButtonSize",
                                         QStringLiteral("FlButtonSize enum property."));
        qmlRegisterUncreatableMetaObject(FlButtonType::staticMetaObject, uri, 1, 0, "FlButtonType",
                                         QStringLiteral("FlButtonType enum property."));
        return true;
    }();
    (void)registered;
}

} // namespace

#pragma once

#include "ToolkitTestSupport.h"

#include "FlButtonData.h"
#include "FlColorData.h"
#include "FlEventData.h"
#include "FlIconData.h"
#include "testing/qml/QmlTestApplication.h"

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

// The toolkit module, registered once per process as the program registers it.
inline void registerButtonTypes()
{
    testing_support::registerQmlTestModules();
}

} // namespace

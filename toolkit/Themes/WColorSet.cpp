/*
 * Keeps one colour per interaction state under a name and picks one by state name or by a widget's
 * style flags. A default-constructed set has no name and invalid colours, so isValid() is false
 * for it, and the theme lookups return such a set for a miss.
 */
#include "WColorSet.h"

#include <QDebug>

WColorSet::WColorSet(const QString& name, const QColor& color)
    : WColorSet(name, color, color, color, color, color, color)
{
}

WColorSet::WColorSet(const QString& name, const QColor& normal, const QColor& hovered, const QColor& pressed,
                     const QColor& disabled, const QColor& focused, const QColor& checked)
    : name(name), normal(normal), hovered(hovered), pressed(pressed), disabled(disabled), focused(focused),
      checked(checked)
{
}

// Takes over the six colours under a new name; the source's own name is dropped.
WColorSet::WColorSet(const QString& name, const WColorSet& colors)
    : WColorSet(name, colors.normal, colors.hovered, colors.pressed, colors.disabled, colors.focused,
                colors.checked)
{
}

QColor WColorSet::getColor(const QString& state) const
{
    if (state == QLatin1String("normal")) {
        return normal;
    }
    if (state == QLatin1String("hovered")) {
        return hovered;
    }
    if (state == QLatin1String("pressed")) {
        return pressed;
    }
    if (state == QLatin1String("disabled")) {
        return disabled;
    }
    if (state == QLatin1String("focused")) {
        return focused;
    }
    if (state == QLatin1String("checked")) {
        return checked;
    }
    qWarning().noquote() << "WColorSet: color state is invalid!" << state;
    return QColor();
}

QColor WColorSet::getColor(QStyle::State flags) const
{
    // The tests run in order of priority and the first match wins. A disabled control under the
    // mouse shows disabled, and a checked one under the mouse shows hovered.
    if (!(flags & QStyle::State_Enabled)) {
        return disabled;
    }
    if (flags & QStyle::State_Sunken) {
        return pressed;
    }
    if (flags & QStyle::State_MouseOver) {
        return hovered;
    }
    // A focus colour equal to the normal one says nothing, so a checked control keeps showing that
    // it is checked while it has focus.
    if ((flags & QStyle::State_HasFocus) && focused != normal) {
        return focused;
    }
    // Either flag counts as checked, since styles mark selected items with one and switched-on
    // buttons with the other.
    if ((flags & QStyle::State_Selected) || (flags & QStyle::State_On)) {
        return checked;
    }
    return normal;
}

bool WColorSet::isValid() const
{
    // A fully transparent colour is still valid; what fails here is an empty name or a colour that
    // was never set.
    return !name.isEmpty() && normal.isValid() && hovered.isValid() && pressed.isValid() && disabled.isValid()
           && focused.isValid() && checked.isValid();
}

bool WColorSet::operator==(const WColorSet& other) const
{
    // QColor also compares the colour model, so the same shade stored as RGB and as HSV counts as
    // different.
    return name == other.name && normal == other.normal && hovered == other.hovered && pressed == other.pressed
           && disabled == other.disabled && focused == other.focused && checked == other.checked;
}

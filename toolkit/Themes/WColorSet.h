#pragma once

#include "FaceloomExport.h"

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QStyle>

// One colour token's colours, one per interaction state of a control.
class FACELOOM_EXPORT WColorSet {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QColor normal MEMBER normal)
    Q_PROPERTY(QColor hovered MEMBER hovered)
    Q_PROPERTY(QColor pressed MEMBER pressed)
    Q_PROPERTY(QColor disabled MEMBER disabled)
    Q_PROPERTY(QColor focused MEMBER focused)
    Q_PROPERTY(QColor checked MEMBER checked)
    Q_PROPERTY(bool isValid READ isValid)

public:
    WColorSet() = default;
    WColorSet(const QString& name, const QColor& color);
    WColorSet(const QString& name, const QColor& normal, const QColor& hovered, const QColor& pressed,
              const QColor& disabled, const QColor& focused, const QColor& checked);
    WColorSet(const QString& name, const WColorSet& colors);

    // "normal", "hovered", "pressed", "disabled", "focused" or "checked"; anything else warns and
    // gives an invalid colour.
    QColor getColor(const QString& state) const;
    // The colour a widget in these style states shows.
    QColor getColor(QStyle::State flags) const;

    bool isValid() const;
    bool operator==(const WColorSet& other) const;
    bool operator!=(const WColorSet& other) const { return !(*this == other); }

    QString name;
    QColor normal;
    QColor hovered;
    QColor pressed;
    QColor disabled;
    QColor focused;
    QColor checked;
};

Q_DECLARE_METATYPE(WColorSet)

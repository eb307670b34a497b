#pragma once

#include "FaceloomExport.h"
#include "FlEventData.h"
#include "WColorSet.h"
#include "WObject.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

// The colour a control shows for its current state, from a colour token of the loaded theme and,
// while the control is checked, an optional second ("active") token.
class FACELOOM_EXPORT FlColorData : public WObject {
    Q_OBJECT
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(QString activeToken READ activeToken WRITE setActiveToken NOTIFY activeTokenChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit FlColorData(QObject* parent);

    QString token() const { return mToken; }
    QString activeToken() const { return mActiveToken; }
    QColor color() const { return mColor; }

    // A token change re-reads the colour sets at once.
    void setToken(const QString& token);
    void setActiveToken(const QString& token);
    void setColor(const QColor& color);

    // The theme type is not used for the lookup; a new one makes the data read the sets of the
    // theme the application has loaded by now.
    void setThemeType(const QString& themeType);
    // Not owned. Nothing is recomputed here: the colour follows the next eventDataChanged. An
    // object destroyed while set counts as none from then on.
    void setEventData(FlEventData* eventData);

signals:
    void tokenChanged();
    void activeTokenChanged();
    void colorChanged();
    void eventDataChanged();

private slots:
    void onEventDataChanged();
    void onColorDataChanged();

private:
    QString mToken;
    QString mActiveToken;
    QColor mColor;
    QPointer<FlEventData> mEventData;
    WColorSet mColorSet;
    WColorSet mActiveColorSet;
    QString mThemeType;
};

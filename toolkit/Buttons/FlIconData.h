#pragma once

#include "FaceloomExport.h"
#include "FlEventData.h"
#include "WObject.h"

#include <QObject>
#include <QPointer>
#include <QString>

// The icon names of a control, one per state.
struct IconStateNames {
    QString normal;
    QString hovered;
    QString pressed;
    QString checked;
    QString disabled;
};

// The icon a control shows for its current state.
class FACELOOM_EXPORT FlIconData : public WObject {
    Q_OBJECT
    Q_PROPERTY(QString icon READ icon WRITE setIcon NOTIFY iconChanged)

public:
    explicit FlIconData(QObject* parent);

    QString icon() const { return mIcon; }
    void setIcon(const QString& icon);

    // Replaces all five names and evaluates again, even when they are the same.
    void setIcons(const IconStateNames& names);
    // Not owned; evaluates at once. An object destroyed while set counts as none from then on.
    void setEventData(FlEventData* eventData);

signals:
    void iconChanged();
    void eventDataChanged();

private slots:
    void onEventDataChanged();

private:
    QString mIcon;
    QPointer<FlEventData> mEventData;
    IconStateNames mNames;
};

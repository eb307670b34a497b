#pragma once

#include "FaceloomExport.h"
#include "WObject.h"

#include <QObject>
#include <QPointer>

// The interaction state of one styled control, bound by QML to the control's own flags. Every flag
// change is announced again, queued, as eventDataChanged, so listeners see the flags as they stand
// once the current turn of the event loop is over.
class FACELOOM_EXPORT FlEventData : public WObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY hoveredChanged)
    Q_PROPERTY(bool activeFocus READ activeFocus WRITE setActiveFocus NOTIFY activeFocusChanged)
    Q_PROPERTY(bool checked READ checked WRITE setChecked NOTIFY checkedChanged)
    Q_PROPERTY(bool pressed READ pressed WRITE setPressed NOTIFY pressedChanged)

public:
    explicit FlEventData(QObject* parent = nullptr);

    bool enabled() const { return mEnabled; }
    bool hovered() const { return mHovered; }
    bool activeFocus() const { return mActiveFocus; }
    bool checked() const { return mChecked; }
    bool pressed() const { return mPressed; }

    void setEnabled(bool value);
    void setHovered(bool value);
    void setActiveFocus(bool value);
    void setChecked(bool value);
    void setPressed(bool value);

    // Moves `receiver`'s queued connection from the held event data to `next` (null: none) and
    // holds `next` guarded, so a destroyed one reads as none.
    template <typename Receiver>
    static void rebind(QPointer<FlEventData>& held, FlEventData* next, Receiver* receiver, void (Receiver::*slot)())
    {
        if (held) {
            disconnect(held, &FlEventData::eventDataChanged, receiver, slot);
        }
        held = next;
        if (next) {
            connect(next, &FlEventData::eventDataChanged, receiver, slot, Qt::QueuedConnection);
        }
    }

signals:
    void enabledChanged();
    void hoveredChanged();
    void activeFocusChanged();
    void checkedChanged();
    void pressedChanged();
    void eventDataChanged();

private:
    bool mEnabled = false;
    bool mHovered = false;
    bool mActiveFocus = false;
    bool mChecked = false;
    bool mPressed = false;
};

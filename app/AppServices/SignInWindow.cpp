#include "SignInWindow.h"

#include <QEvent>
#include <QMetaObject>

bool SignInWindow::event(QEvent* event)
{
    const bool handled = WQWidget::event(event);
    if (event->type() == QEvent::Paint && !mOwnFirstFrame && !mFirstPaintSeen) {
        mFirstPaintSeen = true;
        // Queued: the paint is put on screen after this returns, and receivers make windows.
        QMetaObject::invokeMethod(this, &SignInWindow::firstFrameDrawn, Qt::QueuedConnection);
    }
    return handled;
}

/*
 * Moves keyboard focus between the QML scene and the surrounding widgets. event() sees Tab before
 * the scene does, looks up where it would land and lets the key pass when that is the break item,
 * which it remembers. focusInEvent() later resumes beside the remembered item. It also notes
 * whether another window holds the focus; while that holds, event() queues a second run through
 * onFocusAboutToChange(), which a focus-out in between cancels.
 */
#include "WCustomAccessibleQuickWidget.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

const QString kBreakFocusId = QStringLiteral("breakQmlFocus");

// Empty for a null item, an item without a QML context and an item without an id, so callers can
// compare the result directly.
QString qmlIdOf(QQuickItem* item)
{
    if (item == nullptr) {
        return {};
    }
    QQmlContext* context = qmlContext(item);
    return context != nullptr ? context->nameForObject(item) : QString();
}

} // namespace

WCustomAccessibleQuickWidget::WCustomAccessibleQuickWidget(QWidget* parent) : WQuickWidget(parent)
{
    wireFocusRecheck();
}

WCustomAccessibleQuickWidget::WCustomAccessibleQuickWidget(WQmlEngine* engine, QWidget* parent)
    : WQuickWidget(engine, parent)
{
    wireFocusRecheck();
}

WCustomAccessibleQuickWidget::~WCustomAccessibleQuickWidget() = default;

void WCustomAccessibleQuickWidget::wireFocusRecheck()
{
    // Queued, so the recheck runs after the event that emitted the signal has been handled and
    // reads the flag as it stands then.
    connect(this, &WCustomAccessibleQuickWidget::focusAboutToChange, this,
            &WCustomAccessibleQuickWidget::onFocusAboutToChange, Qt::QueuedConnection);
}

QString WCustomAccessibleQuickWidget::getActiveFocusItem() const
{
    return qmlIdOf(quickWindow()->activeFocusItem());
}

std::pair<QString, QQuickItem*> WCustomAccessibleQuickWidget::getNextFocusItem(bool forward) const
{
    QQuickItem* active = quickWindow()->activeFocusItem();
    if (active == nullptr) {
        return {QString(), nullptr};
    }
    QQuickItem* next = active->nextItemInFocusChain(forward);
    return {qmlIdOf(next), next};
}

QPointer<QWindow> WCustomAccessibleQuickWidget::getWindowHandle() const
{
    return window()->windowHandle();
}

bool WCustomAccessibleQuickWidget::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            // Qt reports Shift+Tab as Key_Backtab, so only a plain Tab looks forward.
            const auto [id, item] = getNextFocusItem(key == Qt::Key_Tab);
            if (id == kBreakFocusId) {
                // Stored once; the pointer empties itself when the item is destroyed, so a
                // reloaded scene stores its new item.
                if (!mBreakFocusItem) {
                    mBreakFocusItem = item;
                }
                // Unhandled, so the key goes on to the widget focus chain and the scene keeps its focus.
                return false;
            }
        }
    } else if (event->type() == QEvent::FocusAboutToChange && mFocusFromOtherWindow) {
        emit focusAboutToChange();
    }
    return WQuickWidget::event(event);
}

void WCustomAccessibleQuickWidget::focusInEvent(QFocusEvent* event)
{
    WQuickWidget::focusInEvent(event);
    mFocusFromOtherWindow = getWindowHandle() != QGuiApplication::focusWindow();

    const QString active = getActiveFocusItem();
    const QString next = getNextFocusItem(true).first;
    // With no active item both ids are empty: the scene has nothing to focus, so focus moves on to
    // the next widget.
    if (active.isEmpty() && next.isEmpty()) {
        quickWindow()->requestActivate();
        focusNextPrevChild(true);
        return;
    }
    if (!mBreakFocusItem) {
        return;
    }
    // In a chain A, break item, B, Tab resumes at B and Shift+Tab at A. Reasons other than Backtab
    // count as forward.
    const bool backwards = event->reason() == Qt::BacktabFocusReason;
    QQuickItem* target = mBreakFocusItem->nextItemInFocusChain(!backwards);
    if (target != nullptr && target != mBreakFocusItem) {
        target->forceActiveFocus(event->reason());
    }
}

void WCustomAccessibleQuickWidget::focusOutEvent(QFocusEvent* event)
{
    WQuickWidget::focusOutEvent(event);
    mFocusFromOtherWindow = false;
}

void WCustomAccessibleQuickWidget::onFocusAboutToChange()
{
    if (!mFocusFromOtherWindow) {
        return;
    }
    // The handler is called directly with a reason other than Backtab, so it resumes after the
    // break item, and it sets the flag afresh.
    QFocusEvent recheck(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    focusInEvent(&recheck);
}

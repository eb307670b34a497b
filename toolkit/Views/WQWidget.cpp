/*
 * Routes a top-level widget's native events and show step through one handler, and positions the
 * window before showing it. The handler starts without a window, because the native one does not
 * exist yet, and receives it in showEvent().
 */
#include "WQWidget.h"

#include "NativeEventFilter.h"
#include "WindowPlacement.h"

#include <QScreen>
#include <QWindow>

WQWidget::WQWidget(QWidget* parent)
    : QWidget(parent), mNativeHandler(std::make_shared<NativeEventFilter>(QPointer<QWindow>(), false))
{
}

WQWidget::~WQWidget() = default;

bool WQWidget::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    return mNativeHandler->nativeEventFilter(eventType, message, result);
}

void WQWidget::showEvent(QShowEvent* event)
{
    // The native window exists by the time of a show event; a later show passes the then current
    // handle again.
    mNativeHandler->handleShowEvent(event, QPointer<QWindow>(window()->windowHandle()));
    QWidget::showEvent(event);
    resize(size());
}

void WQWidget::showInCenter(QScreen* screen)
{
    if (screen == nullptr) {
        screen = this->screen();
    }
    if (screen != nullptr) {
        move(WindowPlacement::aroundCentreOf(screen->geometry(), size()));
    }
    show();
}

void WQWidget::showForOwner(const QWindow* owner)
{
    if (owner == nullptr) {
        owner = WindowPlacement::ownerFor(windowHandle());
    }
    // move() places the frame, so the frame's size is what must fit.
    const WindowPlacement::Spot spot = WindowPlacement::placeForOwner(frameSize(), owner);
    // Without a screen the placement is skipped and the window is shown where it is.
    if (spot.screen != nullptr) {
        setScreen(spot.screen);
        move(spot.position);
    }
    show();
}

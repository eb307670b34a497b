/*
 * Watches one window through two routes: an event filter that turns left presses near the top or
 * bottom edge into system resizes, and the windowStateChanged signal, which keeps the maximised
 * and full-screen flags current. The press handler passes those flags to hitTest, so no resize
 * starts in either state. Handling the show event is separate and works on the window passed in,
 * not the stored one.
 */
#include "NativeEventFilter.h"

#include <QMouseEvent>

void WQAbstractNativeEventFilter::handleShowEvent(QShowEvent* /*event*/, QPointer<QWindow> /*window*/) {}

NativeEventFilter::NativeEventFilter() : NativeEventFilter(QPointer<QWindow>(), true) {}

NativeEventFilter::NativeEventFilter(QPointer<QWindow> window, bool resizable)
    : mWindow(std::move(window)), mResizable(resizable)
{
    // The parameter has been moved from, so the member is tested; without a window nothing is
    // connected and every press is declined.
    if (!mWindow) {
        return;
    }
    mMaximised = mWindow->windowState() == Qt::WindowMaximized;
    mFullScreen = mWindow->windowState() == Qt::WindowFullScreen;
    connect(mWindow.data(), &QWindow::windowStateChanged, this, &NativeEventFilter::onWindowStateChanged);
    mWindow->installEventFilter(this);
}

NativeEventFilter::~NativeEventFilter()
{
    if (mWindow) {
        mWindow->removeEventFilter(this);
    }
}

NativeEventFilter::HitCode NativeEventFilter::hitTest(const QRect& frame, const QPoint& global, bool maximised,
                                                      bool fullScreen)
{
    if (maximised || fullScreen) {
        return kNone;
    }
    // With y 100 and height 50 the bands are rows 100 to 103 and 146 to 149; row 150 is already
    // outside.
    const int top = frame.y();
    const int bottom = frame.y() + frame.height(); // one past the last row
    const int y = global.y();
    if (y >= top && y < top + kBorder) {
        return kTop;
    }
    if (y < bottom && y >= bottom - kBorder) {
        return kBottom;
    }
    return kNone;
}

bool NativeEventFilter::nativeEventFilter(const QByteArray& /*eventType*/, void* /*message*/, qintptr* /*result*/)
{
    return false;
}

void NativeEventFilter::handleShowEvent(QShowEvent* /*event*/, QPointer<QWindow> window)
{
    if (window) {
        window->setFlag(Qt::FramelessWindowHint, true);
    }
}

bool NativeEventFilter::handleMousePress(const QPointF& globalPosition, Qt::MouseButton button)
{
    if (!mResizable || !mWindow || button != Qt::LeftButton) {
        return false;
    }
    switch (hitTest(mWindow->frameGeometry(), globalPosition.toPoint(), mMaximised, mFullScreen)) {
    case kTop:
        mWindow->startSystemResize(Qt::TopEdge);
        return true;
    case kBottom:
        mWindow->startSystemResize(Qt::BottomEdge);
        return true;
    case kNone:
        break;
    }
    return false;
}

bool NativeEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mWindow && event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        return handleMousePress(press->globalPosition(), press->button());
    }
    return false;
}

void NativeEventFilter::onWindowStateChanged(Qt::WindowState state)
{
    if (state == mCurrentState) {
        return;
    }
    // Must be read before the two states shift below. Going maximised, minimised, normal, the last
    // change finds minimised as current and maximised as previous, so the window is maximised
    // again.
    const bool restoreMaximised = mCurrentState == Qt::WindowMinimized && mPreviousState == Qt::WindowMaximized;
    mPreviousState = mCurrentState;
    mCurrentState = state;
    mMaximised = state == Qt::WindowMaximized;
    mFullScreen = state == Qt::WindowFullScreen;
    if (restoreMaximised && mWindow) {
        mWindow->showMaximized();
    }
}

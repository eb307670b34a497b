/*
 * Places, shows and hides a QML window according to its ViewOptions. The show methods set a
 * position first and then show at once, or through the queued _dispatchShow signal when showAt()
 * is told to. event() announces shows and closes and decides whether a close is refused or ends in
 * deletion. Changes of activation and moves of the anchor window meet in onActiveChanged(), which
 * reads the options current at that moment.
 */
#include "WQuickView.h"

#include "AppUtils.h"
#include "NativeEventFilter.h"
#include "WQmlController.h"
#include "WQmlEngine.h"
#include "WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QWidget>

WQuickView::WQuickView(QWindow* parent) : QQuickView(parent)
{
    wireDispatchShow();
}

WQuickView::WQuickView(WQmlEngine* engine, QWindow* parent, const ViewOptions& options)
    : QQuickView(engine, parent)
{
    setIcon(AppUtils::getDialogIcon(parent != nullptr));
    setViewOptions(options);
    wireDispatchShow();
}

WQuickView::~WQuickView()
{
    mNativeHandler.reset();
}

void WQuickView::wireDispatchShow()
{
    // Queued, so the window appears only after control is back in the event loop. With the view as
    // context, a call still pending is dropped when the view is destroyed.
    connect(
        this, &WQuickView::_dispatchShow, this,
        [this] {
            show();
            requestActivate();
        },
        Qt::QueuedConnection);
}

void WQuickView::setViewOptions(const ViewOptions& options)
{
    mOptions = options;
    if (!mOptions.hideOnFocusLoss) {
        return;
    }
    // Unique connections keep a repeated call from running the slot twice per change; Qt supports
    // them for member functions but not for lambdas, hence the named slot.
    connect(this, &QWindow::activeChanged, this, &WQuickView::onActiveChanged, Qt::UniqueConnection);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &WQuickView::onActiveChanged, Qt::UniqueConnection);
    if (QWindow* anchor = mOptions.anchorWindow.data()) {
        connect(anchor, &QWindow::xChanged, this, &WQuickView::onActiveChanged, Qt::UniqueConnection);
        connect(anchor, &QWindow::yChanged, this, &WQuickView::onActiveChanged, Qt::UniqueConnection);
    }
}

ViewOptions WQuickView::getViewOptions() const
{
    return mOptions;
}

void WQuickView::setCustomNativeHandler(std::shared_ptr<WQAbstractNativeEventFilter> handler)
{
    mNativeHandler = std::move(handler);
}

bool WQuickView::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    if (mNativeHandler) {
        return mNativeHandler->nativeEventFilter(eventType, message, result);
    }
    return QQuickView::nativeEvent(eventType, message, result);
}

void WQuickView::showEvent(QShowEvent* event)
{
    if (mNativeHandler) {
        // The handler goes first, so it has the window before the base class processes the show.
        mNativeHandler->handleShowEvent(event, QPointer<QWindow>(this));
    }
    QQuickView::showEvent(event);
}

bool WQuickView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Close:
        // Emitted for refused closes too, so a listener cannot take it as proof that the window
        // goes away.
        emit aboutToClose();
        if (mOptions.ignoreCloseRequest) {
            // Refused, so that QWindow::close() tells its caller the window is still open.
            event->ignore();
            return true;
        }
        if (mOptions.deleteOnClose) {
            // Deferred, because this event is still being handled on the object and the base class
            // runs next.
            deleteLater();
        }
        break;
    case QEvent::Show:
        emit aboutToShow();
        break;
    default:
        break;
    }
    return QQuickView::event(event);
}

void WQuickView::dispatchShow()
{
    emit _dispatchShow();
}

void WQuickView::showInCenter()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // No screen is found when the cursor position lies outside all of them.
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        setPosition(WindowPlacement::centredOn(screen->geometry(), size()));
    }
    show();
}

void WQuickView::showForOwner(const QWindow* owner)
{
    // The frame is placed, not only the content: a title bar above the screen's top is out of
    // reach. Its margins are known once the window exists.
    create();
    // Content of 400x300 with margins of 8 left, right and below and 31 above gives an outer size
    // of 416x339.
    const QSize outer = size().grownBy(frameMargins());
    const WindowPlacement::Spot spot =
        WindowPlacement::placeForOwner(outer, owner != nullptr ? owner : WindowPlacement::ownerFor(this));
    if (spot.screen != nullptr) {
        setScreen(spot.screen);
        setFramePosition(spot.position);
    }
    show();
}

void WQuickView::showAt(const QPoint& point, QScreen* screen)
{
    if (screen == nullptr) {
        screen = this->screen();
    }
    if (screen == nullptr) {
        return;
    }
    setScreen(screen);
    setPosition(WindowPlacement::keptInside(point, size(), screen->availableGeometry()));
    if (mOptions.showQueued) {
        dispatchShow();
    } else {
        show();
    }
}

void WQuickView::showAt(const QWidget* widget, QScreen* screen)
{
    if (widget == nullptr) {
        return;
    }
    // The widget's rectangle in global coordinates, since window positions are global. The
    // resulting point still passes through the other overload, which pulls the window back when it
    // would stick out of the screen.
    const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    showAt(WindowPlacement::below(global, width()), screen);
}

void WQuickView::adjustViewSize()
{
    updateSize();
    QQuickItem* root = rootObject();
    // Without a root item nothing gets connected, so call this after the QML has loaded; a root
    // loaded later is not followed until the next call.
    if (root == nullptr) {
        return;
    }
    connect(root, &QQuickItem::heightChanged, this, &WQuickView::updateSize, Qt::UniqueConnection);
    connect(root, &QQuickItem::widthChanged, this, &WQuickView::updateSize, Qt::UniqueConnection);
}

void WQuickView::updateSize()
{
    if (QQuickItem* root = rootObject()) {
        // Item sizes are fractional and window sizes whole: a width of 200.5 becomes 201.
        resize(qRound(root->width()), qRound(root->height()));
    }
}

bool WQuickView::underMouse() const
{
    return geometry().contains(QCursor::pos());
}

QPointer<WQmlController> WQuickView::findController() const
{
    QQuickItem* root = rootObject();
    if (root == nullptr) {
        return {};
    }
    for (QObject* child : root->children()) {
        auto* controller = qobject_cast<WQmlController*>(child);
        if (controller != nullptr && controller->objectName().isEmpty()) {
            return controller;
        }
    }
    return {};
}

void WQuickView::callControllerCallback(const std::function<void(WQmlController*)>& callback)
{
    const QPointer<WQmlController> controller = findController();
    if (controller && callback) {
        callback(controller.data());
    }
}

void WQuickView::onActiveChanged()
{
    // Once the window is hidden, further changes of activation or anchor position end here.
    if (!isVisible()) {
        return;
    }
    // Anchor moves arrive here as well, so they hide the window only while it is not the active
    // one.
    if (isActive()) {
        if (status() == QQuickView::Ready && mOptions.focusContentOnActivate && contentItem() != nullptr) {
            contentItem()->setFocus(true, Qt::ActiveWindowFocusReason);
        }
        return;
    }
    if (!mOptions.hideOnFocusLoss) {
        return;
    }
    hide();
    // close() sends its event through event(), which schedules the deletion; with
    // ignoreCloseRequest it is refused and the window stays hidden but alive.
    if (mOptions.deleteOnClose) {
        close();
    }
}

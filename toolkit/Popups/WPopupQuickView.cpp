/*
 * Places a popup window beside a rectangle and keeps it there as its content changes size. The
 * show calls meet in setActivationRectAndShow, which stores the rectangle, renews the window's
 * connections to itself and calls showFrom. That picks the side, flipping it if WindowPlacement
 * says the popup would leave the screen, and shows the window if the application has focus. Apart
 * from this, an item can be marked as the one that opened the popup, and the destructor undoes the
 * mark.
 */
#include "WPopupQuickView.h"

#include "IWPopupViewLink.h"
#include "WApplication.h"
#include "WQmlController.h"
#include "WindowPlacement.h"

#include <QDebug>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>
#include <QWidget>

namespace {

// A null widget becomes an empty rectangle at (0, 0).
QRectF rectOf(const QWidget* widget)
{
    return widget != nullptr ? QRectF(widget->geometry()) : QRectF();
}

} // namespace

WPopupQuickView::WPopupQuickView(QWindow* parent) : WQuickView(parent) {}

WPopupQuickView::WPopupQuickView(WQmlEngine* engine, QWindow* parent, const ViewOptions& options)
    : WQuickView(engine, parent, options)
{
    setFlag(Qt::Popup);
    // Parts the QML leaves unpainted, such as those around a balloon's rounded corners, let the
    // content behind show through.
    setColor(Qt::transparent);
}

WPopupQuickView::~WPopupQuickView()
{
    // The pointer clears itself when the item is destroyed first; there is then nothing to
    // restore.
    if (!mActivationItem) {
        return;
    }
    if (QQuickWindow* window = mActivationItem->window()) {
        window->requestActivate();
    }
    if (!mActivationPropertyName.isEmpty() &&
        !mActivationItem->setProperty(mActivationPropertyName.toUtf8().constData(), false)) {
        qWarning().noquote() << "~WPopupQuickView - unable to set property" << mActivationPropertyName;
    }
    mActivationItem.clear();
}

void WPopupQuickView::showAtRect(const QRectF& rect, Qt::ArrowType arrow)
{
    setActivationRectAndShow(rect, arrow);
}

void WPopupQuickView::showAtWidget(QWidget* widget, Qt::ArrowType arrow)
{
    setActivationRectAndShow(widget, arrow);
}

void WPopupQuickView::setActivationRectAndShow(QWidget* widget, Qt::ArrowType arrow)
{
    setActivationRectAndShow(rectOf(widget), arrow);
}

void WPopupQuickView::setActivationRectAndShow(const QRectF& rect, Qt::ArrowType arrow)
{
    // Must be stored before replace() runs, as the placement reads it from the member.
    mActivationRect = rect;
    // Only this window's own follow-ups go; whoever else listens to its geometry stays.
    disconnect(this, &QWindow::heightChanged, this, nullptr);
    // Both axes are disconnected, since the previous call may have used an arrow of the other
    // direction.
    disconnect(this, &QWindow::widthChanged, this, nullptr);
    disconnect(this, &QWindow::xChanged, this, nullptr);
    disconnect(this, &QWindow::yChanged, this, nullptr);

    // A size change across the arrow places the popup again from the side first asked for, so it
    // can flip back once there is room.
    auto replace = [this, arrow] {
        showFrom(arrow);
        emit arrowOrthogonalChanged();
    };
    if (arrow == Qt::UpArrow || arrow == Qt::DownArrow) {
        connect(this, &QWindow::widthChanged, this, replace);
        // A move is only reported, not answered with a new placement: placing the popup can itself
        // change x and would call back into this code.
        connect(this, &QWindow::xChanged, this, &WPopupQuickView::arrowOrthogonalChanged);
    } else if (arrow == Qt::LeftArrow || arrow == Qt::RightArrow) {
        connect(this, &QWindow::heightChanged, this, replace);
        connect(this, &QWindow::yChanged, this, &WPopupQuickView::arrowOrthogonalChanged);
    }
    replace();
}

void WPopupQuickView::showFrom(Qt::ArrowType arrow)
{
    // Only the local copy is flipped, so the next size change starts again from the side asked
    // for. Listeners hear of the flip before the window is shown and can turn their arrow in time.
    if (shouldFlipArrow(arrow)) {
        arrow = flipArrow(arrow);
        emit arrowFlipped(arrow);
    }
    const QPoint point = getPointFromActivationRect(arrow).toPoint();
    // Without focus the side is still chosen and a flip still announced, but the popup isn't
    // shown.
    if (WApplication::isInFocus()) {
        showAt(point, QGuiApplication::screenAt(point));
    }
}

void WPopupQuickView::setPositionFromWidget(const QWidget* widget, Alignment alignment)
{
    if (widget == nullptr) {
        return;
    }
    const QPoint centre = widget->mapToGlobal(widget->rect().center());
    // Centres the popup under the widget: a centre at x 500 and a popup 200 wide put the left edge
    // at 400.
    QPoint pos(centre.x() - width() / 2, centre.y() + widget->height() / 2);
    QScreen* screen = QGuiApplication::screenAt(centre);
    if (screen != nullptr && alignment == Alignment::BottomAlignment) {
        const QRect geometry = screen->geometry();
        if (geometry.right() < pos.x() + width()) {
            // Shifts left by the overhang. With the screen's right edge at 1919, a popup 200 wide
            // at 1800 moves by 81 to 1719.
            pos.rx() -= pos.x() + width() - geometry.right();
        }
        if (!geometry.contains(pos)) {
            // A popup wider than the screen would now begin left of it, so its left edge is
            // aligned with the screen's instead.
            pos.setX(geometry.left());
        }
    }
    setPosition(pos);
}

QPointF WPopupQuickView::getPointFromRect(const QRectF& rect, Qt::ArrowType arrow) const
{
    // Uses the window's current size, so the answer holds only until the content resizes it.
    return WindowPlacement::besideRect(rect, arrow, size());
}

QPointF WPopupQuickView::getPointFromWidget(QWidget* widget, Qt::ArrowType arrow) const
{
    return getPointFromRect(rectOf(widget), arrow);
}

QPointF WPopupQuickView::getPointFromActivationRect(Qt::ArrowType arrow) const
{
    return getPointFromRect(mActivationRect, arrow);
}

std::pair<QRectF, QRectF> WPopupQuickView::getScreenAndPopupViewRects(Qt::ArrowType arrow) const
{
    const QPointF point = getPointFromActivationRect(arrow);
    QScreen* screen = QGuiApplication::screenAt(point.toPoint());
    if (screen == nullptr) {
        // The ideal point may lie outside every screen, which is just when a flip is needed, so
        // the window's own screen stands in.
        screen = this->screen();
    }
    const QRectF screenRect = screen != nullptr ? QRectF(screen->availableGeometry()) : QRectF();
    return {screenRect, QRectF(point.x(), point.y(), width(), height())};
}

bool WPopupQuickView::shouldFlipArrow(Qt::ArrowType arrow) const
{
    const auto [screen, popup] = getScreenAndPopupViewRects(arrow);
    return WindowPlacement::leavesScreen(screen, popup, arrow);
}

Qt::ArrowType WPopupQuickView::flipArrow(Qt::ArrowType arrow)
{
    return WindowPlacement::flipped(arrow);
}

int WPopupQuickView::adjustArrowOffset(Qt::ArrowType arrow) const
{
    const auto [screen, popup] = getScreenAndPopupViewRects(arrow);
    return WindowPlacement::overhang(screen, popup, arrow);
}

void WPopupQuickView::setupActivationItem(QQuickItem* item, const QString& property)
{
    // The item is kept even without a property name; the destructor then only re-activates its
    // window.
    mActivationItem = item;
    mActivationPropertyName = property;
    if (item == nullptr || property.isEmpty()) {
        return;
    }
    // setProperty also answers false when the item declares no such property and a dynamic one is
    // created, so the warning can reveal a misspelt name.
    if (!item->setProperty(property.toUtf8().constData(), true)) {
        qWarning().noquote() << "WPopupQuickView::setupActivationItem - unable to set property" << property;
    }
}

bool WPopupQuickView::hasActivationItem(QQuickItem* item) const
{
    // A null item matches when no activation item is set or the former one is gone.
    return mActivationItem.data() == item;
}

void WPopupQuickView::setControllerView()
{
    // The cast yields null both when no controller is found and when the one found doesn't
    // implement the link; either way nothing is linked.
    if (auto* link = dynamic_cast<IWPopupViewLink*>(findController().data())) {
        link->setPopupQuickView(this);
    }
}

/*
 * Draws a rounded box with a triangular arrow on one side, and works out where on the screen such
 * a box must stand for its arrow to meet an item. The C++ setters share one helper that stores,
 * signals and schedules a repaint; paint() reads the members anew each time. The static functions
 * need no balloon and take offset, size and alignment as arguments. These should equal the values
 * the balloon paints with, or the arrow will point beside the item.
 */
#include "WQmlBalloon.h"

#include "WindowPlacement.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

WQmlBalloon::WQmlBalloon(QQuickItem* parent) : QQuickPaintedItem(parent) {}

WQmlBalloon::~WQmlBalloon() = default;

namespace {

// An equal value ends here, which keeps QML bindings from circling. The member is written before
// the signal, so a handler reading the property gets the new value; update() only schedules the
// painting.
template <typename T, typename Signal>
void assignAndRepaint(WQmlBalloon* item, T& member, const T& value, Signal changed)
{
    if (member == value) {
        return;
    }
    member = value;
    emit(item->*changed)();
    item->update();
}

} // namespace

void WQmlBalloon::setArrowAlignment(ArrowAlignment alignment)
{
    assignAndRepaint(this, mArrowAlignment, alignment, &WQmlBalloon::arrowAlignmentChanged);
}

void WQmlBalloon::setArrowAnchor(ArrowAnchor anchor)
{
    assignAndRepaint(this, mArrowAnchor, anchor, &WQmlBalloon::arrowAnchorChanged);
}

void WQmlBalloon::setArrowOffset(int offset)
{
    assignAndRepaint(this, mArrowOffset, offset, &WQmlBalloon::arrowOffsetChanged);
}

void WQmlBalloon::setArrowSize(int size)
{
    assignAndRepaint(this, mArrowSize, size, &WQmlBalloon::arrowSizeChanged);
}

void WQmlBalloon::setBackgroundColor(const QColor& color)
{
    assignAndRepaint(this, mBackgroundColor, color, &WQmlBalloon::backgroundColorChanged);
}

void WQmlBalloon::setBorderColor(const QColor& color)
{
    assignAndRepaint(this, mBorderColor, color, &WQmlBalloon::borderColorChanged);
}

void WQmlBalloon::setBorderWidth(int width)
{
    assignAndRepaint(this, mBorderWidth, width, &WQmlBalloon::borderWidthChanged);
}

double WQmlBalloon::clampedCentre(double centre, double length) const
{
    // The arrow reaches mArrowSize to either side of its centre, and the radius is added for the
    // corner. With size 10, radius 6 and length 100 the centre stays between 16 and 84.
    const double low = mArrowSize + mRadius;
    if (centre < low) {
        return low;
    }
    const double high = length - mRadius - mArrowSize;
    return centre > high ? high : centre;
}

double WQmlBalloon::getXCenter(const QSizeF& size) const
{
    const double length = size.width();
    // The middle is also the answer for the alignments that belong to the other axis. With width
    // 200, size 10 and no offset, right alignment gives 190, which a radius of 6 then pulls in to
    // 184.
    double centre = length * 0.5 + mArrowOffset;
    if (mArrowAlignment == ArrowAlignment::LeftAlignment) {
        centre = mArrowSize + mArrowOffset;
    } else if (mArrowAlignment == ArrowAlignment::RightAlignment) {
        centre = length - mArrowSize + mArrowOffset;
    }
    return clampedCentre(centre, length);
}

double WQmlBalloon::getYCenter(const QSizeF& size) const
{
    const double length = size.height();
    // The same rule along the height: here Left and Right alignment count as centred.
    double centre = length * 0.5 + mArrowOffset;
    if (mArrowAlignment == ArrowAlignment::TopAlignment) {
        centre = mArrowSize + mArrowOffset;
    } else if (mArrowAlignment == ArrowAlignment::BottomAlignment) {
        centre = length - mArrowSize + mArrowOffset;
    }
    return clampedCentre(centre, length);
}

void WQmlBalloon::paint(QPainter* painter)
{
    painter->setBrush(QBrush(mBackgroundColor, Qt::SolidPattern));
    painter->setPen(QPen(mBorderColor, mBorderWidth));
    painter->setRenderHint(QPainter::Antialiasing, true);

    const QSizeF itemSize = size();
    const double w = itemSize.width();
    const double h = itemSize.height();
    if (mArrowAnchor == ArrowAnchor::None) {
        // Whole pixels keep the edges even, so 120.7 becomes 120. AbsoluteSize makes the radius a
        // length rather than a percentage of the box.
        painter->drawRoundedRect(QRectF(0, 0, std::trunc(w), std::trunc(h)), mRadius, mRadius, Qt::AbsoluteSize);
        return;
    }

    // The arrow is as deep as half its base, and the body gives up that depth on the arrow's side.
    // This keeps the tip within the item's bounds, beyond which nothing would be painted.
    const double s = mArrowSize;
    QPainterPath arrow;
    QRectF body;
    switch (mArrowAnchor) {
    case ArrowAnchor::Top: {
        // For width 200, size 10 and a centred arrow the points are (110, 10), (100, 0) and (90,
        // 10), and the body starts at y 10, right on the arrow's base.
        const double c = getXCenter(itemSize);
        arrow.moveTo(c + s, s);
        arrow.lineTo(c, 0);
        arrow.lineTo(c - s, s);
        body = QRectF(0, s, w, h - s);
        break;
    }
    case ArrowAnchor::Bottom: {
        const double c = getXCenter(itemSize);
        arrow.moveTo(c + s, h - s);
        arrow.lineTo(c, h);
        arrow.lineTo(c - s, h - s);
        body = QRectF(0, 0, w, h - s);
        break;
    }
    case ArrowAnchor::Left: {
        // On the side anchors the arrow slides along the height, so the centre comes from
        // getYCenter.
        const double c = getYCenter(itemSize);
        arrow.moveTo(s, c + s);
        arrow.lineTo(0, c);
        arrow.lineTo(s, c - s);
        body = QRectF(s, 0, w - s, h);
        break;
    }
    // Stands for Right, as None has already returned.
    default: {
        const double c = getYCenter(itemSize);
        arrow.moveTo(w - s, c + s);
        arrow.lineTo(w, c);
        arrow.lineTo(w - s, c - s);
        body = QRectF(0, 0, w - s, h);
        break;
    }
    }

    const double r = mRadius;
    const double d = 2 * r;
    const double left = body.left();
    const double top = body.top();
    const double right = body.left() + body.width();
    const double bottom = body.top() + body.height();
    QPainterPath outline;
    // Runs anticlockwise from the right edge, as arcTo counts angles: 0 points right, 90 up. Each
    // square of side d bounds the full circle of one corner. With radius 0 the arcs vanish and the
    // lines alone make a plain rectangle.
    outline.moveTo(right, top + r);
    outline.arcTo(QRectF(right - d, top, d, d), 0, 90);
    outline.lineTo(left + r, top);
    outline.arcTo(QRectF(left, top, d, d), 90, 90);
    outline.lineTo(left, bottom - r);
    outline.arcTo(QRectF(left, bottom - d, d, d), 180, 90);
    outline.lineTo(right - r, bottom);
    outline.arcTo(QRectF(right - d, bottom - d, d, d), 270, 90);
    outline.closeSubpath();
    outline.addPath(arrow);
    // Merges body and arrow into one shape. Drawn as separate subpaths, the border would also run
    // across the arrow's base.
    painter->drawPath(outline.simplified());
}

WQmlBalloon::ArrowAnchor WQmlBalloon::arrowAnchorFromArrowType(Qt::ArrowType arrow)
{
    switch (arrow) {
    case Qt::UpArrow:
        return ArrowAnchor::Top;
    case Qt::DownArrow:
        return ArrowAnchor::Bottom;
    case Qt::LeftArrow:
        return ArrowAnchor::Left;
    case Qt::RightArrow:
        return ArrowAnchor::Right;
    default:
        return ArrowAnchor::None;
    }
}

// Has to remain the exact inverse of arrowAnchorFromArrowType, because flipAnchor converts there
// and back.
Qt::ArrowType WQmlBalloon::arrowTypeFromArrowAnchor(ArrowAnchor anchor)
{
    switch (anchor) {
    case ArrowAnchor::Top:
        return Qt::UpArrow;
    case ArrowAnchor::Bottom:
        return Qt::DownArrow;
    case ArrowAnchor::Left:
        return Qt::LeftArrow;
    case ArrowAnchor::Right:
        return Qt::RightArrow;
    default:
        return Qt::NoArrow;
    }
}

WQmlBalloon::ArrowAnchor WQmlBalloon::flipAnchor(ArrowAnchor anchor)
{
    // The detour through Qt's arrow types leaves the choice of the opposite side to
    // WindowPlacement, which the popup window uses as well.
    return arrowAnchorFromArrowType(WindowPlacement::flipped(arrowTypeFromArrowAnchor(anchor)));
}

int WQmlBalloon::getGlobalYCenter(ArrowAlignment alignment, ArrowAnchor anchor, const QRect& item, int arrowOffset,
                                  int arrowSize, int height)
{
    // The result is the balloon's top edge, not a centre. A Top arrow puts the balloon under the
    // item, a Bottom arrow above it.
    switch (anchor) {
    case ArrowAnchor::Top:
        // QRect::bottom() is top + height - 1, so an item at y 50 and 20 high gives 69.
        return item.bottom();
    case ArrowAnchor::Bottom:
        return item.top() - height;
    case ArrowAnchor::Left:
    case ArrowAnchor::Right: {
        // The item's middle less the offset, which undoes the shift getYCenter adds. For that item
        // m is 59 without offset. A balloon 100 high with arrow size 10 then starts at 49 for top
        // alignment, at -31 for bottom alignment and at 9 when centred.
        const int m = item.bottom() - item.height() / 2 - arrowOffset;
        if (alignment == ArrowAlignment::TopAlignment) {
            return m - arrowSize;
        }
        if (alignment == ArrowAlignment::BottomAlignment) {
            return m + arrowSize - height;
        }
        return m - height / 2;
    }
    default:
        return item.top();
    }
}

int WQmlBalloon::getGlobalXCenter(ArrowAlignment alignment, ArrowAnchor anchor, const QRect& item, int arrowOffset,
                                  int arrowSize, int width)
{
    if (anchor == ArrowAnchor::Left) {
        return item.right();
    }
    if (anchor == ArrowAnchor::Right) {
        return item.left() - width;
    }
    // Top, Bottom and None all come here. An item at x 100 and 40 wide gives n = 139 - 20 = 119; a
    // centred balloon 80 wide starts at 79.
    const int n = item.right() - item.width() / 2 - arrowOffset;
    if (alignment == ArrowAlignment::LeftAlignment) {
        return n - arrowSize;
    }
    if (alignment == ArrowAlignment::RightAlignment) {
        return n + arrowSize - width;
    }
    return n - width / 2;
}

QPoint WQmlBalloon::calcArrowPos(const QQuickItem* item, const QSize& size, ArrowAnchor anchor,
                                 ArrowAlignment alignment, int arrowOffset, int arrowSize)
{
    if (item == nullptr) {
        return {};
    }
    // Position and size are rounded to whole pixels here, since the two helpers calculate in
    // integers.
    const QPoint topLeft = item->mapToGlobal(QPointF(0, 0)).toPoint();
    const QRect rect(topLeft, item->size().toSize());
    return {getGlobalXCenter(alignment, anchor, rect, arrowOffset, arrowSize, size.width()),
            getGlobalYCenter(alignment, anchor, rect, arrowOffset, arrowSize, size.height())};
}

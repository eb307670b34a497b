/*
 * Paints a box with one half-round end in three passes, back to front: an ellipse for the round
 * end, a rectangle for the rest, then the border lines over both. The edge setting picks the round
 * side for each pass, and None leaves a plain rectangle. The passes share nothing but the item's
 * size and members, and each runs between its own save and restore.
 */
#include "WQmlHalfPill.h"

#include <QPainter>
#include <QPainterPath>

WQmlHalfPill::WQmlHalfPill(QQuickItem* parent) : QQuickPaintedItem(parent) {}

WQmlHalfPill::~WQmlHalfPill() = default;

void WQmlHalfPill::setBackgroundColor(const QColor& color)
{
    mBackgroundColor = color;
    emit backgroundColorChanged();
    // A new colour alone leaves the painted picture as it was; update() schedules the next
    // paint().
    update();
}

void WQmlHalfPill::setBorderColor(const QColor& color)
{
    mBorderColor = color;
    emit borderColorChanged();
    update();
}

void WQmlHalfPill::paint(QPainter* painter)
{
    const QSizeF itemSize = size();
    painter->save();
    drawSemiCircle(painter, itemSize);
    painter->restore();
    // The restore before this ends the antialiasing hint set for the ellipse, so it does not carry
    // over to the rectangle's edges.
    painter->save();
    drawRect(painter, itemSize);
    painter->restore();
    painter->save();
    drawBorders(painter, itemSize, mBorderColor, mBorderWidth, mBorderLeft, mBorderTop, mBorderRight, mBorderBottom);
    painter->restore();
}

void WQmlHalfPill::drawSemiCircle(QPainter* painter, const QSizeF& size) const
{
    if (mEdge == None) {
        return;
    }
    const bool bordered = (mEdge == Left && mBorderLeft) || (mEdge == Right && mBorderRight);
    // Integer division: a border of 1 gives no inset, a border of 4 gives 2.
    const int inset = bordered ? mBorderWidth / 2 : 0;
    const double h = size.height();
    const double x = mEdge == Left ? inset : size.width() - h - inset;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::transparent);
    painter->setBrush(QBrush(mBackgroundColor, Qt::SolidPattern));
    painter->drawEllipse(QRectF(x, inset, h, h - inset));
}

void WQmlHalfPill::drawRect(QPainter* painter, const QSizeF& size) const
{
    const double w = size.width();
    const double h = size.height();
    // The straight part starts just past the middle of the round end: height 20 and border 1 give
    // 11, while the ellipse is widest near 10.
    const double a = mBorderWidth + h / 2;
    painter->setPen(Qt::transparent);
    painter->setBrush(QBrush(mBackgroundColor, Qt::SolidPattern));
    if (mEdge == Left) {
        painter->drawRect(QRectF(a, 0, w, h));
    } else if (mEdge == Right) {
        painter->drawRect(QRectF(0, 0, w - a, h));
    } else {
        painter->drawRect(QRectF(0, 0, w, h));
    }
}

void WQmlHalfPill::drawBorders(QPainter* painter, const QSizeF& size, const QColor& color, int width, bool left,
                               bool top, bool right, bool bottom) const
{
    const double w = size.width();
    const double h = size.height();
    // A pen is centred on its path, so each line moves in by half its width: at width 2 the top
    // line runs along y = 1 and covers 0 to 2.
    const double half = width / 2.0;
    // With height 20 and width 1 this is 11. On the left the top line then starts at 10.5, the
    // centre of the arc drawn below. On the right it stops half a width before the arc's centre,
    // and the square cap fills that gap.
    const double s = h / 2 + width;
    double x0 = 0;
    double xe = w;
    if (mEdge == Left) {
        x0 = s;
    } else if (mEdge == Right) {
        xe = w - s;
    }
    painter->setPen(QPen(QBrush(color, Qt::SolidPattern), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    painter->setRenderHint(QPainter::Antialiasing, true);

    // Each side joins one path that is stroked again after every append, as the outline grows.
    QPainterPath path;
    auto append = [&](QPointF from, QPointF to) {
        path.moveTo(from);
        path.lineTo(to);
        painter->drawPath(path);
    };
    if (top) {
        append({x0 - half, half}, {xe, half});
    }
    if (bottom) {
        append({x0 - half, h - half}, {xe, h - half});
    }
    // The round side gets no straight line; its flag turns on the arc instead.
    if (right && mEdge != Right) {
        append({xe - half, half}, {xe - half, h});
    }
    if (left && mEdge != Left) {
        append({x0 + half, half}, {x0 + half, h});
    }
    if (mEdge == Left && left) {
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock: this
        // starts at the top and runs over the left to the bottom. The negative span below runs
        // over the right.
        painter->drawArc(QRectF(half, half, h, h - width), 90 * 16, 180 * 16);
    } else if (mEdge == Right && right) {
        painter->drawArc(QRectF(w - h - half, half, h, h - width), 90 * 16, -180 * 16);
    }
}

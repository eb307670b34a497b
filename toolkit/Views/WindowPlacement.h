#pragma once

#include "FaceloomExport.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <Qt>
#include <QPoint>
#include <QRect>
#include <QSize>

// Where the toolkit's windows go, as plain arithmetic over screen rectangles, so that the views
// and widget helpers share one rule each and every rule can be checked without real screens.
namespace WindowPlacement {

// A window of `size` centred on a screen's full geometry (integer division of the free space).
FACELOOM_EXPORT QPoint centredOn(const QRect& screen, const QSize& size);

// A window of `size` whose centre lands on the screen's centre point (QRect::center).
FACELOOM_EXPORT QPoint aroundCentreOf(const QRect& screen, const QSize& size);

// The top-left for a window of `size` wanted at `point`: a window that sticks out of `available`
// is pulled back by the clipped amounts so it ends flush with the edge. One wholly outside stays
// at the point: there is no edge to keep it flush with.
FACELOOM_EXPORT QPoint keptInside(const QPoint& point, const QSize& size, const QRect& available);

// The point that puts a window of `windowWidth` with its top edge at the widget's bottom edge,
// horizontally centred on it; `widget` is in global coordinates.
FACELOOM_EXPORT QPoint below(const QRect& widget, int windowWidth);

// The index of the screen whose geometry overlaps `rect` most; the first on ties (so the first
// screen when none touches it); -1 without screens.
FACELOOM_EXPORT int largestOverlap(const QList<QRect>& screens, const QRect& rect);

// A widget of `size` moved onto `screen`: centred when the screen holds it, else the screen less
// 50 pixels at the top and 50 at the bottom.
FACELOOM_EXPORT QRect onScreen(const QRect& screen, const QSize& size);

// A rectangle of `size` centred in `area`, left to right.
FACELOOM_EXPORT QRect centredRect(const QRect& area, const QSize& size);

// Where a popup of `size` goes beside `rect` so its arrow points back at it: an UpArrow popup
// hangs centred under the rectangle, DownArrow stands above, LeftArrow lies to its right,
// RightArrow to its left; NoArrow puts the top-left on the rectangle's centre.
FACELOOM_EXPORT QPointF besideRect(const QRectF& rect, Qt::ArrowType arrow, const QSize& size);

// Whether a popup at `popup` sticks out of `screen` on the side its arrow points away from.
FACELOOM_EXPORT bool leavesScreen(const QRectF& screen, const QRectF& popup, Qt::ArrowType arrow);

// The opposite arrow; NoArrow for anything without one.
FACELOOM_EXPORT Qt::ArrowType flipped(Qt::ArrowType arrow);

// How far `popup` sticks out of `screen` across the arrow's direction: positive past the right
// (bottom), negative before the left (top), the fraction dropped.
FACELOOM_EXPORT int overhang(const QRectF& screen, const QRectF& popup, Qt::ArrowType arrow);

} // namespace WindowPlacement

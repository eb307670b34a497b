#pragma once

#include "FaceloomExport.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <Qt>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWindow;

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

// `rect` moved, never resized, so that it lies wholly inside `area`. One wider (taller) than the
// area starts at its left (top) edge, so a window's title and header stay within reach.
FACELOOM_EXPORT QRect within(const QRect& rect, const QRect& area);

// A screen as placement sees it: its whole geometry and the part of it that panels leave free.
struct ScreenArea {
    QRect geometry;
    QRect available;
};

// The top-left for a window of `size` opened for an owner at `owner`: centred on the owner, then
// moved wholly inside the available area of the screen that shows most of the owner (the first
// screen when the owner is on none). Without screens, only centred on the owner.
FACELOOM_EXPORT QPoint forOwner(const QRect& owner, const QSize& size, const QList<ScreenArea>& screens);

// Where a window goes and on which screen; a null screen when there is none at all.
struct Spot {
    QScreen* screen = nullptr;
    QPoint position;
};

// The window a new window of the program opens for: its transient parent, else the window that
// has the focus, else the first visible top-level window; never `window` itself nor a popup or
// tool tip. Null when there is none.
FACELOOM_EXPORT QWindow* ownerFor(const QWindow* window);

// The screen that shows most of `owner`'s frame; the primary screen without an owner.
FACELOOM_EXPORT QScreen* screenShowing(const QWindow* owner);

// A window of `size` for `owner` (forOwner over the program's screens); without an owner, centred
// in the primary screen's available area.
FACELOOM_EXPORT Spot placeForOwner(const QSize& size, const QWindow* owner);

// A window of `size` wanted at the global `point`: on the screen under the point (else `screen`,
// else the primary one), moved wholly inside that screen's available area.
FACELOOM_EXPORT Spot placeAtPoint(const QSize& size, const QPoint& point, QScreen* screen);

} // namespace WindowPlacement

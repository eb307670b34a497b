/*
 * Computes where windows and popups go and hands the positions back; nothing here moves a window.
 * The functions up to forOwner, and the popup ones at the end, work on rectangles alone, while
 * those between them read the live windows and screens from QGuiApplication. placeForOwner joins
 * the two halves: screenShowing picks the screen, then forOwner centres on the owner and within
 * pulls the result into the available area. No state is kept between calls, so an answer holds
 * only for the windows and screens of that moment.
 */
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWindow>

#include <algorithm>

namespace WindowPlacement {

// An 800x600 window on a 1920x1080 screen at the origin goes to (560, 240). A window larger than
// the screen gets a negative offset and sticks out on both sides.
QPoint centredOn(const QRect& screen, const QSize& size)
{
    return {screen.x() + (screen.width() - size.width()) / 2, screen.y() + (screen.height() - size.height()) / 2};
}

// QRect::center rounds down, so the result can differ from centredOn by a pixel: on a 1920x1080
// screen at the origin the centre is (959, 539), and an 800x600 window goes to (559, 239).
QPoint aroundCentreOf(const QRect& screen, const QSize& size)
{
    const QPoint centre = screen.center();
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2};
}

QPoint keptInside(const QPoint& point, const QSize& size, const QRect& available)
{
    QRect wanted(point, size);
    const QRect visible = available.intersected(wanted);
    if (visible.isEmpty() || visible == wanted) {
        return point;
    }
    // The shift is negative or zero. A window 300 wide at x 1800 on an area 1920 wide shows 120,
    // so it moves by -180 to 1620. At x -50 it shows 250 and moves to -100, and the intersection
    // below then brings the left edge to 0.
    wanted.translate(visible.width() - wanted.width(), visible.height() - wanted.height());
    return wanted.intersected(available).topLeft();
}

QPoint below(const QRect& widget, int windowWidth)
{
    const QPoint centre = widget.center();
    // For a widget at y 100 with height 30 the centre is 114, and adding 15 gives 129, its last
    // pixel row.
    return {centre.x() - windowWidth / 2, centre.y() + widget.height() / 2};
}

int largestOverlap(const QList<QRect>& screens, const QRect& rect)
{
    int best = -1;
    // Starting below zero lets the first screen win with an overlap of 0, so -1 comes back only
    // for an empty list. The strict comparison in the loop keeps the earlier screen on a tie.
    qint64 bestArea = -1;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect overlap = screens.at(i).intersected(rect);
        // Widened before multiplying, so that large rectangles do not overflow int.
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > bestArea) {
            best = i;
            bestArea = area;
        }
    }
    return best;
}

QRect onScreen(const QRect& screen, const QSize& size)
{
    if (screen.width() >= size.width() && screen.height() >= size.height()) {
        return centredRect(screen, size);
    }
    // The requested size plays no part here: a 1920x1080 screen gives the full width and a height
    // of 980, starting 50 below the top.
    return screen.adjusted(0, 50, 0, -50);
}

QRect centredRect(const QRect& area, const QSize& size)
{
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area);
}

QRect within(const QRect& rect, const QRect& area)
{
    // Far edge first, then the near one: when the rectangle is larger, the near edge wins.
    const int x = std::max(std::min(rect.x(), area.x() + area.width() - rect.width()), area.x());
    // Position plus size is used because QRect::bottom() is one less than that sum. In an area
    // 1040 high from 0, a height of 400 wanted at y 900 is limited to 640; a height of 1200 gives
    // -160, which the outer max raises to 0.
    const int y = std::max(std::min(rect.y(), area.y() + area.height() - rect.height()), area.y());
    return {QPoint(x, y), rect.size()};
}

QPoint forOwner(const QRect& owner, const QSize& size, const QList<ScreenArea>& screens)
{
    const QRect centred(centredOn(owner, size), size);
    QList<QRect> geometries;
    geometries.reserve(screens.size());
    for (const ScreenArea& screen : screens) {
        geometries.append(screen.geometry);
    }
    // The owner's rectangle chooses the screen, not the centred window's, so a large window that
    // spills onto a neighbouring screen still stays with its owner. The whole geometry is
    // compared, while the available part limits the position.
    const int index = largestOverlap(geometries, owner);
    if (index < 0) {
        return centred.topLeft();
    }
    return within(centred, screens.at(index).available).topLeft();
}

namespace {

// Accepts null, so callers can pass the focus window or the end of a transient chain unchecked. A
// null `window` excludes no candidate.
bool canOwn(const QWindow* candidate, const QWindow* window)
{
    if (candidate == nullptr || candidate == window || !candidate->isVisible()) {
        return false;
    }
    const Qt::WindowType type = candidate->type();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

} // namespace

// An explicit transient parent is returned as it is, without the visibility and type tests of
// canOwn; those apply only to the windows found by searching.
QWindow* ownerFor(const QWindow* window)
{
    if (window != nullptr && window->transientParent() != nullptr) {
        return window->transientParent();
    }
    QWindow* focus = QGuiApplication::focusWindow();
    // A popup that has the focus opened from a window: that window owns what the popup opens.
    while (focus != nullptr && !canOwn(focus, window) && focus->transientParent() != nullptr) {
        focus = focus->transientParent();
    }
    if (canOwn(focus, window)) {
        return focus;
    }
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow* candidate : windows) {
        if (canOwn(candidate, window)) {
            return candidate;
        }
    }
    return nullptr;
}

QScreen* screenShowing(const QWindow* owner)
{
    if (owner == nullptr) {
        return QGuiApplication::primaryScreen();
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    QList<QRect> geometries;
    geometries.reserve(screens.size());
    for (const QScreen* screen : screens) {
        geometries.append(screen->geometry());
    }
    // Index 0 may mean only that no screen overlaps the frame, which is why the intersection is
    // tested again before the index is trusted as a real match.
    const int index = largestOverlap(geometries, owner->frameGeometry());
    if (index < 0) {
        return owner->screen();
    }
    // A window on no screen at all keeps the screen it was given.
    if (!screens.at(index)->geometry().intersects(owner->frameGeometry()) && owner->screen() != nullptr) {
        return owner->screen();
    }
    return screens.at(index);
}

Spot placeForOwner(const QSize& size, const QWindow* owner)
{
    QScreen* screen = screenShowing(owner);
    if (screen == nullptr) {
        return {};
    }
    if (owner == nullptr) {
        const QRect available = screen->availableGeometry();
        // Centring alone would push a large window off the near edge: 2000 wide in 1920 starts at
        // -40, and within moves it back to 0.
        return {screen, within(QRect(centredOn(available, size), size), available).topLeft()};
    }
    // Passing a single screen forces forOwner to use the one already chosen by the owner's frame;
    // the centring itself uses the geometry without the frame.
    return {screen, forOwner(owner->geometry(), size, {ScreenArea{screen->geometry(), screen->availableGeometry()}})};
}

Spot placeAtPoint(const QSize& size, const QPoint& point, QScreen* screen)
{
    QScreen* under = QGuiApplication::screenAt(point);
    // The point lies on no screen, for example in a gap between monitors. The window is then
    // pulled from there into the fallback screen's available area.
    if (under == nullptr) {
        under = screen != nullptr ? screen : QGuiApplication::primaryScreen();
    }
    if (under == nullptr) {
        return {nullptr, point};
    }
    return {under, within(QRect(point, size), under->availableGeometry()).topLeft()};
}

} // namespace WindowPlacement

// The switch sets the edge the popup touches, and the offset then shifts by the popup's own size.
// For a 40x20 rectangle at (100, 100) and a 60x30 popup, UpArrow gives (90, 120), DownArrow (90,
// 70) and LeftArrow (140, 95).
QPointF WindowPlacement::besideRect(const QRectF& rect, Qt::ArrowType arrow, const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    QPointF point = rect.center();
    QPoint offset;
    switch (arrow) {
    case Qt::UpArrow:
        point.setY(rect.top() + rect.height());
        offset = QPoint(-(w / 2), 0);
        break;
    case Qt::DownArrow:
        point.setY(rect.top());
        offset = QPoint(-(w / 2), -h);
        break;
    case Qt::LeftArrow:
        point.setX(rect.left() + rect.width());
        offset = QPoint(0, -(h / 2));
        break;
    case Qt::RightArrow:
        point.setX(rect.left());
        offset = QPoint(-w, -(h / 2));
        break;
    default:
        break;
    }
    return point + QPointF(offset);
}

// The comparisons are strict, so a popup flush with the edge still fits. Overflow across the
// arrow's direction is left to overhang.
bool WindowPlacement::leavesScreen(const QRectF& screen, const QRectF& popup, Qt::ArrowType arrow)
{
    switch (arrow) {
    case Qt::UpArrow:
        return popup.top() + popup.height() > screen.top() + screen.height();
    case Qt::DownArrow:
        return popup.top() < screen.top();
    case Qt::LeftArrow:
        return popup.left() + popup.width() > screen.left() + screen.width();
    case Qt::RightArrow:
        return popup.left() < screen.left();
    default:
        return false;
    }
}

Qt::ArrowType WindowPlacement::flipped(Qt::ArrowType arrow)
{
    switch (arrow) {
    case Qt::UpArrow:
        return Qt::DownArrow;
    case Qt::DownArrow:
        return Qt::UpArrow;
    case Qt::LeftArrow:
        return Qt::RightArrow;
    case Qt::RightArrow:
        return Qt::LeftArrow;
    default:
        return Qt::NoArrow;
    }
}

int WindowPlacement::overhang(const QRectF& screen, const QRectF& popup, Qt::ArrowType arrow)
{
    double start = 0;
    double length = 0;
    double screenStart = 0;
    double screenLength = 0;
    if (arrow == Qt::UpArrow || arrow == Qt::DownArrow) {
        start = popup.left();
        length = popup.width();
        screenStart = screen.left();
        screenLength = screen.width();
    } else if (arrow == Qt::LeftArrow || arrow == Qt::RightArrow) {
        start = popup.top();
        length = popup.height();
        screenStart = screen.top();
        screenLength = screen.height();
    } else {
        return 0;
    }
    const double end = start + length;
    const double screenEnd = screenStart + screenLength;
    // The far side is tested first, so a popup sticking out at both ends reports only the positive
    // amount. An end at 1960.5 on a screen ending at 1920 gives 40; less than one pixel gives 0.
    if (end > screenEnd) {
        return static_cast<int>(end - screenEnd);
    }
    if (start < screenStart) {
        return static_cast<int>(start - screenStart);
    }
    return 0;
}

/*
 * Works out window positions from rectangles alone, without asking for live screens or keeping
 * state. Callers pass the screen geometry in and apply the returned point, rectangle or index
 * themselves.
 */
#include "WindowPlacement.h"

#include <QStyle>

namespace WindowPlacement {

QPoint centredOn(const QRect& screen, const QSize& size)
{
    return {screen.x() + (screen.width() - size.width()) / 2, screen.y() + (screen.height() - size.height()) / 2};
}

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
    // Moves left and up by the hidden part: 300 wide at x 1800 in an area ending at 1920 shows 120
    // and moves to 1620.
    wanted.translate(visible.width() - wanted.width(), visible.height() - wanted.height());
    return wanted.intersected(available).topLeft();
}

QPoint below(const QRect& widget, int windowWidth)
{
    const QPoint centre = widget.center();
    return {centre.x() - windowWidth / 2, centre.y() + widget.height() / 2};
}

int largestOverlap(const QList<QRect>& screens, const QRect& rect)
{
    int best = -1;
    // Lower than an empty overlap, so the first screen is chosen even when none touches the
    // rectangle.
    qint64 bestArea = -1;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect overlap = screens.at(i).intersected(rect);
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
    // Too large in either direction ends here, and the given size is dropped: 1080 high becomes
    // 980, with the width unchanged.
    return screen.adjusted(0, 50, 0, -50);
}

QRect centredRect(const QRect& area, const QSize& size)
{
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, area);
}

} // namespace WindowPlacement

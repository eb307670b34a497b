#include "WindowPlacement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Readable failures for the rectangles and points below.
inline void PrintTo(const QPoint& p, std::ostream* out)
{
    *out << '(' << p.x() << ", " << p.y() << ')';
}
inline void PrintTo(const QRect& r, std::ostream* out)
{
    *out << '(' << r.x() << ", " << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}

namespace {

const QRect kFullHd(0, 0, 1920, 1080);

TEST(WindowPlacement, AWindowWantedAtAPointIsPulledBackInsideTheAvailableArea)
{
    struct Case {
        const char* name;
        QPoint point;
        QSize size;
        QRect available;
        QPoint expected;
    };
    const std::vector<Case> cases = {
        {"100 px from the right edge: 200 px further left, flush", {1820, 300}, {300, 200}, kFullHd, {1620, 300}},
        {"sticks out at the bottom: moved up, flush", {100, 1000}, {300, 200}, kFullHd, {100, 880}},
        {"sticks out at both: the bottom-right corner fits", {1800, 1000}, {300, 200}, kFullHd, {1620, 880}},
        {"sticks out on the left: starts at the edge", {-50, 100}, {300, 200}, kFullHd, {0, 100}},
        {"already inside: unchanged", {100, 100}, {300, 200}, kFullHd, {100, 100}},
        {"flush already: unchanged", {1620, 880}, {300, 200}, kFullHd, {1620, 880}},
        {"wholly outside: stays at the point", {2000, 100}, {300, 200}, kFullHd, {2000, 100}},
        {"above the taskbar of a second screen", {2900, 900}, {300, 200}, QRect(1920, 0, 1280, 1024 - 40),
         {2900, 784}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::keptInside(c.point, c.size, c.available), c.expected);
    }
}

TEST(WindowPlacement, BelowAWidgetCentredOnIt)
{
    // Centre (549, 319): half the window's width to the left, half the widget's height down.
    EXPECT_EQ(WindowPlacement::below(QRect(500, 300, 100, 40), 200), QPoint(449, 339));
    EXPECT_EQ(WindowPlacement::below(QRect(0, 0, 21, 11), 7), QPoint(7, 10));
}

TEST(WindowPlacement, CentringOnAScreenUsesItsWholeGeometry)
{
    struct Case {
        const char* name;
        QRect screen;
        QSize size;
        QPoint centred;
        QPoint aroundCentre;
    };
    const std::vector<Case> cases = {
        {"first screen", kFullHd, {400, 300}, {760, 390}, {759, 389}},
        {"second screen right of the first", QRect(1920, 0, 1280, 1024), {400, 301}, {2360, 361}, {2359, 361}},
        {"larger than the screen", QRect(0, 0, 800, 600), {1000, 700}, {-100, -50}, {-101, -51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::centredOn(c.screen, c.size), c.centred);
        EXPECT_EQ(WindowPlacement::aroundCentreOf(c.screen, c.size), c.aroundCentre);
    }
}

TEST(WindowPlacement, TheScreenOverlappingMostWinsAndTheFirstOnTies)
{
    const QList<QRect> twoScreens = {kFullHd, QRect(1920, 0, 1920, 1080)};
    struct Case {
        const char* name;
        QList<QRect> screens;
        QRect rect;
        int expected;
    };
    const std::vector<Case> cases = {
        {"split evenly: the first listed", twoScreens, QRect(1820, 100, 200, 100), 0},
        {"mostly on the second", twoScreens, QRect(1900, 100, 200, 100), 1},
        {"touching none: the first", twoScreens, QRect(5000, 5000, 10, 10), 0},
        {"second listed first", {twoScreens.at(1), twoScreens.at(0)}, QRect(1820, 100, 200, 100), 0},
        {"no screens", {}, QRect(0, 0, 10, 10), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::largestOverlap(c.screens, c.rect), c.expected);
    }
}

TEST(WindowPlacement, MovingOntoAScreenCentresOrShrinksToItLess50AtTopAndBottom)
{
    const QRect second(1920, 0, 1280, 1024);
    EXPECT_EQ(WindowPlacement::onScreen(second, QSize(400, 300)), QRect(2360, 362, 400, 300));
    EXPECT_EQ(WindowPlacement::onScreen(second, QSize(1280, 1024)), second) << "exactly as large still fits";
    EXPECT_EQ(WindowPlacement::onScreen(second, QSize(1281, 300)), QRect(1920, 50, 1280, 924));
    EXPECT_EQ(WindowPlacement::onScreen(second, QSize(400, 1100)), QRect(1920, 50, 1280, 924));
}

} // namespace

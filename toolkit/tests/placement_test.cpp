/*
 * Pins the integer arithmetic that places windows on screens. The functions take plain rectangles,
 * sizes and lists, so the tests need no window or application and run mostly as tables of inputs
 * and expected results. Two conventions decide many of the numbers: QRect's right and bottom are
 * inclusive, which puts the centre of an even-sized rectangle half a pixel up and left, and
 * halving an int drops the remainder. The functions differ in how they treat a rectangle outside
 * the area, so one cannot replace another.
 */
#include "WindowPlacement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Readable failures for the rectangles and points below.
inline void PrintTo(const QPoint& p, std::ostream* out)
{
    *out << '(' << p.x() << ", " << p.y() << ')';
}
// GoogleTest finds these overloads by argument-dependent lookup, so they stand in the global
// namespace beside the Qt types and not in the anonymous one below.
inline void PrintTo(const QRect& r, std::ostream* out)
{
    *out << '(' << r.x() << ", " << r.y() << ' ' << r.width() << 'x' << r.height() << ')';
}

namespace {

const QRect kFullHd(0, 0, 1920, 1080);

// A window partly outside is shifted until flush: 1820 + 300 ends 200 past 1920, which gives 1620.
// A window that does not touch the area keeps its point, whereas within, tested further down,
// brings it in.
TEST(WindowPlacement, AWindowWantedAtAPointIsPulledBackInsideTheAvailableArea)
{
    struct Case {
        const char* name;
        QPoint point;
        QSize size;
        QRect available;
        QPoint expected;
    };
    // In the last case the available area ends at y 984, so y becomes 984 - 200 = 784, while 2900
    // + 300 ends exactly at 3200 and x stays.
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
    // With odd sizes the centre is (10, 5), and 7 / 2 and 11 / 2 drop to 3 and 5: (10 - 3, 5 + 5).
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
    // centredOn halves the space left over, (1920 - 400) / 2 = 760; aroundCentreOf takes half the
    // size from the inclusive centre, 959 - 200 = 759. With the odd height 301 both give 361. A
    // window larger than the screen gets a negative offset and is not held inside.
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
    // The result is an index into the list. From x 1820 the rectangle covers 100 columns of either
    // screen, and swapping the screens still gives 0, so a tie follows list order and not
    // position. An empty list gives -1, which must be checked before it is used as an index.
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
    // One side too large replaces both: the height of 300 would fit, yet the window gets the full
    // width and 1024 - 2 * 50 = 924 rows.
    EXPECT_EQ(WindowPlacement::onScreen(second, QSize(1281, 300)), QRect(1920, 50, 1280, 924));
    EXPECT_EQ(WindowPlacement::onScreen(second, QSize(400, 1100)), QRect(1920, 50, 1280, 924));
}

TEST(WindowPlacement, WithinMovesARectangleWhollyInsideAndKeepsTheTopLeftOfOneTooLarge)
{
    const QRect panelled(0, 27, 1280, 773); // 1280 x 800 with a 27-pixel top panel
    struct Case {
        const char* name;
        QRect rect;
        QRect area;
        QRect expected;
    };
    // The size is kept even where it exceeds the area, and then the left and top limits win. To
    // end flush at 800, a height of 900 would have to start at -100; the result is the area's top,
    // 27.
    const std::vector<Case> cases = {
        {"inside: unchanged", {100, 100, 300, 200}, kFullHd, {100, 100, 300, 200}},
        {"past the right and bottom: flush", {1800, 1000, 300, 200}, kFullHd, {1620, 880, 300, 200}},
        {"before the left and top: flush", {-40, -7, 300, 200}, kFullHd, {0, 0, 300, 200}},
        {"wholly outside: brought in", {5000, -900, 300, 200}, kFullHd, {1620, 0, 300, 200}},
        {"under a top panel: just below it", {300, 0, 596, 400}, panelled, {300, 27, 596, 400}},
        {"taller than the area: its top on the area's top", {322, -6, 636, 812}, panelled, {322, 27, 636, 812}},
        {"wider and taller: the top-left corner", {-10, 900, 1400, 900}, panelled, {0, 27, 1400, 900}},
        {"on a second screen", {3150, 500, 100, 100}, QRect(1920, 0, 1280, 1024), {3100, 500, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::within(c.rect, c.area), c.expected);
    }
}

// A window opened for an owner lands centred on it, inside the available area of the screen that
// shows most of the owner, whichever corner the owner stands in and whatever panels take.
TEST(WindowPlacement, AWindowForAnOwnerIsCentredOnItWhollyInsideTheOwnersScreen)
{
    using WindowPlacement::ScreenArea;
    // The first rectangle is the screen's whole geometry, the second what panels leave of it. They
    // differ for the panelled screen, which loses 27 of its 768 rows at the top.
    const ScreenArea laptop{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)};
    const ScreenArea beside{QRect(1280, 0, 1280, 800), QRect(1280, 0, 1280, 800)};
    const ScreenArea panelled{QRect(0, 0, 1366, 768), QRect(0, 27, 1366, 741)};
    const QSize box(480, 260);
    struct Case {
        const char* name;
        QList<ScreenArea> screens;
        QRect owner;
        QSize size;
        QPoint expected;
    };
    // The ideal corner is the owner's plus half the difference in size: 128 + (1024 - 480) / 2 =
    // 400 and 50 + (700 - 260) / 2 = 270. It is then held inside the chosen screen. An owner at x
    // 1000 has 280 columns on the first screen and 744 on the second, so its ideal 1272 becomes
    // 1280. A height of 812 exceeds the available 741, and the ideal y of -56 becomes 27. Without
    // screens the ideal is returned as it is.
    const std::vector<Case> cases = {
        {"owner in the middle: centred on it", {laptop}, {128, 50, 1024, 700}, box, {400, 270}},
        {"owner in the top-left corner, half off", {laptop}, {-900, -600, 1024, 700}, box, {0, 0}},
        {"owner in the top-right corner, half off", {laptop}, {1150, -600, 1024, 700}, box, {800, 0}},
        {"owner in the bottom-left corner, half off", {laptop}, {-900, 700, 1024, 700}, box, {0, 540}},
        {"owner in the bottom-right corner, half off", {laptop}, {1150, 700, 1024, 700}, box, {800, 540}},
        {"owner on the second screen", {laptop, beside}, {1408, 50, 1024, 700}, box, {1680, 270}},
        {"owner mostly on the second: that screen", {laptop, beside}, {1000, 50, 1024, 700}, box, {1280, 270}},
        {"owner mostly on the first: that screen", {laptop, beside}, {700, 50, 1024, 700}, box, {800, 270}},
        {"owner on the right edge of the second", {laptop, beside}, {2300, 600, 1024, 700}, box, {2080, 540}},
        {"under a top panel", {panelled}, {0, 0, 1024, 80}, box, {272, 27}},
        {"higher than the screen: top on the panel's edge", {panelled}, {171, 0, 1024, 700}, {636, 812},
         {365, 27}},
        {"owner on no screen: the first screen", {laptop, beside}, {9000, 9000, 100, 100}, box, {800, 540}},
        {"no screens: centred on the owner", {}, {0, 0, 1024, 700}, box, {272, 220}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WindowPlacement::forOwner(c.owner, c.size, c.screens), c.expected);
    }
}

} // namespace

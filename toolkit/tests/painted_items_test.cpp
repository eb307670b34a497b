/*
 * Probes pixels to check what a balloon and a half pill draw. A test places an item in the
 * fixture's window, sets its properties, grabs the window into an image and asks the colour
 * helpers what lies at chosen points. Geometry written through the property system is not redrawn
 * by itself, so the order of writes and grabs matters: a value shows if it is set before the first
 * grab or followed by a setter that repaints. The last two tests paint nothing; they check the
 * conversions between arrow types and anchors and the arithmetic that places a balloon beside an
 * item.
 */
#include "ViewTestSupport.h"

#include "WQmlBalloon.h"
#include "WQmlHalfPill.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <vector>

namespace {

const QColor kFill(255, 0, 0);
const QColor kLine(0, 0, 255);

// Paints one item alone in a window of its size and grabs the picture the software scene graph
// draws; a grab renders even a window that was never shown.
class PaintedItemsTest : public ::testing::Test {
protected:
    template <typename Item>
    Item* place(const QSize& size)
    {
        // Window and item share size and origin, so an image coordinate in a test is also the
        // item's own coordinate.
        window.resize(size);
        // The content item becomes both visual parent and owner: an item the test does not delete
        // goes with the window.
        auto* item = new Item(window.contentItem());
        item->setSize(size);
        return item;
    }
    QImage grab() { return window.grabWindow().convertToFormat(QImage::Format_ARGB32); }

    // Members are destroyed in reverse order, so the window and the items left in it go while the
    // application still exists.
    SoftwareScene scene;
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app = makeApplication<TestIWApplication>();
    QQuickWindow window;
};

bool isFill(const QImage& image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    // The limits allow slight blending, but a pixel half covered over white reads about (255, 128,
    // 128) and is not fill.
    return c.red() > 200 && c.green() < 60 && c.blue() < 60;
}

bool isLine(const QImage& image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    // White fails on its red of 255 and a half-covered edge pixel on its red of about 128, so
    // green needs no check.
    return c.blue() > 200 && c.red() < 60;
}

// Neither fill nor outline: the window's own white shows through.
bool isEmpty(const QImage& image, int x, int y)
{
    // A blended edge pixel matches neither colour and counts as empty too, so a probe for
    // emptiness says little when it sits right on an edge.
    return !isFill(image, x, y) && !isLine(image, x, y);
}

WQmlBalloon* filled(WQmlBalloon* balloon)
{
    balloon->setBackgroundColor(kFill);
    return balloon;
}

// The expected arrow is 10 deep with its tip at (50, 0). At y 2 it is a few pixels wide, so x 50
// is inside and x 45 outside. The box then starts at y 10 over the full width, which is why (5, 5)
// is empty and (5, 11) filled.
TEST_F(PaintedItemsTest, ADefaultBalloonHangsItsArrowTipFromTheTopCentreOverABoxFromTen)
{
    auto* balloon = filled(place<WQmlBalloon>({100, 50}));
    const QImage image = grab();
    EXPECT_TRUE(isFill(image, 50, 2)) << "just under the tip";
    EXPECT_TRUE(isEmpty(image, 45, 2)) << "the arrow narrows to its tip";
    EXPECT_TRUE(isFill(image, 50, 8));
    EXPECT_TRUE(isEmpty(image, 5, 5)) << "no box above the arrow's depth";
    EXPECT_TRUE(isFill(image, 5, 11));
    EXPECT_TRUE(isFill(image, 95, 48));
    EXPECT_EQ(balloon->arrowAnchor(), WQmlBalloon::ArrowAnchor::Top);
}

TEST_F(PaintedItemsTest, TheArrowStaysClearOfRoundedCornersAndTheFarEnd)
{
    struct Case {
        const char* name;
        int radius;
        WQmlBalloon::ArrowAlignment alignment;
        int offset;
        int centre;
    };
    // The arrow reaches 10 pixels to either side of its centre. A radius of 12 moves the nearest
    // possible centre to 12 + 10 = 22. With square corners the centre ranges from 10 to 100 - 10 =
    // 90, and offsets of 1000 and -1000 stop at those limits.
    const std::vector<Case> cases = {
        {"left alignment held off the corner", 12, WQmlBalloon::ArrowAlignment::LeftAlignment, 0, 22},
        {"a large offset held at the far end", 0, WQmlBalloon::ArrowAlignment::CenterAlignment, 1000, 90},
        {"right alignment", 0, WQmlBalloon::ArrowAlignment::RightAlignment, 0, 90},
        {"a negative offset held at the near end", 0, WQmlBalloon::ArrowAlignment::CenterAlignment, -1000, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* balloon = filled(place<WQmlBalloon>({100, 50}));
        balloon->setProperty("radius", c.radius);
        balloon->setArrowAlignment(c.alignment);
        balloon->setArrowOffset(c.offset);
        const QImage image = grab();
        EXPECT_TRUE(isFill(image, c.centre, 3));
        // Three rows below the tip the arrow reaches about 3 pixels each way, so 6 pixels off must
        // be empty on both sides if it is centred here.
        EXPECT_TRUE(isEmpty(image, c.centre - 6, 3));
        EXPECT_TRUE(isEmpty(image, c.centre + 6, 3));
        // A balloon left in the window would be painted in the next case too and could fill a
        // point expected to be empty.
        delete balloon;
    }
}

TEST_F(PaintedItemsTest, EveryAnchorPutsTheArrowOnItsSideAndNoneDrawsAPlainBox)
{
    struct Case {
        WQmlBalloon::ArrowAnchor anchor;
        QPoint arrow;  // inside the arrow, outside the box
        QPoint beside; // beside the arrow, empty
    };
    // The arrow takes a 10-pixel strip on its side. For Bottom the box ends at y 40, so y 47 lies
    // in the strip: filled at x 50, empty at x 5.
    const std::vector<Case> cases = {
        {WQmlBalloon::ArrowAnchor::Bottom, {50, 47}, {5, 47}},
        {WQmlBalloon::ArrowAnchor::Left, {3, 25}, {3, 5}},
        {WQmlBalloon::ArrowAnchor::Right, {96, 25}, {96, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.anchor));
        auto* balloon = filled(place<WQmlBalloon>({100, 50}));
        balloon->setArrowAnchor(c.anchor);
        const QImage image = grab();
        EXPECT_TRUE(isFill(image, c.arrow.x(), c.arrow.y()));
        EXPECT_TRUE(isEmpty(image, c.beside.x(), c.beside.y()));
        delete balloon;
    }

    // Without an anchor no strip is set aside, so points one pixel from the top and left edges
    // already belong to the box.
    auto* plain = filled(place<WQmlBalloon>({100, 50}));
    plain->setArrowAnchor(WQmlBalloon::ArrowAnchor::None);
    const QImage image = grab();
    for (const QPoint p : {QPoint(1, 1), QPoint(50, 1), QPoint(98, 48), QPoint(1, 48)}) {
        EXPECT_TRUE(isFill(image, p.x(), p.y())) << p.x() << "," << p.y();
    }
}

TEST_F(PaintedItemsTest, QmlWritesToSizeRadiusAndBorderShowOnlyAtTheNextRepaint)
{
    auto* balloon = filled(place<WQmlBalloon>({100, 50}));
    QSignalSpy radiusChanged(balloon, &WQmlBalloon::radiusChanged);
    // This grab paints the balloon once. Without it the values written below would appear in the
    // first picture and nothing could be stale.
    EXPECT_TRUE(isFill(grab(), 1, 11));

    balloon->setProperty("radius", 12);
    balloon->setProperty("arrowSize", 20);
    EXPECT_EQ(radiusChanged.count(), 1);
    const QImage stale = grab();
    EXPECT_TRUE(isFill(stale, 1, 11)) << "the square corner is still drawn";
    EXPECT_TRUE(isFill(stale, 30, 12)) << "nor has the box moved down";

    // The new colour requests the repaint, which also picks up the radius and arrow size written
    // before. The box now starts at y 20: (1, 21) is cut off by the radius, and (30, 12) lies 20
    // pixels from the arrow's centre, where the arrow reaches only about 12.
    balloon->setBorderColor(kLine);
    const QImage fresh = grab();
    EXPECT_TRUE(isEmpty(fresh, 1, 21)) << "the rounded corner";
    EXPECT_TRUE(isFill(fresh, 50, 15)) << "inside the deeper arrow";
    EXPECT_TRUE(isEmpty(fresh, 30, 12)) << "beside the deeper arrow, above the box";
}

TEST_F(PaintedItemsTest, AnEqualBorderColourDoesNothingOnABalloonButRepaintsAHalfPill)
{
    auto* balloon = place<WQmlBalloon>({100, 50});
    QSignalSpy balloonChanged(balloon, &WQmlBalloon::borderColorChanged);
    balloon->setBorderColor(balloon->borderColor());
    EXPECT_EQ(balloonChanged.count(), 0);

    // The later sibling is stacked above the balloon, so the pixels read from here on are the
    // pill's.
    auto* pill = place<WQmlHalfPill>({100, 40});
    pill->setBackgroundColor(kFill);
    EXPECT_TRUE(isFill(grab(), 60, 20));
    QSignalSpy pillChanged(pill, &WQmlHalfPill::borderColorChanged);
    // The edge is written before the colour so that the repaint brought by the equal colour draws
    // the new edge.
    pill->setProperty("edge", WQmlHalfPill::None);
    pill->setBorderColor(pill->borderColor());
    EXPECT_EQ(pillChanged.count(), 1);
    EXPECT_TRUE(isFill(grab(), 1, 20)) << "repainted square on the left";
}

// The rounded side is a half circle of radius 20, half the height. With Left its centre is (20,
// 20): (1, 1) is about 27 pixels away and stays empty, while (1, 20) is 19 away and falls in the
// outline. The straight line on the right covers x 96 to 99, hence the probe at 97.
TEST_F(PaintedItemsTest, AHalfPillRoundsTheSideItsEdgeNames)
{
    struct Case {
        const char* name;
        WQmlHalfPill::RoundEdge edge;
        bool borderLeft;
        std::vector<QPoint> fill;
        std::vector<QPoint> line;
        std::vector<QPoint> empty;
    };
    // 100 x 40 with a 4-pixel outline.
    const std::vector<Case> cases = {
        {"left", WQmlHalfPill::Left, true, {{20, 20}, {60, 20}}, {{1, 20}, {30, 1}, {97, 20}}, {{1, 1}, {1, 38}}},
        {"right", WQmlHalfPill::Right, true, {{80, 20}, {40, 20}}, {{98, 20}, {60, 1}, {2, 20}}, {{98, 1}, {98, 38}}},
        {"none", WQmlHalfPill::None, true, {{50, 20}}, {{1, 1}, {1, 20}, {98, 38}}, {}},
        // No arc and no left line: the half circle is filled right up to the edge.
        {"left without its left border", WQmlHalfPill::Left, false, {{1, 20}, {20, 20}}, {{30, 1}}, {{1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* pill = place<WQmlHalfPill>({100, 40});
        pill->setProperty("edge", c.edge);
        pill->setProperty("borderWidth", 4);
        pill->setProperty("borderLeft", c.borderLeft);
        pill->setBackgroundColor(kFill);
        pill->setBorderColor(kLine);
        const QImage image = grab();
        for (const QPoint p : c.fill) {
            EXPECT_TRUE(isFill(image, p.x(), p.y())) << "fill at " << p.x() << "," << p.y();
        }
        for (const QPoint p : c.line) {
            EXPECT_TRUE(isLine(image, p.x(), p.y())) << "line at " << p.x() << "," << p.y();
        }
        for (const QPoint p : c.empty) {
            EXPECT_TRUE(isEmpty(image, p.x(), p.y())) << "empty at " << p.x() << "," << p.y();
        }
        delete pill;
    }
}

// The functions are static, so no item or fixture is needed. Converting there and back must return
// the same value; flipping swaps opposite sides and leaves None as it is.
TEST(BalloonConversions, ArrowTypesAndAnchorsConvertBothWaysAndFlip)
{
    using A = WQmlBalloon::ArrowAnchor;
    struct Case {
        Qt::ArrowType arrow;
        A anchor;
        A flippedAnchor;
    };
    const std::vector<Case> cases = {
        {Qt::NoArrow, A::None, A::None},       {Qt::UpArrow, A::Top, A::Bottom},
        {Qt::DownArrow, A::Bottom, A::Top},    {Qt::LeftArrow, A::Left, A::Right},
        {Qt::RightArrow, A::Right, A::Left},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.arrow));
        EXPECT_EQ(WQmlBalloon::arrowAnchorFromArrowType(c.arrow), c.anchor);
        EXPECT_EQ(WQmlBalloon::arrowTypeFromArrowAnchor(c.anchor), c.arrow);
        EXPECT_EQ(WQmlBalloon::flipAnchor(c.anchor), c.flippedAnchor);
    }
}

TEST_F(PaintedItemsTest, ABalloonIsPlacedSoItsArrowPointsAtTheItem)
{
    using A = WQmlBalloon::ArrowAnchor;
    using L = WQmlBalloon::ArrowAlignment;
    // With the window at the origin, a position inside it is also the global position that the
    // expected values use.
    window.setPosition(0, 0);
    window.resize(800, 600);
    // The item's global rectangle is (200, 100, 40, 20): right 239, bottom 119.
    auto* item = new QQuickItem(window.contentItem());
    item->setPosition({200, 100});
    item->setSize({40, 20});
    const QSize balloon(100, 50);
    struct Case {
        A anchor;
        L alignment;
        int offset;
        QPoint expected;
    };
    // QRect's right and bottom are inclusive, so the item's centre is (219, 109). Centre alignment
    // starts the balloon at 219 - 50 = 169; an end alignment keeps the arrow 10 pixels from that
    // end, so left gives 209. An offset of 5 shifts the balloon back by 5, 214 + 10 - 100 = 124,
    // and the arrow still points at the centre.
    const std::vector<Case> cases = {
        {A::Top, L::CenterAlignment, 0, {219 - 50, 119}},
        {A::Top, L::LeftAlignment, 0, {219 - 10, 119}},
        {A::Top, L::RightAlignment, 5, {214 + 10 - 100, 119}},
        {A::Bottom, L::CenterAlignment, 0, {169, 100 - 50}},
        {A::Left, L::CenterAlignment, 0, {239, 109 - 25}},
        {A::Right, L::TopAlignment, 0, {200 - 100, 109 - 10}},
        {A::Right, L::BottomAlignment, 0, {100, 109 + 10 - 50}},
        {A::None, L::CenterAlignment, 0, {169, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("anchor %1 alignment %2").arg(int(c.anchor)).arg(int(c.alignment)).toStdString());
        EXPECT_EQ(WQmlBalloon::calcArrowPos(item, balloon, c.anchor, c.alignment, c.offset, 10), c.expected);
    }
    // Without an item there is nothing to point at, and the result is the origin.
    EXPECT_EQ(WQmlBalloon::calcArrowPos(nullptr, balloon, A::Top, L::CenterAlignment, 0, 10), QPoint(0, 0));
}

} // namespace

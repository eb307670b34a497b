/*
 * Checks the WidgetUtils helpers, and WQWidget's own centring, with real widgets on two offscreen
 * screens placed side by side. The fixture sets up the screens and settings folder before the
 * application and stops a test if the layout differs, because the expected positions are worked
 * out from it. Geometry tests place a widget, call one helper and compare the resulting rectangle.
 * The tests for saving and restoring share the "geometry" settings key with the helpers, and the
 * stack test runs deferred deletes before looking at which pages survive.
 */
#include "ViewTestSupport.h"

#include "WQWidget.h"
#include "WidgetUtils.h"

#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <vector>

namespace {

// Real widgets on two offscreen screens; the first is the primary one, 800 x 600 here.
class WidgetUtilsTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so a wrong screen layout shows up
    // as such and not as a series of wrong coordinates.
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), kScreen);
    }
    // Gives an empty array when the key is missing; hasStoredGeometry() tells a missing key from
    // an empty value.
    QByteArray storedGeometry() const { return QSettings().value(QStringLiteral("geometry")).toByteArray(); }
    bool hasStoredGeometry() const { return QSettings().contains(QStringLiteral("geometry")); }

    static inline const QRect kScreen{0, 0, 800, 600};
    // Starts where the first screen ends, so x from 800 to 2719 lies on this screen.
    static inline const QRect kSecond{800, 0, 1920, 1080};
    // Declared before `app`, so the screens are configured by the time the application is created.
    ScreensOf screens{kScreen, kSecond};
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app = makeApplication<TestIWApplication>();
};

TEST_F(WidgetUtilsTest, AWidgetIsKeptInsideTheAvailableArea)
{
    struct Case {
        const char* name;
        QRect geometry;
        QSize preferred;
        QRect expected;
    };
    // Centring splits the spare room evenly. A 200 x 100 widget on 800 x 600 goes to (600 / 2, 500
    // / 2) = (300, 250), and a 400 x 300 one to (200, 150). A preferred size counts only if both
    // sides fit: 900 x 300 is too wide, so the whole area is used.
    const std::vector<Case> cases = {
        {"fits already: unchanged", QRect(10, 10, 200, 100), QSize(), QRect(10, 10, 200, 100)},
        {"touches the edges: unchanged", kScreen, QSize(), kScreen},
        {"partly outside: centred with its own size", QRect(700, 550, 200, 100), QSize(), QRect(300, 250, 200, 100)},
        {"too large: the whole available area", QRect(0, 0, 1000, 700), QSize(), kScreen},
        {"too large with a preferred size: centred at that size", QRect(0, 0, 1000, 700), QSize(400, 300),
         QRect(200, 150, 400, 300)},
        {"too large and the preferred size too: the available area", QRect(0, 0, 1000, 700), QSize(900, 300),
         kScreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget widget;
        widget.setGeometry(c.geometry);
        WidgetUtils::ensureWidgetFitsScreen(&widget, c.preferred);
        EXPECT_EQ(widget.geometry(), c.expected);
    }
}

TEST_F(WidgetUtilsTest, NullWidgetsWarnAndDoNothing)
{
    MessageCapture messages;
    WidgetUtils::ensureWidgetFitsScreen(nullptr);
    WidgetUtils::restoreWindowState(nullptr);
    WidgetUtils::saveWindowState(nullptr);
    WidgetUtils::centerWidget(nullptr, kScreen);
    WidgetUtils::bringToFront(nullptr);
    WidgetUtils::replaceCurrentWidget(nullptr, nullptr);
    EXPECT_EQ(messages.countWarnings(QStringLiteral("WidgetUtils::ensureWidgetFitsScreen() - widget should not be null!")),
              1u);
    EXPECT_EQ(messages.countWarnings(QStringLiteral("WidgetUtils::restoreWindowState() - window should not be null!")),
              1u);
    // Two warnings in total means that the other four calls accept null silently.
    EXPECT_EQ(messages.warnings().size(), 2u);
    EXPECT_FALSE(hasStoredGeometry());
}

TEST_F(WidgetUtilsTest, RestoringWithoutAStoredValueRemovesTheKeyAndLeavesTheWidget)
{
    // The first pass has no key at all, the second holds bytes that restoreGeometry() cannot read.
    // Both must end the same way, with the key gone.
    for (const QVariant& stored : {QVariant(), QVariant(QByteArrayLiteral("not a geometry"))}) {
        SCOPED_TRACE(stored.isValid() ? "unreadable value" : "no value");
        if (stored.isValid()) {
            QSettings().setValue(QStringLiteral("geometry"), stored);
        }
        QWidget widget;
        widget.setGeometry(900, 700, 100, 50);
        // The preferred size must not be applied either, since nothing was restored that would
        // need correcting.
        WidgetUtils::restoreWindowState(&widget, QSize(300, 200));
        EXPECT_FALSE(hasStoredGeometry());
        EXPECT_EQ(widget.geometry(), QRect(900, 700, 100, 50)) << "not corrected either";
    }
}

TEST_F(WidgetUtilsTest, RestoringAStoredValueCorrectsItAndStoresTheCorrection)
{
    {
        QWidget saved;
        // Larger than the 800 x 600 screen both ways, so restoring it has to correct it.
        saved.setGeometry(100, 80, 1000, 700);
        WidgetUtils::saveWindowState(&saved);
    }
    ASSERT_TRUE(hasStoredGeometry());
    const QByteArray before = storedGeometry();

    QWidget widget;
    WidgetUtils::restoreWindowState(&widget, QSize(400, 300));
    EXPECT_EQ(widget.geometry(), QRect(200, 150, 400, 300)) << "too large for the screen: the preferred size";
    EXPECT_NE(storedGeometry(), before);

    // The stored bytes are opaque, so they are read back through a fresh widget and compared as a
    // rectangle.
    QWidget again;
    ASSERT_TRUE(again.restoreGeometry(storedGeometry()));
    EXPECT_EQ(again.geometry(), widget.geometry()) << "what is stored is the corrected geometry";

    WidgetUtils::clearWindowState();
    EXPECT_FALSE(hasStoredGeometry());
}

TEST_F(WidgetUtilsTest, ReplacingThePageOfAStack)
{
    QStackedWidget stack;
    // QPointers turn null when a page is deleted, which is how the checks below see which pages
    // are gone.
    QPointer<QWidget> first = new QLabel(QStringLiteral("first"));
    stack.addWidget(first);
    ASSERT_EQ(stack.currentWidget(), first);

    WidgetUtils::replaceCurrentWidget(&stack, first);
    // Deferred deletes are run even though nothing should happen; a page wrongly scheduled for
    // deletion would otherwise still look alive.
    drainDeferredDeletes();
    EXPECT_EQ(stack.currentWidget(), first) << "already current: nothing happens";
    EXPECT_TRUE(first);

    QPointer<QWidget> second = new QLabel(QStringLiteral("second"));
    WidgetUtils::replaceCurrentWidget(&stack, second);
    drainDeferredDeletes();
    EXPECT_EQ(stack.currentWidget(), second);
    EXPECT_EQ(stack.count(), 1);
    EXPECT_FALSE(first) << "the page it replaced is deleted";

    // A null replacement removes and deletes the current page and leaves the stack empty.
    WidgetUtils::replaceCurrentWidget(&stack, nullptr);
    drainDeferredDeletes();
    EXPECT_EQ(stack.currentWidget(), nullptr);
    EXPECT_EQ(stack.count(), 0);
    EXPECT_FALSE(second);
}

TEST_F(WidgetUtilsTest, ScrollAreaAndTopLevelAncestors)
{
    QWidget top;
    auto* area = new QScrollArea(&top);
    auto* page = new QWidget;
    auto* child = new QLabel(page);
    // setWidget() moves the page under the area's viewport, so the way up from `child` is page,
    // viewport, area, top.
    area->setWidget(page);

    EXPECT_EQ(WidgetUtils::findParentScrollArea(child, nullptr), area);
    EXPECT_EQ(WidgetUtils::findParentScrollArea(child, page), nullptr) << "the search stops at the stop widget";
    EXPECT_EQ(WidgetUtils::findParentScrollArea(area, nullptr), nullptr) << "the widget itself does not count";
    EXPECT_EQ(WidgetUtils::topLevelParentWidget(child), &top);
    EXPECT_EQ(WidgetUtils::topLevelParentWidget(&top), nullptr);
    EXPECT_EQ(WidgetUtils::topLevelWindowHandle(child), nullptr) << "no native window yet";
    // Asking for the window id creates the native window without showing the widget; until then
    // there is no window handle to find.
    top.winId();
    EXPECT_EQ(WidgetUtils::topLevelWindowHandle(child), top.windowHandle());

}

TEST_F(WidgetUtilsTest, AWindowIsCentredOnTheWindowOrScreenOfAWidget)
{
    QWidget owner;
    owner.setGeometry(100, 100, 400, 200);
    // Creates the native window, so that the owner has a window and a screen to centre on without
    // being shown.
    owner.winId();
    QWindow window;
    window.resize(100, 50);
    WidgetUtils::centerWindowOnWindowOf(&window, &owner);
    // On the owner: 100 + (400 - 100) / 2 = 250 and 100 + (200 - 50) / 2 = 175. On the 800 x 600
    // screen below: (800 - 100) / 2 = 350 and (600 - 50) / 2 = 275.
    EXPECT_EQ(window.geometry(), QRect(250, 175, 100, 50));
    WidgetUtils::centerWindowOnScreenOf(&window, &owner);
    EXPECT_EQ(window.geometry(), QRect(350, 275, 100, 50));
}

TEST_F(WidgetUtilsTest, ANativeWidgetWindowCentresOnAScreenAndGoesFrameless)
{
    WQWidget widget;
    widget.resize(400, 300);
    widget.showInCenter(nullptr);
    EXPECT_TRUE(widget.isVisible());
    // Half the widget's size is taken from the centre point, which QRect puts at (399, 299) for
    // 800 x 600: 399 - 200 = 199 and 299 - 150 = 149.
    EXPECT_EQ(widget.pos(), QPoint(199, 149)) << "its own screen, the primary one";
    ASSERT_NE(widget.windowHandle(), nullptr);
    EXPECT_TRUE(widget.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(widget.size(), QSize(400, 300));

    widget.hide();
    widget.showInCenter(QGuiApplication::screens().at(1));
    // The centre of the 1920 x 1080 screen is 959 and 539 pixels into it.
    EXPECT_EQ(widget.pos(), QPoint(800 + 759, 389));
}

TEST_F(WidgetUtilsTest, MovingToTheScreenOfAnotherWidgetCentresOrShrinksToIt)
{
    const QList<QScreen*> all = QGuiApplication::screens();
    QWidget other;
    other.winId();
    // Assigns the screen to the native window directly, so `other` need not be moved or shown.
    other.windowHandle()->setScreen(all.at(1));

    struct Case {
        const char* name;
        QSize size;
        QRect expected;
    };
    // Here the spare room is halved, (1920 - 400) / 2 = 760, so the result is one pixel off the
    // 759 that showInCenter() gives for the same size. A height of 1100 exceeds 1080, so the
    // widget takes the full width and 1080 - 2 * 50 = 980 in height.
    for (const Case& c : {Case{"fits: centred", QSize(400, 300), QRect(800 + 760, 390, 400, 300)},
                          Case{"too tall: the screen less 50 at top and bottom", QSize(400, 1100),
                               QRect(800, 50, 1920, 980)}}) {
        SCOPED_TRACE(c.name);
        QWidget widget;
        widget.resize(c.size);
        widget.winId();
        WidgetUtils::moveToScreenOf(&widget, &other);
        EXPECT_TRUE(widget.isVisible());
        EXPECT_EQ(widget.windowHandle()->screen(), all.at(1));
        EXPECT_EQ(widget.geometry(), c.expected);
    }

    QWidget same;
    same.setGeometry(10, 10, 100, 100);
    same.winId();
    // The geometry lies on the first screen while the window is assigned to the second. That it
    // stays put shows that the window's screen decides, not its coordinates.
    same.windowHandle()->setScreen(all.at(1));
    WidgetUtils::moveToScreenOf(&same, &other);
    EXPECT_TRUE(same.isVisible()) << "shown either way";
    EXPECT_EQ(same.geometry(), QRect(10, 10, 100, 100)) << "already on that screen: not moved";
}

TEST_F(WidgetUtilsTest, TheScreenOverlappingARectangleMost)
{
    const QList<QScreen*> all = QGuiApplication::screens();
    // x from 700 to 899 puts 100 pixels of width on each screen. Starting at 750 instead leaves 50
    // on the first and 150 on the second.
    EXPECT_EQ(WidgetUtils::screenWithLargestOverlap(QRect(700, 0, 200, 100)), all.at(0)) << "a tie: the first";
    EXPECT_EQ(WidgetUtils::screenWithLargestOverlap(QRect(750, 0, 200, 100)), all.at(1));
    // Overlaps neither screen, and the first one is still returned rather than null.
    EXPECT_EQ(WidgetUtils::screenWithLargestOverlap(QRect(9000, 0, 10, 10)), all.at(0));
    EXPECT_EQ(WidgetUtils::availableGeometryFor(QRect(900, 10, 10, 10)), kSecond);
}

} // namespace

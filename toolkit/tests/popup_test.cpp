/*
 * Checks where a popup goes beside a rectangle and how its arrow, its controller and its lifetime
 * follow. showAtRect works out the ideal place, flips to the opposite side when the popup would
 * leave the screen, announces the flip and renews the follow-ups that place the popup again when
 * its size changes. A linked controller turns those signals into an arrow anchor and offset.
 * Sizes, activation and deletion arrive through events, so many tests process events until the
 * expected state appears.
 */
#include "ViewTestSupport.h"

#include "WPopupQuickView.h"
#include "WQmlBalloon.h"
#include "WQmlEngine.h"
#include "WQmlPopupController.h"
#include "WQmlViewFactory.h"
#include "WindowPlacement.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <vector>

namespace {

TEST(PopupPlacement, APopupLiesBesideTheRectangleOnTheSideItsArrowNames)
{
    const QRectF rect(500, 300, 40, 20); // centre (520, 310)
    const QSize popup(201, 101);         // odd sizes: the halvings drop the remainder
    struct Case {
        Qt::ArrowType arrow;
        QPointF expected;
    };
    // An up arrow means the popup lies below the rectangle: x is 520 - 201 / 2 = 420 and y the
    // rectangle's bottom, 320. QRectF's edges are not inclusive, so no pixel is lost as with
    // QRect. Without an arrow the popup's top-left corner goes on the centre.
    const std::vector<Case> cases = {
        {Qt::UpArrow, {520 - 100, 320}},      {Qt::DownArrow, {420, 300 - 101}},
        {Qt::LeftArrow, {540, 310 - 50}},     {Qt::RightArrow, {500 - 201, 260}},
        {Qt::NoArrow, {520, 310}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.arrow));
        EXPECT_EQ(WindowPlacement::besideRect(rect, c.arrow, popup), c.expected);
    }
}

TEST(PopupPlacement, OnlyTheSideTheArrowPointsAwayFromCanLeaveTheScreen)
{
    const QRectF screen(0, 0, 1000, 400);
    struct Case {
        QRectF popup;
        Qt::ArrowType arrow;
        bool leaves;
    };
    // For an up arrow the bottom edge decides: 320 + 100 = 420 passes 400 and leaves, while 300 +
    // 100 = 400 is flush and stays. Leaving by another side is not reported, and without an arrow
    // even a popup wholly outside counts as staying.
    const std::vector<Case> cases = {
        {{420, 320, 200, 100}, Qt::UpArrow, true},    {{420, 300, 200, 100}, Qt::UpArrow, false},
        {{420, 320, 200, 100}, Qt::DownArrow, false}, {{420, -1, 200, 100}, Qt::DownArrow, true},
        {{900, 0, 101, 100}, Qt::LeftArrow, true},    {{-1, 0, 100, 100}, Qt::LeftArrow, false},
        {{-1, 0, 100, 100}, Qt::RightArrow, true},    {{0, 0, 100, 100}, Qt::RightArrow, false},
        {{-500, -500, 100, 100}, Qt::NoArrow, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.arrow));
        EXPECT_EQ(WindowPlacement::leavesScreen(screen, c.popup, c.arrow), c.leaves);
    }
    EXPECT_EQ(WindowPlacement::flipped(Qt::UpArrow), Qt::DownArrow);
    EXPECT_EQ(WindowPlacement::flipped(Qt::RightArrow), Qt::LeftArrow);
    EXPECT_EQ(WindowPlacement::flipped(Qt::NoArrow), Qt::NoArrow);
}

TEST(PopupPlacement, TheOverhangAcrossTheArrowDropsItsFraction)
{
    const QRectF screen(0, 0, 1000, 400);
    struct Case {
        QRectF popup;
        Qt::ArrowType arrow;
        int overhang;
    };
    // The sign tells the side: positive past the right or bottom, negative past the left or top.
    // 830.7 + 200 - 1000 = 30.7 becomes 30 and -12.2 becomes -12, so the fraction is cut towards
    // zero and not rounded down.
    const std::vector<Case> cases = {
        {{830.7, 100, 200, 100}, Qt::UpArrow, 30},   {{-12.2, 100, 200, 100}, Qt::DownArrow, -12},
        {{100, 100, 200, 100}, Qt::UpArrow, 0},      {{100, 350.5, 200, 100}, Qt::LeftArrow, 50},
        {{100, -3.9, 200, 100}, Qt::RightArrow, -3}, {{2000, 2000, 200, 100}, Qt::NoArrow, 0},
        // Far outside vertically counts nothing for an arrow that points up: only x matters.
        {{100, 2000, 200, 100}, Qt::UpArrow, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.popup.x());
        EXPECT_EQ(WindowPlacement::overhang(screen, c.popup, c.arrow), c.overhang);
    }
}

// Exposes the follow-up connections a popup makes to itself.
class ProbePopup : public WPopupQuickView {
public:
    using WPopupQuickView::WPopupQuickView;
    // QObject::receivers is protected, hence the subclass. Listeners that a test connects itself
    // are counted too.
    int receiversOf(const char* signal) const { return receivers(signal); }
};

// A short screen on the left whose available area ends at y 400, a tall one to its right.
class PopupViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the factory makes them: a framed window would be held inside by its frame instead.
        popup->setFlags(popup->flags() | Qt::FramelessWindowHint);
        // The expected positions below rest on this size: an up or down arrow puts x 100 left of
        // the rectangle's centre.
        popup->resize(200, 100);
        mHost.resize(100, 100);
    }
    // The popup shows only while the application is active.
    void activate()
    {
        mHost.show();
        mHost.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&mHost));
    }
    WQmlEngine* engine() const { return app->getQmlEngine(); }

    // The order matters: scene and screens are set up before the application is made, and the
    // popup, declared last, is destroyed first, while its engine and the message capture still
    // exist.
    SoftwareScene scene;
    static inline const QRect kShort{0, 0, 1000, 400};
    static inline const QRect kTall{1000, 0, 1920, 1080};
    ScreensOf screens{kShort, kTall};
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app = makeApplication<TestIWApplication>();
    MessageCapture messages;
    QWindow mHost;
    Owned<ProbePopup> popup{new ProbePopup(engine(), nullptr, ViewOptions())};
};

TEST_F(PopupViewTest, APopupWithRoomHangsUnderItsRectangleWithoutFlipping)
{
    activate();
    QSignalSpy flipped(popup.get(), &WPopupQuickView::arrowFlipped);
    QSignalSpy moved(popup.get(), &WPopupQuickView::arrowOrthogonalChanged);
    popup->showAtRect(QRectF(1500, 300, 40, 20), Qt::UpArrow);
    EXPECT_TRUE(popup->isVisible());
    // The centre 1520 less half the width gives 1420, and the rectangle's bottom gives 320. The
    // tall screen has room down to 1080, so no flip is due.
    EXPECT_EQ(popup->position(), QPoint(1420, 320));
    EXPECT_EQ(popup->activationRect(), QRectF(1500, 300, 40, 20));
    EXPECT_EQ(flipped.count(), 0);
    // Showing the window can bring further size or position events, so just a lower bound is
    // checked.
    EXPECT_GE(moved.count(), 1);
    EXPECT_TRUE(popup->flags().testFlag(Qt::Popup));
}

TEST_F(PopupViewTest, APopupThatWouldLeaveTheScreenFlipsOnceAndAgainAfterAWidthChange)
{
    activate();
    QSignalSpy flipped(popup.get(), &WPopupQuickView::arrowFlipped);
    // Below the rectangle the popup would run from y 320 to 420, past the short screen's 400, so
    // it goes above: 300 - 100 = 200.
    popup->showAtRect(QRectF(500, 300, 40, 20), Qt::UpArrow);
    ASSERT_EQ(flipped.count(), 1);
    // The signal carries the arrow after the flip, not the one asked for.
    EXPECT_EQ(flipped.at(0).at(0).value<Qt::ArrowType>(), Qt::DownArrow);
    EXPECT_EQ(popup->position(), QPoint(420, 200));

    // Re-placed from the side first asked for, so it flips again and re-centres.
    popup->resize(300, 100);
    // The new width takes effect through events, hence the wait. Half of 300 is 150, so x becomes
    // 520 - 150 = 370.
    EXPECT_TRUE(processUntil([&] { return popup->position() == QPoint(370, 200); }));
    EXPECT_EQ(flipped.count(), 2);
    EXPECT_EQ(flipped.at(1).at(0).value<Qt::ArrowType>(), Qt::DownArrow);
}

TEST_F(PopupViewTest, TheFlippedPlacementIsUsedEvenWhenItLeavesTheScreenToo)
{
    activate();
    popup->resize(200, 350);
    QSignalSpy flipped(popup.get(), &WPopupQuickView::arrowFlipped);
    // Below, the popup would run from y 120 to 470; above, it would start at -250. One flip is
    // tried, and the popup does not turn back to UpArrow when the second side fails as well.
    popup->showAtRect(QRectF(500, 100, 40, 20), Qt::UpArrow);
    drainPostedEvents();
    // Showing may report the window's width once more, which places it again from UpArrow.
    ASSERT_GE(flipped.count(), 1);
    for (const QList<QVariant>& flip : flipped) {
        EXPECT_EQ(flip.at(0).value<Qt::ArrowType>(), Qt::DownArrow);
    }
    // Above the rectangle at y 100 - 350, then held inside by showAt: flush with the top.
    EXPECT_EQ(popup->position().y(), 0);
}

TEST_F(PopupViewTest, NoArrowPutsTheCornerOnTheCentreAndMakesNoFollowUps)
{
    activate();
    QSignalSpy moved(popup.get(), &WPopupQuickView::arrowOrthogonalChanged);
    popup->showAtRect(QRectF(1500, 300, 40, 20), Qt::NoArrow);
    EXPECT_EQ(popup->position(), QPoint(1520, 310));
    // The one signal comes from the placement itself; the resize and move below must add none.
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(popup->receiversOf(SIGNAL(widthChanged(int))), 0);
    EXPECT_EQ(popup->receiversOf(SIGNAL(xChanged(int))), 0);

    popup->resize(250, 120);
    popup->setPosition(1600, 320);
    // Size and place may be confirmed later than they are requested. The extra round of events
    // that follows gives an unwanted follow-up the chance to show itself before the count is read
    // again.
    ASSERT_TRUE(processUntil([&] { return popup->width() == 250 && popup->x() == 1600; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(popup->position(), QPoint(1600, 320));
}

TEST_F(PopupViewTest, ANewRectangleReplacesTheFollowUpsButKeepsOtherListeners)
{
    activate();
    QObject other;
    int othersHeard = 0;
    QObject::connect(popup.get(), &QWindow::widthChanged, &other, [&] { ++othersHeard; });
    popup->showAtRect(QRectF(1500, 300, 40, 20), Qt::UpArrow);
    popup->showAtRect(QRectF(1500, 300, 40, 20), Qt::DownArrow);
    popup->showAtRect(QRectF(1500, 300, 40, 20), Qt::LeftArrow);
    // The follow-ups of LeftArrow hang on height and y, those of the two earlier calls on width
    // and x. Had the calls piled up, width would count three receivers; had the popup cut every
    // connection to the signal, it would count none.
    EXPECT_EQ(popup->receiversOf(SIGNAL(widthChanged(int))), 1) << "only the other listener";
    EXPECT_EQ(popup->receiversOf(SIGNAL(heightChanged(int))), 1);
    EXPECT_EQ(popup->receiversOf(SIGNAL(yChanged(int))), 1);
    popup->resize(260, 100);
    EXPECT_TRUE(processUntil([&] { return othersHeard >= 1; }));
}

TEST_F(PopupViewTest, WhileTheApplicationIsInactiveNothingIsShownButTheFlipIsStillReported)
{
    // The host has not been activated yet. showAtRect still works out the place and emits the
    // flip, but skips showing the window.
    QSignalSpy flipped(popup.get(), &WPopupQuickView::arrowFlipped);
    popup->showAtRect(QRectF(500, 300, 40, 20), Qt::UpArrow);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(flipped.count(), 1);

    // The stored rectangle and follow-ups stay: the next width change shows it.
    activate();
    // The follow-up runs the same placement again, now with an active application: x is 520 - 220
    // / 2 = 410, and the flip to y 200 applies as before.
    popup->resize(220, 100);
    EXPECT_TRUE(processUntil([&] { return popup->isVisible(); }));
    EXPECT_EQ(popup->position(), QPoint(410, 200));
}

TEST_F(PopupViewTest, AWidgetCountsWithItsGeometryAndNoWidgetAsANullRectangle)
{
    QWidget widget;
    widget.setGeometry(1500, 300, 40, 20);
    // The geometry is treated as a QRectF, so the centre is 1520 and the bottom 320.
    // setPositionFromWidget in the next test uses inclusive edges and ends one pixel less in both
    // directions.
    EXPECT_EQ(popup->getPointFromWidget(&widget, Qt::UpArrow), QPointF(1420, 320));
    // A null rectangle has its centre at (0, 0), so half of the popup's own size is all that
    // remains: -100 in x for an up arrow, -50 in y for a left one.
    EXPECT_EQ(popup->getPointFromWidget(nullptr, Qt::UpArrow), QPointF(-100, 0));
    EXPECT_EQ(popup->getPointFromRect(QRectF(), Qt::LeftArrow), QPointF(0, -50));
}

// With inclusive edges the first widget's centre is (1519, 109), which gives 1519 - 100 = 1419 and
// 109 + 20 / 2 = 119. At the right edge the ideal 2799 would end past the screen, and the limit is
// 2919 - 200 = 2719, one pixel short of flush. At the left edge the ideal 919 becomes 1000.
TEST_F(PopupViewTest, UnderAWidgetThePopupIsHeldOnTheWidgetsScreen)
{
    struct Case {
        const char* name;
        QRect widget;
        QPoint expected;
    };
    // The tall screen spans x 1000..2919 (its geometry's right is inclusive).
    const std::vector<Case> cases = {
        {"room on both sides", {1500, 100, 40, 20}, {1419, 119}},
        {"at the right edge: pulled left", {2880, 100, 40, 20}, {2719, 119}},
        {"at the left edge: set to the screen's left", {1000, 100, 40, 20}, {1000, 119}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget widget;
        widget.setGeometry(c.widget);
        popup->setPositionFromWidget(&widget, WPopupQuickView::Alignment::BottomAlignment);
        EXPECT_EQ(popup->position(), c.expected);
        // Setting the position must leave the popup hidden, unlike showAtRect, which also shows
        // it.
        EXPECT_FALSE(popup->isVisible());
    }
}

TEST_F(PopupViewTest, ALinkedControllerTurnsTheFlipIntoTheOppositeAnchorOnce)
{
    activate();
    WQmlPopupController controller;
    controller.setPopupQuickView(popup.get());
    QSignalSpy anchorChanged(&controller, &WQmlPopupController::arrowAnchorChanged);
    popup->showAtRect(QRectF(500, 300, 40, 20), Qt::UpArrow);
    // The controller starts with the Top anchor, and the flip from UpArrow to DownArrow makes it
    // Bottom. The popup spans x 420 to 620, well inside the screen, so the offset stays 0.
    EXPECT_EQ(controller.arrowAnchor(), WQmlBalloon::ArrowAnchor::Bottom);
    EXPECT_EQ(anchorChanged.count(), 1);
    EXPECT_EQ(controller.arrowOffset(), 0);
}

TEST_F(PopupViewTest, ALinkedControllerTakesTheOverhangAsItsArrowOffset)
{
    activate();
    WQmlPopupController controller;
    controller.setPopupQuickView(popup.get());
    // The ideal place ends 30.7 pixels past the tall screen's right edge (2920).
    popup->showAtRect(QRectF(2840.7, 300, 20, 20), Qt::UpArrow);
    // The centre 2850.7 puts the right edge at 2950.7, and 30.7 is cut to 30. The overhang is
    // measured at the ideal place, not at the held one: the window is pulled back to x 2720, its
    // middle is 2820, and 30 more brings the arrow back to the rectangle's centre.
    EXPECT_EQ(controller.arrowOffset(), 30);
    // showAt held the window itself on the screen.
    EXPECT_EQ(popup->position().x() + popup->width(), 2920);
}

TEST_F(PopupViewTest, LinkingTheSameViewTwiceLeavesOnePairOfConnectionsAndAnotherViewTakesThemAll)
{
    WQmlPopupController controller;
    controller.setPopupQuickView(popup.get());
    controller.setPopupQuickView(popup.get());
    // A repeated link must not add to the connections already there, or one flip would reach the
    // controller twice.
    EXPECT_EQ(popup->receiversOf(SIGNAL(arrowFlipped(Qt::ArrowType))), 1);
    EXPECT_EQ(popup->receiversOf(SIGNAL(arrowOrthogonalChanged())), 1);

    Owned<ProbePopup> second(new ProbePopup(engine(), nullptr, ViewOptions()));
    controller.setPopupQuickView(second.get());
    EXPECT_EQ(popup->receiversOf(SIGNAL(arrowFlipped(Qt::ArrowType))), 0);
    EXPECT_EQ(popup->receiversOf(SIGNAL(arrowOrthogonalChanged())), 0);
    EXPECT_EQ(second->receiversOf(SIGNAL(arrowFlipped(Qt::ArrowType))), 1);

    // A view that goes leaves the controller without one: no offset is asked of it.
    delete second.get();
    // The slot is called by name through the meta-object. It has to notice that the view is gone;
    // a plain pointer kept past the deletion would be used here.
    QMetaObject::invokeMethod(&controller, "adjustArrowOffset");
    EXPECT_EQ(controller.arrowOffset(), 0);
}

TEST_F(PopupViewTest, TheActivationItemIsMarkedWhileThePopupLivesAndItsWindowReactivated)
{
    Owned<WQuickView> host(new WQuickView(engine(), nullptr, ViewOptions()));
    host->setSource(QUrl(QStringLiteral("qrc:/Qml/ActivationHost.qml")));
    host->show();
    host->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    auto* opener = host->rootObject()->findChild<QQuickItem*>(QStringLiteral("opener"));
    ASSERT_NE(opener, nullptr);

    popup->setupActivationItem(opener, QStringLiteral("popupOpen"));
    EXPECT_TRUE(opener->property("popupOpen").toBool());
    EXPECT_TRUE(popup->hasActivationItem(opener));
    // While an item is set, null does not match it. The next test shows the opposite once the item
    // has been deleted.
    EXPECT_FALSE(popup->hasActivationItem(nullptr));

    popup->show();
    // The popup has to take activation from the host first, or the last wait for the host would
    // pass without proving anything.
    popup->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(popup.get()));
    // The test deletes the popup while its holder still exists, so the holder has to track the
    // object's life. The popup's destructor clears the property and hands activation back to the
    // opener's window.
    delete popup.get();
    EXPECT_FALSE(opener->property("popupOpen").toBool());
    EXPECT_TRUE(QTest::qWaitForWindowActive(host.get()));
    EXPECT_FALSE(messages.hasWarning(QStringLiteral("unable to set property")));
}

TEST_F(PopupViewTest, ARefusedActivationPropertyIsOnlyLogged)
{
    QQuickItem plain;
    // A plain QQuickItem declares no such property, so the write is refused. The item is
    // remembered all the same, and the destructor tries again and logs a warning of its own.
    popup->setupActivationItem(&plain, QStringLiteral("popupOpen"));
    EXPECT_EQ(messages.countWarnings(QStringLiteral("WPopupQuickView::setupActivationItem - unable to set property "
                                                    "popupOpen")),
              1u);
    EXPECT_TRUE(popup->hasActivationItem(&plain));
    delete popup.get();
    EXPECT_EQ(messages.countWarnings(QStringLiteral("~WPopupQuickView - unable to set property popupOpen")), 1u);

    // An item gone before the popup counts as none.
    Owned<ProbePopup> other(new ProbePopup(engine(), nullptr, ViewOptions()));
    auto* shortLived = new QQuickItem;
    other->setupActivationItem(shortLived, QString());
    delete shortLived;
    // Once deleted, the remembered item reads as null, so asking for null now matches.
    EXPECT_TRUE(other->hasActivationItem(nullptr));
}

TEST_F(PopupViewTest, SetControllerViewLinksOnlyAPopupController)
{
    WQmlPopupController controller;
    Owned<ProbePopup> view(new ProbePopup(engine(), nullptr, ViewOptions()));
    // Initial properties are applied while the root object is being created, so they have to be
    // given before setSource.
    view->setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&controller)}});
    view->setSource(QUrl(QStringLiteral("qrc:/Qml/PopupView.qml")));
    // The controller is the root's property, not its child: no controller is found to link.
    view->setControllerView();
    EXPECT_EQ(view->receiversOf(SIGNAL(arrowFlipped(Qt::ArrowType))), 0);

    // As a child of the root the controller can be found. The root also owns it, so the test does
    // not delete it.
    auto* child = new WQmlPopupController(view->rootObject());
    Q_UNUSED(child);
    view->setControllerView();
    EXPECT_EQ(view->receiversOf(SIGNAL(arrowFlipped(Qt::ArrowType))), 1);
}

// Tests the controller without a view, so it needs the application and settings but no screens,
// scene or window.
class PopupControllerTest : public ::testing::Test {
protected:
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app = makeApplication<TestIWApplication>();
};

TEST_F(PopupControllerTest, WritesCompareFirstButSetThemeTypeAlwaysEmits)
{
    WQmlPopupController controller;
    EXPECT_EQ(controller.themeType(), QStringLiteral("global"));
    EXPECT_EQ(controller.arrowAnchor(), WQmlBalloon::ArrowAnchor::Top);
    QSignalSpy model(&controller, &WQmlPopupController::modelChanged);
    QSignalSpy theme(&controller, &WQmlPopupController::themeTypeChanged);
    QSignalSpy offset(&controller, &WQmlPopupController::arrowOffsetChanged);

    controller.setModel(QStringLiteral("a"));
    controller.setModel(QStringLiteral("a"));
    EXPECT_EQ(model.count(), 1);
    controller.setArrowOffset(4);
    controller.setArrowOffset(4);
    EXPECT_EQ(offset.count(), 1);

    // setThemeType emits even for the value already held, here twice. A direct handler of
    // themeTypeChanged that called it again would therefore recurse without end, while the two
    // setters above stop at an equal value.
    controller.setThemeType(QStringLiteral("global"));
    controller.setThemeType(QStringLiteral("global"));
    EXPECT_EQ(theme.count(), 2);
    // Writes through the property (as QML makes them) compare.
    controller.setProperty("themeType", QStringLiteral("global"));
    EXPECT_EQ(theme.count(), 2);
    controller.setProperty("themeType", QStringLiteral("dark"));
    EXPECT_EQ(theme.count(), 3);
}

TEST_F(PopupControllerTest, AnOwningControllerSchedulesItsModelObjectsDeletion)
{
    // QPointer turns null when its object is destroyed, which lets the test observe the deletion
    // without touching a dead object.
    QPointer<QObject> model = new QObject;
    {
        WQmlPopupController controller;
        controller.setTakesModelOwnership(true);
        controller.setModel(QVariant::fromValue(model.data()));
    }
    EXPECT_FALSE(model.isNull()) << "not deleted at once";
    // The controller's destructor requests the deletion but leaves it to a deferred delete event.
    // No event loop is running here, so the test delivers that event itself.
    drainDeferredDeletes();
    EXPECT_TRUE(model.isNull());

    QPointer<QObject> kept = new QObject;
    {
        WQmlPopupController controller;
        controller.setModel(QVariant::fromValue(kept.data()));
    }
    {
        // Ownership combined with a model that is no object: on destruction the controller must
        // find nothing to delete.
        WQmlPopupController controller;
        controller.setTakesModelOwnership(true);
        controller.setModel(QStringLiteral("just text"));
    }
    drainDeferredDeletes();
    EXPECT_FALSE(kept.isNull()) << "without ownership the model is left alone";
    delete kept.data();
}

} // namespace

namespace {

// Popups as the factory makes them, over a host window on the tall screen.
class FactoryPopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The host lies on the second screen, so a popup found on the host's screen cannot have
        // landed there merely because it is the first one.
        host.setGeometry(1200, 100, 300, 200);
        host.show();
        host.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }

    SoftwareScene scene;
    ScreensOf screens{QRect(0, 0, 1000, 400), QRect(1000, 0, 1920, 1080)};
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app = makeApplication<TestIWApplication>();
    MessageCapture messages;
    WQmlViewFactory factory;
    QWindow host;
};

TEST_F(FactoryPopupTest, APopupIsFramelessSizedToItsContentAndOnItsParentsScreen)
{
    WQmlPopupController controller;
    // The last argument selects the window type: false gives a popup, true a dialog, as further
    // down.
    Owned<WPopupQuickView> popup(factory.createQmlPopup(QStringLiteral("PopupView.qml"), &host, &controller, false));
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->flags().testFlag(Qt::FramelessWindowHint));
    // Window types share bits, so the whole masked value is compared; testFlag(Qt::Popup) would
    // also be true for a Qt::Tool window.
    EXPECT_EQ(popup->flags() & Qt::WindowType_Mask, Qt::Popup);
    EXPECT_EQ(popup->screen(), host.screen());
    EXPECT_EQ(popup->size(), QSize(200, 100));
    EXPECT_EQ(popup->rootObject()->property("controller").value<QObject*>(), &controller);
    // The next two tests rest on these options: losing activation hides the popup, which closes
    // and deletes it, and the anchor window is the one whose moves count.
    const ViewOptions options = popup->getViewOptions();
    EXPECT_TRUE(options.hideOnFocusLoss);
    EXPECT_TRUE(options.deleteOnClose);
    EXPECT_EQ(options.anchorWindow.data(), &host);

    Owned<WPopupQuickView> dialog(factory.createQmlPopup(QStringLiteral("PopupView.qml"), &host, nullptr, true));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->flags().testFlag(Qt::Dialog));
    EXPECT_TRUE(dialog->flags().testFlag(Qt::FramelessWindowHint));

    EXPECT_FALSE(factory.createQmlPopup(QString(), &host, nullptr, false));
}

TEST_F(FactoryPopupTest, LosingActivationHidesClosesAndDeletesThePopup)
{
    // The popup is expected to delete itself, so it is watched through a QPointer and not held by
    // an owner that would delete it as well.
    QPointer<WPopupQuickView> popup = factory.createQmlPopup(QStringLiteral("PopupView.qml"), &host, nullptr, false);
    ASSERT_TRUE(popup);
    QSignalSpy closing(popup.data(), &WQuickView::aboutToClose);
    popup->showAtRect(QRectF(1300, 150, 40, 20), Qt::UpArrow);
    ASSERT_TRUE(popup->isVisible());
    popup->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(popup.data()));

    host.requestActivate();
    EXPECT_TRUE(processUntil([&] {
        // Closing leaves a deferred delete behind. It is delivered in each round before the check,
        // otherwise the wait could run out with the popup still alive.
        drainDeferredDeletes();
        return popup.isNull();
    }));
    // The spy keeps its record after the sender is destroyed. A count of one shows that hiding and
    // closing did not announce the close twice.
    EXPECT_EQ(closing.count(), 1);
}

TEST_F(FactoryPopupTest, MovingTheAnchorWindowWhileThePopupIsInactiveDeletesIt)
{
    QPointer<WPopupQuickView> popup = factory.createQmlPopup(QStringLiteral("PopupView.qml"), &host, nullptr, false);
    ASSERT_TRUE(popup);
    // On X11 a popup is override-redirect and never takes activation, so it stays up inactive.
    // The offscreen platform activates every shown window: the popup is shown without the
    // reaction, the host takes activation back, and the factory's options are put back.
    const ViewOptions factoryOptions = popup->getViewOptions();
    ViewOptions keepOpen = factoryOptions;
    keepOpen.hideOnFocusLoss = false;
    popup->setViewOptions(keepOpen);
    popup->showAtRect(QRectF(1300, 150, 40, 20), Qt::UpArrow);
    ASSERT_TRUE(QTest::qWaitForWindowActive(popup.data()));
    host.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    popup->setViewOptions(factoryOptions);
    // Together these conditions make the result meaningful: the popup must still exist, be shown
    // and be inactive at the moment the anchor window moves.
    ASSERT_FALSE(popup.isNull());
    ASSERT_TRUE(popup->isVisible());
    ASSERT_FALSE(popup->isActive());

    // The host already has activation, so the move is the change left to end the popup.
    host.setPosition(1250, 120);
    EXPECT_TRUE(processUntil([&] {
        drainDeferredDeletes();
        return popup.isNull();
    }));
}

} // namespace

namespace {

// Run under Xvfb only (a test of its own in CMake): X11 popups are override-redirect windows
// that the window manager never activates, unlike the offscreen platform's.
class PopupOnX11 : public ::testing::Test {
protected:
    // The platform is checked before the application is made. After a skip the test body does not
    // run but TearDown still does; app and host are then null, and resetting them has no effect.
    void SetUp() override
    {
        if (qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("xcb")) {
            GTEST_SKIP() << "needs an X server (run through xvfb-run)";
        }
        app = makeApplication<TestIWApplication>();
        host = std::make_unique<QWindow>();
        host->setGeometry(100, 100, 300, 200);
        host->show();
        host->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    }
    void TearDown() override
    {
        // The window goes before the application it depends on, the reverse of the order in SetUp.
        host.reset();
        app.reset();
    }

    SoftwareScene scene;
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app;
    WQmlViewFactory factory;
    std::unique_ptr<QWindow> host;
};

TEST_F(PopupOnX11, AnotherWindowTakingActivationDeletesThePopup)
{
    QPointer<WPopupQuickView> popup =
        factory.createQmlPopup(QStringLiteral("PopupView.qml"), host.get(), nullptr, false);
    ASSERT_TRUE(popup);
    popup->showAtRect(QRectF(200, 150, 40, 20), Qt::UpArrow);
    // The wait is for exposure, since a popup the window manager never activates could not be
    // waited for by activation. The pointer is tested first because the popup may be deleted while
    // events are processed.
    ASSERT_TRUE(processUntil([&] { return popup && popup->isExposed(); }));

    // The popup does not hold activation itself, so its end has to follow from this window taking
    // activation from the host.
    QWindow other;
    other.setGeometry(500, 100, 100, 100);
    other.show();
    other.requestActivate();
    EXPECT_TRUE(processUntil([&] {
        drainDeferredDeletes();
        return popup.isNull();
    }));
}

TEST_F(PopupOnX11, MovingTheAnchorWindowDeletesAnInactivePopup)
{
    QPointer<WPopupQuickView> popup =
        factory.createQmlPopup(QStringLiteral("PopupView.qml"), host.get(), nullptr, false);
    ASSERT_TRUE(popup);
    popup->showAtRect(QRectF(200, 150, 40, 20), Qt::UpArrow);
    ASSERT_TRUE(processUntil([&] { return popup && popup->isExposed(); }));
    // The behaviour under test applies to an inactive popup. If the popup did become active, the
    // precondition is missing, so the test is skipped and not failed.
    if (popup->isActive()) {
        GTEST_SKIP() << "this X server activated the popup";
    }
    host->setPosition(150, 120);
    EXPECT_TRUE(processUntil([&] {
        drainDeferredDeletes();
        return popup.isNull();
    }));
}

} // namespace

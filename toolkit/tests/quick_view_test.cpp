/*
 * Pins down how a WQuickView closes, hides, finds its controller and chooses its position, on a
 * simulated pair of screens of different sizes. Most tests make a view on the application's
 * engine, drive it with options, cursor moves or activation, and compare visibility, signals or
 * exact coordinates. Closing, activation and queued shows finish through the event loop, so a test
 * drains or processes events before it checks them. Views are held in Owned, which tests as false
 * once the view has been deleted, so deletion can be checked without touching a dead object.
 */
#include "ViewTestSupport.h"

#include "NativeEventFilter.h"
#include "WQmlController.h"
#include "WQmlEngine.h"
#include "WQuickView.h"
#include "WindowPlacement.h"

#include <QCursor>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QWidget>

#include <vector>

namespace {

// A controller QML can declare, to stand for pieces of a view that bring their own.
class TestController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(QString tag MEMBER mTag)

public:
    // QML creates registered types without arguments, so the parent needs a default.
    explicit TestController(QObject* parent = nullptr) : WQmlController(parent) {}
    // Bound straight to the QML property, so a fixture can label its controllers and a test can
    // tell which one was found.
    QString mTag;
};

// Must run before a source that imports FaceloomTest is loaded. The static local makes repeated
// calls register the type only once per process.
void registerTestTypes()
{
    static const bool registered = [] {
        qmlRegisterType<TestController>("FaceloomTest", 1, 0, "TestController");
        return true;
    }();
    (void)registered;
}

// Opens what the program's code may not call and counts the reactions wired to activation.
class ProbeView : public WQuickView {
public:
    using WQuickView::WQuickView;
    using WQuickView::findController;
    // receivers() is protected in QObject, so it takes a subclass to read it. It counts every
    // connection to the signal, so a QSignalSpy on activeChanged would raise the number.
    int activationReceivers() const { return receivers(SIGNAL(activeChanged())); }
};

class QuickViewTest : public ::testing::Test {
protected:
    WQmlEngine* engine() const { return app->getQmlEngine(); }
    QUrl fixture(const char* name) const { return QUrl(QStringLiteral("qrc:/Qml/") + QLatin1String(name)); }

    // Members are built in this order and destroyed in reverse: the scene, screens and settings
    // are ready before the application starts and remain until it has gone.
    SoftwareScene scene;
    // A 1920 x 1080 screen with a 1280 x 1024 one to its right.
    static inline const QRect kLeft{0, 0, 1920, 1080};
    // Covers x 1920 to 3199 and y 0 to 1023. It is 56 pixels shorter than its neighbour, so a
    // point such as (2000, 1050) lies on no screen.
    static inline const QRect kRight{1920, 0, 1280, 1024};
    ScreensOf screens{kLeft, kRight};
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app = makeApplication<TestIWApplication>();
};

// Sets just the two close options and leaves the others at their defaults.
ViewOptions options(bool deleteOnClose, bool ignoreCloseRequest)
{
    ViewOptions o;
    o.deleteOnClose = deleteOnClose;
    o.ignoreCloseRequest = ignoreCloseRequest;
    return o;
}

TEST_F(QuickViewTest, CloseRequestsFollowTheOptions)
{
    struct Case {
        const char* name;
        ViewOptions options;
        bool stillVisible;
        bool deleted;
    };
    // Ignoring wins over deleting: with both set, a close request emits the signal but the view
    // stays open and alive. The third row shows that deletion on close is the default.
    const std::vector<Case> cases = {
        {"ignore and delete: only the signal", options(true, true), true, false},
        {"ignore alone: only the signal", options(false, true), true, false},
        {"defaults: closed and deleted", ViewOptions(), false, true},
        {"keep on close: closed, still there", options(false, false), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owned<WQuickView> view(new WQuickView(engine(), nullptr, c.options));
        QSignalSpy aboutToClose(view.get(), &WQuickView::aboutToClose);
        view->show();

        const bool closed = view->close();
        // Deletion is deferred, so it has to be delivered before the pointer is tested. The spy
        // keeps its count even when the view is gone.
        drainDeferredDeletes();
        EXPECT_EQ(aboutToClose.count(), 1);
        EXPECT_EQ(static_cast<bool>(view), !c.deleted);
        if (view) {
            EXPECT_EQ(view->isVisible(), c.stillVisible);
            EXPECT_EQ(closed, !c.stillVisible) << "a refused close is not reported as done";
        }
    }
}

TEST_F(QuickViewTest, ShowingEmitsAboutToShow)
{
    Owned<WQuickView> view(new WQuickView(engine(), nullptr, ViewOptions()));
    QSignalSpy aboutToShow(view.get(), &WQuickView::aboutToShow);
    view->show();
    EXPECT_EQ(aboutToShow.count(), 1);
}

TEST_F(QuickViewTest, HideOnFocusLossAskedTwiceIsWiredOnce)
{
    // Declared before the view so that it outlives it, since the options hold a plain pointer to
    // it.
    QWindow anchor;
    Owned<ProbeView> view(new ProbeView(engine(), nullptr, ViewOptions()));
    EXPECT_EQ(view->activationReceivers(), 0) << "nothing is wired without hideOnFocusLoss";
    ViewOptions popup;
    popup.hideOnFocusLoss = true;
    popup.anchorWindow = &anchor;
    view->setViewOptions(popup);
    // A repeated call must not connect again, or one change of activation would trigger the
    // reaction twice.
    view->setViewOptions(popup);
    EXPECT_EQ(view->activationReceivers(), 1);
    view->setViewOptions(ViewOptions());
    EXPECT_EQ(view->activationReceivers(), 1) << "the wiring stays";
    EXPECT_FALSE(view->getViewOptions().hideOnFocusLoss);
}

TEST_F(QuickViewTest, APopupThatLosesActivationIsHiddenClosedAndDeleted)
{
    QWindow other;
    ViewOptions popup;
    popup.hideOnFocusLoss = true;
    Owned<WQuickView> view(new WQuickView(engine(), nullptr, popup));
    QSignalSpy aboutToClose(view.get(), &WQuickView::aboutToClose);
    view->show();
    view->requestActivate();
    // The popup has to be active first; otherwise showing the other window would take nothing away
    // from it.
    ASSERT_TRUE(processUntil([&] { return view->isActive(); }));

    other.show();
    other.requestActivate();
    // The options keep the default deleteOnClose, so losing activation ends in deletion and the
    // pointer turns null.
    ASSERT_TRUE(processUntil([&] { return !view; }));
    EXPECT_EQ(aboutToClose.count(), 1);
}

TEST_F(QuickViewTest, MovingTheAnchorHidesAnInactivePopup)
{
    QWindow anchor;
    anchor.show();
    ViewOptions keep;
    keep.deleteOnClose = false;
    Owned<WQuickView> view(new WQuickView(engine(), nullptr, keep));
    view->show();
    // The anchor takes the activation before hideOnFocusLoss is set. In the other order the popup
    // would already hide on losing activation, and the move would prove nothing.
    anchor.requestActivate();
    ASSERT_TRUE(processUntil([&] { return anchor.isActive(); }));
    ASSERT_TRUE(view->isVisible());

    keep.hideOnFocusLoss = true;
    keep.anchorWindow = &anchor;
    view->setViewOptions(keep);
    EXPECT_TRUE(view->isVisible()) << "setting the options alone changes nothing";
    anchor.setX(anchor.x() + 10);
    EXPECT_TRUE(processUntil([&] { return !view->isVisible(); }));
    // Gives a wrongly scheduled deletion the chance to happen before the view is checked for being
    // alive.
    drainDeferredDeletes();
    EXPECT_TRUE(view) << "without deleteOnClose the popup is only hidden";
}

TEST_F(QuickViewTest, FindControllerSkipsNamedControllersAndTakesTheUnnamedChild)
{
    // Needed before setSource(), as the QML file can only load once its TestController type is
    // known.
    registerTestTypes();
    Owned<ProbeView> view(new ProbeView(engine(), nullptr, ViewOptions()));
    view->setSource(fixture("ControllerChildren.qml"));
    ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();

    const QPointer<WQmlController> found = view->findController();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->property("tag").toString(), QStringLiteral("unnamed"));
    std::vector<WQmlController*> seen;
    view->callControllerCallback([&](WQmlController* controller) { seen.push_back(controller); });
    // The callback runs exactly once, for the same controller that findController() returns.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front(), found.data());
    // An empty function must be accepted without being called; invoking an empty std::function
    // would throw.
    view->callControllerCallback({});
}

TEST_F(QuickViewTest, WithoutRootObjectTheControllerAndSizeStepsDoNothing)
{
    Owned<ProbeView> view(new ProbeView(engine(), nullptr, ViewOptions()));
    // No source is set, so there is no root object to take a size from, and adjustViewSize() must
    // leave this size as it is.
    view->resize(50, 60);
    EXPECT_FALSE(view->findController());
    bool called = false;
    view->callControllerCallback([&](WQmlController*) { called = true; });
    EXPECT_FALSE(called);
    view->adjustViewSize();
    EXPECT_EQ(view->size(), QSize(50, 60));
}

TEST_F(QuickViewTest, ShowAtKeepsTheWindowOnItsScreenAndBelowAWidget)
{
    const QList<QScreen*> all = QGuiApplication::screens();
    ASSERT_EQ(all.size(), 2);
    ASSERT_EQ(all.at(0)->availableGeometry(), kLeft);

    Owned<WQuickView> view(new WQuickView(engine(), nullptr, ViewOptions()));
    view->resize(300, 200);
    // A 300-pixel window at x 1820 would reach 2120 and spill onto the second screen, so it is
    // moved back to 1920 - 300 = 1620; y already fits.
    view->showAt(QPoint(1820, 100));
    EXPECT_EQ(view->position(), QPoint(1620, 100)) << "flush with the right edge of its screen";
    EXPECT_TRUE(view->isVisible());

    view->hide();
    // Both axes are limited here: 3200 - 300 = 2900 and 1024 - 200 = 824.
    view->showAt(QPoint(3100, 900), all.at(1));
    EXPECT_EQ(view->screen(), all.at(1));
    EXPECT_EQ(view->position(), QPoint(2900, 824)) << "kept inside the screen it was given";

    view->hide();
    view->resize(200, 100);
    QWidget anchor;
    anchor.setGeometry(500, 300, 100, 40);
    view->showAt(&anchor, all.at(0));
    // The widget spans x 500 to 599 and y 300 to 339. QRect puts its centre at x 549, and half of
    // the view's 200 pixels taken off gives 449; y is the widget's last row.
    EXPECT_EQ(view->position(), QPoint(449, 339));
}

TEST_F(QuickViewTest, QueuedShowsWaitForTheNextEventLoopPassWhicheverConstructorMadeTheView)
{
    ViewOptions queued;
    queued.showQueued = true;
    Owned<WQuickView> factoryMade(new WQuickView(engine(), nullptr, queued));
    Owned<WQuickView> plain(new WQuickView());
    // This view gets its options after construction, while the other receives them in the
    // constructor; both must delay the show.
    plain->setViewOptions(queued);

    factoryMade->showAt(QPoint(10, 10));
    plain->dispatchShow();
    EXPECT_FALSE(factoryMade->isVisible());
    EXPECT_FALSE(plain->isVisible());
    drainPostedEvents();
    EXPECT_TRUE(factoryMade->isVisible());
    EXPECT_TRUE(plain->isVisible());
    EXPECT_EQ(factoryMade->position(), QPoint(10, 10));
}

TEST_F(QuickViewTest, ShowInCenterUsesTheScreenUnderTheCursor)
{
    Owned<WQuickView> view(new WQuickView(engine(), nullptr, ViewOptions()));
    // The odd height fixes the rounding. On the right-hand screen x is 1920 + (1280 - 300) / 2 =
    // 2410, and y is (1024 - 201) / 2 = 411.5, cut to 411.
    view->resize(300, 201);
    QCursor::setPos(QPoint(2000, 100));
    view->showInCenter();
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->position(), QPoint(2410, 411)) << "centred on the right-hand screen";
    EXPECT_FALSE(view->underMouse());

    view->hide();
    QCursor::setPos(QPoint(10, 10));
    view->showInCenter();
    EXPECT_EQ(view->position(), QPoint(810, 439));
    // The view covers x 810 to 1109 and y 439 to 639, with both ends included. The points test the
    // first and last pixel inside and one just past each side edge.
    for (const auto& [cursor, inside] : {std::pair{QPoint(810, 439), true}, std::pair{QPoint(1109, 639), true},
                                         std::pair{QPoint(1110, 639), false}, std::pair{QPoint(809, 500), false}}) {
        QCursor::setPos(cursor);
        EXPECT_EQ(view->underMouse(), inside) << cursor.x() << "," << cursor.y();
    }
}

// A dialog opens for the window it belongs to: on the screen that shows most of that window,
// centred on it and wholly inside the screen, whichever corner the owner stands in; the cursor
// plays no part.
TEST_F(QuickViewTest, ShowForOwnerOpensCentredOnTheOwnerWhollyOnItsScreen)
{
    const QList<QScreen*> all = QGuiApplication::screens();
    ASSERT_EQ(all.size(), 2);
    Owned<WQuickView> owner(new WQuickView(engine(), nullptr, ViewOptions()));
    owner->resize(1000, 700);
    Owned<WQuickView> dialog(new WQuickView(engine(), nullptr, ViewOptions()));
    dialog->resize(480, 260);
    QCursor::setPos(QPoint(10, 10));
    struct Case {
        const char* name;
        QPoint ownerAt;
        QScreen* screen;
        QPoint expected;
    };
    // In the first row the owner's centre is (2500, 450), and taking off half of 480 x 260 gives
    // (2260, 320). In the second, centring would give (2920, 1020), so the dialog is pulled back
    // to 3200 - 480 - 2 = 2718 and 1024 - 260 - 2 = 762, the 2 being the frame. In the last, 620
    // of the owner's 1000 columns are on the left screen, which therefore wins.
    const std::vector<Case> cases = {
        {"centred on an owner on the right-hand screen", {2000, 100}, all.at(1), {2260, 320}},
        {"owner half past the right-hand screen's bottom-right", {2900, 800}, all.at(1), {2718, 762}},
        {"owner half past the left-hand screen's top-left", {-700, -500}, all.at(0), {2, 2}},
        {"owner across both, mostly on the left", {1300, 300}, all.at(0), {1438, 520}},
    };
    owner->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner->setPosition(c.ownerAt);
        // Each case starts from a hidden dialog, so the position comes from a fresh show and not
        // from the previous case.
        dialog->hide();
        dialog->showForOwner(owner.get());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->screen(), c.screen);
        EXPECT_EQ(dialog->position(), c.expected);
        // Offscreen windows have a two-pixel frame: the frame, title bar and all, is on screen.
        EXPECT_TRUE(c.screen->availableGeometry().contains(dialog->frameGeometry()));
    }
}

// A popup wanted at a point opens on the screen under that point, wholly inside it, not on the
// screen its window happened to be made on.
TEST_F(QuickViewTest, APointPlacementTakesTheScreenUnderThePointAndStaysWhollyInsideIt)
{
    const QList<QScreen*> all = QGuiApplication::screens();
    ASSERT_EQ(all.size(), 2);
    const QSize popup(200, 150);
    struct Case {
        const char* name;
        QPoint point;
        QScreen* fallback;
        QScreen* screen;
        QPoint expected;
    };
    // The fallback in the first two rows is deliberately the wrong screen, to show that the one
    // under the point wins. For the 200 x 150 popup the limits on the right-hand screen are 3200 -
    // 200 = 3000 and 1024 - 150 = 874. The last row lands on the primary screen at x 0 and y 1080
    // - 150 = 930.
    const std::vector<Case> cases = {
        {"near the right-hand screen's bottom-right", {3150, 1000}, all.at(0), all.at(1), {3000, 874}},
        {"near the left-hand screen's right edge", {1850, 100}, all.at(1), all.at(0), {1720, 100}},
        {"under no screen: the one given", {2000, 1050}, all.at(1), all.at(1), {2000, 874}},
        {"under no screen, none given: the primary", {-50, 5000}, nullptr, all.at(0), {0, 930}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowPlacement::Spot spot = WindowPlacement::placeAtPoint(popup, c.point, c.fallback);
        EXPECT_EQ(spot.screen, c.screen);
        EXPECT_EQ(spot.position, c.expected);
    }
}

TEST_F(QuickViewTest, TheOwnerIsTheTransientParentElseTheFocusedWindowElseAVisibleOne)
{
    Owned<WQuickView> main(new WQuickView(engine(), nullptr, ViewOptions()));
    Owned<WQuickView> other(new WQuickView(engine(), nullptr, ViewOptions()));
    Owned<WQuickView> dialog(new WQuickView(engine(), nullptr, ViewOptions()));
    EXPECT_EQ(WindowPlacement::ownerFor(dialog.get()), nullptr) << "nothing shown";

    dialog->show();
    dialog->requestActivate();
    // Focus changes arrive through the event loop, so each activation is awaited before ownerFor()
    // is asked again.
    ASSERT_TRUE(processUntil([&] { return QGuiApplication::focusWindow() == dialog.get(); }));
    EXPECT_EQ(WindowPlacement::ownerFor(dialog.get()), nullptr) << "never the window itself";

    main->show();
    EXPECT_EQ(WindowPlacement::ownerFor(dialog.get()), main.get()) << "the visible window";
    other->show();
    other->requestActivate();
    ASSERT_TRUE(processUntil([&] { return QGuiApplication::focusWindow() == other.get(); }));
    EXPECT_EQ(WindowPlacement::ownerFor(dialog.get()), other.get()) << "the focused window";

    // A popup opened from the main window, focused: what it opens belongs to the main window.
    Owned<WQuickView> popup(new WQuickView(engine(), nullptr, ViewOptions()));
    popup->setFlags(Qt::Popup | Qt::FramelessWindowHint);
    popup->setTransientParent(main.get());
    popup->show();
    popup->requestActivate();
    ASSERT_TRUE(processUntil([&] { return QGuiApplication::focusWindow() == popup.get(); }));
    // The focused popup is not returned itself; its transient parent is. A null window, which has
    // no parent of its own to consult, gets the same answer.
    EXPECT_EQ(WindowPlacement::ownerFor(dialog.get()), main.get());
    EXPECT_EQ(WindowPlacement::ownerFor(nullptr), main.get());

    popup->hide();
    // The main window has the focus while the dialog's transient parent is the other one, so the
    // two rules disagree and the result shows which comes first.
    dialog->setTransientParent(other.get());
    main->requestActivate();
    ASSERT_TRUE(processUntil([&] { return QGuiApplication::focusWindow() == main.get(); }));
    EXPECT_EQ(WindowPlacement::ownerFor(dialog.get()), other.get()) << "the transient parent first";
    dialog->setTransientParent(nullptr);
}

TEST_F(QuickViewTest, TheNativeHandlerRunsBeforeTheShowAndCanBeRemoved)
{
    struct CountingHandler : WQAbstractNativeEventFilter {
        bool nativeEventFilter(const QByteArray&, void*, qintptr*) override { return true; }
        void handleShowEvent(QShowEvent*, QPointer<QWindow> window) override
        {
            ++shows;
            shownWindow = window;
        }
        int shows = 0;
        QPointer<QWindow> shownWindow;
    };
    // The test keeps its own share of the handler, so the count can still be read after the view
    // has let go of it.
    auto handler = std::make_shared<CountingHandler>();
    Owned<WQuickView> view(new WQuickView(engine(), nullptr, ViewOptions()));
    view->setCustomNativeHandler(handler);
    view->show();
    EXPECT_EQ(handler->shows, 1);
    EXPECT_EQ(handler->shownWindow, view.get());

    view->hide();
    // Passing null removes the handler, so the second show must leave the count at 1.
    view->setCustomNativeHandler(nullptr);
    view->show();
    EXPECT_EQ(handler->shows, 1);
}

} // namespace

#include "quick_view_test.moc"

/*
 * Checks how keyboard focus passes between a QML scene and the widgets around it when the scene
 * holds a marker item, `breakQmlFocus`. The fixture builds the widget from FocusBreak.qml, and
 * most tests send it focus and key events directly, then read which item has the active focus. The
 * expectations place the marker between `first` and `last`: Tab from the one and Backtab from the
 * other both meet it. Meeting it is remembered by the widget, and later focus-in events are judged
 * against that memory.
 */
#include "ViewTestSupport.h"

#include "WCustomAccessibleQuickWidget.h"
#include "WQmlViewFactory.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QQuickItem>
#include <QSignalSpy>

namespace {

// A QML widget between two line edits, as a widget window lays it out. Qt's render control, under
// every QML widget, keeps state that does not survive its application: run these one test per
// process (as ctest does), not several in one run of the program.
class AccessibleWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto* layout = new QHBoxLayout(&top);
        before = new QLineEdit(&top);
        layout->addWidget(before);
        // Added between the two line edits because the tests expect Tab to leave the scene for
        // `after`. A failed assertion in SetUp keeps the test body from running with a null widget
        // or root.
        widget = factory.createCustomAccessibleQmlWidget(QStringLiteral("FocusBreak.qml"), &top, nullptr);
        ASSERT_TRUE(widget);
        ASSERT_NE(widget->rootObject(), nullptr);
        layout->addWidget(widget);
        after = new QLineEdit(&top);
        layout->addWidget(after);
    }

    QQuickItem* item(const char* name) const
    {
        return widget->rootObject()->findChild<QQuickItem*>(QLatin1String(name));
    }
    QString focusedItem() const
    {
        QQuickItem* active = widget->quickWindow()->activeFocusItem();
        return active != nullptr ? active->objectName() : QString();
    }
    // Delivers the event straight to the widget, so its handler runs without the window being
    // shown or active.
    void focusIn(Qt::FocusReason reason)
    {
        QFocusEvent event(QEvent::FocusIn, reason);
        QCoreApplication::sendEvent(widget, &event);
    }
    void press(Qt::Key key)
    {
        QKeyEvent event(QEvent::KeyPress, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }

    // The order of these members matters: the scene graph choice and the settings folder must be
    // in place before the application is made, and the widgets need a living application.
    // Destruction runs in reverse, so `top` and its children go before it.
    SoftwareScene scene;
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app = makeApplication<TestIWApplication>();
    WQmlViewFactory factory;
    QWidget top;
    QLineEdit* before = nullptr;
    QPointer<WCustomAccessibleQuickWidget> widget;
    QLineEdit* after = nullptr;
};

TEST_F(AccessibleWidgetTest, TabAndShiftTabStopAtTheMarkerAndLeaveTheSceneAsItWas)
{
    focusIn(Qt::OtherFocusReason);
    ASSERT_EQ(focusedItem(), QStringLiteral("first"));

    press(Qt::Key_Tab);
    EXPECT_EQ(focusedItem(), QStringLiteral("first")) << "the scene does not move onto the marker";

    // Puts the focus on the far side of the marker, so that Backtab meets it from there.
    item("last")->forceActiveFocus();
    press(Qt::Key_Backtab);
    EXPECT_EQ(focusedItem(), QStringLiteral("last"));

    press(Qt::Key_Tab);
    EXPECT_EQ(focusedItem(), QStringLiteral("first")) << "away from the marker the scene handles Tab: it wraps";
}

TEST_F(AccessibleWidgetTest, TheKeyThatMeetsTheMarkerGoesOnToTheWidgetFocusChain)
{
    top.show();
    top.activateWindow();
    // A widget reports hasFocus() only in the active window, so unlike the tests with sent focus
    // events this one needs real activation first.
    ASSERT_TRUE(processUntil([&] { return top.isActiveWindow(); }));
    widget->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(widget->hasFocus());
    ASSERT_EQ(focusedItem(), QStringLiteral("first"));

    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(widget, &tab);
    EXPECT_TRUE(after->hasFocus()) << "the line edit after the scene has the focus now";
    // The scene lost the active focus with the widget but still has its focus on the first item.
    EXPECT_TRUE(item("first")->hasFocus());
    EXPECT_FALSE(item("breakQmlFocus")->hasFocus());
}

TEST_F(AccessibleWidgetTest, FocusComingBackResumesBeforeTheMarkerOnBacktabAndAfterItOtherwise)
{
    focusIn(Qt::OtherFocusReason);
    press(Qt::Key_Tab); // meets the marker: remembered

    struct Case {
        Qt::FocusReason reason;
        const char* expected;
    };
    for (const Case& c : {Case{Qt::BacktabFocusReason, "first"}, Case{Qt::TabFocusReason, "last"},
                          Case{Qt::MouseFocusReason, "last"}, Case{Qt::ActiveWindowFocusReason, "last"}}) {
        SCOPED_TRACE(c.reason);
        // Moves the focus off the previous result. Three cases in a row expect `last`, and without
        // this step a focus-in that did nothing would still pass.
        item("breakQmlFocus")->forceActiveFocus();
        focusIn(c.reason);
        EXPECT_EQ(focusedItem(), QLatin1String(c.expected));
    }
}

TEST_F(AccessibleWidgetTest, WithoutARememberedMarkerFocusStaysWhereTheSceneHadIt)
{
    focusIn(Qt::OtherFocusReason);
    item("last")->forceActiveFocus();
    // With a remembered marker this reason would lead to `first`, as the previous test shows; no
    // key has met the marker here, so the focus must not move.
    focusIn(Qt::BacktabFocusReason);
    EXPECT_EQ(focusedItem(), QStringLiteral("last"));
}

TEST_F(AccessibleWidgetTest, WithoutIdsTheInnerWindowTakesTheFocusOntoItsFirstItem)
{
    QPointer<WCustomAccessibleQuickWidget> plain =
        factory.createCustomAccessibleQmlWidget(QStringLiteral("NoIds.qml"), &top, nullptr);
    ASSERT_TRUE(plain);
    auto* only = plain->rootObject()->findChild<QQuickItem*>(QStringLiteral("plain"));
    ASSERT_NE(only, nullptr);
    // Built here because the fixture's helper sends only to its own widget.
    QFocusEvent event(QEvent::FocusIn, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(plain, &event);
    EXPECT_TRUE(only->hasActiveFocus()) << "the scene moved on to its first item";
}

TEST_F(AccessibleWidgetTest, FocusFromAnotherWindowIsCheckedAgainOncePerChangeOneLoopPassLater)
{
    // Without a native window windowHandle() is null, and the check below would compare null with
    // null when no window has the focus.
    top.winId(); // a native window that is not the focus window
    ASSERT_NE(QGuiApplication::focusWindow(), top.windowHandle());
    focusIn(Qt::OtherFocusReason);
    press(Qt::Key_Tab); // remembers the marker
    // Starts from `first` so that the repeated focus-in step shows itself by moving to `last`.
    item("first")->forceActiveFocus();

    QSignalSpy aboutToChange(widget.data(), &WCustomAccessibleQuickWidget::focusAboutToChange);
    QFocusEvent change(QEvent::FocusAboutToChange, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(widget, &change);
    EXPECT_EQ(aboutToChange.count(), 1);
    EXPECT_EQ(focusedItem(), QStringLiteral("first")) << "nothing runs before the next pass";
    drainPostedEvents();
    EXPECT_EQ(focusedItem(), QStringLiteral("last")) << "the focus-in step ran again as for an activated window";

    // Returns to `first` and drains again: a second queued check would move the focus to `last`
    // once more.
    item("first")->forceActiveFocus();
    drainPostedEvents();
    EXPECT_EQ(focusedItem(), QStringLiteral("first")) << "once: nothing is left queued";

    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(widget, &out);
    QCoreApplication::sendEvent(widget, &change);
    drainPostedEvents();
    EXPECT_EQ(aboutToChange.count(), 1) << "after focus-out there is nothing to check again";
    // Asks for the item's own focus, because after focus-out the scene need not have an active
    // focus item.
    EXPECT_TRUE(item("first")->hasFocus());
    EXPECT_FALSE(item("last")->hasFocus());
}

} // namespace

/*
 * Exercises from C++ the helpers that QML uses for key texts, the clipboard, tooltips, popup
 * hiding and logging. The clipboard, the cursor and the tooltip are global to the process, so a
 * test sets the ones it depends on before it judges a result. Changes that arrive through the
 * event loop are awaited with eventuallyWithEvents(), while deferred deletions are delivered by
 * hand so that a test can look at the state just before and just after them.
 */
#include "ToolkitTestSupport.h"

#include "QmlUtils.h"

#include "testing/Eventually.h"

#include <QClipboard>
#include <QMimeData>
#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

namespace {

using testing_support::eventually;

// No event loop runs in a test body, so each poll first processes events; without that, timers
// would not fire and the condition could not change.
bool eventuallyWithEvents(const std::function<bool()>& condition)
{
    return eventually([&] {
        QCoreApplication::processEvents();
        return condition();
    });
}

class QmlUtilities : public ::testing::Test {
protected:
    SettingsFolder mSettings;
    std::unique_ptr<TestIWApplication> mApp = makeApplication<TestIWApplication>();
};

TEST_F(QmlUtilities, KeySequenceTexts)
{
    // A lone A and a modifier pressed by itself give no text, and a function key is shown without
    // its modifier. The plus key's text equals "Alt++" with each plus padded by a space on both
    // sides, hence the double space in the middle.
    const struct {
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        const char* text;
    } cases[] = {
        {Qt::ControlModifier, Qt::Key_A, "Ctrl + A"},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_A, "Ctrl + Shift + A"},
        {Qt::NoModifier, Qt::Key_A, ""},
        {Qt::ShiftModifier, Qt::Key_Shift, ""},
        {Qt::ControlModifier, Qt::Key_Control, ""},
        {Qt::ControlModifier, Qt::Key_F4, "F4"},
        {Qt::NoModifier, Qt::Key_F12, "F12"},
        {Qt::ControlModifier, Qt::Key_Print, "Ctrl + PrtScn"},
        {Qt::AltModifier, Qt::Key_Plus, "Alt +  + "},
    };
    QmlUtils utils;
    for (const auto& c : cases) {
        EXPECT_EQ(utils.getKeySequence(c.modifiers, c.key), QString::fromLatin1(c.text)) << c.text;
    }
}

TEST_F(QmlUtilities, PasteTurnsHtmlIntoPlainTextByOption)
{
    QmlUtils utils;
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard);
    // Stored as plain text that happens to contain tags, not as HTML data. The first three pastes
    // read this same content, so they also show that pasting does not alter the clipboard.
    clipboard->setText(QStringLiteral("<p>first</p><p>second</p>"));
    using Out = QmlUtils::PasteOutput;
    using Mode = QmlUtils::ClipboardMode;
    EXPECT_EQ(utils.pasteFromClipboard(Out::PlainTextNoLineBreaks), QStringLiteral("firstsecond"));
    EXPECT_EQ(utils.pasteFromClipboard(Out::PlainText), QStringLiteral("first\nsecond"));
    EXPECT_EQ(utils.pasteFromClipboard(Out::RichText), QStringLiteral("<p>first</p><p>second</p>"));
    // The offscreen platform, like many, has no selection clipboard.
    ASSERT_FALSE(clipboard->supportsSelection());
    EXPECT_EQ(utils.pasteFromClipboard(Out::PlainText, Mode::Selection), QString());

    utils.copyRichText(QStringLiteral("<b>bold</b>"));
    EXPECT_EQ(clipboard->text(), QStringLiteral("<b>bold</b>"));
    // The markup is copied as literal text, with no HTML format beside it.
    EXPECT_FALSE(clipboard->mimeData()->hasHtml());
    // An empty string leaves the clipboard alone, so the earlier copy is still there.
    utils.copyRichText(QString());
    EXPECT_EQ(clipboard->text(), QStringLiteral("<b>bold</b>"));
}

// A window with one 40x20 item at (10, 10).
class ItemWindow {
public:
    ItemWindow()
    {
        mWindow.setGeometry(100, 100, 200, 100);
        // This sets only the visual parent. The item remains a member of this class and is not
        // deleted by the window.
        mItem.setParentItem(mWindow.contentItem());
        mItem.setPosition(QPointF(10, 10));
        mItem.setSize(QSizeF(40, 20));
        mWindow.show();
    }
    QQuickItem& item() { return mItem; }

private:
    QQuickWindow mWindow;
    QQuickItem mItem;
};

TEST_F(QmlUtilities, TooltipFollowsThePointerOverTheItemAndItsCentreOtherwise)
{
    ItemWindow window;
    const QPoint topLeft = window.item().mapToGlobal(QPointF(0, 0)).toPoint();
    QCursor::setPos(topLeft + QPoint(5, 5));
    ASSERT_EQ(QCursor::pos(), topLeft + QPoint(5, 5)) << "the platform moves no pointer";
    EXPECT_EQ(ToolTipUtils::anchorFor(window.item()), topLeft + QPoint(5, 5));
    // 100 pixels to the right is outside the 40-pixel width, so the anchor falls back to the
    // centre. QRect's centre rounds down: for a top left of (110, 110) it is (129, 119).
    QCursor::setPos(topLeft + QPoint(100, 5));
    EXPECT_EQ(ToolTipUtils::anchorFor(window.item()), QRect(topLeft, QSize(40, 20)).center());
}

TEST_F(QmlUtilities, TooltipShowsOnlyForAVisibleItemWithText)
{
    ItemWindow window;
    ToolTipUtils tips;
    tips.tooltip(true, QStringLiteral("hello"), &window.item());
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("hello")));

    // Zero opacity counts as not visible here, although QQuickItem keeps opacity and its visible
    // flag apart.
    window.item().setOpacity(0);
    tips.tooltip(true, QStringLiteral("hello"), &window.item());
    EXPECT_TRUE(eventuallyWithEvents([] { return !QToolTip::isVisible(); }));

    tips.tooltip(true, QStringLiteral("at a point"), QPoint(5, 5));
    ASSERT_TRUE(QToolTip::isVisible());
    // An empty text hides the tooltip even though show is true. QToolTip may hide with a delay, so
    // the result is polled.
    tips.tooltip(true, QString(), QPoint(5, 5));
    EXPECT_TRUE(eventuallyWithEvents([] { return !QToolTip::isVisible(); }));
}

// Adds a shown popup covering x 300 to 399 and y 300 to 349. mUtils is declared after mPopup and
// so is destroyed first, while the window it points to still exists.
class PopupWindow : public QmlUtilities {
protected:
    PopupWindow()
    {
        mPopup.setGeometry(300, 300, 100, 50);
        mPopup.show();
        mUtils.setPopupWindow(&mPopup);
    }
    QWindow mPopup;
    QmlUtils mUtils;
};

TEST_F(PopupWindow, APlainHideLeavesThePopupUnderThePointerAndForceClosesIt)
{
    // Inside the popup, which is what holds back the plain hide; the second argument of the later
    // call overrides that.
    QCursor::setPos(QPoint(320, 320));
    mUtils.hidePopupView();
    EXPECT_TRUE(mPopup.isVisible());
    mUtils.hidePopupView(false, true);
    EXPECT_FALSE(mPopup.isVisible());
}

TEST_F(PopupWindow, DelayedHidesKeepOneTimerAndCloseWhenItFires)
{
    EXPECT_EQ(mUtils.hideDelay(), 500);
    mUtils.setHideDelay(20);
    // Outside the popup, so the pointer does not keep it open when the timer fires.
    QCursor::setPos(QPoint(10, 10));

    mUtils.hidePopupView(true);
    QPointer<QTimer> first = mUtils.pendingHideTimer();
    mUtils.hidePopupView(true);
    QPointer<QTimer> second = mUtils.pendingHideTimer();
    // The replaced timer still exists here because its deletion is deferred, which also guarantees
    // that the two addresses differ.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->interval(), 20);
    // Delivers only the deferred deletions. Timers do not fire during this call, so the second one
    // must still be running and the popup still shown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second->isActive());
    EXPECT_TRUE(mPopup.isVisible());

    EXPECT_TRUE(eventuallyWithEvents([&] { return !mPopup.isVisible(); }));
    EXPECT_EQ(mUtils.pendingHideTimer(), nullptr);
}

TEST_F(PopupWindow, ACancelledHideNeverCloses)
{
    QCursor::setPos(QPoint(10, 10));
    mUtils.hidePopupView(true);
    QPointer<QTimer> timer = mUtils.pendingHideTimer();
    mUtils.cancelHidePopupTimer();
    EXPECT_EQ(mUtils.pendingHideTimer(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(timer) << "gone, so its timeout can no longer close anything";
    EXPECT_TRUE(mPopup.isVisible());
}

TEST_F(PopupWindow, WithoutAWindowHidingDoesNothing)
{
    QmlUtils utils;
    utils.hidePopupView(false, true);
    // Drops the popup set by the fixture, so even a forced hide must leave it visible.
    mUtils.setPopupWindow(nullptr);
    mUtils.hidePopupView(false, true);
    EXPECT_TRUE(mPopup.isVisible());
}

TEST_F(QmlUtilities, LoggerWritesQuotedTextAtItsLevel)
{
    MessageCapture messages;
    Logger logger;
    logger.info(QStringLiteral("ready"));
    // QDebug puts quotes around a QString and a space after the "qml: " prefix, which explains the
    // two spaces.
    EXPECT_EQ(messages.infos(), (std::vector<QString>{QStringLiteral("qml:  \"ready\"")}));
    logger.debug(QStringLiteral("d"));
    EXPECT_EQ(messages.debugs(), (std::vector<QString>{QStringLiteral("qml:  \"d\"")}));
}

} // namespace

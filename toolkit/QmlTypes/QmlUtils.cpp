/*
 * Implements the helper singletons that QML calls for popups, clipboard, shortcut texts, tooltips
 * and logging, mostly by handing over to Qt's own services. Hiding a popup is the part with state:
 * a delayed hide starts a one-shot timer that calls hidePopupView again without the delay, and
 * every new request first drops the pending one. The tooltip overloads all end in either
 * showToolTip or hideTooltip.
 */
#include "QmlUtils.h"

#include "FontUtils.h"
#include "IWApplication.h"

#include <QAccessible>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMimeData>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <array>

namespace {

const std::array<Qt::Key, 12> kStandaloneKeys = {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4,  Qt::Key_F5,  Qt::Key_F6,
                                                 Qt::Key_F7, Qt::Key_F8, Qt::Key_F9, Qt::Key_F10, Qt::Key_F11, Qt::Key_F12};
const std::array<Qt::Key, 4> kModifierKeys = {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Meta};

template <size_t N>
bool contains(const std::array<Qt::Key, N>& keys, Qt::Key key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// A toolkit application may turn animations off; a bare IWApplication answers false itself.
bool animationsDisabled()
{
    // Asked once, at the first call, and kept for the rest of the process; a later change in the
    // application is not noticed.
    static const bool disabled = [] {
        const auto* application = qobject_cast<IWApplication*>(QCoreApplication::instance());
        return application && application->animationsDisabled();
    }();
    return disabled;
}

void showToolTip(const QString& text, const QPoint& point, bool wrap)
{
    // No widget and an empty rectangle: the tooltip is not tied to an area that hides it when the
    // pointer leaves.
    QToolTip::showText(point, FontUtils::toHtml(text, FontUtils::SupportedFontFamily::SegoeUIWithEmoji, wrap), nullptr, QRect());
}

} // namespace

QmlUtils::QmlUtils(QObject* parent) : QObject(parent) {}

QmlUtils::~QmlUtils()
{
    // The timer is created without a parent, so a pending one has to be deleted here.
    delete mHideTimer;
}

bool QmlUtils::supportsLayers() const
{
    return QQuickWindow::sceneGraphBackend() != QLatin1String("software");
}

void QmlUtils::sayAccessible(QQuickItem* item)
{
    if (!item) {
        return;
    }
    // Reports focus on the item to assistive tools without moving the keyboard focus.
    QAccessibleEvent event(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void QmlUtils::setPopupWindow(QWindow* window)
{
    mPopupWindow = window;
}

void QmlUtils::hidePopupView(bool delay, bool force)
{
    // Keeps at most one hide pending, and lets an immediate hide replace a delayed one. When the
    // timeout itself makes this call, it also clears the timer that has just fired.
    cancelHidePopupTimer();
    // With animations off the delay is skipped and the hide happens within this call.
    if (delay && !animationsDisabled()) {
        mHideTimer = new QTimer();
        mHideTimer->setSingleShot(true);
        mHideTimer->setInterval(mHideDelay);
        // The pointer is tested when the timer fires, not when the hide was requested: with the
        // default 500 ms, a pointer back over the window by then keeps it open unless force is
        // set. Passing false for the delay keeps the timer from starting another one.
        connect(mHideTimer, &QTimer::timeout, this, [this, force] { hidePopupView(false, force); });
        mHideTimer->start();
        return;
    }
    // The guarded pointer is also null once the window has been destroyed.
    if (!mPopupWindow) {
        return;
    }
    if (!force && mPopupWindow->frameGeometry().contains(QCursor::pos())) {
        return;
    }
    mPopupWindow->close();
}

void QmlUtils::cancelHidePopupTimer()
{
    if (!mHideTimer) {
        return;
    }
    // Stopped at once, because until the deferred deletion runs the timer could still fire.
    mHideTimer->stop();
    // Deferred: the timer may be the one whose timeout is running this very call.
    mHideTimer->deleteLater();
    mHideTimer = nullptr;
}

void QmlUtils::setHideDelay(int milliseconds)
{
    if (milliseconds == mHideDelay) {
        return;
    }
    // A hide already pending keeps the interval it started with.
    mHideDelay = milliseconds;
    emit hideDelayChanged();
}

QString QmlUtils::pasteFromClipboard(PasteOutput option, ClipboardMode clipboardMode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    QClipboard::Mode mode = QClipboard::Clipboard;
    if (clipboardMode == ClipboardMode::Selection) {
        mode = QClipboard::Selection;
    } else if (clipboardMode == ClipboardMode::FindBuffer) {
        mode = QClipboard::FindBuffer;
    }
    if (!clipboard || (mode == QClipboard::Selection && !clipboard->supportsSelection())) {
        return {};
    }
    if (option != PasteOutput::PlainText && option != PasteOutput::PlainTextNoLineBreaks) {
        return clipboard->text(mode);
    }
    // Reading the text as HTML drops the tags and decodes entities. Line breaks in the source
    // count as mere white space; those in the result come from paragraphs and explicit breaks.
    QTextDocument document;
    document.setHtml(clipboard->text(mode));
    QString text = document.toPlainText();
    if (option == PasteOutput::PlainTextNoLineBreaks) {
        // Nothing takes the place of a break: paragraphs "ab" and "cd" become "abcd".
        text.remove(QLatin1Char('\n'));
    }
    return text;
}

void QmlUtils::copyRichText(const QString& richText)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard || richText.isEmpty()) {
        return;
    }
    // The clipboard takes ownership of this object. The markup is stored as plain text, which is
    // what pasteFromClipboard reads.
    auto* data = new QMimeData();
    data->setText(richText);
    clipboard->setMimeData(data, QClipboard::Clipboard);
}

QString QmlUtils::getKeySequence(Qt::KeyboardModifiers modifiers, Qt::Key key) const
{
    // Tested before the modifiers, so Ctrl with F5 gives "F5".
    if (contains(kStandaloneKeys, key)) {
        return QKeySequence(key).toString(QKeySequence::PortableText);
    }
    if (modifiers == Qt::NoModifier || contains(kModifierKeys, key)) {
        return {};
    }
    // Portable text is the same in every language. Ctrl with Print goes from "Ctrl+Print" over
    // "Ctrl+PrtScn" to "Ctrl + PrtScn".
    QString text = QKeySequence(QKeyCombination(modifiers, key)).toString(QKeySequence::PortableText);
    text.replace(QStringLiteral("Print"), QStringLiteral("PrtScn"));
    text.replace(QStringLiteral("+"), QStringLiteral(" + "));
    return text;
}

ToolTipUtils::ToolTipUtils(QObject* parent) : QObject(parent) {}

void ToolTipUtils::tooltip(bool show, const QString& text, const QPoint& location) const
{
    if (!show || text.isEmpty()) {
        hideTooltip();
        return;
    }
    showToolTip(text, location, true);
}

void ToolTipUtils::tooltip(bool show, const QString& text, QQuickItem* item, bool isWordWrappedEnabled) const
{
    // opacity() is the item's own value and does not include that of its parents.
    if (!show || !item || text.isEmpty() || !(item->opacity() > 0)) {
        hideTooltip();
        return;
    }
    showToolTip(text, anchorFor(*item), isWordWrappedEnabled);
}

void ToolTipUtils::tooltip(bool show, const QString& text, QQuickItem* item) const
{
    tooltip(show, text, item, true);
}

void ToolTipUtils::hideTooltip() const
{
    QToolTip::hideText();
}

QPoint ToolTipUtils::anchorFor(const QQuickItem& item)
{
    // An item of 40 by 20 at global (100, 50) covers x 100 to 139 and y 50 to 69. A pointer at
    // (110, 60) is returned as it is; one outside gives the centre, (119, 59).
    const QRect rect(item.mapToGlobal(QPointF(0, 0)).toPoint(), QSizeF(item.width(), item.height()).toSize());
    const QPoint cursor = QCursor::pos();
    return rect.contains(cursor) ? cursor : rect.center();
}

void Logger::info(const QString& log) const
{
    // A logger built without arguments carries no C++ source position, so the prefix is what marks
    // the message as coming from QML. Streaming a QString puts it in quotes.
    QMessageLogger().info() << "qml: " << log;
}

void Logger::debug(const QString& log) const
{
    QMessageLogger().debug() << "qml: " << log;
}

void Logger::error(const QString& log) const
{
    QMessageLogger().critical() << "qml: " << log;
}

#pragma once

#include "FaceloomExport.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWindow>

class QQuickItem;
class QTimer;

// What QML lacks: the clipboard, shortcut texts, screen-reader announcements, a test for the
// software renderer, and closing the popup window that shows a popup list. One per QML engine
// ("Utils"); GUI thread only.
class FACELOOM_EXPORT QmlUtils : public QObject {
    Q_OBJECT
    // How long a delayed hide gives the pointer to come back.
    Q_PROPERTY(int hideDelay READ hideDelay WRITE setHideDelay NOTIFY hideDelayChanged)

public:
    enum class PasteOutput { PlainText = 0, PlainTextNoLineBreaks = 1, RichText = 2 };
    Q_ENUM(PasteOutput)
    enum class ClipboardMode { Clipboard = 0, Selection = 1, FindBuffer = 2, LastMode = FindBuffer };
    Q_ENUM(ClipboardMode)

    explicit QmlUtils(QObject* parent = nullptr);
    ~QmlUtils() override;

    Q_INVOKABLE bool supportsLayers() const;
    Q_INVOKABLE void sayAccessible(QQuickItem* item);

    // The popup list hands over the window that shows it when it opens, so that hidePopupView
    // has something to close.
    Q_INVOKABLE void setPopupWindow(QWindow* window);
    QWindow* popupWindow() const { return mPopupWindow.data(); }

    // A plain hide leaves the window open while the pointer is over it; force closes it anyway.
    Q_INVOKABLE void hidePopupView(bool delay = false, bool force = false);
    Q_INVOKABLE void cancelHidePopupTimer();
    // The timer of the pending delayed hide, or null.
    QTimer* pendingHideTimer() const { return mHideTimer; }

    Q_INVOKABLE QString pasteFromClipboard(PasteOutput option, ClipboardMode clipboardMode = ClipboardMode::Clipboard);
    Q_INVOKABLE void copyRichText(const QString& richText);
    // "Ctrl + Shift + A"; a function key alone whatever the modifiers; empty for a lone modifier or
    // a key without one.
    Q_INVOKABLE QString getKeySequence(Qt::KeyboardModifiers modifiers, Qt::Key key) const;

    int hideDelay() const { return mHideDelay; }
    void setHideDelay(int milliseconds);

signals:
    void hideDelayChanged();

private:
    QPointer<QWindow> mPopupWindow;
    QTimer* mHideTimer = nullptr;
    int mHideDelay = 500;
};

// Native tooltips for QML items ("ToolTipUtils").
class FACELOOM_EXPORT ToolTipUtils : public QObject {
    Q_OBJECT

public:
    explicit ToolTipUtils(QObject* parent = nullptr);

    Q_INVOKABLE void tooltip(bool show, const QString& text, const QPoint& location) const;
    Q_INVOKABLE void tooltip(bool show, const QString& text, QQuickItem* item, bool isWordWrappedEnabled) const;
    Q_INVOKABLE void tooltip(bool show, const QString& text, QQuickItem* item) const;
    Q_INVOKABLE void hideTooltip() const;

    // Where a tooltip for the item appears: the pointer when it is over the item, else the
    // item's centre, in global coordinates.
    static QPoint anchorFor(const QQuickItem& item);
};

// Shared sizes of the toolkit's QML ("UiConstants").
class FACELOOM_EXPORT UiConstants : public QObject {
    Q_OBJECT
    Q_PROPERTY(int ScrollbarSize READ scrollbarSize CONSTANT)

public:
    UiConstants() = default;
    int scrollbarSize() const { return 16; }
};

// QML's log output ("Logger"): Qt's message log at info, debug and critical.
class FACELOOM_EXPORT Logger : public QObject {
    Q_OBJECT

public:
    Logger() = default;
    Q_INVOKABLE void info(const QString& log) const;
    Q_INVOKABLE void debug(const QString& log) const;
    Q_INVOKABLE void error(const QString& log) const;
};

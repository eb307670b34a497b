#pragma once

#include "FaceloomExport.h"
#include "WQuickWidget.h"

#include <QPointer>
#include <QString>

#include <utility>

class QQuickItem;

// A QML widget that takes part in the widget focus chain for keyboard users: the QML item with the
// id "breakQmlFocus" is where Tab leaves the QML scene for the next widget, and focus coming back
// resumes next to that item (before it when it comes back by Shift+Tab).
class FACELOOM_EXPORT WCustomAccessibleQuickWidget : public WQuickWidget {
    Q_OBJECT

public:
    explicit WCustomAccessibleQuickWidget(QWidget* parent = nullptr);
    WCustomAccessibleQuickWidget(WQmlEngine* engine, QWidget* parent);
    ~WCustomAccessibleQuickWidget() override;

signals:
    void focusAboutToChange();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool event(QEvent* event) override;

    QString getActiveFocusItem() const;
    std::pair<QString, QQuickItem*> getNextFocusItem(bool forward) const;
    QPointer<QWindow> getWindowHandle() const;

private slots:
    void onFocusAboutToChange();

private:
    void wireFocusRecheck();

    // Focus came in while another window of the application had the focus; a later change of focus
    // runs the focus-in step again once that window has settled.
    bool mFocusFromOtherWindow = false;
    QPointer<QQuickItem> mBreakFocusItem;
};

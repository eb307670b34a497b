#pragma once

#include "FaceloomExport.h"

#include <QPointer>
#include <QQuickView>

#include <functional>
#include <memory>

class QScreen;
class QWidget;
class WQAbstractNativeEventFilter;
class WQmlController;
class WQmlEngine;

// How a view reacts to close requests and to losing focus.
struct ViewOptions {
    // showAt shows through dispatchShow (next event-loop pass) instead of at once.
    bool showQueued = false;
    // Losing activation while visible hides the window (and closes it with deleteOnClose).
    bool hideOnFocusLoss = false;
    // A close that goes through deletes the window later.
    bool deleteOnClose = true;
    // A close request only emits aboutToClose; the window stays.
    bool ignoreCloseRequest = false;
    // The content item takes focus when the loaded window becomes active.
    bool focusContentOnActivate = false;
    // With hideOnFocusLoss, moving this window counts as a loss of focus as well.
    QPointer<QWindow> anchorWindow;
};

// The toolkit's top-level QML window: main window, dialogs and popups.
class FACELOOM_EXPORT WQuickView : public QQuickView {
    Q_OBJECT

public:
    explicit WQuickView(QWindow* parent = nullptr);
    WQuickView(WQmlEngine* engine, QWindow* parent, const ViewOptions& options);
    ~WQuickView() override;

    // The reactions to focus loss are wired on the first call that asks for them and stay wired,
    // also when later options no longer ask for them (onActiveChanged reads the current options).
    void setViewOptions(const ViewOptions& options);
    ViewOptions getViewOptions() const;

    // Native events and the show step go through `handler`; an empty pointer removes it.
    void setCustomNativeHandler(std::shared_ptr<WQAbstractNativeEventFilter> handler);

    // Shows and activates the window on the next event-loop pass.
    void dispatchShow();
    // Centred on the full geometry of the screen under the cursor (else the primary screen).
    void showInCenter();
    // Centred on `owner` (WindowPlacement::ownerFor this window when null), wholly inside the
    // available area of the screen that shows most of it, then shown at once.
    void showForOwner(const QWindow* owner = nullptr);
    // At `point`, pulled back inside the screen's available area when it sticks out. Without a
    // screen the window's own; nothing happens when there is none.
    void showAt(const QPoint& point, QScreen* screen = nullptr);
    // Below `widget`, horizontally centred on it.
    void showAt(const QWidget* widget, QScreen* screen = nullptr);

    // Sizes the window to its root item now and whenever the root item's size changes.
    void adjustViewSize();
    bool underMouse() const;

    // Runs `callback` with the window's own controller (see findController) when there is one.
    void callControllerCallback(const std::function<void(WQmlController*)>& callback);

signals:
    void aboutToClose();
    void aboutToShow();
    void _dispatchShow();

public slots:
    void onActiveChanged();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

    // The first direct child of the root object that is a controller without an object name:
    // named ones belong to pieces of the QML, not to the window.
    QPointer<WQmlController> findController() const;

private slots:
    void updateSize();

private:
    void wireDispatchShow();

    ViewOptions mOptions;
    std::shared_ptr<WQAbstractNativeEventFilter> mNativeHandler;
};

#pragma once

#include "FaceloomExport.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include <memory>

class QShowEvent;

// What a toolkit view calls for native events and before it shows; views may be given another
// implementation.
class FACELOOM_EXPORT WQAbstractNativeEventFilter : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void handleShowEvent(QShowEvent* event, QPointer<QWindow> window);
};

// Keeps a frameless window resizable at its top and bottom edges and brings a window that was
// maximised before it was minimised back maximised.
class FACELOOM_EXPORT NativeEventFilter : public WQAbstractNativeEventFilter {
    Q_OBJECT

public:
    // Where a point is on the window: kTop and kBottom start a resize at that edge.
    enum HitCode { kNone = 0, kTop = 12, kBottom = 15 };
    static constexpr int kBorder = 4;

    NativeEventFilter();
    NativeEventFilter(QPointer<QWindow> window, bool resizable);
    ~NativeEventFilter() override;

    // The edge under a point in global coordinates: the 4 pixels at the top of `frame` and the 4 at
    // its bottom; nothing while maximised or full screen. Only y matters.
    static HitCode hitTest(const QRect& frame, const QPoint& global, bool maximised, bool fullScreen);

    // No native message needs handling here: the window has no native frame to begin with (see
    // handleShowEvent) and resizing starts from the mouse press instead.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    // Makes the window frameless. The hint is never taken away again: without it the window manager
    // would add its own title bar.
    void handleShowEvent(QShowEvent* event, QPointer<QWindow> window) override;
    // A left press on an edge band starts the window manager's resize and is consumed.
    bool handleMousePress(const QPointF& globalPosition, Qt::MouseButton button);

    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void onWindowStateChanged(Qt::WindowState state);

private:
    QPointer<QWindow> mWindow;
    int mPreviousState = Qt::WindowNoState;
    int mCurrentState = Qt::WindowNoState;
    bool mResizable = true;
    bool mMaximised = false;
    bool mFullScreen = false;
};


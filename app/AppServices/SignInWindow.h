#pragma once

#include "WQWidget.h"

// The window that asks for sign-in on the first start; the application object only needs to know
// when it has first been drawn (what waits behind it is made then) and when it goes away.
class SignInWindow : public WQWidget {
    Q_OBJECT
public:
    explicit SignInWindow(QWidget* parent = nullptr) : WQWidget(parent) {}

    // The program quits with the window open: a sign-in in progress ends with it (a login made
    // without its account read is undone).
    virtual void leaveSignIn() {}

signals:
    void aboutToClose();
    // Once, from the event loop, after the window's first frame. By default that is the window's
    // first paint; a window whose content draws on its own (a Qt Quick widget) tells it itself
    // (tellsItsOwnFirstFrame, then firstFrameDrawn).
    void firstFrameDrawn();

protected:
    void tellsItsOwnFirstFrame() { mOwnFirstFrame = true; }
    bool event(QEvent* event) override;

private:
    bool mOwnFirstFrame = false;
    bool mFirstPaintSeen = false;
};

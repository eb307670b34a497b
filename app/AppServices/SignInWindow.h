#pragma once

#include "WQWidget.h"

// The window that asks for sign-in on the first start; the application object only needs to know
// when it goes away.
class SignInWindow : public WQWidget {
    Q_OBJECT
public:
    explicit SignInWindow(QWidget* parent = nullptr) : WQWidget(parent) {}

signals:
    void aboutToClose();
};

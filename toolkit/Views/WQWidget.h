#pragma once

#include "FaceloomExport.h"

#include <QWidget>

#include <memory>

class QScreen;
class QWindow;
class WQAbstractNativeEventFilter;

// Base of the program's native top-level widget windows: native events and the show step go
// through the frameless-window handler, which never resizes these windows at their edges.
class FACELOOM_EXPORT WQWidget : public QWidget {
    Q_OBJECT

public:
    explicit WQWidget(QWidget* parent = nullptr);
    ~WQWidget() override;

    // Centred on the full geometry of `screen` (the widget's own when null), then shown; shown
    // where it is when there is no screen at all.
    void showInCenter(QScreen* screen = nullptr);
    // Centred on `owner` (WindowPlacement::ownerFor this window when null; the primary screen's
    // available area when there is none), wholly inside the available area of the screen that
    // shows it most, its top edge on that area when the area is lower than the window; then shown.
    void showForOwner(const QWindow* owner = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::shared_ptr<WQAbstractNativeEventFilter> mNativeHandler;
};

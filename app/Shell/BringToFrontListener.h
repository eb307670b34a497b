#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
namespace platform {
class SingleInstance;
}

// Watches the single instance's request socket from the event loop, so the window is brought up
// on the GUI thread: however many requests are pending when it looks, `bringUp` runs once.
class BringToFrontListener : public QObject {
    Q_OBJECT
public:
    BringToFrontListener(platform::SingleInstance& instance, std::function<void()> bringUp, QObject* parent = nullptr);
    ~BringToFrontListener() override;

private:
    platform::SingleInstance& mInstance;
    std::function<void()> mBringUp;
    QSocketNotifier* mNotifier = nullptr;
};

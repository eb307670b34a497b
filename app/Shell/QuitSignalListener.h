#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Watches the quit signals' pipe (platform::QuitSignals) from the event loop, so a logout, `kill`
// or `systemctl stop` leaves through the program's normal quit path on the GUI thread. `quit`
// runs once, for the first signal; a later one ends the process in the signal handler itself.
class QuitSignalListener : public QObject {
    Q_OBJECT
public:
    QuitSignalListener(int signalFd, std::function<void()> quit, QObject* parent = nullptr);
    ~QuitSignalListener() override;

private:
    std::function<void()> mQuit;
    QSocketNotifier* mNotifier = nullptr;
};

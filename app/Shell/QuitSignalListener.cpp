/*
 * Waits for the quit descriptor to become readable, takes the pending signal number and hands
 * control to the callback at most once.
 */
#include "QuitSignalListener.h"

#include "platform/quit_signals.h"

#include <QDebug>
#include <QSocketNotifier>

QuitSignalListener::QuitSignalListener(int signalFd, std::function<void()> quit, QObject* parent)
    : QObject(parent), mQuit(std::move(quit))
{
    // With a negative descriptor no notifier is made, so the callback never runs.
    if (signalFd < 0) {
        return;
    }
    mNotifier = new QSocketNotifier(signalFd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] {
        const int number = platform::QuitSignals::takePending();
        if (number == 0 || !mQuit) {
            return;
        }
        qInfo("Quit requested by signal %d", number);
        // One quit is enough; the pipe has nothing more to say.
        mNotifier->setEnabled(false);
        // Emptied before the call, so an activation during quit() would return early.
        auto quit = std::move(mQuit);
        mQuit = nullptr;
        quit();
    });
}

QuitSignalListener::~QuitSignalListener() = default;

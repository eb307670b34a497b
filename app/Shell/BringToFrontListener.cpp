/*
 * Connects the request socket of a single instance to the Qt event loop and runs the given
 * callback when a wake-up finds requests pending.
 */
#include "BringToFrontListener.h"

#include "platform/single_instance.h"

#include <QSocketNotifier>

BringToFrontListener::BringToFrontListener(platform::SingleInstance& instance, std::function<void()> bringUp,
                                           QObject* parent)
    : QObject(parent), mInstance(instance), mBringUp(std::move(bringUp))
{
    // A negative descriptor leaves nothing to watch: no notifier is made and the callback never
    // runs.
    if (mInstance.requestSocket() < 0) {
        return;
    }
    mNotifier = new QSocketNotifier(mInstance.requestSocket(), QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] {
        if (mInstance.takePendingRequests() > 0 && mBringUp) {
            mBringUp();
        }
    });
}

BringToFrontListener::~BringToFrontListener() = default;

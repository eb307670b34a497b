#pragma once

#include <QObject>
#include <QThread>

#include <memory>
#include <utility>

// Makes an emitter for a controller to own and register with a view model. The view model's
// notifying thread holds the emitter while it calls it; if the controller lets go meanwhile, the
// last reference goes on that thread. A QObject must be destroyed on its own thread, so the last
// reference, wherever it goes, hands the object back to its thread to be deleted there.
template <typename T, typename... Args>
std::shared_ptr<T> makeEmitter(Args&&... args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* emitter) {
        if (emitter->thread() == QThread::currentThread()) {
            delete emitter;
            return;
        }
        // Posted to the object's thread; deleteLater may be called from any thread.
        emitter->deleteLater();
    });
}

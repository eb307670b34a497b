#include "SceneGraphTextures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>

#include <memory>

namespace testing_support {

void releaseSceneGraphTextures()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    // Windows and engines the test left to deleteLater go first, so that their images are released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Views the program leaves to the application's end (closed message boxes) unload their scenes.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (auto* view = qobject_cast<QQuickView*>(window)) {
            view->setSource(QUrl());
        }
    }
    auto window = std::make_unique<QQuickWindow>();
    const QSGRendererInterface* renderer = window->rendererInterface();
    if (renderer == nullptr || renderer->graphicsApi() != QSGRendererInterface::Software) {
        return;
    }
    window->resize(1, 1);
    // Deletes the texture factories of the images nothing shows; their textures are queued.
    window->releaseResources();
    // The software render loop draws a grab at once, hidden or not; its scene sync deletes the queue.
    window->grabWindow();
}

} // namespace testing_support

#include "SceneGraphRelease.h"

#include <QCoreApplication>
#include <QEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QQuickWidget>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>

#include <memory>

void releaseSceneGraphTextures()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    // Windows and engines left to deleteLater go first, so that their images are released.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A Qt Quick widget draws through a render context of its own: its scene is unloaded and drawn
    // empty once, so that context deletes the textures its images left.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* quick = qobject_cast<QQuickWidget*>(widget);
            if (quick == nullptr || quick->quickWindow() == nullptr) {
                continue;
            }
            quick->setSource(QUrl());
            quick->quickWindow()->releaseResources();
            quick->grabFramebuffer();
        }
    }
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

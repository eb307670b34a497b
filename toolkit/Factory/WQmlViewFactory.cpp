/*
 * Turns a QML file name into a live view or bare object, wiring up its controller, logging and
 * error reports on the way. The four operations that return a view all go through createQmlView,
 * which chooses the window or widget path at compile time and connects its handlers before
 * loading, so that early status changes are seen. Dialogs and popups then adjust the window they
 * get back. createQmlComponent stands apart: it compiles asynchronously and hands its object to a
 * callback. The factory keeps no list of what it made; the returned QPointers turn null when a
 * view is deleted.
 */
#include "WQmlViewFactory.h"

#include "NativeEventFilter.h"
#include "WCustomAccessibleQuickWidget.h"
#include "WPopupQuickView.h"
#include "WQmlEngine.h"
#include "WQuickView.h"
#include "WQuickWidget.h"

#include <QDebug>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>

#include <type_traits>

namespace {

// Callers' names are appended to this as they are, so "MainWindowView.qml" becomes
// "qrc:/Qml/MainWindowView.qml".
const QString kQmlFolder = QStringLiteral("qrc:/Qml/");
const QString kControllerProperty = QStringLiteral("controller");

QVariantMap controllerProperties(QObject* controller)
{
    // Only the pointer is stored, so a null controller still yields the property, set to null.
    return {{kControllerProperty, QVariant::fromValue(controller)}};
}

QString joinErrors(const QList<QQmlError>& errors)
{
    // Descriptions a, b and c grow as "a", "a, b", "a, b, c"; an empty list gives an empty string.
    QString text;
    for (qsizetype i = 0; i < errors.size(); ++i) {
        // Both values go into one arg call: a "%1" or "%2" inside a description is then left alone
        // rather than filled in by a second pass.
        text = i == 0 ? errors.at(i).description() : QStringLiteral("%1, %2").arg(text, errors.at(i).description());
    }
    return text;
}

// Only a lost graphics context is worth telling the engine about: the views cannot draw any more.
template <typename View>
void reportSceneGraphErrors(View* view, WQmlEngine* engine)
{
    // The view is also the context object, so the raw pointer in the lambda cannot outlive it.
    // Having a slot connected matters in itself: without one, Qt Quick ends the application on
    // such an error.
    QObject::connect(view, &View::sceneGraphError, view,
                     [view, engine = QPointer<WQmlEngine>(engine)](QQuickWindow::SceneGraphError error,
                                                                   const QString& message) {
                         if (error != QQuickWindow::ContextNotAvailable) {
                             return;
                         }
                         qWarning().noquote() << "[WQmlViewFactory] Critical Scene Graph Error creating: " +
                                                     view->objectName() + " with message: " + message;
                         // The engine is held weakly because it may be destroyed before the view.
                         if (engine) {
                             engine->onSceneGraphCriticalError();
                         }
                     });
}

// Must be connected before the source is set, or the first changes go unlogged. A widget whose
// component fails in loadWidgetWithController never gets that far, which is why that function logs
// its own errors.
template <typename View>
void logStatusChanges(View* view, const QString& baseName)
{
    QObject::connect(view, &View::statusChanged, view, [view, baseName](typename View::Status status) {
        switch (status) {
        case View::Loading:
            qInfo().noquote() << "[WQmlViewFactory] Loading Qml view: " + baseName;
            break;
        case View::Ready:
            qInfo().noquote() << "[WQmlViewFactory] Qml view ready: " + baseName;
            break;
        case View::Error:
            qWarning().noquote() << "[WQmlViewFactory] Qml failed to load: " + joinErrors(view->errors());
            break;
        case View::Null:
            break;
        }
    });
}

// A widget with a controller builds its root object itself: QQuickWidget has no initial
// properties of its own.
void loadWidgetWithController(QQuickWidget* widget, WQmlEngine* engine, const QUrl& source, QObject* controller,
                              const QString& baseName)
{
    // As a child of the widget the component is deleted with it, so the raw pointers captured
    // below stay valid for as long as the handler can run.
    auto* component = new QQmlComponent(engine, source, widget);
    auto complete = [widget, component, controller = QPointer<QObject>(controller),
                     baseName](QQmlComponent::Status status) {
        // The handler may be called again while compilation is still going on; only a final status
        // is acted upon.
        if (status == QQmlComponent::Loading) {
            return;
        }
        QObject* object = nullptr;
        if (status == QQmlComponent::Ready) {
            // The controller may have been destroyed while the component compiled; the guarded
            // pointer then passes null instead of a dangling address.
            object = component->createWithInitialProperties(controllerProperties(controller.data()));
        }
        if (component->isError() || object == nullptr) {
            qWarning().noquote().nospace() << "[WQmlViewFactory] Component creation failed (" << baseName
                                           << ") , object: " << object << " , errors:" << component->errors();
            // The component can hold errors although an object was made. It has not been given to
            // the widget, so it is freed here; deleting null does nothing.
            delete object;
            return;
        }
        // The component is compiled already, so there is no URL left for the widget to load and
        // its source stays empty.
        widget->setContent(QUrl(), component, object);
    };
    // A component that is ready or failed straight after construction has already sent its status
    // change, so waiting for the signal would wait forever. In that case the handler is called
    // directly.
    if (component->isLoading()) {
        QObject::connect(component, &QQmlComponent::statusChanged, widget, complete);
        return;
    }
    complete(component->status());
}

} // namespace

IWQmlViewFactory::~IWQmlViewFactory() = default;

WQmlViewFactory::WQmlViewFactory() = default;

WQmlViewFactory::~WQmlViewFactory() = default;

template <typename View, typename Parent>
QPointer<View> WQmlViewFactory::createQmlView(const QString& qmlFile, Parent* parent, QObject* controller,
                                              WQmlEngine* engine, bool fixedFrame) const
{
    // Constructors and loading differ between the two kinds, so `if constexpr` is needed: the
    // branch that does not fit View is never instantiated.
    constexpr bool isWindow = std::is_base_of_v<WQuickView, View>;
    if (qmlFile.isEmpty()) {
        qWarning("[WQmlViewFactory] Trying to create a Qml view for an empty source! This should never happen!");
        return {};
    }
    if (engine == nullptr) {
        return {};
    }
    // The name up to the first dot, "MainWindowView" for "MainWindowView.qml"; it labels the log
    // lines and becomes the object name.
    const QString baseName = QFileInfo(qmlFile).baseName();
    View* view = nullptr;
    if constexpr (isWindow) {
        view = new View(engine, parent, ViewOptions());
    } else {
        view = new View(engine, parent);
    }
    view->setObjectName(baseName);
    view->setResizeMode(View::SizeRootObjectToView);
    // The name is captured by value because the view is already being torn down when this runs.
    // With the engine as context, nothing is logged once the engine has gone.
    QObject::connect(view, &QObject::destroyed, engine,
                     [baseName] { qInfo().noquote() << "[WQmlViewFactory] Qml view destroyed:" << baseName; });
    logStatusChanges(view, baseName);

    const QUrl source(kQmlFolder + qmlFile, QUrl::TolerantMode);
    // A process-wide default that only affects text items created afterwards, so it has to come
    // before the source is loaded.
    QQuickWindow::setTextRenderType(QQuickWindow::QtTextRendering);
    reportSceneGraphErrors(view, engine);
    if constexpr (isWindow) {
        if (controller != nullptr) {
            // Initial properties are applied while the root object is created, so they must be in
            // place before setSource. Without a controller the property is not set at all.
            view->setInitialProperties(controllerProperties(controller));
        }
        view->setSource(source);
        // The flag is inverted: createQmlWindow passes false and gives the filter true, while
        // dialogs and popups give it false. Widgets ignore fixedFrame.
        view->setCustomNativeHandler(std::make_shared<NativeEventFilter>(QPointer<QWindow>(view), !fixedFrame));
    } else {
        if (controller == nullptr) {
            view->setSource(source);
        } else {
            loadWidgetWithController(view, engine, source, controller, baseName);
        }
        view->setAttribute(Qt::WA_AcceptTouchEvents);
    }
    return view;
}

QPointer<WQuickWidget> WQmlViewFactory::createQmlWidget(const QString& qmlFile, QWidget* parent,
                                                        QObject* controller) const
{
    // A missing parent only draws a warning; the widget is still created.
    if (parent == nullptr) {
        qWarning("[WQmlViewFactory] WQuickWidget should be created with a valid parent! Use "
                 "WQmlViewFactory::createQmlWindow to create a popout window!");
    }
    return createQmlView<WQuickWidget>(qmlFile, parent, controller, WQmlEngine::getEngine(), true);
}

QPointer<WCustomAccessibleQuickWidget> WQmlViewFactory::createCustomAccessibleQmlWidget(const QString& qmlFile,
                                                                                        QWidget* parent,
                                                                                        QObject* controller) const
{
    if (parent == nullptr) {
        qWarning("[WQmlViewFactory] WCustomAccessibleQuickWidget should be created with a valid parent! Use "
                 "WQmlViewFactory::createQmlWindow to create a popout window!");
    }
    return createQmlView<WCustomAccessibleQuickWidget>(qmlFile, parent, controller, WQmlEngine::getEngine(), true);
}

QPointer<WQuickView> WQmlViewFactory::createQmlWindow(const QString& qmlFile, QWindow* parent,
                                                      QObject* controller) const
{
    return createQmlView<WQuickView>(qmlFile, parent, controller, WQmlEngine::getEngine(), false);
}

QPointer<WQuickView> WQmlViewFactory::createQmlDialog(const QString& qmlFile, QWindow* parent, QObject* controller,
                                                      bool sizeToRoot) const
{
    // Created without a parent, since a QWindow parent would embed it as a child window instead of
    // leaving it top-level. The transient parent set below links the two without passing
    // ownership.
    QPointer<WQuickView> view =
        createQmlView<WQuickView>(qmlFile, static_cast<QWindow*>(nullptr), controller, WQmlEngine::getEngine(), true);
    // Null when the file name was empty or there is no engine; both have been warned about by
    // then.
    if (!view) {
        return view;
    }
    view->setViewOptions(ViewOptions());
    view->setFlag(Qt::Dialog);
    view->setTransientParent(parent);
    if (sizeToRoot) {
        view->adjustViewSize();
    }
    return view;
}

QPointer<WPopupQuickView> WQmlViewFactory::createQmlPopup(const QString& qmlFile, QWindow* parent,
                                                          QObject* controller, bool dialog) const
{
    QPointer<WPopupQuickView> view = createQmlView<WPopupQuickView>(
        qmlFile, static_cast<QWindow*>(nullptr), controller, WQmlEngine::getEngine(), true);
    if (!view) {
        return view;
    }
    ViewOptions options;
    options.hideOnFocusLoss = true;
    options.deleteOnClose = true;
    // The parent serves only as anchor and as the source of the screen; it does not become the
    // popup's QObject parent and does not own it.
    options.anchorWindow = parent;
    view->setViewOptions(options);
    // Adds to the present flags instead of replacing them; setFlag below likewise leaves the
    // frameless hint in place.
    view->setFlags(view->flags() | Qt::FramelessWindowHint);
    if (dialog) {
        view->setFlag(Qt::Dialog);
    }
    view->adjustViewSize();
    if (parent != nullptr && parent->screen() != nullptr) {
        view->setScreen(parent->screen());
    }
    return view;
}

void WQmlViewFactory::createQmlComponent(const QString& qmlFile, QObject* parent, QObject* controller,
                                         std::function<void(QObject*)> created) const
{
    if (qmlFile.isEmpty()) {
        qWarning().noquote() << "[WQmlViewFactory] Trying to create a Qml view for an empty source! This should "
                                "never happen! Resource: " +
                                    qmlFile;
        return;
    }
    WQmlEngine* engine = WQmlEngine::getEngine();
    if (engine == nullptr) {
        return;
    }
    const QString baseName = QFileInfo(qmlFile).baseName();
    qInfo().noquote() << "[WQmlViewFactory] Creating Qml View: " + baseName;

    auto* component = new QQmlComponent(engine, parent);
    // Compilation finishes later: the parent and the controller may be gone by then.
    const QPointer<QObject> guardedParent(parent);
    // Weak pointers, read again when the status changes.
    const QPointer<QObject> guardedController(controller);
    // The const_cast is needed because a connection's context must be a non-const QObject; the
    // factory is used for nothing else in the handler.
    const QPointer<QObject> factory(const_cast<WQmlViewFactory*>(this));
    // Remembered separately, because a null guarded pointer later cannot tell "none was given"
    // from "given but destroyed". In the second case the root still gets its property, set to
    // null.
    const bool givenController = controller != nullptr;
    // The root context ties the handler to the engine's lifetime, so it also works for a component
    // without a parent. Connecting comes before loadUrl so that no status change is missed.
    QObject::connect(
        component, &QQmlComponent::statusChanged, engine->rootContext(),
        [=, created = std::move(created)](QQmlComponent::Status status) {
            if (status == QQmlComponent::Ready) {
                QObject* object = givenController
                                      ? component->createWithInitialProperties(
                                            controllerProperties(guardedController.data()))
                                      : component->create();
                if (object != nullptr) {
                    if (guardedParent) {
                        object->setParent(guardedParent.data());
                    }
                    object->setObjectName(baseName);
                    if (factory) {
                        QObject::connect(object, &QObject::destroyed, factory.data(), [baseName] {
                            qInfo().noquote() << "[WQmlViewFactory] Qml component destroyed: " + baseName;
                        });
                    }
                    // Runs after the parent and name are set, so the callback sees a finished
                    // object. It is not called when compilation or creation fails.
                    if (created) {
                        created(object);
                    }
                    qInfo().noquote() << "[WQmlViewFactory] Qml component ready: " + baseName;
                }
            } else if (status == QQmlComponent::Error && component->isError()) {
                qWarning().noquote() << "[WQmlViewFactory] Qml component error (" + baseName +
                                            ") : " + component->errorString();
            }
            // Nothing else would ever free a component made without a parent.
            if (!guardedParent && status != QQmlComponent::Loading && status != QQmlComponent::Null) {
                // Deferred because the component is the sender of the signal being handled;
                // deleting it at once would destroy it in the middle of its own emission.
                component->deleteLater();
            }
        });
    component->loadUrl(QUrl(kQmlFolder + qmlFile), QQmlComponent::Asynchronous);
}

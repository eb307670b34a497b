#pragma once

#include "Utilities/Handle.h"

#include <QObject>
#include <QSharedPointer>

#include <functional>
#include <memory>

class BackgroundStart;
class ICoreFramework;
class IResourceLoader;
class IWQmlViewFactory;
namespace holmar {
class IHolmarFramework;
namespace viewModels {
class ViewModelFactory;
}
} // namespace holmar
namespace EmbeddedBrowser::Core {
class IBrowserFactory;
}

// The GUI process's composition root: one object that makes and owns the long-lived services. Its
// first use starts the core on a thread of its own and returns at once; the getters of the core,
// the view models and the browser wait until that start has ended, the resource loader and the QML
// view factory do not. Windows that must not wait ask coreStarting() and take their view models on
// coreReady(), which the GUI thread's event loop delivers once the start has ended, however it
// ended. `instance` may be called from any thread; everything else belongs to the GUI thread, and
// the lazily made members are filled without a lock.
class AppContext : public QObject {
    Q_OBJECT
public:
    using CoreMaker = std::function<std::shared_ptr<ICoreFramework>()>;
    using BrowserFactoryMaker =
        std::function<std::shared_ptr<EmbeddedBrowser::Core::IBrowserFactory>(const dovra::handle<ICoreFramework>&)>;

    // The first call makes the object with `parent`; later calls ignore the argument. Null after
    // release().
    static QSharedPointer<AppContext> instance(QObject* parent = nullptr);

    // Drops the process's context, and with it the core, when the program ends: the core's threads
    // and the work on the task pools use function-local statics (of ours and of the libraries)
    // that exit destroys, so the core must be gone before exit starts. A copy of the context still
    // held elsewhere keeps it until that copy goes. Does nothing when no context was made.
    static void release();

    // Replace how the core and the browser factory are made. Only before the first instance call:
    // tests run the real view models over a fake core this way. The browser factory is made by
    // createBrowserFactory unless replaced.
    static void setCoreMaker(CoreMaker maker);
    static void setBrowserFactoryMaker(BrowserFactoryMaker maker);

    ~AppContext() override;

    // Returns once the core has started and the accessories manager exists (at once after that).
    void waitForCore();
    // Whether the core's start may still be running: true until waitForCore has returned once.
    bool coreStarting() const;

signals:
    // Once, on the GUI thread, after the core's start has ended (coreStarting() is then false).
    void coreReady();
    // Raised on the thread of the core's start as its last step; announceCore hears it queued.
    void coreStartEnded(QPrivateSignal);

public:

    dovra::handle<ICoreFramework> getCoreFramework();
    dovra::handle<IResourceLoader> getResourceLoader();
    dovra::handle<holmar::viewModels::ViewModelFactory> getViewModelFactory();
    dovra::handle<IWQmlViewFactory> getQmlViewFactory();
    dovra::handle<EmbeddedBrowser::Core::IBrowserFactory> getBrowserFactory();

private:
    explicit AppContext(QObject* parent);
    static QSharedPointer<AppContext>& slot(QObject* parent);
    // The last step of the core's start, on its thread: the REST library's task pool, and exit's
    // release of a context still held then, ahead of that pool's end.
    static void keepTaskPoolPastContext();
    void announceCore();

    std::shared_ptr<holmar::IHolmarFramework> mHolmarFramework;
    std::shared_ptr<ICoreFramework> mCoreFramework;
    std::shared_ptr<IWQmlViewFactory> mQmlViewFactory;
    std::shared_ptr<EmbeddedBrowser::Core::IBrowserFactory> mBrowserFactory;
    std::shared_ptr<holmar::viewModels::ViewModelFactory> mViewModelFactory;
    std::shared_ptr<IResourceLoader> mResourceLoader;
    // Last: the destructor waits for it before any service goes.
    std::unique_ptr<BackgroundStart> mCoreStart;
};

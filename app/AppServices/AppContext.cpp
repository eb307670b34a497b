#include "AppContext.h"

#include "BrowserContainer.h"
#include "EngineModule.h"

#include "Accessories/AccessoriesManager/AccessoriesManager.h"
#include "Services/Adapters/TarskAdapter/TarskAdapter.h"
#include "Services/Adapters/TovikAdapter/TovikAdapter.h"
#include "Services/CoreFramework/CoreFramework.h"
#include "Strings/ResourceLoader.h"
#include "Utilities/Assert.h"
#include "Utilities/BackgroundStart.h"
#include "Utilities/PathUtils.h"
#include "Utilities/TaskRunner.h"
#include "WQmlViewFactory.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <pplx/threadpool.h>
#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace {

// How long the release waits for the background work that may still hold the core; a request in
// flight was already cancelled by the core's shutdown, so this only guards a hang.
constexpr std::chrono::seconds kCoreEndLimit{10};

AppContext::CoreMaker& coreMaker()
{
    static AppContext::CoreMaker maker = [] {
        auto core = std::make_shared<CoreFramework>();
        // The accessories core (and the device plug-in it loads) is made on first use, with the
        // device-management reporter that posts the accessories' inventories and the device-control
        // adapter that hears the cloud's peripheral configuration events.
        core->setAccessoriesManagerFactory([](const std::shared_ptr<ICoreFramework>& owner) {
            return AccessoriesManager::create(owner, {&TarskAdapter::create, &TovikAdapter::make});
        });
        return std::static_pointer_cast<ICoreFramework>(core);
    };
    return maker;
}

AppContext::BrowserFactoryMaker& browserFactoryMaker()
{
    // Loads the engine's module from the program's folder; makes no browser and starts no engine
    // (the engine starts with the first browser). Asked for by the first browser container, so a
    // start that shows no browser never maps the engine.
    static AppContext::BrowserFactoryMaker maker = [](const dovra::handle<ICoreFramework>& core) {
        return EmbeddedBrowser::Engine::loadBrowserFactory(
            core, QCoreApplication::applicationDirPath().toStdString());
    };
    return maker;
}

} // namespace

namespace {

// Set once the context has been made, so that release() never makes one.
std::atomic<bool> gContextMade{false};

// The process's context, and whether exit has already destroyed the variable that holds it.
struct ContextSlot {
    QSharedPointer<AppContext> context;
    ~ContextSlot() { gone = true; }
    static inline bool gone = false;
};

} // namespace

QSharedPointer<AppContext>& AppContext::slot(QObject* parent)
{
    static ContextSlot slot{[parent] {
        gContextMade = true;
        return QSharedPointer<AppContext>(new AppContext(parent));
    }()};
    return slot.context;
}

void AppContext::keepTaskPoolPastContext()
{
    // The context and the core keep the REST library's clients, which close their connections on
    // the library's shared thread pool. That pool is a static of the library, made on first use and
    // destroyed by exit in the reverse order of making, so a context that exit destroys after it
    // would leave the clients' last close to freed memory. The program releases the context before
    // it leaves main; for a context still held at exit, the pool is made here, at the end of the
    // core's start (never on the GUI thread's way to its first window: making its forty threads
    // takes longer than the window's first frame), and the handler registered after it releases
    // the context before exit gets to the pool.
    try {
        crossplat::threadpool::shared_instance();
    } catch (const std::exception& error) {
        qWarning("The REST library's task pool could not be made: %s", error.what());
        return;
    }
    static std::once_flag registered;
    std::call_once(registered, [] {
        std::atexit([] {
            // Exit destroyed the slot already when the core's start ended before the slot was
            // complete; the context went with it, before the pool.
            if (!ContextSlot::gone) {
                release();
            }
        });
    });
}

QSharedPointer<AppContext> AppContext::instance(QObject* parent)
{
    return slot(parent);
}

void AppContext::release()
{
    if (!gContextMade.load()) {
        return;
    }
    QSharedPointer<AppContext> last;
    last.swap(slot(nullptr));
}

void AppContext::setCoreMaker(CoreMaker maker)
{
    coreMaker() = std::move(maker);
}

void AppContext::setBrowserFactoryMaker(BrowserFactoryMaker maker)
{
    browserFactoryMaker() = std::move(maker);
}

AppContext::AppContext(QObject* parent) : QObject(parent), mCoreStart(std::make_unique<BackgroundStart>())
{
    mResourceLoader = std::make_shared<ResourceLoader>();
    DOVRA_ASSERT(mResourceLoader);
    mCoreFramework = coreMaker() ? coreMaker()() : nullptr;
    DOVRA_ASSERT(mCoreFramework);
    mQmlViewFactory = std::make_shared<WQmlViewFactory>();
    // The sign-in browser's container takes the process's browser factory from here.
    EmbeddedBrowser::Qt::BrowserContainer::setBrowserFactorySource([] { return instance()->getBrowserFactory(); });
    if (!mCoreFramework) {
        DOVRA_ASSERT(mHolmarFramework);
        return;
    }
    // Connected here, on the thread that owns this object, so that the start's thread only raises
    // the signal and the call reaches this thread's event loop.
    connect(this, &AppContext::coreStartEnded, this, &AppContext::announceCore, Qt::QueuedConnection);
    // Opening the stores (each with its key derivation), the network hub and the device plug-in
    // take far longer than drawing a window: they run on a thread of their own, in the core's own
    // order, while the GUI thread prepares the window. Everything that needs them waits for
    // waitForCore; until then only this thread touches the core, so the accessories manager's first
    // use (which takes no lock) cannot race with a view model's.
    mCoreStart->begin("core start", [this, core = mCoreFramework, loader = mResourceLoader,
                                     dataFolder = PathUtils::getAppDataFolder()] {
        // However the start ends (a failed assertion, an exception), the windows waiting for it
        // hear of it. The destructor joins this thread, so the object outlives the signal.
        const auto announce = qScopeGuard([this] {
            keepTaskPoolPastContext();
            emit coreStartEnded(QPrivateSignal());
        });
        auto framework = holmar::createHolmarFramework(dovra::handle<ICoreFramework>(core), loader, dataFolder);
        DOVRA_ASSERT(framework);
        if (!framework) {
            return;
        }
        framework->initialize();
        // The home page asks for the accessories as soon as the main window exists: the plug-in is
        // loaded here, right after the core has started, as the service program does.
        core->getAccessoriesManager();
        // Read by the GUI thread only after waitForCore, which joins this thread.
        mHolmarFramework = std::move(framework);
    });
}

AppContext::~AppContext()
{
    // No code of the core's start runs once the composition root goes.
    mCoreStart->wait();
    // The reverse of the members' order, as the services were made on top of one another.
    mResourceLoader.reset();
    mViewModelFactory.reset();
    mBrowserFactory.reset();
    mQmlViewFactory.reset();
    mCoreFramework.reset();
    mHolmarFramework.reset();
    // A pool task that took its own reference to the core while it ran (a token renewal storing
    // what it fetched) may now hold the last one, and the core then comes down on that task's
    // thread, its stores' queues with it. The program leaves main only once that has ended: exit
    // destroys the statics those threads still use.
    if (!dovra::task::waitForPoolWork(kCoreEndLimit)) {
        qWarning("Background work still running %d s after the core's release", static_cast<int>(kCoreEndLimit.count()));
    }
}

void AppContext::announceCore()
{
    // The start posts this once, as its last step: the join waits at most for its thread's end.
    waitForCore();
    // Start-up checks read this line on standard error, as they read the windows' first frames.
    qInfo("Core started");
    emit coreReady();
}

void AppContext::waitForCore()
{
    mCoreStart->wait();
}

bool AppContext::coreStarting() const
{
    return mCoreStart->pending();
}

dovra::handle<ICoreFramework> AppContext::getCoreFramework()
{
    waitForCore();
    return dovra::handle<ICoreFramework>(mCoreFramework);
}

dovra::handle<IResourceLoader> AppContext::getResourceLoader()
{
    return dovra::handle<IResourceLoader>(mResourceLoader);
}

dovra::handle<holmar::viewModels::ViewModelFactory> AppContext::getViewModelFactory()
{
    waitForCore();
    if (!mViewModelFactory && mHolmarFramework) {
        mViewModelFactory = mHolmarFramework->getViewModelFactory();
    }
    return dovra::handle<holmar::viewModels::ViewModelFactory>(mViewModelFactory);
}

dovra::handle<IWQmlViewFactory> AppContext::getQmlViewFactory()
{
    return dovra::handle<IWQmlViewFactory>(mQmlViewFactory);
}

dovra::handle<EmbeddedBrowser::Core::IBrowserFactory> AppContext::getBrowserFactory()
{
    waitForCore();
    if (!mBrowserFactory && browserFactoryMaker()) {
        mBrowserFactory = browserFactoryMaker()(getCoreFramework());
    }
    return dovra::handle<EmbeddedBrowser::Core::IBrowserFactory>(mBrowserFactory);
}

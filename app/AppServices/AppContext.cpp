#include "AppContext.h"

#include "IBrowserFactory.h"

#include "Accessories/AccessoriesManager/AccessoriesManager.h"
#include "Services/Adapters/TarskAdapter/TarskAdapter.h"
#include "Services/Adapters/TovikAdapter/TovikAdapter.h"
#include "Services/CoreFramework/CoreFramework.h"
#include "Strings/ResourceLoader.h"
#include "Utilities/Assert.h"
#include "Utilities/PathUtils.h"
#include "WQmlViewFactory.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/ViewModelFactory.h"

namespace {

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
    static AppContext::BrowserFactoryMaker maker;
    return maker;
}

} // namespace

QSharedPointer<AppContext> AppContext::instance(QObject* parent)
{
    static QSharedPointer<AppContext> context(new AppContext(parent));
    return context;
}

void AppContext::setCoreMaker(CoreMaker maker)
{
    coreMaker() = std::move(maker);
}

void AppContext::setBrowserFactoryMaker(BrowserFactoryMaker maker)
{
    browserFactoryMaker() = std::move(maker);
}

AppContext::AppContext(QObject* parent) : QObject(parent)
{
    mResourceLoader = std::make_shared<ResourceLoader>();
    DOVRA_ASSERT(mResourceLoader);
    mCoreFramework = coreMaker() ? coreMaker()() : nullptr;
    DOVRA_ASSERT(mCoreFramework);
    if (mCoreFramework) {
        mHolmarFramework = holmar::createHolmarFramework(dovra::handle<ICoreFramework>(mCoreFramework), mResourceLoader,
                                                         PathUtils::getAppDataFolder());
    }
    DOVRA_ASSERT(mHolmarFramework);
    if (mHolmarFramework) {
        mHolmarFramework->initialize();
    }
    mQmlViewFactory = std::make_shared<WQmlViewFactory>();
}

AppContext::~AppContext()
{
    // The reverse of the members' order, as the services were made on top of one another.
    mResourceLoader.reset();
    mViewModelFactory.reset();
    mBrowserFactory.reset();
    mQmlViewFactory.reset();
    mCoreFramework.reset();
    mHolmarFramework.reset();
}

dovra::handle<ICoreFramework> AppContext::getCoreFramework()
{
    return dovra::handle<ICoreFramework>(mCoreFramework);
}

dovra::handle<IResourceLoader> AppContext::getResourceLoader()
{
    return dovra::handle<IResourceLoader>(mResourceLoader);
}

dovra::handle<holmar::viewModels::ViewModelFactory> AppContext::getViewModelFactory()
{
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
    if (!mBrowserFactory && browserFactoryMaker()) {
        mBrowserFactory = browserFactoryMaker()(getCoreFramework());
    }
    return dovra::handle<EmbeddedBrowser::Core::IBrowserFactory>(mBrowserFactory);
}

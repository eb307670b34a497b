/*
 * Joins the core, the resource loader and the view-model factory for the presentation layer.
 * Construction starts the core, and initialize then makes the factory, which gets a handle back to
 * this object. The resource loader is co-owned here, while the core is reached through a handle
 * and can go away first.
 */
#include "holmar/HolmarFramework.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/ViewModelFactory.h"

namespace holmar {

std::shared_ptr<IHolmarFramework> createHolmarFramework(const dovra::handle<ICoreFramework>& coreFramework,
                                                        const std::shared_ptr<IResourceLoader>& resourceLoader,
                                                        const std::string& dataFolder)
{
    DOVRA_LOG_DEBUG("Enter");
    return std::make_shared<HolmarFramework>(coreFramework, resourceLoader, dataFolder);
}

HolmarFramework::HolmarFramework(const dovra::handle<ICoreFramework>& coreFramework,
                                 const std::shared_ptr<IResourceLoader>& resourceLoader,
                                 const std::string& dataFolder)
    : mCoreFramework(coreFramework), mResourceLoader(resourceLoader)
{
    DOVRA_ASSERT(mCoreFramework.isValid());
    DOVRA_ASSERT(mResourceLoader);
    // A start that throws leaves no framework behind, as the constructor has not finished.
    mCoreFramework.lock()->start(dataFolder);
}

HolmarFramework::~HolmarFramework() = default;

void HolmarFramework::initialize()
{
    // shared_from_this needs a shared_ptr that already owns the object, so this cannot move into
    // the constructor. A second call replaces the factory; the old one lives on only while others
    // hold it.
    mViewModelFactory =
        std::make_shared<viewModels::ViewModelFactory>(dovra::handle<IHolmarFramework>(shared_from_this()));
}

void HolmarFramework::shutdown()
{
    DOVRA_LOG_INFO("Entering");
}

dovra::handle<ICoreFramework> HolmarFramework::getCoreFramework()
{
    return mCoreFramework;
}

dovra::handle<IResourceLoader> HolmarFramework::getResourceLoader()
{
    return dovra::handle<IResourceLoader>(mResourceLoader);
}

std::shared_ptr<viewModels::ViewModelFactory> HolmarFramework::getViewModelFactory()
{
    return mViewModelFactory;
}

std::shared_ptr<viewModels::IApplicationConfigureViewModel> HolmarFramework::getApplicationConfigureViewModel()
{
    return mViewModelFactory ? mViewModelFactory->getApplicationConfigureViewModel() : nullptr;
}

} // namespace holmar

#pragma once

#include "Utilities/Handle.h"
#include "Utilities/NotificationHelper.h"

#include <memory>
#include <string>

class ICoreFramework;
class IResourceLoader;

namespace holmar {

namespace viewModels {
class IApplicationConfigureViewModel;
class ViewModelFactory;
}

// Listener of the presentation framework. Nothing registers one yet.
class IHolmarFrameworkCallback {
public:
    virtual ~IHolmarFrameworkCallback() = default;
};

// The root of the presentation layer: it owns the view-model factory and hands the view models
// the core and the resource loader. Used on the GUI thread.
class IHolmarFramework : public NotificationHelper<IHolmarFrameworkCallback> {
public:
    ~IHolmarFramework() override = default;

    // Makes a new view-model factory (again on every call).
    virtual void initialize() = 0;
    // Only logs: the core is shut down by the application's quit handler.
    virtual void shutdown() = 0;
    virtual dovra::handle<ICoreFramework> getCoreFramework() = 0;
    virtual dovra::handle<IResourceLoader> getResourceLoader() = 0;
    // Empty until initialize.
    virtual std::shared_ptr<viewModels::ViewModelFactory> getViewModelFactory() = 0;
    // The preferences view model from the current factory; empty before initialize. The view models
    // that read preferences ask here, so none of them reaches up to the factory that makes them.
    virtual std::shared_ptr<viewModels::IApplicationConfigureViewModel> getApplicationConfigureViewModel() = 0;
};

// Makes the framework, which starts the core with `dataFolder` before it returns. A core that is
// already gone is reported and then throws dovra::expired_reference_exception.
std::shared_ptr<IHolmarFramework> createHolmarFramework(const dovra::handle<ICoreFramework>& coreFramework,
                                                        const std::shared_ptr<IResourceLoader>& resourceLoader,
                                                        const std::string& dataFolder);

} // namespace holmar

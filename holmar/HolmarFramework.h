#pragma once

#include "holmar/IHolmarFramework.h"

#include <memory>
#include <string>

namespace holmar {

class HolmarFramework : public IHolmarFramework, public std::enable_shared_from_this<HolmarFramework> {
public:
    // Starts the core (its result is not looked at: a core without its store still serves the
    // window). Throws dovra::expired_reference_exception when the core is gone.
    HolmarFramework(const dovra::handle<ICoreFramework>& coreFramework,
                    const std::shared_ptr<IResourceLoader>& resourceLoader, const std::string& dataFolder);
    ~HolmarFramework() override;

    void initialize() override;
    void shutdown() override;
    dovra::handle<ICoreFramework> getCoreFramework() override;
    dovra::handle<IResourceLoader> getResourceLoader() override;
    std::shared_ptr<viewModels::ViewModelFactory> getViewModelFactory() override;
    std::shared_ptr<viewModels::IApplicationConfigureViewModel> getApplicationConfigureViewModel() override;

private:
    dovra::handle<ICoreFramework> mCoreFramework;
    std::shared_ptr<IResourceLoader> mResourceLoader;
    std::shared_ptr<viewModels::ViewModelFactory> mViewModelFactory;
};

} // namespace holmar

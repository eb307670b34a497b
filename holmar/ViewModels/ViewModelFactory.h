#pragma once

#include "Utilities/Handle.h"
#include "holmar/IHolmarFramework.h"

#include <memory>

namespace holmar::viewModels {

class IApplicationConfigureViewModel;
class IAccessoriesSettingViewModel;
class IAccessoriesMultiUpgradeViewModel;
class IOnboardingViewModel;
class IApplicationSupportViewModel;

namespace detail {

// What every getter of the factory does: the view model's process-wide instance, initialised
// again on every request (the view model makes only its first initialize act).
template <typename ViewModel, typename Interface = ViewModel>
std::shared_ptr<Interface> handOut(const dovra::handle<IHolmarFramework>& framework)
{
    std::shared_ptr<Interface> viewModel = ViewModel::getInstance(framework);
    if (viewModel) {
        viewModel->initialize();
    }
    return viewModel;
}

} // namespace detail

// Hands out the view models, each one object per process whichever factory is asked. Used on the
// GUI thread.
class ViewModelFactory {
public:
    explicit ViewModelFactory(dovra::handle<IHolmarFramework> framework);

    // Empty when the view model could not be made (its framework was gone at the first request).
    std::shared_ptr<IApplicationConfigureViewModel> getApplicationConfigureViewModel() const;
    std::shared_ptr<IAccessoriesSettingViewModel> getAccessoriesSettingViewModel() const;
    std::shared_ptr<IAccessoriesMultiUpgradeViewModel> getAccessoriesMultiUpgradeViewModel() const;
    std::shared_ptr<IOnboardingViewModel> getOnboardingViewModel() const;
    std::shared_ptr<IApplicationSupportViewModel> getApplicationSupportViewModel() const;

private:
    dovra::handle<IHolmarFramework> mFramework;
};

} // namespace holmar::viewModels

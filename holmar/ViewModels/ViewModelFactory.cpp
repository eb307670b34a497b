/*
 * Pairs each view model interface with the concrete class behind it and passes the factory's one
 * framework handle to detail::handOut, which fetches and initialises the instance. The concrete
 * headers are needed here because handOut calls the class's static getInstance and converts the
 * result to the interface; the factory's header gets by with forward declarations. The getters
 * store nothing in the factory, so they can be const, and replacing a factory loses no view model.
 */
#include "holmar/ViewModels/ViewModelFactory.h"

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeViewModel.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ApplicationSupportViewModel/ApplicationSupportViewModel.h"
#include "holmar/ViewModels/OnboardingViewModel/OnboardingViewModel.h"

namespace holmar::viewModels {

// Only stores the handle; whether the framework is there first matters when a getter runs.
ViewModelFactory::ViewModelFactory(dovra::handle<IHolmarFramework> framework) : mFramework(std::move(framework)) {}

std::shared_ptr<IApplicationConfigureViewModel> ViewModelFactory::getApplicationConfigureViewModel() const
{
    return detail::handOut<ApplicationConfigureViewModel, IApplicationConfigureViewModel>(mFramework);
}

std::shared_ptr<IAccessoriesSettingViewModel> ViewModelFactory::getAccessoriesSettingViewModel() const
{
    return detail::handOut<AccessoriesSettingViewModel, IAccessoriesSettingViewModel>(mFramework);
}

std::shared_ptr<IAccessoriesMultiUpgradeViewModel> ViewModelFactory::getAccessoriesMultiUpgradeViewModel() const
{
    return detail::handOut<AccessoriesMultiUpgradeViewModel, IAccessoriesMultiUpgradeViewModel>(mFramework);
}

std::shared_ptr<IOnboardingViewModel> ViewModelFactory::getOnboardingViewModel() const
{
    return detail::handOut<OnboardingViewModel, IOnboardingViewModel>(mFramework);
}

std::shared_ptr<IApplicationSupportViewModel> ViewModelFactory::getApplicationSupportViewModel() const
{
    return detail::handOut<ApplicationSupportViewModel, IApplicationSupportViewModel>(mFramework);
}

} // namespace holmar::viewModels

#include "holmar/ViewModels/ViewModelFactory.h"

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeViewModel.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"

namespace holmar::viewModels {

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

} // namespace holmar::viewModels

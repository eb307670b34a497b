#pragma once

#include <functional>
#include <memory>

class IWQmlViewFactory;
namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
class IApplicationConfigureViewModel;
} // namespace holmar::viewModels

// Where the camera preset controllers take their services from. "PresetControls.qml" creates its
// controller itself, so they cannot be handed to a constructor; by default they come from
// AppContext. Set before any controller is made; read without a lock on the GUI thread.
struct AccPresetServices {
    // Each throws dovra::expired_reference_exception when the factory behind it is gone.
    std::function<std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>()> settingViewModel;
    std::function<std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>()> configureViewModel;
    std::function<std::shared_ptr<IWQmlViewFactory>()> viewFactory;
};

const AccPresetServices& accPresetServices();
// An empty member falls back to AppContext.
void setAccPresetServices(AccPresetServices services);

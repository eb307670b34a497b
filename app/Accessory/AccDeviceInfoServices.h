#pragma once

#include "Utilities/Handle.h"

#include <functional>
#include <memory>

class IResourceLoader;
namespace holmar::viewModels {
class IApplicationConfigureViewModel;
class IApplicationSupportViewModel;
} // namespace holmar::viewModels

// Where the content pane's information page takes the services it needs beyond the settings view
// model: log collection, the log folder setting and translated texts. By default they come from
// AppContext. Set before any content pane is made; read without a lock on the GUI thread. Each
// getter throws dovra::expired_reference_exception when what is behind it is gone.
struct AccDeviceInfoServices {
    std::function<std::shared_ptr<holmar::viewModels::IApplicationSupportViewModel>()> supportViewModel;
    std::function<std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>()> configureViewModel;
    std::function<dovra::handle<IResourceLoader>()> resourceLoader;
};

const AccDeviceInfoServices& accDeviceInfoServices();
// An empty member falls back to AppContext.
void setAccDeviceInfoServices(AccDeviceInfoServices services);

#pragma once

// The information page's services for QML tests that make content panes: the support view model
// stand-in, the real configuration view model over in-memory settings and the program's own texts.
// useDeviceInfoStandIns makes and installs one set per process, never destroyed, like the
// application object.

#include "AccCameraServices.h"
#include "AccDeviceInfoServices.h"
#include "FakeSupportViewModel.h"
#include "Strings/ResourceLoader.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "testing/ViewModelRig.h"

#include <memory>

namespace accessory_testing {

struct DeviceInfoStandIns {
    // Without a stored log folder the page would show the program's data folder, which reading it
    // makes on the machine.
    DeviceInfoStandIns() { configure->setAccessoryLogPath("/home/user/Accessory logs"); }

    testing_support::ViewModelRig rig;
    std::shared_ptr<holmar::viewModels::ApplicationConfigureViewModel> configure =
        std::make_shared<holmar::viewModels::ApplicationConfigureViewModel>(rig.frameworkHandle());
    std::shared_ptr<FakeSupportViewModel> support = std::make_shared<FakeSupportViewModel>();
    std::shared_ptr<IResourceLoader> loader = std::make_shared<ResourceLoader>();
};

// The camera services of a content pane over the stand-ins' configuration view model, the rest
// the program's own. Their default configuration comes from the program's composition root, which
// starts a whole core in the machine's data folder.
inline AccCameraServices cameraServicesOver(const DeviceInfoStandIns& standIns)
{
    return {[vm = standIns.configure] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(vm); },
            {},
            {},
            {}};
}

// The stand-ins must outlive every content pane made after this call. Content panes also make their
// camera part, which reads the same configuration view model.
inline void installDeviceInfoServices(DeviceInfoStandIns& standIns)
{
    setAccDeviceInfoServices(
        {[s = &standIns] { return std::shared_ptr<holmar::viewModels::IApplicationSupportViewModel>(s->support); },
         [s = &standIns] { return std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>(s->configure); },
         [s = &standIns] { return dovra::handle<IResourceLoader>(s->loader); }});
    setAccCameraServices(cameraServicesOver(standIns));
}

inline DeviceInfoStandIns& useDeviceInfoStandIns()
{
    static DeviceInfoStandIns* standIns = [] {
        auto* made = new DeviceInfoStandIns;
        installDeviceInfoServices(*made);
        return made;
    }();
    return *standIns;
}

} // namespace accessory_testing

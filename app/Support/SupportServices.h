#pragma once

#include "Utilities/Handle.h"

#include <functional>
#include <memory>

class IResourceLoader;
class IWQmlViewFactory;
namespace platform {
struct MailMessage;
}
namespace holmar::viewModels {
class IApplicationConfigureViewModel;
class IApplicationSupportViewModel;
class IAccessoriesSettingViewModel;
class IAccessoriesMultiUpgradeViewModel;
} // namespace holmar::viewModels

// Where the settings, support and administrator pages and their dialogs take their services from.
// The main window makes the pages with a parent only, so the services cannot go to constructors; by
// default they come from AppContext. Set before any page is made; read without a lock on the GUI
// thread. Each getter throws dovra::expired_reference_exception when what is behind it is gone.
struct SupportServices {
    std::function<std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>()> configureViewModel;
    std::function<std::shared_ptr<holmar::viewModels::IApplicationSupportViewModel>()> supportViewModel;
    std::function<std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>()> settingViewModel;
    std::function<std::shared_ptr<holmar::viewModels::IAccessoriesMultiUpgradeViewModel>()> multiUpgradeViewModel;
    std::function<std::shared_ptr<IWQmlViewFactory>()> viewFactory;
    std::function<dovra::handle<IResourceLoader>()> resourceLoader;
    // Hands a mail to the user's mail program; true once handed over.
    std::function<bool(const platform::MailMessage&)> sendMail;
};

const SupportServices& supportServices();
// An empty member falls back to AppContext (and to the desktop's mail program).
void setSupportServices(SupportServices services);

// The view factory of the services; throws dovra::expired_reference_exception when there is none.
std::shared_ptr<IWQmlViewFactory> requireViewFactory();

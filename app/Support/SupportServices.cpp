/*
 * Holds the one set of services the support pages share and fills its empty members with defaults
 * that ask AppContext or the desktop's mail program. The defaults are closures, so AppContext is
 * touched when a getter is called and not when the set is made. A missing view model or view
 * factory is reported as dovra::expired_reference_exception, for the view factory through
 * requireViewFactory.
 */
#include "SupportServices.h"

#include "AppContext.h"
#include "IWQmlViewFactory.h"
#include "Strings/IResourceLoader.h"
#include "platform/mail_handoff.h"

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/IAccessoriesMultiUpgradeViewModel.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/IAccessoriesSettingViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ApplicationSupportViewModel/IApplicationSupportViewModel.h"
#include "holmar/ViewModels/ViewModelFactory.h"

namespace {

using holmar::viewModels::ViewModelFactory;

// A view model the factory could not make counts as gone, like the factory itself.
template <typename ViewModel>
std::function<std::shared_ptr<ViewModel>()> fromFactory(std::shared_ptr<ViewModel> (ViewModelFactory::*get)() const,
                                                        const char* name)
{
    return [get, name] {
        // The pointer lock() returns is a temporary that lives to the end of this statement, so
        // the factory cannot go while it is asked.
        std::shared_ptr<ViewModel> viewModel = (AppContext::instance()->getViewModelFactory().lock().get()->*get)();
        if (!viewModel) {
            throw dovra::expired_reference_exception(name);
        }
        return viewModel;
    };
}

// Settles each member by itself: with nothing but supportViewModel set, the other six get their
// defaults.
SupportServices withDefaults(SupportServices services)
{
    if (!services.configureViewModel) {
        services.configureViewModel =
            fromFactory(&ViewModelFactory::getApplicationConfigureViewModel, "IApplicationConfigureViewModel");
    }
    if (!services.supportViewModel) {
        services.supportViewModel =
            fromFactory(&ViewModelFactory::getApplicationSupportViewModel, "IApplicationSupportViewModel");
    }
    if (!services.settingViewModel) {
        services.settingViewModel =
            fromFactory(&ViewModelFactory::getAccessoriesSettingViewModel, "IAccessoriesSettingViewModel");
    }
    if (!services.multiUpgradeViewModel) {
        services.multiUpgradeViewModel = fromFactory(&ViewModelFactory::getAccessoriesMultiUpgradeViewModel,
                                                     "IAccessoriesMultiUpgradeViewModel");
    }
    if (!services.viewFactory) {
        services.viewFactory = [] { return AppContext::instance()->getQmlViewFactory().lock(); };
    }
    if (!services.resourceLoader) {
        services.resourceLoader = [] { return AppContext::instance()->getResourceLoader(); };
    }
    if (!services.sendMail) {
        services.sendMail = [](const platform::MailMessage& mail) { return platform::MailHandoff().send(mail); };
    }
    return services;
}

SupportServices& current()
{
    static SupportServices services = withDefaults({});
    return services;
}

} // namespace

const SupportServices& supportServices()
{
    return current();
}

void setSupportServices(SupportServices services)
{
    // Replaces the whole set: a member left empty goes back to its default, not to what was set
    // before. To change one member, copy supportServices() and set the changed copy; {} restores
    // the defaults.
    current() = withDefaults(std::move(services));
}

std::shared_ptr<IWQmlViewFactory> requireViewFactory()
{
    std::shared_ptr<IWQmlViewFactory> factory = supportServices().viewFactory();
    // A viewFactory set from outside may give null without throwing, so null is turned into the
    // exception here.
    if (!factory) {
        throw dovra::expired_reference_exception("IWQmlViewFactory");
    }
    return factory;
}

/*
 * Keeps one process-wide set of services for the camera preset controllers, filled from AppContext
 * on first use. Each function asks AppContext when it is called, so nothing is fetched while the
 * set is built.
 */
#include "AccPresetServices.h"

#include "IWQmlViewFactory.h"
#include "AppContext.h"
#include "holmar/ViewModels/ViewModelFactory.h"

namespace {

AccPresetServices fromAppContext()
{
    return {[] { return AppContext::instance()->getViewModelFactory().lock()->getAccessoriesSettingViewModel(); },
            [] { return AppContext::instance()->getViewModelFactory().lock()->getApplicationConfigureViewModel(); },
            [] { return AppContext::instance()->getQmlViewFactory().lock(); }};
}

AccPresetServices& current()
{
    static AccPresetServices services = fromAppContext();
    return services;
}

} // namespace

const AccPresetServices& accPresetServices()
{
    return current();
}

void setAccPresetServices(AccPresetServices services)
{
    AccPresetServices defaults = fromAppContext();
    // Assigns into the same object, so a reference taken earlier from accPresetServices() sees the
    // new functions. An empty member gets the AppContext function, not the one set before.
    current() = {
        services.settingViewModel ? std::move(services.settingViewModel) : std::move(defaults.settingViewModel),
        services.configureViewModel ? std::move(services.configureViewModel) : std::move(defaults.configureViewModel),
        services.viewFactory ? std::move(services.viewFactory) : std::move(defaults.viewFactory)};
}

/*
 * Keeps a single replaceable set of getters for the information page, made from AppContext the
 * first time it is asked for.
 */
#include "AccDeviceInfoServices.h"

#include "AppContext.h"
#include "holmar/ViewModels/ViewModelFactory.h"

namespace {

AccDeviceInfoServices fromAppContext()
{
    // The getters capture nothing and go through the factory on each call.
    return {[] { return AppContext::instance()->getViewModelFactory().lock()->getApplicationSupportViewModel(); },
            [] { return AppContext::instance()->getViewModelFactory().lock()->getApplicationConfigureViewModel(); },
            [] { return AppContext::instance()->getResourceLoader(); }};
}

AccDeviceInfoServices& current()
{
    static AccDeviceInfoServices services = fromAppContext();
    return services;
}

} // namespace

const AccDeviceInfoServices& accDeviceInfoServices()
{
    return current();
}

void setAccDeviceInfoServices(AccDeviceInfoServices services)
{
    // Fresh defaults fill the empty members, so an earlier replacement does not survive a later
    // call that leaves its member empty.
    AccDeviceInfoServices defaults = fromAppContext();
    current() = {
        services.supportViewModel ? std::move(services.supportViewModel) : std::move(defaults.supportViewModel),
        services.configureViewModel ? std::move(services.configureViewModel) : std::move(defaults.configureViewModel),
        services.resourceLoader ? std::move(services.resourceLoader) : std::move(defaults.resourceLoader)};
}

#include "AccCameraServices.h"

#include "QtCameraBackEnd.h"
#include "AppContext.h"
#include "holmar/ViewModels/ViewModelFactory.h"

namespace {

AccCameraServices defaults()
{
    return {[] { return AppContext::instance()->getViewModelFactory().lock()->getApplicationConfigureViewModel(); },
            []() -> std::unique_ptr<ICameraBackEnd> { return std::make_unique<QtCameraBackEnd>(); },
            [] { return QDateTime::currentDateTime(); }};
}

AccCameraServices& current()
{
    static AccCameraServices services = defaults();
    return services;
}

} // namespace

const AccCameraServices& accCameraServices()
{
    return current();
}

void setAccCameraServices(AccCameraServices services)
{
    AccCameraServices fallback = defaults();
    current() = {services.configureViewModel ? std::move(services.configureViewModel)
                                             : std::move(fallback.configureViewModel),
                 services.makeBackEnd ? std::move(services.makeBackEnd) : std::move(fallback.makeBackEnd),
                 services.now ? std::move(services.now) : std::move(fallback.now)};
}

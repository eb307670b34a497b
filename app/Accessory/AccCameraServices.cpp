/*
 * Keeps the one set of service callbacks that the camera part reads, built from defaults on first
 * use and replaceable as a whole.
 */
#include "AccCameraServices.h"

#include "AppContext.h"
#include "CameraModule.h"
#include "ICameraBackEnd.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include <QCoreApplication>

namespace {

// The callbacks look up AppContext and the program folder only when called, so building the set
// needs neither. makeBackEnd stays empty on purpose: loadCameraMedia then asks the media part for
// its own.
AccCameraServices defaults()
{
    return {[] { return AppContext::instance()->getViewModelFactory().lock()->getApplicationConfigureViewModel(); },
            {},
            [] { return QDateTime::currentDateTime(); },
            [](QObject* parent) {
                return camera_module::loadCameraMedia(QCoreApplication::applicationDirPath().toStdString(), parent);
            }};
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
    // The whole set is replaced, so a member left empty returns to its default and does not keep
    // an earlier override.
    current() = {services.configureViewModel ? std::move(services.configureViewModel)
                                             : std::move(fallback.configureViewModel),
                 services.makeBackEnd ? std::move(services.makeBackEnd) : std::move(fallback.makeBackEnd),
                 services.now ? std::move(services.now) : std::move(fallback.now),
                 services.loadMedia ? std::move(services.loadMedia) : std::move(fallback.loadMedia)};
}

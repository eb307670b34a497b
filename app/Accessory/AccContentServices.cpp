/*
 * Keeps one set of service getters for the content pane, filled with the defaults on first use.
 * Setting replaces the whole set, so a member passed empty goes back to its default instead of
 * keeping an earlier override.
 */
#include "AccContentServices.h"

#include "AccNavServices.h"
#include "AppContext.h"
#include "CommonMsgBoxController.h"

namespace {

AccContentServices defaults()
{
    // Each lambda looks its service up when it is called, so building the set fetches nothing.
    return {[] { return accNavServices().settingViewModel(); },
            [] { return AppContext::instance()->getCoreFramework(); },
            [](const QString& title, const QString& caption, const QString& description, const QString& primary,
               const QString& secondary) {
                return CommonMsgBoxController::showMsgBox(title, caption, description, primary, secondary);
            }};
}

AccContentServices& current()
{
    static AccContentServices services = defaults();
    return services;
}

} // namespace

const AccContentServices& accContentServices()
{
    return current();
}

void setAccContentServices(AccContentServices services)
{
    AccContentServices fallback = defaults();
    current() = {services.settingViewModel ? std::move(services.settingViewModel) : std::move(fallback.settingViewModel),
                 services.core ? std::move(services.core) : std::move(fallback.core),
                 services.showMsgBox ? std::move(services.showMsgBox) : std::move(fallback.showMsgBox)};
}

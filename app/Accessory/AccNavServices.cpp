/*
 * Keeps one process-wide set of services for the navigation pane: the first use fills it from
 * AppContext, and the setter replaces its contents. The two functions look up AppContext at each
 * call, while the wait is worked out once, when the set is built.
 */
#include "AccNavServices.h"

#include "IWQmlViewFactory.h"
#include "AppContext.h"
#include "holmar/ViewModels/ViewModelFactory.h"
#include "Utilities/PolicyValues.h"

namespace {

// A second longer than the plug-in waits for the accessory's answer.
std::chrono::milliseconds answerWait()
{
    const std::optional<std::chrono::seconds> plugins = SystemPolicy::settingAnswerWait();
    // A setting of 5 s gives 6000 ms; without one the default is returned as it is, with no second
    // added.
    return plugins ? std::chrono::milliseconds(*plugins) + std::chrono::seconds(1) : kDefaultAnswerWait;
}

AccNavServices fromAppContext()
{
    return {[] { return AppContext::instance()->getViewModelFactory().lock()->getAccessoriesSettingViewModel(); },
            [] { return AppContext::instance()->getQmlViewFactory().lock(); }, answerWait()};
}

AccNavServices& current()
{
    static AccNavServices services = fromAppContext();
    return services;
}

} // namespace

const AccNavServices& accNavServices()
{
    return current();
}

void setAccNavServices(AccNavServices services)
{
    // Built afresh, so an empty member returns to AppContext instead of keeping what an earlier
    // call set; a negative wait counts as unset too.
    AccNavServices defaults = fromAppContext();
    current() = {services.settingViewModel ? std::move(services.settingViewModel) : std::move(defaults.settingViewModel),
                 services.viewFactory ? std::move(services.viewFactory) : std::move(defaults.viewFactory),
                 services.answerWait.count() > 0 ? services.answerWait : defaults.answerWait};
}

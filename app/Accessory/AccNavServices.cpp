#include "AccNavServices.h"

#include "IWQmlViewFactory.h"
#include "AppContext.h"
#include "holmar/ViewModels/ViewModelFactory.h"

namespace {

AccNavServices fromAppContext()
{
    return {[] { return AppContext::instance()->getViewModelFactory().lock()->getAccessoriesSettingViewModel(); },
            [] { return AppContext::instance()->getQmlViewFactory().lock(); }, kDefaultAnswerWait};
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
    AccNavServices defaults = fromAppContext();
    current() = {services.settingViewModel ? std::move(services.settingViewModel) : std::move(defaults.settingViewModel),
                 services.viewFactory ? std::move(services.viewFactory) : std::move(defaults.viewFactory),
                 services.answerWait.count() > 0 ? services.answerWait : defaults.answerWait};
}

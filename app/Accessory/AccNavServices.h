#pragma once

#include <chrono>
#include <functional>
#include <memory>

class IWQmlViewFactory;
namespace holmar::viewModels {
class IAccessoriesSettingViewModel;
}

// Where the navigation pane takes its services from. The pane's view creates the controller itself,
// so the services cannot be handed to a constructor; by default they come from AppContext. Set
// before any controller is made; read without a lock on the GUI thread.
struct AccNavServices {
    // Throws dovra::expired_reference_exception when the factory behind it is gone.
    std::function<std::shared_ptr<holmar::viewModels::IAccessoriesSettingViewModel>()> settingViewModel;
    // Throws dovra::expired_reference_exception when the view factory is gone.
    std::function<std::shared_ptr<IWQmlViewFactory>()> viewFactory;
    // How long the pane shows a change the user made while the accessory has not answered it; then
    // it shows what the accessory reported last. Zero: a second longer than the plug-in waits for
    // the answer (the machine's "SettingAnswerWaitSeconds" where set, else kDefaultAnswerWait).
    std::chrono::milliseconds answerWait{0};
};

inline constexpr std::chrono::milliseconds kDefaultAnswerWait{6000};

const AccNavServices& accNavServices();
// An empty member falls back to AppContext.
void setAccNavServices(AccNavServices services);

/*
 * Both classes answer their interfaces with fixed, empty results and run no login or upgrade flow.
 * A test drives them from outside: it reads the counters after exercising a controller, sets the
 * progress flag, or pushes user info to the listeners registered through the inherited callback
 * list. No call on one method changes what another method answers.
 */
#pragma once

// Stand-ins for the onboarding and multi-device upgrade view models: they count what a controller
// asks of them and tell their listeners only when a test says so.

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/IAccessoriesMultiUpgradeViewModel.h"
#include "holmar/ViewModels/OnboardingViewModel/IOnboardingViewModel.h"

#include <atomic>
#include <memory>
#include <string>

namespace testing_support {

class FakeOnboardingViewModel : public holmar::viewModels::IOnboardingViewModel {
public:
    void initialize() override {}
    holmar::viewModels::OnboardingModel getOnboardingModel() override { return {}; }
    void startLogin() override { ++startLogins; }
    void resetToStartPage() override {}
    void goBack() override {}
    void submitEmail(std::string, bool) override {}
    void processAuthenticationResult(std::string, std::string, std::string, std::string, std::string) override {}
    void signInPageFailed() override {}
    void signOut() override { ++signOuts; }
    void finishOnboarding() override {}
    // Stays default-constructed even after tellUserInfo, which passes its argument to listeners
    // without storing it.
    holmar::viewModels::UserInfo getUserInfo() override { return {}; }

    // As the view model does, on the calling thread.
    void tellUserInfo(const holmar::viewModels::UserInfo& userInfo)
    {
        // The lambda holds userInfo by reference, so it relies on the listeners being called
        // before this method returns.
        fireNotification([&](auto listener) { listener->onUserInfoNotification(userInfo); });
    }
    size_t listenerCount() { return getCallbacks().size(); }

    // Atomic, so a test may read the counts while another thread calls startLogin or signOut.
    std::atomic<int> startLogins{0};
    std::atomic<int> signOuts{0};
};

class FakeMultiUpgradeViewModel : public holmar::viewModels::IAccessoriesMultiUpgradeViewModel {
public:
    void initialize() override {}
    bool getUpgradeDetails(const std::string&, std::string&, std::string&, std::string&, std::string&, std::string&,
                           std::string&) override
    {
        // The output strings are left untouched, so a caller keeps whatever it passed in.
        return false;
    }
    bool isUpgradeInProgress() override { return inProgress; }
    void onPreAlertMenuAction(holmar::viewModels::PreAlertMenuActionType) override {}
    void closeUpgradeSession() override {}
    void startUpgrade() override {}
    void selectAccessory(const std::string&, bool) override {}
    void toggleSelectAll() override {}
    void upgradeSelectedAccessories() override {}
    // Gives -1 for every accessory, even while inProgress is true.
    int32_t getUpgradePercentage(const std::string&) override { return -1; }
    void onAccessoriesMultiUpgradeEvent(events::AccessoriesMultiUpdateEvent, const accessories_multi_upgrade&) override
    {
    }

    size_t listenerCount() { return getCallbacks().size(); }

    // Changed only by the test; startUpgrade and closeUpgradeSession leave it as it is.
    std::atomic<bool> inProgress{false};
};

} // namespace testing_support

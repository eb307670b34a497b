#pragma once

#include "Utilities/NotificationHelper.h"
#include "holmar/ViewModels/IViewModel.h"

#include <cstdint>
#include <string>

namespace holmar::viewModels {

// Everything the sign-in page shows. Texts are UTF-8.
struct OnboardingModel {
    bool backButtonVisible = false;
    bool inputVisible = false;
    bool controlItemsEnabled = true;
    bool secondaryButtonVisible = true;
    bool separatorVisible = false;
    bool spinnerVisible = false;
    // False asks the dialog to hide its embedded browser area.
    bool browserVisible = false;
    std::string subtitleText;
    std::string inputTitleText;
    std::string inputLabelText;
    // Empty for no error.
    std::string inputErrorText;
    std::string primaryButtonText;

    friend bool operator==(const OnboardingModel&, const OnboardingModel&) = default;
};

// The signed-in user as the interface sees it.
struct UserInfo {
    std::string userName;
    std::string userEmail;
    bool isSignedIn = false;

    friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

// Told on the thread that caused the change: the GUI thread for user actions, a sign-in service,
// login or contact worker thread for their answers. `onUserActivationCheckFailed` carries the
// readable message of a refused account check, which the page also shows as its error line.
class IOnboardingViewModelCallback {
public:
    virtual ~IOnboardingViewModelCallback() = default;
    virtual void onOnboardingModelChanged(OnboardingModel model) = 0;
    virtual void onOnboardingFinished() = 0;
    virtual void onAuthorizationUrlResponse(std::string url) = 0;
    virtual void onUserInfoNotification(UserInfo userInfo) = 0;
    virtual void onUserActivationCheckFailed(std::string message) = 0;
};

// The sign-in dialog's page state machine. Operations are called on the GUI thread; every
// operation that reaches the core throws dovra::expired_reference_exception once it is gone.
class IOnboardingViewModel : public IViewModel, public NotificationHelper<IOnboardingViewModelCallback> {
public:
    ~IOnboardingViewModel() override = default;

    // Publishes the first page and subscribes to the sign-in service (once, however often called).
    void initialize() override = 0;
    virtual OnboardingModel getOnboardingModel() = 0;
    // Signs a cached user in again, or shows the first page.
    virtual void startLogin() = 0;
    virtual void resetToStartPage() = 0;
    virtual void goBack() = 0;
    virtual void submitEmail(std::string email, bool darkTheme) = 0;
    // The browser's redirect result; `redirectBase` is what the answer URL starts with.
    virtual void processAuthenticationResult(std::string code, std::string error, std::string state,
                                             std::string email, std::string redirectBase) = 0;
    // The sign-in window's browser could not show the identity provider's page (its engine did not
    // start, or its profile folder could not be made): the page says so and offers a retry.
    virtual void signInPageFailed() = 0;
    virtual void signOut() = 0;
    virtual void finishOnboarding() = 0;
    // Refreshed from the stored settings while signed in.
    virtual UserInfo getUserInfo() = 0;
};

} // namespace holmar::viewModels

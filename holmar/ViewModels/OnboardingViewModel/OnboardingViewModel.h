#pragma once

#include "Services/Adapters/OnboardingAdapter/IOnboardingService.h"
#include "Utilities/Handle.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/OnboardingViewModel/IOnboardingViewModel.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class ICoreFramework;
class IResourceLoader;

namespace transport {
struct AdapterParticipant;
}

namespace holmar::viewModels {

class IApplicationConfigureViewModel;

// The user interface calls it on the GUI thread; the sign-in service, the login manager and the
// contact adapter answer on their own threads. The page state is kept under one lock that is
// never held while calling out, so an answer racing goBack sees either page, never a torn one.
class OnboardingViewModel : public IOnboardingViewModel,
                            public IOnboardingServiceCallback,
                            public std::enable_shared_from_this<OnboardingViewModel> {
public:
    enum class State : int32_t { StartPage = 0, EmailEntry = 1, CheckingEmail = 2, BrowserSignIn = 3, SigningIn = 4 };

    static std::shared_ptr<IOnboardingViewModel> getInstance(const dovra::handle<IHolmarFramework>& framework);

    // Throws dovra::expired_reference_exception when the framework is gone; a missing resource
    // loader or configuration view model is reported. Use getInstance outside tests.
    explicit OnboardingViewModel(const dovra::handle<IHolmarFramework>& framework);
    // With the preferences given (tests).
    OnboardingViewModel(const dovra::handle<IHolmarFramework>& framework,
                        std::shared_ptr<IApplicationConfigureViewModel> preferences);

    void initialize() override;
    OnboardingModel getOnboardingModel() override;
    void startLogin() override;
    void resetToStartPage() override;
    void goBack() override;
    void submitEmail(std::string email, bool darkTheme) override;
    void processAuthenticationResult(std::string code, std::string error, std::string state, std::string email,
                                     std::string redirectBase) override;
    void signOut() override;
    void finishOnboarding() override;
    UserInfo getUserInfo() override;

    void onPreLoginServicesDiscovered(onboarding::DiscoverServiceResponse response) override;
    void onClientCredentialsTokenObtained(onboarding::ClientCredentialsTokenResponse response) override;
    void onUserActivationChecked(onboarding::CheckUserActivationStatusResponse response) override;
    void onOAuthRedirectionProcessed(onboarding::OAuthRedirectionResponse response) override;
    void onLoginResult(CachedUserCheckResult result) override;

    State state();

    // The redirect URL the service is given; every value is percent-encoded. Empty when both
    // code and error are empty.
    static std::string buildRedirectUrl(const std::string& code, const std::string& error, const std::string& state,
                                        const std::string& email, const std::string& redirectBase);

private:
    // Sets the page and rebuilds the model from it (a copy to publish).
    OnboardingModel enterState(State state);
    void publish(const OnboardingModel& model);
    std::shared_ptr<IOnboardingService> service();
    std::shared_ptr<ICoreFramework> core();
    bool initialStartup();
    void handleActivation(int32_t activationState);
    void startLoginWithCode(const dovra::encrypted_std_string& code);
    void handleCachedLogin(int32_t status);
    void onLoginCompleted(int result);
    void onSelfUser(int error, const transport::AdapterParticipant& participant);

    const dovra::handle<IHolmarFramework> mFramework;
    std::shared_ptr<IApplicationConfigureViewModel> mApplicationConfigureViewModel;
    dovra::handle<IResourceLoader> mResourceLoader;
    dovra::handle<ICoreFramework> mCoreFramework;

    std::mutex mMutex;
    State mState = State::StartPage;                       // guarded by mMutex
    bool mDarkTheme = true;                                // guarded by mMutex
    UserInfo mUserInfo;                                    // guarded by mMutex
    std::string mAuthorizationUrl;                         // guarded by mMutex
    OnboardingModel mOnboardingModel;                      // guarded by mMutex
    std::shared_ptr<IOnboardingService> mOnboardingService; // guarded by mMutex
};

} // namespace holmar::viewModels

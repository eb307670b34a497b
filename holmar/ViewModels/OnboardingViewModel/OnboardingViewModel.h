#pragma once

#include "Services/Adapters/OnboardingAdapter/IOnboardingService.h"
#include "Utilities/Handle.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/OnboardingViewModel/IOnboardingViewModel.h"

#include <array>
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
//
// Each e-mail check is an attempt that waits for one answer at a time. Leaving it (Back, a retry,
// the start page) makes the answer it waited for an orphan: the service answers every call once,
// and that answer is dropped when it comes, so it can neither move nor fail the page of a later
// attempt. A step that fails keeps its page with a message, Back and "Try again".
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
    void signInPageFailed() override;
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

    // Whether the page shows a failed step (its message, Back and "Try again").
    bool failed();

private:
    // The answer an attempt waits for.
    enum class Step : int { None = 0, Discovery, ClientToken, Activation, Redirect, Account, Count };

    // The model of a page, its texts looked up (no lock held).
    OnboardingModel modelOf(State state);
    OnboardingModel failureModel(const std::string& message);
    // Sets the page and its model; callers hold mMutex.
    void setPageLocked(State state, const OnboardingModel& model);
    // Ends the running attempt: the answer it waited for is dropped when it comes. Callers hold
    // mMutex.
    void abandonAttemptLocked();
    // Leaves the running attempt and shows `state`'s page.
    void enterState(State state);
    // Starts an e-mail check with its first step.
    void startCheck(const std::string& email, bool darkTheme);
    // True when this answer is the one the running attempt waits for, which then waits for nothing;
    // an orphan is counted off. Callers hold mMutex.
    bool claimLocked(Step step);
    // True when this answer is the one the running attempt waits for; the attempt then waits for
    // `next`. An orphan, or an answer nobody waits for, gives false.
    bool acceptAnswer(Step step, Step next);
    // As acceptAnswer, and the page of the step shows `message` with Back and "Try again".
    bool acceptFailure(Step step, int messageId);
    // Publishes the page as it is when the listeners are told, so the last model told is always
    // the page's own, however answers and user actions interleave.
    void publishCurrent();
    std::shared_ptr<IOnboardingService> service();
    std::shared_ptr<ICoreFramework> core();
    bool initialStartup();
    void handleActivation(const onboarding::CheckUserActivationStatusResponse& response);
    void startLoginWithCode(const dovra::encrypted_std_string& code);
    void handleCachedLogin(int32_t status);
    void onLoginCompleted(int result, uint64_t login);
    // Asks the account's record, the sign-in's last step.
    void askAccount();
    void onSelfUser(int error, const transport::AdapterParticipant& participant, uint64_t ask);
    // Signs the core out of a login whose account was never read: the user left the sign-in.
    void undoSignIn();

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
    bool mFailed = false;                                  // guarded by mMutex
    Step mAwaiting = Step::None;                           // guarded by mMutex
    // Answers still to come for attempts that were left, by step.
    std::array<int, static_cast<size_t>(Step::Count)> mOrphanAnswers{}; // guarded by mMutex
    // The login with a code last started; a completion of an earlier one fails no page.
    uint64_t mLogin = 0; // guarded by mMutex
    // The account record last asked for; an earlier answer is not used.
    uint64_t mAccountAsk = 0; // guarded by mMutex
    // The core is signed in but the account is not read yet: leaving the page undoes the login.
    bool mLoginHeld = false; // guarded by mMutex

    // Held while a model is read and told, never while mMutex is taken for long.
    std::recursive_mutex mPublishMutex;
};

} // namespace holmar::viewModels

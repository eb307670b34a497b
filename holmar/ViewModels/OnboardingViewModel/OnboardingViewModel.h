#pragma once

#include "Services/Adapters/OnboardingAdapter/IOnboardingService.h"
#include "Services/CoreFramework/ILoginManager.h"
#include "Utilities/Handle.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/OnboardingViewModel/IOnboardingViewModel.h"

#include <cstdint>
#include <deque>
#include <functional>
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
// Each e-mail check is an attempt with an identifier of its own, which every request it sends to
// the sign-in service carries and every answer brings back. Leaving it (Back, a retry, the start
// page, the window closed) ends it: an answer of another attempt than the running one changes
// nothing. A login the attempt started is undone when it is left before the account was read. A
// step that fails keeps its page with a message, Back and "Try again".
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
    enum class Step : int { None = 0, Discovery, ClientToken, Activation, Redirect, Account };

    // The model of a page, its texts looked up (no lock held).
    OnboardingModel modelOf(State state);
    OnboardingModel failureModel(const std::string& message);
    // Sets the page and its model; callers hold mMutex.
    void setPageLocked(State state, const OnboardingModel& model);
    // Ends the running attempt: its answers are dropped when they come. Answers the login to undo
    // (0 for none). Callers hold mMutex.
    ILoginManager::LoginId abandonAttemptLocked();
    // Leaves the running attempt and shows `state`'s page.
    void enterState(State state);
    // Starts an e-mail check with its first step.
    void startCheck(const std::string& email, bool darkTheme);
    // True when this answer is of the running attempt and the step it waits for, which then waits
    // for nothing. Callers hold mMutex.
    bool claimLocked(Step step, const std::string& attempt);
    // True when this answer is the one the running attempt waits for; the attempt then waits for
    // `next`. An answer of another attempt, or one nobody waits for, gives false.
    bool acceptAnswer(Step step, const std::string& attempt, Step next);
    // As acceptAnswer, and the page of the step shows `message` with Back and "Try again".
    bool acceptFailure(Step step, const std::string& attempt, int messageId);
    // Sends a request of `attempt` when it is still the running one, marked with its identifier.
    bool sendFor(const std::string& attempt, const std::function<void(IOnboardingService&)>& request);
    std::string runningAttempt();
    // Publishes the page as it is when the listeners are told, so the last model told is always
    // the page's own, however answers and user actions interleave.
    void publishCurrent();
    std::shared_ptr<IOnboardingService> service();
    std::shared_ptr<ICoreFramework> core();
    bool initialStartup();
    void handleActivation(const onboarding::CheckUserActivationStatusResponse& response);
    void startLoginWithCode(const dovra::encrypted_std_string& code, const std::string& attempt);
    void handleCachedLogin(int32_t status);
    void onLoginCompleted(int result, const std::string& attempt);
    // Asks the account's record, the sign-in's last step.
    void askAccount(const std::string& attempt);
    void onSelfUser(int error, const transport::AdapterParticipant& participant, uint64_t ask);
    // Undoes a login whose account was never read: the user left the sign-in.
    void undoLogin(ILoginManager::LoginId login);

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
    // The running attempt's identifier; empty when none runs.
    std::string mAttempt; // guarded by mMutex
    // The login of the running attempt; 0 when none.
    ILoginManager::LoginId mLogin = 0; // guarded by mMutex
    // The `state` of each identity page opened lately, newest last, with the attempt that opened
    // it: a page's redirect is that attempt's answer, whichever attempt runs when it comes.
    std::deque<std::pair<std::string, std::string>> mPageStates; // guarded by mMutex
    // The account record last asked for; an earlier answer is not used.
    uint64_t mAccountAsk = 0; // guarded by mMutex
    // The login completed but the account is not read yet: "Try again" asks for the account.
    bool mLoginHeld = false; // guarded by mMutex

    // Held while the service's attempt is set and a request sent, so that each request carries the
    // attempt that sent it (recursive: a service may answer on the sending thread).
    std::recursive_mutex mRequestMutex;
    // Held while a model is read and told, never while mMutex is taken for long.
    std::recursive_mutex mPublishMutex;
};

} // namespace holmar::viewModels

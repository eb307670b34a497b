/*
 * Drives the sign-in dialog from the typed e-mail address to a recorded account. A check runs as a
 * chain of requests to the sign-in service: discovery, the program's own token, the activation
 * check and the browser redirect. The code from the redirect then starts a login, and the account
 * is read once that login succeeds. Answers come back on other threads, so an attempt id and the
 * awaited step, both guarded by mMutex, decide whether an answer still counts. Requests, texts and
 * listener calls are made with mMutex released, after the new state has been stored. Leaving a
 * page drops the attempt and undoes a login it had obtained.
 */
#include "holmar/ViewModels/OnboardingViewModel/OnboardingViewModel.h"

#include "Services/Adapters/ContactAdapter/ContactAdapter.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/ILoginManager.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/Assert.h"
#include "Utilities/Guid.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/OnboardingViewModel/OnboardingAccountKeys.h"
#include "holmar/ViewModels/ProcessWideInstance.h"

#include <cpprest/base_uri.h>

#include <algorithm>
#include <utility>

namespace holmar::viewModels {

using namespace accountKeys;

namespace {

// The code a read of the account counts as failed with when its answer held no id.
constexpr int kAccountWithoutId = -1;

// Ids handed to getLocalizedString. The enum is unscoped so that its values convert to the int
// parameter without a cast.
enum TextId : int {
    kNext = 432,
    kStartSubtitle = 447,
    kEmailSubtitle = 448,
    kContinueWith = 450,
    kEmailAddress = 451,
    kSignIn = 453,
    kCheckingEmail = 454,
    kLoading = 455,
    kSigningIn = 456,
    kNotRegistered = 457,
    kNotActivated = 458,
    kNotFound = 459,
    kTryAgain = 431,
    kCheckFailed = 461,
    kSignInFailed = 462,
    kPageFailed = 463,
};

// Values of activationState as handleActivation tells them apart. A value it does not single out
// ends as the not-found message. So does 2 when its failed reason is not an exchange failure.
constexpr int32_t kAccountMaySignIn = 3;
constexpr int32_t kAccountNotRegistered = 0;
constexpr int32_t kAccountNotActivated = 1;
// The check's own answer when it failed; its failed reason tells an exchange that failed from an
// account the service refuses.
constexpr int32_t kAccountCheckFailed = 2;
// The one status that handleCachedLogin takes as signed in; other values lead back to the start
// page.
constexpr int32_t kCachedUserSignedIn = 1;
constexpr int kLoginSucceeded = 0;
// How many identity pages' states are kept to tell whose a redirect is.
constexpr size_t kKeptPageStates = 16;

// Percent-encodes everything but the unreserved characters, so a value can neither end its query
// member nor add one ("a&b" stays one value).
std::string encoded(const std::string& value)
{
    return web::uri::encode_data_string(value);
}

// The `state` query value of an authorization address, decoded; empty without one.
std::string stateOf(const std::string& url)
{
    // web::uri throws on text it cannot parse, and decoding throws on a broken percent sequence.
    // Both end in the same empty result as an address without a state.
    try {
        const web::uri uri(utility::conversions::to_string_t(url));
        // split_query leaves the values percent-encoded, so the state is decoded afterwards:
        // "state=a%2Fb" gives "a/b". It has to be decoded because processAuthenticationResult
        // compares it with the state value it is handed.
        const auto query = web::uri::split_query(uri.query());
        const auto found = query.find(U("state"));
        return found == query.end() ? std::string()
                                    : utility::conversions::to_utf8string(web::uri::decode(found->second));
    } catch (const std::exception&) {
        return {};
    }
}

// The account check ended without an answer about the account: the service failed, or the
// exchange with it did (its certificate, the connection, a time-out).
bool isExchangeFailure(onboarding::FailedReason reason)
{
    using onboarding::FailedReason;
    // A rate limit belongs here too: it says nothing about the account, so the user is offered a
    // retry and not told that the address is unknown.
    return reason == FailedReason::ServerError || reason == FailedReason::SSLError ||
           reason == FailedReason::ClientError ||
           reason == FailedReason::CheckUserActivationResponse_EmailActivationRateLimited;
}

// Answers arrive on the services' threads, where an escaping exception would end the process: a
// core that is gone ends the answer with a log line instead.
template <typename Work>
void guarded(const char* what, Work&& work)
{
    // What the work changed before it threw stays changed; just the remainder is skipped. Callers
    // therefore put steps that must still happen, such as publishing the page, after the guarded
    // call.
    try {
        work();
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR(std::string(what) + " failed: " + exception.what());
    }
}

} // namespace

std::shared_ptr<IOnboardingViewModel> OnboardingViewModel::getInstance(const dovra::handle<IHolmarFramework>& framework)
{
    // A function-local static is built on the first call, and the language makes that construction
    // safe between threads.
    static ProcessWideInstance<OnboardingViewModel> instance;
    return instance.get(framework);
}

// The null preferences make the other constructor take them from the framework.
OnboardingViewModel::OnboardingViewModel(const dovra::handle<IHolmarFramework>& framework)
    : OnboardingViewModel(framework, nullptr)
{
}

OnboardingViewModel::OnboardingViewModel(const dovra::handle<IHolmarFramework>& framework,
                                         std::shared_ptr<IApplicationConfigureViewModel> preferences)
    : mFramework(framework), mApplicationConfigureViewModel(std::move(preferences))
{
    const std::shared_ptr<IHolmarFramework> holmar = mFramework.lock();
    mResourceLoader = holmar->getResourceLoader();
    mCoreFramework = holmar->getCoreFramework();
    DOVRA_ASSERT(mResourceLoader.isValid());
    // Preferences passed in take precedence; the framework is asked only when none were given.
    if (!mApplicationConfigureViewModel) {
        mApplicationConfigureViewModel = holmar->getApplicationConfigureViewModel();
    }
    DOVRA_ASSERT(mApplicationConfigureViewModel);
}

// The caller gets a shared pointer, so the core stays alive for as long as that result is held.
// Callers use the result without a null test, relying on the handle to throw once the core is
// gone.
std::shared_ptr<ICoreFramework> OnboardingViewModel::core()
{
    return mCoreFramework.lock();
}

// Hands out a copy taken under the lock, so the caller can talk to the service with mMutex free.
std::shared_ptr<IOnboardingService> OnboardingViewModel::service()
{
    std::lock_guard lock(mMutex);
    return mOnboardingService;
}

OnboardingViewModel::State OnboardingViewModel::state()
{
    std::lock_guard lock(mMutex);
    return mState;
}

// Decides whether the dialog has a start page at all. Without preferences the answer is false, and
// the dialog opens on the e-mail page.
bool OnboardingViewModel::initialStartup()
{
    return mApplicationConfigureViewModel && mApplicationConfigureViewModel->getAppInitialStartup();
}

void OnboardingViewModel::initialize()
{
    resetToStartPage();
    const auto client = core()->getTessaryClient();
    std::shared_ptr<IOnboardingService> onboarding = client ? client->getOnboardingService() : nullptr;
    {
        std::lock_guard lock(mMutex);
        mOnboardingService = onboarding;
    }
    // shared_from_this needs an object already owned by a shared_ptr, so the registration cannot
    // move into the constructor. The service is stored before registering, so an answer that comes
    // at once can already send its follow-up request.
    if (onboarding) {
        // The service's list keeps one entry per object, however often this runs.
        onboarding->registerCallback(std::shared_ptr<IOnboardingServiceCallback>(shared_from_this()));
    }
}

OnboardingModel OnboardingViewModel::getOnboardingModel()
{
    std::lock_guard lock(mMutex);
    return mOnboardingModel;
}

bool OnboardingViewModel::failed()
{
    std::lock_guard lock(mMutex);
    return mFailed;
}

// Builds the page for a state without touching any member. The values are positional and must
// follow the field order of OnboardingModel: back, input, controls, secondary button, separator,
// spinner, browser, then the five texts. EmailEntry, for example, turns on input, controls and
// separator. Adding or moving a field there means changing each list here and the one in
// failureModel.
OnboardingModel OnboardingViewModel::modelOf(State state)
{
    const auto texts = mResourceLoader.lock();
    const auto text = [&texts](int id) { return texts->getLocalizedString(id); };
    const bool startPageExists = initialStartup();
    switch (state) {
    case State::StartPage:
        return {false, false, true, true, false, false, false, text(kStartSubtitle), "", "", "", text(kSignIn)};
    // Back shows on the e-mail page only if there is a start page to return to.
    case State::EmailEntry:
        return {startPageExists, true, true, false, true, false, false, text(kEmailSubtitle), text(kContinueWith),
                text(kEmailAddress), "", text(kNext)};
    case State::CheckingEmail:
        // The controls stay on so that Back answers while the e-mail is checked.
        return {true, false, true, false, false, true, true, text(kCheckingEmail), "", "", "", ""};
    case State::BrowserSignIn:
        return {true, false, true, false, false, true, true, text(kLoading), "", "", "", ""};
    case State::SigningIn:
        return {true, false, true, false, false, true, true, text(kSigningIn), "", "", "", ""};
    }
    return {};
}

// The page for a failure that can be retried: Back, the message as the error line, and a primary
// button that says to try again. It changes no state; the caller stores it and sets mFailed, which
// is what makes submitEmail treat the button as a retry.
OnboardingModel OnboardingViewModel::failureModel(const std::string& message)
{
    const std::string retry = mResourceLoader.lock()->getLocalizedString(kTryAgain);
    return {true, false, true, false, false, false, false, "", "", "", message, retry};
}

// The caller holds mMutex. State, model and failure flag change together so that no reader sees
// the page of one state with the flag of another. Failure paths set mFailed themselves, because
// this clears it.
void OnboardingViewModel::setPageLocked(State state, const OnboardingModel& model)
{
    mState = state;
    mOnboardingModel = model;
    mFailed = false;
}

// The caller holds mMutex. Emptying the attempt id makes answers still under way fail the
// comparison in claimLocked. The returned login id is 0 when there is nothing to undo; otherwise
// the caller must undo it after releasing the lock, since the member no longer remembers it.
ILoginManager::LoginId OnboardingViewModel::abandonAttemptLocked()
{
    mAttempt.clear();
    mAwaiting = Step::None;
    mLoginHeld = false;
    return std::exchange(mLogin, 0);
}

std::string OnboardingViewModel::runningAttempt()
{
    std::lock_guard lock(mMutex);
    return mAttempt;
}

// Sends a request on behalf of an attempt, or returns false if the attempt was left or there is no
// service. mRequestMutex is held over both setAttemptId and the request, so another thread cannot
// slip its own id in between and have the answer labelled with the wrong attempt. Where both locks
// are needed, mRequestMutex is taken before mMutex; the reverse order could deadlock.
bool OnboardingViewModel::sendFor(const std::string& attempt,
                                  const std::function<void(IOnboardingService&)>& request)
{
    std::lock_guard sending(mRequestMutex);
    std::shared_ptr<IOnboardingService> onboarding;
    {
        std::lock_guard lock(mMutex);
        // Checked after the wait for mRequestMutex, because the attempt may have been left during
        // that wait. The empty test matters since mAttempt is empty while no attempt runs, and two
        // empty ids would compare equal.
        if (attempt.empty() || attempt != mAttempt) {
            return false;
        }
        onboarding = mOnboardingService;
    }
    if (!onboarding) {
        return false;
    }
    onboarding->setAttemptId(attempt);
    request(*onboarding);
    return true;
}

// Goes to a page and ends whatever attempt was running. The state changes first, under the lock,
// so late answers are already refused while the service is told and the login is undone.
void OnboardingViewModel::enterState(State state)
{
    // The texts and the start-up flag come from other objects: fetched before the lock is taken.
    const OnboardingModel model = modelOf(state);
    ILoginManager::LoginId left = 0;
    bool leftAnAttempt = false;
    std::shared_ptr<IOnboardingService> onboarding;
    {
        std::lock_guard lock(mMutex);
        // Has to be read before abandonAttemptLocked, which empties mAttempt.
        leftAnAttempt = !mAttempt.empty();
        left = abandonAttemptLocked();
        setPageLocked(state, model);
        onboarding = mOnboardingService;
    }
    if (leftAnAttempt && onboarding) {
        // No attempt runs now: what the left one asked for changes nothing when it comes, the
        // service catalogue of its address included.
        std::lock_guard sending(mRequestMutex);
        guarded("leaving the sign-in attempt", [&] { onboarding->setAttemptId(""); });
    }
    // Guarded so that an undo that throws does not keep the new page from being published.
    if (left != 0) {
        guarded("undoing the sign-in", [&] { undoLogin(left); });
    }
    publishCurrent();
}

// Tells the listeners the current model, read only once mPublishMutex is held. If two threads
// change the page and then publish, the later publisher reads the newest model, so an older page
// cannot arrive last. Must not be called with mMutex held, because getOnboardingModel takes it.
void OnboardingViewModel::publishCurrent()
{
    std::lock_guard publishing(mPublishMutex);
    const OnboardingModel model = getOnboardingModel();
    fireNotification([&model](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onOnboardingModelChanged(model);
    });
}

// The caller holds mMutex. Lets one answer through per awaited step: the claim sets the step to
// None, so a duplicate is refused. For example, a second discovery answer of the same attempt
// finds ClientToken or None awaited, not Discovery, and gets false.
bool OnboardingViewModel::claimLocked(Step step, const std::string& attempt)
{
    if (attempt.empty() || attempt != mAttempt || mAwaiting != step) {
        return false;
    }
    mAwaiting = Step::None;
    return true;
}

// Claims the answer and sets the next step under one lock. The callers do this before sending the
// next request, so even an immediate answer finds its step awaited.
bool OnboardingViewModel::acceptAnswer(Step step, const std::string& attempt, Step next)
{
    std::lock_guard lock(mMutex);
    if (!claimLocked(step, attempt)) {
        return false;
    }
    mAwaiting = next;
    return true;
}

// Shows a failure page if the answer still counts, and returns whether it did, so that callers log
// only failures the user saw. mState and mAttempt stay as they were: the failure belongs to the
// page it happened on, and a retry of the account read needs the same attempt.
bool OnboardingViewModel::acceptFailure(Step step, const std::string& attempt, int messageId)
{
    const OnboardingModel model = failureModel(mResourceLoader.lock()->getLocalizedString(messageId));
    {
        std::lock_guard lock(mMutex);
        if (!claimLocked(step, attempt)) {
            return false;
        }
        mOnboardingModel = model;
        mFailed = true;
    }
    publishCurrent();
    return true;
}

void OnboardingViewModel::resetToStartPage()
{
    enterState(initialStartup() ? State::StartPage : State::EmailEntry);
}

// The primary button's action, which depends on the page. The start page goes on to the e-mail
// page and ignores the address. The e-mail page starts a check, and a failure page repeats what
// failed. A press on any other page, such as one still checking, does nothing.
void OnboardingViewModel::submitEmail(std::string email, bool darkTheme)
{
    State current = State::StartPage;
    bool retry = false;
    bool accountRetry = false;
    std::string attempt;
    {
        std::lock_guard lock(mMutex);
        current = mState;
        retry = mFailed;
        // A login that succeeded whose account could not be read asks for the account again.
        accountRetry = retry && mLoginHeld;
        attempt = mAttempt;
        if (retry) {
            // "Try again" checks the address the failed attempt checked.
            email = mUserInfo.userEmail;
        }
    }
    // Comes before the other cases because the login is still good. Starting a new check would
    // abandon the attempt and undo that login.
    if (accountRetry) {
        askAccount(attempt);
        return;
    }
    if (current == State::StartPage) {
        enterState(State::EmailEntry);
        return;
    }
    if (current != State::EmailEntry && !retry) {
        return;
    }
    startCheck(email, darkTheme);
}

// Starts a fresh attempt under a new id, so answers to an earlier check no longer match even if
// the address is the same. The address and theme are kept in members because later steps of the
// chain, run from answers, need them.
void OnboardingViewModel::startCheck(const std::string& email, bool darkTheme)
{
    const OnboardingModel model = modelOf(State::CheckingEmail);
    const std::string attempt = dovra::guid::generateString();
    ILoginManager::LoginId left = 0;
    {
        std::lock_guard lock(mMutex);
        left = abandonAttemptLocked();
        mAttempt = attempt;
        mDarkTheme = darkTheme;
        mUserInfo.userEmail = email;
        setPageLocked(State::CheckingEmail, model);
        mAwaiting = Step::Discovery;
    }
    if (left != 0) {
        guarded("undoing the sign-in", [&] { undoLogin(left); });
    }
    // Discovery is already awaited at this point, so a fast answer is not lost. Publishing
    // afterwards is harmless even if that answer has changed the page, because publishCurrent
    // reads the model of that moment.
    sendFor(attempt, [&email](IOnboardingService& onboarding) { onboarding.discoverServices(email); });
    publishCurrent();
}

// The pages after the e-mail page all go back to it, not to the page before them. enterState ends
// the running check or undoes its login on the way.
void OnboardingViewModel::goBack()
{
    const State current = state();
    if (current == State::StartPage) {
        return;
    }
    enterState(current == State::EmailEntry ? State::StartPage : State::EmailEntry);
}

// First link of the chain. The attempt id in the answer is compared with the running one, so an
// answer to an attempt the user left neither changes the page nor sends the token request.
void OnboardingViewModel::onPreLoginServicesDiscovered(onboarding::DiscoverServiceResponse response)
{
    DOVRA_LOG_INFO("Discovering pre-login services");
    if (response.state != onboarding::StepState::Successful) {
        if (acceptFailure(Step::Discovery, response.attemptId, kCheckFailed)) {
            DOVRA_LOG_WARN("Service discovery failed; the sign-in page offers to try again");
        }
        return;
    }
    if (!acceptAnswer(Step::Discovery, response.attemptId, Step::ClientToken)) {
        return;
    }
    sendFor(response.attemptId, [](IOnboardingService& onboarding) { onboarding.obtainClientCredentialsToken(); });
}

void OnboardingViewModel::onClientCredentialsTokenObtained(onboarding::ClientCredentialsTokenResponse response)
{
    DOVRA_LOG_DEBUG("Obtaining client credentials token");
    if (response.state != onboarding::StepState::Successful) {
        if (acceptFailure(Step::ClientToken, response.attemptId, kCheckFailed)) {
            DOVRA_LOG_WARN("The program's own token was refused; the sign-in page offers to try again");
        }
        return;
    }
    if (!acceptAnswer(Step::ClientToken, response.attemptId, Step::Activation)) {
        return;
    }
    // The address is read in a separate lock from the claim. If a new check replaces it in
    // between, the attempt id has changed as well, and sendFor drops the request.
    std::string email;
    {
        std::lock_guard lock(mMutex);
        email = mUserInfo.userEmail;
    }
    sendFor(response.attemptId, [&email](IOnboardingService& onboarding) { onboarding.checkIfUserActivated(email); });
}

void OnboardingViewModel::onUserActivationChecked(onboarding::CheckUserActivationStatusResponse response)
{
    guarded("activation answer", [&] { handleActivation(response); });
}

// Turns the account check into the next page. A state of 3 opens the browser page, while 0 and 1
// return to the e-mail page with their own messages. A state of 2 with ServerError offers a retry,
// but 2 with a reason outside isExchangeFailure falls through to the not-found message.
void OnboardingViewModel::handleActivation(const onboarding::CheckUserActivationStatusResponse& response)
{
    const int32_t result = response.activationState;
    if (result == kAccountCheckFailed && isExchangeFailure(response.failedReason)) {
        // The check itself failed (the service erred or could not be reached): nothing is known of
        // the account, so the page does not say anything about it.
        if (acceptFailure(Step::Activation, response.attemptId, kCheckFailed)) {
            DOVRA_LOG_WARN("The account check failed; the sign-in page offers to try again");
        }
        return;
    }
    if (result == kAccountMaySignIn) {
        const OnboardingModel model = modelOf(State::BrowserSignIn);
        std::string email;
        bool darkTheme = true;
        {
            std::lock_guard lock(mMutex);
            if (!claimLocked(Step::Activation, response.attemptId)) {
                return;
            }
            // Redirect is awaited before the address exists, so that a failure to make it can be
            // reported through acceptFailure for that same step.
            mAwaiting = Step::Redirect;
            setPageLocked(State::BrowserSignIn, model);
            email = mUserInfo.userEmail;
            darkTheme = mDarkTheme;
        }
        const std::string url = core()->getAuthorizationUrl(email, "", darkTheme, true, "");
        if (url.empty()) {
            acceptFailure(Step::Redirect, response.attemptId, kPageFailed);
            return;
        }
        {
            std::lock_guard lock(mMutex);
            if (response.attemptId != mAttempt) {
                // Left while the address was made: the browser opens for no attempt.
                return;
            }
            mAuthorizationUrl = url;
            // Pairs the page's state value with its attempt, because the browser's redirect
            // carries no attempt id. It is stored before the listeners get the address, so a quick
            // redirect finds its entry. The 17th entry pushes out the oldest.
            mPageStates.emplace_back(stateOf(url), response.attemptId);
            if (mPageStates.size() > kKeptPageStates) {
                mPageStates.pop_front();
            }
        }
        fireNotification([&url](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
            listener->onAuthorizationUrlResponse(url);
        });
        publishCurrent();
        return;
    }
    const int id = result == kAccountNotRegistered ? kNotRegistered
                   : result == kAccountNotActivated ? kNotActivated
                                                    : kNotFound;
    const std::string message = mResourceLoader.lock()->getLocalizedString(id);
    // A refused account returns to the e-mail page with mFailed false, unlike a failed check. The
    // next submit therefore takes the address the user types, not the stored one.
    OnboardingModel model = modelOf(State::EmailEntry);
    model.inputErrorText = message;
    {
        std::lock_guard lock(mMutex);
        if (!claimLocked(Step::Activation, response.attemptId)) {
            return;
        }
        setPageLocked(State::EmailEntry, model);
    }
    fireNotification([&message](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onUserActivationCheckFailed(message);
    });
    publishCurrent();
}

// Rebuilds the redirect address from its parts. A code wins over an error, and with neither the
// result is empty. With base "B", code "a/b" and state "s1" it gives "B?code=a%2Fb&state=s1". The
// base must not hold a query already, since a question mark is appended.
std::string OnboardingViewModel::buildRedirectUrl(const std::string& code, const std::string& error,
                                                  const std::string& state, const std::string& email,
                                                  const std::string& redirectBase)
{
    if (!code.empty()) {
        return redirectBase + "?code=" + encoded(code) + "&state=" + encoded(state);
    }
    if (!error.empty()) {
        return redirectBase + "?error=" + encoded(error) + "&state=" + encoded(state) + "&email=" + encoded(email);
    }
    return {};
}

void OnboardingViewModel::processAuthenticationResult(std::string code, std::string error, std::string state,
                                                      std::string email, std::string redirectBase)
{
    const std::string url = buildRedirectUrl(code, error, state, email, redirectBase);
    if (url.empty()) {
        DOVRA_LOG_ERROR("Both code and error are empty, return.");
        return;
    }
    // The code is a credential: only its arrival is logged.
    if (!code.empty()) {
        DOVRA_LOG_DEBUG("authorization code received");
    } else {
        DOVRA_LOG_DEBUG("error: " + error);
    }
    std::string attempt;
    {
        std::lock_guard lock(mMutex);
        // The redirect answers the page that carried its state; the newest page of a state wins.
        const auto page = std::find_if(mPageStates.rbegin(), mPageStates.rend(),
                                       [&state](const auto& entry) { return entry.first == state; });
        if (page == mPageStates.rend()) {
            DOVRA_LOG_INFO("The sign-in page's result answers no page this sign-in opened; it is not used");
            return;
        }
        // The step is only looked at here, not claimed. The service's answer claims it in
        // onOAuthRedirectionProcessed, which also lets that answer report a failure for the same
        // step.
        if (mAwaiting != Step::Redirect || page->second != mAttempt) {
            DOVRA_LOG_INFO("The sign-in page's result came after the page had left it; it is not used");
            return;
        }
        attempt = mAttempt;
    }
    DOVRA_LOG_DEBUG("Started - Processing Oauth redirection");
    sendFor(attempt, [&url](IOnboardingService& onboarding) { onboarding.processOAuthRedirection(url); });
}

void OnboardingViewModel::onOAuthRedirectionProcessed(onboarding::OAuthRedirectionResponse response)
{
    if (response.redirectState != OAuthRedirectionState::Successful) {
        // The identity provider ended the sign-in without a code (an error, a refusal, or an
        // answer to another request): the browser is gone, so the page says so.
        if (acceptFailure(Step::Redirect, response.attemptId, kSignInFailed)) {
            DOVRA_LOG_WARN("The identity provider's page ended without a code: " + toString(response.redirectState));
        }
        return;
    }
    // The code moves into the encrypted string and the response's plain copy is emptied before the
    // attempt is checked, so this happens for a late answer too.
    const dovra::encrypted_std_string code(response.code);
    response.code.clear();
    // No step follows, because the login's completion is not matched by step. onLoginCompleted
    // checks the attempt and the SigningIn page instead.
    if (!acceptAnswer(Step::Redirect, response.attemptId, Step::None)) {
        return;
    }
    guarded("redirect answer", [&] { startLoginWithCode(code, response.attemptId); });
}

// The window reports no attempt id, so the running one is used. The report counts only while a
// redirect is awaited; after the code has arrived, or with no attempt running, it is ignored.
void OnboardingViewModel::signInPageFailed()
{
    if (acceptFailure(Step::Redirect, runningAttempt(), kPageFailed)) {
        DOVRA_LOG_WARN("The sign-in browser could not show the identity provider's page");
    }
}

void OnboardingViewModel::startLoginWithCode(const dovra::encrypted_std_string& code, const std::string& attempt)
{
    const OnboardingModel model = modelOf(State::SigningIn);
    std::string email;
    {
        std::lock_guard lock(mMutex);
        if (attempt != mAttempt) {
            return;
        }
        setPageLocked(State::SigningIn, model);
        email = mUserInfo.userEmail;
    }
    publishCurrent();
    DOVRA_LOG_DEBUG("start login");
    // The completion holds a weak pointer, so a pending login does not keep the view model alive;
    // once it is gone the result is dropped.
    std::weak_ptr<OnboardingViewModel> weakSelf = weak_from_this();
    const auto logins = core()->getLoginManager().lock();
    const ILoginManager::LoginId login =
        logins->startLoginWithAuthorizationCode(code, email, [weakSelf, attempt](int result) {
            if (const auto self = weakSelf.lock()) {
                guarded("login completion", [&] { self->onLoginCompleted(result, attempt); });
            }
        });
    // The user can leave between the request and its returned id. enterState then found mLogin
    // still 0 and undid nothing, so the login is undone here. Comparing and storing under one lock
    // leaves no gap in which neither side would undo it.
    bool left = false;
    {
        std::lock_guard lock(mMutex);
        left = attempt != mAttempt;
        if (!left) {
            mLogin = login;
        }
    }
    if (left) {
        // Left while the login was being asked for: nothing else knows of it.
        logins->undoLogin(login);
    }
}

// Takes the login's result if its attempt is still on the signing-in page and has not failed yet.
// On success the login is held but not final: it becomes final in onSelfUser, once the account has
// been read.
void OnboardingViewModel::onLoginCompleted(int result, const std::string& attempt)
{
    if (result != kLoginSucceeded) {
        DOVRA_LOG_DEBUG("Failed while attempting to Login");
        // Only the page of this login shows its failure; a user who went on meanwhile is left
        // where they are.
        const OnboardingModel model = failureModel(mResourceLoader.lock()->getLocalizedString(kSignInFailed));
        {
            std::lock_guard lock(mMutex);
            if (attempt != mAttempt || mState != State::SigningIn || mFailed) {
                return;
            }
            // A failed login leaves nothing to undo, so going back from the failure page must not
            // find an id.
            mLogin = 0;
            mOnboardingModel = model;
            mFailed = true;
        }
        publishCurrent();
        return;
    }
    DOVRA_LOG_INFO("Login completed successfully");
    {
        std::lock_guard lock(mMutex);
        if (attempt != mAttempt || mState != State::SigningIn || mFailed) {
            // The attempt was left: leaving it undid this login.
            DOVRA_LOG_INFO("The login completed after the sign-in page had left it");
            return;
        }
        // From here until the account is read, a retry asks for the account again, and leaving the
        // page undoes the login.
        mLoginHeld = true;
    }
    askAccount(attempt);
}

// Reads the signed-in account, both after a login and on a retry. It awaits the Account step
// before asking, so an immediate answer is accepted.
void OnboardingViewModel::askAccount(const std::string& attempt)
{
    const OnboardingModel model = modelOf(State::SigningIn);
    uint64_t ask = 0;
    {
        std::lock_guard lock(mMutex);
        if (attempt != mAttempt) {
            return;
        }
        setPageLocked(State::SigningIn, model);
        mAwaiting = Step::Account;
        // A retry keeps the attempt id, so asks need a number of their own. If ask 1 fails and ask
        // 2 is running, another answer to ask 1 no longer matches and changes nothing.
        ask = ++mAccountAsk;
    }
    publishCurrent();
    const auto client = core()->getTessaryClient();
    const auto contacts = client ? client->getContactAdapter() : nullptr;
    if (!contacts) {
        // Nothing can read the account here: the sign-in completes without its record.
        onSelfUser(0, {}, ask);
        return;
    }
    std::weak_ptr<OnboardingViewModel> weakSelf = weak_from_this();
    contacts->getSelfUser([weakSelf, ask](int error, transport::AdapterParticipant participant) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // Tested here and not in onSelfUser, where error 0 with a null id stands for the case
        // without a contact adapter and completes the sign-in.
        if (error == 0 && participant.id.isNull()) {
            // Without the account's id nothing can be recorded as signed in: the account was not
            // read, and the page offers to read it again or to leave (which undoes the login).
            DOVRA_LOG_ERROR("The account answer held no id: the account was not read");
            error = kAccountWithoutId;
        }
        guarded("self-user completion", [&] { self->onSelfUser(error, participant, ask); });
    });
}

// Ends the sign-in with the account or shows the failure. A failure leaves mLogin and mLoginHeld
// alone, which is what allows both the retry of the read and the undo on leaving.
void OnboardingViewModel::onSelfUser(int error, const transport::AdapterParticipant& participant, uint64_t ask)
{
    if (error != 0) {
        DOVRA_LOG_ERROR("Failed to fetch selfUser attributes from the server. errorCode:" + std::to_string(error));
        const OnboardingModel model = failureModel(mResourceLoader.lock()->getLocalizedString(kSignInFailed));
        {
            std::lock_guard lock(mMutex);
            if (ask != mAccountAsk || mAwaiting != Step::Account) {
                return;
            }
            mAwaiting = Step::None;
            mOnboardingModel = model;
            mFailed = true;
        }
        publishCurrent();
        return;
    }
    {
        std::lock_guard lock(mMutex);
        if (ask != mAccountAsk || mAwaiting != Step::Account) {
            return;
        }
        // The sign-in is complete: its login stays.
        mAwaiting = Step::None;
        // Must be cleared before enterState runs below; that call would otherwise find the login
        // id and undo the login that just completed.
        mLoginHeld = false;
        mLogin = 0;
    }
    const auto coreFramework = core();
    const UserInfo info{participant.displayName, participant.email, true};
    if (!participant.id.isNull()) {
        DOVRA_LOG_DEBUG("Successfully got SELF details for uuid:" + participant.id.toString());
        coreFramework->setFeatureSetting(kIsSignedIn, "true", true, {});
        coreFramework->setFeatureSetting(kUserName, participant.displayName, true, {});
        coreFramework->setFeatureSetting(kUserEmail, participant.email, true, {});
        coreFramework->setFeatureSetting(kUserUuid, participant.id.toString(), true, {});
        coreFramework->setFeatureSetting(kOrgUuid, participant.orgId.toString(), true, {});
        {
            std::lock_guard lock(mMutex);
            mUserInfo = info;
        }
        fireNotification([&info](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
            listener->onUserInfoNotification(info);
        });
    }
    // The listeners hear that the sign-in finished before the page changes. enterState then drops
    // the completed attempt and leaves the e-mail page ready for another sign-in.
    finishOnboarding();
    enterState(State::EmailEntry);
    // Only a completed sign-in turns the accessories' reports to the cloud on.
    coreFramework->onUserLogin();
}

// Throws if the core is gone, so it is reached through guarded on each path. Call it with mMutex
// released, as its callers do.
void OnboardingViewModel::undoLogin(ILoginManager::LoginId login)
{
    DOVRA_LOG_WARN("The sign-in is undone: it ended without the user's account");
    core()->getLoginManager().lock()->undoLogin(login);
}

// Only tells the listeners; the page and the attempt stay as they are.
void OnboardingViewModel::finishOnboarding()
{
    fireNotification([](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onOnboardingFinished();
    });
}

// Asks the service for a cached user and returns without waiting for a result. onLoginResult takes
// the answer and either finishes the onboarding or shows the start page.
void OnboardingViewModel::startLogin()
{
    DOVRA_LOG_INFO(std::string("[Onboarding] ") + "Starting Login Process");
    if (const auto onboarding = service()) {
        onboarding->checkIfCachedUser();
    }
}

void OnboardingViewModel::onLoginResult(CachedUserCheckResult result)
{
    guarded("cached sign-in answer", [&] { handleCachedLogin(result.status); });
}

// Finishes without any page when the cached user is signed in. The answer carries no attempt id,
// so an attempt running at that time is abandoned and its login undone, leaving the cached user as
// the one signed in.
void OnboardingViewModel::handleCachedLogin(int32_t status)
{
    if (status != kCachedUserSignedIn) {
        resetToStartPage();
        return;
    }
    ILoginManager::LoginId left = 0;
    {
        std::lock_guard lock(mMutex);
        left = abandonAttemptLocked();
        mState = State::SigningIn;
        mFailed = false;
    }
    if (left != 0) {
        undoLogin(left);
    }
    const UserInfo info = getUserInfo();
    fireNotification([&info](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onUserInfoNotification(info);
    });
    finishOnboarding();
    // Follows the same order as a full sign-in: user information, then the finished notice, and
    // the core last.
    core()->onUserLogin();
}

} // namespace holmar::viewModels

#include "holmar/ViewModels/OnboardingViewModel/OnboardingViewModel.h"

#include "Services/Adapters/ContactAdapter/ContactAdapter.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/ILoginManager.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/AccessoriesHandle.h"
#include "holmar/ViewModels/ProcessWideInstance.h"

#include <cpprest/base_uri.h>

#include <utility>

namespace holmar::viewModels {

namespace {

constexpr const char* kIsSignedIn = "is-signed-in";
constexpr const char* kUserName = "user-name";
constexpr const char* kUserEmail = "user-email";
constexpr const char* kUserUuid = "user-uuid";
constexpr const char* kOrgUuid = "orgUuid";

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
};

constexpr int32_t kAccountMaySignIn = 3;
constexpr int32_t kAccountNotRegistered = 0;
constexpr int32_t kAccountNotActivated = 1;
constexpr int32_t kCachedUserSignedIn = 1;
constexpr int kLoginSucceeded = 0;

// Percent-encodes everything but the unreserved characters, so a value can neither end its query
// member nor add one ("a&b" stays one value).
std::string encoded(const std::string& value)
{
    return web::uri::encode_data_string(value);
}

// Answers arrive on the services' threads, where an escaping exception would end the process: a
// core that is gone ends the answer with a log line instead.
template <typename Work>
void guarded(const char* what, Work&& work)
{
    try {
        work();
    } catch (const std::exception& exception) {
        DOVRA_LOG_ERROR(std::string(what) + " failed: " + exception.what());
    }
}

} // namespace

std::shared_ptr<IOnboardingViewModel> OnboardingViewModel::getInstance(const dovra::handle<IHolmarFramework>& framework)
{
    static ProcessWideInstance<OnboardingViewModel> instance;
    return instance.get(framework);
}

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
    if (!mApplicationConfigureViewModel) {
        mApplicationConfigureViewModel = holmar->getApplicationConfigureViewModel();
    }
    DOVRA_ASSERT(mApplicationConfigureViewModel);
}

std::shared_ptr<ICoreFramework> OnboardingViewModel::core()
{
    return mCoreFramework.lock();
}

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

OnboardingModel OnboardingViewModel::enterState(State state)
{
    // The texts and the start-up flag come from other objects: fetched before the lock is taken.
    const auto texts = mResourceLoader.lock();
    const auto text = [&texts](int id) { return texts->getLocalizedString(id); };
    const bool startPageExists = initialStartup();
    OnboardingModel model;
    switch (state) {
    case State::StartPage:
        model = {false, false, true, true, false, false, false, text(kStartSubtitle), "", "", "", text(kSignIn)};
        break;
    case State::EmailEntry:
        model = {startPageExists, true, true, false, true, false, false, text(kEmailSubtitle), text(kContinueWith),
                 text(kEmailAddress), "", text(kNext)};
        break;
    case State::CheckingEmail:
        model = {true, false, false, false, false, true, true, text(kCheckingEmail), "", "", "", ""};
        break;
    case State::BrowserSignIn:
        model = {true, false, true, false, false, true, true, text(kLoading), "", "", "", ""};
        break;
    case State::SigningIn:
        model = {true, false, true, false, false, true, true, text(kSigningIn), "", "", "", ""};
        break;
    }
    std::lock_guard lock(mMutex);
    mState = state;
    mOnboardingModel = model;
    return model;
}

void OnboardingViewModel::publish(const OnboardingModel& model)
{
    fireNotification([&model](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onOnboardingModelChanged(model);
    });
}

void OnboardingViewModel::resetToStartPage()
{
    publish(enterState(initialStartup() ? State::StartPage : State::EmailEntry));
}

void OnboardingViewModel::submitEmail(std::string email, bool darkTheme)
{
    const State current = state();
    if (current == State::StartPage) {
        publish(enterState(State::EmailEntry));
        return;
    }
    if (current != State::EmailEntry) {
        return;
    }
    {
        std::lock_guard lock(mMutex);
        mDarkTheme = darkTheme;
        mUserInfo.userEmail = email;
    }
    const OnboardingModel model = enterState(State::CheckingEmail);
    if (const auto onboarding = service()) {
        onboarding->discoverServices(email);
    }
    publish(model);
}

void OnboardingViewModel::goBack()
{
    const State current = state();
    if (current == State::StartPage) {
        return;
    }
    publish(enterState(current == State::EmailEntry ? State::StartPage : State::EmailEntry));
}

void OnboardingViewModel::onPreLoginServicesDiscovered(onboarding::DiscoverServiceResponse response)
{
    DOVRA_LOG_INFO("Discovering pre-login services");
    if (response.state != onboarding::StepState::Successful) {
        return;
    }
    if (const auto onboarding = service()) {
        onboarding->obtainClientCredentialsToken();
    }
}

void OnboardingViewModel::onClientCredentialsTokenObtained(onboarding::ClientCredentialsTokenResponse response)
{
    DOVRA_LOG_DEBUG("Obtaining client credentials token");
    if (response.state != onboarding::StepState::Successful) {
        return;
    }
    std::string email;
    {
        std::lock_guard lock(mMutex);
        email = mUserInfo.userEmail;
    }
    if (const auto onboarding = service()) {
        onboarding->checkIfUserActivated(email);
    }
}

void OnboardingViewModel::onUserActivationChecked(onboarding::CheckUserActivationStatusResponse response)
{
    guarded("activation answer", [&] { handleActivation(response.activationState); });
}

void OnboardingViewModel::handleActivation(int32_t activationState)
{
    const int32_t result = activationState;
    if (result == kAccountMaySignIn) {
        std::string email;
        bool darkTheme = true;
        {
            std::lock_guard lock(mMutex);
            email = mUserInfo.userEmail;
            darkTheme = mDarkTheme;
        }
        const std::string url = core()->getAuthorizationUrl(email, "", darkTheme, true, "");
        {
            std::lock_guard lock(mMutex);
            mAuthorizationUrl = url;
        }
        fireNotification([&url](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
            listener->onAuthorizationUrlResponse(url);
        });
        publish(enterState(State::BrowserSignIn));
        return;
    }
    const int id = result == kAccountNotRegistered ? kNotRegistered
                   : result == kAccountNotActivated ? kNotActivated
                                                    : kNotFound;
    const std::string message = mResourceLoader.lock()->getLocalizedString(id);
    fireNotification([&message](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onUserActivationCheckFailed(message);
    });
    OnboardingModel model = enterState(State::EmailEntry);
    model.inputErrorText = message;
    {
        std::lock_guard lock(mMutex);
        mOnboardingModel = model;
    }
    publish(model);
}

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
    DOVRA_LOG_DEBUG("Started - Processing Oauth redirection");
    if (const auto onboarding = service()) {
        onboarding->processOAuthRedirection(url);
    }
}

void OnboardingViewModel::onOAuthRedirectionProcessed(onboarding::OAuthRedirectionResponse response)
{
    if (response.redirectState != OAuthRedirectionState::Successful) {
        return;
    }
    const dovra::encrypted_std_string code(response.code);
    response.code.clear();
    guarded("redirect answer", [&] { startLoginWithCode(code); });
}

void OnboardingViewModel::startLoginWithCode(const dovra::encrypted_std_string& code)
{
    publish(enterState(State::SigningIn));
    DOVRA_LOG_DEBUG("start login");
    std::string email;
    {
        std::lock_guard lock(mMutex);
        email = mUserInfo.userEmail;
    }
    std::weak_ptr<OnboardingViewModel> weakSelf = weak_from_this();
    core()->getLoginManager().lock()->loginWithAuthorizationCode(code, email, [weakSelf](int result) {
        if (const auto self = weakSelf.lock()) {
            guarded("login completion", [&] { self->onLoginCompleted(result); });
        }
    });
}

void OnboardingViewModel::onLoginCompleted(int result)
{
    const auto coreFramework = core();
    if (result == kLoginSucceeded) {
        DOVRA_LOG_INFO("Login completed successfully");
        const auto client = coreFramework->getTessaryClient();
        if (const auto contacts = client ? client->getContactAdapter() : nullptr) {
            std::weak_ptr<OnboardingViewModel> weakSelf = weak_from_this();
            contacts->getSelfUser([weakSelf](int error, transport::AdapterParticipant participant) {
                if (const auto self = weakSelf.lock()) {
                    guarded("self-user completion", [&] { self->onSelfUser(error, participant); });
                }
            });
        }
        finishOnboarding();
    } else {
        DOVRA_LOG_DEBUG("Failed while attempting to Login");
    }
    publish(enterState(State::EmailEntry));
    coreFramework->onUserLogin();
}

void OnboardingViewModel::onSelfUser(int error, const transport::AdapterParticipant& participant)
{
    if (error != 0) {
        DOVRA_LOG_ERROR("Failed to fetch selfUser attributes from the server. errorCode:" + std::to_string(error));
        return;
    }
    DOVRA_LOG_DEBUG("Successfully got SELF details for uuid:" + participant.id.toString());
    const auto coreFramework = core();
    coreFramework->setFeatureSetting(kIsSignedIn, "true", true, {});
    coreFramework->setFeatureSetting(kUserName, participant.displayName, true, {});
    coreFramework->setFeatureSetting(kUserEmail, participant.email, true, {});
    coreFramework->setFeatureSetting(kUserUuid, participant.id.toString(), true, {});
    coreFramework->setFeatureSetting(kOrgUuid, participant.orgId.toString(), true, {});
    const UserInfo info{participant.displayName, participant.email, true};
    {
        std::lock_guard lock(mMutex);
        mUserInfo = info;
    }
    fireNotification([&info](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onUserInfoNotification(info);
    });
}

void OnboardingViewModel::finishOnboarding()
{
    fireNotification([](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onOnboardingFinished();
    });
}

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

void OnboardingViewModel::handleCachedLogin(int32_t status)
{
    if (status != kCachedUserSignedIn) {
        resetToStartPage();
        return;
    }
    {
        std::lock_guard lock(mMutex);
        mState = State::SigningIn;
    }
    const UserInfo info = getUserInfo();
    fireNotification([&info](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onUserInfoNotification(info);
    });
    finishOnboarding();
    core()->onUserLogin();
}

UserInfo OnboardingViewModel::getUserInfo()
{
    const auto coreFramework = core();
    const bool signedIn = StringUtils::toBool(coreFramework->getFeatureSetting(kIsSignedIn, {}));
    std::string name;
    std::string email;
    if (signedIn) {
        name = coreFramework->getFeatureSetting(kUserName, {});
        email = coreFramework->getFeatureSetting(kUserEmail, {});
    }
    std::lock_guard lock(mMutex);
    mUserInfo.isSignedIn = signedIn;
    if (signedIn) {
        mUserInfo.userName = name;
        mUserInfo.userEmail = email;
    }
    return mUserInfo;
}

void OnboardingViewModel::signOut()
{
    const auto coreFramework = core();
    coreFramework->setFeatureSetting(kIsSignedIn, "false", true, {});
    UserInfo cleared;
    {
        std::lock_guard lock(mMutex);
        mUserInfo = cleared;
    }
    accessoriesHandle(*coreFramework).lock()->onUserLoggingOut();
    coreFramework->getLoginManager().lock()->logout(static_cast<OAuthHelper::OriginModule>(1));
    fireNotification([&cleared](const std::shared_ptr<IOnboardingViewModelCallback>& listener) {
        listener->onUserInfoNotification(cleared);
    });
    publish(enterState(State::EmailEntry));
}

} // namespace holmar::viewModels

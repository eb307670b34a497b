/*
 * Runs the sign-in steps by handing requests to the adapter and passing the answers on to
 * listeners or to the caller's completion. The activation check is a chain: checkIfUserActivated
 * hands its status record to fetchPreAuthConfig, which either reports it or passes it to
 * probeActivation, so listeners are told once, at the end. An OAuth redirect is judged locally and
 * is accepted only when its state matches the one kept by the client configuration. Callbacks that
 * need the service go through guarded(), and mMutex covers the pre-login flag and the cached
 * configuration handle.
 */
#include "Services/Adapters/OnboardingAdapter/OnboardingService.h"

#include "Services/Adapters/OnboardingAdapter/OnboardingAdapter.h"
#include "Services/Adapters/PreAuthConfigAdapter/IPreAuthConfigService.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/ILoginManager.h"
#include "Services/CoreFramework/ITessaryClient.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Utilities/GuardedCallback.h"
#include "Utilities/Guid.h"
#include "Utilities/Result.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/base_uri.h>

#include <algorithm>
#include <exception>

using dovra::RootLoggerLevel::Debug;
using dovra::RootLoggerLevel::Info;
using StructuredLog::field;

namespace {

// The entry of the pre-authentication configuration this program reads: the cloud's documents
// key the desktop client on the device type it registers with.
constexpr const char* kThisPlatform = "WINDOWS";

// A query value of the redirect, percent-decoded; empty when absent or badly encoded.
std::string queryValue(const UrlParts& parts, const std::string& key)
{
    // The parsed query still holds encoded values, so "a%40b" is returned as "a@b".
    const auto found = parts.query.find(key);
    if (found == parts.query.end()) {
        return {};
    }
    // web::uri::decode throws on a broken escape such as "%4". The redirect is outside input, so
    // the exception is turned into an empty value here and doesn't stop processOAuthRedirection
    // before it has notified the listeners.
    try {
        return web::uri::decode(found->second);
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::string toString(OAuthRedirectionState state)
{
    // With no default label, a compiler can warn when a new state has no case here. A value
    // outside the enum reaches the empty string below.
    switch (state) {
    case OAuthRedirectionState::Failed: return "Failed";
    case OAuthRedirectionState::Aborted: return "Aborted";
    case OAuthRedirectionState::AccessDenied: return "AccessDenied";
    case OAuthRedirectionState::Successful: return "Successful";
    }
    return "";
}

// The set is built once, on the first call, even when threads race for it. It serves two uses:
// filtering the providers of an activation answer and finding a provider's name in an OAuth state.
// A std::set iterates in sorted order, so the second use tries "apple" first and "o365" last.
const std::set<std::string>& knownIdentityProviders()
{
    static const std::set<std::string> providers{"apple", "facebook", "google", "o365"};
    return providers;
}

// An adapter given in the config is used as it is; otherwise one is created from mCoreFramework.
// Members are initialized in the order the class declares them, so mCoreFramework has to be
// declared before mAdapter, because the parameter has already been moved from by then.
OnboardingService::OnboardingService(dovra::handle<ICoreFramework> coreFramework, OnboardingServiceConfig config)
    : mCoreFramework(std::move(coreFramework)),
      mAdapter(config.adapter ? config.adapter : std::make_shared<OnboardingAdapter>(mCoreFramework)),
      mClientId(std::move(config.clientId)),
      mClientSecret(std::move(config.clientSecret))
{
}

// Wraps a callback body with a weak pointer to this service, and the body gets the service as a
// parameter instead of capturing `this`. The service has to be owned by a std::shared_ptr before a
// step is started, since weak_from_this() is empty otherwise, as it is during construction.
template <typename Body>
auto OnboardingService::guarded(Body body)
{
    return dovra::guardedCallback(weak_from_this(), std::move(body));
}

namespace {

// "[Onboarding] " events with the two identifiers first; the identifiers are read only when the
// level is enabled.
template <typename Service>
void logStep(Service& service, dovra::RootLoggerLevel::Level level, const std::string& name,
             const onboarding::FieldsBuilder& fields = {})
{
    if (dovra::RootLogger::isLogLevelEnabled(level)) {
        onboarding::logEvent(level, {service.getPreLoginId(), service.getAttemptId()}, name, fields);
    }
}

} // namespace

void OnboardingService::initialize()
{
    mAdapter->initialize();
}

std::string OnboardingService::getPreLoginId()
{
    return mAdapter->getPreLoginId();
}

std::string OnboardingService::getAttemptId()
{
    return mAdapter->getAttemptId();
}

void OnboardingService::setAttemptId(const std::string& attemptId)
{
    mAdapter->setAttemptId(attemptId);
}

onboarding::PasswordPolicy OnboardingService::getOrgPasswordPolicy()
{
    return mOrgPasswordPolicy;
}

bool OnboardingService::getPreLoginFlag()
{
    std::lock_guard lock(mMutex);
    return mPreLoginFlag;
}

// The network manager works with wide strings, so the suffix is widened for the call and the URL
// is converted back to UTF-8. The core framework and its network manager have to be alive when
// this is called.
std::string OnboardingService::getServiceUrlByType(int32_t serviceType, const std::string& suffix)
{
    const auto hub = mCoreFramework.lock()->getNetworkManager().lock();
    return StringUtils::wideToUtf8(hub->getServiceUrlByType(serviceType, StringUtils::utf8ToWide(suffix)));
}

// The completion is passed on without guarded(), because nothing of this service is needed when
// the answer arrives.
void OnboardingService::fetchRegionInfo(IOnboardingAdapter::RegionInfoCompletion completion)
{
    mAdapter->fetchRegionInfo(std::move(completion));
}

// The result goes to the completion alone, and listeners aren't told. An empty completion is
// allowed. The second text is wrapped as an encrypted string because the adapter takes both values
// in that form.
void OnboardingService::loginWithAuthCode(const dovra::encrypted_std_string& code, const std::string& second,
                                          IOnboardingAdapter::LoginCompletion completion)
{
    mAdapter->loginWithAuthCode(code, dovra::encrypted_std_string(second),
                                guarded([completion = std::move(completion)](OnboardingService&, int result) {
                                    if (completion) {
                                        completion(result);
                                    }
                                }));
}

// The lambda holds the text by reference, so fireNotification has to be done with it before it
// returns. The same rule applies to the local response records that the steps below pass to their
// listeners.
void OnboardingService::forwardText(const std::string& text)
{
    fireNotification([&text](const auto& listener) { listener->onForwardedText(text); });
}

void OnboardingService::forwardSignal()
{
    fireNotification([](const auto& listener) { listener->onForwardedSignal(); });
}

void OnboardingService::forwardSecondSignal()
{
    fireNotification([](const auto& listener) { listener->onSecondForwardedSignal(); });
}

// The leading "::" selects the free function. Without it the name would resolve to this member,
// which would call itself without end.
std::string OnboardingService::serializePreLoginSettings(const PreLoginSettings& settings)
{
    return ::serializePreLoginSettings(settings);
}

PreLoginSettings OnboardingService::deserializePreLoginSettings(const std::string& text)
{
    return ::deserializePreLoginSettings(text);
}

// Steps ------------------------------------------------------------------------------------------

void OnboardingService::checkIfCachedUser()
{
    logStep(*this, Info, "Started - Check if the user is a cached user");
    const auto login = mCoreFramework.lock()->getLoginManager().lock();
    login->attemptToLoginWithCachedUser(
        guarded([](OnboardingService& self, bool cachedUserFound, bool dbContainsData) {
            logStep(self, Info, "Completed - Check if cached user respnse", [&] {
                return std::vector{field("cachedUserFound", cachedUserFound), field("dbContainsData", dbContainsData)};
            });
            CachedUserCheckResult result;
            // dbContainsData is passed to listeners only together with a found user. Without one
            // they get a default CachedUserCheckResult, and the flag appears only in the log line
            // above.
            if (cachedUserFound) {
                result = {1, true, dbContainsData};
            }
            self.fireNotification([&result](const auto& listener) { listener->onLoginResult(result); });
        }),
        true);
}

// The attempt id is read when the request is made and captured, so the answer is labelled with the
// attempt that asked for it even if setAttemptId is called in between. The adapter's answer is
// const, so it is copied before the id is written to it. obtainClientCredentialsToken and
// checkIfUserActivated do the same.
void OnboardingService::discoverServices(const std::string& email)
{
    mAdapter->discoverPreLoginServices(
        email, guarded([attempt = getAttemptId()](OnboardingService& self,
                                                  const onboarding::DiscoverServiceResponse& answer) {
            auto response = answer;
            response.attemptId = attempt;
            self.fireNotification([&response](const auto& listener) { listener->onPreLoginServicesDiscovered(response); });
        }));
}

void OnboardingService::obtainClientCredentialsToken()
{
    {
        // The flag is cleared before the request goes out, so getPreLoginFlag doesn't report an
        // earlier value while the token is being fetched. The block releases the mutex before the
        // adapter is called, which lets code reached from there call getPreLoginFlag without
        // waiting on this thread.
        std::lock_guard lock(mMutex);
        mPreLoginFlag = false;
    }
    mAdapter->obtainClientCredentialsToken(
        guarded([attempt = getAttemptId()](OnboardingService& self,
                                           const onboarding::ClientCredentialsTokenResponse& answer) {
            logStep(self, Debug, "Obtain client credentials");
            auto response = answer;
            response.attemptId = attempt;
            self.fireNotification(
                [&response](const auto& listener) { listener->onClientCredentialsTokenObtained(response); });
        }));
}

// Signs the request with the client id and secret given at construction. The response reaches the
// listeners unchanged, without an attempt id being added here.
void OnboardingService::generateUserOtp(const std::string& email)
{
    mAdapter->generateUserOtp(
        email, mClientId, mClientSecret,
        guarded([](OnboardingService& self, const onboarding::GenerateUserOtpResponse& response) {
            self.fireNotification([&response](const auto& listener) { listener->onUserOtpGenerated(response); });
        }));
}

// First link of the activation check. It doesn't look at whether the answer was a success: a
// status for an unknown user or an error goes through the same chain, and listeners receive it at
// the end with its failure details.
void OnboardingService::checkIfUserActivated(const std::string& email)
{
    logStep(*this, Debug, "Started - Checking if user is activated");
    mAdapter->checkIfUserActivated(
        email, guarded([email, attempt = getAttemptId()](OnboardingService& self,
                                                        const onboarding::CheckUserActivationStatusResponse& answer) {
            auto status = answer;
            status.attemptId = attempt;
            auto& providers = status.supportedOauthProviders;
            // remove_if moves the known providers to the front in their original order, and erase
            // then cuts off the rest. {"google", "other", "apple"} becomes {"google", "apple"}.
            // Names are compared exactly, so "Google" would be dropped.
            providers.erase(std::remove_if(providers.begin(), providers.end(),
                                           [](const std::string& provider) {
                                               return knownIdentityProviders().count(provider) == 0;
                                           }),
                            providers.end());
            self.fetchPreAuthConfig(email, std::move(status));
        }));
}

// Second link of the activation check. Adds the organization's pre-authentication configuration to
// the status, then either reports it or goes on to probeActivation, depending on the entry for
// this platform.
void OnboardingService::fetchPreAuthConfig(const std::string& email, onboarding::CheckUserActivationStatusResponse status)
{
    logStep(*this, Debug, "Started - fetch pre auth config");
    dovra::handle<IPreAuthConfigService> handle;
    {
        // The mutex is held only to copy the handle, and again to store it, not while the client
        // is asked for the service. Two threads that arrive together may both fetch the handle,
        // and the later store is the one that stays.
        std::lock_guard lock(mMutex);
        handle = mPreAuthConfigService;
    }
    // Taken from the client on first use only; a default handle is the one without a name.
    if (handle.name().empty()) {
        handle = dovra::handle<IPreAuthConfigService>(mCoreFramework.lock()->getTessaryClient()->getPreAuthConfigService());
        std::lock_guard lock(mMutex);
        mPreAuthConfigService = handle;
    }
    const std::string orgId = status.orgId;
    handle.lock()->fetchPreAuthConfig(
        orgId, guarded([email, status](OnboardingService& self, const PreAuthConfig::PreAuthConfigResponse& response) {
            // The captured status is const inside the lambda, so a copy is made to take the
            // configuration.
            auto checked = status;
            checked.preAuthConfig = response;
            // When no platform entry matches kThisPlatform, this default-built entry is the one
            // tested below, so the default of sloConfigured then decides whether the probe runs.
            PreAuthConfig::PlatformConfig entry;
            const auto found = std::find_if(response.platforms.begin(), response.platforms.end(),
                                            [](const auto& platform) { return platform.deviceType == kThisPlatform; });
            if (found != response.platforms.end()) {
                entry = *found;
            }
            // The chain ends here, and listeners get isSSO and isDirSync as they stood in the
            // configuration response. Otherwise probeActivation makes the notification, so there
            // must be no second one on this path.
            if (!entry.sloConfigured) {
                self.fireNotification([&checked](const auto& listener) { listener->onUserActivationChecked(checked); });
                return;
            }
            self.probeActivation(email, std::move(checked));
        }));
}

// Last link of the activation check. It sends an activation request with suppressEmail set in
// order to read the sso and dirSync flags from the answer. Those two flags are the only part of
// the answer that reaches the status; whether the activation itself succeeded is only logged.
void OnboardingService::probeActivation(const std::string& email, onboarding::CheckUserActivationStatusResponse status)
{
    const network::StringRecord region = mCoreFramework.lock()->getNetworkManager().lock()->getStringRecord();
    onboardingRequest::ActivateUserRequest request;
    request.email = email;
    request.preLoginUserId = getPreLoginId();
    // Each probe gets a newly generated request id, while preLoginUserId is the adapter's current
    // pre-login id.
    request.reqId = dovra::guid::generateString();
    request.countryCode = StringUtils::utf8ToWide(region.first);
    request.timeZone = StringUtils::utf8ToWide(region.third);
    request.requestFlag = false;
    request.suppressEmail = true;
    request.confirmationCode = false;
    mAdapter->activateUser(
        request, guarded([status](OnboardingService& self, const onboarding::PerformUserActivationResponse& answer) {
            logStep(self, Info, "Activate user to check ", [&] {
                return std::vector{field("userActivated", answer.response.success), field("isNewUser", "false"),
                                   field("isSSO", StringUtils::boolToString(answer.sso)),
                                   field("isDirSync", StringUtils::boolToString(answer.dirSync))};
            });
            auto checked = status;
            // These replace the values from the configuration response, and do so for failed
            // answers too.
            checked.preAuthConfig.isSSO = answer.sso;
            checked.preAuthConfig.isDirSync = answer.dirSync;
            self.fireNotification([&checked](const auto& listener) { listener->onUserActivationChecked(checked); });
        }));
}

// Works in a fixed order: read the query values, classify the outcome from error and code,
// overrule it if the state doesn't match, shorten the state to a provider name, then log and
// notify. There is no early return, so a rejected redirect is reported to listeners as well.
void OnboardingService::processOAuthRedirection(std::string redirectUrl)
{
    UrlParts parts;
    // A URL that can't be parsed is treated as one without a query. All four values are then
    // empty, and the outcome ends as Failed, because an empty state never counts as a match.
    if (!UrlUtils::parseUrl(redirectUrl, parts)) {
        parts.query.clear();
    }
    onboarding::OAuthRedirectionResponse response;
    response.code = queryValue(parts, "code");
    response.error = queryValue(parts, "error");
    response.state = queryValue(parts, "state");
    response.email = queryValue(parts, "email");
    response.redirectUri = std::move(redirectUrl);
    response.attemptId = getAttemptId();

    // An error outranks a code: a redirect that carries both is never Successful. With no error, a
    // code means Successful and a missing code means Aborted, as when the query is empty.
    if (response.error.empty()) {
        response.redirectState =
            response.code.empty() ? OAuthRedirectionState::Aborted : OAuthRedirectionState::Successful;
    } else {
        response.redirectState = response.error == "OAuthProviderAccessDenied" ? OAuthRedirectionState::AccessDenied
                                                                                : OAuthRedirectionState::Failed;
    }
    // Only the redirect of the request this program sent may sign the user in: its state must be
    // exactly the one kept when the authorization URL was made.
    bool stateMatches = false;
    // A missing client or configuration, an empty state or an exception leaves stateMatches false,
    // so whatever can't be verified is refused. The exception is logged and not passed on, which
    // lets the notification below still go out.
    try {
        const auto client = mCoreFramework.lock()->getTessaryClient();
        const auto config = client ? client->getOAuthClientConfig() : nullptr;
        stateMatches = config && !response.state.empty() && config->matchesAuthorizationState(response.state);
    } catch (const std::exception& error) {
        dovra::logCallbackException(&error);
    }
    // This overrules each outcome set above: a redirect with "OAuthProviderAccessDenied" and a
    // foreign state is reported as Failed, not AccessDenied. The code is cleared so that a
    // listener can't exchange it even if it ignores redirectState.
    if (!stateMatches) {
        response.redirectState = OAuthRedirectionState::Failed;
        response.code.clear();
    }
    // This has to come after the match, which needs the state exactly as received. A state such as
    // "google-17" is shortened to "google" for the listeners; if several names occur in it, the
    // first in sorted order wins, and a state without a known name stays as it is.
    for (const std::string& provider : knownIdentityProviders()) {
        if (response.state.find(provider) != std::string::npos) {
            response.state = provider;
            break;
        }
    }
    logStep(*this, Debug, "OAuth RedirectUri response", [&] {
        return std::vector{field("redirectionUrl", ""), field("error", response.error), field("state", response.state),
                           field("oAuthRedirectionState", toString(response.redirectState))};
    });
    fireNotification([&response](const auto& listener) { listener->onOAuthRedirectionProcessed(response); });
}

std::string OnboardingService::userAgent()
{
    return mCoreFramework.lock()->getTessaryClient()->getOAuthClientConfig()->getUserAgent();
}

// Reports through the completion only, for successful and failed answers alike, and an empty
// completion is allowed. The answer's common response part is also passed as a separate argument.
void OnboardingService::getMyInfo(MyInfoCompletion completion, dovra::encrypted_std_string accessToken)
{
    logStep(*this, Info, "Started - getMyInfo");
    // The token is chosen in three steps: the caller's, then mAccessToken, then the network
    // manager's token for CloudApps. A later source is used only when the earlier ones are empty,
    // so a token passed in by the caller is never replaced.
    dovra::encrypted_std_string token = accessToken.empty() ? mAccessToken : accessToken;
    if (token.empty()) {
        logStep(*this, Debug, "New user access token is not available");
        const auto hub = mCoreFramework.lock()->getNetworkManager().lock();
        token = dovra::encrypted_std_string(hub->getAccessToken(network::CloudApps));
    }
    mAdapter->getMyInfo({userAgent(), token},
                        guarded([completion = std::move(completion)](OnboardingService& self,
                                                                    const onboarding::GetMyInfoResponse& answer) {
                            logStep(self, Info, "Completed - getMyInfo", [&] {
                                return std::vector{field("state", onboarding::toString(answer.state))};
                            });
                            if (completion) {
                                completion(answer, answer.response);
                            }
                        }));
}

void OnboardingService::unlinkThirdPartyProvider(const std::string& first, const std::string& userId,
                                                 const std::string& identityProvider, UnlinkCompletion completion)
{
    // The request carries the access token as decrypted text, unlike getMyInfo, which hands it on
    // in encrypted form. It comes from mAccessToken alone, without the fallback that getMyInfo
    // has.
    onboardingRequest::UnlinkThirdPartyProviderRequest request{userId, identityProvider, userAgent(),
                                                               *mAccessToken.decrypt()};
    // Only the provider's name goes into this event; the user id and the token in the request are
    // left out.
    logStep(*this, Info, "Started - unlink third party provider",
            [&] { return std::vector{field("authProvider", identityProvider)}; });
    mAdapter->unlinkThirdPartyProvider(
        request, guarded([first, completion = std::move(completion)](
                             OnboardingService& self, const onboarding::UnlinkThirdPartyProviderResponse& answer) {
            logStep(self, Info, "Completed - unlink third party provider", [&] {
                return std::vector{field("status", onboarding::toString(answer.errorStatus)),
                                   field("errorCode", answer.response.errorCode),
                                   field("failureReason", answer.response.errorMessage),
                                   field("trackingId", answer.response.trackingId),
                                   field("httpFailureCode", static_cast<int32_t>(answer.response.httpStatusCode))};
            });
            if (completion) {
                completion(answer);
            }
        }));
}

// Both log lines are built directly and not through logStep, so they lack the pre-login and
// attempt ids that the other steps' events start with. The token is moved on to the adapter and
// can't be used here afterwards.
void OnboardingService::updateQVUris(std::string accessToken, IOnboardingAdapter::ResultCompletion completion)
{
    DOVRA_LOG_DEBUG("[Onboarding] " + StructuredLog::makeEvent("Started - updateQVUris", {})->toString());
    mAdapter->updateQVUris(std::move(accessToken),
                           guarded([completion = std::move(completion)](OnboardingService&, const dovra::Result& result) {
                               DOVRA_LOG_DEBUG("[Onboarding] " +
                                               StructuredLog::makeEvent("Completed - updateQVUris",
                                                                        {field("trackingId", result.trackingId()),
                                                                         field("errorHappened", result.errorHappened())})
                                                   ->toString());
                               // The completion gets the result whether or not an error happened,
                               // so it has to check errorHappened() itself.
                               if (completion) {
                                   completion(result);
                               }
                           }));
}

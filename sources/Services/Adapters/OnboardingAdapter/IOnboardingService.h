#pragma once

#include "Services/Adapters/OnboardingAdapter/IOnboardingAdapter.h"
#include "Services/Adapters/OnboardingAdapter/PreLoginSettings.h"
#include "Utilities/NotificationHelper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class OAuthRedirectionState : int32_t { Failed = 0, Aborted = 1, AccessDenied = 2, Successful = 3 };

// "Failed", "Aborted", "AccessDenied", "Successful"; empty outside the enumeration.
std::string toString(OAuthRedirectionState state);

namespace onboarding {

struct OAuthRedirectionResponse {
    // Never logged.
    std::string redirectUri;
    std::string error;
    // Empty unless the redirect carried the state that was sent.
    std::string code;
    std::string state;
    std::string email;
    OAuthRedirectionState redirectState = OAuthRedirectionState::Failed;
    // The sign-in attempt that handed the redirect in.
    std::string attemptId;
};

} // namespace onboarding

// Status 1: a cached user was found and signed in; 0: none (both flags false).
struct CachedUserCheckResult {
    int32_t status = 0;
    bool cachedUserFound = false;
    bool dbContainsData = false;
};

// Listener of the sign-in steps. Called on network threads, synchronously, once per answer.
class IOnboardingServiceCallback {
public:
    virtual ~IOnboardingServiceCallback() = default;
    virtual void onPreLoginServicesDiscovered(onboarding::DiscoverServiceResponse response) {}
    virtual void onClientCredentialsTokenObtained(onboarding::ClientCredentialsTokenResponse response) {}
    virtual void onUserActivationChecked(onboarding::CheckUserActivationStatusResponse response) {}
    virtual void onUserActivationPerformed(onboarding::PerformUserActivationResponse response) {}
    virtual void onOAuthRedirectionProcessed(onboarding::OAuthRedirectionResponse response) {}
    virtual void onUserOtpGenerated(onboarding::GenerateUserOtpResponse response) {}
    virtual void onLoginResult(CachedUserCheckResult result) {}
    virtual void onForwardedText(const std::string& text) {}
    virtual void onForwardedSignal() {}
    virtual void onSecondForwardedSignal() {}
};

// What the onboarding service signs in with; an empty adapter makes the service build its own.
struct OnboardingServiceConfig {
    dovra::encrypted_std_string clientId;
    dovra::encrypted_std_string clientSecret;
    std::shared_ptr<IOnboardingAdapter> adapter;
};

// The steps of the sign-in window. It keeps no flow state: each call answers its listeners (or its
// completion) once, on a network thread, and answers arriving after the service is gone are dropped.
// Each answer of a sign-in step carries the attempt identifier (setAttemptId) that was set when its
// request was made, so a listener tells the answers of its attempt from those of one it left.
class IOnboardingService : public NotificationHelper<IOnboardingServiceCallback> {
public:
    using MyInfoCompletion = std::function<void(onboarding::GetMyInfoResponse, network::NetworkResponse)>;
    using UnlinkCompletion = std::function<void(onboarding::UnlinkThirdPartyProviderResponse)>;

    ~IOnboardingService() override = default;

    virtual void initialize() = 0;
    virtual void discoverServices(const std::string& email) = 0;
    virtual void updateQVUris(std::string accessToken, IOnboardingAdapter::ResultCompletion completion) = 0;
    virtual onboarding::PasswordPolicy getOrgPasswordPolicy() = 0;
    virtual bool getPreLoginFlag() = 0;
    virtual void fetchRegionInfo(IOnboardingAdapter::RegionInfoCompletion completion) = 0;
    virtual void obtainClientCredentialsToken() = 0;
    virtual void checkIfUserActivated(const std::string& email) = 0;
    virtual void processOAuthRedirection(std::string redirectUrl) = 0;
    virtual void generateUserOtp(const std::string& email) = 0;
    virtual void getMyInfo(MyInfoCompletion completion, dovra::encrypted_std_string accessToken) = 0;
    virtual void checkIfCachedUser() = 0;
    virtual std::string getPreLoginId() = 0;
    virtual std::string getAttemptId() = 0;
    virtual void setAttemptId(const std::string& attemptId) = 0;
    virtual std::string getServiceUrlByType(int32_t serviceType, const std::string& suffix) = 0;
    virtual void unlinkThirdPartyProvider(const std::string& first, const std::string& userId,
                                          const std::string& identityProvider, UnlinkCompletion completion) = 0;
    virtual void forwardText(const std::string& text) = 0;
    virtual void forwardSignal() = 0;
    virtual void loginWithAuthCode(const dovra::encrypted_std_string& code, const std::string& second,
                                   IOnboardingAdapter::LoginCompletion completion) = 0;
    virtual std::string serializePreLoginSettings(const PreLoginSettings& settings) = 0;
    virtual PreLoginSettings deserializePreLoginSettings(const std::string& text) = 0;
    virtual void forwardSecondSignal() = 0;
};

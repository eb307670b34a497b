#pragma once

#include "Services/Adapters/OnboardingAdapter/OnboardingRecords.h"
#include "Services/Network/INetworkManager.h"

#include <functional>
#include <string>

namespace dovra {
class Result;
}

// The REST layer under the onboarding service: each sign-in step becomes one request to the
// identity services (or one call on the network hub) and comes back as one typed record.
// Operations run on the caller's thread after `initialize`; completions run on network threads,
// each at most once, and never once the adapter is gone.
class IOnboardingAdapter : public network::INetworkManagerCallback {
public:
    template <typename Record>
    using Completion = std::function<void(const Record&)>;
    using RegionInfoCompletion = std::function<void(const network::StringRecord&)>;
    using ResultCompletion = std::function<void(const dovra::Result&)>;
    using LoginCompletion = std::function<void(int)>;

    ~IOnboardingAdapter() override = default;

    // Takes the core's network hub and subscribes to it; again only once that hub has gone.
    virtual void initialize() = 0;
    virtual void fetchRegionInfo(RegionInfoCompletion completion) = 0;
    virtual void discoverPreLoginServices(std::string email,
                                          Completion<onboarding::DiscoverServiceResponse> completion) = 0;
    virtual void obtainClientCredentialsToken(Completion<onboarding::ClientCredentialsTokenResponse> completion) = 0;
    virtual void checkIfUserActivated(std::string email,
                                      Completion<onboarding::CheckUserActivationStatusResponse> completion) = 0;
    virtual void generateUserOtp(std::string email, const dovra::encrypted_std_string& clientId,
                                 const dovra::encrypted_std_string& clientSecret,
                                 Completion<onboarding::GenerateUserOtpResponse> completion) = 0;
    virtual void activateUser(onboardingRequest::ActivateUserRequest request,
                              Completion<onboarding::PerformUserActivationResponse> completion) = 0;
    virtual void getUserTokenByUserActivation(
        onboardingRequest::GetUserTokenByUserActivationRequest request,
        Completion<onboarding::GetUserTokenByUserActivationResponse> completion) = 0;
    virtual void ValidateUserOTP(onboardingRequest::ValidateUserOTPRequest request,
                                 Completion<onboarding::ValidateUserOTPResponse> completion) = 0;
    virtual void setUserPassword(onboardingRequest::SetUserPasswordRequest request,
                                 Completion<onboarding::SetUserPasswordResponse> completion) = 0;
    virtual void getMyInfo(onboardingRequest::GetMyInfoRequest request,
                           Completion<onboarding::GetMyInfoResponse> completion) = 0;
    virtual void unlinkThirdPartyProvider(onboardingRequest::UnlinkThirdPartyProviderRequest request,
                                          Completion<onboarding::UnlinkThirdPartyProviderResponse> completion) = 0;
    // Asks service discovery for the identity URLs and overrides the catalogue's with them.
    virtual void updateQVUris(std::string accessToken, ResultCompletion completion) = 0;
    // "NA" for none and for a GUID-shaped identifier, else the core's pre-login identifier.
    virtual std::string getPreLoginId() = 0;
    virtual std::string getAttemptId() = 0;
    virtual void setAttemptId(const std::string& attemptId) = 0;
    // Signs in with the browser's code; the completion gets the hub's sign-in result once.
    virtual void loginWithAuthCode(const dovra::encrypted_std_string& code, const dovra::encrypted_std_string& unused,
                                   LoginCompletion completion) = 0;
};

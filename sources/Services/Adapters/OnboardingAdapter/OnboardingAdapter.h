#pragma once

#include "Services/Adapters/OnboardingAdapter/IOnboardingAdapter.h"
#include "Services/Adapters/OnboardingAdapter/OnboardingResponses.h"
#include "Services/Network/RestRequest.h"
#include "Utilities/Handle.h"

#include <memory>
#include <mutex>
#include <string>

class ICoreFramework;
class IDataWarehouse;

class OnboardingAdapter : public IOnboardingAdapter, public std::enable_shared_from_this<OnboardingAdapter> {
public:
    static constexpr const char* kListenerName = "OnboardingAdapter";

    explicit OnboardingAdapter(dovra::handle<ICoreFramework> coreFramework);

    // Cloud events are of no interest here; the subscription only ties the adapter to the hub.
    void onNotification(const web::json::value& event, const web::json::value& extra,
                        network::NotificationDataSource source, const std::string& eventType) override;

    void initialize() override;
    void fetchRegionInfo(RegionInfoCompletion completion) override;
    void discoverPreLoginServices(std::string email,
                                  Completion<onboarding::DiscoverServiceResponse> completion) override;
    void obtainClientCredentialsToken(Completion<onboarding::ClientCredentialsTokenResponse> completion) override;
    void checkIfUserActivated(std::string email,
                              Completion<onboarding::CheckUserActivationStatusResponse> completion) override;
    void generateUserOtp(std::string email, const dovra::encrypted_std_string& clientId,
                         const dovra::encrypted_std_string& clientSecret,
                         Completion<onboarding::GenerateUserOtpResponse> completion) override;
    void activateUser(onboardingRequest::ActivateUserRequest request,
                      Completion<onboarding::PerformUserActivationResponse> completion) override;
    void getUserTokenByUserActivation(onboardingRequest::GetUserTokenByUserActivationRequest request,
                                      Completion<onboarding::GetUserTokenByUserActivationResponse> completion) override;
    void ValidateUserOTP(onboardingRequest::ValidateUserOTPRequest request,
                         Completion<onboarding::ValidateUserOTPResponse> completion) override;
    void setUserPassword(onboardingRequest::SetUserPasswordRequest request,
                         Completion<onboarding::SetUserPasswordResponse> completion) override;
    void getMyInfo(onboardingRequest::GetMyInfoRequest request,
                   Completion<onboarding::GetMyInfoResponse> completion) override;
    void unlinkThirdPartyProvider(onboardingRequest::UnlinkThirdPartyProviderRequest request,
                                  Completion<onboarding::UnlinkThirdPartyProviderResponse> completion) override;
    void updateQVUris(std::string accessToken, ResultCompletion completion) override;
    std::string getPreLoginId() override;
    std::string getAttemptId() override;
    void setAttemptId(const std::string& attemptId) override;
    void loginWithAuthCode(const dovra::encrypted_std_string& code, const dovra::encrypted_std_string& unused,
                           LoginCompletion completion) override;

    // The discovery URLs that mark the non-production clouds (deployment values).
    void setDiscoveryEnvironments(onboarding::DiscoveryEnvironments environments);

private:
    std::shared_ptr<network::INetworkManager> networkManager() const;
    onboarding::EventIds eventIds();
    // Logs a step's start; answers the ids it was logged with, which the step's answer is logged
    // with too, whatever attempt runs when it comes.
    onboarding::EventIds logStart(const char* startText);
    void sendRequest(network::RestRequest request, network::INetworkManager::RestCompletion completion,
                     const char* operation);
    // A PATCH of the user's SCIM record, authorised by the user's token.
    network::RestRequest scimPatch(const std::string& userId, const web::json::value& body,
                                   const std::string& accessToken, const std::string& userAgent);
    // Runs a completion body on a network thread: nothing escapes it, and nothing runs once the
    // adapter is gone.
    template <typename Body>
    auto guarded(Body body);
    // The REST completion that parses the answer into the caller's record, after the optional
    // Debug event with the exchange's tracking id; both logged with the ids of the step's start.
    template <typename Record, typename Parser>
    network::INetworkManager::RestCompletion answerWith(onboarding::EventIds ids, Completion<Record> completion,
                                                        Parser parser,
                                                        const char* event = nullptr);

    const dovra::handle<ICoreFramework> mCoreFramework;
    mutable std::mutex mMutex;
    dovra::handle<network::INetworkManager> mNetworkManager; // guarded by mMutex
    dovra::handle<IDataWarehouse> mDataWarehouse;
    std::string mAttemptId = "NA";                           // guarded by mMutex
    onboarding::DiscoveryEnvironments mEnvironments;         // guarded by mMutex
};

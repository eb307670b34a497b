/*
 * Declares the service that sits in front of one onboarding adapter and keeps, for its whole
 * lifetime, the client credentials, access token and password policy it was built with. Those
 * members are const, so only the pre-auth configuration handle and the pre-login flag change
 * later, and both are shared under one mutex. Slow operations hand their results to completion
 * callbacks, and a private template wraps such callbacks so that they depend on the service still
 * being alive.
 */
#pragma once

#include "Services/Adapters/OnboardingAdapter/IOnboardingService.h"
#include "Utilities/Handle.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>

class ICoreFramework;
class IPreAuthConfigService;

// The identity providers the sign-in window offers, in the order a state is searched for them.
const std::set<std::string>& knownIdentityProviders();

// An instance must already be owned by a std::shared_ptr before it asks for a pointer to itself.
// Inside the constructor no owner exists yet, so shared_from_this() would throw there and
// weak_from_this() would be empty.
class OnboardingService : public IOnboardingService, public std::enable_shared_from_this<OnboardingService> {
public:
    OnboardingService(dovra::handle<ICoreFramework> coreFramework, OnboardingServiceConfig config);

    void initialize() override;
    void discoverServices(const std::string& email) override;
    void updateQVUris(std::string accessToken, IOnboardingAdapter::ResultCompletion completion) override;
    onboarding::PasswordPolicy getOrgPasswordPolicy() override;
    bool getPreLoginFlag() override;
    void fetchRegionInfo(IOnboardingAdapter::RegionInfoCompletion completion) override;
    void obtainClientCredentialsToken() override;
    void checkIfUserActivated(const std::string& email) override;
    void processOAuthRedirection(std::string redirectUrl) override;
    void generateUserOtp(const std::string& email) override;
    void getMyInfo(MyInfoCompletion completion, dovra::encrypted_std_string accessToken) override;
    void checkIfCachedUser() override;
    std::string getPreLoginId() override;
    std::string getAttemptId() override;
    void setAttemptId(const std::string& attemptId) override;
    std::string getServiceUrlByType(int32_t serviceType, const std::string& suffix) override;
    void unlinkThirdPartyProvider(const std::string& first, const std::string& userId,
                                  const std::string& identityProvider, UnlinkCompletion completion) override;
    void forwardText(const std::string& text) override;
    void forwardSignal() override;
    void loginWithAuthCode(const dovra::encrypted_std_string& code, const std::string& second,
                           IOnboardingAdapter::LoginCompletion completion) override;
    std::string serializePreLoginSettings(const PreLoginSettings& settings) override;
    PreLoginSettings deserializePreLoginSettings(const std::string& text) override;
    void forwardSecondSignal() override;

    // The reference points into this object and is valid only while the service lives; a caller
    // that needs the adapter longer must copy the shared_ptr.
    const std::shared_ptr<IOnboardingAdapter>& adapter() const { return mAdapter; }

private:
    void fetchPreAuthConfig(const std::string& email, onboarding::CheckUserActivationStatusResponse status);
    void probeActivation(const std::string& email, onboarding::CheckUserActivationStatusResponse status);
    std::string userAgent();
    // Wraps a completion: nothing runs once the service is gone, and nothing escapes a network thread.
    template <typename Body>
    auto guarded(Body body);

    const dovra::handle<ICoreFramework> mCoreFramework;
    // Initialised after mCoreFramework because members are built in declaration order. The pointer
    // is const, so the same adapter serves until destruction, although the adapter itself can
    // still change state.
    const std::shared_ptr<IOnboardingAdapter> mAdapter;
    const dovra::encrypted_std_string mClientId;
    const dovra::encrypted_std_string mClientSecret;
    const dovra::encrypted_std_string mAccessToken;
    const onboarding::PasswordPolicy mOrgPasswordPolicy;
    // Not mutable, so a const method could not lock it; a getter that reads the guarded members
    // has to stay non-const.
    std::mutex mMutex;
    dovra::handle<IPreAuthConfigService> mPreAuthConfigService; // guarded by mMutex
    bool mPreLoginFlag = false;                                  // guarded by mMutex
};

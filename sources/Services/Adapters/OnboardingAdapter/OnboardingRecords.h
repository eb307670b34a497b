#pragma once

#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigRecords.h"
#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/Guid.h"

#include <cstdint>
#include <string>
#include <vector>

namespace network {

// The outcome part most sign-in answers carry.
struct NetworkResponse {
    bool success = false;
    uint16_t httpStatusCode = 0;
    int32_t errorCode = 0;
    std::string errorMessage;
    std::string trackingId;
};

} // namespace network

// What the sign-in window's steps send. Secrets stay encrypted until a header or body is built.
namespace onboardingRequest {

struct ActivateUserRequest {
    std::string email;
    std::string preLoginUserId;
    std::string reqId;
    // Not sent: it decides the next step of the answer.
    std::string activationHint;
    std::u16string countryCode;
    std::u16string timeZone;
    // Not sent: it decides whether the e-mail counts as suppressed.
    bool requestFlag = false;
    bool suppressEmail = false;
    bool confirmationCode = false;
};

struct ValidateUserOTPRequest {
    std::string email;
    std::string oneTimePassword;
    std::string scope;
    dovra::encrypted_std_string clientId;
    dovra::encrypted_std_string clientSecret;
};

struct GetUserTokenByUserActivationRequest {
    // Non-zero sends the confirmation code instead of the verification token.
    int32_t useConfirmationCode = 0;
    std::string scope;
    std::string verificationToken;
    std::string id;
    std::string confirmationCode;
    dovra::encrypted_std_string clientId;
    dovra::encrypted_std_string clientSecret;
};

struct SetUserPasswordRequest {
    std::string userId;
    dovra::encrypted_std_string password;
    std::string userAgent;
    std::string accessToken;
};

struct GetMyInfoRequest {
    std::string userAgent;
    dovra::encrypted_std_string accessToken;
};

struct UnlinkThirdPartyProviderRequest {
    std::string userId;
    // Not sent; callers log which provider they unlink.
    std::string authProvider;
    std::string userAgent;
    std::string accessToken;
};

} // namespace onboardingRequest

// The typed answers of the sign-in steps and the classes their failures fall into.
namespace onboarding {

enum class StepState : int32_t { Failed, Successful };
enum class UserAccountStatus : int32_t { Verified, WaitingToVerify, UserStatusError, SSLError };
enum class EnvType : int32_t { Production, FedRAMP, Integration, NA };
enum class FailedReason : int32_t {
    EmailError,
    PerformUserActivationResponse_EmailDirSyncError,
    PerformUserActivationResponse_EmailSideBoardingBlockedForOrg,
    PerformUserActivationResponse_UserDomainInBlockedList,
    PerformUserActivationResponse_UserCannotCreateInDomainOrg,
    CheckUserActivationResponse_UserCannotCreateInDomainOrg,
    CheckUserActivationResponse_UserEmailAndDomainHashNullOrUndefined,
    ServerError,
    SSLError,
    PerformUserActivationResponse_EmailActivationRateLimited,
    CheckUserActivationResponse_EmailActivationRateLimited,
    AccessDenied,
    GuestMail,
    MdmEmailError,
    ClientError,
    NA,
};
enum class ActivationTokenStatus : int32_t {
    Unknown,
    InvalidPin,
    ExpiredPin,
    InvalidVerificationToken,
    ExpiredVerificationToken,
    UserNotFound,
    Success,
};
enum class OtpTokenStatus : int32_t { BadRequest, Unauthorized, UserNotFound, Unknown, Success };
// Also the status of setting a password.
enum class UnlinkStatus : int32_t { Error, Success, Forbidden, RateLimited };

// Names as the log writes them; a value outside the enumeration has the empty name.
std::string toString(StepState value);
std::string toString(UserAccountStatus value);
std::string toString(EnvType value);
std::string toString(FailedReason value);
std::string toString(ActivationTokenStatus value);
std::string toString(OtpTokenStatus value);
std::string toString(UnlinkStatus value);

struct ClientCredentialsTokenResponse {
    StepState state = StepState::Failed;
    FailedReason failedReason = FailedReason::NA;
    // The sign-in attempt that asked (the onboarding service's attempt identifier when the request
    // was made); a listener drops the answers of attempts other than its own.
    std::string attemptId;
};

struct DiscoverServiceResponse {
    StepState state = StepState::Failed;
    std::string endpointUrl;
    std::string endpoint;
    std::string httpMethod;
    std::string trackingId;
    FailedReason failedReason = FailedReason::NA;
    int32_t errorCode = 0;
    EnvType envType = EnvType::NA;
    int32_t httpStatusCode = 0;
    bool discoveryFlag = false;
    // The sign-in attempt that asked (the onboarding service's attempt identifier when the request
    // was made); a listener drops the answers of attempts other than its own.
    std::string attemptId;
};

struct CheckUserActivationStatusResponse {
    int32_t activationState = 0;
    std::string endpoint;
    std::string endpointUrl;
    std::string httpMethod;
    network::NetworkResponse response;
    FailedReason failedReason = FailedReason::NA;
    int32_t userOrigin = 4;
    std::string oauthProvider;
    std::vector<std::string> supportedOauthProviders;
    std::string orgId;
    bool hasPassword = false;
    bool userNotFoundOrPending = false;
    bool isPending = false;
    bool isExisted = false;
    std::string signUpDate;
    // The organisation's pre-authentication configuration; the onboarding service fills it.
    PreAuthConfig::PreAuthConfigResponse preAuthConfig;
    // The sign-in attempt that asked (the onboarding service's attempt identifier when the request
    // was made); a listener drops the answers of attempts other than its own.
    std::string attemptId;
};

struct PasswordPolicy {
    std::string minimumNumeric;
    std::string minimumCapAlpha;
    std::string minimumLowAlpha;
    std::string minimumSpecial;
    std::string minimumLength;
    std::string maximumLength;
    std::string historyCount;
    std::string maxPasswordAge;
    std::string lockoutFailureCount;
    std::string lockoutDuration;
    std::string minPasswordAge;
    std::string repeatCharCount;
    // Stays empty: the answer carries a single text of that name.
    std::vector<std::string> notAcceptableStrings;
    std::string specialChars;
    std::string url;
    std::string orgIdFromUrl;
    bool filterString = false;
};

struct PerformUserActivationResponse {
    dovra::guid id;
    std::u16string verifyEmailURL;
    std::u16string confirmationCode;
    std::u16string extraWide; // left to the onboarding service
    bool isUserCreated = false;
    bool dirSync = false;
    bool sso = false;
    bool noSpecialCharsOrSelfSignUp = false;
    bool hasPassword = false;
    bool verificationEmailTriggered = false;
    bool signUp = false;
    bool oauth = false;
    bool isBrindleOnPelmarEnabled = false;
    bool isSelfSignUpOrg = false;
    PasswordPolicy passwordPolicy;
    network::NetworkResponse response;
    std::string preLoginUserId;
    std::string endpoint;
    std::string endpointUrl;
    std::string httpMethod;
    std::string extraText; // left to the onboarding service
    int32_t failureCode = 0;
    bool confirmationCodeRequested = false;
    bool requestFlag = false;
    bool suppressEmail = false;
    bool emailSuppressed = false;
    bool isVerified = false;
    bool awaitingEmailVerification = false;
    int32_t nextStep = 2;
    UserAccountStatus userAccountStatus = UserAccountStatus::UserStatusError;
    FailedReason failedReason = FailedReason::NA;
};

struct ExchangeFields {
    std::string endpoint;
    std::string endpointUrl;
    std::string httpMethod;
};

struct GenerateUserOtpResponse {
    ExchangeFields exchange;
    StepState state = StepState::Failed;
    network::NetworkResponse response;
};

struct GetUserTokenByUserActivationResponse {
    dovra::encrypted_std_string refreshToken;
    dovra::encrypted_std_string accessToken;
    ActivationTokenStatus errorStatus = ActivationTokenStatus::Unknown;
    network::NetworkResponse response;
};

struct ValidateUserOTPResponse {
    dovra::encrypted_std_string refreshToken;
    dovra::encrypted_std_string accessToken;
    OtpTokenStatus errorStatus = OtpTokenStatus::Unknown;
    network::NetworkResponse response;
};

struct SetUserPasswordResponse {
    ExchangeFields exchange;
    UnlinkStatus errorStatus = UnlinkStatus::Error;
    network::NetworkResponse response;
};

struct UnlinkThirdPartyProviderResponse {
    ExchangeFields exchange;
    UnlinkStatus errorStatus = UnlinkStatus::Error;
    network::NetworkResponse response;
};

struct GetMyInfoResponse {
    ExchangeFields exchange;
    std::string givenName;
    std::string familyName;
    std::string displayName;
    std::string authProvider;
    std::string id;
    std::string userName;
    StepState state = StepState::Failed;
    network::NetworkResponse response;
};

} // namespace onboarding

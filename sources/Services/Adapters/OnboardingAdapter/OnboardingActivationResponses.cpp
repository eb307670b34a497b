// The answers of user activation, of the token it yields, and of the one-time PIN steps.

#include "Services/Adapters/OnboardingAdapter/OnboardingResponses.h"

#include "Services/Adapters/OnboardingAdapter/OnboardingJson.h"
#include "Services/Network/RestResponse.h"

namespace onboarding {

// The readers, the log levels and `field`.
using namespace json;

namespace {

// Classifies a failed activation by the pair of status and service error code, because the status
// alone is too coarse: 403 appears in four rows. For example, 403 with 400102 gives the
// sideboarding reason, while 403 with a code that is not listed falls through to ServerError.
FailedReason emailVerificationClass(const EventIds& ids, int32_t status, int32_t errorCode)
{
    struct Row {
        int32_t status;
        int32_t errorCode;
        FailedReason reason;
        const char* event;
    };
    static const Row kRows[] = {
        {400, 400085, FailedReason::AccessDenied, "Email verification failed - Invalid domain"},
        {403, 400110, FailedReason::PerformUserActivationResponse_EmailDirSyncError,
         "Email verification failed - Can't add directory synced user"},
        {403, 400102, FailedReason::PerformUserActivationResponse_EmailSideBoardingBlockedForOrg,
         "Email verification failed - User sideboarding and onboarding blocked"},
        {403, 4000107, FailedReason::PerformUserActivationResponse_UserDomainInBlockedList,
         "Email verification failed - User domain in blocked list"},
        {403, 400108, FailedReason::PerformUserActivationResponse_UserCannotCreateInDomainOrg,
         "Email verification failed - User cannot be created for this domain claimed organization"},
    };
    // The pairs are all different, so the order of the rows does not matter. Only a matching row
    // logs an event here; the fallback below returns without one.
    for (const Row& row : kRows) {
        if (row.status == status && row.errorCode == errorCode) {
            logEvent(Warn, ids, row.event);
            return row.reason;
        }
    }
    // Rate limiting is decided by the status alone: 429 gives the rate-limited reason whatever
    // error code came with it. A listed code under another status, such as 400 with 400110, ends
    // as ServerError.
    return status == 429 ? FailedReason::PerformUserActivationResponse_EmailActivationRateLimited
                         : FailedReason::ServerError;
}

// Fills the policy from the "orgPasswordPolicy" object of the answer. When that member is missing
// or is not an object, the policy keeps the values the caller gave it.
void readPasswordPolicy(const value& body, PasswordPolicy& policy)
{
    const value* source = member(body, "orgPasswordPolicy");
    if (!source || !source->is_object()) {
        return;
    }
    // Each row pairs a JSON key with the address of the field it fills, so a further text setting
    // needs one more row. The lengths, counts and ages are held as text too, and a reader of the
    // policy has to convert them before calculating.
    const std::pair<const char*, std::string*> texts[] = {
        {"minimumNumeric", &policy.minimumNumeric},
        {"minimumCapAlpha", &policy.minimumCapAlpha},
        {"minimumLowAlpha", &policy.minimumLowAlpha},
        {"minimumSpecial", &policy.minimumSpecial},
        {"minimumLength", &policy.minimumLength},
        {"maximumLength", &policy.maximumLength},
        {"historyCount", &policy.historyCount},
        {"maxPasswordAge", &policy.maxPasswordAge},
        {"lockoutFailureCount", &policy.lockoutFailureCount},
        {"lockoutDuration", &policy.lockoutDuration},
        {"minPasswordAge", &policy.minPasswordAge},
        {"repeatCharCount", &policy.repeatCharCount},
        {"specialChars", &policy.specialChars},
        {"url", &policy.url},
    };
    for (const auto& [key, target] : texts) {
        readString(*source, key, *target);
    }
    readBool(*source, "filterString", policy.filterString);
    // The organisation identifier is derived from the policy URL and has no key of its own, so
    // this has to follow the loop that reads "url". With an empty URL it is left untouched.
    if (!policy.url.empty()) {
        policy.orgIdFromUrl = orgIdFromPolicyUrl(policy.url);
    }
}

// Keeps two facts apart: whether the exchange succeeded, and whether token data was found in its
// body. An answer can pass the first test and fail the second.
struct TokenAnswer {
    network::NetworkResponse response;
    bool tokenDataFound = false;
};

// The shared part of the two token answers; the tokens go straight into the encrypted fields.
TokenAnswer readTokenAnswer(const EventIds& ids, const network::RestResponse& response, const char* event,
                            dovra::encrypted_std_string& refreshToken, dovra::encrypted_std_string& accessToken)
{
    TokenAnswer answer;
    // The success flag tested below belongs to the response this call fills, so the copy has to
    // come first.
    copyExchange(response, answer.response);
    logEvent(Debug, ids, event, [&] { return responseFields(response); });
    // Tokens are read only from a successful exchange, and error details only from a failed one
    // that carries JSON. A failure without JSON leaves with just what the exchange copy supplied.
    if (answer.response.success) {
        readTokens(bodyOf(response), refreshToken, accessToken, answer.tokenDataFound);
    } else if (response.hasJson()) {
        readBrokerError(response.json(), answer.response, false);
    }
    return answer;
}

} // namespace

// Works in three stages: it copies what the request asked for, reads the answer into an account
// status, then turns that status into the next step and, for a failure, a reason. The request is
// needed because its activation hint and its flags decide parts of the outcome that the answer
// does not hold.
PerformUserActivationResponse parseActivateUser(const EventIds& ids, const network::RestResponse& response,
                                                const onboardingRequest::ActivateUserRequest& request)
{
    PerformUserActivationResponse record;
    record.preLoginUserId = request.preLoginUserId;
    record.confirmationCodeRequested = request.confirmationCode;
    record.requestFlag = request.requestFlag;
    record.suppressEmail = request.suppressEmail;
    // The request flag overrides the wish to suppress: suppressEmail true with requestFlag false
    // gives true, and requestFlag true gives false either way.
    record.emailSuppressed = !request.requestFlag && request.suppressEmail;
    const ExchangeFields exchange = exchangeOf(response);
    record.endpoint = exchange.endpoint;
    record.endpointUrl = exchange.endpointUrl;
    record.httpMethod = exchange.httpMethod;
    record.response.trackingId = response.trackingId();
    record.response.httpStatusCode = response.httpStatusCode();
    // An answer without JSON counts as a failure even when no error happened. A bare 200 therefore
    // takes the failure branch with failure code 200, and unless it is an SSL error it ends with
    // the reason ServerError, since no table row has that status.
    record.response.success = !response.errorHappened() && response.hasJson();
    logEvent(Info, ids, "Parse user activation response", [&] {
        return std::vector{field("errorHappened", response.errorHappened()),
                           field("httpStatusCode", static_cast<int32_t>(response.httpStatusCode())),
                           field("hasJson", response.hasJson())};
    });

    const value& body = bodyOf(response);
    if (record.response.success) {
        std::string id;
        readString(body, "id", id);
        record.id = dovra::guid(id);
        readBool(body, "isUserCreated", record.isUserCreated);
        readBool(body, "dirSync", record.dirSync);
        readBool(body, "sso", record.sso);
        readBool(body, "hasPassword", record.hasPassword);
        readBool(body, "verificationEmailTriggered", record.verificationEmailTriggered);
        readWide(body, "verifyEmailURL", record.verifyEmailURL);
        readBool(body, "signUp", record.signUp);
        readWide(body, "confirmationCode", record.confirmationCode);
        readBool(body, "oauth", record.oauth);
        readBool(body, "isBrindleOnPelmarEnabled", record.isBrindleOnPelmarEnabled);
        readBool(body, "isSelfSignUpOrg", record.isSelfSignUpOrg);
        readPasswordPolicy(body, record.passwordPolicy);
        // Combines two values read just above, so it has to stay below both the policy and
        // isSelfSignUpOrg. An empty specialChars is enough to make it true.
        record.noSpecialCharsOrSelfSignUp = record.passwordPolicy.specialChars.empty() || record.isSelfSignUpOrg;
        record.failureCode = 0;
        // The condition covers both operands of the "or": a password or single sign-on is enough
        // for Verified. An account with sso true and hasPassword false is Verified; with both
        // false it waits for verification.
        record.userAccountStatus = record.hasPassword || record.sso ? UserAccountStatus::Verified
                                                                     : UserAccountStatus::WaitingToVerify;
        logEvent(Info, ids, "Successfully verified user email", [&] {
            return std::vector{field("hasPassword", record.hasPassword), field("isSSO", record.sso),
                               field("userAccountStatus", toString(record.userAccountStatus))};
        });
    } else {
        // Supplies the service error code that the switch below hands to emailVerificationClass,
        // so it has to run before the switch.
        readActivationError(body, record.response);
        // The HTTP status wins when there is one; a status of 0 means none arrived, and the
        // transport's error code takes its place. The same number later serves as the status in
        // the reason lookup.
        record.failureCode = response.httpStatusCode() != 0 ? response.httpStatusCode() : response.errorCode();
        record.userAccountStatus =
            response.isSSLError() ? UserAccountStatus::SSLError : UserAccountStatus::UserStatusError;
        logEvent(Warn, ids, "Failed to verify user email", [&] {
            return std::vector{field("sslError", response.isSSLError()), field("errorCode", record.failureCode),
                               field("userAccountStatus", toString(record.userAccountStatus))};
        });
    }

    // The cases cover the four statuses the branches above can assign. nextStep becomes 0 for an
    // accepted account without an activation hint, 1 for one with a hint, and 2 for either kind of
    // failure.
    switch (record.userAccountStatus) {
    case UserAccountStatus::Verified:
        if (request.activationHint.empty()) {
            record.isVerified = true;
            record.nextStep = 0;
        } else {
            // With a hint present isVerified is not set here and keeps the record's default, even
            // though the account status is Verified.
            record.nextStep = 1;
        }
        break;
    case UserAccountStatus::WaitingToVerify:
        // A directory-synced account is not marked as waiting for the email, although its status
        // is WaitingToVerify. This holds with or without a hint.
        record.awaitingEmailVerification = !record.dirSync;
        if (request.activationHint.empty()) {
            record.isVerified = false;
            record.nextStep = 0;
        } else {
            record.nextStep = 1;
        }
        break;
    case UserAccountStatus::UserStatusError:
        logEvent(Error, ids, "User Status Error when parsing user activation response");
        record.failedReason = emailVerificationClass(ids, record.failureCode, record.response.errorCode);
        record.nextStep = 2;
        break;
    case UserAccountStatus::SSLError:
        // An SSL failure gets its reason directly and skips the lookup by status and error code.
        record.failedReason = FailedReason::SSLError;
        record.nextStep = 2;
        break;
    }
    return record;
}

GetUserTokenByUserActivationResponse parseUserTokenByActivation(const EventIds& ids,
                                                                const network::RestResponse& response)
{
    GetUserTokenByUserActivationResponse record;
    // The tokens are written through these references straight into the record; the returned value
    // carries only the exchange and the found flag.
    const TokenAnswer answer = readTokenAnswer(ids, response, "Get User Token User Activation Response",
                                               record.refreshToken, record.accessToken);
    record.response = answer.response;
    if (record.response.success) {
        record.errorStatus = ActivationTokenStatus::Success;
        return record;
    }
    // Without JSON there is no service code to classify, so errorStatus keeps the record's
    // default. Unknown is given only to an answer with JSON whose code is not listed.
    if (response.hasJson()) {
        switch (record.response.errorCode) {
        case 100133: record.errorStatus = ActivationTokenStatus::InvalidVerificationToken; break;
        case 100159: record.errorStatus = ActivationTokenStatus::InvalidPin; break;
        case 100188: record.errorStatus = ActivationTokenStatus::ExpiredPin; break;
        case 100189: record.errorStatus = ActivationTokenStatus::ExpiredVerificationToken; break;
        case 200004: record.errorStatus = ActivationTokenStatus::UserNotFound; break;
        default: record.errorStatus = ActivationTokenStatus::Unknown; break;
        }
    }
    logEvent(Warn, ids, "Failed to get tokens for user using verification token", [&] {
        return std::vector{field("errorCode", record.response.errorCode),
                           field("failureReason", record.response.errorMessage),
                           field("errorStatus", toString(record.errorStatus))};
    });
    return record;
}

ValidateUserOTPResponse parseValidateUserOtp(const EventIds& ids, const network::RestResponse& response)
{
    ValidateUserOTPResponse record;
    const TokenAnswer answer = readTokenAnswer(ids, response, "Parse validate one time pin response",
                                               record.refreshToken, record.accessToken);
    record.response = answer.response;
    if (record.response.success) {
        // Success needs the token data as well as a good exchange. Without the data the record
        // returns with response.success true but errorStatus at its default, so a caller has to
        // look at errorStatus before using the tokens.
        if (answer.tokenDataFound) {
            record.errorStatus = OtpTokenStatus::Success;
        }
        return record;
    }
    if (response.hasJson()) {
        // This list is separate from the one for activation tokens: 200001 is singled out only
        // here, while 200004 means UserNotFound in both.
        switch (record.response.errorCode) {
        case 200001: record.errorStatus = OtpTokenStatus::Unauthorized; break;
        case 200004: record.errorStatus = OtpTokenStatus::UserNotFound; break;
        default: record.errorStatus = OtpTokenStatus::Unknown; break;
        }
    }
    logEvent(Warn, ids, "Failed to get tokens for user using one time password", [&] {
        return std::vector{field("errorCode", record.response.errorCode),
                           field("failureReason", record.response.errorMessage),
                           field("errorStatus", toString(record.errorStatus))};
    });
    return record;
}

GenerateUserOtpResponse parseGenerateUserOtp(const EventIds& ids, const network::RestResponse& response)
{
    GenerateUserOtpResponse record;
    record.exchange = exchangeOf(response);
    record.response.trackingId = response.trackingId();
    record.response.httpStatusCode = response.httpStatusCode();
    // No token is expected from this step, yet the answer must still be JSON to count as
    // successful; state and response.success are set together so that they agree.
    if (response.errorHappened() || !response.hasJson()) {
        record.response.success = false;
        record.state = StepState::Failed;
        readBrokerError(bodyOf(response), record.response, true);
    } else {
        record.response.success = true;
        record.state = StepState::Successful;
    }
    // The event is written for both outcomes, so the field named httpFailureCode also carries the
    // status of a successful answer. The URL is replaced by a fixed text.
    logEvent(Debug, ids, "Completed - Generate user one time pin", [&] {
        return std::vector{field("endpoint", record.exchange.endpoint),
                           field("endpointUrl", std::string("<redacted>")),
                           field("httpMethod", record.exchange.httpMethod),
                           field("trackingId", record.response.trackingId),
                           field("httpFailureCode", static_cast<int32_t>(record.response.httpStatusCode)),
                           field("wasSuccessful", record.response.success),
                           field("state", toString(record.state))};
    });
    return record;
}

} // namespace onboarding

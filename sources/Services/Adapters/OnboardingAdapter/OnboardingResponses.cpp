#include "Services/Adapters/OnboardingAdapter/OnboardingResponses.h"

#include "Services/Network/RestResponse.h"
#include "Utilities/Result.h"
#include "Utilities/StringUtils.h"

#include <cpprest/json.h>

#include <array>
#include <cstdint>
#include <limits>

namespace onboarding {

using dovra::RootLoggerLevel::Debug;
using dovra::RootLoggerLevel::Error;
using dovra::RootLoggerLevel::Info;
using dovra::RootLoggerLevel::Warn;
using StructuredLog::field;
using web::json::value;

namespace {

constexpr const char* kPrefix = "[Onboarding] ";

template <typename Enum, size_t N>
std::string nameOf(Enum item, const std::array<const char*, N>& names)
{
    const auto index = static_cast<int64_t>(item);
    return index >= 0 && static_cast<size_t>(index) < N ? names[static_cast<size_t>(index)] : "";
}

// The member `key` of an object; null when `object` is not an object or lacks it.
const value* member(const value& object, const std::string& key)
{
    if (!object.is_object()) {
        return nullptr;
    }
    const auto& fields = object.as_object();
    const auto found = fields.find(key);
    return found == fields.end() ? nullptr : &found->second;
}

void readString(const value& object, const std::string& key, std::string& target)
{
    if (const value* item = member(object, key); item && item->is_string()) {
        target = item->as_string();
    }
}

void readWide(const value& object, const std::string& key, std::u16string& target)
{
    if (const value* item = member(object, key); item && item->is_string()) {
        target = StringUtils::utf8ToWide(item->as_string());
    }
}

void readBool(const value& object, const std::string& key, bool& target)
{
    if (const value* item = member(object, key); item && item->is_boolean()) {
        target = item->as_bool();
    }
}

void readSecret(const value& object, const std::string& key, dovra::encrypted_std_string& target)
{
    if (const value* item = member(object, key); item && item->is_string()) {
        target = item->as_string();
    }
}

// A JSON number that is a whole 32-bit value.
bool readInt32(const value& item, int32_t& target)
{
    if (!item.is_number() || !item.as_number().is_int32()) {
        return false;
    }
    target = item.as_number().to_int32();
    return true;
}

// Only a whole decimal number (an optional minus and digits, in range) is taken; any other text
// leaves `target` as it was, so a stray "code" cannot turn into a partial or zero code.
void readDecimalText(const value& object, const std::string& key, int32_t& target)
{
    const value* item = member(object, key);
    if (!item || !item->is_string()) {
        return;
    }
    const std::string& text = item->as_string();
    size_t position = text.size() > 0 && text[0] == '-' ? 1 : 0;
    if (position == text.size() || text.size() - position > 10) {
        return;
    }
    int64_t number = 0;
    for (; position < text.size(); ++position) {
        if (text[position] < '0' || text[position] > '9') {
            return;
        }
        number = number * 10 + (text[position] - '0');
    }
    if (text[0] == '-') {
        number = -number;
    }
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
        return;
    }
    target = static_cast<int32_t>(number);
}

// The first element of the array member `key`; null for a missing, mistyped or empty array.
const value* firstElement(const value& object, const std::string& key)
{
    const value* items = member(object, key);
    if (!items || !items->is_array() || items->as_array().size() == 0) {
        return nullptr;
    }
    return &items->as_array().at(0);
}

// {"error": {"key": "403", "message": [{"code": "...", "description": "..."}]}}; the key only
// when `withKey`.
void readBrokerError(const value& body, network::NetworkResponse& outcome, bool withKey)
{
    const value* error = member(body, "error");
    if (!error) {
        return;
    }
    if (withKey) {
        if (const value* key = member(*error, "key"); key && key->is_string()) {
            uint16_t status = 0;
            if (StringUtils::tryParseUInt16(key->as_string(), status)) {
                outcome.httpStatusCode = status;
            }
        }
    }
    if (const value* first = firstElement(*error, "message")) {
        readDecimalText(*first, "code", outcome.errorCode);
        readString(*first, "description", outcome.errorMessage);
    }
}

// {"Errors": [{"errorCode": "...", "description": "..."}]}
void readScimError(const value& body, network::NetworkResponse& outcome)
{
    if (const value* first = firstElement(body, "Errors")) {
        readDecimalText(*first, "errorCode", outcome.errorCode);
        readString(*first, "description", outcome.errorMessage);
    }
}

// {"errors": [{"errorCode": 400110, "description": "..."}]}
void readActivationError(const value& body, network::NetworkResponse& outcome)
{
    if (const value* first = firstElement(body, "errors")) {
        if (const value* code = member(*first, "errorCode")) {
            readInt32(*code, outcome.errorCode);
        }
        readString(*first, "description", outcome.errorMessage);
    }
}

ExchangeFields exchangeOf(const network::RestResponse& response)
{
    return {response.endpoint(), response.endpointUrl(), response.httpMethod()};
}

void copyExchange(const network::RestResponse& response, network::NetworkResponse& outcome)
{
    outcome.success = !response.errorHappened();
    outcome.httpStatusCode = response.httpStatusCode();
    outcome.trackingId = response.trackingId();
}

// The answer's body, or null when it has none (asking for a missing body reports an assertion).
const value& bodyOf(const network::RestResponse& response)
{
    static const value kNull;
    return response.hasJson() ? response.json() : kNull;
}

std::vector<StructuredLog::Field> responseFields(const network::RestResponse& response)
{
    return {field("trackingId", response.trackingId()), field("errorHappened", response.errorHappened()),
            field("httpStatusCode", static_cast<int32_t>(response.httpStatusCode())),
            field("hasJson", response.hasJson())};
}

void readTokens(const value& body, dovra::encrypted_std_string& refreshToken, dovra::encrypted_std_string& accessToken,
                bool& found)
{
    const value* tokenData = member(body, "tokenData");
    found = tokenData && tokenData->is_object();
    if (!found) {
        return;
    }
    readSecret(*tokenData, "refresh_token", refreshToken);
    readSecret(*tokenData, "access_token", accessToken);
}

int32_t userOriginOf(const std::string& origin)
{
    if (origin == "self-signup") {
        return 0;
    }
    if (origin == "side-boarded") {
        return 1;
    }
    if (origin == "admin-invited") {
        return 2;
    }
    return 4;
}

void readUserSettings(const value& body, CheckUserActivationStatusResponse& record)
{
    const value* settings = member(body, "userSettings");
    if (!settings || !settings->is_array()) {
        return;
    }
    for (const value& element : settings->as_array()) {
        value parsed;
        bool valid = element.is_string();
        if (valid) {
            try {
                parsed = value::parse(element.as_string());
            } catch (const std::exception&) {
                valid = false;
            }
        }
        if (!valid) {
            record.userOrigin = 3;
            continue;
        }
        if (const value* origin = member(parsed, "user-origin"); origin && origin->is_string()) {
            record.userOrigin = userOriginOf(origin->as_string());
        }
        readString(parsed, "dovra.signUpDate", record.signUpDate);
    }
}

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
    for (const Row& row : kRows) {
        if (row.status == status && row.errorCode == errorCode) {
            logEvent(Warn, ids, row.event);
            return row.reason;
        }
    }
    return status == 429 ? FailedReason::PerformUserActivationResponse_EmailActivationRateLimited
                         : FailedReason::ServerError;
}

void readPasswordPolicy(const value& body, PasswordPolicy& policy)
{
    const value* source = member(body, "orgPasswordPolicy");
    if (!source || !source->is_object()) {
        return;
    }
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
    if (!policy.url.empty()) {
        policy.orgIdFromUrl = orgIdFromPolicyUrl(policy.url);
    }
}

} // namespace

std::string toString(StepState item)
{
    return nameOf(item, std::array{"Failed", "Successful"});
}
std::string toString(UserAccountStatus item)
{
    return nameOf(item, std::array{"Verified", "WaitingToVerify", "UserStatusError", "SSLError"});
}
std::string toString(EnvType item)
{
    return nameOf(item, std::array{"Production", "FedRAMP", "Integration", "NA"});
}
std::string toString(FailedReason item)
{
    return nameOf(item, std::array{"EmailError",
                                   "PerformUserActivationResponse_EmailDirSyncError",
                                   "PerformUserActivationResponse_EmailSideBoardingBlockedForOrg",
                                   "PerformUserActivationResponse_UserDomainInBlockedList",
                                   "PerformUserActivationResponse_UserCannotCreateInDomainOrg",
                                   "CheckUserActivationResponse_UserCannotCreateInDomainOrg",
                                   "CheckUserActivationResponse_UserEmailAndDomainHashNullOrUndefined",
                                   "ServerError",
                                   "SSLError",
                                   "PerformUserActivationResponse_EmailActivationRateLimited",
                                   "CheckUserActivationResponse_EmailActivationRateLimited",
                                   "AccessDenied",
                                   "GuestMail",
                                   "MdmEmailError",
                                   "ClientError",
                                   "NA"});
}
std::string toString(ActivationTokenStatus item)
{
    return nameOf(item, std::array{"Unknown", "InvalidPin", "ExpiredPin", "InvalidVerificationToken",
                                   "ExpiredVerificationToken", "UserNotFound", "Success"});
}
std::string toString(OtpTokenStatus item)
{
    return nameOf(item, std::array{"BadRequest", "Unauthorized", "UserNotFound", "Unknown", "Success"});
}
std::string toString(UnlinkStatus item)
{
    return nameOf(item, std::array{"Error", "Success", "Forbidden", "RateLimited"});
}

void logEvent(dovra::RootLoggerLevel::Level level, const EventIds& ids, const std::string& name,
              const FieldsBuilder& fields)
{
    if (!dovra::RootLogger::isLogLevelEnabled(level)) {
        return;
    }
    std::vector<StructuredLog::Field> all{field("preLoginId", ids.preLoginId), field("attemptId", ids.attemptId)};
    if (fields) {
        for (auto& extra : fields()) {
            all.push_back(std::move(extra));
        }
    }
    DOVRA_LOG(level, kPrefix + StructuredLog::makeEvent(name, std::move(all))->toString());
}

void logPlain(dovra::RootLoggerLevel::Level level, const std::string& text)
{
    DOVRA_LOG(level, kPrefix + text);
}

std::string orgIdFromPolicyUrl(const std::string& url)
{
    std::string path = url;
    if (const size_t scheme = path.find("://"); scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    }
    if (const size_t end = path.find_first_of("?#"); end != std::string::npos) {
        path.resize(end);
    }
    static const std::string kMarker = "tlx/tlxconfig/";
    const size_t marker = path.find(kMarker);
    if (marker == std::string::npos) {
        return {};
    }
    const size_t start = marker + kMarker.size();
    const size_t slash = path.find('/', start);
    return slash == std::string::npos ? std::string() : path.substr(start, slash - start);
}

ClientCredentialsTokenResponse parseClientCredentialsToken(const EventIds& ids, network::RequestCompletionResult result)
{
    ClientCredentialsTokenResponse record;
    if (result == network::RequestFailed || result == network::RequestSecureChannelFailed) {
        record.state = StepState::Failed;
        record.failedReason = result == network::RequestFailed ? FailedReason::ServerError : FailedReason::SSLError;
        logEvent(Error, ids, "Failed - Obtain Client Credentials token", [&] {
            return std::vector{field("state", toString(record.state)),
                               field("failedReason", toString(record.failedReason))};
        });
        return record;
    }
    record.state = StepState::Successful;
    record.failedReason = FailedReason::NA;
    logEvent(Debug, ids, "Completed - Obtain Client Credentials token",
             [&] { return std::vector{field("state", toString(record.state))}; });
    return record;
}

DiscoverServiceResponse parseDiscoverServices(const EventIds& ids, const DiscoveryEnvironments& environments,
                                              const value& body, const dovra::Result& result)
{
    DiscoverServiceResponse record;
    std::string discoveryUrl;
    if (const value* links = member(body, "serviceLinks")) {
        readString(*links, "orvel", discoveryUrl);
    }
    record.envType = EnvType::Production;
    if (!discoveryUrl.empty() && discoveryUrl == environments.fedRampUrl) {
        record.envType = EnvType::FedRAMP;
    } else if (!discoveryUrl.empty() && discoveryUrl == environments.integrationUrl) {
        record.envType = EnvType::Integration;
    }
    record.endpointUrl = result.endpointUrl();
    record.endpoint = result.endpoint();
    record.httpMethod = result.httpMethod();
    record.trackingId = result.trackingId();
    record.httpStatusCode = result.httpStatusCode();
    record.discoveryFlag = false;
    if (!result.errorHappened()) {
        record.state = StepState::Successful;
        record.failedReason = FailedReason::NA;
        logEvent(Debug, ids, "Completed - Discovering pre-login services successfully", [&] {
            return std::vector{field("trackingId", record.trackingId), field("state", toString(record.state))};
        });
        return record;
    }
    record.state = StepState::Failed;
    if (result.isClientError() && result.isSSLError()) {
        record.failedReason = FailedReason::SSLError;
        record.errorCode = dovra::sslErrorIndex(result.errorCode());
    } else if (result.isClientError()) {
        record.failedReason = FailedReason::ClientError;
        record.errorCode = dovra::clientErrorIndex(result.errorCode());
    } else {
        record.failedReason = FailedReason::ServerError;
        record.errorCode = result.errorCode();
    }
    logEvent(Error, ids, "Failed - Discovering pre-login services", [&] {
        return std::vector{field("trackingId", record.trackingId),
                           field("envType", toString(record.envType)),
                           field("endpointUrl", std::string("<redacted>")),
                           field("endpoint", record.endpoint),
                           field("httpMethod", record.httpMethod),
                           field("httpStatusCode", record.httpStatusCode),
                           field("state", toString(record.state)),
                           field("failedReason", toString(record.failedReason)),
                           field("errorCode", record.errorCode)};
    });
    return record;
}

CheckUserActivationStatusResponse parseCheckUserActivation(const EventIds& ids, const value& body,
                                                           const dovra::Result& result)
{
    CheckUserActivationStatusResponse record;
    if (const value* providers = member(body, "supportedOauthProviders"); providers && providers->is_array()) {
        for (const value& provider : providers->as_array()) {
            if (provider.is_string()) {
                record.supportedOauthProviders.push_back(provider.as_string());
            }
        }
    }
    readString(body, "oauthProvider", record.oauthProvider);
    readString(body, "orgId", record.orgId);
    readBool(body, "hasPassword", record.hasPassword);
    readBool(body, "isExisted", record.isExisted);
    readBool(body, "isPending", record.isPending);
    if (const value* reason = member(body, "reason")) {
        if (const value* code = member(*reason, "reasonCode")) {
            readInt32(*code, record.response.errorCode);
        }
        readString(*reason, "description", record.response.errorMessage);
    }
    readUserSettings(body, record);

    record.response.trackingId = result.trackingId();
    record.endpoint = result.endpoint();
    record.endpointUrl = result.endpointUrl();
    record.httpMethod = result.httpMethod();
    const int32_t status = result.httpStatusCode();
    record.response.httpStatusCode = static_cast<uint16_t>(status);

    if (status == 404 || status == 424) {
        logEvent(Debug, ids, "Handle check user activation - User Not Found or User Pending", [&] {
            return std::vector{field("notFoundError", status == 404), field("failedDependency", status == 424),
                               field("errorCode", record.response.errorCode)};
        });
        record.userNotFoundOrPending = true;
        record.response.success = false;
        struct Row {
            int32_t code;
            const char* text;
            int32_t state;
            FailedReason reason;
        };
        static const Row kRows[] = {
            {100001, "User does not exist. We will proceed to activate user", 0, FailedReason::NA},
            {100002, "User exists have not completed activation. We will proceed to activate user", 1,
             FailedReason::NA},
            {100004, "Both email-hash and domain-hash are null or undefined", 0,
             FailedReason::CheckUserActivationResponse_UserEmailAndDomainHashNullOrUndefined},
            {100005,
             "The user wasn't found, and the organization used for search is a domain claimed organization", 0,
             FailedReason::CheckUserActivationResponse_UserCannotCreateInDomainOrg},
            {100007, "User needs to re-activate account before retrieving the catalog", 4, FailedReason::NA},
        };
        for (const Row& row : kRows) {
            if (row.code == record.response.errorCode) {
                logPlain(Debug, row.text);
                record.activationState = row.state;
                record.failedReason = row.reason;
                return record;
            }
        }
        if (status == 404) {
            logPlain(Debug, "User does not exist. We will proceed to activate user");
            record.activationState = 0;
        } else {
            logPlain(Debug, "User exists but has not completed signup. We will proceed to activate user");
            record.activationState = 1;
        }
        record.failedReason = FailedReason::NA;
        return record;
    }

    if (result.errorHappened()) {
        logEvent(Warn, ids, "Error encountered while activating user", [&] {
            return std::vector{field("errorHappened", result.errorHappened()), field("httpStatusCode", status),
                               field("errorCode", result.errorCode()),
                               field("failure reason:", result.errorMessage())};
        });
        record.response.success = false;
        record.response.errorCode = result.errorCode();
        record.response.errorMessage = result.errorMessage();
        record.activationState = 2;
        if (status == 429) {
            logPlain(Debug, "Rate limited while fetching Signin catalog");
            record.failedReason = FailedReason::CheckUserActivationResponse_EmailActivationRateLimited;
            return record;
        }
        logEvent(Warn, ids, "Error encountered for non-rate limited scenario", [&] {
            return std::vector{field("isClientError", result.isClientError()),
                               field("isSSLError", result.isSSLError())};
        });
        record.failedReason = FailedReason::ServerError;
        if (result.isClientError()) {
            // The SSL list classes every client failure here, SSL or not.
            record.response.errorCode = dovra::sslErrorIndex(result.errorCode());
            record.failedReason = result.isSSLError() ? FailedReason::SSLError : FailedReason::ClientError;
        }
        return record;
    }

    record.response.success = true;
    record.activationState = 3;
    if (status == 200) {
        logPlain(Debug, "User exists and has successfully activated. For Pelmar Client: Brindle on pelmar is "
                        "enabled and the contact migration is complete.");
    } else if (status == 201) {
        logPlain(Debug, "Brindle on pelmar is enabled, but the contact migration is not complete.");
    }
    return record;
}

PerformUserActivationResponse parseActivateUser(const EventIds& ids, const network::RestResponse& response,
                                                const onboardingRequest::ActivateUserRequest& request)
{
    PerformUserActivationResponse record;
    record.preLoginUserId = request.preLoginUserId;
    record.confirmationCodeRequested = request.confirmationCode;
    record.requestFlag = request.requestFlag;
    record.suppressEmail = request.suppressEmail;
    record.emailSuppressed = !request.requestFlag && request.suppressEmail;
    const ExchangeFields exchange = exchangeOf(response);
    record.endpoint = exchange.endpoint;
    record.endpointUrl = exchange.endpointUrl;
    record.httpMethod = exchange.httpMethod;
    record.response.trackingId = response.trackingId();
    record.response.httpStatusCode = response.httpStatusCode();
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
        record.noSpecialCharsOrSelfSignUp = record.passwordPolicy.specialChars.empty() || record.isSelfSignUpOrg;
        record.failureCode = 0;
        record.userAccountStatus = record.hasPassword || record.sso ? UserAccountStatus::Verified
                                                                     : UserAccountStatus::WaitingToVerify;
        logEvent(Info, ids, "Successfully verified user email", [&] {
            return std::vector{field("hasPassword", record.hasPassword), field("isSSO", record.sso),
                               field("userAccountStatus", toString(record.userAccountStatus))};
        });
    } else {
        readActivationError(body, record.response);
        record.failureCode = response.httpStatusCode() != 0 ? response.httpStatusCode() : response.errorCode();
        record.userAccountStatus =
            response.isSSLError() ? UserAccountStatus::SSLError : UserAccountStatus::UserStatusError;
        logEvent(Warn, ids, "Failed to verify user email", [&] {
            return std::vector{field("sslError", response.isSSLError()), field("errorCode", record.failureCode),
                               field("userAccountStatus", toString(record.userAccountStatus))};
        });
    }

    switch (record.userAccountStatus) {
    case UserAccountStatus::Verified:
        if (request.activationHint.empty()) {
            record.isVerified = true;
            record.nextStep = 0;
        } else {
            record.nextStep = 1;
        }
        break;
    case UserAccountStatus::WaitingToVerify:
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
        record.failedReason = FailedReason::SSLError;
        record.nextStep = 2;
        break;
    }
    return record;
}

namespace {

struct TokenAnswer {
    network::NetworkResponse response;
    bool tokenDataFound = false;
};

// The shared part of the two token answers; the tokens go straight into the encrypted fields.
TokenAnswer readTokenAnswer(const EventIds& ids, const network::RestResponse& response, const char* event,
                            dovra::encrypted_std_string& refreshToken, dovra::encrypted_std_string& accessToken)
{
    TokenAnswer answer;
    copyExchange(response, answer.response);
    logEvent(Debug, ids, event, [&] { return responseFields(response); });
    if (answer.response.success) {
        readTokens(bodyOf(response), refreshToken, accessToken, answer.tokenDataFound);
    } else if (response.hasJson()) {
        readBrokerError(response.json(), answer.response, false);
    }
    return answer;
}

} // namespace

GetUserTokenByUserActivationResponse parseUserTokenByActivation(const EventIds& ids,
                                                                const network::RestResponse& response)
{
    GetUserTokenByUserActivationResponse record;
    const TokenAnswer answer = readTokenAnswer(ids, response, "Get User Token User Activation Response",
                                               record.refreshToken, record.accessToken);
    record.response = answer.response;
    if (record.response.success) {
        record.errorStatus = ActivationTokenStatus::Success;
        return record;
    }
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
        if (answer.tokenDataFound) {
            record.errorStatus = OtpTokenStatus::Success;
        }
        return record;
    }
    if (response.hasJson()) {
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
    if (response.errorHappened() || !response.hasJson()) {
        record.response.success = false;
        record.state = StepState::Failed;
        readBrokerError(bodyOf(response), record.response, true);
    } else {
        record.response.success = true;
        record.state = StepState::Successful;
    }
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

namespace {

// Setting a password and unlinking a provider answer alike.
template <typename Record>
Record parseScimPatch(const EventIds& ids, const network::RestResponse& response, const char* event)
{
    Record record;
    record.exchange = exchangeOf(response);
    copyExchange(response, record.response);
    logEvent(Debug, ids, event, [&] { return responseFields(response); });
    if (record.response.success) {
        record.errorStatus = UnlinkStatus::Success;
        return record;
    }
    if (!response.hasJson()) {
        return record;
    }
    readScimError(response.json(), record.response);
    record.errorStatus = response.httpStatusCode() == 403   ? UnlinkStatus::Forbidden
                         : response.httpStatusCode() == 429 ? UnlinkStatus::RateLimited
                                                            : UnlinkStatus::Error;
    return record;
}

} // namespace

SetUserPasswordResponse parseSetUserPassword(const EventIds& ids, const network::RestResponse& response)
{
    auto record = parseScimPatch<SetUserPasswordResponse>(ids, response, "Parse set user password response");
    if (!record.response.success && response.hasJson()) {
        logEvent(Warn, ids, "Failed set user password", [&] {
            return std::vector{field("errorCode", record.response.errorCode),
                               field("failureReason", record.response.errorMessage),
                               field("errorStatus", toString(record.errorStatus))};
        });
    }
    return record;
}

UnlinkThirdPartyProviderResponse parseUnlinkThirdPartyProvider(const EventIds& ids,
                                                               const network::RestResponse& response)
{
    return parseScimPatch<UnlinkThirdPartyProviderResponse>(ids, response, "Parse reset authentication response");
}

GetMyInfoResponse parseGetMyInfo(const EventIds& ids, const network::RestResponse& response)
{
    GetMyInfoResponse record;
    record.exchange = exchangeOf(response);
    copyExchange(response, record.response);
    if (record.response.success && response.hasJson()) {
        const value& body = response.json();
        record.state = StepState::Successful;
        if (const value* name = member(body, "name")) {
            readString(*name, "givenName", record.givenName);
            readString(*name, "familyName", record.familyName);
        }
        readString(body, "userName", record.userName);
        readString(body, "displayName", record.displayName);
        readString(body, "authProvider", record.authProvider);
        readString(body, "id", record.id);
    } else {
        record.state = StepState::Failed;
        if (response.hasJson()) {
            readScimError(response.json(), record.response);
        }
    }
    logEvent(Debug, ids, "Get my info response", [&] {
        auto fields = responseFields(response);
        fields.push_back(field("errorCode", record.response.errorCode));
        fields.push_back(field("errorMessage", record.response.errorMessage));
        return fields;
    });
    return record;
}

} // namespace onboarding

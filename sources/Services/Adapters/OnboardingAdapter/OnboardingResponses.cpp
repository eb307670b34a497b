// The names and log lines of the sign-in steps, and the answers of the client-credentials token,
// service discovery and the activation-status check.

#include "Services/Adapters/OnboardingAdapter/OnboardingResponses.h"

#include "Services/Adapters/OnboardingAdapter/OnboardingJson.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Result.h"

#include <array>
#include <cstdint>

namespace onboarding {

// The readers, the log levels and `field`.
using namespace json;

namespace {

constexpr const char* kPrefix = "[Onboarding] ";

// Uses the enumerator's numeric value as the index into the names, so each list passed in has to
// follow the order of its enum's values. The cast goes to a signed type first, which lets a
// negative value be seen before it is used as an index. Values outside the list give an empty
// string: for StepState, 1 gives "Successful" and 2 gives "".
template <typename Enum, size_t N>
std::string nameOf(Enum item, const std::array<const char*, N>& names)
{
    const auto index = static_cast<int64_t>(item);
    return index >= 0 && static_cast<size_t>(index) < N ? names[static_cast<size_t>(index)] : "";
}

// The match is exact and case-sensitive, and an unlisted text gives 4. The value 3 is left out
// here because readUserSettings sets it itself for an entry it can't parse.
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

// Each element of "userSettings" is a string that holds JSON text of its own, so it is parsed a
// second time. The entries share one record, and a later one overwrites the origin of an earlier
// one: a "self-signup" entry followed by a broken one ends as 3, and the reverse order ends as 0.
void readUserSettings(const value& body, CheckUserActivationStatusResponse& record)
{
    const value* settings = member(body, "userSettings");
    // With no array to read, the record keeps the origin and sign-up date it was created with.
    if (!settings || !settings->is_array()) {
        return;
    }
    for (const value& element : settings->as_array()) {
        value parsed;
        bool valid = element.is_string();
        if (valid) {
            // value::parse throws on malformed text. It is caught per element, so a broken entry
            // only marks the origin and the loop goes on to the next one.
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
        // An entry that parses but has no string "user-origin" leaves the origin set by the
        // entries before it.
        if (const value* origin = member(parsed, "user-origin"); origin && origin->is_string()) {
            record.userOrigin = userOriginOf(origin->as_string());
        }
        readString(parsed, "dovra.signUpDate", record.signUpDate);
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
// Adding an enumerator means adding its name at the same position here. A name inserted or left
// out in the middle shifts the ones after it without a compile error, since nameOf takes the
// length from the list itself. With the present 16 names, the value 15 gives "NA".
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

// The fields callback runs inside this call and isn't kept, so callers may capture their local
// record by reference.
void logEvent(dovra::RootLoggerLevel::Level level, const EventIds& ids, const std::string& name,
              const FieldsBuilder& fields)
{
    if (!dovra::RootLogger::isLogLevelEnabled(level)) {
        return;
    }
    std::vector<StructuredLog::Field> all{field("preLoginId", ids.preLoginId), field("attemptId", ids.attemptId)};
    // An empty std::function is the default argument and would throw if called, so events without
    // extra fields skip this block.
    if (fields) {
        // fields() returns a new vector that lives until the loop ends, so its elements can be
        // moved out instead of copied.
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

// Works on positions in the text, without a URL parser. For the path "tlx/tlxconfig/abc/policy"
// the marker is found at 0, the segment starts at 14, the next slash is at 17, and the result is
// "abc".
std::string orgIdFromPolicyUrl(const std::string& url)
{
    std::string path = url;
    // The search for the slash starts after "://" so that the scheme's own slashes aren't taken
    // for the start of the path. A URL that ends after its host has an empty path, and a text
    // without a scheme is treated as a path from its first character.
    if (const size_t scheme = path.find("://"); scheme != std::string::npos) {
        const size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? std::string() : path.substr(slash + 1);
    }
    // Cutting here keeps a slash in the query from closing the segment: "tlx/tlxconfig/abc?x=/"
    // becomes "tlx/tlxconfig/abc", which has no closing slash and so gives an empty result.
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

// Classifies by the completion code alone. RequestFailed and RequestSecureChannelFailed are the
// two failures, told apart by failedReason, and other codes take the success path. The record's
// attempt id isn't filled in here; OnboardingService::obtainClientCredentialsToken adds it.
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

// Fills in the environment and the request's details before it looks at the error, so failed
// answers carry them as well as successful ones.
DiscoverServiceResponse parseDiscoverServices(const EventIds& ids, const DiscoveryEnvironments& environments,
                                              const value& body, const dovra::Result& result)
{
    DiscoverServiceResponse record;
    std::string discoveryUrl;
    if (const value* links = member(body, "serviceLinks")) {
        readString(*links, "orvel", discoveryUrl);
    }
    record.envType = EnvType::Production;
    // Without the check for an empty URL, an answer that lacks the link would equal an
    // unconfigured environment, whose URL is empty too, and be classed as FedRAMP. The comparison
    // is exact, so a trailing slash on one side is enough to leave the type at Production.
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
    // The SSL case is tested first because it is a special case of the client error below. For
    // both, errorCode is what the index function returns, while a server error keeps its raw code,
    // so errorCode has to be read together with failedReason.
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
    // Only the log line hides the URL; the returned record still holds it.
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

// Reads the body first, then picks one of three outcomes: user not found or pending (404 and 424),
// another error, or success. activationState tells them apart: 0 for a user to be activated, 1 for
// one who hasn't completed activation, 2 for an error, 3 for success and 4 for one who has to
// re-activate.
CheckUserActivationStatusResponse parseCheckUserActivation(const EventIds& ids, const value& body,
                                                           const dovra::Result& result)
{
    CheckUserActivationStatusResponse record;
    // Entries that aren't strings are skipped. Names are kept as sent here;
    // OnboardingService::checkIfUserActivated later drops the providers it doesn't know.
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
    // The reason code has to be read before the status is handled, because the table for 404 and
    // 424 is searched with it. In the general error case it is replaced by the code from the
    // result.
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

    // Tested before errorHappened() so that these two statuses count as an answer about the user,
    // with state 0, 1 or 4, and not as a general error with state 2.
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
        // A listed code decides over the HTTP status: a 404 with 100002 gives state 1, while a 404
        // with an unlisted code falls through to the status check below and gives 0.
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
        // The result's code and message replace what was read from the body's "reason", so callers
        // see the transport's view of the failure.
        record.response.success = false;
        record.response.errorCode = result.errorCode();
        record.response.errorMessage = result.errorMessage();
        record.activationState = 2;
        // Returns before the client-error classing below, so a rate-limited answer keeps the raw
        // error code.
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
    // The status only selects the log text. A success with another status gives the same record
    // values without a line of its own.
    if (status == 200) {
        logPlain(Debug, "User exists and has successfully activated. For Pelmar Client: Brindle on pelmar is "
                        "enabled and the contact migration is complete.");
    } else if (status == 201) {
        logPlain(Debug, "Brindle on pelmar is enabled, but the contact migration is not complete.");
    }
    return record;
}

} // namespace onboarding

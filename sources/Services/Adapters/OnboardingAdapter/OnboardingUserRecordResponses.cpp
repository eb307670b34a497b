// The answers of the user-record calls: setting a password, unlinking a provider, reading the
// user's own record.

#include "Services/Adapters/OnboardingAdapter/OnboardingResponses.h"

#include "Services/Adapters/OnboardingAdapter/OnboardingJson.h"
#include "Services/Network/RestResponse.h"

namespace onboarding {

// The readers, the log levels and `field`.
using namespace json;

namespace {

// Setting a password and unlinking a provider answer alike.
template <typename Record>
Record parseScimPatch(const EventIds& ids, const network::RestResponse& response, const char* event)
{
    // Record must offer exchange, response and errorStatus, since both answer types pass through
    // here. The exchange is copied first because the branches below depend on
    // record.response.success.
    Record record;
    record.exchange = exchangeOf(response);
    copyExchange(response, record.response);
    logEvent(Debug, ids, event, [&] { return responseFields(response); });
    if (record.response.success) {
        record.errorStatus = UnlinkStatus::Success;
        return record;
    }
    // A failure without a JSON body returns here, before the status mapping, so errorStatus keeps
    // the value Record starts with, even for a 403 or 429.
    if (!response.hasJson()) {
        return record;
    }
    readScimError(response.json(), record.response);
    // The HTTP status alone picks the outcome, not the error code in the body: 403 gives
    // Forbidden, 429 gives RateLimited, and another failure such as 500 gives Error.
    record.errorStatus = response.httpStatusCode() == 403   ? UnlinkStatus::Forbidden
                         : response.httpStatusCode() == 429 ? UnlinkStatus::RateLimited
                                                            : UnlinkStatus::Error;
    return record;
}

} // namespace

SetUserPasswordResponse parseSetUserPassword(const EventIds& ids, const network::RestResponse& response)
{
    auto record = parseScimPatch<SetUserPasswordResponse>(ids, response, "Parse set user password response");
    // The warning needs the details read from the body, so a failure without JSON leaves only the
    // Debug line written by parseScimPatch.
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
    // Success needs both a good status and a JSON body. A successful answer with no JSON takes the
    // else branch and ends as Failed while record.response.success stays true, so state is the
    // member that tells whether the record was filled.
    if (record.response.success && response.hasJson()) {
        const value& body = response.json();
        record.state = StepState::Successful;
        // The two name parts sit in a nested object; when it is absent they keep their initial
        // values and the top-level members are still read.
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
    // Logged after both branches so that the error code and message taken from a failed answer's
    // body are already in the record.
    logEvent(Debug, ids, "Get my info response", [&] {
        auto fields = responseFields(response);
        fields.push_back(field("errorCode", record.response.errorCode));
        fields.push_back(field("errorMessage", record.response.errorMessage));
        return fields;
    });
    return record;
}

} // namespace onboarding

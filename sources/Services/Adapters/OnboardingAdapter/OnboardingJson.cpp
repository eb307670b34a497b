/*
 * Reads the identity services' JSON answers into plain record fields. The keyed readers find their
 * field through member() and check its type before converting, because cpprest's as_...() calls
 * throw on a mismatch. The error readers combine these helpers to fill a NetworkResponse that
 * copyExchange() has given its transport outcome, so a partly malformed body still yields the
 * fields that are well formed.
 */
#include "Services/Adapters/OnboardingAdapter/OnboardingJson.h"

#include "Services/Network/RestResponse.h"
#include "Utilities/StringUtils.h"

#include <limits>

namespace onboarding::json {

// The pointer refers into `object`, so it is valid only while that value lives unchanged.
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

bool readInt32(const value& item, int32_t& target)
{
    if (!item.is_number() || !item.as_number().is_int32()) {
        return false;
    }
    target = item.as_number().to_int32();
    return true;
}

void readDecimalText(const value& object, const std::string& key, int32_t& target)
{
    const value* item = member(object, key);
    if (!item || !item->is_string()) {
        return;
    }
    const std::string& text = item->as_string();
    size_t position = text.size() > 0 && text[0] == '-' ? 1 : 0;
    // Refuses an empty text and a lone minus. The cap of ten digits keeps the sum below well
    // inside int64_t, so it cannot overflow before the range check.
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
    // Ten digits can still exceed 32 bits: "2147483648" is refused here, while "-2147483648"
    // passes.
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
        return;
    }
    target = static_cast<int32_t>(number);
}

const value* firstElement(const value& object, const std::string& key)
{
    const value* items = member(object, key);
    if (!items || !items->is_array() || items->as_array().size() == 0) {
        return nullptr;
    }
    return &items->as_array().at(0);
}

void readBrokerError(const value& body, network::NetworkResponse& outcome, bool withKey)
{
    const value* error = member(body, "error");
    if (!error) {
        return;
    }
    // The key is a status written as text: "403" replaces the httpStatusCode already in `outcome`,
    // so copyExchange() has to run before this, or it would overwrite the value. A key that does
    // not parse leaves the status alone.
    if (withKey) {
        if (const value* key = member(*error, "key"); key && key->is_string()) {
            uint16_t status = 0;
            if (StringUtils::tryParseUInt16(key->as_string(), status)) {
                outcome.httpStatusCode = status;
            }
        }
    }
    // Only the first message counts. An `error` that is not an object ends here too, since
    // firstElement() then gives null.
    if (const value* first = firstElement(*error, "message")) {
        readDecimalText(*first, "code", outcome.errorCode);
        readString(*first, "description", outcome.errorMessage);
    }
}

void readScimError(const value& body, network::NetworkResponse& outcome)
{
    // Key lookup is case-sensitive: this "Errors" and the "errors" of readActivationError() are
    // different members.
    if (const value* first = firstElement(body, "Errors")) {
        readDecimalText(*first, "errorCode", outcome.errorCode);
        readString(*first, "description", outcome.errorMessage);
    }
}

void readActivationError(const value& body, network::NetworkResponse& outcome)
{
    if (const value* first = firstElement(body, "errors")) {
        // The code is a JSON number here, so it goes through readInt32(); the same digits sent as
        // text would be ignored.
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

// Leaves errorCode and errorMessage untouched; those come from the body's error readers.
void copyExchange(const network::RestResponse& response, network::NetworkResponse& outcome)
{
    outcome.success = !response.errorHappened();
    outcome.httpStatusCode = response.httpStatusCode();
    outcome.trackingId = response.trackingId();
}

const value& bodyOf(const network::RestResponse& response)
{
    // Static, so the returned reference stays valid after the call. Readers can take this null
    // without a check, as member() finds nothing in it.
    static const value kNull;
    return response.hasJson() ? response.json() : kNull;
}

std::vector<StructuredLog::Field> responseFields(const network::RestResponse& response)
{
    // Logs whether a body came, not its content, which may hold tokens.
    return {field("trackingId", response.trackingId()), field("errorHappened", response.errorHappened()),
            field("httpStatusCode", static_cast<int32_t>(response.httpStatusCode())),
            field("hasJson", response.hasJson())};
}

void readTokens(const value& body, dovra::encrypted_std_string& refreshToken, dovra::encrypted_std_string& accessToken,
                bool& found)
{
    const value* tokenData = member(body, "tokenData");
    // Tells only that the object is there: {"tokenData": {}} sets `found` yet leaves both tokens
    // as they were.
    found = tokenData && tokenData->is_object();
    if (!found) {
        return;
    }
    readSecret(*tokenData, "refresh_token", refreshToken);
    readSecret(*tokenData, "access_token", accessToken);
}

} // namespace onboarding::json

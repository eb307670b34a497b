#pragma once

// Readers of the identity services' JSON answers, shared by the files that parse them: a field
// of the wrong type, or none, leaves the target as it was.

#include "Services/Adapters/OnboardingAdapter/OnboardingRecords.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StructuredLog.h"

#include <cpprest/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace network {
class RestResponse;
}

namespace onboarding::json {

using web::json::value;
using StructuredLog::field;
// The levels the answers are logged at.
using dovra::RootLoggerLevel::Debug;
using dovra::RootLoggerLevel::Error;
using dovra::RootLoggerLevel::Info;
using dovra::RootLoggerLevel::Warn;

// The member `key` of an object; null when `object` is not an object or lacks it.
const value* member(const value& object, const std::string& key);
void readString(const value& object, const std::string& key, std::string& target);
void readWide(const value& object, const std::string& key, std::u16string& target);
void readBool(const value& object, const std::string& key, bool& target);
void readSecret(const value& object, const std::string& key, dovra::encrypted_std_string& target);
// A JSON number that is a whole 32-bit value.
bool readInt32(const value& item, int32_t& target);
// Only a whole decimal number (an optional minus and digits, in range) is taken; any other text
// leaves `target` as it was, so a stray "code" cannot turn into a partial or zero code.
void readDecimalText(const value& object, const std::string& key, int32_t& target);
// The first element of the array member `key`; null for a missing, mistyped or empty array.
const value* firstElement(const value& object, const std::string& key);
// {"error": {"key": "403", "message": [{"code": "...", "description": "..."}]}}; the key only
// when `withKey`.
void readBrokerError(const value& body, network::NetworkResponse& outcome, bool withKey);
// {"Errors": [{"errorCode": "...", "description": "..."}]}
void readScimError(const value& body, network::NetworkResponse& outcome);
// {"errors": [{"errorCode": 400110, "description": "..."}]}
void readActivationError(const value& body, network::NetworkResponse& outcome);
// {"tokenData": {"refresh_token": ..., "access_token": ...}}; `found` tells whether tokenData is
// an object.
void readTokens(const value& body, dovra::encrypted_std_string& refreshToken, dovra::encrypted_std_string& accessToken,
                bool& found);

ExchangeFields exchangeOf(const network::RestResponse& response);
void copyExchange(const network::RestResponse& response, network::NetworkResponse& outcome);
// The answer's body, or null when it has none (asking for a missing body reports an assertion).
const value& bodyOf(const network::RestResponse& response);
std::vector<StructuredLog::Field> responseFields(const network::RestResponse& response);

} // namespace onboarding::json

#pragma once

#include "Utilities/Guid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The REST library's JSON value; callers that build or take values apart include
// <cpprest/json.h> themselves, so this header stays light.
namespace web::json {
class value;
}

// The one way the programs read members of JSON payloads from the cloud and the embedded browser.
// Getters answer whether the member exists with a fitting type and then write the out parameter;
// a missing key, a member of another type or a value that is not an object leaves the out
// parameter untouched and answers false. Nothing throws or logs.
//
// Keys of the free functions are the REST library's string type, which is UTF-8 std::string on
// this platform; "wide" results are UTF-16 for callers that need it.
namespace JsonUtils {

bool getString(const web::json::value& value, const std::string& key, std::string& out);
bool getWString(const web::json::value& value, const std::string& key, std::u16string& out);
bool getBool(const web::json::value& value, const std::string& key, bool& out);
// Any string member counts: text that is not a guid gives the null guid and still true.
bool getGuid(const web::json::value& value, const std::string& key, dovra::guid& out);
// An integer member, or a string holding decimal digits or an ISO 8601 time (milliseconds since
// 1970). A string that is neither writes -1 and answers false. Floating-point numbers and
// integers beyond the signed 64-bit range are refused.
bool getInt64(const web::json::value& value, const std::string& key, int64_t& out);
// An integral number member that fits in 32 bits; strings and fractions are refused.
bool getInt(const web::json::value& value, const std::string& key, int32_t& out);
// Any number member, integral or not.
bool getDouble(const web::json::value& value, const std::string& key, double& out);
// Appends the array's string elements to `out`, skipping the others.
bool getStringArray(const web::json::value& value, const std::string& key, std::vector<std::string>& out);
// A copy of the member, whatever its type.
bool getValue(const web::json::value& value, const std::string& key, web::json::value& out);
// The "value" of the first element of the array member whose "type" is "thumbnail" and whose
// "value" is a string.
bool getThumbnail(const web::json::value& value, const std::string& key, std::string& out);

// The member is a string equal to `expected`, byte for byte.
bool fieldEquals(const web::json::value& value, const std::string& key, const std::string& expected);

web::json::value makeString(const std::string& utf8);
web::json::value makeString(const char* utf8);
web::json::value makeString(const std::u16string& wide);
web::json::value makeBool(bool flag);

class JsonImpl;

// A parsed document for callers that start from UTF-8 text. Immutable once parsed, so one
// document may be read from several threads.
class Json {
public:
    // An empty pointer when the text does not parse or is JSON null.
    static std::shared_ptr<Json> parse(const std::string& text);

    explicit Json(std::shared_ptr<JsonImpl> impl);

    // Empty when the key is missing or the member is not a string.
    std::optional<std::string> getString(const std::string& key) const;
    // Empty when the member is missing or not an array. Null elements are skipped; other
    // non-string elements appear as their JSON text.
    std::optional<std::vector<std::string>> getStringArray(const std::string& key) const;

    const web::json::value& value() const;

private:
    std::shared_ptr<JsonImpl> mImpl;
};

} // namespace JsonUtils

/*
 * Reads typed members out of REST library JSON values and wraps a parsed document for callers that
 * start from text. The free getters look a key up through member() or the type-checking helpers
 * built on it, which return pointers into the caller's value, and convert only once the check has
 * passed. Json::parse moves its document into a JsonImpl held by shared pointer, and the Json
 * methods read it through value().
 */
#include "Utilities/JsonUtils.h"

#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

// cpprest's U() macro would clash with template parameters of other headers.
#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/json.h>

#include <limits>
#include <system_error>
#include <type_traits>

static_assert(std::is_same_v<utility::string_t, std::string>,
              "JsonUtils takes keys as the REST library's string type, UTF-8 std::string here");

namespace JsonUtils {

// Holds the document so that the header can do with a forward declaration of the library's value
// type. The member is const, so nothing can change it after construction.
class JsonImpl {
public:
    explicit JsonImpl(web::json::value document) : mDocument(std::move(document)) {}
    const web::json::value& document() const { return mDocument; }

private:
    const web::json::value mDocument;
};

namespace {

// The result points into `value` and is good only while that value lives unchanged. Null stands
// for both a missing key and a value that is not an object.
const web::json::value* member(const web::json::value& value, const std::string& key)
{
    // as_object() throws on a value of another type, so this test has to come first.
    if (!value.is_object()) {
        return nullptr;
    }
    const web::json::object& object = value.as_object();
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

// Compares the exact type tag, so a member holding JSON null fails like a missing one. Integers
// and fractions share the tag Number; getters that care must tell them apart themselves.
const web::json::value* memberOfType(const web::json::value& value, const std::string& key,
                                     web::json::value::value_type type)
{
    const web::json::value* found = member(value, key);
    return (found != nullptr && found->type() == type) ? found : nullptr;
}

const web::json::value* stringMember(const web::json::value& value, const std::string& key)
{
    return memberOfType(value, key, web::json::value::String);
}

} // namespace

bool getString(const web::json::value& value, const std::string& key, std::string& out)
{
    const web::json::value* found = stringMember(value, key);
    if (found == nullptr) {
        return false;
    }
    out = found->as_string();
    return true;
}

bool getWString(const web::json::value& value, const std::string& key, std::u16string& out)
{
    const web::json::value* found = stringMember(value, key);
    if (found == nullptr) {
        return false;
    }
    out = StringUtils::utf8ToWide(found->as_string());
    return true;
}

bool getBool(const web::json::value& value, const std::string& key, bool& out)
{
    const web::json::value* found = memberOfType(value, key, web::json::value::Boolean);
    if (found == nullptr) {
        return false;
    }
    out = found->as_bool();
    return true;
}

bool getGuid(const web::json::value& value, const std::string& key, dovra::guid& out)
{
    const web::json::value* found = stringMember(value, key);
    if (found == nullptr) {
        return false;
    }
    out = dovra::guid(found->as_string());
    return true;
}

bool getInt64(const web::json::value& value, const std::string& key, int64_t& out)
{
    const web::json::value* found = member(value, key);
    if (found == nullptr) {
        return false;
    }
    if (found->is_number()) {
        // Integral refers to how the number is stored, so 5.0 is refused although it has no
        // fraction. 9223372036854775807 is accepted and 9223372036854775808 is not.
        const web::json::number& number = found->as_number();
        // An unsigned number beyond the signed range would come out negative, and -1 is what
        // callers read as "no time".
        if (!number.is_integral() || !number.is_int64()) {
            return false;
        }
        out = number.to_int64();
        return true;
    }
    // Refusals up to here leave `out` untouched; from here on it is written even when the answer
    // is false.
    if (!found->is_string()) {
        return false;
    }
    out = dovra::time::parseIso8601Ms(found->as_string());
    // -1 marks failure only for strings. A number member of -1 has already been answered with true
    // above.
    return out != -1;
}

bool getInt(const web::json::value& value, const std::string& key, int32_t& out)
{
    const web::json::value* found = memberOfType(value, key, web::json::value::Number);
    if (found == nullptr) {
        return false;
    }
    const web::json::number& number = found->as_number();
    // The range test must precede to_int32(), which would otherwise cut the value: 2147483647
    // passes, 2147483648 is refused.
    if (!number.is_integral() || !number.is_int32()) {
        return false;
    }
    out = number.to_int32();
    return true;
}

bool getDouble(const web::json::value& value, const std::string& key, double& out)
{
    const web::json::value* found = memberOfType(value, key, web::json::value::Number);
    if (found == nullptr) {
        return false;
    }
    // Integers are converted too, so 3 comes out as 3.0; beyond 2^53 not every integer keeps its
    // exact value.
    out = found->as_double();
    return true;
}

// True says that the array exists, not that it held strings: [1, null] adds nothing and still
// answers true. Earlier contents of `out` stay, so a caller reusing a vector clears it first.
bool getStringArray(const web::json::value& value, const std::string& key, std::vector<std::string>& out)
{
    const web::json::value* found = memberOfType(value, key, web::json::value::Array);
    if (found == nullptr) {
        return false;
    }
    for (const web::json::value& element : found->as_array()) {
        if (element.is_string()) {
            out.push_back(element.as_string());
        }
    }
    return true;
}

bool getValue(const web::json::value& value, const std::string& key, web::json::value& out)
{
    const web::json::value* found = member(value, key);
    if (found == nullptr) {
        return false;
    }
    // A member that is JSON null counts as found here and is copied, unlike in the typed getters.
    out = *found;
    return true;
}

bool getThumbnail(const web::json::value& value, const std::string& key, std::string& out)
{
    const web::json::value* found = memberOfType(value, key, web::json::value::Array);
    if (found == nullptr) {
        return false;
    }
    // Elements that are not objects yield null from stringMember and are passed over. For
    // [{"type":"icon","value":"a"}, {"type":"thumbnail","value":"b"}] the result is "b".
    for (const web::json::value& element : found->as_array()) {
        const web::json::value* type = stringMember(element, "type");
        const web::json::value* text = stringMember(element, "value");
        if (type != nullptr && text != nullptr && type->as_string() == "thumbnail") {
            out = text->as_string();
            return true;
        }
    }
    return false;
}

bool fieldEquals(const web::json::value& value, const std::string& key, const std::string& expected)
{
    const web::json::value* found = stringMember(value, key);
    // A missing or non-string member equals no text, not even an empty one.
    return found != nullptr && found->as_string() == expected;
}

web::json::value makeString(const std::string& utf8) { return web::json::value::string(utf8); }

// A null pointer becomes an empty JSON string, because std::string must not be built from null.
web::json::value makeString(const char* utf8) { return makeString(std::string(utf8 ? utf8 : "")); }

web::json::value makeString(const std::u16string& wide)
{
    return makeString(StringUtils::wideToUtf8(wide));
}

web::json::value makeBool(bool flag) { return web::json::value::boolean(flag); }

std::shared_ptr<Json> Json::parse(const std::string& text)
{
    std::error_code error;
    web::json::value document;
    try {
        document = web::json::value::parse(text, error);
    } catch (const std::exception&) {
        // The error-code form still throws for some malformed input, for example a "\u"
        // escape pairing a high surrogate with something that is not a low one.
        return nullptr;
    }
    // Turning away JSON null as well means that a Json made here holds a real value, though not
    // necessarily an object.
    if (error || document.is_null()) {
        return nullptr;
    }
    return std::make_shared<Json>(std::make_shared<JsonImpl>(std::move(document)));
}

Json::Json(std::shared_ptr<JsonImpl> impl) : mImpl(std::move(impl)) {}

// The reference points into the shared JsonImpl, so the caller must keep this Json, or a copy of
// it, alive while using it.
const web::json::value& Json::value() const { return mImpl->document(); }

std::optional<std::string> Json::getString(const std::string& key) const
{
    std::string text;
    if (!JsonUtils::getString(value(), key, text)) {
        return std::nullopt;
    }
    return text;
}

// Differs from the free function of this name in keeping non-string elements: ["a", null, 5] gives
// "a" and "5". An empty array gives an empty vector, not nullopt.
std::optional<std::vector<std::string>> Json::getStringArray(const std::string& key) const
{
    const web::json::value* found = memberOfType(value(), key, web::json::value::Array);
    if (found == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> texts;
    for (const web::json::value& element : found->as_array()) {
        if (element.is_null()) {
            continue;
        }
        // serialize() would put quotes around a string, so strings are taken by as_string()
        // instead.
        texts.push_back(element.is_string() ? element.as_string() : element.serialize());
    }
    return texts;
}

} // namespace JsonUtils

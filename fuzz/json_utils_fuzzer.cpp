// Cloud and browser payloads: parse any text and read every member with every typed getter.
#include "Utilities/JsonUtils.h"

#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Parses the input once, then reads the root under a list of keys through the static getters and
// the document's own methods. Results are discarded, so only a crash, an escaping exception or a
// sanitizer report counts.
void readMember(const web::json::value& value, const std::string& key)
{
    std::string text;
    std::u16string wide;
    bool flag = false;
    dovra::guid id;
    int64_t number = 0;
    std::vector<std::string> list;
    web::json::value copy;
    JsonUtils::getString(value, key, text);
    JsonUtils::getWString(value, key, wide);
    JsonUtils::getBool(value, key, flag);
    JsonUtils::getGuid(value, key, id);
    JsonUtils::getInt64(value, key, number);
    JsonUtils::getStringArray(value, key, list);
    JsonUtils::getValue(value, key, copy);
    JsonUtils::getThumbnail(value, key, text);
    JsonUtils::fieldEquals(value, key, "thumbnail");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::shared_ptr<JsonUtils::Json> document = JsonUtils::Json::parse(text);
    // Text that gives no document ends the run here, before value() is called on a null pointer.
    if (!document) {
        return 0;
    }
    const web::json::value& root = document->value();
    // These keys are tried on every root, so arrays, numbers and objects without them also go
    // through the getters; the empty key is among them.
    std::vector<std::string> keys{"", "created", "type", "value"};
    if (root.is_object()) {
        for (const auto& member : root.as_object()) {
            keys.push_back(member.first);
        }
    }
    for (const std::string& key : keys) {
        readMember(root, key);
        document->getString(key);
        document->getStringArray(key);
    }
    return 0;
}

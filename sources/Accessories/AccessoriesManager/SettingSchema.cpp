/*
 * Turns a device's JSON settings object into flat setting records, and answers small questions
 * about models and connection types by text matching. parseSettingSchema walks the keys and has
 * recordOf build each record. recordOf reads members through textOf, integerOf and flagOf, which
 * absorb missing members, and then rewrites some values by key or rendering hint. Those rewrites
 * depend on fields filled earlier in the same function, so the order of its steps matters. Nothing
 * is kept between calls.
 */
#include "Accessories/AccessoriesManager/SettingSchema.h"

#include "Accessories/AccessoriesManager/DeviceJsonDecoders.h"
#include "Utilities/RootLogger.h"

#include <json/json.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <algorithm>

namespace device_json {

namespace {

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Numbers and booleans come back as text too, so a current of 80 reads as "80"; a missing member
// and a JSON null both give an empty string.
std::string textOf(const Json::Value& object, const char* key)
{
    return object.isMember(key) ? object[key].asString() : std::string();
}

// A whole decimal text that fits 32 bits.
bool parseInt32(const std::string& text, int32_t& value)
{
    if (text.empty()) {
        return false;
    }
    // strtoll sets errno on overflow but does not reset it on success, so a stale value would
    // reject good text.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The check on end refuses trailing characters, so "12a" fails instead of reading as 12. The
    // range check matters because long long holds more than the 32-bit result.
    if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

// Numbers arrive as JSON numbers or as decimal text; anything else keeps the default.
int32_t integerOf(const Json::Value& object, const std::string& key, const char* member, int32_t fallback)
{
    if (!object.isMember(member)) {
        return fallback;
    }
    const Json::Value& value = object[member];
    // isNumeric keeps out null and booleans, which jsoncpp would also convert to an int. A
    // fraction in range is cut, so 1.5 gives 1; 3000000000 is not convertible and ends at the
    // fallback.
    if (value.isNumeric() && value.isConvertibleTo(Json::intValue)) {
        return value.asInt();
    }
    int32_t parsed = fallback;
    if (value.isString() && parseInt32(value.asString(), parsed)) {
        return parsed;
    }
    DOVRA_LOG_WARN("setting " + key + ": [" + member + "] is not a number, using its default");
    return fallback;
}

bool flagOf(const Json::Value& object, const std::string& key, const char* member)
{
    if (!object.isMember(member)) {
        return false;
    }
    const Json::Value& value = object[member];
    // jsoncpp converts numbers, booleans and null to a flag: 0 and null are false, other numbers
    // true. Text is not convertible, so even "true" is logged and reads as false.
    if (value.isConvertibleTo(Json::booleanValue)) {
        return value.asBool();
    }
    DOVRA_LOG_WARN("setting " + key + ": [" + member + "] is not a flag, using false");
    return false;
}

// A missing or unknown type gives 0. recordOf later compares the result with 1 before it applies a
// time reduction.
int32_t valueTypeOf(const std::string& type)
{
    if (type == "integer") {
        return 1;
    }
    if (type == "boolean") {
        return 2;
    }
    return type == "string" ? 3 : 0;
}

// Unlike parseInt32 this accepts trailing text: "12 min" gives 12, and text without a leading
// number gives 0.
int32_t leadingNumberOr0(const std::string& text)
{
    return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// A packed battery value: the top byte counts the parts reported, bytes 0 to 2 hold the levels of
// the left ear, the right ear and the charging case; a zero byte is a part that did not report.
void unpackBattery(setting_record& record)
{
    constexpr unsigned long kLargestPlainValue = 0xFFFFFF;
    const unsigned long value = std::strtoul(record.current.c_str(), nullptr, 10);
    // A value without a top byte is a plain number and stays in current. strtoul turns "-1" into a
    // huge unsigned value that would look packed, hence the test for the sign. front() needs text
    // that is not empty, which recordOf checks before calling.
    if (value <= kLargestPlainValue || record.current.front() == '-') {
        return;
    }
    static const std::array<const char*, 3> kParts{"leftEar", "rightEar", "chargingCase"};
    const unsigned long reported = (value >> 24) & 0xFF;
    // Stops once as many levels are stored as the top byte announces. For 33573712 (0x02004B50)
    // reported is 2: byte 0 gives leftEar 80, byte 1 gives rightEar 75, and the loop ends before
    // the case byte.
    for (size_t part = 0; part < kParts.size() && record.battery_levels.size() < reported; ++part) {
        const auto level = static_cast<int32_t>((value >> (8 * part)) & 0xFF);
        if (level != 0) {
            record.battery_levels.emplace_back(kParts[part], level);
        }
    }
    record.current.clear();
}

setting_record recordOf(const std::string& key, const Json::Value& setting)
{
    setting_record record;
    record.minimum = integerOf(setting, key, "minimum", 0);
    record.maximum = integerOf(setting, key, "maximum", 0);
    record.multiple_of = integerOf(setting, key, "multipleOf", 0);
    record.mode = integerOf(setting, key, "mode", -1);
    record.value_type = valueTypeOf(textOf(setting, "type"));
    record.current = textOf(setting, "current");
    record.default_value = textOf(setting, "default");
    record.display_group = textOf(setting, "displayGroup");
    record.display_name = textOf(setting, "displayName");
    record.display_type = textOf(setting, "displayType");
    record.id = key;

    // The reboot hint wins over the secure-state translation: a secure key that also has
    // resetReboot set keeps its raw current value.
    if (flagOf(setting, key, "resetReboot") || contains(key, "Open.Office")) {
        record.hints.push_back(0);
    } else if (contains(key, "Admin.Secure") || contains(key, "User.Secure")) {
        record.current = std::to_string(secureStateOf(leadingNumberOr0(record.current)));
    }
    if ((key == "Info.Battery.Percentage" || key == "Info.Battery.Remaining") && !record.current.empty()) {
        unpackBattery(record);
    }
    if (flagOf(setting, key, "autoDisabled")) {
        record.hints.push_back(5);
    }
    if (flagOf(setting, key, "grayOutSetting")) {
        record.hints.push_back(6);
    }
    record.awaiting_answer = flagOf(setting, key, "awaitingAnswer");

    // An enum array takes precedence; connection_history is read only when there is no such array.
    if (setting.isMember("enum") && setting["enum"].isArray()) {
        for (const auto& option : setting["enum"]) {
            record.options.push_back(option.asString());
        }
    } else if (setting.isMember("connection_history")) {
        const std::string history = setting["connection_history"].asString();
        size_t start = 0;
        while (start <= history.size()) {
            // Without a further colon, find returns npos and min brings it down to the text's
            // length, so the last piece is taken as well. "AB::CD" gives "AB" and "CD", the empty
            // piece being dropped; start then becomes 7, past the size of 6, and the loop ends.
            const size_t end = std::min(history.find(':', start), history.size());
            if (end > start) {
                record.options.push_back(history.substr(start, end - start));
            }
            start = end + 1;
        }
    }

    if (setting.isMember("auto") && setting["auto"].isObject()) {
        const Json::Value& automatic = setting["auto"];
        record.auto_current = textOf(automatic, "current");
        record.auto_default = textOf(automatic, "default");
        record.auto_display_type = textOf(automatic, "displayType");
    }

    if (setting.isMember("renderingHints")) {
        record.hint_id = key;
        const Json::Value& hints = setting["renderingHints"];
        if (hints.isObject()) {
            record.hint_display_type = textOf(hints, "displayType");
            // Reading a missing member of a const value gives JSON null, not an exception, so an
            // absent timeReduction fails the isInt test.
            const Json::Value& reduction = hints["timeReduction"];
            // Needs value_type and current from the steps above. For an integer setting with
            // current "90" and a reduction of 2, current becomes "45".
            if (reduction.isInt() && reduction.asInt() > 1 && record.value_type == 1) {
                record.current = std::to_string(leadingNumberOr0(record.current) / 2);
            }
            if (hints.isMember("displayValues") && hints["displayValues"].isObject()) {
                const Json::Value& shown = hints["displayValues"][key];
                if (shown.isObject()) {
                    record.description_value = textOf(shown, "descriptionValue");
                    record.display_value = textOf(shown, "value");
                }
            }
        }
    }
    return record;
}

} // namespace

void parseSettingSchema(const std::string& text, std::vector<setting_record>& settings)
{
    Json::Value root;
    if (!parseJsonPayload(text, root) || !root.isObject()) {
        return;
    }
    // getMemberNames answers in ascending key order.
    for (const auto& key : root.getMemberNames()) {
        const Json::Value& setting = root[key];
        if (!setting.isObject()) {
            DOVRA_LOG_WARN("setting " + key + " is not an object, skipped");
            continue;
        }
        // The record is complete before it is appended, so if recordOf throws, the earlier records
        // stay in the list and this one is not added.
        settings.push_back(recordOf(key, setting));
    }
}

// The search is case-sensitive and finds a part anywhere in the model, so "Varen 470 Headset"
// gives 15. Families are tried in table order and the first hit wins; an unmatched or empty model
// gives 5.
int32_t getProductCode(const std::string& model)
{
    struct Family {
        std::vector<const char*> parts;
        int32_t code;
    };
    static const Family kFamilies[] = {
        {{"Pellux", "Varen 28", "Varen 610", "Ombrel", "Varen 470"}, 15},
        {{"Qaro", "Varen 27", "Varen 26"}, 1},
        {{"zib-dongle", "Varen USB HD Adapter"}, 2},
        {{"Varen 46"}, 18},
    };
    for (const auto& family : kFamilies) {
        for (const char* part : family.parts) {
            if (contains(model, part)) {
                return family.code;
            }
        }
    }
    return 5;
}

bool isWiredOrDectConnection(const std::string& connectionType)
{
    return connectionType == "Wired" || connectionType == "DECT Wireless";
}

bool isMultiLanguagePackageSupported(const std::string& model)
{
    DOVRA_LOG_DEBUG("multiple language package supported? model:" + model);
    if (model.empty()) {
        return false;
    }
    // This list is separate from the product families: "Varen 28" shares code 15 with "Varen 470"
    // but is absent here, so the product code cannot replace it.
    for (const char* part : {"Ombrel", "Varen 470", "Varen 46", "Varen 640", "Varen 610"}) {
        if (contains(model, part)) {
            DOVRA_LOG_DEBUG("multiple language package supported for model:" + model);
            return true;
        }
    }
    return false;
}

} // namespace device_json

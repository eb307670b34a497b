/*
 * Turns the pre-login settings into JSON text and back, with the setting's name as the key in both
 * directions. Writing goes through a map ordered by the enum's number, while reading walks the
 * fixed type list, so foreign keys in the text are ignored. Both directions measure their own
 * duration and log it at Debug level. Because toString supplies the key on both sides, renaming a
 * setting there makes texts saved earlier lose that entry.
 */
#include "Services/Adapters/OnboardingAdapter/PreLoginSettings.h"

#include "Utilities/Assert.h"
#include "Utilities/JsonUtils.h"
#include "Utilities/RootLogger.h"

#include <cpprest/json.h>

#include <chrono>
#include <map>
#include <sstream>

namespace {

constexpr const char* kPrefix = "[PreLoginSettings] ";

std::string elapsedMilliseconds(std::chrono::steady_clock::time_point start)
{
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    std::ostringstream text;
    // Dividing as double keeps the fraction: 1500000 ns becomes "1.5", where integer division
    // would give 1.
    text << static_cast<double>(nanoseconds) / 1000000.0;
    return text.str();
}

} // namespace

std::string toString(PreLoginSettingType type)
{
    switch (type) {
    case PreLoginSettingType::Unknown: return "Unknown";
    case PreLoginSettingType::UseLastAudioVideo: return "UseLastAudioVideo";
    case PreLoginSettingType::DefaultStartVideo: return "DefaultStartVideo";
    case PreLoginSettingType::DefaultStartAudio: return "DefaultStartAudio";
    }
    // Reached for a number cast to the enum that matches no enumerator, such as 7.
    return "";
}

std::string serializePreLoginSettings(const PreLoginSettings& settings)
{
    const auto start = std::chrono::steady_clock::now();
    // Keyed by number, so {1, "a"} followed by {1, "b"} leaves one entry holding "b".
    std::map<int32_t, std::string> map;
    for (const auto& [type, text] : settings) {
        if (type != PreLoginSettingType::Unknown) {
            map[static_cast<int32_t>(type)] = text;
        }
    }
    // The type list has four entries including Unknown, so the three named settings always fit.
    DOVRA_ASSERT_MSG(map.size() <= Onboarding::PreLoginSettingTypes.size(),
                     "values map should not include PreLoginSettingType::Unknown");
    web::json::value object = web::json::value::object();
    for (const auto& [type, text] : map) {
        const std::string settingKey = toString(static_cast<PreLoginSettingType>(type));
        DOVRA_ASSERT(!settingKey.empty());
        object[settingKey] = JsonUtils::makeString(text);
    }
    std::string result = object.serialize();
    DOVRA_LOG_DEBUG(kPrefix + ("serialization took " + elapsedMilliseconds(start) + "ms"));
    return result;
}

PreLoginSettings deserializePreLoginSettings(const std::string& text)
{
    const auto start = std::chrono::steady_clock::now();
    PreLoginSettings result;
    if (!text.empty()) {
        try {
            const web::json::value object = web::json::value::parse(text);
            for (const PreLoginSettingType type : Onboarding::PreLoginSettingTypes) {
                if (type == PreLoginSettingType::Unknown) {
                    continue;
                }
                std::string value;
                // An empty value counts as absent. A setting serialized with an empty text is
                // therefore written, but does not come back when read.
                if (JsonUtils::getString(object, toString(type), value) && !value.empty()) {
                    result.emplace_back(type, value);
                }
            }
        } catch (const std::exception& error) {
            DOVRA_LOG_ERROR(kPrefix + ("  Serialized: " + text));
            DOVRA_LOG_ERROR(kPrefix + ("  Exception: " + std::string(error.what())));
        }
    }
    DOVRA_LOG_DEBUG(kPrefix + ("deserialization took " + elapsedMilliseconds(start) + "ms"));
    return result;
}

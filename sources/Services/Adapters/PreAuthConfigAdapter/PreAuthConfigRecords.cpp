/*
 * Turns the organisation's pre-authentication document into one record per platform, supplies a
 * built-in document of the same shape, and maps two enumerations to their names. The built-in
 * document goes through the same parser as a fetched one, so both follow the same defaults.
 */
#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigRecords.h"

#include "Utilities/JsonUtils.h"

#include <cpprest/json.h>

#include <array>

namespace {

// Indexed by the enumeration's value, so the order must match it: index 13 is "Default". The
// declared size must match too, since a missing entry would leave a null pointer from which
// toString would build a string.
constexpr std::array<const char*, 14> kAgentNames = {
    "Android_WebView",      "Android_ChromeCustomTabs",       "Android_BrowserCrossLaunch", "Ios_WKWebView",
    "Ios_SFSafariViewController", "Ios_ASWebAuthenticationSession", "Windows_WebView2",
    "Windows_BrowserCrossLaunch", "Mac_WKWebView", "Mac_ASWebAuthenticationSession", "Mac_BrowserCrossLaunch",
    "Linux_WebView",        "Linux_BrowserCrossLaunch",       "Default"};

// Indexed by the device type's value in the same way; "WINDOWS" stands at index 7.
constexpr std::array<const char*, 13> kDeviceNames = {
    "UNKNOWN", "IPHONE",        "IPAD",        "ANDROID_PHONE", "ANDROID_TABLET", "WEB",            "MAC",
    "WINDOWS", "LINUX_DESKTOP", "ROOM_DEVICE", "HEADSET",       "CAMERA",         "BRINDLE_ANDROID"};

bool isDesktop(const std::string& deviceType)
{
    return deviceType == "MAC" || deviceType == "WINDOWS" || deviceType == "LINUX_DESKTOP";
}

} // namespace

namespace PreAuthConfig {

// Each layer is checked before at() and as_array(), which throw on a missing member or a wrong
// type. A document without a "value" object or a "platforms" array therefore gives an empty list.
std::vector<PlatformConfig> parsePlatforms(const web::json::value& document)
{
    std::vector<PlatformConfig> platforms;
    if (!document.is_object() || !document.has_field("value")) {
        return platforms;
    }
    const web::json::value& inner = document.at("value");
    if (!inner.is_object() || !inner.has_field("platforms") || !inner.at("platforms").is_array()) {
        return platforms;
    }
    for (const web::json::value& element : inner.at("platforms").as_array()) {
        PlatformConfig entry;
        JsonUtils::getString(element, "minSupportedVersion", entry.minSupportedVersion);
        JsonUtils::getBool(element, "forceAuth", entry.forceAuth);
        JsonUtils::getString(element, "deviceType", entry.deviceType);
        JsonUtils::getString(element, "authorizationUserAgent", entry.authorizationUserAgent);
        JsonUtils::getBool(element, "autoLoginForLoginHint", entry.autoLoginForLoginHint);
        // The device type has to be read before this point. {"deviceType":"WINDOWS"} without the
        // member ends up false, while {"deviceType":"IPHONE"} keeps the record's own default.
        if (element.is_object() && element.has_field("sloConfigured")) {
            JsonUtils::getBool(element, "sloConfigured", entry.sloConfigured);
        } else if (isDesktop(entry.deviceType)) {
            entry.sloConfigured = false;
        }
        platforms.push_back(std::move(entry));
    }
    return platforms;
}

const web::json::value& fallbackDocument()
{
    // Built once, on first use, and kept until the program ends, so callers may hold on to the
    // reference. The language makes this first use thread-safe.
    static const web::json::value document = [] {
        const std::pair<const char*, bool> rows[] = {
            {"IPHONE", true}, {"BRINDLE_ANDROID", true}, {"MAC", false}, {"WINDOWS", false}, {"LINUX_DESKTOP", false}};
        std::vector<web::json::value> platforms;
        for (const auto& [deviceType, sloConfigured] : rows) {
            web::json::value entry;
            entry["forceAuth"] = web::json::value::boolean(true);
            entry["deviceType"] = web::json::value::string(deviceType);
            entry["minSupportedVersion"] = web::json::value::string("");
            entry["authorizationUserAgent"] = web::json::value::string("default");
            entry["autoLoginForLoginHint"] = web::json::value::boolean(true);
            entry["sloConfigured"] = web::json::value::boolean(sloConfigured);
            platforms.push_back(std::move(entry));
        }
        web::json::value made;
        made["key"] = web::json::value::string("pre-auth-config");
        made["value"]["platforms"] = web::json::value::array(std::move(platforms));
        return made;
    }();
    return document;
}

} // namespace PreAuthConfig

std::string toString(AuthorizationUserAgentType type)
{
    // The signed index lets negative values be refused along with those past the end; both give an
    // empty string.
    const auto index = static_cast<int32_t>(type);
    return index >= 0 && index < static_cast<int32_t>(kAgentNames.size()) ? kAgentNames[index] : "";
}

std::optional<AuthorizationUserAgentType> authorizationUserAgentTypeFromString(const std::string& name)
{
    // The match is exact, including case: "Default" gives the value 13, "default" gives nullopt.
    for (size_t index = 0; index < kAgentNames.size(); ++index) {
        if (name == kAgentNames[index]) {
            return static_cast<AuthorizationUserAgentType>(index);
        }
    }
    return std::nullopt;
}

std::string toString(KelvoDeviceType type)
{
    const auto index = static_cast<int32_t>(type);
    return index >= 0 && index < static_cast<int32_t>(kDeviceNames.size()) ? kDeviceNames[index] : "";
}

#pragma once

#include "Services/CoreFramework/SignInTypes.h"
#include "Utilities/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web::json {
class value;
}

// The organisation's pre-authentication configuration: one entry per client platform.
namespace PreAuthConfig {

struct PlatformConfig {
    std::string deviceType;
    std::string authorizationUserAgent;
    std::string minSupportedVersion;
    // Not in the document: the agent type this program chose, by name.
    std::string authorizationUserAgentOverride;
    bool forceAuth = false;
    bool autoLoginForLoginHint = true;
    bool sloConfigured = true;
    bool isSSO = true;
    bool isDirSync = true;
};

struct PreAuthConfigResponse {
    dovra::Result result;
    std::vector<PlatformConfig> platforms;
    // Filled by the onboarding service from its activation probe.
    bool isSSO = true;
    bool isDirSync = true;
};

// The entries of {"value": {"platforms": [...]}}, in document order; anything else gives none. An
// entry of a desktop platform without "sloConfigured" has it false.
std::vector<PlatformConfig> parsePlatforms(const web::json::value& document);

// The built-in document used when the settings service cannot answer: five platforms.
const web::json::value& fallbackDocument();

} // namespace PreAuthConfig

// The exact name; empty outside the enumeration.
std::string toString(AuthorizationUserAgentType type);
// Exact, case-sensitive names only.
std::optional<AuthorizationUserAgentType> authorizationUserAgentTypeFromString(const std::string& name);

// The device registration's client device types (this program is always WINDOWS).
enum class KelvoDeviceType : int32_t {
    UNKNOWN = 0,
    IPHONE = 1,
    IPAD = 2,
    ANDROID_PHONE = 3,
    ANDROID_TABLET = 4,
    WEB = 5,
    MAC = 6,
    WINDOWS = 7,
    LINUX_DESKTOP = 8,
    ROOM_DEVICE = 9,
    HEADSET = 10,
    CAMERA = 11,
    BRINDLE_ANDROID = 12,
};

std::string toString(KelvoDeviceType type);

#pragma once

#include <cstdint>

// Kinds passed along the sign-out path. The core does not act on them; only the values this
// system passes are named.
enum class LogoutType : int32_t {
    SingleSignOn = 2,
};

enum class AuthorizationUserAgentType : int32_t {
    EmbeddedBrowser = 13,
};

namespace OAuthHelper {
// Which part of the program asked for a sign-out.
enum class OriginModule : int32_t {
    Unknown = 0,
};
} // namespace OAuthHelper

#pragma once

#include <cstdint>

namespace network {

// How a sign-in proves who the user is. Values other than 0, 1, 2 and 6 are not sign-ins: the
// authentication manager drops them without answering (GuestIssuer has no handling there).
enum class LoginMethod : int32_t {
    RefreshToken = 0,
    AuthorizationCode = 1,
    AccessToken = 2,
    GuestIssuer = 5,
    AccessTokenAlternative = 6,
};

} // namespace network

#pragma once

#include <cstdint>

namespace network {

// The bearer a cloud call carries: the `tokenType` of RestRequest, DataTransferRequest and
// RawHttpRequest. 0 is the system's own cloud token, 1 OneDrive, 2 SharePoint, 3 Google, 4 Box,
// 5 Bitmoji. Not the sign-in side's TokenType, which numbers its tokens otherwise.

// No bearer: the request manager adds no token, and a 401 is the answer rather than a reason to
// refresh one.
inline constexpr int32_t kNoCredentialsTokenType = 6;

// The name logs give the bearer of a token type.
inline const char* bearerKindName(int32_t tokenType)
{
    switch (tokenType) {
    case 0:
        return "Halvo Brindle";
    case 1:
        return "OneDrive";
    case 2:
        return "SharePoint";
    case 3:
        return "Google";
    case 4:
        return "Box";
    case 5:
        return "Bitmoji";
    default:
        return "None";
    }
}

} // namespace network

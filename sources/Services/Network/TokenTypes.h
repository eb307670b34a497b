#pragma once

#include <cstdint>

namespace persistance {
struct Credential;
}

namespace network {

// The OAuth tokens the sign-in side keeps. Not the request manager's bearer kind of a REST
// request, which has its own numbering.
enum TokenType : int32_t {
    CloudApps = 0,
    Kms = 1,
    // 0 and 1 as one unit: one configuration, one set of timers, one notification.
    CloudAppsKmsPair = 2,
    MsEcm = 3,
    SharePoint = 4,
    MsEcmSharePointPair = 5,
    GoogleEcm = 6,
    BoxEcm = 7,
    PersonalInsights = 8,
    Bitmoji = 9,
    // The count of token types; never stored.
    Unknown = 10,
};

// The name every log line and the rate-limit notification use. A value past Unknown is reported
// as a failed check and named "Unknown".
const char* tokenTypeToString(TokenType type);

// Whether a persisted access token may still be used: until 90 % of its lifetime has passed since
// it was fetched. `secondsLeft` gets the whole seconds to the real expiry when both attributes are
// positive numbers, and is left alone otherwise. `nowMs` is wall-clock milliseconds since 1970.
bool isCredentialValid(const persistance::Credential& credential, int64_t nowMs, int64_t& secondsLeft);

} // namespace network

/*
 * Names token types for logs and decides from a stored credential's text attributes whether its
 * token is still usable. The validity check parses both attributes strictly and turns a failed
 * parse into a logged "not valid", so callers see no exception for bad stored data.
 */
#include "Services/Network/TokenTypes.h"

#include "Services/DataWarehouse/Persistence/Credentials/CredentialsPersistence.h"
#include "Utilities/Assert.h"
#include "Utilities/RootLogger.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace network {

const char* tokenTypeToString(TokenType type)
{
    // No default case, so a compiler can warn when an enumerator is added without a name; values
    // outside the enumeration fall through to the report below.
    switch (type) {
    case CloudApps: return "CloudApps";
    case Kms: return "Kms";
    case CloudAppsKmsPair: return "CloudAppsKmsPair";
    case MsEcm: return "MsEcm";
    case SharePoint: return "SharePoint";
    case MsEcmSharePointPair: return "MsEcmSharePointPair";
    case GoogleEcm: return "GoogleEcm";
    case BoxEcm: return "BoxEcm";
    case PersonalInsights: return "PersonalInsights";
    case Bitmoji: return "Bitmoji";
    case Unknown: return "Unknown";
    }
    DOVRA_REPORT_FAILURE("false", "Unhandled TokenType with value " + std::to_string(static_cast<int32_t>(type)));
    return "Unknown";
}

namespace {

// std::stoll accepts trailing garbage ("12abc"); a persisted number must be the whole text.
int64_t parseWholeNumber(const std::string& text)
{
    size_t used = 0;
    const long long value = std::stoll(text, &used, 10);
    if (used != text.size()) {
        throw std::invalid_argument("not a number: trailing characters");
    }
    return value;
}

} // namespace

bool isCredentialValid(const persistance::Credential& credential, int64_t nowMs, int64_t& secondsLeft)
{
    try {
        const int64_t expiresInSeconds = parseWholeNumber(credential.metadata.at("expires_in_seconds"));
        const int64_t fetchedMs = parseWholeNumber(credential.metadata.at("time_fetched_in_milliseconds"));
        if (expiresInSeconds < 1 || fetchedMs < 1) {
            return false;
        }
        // Wide arithmetic: the attributes come from storage and may hold any 64-bit number.
        using wide = __int128;
        const wide lifetimeMs = wide(expiresInSeconds) * 1000;
        const wide left = (lifetimeMs + fetchedMs - nowMs) / 1000;
        // A huge stored lifetime can exceed 64 bits once the fetch time is added, so the result is
        // clamped instead of wrapping.
        secondsLeft = left > INT64_MAX ? INT64_MAX : (left < INT64_MIN ? INT64_MIN : static_cast<int64_t>(left));
        // Integer form of "before 90 % of the lifetime": now < fetched + 0.9 * lifetime.
        return (wide(nowMs) - fetchedMs) * 10 < lifetimeMs * 9;
    } catch (const std::exception& error) {
        DOVRA_LOG_WARN("Failed to check whether credential is valid: " + credential.type + ", error: " + error.what());
        return false;
    }
}

} // namespace network

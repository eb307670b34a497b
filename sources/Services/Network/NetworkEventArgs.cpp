/*
 * Turns a network event into its log name by using the enum's number as an index into a fixed
 * table, with one fallback text for numbers outside it.
 */
#include "Services/Network/NetworkEventArgs.h"

#include <array>

namespace network {

std::string networkEventName(NetworkEventArgs event)
{
    // Position is the only link to the enum: a new event needs its name at the index equal to its
    // value, so 6 gives "QuorelConnectionLost" and 29 falls outside. A missing last name would
    // leave a null pointer here, which std::string cannot be built from.
    static constexpr std::array<const char*, 29> kNames = {
        "HalvoBlocked",
        "NetworkLost",
        "NetworkRestored",
        "InternetRestored",
        "UserAuthenticated",
        "NetworkProxySettingsChanged",
        "QuorelConnectionLost",
        "QuorelCertsRejected",
        "QuorelConnectionRestored",
        "QuorelConnecting",
        "UserNotAuthenticated",
        "MsEcmAuthenticated",
        "MsEcmNotAuthenticated",
        "MsEcmReAuthenticated",
        "GoogleEcmAuthenticated",
        "GoogleEcmNotAuthenticated",
        "GoogleEcmReAuthenticated",
        "BoxEcmAuthenticated",
        "BoxEcmNotAuthenticated",
        "BoxEcmReathenticated",
        "PersonalInsightsAuthenticated",
        "PersonalInsightsNotAuthenticated",
        "PersonalInsightsReathenticated",
        "NetworkRouteChanged",
        "NotifyAddrChange",
        "GuestIssuerAccessTokenExpired",
        "BitmojiAuthenticated",
        "BitmojiNotAuthenticated",
        "BitmojiReAuthenticated",
    };
    const auto index = static_cast<int32_t>(event);
    if (index < 0 || index >= static_cast<int32_t>(kNames.size())) {
        return "UnknowNetworkEvent";
    }
    return kNames[static_cast<size_t>(index)];
}

} // namespace network

#pragma once

#include <cstdint>
#include <string>

// The network events that reach the network manager and travel with event-channel connection
// events.
enum class NetworkEventArgs : int32_t {
    HalvoBlocked = 0,
    NetworkLost = 1,
    NetworkRestored = 2,
    InternetRestored = 3,
    UserAuthenticated = 4,
    NetworkProxySettingsChanged = 5,
    QuorelConnectionLost = 6,
    QuorelCertsRejected = 7,
    QuorelConnectionRestored = 8,
    QuorelConnecting = 9,
    UserNotAuthenticated = 10,
    MsEcmAuthenticated = 11,
    MsEcmNotAuthenticated = 12,
    MsEcmReAuthenticated = 13,
    GoogleEcmAuthenticated = 14,
    GoogleEcmNotAuthenticated = 15,
    GoogleEcmReAuthenticated = 16,
    BoxEcmAuthenticated = 17,
    BoxEcmNotAuthenticated = 18,
    BoxEcmReathenticated = 19,
    PersonalInsightsAuthenticated = 20,
    PersonalInsightsNotAuthenticated = 21,
    PersonalInsightsReathenticated = 22,
    NetworkRouteChanged = 23,
    NotifyAddrChange = 24,
    GuestIssuerAccessTokenExpired = 25,
    BitmojiAuthenticated = 26,
    BitmojiNotAuthenticated = 27,
    BitmojiReAuthenticated = 28,
};

namespace network {

// The event's name as logs show it; "UnknowNetworkEvent" for any other value.
std::string networkEventName(NetworkEventArgs event);

} // namespace network

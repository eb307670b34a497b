#pragma once

#include <string>

namespace network {

// Where the region-discovery service sees the client. Texts are UTF-8; all empty while nothing
// is known.
struct RegionInfo {
    std::string countryCode;   // "countryCode"
    std::string regionCode;    // "regionCode"
    std::string timeZone;      // "timezone"
    std::string clientAddress; // "clientAddress"
    std::string clientRegion;  // "clientRegion"

    bool isAnySet() const
    {
        return !countryCode.empty() || !regionCode.empty() || !timeZone.empty() || !clientAddress.empty() ||
               !clientRegion.empty();
    }
    bool operator==(const RegionInfo&) const = default;
};

} // namespace network

#pragma once

#include "Utilities/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace web::json {
class value;
}

namespace network {

// The number of a cloud service in the catalogue (1 event channel, 7 admin API, 27 device
// registration, 44 device management, 46 identity broker, 48 identity, 50 discovery). 0 names
// none.
using ServiceType = int32_t;

// The kind of service-discovery request.
enum class CatalogType : int32_t {
    LimitedByProximity = 0,
    LimitedByOrg = 1,
    LimitedByEmail = 2,
    SignInByEmail = 3,
    Full = 4,
};

// The service catalogue: base URLs by service type, alternative hosts and which URLs belong to
// the maker's cloud. Thread-safe. URLs are UTF-8. Lookups that find nothing answer "", -1 or 0
// and never create entries.
class IMicroServices {
public:
    using FetchCompletion = std::function<void(const web::json::value& response, const dovra::Result& result)>;
    using UrlCompletion = std::function<void(const std::string& url)>;

    // The result code a sign-in catalogue fetch is answered with when the sign-in attempt that
    // asked for it was left before it came: nothing of it was applied.
    static constexpr int32_t kCatalogueDropped = 1536;

    virtual ~IMicroServices() = default;

    // Loads the persisted catalogue and applies it.
    virtual void restoreServiceCatalog() = 0;
    // The URL belongs to the maker's cloud: a local host (the transport sends tokens only over
    // verified https), an alternative host of the host table, or a URL at or below a catalogue
    // row's base URL.
    virtual bool isDovraService(const std::string& url) const = 0;
    // Reserved; always false.
    virtual bool reservedQuery() const = 0;
    // (identity service URL, identity-broker URL): each its override when one is set, else the
    // catalogue's URL; empty when the catalogue has none.
    virtual std::pair<std::string, std::string> getIdentityUrls() = 0;
    // The URL to use for the next attempt of a call to `url`'s service, given the URLs already
    // tried (oldest first); empty when the catalogue has no further host for it.
    virtual std::string hostLookup(const std::string& url, const std::vector<std::string>& visited) = 0;
    // Scheme, user information, host and port of the URL; empty when it does not parse.
    virtual std::string getBaseUrl(const std::string& url) const = 0;
    virtual void markUrlFailed(int32_t serviceType, const std::string& url) = 0;
    // Clears the connected mark (before each connect of the event channel).
    virtual void markUrlAttempted(int32_t serviceType, const std::string& url) = 0;
    virtual void markUrlConnected(int32_t serviceType, const std::string& url) = 0;
    // The event-channel URL (type 1) from a registration answer's "webSocketUrl", empty without.
    virtual void updateWebSocketUrl(const web::json::value& registration) = 0;
    // A sign-in fetch (LimitedByEmail, SignInByEmail) belongs to the sign-in attempt running when
    // it is asked for; its answer is applied only while that attempt still runs, otherwise its
    // caller is answered with kCatalogueDropped. The other kinds (the registration's full
    // catalogue among them) are applied whenever they come.
    virtual void fetchMicroServices(FetchCompletion completion, CatalogType kind, const std::string& text) = 0;
    // The sign-in attempt now running; empty when none runs (the user left it).
    virtual void setSignInAttempt(const std::string& attempt) { (void)attempt; }
    // -1 when the URL's host has no entry.
    virtual int32_t getHostPriority(int32_t serviceType, const std::string& url) = 0;
    // 0 when no row's URL falls under the URL.
    virtual int32_t getServiceTypeForUrl(const std::string& url) = 0;
    virtual void setDeviceUrl(const std::string& url) = 0;
    virtual std::string getDeviceUrl() = 0;
    virtual void getServiceUrl(const std::string& first, const std::string& second, UrlCompletion completion) = 0;
    // The base URL kept for the type, its path replaced by `path` when one is given; empty for
    // an unknown type.
    virtual std::string getServiceUrlByType(int32_t serviceType, const std::string& path) = 0;
    // Two empty texts clear the overrides.
    virtual void overrideServiceUrls(const std::string& identityUrl, const std::string& identityBrokerUrl) = 0;
};

} // namespace network

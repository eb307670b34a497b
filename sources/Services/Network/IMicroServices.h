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

// The kind of service-discovery request.
enum class CatalogType : int32_t {
    LimitedByProximity = 0,
    LimitedByOrg = 1,
    LimitedByEmail = 2,
    SignInByEmail = 3,
    Full = 4,
};

// The service catalogue: base URLs by service type, alternative hosts and which URLs belong to
// the maker's cloud. Thread-safe. URLs are UTF-8.
class IMicroServices {
public:
    using FetchCompletion = std::function<void(const web::json::value& response, const dovra::Result& result)>;
    using UrlCompletion = std::function<void(const std::string& url)>;

    virtual ~IMicroServices() = default;

    // Loads the persisted catalogue and applies it.
    virtual void restoreServiceCatalog() = 0;
    // The URL's host belongs to the maker's cloud (local hosts excluded).
    virtual bool isDovraService(const std::string& url) const = 0;
    // The URL to use for the next attempt of a call to `url`'s service, given the URLs already
    // tried (oldest first); empty when the catalogue has no further host for it.
    virtual std::string hostLookup(const std::string& url, const std::vector<std::string>& visited) = 0;
    virtual void markUrlFailed(int32_t serviceType, const std::string& url) = 0;
    virtual void fetchMicroServices(FetchCompletion completion, CatalogType kind, const std::string& text) = 0;
    virtual void getServiceUrl(const std::string& first, const std::string& second, UrlCompletion completion) = 0;
    // The base URL kept for the type, its path replaced by `path` when one is given; empty for
    // an unknown type.
    virtual std::string getServiceUrlByType(int32_t serviceType, const std::string& path) = 0;
    // (identity service URL, identity-broker URL), each empty when the catalogue has none.
    virtual std::pair<std::string, std::string> getIdentityUrls() = 0;
    // Two empty texts clear the overrides.
    virtual void overrideServiceUrls(const std::string& identityUrl, const std::string& identityBrokerUrl) = 0;
};

} // namespace network

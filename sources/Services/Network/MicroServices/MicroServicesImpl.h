#pragma once

#include "Services/Network/IMicroServices.h"
#include "Utilities/Handle.h"

#include <cpprest/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ICoreFramework;

namespace network::Impl {

// One catalogue row.
struct ServiceInfo {
    int32_t type = 0;
    std::string displayName; // descriptive only
    std::string key;         // the name in a discovery answer's "serviceLinks"
    std::string url;         // the current base URL; empty while unknown
};

// One alternative host of a host-table group. Shared, so every list holding it sees its marks.
struct HostDetail {
    std::string host;  // as the discovery answer gives it; "localhost:<port>" for local test hosts
    int32_t priority = 0; // lower is preferred; -1 is never offered
    int32_t ttl = -1;     // kept, not consulted
    bool failed = false;
    bool connected = false;
};

using HostList = std::vector<std::shared_ptr<HostDetail>>;

// The URL's host is "localhost" or a dotted IPv4 address in 127.0.0.0/8.
bool isLocalUrl(const std::string& url);
// The URL against a host text: for a local URL the text must read "localhost:<the URL's port>",
// otherwise it must equal the URL's host.
bool hostMatches(const std::string& url, const std::string& hostText);
// The entries that no visited URL names.
HostList filterVisited(const HostList& hosts, const std::vector<std::string>& visited);

// The catalogue itself; see IMicroServices. One mutex guards all its state; no callback, store or
// adapter call is made under it.
class MicroServicesImpl : public IMicroServices, public std::enable_shared_from_this<MicroServicesImpl> {
public:
    explicit MicroServicesImpl(dovra::handle<ICoreFramework> core);

    void restoreServiceCatalog() override;
    bool isDovraService(const std::string& url) const override;
    bool reservedQuery() const override;
    std::pair<std::string, std::string> getIdentityUrls() override;
    std::string hostLookup(const std::string& url, const std::vector<std::string>& visited) override;
    std::string getBaseUrl(const std::string& url) const override;
    void markUrlFailed(int32_t serviceType, const std::string& url) override;
    void markUrlAttempted(int32_t serviceType, const std::string& url) override;
    void markUrlConnected(int32_t serviceType, const std::string& url) override;
    void updateWebSocketUrl(const web::json::value& registration) override;
    void fetchMicroServices(FetchCompletion completion, CatalogType kind, const std::string& text) override;
    void setSignInAttempt(const std::string& attempt) override;
    int32_t getHostPriority(int32_t serviceType, const std::string& url) override;
    int32_t getServiceTypeForUrl(const std::string& url) override;
    void setDeviceUrl(const std::string& url) override;
    std::string getDeviceUrl() override;
    void getServiceUrl(const std::string& first, const std::string& second, UrlCompletion completion) override;
    std::string getServiceUrlByType(int32_t serviceType, const std::string& path) override;
    void overrideServiceUrls(const std::string& identityUrl, const std::string& identityBrokerUrl) override;

    // Applies a discovery answer ("serviceLinks", then "hostCatalog") under the mutex.
    void applyDiscoveryResponse(const web::json::value& response);
    // Applies the answer of a fetch that `attempt` asked for (none: a fetch of no sign-in, always
    // applied) when that attempt is still the running one; the check and the apply are made under
    // one hold of the mutex, so an attempt set meanwhile sees either all of it or none. False when
    // nothing was applied.
    bool applyFor(const std::optional<std::string>& attempt, const web::json::value& response);

private:
    // Callers hold mMutex.
    void applyLocked(const web::json::value& response);
    std::shared_ptr<HostDetail> findHostLocked(int32_t serviceType, const std::string& url) const;
    const HostList* groupOfTypeLocked(int32_t serviceType) const;
    HostList candidatesLocked(const std::string& url) const;

    const dovra::handle<ICoreFramework> mCore;
    mutable std::mutex mMutex;
    // The sign-in attempt running; only its sign-in fetches are applied.
    std::string mSignInAttempt;                 // guarded by mMutex
    std::map<int32_t, ServiceInfo> mServices;   // guarded by mMutex
    std::map<std::string, HostList> mHosts;     // guarded by mMutex; each list by ascending priority
    std::string mDeviceUrl;                     // guarded by mMutex
    std::string mIdentityBrokerOverride;        // guarded by mMutex
    std::string mIdentityOverride;              // guarded by mMutex
};

} // namespace network::Impl

#pragma once

#include "Services/Network/IMicroServices.h"
#include "Utilities/Handle.h"
#include "Utilities/Overrideable.h"

#include <memory>

class ICoreFramework;

namespace network {

// The service catalogue the network hub holds: forwards every operation to its implementation,
// except getBaseUrl, which needs no state.
class MicroServices : public IMicroServices, public std::enable_shared_from_this<MicroServices> {
public:
    explicit MicroServices(std::shared_ptr<IMicroServices> impl);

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

private:
    const std::shared_ptr<IMicroServices> mImpl;
};

// The catalogue of the running program, made with what Impl::microServicesImplFactory makes.
std::shared_ptr<MicroServices> createMicroServices(dovra::handle<ICoreFramework> core);

namespace Impl {
// Makes the implementation behind every catalogue; the default is a MicroServicesImpl. Tests may
// replace it.
extern dovra::overrideable<std::shared_ptr<IMicroServices>(dovra::handle<ICoreFramework>)> microServicesImplFactory;
} // namespace Impl

} // namespace network

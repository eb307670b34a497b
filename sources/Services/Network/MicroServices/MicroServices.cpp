/*
 * Creates the service catalogue front and passes calls straight to the object behind it. The front
 * has no lock or cache of its own, so thread safety, results and exceptions are those of the
 * implementation. Completions are moved along, not wrapped, and therefore run wherever the
 * implementation calls them.
 */
#include "Services/Network/MicroServices/MicroServices.h"

#include "Services/Network/MicroServices/MicroServicesImpl.h"
#include "Services/Network/RequestUrls.h"

#include <utility>

namespace network {

namespace Impl {
namespace {
// The implementation has to be owned by a shared_ptr: it hands weak_from_this to its network
// replies, and without such an owner that pointer is empty and the replies are dropped.
std::shared_ptr<IMicroServices> makeCatalogue(dovra::handle<ICoreFramework> core)
{
    return std::make_shared<MicroServicesImpl>(std::move(core));
}
} // namespace

// Consulted once for each createMicroServices call, so a replacement affects only the catalogues
// made after it.
dovra::overrideable<std::shared_ptr<IMicroServices>(dovra::handle<ICoreFramework>)> microServicesImplFactory(
    &makeCatalogue);
} // namespace Impl

std::shared_ptr<MicroServices> createMicroServices(dovra::handle<ICoreFramework> core)
{
    return std::make_shared<MicroServices>(Impl::microServicesImplFactory(std::move(core)));
}

// The pointer is fixed for the life of the object and dereferenced without a check, so a factory
// must not return null.
MicroServices::MicroServices(std::shared_ptr<IMicroServices> impl) : mImpl(std::move(impl)) {}

void MicroServices::restoreServiceCatalog()
{
    mImpl->restoreServiceCatalog();
}

bool MicroServices::isDovraService(const std::string& url) const
{
    return mImpl->isDovraService(url);
}

bool MicroServices::reservedQuery() const
{
    return mImpl->reservedQuery();
}

std::pair<std::string, std::string> MicroServices::getIdentityUrls()
{
    return mImpl->getIdentityUrls();
}

std::string MicroServices::hostLookup(const std::string& url, const std::vector<std::string>& visited)
{
    return mImpl->hostLookup(url, visited);
}

// Answered from the text alone, so it gives the same result before and after a catalogue is
// loaded.
std::string MicroServices::getBaseUrl(const std::string& url) const
{
    return urls::baseOf(url);
}

void MicroServices::markUrlFailed(int32_t serviceType, const std::string& url)
{
    mImpl->markUrlFailed(serviceType, url);
}

void MicroServices::markUrlAttempted(int32_t serviceType, const std::string& url)
{
    mImpl->markUrlAttempted(serviceType, url);
}

void MicroServices::markUrlConnected(int32_t serviceType, const std::string& url)
{
    mImpl->markUrlConnected(serviceType, url);
}

void MicroServices::updateWebSocketUrl(const web::json::value& registration)
{
    mImpl->updateWebSocketUrl(registration);
}

void MicroServices::fetchMicroServices(FetchCompletion completion, CatalogType kind, const std::string& text)
{
    mImpl->fetchMicroServices(std::move(completion), kind, text);
}

void MicroServices::setSignInAttempt(const std::string& attempt)
{
    mImpl->setSignInAttempt(attempt);
}

int32_t MicroServices::getHostPriority(int32_t serviceType, const std::string& url)
{
    return mImpl->getHostPriority(serviceType, url);
}

int32_t MicroServices::getServiceTypeForUrl(const std::string& url)
{
    return mImpl->getServiceTypeForUrl(url);
}

void MicroServices::setDeviceUrl(const std::string& url)
{
    mImpl->setDeviceUrl(url);
}

std::string MicroServices::getDeviceUrl()
{
    return mImpl->getDeviceUrl();
}

void MicroServices::getServiceUrl(const std::string& first, const std::string& second, UrlCompletion completion)
{
    mImpl->getServiceUrl(first, second, std::move(completion));
}

std::string MicroServices::getServiceUrlByType(int32_t serviceType, const std::string& path)
{
    return mImpl->getServiceUrlByType(serviceType, path);
}

void MicroServices::overrideServiceUrls(const std::string& identityUrl, const std::string& identityBrokerUrl)
{
    mImpl->overrideServiceUrls(identityUrl, identityBrokerUrl);
}

} // namespace network

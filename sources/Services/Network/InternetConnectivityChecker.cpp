#include "Services/Network/InternetConnectivityChecker.h"

#include "Services/Network/HttpRequestManager.h"
#include "Utilities/RootLogger.h"

namespace network {

InternetConnectivityChecker::InternetConnectivityChecker(dovra::handle<ICoreFramework> core,
                                                         std::shared_ptr<IHttpRequestManager> http)
    : mCore(std::move(core)), mHttpRequestManager(http)
{
}

void InternetConnectivityChecker::onNetworkEvent(NetworkEventArgs event)
{
    DOVRA_LOG_INFO("Received network event: " + networkEventName(event));
}

} // namespace network

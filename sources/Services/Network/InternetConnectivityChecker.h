#pragma once

#include "Services/Network/NetworkEventArgs.h"
#include "Utilities/Handle.h"

#include <memory>

class ICoreFramework;

namespace network {

class IHttpRequestManager;

// Follows the network events the hub receives. Probing the internet belongs to the event
// channel, which does not exist yet; for now the checker logs what it hears.
class InternetConnectivityChecker {
public:
    InternetConnectivityChecker(dovra::handle<ICoreFramework> core, std::shared_ptr<IHttpRequestManager> http);
    virtual ~InternetConnectivityChecker() = default;

    virtual void onNetworkEvent(NetworkEventArgs event);

protected:
    const dovra::handle<ICoreFramework> mCore;
    const std::weak_ptr<IHttpRequestManager> mHttpRequestManager;
};

} // namespace network

#pragma once

#include "Services/Network/QuorelConnection.h"
// The managers that hand out proxies also make their supervisor through this header.
#include "Services/Network/Quorel/RestrictedNetworkSupervisor.h"

#include <memory>
#include <mutex>

namespace network {

// Stands between one connection and the manager that made it: forwards the five callbacks,
// unchanged and on the calling thread, while the manager lives and until disconnect(); after that
// every call is dropped. A proxy is never reconnected. Callable from any thread.
//
// Each forwarding copies a strong reference to the target under mMutex and calls it outside the
// lock, so the target stays alive for the call even when its owner releases it meanwhile, and a
// target's callback may itself disconnect the proxy. Once disconnect() has returned no forwarding
// starts; one that had already taken its reference finishes on it.
class QuorelNetworkConnectionCallbackProxy : public IQuorelNetworkConnectionCallback {
public:
    explicit QuorelNetworkConnectionCallbackProxy(std::weak_ptr<IQuorelNetworkConnectionCallback> target);

    void onQuorelConnectionLost(const QuorelDisconnectReason& reason) override;
    void onQuorelConnected(const QuorelConnected& details) override;
    void onFailedToCreateConnection(const QuorelResponse& response) override;
    void onQuorelEventArrived(const std::shared_ptr<QuorelMessage>& message) override;
    void onServerTime(const std::string& serverTime) override;

    // Drops the target for good.
    void disconnect();

private:
    std::shared_ptr<IQuorelNetworkConnectionCallback> target() const;

    mutable std::mutex mMutex;
    std::weak_ptr<IQuorelNetworkConnectionCallback> mTarget; // guarded by mMutex
};

} // namespace network

#pragma once

#include "Services/Network/QuorelConnection.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace network {

// Stands between one connection and the manager that made it: forwards the five callbacks while
// the manager lives and until disconnect(), after which every call is dropped. A proxy is never
// reconnected. Callable from any thread.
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

// Whether the desktop is on a restricted network, as the event channel's handshake reports it.
// Keeps the flag only; nothing else reacts to it yet. Callable from any thread.
class RestrictedNetworkSupervisor {
public:
    explicit RestrictedNetworkSupervisor(dovra::handle<ICoreFramework> core) : mCore(std::move(core)) {}
    virtual ~RestrictedNetworkSupervisor() = default;

    virtual void onRestrictedNetworkDetected(bool) { mRestricted = true; }
    virtual void onRestrictedNetworkCleared(bool) { mRestricted = false; }
    virtual bool isRestrictedNetwork() const { return mRestricted; }

private:
    const dovra::handle<ICoreFramework> mCore;
    std::atomic<bool> mRestricted{false};
};

} // namespace network

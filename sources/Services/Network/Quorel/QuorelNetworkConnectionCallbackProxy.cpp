/*
 * Forwards each callback to the target while a strong reference to it can be had, and otherwise
 * drops the call. Each forwarding goes through target().
 */
#include "Services/Network/Quorel/QuorelNetworkConnectionCallbackProxy.h"

#include <utility>

namespace network {

QuorelNetworkConnectionCallbackProxy::QuorelNetworkConnectionCallbackProxy(
    std::weak_ptr<IQuorelNetworkConnectionCallback> target)
    : mTarget(std::move(target))
{
}

std::shared_ptr<IQuorelNetworkConnectionCallback> QuorelNetworkConnectionCallbackProxy::target() const
{
    std::lock_guard lock(mMutex);
    // The result is built before the guard unlocks, so this read never overlaps the reset in
    // disconnect(). It is null once the target is gone or has been dropped.
    return mTarget.lock();
}

void QuorelNetworkConnectionCallbackProxy::disconnect()
{
    std::lock_guard lock(mMutex);
    // Only a weak reference goes, so the target is never destroyed here, under the lock.
    mTarget.reset();
}

void QuorelNetworkConnectionCallbackProxy::onQuorelConnectionLost(const QuorelDisconnectReason& reason)
{
    if (const auto live = target()) {
        live->onQuorelConnectionLost(reason);
    }
}

void QuorelNetworkConnectionCallbackProxy::onQuorelConnected(const QuorelConnected& details)
{
    if (const auto live = target()) {
        live->onQuorelConnected(details);
    }
}

void QuorelNetworkConnectionCallbackProxy::onFailedToCreateConnection(const QuorelResponse& response)
{
    if (const auto live = target()) {
        live->onFailedToCreateConnection(response);
    }
}

void QuorelNetworkConnectionCallbackProxy::onQuorelEventArrived(const std::shared_ptr<QuorelMessage>& message)
{
    if (const auto live = target()) {
        live->onQuorelEventArrived(message);
    }
}

void QuorelNetworkConnectionCallbackProxy::onServerTime(const std::string& serverTime)
{
    if (const auto live = target()) {
        live->onServerTime(serverTime);
    }
}

} // namespace network

/*
 * Builds the connection's name once, at construction, so "a" becomes "a/Connection", and does not
 * keep the listener alive.
 */
#include "Services/CoreFramework/QuorelNetworkConnection.h"

namespace network {

WindowsQuorelNetworkConnection::WindowsQuorelNetworkConnection(
    const std::string& name, const std::shared_ptr<IQuorelNetworkConnectionCallback>& listener)
    : mName(name + "/Connection"), mListener(listener)
{
}

std::string WindowsQuorelNetworkConnection::getName() const
{
    return mName;
}

} // namespace network

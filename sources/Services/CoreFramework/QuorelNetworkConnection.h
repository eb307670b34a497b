#pragma once

#include <memory>
#include <string>

namespace network {

// Listener of one event-channel connection.
class IQuorelNetworkConnectionCallback {
public:
    virtual ~IQuorelNetworkConnectionCallback() = default;
    virtual void onConnectionStateChanged(bool connected) = 0;
    virtual void onMessage(const std::string& message) = 0;
};

// One websocket connection of the in-process event channel.
class IQuorelNetworkConnection {
public:
    virtual ~IQuorelNetworkConnection() = default;
    virtual std::string getName() const = 0;
};

// The native connection as the client identity makes it; the event channel gives it its
// transport. The listener is held weakly.
class WindowsQuorelNetworkConnection : public IQuorelNetworkConnection {
public:
    WindowsQuorelNetworkConnection(const std::string& name,
                                   const std::shared_ptr<IQuorelNetworkConnectionCallback>& listener);

    // The given name followed by "/Connection".
    std::string getName() const override;
    std::shared_ptr<IQuorelNetworkConnectionCallback> listener() const { return mListener.lock(); }

private:
    const std::string mName;
    const std::weak_ptr<IQuorelNetworkConnectionCallback> mListener;
};

} // namespace network

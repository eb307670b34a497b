#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace web::json {
class value;
}

namespace network {

// Where a cloud notification came from (pushed in, or delivered by an event-channel connection).
enum class NotificationDataSource : int32_t;

// Listener of the network hub's cloud notifications, subscribed per event name.
class INetworkManagerCallback {
public:
    virtual void onNotification(const web::json::value& event, const web::json::value& extra,
                                NotificationDataSource source, const std::string& eventType) = 0;
    virtual ~INetworkManagerCallback() = default;
};

// The network hub, as far as the foundation and storage layers use it.
class INetworkManager {
public:
    virtual ~INetworkManager() = default;

    // The listener is held weakly and receives the notifications of the named events.
    virtual void registerCallbackForEvent(std::weak_ptr<INetworkManagerCallback> callback,
                                          const std::vector<std::string>& eventNames, int32_t flag) = 0;
};

} // namespace network

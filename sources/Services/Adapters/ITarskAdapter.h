#pragma once

// The cloud device-management reporter: posts accessory inventories, hands back the service's
// refresh answer, and passes the service's hot-desk event on to its listeners.

#include "Services/Network/INetworkManager.h"
#include "Utilities/NotificationHelper.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// (refresh duration in seconds as decimal text, JSON text of the answer's "peripherals", the HTTP
// status or, without one, the transport's error code).
using TarskPostCallback = std::function<void(const std::string& duration, const std::string& peripherals, int32_t code)>;

class ITarskAdapterCallback {
public:
    virtual ~ITarskAdapterCallback() = default;
    // The device-management service changed the hot-desk session of this desktop.
    virtual void onHotdeskSessionChanged() = 0;
};

class ITarskAdapter : public network::INetworkManagerCallback, public NotificationHelper<ITarskAdapterCallback> {
public:
    // One accessory as the device plug-in reports it.
    using Inventory = std::map<std::string, std::string>;

    ~ITarskAdapter() override = default;
    // Takes the network manager from the core and subscribes to the device-management events.
    virtual void initialize() = 0;
    // While not ready, inventories are queued; becoming ready posts the queue, oldest first.
    virtual void setReadyToPost(bool ready) { mReadyToPost.store(ready); }
    // One device; only the first map is read, the other two travel with a queued entry.
    virtual void postHeadsetInventory(const Inventory& device, const Inventory& second, const Inventory& third,
                                      const TarskPostCallback& callback) = 0;
    virtual void postInventory(const std::vector<Inventory>& inventories, const TarskPostCallback& callback) = 0;

protected:
    std::atomic<bool> mReadyToPost{false};
};

#pragma once

// The cloud device-management reporter: posts accessory inventories and hands back the
// service's refresh answer.

#include <functional>
#include <map>
#include <string>
#include <vector>

class ITarskAdapter {
public:
    using Inventory = std::map<std::string, std::string>;
    // The refresh duration in seconds as text, the service's content text, and a status code.
    using PostCallback = std::function<void(const std::string& duration, const std::string& content, int status)>;

    virtual ~ITarskAdapter() = default;
    // Takes the network manager from the core and subscribes to the device-management events.
    virtual void initialize() = 0;
    // While not ready, inventories are queued; becoming ready posts the queue, oldest first.
    virtual void setReadyToPost(bool ready) = 0;
    virtual void postInventory(const std::vector<Inventory>& inventories, PostCallback callback) = 0;
};

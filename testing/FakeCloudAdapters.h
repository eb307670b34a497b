#pragma once

// Stand-ins for the cloud device services the accessories manager drives: they record what was
// asked of them and let a test fire the device-control notification.

#include "Accessories/AccessoriesManager/ITovikAdapter.h"
#include "Services/Adapters/ITarskAdapter.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class FakeTarskAdapter : public ITarskAdapter {
public:
    void onNotification(const web::json::value&, const web::json::value&, network::NotificationDataSource,
                        const std::string&) override
    {
    }
    void initialize() override { record("initialize"); }
    void setReadyToPost(bool ready) override
    {
        ITarskAdapter::setReadyToPost(ready);
        record(ready ? "ready" : "not ready");
    }
    void postHeadsetInventory(const Inventory& device, const Inventory&, const Inventory&,
                              const TarskPostCallback& callback) override
    {
        record("post headset");
        std::lock_guard lock(mMutex);
        mPosts.push_back({{device}, callback});
    }
    void postInventory(const std::vector<Inventory>& inventories, const TarskPostCallback& callback) override
    {
        record("post " + std::to_string(inventories.size()));
        std::lock_guard lock(mMutex);
        mPosts.push_back({inventories, callback});
    }
    struct Post {
        std::vector<Inventory> inventories;
        TarskPostCallback callback;
    };
    std::vector<Post> posts()
    {
        std::lock_guard lock(mMutex);
        return mPosts;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }

private:
    void record(std::string call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(std::move(call));
    }
    std::mutex mMutex;
    std::vector<std::string> mCalls; // guarded by mMutex
    std::vector<Post> mPosts;        // guarded by mMutex
};

class FakeTovikAdapter : public ITovikAdapter {
public:
    void subscribeEvents() override { subscribed = true; }
    // What the cloud's configuration-change event does.
    void fireConfigChanged(const std::string& deviceUrl)
    {
        fireNotification([&](const std::shared_ptr<ITovikAdapterCallback>& listener) {
            listener->onTovikConfigChanged(deviceUrl);
        });
    }
    bool subscribed = false;
};

} // namespace testing_support

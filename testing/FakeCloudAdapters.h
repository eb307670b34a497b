/*
 * Records the calls made to one cloud adapter and lets a test raise a notification from the other.
 * In the first, each recorded call adds a short text to a log, and posts also keep their
 * inventories and callback. The test reads both through copies and runs a stored callback itself
 * when it wants the post answered. In the second, requests drop their callbacks, and only the
 * subscription flag and the configuration-change event do anything.
 */
#pragma once

// Stand-ins for the cloud device services the accessories manager drives: they record what was
// asked of them and let a test fire the device-control notification.

#include "Services/Adapters/ITarskAdapter.h"
#include "Services/Adapters/TovikAdapter/ITovikAdapter.h"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Posts stay unanswered until the test takes a callback from posts() and calls it. Reading or
// answering a post does not remove it, so the list grows over the whole test.
class FakeTarskAdapter : public ITarskAdapter {
public:
    void onNotification(const web::json::value&, const web::json::value&, network::NotificationDataSource,
                        const std::string&) override
    {
    }
    void initialize() override { record("initialize"); }
    void setReadyToPost(bool ready) override
    {
        // The base class is told first, so its own handling of the flag has finished before
        // "ready" or "not ready" shows up in calls().
        ITarskAdapter::setReadyToPost(ready);
        record(ready ? "ready" : "not ready");
    }
    void postHeadsetInventory(const Inventory& device, const Inventory&, const Inventory&,
                              const TarskPostCallback& callback) override
    {
        // record takes mMutex itself, so it has to come before the lock below; calling it with the
        // lock held would deadlock. Because these are two separate locks, another thread can
        // briefly see the call in calls() before its post is in posts().
        record("post headset");
        std::lock_guard lock(mMutex);
        // Keeps only the first inventory, as a list of one, so both kinds of post can be read the
        // same way. The other two arguments are not recorded.
        mPosts.push_back({{device}, callback});
    }
    void postInventory(const std::vector<Inventory>& inventories, const TarskPostCallback& callback) override
    {
        // The text carries the number of inventories: three give "post 3". An empty list is
        // recorded too, as "post 0" with a post that holds no inventories.
        record("post " + std::to_string(inventories.size()));
        std::lock_guard lock(mMutex);
        mPosts.push_back({inventories, callback});
    }
    struct Post {
        std::vector<Inventory> inventories;
        TarskPostCallback callback;
    };
    // The copy includes the callbacks, so the test can run one with the mutex free, and the code
    // it reaches may post again without deadlocking.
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
    // Locks for itself; callers must not hold mMutex.
    void record(std::string call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(std::move(call));
    }
    std::mutex mMutex;
    std::vector<std::string> mCalls; // guarded by mMutex
    std::vector<Post> mPosts;        // guarded by mMutex
};

// Its requests are never made by the program; they answer nothing here.
class FakeTovikAdapter : public ITovikAdapter {
public:
    // Nothing here sets the flag back to false, so it tells that initialize ran at least once, not
    // how often.
    void initialize() override { subscribed = true; }
    void onNotification(const web::json::value&, const web::json::value&, network::NotificationDataSource,
                        const std::string&) override
    {
    }
    void bind(const std::string&, const std::string&, transport::TovikBindingRequest, BindCallback) const override {}
    void unbind(const std::string&, const std::string&, const std::string&, UnbindCallback) const override {}
    void videoMute(const std::string&, const std::string&, ActionCallback) const override {}
    void videoUnMute(const std::string&, const std::string&, ActionCallback) const override {}
    void mute(const std::string&, const std::string&, ActionCallback) const override {}
    void unMute(const std::string&, const std::string&, ActionCallback) const override {}
    void increaseVolume(const std::string&, const std::string&, ActionCallback) const override {}
    void decreaseVolume(const std::string&, const std::string&, ActionCallback) const override {}
    void setVolume(const std::string&, const std::string&, int, ActionCallback) const override {}
    void getTovikSpaces(const std::string&, SpacesCallback) const override {}
    void getSpaceDocument(const std::string&, const std::string&, PlaceholderCallback) const override {}
    void getSpaceDocumentFromLink(const std::string&, PlaceholderCallback) const override {}
    void sendOccupation(const std::string&, const std::string&, const std::string&,
                        PlaceholderCallback) const override
    {
    }
    void sendManualOccupation(const std::string&, const std::string&, PlaceholderCallback) const override {}
    void reservedRequest1(const std::string&, const std::string&, const std::string&,
                          PlaceholderCallback) const override
    {
    }
    void reservedRequest2(const std::string&, const std::string&, PlaceholderCallback) const override {}
    void reservedRequest3(const std::string&, const std::string&, const std::string&,
                          PlaceholderCallback) const override
    {
    }
    void reservedRequest4(const std::string&, const std::string&, PlaceholderCallback) const override {}
    void requestTarskDeviceStatus(const std::string&, const dovra::guid&, const dovra::guid&,
                                  StatusCallback) const override
    {
    }
    void getNearbySpaces(const std::string&, const std::string&, PlaceholderCallback) const override {}
    void reservedRequest5(const std::string&, const std::string&, PlaceholderCallback) const override {}
    void reservedRequest6(const std::string&, const std::string&, PlaceholderCallback) const override {}
    void reservedRequest7(const std::string&, const std::string&, const std::string&,
                          PlaceholderCallback) const override
    {
    }
    void getPersonalDevices(const dovra::guid&, const std::u16string&, PersonalDevicesCallback) const override {}
    void getPersonalDevices(const dovra::guid&, const dovra::guid&, PersonalDevicesCallback) const override {}

    // What the cloud's configuration-change event does.
    void fireConfigChanged(const std::string& deviceUrl)
    {
        // The lambda holds deviceUrl by reference, so it must not be kept beyond this call.
        // Listeners come from the inherited fireNotification and receive the URL unchanged.
        fireNotification([&](const std::shared_ptr<ITovikAdapterCallback>& listener) {
            listener->onTovikConfigChanged(deviceUrl);
        });
    }
    // A plain bool without a lock, unlike the lists of the other adapter: read it on the thread
    // that calls initialize, or after synchronising with that thread.
    bool subscribed = false;
};

} // namespace testing_support

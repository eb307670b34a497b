#pragma once

#include "Services/Adapters/ITarskAdapter.h"
#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ICoreFramework;

namespace network {
class RestResponse;
struct RestRequest;
} // namespace network

// Reports the accessories attached to this desktop to the cloud device-management service
// (service type 44), for the signed-in user's organisation and this installation.
//
// Closed until setReadyToPost(true): reports wait in two queues of 16 that forget their oldest.
// Opening, and every post made while open, sends the queued reports oldest first, each answered to
// its own callback. At most one thread sends queued reports at a time (the drain guard); a report
// queued meanwhile is sent by that drain. Closing stops a drain between two reports and keeps the
// rest queued.
//
// A list post the service throttles (429, 503) is sent again after the back-off phases' delays (or
// the server's Retry-After, when longer), at most once per phase; the last refusal then reaches
// the callback. Any other failure, a post that found no host (1510) among them, reaches the
// callback at once. Closing (sign-out) drops the retries waiting and ends the ones under way.
//
// Threads: posts come from the device plug-in's callback thread, opening from a timer task,
// closing from the sign-out path, answers on the HTTP completion threads, retries as timer tasks,
// events on the hub's notification thread. Every asynchronous step holds the adapter weakly.
class TarskAdapter : public ITarskAdapter, public std::enable_shared_from_this<TarskAdapter> {
public:
    static constexpr int32_t kDeviceManagementService = 44;
    // The back-off phases of a throttled post, in seconds: one retry per phase.
    static constexpr std::array<int32_t, 7> kRetryPhasesSeconds{2, 5, 10, 20, 60, 120, 240};

    // What the program hands the accessories manager as its factory of this adapter.
    static std::shared_ptr<ITarskAdapter> create(dovra::handle<ICoreFramework> core);

    explicit TarskAdapter(dovra::handle<ICoreFramework> core);
    ~TarskAdapter() override;

    void onNotification(const web::json::value& event, const web::json::value& extra,
                        network::NotificationDataSource source, const std::string& eventType) override;
    void initialize() override;
    void setReadyToPost(bool ready) override;
    void postHeadsetInventory(const Inventory& device, const Inventory& second, const Inventory& third,
                              const TarskPostCallback& callback) override;
    void postInventory(const std::vector<Inventory>& inventories, const TarskPostCallback& callback) override;

    // What an answer gives the caller: the duration text, the peripherals text and the code.
    // Shared by both post paths; the caller's callback, when given, receives the three.
    static void handleResult(const network::RestResponse& response, const TarskPostCallback& callback);
    // True for the answers retried after a delay instead of being handed to the caller.
    static bool isThrottled(const network::RestResponse& response);
    // "/organization/<orgUuid>/devices/<installation id>/status/", each value one path segment.
    std::string getStatusPath();

private:
    struct HeadsetEntry {
        Inventory device;
        Inventory second;
        Inventory third;
        TarskPostCallback callback;
    };
    struct InventoryEntry {
        std::vector<Inventory> devices;
        TarskPostCallback callback;
    };

    // A first-in-first-out queue that forgets its oldest entry when full.
    template <typename Entry>
    class PendingQueue {
    public:
        explicit PendingQueue(std::size_t capacity) : mCapacity(capacity) {}
        void push(Entry entry);
        std::optional<Entry> pop();
        bool empty();

    private:
        const std::size_t mCapacity;
        std::mutex mMutex;
        std::deque<Entry> mEntries; // guarded by mMutex
    };

    void postTARSKHeadsetInventory(const Inventory& device, const TarskPostCallback& callback);
    void sendInventory(const std::vector<Inventory>& devices, const TarskPostCallback& callback);
    // `tries` counts the retries made so far; `session` is the opening the post belongs to.
    void doTarskRequest(const network::RestRequest& request, const TarskPostCallback& callback, size_t tries,
                        uint64_t session);
    // Runs on an HTTP completion thread while the adapter lives; never once it is gone.
    using AnswerHandler = std::function<void(TarskAdapter&, const network::RestResponse&)>;
    // Sends through the hub; `function` names the request's source location.
    void submit(const network::RestRequest& request, AnswerHandler onAnswer, const char* function);
    void scheduleRetry(const network::RestRequest& request, const TarskPostCallback& callback,
                       const network::RestResponse& response, size_t tries, uint64_t session);
    network::RestRequest makeRequest(const web::json::value& document, const std::string& endpoint);
    std::shared_ptr<network::INetworkManager> hub();
    std::shared_ptr<ICoreFramework> core();

    // Sends queued reports while open, under the drain guard, which the caller already holds.
    void drainPending();
    // Takes the drain guard and drains, unless the adapter is closed or another thread drains.
    void drainIfOpen();

    const dovra::handle<ICoreFramework> mCoreFramework;
    const int32_t mMaxPendingQueueSize = 16;
    std::mutex mMutex;
    dovra::handle<network::INetworkManager> mNetworkManager; // guarded by mMutex
    // Retries waiting for their timer, by a number of their own; dropping one cancels it.
    std::map<uint64_t, TimerHandle> mRetryTimers; // guarded by mMutex
    uint64_t mNextRetry = 0;                      // guarded by mMutex
    PendingQueue<HeadsetEntry> mPendingHeadsetInventory{static_cast<std::size_t>(mMaxPendingQueueSize)};
    PendingQueue<InventoryEntry> mPendingInventory{static_cast<std::size_t>(mMaxPendingQueueSize)};
    // Held by the one thread sending queued reports.
    std::atomic<bool> mDraining{false};
    // Counts closings: a post of an earlier opening is not retried.
    std::atomic<uint64_t> mSession{0};
};

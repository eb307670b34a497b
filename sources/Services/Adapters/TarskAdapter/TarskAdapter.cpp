/*
 * Posts device inventory reports to the device management service and passes hotdesk session
 * events to listeners. Reports go out at once while posting is open and no other thread is
 * sending; otherwise they wait in one of two bounded queues. mDraining makes one thread at a time
 * the sender, and whoever sets it must run drainPending, which clears it. Throttled inventory
 * posts are repeated by timers whose handles sit in mRetryTimers under mMutex, and a sign-out
 * raises mSession so that older retries are dropped. Callbacks run from handleResult, so a report
 * dropped earlier gets no call.
 */
#include "Services/Adapters/TarskAdapter/TarskAdapter.h"

#include "Services/Adapters/TarskAdapter/TarskInventory.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/PhasedTimerCalculator.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/GuardedCallback.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"
#include "Utilities/SourceLocation.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/json.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr const char* kEventFamily = "tarsk";
constexpr const char* kHotdeskEvent = "tarsk.hotdesk_session_changed";

} // namespace

// Adds at the back and, when full, drops the oldest report together with its callback, which is
// then not called. With a capacity of 2 and A, B queued, pushing C leaves B, C. The capacity must
// be at least 1, as pop_front needs an entry to remove.
template <typename Entry>
void TarskAdapter::PendingQueue<Entry>::push(Entry entry)
{
    std::lock_guard lock(mMutex);
    if (mEntries.size() >= mCapacity) {
        DOVRA_LOG_ERROR("headset inventory info over the limit of queue size, so discard the oldest");
        mEntries.pop_front();
    }
    DOVRA_LOG_INFO("headset inventory pushed");
    mEntries.push_back(std::move(entry));
}

// Gives no value on an empty queue, so callers need no separate check, which another thread could
// outdate before this call.
template <typename Entry>
std::optional<Entry> TarskAdapter::PendingQueue<Entry>::pop()
{
    std::lock_guard lock(mMutex);
    if (mEntries.empty()) {
        DOVRA_LOG_INFO("pending queue already empty");
        return std::nullopt;
    }
    std::optional<Entry> entry(std::move(mEntries.front()));
    DOVRA_LOG_INFO("pending queue pop one out");
    mEntries.pop_front();
    return entry;
}

template <typename Entry>
bool TarskAdapter::PendingQueue<Entry>::empty()
{
    std::lock_guard lock(mMutex);
    return mEntries.empty();
}

std::shared_ptr<ITarskAdapter> TarskAdapter::create(dovra::handle<ICoreFramework> core)
{
    return std::make_shared<TarskAdapter>(std::move(core));
}

TarskAdapter::TarskAdapter(dovra::handle<ICoreFramework> core) : mCoreFramework(std::move(core)) {}

TarskAdapter::~TarskAdapter()
{
    // Dropping the handles cancels the retries still waiting; one already running holds no
    // reference that keeps it from finding the adapter gone.
    std::map<uint64_t, TimerHandle> retries;
    {
        // The handles are moved out under the mutex but destroyed after it is released, so
        // cancelling a timer does not run with mMutex held.
        std::lock_guard lock(mMutex);
        retries.swap(mRetryTimers);
    }
}

// Turns the exception of an expired handle into null, which the callers test for.
std::shared_ptr<ICoreFramework> TarskAdapter::core()
{
    try {
        return mCoreFramework.lock();
    } catch (const dovra::expired_reference_exception&) {
        return nullptr;
    }
}

std::shared_ptr<network::INetworkManager> TarskAdapter::hub()
{
    dovra::handle<network::INetworkManager> handle;
    {
        std::lock_guard lock(mMutex);
        handle = mNetworkManager;
    }
    try {
        return handle.lock();
    } catch (const dovra::expired_reference_exception&) {
        return nullptr;
    }
}

// Stores the network manager's handle that later posts use, then subscribes to the event family.
// Needs an owning shared_ptr, as shared_from_this throws without one.
void TarskAdapter::initialize()
{
    const auto framework = core();
    if (!framework) {
        DOVRA_LOG_ERROR("core gone, device management events not subscribed");
        return;
    }
    const auto handle = framework->getNetworkManager();
    {
        std::lock_guard lock(mMutex);
        mNetworkManager = handle;
    }
    const auto network = hub();
    if (!network) {
        DOVRA_LOG_ERROR("no network manager, device management events not subscribed");
        return;
    }
    network->registerCallbackForEvent(shared_from_this(), {kEventFamily}, false);
}

void TarskAdapter::onNotification(const web::json::value& event, const web::json::value&,
                                  network::NotificationDataSource, const std::string&)
{
    DOVRA_LOG_DEBUG("Quorel event received");
    // Runs on the hub's notification thread, which must see no exception.
    try {
        if (!event.has_field("data")) {
            return;
        }
        const web::json::value& data = event.at("data");
        // A missing type becomes an empty string, which matches nothing below. A type that is not
        // a string makes as_string throw, and the handler logs that and drops the event.
        const std::string type = data.has_field("eventType") ? data.at("eventType").as_string() : std::string();
        if (type != kHotdeskEvent) {
            return;
        }
        fireNotification([](const std::shared_ptr<ITarskAdapterCallback>& listener) {
            listener->onHotdeskSessionChanged();
        });
    } catch (const std::exception& error) {
        DOVRA_LOG_WARN(std::string("Failed to process Quorel event:  ") + error.what());
    } catch (...) {
        DOVRA_LOG_WARN("Failed to process Quorel event:  unknown exception");
    }
}

// Closing raises mSession and cancels waiting retries before the base class is told; queued
// reports are kept. Opening sends what was queued meanwhile.
void TarskAdapter::setReadyToPost(bool ready)
{
    if (!ready) {
        // Sign-out: retries of the user who goes are not sent, now or later.
        ++mSession;
        std::map<uint64_t, TimerHandle> retries;
        {
            // mSession was raised before this lock is taken, and scheduleRetry compares it under
            // the same mutex before adding a slot. So a retry being set up now either sees the new
            // number and stops, or has its slot in the map and is removed here.
            std::lock_guard lock(mMutex);
            retries.swap(mRetryTimers);
        }
        if (!retries.empty()) {
            DOVRA_LOG_INFO("Inventory posts not sent again after the sign-out: " + std::to_string(retries.size()));
        }
    }
    ITarskAdapter::setReadyToPost(ready);
    if (ready) {
        drainIfOpen();
    }
}

// The test order matters: exchange runs only when posting is open, so a closed adapter does not
// take the guard. The caller that gets false from it owns the guard, sends its own report and then
// the queued ones; the others queue theirs for that owner.
void TarskAdapter::postInventory(const std::vector<Inventory>& inventories, const TarskPostCallback& callback)
{
    if (mReadyToPost.load() && !mDraining.exchange(true)) {
        DOVRA_LOG_DEBUG("Ready to post inventory");
        sendInventory(inventories, callback);
        drainPending();
        return;
    }
    DOVRA_LOG_DEBUG("Not ready to post inventory");
    mPendingInventory.push(InventoryEntry{inventories, callback});
    // A drain that released its guard after this report's check but before the push would leave
    // it behind: look again now that it is queued.
    drainIfOpen();
}

void TarskAdapter::postHeadsetInventory(const Inventory& device, const Inventory& second, const Inventory& third,
                                        const TarskPostCallback& callback)
{
    if (mReadyToPost.load() && !mDraining.exchange(true)) {
        postTARSKHeadsetInventory(device, callback);
        drainPending();
        return;
    }
    mPendingHeadsetInventory.push(HeadsetEntry{device, second, third, callback});
    drainIfOpen();
}

void TarskAdapter::drainIfOpen()
{
    if (mReadyToPost.load() && !mDraining.exchange(true)) {
        drainPending();
    }
}

// The caller must have set mDraining; on return this thread no longer holds it. Headset reports go
// first, and their queue is checked again after each post, so with H1, H2 and I1 waiting the order
// is H1, H2, I1.
void TarskAdapter::drainPending()
{
    for (;;) {
        // A sign-out stops the drain between two reports; the rest stay queued for the next opening.
        while (mReadyToPost.load()) {
            if (!mPendingHeadsetInventory.empty()) {
                if (auto entry = mPendingHeadsetInventory.pop()) {
                    postTARSKHeadsetInventory(entry->device, entry->callback);
                    continue;
                }
            }
            auto entry = mPendingInventory.pop();
            if (!entry) {
                break;
            }
            sendInventory(entry->devices, entry->callback);
        }
        mDraining.store(false);
        // A report queued after the last look but before the guard was released is this drain's.
        const bool left = !mPendingHeadsetInventory.empty() || !mPendingInventory.empty();
        // The order of the three tests matters. With nothing left or posting closed, the guard
        // stays free; only otherwise does exchange try to take it back. True means another thread
        // has it and will drain, false means this thread owns it again and goes round once more.
        if (!left || !mReadyToPost.load() || mDraining.exchange(true)) {
            return;
        }
    }
}

std::string TarskAdapter::getStatusPath()
{
    std::string organisation;
    std::string installation;
    if (const auto framework = core()) {
        organisation = framework->getFeatureSetting("orgUuid", {});
        installation = framework->getInstallationIdentifier();
    }
    // Both come from settings; each stays one segment, whatever it holds.
    return "/organization/" + UrlUtils::encodePathSegment(organisation) + "/devices/" +
           UrlUtils::encodePathSegment(installation) + "/status/";
}

network::RestRequest TarskAdapter::makeRequest(const web::json::value& document, const std::string& endpoint)
{
    const std::string text = document.serialize();
    DOVRA_LOG_DEBUG("JSON:" + text);
    const std::string path = getStatusPath();
    // The path names the organisation and the installation, so the log shows only that it was made.
    DOVRA_LOG_DEBUG("URL path:<redacted>");
    network::RestRequest request(network::HttpMethod::POST, kDeviceManagementService, path, document, {}, {});
    request.endpoint = endpoint;
    return request;
}

// Starts with no retries made and the session of this moment, so a report that waited in the queue
// belongs to the session in which it is sent.
void TarskAdapter::sendInventory(const std::vector<Inventory>& devices, const TarskPostCallback& callback)
{
    // Called under the drain guard, which must be released afterwards whatever happens here.
    try {
        const auto request = makeRequest(TarskInventory::makeInventoryPayload(mCoreFramework, devices), "postInventory");
        doTarskRequest(request, callback, 0, mSession.load());
    } catch (const std::exception& error) {
        // A payload that cannot be built ends here with a log line and no callback, and the drain
        // goes on to the next report.
        DOVRA_LOG_ERROR(std::string("inventory not posted: ") + error.what());
    }
}

void TarskAdapter::postTARSKHeadsetInventory(const Inventory& device, const TarskPostCallback& callback)
{
    try {
        const auto type = device.find("type");
        web::json::value document;
        // A report without a "type" counts as a headset; other types take the accessory payload.
        if (type == device.end() || type->second == "headset") {
            DOVRA_LOG_DEBUG("legacy inventory construction");
            document = TarskInventory::makeHeadsetPayload(mCoreFramework, device);
        } else {
            DOVRA_LOG_DEBUG("accessory inventory construction");
            document = TarskInventory::makeAccessoryPayload(mCoreFramework, device);
        }
        // No throttling step here: a 429 answer is an ordinary failure.
        submit(
            makeRequest(document, "postHeadsetInventory"),
            [callback](TarskAdapter&, const network::RestResponse& response) { handleResult(response, callback); },
            "postTARSKHeadsetInventory");
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("inventory not posted: ") + error.what());
    }
}

// Posts once and decides on the answer. tries counts the retries already made: with three entries
// in kRetryPhasesSeconds, tries 0, 1 and 2 could each lead to another post and 3 gives up, so at
// most four posts go out. The callback gets only the final answer, not the throttled ones before
// it.
void TarskAdapter::doTarskRequest(const network::RestRequest& request, const TarskPostCallback& callback,
                                  size_t tries, uint64_t session)
{
    submit(
        request,
        [request, callback, tries, session](TarskAdapter& self, const network::RestResponse& response) {
            if (!isThrottled(response)) {
                handleResult(response, callback);
                return;
            }
            if (session != self.mSession.load()) {
                DOVRA_LOG_INFO("Throttled inventory post of a user who signed out: not sent again");
                handleResult(response, callback);
                return;
            }
            if (tries >= kRetryPhasesSeconds.size()) {
                DOVRA_LOG_WARN("Inventory post still throttled after " + std::to_string(tries) +
                               " retries: not sent again");
                handleResult(response, callback);
                return;
            }
            self.scheduleRetry(request, callback, response, tries, session);
        },
        "doTarskRequest");
}

// The adapter is passed on as a weak reference and reaches the handler as an argument, so handlers
// need not capture it and a pending request does not keep it alive. Without a network manager the
// report is dropped and its callback not called.
void TarskAdapter::submit(const network::RestRequest& request, AnswerHandler onAnswer, const char* function)
{
    const auto network = hub();
    if (!network) {
        DOVRA_LOG_ERROR("no network manager, inventory not posted");
        return;
    }
    network->httpRestRequest(request, dovra::guardedCallback(weak_from_this(), std::move(onAnswer)),
                             dovra::source::location(__FILE__, __LINE__, function));
}

bool TarskAdapter::isThrottled(const network::RestResponse& response)
{
    // A post that found no host for the service (1510) is a failure: nothing would answer a retry
    // until the catalogue changes, which sends the next report anyway.
    const uint16_t status = response.httpStatusCode();
    return status == 503 || status == 429;
}

void TarskAdapter::scheduleRetry(const network::RestRequest& request, const TarskPostCallback& callback,
                                 const network::RestResponse& response, size_t tries, uint64_t session)
{
    DOVRA_LOG_INFO("got 429 and will retry");
    TimerUtils::PhasedTimerCalculator phases({kRetryPhasesSeconds.begin(), kRetryPhasesSeconds.end()});
    phases.setPhase(static_cast<unsigned>(tries));
    // The server's own wait counts where it is the longer.
    const auto serverDelay = SystemPolicy::dividedDelay(
        std::chrono::duration_cast<std::chrono::milliseconds>(response.retryAfter()));
    // With 5000 ms from the phase and 8000 ms from the server, the retry waits 8000 ms; with 2000
    // ms from the server it waits 5000 ms.
    const int64_t delayMs = std::max(phases.nextDelay(), serverDelay).count();
    DOVRA_LOG_DEBUG("Retrying tarsk post Request in: " + std::to_string(delayMs) + "ms" +
                    ", pid = " + std::to_string(network::currentProcessId()));
    const auto framework = core();
    const auto timers = framework ? framework->getTimerManager() : nullptr;
    if (!timers) {
        DOVRA_LOG_ERROR("no timer manager, inventory post not retried");
        return;
    }
    // The retry's slot is taken before its timer exists, so a timer that fires at once finds it,
    // and a sign-out that empties the slots meanwhile drops it.
    uint64_t id = 0;
    {
        std::lock_guard lock(mMutex);
        if (session != mSession.load()) {
            return;
        }
        id = ++mNextRetry;
        mRetryTimers.emplace(id, TimerHandle());
    }
    std::weak_ptr<TarskAdapter> weakSelf = weak_from_this();
    auto retry = [weakSelf, id, request, callback, tries, session] {
        try {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            // Outlives the lock below, so the timer's own handle is released without the mutex
            // held and only after the retry has been sent. It is empty if the timer fired before
            // its handle was stored.
            TimerHandle fired;
            {
                std::lock_guard lock(self->mMutex);
                const auto found = self->mRetryTimers.find(id);
                if (found == self->mRetryTimers.end()) {
                    // Dropped by a sign-out after the timer had fired.
                    return;
                }
                fired = std::move(found->second);
                self->mRetryTimers.erase(found);
            }
            // A sign-out may have raised the number without yet having emptied the map, or may
            // have come after the slot was taken out; this catches both.
            if (session != self->mSession.load()) {
                return;
            }
            DOVRA_LOG_INFO("timer counnts, will re-queryMeetingInfo");
            self->doTarskRequest(request, callback, tries + 1, session);
        } catch (const std::exception& error) {
            DOVRA_LOG_ERROR(std::string("inventory retry dropped: ") + error.what());
        }
    };
    // Created without mMutex held, because the retry takes that mutex and may run at once on
    // another thread.
    TimerHandle handle = timers->createOneShotTimer(std::chrono::milliseconds(delayMs), std::move(retry),
                                                    DOVRA_SOURCE_LOCATION);
    // Declared after handle, so it is released first and a handle that found no slot is destroyed
    // outside the mutex.
    std::lock_guard lock(mMutex);
    // Kept while the slot waits; a slot already gone (fired, or dropped by a sign-out) lets the
    // handle go, which cancels a timer that has not fired.
    const auto slot = mRetryTimers.find(id);
    if (slot != mRetryTimers.end()) {
        slot->second = std::move(handle);
    }
}

// Reports both outcomes through one callback. Failures, bodies that are not a JSON object and
// missing members leave the duration at "0" and the peripherals empty, so the code is what tells a
// failure apart.
void TarskAdapter::handleResult(const network::RestResponse& response, const TarskPostCallback& callback)
{
    const int32_t code = response.statusOrErrorCode();
    std::string duration = "0";
    std::string peripherals;
    if (response.errorHappened()) {
        DOVRA_LOG_WARN("Error as post headset inventory:" + std::to_string(code));
    } else {
        DOVRA_LOG_INFO("Succeed in posting headset inventory with result:HTTP respcode:" + std::to_string(code) +
                       ", trackingId:" + response.trackingId());
        if (response.hasJson() && response.json().is_object()) {
            const web::json::value& body = response.json();
            // Only whole numbers count: 30 gives "30", while 1.5 or the text "30" leaves "0".
            if (body.has_field("duration") && body.at("duration").is_integer()) {
                const web::json::number& number = body.at("duration").as_number();
                duration = number.is_int64() ? std::to_string(number.to_int64()) : std::to_string(number.to_uint64());
                DOVRA_LOG_INFO("Duration: " + duration);
            }
            if (body.has_field("peripherals")) {
                peripherals = body.at("peripherals").serialize();
                DOVRA_LOG_DEBUG("peripherals: " + peripherals);
            }
        }
    }
    if (callback) {
        callback(duration, peripherals, code);
    }
}

// The request manager's own state: its DNS cache, the registry of requests in flight (cancellation,
// shutdown, suspension), network events and the header map.

#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/HttpRequestManagerInternals.h"

#include "Services/Network/DNSCache.h"
#include "Services/Network/RequestHooks.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include <cpprest/http_client.h>

namespace network {

// Tracks the calls in flight so that they can be cancelled, waited for or held against a
// suspension. Attempts are registered in mOutstanding by cancellation id through weak pointers, so
// the registry keeps no call alive, while an activity handle counts the call until its last step.
// Entries leave through removeOutstandingRequest or cancelOutstandingHttpRequest, and whichever
// empties the map runs the waiting suspension callbacks. mOutstandingMutex guards this registry,
// mClientsMutex the DNS cache, header map and observers; callbacks run with both released.
HttpRequestManager::HttpRequestManager(std::shared_ptr<IMicroServices> catalogue,
                                       std::shared_ptr<ProxyManager> proxyManager,
                                       std::shared_ptr<IAuthenticationManager> authenticationManager,
                                       std::shared_ptr<ITimerManager> timerManager, std::string productName)
    : mCatalogue(std::move(catalogue))
    , mProxyManager(std::move(proxyManager))
    , mAuthenticationManager(std::move(authenticationManager))
    , mTimerManager(std::move(timerManager))
    , mProductName(std::move(productName))
    , mActiveCalls(std::make_shared<ActiveCalls>())
{
    auto cache = std::make_shared<DNSCache>();
    // Uses the member because the timerManager parameter was already moved from in the initializer
    // list.
    cache->initialize(cache, mTimerManager, {}, {});
    mDnsCache = std::move(cache);
}

HttpRequestManager::~HttpRequestManager() = default;

void HttpRequestManager::setDnsCache(std::shared_ptr<IDNSCache> cache)
{
    std::lock_guard lock(mClientsMutex);
    mDnsCache = std::move(cache);
}

std::shared_ptr<IDNSCache> HttpRequestManager::dnsCache()
{
    std::lock_guard lock(mClientsMutex);
    return mDnsCache;
}

HttpRequestManager::CallActivity HttpRequestManager::beginCall()
{
    // The count outlives the manager: the last step of a call may end after it.
    const std::shared_ptr<ActiveCalls> calls = mActiveCalls;
    {
        std::lock_guard lock(calls->mutex);
        ++calls->count;
    }
    // The stored pointer is null, yet a shared_ptr still runs its deleter when the last copy goes,
    // so a handle tests as false while it counts. Three steps holding copies of one handle add 1
    // to the count, not 3.
    return CallActivity(static_cast<void*>(nullptr), [calls](void*) {
        std::lock_guard lock(calls->mutex);
        // The count changes under the mutex that stop waits with, so the wait cannot miss the fall
        // from 1 to 0.
        if (--calls->count == 0) {
            calls->ended.notify_all();
        }
    });
}

std::shared_ptr<HttpRequestManager::RequestContext> HttpRequestManager::createOutstandingRequest(const dovra::guid& id,
                                                                                            std::function<void()> cancel)
{
    std::shared_ptr<RequestContext> context;
    // beginCall takes the ActiveCalls mutex while this one is held; code holding that mutex must
    // not ask for mOutstandingMutex, or the two can deadlock.
    std::lock_guard lock(mOutstandingMutex);
    const auto found = mOutstanding.find(id);
    if (found != mOutstanding.end()) {
        context = found->second.lock();
    }
    if (!context) {
        std::weak_ptr<HttpRequestManager> weak = weak_from_this();
        context = std::make_shared<RequestContext>(
            id,
            [weak](dovra::guid removed) {
                if (const auto manager = weak.lock()) {
                    manager->removeOutstandingRequest(removed);
                }
            },
            beginCall());
        // Overwrites an expired entry if there was one. A late removal for the old context then
        // finds a live one and leaves it registered.
        mOutstanding[id] = context;
        DOVRA_LOG_DEBUG("requestId: " + id.toString() + ", Outstanding HTTP requests: " +
                        std::to_string(mOutstanding.size()));
    }
    // A context taken over from an earlier attempt must cancel the new attempt from now on. The
    // mutex also covers the read in cancelOutstandingHttpRequest.
    context->mCancel = std::move(cancel);
    return context;
}

std::shared_ptr<HttpRequestManager::RequestContext> HttpRequestManager::getRequestContext(const dovra::guid& id)
{
    std::shared_ptr<RequestContext> context;
    {
        std::lock_guard lock(mOutstandingMutex);
        const auto found = mOutstanding.find(id);
        if (found != mOutstanding.end()) {
            context = found->second.lock();
        }
    }
    // An unknown id or expired context yields a fresh context that is not registered: no
    // cancellation finds it, and it has no removal callback.
    return context ? context : std::make_shared<RequestContext>(id, nullptr);
}

void HttpRequestManager::removeOutstandingRequest(const dovra::guid& id)
{
    std::vector<std::function<void(bool)>> completions;
    {
        std::lock_guard lock(mOutstandingMutex);
        const auto found = mOutstanding.find(id);
        // A later attempt of the same request may have registered a live context meanwhile.
        if (found == mOutstanding.end() || !found->second.expired()) {
            return;
        }
        mOutstanding.erase(found);
        DOVRA_LOG_DEBUG("requestId: " + id.toString() + ", Outstanding HTTP requests: " +
                        std::to_string(mOutstanding.size()));
        if (mOutstanding.empty()) {
            completions.swap(mSuspensionCompletions);
        }
    }
    if (!completions.empty()) {
        DOVRA_LOG_INFO("Finished HTTP requests, continuing suspension processing.");
        for (const auto& done : completions) {
            if (done) {
                done(true);
            }
        }
    }
}

// Returns true only when a cancel function was run. An entry whose context has expired or
// completed is erased as well, but the result is false.
bool HttpRequestManager::cancelOutstandingHttpRequest(const dovra::guid& id)
{
    std::vector<std::function<void(bool)>> completions;
    // Declared outside the locked block: should this become the last reference, the context is
    // released after the mutex, which its removal callback locks again.
    std::shared_ptr<RequestContext> context;
    std::function<void()> cancel;
    {
        std::lock_guard lock(mOutstandingMutex);
        const auto found = mOutstanding.find(id);
        if (found == mOutstanding.end()) {
            return false;
        }
        context = found->second.lock();
        if (context && !context->mCompleted) {
            cancel = context->mCancel;
        }
        mOutstanding.erase(found);
        DOVRA_LOG_DEBUG("requestId: " + id.toString() + ", Outstanding HTTP requests: " +
                        std::to_string(mOutstanding.size()));
        if (mOutstanding.empty()) {
            completions.swap(mSuspensionCompletions);
        }
    }
    if (cancel) {
        cancelRequestHook(id, cancel);
    }
    for (const auto& done : completions) {
        if (done) {
            done(true);
        }
    }
    return cancel != nullptr;
}

void HttpRequestManager::cancelAllOutstandingRequests()
{
    std::vector<dovra::guid> ids;
    {
        std::lock_guard lock(mOutstandingMutex);
        if (!mOutstanding.empty()) {
            DOVRA_LOG_DEBUG("Cancelling " + std::to_string(mOutstanding.size()) + " outstanding http request(s)");
        }
        // The ids are copied first because each cancellation locks this mutex itself and erases
        // from the map being walked.
        for (const auto& [id, context] : mOutstanding) {
            ids.push_back(id);
        }
    }
    for (const auto& id : ids) {
        cancelOutstandingHttpRequest(id);
    }
}

void HttpRequestManager::shutdown()
{
    mShutdown = true;
    cancelAllOutstandingRequests();
}

bool HttpRequestManager::stop(std::chrono::milliseconds limit)
{
    // Set before mShutdown, so a step that sees the shutdown also sees that cancelled calls are to
    // be answered. In the other order a call could end unanswered in between.
    mAnswerCancelled = true;
    mShutdown = true;
    std::map<dovra::guid, std::shared_ptr<PendingRetry>> waiting;
    {
        std::lock_guard lock(mOutstandingMutex);
        waiting.swap(mPendingRetries);
    }
    for (const auto& [id, pending] : waiting) {
        answerCancelledRetry(*pending);
    }
    // Drops these references before the wait. An activity handle still owned through an entry
    // would hold the count above 0 until the limit.
    waiting.clear();
    cancelAllOutstandingRequests();

    std::unique_lock lock(mActiveCalls->mutex);
    // Returns at once if the count is already 0. With a limit of 500 ms and one call still counted
    // at its end, the predicate is false and so is the result.
    const bool ended = mActiveCalls->ended.wait_for(lock, limit, [this] { return mActiveCalls->count == 0; });
    if (!ended) {
        DOVRA_LOG_WARN(std::to_string(mActiveCalls->count) + " HTTP call(s) still under way after " +
                       std::to_string(limit.count()) + " ms");
    }
    return ended;
}

void HttpRequestManager::setRequestObserver(std::function<void()> observer)
{
    std::lock_guard lock(mClientsMutex);
    mRequestObserver = std::move(observer);
}

void HttpRequestManager::onNetworkEvent(NetworkEventArgs event)
{
    if (event == NetworkEventArgs::NetworkLost) {
        // 0 means that no restore has been seen, as at the start; wasDisconnected then answers
        // true for every start time.
        mNetworkRestoredMs = 0;
    } else if (event == NetworkEventArgs::NetworkRestored) {
        mNetworkRestoredMs = dovra::time::getSystemTimeMs();
    } else {
        return;
    }
    if (const auto cache = dnsCache()) {
        cache->clear();
    }
}

bool HttpRequestManager::wasDisconnected(int64_t startTimeMs)
{
    const int64_t restored = mNetworkRestoredMs.load();
    // With a restore at 5000, a start at 4000 gives true, while starts at 5000 and 6000 give
    // false.
    return !(restored != 0 && startTimeMs >= restored);
}

bool HttpRequestManager::isRequestTimeValid(int64_t timeMs)
{
    // A time before the last restore belongs to the outage (or no restore was seen yet).
    return wasDisconnected(timeMs);
}

bool HttpRequestManager::prepareForSuspension(std::function<void(bool)> done)
{
    // One lock covers both the test and the push. Otherwise the last entry could leave in between,
    // and done would miss the moment it waits for.
    std::lock_guard lock(mOutstandingMutex);
    DOVRA_LOG_INFO("Preparing to suspend HttpRequestManager. Waiting for " + std::to_string(mOutstanding.size()) +
                   " requests to complete.");
    if (mOutstanding.empty()) {
        return true;
    }
    mSuspensionCompletions.push_back(std::move(done));
    return false;
}

void HttpRequestManager::addHeaderMapEntries(const std::map<std::string, std::string>& entries)
{
    std::lock_guard lock(mClientsMutex);
    for (const auto& [name, value] : entries) {
        mHeaderMap[name] = value;
    }
}

// Names must match the stored spelling, letter case included; a name that is not in the map is
// passed over.
void HttpRequestManager::removeHeaderMapEntries(const std::vector<std::string>& names)
{
    std::lock_guard lock(mClientsMutex);
    for (const auto& name : names) {
        mHeaderMap.erase(name);
    }
}

void HttpRequestManager::setDnsCacheOptions(bool enabled, int64_t ttlSeconds)
{
    DOVRA_LOG_DEBUG(std::string("enabled: ") + StringUtils::boolToString(enabled) + ", ttl: " +
                    std::to_string(ttlSeconds) + "s");
    if (const auto cache = dnsCache()) {
        cache->setEnabled(enabled);
        cache->setTimeToLive(ttlSeconds);
    }
}

void HttpRequestManager::setConnectivityErrorObserver(std::function<void()> observer)
{
    std::lock_guard lock(mClientsMutex);
    mConnectivityErrorObserver = std::move(observer);
}

} // namespace network

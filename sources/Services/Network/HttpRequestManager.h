#pragma once

#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/NetworkEventArgs.h"
#include "Services/Network/RawHttpRequest.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Guid.h"
#include "Utilities/Result.h"
#include "Utilities/SourceLocation.h"
#include "Utilities/StrongType.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ITimerManager;

namespace web::http {
class http_request;
namespace client {
class http_client_config;
}
} // namespace web::http

namespace network {

class HttpRequest;
class IAuthenticationManager;
class IDNSCache;
class IMicroServices;
class ProxyManager;

// The engine under the network manager that sends REST calls and answers each of them once.
class IHttpRequestManager {
public:
    using RestCompletion = std::function<void(const RestResponse&)>;
    using Finished = dovra::DovraStrongType<dovra::FinishedBoolTag, bool>;
    // progress 0..99 for a chunk, 100 with a successful end, 0 with a failure; data only for a
    // chunk downloaded to memory; the final call has `finished` set and the outcome, a success
    // carrying the answer's "ETag".
    using DownloadCallback = std::function<void(int progress, Finished finished, const std::vector<uint8_t>& data,
                                                const std::string& trackingId, const dovra::Result& result)>;
    // progress while the bytes go out (with a success response of status 200); the final call
    // has `finished` set and the server's answer or the failure.
    using UploadCallback = std::function<void(int progress, bool finished, const RestResponse& response)>;
    using RawStatusCallback =
        std::function<void(int status, uint64_t contentLength, const RestResponse::Headers& headers)>;
    using RawDataCallback = std::function<void(int progress, Finished finished, const std::vector<uint8_t>& data)>;

    virtual ~IHttpRequestManager() = default;

    // The call's cancellation id; the null guid (and no answer ever) after shutdown.
    virtual dovra::guid submitRestRequest(const RestRequest& request, RestCompletion completion,
                                          const dovra::source::location& location) = 0;
    // True when a retry wait or a live exchange was found. A call waiting for its retry is
    // answered with 1536; an exchange in flight, or a call waiting for its token refresh after a
    // 401, ends with the transport's cancellation.
    virtual bool cancelRequest(const dovra::guid& cancellationId) = 0;
    // GET of the request's URL in 65,536-byte chunks, handed to the callback; one final call.
    virtual void downloadContent(const DataTransferRequest& request, DownloadCallback callback,
                                 const dovra::source::location& location) = 0;
    // As downloadContent, written to `localPath` (created or truncated); the callback sees no
    // data. A file still empty after a failure is removed; a partly written one stays.
    virtual void downloadContentToFile(const DataTransferRequest& request, DownloadCallback callback,
                                       const dovra::source::location& location) = 0;
    // Status and headers to the first callback, then the body in chunks to the second, whose
    // last call is finished. Redirects are not followed; the URI never reaches the log.
    virtual void rawHttpRequest(const RawHttpRequest& request, RawStatusCallback statusCallback,
                                RawDataCallback dataCallback, const dovra::source::location& location) = 0;
    // PUT of `uploadData` (or of the file at `localPath`) to the URL, one PUT per `chunkSize`
    // bytes with "Content-Range" while the server answers 202. The request's `headers` are not sent.
    virtual void uploadContentFromMemory(const DataTransferRequest& request, UploadCallback callback) = 0;
    virtual void uploadContentFromFile(const DataTransferRequest& request, UploadCallback callback) = 0;
    virtual void clearSharedHttpClients() = 0;
    // One-way: cancels what is in flight (without answers) and refuses later calls.
    virtual void shutdown() = 0;
    // One-way, for the program's end: refuses later calls as shutdown does, ends every call
    // waiting for its retry (answered with 1536) and cancels every exchange in flight (answered
    // with the transport's cancellation), then waits until the last step of every call under way
    // has run, its caller's completion included. False when `limit` passed first. A call whose
    // client is being made or whose download file is being opened when the stop comes is answered
    // with the cancellation too, at its next step; a call waiting for a token refresh after a 401
    // is answered at once, without waiting for the refresh. Called from a completion, it waits for
    // that completion too, so for all of `limit`.
    virtual bool stop(std::chrono::milliseconds limit) = 0;
    virtual void setRequestObserver(std::function<void()> observer) = 0;
    virtual void onNetworkEvent(NetworkEventArgs event) = 0;
    // Whether the network was lost, or not yet seen restored, since `startTimeMs` (wall clock).
    virtual bool wasDisconnected(int64_t startTimeMs) = 0;
    // False when the network came back at or before `timeMs` (wall clock); true otherwise.
    virtual bool isRequestTimeValid(int64_t timeMs) = 0;
    // True when nothing is in flight (`done` is then never called); otherwise false, and `done`
    // gets true once the last call in flight has ended.
    virtual bool prepareForSuspension(std::function<void(bool)> done) = 0;
    virtual void addHeaderMapEntries(const std::map<std::string, std::string>& entries) = 0;
    virtual void removeHeaderMapEntries(const std::vector<std::string>& names) = 0;
    virtual void setDnsCacheOptions(bool enabled, int64_t ttlSeconds) = 0;
    virtual void setConnectivityErrorObserver(std::function<void()> observer) = 0;
};

// Sends every REST call through one HTTP client per (host URL, bearer kind), adding the bearer
// token on the cloud's own https hosts, and turns each exchange into one RestResponse: bodies
// as JSON, text or bytes; redirects followed; 50X and 429 retried on the timer manager; one token
// refresh and resend after a 401. Completions run on the REST library's pool or the timer's
// thread, never under a lock of the manager; an exception a completion throws is logged.
// Must be owned by a std::shared_ptr (asynchronous steps hold it weakly and stop once it is gone).
class HttpRequestManager : public IHttpRequestManager, public std::enable_shared_from_this<HttpRequestManager> {
public:
    HttpRequestManager(std::shared_ptr<IMicroServices> catalogue, std::shared_ptr<ProxyManager> proxyManager,
                       std::shared_ptr<IAuthenticationManager> authenticationManager,
                       std::shared_ptr<ITimerManager> timerManager, std::string productName);
    ~HttpRequestManager() override;

    dovra::guid submitRestRequest(const RestRequest& request, RestCompletion completion,
                                  const dovra::source::location& location) override;
    bool cancelRequest(const dovra::guid& cancellationId) override;
    void downloadContent(const DataTransferRequest& request, DownloadCallback callback,
                         const dovra::source::location& location) override;
    void downloadContentToFile(const DataTransferRequest& request, DownloadCallback callback,
                               const dovra::source::location& location) override;
    void rawHttpRequest(const RawHttpRequest& request, RawStatusCallback statusCallback, RawDataCallback dataCallback,
                        const dovra::source::location& location) override;
    void uploadContentFromMemory(const DataTransferRequest& request, UploadCallback callback) override;
    void uploadContentFromFile(const DataTransferRequest& request, UploadCallback callback) override;
    void clearSharedHttpClients() override;
    void shutdown() override;
    bool stop(std::chrono::milliseconds limit) override;
    void setRequestObserver(std::function<void()> observer) override;
    void onNetworkEvent(NetworkEventArgs event) override;
    bool wasDisconnected(int64_t startTimeMs) override;
    bool isRequestTimeValid(int64_t timeMs) override;
    bool prepareForSuspension(std::function<void(bool)> done) override;
    void addHeaderMapEntries(const std::map<std::string, std::string>& entries) override;
    void removeHeaderMapEntries(const std::vector<std::string>& names) override;
    void setDnsCacheOptions(bool enabled, int64_t ttlSeconds) override;
    void setConnectivityErrorObserver(std::function<void()> observer) override;

    // Generated tracking ids read "ITCLIENT_…" instead of "CLIENT_…".
    void setIntegrationClient(bool integrationClient) { mIntegrationClient = integrationClient; }
    // For tests: replaces the DNS cache the manager reports to.
    void setDnsCache(std::shared_ptr<IDNSCache> cache);

    struct ClientEntry;
    struct ClientSettings;
    struct Exchange;
    struct PendingRetry;
    class RequestContext;
    // Counts the calls under way, from the making of their client to their last step.
    struct ActiveCalls;
    // Held by every step of a call that may still run the manager's code; its release is the
    // last thing such a step does.
    using CallActivity = std::shared_ptr<void>;

private:
    // The exchange steps, which speak the REST library's types, live beside the implementation.
    struct Steps;
    friend struct Steps;
    // Downloads, raw requests and uploads, each in a file of its own, and the body reader the
    // first two share.
    struct Downloads;
    struct RawRequests;
    struct Uploads;
    struct ChunkReader;
    using ClientKey = std::pair<std::string, int32_t>;
    using ConfigReady = std::function<void(web::http::client::http_client_config config, std::string proxy)>;

    static ClientSettings settingsFor(const HttpRequest& request);
    // Time-out, bearer token, certificate checks, then the proxy the proxy manager names; `done`
    // receives the finished configuration, possibly on a pool thread.
    void createHttpConfig(const ClientSettings& settings, ConfigReady done);
    // `continuation` gets the new client, or none when it could not be made or a shutdown came
    // meanwhile (the continuation looks at the shut-down flag first).
    void createNewSharedHttpClient(const ClientSettings& settings,
                                   std::function<void(std::shared_ptr<ClientEntry>)> continuation);
    // Asks for a new access token; `then` runs with the first answer only, while the manager lives.
    void refreshAccessTokenOnce(std::function<void(HttpRequestManager&, const dovra::Result&)> then);
    // Caller headers, the header map, "User-Agent" when asked for and none is set, "TrackingID".
    void addCommonHeaders(web::http::http_request& message, const std::string& trackingId, bool addUserAgent,
                          const HeaderMap& callerHeaders);

    void httpRestRequest(HttpRequest request, RestCompletion completion, const dovra::source::location& location);
    std::shared_ptr<ClientEntry> getSharedHttpClient(const ClientKey& key);
    void removeSharedHttpClient(const ClientKey& key);
    std::shared_ptr<IDNSCache> dnsCache();

    CallActivity beginCall();
    // Ends a call waiting for its retry: its timer is cancelled, its caller answered with 1536.
    void answerCancelledRetry(PendingRetry& pending);
    // Registers the attempt under `id` (a live context of an earlier attempt is taken over) and
    // returns its context; `cancel` is how a cancellation reaches this attempt.
    std::shared_ptr<RequestContext> createOutstandingRequest(const dovra::guid& id, std::function<void()> cancel);
    std::shared_ptr<RequestContext> getRequestContext(const dovra::guid& id);
    void removeOutstandingRequest(const dovra::guid& id);
    bool cancelOutstandingHttpRequest(const dovra::guid& id);
    void cancelAllOutstandingRequests();

    const std::shared_ptr<IMicroServices> mCatalogue;
    const std::shared_ptr<ProxyManager> mProxyManager;
    const std::shared_ptr<IAuthenticationManager> mAuthenticationManager;
    const std::shared_ptr<ITimerManager> mTimerManager;
    const std::string mProductName;
    std::atomic<bool> mIntegrationClient{false};
    std::atomic<bool> mShutdown{false};
    // Set by stop before it cancels: a cancelled call is then answered (after a plain shutdown it
    // is not), and a failed one is answered as it stands rather than retried or refreshed.
    std::atomic<bool> mAnswerCancelled{false};
    const std::shared_ptr<ActiveCalls> mActiveCalls;
    std::atomic<int64_t> mNetworkRestoredMs{0};

    std::mutex mOutstandingMutex;
    std::map<dovra::guid, std::weak_ptr<RequestContext>> mOutstanding;         // guarded by mOutstandingMutex
    std::map<dovra::guid, std::shared_ptr<PendingRetry>> mPendingRetries;      // guarded by mOutstandingMutex
    std::vector<std::function<void(bool)>> mSuspensionCompletions;             // guarded by mOutstandingMutex

    std::mutex mClientsMutex;
    std::map<ClientKey, std::shared_ptr<ClientEntry>> mSharedClients; // guarded by mClientsMutex
    std::map<std::string, std::string> mHeaderMap;                   // guarded by mClientsMutex
    std::shared_ptr<IDNSCache> mDnsCache;                             // guarded by mClientsMutex
    std::function<void()> mRequestObserver;                           // guarded by mClientsMutex
    std::function<void()> mConnectivityErrorObserver;                 // guarded by mClientsMutex
};

} // namespace network

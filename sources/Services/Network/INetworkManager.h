#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/LoginMethod.h"
#include "Services/Network/NetworkEventArgs.h"
#include "Services/Network/QuorelConnection.h"
#include "Services/Network/TokenTypes.h"
#include "Utilities/Guid.h"
#include "Utilities/NotificationHelper.h"
#include "Utilities/SourceLocation.h"
#include "Utilities/StrongType.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace web::json {
class value;
}
namespace dovra {
class Result;
}

namespace network {

struct DataTransferRequest;
struct RawHttpRequest;
struct RestRequest;
class RestResponse;
class IAuthTokenProvidersPool;

// Where a cloud notification came from: 0 the main event-channel connection; pushed-in
// notifications carry their pusher's value.
enum class NotificationDataSource : int32_t { QuorelConnection = 0 };

// The hub's region record: five texts, all empty in this system.
struct StringRecord {
    std::string first;
    std::string second;
    std::string third;
    std::string fourth;
    std::string fifth;
};

// Listener of the network hub's cloud notifications, subscribed per event name.
class INetworkManagerCallback {
public:
    virtual void onNotification(const web::json::value& event, const web::json::value& extra,
                                NotificationDataSource source, const std::string& eventType) = 0;
    virtual ~INetworkManagerCallback() = default;
};

class INetworkManagerCallback;

// The network hub: owns the cloud components, signs in and out, forwards requests, routes cloud
// notifications to the listeners registered for their event type and hands out event-channel
// connections.
class INetworkManager : public StringAssociativeNotificationHelper<INetworkManagerCallback> {
public:
    using LoginCallback = std::function<void(int)>;
    using ScopesCallback = std::function<void()>;
    using RestCompletion = std::function<void(const RestResponse&)>;
    using Finished = dovra::DovraStrongType<dovra::FinishedBoolTag, bool>;
    // (progress, finished, bytes of a chunk downloaded to memory, tracking id, outcome): the last
    // call has `finished` set, or carries a failed outcome.
    using DownloadCallback = std::function<void(int progress, Finished finished, const std::vector<uint8_t>& data,
                                                const std::string& trackingId, const dovra::Result& result)>;
    using UploadCallback = std::function<void(int progress, bool finished, const RestResponse& response)>;
    using RawStatusCallback = std::function<void(int status, uint64_t contentLength,
                                                 const std::vector<std::pair<std::string, std::string>>& headers)>;
    using RawDataCallback = std::function<void(int progress, Finished finished, const std::vector<uint8_t>& data)>;
    using CatalogCompletion = std::function<void(const web::json::value& response, const dovra::Result& result)>;
    using UrlCompletion = std::function<void(const std::string& url)>;
    using ClientCredentialsCallback = IAuthenticationManager::ClientCredentialsCallback;
    using SuspensionCallback = std::function<void(bool)>;
    using StringRecordCallback = std::function<void(const StringRecord&)>;

    ~INetworkManager() override = default;

    // The listener is held weakly and receives the notifications whose event type is one of
    // `eventNames`; a later call replaces the names.
    virtual void registerCallbackForEvent(const std::shared_ptr<INetworkManagerCallback>& callback,
                                          const std::vector<std::string>& eventNames, bool flag) = 0;

    // Starts the hub's components once; later calls only answer true.
    virtual bool initComponent() = 0;
    // Sign-out: unregisters the desktop device and revokes the refresh tokens, each bounded in
    // time; blocks the calling thread meanwhile.
    virtual void onLogout() = 0;
    // The base URL the service catalogue keeps for `serviceType`, with `path` appended; empty when
    // the catalogue has no entry.
    virtual std::u16string getServiceUrlByType(int32_t serviceType, const std::u16string& path) = 0;
    // The first list carries the key-management scope as well. The completion may never run.
    virtual void updateRequiredScopes(const std::u16string& requiredScopes, const std::u16string& cloudAppsScopes,
                                      ScopesCallback completion) = 0;
    // The completion gets 0 on success, else the failure code; it runs on a pool thread.
    virtual void login(const dovra::encrypted_dovra_string& credential, LoginMethod method,
                       LoginCallback completion) = 0;
    virtual std::u16string getAuthorizationUrl(const std::u16string& email, const std::u16string& provider,
                                               bool darkTheme, bool providerSupported,
                                               const std::u16string& redirectUri) = 0;
    // False after the hub saw the network go, true after it came back.
    virtual bool isNetworkAvailable() = 0;
    // Restarts the token-refresh retry loop when no valid tokens are held.
    virtual void retryTokenRefresh() = 0;

    // Sends the REST call; the completion runs once on a network thread. After the transport was
    // shut down the call returns the null guid and the completion never runs.
    virtual dovra::guid httpRestRequest(const RestRequest& request, RestCompletion completion,
                                        const dovra::source::location& location) = 0;
    // Writes the body of the request's URL to its `localPath`; progress reports may come before
    // the final call.
    virtual void downloadContentToFile(const DataTransferRequest& request, DownloadCallback callback,
                                       const dovra::source::location& location) = 0;
    // Hands the body of the request's URL to the callback chunk by chunk.
    virtual void downloadContent(const DataTransferRequest& request, DownloadCallback callback,
                                 const dovra::source::location& location) = 0;
    // True when a waiting or running call was found.
    virtual bool cancelRequest(const dovra::guid& requestId) = 0;
    virtual void overrideServiceUrls(const std::string& identityUrl, const std::string& identityBrokerUrl) = 0;
    // After its own handling the hub passes the event on to the connectivity checker, the HTTP
    // request manager, the authentication manager and every event-channel connection manager.
    virtual void onNetworkEvent(NetworkEventArgs event) = 0;
    // The machine's power: 0 it is about to sleep, 1 it resumed. Passed on to the authentication
    // manager and every event-channel connection manager.
    virtual void onPowerEvent(int /*event*/) {}
    // For the program's end: the HTTP layer refuses later requests, cancels those in flight
    // (each caller is answered with the cancellation) and waits, `limit` at most, until their
    // last steps have run, so none runs the hub's code once this returns. False when `limit`
    // passed first. A hub without an HTTP layer has nothing to stop.
    virtual bool stop(std::chrono::milliseconds /*limit*/) { return true; }
    virtual void uploadContentFromMemory(const DataTransferRequest& request, UploadCallback callback) = 0;
    virtual void uploadContentFromFile(const DataTransferRequest& request, UploadCallback callback) = 0;
    virtual void rawHttpRequest(const RawHttpRequest& request, RawStatusCallback statusCallback,
                                RawDataCallback dataCallback, const dovra::source::location& location) = 0;
    // "CLIENT_" followed by a fresh identifier.
    virtual std::u16string generateTrackingId() = 0;
    // A notification text pushed in from outside; held back until the user holds valid tokens.
    virtual void onPushNotification(NotificationDataSource source, const std::string& text) = 0;
    // Processed as a task: typed, timed and handed to the listeners of its type. `extra` may be null.
    virtual void processNotificationEvent(NotificationDataSource source, std::shared_ptr<QuorelEvent> event,
                                          const web::json::value& extra) = 0;
    // True when the HTTP layer is ready to sleep now (`completion` is then never called); else
    // false, and `completion` gets true once it is.
    virtual bool prepareForSuspension(SuspensionCallback completion) = 0;
    virtual void addHeaderMapEntries(const std::map<std::string, std::string>& entries) = 0;
    virtual void removeHeaderMapEntries(const std::vector<std::string>& names) = 0;
    virtual void getServiceUrl(const std::string& first, const std::string& second, UrlCompletion completion) = 0;
    // The null guid without a registration.
    virtual dovra::guid getKelvoUserId() = 0;
    virtual std::string getOrgId() = 0;
    virtual StringRecord getStringRecord() = 0;
    // Answers once with the same record getStringRecord gives.
    virtual void fetchRegionInfo(StringRecordCallback completion) = 0;
    // Clears the URL overrides, then fetches the catalogue limited by email.
    virtual void refreshServiceCatalog(const std::string& text, CatalogCompletion completion) = 0;
    // The sign-in attempt now running (empty: none); the catalogue fetches of any other attempt
    // apply nothing when they come (IMicroServices::setSignInAttempt).
    virtual void setServiceCatalogAttempt(const std::string& attempt) { (void)attempt; }
    virtual void obtainClientCredentialsToken(ClientCredentialsCallback completion) = 0;
    // Fetches the sign-in catalogue.
    virtual void fetchServiceCatalog(const std::string& text, CatalogCompletion completion) = 0;
    // Empty without an authentication manager.
    virtual dovra::encrypted_dovra_string getAccessToken(TokenType type) = 0;
    virtual std::shared_ptr<IAuthTokenProvidersPool> getTokenProvidersPool() = 0;
    // The main connection's canConnect; true without one.
    virtual bool canQuorelConnect(int64_t timeMs) = 0;
    // The main connection's connected-since time; 1 without one.
    virtual uint64_t quorelConnectionState() = 0;
    virtual uint64_t getNetworkValue() = 0;
    // The physical connection serving `url`; the null guid for none (and for an empty URL).
    virtual dovra::guid findQuorelConnectionId(const std::u16string& url) = 0;
    // Whether the connection serving `url` is up.
    virtual bool hasQuorelConnection(const std::u16string& url) = 0;
    // The event channel's URL from the service catalogue.
    virtual std::string microServicesLookup() = 0;
    virtual std::string dumpQuorelState() = 0;
    // A logical connection to `url`, sharing the physical connection that serves it. Empty when
    // no connection can be made.
    virtual std::shared_ptr<QuorelConnectionHandle> createQuorelConnection(
        const std::string& name, const std::u16string& url, QuorelConnectionEventFunction onConnectionEvent,
        QuorelEventArrivedFunction onEventArrived) = 0;
    // The null id means the main connection.
    virtual void sendQuorelMessage(const std::string& text, const dovra::guid& proxyId) = 0;
};

} // namespace network

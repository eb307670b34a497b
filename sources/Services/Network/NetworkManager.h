#pragma once

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/INetworkManager.h"
#include "Services/Network/QuorelConnection.h"
#include "Utilities/Handle.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class ITimerManager;

namespace network {

class IHttpRequestManager;
class IKelvo;
class ITaskManager;
class InternetConnectivityChecker;
class NetworkTelemetry;
class QuorelConnectionHandlerManager;

// How the hub makes its components. Every slot has a default; tests replace the ones they fake.
// The event-channel connection manager's default is a MainQuorelConnectionManager for either
// kind.
struct NetworkManagerFactories {
    struct AuthenticationParts {
        dovra::handle<ICoreFramework> core;
        std::shared_ptr<ProxyManager> proxyManager;
        std::shared_ptr<NetworkTelemetry> telemetry;
        std::shared_ptr<IMicroServices> microServices;
        // Clears the HTTP layer's shared clients.
        std::function<void()> onAuthenticated;
        std::u16string productName;
    };
    struct HttpParts {
        std::shared_ptr<IMicroServices> microServices;
        std::shared_ptr<ProxyManager> proxyManager;
        std::shared_ptr<IAuthenticationManager> authenticationManager;
        std::shared_ptr<ITimerManager> timerManager;
        std::string productName;
    };

    std::function<std::shared_ptr<IMicroServices>(const std::shared_ptr<ICoreFramework>&)> microServices;
    std::function<std::shared_ptr<ProxyManager>(dovra::handle<ICoreFramework>, std::shared_ptr<ITaskManager>)>
        proxyManager;
    std::function<std::shared_ptr<IAuthenticationManager>(AuthenticationParts)> authenticationManager;
    std::function<std::shared_ptr<IHttpRequestManager>(HttpParts)> httpRequestManager;
    std::function<std::shared_ptr<IKelvo>(dovra::handle<ICoreFramework>, std::shared_ptr<IHttpRequestManager>,
                                          std::shared_ptr<IMicroServices>)>
        kelvo;
    std::function<std::shared_ptr<QuorelConnectionHandlerManager>(dovra::handle<ICoreFramework>)> handlerManager;
    std::function<std::shared_ptr<InternetConnectivityChecker>(dovra::handle<ICoreFramework>,
                                                               std::shared_ptr<IHttpRequestManager>)>
        connectivityChecker;
    std::function<std::shared_ptr<IQuorelConnectionManager>(QuorelConnectionManagerType, QuorelConnectionManagerArgs)>
        connectionManager;

    // The system's own components.
    static NetworkManagerFactories defaults();
};

// The hub of the cloud networking layer: makes and owns the proxy manager, the authentication
// manager, the HTTP request manager, the service catalogue, the device registration, the task
// manager, the connectivity checker and the event-channel connections; signs in and out;
// forwards requests; buffers, types and routes cloud notifications; shares event-channel
// connections through handles.
//
// Make it with std::make_shared, call initComponent once, then anything. Every completion it
// hands out holds it weakly and does nothing once it is gone. Lock order: mInitMutex, then
// mConnectionMutex, then the listener list's mutex; no callback into a component or a client
// runs under any of them.
class NetworkManager : public INetworkManager,
                       public IQuorelNetwork,
                       public CoreFrameworkCallbackDefault,
                       public std::enable_shared_from_this<NetworkManager> {
public:
    NetworkManager(dovra::handle<ICoreFramework> core, std::shared_ptr<IHttpRequestManager> httpRequestManager,
                   std::shared_ptr<ITaskManager> taskManager,
                   NetworkManagerFactories factories = NetworkManagerFactories::defaults());
    ~NetworkManager() override;

    // INetworkManager
    void registerCallbackForEvent(const std::shared_ptr<INetworkManagerCallback>& callback,
                                  const std::vector<std::string>& eventNames, bool flag) override;
    bool initComponent() override;
    void onLogout() override;
    dovra::guid httpRestRequest(const RestRequest& request, RestCompletion completion,
                                const dovra::source::location& location) override;
    bool cancelRequest(const dovra::guid& requestId) override;
    std::u16string getServiceUrlByType(int32_t serviceType, const std::u16string& path) override;
    void overrideServiceUrls(const std::string& identityUrl, const std::string& identityBrokerUrl) override;
    void onNetworkEvent(NetworkEventArgs event) override;
    void onPowerEvent(int event) override;
    bool stop(std::chrono::milliseconds limit) override;
    void uploadContentFromMemory(const DataTransferRequest& request, UploadCallback callback) override;
    void uploadContentFromFile(const DataTransferRequest& request, UploadCallback callback) override;
    void downloadContentToFile(const DataTransferRequest& request, DownloadCallback callback,
                               const dovra::source::location& location) override;
    void downloadContent(const DataTransferRequest& request, DownloadCallback callback,
                         const dovra::source::location& location) override;
    void rawHttpRequest(const RawHttpRequest& request, RawStatusCallback statusCallback, RawDataCallback dataCallback,
                        const dovra::source::location& location) override;
    std::u16string generateTrackingId() override;
    void updateRequiredScopes(const std::u16string& requiredScopes, const std::u16string& cloudAppsScopes,
                              ScopesCallback completion) override;
    void onPushNotification(NotificationDataSource source, const std::string& text) override;
    void processNotificationEvent(NotificationDataSource source, std::shared_ptr<QuorelEvent> event,
                                  const web::json::value& extra) override;
    bool prepareForSuspension(SuspensionCallback completion) override;
    void addHeaderMapEntries(const std::map<std::string, std::string>& entries) override;
    void removeHeaderMapEntries(const std::vector<std::string>& names) override;
    void getServiceUrl(const std::string& first, const std::string& second, UrlCompletion completion) override;
    dovra::guid getKelvoUserId() override;
    std::string getOrgId() override;
    bool isNetworkAvailable() override;
    StringRecord getStringRecord() override;
    void fetchRegionInfo(StringRecordCallback completion) override;
    void refreshServiceCatalog(const std::string& text, CatalogCompletion completion) override;
    void setServiceCatalogAttempt(const std::string& attempt) override;
    void obtainClientCredentialsToken(ClientCredentialsCallback completion) override;
    void fetchServiceCatalog(const std::string& text, CatalogCompletion completion) override;
    void login(const dovra::encrypted_dovra_string& credential, LoginMethod method,
               LoginCallback completion) override;
    dovra::encrypted_dovra_string getAccessToken(TokenType type) override;
    std::shared_ptr<IAuthTokenProvidersPool> getTokenProvidersPool() override;
    std::u16string getAuthorizationUrl(const std::u16string& email, const std::u16string& provider, bool darkTheme,
                                       bool providerSupported, const std::u16string& redirectUri) override;
    bool canQuorelConnect(int64_t timeMs) override;
    uint64_t quorelConnectionState() override;
    uint64_t getNetworkValue() override;
    dovra::guid findQuorelConnectionId(const std::u16string& url) override;
    bool hasQuorelConnection(const std::u16string& url) override;
    std::string microServicesLookup() override;
    std::string dumpQuorelState() override;
    std::shared_ptr<QuorelConnectionHandle> createQuorelConnection(const std::string& name, const std::u16string& url,
                                                                   QuorelConnectionEventFunction onConnectionEvent,
                                                                   QuorelEventArrivedFunction onEventArrived) override;
    void sendQuorelMessage(const std::string& text, const dovra::guid& proxyId) override;
    void retryTokenRefresh() override;

    // IQuorelNetwork
    void reRegisterKelvo(std::function<void(int)> completion) override;
    bool isRequestTimeValid(int64_t timeMs) override;
    void setTimeOffset(int64_t offset) override;
    bool isQuorelReady() override;

    // What the connection handles reach.
    void relinquishHandle(const dovra::guid& handleId);
    void connectToQuorel(const dovra::guid& proxyId);
    std::shared_ptr<IQuorelConnectionManager> getConnectionManager(const dovra::guid& proxyId);

    // The event type of a notification: the part of "data"."eventType" (or "event") before its
    // first dot, "data"."activity"."object"."objectType", "conversation" for an "activityUrl",
    // "vossik" for a "vossikUrl"; empty for any other shape.
    static std::string getEventType(const web::json::value& notification);
    // The largest notification delay seen in this process, in milliseconds.
    static int32_t maximumNotificationDelayMs();

    // How long sign-out waits for each step; the defaults are 1000 ms. Set before the first
    // onLogout.
    struct LogoutWaits {
        uint64_t kelvoUnregisterMs = 1000;
        uint64_t revokeMs = 1000;
        uint64_t releaseMs = 1000;
    };
    void setLogoutWaits(const LogoutWaits& waits);

    // The reconnection phases of every main connection, in seconds.
    static const std::vector<int32_t>& reconnectPhases();

private:
    struct BufferedNotification;
    struct HandleRecord {
        dovra::guid handleId;
        QuorelConnectionEventFunction onConnectionEvent;
        QuorelEventArrivedFunction onEventArrived;
    };

    std::shared_ptr<QuorelConnectionHandle> createQuorelConnection(const std::string& name,
                                                                   QuorelConnectionManagerType kind,
                                                                   const std::u16string& url,
                                                                   QuorelConnectionEventFunction onConnectionEvent,
                                                                   QuorelEventArrivedFunction onEventArrived);
    std::shared_ptr<QuorelConnectionHandle> createMainConnection();
    void releaseQuorelConnectionsOnExit();
    void finishLogin(const LoginCallback& completion, int code);
    void registerAfterLogin(const dovra::encrypted_dovra_string& credential, LoginMethod method,
                            const LoginCallback& completion, int authenticationCode);
    void startProviderLogins();
    void startMainConnection();
    void flushBufferedNotifications();
    void fanOutConnectionEvent(const dovra::guid& proxyId, const QuorelConnectionEvent& event, NetworkEventArgs args);
    void fanOutEvent(const dovra::guid& proxyId, const std::shared_ptr<QuorelEvent>& event);
    // A copy taken under mConnectionMutex, for calling out without it.
    std::vector<HandleRecord> handleRecordsOf(const dovra::guid& proxyId);
    void onMainConnectionEvent(const QuorelConnectionEvent& event, NetworkEventArgs args);
    // Callers hold mConnectionMutex.
    dovra::guid findQuorelConnectionIdLocked(const std::u16string& url);
    std::shared_ptr<IQuorelConnectionManager> mainConnectionManagerLocked();
    // A copy taken under mConnectionMutex, for calling out without it.
    std::vector<std::shared_ptr<IQuorelConnectionManager>> connectionManagers();

    std::atomic<bool> mQuorelReady{false};
    std::atomic<uint64_t> mKelvoUnregisterTimeoutMs{1000};
    std::atomic<uint64_t> mRevokeTimeoutMs{1000};
    std::atomic<uint64_t> mReleaseTimeoutMs{1000};
    const NetworkManagerFactories mFactories;
    std::shared_ptr<ProxyManager> mProxyManager;
    const dovra::handle<ICoreFramework> mCoreFramework;
    std::shared_ptr<QuorelConnectionHandle> mMainQuorelConnection;                       // guarded by mConnectionMutex
    std::map<dovra::guid, std::shared_ptr<IQuorelConnectionManager>> mQuorelConnectionManagers; // guarded by mConnectionMutex
    std::shared_ptr<QuorelConnectionHandlerManager> mQuorelConnectionHandlerManager;
    std::map<dovra::guid, std::vector<HandleRecord>> mQuorelConnectionHandles;           // guarded by mConnectionMutex
    // Held back until the user holds valid tokens; unbounded, kept across sign-out.
    std::vector<BufferedNotification> mPushNotificationBuffer; // guarded by mConnectionMutex
    std::mutex mConnectionMutex;
    std::mutex mInitMutex;
    std::shared_ptr<IHttpRequestManager> mHttpRequestManager;
    std::shared_ptr<IKelvo> mKelvo;
    std::shared_ptr<IMicroServices> mMicroServices;
    std::shared_ptr<InternetConnectivityChecker> mInternetConnectivityChecker; // set once, under mInitMutex
    std::atomic<uint64_t> mNetworkValue{0};
    bool mInitialized = false; // guarded by mInitMutex
    std::atomic<bool> mInitComponentDone{false};
    std::atomic<bool> mUnregisterDeviceOnLogout{true};
    std::atomic<bool> mRevokeTokensOnLogout{true};
    std::atomic<bool> mNetworkAvailable{false};
    std::shared_ptr<ITaskManager> mTaskManager;
    std::shared_ptr<IAuthenticationManager> mAuthenticationManager;
    std::atomic<int64_t> mTimeOffset{0};
};

} // namespace network

#pragma once

#include "Services/Network/QuorelConnection.h"
#include "Services/Network/RestClient/WebSocketClient.h"
#include "Utilities/TaskRunner.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace network {

// The event-channel connection that runs in this process: one TLS websocket to the event service
// over the REST library's websocket callback client. It sends "User-Agent", "TrackingID" and
// "Authorization" with the upgrade, judges the server's chain by certificate pinning, pings with
// "network_check" after a silence (the websocket layer waits for the pong), hands binary events
// and server pings on, and turns the server's close code into the flags of the loss it reports.
//
// Always made shared. Handlers and the connect and send outcomes run on the client's network
// thread, the silence timer on its timer manager's thread; every one of them holds the connection
// only through a weak pointer. One object serves one websocket: once it was disconnected or
// closed it is not connected again.
class QuorelNetworkConnection : public IQuorelNetworkConnection,
                                public std::enable_shared_from_this<QuorelNetworkConnection> {
public:
    using Client = web::websockets::client::websocket_callback_client;
    using ClientConfig = web::websockets::client::websocket_client_config;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    struct Options {
        // Null: a timer manager of the connection's own (with its own thread).
        std::shared_ptr<ITimerManager> timerManager;
        int64_t incomingPingTimeoutMs = 22500;
        int32_t serverPongTimeoutMs = 5000;
        // How long disconnect() waits for the server to confirm the close.
        int64_t disconnectWaitMs = 4000;
        // Makes the websocket client from its configuration; the REST library's client unless set.
        std::function<std::shared_ptr<Client>(ClientConfig)> clientFactory;
    };

    QuorelNetworkConnection(const std::string& name, const std::shared_ptr<IQuorelNetworkConnectionCallback>& callback);
    QuorelNetworkConnection(const std::string& name, const std::shared_ptr<IQuorelNetworkConnectionCallback>& callback,
                            Options options);
    ~QuorelNetworkConnection() override;
    QuorelNetworkConnection(const QuorelNetworkConnection&) = delete;
    QuorelNetworkConnection& operator=(const QuorelNetworkConnection&) = delete;

    int32_t initialize() override { return 0; }
    void connectToQuorel(const std::u16string& url, const dovra::encrypted_dovra_string& bearerToken,
                         const std::u16string& proxyAddress, const std::u16string& proxyUser,
                         const dovra::encrypted_dovra_string& proxyPassword, const std::u16string& userAgent,
                         bool itClientTracking, int64_t connectStartTime, bool timeoutServerPings) override;
    void pingQuorel() override;
    void pongQuorel() override;
    // Sends close 1000 "Normal" and waits up to the disconnect wait for the server's confirmation.
    // Must not be called on the client's network thread (it would wait the whole time).
    void disconnect() override;
    // Empties the listener; the socket stays open until the object goes.
    void terminate() override;
    void sendMessage(const std::u16string& message) override;

    virtual void addConnectionHeaders(Headers& headers, const dovra::encrypted_dovra_string& bearerToken,
                                      const std::u16string& userAgent, bool itClientTracking);
    // A text frame of the UTF-8 form of `text`, zero units included; throws std::invalid_argument for
    // a text with no UTF-8 form (an unpaired surrogate).
    virtual web::websockets::client::websocket_outgoing_message createOutgoingMessage(const std::u16string& text);

    // A keep-alive ping is out and no frame has arrived since.
    bool isWaitingForPong() const { return mWaitingForPong.load(); }

private:
    struct ConnectAttempt;

    std::function<bool(const web::http::client::certificate_info&)>
    createCertValidationFunc(const std::shared_ptr<QuorelResponse>& response);
    void onConnectResult(const std::shared_ptr<ConnectAttempt>& attempt, std::error_code error);
    void reportConnectFailure(const std::shared_ptr<ConnectAttempt>& attempt, int32_t errorCode,
                              const std::string& text, int32_t httpStatusCode);
    void onPongTimeout(const std::string& payload, const std::u16string& url, int64_t connectStartTime,
                       const std::shared_ptr<IQuorelNetworkConnectionCallback>& listener);
    void handleIncomingQuorelEvent(web::websockets::client::websocket_message_type kind, const std::string& payload);
    void onClosed(uint16_t status, const std::string& reason, const std::u16string& url, int64_t connectStartTime);
    void restartIncomingPingTimer();
    void _pingOrPongQuorel(const std::string& kind, web::websockets::client::websocket_outgoing_message message);
    std::shared_ptr<IQuorelNetworkConnectionCallback> listener() const;
    std::shared_ptr<Client> client() const;
    std::u16string clientUrl() const;

    const std::string mName;
    bool mTimeoutServerPings = false;
    std::shared_ptr<ITimerManager> mTimerManager;
    TimerHandle mIncomingPingTimer;
    // The silence timer's pings, handed from the timer's thread to the pool.
    const std::shared_ptr<dovra::task::owned_tasks> mPingHandOff = std::make_shared<dovra::task::owned_tasks>();
    const int64_t mIncomingPingTimeoutMs;
    const int32_t mServerPongTimeoutMs;
    const int64_t mDisconnectWaitMs;
    std::function<std::shared_ptr<Client>(ClientConfig)> mClientFactory;
    std::atomic<bool> mWaitingForPong{false};
    mutable std::mutex mMutex;
    std::weak_ptr<IQuorelNetworkConnectionCallback> mCallback; // guarded by mMutex
    bool mDestroyed = false;
    std::atomic<bool> mDisconnecting{false};
    std::atomic<bool> mDisconnected{false};
    std::shared_ptr<Client> mWebSocketClient; // guarded by mMutex
    // The URL of the last connect: the client's URI for the losses reported from sends and close.
    std::u16string mUrl; // guarded by mMutex
};

} // namespace network

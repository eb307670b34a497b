#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/Network/QuorelConnection.h"
#include "Services/Network/RestClient/ProxyAuthenticator.h"
#include "Utilities/Overrideable.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

class WindowsWebSocketCertHelper;

namespace network {
// The event service's port for sockets made without options: 443 whatever the URL names. A slot
// so that tests of the program as it is wired can aim it at a loopback service.
extern dovra::overrideable<uint16_t()> quorelServicePort;
} // namespace network

namespace web::websockets::client {
class websocket_callback_client;
}

// The event channel's own websocket: a secure websocket to the event service, directly, through
// the environment's proxy when no proxy is named, or through the named one (CONNECT; Negotiate
// when a proxy user is given). The server chain is judged by certificate pinning on the live
// connection before the upgrade request is written. Every attempt ends in one of four handlers:
// open, message, close or fail. One network thread per socket; its handlers run there, and
// destroying the socket stops that thread: no handler runs afterwards.
class HalvoWinHttpWebSocket : public std::enable_shared_from_this<HalvoWinHttpWebSocket> {
public:
    using MessageHandler = std::function<void(const std::shared_ptr<network::QuorelMessage>&)>;
    using OpenHandler = std::function<void(const network::QuorelConnected&)>;
    using CloseHandler = std::function<void(int code, const std::u16string& reason, std::error_code error)>;
    using FailHandler = std::function<void(const network::QuorelResponse&)>;

    // Send kinds: 0 binary, 1 text, 2 binary after a Debug line of the state (pings).
    enum SendKind : int { Binary = 0, Text = 1, BinaryWithState = 2 };

    struct Options {
        // The service's port; the URL's own port is not used.
        uint16_t port = 443;
        // Resolving and opening the connection together.
        std::chrono::milliseconds openTimeout{5000};
        // The TLS handshake and the upgrade answer, once the connection is open.
        std::chrono::milliseconds upgradeTimeout{22500};
        websocketpp::http::proxy::SecurityContextFactory securityContexts = platform::makeNegotiateContext;
    };

    explicit HalvoWinHttpWebSocket(std::string name);
    HalvoWinHttpWebSocket(std::string name, Options options);
    ~HalvoWinHttpWebSocket();
    HalvoWinHttpWebSocket(const HalvoWinHttpWebSocket&) = delete;
    HalvoWinHttpWebSocket& operator=(const HalvoWinHttpWebSocket&) = delete;

    void setMessageHandler(MessageHandler handler);
    void setOpenHandler(OpenHandler handler);
    void setCloseHandler(CloseHandler handler);
    void setFailHandler(FailHandler handler);

    // Failures arrive through the fail handler (or, for a lost transport, the close handler).
    void connect(const std::u16string& url, const dovra::encrypted_dovra_string& bearerToken,
                 const std::u16string& proxyAddress, const std::u16string& proxyUser,
                 const dovra::encrypted_dovra_string& proxyPassword, const std::u16string& userAgent,
                 bool trackingFlag, int64_t connectStartMs);
    // The whole text goes out as UTF-8, zero units included. A text with no UTF-8 form (an
    // unpaired surrogate) is refused with an Error line and nothing is sent; other failures arrive
    // through the close handler (1006).
    void send(const std::u16string& text, int kind);
    // The close arrives through the close handler: 1006 "Socket closed".
    void close();
    std::string getUrl() const;

private:
    struct Target;
    void report(const std::string& text, int32_t platformError, int32_t httpStatus);
    void deliverFailure(const network::QuorelResponse& response);
    void deliverClose(int code, const std::u16string& reason);
    bool checkConnection(void* ssl);
    void onConnectFinished(std::error_code error);
    void onSocketClosed(uint16_t status, const std::string& reason, std::error_code error);
    void onFrame(int kind, const std::string& payload);
    std::string prefix() const;

    const std::string mName;
    const Options mOptions;
    std::shared_ptr<WindowsWebSocketCertHelper> mCertHelper;

    mutable std::mutex mStateLock;
    // Guarded by mStateLock.
    std::string mUrl;
    std::string mHost;
    std::string mPathAndQuery;
    std::u16string mProxyAddress;
    int64_t mConnectStartMs = 0;
    MessageHandler mOnMessage;
    OpenHandler mOnOpen;
    CloseHandler mOnClose;
    FailHandler mOnFail;
    std::shared_ptr<web::websockets::client::websocket_callback_client> mClient;

    std::atomic<bool> mBeingDestroyed{false};
    std::atomic<bool> mOpen{false};
    std::atomic<bool> mFinalEventDelivered{false};
    std::atomic<bool> mCloseRequested{false};
    std::atomic<bool> mUnpinned{false};
};

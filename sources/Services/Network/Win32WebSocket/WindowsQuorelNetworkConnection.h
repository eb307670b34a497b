#pragma once

#include "Services/Network/QuorelConnection.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class HalvoWinHttpWebSocket;

namespace network {

// The event channel's native connection: one HalvoWinHttpWebSocket per connect, whose open,
// message, close and fail handlers become reports to the manager's callback; keeps itself alive
// with its own ping ("livenesscheck", every 22500 ms after the last frame) and reports a missed
// answer (5000 ms) as a loss with status 4500; maps close codes to the loss flags; sends messages;
// signs out. Reports run on the socket's network thread or the timer thread and hold the callback
// only for the call.
class WindowsQuorelNetworkConnection : public IQuorelNetworkConnection,
                                       public std::enable_shared_from_this<WindowsQuorelNetworkConnection> {
public:
    using SocketFactory = std::function<std::shared_ptr<HalvoWinHttpWebSocket>(const std::string& name)>;

    // Makes its own TimerManager and real sockets.
    WindowsQuorelNetworkConnection(const std::string& name,
                                   const std::shared_ptr<IQuorelNetworkConnectionCallback>& callback);
    // For tests: the timer manager and the socket maker to use.
    WindowsQuorelNetworkConnection(const std::string& name,
                                   const std::shared_ptr<IQuorelNetworkConnectionCallback>& callback,
                                   std::shared_ptr<ITimerManager> timers, SocketFactory makeSocket);
    ~WindowsQuorelNetworkConnection() override;
    WindowsQuorelNetworkConnection(const WindowsQuorelNetworkConnection&) = delete;
    WindowsQuorelNetworkConnection& operator=(const WindowsQuorelNetworkConnection&) = delete;

    int32_t initialize() override;
    void connectToQuorel(const std::u16string& url, const dovra::encrypted_dovra_string& bearerToken,
                         const std::u16string& proxyAddress, const std::u16string& proxyUser,
                         const dovra::encrypted_dovra_string& proxyPassword, const std::u16string& userAgent,
                         bool itClientTracking, int64_t connectStartTime, bool timeoutServerPings) override;
    void pingQuorel() override;
    void pongQuorel() override;
    void disconnect() override;
    void terminate() override;
    void sendMessage(const std::u16string& message) override;

    static constexpr int64_t kPingIntervalMs = 22500;
    static constexpr int64_t kPongTimeoutMs = 5000;
    static constexpr int32_t kMissedPongStatus = 4500;

    // The ping's text for `pingId`: {"id":…,"type":"ping","message":"livenesscheck"}.
    static std::string buildPingMessage(const std::string& pingId);

private:
    void handleOpen(const QuorelConnected& details);
    void handleMessage(const std::shared_ptr<QuorelMessage>& message);
    void handleClose(int code, const std::u16string& reason, const std::u16string& url, int64_t connectStart);
    void handleSignOutClose(const std::u16string& reason, std::error_code error, const std::string& url);
    void schedulePingTimer();
    void schedulePongCheckTimer();
    void onPongCheck();
    std::shared_ptr<IQuorelNetworkConnectionCallback> lockCallback();
    std::shared_ptr<HalvoWinHttpWebSocket> socket();
    void reportFailure(const QuorelResponse& response);
    void reportLost(const QuorelDisconnectReason& reason);

    const std::string mName;
    const std::shared_ptr<ITimerManager> mTimerManager;
    const SocketFactory mMakeSocket;

    std::mutex mTimerMutex;
    TimerHandle mPingTimer;      // guarded by mTimerMutex
    TimerHandle mPongCheckTimer; // guarded by mTimerMutex

    // Guards the callback reference, the socket, the URL and the ping id.
    std::mutex mMutex;
    std::weak_ptr<IQuorelNetworkConnectionCallback> mCallback;
    std::u16string mUrl;
    std::u16string mLastPingId;
    std::shared_ptr<HalvoWinHttpWebSocket> mWebSocket;

    std::atomic<bool> mDestroyed{false};
    std::atomic<bool> mSocketClosed{false};
    std::atomic<bool> mAwaitingPong{false};
    const int64_t mPingInterval = kPingIntervalMs;
    const int64_t mPongTimeout = kPongTimeoutMs;
};

} // namespace network

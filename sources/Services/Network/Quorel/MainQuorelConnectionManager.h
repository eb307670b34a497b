#pragma once

#include "Services/Network/Quorel/BaseQuorelConnectionManager.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace network {

class QuorelTimeSynchronizer;

// The hub's own event channel ("MainConnection") and the only concrete connection manager: it has
// the hub register the device again before every reconnect and after each token refresh (and when
// the back-off has gone past its fourth phase or a registration failed), connects to the
// registration's event-channel URL as the catalogue's host lookup gives it, keeps the connection
// when nobody holds it, stops retrying after a pinning failure, follows the restricted-network
// flag of each connection and hands the server's time to its time synchroniser.
//
// Made shared, with the base's arguments; callable from any thread. It takes no lock of its own:
// the registration's answer reaches it only through its weak self.
class MainQuorelConnectionManager : public BaseQuorelConnectionManager {
public:
    MainQuorelConnectionManager(std::string name, dovra::handle<ICoreFramework> core,
                                std::weak_ptr<IQuorelNetwork> network,
                                std::shared_ptr<IAuthenticationManager> authenticationManager,
                                std::shared_ptr<ProxyManager> proxyManager,
                                std::shared_ptr<IMicroServices> microServices,
                                QuorelConnectionEventFunction connectionEventFunction,
                                QuorelEventArrivedFunction eventArrivedFunction, std::u16string url,
                                std::vector<int32_t> phases,
                                std::shared_ptr<pplx::scheduler_interface> scheduler = nullptr);
    ~MainQuorelConnectionManager() override;

    // To the time synchroniser, on the calling thread.
    void onServerTime(const std::string& serverTime) override;

protected:
    void registerAndContinue(std::function<void()> onRegistered) override;
    void reconnectWebSocket() override;
    // Client mode 2.
    bool isRestOnlyMode() override;
    // False, with an assertion report, in client mode 1 (this system's).
    bool canDisconnectWhenUnused() override;
    // The catalogue's event-channel URL (type 1, the registration's "webSocketUrl") through its
    // host lookup.
    std::u16string getConnectionBaseUrl() override;
    void onConnectionLostHook(const QuorelDisconnectReason& reason) override;
    // A pinning failure is not retried.
    void adjustFailureReason(QuorelDisconnectReason& reason, const QuorelResponse& response) override;
    void onConnectionObjectCreated(std::shared_ptr<IQuorelNetworkConnection> connection) override;
    // Registers when the back-off is past phase 3 or the last registration failed.
    bool reRegisterIfRequired(std::function<void()> onRegistered) override;
    void onDisconnectFlagsHook(NetworkEventArgs& flags, const QuorelDisconnectReason& reason) override;
    void onConnectedHook() override;
    void onConnectedDetails(const QuorelConnected& details) override;

private:
    // On success clears the registration error and runs `onRegistered`; when an attempt of the
    // registration's own already runs, runs `onRegistered` too; on failure reports a lost
    // connection with the registration error set. Nothing when the hub is gone.
    void registerToKelvo(const std::function<void()>& onRegistered);
    int32_t clientMode();

    std::atomic<bool> mRestrictedNetwork{false};
    std::shared_ptr<QuorelTimeSynchronizer> mTimeSynchronizer;
};

} // namespace network

#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/Network/NetworkEventArgs.h"
#include "Utilities/Guid.h"
#include "Utilities/Handle.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ICoreFramework;

namespace network {

class IAuthenticationManager;
class IMicroServices;
class NetworkManager;
class ProxyManager;
struct QuorelEvent;

// Why an event-channel connection went away; all empty, false and zero when nothing caused it.
struct QuorelDisconnectReason {
    std::u16string quorelUrl;
    bool avoidReconnect = false;
    bool maintenanceShutdown = false;
    bool authError = false;
    bool kelvoError = false;
    bool serviceGone = false;
    bool serverError = false;
    int32_t closeStatus = 0;
    int64_t connectStartTime = 0;
};

// What the connection reports when it came up.
struct QuorelConnected {
    std::u16string quorelUrl;
    // The server's date text; may be empty.
    std::u16string date;
    int32_t certificateError = 0;
    // The chain was accepted as an unpinned, intercepting one.
    bool mitmCertificate = false;
    bool restrictedNetwork = false;
};

// Why a connect attempt failed.
struct QuorelResponse {
    int32_t errorCode = 0;
    // The explanation.
    std::u16string value;
    std::u16string certificateDetails;
    std::u16string quorelUrl;
    // The proxy the attempt used.
    std::u16string proxyUrl;
    bool certPinningFailed = false;
    int32_t httpStatusCode = 0;
    // Wall-clock milliseconds.
    int64_t connectStartTime = 0;
    // -1 when no certificate check ran.
    int32_t certificateError = -1;
    bool mitmCertificate = false;
};

// One message as the connection received it.
struct QuorelMessage {
    // UTF-8 text of one JSON document.
    std::string message;
    int64_t receivedAt = 0;
};

// A state change of one physical event-channel connection.
struct QuorelConnectionEvent {
    enum Type : int32_t { Connecting = 0, Connected = 1, Disconnected = 2, CertsRejected = 3 };
    int32_t type = Connecting;
    // Filled for Disconnected when a loss or failure caused it.
    QuorelDisconnectReason reason;
};

// (manager id, event, flags: 1 connected, 2 maintenance shutdown, 4 registration or close-status
// failure)
using QuorelConnectionEventFunction =
    std::function<void(const dovra::guid&, const QuorelConnectionEvent&, const NetworkEventArgs&)>;
// (manager id, the arrived event)
using QuorelEventArrivedFunction = std::function<void(const dovra::guid&, const std::shared_ptr<QuorelEvent>&)>;

// What a connection tells its manager. A connection holds it through a callback proxy, never
// directly, and calls it from its own threads.
class IQuorelNetworkConnectionCallback {
public:
    virtual ~IQuorelNetworkConnectionCallback() = default;
    virtual void onQuorelConnectionLost(const QuorelDisconnectReason& reason) = 0;
    virtual void onQuorelConnected(const QuorelConnected& details) = 0;
    virtual void onFailedToCreateConnection(const QuorelResponse& response) = 0;
    virtual void onQuorelEventArrived(const std::shared_ptr<QuorelMessage>& message) = 0;
    // The payload of a server ping, or the server's date.
    virtual void onServerTime(const std::string& serverTime) = 0;
};

// One websocket connection to the event service. Always made shared.
class IQuorelNetworkConnection {
public:
    virtual ~IQuorelNetworkConnection() = default;
    // 0 when the connection is usable.
    virtual int32_t initialize() = 0;
    // Starts one asynchronous connect; the outcome arrives through the callbacks.
    virtual void connectToQuorel(const std::u16string& url, const dovra::encrypted_dovra_string& bearerToken,
                                 const std::u16string& proxyAddress, const std::u16string& proxyUser,
                                 const dovra::encrypted_dovra_string& proxyPassword, const std::u16string& userAgent,
                                 bool itClientTracking, int64_t connectStartTime, bool timeoutServerPings) = 0;
    virtual void pingQuorel() = 0;
    virtual void pongQuorel() = 0;
    // Graceful close; a loss callback follows.
    virtual void disconnect() = 0;
    // For good; the manager detaches its callbacks first.
    virtual void terminate() = 0;
    virtual void sendMessage(const std::u16string& message) = 0;
};

// What the event-channel connection managers may ask of the network hub.
class IQuorelNetwork {
public:
    virtual ~IQuorelNetwork() = default;
    // Registers the device again; the completion gets the registration's code.
    virtual void reRegisterKelvo(std::function<void(int)> completion) = 0;
    // False when the network came back at or before `timeMs` (wall clock).
    virtual bool isRequestTimeValid(int64_t timeMs) = 0;
    virtual void setTimeOffset(int64_t offset) = 0;
    // Tokens are valid and the device registration succeeded.
    virtual bool isQuorelReady() = 0;
};

class RestrictedNetworkSupervisor;

// One logical event-channel connection as the hub holds it.
class IQuorelConnectionManager {
public:
    virtual ~IQuorelConnectionManager() = default;
    virtual void initialQuorelConnect() = 0;
    // Takes one reference; connects when allowed (at once with `forceConnection`).
    virtual void obtainQuorelConnection(const std::string& label, bool forceConnection, bool userAction) = 0;
    // Gives one reference back.
    virtual void releaseQuorelConnection(const std::string& label, bool userAction) = 0;
    virtual void shutdown(int64_t timeoutMs) = 0;
    virtual void onNetworkEvent(NetworkEventArgs event) = 0;
    virtual void onPowerEvent(int event) = 0;
    virtual void signOut(int64_t timeoutMs) = 0;
    virtual void sendMessage(const std::u16string& message) = 0;
    virtual int getReconnectPhase() = 0;
    // True when ready to sleep now; else false, and `onSafeToSuspend` runs once it is.
    virtual bool prepareForSuspension(std::function<void(bool)> onSafeToSuspend) = 0;
    // False when the connection has been up since a time not later than `timeMs`.
    virtual bool wasDisconnectedAt(int64_t timeMs) = 0;
    // Wall-clock time of the last Connected event; 0 after any other event.
    virtual int64_t getConnectedSince() = 0;
    virtual bool useInProcessConnection() = 0;
    virtual dovra::guid getId() const = 0;
    // The connect URL, made afresh.
    virtual std::u16string getConnectionUrl() = 0;
    virtual std::shared_ptr<RestrictedNetworkSupervisor> getRestrictedNetworkSupervisor() = 0;
    // The URL the manager was made with; nothing reads it to connect.
    virtual std::u16string getUrl() const = 0;
};

// Main: may open a new physical connection. Shared: meant to join one that exists.
enum class QuorelConnectionManagerType : int32_t { Main = 0, Shared = 1 };

// What a connection manager is made from.
struct QuorelConnectionManagerArgs {
    std::string name;
    dovra::handle<ICoreFramework> core;
    std::weak_ptr<IQuorelNetwork> network;
    std::shared_ptr<IAuthenticationManager> authenticationManager;
    std::shared_ptr<ProxyManager> proxyManager;
    std::shared_ptr<IMicroServices> microServices;
    QuorelConnectionEventFunction onConnectionEvent;
    QuorelEventArrivedFunction onEventArrived;
    std::u16string url;
    // Reconnection back-off phases in seconds.
    std::vector<int32_t> reconnectPhases;
};

// The reference through which the hub and the other users address one connection manager.
// Destroying it gives the reference back to the hub.
class IQuorelConnectionHandle {
public:
    virtual ~IQuorelConnectionHandle() = default;
    // Obtains the manager's connection.
    virtual void connect() = 0;
    virtual void sendMessage(const std::u16string& message) = 0;
    // The manager's id: the same for every handle of one manager.
    virtual dovra::guid getId() const = 0;
};

// One client's logical connection over a shared physical one. The last handle of a physical
// connection to go signs that connection out. Every operation does nothing once the hub is gone.
class QuorelConnectionHandle : public IQuorelConnectionHandle {
public:
    QuorelConnectionHandle(std::weak_ptr<NetworkManager> manager, dovra::guid proxyId, dovra::guid handleId);
    ~QuorelConnectionHandle() override;
    QuorelConnectionHandle(const QuorelConnectionHandle&) = delete;
    QuorelConnectionHandle& operator=(const QuorelConnectionHandle&) = delete;

    void connect() override;
    void sendMessage(const std::u16string& message) override;
    // The same, from UTF-8.
    void sendMessage(const std::string& text);
    // The physical connection's (proxy) id.
    dovra::guid getId() const override { return mProxyId; }
    dovra::guid handleId() const { return mHandleId; }
    std::shared_ptr<IQuorelConnectionManager> getConnectionManager() const;

private:
    const std::weak_ptr<NetworkManager> mManager;
    const dovra::guid mProxyId;
    const dovra::guid mHandleId;
};

} // namespace network

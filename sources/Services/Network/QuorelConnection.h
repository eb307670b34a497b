#pragma once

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

// A state change of one physical event-channel connection.
struct QuorelConnectionEvent {
    enum State : int32_t { Connecting = 0, Connected = 1, Lost = 2, CertificatesRejected = 3 };
    int32_t state = Connecting;
    std::string details;
    QuorelDisconnectReason reason;
};

// (proxy id, event, network event passed along)
using QuorelConnectionEventFunction =
    std::function<void(const dovra::guid&, const QuorelConnectionEvent&, NetworkEventArgs)>;
// (proxy id, the arrived event)
using QuorelEventArrivedFunction = std::function<void(const dovra::guid&, std::shared_ptr<QuorelEvent>)>;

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

// One physical event-channel connection. The manager reports its state changes and arriving
// events through the callbacks it was made with, on its own threads.
class IQuorelConnectionManager {
public:
    virtual ~IQuorelConnectionManager() = default;
    virtual void initialQuorelConnect() = 0;
    // Connects when not connected.
    virtual void obtainQuorelConnection(const std::string& reason, int32_t first, int32_t second) = 0;
    virtual void signOut(uint64_t timeoutMs) = 0;
    virtual void shutdown(uint64_t timeoutMs) = 0;
    // Sends over the current network connection.
    virtual void sendMessage(const std::string& text) = 0;
    // False when the connection has been up since a time not later than `timeMs`.
    virtual bool canConnect(int64_t timeMs) = 0;
    // Wall-clock time of the last "connected" event; 0 after any other event.
    virtual int64_t getConnectedSinceTime() = 0;
    virtual dovra::guid getId() const = 0;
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

// One client's logical connection over a shared physical one. The last handle of a physical
// connection to go signs that connection out. Every operation does nothing once the hub is gone.
class QuorelConnectionHandle {
public:
    QuorelConnectionHandle(std::weak_ptr<NetworkManager> manager, dovra::guid proxyId, dovra::guid handleId);
    ~QuorelConnectionHandle();
    QuorelConnectionHandle(const QuorelConnectionHandle&) = delete;
    QuorelConnectionHandle& operator=(const QuorelConnectionHandle&) = delete;

    void connect();
    void sendMessage(const std::string& text);
    // The physical connection's (proxy) id.
    dovra::guid getId() const { return mProxyId; }
    dovra::guid handleId() const { return mHandleId; }
    std::shared_ptr<IQuorelConnectionManager> getConnectionManager() const;

private:
    const std::weak_ptr<NetworkManager> mManager;
    const dovra::guid mProxyId;
    const dovra::guid mHandleId;
};

} // namespace network

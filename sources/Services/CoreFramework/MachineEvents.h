#pragma once

#include "Services/Network/NetworkEventArgs.h"
#include "platform/network_monitor.h"
#include "platform/sleep_monitor.h"

#include <functional>
#include <memory>

namespace network {
class INetworkManager;
}

// The machine's network changes and its sleep and resume, handed to the core's network hub, which
// passes them on to the token refresh and the event channel. The core makes and starts it right
// after its hub; the core's shutdown and destruction stop it.
//
// Threads: each source calls the hub on a thread of its own. start and stop run on the core's
// thread; once stop returns no call into the hub runs or starts.
class MachineEvents {
public:
    struct Sources {
        std::function<std::unique_ptr<platform::NetworkMonitor>()> network;
        std::function<std::unique_ptr<platform::SleepMonitor>()> sleep;

        // rtnetlink and logind.
        static Sources defaults();
    };

    MachineEvents(std::weak_ptr<network::INetworkManager> hub, Sources sources = Sources::defaults());
    ~MachineEvents();
    MachineEvents(const MachineEvents&) = delete;
    MachineEvents& operator=(const MachineEvents&) = delete;

    // Starts both sources. A source the machine lacks (no netlink permission, no system bus) is
    // left out with one log line; nothing else changes.
    void start();
    void stop();

    // 1 "NetworkLost", 2 "NetworkRestored", 23 "NetworkRouteChanged", 24 "NotifyAddrChange".
    static NetworkEventArgs eventOf(platform::NetworkChange change);

private:
    void deliver(const std::function<void(network::INetworkManager&)>& call);

    const std::weak_ptr<network::INetworkManager> mHub;
    const Sources mSources;
    std::unique_ptr<platform::NetworkMonitor> mNetwork;
    std::unique_ptr<platform::SleepMonitor> mSleep;
};

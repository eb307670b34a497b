/*
 * Turns network and sleep reports from two sources into calls on the network hub. Each source is
 * given a callback that goes through deliver, which locks the weakly held hub for the length of
 * one call and drops the event once the hub is gone. The sources are independent: one that is
 * absent or fails to start is left out and the other still runs.
 */
#include "Services/CoreFramework/MachineEvents.h"

#include "Services/Network/INetworkManager.h"
#include "Utilities/RootLogger.h"

#include <cstring>
#include <exception>

MachineEvents::Sources MachineEvents::Sources::defaults()
{
    return {[] { return platform::createNetworkMonitor(); }, [] { return platform::createSleepMonitor(); }};
}

MachineEvents::MachineEvents(std::weak_ptr<network::INetworkManager> hub, Sources sources)
    : mHub(std::move(hub)), mSources(std::move(sources))
{
}

MachineEvents::~MachineEvents()
{
    // The callbacks hold a plain pointer to this object, so both sources are stopped before its
    // members are destroyed.
    stop();
}

NetworkEventArgs MachineEvents::eventOf(platform::NetworkChange change)
{
    switch (change) {
    case platform::NetworkChange::Lost:
        return NetworkEventArgs::NetworkLost;
    case platform::NetworkChange::Restored:
        return NetworkEventArgs::NetworkRestored;
    case platform::NetworkChange::RouteChanged:
        return NetworkEventArgs::NetworkRouteChanged;
    case platform::NetworkChange::AddressChanged:
        // Shares the return below the switch, which also answers for a value outside the
        // enumeration.
        break;
    }
    return NetworkEventArgs::NotifyAddrChange;
}

void MachineEvents::start()
{
    // One source held is enough to make a further call do nothing. stop keeps both pointers, so
    // this also holds after a stop.
    if (mNetwork || mSleep) {
        return;
    }
    mNetwork = mSources.network ? mSources.network() : nullptr;
    if (mNetwork) {
        const int error = mNetwork->start([this](platform::NetworkChange change) {
            const NetworkEventArgs event = eventOf(change);
            deliver([event](network::INetworkManager& hub) { hub.onNetworkEvent(event); });
        });
        if (error != 0) {
            DOVRA_LOG_WARN(std::string("Network changes are not watched: ") + std::strerror(error));
            // Dropping the failed source means stop will not touch it.
            mNetwork.reset();
        }
    }
    mSleep = mSources.sleep ? mSources.sleep() : nullptr;
    if (mSleep) {
        const int error = mSleep->start([this](int event) {
            // Only the log text is chosen here: any value but kAboutToSleep is logged as a resume,
            // while the hub gets the number unchanged.
            DOVRA_LOG_INFO(event == platform::SleepMonitor::kAboutToSleep ? "The machine is about to sleep"
                                                                         : "The machine resumed from sleep");
            deliver([event](network::INetworkManager& hub) { hub.onPowerEvent(event); });
        });
        if (error != 0) {
            // Containers and minimal systems run without a system bus or logind.
            DOVRA_LOG_INFO(std::string("Sleep and resume are not watched: ") + std::strerror(error));
            mSleep.reset();
        }
    }
}

void MachineEvents::stop()
{
    if (mNetwork) {
        mNetwork->stop();
    }
    if (mSleep) {
        mSleep->stop();
    }
}

void MachineEvents::deliver(const std::function<void(network::INetworkManager&)>& call)
{
    const auto hub = mHub.lock();
    if (!hub) {
        return;
    }
    // The sources' threads must not end by an exception: a hub whose core is going away may
    // throw from its handles.
    try {
        call(*hub);
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("Exception while handling a machine event: ") + error.what());
    } catch (...) {
        DOVRA_LOG_ERROR("Unknown exception while handling a machine event");
    }
}

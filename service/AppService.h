#pragma once

#include "platform/service_manager.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ICoreFramework;

namespace service {

// The running service: the dispatcher runs ServiceMain on a thread of its own, which starts the
// accessories core (the core framework with its accessories manager, which loads the device
// plug-in) and keeps it until the stop control comes. Status reports follow the service through
// START_PENDING, RUNNING, STOP_PENDING and STOPPED.
//
// Threads: ServiceMain runs on the dispatcher's service thread, serviceCtrlHandler on the
// dispatcher's own thread. The status record is shared by both under mStatusMutex; the stop event
// is the only other signal between them.
class AppService {
public:
    using CoreMaker = std::function<std::shared_ptr<ICoreFramework>()>;

    // The core framework as the programs make it: with the accessories manager's factory set, so
    // that its first request loads the device plug-in.
    static std::shared_ptr<ICoreFramework> makeCore();

    AppService(std::shared_ptr<platform::ServiceHost> host, CoreMaker coreMaker, std::string dataFolder);
    ~AppService();

    // Blocks in the dispatcher until ServiceMain has returned. 0 then, -1 when the process was not
    // started by the service manager.
    int ServiceEntry();
    void ServiceMain();
    void serviceCtrlHandler(uint32_t control);

    platform::ServiceStatus status() const;

    // How long ServiceMain lingers after the handler could not be registered.
    static constexpr std::chrono::milliseconds kRegistrationFailureDelay{200};
    void setRegistrationFailureDelay(std::chrono::milliseconds delay) { mRegistrationFailureDelay = delay; }
    // What releasing the core passes to its shutdown.
    static constexpr int64_t kShutdownTimeoutMs = 500;
    // How long releasing the core waits for background work that may still hold it; requests in
    // flight were cancelled by the shutdown, so this only guards a hang.
    static constexpr std::chrono::seconds kCoreEndLimit{10};

private:
    void startServiceCore();
    void setRunAsServiceSetting();
    // Shuts the core down, drops it and waits until it has ended.
    void releaseCore();
    // Writes the record and reports it, logging the outcome under `name`. Call with mStatusMutex held.
    void reportLocked(platform::ServiceState state, uint32_t controlsAccepted, uint32_t exitCode,
                      uint32_t checkPoint, const char* name);

    std::shared_ptr<platform::ServiceHost> mHost;
    CoreMaker mCoreMaker;
    std::chrono::milliseconds mRegistrationFailureDelay = kRegistrationFailureDelay;
    std::string mDataFolder;

    mutable std::mutex mStatusMutex;
    platform::ServiceStatus mStatus; // guarded by mStatusMutex

    // The stop event: manual reset, set by the handler, waited for by ServiceMain.
    std::mutex mStopMutex;
    std::condition_variable mStopEvent;
    bool mStopSignalled = false; // guarded by mStopMutex

    std::shared_ptr<ICoreFramework> mCore; // the service thread only
};

} // namespace service

#include "AppService.h"

#include "ServiceIdentity.h"

#include "Accessories/AccessoriesManager/AccessoriesManager.h"
#include "Services/Adapters/TarskAdapter/TarskAdapter.h"
#include "Services/Adapters/TovikAdapter/TovikAdapter.h"
#include "Services/CoreFramework/CoreFramework.h"
#include "Utilities/RootLogger.h"
#include "Utilities/TaskRunner.h"

#include <chrono>
#include <thread>

namespace service {

using platform::ServiceState;

std::shared_ptr<ICoreFramework> AppService::makeCore()
{
    auto core = std::make_shared<CoreFramework>();
    // Without the factory the core has no accessories manager, and no plug-in would load. The cloud
    // adapters are the window's: inventory reports and device-control events.
    core->setAccessoriesManagerFactory([](const std::shared_ptr<ICoreFramework>& owner) {
        return AccessoriesManager::create(owner, {&TarskAdapter::create, &TovikAdapter::make});
    });
    return core;
}

AppService::AppService(std::shared_ptr<platform::ServiceHost> host, CoreMaker coreMaker, std::string dataFolder)
    : mHost(std::move(host)), mCoreMaker(std::move(coreMaker)), mDataFolder(std::move(dataFolder))
{
}

AppService::~AppService() = default;

int AppService::ServiceEntry()
{
    const int error = mHost->runDispatcher([this] { ServiceMain(); });
    if (error == 0) {
        DOVRA_LOG_DEBUG("StartServiceCtrlDispatcher successfully.");
        return 0;
    }
    DOVRA_LOG_DEBUG("Failed to StartServiceCtrlDispatcher: " + std::to_string(error));
    return -1;
}

void AppService::reportLocked(ServiceState state, uint32_t controlsAccepted, uint32_t exitCode, uint32_t checkPoint,
                              const char* name)
{
    mStatus.currentState = state;
    mStatus.controlsAccepted = controlsAccepted;
    mStatus.win32ExitCode = exitCode;
    mStatus.checkPoint = checkPoint;
    if (mHost->reportStatus(mStatus)) {
        DOVRA_LOG_DEBUG(std::string("[Service Status] ") + name + ".");
    } else {
        DOVRA_LOG_DEBUG(std::string("Fail to set serivce stuats to ") + name + ".");
    }
}

platform::ServiceStatus AppService::status() const
{
    std::lock_guard lock(mStatusMutex);
    return mStatus;
}

void AppService::ServiceMain()
{
    DOVRA_LOG_DEBUG("Enter");
    if (!mHost->registerControlHandler([this](uint32_t control) { serviceCtrlHandler(control); })) {
        DOVRA_LOG_DEBUG("Fail to RegisterServiceCtrlHandler.");
        std::this_thread::sleep_for(mRegistrationFailureDelay);
        return;
    }
    DOVRA_LOG_DEBUG("RegisterServiceCtrlHandler successfully.");
    {
        std::lock_guard lock(mStatusMutex);
        reportLocked(ServiceState::StartPending, 0, 0, 0, "SERVICE_START_PENDING");
    }
    {
        std::lock_guard lock(mStopMutex);
        mStopSignalled = false;
    }
    {
        std::lock_guard lock(mStatusMutex);
        reportLocked(ServiceState::Running, platform::kServiceAcceptStop, 0, 0, "SERVICE_RUNNING");
    }
    // A stop that comes while the core is made is kept in the event and honoured below.
    startServiceCore();
    setRunAsServiceSetting();
    {
        std::unique_lock lock(mStopMutex);
        mStopEvent.wait(lock, [this] { return mStopSignalled; });
    }
    // The core is shut down before STOPPED goes out: once it has, the system may end the process.
    releaseCore();
    std::lock_guard lock(mStatusMutex);
    reportLocked(ServiceState::Stopped, 0, 0, 3, "SERVICE_STOPPED");
}

void AppService::serviceCtrlHandler(uint32_t control)
{
    if (control != platform::kServiceControlStop) {
        return;
    }
    DOVRA_LOG_DEBUG("Receive SERVICE_CONTROL_STOP Event.");
    {
        std::lock_guard lock(mStatusMutex);
        if (mStatus.currentState != ServiceState::Running) {
            DOVRA_LOG_DEBUG("Service not running, Ignore SERVICE_CONTROL_STOP Event.");
            return;
        }
        reportLocked(ServiceState::StopPending, 0, 0, 4, "SERVICE_STOP_PENDING");
    }
    std::lock_guard lock(mStopMutex);
    mStopSignalled = true;
    mStopEvent.notify_all();
}

void AppService::startServiceCore()
{
    mCore = mCoreMaker ? mCoreMaker() : nullptr;
    if (mCore) {
        // A core that does not start (its stores failing, say) leaves the service running as it is.
        mCore->start(mDataFolder);
    }
}

void AppService::setRunAsServiceSetting()
{
    if (!mCore) {
        return;
    }
    mCore->setFeatureSettingLocal("toggleRunAsService", "true", true, {});
    // The first request makes the accessories manager, which loads the device plug-in; the core
    // keeps it.
    mCore->getAccessoriesManager();
}

void AppService::releaseCore()
{
    if (!mCore) {
        return;
    }
    mCore->shutdown(0, {}, kShutdownTimeoutMs);
    mCore.reset();
    // Background work that took its own reference to the core may now hold the last one, and the
    // core then comes down on that work's thread: the service reports itself stopped, and the
    // process ends, only after that.
    if (!dovra::task::waitForPoolWork(kCoreEndLimit)) {
        DOVRA_LOG_WARN("Background work still running after the core's release");
    }
}

} // namespace service

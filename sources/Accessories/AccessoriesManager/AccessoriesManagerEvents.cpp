// What reaches the accessories manager from the adapters and the core: inventory reports and
// refreshes, device arrivals and removals, the plug-in's log lines, sign-in and sign-out.

#include "Accessories/AccessoriesManager/AccessoriesManager.h"

#include "Accessories/AccessoriesManager/DeviceJsonCodec.h"
#include "Utilities/RootLogger.h"

#include <charconv>
#include <exception>

namespace {

std::string inventoryValue(const std::map<std::string, std::string>& map, const std::string& key)
{
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

// A refresh duration is a whole decimal number of seconds; anything else asks for no refresh.
bool readsAsSeconds(const std::string& text, long long& seconds)
{
    if (text.empty()) {
        return false;
    }
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, seconds);
    return error == std::errc() && rest == end;
}

} // namespace

// A key the decoder did not fill reads as empty: a replayed or hand-made report must not throw
// into the plug-in's thread or the sign-in timer.
void AccessoriesManager::reportInventory(const std::map<std::string, std::string>& headset,
                                         const std::map<std::string, std::string>& dock)
{
    const std::string status = inventoryValue(headset, "connectionStatus");
    if (status != "connected") {
        const std::string deviceId = inventoryValue(headset, "deviceId");
        if (!deviceId.empty()) {
            DOVRA_LOG_DEBUG("updateCache for camera");
            mCameraCache.remove(deviceId);
        }
    } else {
        DOVRA_LOG_DEBUG("updateCache for headset");
        mHeadsetCache.update(headset, dock);
        DOVRA_LOG_DEBUG("updateCache for camera");
        mCameraCache.update(headset, dock);
    }
    const auto devices = mDeviceManager;
    if (!devices) {
        return;
    }
    const std::string serial = inventoryValue(headset, "serial");
    devices->updateInventory(serial, headset, [](bool) {});
    std::vector<std::map<std::string, std::string>> inventories;
    devices->getInventoryList(inventories);
    if (inventories.empty() && status == "disconnected") {
        inventories.push_back(headset);
    }
    if (!mTarskAdapter) {
        return;
    }
    std::weak_ptr<AccessoriesManager> weakSelf = weak_from_this();
    mTarskAdapter->postInventory(inventories, [weakSelf, serial](const std::string& duration,
                                                                 const std::string& content, int) {
        // Runs on the adapter's completion thread, which must never see an exception.
        try {
            if (const auto self = weakSelf.lock()) {
                self->onInventoryRefresh(serial, duration, content);
            }
        } catch (const std::exception& e) {
            DOVRA_LOG_ERROR(std::string("inventory refresh dropped: ") + e.what());
        } catch (...) {
            DOVRA_LOG_ERROR("inventory refresh dropped");
        }
    });
}

void AccessoriesManager::onInventoryRefresh(const std::string& serial, const std::string& duration,
                                            const std::string& content)
{
    DOVRA_LOG_DEBUG("TARSK reponse: " + duration + " seconds to update");
    long long seconds = 0;
    if (!readsAsSeconds(duration, seconds) || seconds <= 0) {
        return;
    }
    device_json::encodePostRefresh(serial, duration, content, [this](const std::string& text) {
        sendJsonToPlugin(text);
    });
}

void AccessoriesManager::onDeviceAdded(const std::string&, int, int, const std::string&, const std::string&,
                                       const std::string&)
{
    DOVRA_LOG_ERROR("Noop");
}

void AccessoriesManager::onDeviceRemoved(const std::string&, int, int, const std::string&, const std::string&,
                                         const std::string&)
{
    DOVRA_LOG_ERROR("Noop");
}

// Space updates are not used by this program.
void AccessoriesManager::onTovikSpaceUpdated(const std::string&) {}

void AccessoriesManager::onTovikConfigChanged(const std::string& deviceUrl)
{
    if (!mAdvancedSettingsEnabled) {
        return;
    }
    device_json::encodePeripheralConfigurationChanged(deviceUrl,
                                                      [this](const std::string& text) { sendJsonToPlugin(text); });
}

void AccessoriesManager::log(const std::string& text, int type)
{
    accessories::writePluginLogLine(text, type);
}

// Sign-in and sign-out.

void AccessoriesManager::onUserLogin()
{
    DOVRA_LOG_DEBUG("enable tarsk");
    uint64_t generation = 0;
    {
        std::lock_guard lock(mLoginMutex);
        mLoginTimer.reset();
        generation = ++mLoginGeneration;
    }
    DOVRA_LOG_DEBUG("Postpone 500ms for getting kelvo ready");
    std::shared_ptr<ITimerManager> timers;
    try {
        timers = mCoreFramework.lock()->getTimerManager();
    } catch (const dovra::expired_reference_exception& e) {
        DOVRA_LOG_ERROR(std::string("core gone, reporting not enabled: ") + e.what());
        return;
    }
    if (!timers) {
        DOVRA_LOG_ERROR("no timer manager, reporting not enabled");
        return;
    }
    std::weak_ptr<AccessoriesManager> weakSelf = weak_from_this();
    // The delay gives the device registration with the cloud time to finish before inventories
    // are posted. A step whose sign-in was followed by a sign-out or another sign-in does nothing,
    // even when the cancel came too late to stop its timer.
    auto step = [weakSelf, generation] {
        const auto self = weakSelf.lock();
        if (!self || !self->isLoginGeneration(generation)) {
            return;
        }
        if (self->mDeviceManager) {
            self->mDeviceManager->notifyInventoryReady();
        }
        // Checked again under the lock the sign-out takes: the reporter is never ready after it.
        std::lock_guard lock(self->mLoginMutex);
        if (generation != self->mLoginGeneration) {
            return;
        }
        self->mLoginTimer.reset();
        if (self->mTarskAdapter) {
            self->mTarskAdapter->setReadyToPost(true);
        }
    };
    TimerHandle timer = timers->createOneShotTimer(mLoginReportDelay, std::move(step), DOVRA_SOURCE_LOCATION);
    std::lock_guard lock(mLoginMutex);
    if (generation == mLoginGeneration) {
        mLoginTimer = std::move(timer);
    }
}

bool AccessoriesManager::isLoginGeneration(uint64_t generation)
{
    std::lock_guard lock(mLoginMutex);
    return generation == mLoginGeneration;
}

void AccessoriesManager::onUserLoggingOut()
{
    DOVRA_LOG_DEBUG(" user logging out.");
    if (mDeviceManager) {
        mDeviceManager->notifyInventoryDisconnected();
    }
}

void AccessoriesManager::onUserLogout()
{
    DOVRA_LOG_DEBUG("disable tarsk");
    // A sign-in step still pending, or already fired on the timer thread, would make the reporter
    // ready after the user has gone: the new generation turns it away.
    {
        std::lock_guard lock(mLoginMutex);
        ++mLoginGeneration;
        mLoginTimer.reset();
        if (mTarskAdapter) {
            mTarskAdapter->setReadyToPost(false);
        }
    }
    if (mDeviceManager) {
        mDeviceManager->onUserLogout();
    }
}

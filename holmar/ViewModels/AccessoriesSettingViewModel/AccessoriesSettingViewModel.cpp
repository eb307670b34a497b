/*
 * Serves the accessory settings page: queries and commands go to the core's accessories manager,
 * and what comes back passes through settingConversion before the page sees it. The constructor
 * takes its handles from the framework. initialize must then run before the manager's events reach
 * the three handlers, which turn them into models for the listeners. Handles are locked at the
 * moment of use, so the view model keeps no core object alive between calls. Camera presets take
 * another path, as one text per accessory among the core's feature settings.
 */
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessoriesSettingViewModel.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Strings/IResourceLoader.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/AccessorySettingConversion.h"
#include "holmar/ViewModels/AccessoriesSettingViewModel/CameraPresets.h"
#include "holmar/ViewModels/AccessoriesHandle.h"
#include "holmar/ViewModels/ProcessWideInstance.h"

#include <utility>

namespace holmar::viewModels {

std::shared_ptr<IAccessoriesSettingViewModel> AccessoriesSettingViewModel::getInstance(
    const dovra::handle<IHolmarFramework>& framework)
{
    // The function-local static is constructed once, even under concurrent first calls, and later
    // calls hand their framework to that same holder.
    static ProcessWideInstance<AccessoriesSettingViewModel> instance;
    return instance.get(framework);
}

// Subscribing is left to initialize because shared_from_this cannot be used while the object is
// still being constructed. The local shared_ptr keeps the framework alive until the handles have
// been taken from it.
AccessoriesSettingViewModel::AccessoriesSettingViewModel(const dovra::handle<IHolmarFramework>& framework)
    : mFramework(framework)
{
    const std::shared_ptr<IHolmarFramework> holmar = mFramework.lock();
    mCoreFramework = holmar->getCoreFramework();
    mResourceLoader = holmar->getResourceLoader();
    // Reads mCoreFramework, so it has to follow that assignment. The temporary from lock() holds
    // the core alive until accessoriesHandle has returned.
    mAccessoriesManager = accessoriesHandle(*mCoreFramework.lock());
}

// Callers use the returned pointer within one expression or keep it in a local, which holds the
// manager alive for just that call. Storing it in a member would extend the manager's life to that
// of the view model.
std::shared_ptr<accessories::IAccessoriesManager> AccessoriesSettingViewModel::accessories() const
{
    return mAccessoriesManager.lock();
}

std::shared_ptr<IResourceLoader> AccessoriesSettingViewModel::texts() const
{
    return mResourceLoader.lock();
}

void AccessoriesSettingViewModel::initialize()
{
    // Held across the whole subscription, so a second thread waits and then finds the flag set.
    // Checking the flag without the lock could let both subscribe, and listeners would hear each
    // event twice.
    std::lock_guard lock(mInitializeMutex);
    if (mInitialized) {
        return;
    }
    DOVRA_LOG_DEBUG("AccessoriesSettingViewModel initializing ...");
    const auto manager = accessories();
    // Requires that a shared_ptr already owns this object; otherwise std::bad_weak_ptr is thrown.
    const auto self = shared_from_this();
    using Manager = accessories::IAccessoriesManager;
    manager->mSettingEvent->add(Manager::SettingDelegate::entry_from_member_function(
        self, &AccessoriesSettingViewModel::onAccessoriesSettingEvent));
    manager->mUpgradeStatusEvent->add(Manager::UpgradeStatusDelegate::entry_from_member_function(
        self, &AccessoriesSettingViewModel::onAccessoryUpgStatus));
    manager->mStopMediaStreamEvent->add(Manager::StopMediaStreamDelegate::entry_from_member_function(
        self, &AccessoriesSettingViewModel::onStopMediaStream));
    // Set last, so that a call which throws because the manager is gone leaves the flag false and
    // a later call can try again.
    mInitialized = true;
}

void AccessoriesSettingViewModel::resetAccessorySettings(const std::string& serial)
{
    accessories()->resetSetting(serial);
}

bool AccessoriesSettingViewModel::isBetaChannel(const std::string& serial)
{
    return accessories()->isBetaChannel(serial);
}

void AccessoriesSettingViewModel::setFirmwareChannel(const std::string& serial, bool beta)
{
    accessories()->switchUpgradeChannel(serial, beta);
}

bool AccessoriesSettingViewModel::isStableChannelOnly(const std::string& serial)
{
    return accessories()->checkManifestForDevice(serial);
}

std::string AccessoriesSettingViewModel::getUpgradeChannelSource(const std::string& serial)
{
    return accessories()->getUpgradeChannelSource(serial);
}

std::string AccessoriesSettingViewModel::getUpgradeChannel(const std::string& serial)
{
    return accessories()->getUpgradeChannel(serial);
}

void AccessoriesSettingViewModel::resetAccessorySettingList(const std::string& serial,
                                                            const std::vector<std::string>& names)
{
    accessories()->batchResetSetting(serial, names);
}

void AccessoriesSettingViewModel::refreshAccessories() {}

// Constant because the setters hand their changes to the manager at once and nothing is held back
// here.
bool AccessoriesSettingViewModel::hasPendingChanges()
{
    return false;
}

// Common tail of the two state queries. Existing entries stay in front: two items in the vector
// and three settings from the core give five. For an unknown accessory the vector is left
// untouched, so callers wanting a fresh list must pass an empty one.
bool AccessoriesSettingViewModel::appendConvertedSettings(bool known, const setting_array& settings,
                                                          std::vector<AccessoriesSettingItem>& items)
{
    if (!known) {
        return false;
    }
    auto converted = settingConversion::toSettingItems(settings, *texts());
    items.insert(items.end(), std::make_move_iterator(converted.begin()), std::make_move_iterator(converted.end()));
    return true;
}

// Differs from getAccessoryState only in the key of the lookup, the device id here and the serial
// there.
bool AccessoriesSettingViewModel::getAccessoryStateById(const std::string& deviceId,
                                                        std::vector<AccessoriesSettingItem>& items)
{
    setting_array settings;
    const bool known = accessories()->getDeviceSettingById(deviceId, settings);
    return appendConvertedSettings(known, settings, items);
}

bool AccessoriesSettingViewModel::getAccessoryState(const std::string& serial,
                                                    std::vector<AccessoriesSettingItem>& items)
{
    setting_array settings;
    const bool known = accessories()->getDeviceSetting(serial, settings);
    return appendConvertedSettings(known, settings, items);
}

void AccessoriesSettingViewModel::setAccessorySetting(const std::string& serial, const SettingChange& change,
                                                      bool final)
{
    accessories()->updateAccessorySetting(serial, settingConversion::toSettingUpdate(change), final);
}

// Sends the changes as one group in the order given, duplicates included. An empty list still
// results in a call, with an empty group.
void AccessoriesSettingViewModel::setAccessorySettings(const std::string& serial,
                                                       const std::vector<SettingChange>& changes, bool final)
{
    group_setting_update update;
    for (const SettingChange& change : changes) {
        update.groups.push_back(settingConversion::toSettingUpdate(change));
    }
    accessories()->groupSettingUpdateSetting(serial, update, final);
}

void AccessoriesSettingViewModel::setAccessoryLocale(const std::string& serial, const std::string& locale)
{
    accessories()->setLocale(serial, locale);
}

// Appends one card per device in the manager's order and does not clear the vector first.
void AccessoriesSettingViewModel::getAccessoryList(std::vector<AccessoryDisplayInfo>& accessoryCards)
{
    device_list devices;
    accessories()->getDeviceList(devices);
    for (const AccessoryInfoRecord& record : devices.devices) {
        accessoryCards.push_back(settingConversion::toDisplayInfo(record));
    }
}

void AccessoriesSettingViewModel::getAccessoryInfo(const std::string& serial, AccessoryDisplayInfo& info)
{
    // An unknown serial leaves the record fresh, and the page shows an empty card.
    AccessoryInfoRecord record;
    accessories()->getDeviceUpgradeInfo(serial, record);
    info = settingConversion::toDisplayInfo(record);
}

AccessorySettingTexts AccessoriesSettingViewModel::getSettingTexts()
{
    return settingConversion::getSettingTexts(*texts());
}

// Reading and writing must agree on this key, so both build it here: serial "A1" gives
// "A1-presets". Another suffix would leave presets already stored under the old key unread.
std::string AccessoriesSettingViewModel::presetsKey(const std::string& serial) const
{
    return serial + "-presets";
}

std::vector<AccessoriesPresetOptionItem> AccessoriesSettingViewModel::getCameraPresets(const std::string& serial)
{
    return cameraPresets::parse(mCoreFramework.lock()->getFeatureSetting(presetsKey(serial), {}));
}

// Reads the stored text, edits the parsed list in place and writes the whole list back. No lock
// spans these steps, so calls have to stay on one thread. The returned list is the one just
// stored, which saves the page a second read.
std::vector<AccessoriesPresetOptionItem> AccessoriesSettingViewModel::updateCameraPresets(
    CameraPresetAction& action, const std::string& serial, AccessoriesPresetOptionItem preset, std::string name,
    std::string newName)
{
    const std::shared_ptr<ICoreFramework> core = mCoreFramework.lock();
    const std::string key = presetsKey(serial);
    std::vector<AccessoriesPresetOptionItem> presets = cameraPresets::parse(core->getFeatureSetting(key, {}));
    if (!cameraPresets::apply(presets, action, preset, name, newName)) {
        // Stored unescaped, such a text would split or shift the presets at the next read.
        DOVRA_LOG_WARN("camera preset refused: a name or value holds a separator (\\n : | ,)");
    }
    // Also runs after a refusal, storing the list as apply left it.
    core->setFeatureSetting(key, cameraPresets::format(presets), true, {});
    return presets;
}

// Uses the same conversion as onAccessoryUpgStatus, so a queried status and a pushed one produce
// the same texts and button states.
AccessoryUpgStatusAlertModel AccessoriesSettingViewModel::getUpgradeStatus(const std::string& serial)
{
    // Converted whatever the answer: an unknown accessory reads as a fresh status.
    accessory_upg_status status;
    accessories()->getMultiUpgradeInfo(serial, status);
    return settingConversion::toUpgStatusAlert(status, *texts());
}

void AccessoriesSettingViewModel::startUpgrade(const std::string& serial)
{
    DOVRA_LOG_DEBUG("enter, serial: " + serial);
    accessories()->userAnticipateUpgradeRequest(serial);
}

int AccessoriesSettingViewModel::selectLocalFile(const std::string& serial, const std::string& filePath)
{
    DOVRA_LOG_DEBUG("enter, serial: " + serial + ", filePath: " + filePath);
    return static_cast<int>(accessories()->selectLocalFile(serial, filePath));
}

bool AccessoriesSettingViewModel::upgradeFromLocalFile(const std::string& serial)
{
    DOVRA_LOG_DEBUG("enter, serial: " + serial);
    return accessories()->upgradeFromLocalFile(serial);
}

void AccessoriesSettingViewModel::cancelUpgrade(const std::string& serial)
{
    DOVRA_LOG_DEBUG("enter, serial: " + serial);
    accessories()->cancelDeviceUpgrade(serial);
}

// The event code decides which part of the model is filled; the remaining parts keep their
// defaults, so listeners must look at model.event before reading them.
void AccessoriesSettingViewModel::onAccessoriesSettingEvent(events::AccessoriesSettingEvent event,
                                                            const setting_array& settings,
                                                            const device_list& devices)
{
    DOVRA_LOG_DEBUG("Enter");
    const auto code = static_cast<int32_t>(event);
    AccessoriesAdvSettingAlertModel model;
    // The two identifiers change names here: model.serial carries the device id, and the device's
    // serial travels in summarySerial.
    model.serial = settings.device.device_id;
    model.summarySerial = settings.device.serial;
    switch (code) {
    case 1:
    case 7:
        model.accessories = settingConversion::toDisplayInfos(devices);
        break;
    case 2:
        model.privacyEnabled = settings.device.privacy;
        break;
    case 3:
    case 4:
    case 5:
        model.settings = settingConversion::toSettingItems(settings, *texts());
        break;
    default:
        break;
    }
    // Codes 0 to 8 pass through and others become 0, so 6 stays 6 while 9 or -1 is reported as 0.
    // Codes 0, 6 and 8 have no case above and arrive with the identifiers only.
    model.event = code >= 0 && code <= 8 ? code : 0;
    // The lambda refers to the local model, so the listeners have to be called before this handler
    // returns.
    fireNotification([&model](const std::shared_ptr<IAccessoriesSettingViewModelCallback>& listener) {
        listener->onAccessoriesAdvSettingChanged(model);
    });
}

// The status is converted once, before the listeners are called, so they all receive the same
// model.
void AccessoriesSettingViewModel::onAccessoryUpgStatus(const accessory_upg_status& status)
{
    DOVRA_LOG_DEBUG("enter");
    const AccessoryUpgStatusAlertModel model = settingConversion::toUpgStatusAlert(status, *texts());
    fireNotification([&model](const std::shared_ptr<IAccessoriesSettingViewModelCallback>& listener) {
        listener->onAccessoryUpgStatusChanged(model);
    });
}

void AccessoriesSettingViewModel::onStopMediaStream(const std::string& serial)
{
    fireNotification([&serial](const std::shared_ptr<IAccessoriesSettingViewModelCallback>& listener) {
        listener->onStopMediaStreamEvent(serial);
    });
}

} // namespace holmar::viewModels

/*
 * Turns the text maps of an inventory report into one record and writes it over cache entries that
 * already exist; a report that matches none changes nothing. Both update methods fill the record
 * from the headset map, let readBridge adjust it from the dock map, and only then lock the cache
 * to search it. Camera entries are found by device id, or by serial when the report carries no id,
 * while headset entries are found by serial alone. Removing a camera entry also clears the active
 * id when the two are equal.
 */
#include "Accessories/AccessoriesManager/InventoryCaches.h"

#include "Utilities/RootLogger.h"

namespace inventory_caches {
namespace {

// The report maps always come from the decoder; a key it did not fill reads as empty.
std::string valueOf(const TextMap& map, const std::string& key)
{
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

// The bridge facts shared by both records: the dock's connection type only for an adapter, and
// the dock's serial in place of the headset's when the dock has one.
void readBridge(const TextMap& headset, const TextMap& dock, std::string& serial, std::string& bridgeType,
                std::string& bridgeModel)
{
    bridgeType = valueOf(headset, "connectionType");
    if (dock.empty()) {
        return;
    }
    bridgeModel = valueOf(dock, "model");
    // With a headset connectionType of "usb" and a dock connectionType of "bt", the result is "bt"
    // for a dock of type "adapter" and stays "usb" for any other type.
    if (valueOf(dock, "type") == "adapter") {
        bridgeType = valueOf(dock, "connectionType");
    }
    // The presence of the key decides, not its text, so an empty dock serial also replaces the
    // headset's.
    if (dock.count("serial") > 0) {
        serial = valueOf(dock, "serial");
    }
}

// Copies field by field because a whole assignment would also overwrite firstText and the number
// of a CameraInfo entry.
void copyNamed(const DeviceInfo& from, DeviceInfo& to)
{
    to.deviceSerial = from.deviceSerial;
    to.deviceVendor = from.deviceVendor;
    to.deviceModel = from.deviceModel;
    to.bridgeDeviceType = from.bridgeDeviceType;
    to.bridgeDeviceModel = from.bridgeDeviceModel;
    to.firmwareVersion = from.firmwareVersion;
    to.bridgeFirmwareVersion = from.bridgeFirmwareVersion;
    to.flag = false;
}

} // namespace

void CameraCache::update(const TextMap& headset, const TextMap& dock)
{
    CameraInfo record;
    record.deviceSerial = valueOf(headset, "serial");
    record.deviceVendor = valueOf(headset, "vendor");
    record.deviceModel = valueOf(headset, "product");
    record.firmwareVersion = valueOf(headset, "softwareVersion");
    readBridge(headset, dock, record.deviceSerial, record.bridgeDeviceType, record.bridgeDeviceModel);
    const std::string deviceId = valueOf(headset, "deviceId");
    // Runs before the lock is taken, so an override can change the record that gets applied and
    // can call activeDeviceId without deadlocking on the non-recursive mutex.
    onRecordBuilt(record, headset, dock);
    std::lock_guard lock(mMutex);
    if (deviceId.empty()) {
        for (auto& [id, entry] : mDevices) {
            // Without this test an empty serial would match entries whose own serial is empty. It
            // sits inside the loop, so three entries log three errors and an empty cache logs
            // none.
            if (record.deviceSerial.empty()) {
                DOVRA_LOG_ERROR("device serial lost");
                continue;
            }
            if (entry.deviceSerial != record.deviceSerial) {
                continue;
            }
            DOVRA_LOG_INFO("updated deviceSerial:[" + record.deviceSerial + "], deviceVendor:[" + record.deviceVendor +
                           "], deviceModel:[" + record.deviceModel + "], bridgeDeviceType:[" + record.bridgeDeviceType +
                           "], bridgeDeviceModel:[" + record.bridgeDeviceModel + "], firmwareVersion:[" +
                           record.firmwareVersion + "], bridgeFirmwareVersion:[" + record.bridgeFirmwareVersion + "]");
            copyNamed(record, entry);
        }
        return;
    }
    const auto found = mDevices.find(deviceId);
    if (found == mDevices.end()) {
        DOVRA_LOG_ERROR("deviceID:[" + deviceId + "] not found");
        return;
    }
    DOVRA_LOG_INFO("update deviceID:[" + deviceId + "] with deviceInfo");
    // The id alone picked this entry, so its serial is replaced by the record's even when they
    // differ.
    copyNamed(record, found->second);
}

void CameraCache::remove(const std::string& deviceId)
{
    std::lock_guard lock(mMutex);
    if (mDevices.erase(deviceId) == 0) {
        DOVRA_LOG_WARN("deviceID:[" + deviceId + "] not found");
    }
    // Compared even when the erase found nothing, so an active id with no entry is cleared too.
    if (deviceId != mActiveDeviceId) {
        return;
    }
    mActiveDeviceId.clear();
    DOVRA_LOG_INFO("active device cleared");
    DOVRA_LOG_INFO(mDevices.empty() ? "cache empty" : "wait for active device change");
}

std::string CameraCache::activeDeviceId()
{
    std::lock_guard lock(mMutex);
    return mActiveDeviceId;
}

void HeadsetCache::update(const TextMap& headset, const TextMap& dock)
{
    HeadsetInfo record;
    record.deviceSerial = valueOf(headset, "serial");
    record.headsetVendor = valueOf(headset, "vendor");
    record.headsetModel = valueOf(headset, "product");
    record.softwareVersion = valueOf(headset, "softwareVersion");
    record.hasInventory = true;
    readBridge(headset, dock, record.deviceSerial, record.bridgeDeviceType, record.bridgeDeviceModel);
    std::lock_guard lock(mMutex);
    // No early exit: entries that share the serial are all updated.
    for (auto& [key, entry] : mHeadsets) {
        if (record.deviceSerial.empty()) {
            DOVRA_LOG_ERROR("device serial lost");
            continue;
        }
        if (entry.deviceSerial != record.deviceSerial) {
            continue;
        }
        DOVRA_LOG_INFO("updated deviceSerial:[" + record.deviceSerial + "], headsetVendor:[" + record.headsetVendor +
                       "], headsetModel:[" + record.headsetModel + "], bridgeDeviceType:[" + record.bridgeDeviceType +
                       "], bridgeDeviceModel:[" + record.bridgeDeviceModel + "], softwareVersion:[" +
                       record.softwareVersion + "], hasInventory:[" + (record.hasInventory ? "true" : "false") + "]");
        // The whole-record assignment below would blank secondText, so it is saved first and put
        // back.
        const std::string kept = entry.secondText;
        entry = record;
        entry.secondText = kept;
    }
}

std::string HeadsetCache::activeHeadsetId()
{
    std::lock_guard lock(mMutex);
    return mActiveHeadsetId;
}

} // namespace inventory_caches

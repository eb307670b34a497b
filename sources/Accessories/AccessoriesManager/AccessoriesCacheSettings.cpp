// The settings each device reported, parsed into setting records, and the cameras' binding state.

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/SettingSchema.h"
#include "Utilities/RootLogger.h"

#include <algorithm>

using accessories_cache::contains;
using accessories_cache::LockRank;
using accessories_cache::RankedLock;

namespace {

// A schema that does not parse leaves no settings; it never throws out of the cache.
std::vector<setting_record> parseSettings(const std::string& schema)
{
    std::vector<setting_record> settings;
    try {
        device_json::parseSettingSchema(schema, settings);
    } catch (const std::exception& e) {
        DOVRA_LOG_WARN(std::string("settings schema not usable: ") + e.what());
        // The vector is handed to the parser by reference, so records added before the throw could
        // still be in it. Clearing it means a broken schema gives no settings rather than half a
        // list.
        settings.clear();
    }
    return settings;
}

// Builds the entry without touching the map, so callers parse the schema and finish the entry
// before they take the setting lock to publish it. The raw schema text is kept beside the records
// parsed from it. The device part of the settings is left at its defaults here.
std::shared_ptr<AccessoriesSettingCache> newSettingEntry(const std::string& tag, const std::string& product,
                                                         const std::string& serial, const std::string& headsetSerial,
                                                         const std::string& version, const std::string& schema)
{
    auto entry = std::make_shared<AccessoriesSettingCache>();
    entry->tag = tag;
    entry->product = product;
    entry->serial = serial;
    entry->headsetSerial = headsetSerial;
    entry->version = version;
    entry->schema = schema;
    entry->settings.settings = parseSettings(schema);
    return entry;
}

} // namespace

// Registers the device first, then builds its setting entry from what the cache now knows about
// it, publishes the entry and folds connections. The locks are taken one after another: each
// lookup of version, dongle and disable reason ends before the setting lock is taken again to
// insert. An empty serial, product or schema changes nothing.
void AccessoriesCacheManager::addSettingCache(const std::string& serial, const std::string& headsetSerial,
                                              const std::string& product, const std::string& tag,
                                              const std::string& version, const std::string& schema)
{
    DOVRA_LOG_INFO("enter: device serial: " + serial + ", deviceList: " + std::to_string(deviceCount()));
    if (serial.empty() || product.empty() || schema.empty()) {
        DOVRA_LOG_WARN("invalid parameter");
        return;
    }
    addOrUpdateDevice(product, product, serial, version, headsetSerial, {}, {}, {});
    // Read back after the device update, so the entry stores the version the cache reports for
    // this serial and not the raw argument.
    const std::string deviceVersion = getDeviceVersion(serial);
    DongleInfo dongle;
    const bool dongleFound = getDongleInfo(serial, dongle);
    {
        auto settings = lockSettings();
        if (settings->erase(serial) > 0) {
            DOVRA_LOG_INFO("setting is already existing, erase for device serial:" + serial);
        }
    }
    auto entry = newSettingEntry(tag, product, serial, headsetSerial, deviceVersion, schema);
    auto language = std::find_if(entry->settings.settings.begin(), entry->settings.settings.end(),
                                 [](const setting_record& record) { return contains(record.id, "Language"); });
    // Only the first record whose id contains "Language" gets a hint, and only for the two
    // connection reasons: reason 1 adds hint 3, reason 2 adds hint 4. A run in progress (reason 4)
    // adds none. The hint is fixed at this moment and does not follow later changes of the reason.
    if (language != entry->settings.settings.end()) {
        int32_t reason = 0;
        getUpgradeDisableReason(serial, reason);
        if (reason == 1) {
            language->hints.push_back(3);
        } else if (reason == 2) {
            language->hints.push_back(4);
        }
    }
    entry->settings.device.extra_flag = dongleFound;
    if (dongleFound) {
        setDongle(entry->settings.device, dongle);
    }
    // The temporary lock ends with this statement, so the setting lock is already free when
    // consolidateConnections runs.
    lockSettings()->insert_or_assign(serial, entry);
    consolidateConnections(serial, entry);
}

// Uses the one serial as both device and headset serial and stores the version as given. Unlike
// addSettingCache it adds nothing to the device list and sets no language hint or dongle data.
void AccessoriesCacheManager::addAdapterSettingCache(const std::string& serial, const std::string& product,
                                                     const std::string& tag, const std::string& version,
                                                     const std::string& schema)
{
    DOVRA_LOG_INFO("enter: device serial: " + serial + ", deviceList: " + std::to_string(deviceCount()));
    auto entry = newSettingEntry(tag, product, serial, serial, version, schema);
    {
        auto settings = lockSettings();
        if (settings->erase(serial) > 0) {
            DOVRA_LOG_INFO("setting is already existing, erase for device serial:" + serial);
        }
        settings->insert_or_assign(serial, entry);
    }
    // Folding takes the device list, which never nests inside the setting lock.
    consolidateConnections(serial, entry);
}

// Succeeds as soon as the device is known, even with no cached settings; out.settings then keeps
// whatever the caller had in it. getDeviceSettingById returns false in that case.
bool AccessoriesCacheManager::getDeviceSetting(const std::string& serial, setting_array& out)
{
    if (serial.empty()) {
        return false;
    }
    AccessorySummary summary;
    if (!getDeviceInfo(serial, summary)) {
        return false;
    }
    DOVRA_LOG_INFO("check setting for: " + serial);
    out.device = summary;
    auto settings = lockSettings();
    const auto found = settings->find(serial);
    if (found != settings->end()) {
        DOVRA_LOG_INFO("setting found for device: " + serial);
        // The records are copied out under the lock, so the fixups below trim the caller's list
        // and leave the cached one whole.
        out.settings = found->second->settings.settings;
        applySettingFixups(out, "Varen 610", "5.0.7");
    }
    return true;
}

bool AccessoriesCacheManager::getDeviceSettingById(const std::string& deviceId, setting_array& out)
{
    if (!getDeviceSummaryById(deviceId, out.device)) {
        return false;
    }
    const std::string serial = out.device.serial;
    if (serial.empty()) {
        DOVRA_LOG_INFO("no serail for the device: " + deviceId);
        return false;
    }
    // Counted before the setting lock is taken, so the log line below need not ask for the device
    // count while holding it.
    const size_t devices = deviceCount();
    auto settings = lockSettings();
    DOVRA_LOG_INFO("deviceId: " + deviceId + ", deviceList: " + std::to_string(devices) +
                   ", settingList: " + std::to_string(settings->size()));
    const auto found = settings->find(serial);
    if (found == settings->end()) {
        return false;
    }
    DOVRA_LOG_INFO("setting found for device: " + serial);
    const auto& cached = found->second->settings;
    out.settings = cached.settings;
    // The flag and dongle data come from the cached entry, where addSettingCache put them, and
    // replace what the device summary held.
    out.device.extra_flag = cached.device.extra_flag;
    setDongle(out.device, dongleOf(cached.device));
    // The caller gets back the id it asked with, whatever id the summary carried.
    out.device.device_id = deviceId;
    applySettingFixups(out, "Varen 610", "5.0.7");
    return true;
}

void AccessoriesCacheManager::applySettingFixups(setting_array& settings, const std::string& product,
                                                 const std::string& version)
{
    // Those earbuds on that firmware take nothing but a factory reset.
    if (!contains(settings.device.product, product) || !contains(settings.device.version, version)) {
        return;
    }
    auto& records = settings.settings;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [](const setting_record& record) { return record.display_name != "Factory reset"; }),
                  records.end());
}

// Resolves a serial or device id to a serial, trying the setting cache first and then the device
// list, where the first match wins. The empty id is refused up front because it would equal an
// unset id field. On failure the output is untouched.
bool AccessoriesCacheManager::getSettingSerial(const std::string& id, std::string& serial)
{
    if (id.empty()) {
        return false;
    }
    // The lock lives only for this condition, so it is released before the device list is locked
    // below.
    if (lockSettings()->count(id) > 0) {
        serial = id;
        return true;
    }
    auto list = lockDevices();
    for (auto& entry : *list) {
        if (entry.deviceId == id || entry.secondaryDeviceId == id || entry.serial == id) {
            // A match by serial also rewrites the entry's device id to that serial, so this lookup
            // can change the device list.
            if (entry.serial == id) {
                entry.deviceId = entry.serial;
            }
            serial = entry.serial;
            return true;
        }
    }
    return false;
}

void AccessoriesCacheManager::setBindingState(const std::string& serial, int32_t state)
{
    RankedLock<std::map<std::string, int32_t>> bindings(mBindingStateList, LockRank::BindingState);
    (*bindings)[serial] = state;
}

// Uses find and not the index operator, so asking does not create an entry. An unknown serial and
// a stored 0 give the same answer.
int32_t AccessoriesCacheManager::getBindingState(const std::string& serial)
{
    RankedLock<std::map<std::string, int32_t>> bindings(mBindingStateList, LockRank::BindingState);
    const auto found = bindings->find(serial);
    return found == bindings->end() ? 0 : found->second;
}

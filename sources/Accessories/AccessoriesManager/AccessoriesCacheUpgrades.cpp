// Upgrade offers per device, why an offer may not start now, and the upgrade-run events that move
// those reasons.

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/SettingSchema.h"
#include "Utilities/RootLogger.h"

#include <utility>

using accessories_cache::contains;
using accessories_cache::flag;

namespace {

using Event = events::AccessoriesMultiUpdateEvent;

// Logs show events as plain numbers, the same ones the switch in updateUpgradeCache is written
// with.
std::string eventText(Event event)
{
    return std::to_string(static_cast<int32_t>(event));
}

// Callbacks run under the upgrade lock and may re-enter the cache on this thread, adding or
// erasing entries; loops that call them walk a copy, never the live map.
template <typename Map>
std::vector<typename Map::value_type> snapshot(const Map& map)
{
    // The copy holds shared pointers, so an entry erased by a callback stays alive and is still
    // visited; one added meanwhile is not.
    return {map.begin(), map.end()};
}

} // namespace

// Returns true only when the reason really changed; the event handling reports to its callback on
// that result, so repeated events stay silent.
bool AccessoriesUpgradeCache::setUpgradeDisableReason(int32_t reason, bool force)
{
    if (reason == upgradeDisableReason) {
        return false;
    }
    // Reasons 1 and 2 come from how the device is connected, so run events may not overwrite them.
    // With reason 1 stored, a run start asking for 4 returns false and 1 stays; only a forced
    // call, as in addUpgradeEntry, gets past this.
    if (!force && (upgradeDisableReason == 1 || upgradeDisableReason == 2)) {
        return false;
    }
    upgradeDisableReason = reason;
    return true;
}

bool AccessoriesUpgradeCache::setAvailable(bool value)
{
    if (available == value) {
        return false;
    }
    available = value;
    return true;
}

// Must agree with the key chosen in addUpgradeEntry: models matching this test are stored under
// the headset serial, others under their own. Reports use it so that listeners see the serial
// under which the offer can be found.
std::string AccessoriesCacheManager::getUpgradeKey(const AccessoriesUpgradeCache& entry, const std::string& serial)
{
    if (contains(entry.model, "Varen 28")) {
        DOVRA_LOG_DEBUG("device serial: " + serial + "model: " + entry.model +
                        " use headset serial: " + entry.headsetSerial);
        return entry.headsetSerial;
    }
    return serial;
}

// A run in progress only fills in where nothing else blocks: 0 becomes 4, while 1 or 2 stays as it
// is.
int32_t AccessoriesCacheManager::withRunInProgress(int32_t reason) const
{
    return reason == 0 && mUpgradeInprogress.load() ? 4 : reason;
}

// Stores an offer as a new object instead of editing the old one, so code still holding the
// previous entry keeps a consistent view, and updateUpgradeCache can tell a new offer from the one
// it started with. The upgrade lock is held from start to end. An empty serial, model, connection
// type or version leaves the cache as it was.
void AccessoriesCacheManager::addUpgradeEntry(const std::string& serial, const std::string& model,
                                              const std::string& productName, const std::string& connectType,
                                              const std::string& currentVersion, const std::string& versionUpgradeTo,
                                              bool available, bool btHidUpgradable,
                                              const std::string& unavailableReason, const std::string& color,
                                              const std::string& channel, const std::string& headsetSerial)
{
    auto upgrades = lockUpgrades();
    DOVRA_LOG_INFO(" serial " + serial + ", model " + model);
    if (serial.empty() || model.empty() || connectType.empty() || currentVersion.empty() ||
        versionUpgradeTo.empty()) {
        DOVRA_LOG_WARN("invalid parameter");
        return;
    }
    const std::string key = contains(model, "Varen 28") ? headsetSerial : serial;
    auto entry = std::make_shared<AccessoriesUpgradeCache>();
    entry->productName = productName;
    entry->model = model;
    entry->serial = serial;
    entry->connectType = connectType;
    entry->currentVersion = currentVersion;
    entry->btHidUpgradable = btHidUpgradable;
    entry->unavailableReason = unavailableReason;
    entry->color = color;
    entry->channel = channel;
    entry->headsetSerial = headsetSerial;
    // Looked up by the chosen key, which for some models is the headset serial and not the
    // device's own.
    const auto existing = upgrades->find(key);
    if (existing != upgrades->end()) {
        // A repeated offer refreshes the device's facts; the first offer's target stays.
        DOVRA_LOG_INFO("upgradeCache is already existing, erase it for device serial:" + serial);
        // This is a reference into the stored entry, so everything wanted from it has to be copied
        // before the erase below, which may destroy it. If the first offer went to 1.2 and a
        // repeat names 1.3, the entry still says 1.2. The local package data survives the repeat
        // as well.
        const auto& old = *existing->second;
        entry->versionUpgradeTo = old.versionUpgradeTo;
        entry->available = old.available;
        entry->localVersion = old.localVersion;
        entry->localPackagePath = old.localPackagePath;
        entry->localPackageStatus = old.localPackageStatus;
        upgrades->erase(existing);
    } else {
        entry->versionUpgradeTo = versionUpgradeTo;
        entry->available = available;
    }
    entry->locale = getManifestLocale(serial);
    if (entry->locale.empty()) {
        entry->locale = "en_US";
    }
    // The reason is not carried over but worked out from the new connection data and the run flag.
    // Forcing it lets the result replace whatever the new entry started with.
    entry->setUpgradeDisableReason(computeDisableReason(model, connectType, btHidUpgradable), true);
    upgrades->insert_or_assign(key, entry);
    DOVRA_LOG_DEBUG("Add upgrade entry for serial:" + key + " model:" + model + " productName:" + productName +
                    " connectType:" + connectType + " current version:" + currentVersion +
                    " versionUpgradeTo:" + entry->versionUpgradeTo + " device color:" + color +
                    " channel:" + channel + " headsetSerial:" + headsetSerial +
                    " upgradeDisableReason:" + std::to_string(entry->upgradeDisableReason));
}

// Attaches a local package file to the entry under this serial, creating one if there is none. An
// entry can therefore exist for its local package alone, without an offer; clearLocalPackage
// relies on the available flag to tell the two apart.
void AccessoriesCacheManager::setLocalPackage(const std::string& serial, const std::string& version,
                                              const std::string& path, int32_t status)
{
    DOVRA_LOG_INFO("enter");
    if (accessories_cache::rejectEmpty(serial)) {
        return;
    }
    auto upgrades = lockUpgrades();
    // For a new serial the index operator inserts a null pointer. It has to be filled before the
    // lock is released, because the other methods dereference entries without a null check.
    auto& slot = (*upgrades)[serial];
    if (slot) {
        DOVRA_LOG_INFO("upgradeCache exists: " + serial);
    } else {
        DOVRA_LOG_INFO("upgrade cache doesn't exist for serial: " + serial);
        slot = std::make_shared<AccessoriesUpgradeCache>();
        slot->serial = serial;
        slot->locale.clear();
    }
    slot->localVersion = version;
    slot->localPackagePath = path;
    slot->localPackageStatus = status;
}

void AccessoriesCacheManager::clearLocalPackage(const std::string& serial)
{
    DOVRA_LOG_INFO("enter");
    auto upgrades = lockUpgrades();
    const auto found = upgrades->find(serial);
    if (found == upgrades->end()) {
        DOVRA_LOG_INFO("upgrade cache doesn't exist for serial: " + serial);
        return;
    }
    // Without an available offer the entry has nothing left to hold once its package is gone, so
    // it is removed whole. With one, only the three local package fields are reset and the offer
    // stays.
    if (!found->second->available) {
        upgrades->erase(found);
        return;
    }
    DOVRA_LOG_INFO("upgradeCache exists: " + serial);
    found->second->localPackageStatus = 0;
    found->second->localPackagePath.clear();
    found->second->localVersion.clear();
}

// The argument has to be the map key itself; there is no fallback search by headset serial as in
// sendUpgradeIndicator.
void AccessoriesCacheManager::eraseUpgradeEntry(const std::string& serial)
{
    if (serial.empty()) {
        DOVRA_LOG_INFO("invalid parameter");
        return;
    }
    auto upgrades = lockUpgrades();
    if (upgrades->erase(serial) > 0) {
        DOVRA_LOG_DEBUG(" erase upgrade entry for serial:" + serial);
    } else {
        DOVRA_LOG_INFO("upgradeCache is not existing for device serial:" + serial);
    }
}

// Marks an entry so that sendUpgradeAvailable handles it in its pass for delayed offers. The mark
// is dropped once the offer has been sent. An unknown serial is logged and ignored.
void AccessoriesCacheManager::setUpgradeDelay(const std::string& serial, bool delayed)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return;
    }
    auto upgrades = lockUpgrades();
    const auto found = upgrades->find(serial);
    if (found == upgrades->end()) {
        DOVRA_LOG_INFO("upgradeCache is NOT existing,for device serial:" + serial);
        return;
    }
    DOVRA_LOG_DEBUG("set upgrade delay event");
    found->second->delayed = delayed;
}

// False also covers an empty or unknown serial, so it does not prove that an entry exists.
bool AccessoriesCacheManager::getUpgradeDelay(const std::string& serial)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return false;
    }
    auto upgrades = lockUpgrades();
    const auto found = upgrades->find(serial);
    if (found == upgrades->end()) {
        DOVRA_LOG_INFO("upgradeCache is NOT existing,for device serial:" + serial);
        return false;
    }
    return found->second->delayed;
}

// Derives the reason from the connection an offer arrived with. Models matching the test are
// blocked with 2 on connection kind 2; the rest need a wired or DECT link or the btHidUpgradable
// flag, otherwise they get 1. The run flag is applied last, so an unblocked device gets 4 during a
// run while a device with 1 keeps 1.
int32_t AccessoriesCacheManager::computeDisableReason(const std::string& model, const std::string& connectType,
                                                      bool btHidUpgradable)
{
    int32_t reason = 0;
    if (!contains(model, "Varen 610")) {
        reason = device_json::isWiredOrDectConnection(connectType) || btHidUpgradable ? 0 : 1;
    } else {
        reason = getConnectionKind(connectType) == 2 ? 2 : 0;
    }
    return withRunInProgress(reason);
}

// Applies the same kind of rule as computeDisableReason to a device without an upgrade entry,
// using the connection kinds in the device list. The first entry matching by serial, device id or
// dongle serial decides. An empty or unknown serial ends with 0, or 4 during a run. The device
// lock is taken here while callers already hold the upgrade lock, so the reverse nesting must be
// avoided.
int32_t AccessoriesCacheManager::getReasonFromDeviceList(const std::string& serial)
{
    auto list = lockDevices();
    int32_t reason = 0;
    for (const auto& entry : *list) {
        if (!serial.empty() && (entry.serial == serial || entry.deviceId == serial)) {
            if (!contains(entry.product, "Varen 610")) {
                // Either link can provide the path. With connectionKind 2, secondaryKind 1 and no
                // btHidUpgradable the result is 0; with secondaryKind 2 instead it is 1.
                const bool noPath = entry.connectionKind != 1 && entry.connectionKind != 4 &&
                                    entry.secondaryKind != 1 && !entry.btHidUpgradable;
                reason = noPath ? 1 : 0;
            } else {
                reason = entry.connectionKind == 2 || entry.secondaryKind == 2 ? 2 : 0;
            }
            break;
        }
        // A serial that belongs to a dongle ends the search without applying the connection rules
        // of the device it is listed with.
        if (!serial.empty() && entry.dongleSerial == serial) {
            break;
        }
    }
    return withRunInProgress(reason);
}

// The reason stored in the upgrade entry wins, since events keep it up to date; the device list is
// asked only when there is no entry. The return value is true when nothing blocks, and the reason
// is written in both cases.
bool AccessoriesCacheManager::getUpgradeDisableReason(const std::string& serial, int32_t& reason)
{
    auto upgrades = lockUpgrades();
    const auto found = upgrades->find(serial);
    reason = found != upgrades->end() ? found->second->upgradeDisableReason : getReasonFromDeviceList(serial);
    return reason == 0;
}

bool AccessoriesCacheManager::isUpgradingThisDevice(const std::string& serial)
{
    auto upgrades = lockUpgrades();
    const auto found = upgrades->find(serial);
    // Both tests are needed: setUpgradeInProgress changes only the flag, so an entry can still
    // hold reason 5 after the run flag has been cleared.
    return found != upgrades->end() && found->second->upgradeDisableReason == 5 && mUpgradeInprogress.load();
}

// Changes the flag alone. Reasons already stored in entries are moved by updateUpgradeCache, so
// calling this by itself leaves them as they were. The exchange reads the old value and writes the
// new one in one atomic step.
void AccessoriesCacheManager::setUpgradeInProgress(bool inProgress)
{
    const bool before = mUpgradeInprogress.exchange(inProgress);
    if (before != inProgress) {
        DOVRA_LOG_DEBUG(std::string("mUpgradeInprogress changed to: ") + flag(inProgress));
    } else {
        DOVRA_LOG_DEBUG(std::string("mUpgradeInprogress not changed: ") + flag(inProgress));
    }
}

bool AccessoriesCacheManager::isUpgradeInProgress() const
{
    return mUpgradeInprogress.load();
}

// Runs the callback with the caller's upgrade lock still held, on a status built from the entry at
// this moment. Change the entry before calling this, or the listener sees the old state.
void AccessoriesCacheManager::reportStatus(const AccessoriesUpgradeCache& entry, const std::string& key,
                                           const std::string& version, const StatusCallback& callback)
{
    if (!callback) {
        return;
    }
    accessory_upg_status status;
    status.serial = getUpgradeKey(entry, key);
    status.version = version;
    status.upgrade_available = entry.available;
    status.block_code = entry.upgradeDisableReason;
    status.local_file_version = entry.localVersion;
    status.validation_result = static_cast<VersionValidationResult>(entry.localPackageStatus);
    callback(status);
}

// Handles events in a fixed order: an empty cache first, then whole-run events that touch every
// available entry, then the other-locale event, and last the events for one device, which need an
// exact key. Run events come before the check for an empty serial because they may arrive without
// one. Except for the empty-cache and unknown-serial answers and the plain reports in the switch,
// the callback fires only when a reason changed.
void AccessoriesCacheManager::updateUpgradeCache(events::AccessoriesMultiUpdateEvent event,
                                                 const std::string& serial, const std::string& version,
                                                 const StatusCallback& callback)
{
    DOVRA_LOG_DEBUG("event: " + eventText(event) + ", serial: " + serial + ", version: " + version);
    auto upgrades = lockUpgrades();
    // With no entries the run flag is cleared whatever the event was. The status is read before
    // that, so it can still show reason 4 from the run that was flagged until now.
    if (upgrades->empty()) {
        if (callback) {
            accessory_upg_status status;
            getUpgradeStatus(serial, status);
            callback(status);
        }
        setUpgradeInProgress(false);
        DOVRA_LOG_DEBUG("no entry on mUpgradeCacheList");
        return;
    }
    if (event == kAllUpgradesEnded || (event == kUpgradeRunStarted && serial.empty())) {
        const bool started = event == kUpgradeRunStarted;
        // Set before the loop, so a callback that asks the cache for a reason already gets the new
        // run state.
        setUpgradeInProgress(started);
        // The reasons move even when nobody listens: later reads must see the run.
        for (const auto& [key, entry] : snapshot(*upgrades)) {
            // A start moves available entries to 4 and an end moves them back to 0, including one
            // left at 5. Entries at 1 or 2 refuse the change and are not reported, and neither is
            // one already at the target value.
            if (entry->available && entry->setUpgradeDisableReason(started ? 4 : 0, false)) {
                reportStatus(*entry, key, entry->versionUpgradeTo, callback);
            }
        }
        return;
    }
    if (event == Event::UpgradeAvailableOtherLocale) {
        if (serial.empty()) {
            return;
        }
        for (const auto& [key, entry] : snapshot(*upgrades)) {
            // Matches the map key or the headset serial. The break below ends the search at the
            // first match even if its reason did not change, and the report goes out under the
            // serial from the event.
            if (key != serial && entry->headsetSerial != serial) {
                continue;
            }
            if (entry->available && entry->setUpgradeDisableReason(3, false) && callback) {
                reportStatus(*entry, serial, entry->versionUpgradeTo, callback);
            }
            break;
        }
        return;
    }
    if (serial.empty()) {
        DOVRA_LOG_DEBUG("serial is empty");
        return;
    }
    const auto found = upgrades->find(serial);
    if (found == upgrades->end()) {
        // An unknown device still gets an answer: a status with only the serial filled in.
        if (callback) {
            accessory_upg_status status;
            status.serial = serial;
            callback(status);
        }
        DOVRA_LOG_INFO("upgradeCache of " + serial + " is not existing, return");
        return;
    }
    const auto entry = found->second; // kept alive while callbacks may replace the map's copy
    // A version sent with the event is used in the report only; the entry keeps its own target.
    // With an empty version the report shows versionUpgradeTo.
    const std::string target = version.empty() ? entry->versionUpgradeTo : version;
    switch (static_cast<int32_t>(event)) {
    case 2:
    case 15:
    case 16:
        reportStatus(*entry, serial, target, callback);
        break;
    case 13:
        // Reason 5 marks this device as the one being upgraded, which isUpgradingThisDevice looks
        // for. An entry at 1 or 2 stays there and nothing is reported.
        if (entry->setUpgradeDisableReason(5, false)) {
            reportStatus(*entry, serial, target, callback);
        }
        break;
    case 14:
        // The device leaves reason 5 but the run may go on for others, so it falls back to 4 while
        // the run flag is set and to 0 otherwise.
        if (entry->setUpgradeDisableReason(mUpgradeInprogress.load() ? 4 : 0, false)) {
            reportStatus(*entry, serial, target, callback);
        }
        break;
    case 5:
    case 6:
    case 7:
    case 9: {
        // These events end the offer. It is made unavailable before the report, so the listener
        // sees upgrade_available as false. If the reason was already 0, or is 1 or 2, the entry is
        // dropped without any report.
        entry->setAvailable(false);
        if (entry->setUpgradeDisableReason(0, false)) {
            reportStatus(*entry, serial, target, callback);
        }
        // Unless the callback already put a new offer in its place.
        const auto now = upgrades->find(serial);
        // The map is searched again because the callback may have erased or replaced the element,
        // which would leave the earlier iterator invalid. Comparing pointers tells the finished
        // entry from a new one under the same key.
        if (now != upgrades->end() && now->second == entry) {
            upgrades->erase(now);
        }
        break;
    }
    default:
        break;
    }
}

// The version depends on the offer: the target while it is available, otherwise the installed
// version, where the one from the settings goes before the one recorded with the offer. With
// target 2.0, recorded 1.5 and settings 1.6 the status shows 2.0 when available and 1.6 when not.
// The serial is left to the caller.
void AccessoriesCacheManager::fillStatus(const AccessoriesUpgradeCache& entry, const std::string& serial,
                                         const std::string& settingVersion, accessory_upg_status& status)
{
    status.upgrade_available = entry.available;
    status.block_code = entry.upgradeDisableReason;
    if (entry.available) {
        status.version = entry.versionUpgradeTo;
    } else {
        status.version = settingVersion.empty() ? entry.currentVersion : settingVersion;
    }
    status.local_file_version = entry.localVersion;
    status.validation_result = static_cast<VersionValidationResult>(entry.localPackageStatus);
    DOVRA_LOG_INFO(serial + ", version: " + status.version + ", available: " + flag(status.upgrade_available) +
                   ", reason: " + std::to_string(status.block_code));
}

// Looks for an entry by key, then by headset serial, and finally falls back to the version in the
// setting cache. It returns false only if the serial is empty or none of these knows it.
bool AccessoriesCacheManager::getUpgradeStatus(const std::string& serial, accessory_upg_status& status)
{
    if (serial.empty()) {
        DOVRA_LOG_DEBUG("serial is empty");
        return false;
    }
    std::string settingVersion;
    {
        // The inner scope frees the setting lock before the upgrade lock is taken, so this method
        // does not hold the two together by itself.
        auto settings = lockSettings();
        const auto found = settings->find(serial);
        if (found != settings->end()) {
            settingVersion = found->second->version;
        }
    }
    auto upgrades = lockUpgrades();
    const auto found = upgrades->find(serial);
    // Covers a caller who knows only the headset's serial. The status carries the serial that was
    // asked for, not the key of the entry found.
    if (found == upgrades->end() && !upgrades->empty()) {
        for (const auto& [key, entry] : *upgrades) {
            if (entry->headsetSerial == serial) {
                DOVRA_LOG_INFO("serial: " + serial + "match headsetSerial");
                status.serial = serial;
                fillStatus(*entry, serial, settingVersion, status);
                return true;
            }
        }
    }
    DOVRA_LOG_INFO(std::string("accUpgradeCahced: ") + flag(found != upgrades->end()) +
                   ", accSetttingCached: " + settingVersion);
    status.serial = serial;
    if (found != upgrades->end()) {
        fillStatus(*found->second, serial, settingVersion, status);
        return true;
    }
    // Without an entry, a version in the settings is the sign that the device is known. By then
    // status.serial is already written, even though the result is false.
    if (settingVersion.empty()) {
        DOVRA_LOG_INFO(serial + " is not existing, return false");
        return false;
    }
    status.upgrade_available = false;
    status.version = settingVersion;
    status.block_code = getReasonFromDeviceList(serial);
    DOVRA_LOG_INFO(serial + ", version: " + settingVersion + ", available: 0, reason: " +
                   std::to_string(status.block_code));
    return true;
}

bool AccessoriesCacheManager::getMultiUpgradeInfo(const std::string& serial, accessory_upg_status& status)
{
    return getUpgradeStatus(serial, status);
}

// Calls the callback without testing it, so callers have to check that it is set, as both senders
// do.
void AccessoriesCacheManager::notifyOffer(events::AccessoriesMultiUpdateEvent event,
                                          const AccessoriesUpgradeCache& entry, const std::string& version,
                                          const std::string& serial, bool wired, const UpgradeNotification& callback)
{
    callback(event, entry.productName, entry.model, version, serial, entry.color, wired, entry.btHidUpgradable, 0,
             device_json::getProductCode(entry.model));
}

// One call serves one group: with notDelayed true it sends the offers that are not marked as
// delayed, with false only the marked ones. Blocked entries are skipped and keep their mark, so a
// later pass can still send them.
void AccessoriesCacheManager::sendUpgradeAvailable(const UpgradeNotification& callback, bool notDelayed)
{
    DOVRA_LOG_DEBUG("AccessoriesCacheManager::sendUpgradeAvailable");
    auto upgrades = lockUpgrades();
    for (const auto& [key, entry] : snapshot(*upgrades)) {
        if (entry->delayed == notDelayed) {
            continue;
        }
        if (entry->upgradeDisableReason != 0) {
            DOVRA_LOG_DEBUG("Not upgradable for serial:" + entry->serial +
                            ", status:" + std::to_string(entry->upgradeDisableReason));
            continue;
        }
        const bool wired = device_json::isWiredOrDectConnection(entry->connectType);
        DOVRA_LOG_DEBUG("send upgrade availabe for serial:" + entry->serial + "model" + entry->model +
                        "is wired?:" + flag(wired));
        if (callback) {
            notifyOffer(Event::UpgradeAvailable, *entry, entry->versionUpgradeTo, entry->serial, wired, callback);
            // The mark is cleared only after a send; without a callback a delayed offer stays
            // delayed.
            entry->delayed = false;
        }
    }
}

// Sends the indicator for a single device, found by key or by headset serial. With force it goes
// out even if the offer is not available. True means a usable entry was found, also when no
// callback was given.
bool AccessoriesCacheManager::sendUpgradeIndicator(const std::string& serial, const UpgradeNotification& callback,
                                                   bool force)
{
    if (serial.empty()) {
        DOVRA_LOG_DEBUG("seiral is empty");
        return false;
    }
    auto upgrades = lockUpgrades();
    // Holding a shared pointer of its own keeps the entry alive if the callback removes it from
    // the map.
    std::shared_ptr<AccessoriesUpgradeCache> entry;
    std::string key = serial;
    const auto found = upgrades->find(serial);
    if (found != upgrades->end()) {
        entry = found->second;
    } else {
        DOVRA_LOG_DEBUG("no serial key, try to search the headset serial");
        // The loop does not stop at a match, so if several entries share the headset serial the
        // last in map order is used. The real map key is remembered and passed to the callback
        // instead of the headset serial.
        for (const auto& [candidateKey, candidate] : *upgrades) {
            if (candidate->headsetSerial == serial) {
                DOVRA_LOG_DEBUG("match headset serial:" + candidateKey);
                entry = candidate;
                key = candidateKey;
            }
        }
    }
    if (!entry) {
        DOVRA_LOG_ERROR("Can not find Upgrade Cache!");
        return false;
    }
    if (!entry->available && !force) {
        DOVRA_LOG_DEBUG("has upgrade cache but upgrade is not available serial:" + serial);
        return false;
    }
    const bool wired = device_json::isWiredOrDectConnection(entry->connectType);
    DOVRA_LOG_DEBUG("send upgrade indicator for serial:" + serial + ", model: " + entry->model +
                    ", isConnectedByWire:" + flag(wired));
    if (callback) {
        // A forced send announces the local package's version, a normal one the offer's target:
        // with localVersion 3.1 and target 3.0, force sends 3.1.
        notifyOffer(Event::UpgradeAvailableOtherLocale, *entry, force ? entry->localVersion : entry->versionUpgradeTo,
                    key, wired, callback);
    }
    return true;
}

// Fills the outputs whenever an entry exists, even if the result is false. True means there is
// something to install: an available offer or a local package that passed validation.
bool AccessoriesCacheManager::getUpgradeInfo(const std::string& serial, std::string& model, std::string& channel,
                                             std::string& currentVersion, std::string& versionUpgradeTo)
{
    if (serial.empty()) {
        return false;
    }
    auto upgrades = lockUpgrades();
    const auto found = upgrades->find(serial);
    if (found == upgrades->end()) {
        return false;
    }
    const auto& entry = *found->second;
    model = entry.model;
    channel = entry.channel;
    currentVersion = entry.currentVersion;
    versionUpgradeTo = entry.versionUpgradeTo;
    return entry.available || entry.localPackageStatus == static_cast<int32_t>(VersionValidationResult::Valid);
}

bool AccessoriesCacheManager::isLocalPackageSelected(const std::string& serial)
{
    DOVRA_LOG_INFO("enter");
    if (accessories_cache::rejectEmpty(serial)) {
        return false;
    }
    auto upgrades = lockUpgrades();
    const auto found = upgrades->find(serial);
    // The status is stored as a plain integer, hence the cast of the enum value before comparing.
    return found != upgrades->end() &&
           found->second->localPackageStatus == static_cast<int32_t>(VersionValidationResult::Valid);
}

// Goes from device id to serial before taking the upgrade lock, then looks for that serial as a
// key. The entry is returned whether or not its offer is available, so callers that care must
// check that separately.
bool AccessoriesCacheManager::getUpgradeEntryForDevice(const std::string& deviceId, std::string& productName,
                                                       std::string& model, std::string& serial,
                                                       std::string& versionUpgradeTo, std::string& currentVersion,
                                                       std::string& connectType)
{
    AccessorySummary summary;
    getDeviceSummaryById(deviceId, summary);
    // The lookup's own result is not used; an empty serial in the summary stands for both an
    // unknown device and one without a serial.
    if (summary.serial.empty()) {
        DOVRA_LOG_INFO("no serial number for device id:" + deviceId);
        return false;
    }
    auto upgrades = lockUpgrades();
    const auto found = upgrades->find(summary.serial);
    if (found == upgrades->end()) {
        return false;
    }
    const auto& entry = *found->second;
    DOVRA_LOG_DEBUG("upgrade availabe for device serial:" + summary.serial);
    productName = entry.productName;
    model = entry.model;
    serial = summary.serial;
    versionUpgradeTo = entry.versionUpgradeTo;
    currentVersion = entry.currentVersion;
    connectType = entry.connectType;
    return true;
}

// Searches the serial inside each entry but returns the map key, which can be a different text
// when the offer is stored under a headset serial. "123" finds an entry with serial "AB1234"; if
// several match, the first in map order wins, and an empty result means none did.
std::string AccessoriesCacheManager::findUpgradeKeyBySerialPart(const std::string& text)
{
    if (accessories_cache::rejectEmpty(text)) {
        return {};
    }
    auto upgrades = lockUpgrades();
    for (const auto& [key, entry] : *upgrades) {
        if (contains(entry->serial, text)) {
            return key;
        }
    }
    return {};
}

// Two connections of one accessory folded into one device entry, adapters attached and detached,
// and entries leaving the list when their connections go away.

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Utilities/RootLogger.h"

#include <algorithm>

using accessories_cache::contains;
using accessories_cache::equals;
using accessories_cache::LockRank;
using accessories_cache::RankedLock;

namespace {

// Empties the four adapter fields as a set. Other methods here read an empty dongleSerial as "no
// adapter attached", so leaving one field behind would give an entry half an adapter. The
// connection kinds are not touched; the caller adjusts them.
void clearDongle(AccessoriesDeviceEntry& entry)
{
    entry.dongleName.clear();
    entry.dongleProduct.clear();
    entry.dongleVersion.clear();
    entry.dongleSerial.clear();
}

// Kind 0 marks the slot as free, which removeDisconnectedDevice relies on when it decides whether
// an entry has any connection left. secondaryDeviceName is not part of this reset and has to be
// cleared separately.
void clearSecondary(AccessoriesDeviceEntry& entry)
{
    entry.secondaryKind = 0;
    entry.secondaryDeviceId.clear();
    entry.secondaryConnection.clear();
}

// One of the two fields is enough. Where foldPair asks, it asks about the entry about to be
// erased, because these two values are what the survivor takes over as its secondary connection.
bool hasIdentity(const AccessoriesDeviceEntry& entry)
{
    return !entry.deviceId.empty() || !entry.connection.empty();
}

// The loser becomes the survivor's secondary connection. A wired loser also hands over its serial
// and name (the adapter side came in with the headset's); a Bluetooth loser its device name.
void takeSecondary(AccessoriesDeviceEntry& survivor, const AccessoriesDeviceEntry& loser, ConnectionKind loserKind)
{
    if (loserKind == 1) {
        survivor.serial = loser.serial;
        survivor.deviceName = loser.deviceName;
    }
    // Only the loser's primary connection is carried over. Whatever it held in its own secondary
    // slot is lost when the caller erases it.
    survivor.secondaryDeviceId = loser.deviceId;
    survivor.secondaryKind = loserKind;
    survivor.secondaryConnection = loser.connection;
    if (loserKind == 3) {
        survivor.secondaryDeviceName = loser.deviceName;
    }
}

} // namespace

// Picks the survivor by kind, not by position: kind 2 outlives 1 and 3, and kind 1 outlives 3.
// Kinds 3 and 1, for example, leave the second entry, with secondaryKind 3. False means the fold
// was put off because the loser has no identity yet; true also covers pairs where nothing was
// folded, such as two entries of equal kind. The caller must hold the device lock and pass two
// different valid indexes.
bool AccessoriesCacheManager::foldPair(DeviceList& list, size_t first, size_t second, const std::string& serial)
{
    const ConnectionKind k1 = list[first].connectionKind;
    const ConnectionKind k2 = list[second].connectionKind;
    // (survivor, loser) by index; the loser is erased.
    auto fold = [&](size_t survivor, size_t loser, ConnectionKind loserKind) {
        // Copying has to come before the erase, which destroys the loser and shifts later entries
        // down. With survivor 1 and loser 0 the survivor ends up at index 0, so neither index may
        // be used after this.
        takeSecondary(list[survivor], list[loser], loserKind);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(loser));
    };
    if (k1 == 1) {
        DOVRA_LOG_INFO("first is USB: " + serial);
        if (k2 == 2) {
            DOVRA_LOG_INFO("second is Zib: " + serial);
            fold(second, first, 1);
        } else if (k2 == 3) {
            DOVRA_LOG_INFO("second is BT: " + serial);
            fold(first, second, 3);
        }
        return true;
    }
    if (k2 == 1) {
        DOVRA_LOG_INFO("second is USB: " + serial);
        if (k1 == 2) {
            // Returning here leaves both entries in the list unchanged, so a later call can still
            // fold them once the details have arrived.
            if (!hasIdentity(list[second])) {
                DOVRA_LOG_INFO("consolidate to first(zib), but second(USB) info missing wme (deviceId): " + serial);
                return false;
            }
            DOVRA_LOG_INFO("first is Zib: " + serial);
            fold(first, second, 1);
        } else if (k1 == 3) {
            if (!hasIdentity(list[first])) {
                DOVRA_LOG_INFO("COnsolidate to second(USB), but the first (BT) info missing (deviceId): " + serial);
                return false;
            }
            DOVRA_LOG_INFO("first is BT: " + serial);
            fold(second, first, 3);
        }
        return true;
    }
    // Kind 1 has been dealt with on both sides by now, so the only partner left to fold into a
    // kind 2 entry is kind 3.
    if (k1 == 2) {
        DOVRA_LOG_INFO("first is ZIB: " + serial);
        if (k2 == 3) {
            if (!hasIdentity(list[second])) {
                DOVRA_LOG_INFO("Consolidate to first(zib), but the second(BT) missing info (deviceId) " + serial);
                return false;
            }
            DOVRA_LOG_INFO("second is BT: " + serial);
            fold(first, second, 3);
        }
        return true;
    }
    if (k2 == 2) {
        DOVRA_LOG_INFO("second is ZIB: " + serial);
        if (k1 == 3) {
            if (!hasIdentity(list[first])) {
                DOVRA_LOG_INFO("Consolidate to second(ZIB), but first(BT) missing info (deviceId)" + serial);
                return false;
            }
            DOVRA_LOG_INFO("first is Bluetooth: " + serial);
            fold(second, first, 3);
        }
    }
    // Also reached by pairs that no branch folds, for example 3 and 3; both entries then stay
    // listed.
    return true;
}

// Looks up the first two entries with this serial and lets foldPair merge them. One device lock
// spans the search and the fold, since the indexes found are only good while nobody else changes
// the list.
void AccessoriesCacheManager::consolidateConnections(const std::string& serial,
                                                     const std::shared_ptr<AccessoriesSettingCache>& entry)
{
    auto list = lockDevices();
    // The adapter's own settings entry ends the call before any search. A null entry does not: the
    // fold then goes ahead on the serial alone.
    if (entry && contains(entry->product, "USB-C HD Adapter")) {
        return;
    }
    DOVRA_LOG_INFO("enter: device serial: " + serial + ", deviceList: " + std::to_string(list->size()));
    size_t found[2] = {0, 0};
    size_t count = 0;
    // Stops at the second match, so found[0] is always the lower index and a third entry with the
    // same serial is left alone by this call.
    for (size_t i = 0; i < list->size() && count < 2; ++i) {
        if (equals((*list)[i].serial, serial)) {
            found[count++] = i;
        }
    }
    if (count < 2) {
        DOVRA_LOG_INFO("exit: device serial: " + serial + ", deviceList: " + std::to_string(list->size()));
        return;
    }
    DOVRA_LOG_INFO("found two connections for device serial: " + serial);
    if (!foldPair(*list, found[0], found[1], serial)) {
        return;
    }
    DOVRA_LOG_INFO("exit: device serial: " + serial + ", deviceList: " + std::to_string(list->size()));
}

// Drops the first kind 1 entry with this serial that carries no adapter details, and tells the
// caller whether there was one.
bool AccessoriesCacheManager::removeStandaloneAdapter(const std::string&, const std::string& serial)
{
    auto list = lockDevices();
    DOVRA_LOG_DEBUG("consolidate zib for " + serial);
    for (auto it = list->begin(); it != list->end(); ++it) {
        // A filled dongleSerial means the entry stands for a device with an adapter attached, not
        // for the adapter alone, so such an entry is kept.
        if (it->connectionKind == 1 && equals(it->serial, serial) && it->dongleSerial.empty()) {
            list->erase(it);
            DOVRA_LOG_DEBUG("Consolidate the standalone zib as it was already paired.");
            return true;
        }
    }
    return false;
}

// Writes the adapter's details into the entries of the headset it serves, makes kind 2 their
// primary kind, and then removes the adapter's own entry so that it is not listed twice.
void AccessoriesCacheManager::attachDongleInfo(const std::string& serial, ConnectionKind kind,
                                               const std::string& dongleName, const std::string& dongleProduct,
                                               const std::string& dongleVersion, const std::string& dongleSerial)
{
    if (kind != 2 || serial.empty() || dongleSerial.empty()) {
        DOVRA_LOG_WARN("invalid parameter");
        return;
    }
    auto list = lockDevices();
    bool changed = false;
    for (auto& entry : *list) {
        // The kind 2 connection may sit in either slot; an entry with the right serial but no such
        // connection is passed over.
        if (entry.serial != serial || (entry.connectionKind != 2 && entry.secondaryKind != 2)) {
            continue;
        }
        entry.dongleName = dongleName;
        entry.dongleProduct = dongleProduct;
        entry.dongleSerial = dongleSerial;
        entry.dongleVersion = dongleVersion;
        // Keeps the other connection from being overwritten on the next line: primary 3 with
        // secondary 2 becomes primary 2 with secondary 3. An entry whose primary kind is already 2
        // keeps its secondary kind.
        if (entry.connectionKind == 1 || entry.connectionKind == 3) {
            entry.secondaryKind = entry.connectionKind;
        }
        entry.connectionKind = 2;
        changed = true;
    }
    // With no headset entry to hold the details, the adapter's own entry must survive, so the
    // erase below is skipped.
    if (!changed) {
        DOVRA_LOG_INFO("The device doesn't exist for device serial:" + serial);
        return;
    }
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->connectionKind == 1 && equals(it->serial, dongleSerial)) {
            list->erase(it);
            return;
        }
    }
}

// Acts on kind 2 removals only; for other types it just logs. The serial may name either side: an
// adapter's serial strips the adapter details from the entry that holds them, a device's own
// serial removes the whole entry. The first entry that matches either way ends the search.
void AccessoriesCacheManager::handleRemoveDeviceMessage(const std::string& model, const std::string& serial,
                                                        const std::string& connectionType)
{
    auto list = lockDevices();
    DOVRA_LOG_DEBUG("device removed for " + serial + ", model " + model);
    if (getConnectionKind(connectionType) == 2) {
        for (auto it = list->begin(); it != list->end(); ++it) {
            if (equals(it->dongleSerial, serial)) {
                clearDongle(*it);
                break;
            }
            if (equals(it->serial, serial)) {
                list->erase(it);
                break;
            }
        }
    }
    DOVRA_LOG_DEBUG("deviceList size " + std::to_string(list->size()));
}

// Takes one connection away from a device. Without a pairing the lost connection is dropped, and
// the entry too if nothing remains. With a pairing, the entry is split into headset and adapter,
// or turned into the adapter's entry if the headset had no wired or Bluetooth connection. Settings
// and binding state go only when no entry bears the serial any more.
void AccessoriesCacheManager::removeDisconnectedDevice(const std::string& serial, const std::string& connectionType,
                                                       bool hasPairing)
{
    auto list = lockDevices();
    DOVRA_LOG_WARN("remove device [" + serial + ", connectiontype: " + connectionType +
                   "], DeviceList: " + std::to_string(list->size()));
    if (accessories_cache::rejectEmpty(serial)) {
        return;
    }
    const ConnectionKind kind = getConnectionKind(connectionType);
    auto found = std::find_if(list->begin(), list->end(), [&](const AccessoriesDeviceEntry& entry) {
        // The serial may be the entry's own or that of the headset behind it, and the kind may be
        // in either slot. A "Camera" entry matches whatever kind was reported.
        return (entry.serial == serial || entry.headsetSerial == serial) &&
               (kind == entry.connectionKind || kind == entry.secondaryKind || entry.deviceType == "Camera");
    });
    if (found != list->end()) {
        auto& entry = *found;
        const bool wiredOrBt = entry.connectionKind == 1 || entry.connectionKind == 3 || entry.secondaryKind == 1 ||
                               entry.secondaryKind == 3;
        if (!hasPairing) {
            if (kind == 3) {
                entry.secondaryDeviceName.clear();
            }
            // Losing the primary moves the secondary up: primary 2 with secondary 1 becomes
            // primary 1 with an empty secondary slot. If there was no secondary, the primary kind
            // becomes 0 and the check further down erases the entry.
            if (kind == entry.connectionKind) {
                entry.connectionKind = entry.secondaryKind;
                entry.deviceId = entry.secondaryDeviceId;
                entry.connection = entry.secondaryConnection;
                clearSecondary(entry);
            } else if (kind == entry.secondaryKind) {
                clearSecondary(entry);
            }
            if (kind == 2) {
                clearDongle(entry);
                entry.headsetSerial.clear();
            }
            // No connection is left in either slot. The erase also ends the life of what entry
            // refers to, so nothing after it may use entry.
            if (entry.connectionKind == 0 && entry.secondaryKind == 0) {
                list->erase(found);
            }
        } else if (wiredOrBt) {
            // The headset keeps its own connection; the adapter it was paired with stands alone.
            const bool bluetooth = entry.connectionKind == 3 || entry.secondaryKind == 3;
            // Copied out first, because clearDongle empties these fields before the new adapter
            // entry is filled from them.
            const DongleInfo dongle{1, entry.dongleName, entry.dongleProduct, entry.dongleVersion, entry.dongleSerial};
            clearDongle(entry);
            entry.secondaryKind = 0;
            entry.connectionKind = bluetooth ? 3 : 1;
            auto adapter = newEntry();
            // The names cross over: the adapter's name becomes the product and its product becomes
            // the device name. The promotion branch below maps them the same way.
            adapter.product = dongle.name;
            adapter.deviceName = dongle.product;
            adapter.serial = dongle.serial;
            adapter.version = dongle.version;
            adapter.connection = "USB";
            adapter.connectionKind = 1;
            // Growing the list can invalidate found and entry, so this has to remain the last step
            // of the branch.
            list->push_back(adapter);
        } else {
            // The headset was reachable only through the adapter: its card becomes the adapter's.
            entry.serial.clear();
            entry.version.clear();
            if (entry.connectionKind == 2) {
                entry.connectionKind = 0;
            } else if (entry.secondaryKind == 2) {
                entry.secondaryKind = 0;
            }
            DOVRA_LOG_DEBUG("Promote dongle card for dongle " + entry.dongleSerial + ", unaired headset " + serial);
            entry.deviceId.clear();
            entry.headsetSerial.clear();
            // The adapter's details move into the main fields here and must do so before
            // clearDongle wipes them a few lines down.
            entry.serial = entry.dongleSerial;
            entry.version = entry.dongleVersion;
            entry.deviceName = entry.dongleProduct;
            entry.product = entry.dongleName;
            entry.color.clear();
            entry.connection = "USB";
            entry.connectionKind = 1;
            clearDongle(entry);
            entry.secondaryKind = 0;
            entry.locale = "en_US";
        }
    }
    DOVRA_LOG_WARN("DeviceList: " + std::to_string(list->size()));
    // Tested after the changes above: a promoted entry now bears the adapter's serial, so the
    // headset's serial counts as gone, while a device that kept another connection still keeps its
    // settings.
    const bool stillListed = std::any_of(list->begin(), list->end(),
                                         [&](const AccessoriesDeviceEntry& entry) { return entry.serial == serial; });
    if (stillListed) {
        DOVRA_LOG_WARN("device [" + serial + "] exists");
        return;
    }
    // The device lock is still held here, and the binding lock is taken inside both. Code that
    // needs several of these locks has to keep the same order.
    auto settings = lockSettings();
    if (settings->count(serial) == 0) {
        DOVRA_LOG_INFO("setting doesn't exist for device serial:" + serial);
        return;
    }
    DOVRA_LOG_INFO("erase setting for device serial:" + serial);
    settings->erase(serial);
    RankedLock<std::map<std::string, int32_t>> bindings(mBindingStateList, LockRank::BindingState);
    bindings->erase(serial);
}

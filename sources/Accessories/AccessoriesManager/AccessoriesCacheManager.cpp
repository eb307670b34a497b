// The device list of the accessory cache, its records and the lock helpers. The other groups of
// the cache live in AccessoriesCache*.cpp beside it.

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Utilities/RootLogger.h"

#include <algorithm>
#include <cstdio>

using accessories_cache::contains;
using accessories_cache::equals;
using accessories_cache::firstOf;
using accessories_cache::flag;
using accessories_cache::LockRank;
using accessories_cache::RankedLock;

// Keeps an in-memory list of accessories, one entry per device, and answers lookups on it by
// serial, connection id or adapter serial. Reports enter through addOrUpdateDevice or addDevice,
// which either change an existing entry or append one. Later setters add locale, privacy, color,
// type and upgrade source to entries already listed. Readers copy fields out into an
// AccessorySummary or a string, so results stay valid after the lock is gone. Access to the list
// goes through lockDevices, and the guard is held for the whole search and change, so a lookup and
// the write that follows it cannot be split by another thread.
DongleInfo dongleOf(const AccessorySummary& summary)
{
    return DongleInfo{summary.extra_number, summary.extra_texts[0], summary.extra_texts[1], summary.extra_texts[2],
                      summary.extra_texts[3]};
}

// Inverse of dongleOf. The four text slots hold name, product, version and serial in that order,
// and both functions rely on position alone. Reordering the strings in DongleInfo or here would
// still compile but would swap values, because they share one type.
void setDongle(AccessorySummary& summary, const DongleInfo& dongle)
{
    summary.extra_number = dongle.connectionKind;
    summary.extra_texts = {dongle.name, dongle.product, dongle.version, dongle.serial};
}

// The strings arrive by value and are moved into the members, so a caller that passes temporaries
// or moved strings pays for no second copy.
ManifestReadinessInfo::ManifestReadinessInfo(std::string serialText, std::string modelText, std::string target,
                                             std::string url, std::string shaText, std::string extension,
                                             std::string channelText, bool promoted, int64_t compatibility, int32_t)
    : serial(std::move(serialText)),
      model(std::move(modelText)),
      versionUpgradeTo(std::move(target)),
      packageUrl(std::move(url)),
      sha(std::move(shaText)),
      languageExtension(std::move(extension)),
      channel(std::move(channelText)),
      betaPromoted(promoted),
      compatibilityVersion(compatibility),
      attempt(-1)
{
}

// The rank passed with the container is what the lock-order check works from, so it must stay the
// one that belongs to this list. The same holds for the two helpers below.
RankedLock<AccessoriesCacheManager::DeviceList> AccessoriesCacheManager::lockDevices()
{
    return {mDeviceList, LockRank::DeviceList};
}

RankedLock<AccessoriesCacheManager::UpgradeList> AccessoriesCacheManager::lockUpgrades()
{
    return {mUpgradeCacheList, LockRank::UpgradeCache};
}

RankedLock<AccessoriesCacheManager::SettingList> AccessoriesCacheManager::lockSettings()
{
    return {mSettingCacheList, LockRank::SettingCache};
}

std::vector<AccessoriesDeviceEntry> AccessoriesCacheManager::getDeviceEntries()
{
    // The temporary guard lives until the end of the return statement, so the whole vector is
    // copied while the list is still locked.
    return *lockDevices();
}

void AccessoriesCacheManager::replaceDeviceEntries(std::vector<AccessoriesDeviceEntry> entries)
{
    *lockDevices() = std::move(entries);
}

// A snapshot only: another thread may change the list as soon as this returns. Code that acts on
// the size must hold lockDevices itself, as addOrUpdateDevice does.
size_t AccessoriesCacheManager::deviceCount()
{
    return lockDevices()->size();
}

// Starting point for appended entries. Fields the caller does not set keep their defaults: both
// kinds 0, privacy off, upgradeSource -1 and empty strings.
AccessoriesDeviceEntry AccessoriesCacheManager::newEntry()
{
    return AccessoriesDeviceEntry{};
}

// Compares the whole string, case included, so a near miss such as "wired" gives 0. Two adapter
// spellings share kind 2, which means getConnectionTypeName cannot give back the USB-C one.
ConnectionKind AccessoriesCacheManager::getConnectionKind(const std::string& connectionType)
{
    if (connectionType == "Wired") {
        return 1;
    }
    if (connectionType == "Varen USB HD Adapter" || connectionType == "Varen USB-C HD Adapter") {
        return 2;
    }
    if (connectionType == "Bluetooth") {
        return 3;
    }
    if (connectionType == "DECT Wireless") {
        return 4;
    }
    return 0;
}

std::string AccessoriesCacheManager::getConnectionTypeName(ConnectionKind kind)
{
    switch (kind) {
    case 1:
        return "Wired";
    case 2:
        return "Varen USB HD Adapter";
    case 3:
        return "Bluetooth";
    case 4:
        return "DECT Wireless";
    default:
        return "Undefined";
    }
}

// Short label used in the log lines here. Wired and DECT both print as USB, so those lines alone
// do not tell kinds 1 and 4 apart.
std::string AccessoriesCacheManager::connectionKindText(ConnectionKind kind)
{
    switch (kind) {
    case 1:
    case 4:
        return "USB";
    case 2:
        return "Zib";
    case 3:
        return "BT";
    default:
        return "unknown ";
    }
}

// The product must contain "46" or "47", and at least one of the two links must be known and not
// run through the adapter. With such a product, kinds 2 and 3 give true because of the Bluetooth
// link, while kinds 2 and 0 give false.
bool AccessoriesCacheManager::hasDirectLink(const std::string& product, ConnectionKind kind,
                                            ConnectionKind secondaryKind)
{
    if (!contains(product, "46") && !contains(product, "47")) {
        return false;
    }
    const auto direct = [](ConnectionKind k) { return k != 0 && k != 2; };
    return direct(kind) || direct(secondaryKind);
}

// Each byte is XORed with one of eight mask characters, chosen by its position modulo 8, and
// written as two lowercase hex digits, so the result is twice as long as the input. For "A", 0x41
// XOR 0x37 (the character 7) is 0x76, which gives "76".
std::string AccessoriesCacheManager::scrambleForLog(const std::string& text)
{
    // Masks names in log lines; not a secret, and stable across runs so lines can be compared.
    static constexpr char kMask[] = "73019482";
    std::string out;
    out.reserve(text.size() * 2);
    // Two hex digits and the terminating zero that snprintf writes.
    char digits[3];
    for (size_t i = 0; i < text.size(); ++i) {
        // The XOR is computed as int and is negative for bytes above 0x7f where char is signed.
        // Without the cast, byte 0xc3 at position 0 would format as fffffff4 and be cut to "ff"
        // instead of "f4".
        const auto byte = static_cast<unsigned char>(text[i] ^ kMask[i % 8]);
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

// Builds the full read-out used by getAllDevices and getDeviceDetails. The caller must hold the
// device-list lock, since the entry is read by reference.
AccessorySummary AccessoriesCacheManager::summaryOf(const AccessoriesDeviceEntry& entry)
{
    AccessorySummary summary;
    // Entries from addDevice carry no deviceId, so the serial stands in for it. getDeviceDetails
    // overrides this choice.
    summary.device_id = entry.deviceId.empty() ? entry.serial : entry.deviceId;
    summary.product = entry.product;
    // For a device on the adapter the product text is shown, not the stored deviceName.
    summary.device_name = entry.connectionKind == 2 ? entry.product : entry.deviceName;
    summary.serial = entry.serial;
    summary.version = entry.version;
    summary.color = entry.color;
    summary.locale = entry.locale;
    summary.extra_text = entry.secondaryDeviceId;
    summary.connection_kind = entry.connectionKind;
    summary.privacy = entry.privacy;
    summary.log_collectable = hasDirectLink(entry.product, entry.connectionKind, entry.secondaryKind);
    summary.extra_flag = entry.connectionKind == 2;
    // The dongle's kind is the device's own connectionKind, so it is filled even when no adapter
    // is recorded and the four strings are empty.
    setDongle(summary, DongleInfo{entry.connectionKind, entry.dongleName, entry.dongleProduct, entry.dongleVersion,
                                  entry.dongleSerial});
    return summary;
}

// Applies a report to an entry that addOrUpdateDevice has matched, under that caller's lock. The
// return value counts only when handled is true; handled false means the entry was not touched and
// the caller should go on searching.
bool AccessoriesCacheManager::updateMatchedEntry(AccessoriesDeviceEntry& entry, const std::string& product,
                                                 const std::string& deviceName, const std::string& serial,
                                                 const std::string& version, const std::string& headsetSerial,
                                                 const std::string& color, const std::string& connectionType,
                                                 ConnectionKind kind, bool& handled)
{
    DOVRA_LOG_INFO("Find device for  product: " + product + ", mode: " + deviceName + ", serial: " + serial +
                   ", Color: " + color + ", connectionType: " + connectionKindText(entry.connectionKind));
    handled = true;
    // A kind already held in either slot leaves the entry unchanged. Kind 0 also equals an
    // unfilled slot, so a report with an empty or unrecognised type gets past this point only when
    // both slots are in use.
    if (kind == entry.connectionKind || kind == entry.secondaryKind) {
        DOVRA_LOG_INFO("Iterating: skip, same connection");
        return true;
    }
    const bool usbOrDect = kind == 1 || kind == 2 || kind == 4;
    const bool bt = connectionType == "Bluetooth";
    // Needs an adapter name on both sides, in the reported type and in the stored deviceName. It
    // matters for types that getConnectionKind does not know and therefore maps to 0.
    const bool adapter = (contains(connectionType, "USB HD Adapter") || contains(connectionType, "USB-C HD Adapter") ||
                          contains(connectionType, "USB Adapter")) &&
                         (contains(entry.deviceName, "USB HD Adapter") || contains(entry.deviceName, "USB Adapter"));
    const bool camera = entry.deviceType == "Camera";
    DOVRA_LOG_INFO(std::string("USB_or_Dect_conn: ") + flag(usbOrDect) + ", BT_conn: " + flag(bt) +
                   ", Zib_conn: " + flag(adapter) + ", is_camera: " + flag(camera));
    if (!(usbOrDect || bt || adapter || camera || connectionType.empty())) {
        handled = false;
        return false;
    }
    entry.serial = serial;
    entry.product = product;
    // The first known version is kept; a later report over another connection does not replace it.
    // Color works the other way round: a new non-empty value wins.
    if (entry.version.empty()) {
        entry.version = version;
    }
    entry.secondaryDeviceName = deviceName;
    entry.headsetSerial = headsetSerial;
    if (!color.empty()) {
        entry.color = color;
    }
    // The first free slot takes the new kind. An entry on Bluetooth (3) that is then reported as
    // "Wired" keeps connectionKind 3 and gets secondaryKind 1. When both slots are full the kind
    // is dropped, though the names and serials are still updated. An empty type leaves deviceName
    // and both kinds alone.
    if (!connectionType.empty()) {
        entry.deviceName = deviceName;
        if (entry.connectionKind == 0) {
            entry.connectionKind = kind;
        } else if (entry.secondaryKind == 0) {
            entry.secondaryKind = kind;
        }
    }
    return true;
}

// Walks the list in order and stops at the first entry that takes the report, so list order
// decides between several candidates. Only when none does is a new entry appended.
bool AccessoriesCacheManager::addOrUpdateDevice(const std::string& product, const std::string& deviceName,
                                                const std::string& serial, const std::string& version,
                                                const std::string& headsetSerial, const std::string& color,
                                                const std::string& connectionType, const std::string& locale)
{
    // Held to the end, so no other thread can add the same device between the search and the
    // append.
    auto list = lockDevices();
    DOVRA_LOG_DEBUG("product: " + product + ", model: " + scrambleForLog(deviceName) + ", serial: " + serial +
                    ", Color: " + color + ", connType: " + connectionType +
                    ", DeviceList: " + std::to_string(list->size()));
    if (product.empty() && deviceName.empty() && serial.empty() && headsetSerial.empty()) {
        DOVRA_LOG_WARN("invalid parameter");
        return false;
    }
    const ConnectionKind kind = getConnectionKind(connectionType);
    auto appended = [&] {
        auto entry = newEntry();
        entry.deviceId = serial;
        entry.product = product;
        entry.deviceName = deviceName;
        entry.headsetSerial = headsetSerial;
        entry.serial = serial;
        entry.version = version;
        // Only Bluetooth is named here; DECT, adapter and unknown kinds are all stored as "USB".
        // The precise kind is in connectionKind.
        entry.connection = kind == 3 ? "Bluetooth" : "USB";
        entry.color = color;
        entry.locale = locale;
        entry.connectionKind = kind;
        return entry;
    };
    if (list->empty()) {
        DOVRA_LOG_DEBUG("Empty device list, add device.");
        list->push_back(appended());
        return false;
    }
    size_t counter = 0;
    for (auto& entry : *list) {
        // The pre-increment lets 64 entries through and stops at the 65th, returning false with
        // nothing appended.
        if (++counter > kMaxDevices) {
            DOVRA_LOG_WARN("Exceeds the maximum number of devices.");
            return false;
        }
        DOVRA_LOG_INFO("Iterating deviceId: " + entry.deviceId + ", name: " + scrambleForLog(entry.deviceName) +
                       ", connType: " + connectionKindText(entry.connectionKind));
        // Several tests look for the reported text inside the stored id or name, not for equality,
        // so a short product or name can match more than one entry; the first in the list is used.
        const bool matches = contains(entry.deviceId, product) || contains(entry.deviceId, deviceName) ||
                             contains(entry.deviceId, serial) || contains(entry.deviceName, serial) ||
                             equals(entry.serial, serial) || contains(entry.deviceId, headsetSerial) ||
                             contains(entry.deviceName, headsetSerial) || equals(entry.headsetSerial, headsetSerial) ||
                             equals(entry.dongleSerial, headsetSerial);
        if (matches) {
            bool handled = false;
            const bool result = updateMatchedEntry(entry, product, deviceName, serial, version, headsetSerial, color,
                                                   connectionType, kind, handled);
            // An unhandled match does not end the search: the adapter test below still sees this
            // entry, then the loop moves on.
            if (handled) {
                return result;
            }
        }
        // Covers an adapter report whose headset is already listed on its own but was not matched
        // above, for instance an addDevice entry with no deviceId and serial "H1". A report with
        // serial "A9" and headset "H1" turns that entry into the adapter's: serial "A9",
        // headsetSerial "H1". Secondary kind, device type, upgrade source and dongle fields are
        // kept.
        if (kind == 2 && (equals(headsetSerial, entry.serial) || equals(headsetSerial, entry.headsetSerial))) {
            entry.deviceId = serial;
            entry.connectionKind = 2;
            entry.color = color;
            entry.deviceName = deviceName;
            entry.headsetSerial = headsetSerial;
            entry.version = version;
            entry.locale = locale;
            entry.privacy = false;
            entry.product = product;
            entry.serial = serial;
            entry.connection = "USB";
            return true;
        }
    }
    DOVRA_LOG_INFO("Doesn't find device for  product: " + product + ", mode: " + deviceName + ", serial: " + serial +
                   ", deviceList: " + std::to_string(list->size()));
    // A list of exactly 64 entries passes the scan but has no room, so the report is dropped and
    // the result is the same false as after an append.
    if (list->size() < kMaxDevices) {
        list->push_back(appended());
    }
    return false;
}

// Takes a plain device report. Note the mapping: device_name becomes the product and device_model
// becomes the deviceName. No deviceId or headset serial is set, so such an entry is found by its
// serial until a later report fills in more.
void AccessoriesCacheManager::addDevice(const device_info& info)
{
    auto list = lockDevices();
    DOVRA_LOG_DEBUG("name " + info.device_name + ", model " + info.device_model + ", serial " + info.serial +
                    ", version " + info.software_version + ", cType " + info.connection_type);
    auto appended = [&] {
        auto entry = newEntry();
        entry.product = info.device_name;
        entry.deviceName = info.device_model;
        entry.serial = info.serial;
        entry.version = info.software_version;
        entry.connection = "USB";
        entry.locale = "en_US";
        const bool adapter = contains(info.device_name, "USB HD Adapter") ||
                             contains(info.device_name, "USB Adapter") ||
                             contains(info.device_name, "USB-C HD Adapter");
        entry.connectionKind = adapter ? 1 : 0;
        return entry;
    };
    if (list->empty()) {
        DOVRA_LOG_DEBUG("Empty device list, add device.");
        list->push_back(appended());
        return;
    }
    bool stopped = false;
    for (auto& entry : *list) {
        // The serial belongs to an adapter already attached to a device, so its details are
        // refreshed in that device's entry and it gets no entry of its own.
        if (equals(entry.dongleSerial, info.serial)) {
            entry.dongleProduct = info.device_model;
            entry.dongleName = info.device_name;
            entry.dongleVersion = info.software_version;
            stopped = true;
            break;
        }
        // Already listed, either directly or as the headset behind another entry; the existing
        // data is left as it is.
        if (equals(entry.serial, info.serial) || equals(entry.headsetSerial, info.serial)) {
            stopped = true;
            break;
        }
    }
    if (!stopped) {
        DOVRA_LOG_DEBUG("not found, add device.");
        list->push_back(appended());
    }
    DOVRA_LOG_DEBUG("deviceList size " + std::to_string(list->size()));
}

// A serial can name a device or the adapter recorded in its entry, and the summary then describes
// whichever was named. Members that a branch does not assign keep the caller's values, so pass a
// fresh summary: the adapter branch leaves color, locale and privacy alone, and neither branch
// fills the dongle slots.
bool AccessoriesCacheManager::getDeviceInfo(const std::string& serial, AccessorySummary& summary)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return false;
    }
    auto list = lockDevices();
    for (const auto& entry : *list) {
        if (equals(entry.serial, serial)) {
            summary.device_id = entry.serial;
            summary.serial = entry.serial;
            summary.product = entry.product;
            summary.device_name = entry.deviceName;
            summary.version = entry.version;
            summary.color = entry.color;
            summary.locale = entry.locale;
            summary.privacy = entry.privacy;
            summary.connection_kind = entry.connectionKind;
            summary.extra_text = entry.secondaryDeviceId;
            return true;
        }
        if (equals(entry.dongleSerial, serial)) {
            summary.device_id = serial;
            summary.serial = serial;
            summary.device_name = entry.dongleName;
            summary.product = entry.dongleProduct;
            summary.version = entry.dongleVersion;
            summary.connection_kind = 2;
            return true;
        }
    }
    return false;
}

bool AccessoriesCacheManager::getDeviceUpgradeInfo(const std::string& serial, AccessorySummary& summary)
{
    return getDeviceInfo(serial, summary);
}

// Unlike getDeviceInfo, an adapter's serial yields the device behind it, not the adapter, and the
// summary is replaced as a whole.
bool AccessoriesCacheManager::getDeviceDetails(const std::string& serial, AccessorySummary& summary)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return false;
    }
    auto list = lockDevices();
    const auto* entry =
        firstOf(*list, [&](const auto& e) { return equals(e.serial, serial) || equals(e.dongleSerial, serial); });
    if (!entry) {
        return false;
    }
    summary = summaryOf(*entry);
    // Undoes the serial fallback of summaryOf, so the id is empty here when the entry has none.
    summary.device_id = entry->deviceId;
    return true;
}

bool AccessoriesCacheManager::getDeviceSummaryById(const std::string& deviceId, AccessorySummary& summary)
{
    auto list = lockDevices();
    DOVRA_LOG_WARN("DeviceId: " + deviceId + "DeviceList: " + std::to_string(list->size()));
    if (accessories_cache::rejectEmpty(deviceId)) {
        return false;
    }
    for (const auto& entry : *list) {
        if (equals(entry.deviceId, deviceId) || equals(entry.secondaryDeviceId, deviceId) || equals(entry.serial, deviceId)) {
            // Echoes the id asked for, which may be the entry's secondary id or its serial, so the
            // caller can pair the answer with its request.
            summary.device_id = deviceId;
            summary.product = entry.product;
            summary.device_name = entry.deviceName;
            summary.serial = entry.serial;
            summary.version = entry.version;
            summary.color = entry.color;
            summary.privacy = entry.privacy;
            return true;
        }
    }
    return false;
}

// Appends to the vector without clearing it, so the size logged at the end includes whatever the
// caller had in it. An entry whose deviceType is still empty passes both toggles.
void AccessoriesCacheManager::getAllDevices(std::vector<AccessorySummary>& devices, bool headsetSettingsOn,
                                            bool cameraSettingsOn)
{
    DOVRA_LOG_INFO("get all devices: ");
    auto list = lockDevices();
    for (const auto& entry : *list) {
        if (!headsetSettingsOn && entry.deviceType == "Speaker") {
            DOVRA_LOG_WARN("Headset setting toggle disabled");
            continue;
        }
        if (!cameraSettingsOn && entry.deviceType == "Camera") {
            DOVRA_LOG_WARN("Camera setting toggle disabled");
            continue;
        }
        setting_array settings;
        // Only the return value is used; the settings themselves are thrown away. The call runs
        // with the device list locked, so any lock it takes must be this same recursive one or
        // come later in the lock order.
        if (!getDeviceSetting(entry.serial, settings) || entry.deviceName.empty() || entry.product.empty() ||
            entry.serial.empty() || entry.version.empty()) {
            continue;
        }
        devices.push_back(summaryOf(entry));
    }
    DOVRA_LOG_INFO("list of device: " + std::to_string(devices.size()));
}

// The search runs from the list to the text: the first entry whose serial occurs in the text
// supplies its headsetSerial. An empty result means either no hit or a hit without a headset.
std::string AccessoriesCacheManager::getDeviceFieldBySerialInText(const std::string& text)
{
    if (accessories_cache::rejectEmpty(text)) {
        return {};
    }
    auto list = lockDevices();
    const auto* entry = firstOf(*list, [&](const auto& e) { return contains(text, e.serial); });
    return entry ? entry->headsetSerial : std::string();
}

std::string AccessoriesCacheManager::getDeviceLocale(const std::string& serial)
{
    auto list = lockDevices();
    DOVRA_LOG_INFO("Serial: " + serial);
    for (const auto& entry : *list) {
        if (equals(entry.serial, serial)) {
            DOVRA_LOG_INFO("found device: " + serial + ", locale: " + entry.locale);
            return entry.locale;
        }
        // An adapter has no locale of its own, so a fixed one is returned, and only if the device
        // entry that records it has a serial.
        if (!entry.serial.empty() && equals(entry.dongleSerial, serial)) {
            DOVRA_LOG_INFO("found dongle: " + serial + ", locale: en_US");
            return "en_US";
        }
    }
    return {};
}

// Stores the locale and the Bluetooth HID flag together, in the first entry with that serial. An
// unknown serial is ignored without a result, so the device has to be listed first.
void AccessoriesCacheManager::setDeviceLocale(const std::string& serial, const std::string& locale,
                                              bool btHidUpgradable)
{
    auto list = lockDevices();
    DOVRA_LOG_INFO("Serial: " + serial + ", locale: " + locale);
    if (auto* entry = firstOf(*list, [&](const auto& e) { return equals(e.serial, serial); })) {
        entry->locale = locale;
        entry->btHidUpgradable = btHidUpgradable;
        DOVRA_LOG_INFO("found device: " + serial + ", locale: " + locale);
    }
}

bool AccessoriesCacheManager::isBtHidUpgradable(const std::string& serial)
{
    auto list = lockDevices();
    DOVRA_LOG_INFO("Serial: " + serial);
    const auto* entry = firstOf(*list, [&](const auto& e) { return equals(e.serial, serial); });
    return entry && entry->btHidUpgradable;
}

bool AccessoriesCacheManager::isPrivacyEnabled(const std::string& deviceId)
{
    auto list = lockDevices();
    const auto* entry = firstOf(*list, [&](const auto& e) { return equals(e.deviceId, deviceId); });
    return entry && entry->privacy;
}

// Sets the flag on every entry that matches by id, name or serial, not just the first; the name
// may be a fragment of the stored id or name. isPrivacyEnabled reads it back by exact deviceId
// only.
void AccessoriesCacheManager::setPrivacy(const std::string& deviceId, const std::string& name,
                                         const std::string& serial, bool privacy)
{
    auto list = lockDevices();
    if (deviceId.empty() && serial.empty()) {
        DOVRA_LOG_WARN("invalid parameter");
    }
    for (auto& entry : *list) {
        if (equals(entry.deviceId, deviceId) || contains(entry.deviceId, name) || contains(entry.deviceName, name) ||
            contains(entry.deviceId, serial) || contains(entry.deviceName, serial) || equals(entry.serial, serial)) {
            entry.privacy = privacy;
        }
    }
}

bool AccessoriesCacheManager::setDeviceColor(const std::string& serial, const std::string& color)
{
    auto list = lockDevices();
    // The color test is part of the search, so false means either an unknown serial or nothing to
    // change. If two entries share a serial and the first already has the color, the second is the
    // one updated.
    auto* entry = firstOf(*list, [&](const auto& e) {
        return (equals(e.serial, serial) || equals(e.headsetSerial, serial) || equals(e.deviceId, serial)) &&
               e.color != color;
    });
    if (!entry) {
        return false;
    }
    entry->color = color;
    return true;
}

// The model argument is ignored; the serial alone picks the entry.
void AccessoriesCacheManager::setDeviceName(const std::string&, const std::string& serial, const std::string& name)
{
    auto list = lockDevices();
    if (auto* entry = firstOf(*list, [&](const auto& e) { return equals(e.serial, serial); })) {
        entry->deviceName = name;
    }
}

std::string AccessoriesCacheManager::getDeviceVersion(const std::string& serial)
{
    auto list = lockDevices();
    // Runs backwards because new entries are pushed at the end, unlike the firstOf lookups, which
    // settle on the earliest entry.
    for (auto it = list->rbegin(); it != list->rend(); ++it) {
        if (equals(it->serial, serial)) {
            return it->version;
        }
    }
    return {};
}

// True means the device is listed, not that it has an adapter; without one the four strings come
// back empty.
bool AccessoriesCacheManager::getDongleInfo(const std::string& serial, DongleInfo& dongle)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return false;
    }
    auto list = lockDevices();
    const auto* entry = firstOf(*list, [&](const auto& e) { return equals(e.serial, serial); });
    if (!entry) {
        DOVRA_LOG_INFO("The device doesn't exist for device serial:" + serial);
        return false;
    }
    dongle = DongleInfo{entry->connectionKind, entry->dongleName, entry->dongleProduct, entry->dongleVersion,
                        entry->dongleSerial};
    return true;
}

// Swaps an adapter serial found inside the text for the serial of its device. Without a hit the
// text itself is returned, so callers can pass a plain device serial through.
std::string AccessoriesCacheManager::getSerialForDongle(const std::string& text)
{
    if (accessories_cache::rejectEmpty(text)) {
        return {};
    }
    auto list = lockDevices();
    const auto* entry = firstOf(*list, [&](const auto& e) { return contains(text, e.dongleSerial); });
    return entry ? entry->serial : text;
}

bool AccessoriesCacheManager::findDeviceSerial(const std::string& deviceId, const std::string& name,
                                               std::string& serial)
{
    if (deviceId.empty() && name.empty()) {
        DOVRA_LOG_WARN("invalid parameter");
        return false;
    }
    auto list = lockDevices();
    const auto* entry = firstOf(*list, [&](const auto& e) {
        // The name test looks for the stored deviceName inside the given name, the reverse of the
        // direction setPrivacy uses.
        return equals(e.deviceId, deviceId) || equals(e.secondaryDeviceId, deviceId) || contains(name, e.deviceName);
    });
    if (!entry) {
        return false;
    }
    // A match without a serial still returns true but leaves the output as it was, so the caller
    // should initialise it.
    if (!entry->serial.empty()) {
        serial = entry->serial;
    }
    return true;
}

// The result -1 covers both an unknown serial and an entry whose source was never set.
// setUpgradeSource searches with the same test, so a value is read from the entry it was written
// to.
int32_t AccessoriesCacheManager::getUpgradeSource(const std::string& serial)
{
    auto list = lockDevices();
    const auto* entry = firstOf(
        *list, [&](const auto& e) { return equals(e.serial, serial) || equals(e.headsetSerial, serial); });
    if (!entry) {
        return -1;
    }
    DOVRA_LOG_DEBUG("get upgrade source for serial: " + serial + ", src: " + std::to_string(entry->upgradeSource));
    return entry->upgradeSource;
}

void AccessoriesCacheManager::setUpgradeSource(const std::string& serial, int32_t source)
{
    auto list = lockDevices();
    auto* entry =
        firstOf(*list, [&](const auto& e) { return equals(e.serial, serial) || equals(e.headsetSerial, serial); });
    if (entry) {
        entry->upgradeSource = source;
        DOVRA_LOG_DEBUG("set upgrade source for serial: " + serial + ", src: " + std::to_string(source));
    }
}

// Updates all entries with the serial, because one device can be listed more than once. The type
// decides what getAllDevices filters out and whether updateMatchedEntry treats the entry as a
// camera.
void AccessoriesCacheManager::setDeviceType(const std::string& serial, const std::string& type)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return;
    }
    auto list = lockDevices();
    for (auto& entry : *list) {
        if (equals(entry.serial, serial)) {
            entry.deviceType = type;
        }
    }
}

bool AccessoriesCacheManager::isWiredSecondaryConnection(const std::string& serial)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return false;
    }
    auto list = lockDevices();
    const auto* entry = firstOf(*list, [&](const auto& e) { return equals(e.serial, serial); });
    // Order of arrival matters: Bluetooth followed by a cable gives true, while a cable followed
    // by Bluetooth gives false, because the cable is then the first connection.
    return entry && entry->secondaryKind == 1;
}

std::string AccessoriesCacheManager::getBaseSerial(const std::string& serial)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return {};
    }
    // A base's entry records the headset behind it; prefer it to the headset's own entry.
    auto list = lockDevices();
    // Searches the whole list for a base before looking at the headset's own entry. With "H1"
    // listed first and base "B2" recording headset "H1" after it, asking for "H1" gives "B2".
    // Entries without a serial are passed over, since they would return an empty string and hide a
    // usable one.
    const auto* base =
        firstOf(*list, [&](const auto& e) { return equals(e.headsetSerial, serial) && !e.serial.empty(); });
    if (!base) {
        base = firstOf(*list, [&](const auto& e) { return equals(e.serial, serial); });
    }
    return base ? base->serial : std::string();
}

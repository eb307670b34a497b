// Per-device facts the upgrade and log flows need: manifests and the chosen language package,
// held-back "manifestReady" messages, channels, languages, log runs, inventory reports and the
// administrator key text. Each group has its own leaf lock.

#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "Accessories/AccessoriesManager/AccessoriesCacheText.h"
#include "Accessories/AccessoriesManager/ManagementKeySuffix.h"
#include "Utilities/RootLogger.h"

#include <algorithm>

using accessories_cache::contains;
using accessories_cache::valueIn;
using accessories_cache::LockRank;
using accessories_cache::RankedLock;

namespace {

// Fallbacks the getters below return for an unknown serial, so their callers get a usable value
// instead of an empty one. The channel source is also stamped on every record built at logout.
constexpr const char* kDefaultLocale = "en_US";
constexpr const char* kDefaultLanguage = "English (United States)";
constexpr const char* kDefaultChannel = "Stable";
constexpr const char* kDefaultChannelSource = "local";

// A missing key and an empty value look the same to the caller. recordInventory counts on this
// when it compares reports that lack a field.
std::string valueOf(const AccessoriesCacheManager::InventoryReport& report, const char* key)
{
    const auto found = report.find(key);
    return found == report.end() ? std::string() : found->second;
}

} // namespace

// Manifests.

void AccessoriesCacheManager::setManifestInfo(const std::string& serial, const ManifestInfo& info)
{
    // The assignment replaces the whole record, so a locale or beta flag set on the earlier one
    // lasts only if the new info carries it.
    RankedLock<std::map<std::string, ManifestInfo>> manifests(mManifestList, LockRank::ManifestList);
    (*manifests)[serial] = info;
}

// Returns false for an empty or unknown serial and leaves info as it was in both cases. The record
// is copied out under the lock, since the stored pointer must not be used once the lock is
// released.
bool AccessoriesCacheManager::getManifestInfo(const std::string& serial, ManifestInfo& info)
{
    if (accessories_cache::rejectEmpty(serial, "empty serial")) {
        return false;
    }
    RankedLock<std::map<std::string, ManifestInfo>> manifests(mManifestList, LockRank::ManifestList);
    const auto* stored = valueIn(*manifests, serial);
    if (stored) {
        info = *stored;
    }
    return stored != nullptr;
}

// Stores the locale and points the manifest's url, checksum and version at the component made for
// that language, so readers of the manifest get the matching package without searching the
// components themselves.
void AccessoriesCacheManager::setManifestLocale(const std::string& serial, const std::string& locale)
{
    if (locale.empty()) {
        DOVRA_LOG_WARN("empty locale");
    }
    RankedLock<std::map<std::string, ManifestInfo>> manifests(mManifestList, LockRank::ManifestList);
    auto* manifest = valueIn(*manifests, serial);
    // A serial with no manifest is left without one; the locale is not remembered for a manifest
    // that arrives later.
    if (!manifest) {
        return;
    }
    manifest->locale = locale;
    // Components are matched by name, so "de_DE" picks one whose name contains that text. If
    // several match, the last one visited wins; if none does, url, checksum and version keep their
    // previous values although the locale has changed.
    for (const auto& [name, component] : manifest->components) {
        if (contains(name, locale)) {
            manifest->url = component.location;
            manifest->checksum = component.checksum;
            manifest->version = component.version;
        }
    }
}

// Holds the manifest lock only for the duration of the call, which lets getLanguageName and
// isLocaleChanged use it before they turn to other data. A stored locale is returned as it stands,
// even if empty.
std::string AccessoriesCacheManager::getManifestLocale(const std::string& serial)
{
    if (accessories_cache::rejectEmpty(serial, "empty serial")) {
        return kDefaultLocale;
    }
    RankedLock<std::map<std::string, ManifestInfo>> manifests(mManifestList, LockRank::ManifestList);
    const auto* manifest = valueIn(*manifests, serial);
    return manifest ? manifest->locale : kDefaultLocale;
}

// Changes an existing manifest only; for an unknown serial the flag is dropped, not kept for
// later.
void AccessoriesCacheManager::setBetaPromoted(const std::string& serial, bool promoted)
{
    if (accessories_cache::rejectEmpty(serial, "empty serial")) {
        return;
    }
    RankedLock<std::map<std::string, ManifestInfo>> manifests(mManifestList, LockRank::ManifestList);
    if (auto* manifest = valueIn(*manifests, serial)) {
        manifest->betaPromoted = promoted;
    }
}

// A device that reports no locale counts as unchanged. Without a manifest the comparison is
// against "en_US", so a device on "de_DE" yields true. The texts must match exactly: "en-US"
// against "en_US" is a change.
bool AccessoriesCacheManager::isLocaleChanged(const std::string& serial)
{
    const std::string manifestLocale = getManifestLocale(serial);
    const std::string deviceLocale = getDeviceLocale(serial);
    return !deviceLocale.empty() && manifestLocale != deviceLocale;
}

// Keeps at most one held-back message per serial, the latest one.
void AccessoriesCacheManager::addDeferredManifest(const std::string& serial, const ManifestReadinessInfo& info)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return;
    }
    RankedLock<std::map<std::string, std::shared_ptr<ManifestReadinessInfo>>> deferred(mDeferredManifestList,
                                                                                       LockRank::DeferredManifestList);
    // The erase is needed because emplace leaves an existing key alone; without it the older
    // message would stay and the new one would be lost.
    if (deferred->erase(serial) > 0) {
        DOVRA_LOG_INFO("deferred manifest is already existing, erase it for device serial:" + serial);
    }
    // The cache holds a copy of its own, so resetting attempt to -1 does not reach the caller's
    // object.
    auto copy = std::make_shared<ManifestReadinessInfo>(info);
    copy->attempt = -1;
    deferred->emplace(serial, std::move(copy));
    DOVRA_LOG_DEBUG("add deferred manifest entry for serial:" + serial);
}

void AccessoriesCacheManager::eraseDeferredManifest(const std::string& serial)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return;
    }
    RankedLock<std::map<std::string, std::shared_ptr<ManifestReadinessInfo>>> deferred(mDeferredManifestList,
                                                                                       LockRank::DeferredManifestList);
    if (deferred->erase(serial) > 0) {
        DOVRA_LOG_DEBUG("erase deferred manifest for serial:" + serial);
    } else {
        DOVRA_LOG_DEBUG("deferred manifest not found for serial:" + serial);
    }
}

// Reading does not consume the message: it stays cached until eraseDeferredManifest or a newer one
// removes it. On false, info is left untouched.
bool AccessoriesCacheManager::getDeferredManifest(const std::string& serial, ManifestReadinessInfo& info)
{
    if (accessories_cache::rejectEmpty(serial)) {
        return false;
    }
    RankedLock<std::map<std::string, std::shared_ptr<ManifestReadinessInfo>>> deferred(mDeferredManifestList,
                                                                                       LockRank::DeferredManifestList);
    const auto found = deferred->find(serial);
    if (found == deferred->end()) {
        DOVRA_LOG_DEBUG("deferred manifest not found for serial:" + serial);
        return false;
    }
    DOVRA_LOG_DEBUG("deferred manifest found for serial:" + serial);
    // Copies the object and not the shared pointer, so the caller can change its info without
    // altering the cached message.
    info = *found->second;
    return true;
}

// Channels.

std::string AccessoriesCacheManager::getUpgradeChannel(const std::string& serial)
{
    RankedLock<std::map<std::string, UpgradeChannelInfo>> channels(mChannelList, LockRank::ChannelList);
    const auto* stored = valueIn(*channels, serial);
    // An unknown serial and a stored but empty channel both come out as "Stable".
    return stored && !stored->channel.empty() ? stored->channel : kDefaultChannel;
}

std::string AccessoriesCacheManager::getUpgradeChannelSource(const std::string& serial)
{
    RankedLock<std::map<std::string, UpgradeChannelInfo>> channels(mChannelList, LockRank::ChannelList);
    const auto* stored = valueIn(*channels, serial);
    // Decided apart from the channel: a record with a channel but no source gives that channel
    // together with "local".
    return stored && !stored->source.empty() ? stored->source : kDefaultChannelSource;
}

// Replaces channel and source together. An empty channel is accepted and has the effect of a
// reset, as getUpgradeChannel then answers with the default.
void AccessoriesCacheManager::setUpgradeChannel(const std::string& serial, const std::string& channel,
                                                const std::string& source)
{
    if (serial.empty()) {
        return;
    }
    RankedLock<std::map<std::string, UpgradeChannelInfo>> channels(mChannelList, LockRank::ChannelList);
    // Has to be asked before the assignment, which creates the key and would make every serial
    // look known.
    const bool existed = channels->count(serial) > 0;
    (*channels)[serial] = UpgradeChannelInfo{channel, source};
    if (existed) {
        DOVRA_LOG_INFO("set channel to " + channel + "for device " + serial);
    }
}

// Works on a snapshot of all channel records: resolve supplies the channel for each, then notify
// receives the result. The stored channels are not changed here; that is left to the callbacks.
void AccessoriesCacheManager::onUserLogout(const std::function<void(const UpgradeChannelRecord&)>& notify,
                                           const std::function<void(const UpgradeChannelRecord&, std::string&)>& resolve)
{
    DOVRA_LOG_DEBUG(" user logout");
    std::vector<UpgradeChannelRecord> records;
    {
        // The lock ends with this block, before any callback runs, so a callback may call
        // setUpgradeChannel, which takes the same lock and may change the map.
        RankedLock<std::map<std::string, UpgradeChannelInfo>> channels(mChannelList, LockRank::ChannelList);
        for (const auto& [serial, info] : *channels) {
            records.push_back(UpgradeChannelRecord{serial, info.channel, kDefaultChannelSource});
        }
    }
    for (auto& record : records) {
        // Starts empty for each record, so no answer carries over to the next. If resolve is not
        // set or leaves it alone, the record goes out with an empty channel in place of the stored
        // one.
        std::string channel;
        if (resolve) {
            resolve(record, channel);
        }
        record.channel = channel;
        if (notify) {
            notify(record);
        }
    }
}

// Languages.

void AccessoriesCacheManager::setLanguageList(const std::string& serial, const LanguageList& languages)
{
    if (accessories_cache::rejectEmpty(serial, "empty serial")) {
        return;
    }
    RankedLock<std::map<std::string, LanguageList>> lists(mLanguageList, LockRank::LanguageList);
    (*lists)[serial] = languages;
}

// Searches the language list backwards, from code to display name, using the locale chosen in the
// manifest. An unknown serial, a missing list and a code that is not listed all give the default
// name.
std::string AccessoriesCacheManager::getLanguageName(const std::string& serial)
{
    if (accessories_cache::rejectEmpty(serial, "empty serial")) {
        return kDefaultLanguage;
    }
    // Fetched before the language lock is taken, so that the manifest lock is never requested
    // while the language lock is held.
    const std::string locale = getManifestLocale(serial);
    RankedLock<std::map<std::string, LanguageList>> lists(mLanguageList, LockRank::LanguageList);
    if (const auto* languages = valueIn(*lists, serial)) {
        for (const auto& [name, code] : *languages) {
            if (code == locale) {
                return name;
            }
        }
    }
    return kDefaultLanguage;
}

// The opposite of getLanguageName: the list is keyed by display name, so this is a direct lookup.
// A name the device does not offer falls back to "en_US", which the caller cannot tell from a real
// match.
std::string AccessoriesCacheManager::getLocaleForLanguage(const std::string& serial, const std::string& displayName)
{
    if (accessories_cache::rejectEmpty(serial, "empty serial")) {
        return kDefaultLocale;
    }
    RankedLock<std::map<std::string, LanguageList>> lists(mLanguageList, LockRank::LanguageList);
    const auto* languages = valueIn(*lists, serial);
    const auto* code = languages ? valueIn(*languages, displayName) : nullptr;
    return code ? *code : kDefaultLocale;
}

bool AccessoriesCacheManager::hasLocale(const std::string& serial, const std::string& locale)
{
    if (serial.empty() || locale.empty()) {
        return false;
    }
    RankedLock<std::map<std::string, LanguageList>> lists(mLanguageList, LockRank::LanguageList);
    const auto* languages = valueIn(*lists, serial);
    return languages && std::any_of(languages->begin(), languages->end(),
                                    [&](const auto& language) { return language.second == locale; });
}

// The locale is both input and output. It is overwritten only when the device's list has a US
// English code; otherwise the caller's value stands. An empty value is not filled in.
void AccessoriesCacheManager::getEnglishLocale(const std::string& serial, std::string& locale)
{
    if (serial.empty() || locale.empty()) {
        return;
    }
    RankedLock<std::map<std::string, LanguageList>> lists(mLanguageList, LockRank::LanguageList);
    const auto* languages = valueIn(*lists, serial);
    if (!languages) {
        return;
    }
    for (const auto& [name, code] : *languages) {
        // Devices may use either spelling, and the one found in the list is handed back: a list
        // with "en-US" turns "de_DE" into "en-US", not "en_US".
        if (code == "en_US" || code == "en-US") {
            locale = code;
            return;
        }
    }
}

// Log bundles and log collection.

void AccessoriesCacheManager::addLogBundle(const std::string& serial, const std::string& zipFileName)
{
    if (serial.empty() || zipFileName.empty()) {
        DOVRA_LOG_WARN("invalid parameter");
    }
    RankedLock<std::map<std::string, std::shared_ptr<AccessoriesLogBundleCache>>> bundles(mLogBundleCacheList,
                                                                                          LockRank::LogBundleList);
    // As with deferred manifests, emplace would keep an existing bundle, so the old one has to go
    // first.
    if (bundles->erase(serial) > 0) {
        DOVRA_LOG_INFO("LogBundleCache is already existing, erase it for device serial:" + serial);
    }
    bundles->emplace(serial, std::make_shared<AccessoriesLogBundleCache>(AccessoriesLogBundleCache{serial, zipFileName}));
    DOVRA_LOG_DEBUG("add log bundle entry for serial:" + serial + "zip file name:" + zipFileName);
}

void AccessoriesCacheManager::clearLogBundleCache()
{
    RankedLock<std::map<std::string, std::shared_ptr<AccessoriesLogBundleCache>>> bundles(mLogBundleCacheList,
                                                                                          LockRank::LogBundleList);
    if (bundles->empty()) {
        DOVRA_LOG_DEBUG("no cached for log bundle");
        return;
    }
    DOVRA_LOG_DEBUG("clear log bundle cache list");
    bundles->clear();
}

// Begins a new run and forgets any unfinished one. Each serial starts at -1, meaning no result
// yet, and a serial given twice is tracked once.
void AccessoriesCacheManager::startLogCollection(const std::vector<std::string>& serials)
{
    RankedLock<std::map<std::string, int32_t>> run(mLogCollectionList, LockRank::LogCollectionList);
    run->clear();
    for (const auto& serial : serials) {
        (*run)[serial] = -1;
    }
}

// Returns true only on the call that completes the run, when every device has reached state 3 or
// 4. With two devices, the first going to 3 gives false because the other is still at -1; the
// second going to 4 gives true. A serial outside the run is ignored.
bool AccessoriesCacheManager::setLogCollectionState(const std::string& serial, int32_t state)
{
    RankedLock<std::map<std::string, int32_t>> run(mLogCollectionList, LockRank::LogCollectionList);
    const auto found = run->find(serial);
    if (found == run->end()) {
        return false;
    }
    found->second = state;
    const bool finished = std::all_of(run->begin(), run->end(), [](const auto& device) {
        return device.second == 3 || device.second == 4;
    });
    if (finished) {
        // Emptying the run makes completion show up once: a late report for one of its devices is
        // no longer found and gives false.
        run->clear();
    }
    return finished;
}

// Inventory.

bool AccessoriesCacheManager::isModelFamilyCounted(const std::string& product)
{
    // Reports being added and reports being removed both go through this test, which keeps the
    // running count balanced.
    return contains(product, "Varen 14") || contains(product, "Varen 46");
}

// Keeps one report per serial and connection type and counts those of the model family. The count
// is of reports, so a device present over two connections counts twice. The callback gets true
// when the count rises from 0 to 1 and false when it falls back to 0. It runs with the inventory
// lock held, so it must not call methods that take that lock.
void AccessoriesCacheManager::recordInventory(const std::string& serial, const InventoryReport& inventory,
                                              const std::function<void(bool)>& callback)
{
    if (serial.empty()) {
        DOVRA_LOG_INFO("Empty serial");
        return;
    }
    const std::string connection = valueOf(inventory, "connectionType");
    const bool disconnected = valueOf(inventory, "connectionStatus") == "disconnected";
    RankedLock<std::vector<InventoryReport>> reports(mInventoryList, LockRank::InventoryList);
    const auto stored = std::find_if(reports->begin(), reports->end(), [&](const InventoryReport& report) {
        return valueOf(report, "serial") == serial && valueOf(report, "connectionType") == connection;
    });
    if (stored != reports->end()) {
        // A repeated report for a connection already listed is dropped, so the first one stays
        // stored and nothing is counted twice.
        if (!disconnected) {
            return;
        }
        // The stored report was counted or not when it came; a disconnect naming another product
        // must not move the count below the reports it stands for.
        const bool counted = isModelFamilyCounted(valueOf(*stored, "product"));
        reports->erase(stored);
        // fetch_sub returns the value before the change, so the extra -1 gives the new count: 1
        // becomes 0 and reports false. The callback is tested last so that the count moves even
        // when none was passed.
        if (counted && mModelFamilyCount.fetch_sub(1) - 1 == 0 && callback) {
            callback(false);
        }
        return;
    }
    DOVRA_LOG_INFO("New inventory for device: " + serial + ", connection: " + connection);
    // There is no stored report to remove, and storing this one would list a connection that is
    // already gone.
    if (disconnected) {
        DOVRA_LOG_INFO("ignore disconnected event: " + serial + ", connection: " + connection);
        return;
    }
    reports->push_back(inventory);
    // The product test comes first so that other models never raise the count; fetch_add returns
    // the old value, hence the +1.
    if (isModelFamilyCounted(valueOf(inventory, "product")) && mModelFamilyCount.fetch_add(1) + 1 == 1 && callback) {
        callback(true);
    }
}

// Appends to the caller's vector without clearing it, so a reused vector keeps its earlier
// contents.
void AccessoriesCacheManager::getInventoryList(std::vector<InventoryReport>& inventories)
{
    RankedLock<std::vector<InventoryReport>> reports(mInventoryList, LockRank::InventoryList);
    inventories.insert(inventories.end(), reports->begin(), reports->end());
}

// Administrator key.

void AccessoriesCacheManager::setSecureKeyText(const dovra::encrypted_std_string& activationCode)
{
    auto suffix = management_key::readSuffix();
    RankedLock<dovra::encrypted_std_string> keyText(mSecureKeyText, LockRank::SecureKeyText);
    // The old text is cleared as well, so a key built earlier does not remain in use once the
    // suffix is gone.
    if (!suffix) {
        DOVRA_LOG_ERROR("management key suffix not configured, no administrator key text");
        keyText->clear();
        return;
    }
    // Without a code the suffix alone would pass for a key.
    if (activationCode.empty()) {
        keyText->clear();
        return;
    }
    // Built in a wiped holder with room for all of it: appending to the decrypted code could move
    // it and leave the old buffer behind unwiped.
    const auto code = activationCode.decrypt();
    auto text = dovra::make_zeroing<std::string>();
    text->reserve(code->size() + suffix->size());
    text->append(*code).append(*suffix);
    *keyText = *text;
}

// Hands out a copy that is still encrypted, leaving decryption to the caller. It is empty after a
// call to setSecureKeyText that lacked the suffix or the code.
dovra::encrypted_std_string AccessoriesCacheManager::getSecureKeyText()
{
    RankedLock<dovra::encrypted_std_string> keyText(mSecureKeyText, LockRank::SecureKeyText);
    return *keyText;
}

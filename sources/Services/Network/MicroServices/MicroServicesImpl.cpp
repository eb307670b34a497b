/*
 * Keeps a table of service URLs by type and groups of interchangeable hosts by host name, and
 * picks the host a request should go to. The constructor fills the table from local policy;
 * restoreServiceCatalog and fetchMicroServices then feed stored or fetched JSON through
 * applyLocked, which updates both. Between lookups, markUrlAttempted, markUrlConnected and
 * markUrlFailed set the flags that steer hostLookup. Both collections sit behind mMutex, and
 * helpers ending in Locked expect the caller to hold it. Network replies hold only a weak pointer
 * to the object.
 */
#include "Services/Network/MicroServices/MicroServicesImpl.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/FeatureSettings/IFeatureSettingsManager.h"
#include "Services/Network/MicroServices/MicroServiceAdapter.h"
#include "Services/Network/RequestUrls.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/Assert.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/Random.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <cpprest/base_uri.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace network::Impl {

namespace {

constexpr int32_t kEventChannel = 1;
constexpr int32_t kIdentityBroker = 46;
constexpr int32_t kIdentity = 48;
constexpr int32_t kUserSettingsSource = 2;
// fetchMicroServices writes this setting and restoreServiceCatalog reads it first; under two
// different names a saved catalogue would not be found again.
constexpr const char* kCatalogueSetting = "MICRO_SERVICES";
// Fallback for a restore: the catalogue is one member of this setting's JSON, under
// kServiceHostMap.
constexpr const char* kRegistrationSetting = "Devices";
constexpr const char* kServiceHostMap = "serviceHostMap";
constexpr const char* kPolicyKey = "Software\\Varen\\Varen Perivox";

struct Row {
    // Must be unique among the rows: the table is filled with emplace, which ignores a second row
    // of the same type.
    int32_t type;
    // Matched exactly against the member names of "serviceLinks", so a changed spelling stops the
    // row from receiving its URL.
    const char* key;
    const char* displayName; // the key stands for rows without a name of their own
};

// In the order the table is built.
constexpr Row kRows[] = {
    {2, "userApps", nullptr},
    {5, "avatar", nullptr},
    {6, "clientLogs", nullptr},
    {7, "kestrum-api", "KestrumAPI(Admin_API)"},
    {10, "calendar", nullptr},
    {3, "conversation", nullptr},
    {4, "encryption", nullptr},
    {11, "files", nullptr},
    {12, "identityLookup", nullptr},
    {14, "gorvath", nullptr},
    {13, "nolvex", nullptr},
    {15, "vossik", nullptr},
    {17, "metrics", "Metrics"},
    {21, "proximity", nullptr},
    {22, "lembric", nullptr},
    {25, "stickies", nullptr},
    {26, "swupgrade", "SWUpgrade(Client Upgrade)"},
    {28, "orrisk", nullptr},
    {29, "directorySearch", nullptr},
    {27, "kelvo", "KELVO(Device Registration)"},
    {30, "sarnithDiscovery", nullptr},
    {31, "fastrel", nullptr},
    {32, "fastrelV2", nullptr},
    {33, "usersub", nullptr},
    {34, "board", nullptr},
    {1, "Quorel", "Quorel(Notifications)"},
    {35, "tovik", nullptr},
    {36, "feature", nullptr},
    {37, "settings-service", nullptr},
    {38, "filtering", nullptr},
    {41, "acl-read", nullptr},
    {42, "acl-write", nullptr},
    {39, "voicemail", nullptr},
    {40, "cavrin", nullptr},
    {43, "retention", nullptr},
    {44, "deviceManagement", "DeviceManagement"},
    {45, "messaging-extension", nullptr},
    {46, "tollex", "Tollex"},
    {47, "contactsService", nullptr},
    {48, "identity", "Identity"},
    {49, "peopleInsights", nullptr},
    {50, "orvel", "Orvel"},
    {51, "ketrellAuthService", nullptr},
    {52, "ketrellXSIEvents", nullptr},
    {53, "ketrellXSIActions", nullptr},
    {54, "durnabyIdpProxy", nullptr},
    {55, "meetingRegistry", nullptr},
    {18, "nps-collector-service", nullptr},
    {56, "meeting-container", nullptr},
    {57, "highlights", nullptr},
    {58, "pelmar-integration", nullptr},
    {59, "halvo-certificate-authority", nullptr},
    {60, "media-encryption", nullptr},
    {73, "feature-broadcast", nullptr},
    {61, "halvo-appapi-service", nullptr},
    {62, "license", nullptr},
    {63, "ecomm", nullptr},
    {64, "call-rendezvous", nullptr},
    {65, "insights-service", nullptr},
    {66, "ediscovery", nullptr},
    {67, "client-link", nullptr},
    {68, "ucmgmt-gateway", nullptr},
    {69, "developer-applications", nullptr},
    {19, "oauth-helper", nullptr},
    {20, "oauth-helper-public", nullptr},
    {70, "tollex-guest", nullptr},
    {71, "sms-chat", nullptr},
    {72, "whiteboardWebappUrl", nullptr},
    {74, "halvo-pulse", nullptr},
    {75, "public-space-recommendations", nullptr},
    {76, "native-zembril-start-page-url", nullptr},
    {83, "deviceConfiguration", nullptr},
};

// The seven defaults: the policy value that holds the service's scheme and host, and the
// service's fixed path.
struct DefaultUrl {
    int32_t type;
    const char* policyValue;
    // Appended to the base without a separator, so it is either empty or starts with a slash.
    const char* path;
};

constexpr DefaultUrl kDefaults[] = {
    {1, "QuorelUrl", "/v1"},
    {7, "AdminApiUrl", "/admin/api/v1"},
    {17, "MetricsUrl", "/metrics/api/v1"},
    {26, "ClientUpgradeUrl", "/client-upgrade/api/v1"},
    {46, "TollexUrl", ""},
    {48, "IdentityUrl", ""},
    {50, "OrvelUrl", "/orvel/api/v1"},
};

// A URL taken apart by the REST library's parser.
struct ParsedUrl {
    std::string scheme;
    std::string userInfo;
    // Without the port, which is why comparing hosts alone ignores it.
    std::string host;
    // join writes a port only when this is above 0.
    int port = 0;
    std::string path; // as written: empty when the text has none
    std::string query;
    std::string fragment;
};

// Throws the parser's exception for text that is not a URI.
ParsedUrl parseOrThrow(const std::string& url)
{
    const web::uri uri(url);
    ParsedUrl parts{uri.scheme(), uri.user_info(), uri.host(), uri.port(), uri.path(), uri.query(), uri.fragment()};
    // The parser answers "/" for a URL without a path; keep what the text says.
    const std::string beforeQuery = url.substr(0, url.find_first_of("?#"));
    if (parts.path == "/" && (beforeQuery.empty() || beforeQuery.back() != '/')) {
        parts.path.clear();
    }
    return parts;
}

std::optional<ParsedUrl> parse(const std::string& url)
{
    try {
        return parseOrThrow(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Text that does not parse and a URL without a host both give "", so callers have one value to
// test.
std::string hostOf(const std::string& url)
{
    const auto parts = parse(url);
    return parts ? parts->host : std::string();
}

// The first flag covers user info and port together. hostLookup turns both flags off; the callers
// that only change a path or map a host back keep everything.
std::string join(const ParsedUrl& parts, bool withAuthorityExtras, bool withFragment)
{
    std::string url = parts.scheme + "://";
    if (withAuthorityExtras && !parts.userInfo.empty()) {
        url += parts.userInfo + "@";
    }
    url += parts.host;
    if (withAuthorityExtras && parts.port > 0) {
        url += ":" + std::to_string(parts.port);
    }
    url += parts.path;
    if (!parts.query.empty()) {
        url += "?" + parts.query;
    }
    if (withFragment && !parts.fragment.empty()) {
        url += "#" + parts.fragment;
    }
    return url;
}

// `url` is `base` itself or lies below it: a bare prefix would make "https://cloud.maker.co" a
// maker URL prefix of "https://cloud.maker.com/x".
bool isAtOrBelow(const std::string& url, const std::string& base)
{
    // An empty base is a prefix of any text, so it is refused first; otherwise it would match
    // every row.
    if (base.empty() || !StringUtils::startsWith(url, base)) {
        return false;
    }
    if (url.size() == base.size()) {
        return true;
    }
    const char next = url[base.size()];
    return next == '/' || next == '?' || next == '#';
}

int32_t int32Member(const web::json::value& object, const char* name, int32_t fallback)
{
    if (!object.has_field(name)) {
        return fallback;
    }
    const web::json::value& member = object.at(name);
    // A text, a fraction or a number beyond 32 bits, such as 3000000000, gives the fallback
    // instead of an exception or a cut value.
    if (!member.is_integer() || !member.as_number().is_int32()) {
        return fallback;
    }
    return member.as_number().to_int32();
}

// No value means unreadable text. A stored JSON null is a value, and restoreServiceCatalog treats
// the two differently.
std::optional<web::json::value> parseStored(const std::string& text, const char* setting)
{
    try {
        return web::json::value::parse(text);
    } catch (const std::exception&) {
        DOVRA_LOG_ERROR(std::string("Stored setting \"") + setting + "\" is not JSON; it is ignored");
        return std::nullopt;
    }
}

// A dotted IPv4 address in 127.0.0.0/8. A name such as "127.example.com" is not: it can point
// anywhere.
bool isLoopbackAddress(const std::string& host)
{
    const auto octets = StringUtils::split(host, '.');
    if (octets.size() != 4 || octets[0] != "127") {
        return false;
    }
    return std::all_of(octets.begin(), octets.end(), [](const std::string& octet) {
        int value = 0;
        return !octet.empty() && octet.size() <= 3 && StringUtils::isNumber(octet) &&
               StringUtils::tryParseInt(octet, value) && value <= 255;
    });
}

} // namespace

bool isLocalUrl(const std::string& url)
{
    if (url.empty() || url == "/") {
        return false;
    }
    // Text that does not parse has the host "" here and so is not local.
    const std::string host = hostOf(url);
    return host == "localhost" || isLoopbackAddress(host);
}

// Compares a full URL with the host text of a catalogue entry. For a URL that is not local, the
// host must be equal and the port plays no part.
bool hostMatches(const std::string& url, const std::string& hostText)
{
    const auto parts = parse(url);
    if (!parts) {
        return false;
    }
    if (!isLocalUrl(url)) {
        return parts->host == hostText;
    }
    const auto pieces = StringUtils::split(hostText, ':');
    if (pieces.size() < 2 || pieces[0] != "localhost") {
        return false;
    }
    int port = 0;
    return StringUtils::tryParseInt(pieces[1], port) && port == parts->port;
}

// Keeps the order of the input, which hostLookup needs to find the best priority at the front. The
// lists share their entries, so the flags seen here are the live ones.
HostList filterVisited(const HostList& hosts, const std::vector<std::string>& visited)
{
    HostList kept;
    for (const auto& entry : hosts) {
        const bool seen = std::any_of(visited.begin(), visited.end(),
                                      [&](const std::string& url) { return hostMatches(url, entry->host); });
        if (!seen) {
            kept.push_back(entry);
        }
    }
    return kept;
}

MicroServicesImpl::MicroServicesImpl(dovra::handle<ICoreFramework> core) : mCore(std::move(core))
{
    std::lock_guard lock(mMutex);
    for (const Row& row : kRows) {
        // The URL starts empty, and the lookups read an empty URL as a service without an address.
        mServices.emplace(row.type, ServiceInfo{row.type, row.displayName ? row.displayName : row.key, row.key, {}});
    }
    for (const DefaultUrl& entry : kDefaults) {
        const auto configured =
            RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kPolicyKey, entry.policyValue);
        // A missing policy value and one without a usable base end the same way: the row stays
        // without a URL until a catalogue supplies one, and the other defaults are still set.
        const std::string base = configured ? network::urls::baseOf(*configured) : std::string();
        if (base.empty()) {
            DOVRA_LOG_ERROR(std::string("No default URL for the service catalogue: policy value ") +
                            entry.policyValue + " is not set");
            continue;
        }
        mServices[entry.type].url = base + entry.path;
    }
}

// Reading ---------------------------------------------------------------------------------------

bool MicroServicesImpl::reservedQuery() const
{
    return false;
}

std::string MicroServicesImpl::getBaseUrl(const std::string& url) const
{
    return network::urls::baseOf(url);
}

bool MicroServicesImpl::isDovraService(const std::string& url) const
{
    try {
        // A URL without a host (or that does not parse) belongs to no one.
        const std::string base = getBaseUrl(url);
        if (base.empty() || hostOf(url).empty()) {
            return false;
        }
        // Local addresses are accepted before the tables are consulted, so this answer does not
        // depend on a loaded catalogue.
        if (isLocalUrl(base)) {
            return true;
        }
        std::lock_guard lock(mMutex);
        for (const auto& [name, hosts] : mHosts) {
            for (const auto& entry : hosts) {
                if (hostMatches(url, entry->host)) {
                    return true;
                }
            }
        }
        return std::any_of(mServices.begin(), mServices.end(),
                           [&](const auto& row) { return isAtOrBelow(row.second.url, base); });
    } catch (const std::exception&) {
        DOVRA_LOG_DEBUG("exception caught in MicroServicesImpl::isDovraService");
        return false;
    }
}

std::pair<std::string, std::string> MicroServicesImpl::getIdentityUrls()
{
    std::lock_guard lock(mMutex);
    // Each override stands on its own: with only one of them set, the other URL still comes from
    // the table.
    std::string identity = mIdentityOverride.empty() ? mServices[kIdentity].url : mIdentityOverride;
    std::string broker = mIdentityBrokerOverride.empty() ? mServices[kIdentityBroker].url : mIdentityBrokerOverride;
    return {std::move(identity), std::move(broker)};
}

// Overrides win over the table for the two identity types. An unknown type gives "", and a service
// URL that does not parse comes back unchanged, without the path.
std::string MicroServicesImpl::getServiceUrlByType(int32_t serviceType, const std::string& path)
{
    std::string url;
    {
        std::lock_guard lock(mMutex);
        if (serviceType == kIdentityBroker && !mIdentityBrokerOverride.empty()) {
            url = mIdentityBrokerOverride;
        } else if (serviceType == kIdentity && !mIdentityOverride.empty()) {
            url = mIdentityOverride;
        } else if (const auto row = mServices.find(serviceType); row != mServices.end()) {
            url = row->second.url;
        }
    }
    if (path.empty() || url.empty()) {
        return url;
    }
    auto parts = parse(url);
    if (!parts) {
        return url;
    }
    parts->path = path.front() == '/' ? path : "/" + path;
    return join(*parts, true, true);
}

// Finds the service behind a URL even when the URL names one of the alternative hosts. The host is
// first mapped back to the name of its group, since the table holds URLs under that name. 0 means
// no service.
int32_t MicroServicesImpl::getServiceTypeForUrl(const std::string& url)
{
    auto parts = parse(url);
    if (!parts || parts->host.empty()) {
        return 0;
    }
    std::lock_guard lock(mMutex);
    for (const auto& [name, hosts] : mHosts) {
        const bool named = name == parts->host ||
                           std::any_of(hosts.begin(), hosts.end(),
                                       [&](const auto& entry) { return entry->host == parts->host; });
        if (named) {
            parts->host = name;
            break;
        }
    }
    const std::string rebuilt = join(*parts, true, true);
    for (const auto& [type, row] : mServices) {
        if (row.url.compare(0, rebuilt.size(), rebuilt) == 0 && row.url.size() >= rebuilt.size()) {
            return type;
        }
    }
    return 0;
}

std::string MicroServicesImpl::getDeviceUrl()
{
    std::lock_guard lock(mMutex);
    return mDeviceUrl;
}

// Hosts ------------------------------------------------------------------------------------------

HostList MicroServicesImpl::candidatesLocked(const std::string& url) const
{
    std::string host;
    try {
        host = parseOrThrow(url).host;
    } catch (const std::exception&) {
        DOVRA_LOG_DEBUG("exception caught in MicroServicesImpl::_getHosts");
        return {};
    }
    const auto group = mHosts.find(host);
    if (group == mHosts.end()) {
        return {};
    }
    HostList candidates;
    // Priority -1 takes a host out of use. The copy keeps the group's ascending order.
    std::copy_if(group->second.begin(), group->second.end(), std::back_inserter(candidates),
                 [](const auto& entry) { return entry->priority != -1; });
    return candidates;
}

// Swaps the host of a URL for the best one of its group. The caller passes the URLs it has already
// tried; "" tells it that nothing is left to try.
std::string MicroServicesImpl::hostLookup(const std::string& url, const std::vector<std::string>& visited)
{
    bool severalConnected = false;
    std::shared_ptr<HostDetail> chosen;
    {
        std::lock_guard lock(mMutex);
        const HostList candidates = candidatesLocked(url);
        if (candidates.empty()) {
            if (visited.empty()) {
                return url;
            }
            // A host without a group has no alternatives. If the first visited URL had the same
            // host, its one chance is used up and the answer is ""; a URL of another host is
            // returned as it is.
            return hostOf(url) == hostOf(visited.front()) ? std::string() : url;
        }
        HostList usable;
        for (const auto& entry : filterVisited(candidates, visited)) {
            if (!entry->failed) {
                usable.push_back(entry);
            }
        }
        HostList connected;
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(connected),
                     [](const auto& entry) { return entry->connected; });
        // Connected hosts replace the list made above and are taken from all candidates, so one is
        // chosen even if it was visited or marked failed. markUrlAttempted is what clears that
        // flag.
        if (!connected.empty()) {
            severalConnected = connected.size() > 1;
            usable = std::move(connected);
        }
        if (!usable.empty()) {
            // Both lists are in ascending order, so the front has the lowest number, which is the
            // most preferred.
            const int32_t best = usable.front()->priority;
            HostList preferred;
            std::copy_if(usable.begin(), usable.end(), std::back_inserter(preferred),
                         [best](const auto& entry) { return entry->priority == best; });
            const int32_t last = static_cast<int32_t>(preferred.size()) - 1;
            // Spreads the load over hosts of equal rank. With priorities 1, 1 and 2, two hosts are
            // preferred, last is 1 and the index is 0 or 1. A single host needs no random number.
            const int32_t index = last == 0 ? 0 : std::clamp(dovra::Generator::randomInt(0, last), 0, last);
            chosen = preferred[static_cast<size_t>(index)];
        }
    }
    // Reported after the block has released the lock, so the assertion handler does not run with
    // mMutex held. The lookup still goes on with the host it chose.
    if (severalConnected) {
        dovra::reportAssertionFailure(__FILE__, __LINE__, __func__, "wasConnected.size() == 1",
                                      "More than one host marked as connected!!");
    }
    if (!chosen) {
        return {};
    }
    auto parts = parse(url);
    if (!parts) {
        return {};
    }
    parts->host = chosen->host;
    // The port of the original URL is dropped because it belonged to the old host; the new host
    // text may bring its own, as in "localhost:8080". Path and query are kept.
    return join(*parts, false, false);
}

// The pointer leads into mHosts, so it is valid only while the lock is held and until applyLocked
// rebuilds the groups. Null means an unknown type, a row without a URL or a host without a group.
const HostList* MicroServicesImpl::groupOfTypeLocked(int32_t serviceType) const
{
    const auto row = mServices.find(serviceType);
    if (row == mServices.end() || row->second.url.empty()) {
        return nullptr;
    }
    const auto group = mHosts.find(hostOf(row->second.url));
    return group == mHosts.end() ? nullptr : &group->second;
}

// Searches only the group of the given service, so a host listed under another service is not
// found. Callers change the returned entry in place and therefore keep the lock.
std::shared_ptr<HostDetail> MicroServicesImpl::findHostLocked(int32_t serviceType, const std::string& url) const
{
    const HostList* group = groupOfTypeLocked(serviceType);
    if (!group) {
        return nullptr;
    }
    const auto found = std::find_if(group->begin(), group->end(),
                                    [&](const auto& entry) { return hostMatches(url, entry->host); });
    return found == group->end() ? nullptr : *found;
}

void MicroServicesImpl::markUrlFailed(int32_t serviceType, const std::string& url)
{
    std::lock_guard lock(mMutex);
    if (const auto entry = findHostLocked(serviceType, url)) {
        entry->failed = true;
    }
    const HostList* group = groupOfTypeLocked(serviceType);
    if (!group) {
        return;
    }
    // Hosts with priority -1 count as used up because they are never offered. With A at 1 and B at
    // -1, a failure of A alone meets the condition and clears the flags; otherwise A would stay
    // barred until the next catalogue.
    const bool noneLeft = std::all_of(group->begin(), group->end(),
                                      [](const auto& entry) { return entry->priority == -1 || entry->failed; });
    if (noneLeft) {
        // Every host has failed once: offer them all again.
        for (const auto& entry : *group) {
            entry->failed = false;
        }
    }
}

// Withdraws the preference hostLookup gives to a connected host, so the host competes by priority
// again until markUrlConnected sets the flag.
void MicroServicesImpl::markUrlAttempted(int32_t serviceType, const std::string& url)
{
    std::lock_guard lock(mMutex);
    if (const auto entry = findHostLocked(serviceType, url)) {
        entry->connected = false;
    }
}

void MicroServicesImpl::markUrlConnected(int32_t serviceType, const std::string& url)
{
    std::lock_guard lock(mMutex);
    if (const auto entry = findHostLocked(serviceType, url)) {
        entry->connected = true;
    }
}

int32_t MicroServicesImpl::getHostPriority(int32_t serviceType, const std::string& url)
{
    std::lock_guard lock(mMutex);
    const auto entry = findHostLocked(serviceType, url);
    // -1 stands for a host that is not in the group, and is also the priority of an entry that is
    // out of use.
    return entry ? entry->priority : -1;
}

// Writing ----------------------------------------------------------------------------------------

void MicroServicesImpl::setDeviceUrl(const std::string& url)
{
    std::lock_guard lock(mMutex);
    mDeviceUrl = url;
}

// Both values are replaced together. An empty text removes that override, and the table's URL
// counts again.
void MicroServicesImpl::overrideServiceUrls(const std::string& identityUrl, const std::string& identityBrokerUrl)
{
    std::lock_guard lock(mMutex);
    mIdentityOverride = identityUrl;
    mIdentityBrokerOverride = identityBrokerUrl;
}

void MicroServicesImpl::updateWebSocketUrl(const web::json::value& registration)
{
    std::string url;
    if (registration.is_object() && registration.has_field("webSocketUrl") &&
        registration.at("webSocketUrl").is_string()) {
        url = registration.at("webSocketUrl").as_string();
    }
    std::lock_guard lock(mMutex);
    // Written even when the registration has no usable URL: the event channel then loses its
    // previous address, including the default from policy.
    mServices[kEventChannel].url = url;
}

void MicroServicesImpl::applyDiscoveryResponse(const web::json::value& response)
{
    std::lock_guard lock(mMutex);
    applyLocked(response);
}

// Takes over the two halves of a catalogue separately. A response may bring links, hosts or both,
// and a half that is missing leaves the existing data alone.
void MicroServicesImpl::applyLocked(const web::json::value& response)
{
    if (!response.is_object()) {
        return;
    }
    if (response.has_field("serviceLinks") && response.at("serviceLinks").is_object()) {
        const web::json::value& links = response.at("serviceLinks");
        for (auto& [type, row] : mServices) {
            // Only rows named in the links change; a service the response leaves out keeps its
            // earlier URL or default.
            if (links.has_field(row.key) && links.at(row.key).is_string()) {
                row.url = links.at(row.key).as_string();
            }
        }
    }
    if (!response.has_field("hostCatalog") || !response.at("hostCatalog").is_object()) {
        return;
    }
    // The groups are replaced, not merged, and each host gets a new entry. The failed and
    // connected marks of the old ones are lost with them.
    mHosts.clear();
    for (const auto& [name, value] : response.at("hostCatalog").as_object()) {
        HostList& group = mHosts[name];
        // The name keeps an empty group, which hostLookup treats just like a name without one.
        if (!value.is_array()) {
            continue;
        }
        for (const auto& element : value.as_array()) {
            auto entry = std::make_shared<HostDetail>();
            if (element.is_object()) {
                if (element.has_field("host") && element.at("host").is_string()) {
                    entry->host = element.at("host").as_string();
                }
                // A host without a priority gets 0 and is usable, ranking before 1. Only an
                // explicit -1 excludes it.
                entry->priority = int32Member(element, "priority", 0);
                entry->ttl = int32Member(element, "ttl", -1);
            }
            group.push_back(std::move(entry));
        }
        // Establishes the ascending order that hostLookup relies on when it reads the best
        // priority from the front. Hosts of equal priority stay in the order of the response.
        std::stable_sort(group.begin(), group.end(),
                         [](const auto& left, const auto& right) { return left->priority < right->priority; });
    }
}

// Loads the last known catalogue from the settings without a network call. The full catalogue
// saved by fetchMicroServices comes first and the device registration second. An expired core ends
// the call quietly here, while fetchMicroServices throws.
void MicroServicesImpl::restoreServiceCatalog()
{
    const auto core = mCore.reference().lock();
    const auto settings = core ? core->getFeatureSettingsManager() : nullptr;
    if (!settings) {
        return;
    }
    std::optional<web::json::value> response;
    const std::string stored = settings->getSettingValue(kCatalogueSetting);
    if (!stored.empty()) {
        DOVRA_LOG_DEBUG("Orvel ServiceHostmap synced");
        response = parseStored(stored, kCatalogueSetting);
    }
    // Reached without a response when the setting is empty or not JSON. A stored JSON null counts
    // as a response, so it does not lead to the fallback.
    if (!response) {
        const std::string registration = settings->getSettingValue(kRegistrationSetting);
        if (registration.empty()) {
            return;
        }
        DOVRA_LOG_DEBUG("Kelvo ServiceHostmap synced");
        const auto record = parseStored(registration, kRegistrationSetting);
        if (!record) {
            return;
        }
        if (!record->is_object() || !record->has_field(kServiceHostMap)) {
            dovra::reportAssertionFailure(__FILE__, __LINE__, __func__, "hasServiceHostMap");
            DOVRA_LOG_ERROR("KELVO Catalog from persistency missing 'serviceHostMap' key, possible Orvel "
                            "connectivity problem.");
            return;
        }
        response = record->at(kServiceHostMap);
    }
    // Null leaves the defaults and any catalogue already loaded as they are.
    if (!response->is_null()) {
        applyDiscoveryResponse(*response);
    }
}

// Discovery --------------------------------------------------------------------------------------

bool MicroServicesImpl::applyFor(const std::optional<std::string>& attempt, const web::json::value& response)
{
    std::lock_guard lock(mMutex);
    // Comparison and update share one lock, so setSignInAttempt cannot change the attempt between
    // them. A response without an attempt is applied unconditionally.
    if (attempt && *attempt != mSignInAttempt) {
        return false;
    }
    applyLocked(response);
    return true;
}

void MicroServicesImpl::setSignInAttempt(const std::string& attempt)
{
    std::lock_guard lock(mMutex);
    // E-mail catalogues still on their way were requested under the earlier attempt and will be
    // refused by applyFor if the new text differs.
    mSignInAttempt = attempt;
}

// Requests a catalogue, applies it and then reports. The steps run in that order, so a completion
// told of success already finds the new hosts in the tables.
void MicroServicesImpl::fetchMicroServices(FetchCompletion completion, CatalogType kind, const std::string& text)
{
    // An expired core throws to the caller before anything is sent.
    const auto core = mCore.lock();
    std::weak_ptr<MicroServicesImpl> weakSelf = weak_from_this();
    // A sign-in catalogue is of the address its attempt checks; the others are the program's.
    std::optional<std::string> attempt;
    if (kind == CatalogType::LimitedByEmail || kind == CatalogType::SignInByEmail) {
        std::lock_guard lock(mMutex);
        // Captured when the request is sent, because the user may have moved on to another address
        // by the time the reply arrives.
        attempt = mSignInAttempt;
    }
    MicroServiceAdapter::getHostCatalog(
        core->getNetworkManager(), kind,
        [weakSelf, completion = std::move(completion), kind, attempt](const web::json::value& response,
                                                                       const dovra::Result& result) {
            const auto self = weakSelf.lock();
            // Once the catalogue object is gone, the completion is not called either, so a caller
            // must not wait for it without limit.
            if (!self) {
                return;
            }
            dovra::Result outcome = result;
            if (outcome.isSuccess() && !response.is_object()) {
                // A 2xx whose body is no catalogue changes nothing and is reported as a failure.
                DOVRA_LOG_ERROR("The service catalogue answer is not a JSON object");
                // The HTTP status and tracking id of the real answer are kept; only the error code
                // is replaced.
                outcome = dovra::Result(result.httpStatusCode(), network::RestResponse::kMissingErrorCode,
                                        result.trackingId());
            }
            // applyFor runs only after a success, so a failed reply leaves the tables unchanged.
            if (outcome.isSuccess() && !self->applyFor(attempt, response)) {
                DOVRA_LOG_INFO("A service catalogue of a sign-in attempt that was left is not applied");
                outcome = dovra::Result(result.httpStatusCode(), kCatalogueDropped, result.trackingId());
            }
            // Only the full catalogue is stored for restoreServiceCatalog. The limited and sign-in
            // ones are applied in memory and end with the process. An expired core skips the
            // saving but not the completion.
            if (outcome.isSuccess() && kind == CatalogType::Full) {
                const auto owner = self->mCore.reference().lock();
                if (const auto settings = owner ? owner->getFeatureSettingsManager() : nullptr) {
                    settings->setToggle(kCatalogueSetting, response.serialize(), kUserSettingsSource, nullptr, true,
                                        TASK_URGENCY_HIGH);
                }
            }
            if (completion) {
                // The response is passed on even when the outcome was turned into a failure above,
                // so the completion has to look at the outcome first.
                completion(response, outcome);
            }
        },
        text);
}

// Passes the answer through without entering it in the table, so getServiceUrlByType is not
// affected by it.
void MicroServicesImpl::getServiceUrl(const std::string& first, const std::string& second, UrlCompletion completion)
{
    const auto core = mCore.lock();
    std::weak_ptr<MicroServicesImpl> weakSelf = weak_from_this();
    MicroServiceAdapter::getServiceUrl(core->getNetworkManager(), first, second,
                                       [weakSelf, completion = std::move(completion)](const std::string& url) {
                                           // Tests only that the object still exists; nothing of
                                           // it is used. If it is gone, the completion is dropped,
                                           // as in fetchMicroServices.
                                           if (weakSelf.lock() && completion) {
                                               completion(url);
                                           }
                                       });
}

} // namespace network::Impl

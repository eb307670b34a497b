/*
 * Keeps the pre-authentication entry for this device type and decides from it which user agent
 * signs the user in. A fetch goes through the adapter, and its answer replaces the kept entry when
 * it has one for this device. getAuthorizationUserAgentType then combines that entry with the
 * preferred browser and writes its choice back as the override, which the cached query reads and
 * applyPreAuthConfig stores with the rest. The kept entry is shared under mMutex, which is
 * released before the completion or the core is called. The useful order is therefore fetch,
 * choose, apply.
 */
#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigService.h"

#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigAdapter.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/StructuredLog.h"

#include <cpprest/json.h>

#include <algorithm>

using StructuredLog::field;

namespace {

constexpr const char* kPrefix = "[PreAuthConfig] ";
// The cloud's documents key this program's entry on the device type it registers with.
constexpr KelvoDeviceType kThisDevice = KelvoDeviceType::WINDOWS;

void logEvent(dovra::RootLoggerLevel::Level level, const std::string& name, std::vector<StructuredLog::Field> fields)
{
    DOVRA_LOG(level, kPrefix + StructuredLog::makeEvent(name, std::move(fields))->toString());
}

} // namespace

PreAuthConfigService::PreAuthConfigService(dovra::handle<ICoreFramework> coreFramework)
    : mCoreFramework(std::move(coreFramework))
{
    // Kept only as the core hands it out; a client made before its core is complete has none.
    if (const auto core = mCoreFramework.reference().lock()) {
        mDataWarehouse = core->getDataWarehouse();
    }
    // A virtual call in a constructor runs this class's makeAdapter even for a derived object, so
    // a subclass passes its own adapter to the other constructor.
    mAdapter = makeAdapter();
}

// The adapter must not be null: initialize and fetchPreAuthConfig use it without a test.
PreAuthConfigService::PreAuthConfigService(dovra::handle<ICoreFramework> coreFramework,
                                           std::shared_ptr<IPreAuthConfigAdapter> adapter)
    : mCoreFramework(std::move(coreFramework)), mAdapter(std::move(adapter))
{
}

std::shared_ptr<IPreAuthConfigAdapter> PreAuthConfigService::makeAdapter()
{
    return std::make_shared<PreAuthConfigAdapter>(mCoreFramework);
}

void PreAuthConfigService::initialize()
{
    mAdapter->initialize();
}

std::string PreAuthConfigService::deviceTypeName()
{
    const std::string name = toString(kThisDevice);
    if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
        logEvent(dovra::RootLoggerLevel::Debug, "Convert kelvo deviceType to pre-auth-config deviceType",
                 {field("deviceType", name), field("kelvoDeviceType", toString(kThisDevice))});
    }
    return name;
}

// The callback holds only a weak reference, so a pending fetch does not keep the service alive; if
// the service is gone when the answer comes, the completion is not called. The service must be
// owned by a shared_ptr, since weak_from_this is empty otherwise and the answers would be dropped.
void PreAuthConfigService::fetchPreAuthConfig(const std::string& orgId, PreAuthConfigCompletion completion)
{
    mAdapter->fetchPreAuthConfig(
        orgId, [weakSelf = weak_from_this(), completion = std::move(completion)](
                   const PreAuthConfig::PreAuthConfigResponse& response) {
            const auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            const std::string deviceType = self->deviceTypeName();
            // The name must match exactly, and the first of several equal entries wins. With no
            // match the entry kept before stays, even when the fetch succeeded.
            const auto found = std::find_if(response.platforms.begin(), response.platforms.end(),
                                            [&](const auto& entry) { return entry.deviceType == deviceType; });
            if (found != response.platforms.end()) {
                std::lock_guard lock(self->mMutex);
                // Replaces the whole entry, so an override chosen earlier is cleared and must be
                // chosen again.
                self->mConfig = *found;
            }
            // The mutex is free again by now, so the completion may call getPreAuthConfig or the
            // agent queries without a deadlock.
            if (completion) {
                completion(response);
            }
        });
}

AuthorizationUserAgentType PreAuthConfigService::getAuthorizationUserAgentType(const std::string& preferredBrowser)
{
    std::string kept;
    {
        std::lock_guard lock(mMutex);
        // The built-in document spells it "default", while names are matched case-sensitively. The
        // kept entry itself is changed, so applyPreAuthConfig stores "Default" too.
        if (mConfig.authorizationUserAgent == "default") {
            mConfig.authorizationUserAgent = "Default";
        }
        kept = mConfig.authorizationUserAgent;
    }
    auto type = authorizationUserAgentTypeFromString(kept).value_or(AuthorizationUserAgentType::Default);
    // Agents of other platforms count as Default and so leave the choice to the preferred browser:
    // "Mac_WKWebView" with "firefox" ends as Windows_BrowserCrossLaunch, and with no browser as
    // Windows_WebView2.
    if (type != AuthorizationUserAgentType::Windows_WebView2 && type != AuthorizationUserAgentType::Windows_BrowserCrossLaunch) {
        type = AuthorizationUserAgentType::Default;
    }
    if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
        logEvent(dovra::RootLoggerLevel::Debug, "Pre-Auth-Config authorization type",
                 {field("deviceType", toString(kThisDevice)), field("preAuthEnumType", toString(type)),
                  field("preAuthConfig-deviceType", kept)});
    }
    if (type == AuthorizationUserAgentType::Default) {
        type = preferredBrowser.empty() ? AuthorizationUserAgentType::Windows_WebView2
                                        : AuthorizationUserAgentType::Windows_BrowserCrossLaunch;
    }
    std::lock_guard lock(mMutex);
    mConfig.authorizationUserAgentOverride = toString(type);
    return type;
}

// Does not look at the document's agent: before a choice was made it settles on Windows_WebView2
// and records that as the override, so a later applyPreAuthConfig stores it.
AuthorizationUserAgentType PreAuthConfigService::getAuthorizationUserAgentTypeCached()
{
    std::lock_guard lock(mMutex);
    if (mConfig.authorizationUserAgentOverride.empty()) {
        mConfig.authorizationUserAgentOverride = toString(AuthorizationUserAgentType::Windows_WebView2);
    }
    return authorizationUserAgentTypeFromString(mConfig.authorizationUserAgentOverride)
        .value_or(AuthorizationUserAgentType::Windows_WebView2);
}

AuthorizationUserAgentType PreAuthConfigService::defaultUserAgentType()
{
    return AuthorizationUserAgentType::Windows_BrowserCrossLaunch;
}

std::map<std::string, std::string> PreAuthConfigService::getPreLoginSnapshot()
{
    return {};
}

bool PreAuthConfigService::isDefaultUserAgentType(AuthorizationUserAgentType type)
{
    return type == AuthorizationUserAgentType::Windows_BrowserCrossLaunch;
}

bool PreAuthConfigService::isSupportedUserAgentType(AuthorizationUserAgentType type)
{
    return type == AuthorizationUserAgentType::Windows_BrowserCrossLaunch ||
           type == AuthorizationUserAgentType::Mac_BrowserCrossLaunch ||
           type == AuthorizationUserAgentType::Linux_BrowserCrossLaunch;
}

PreAuthConfig::PlatformConfig PreAuthConfigService::getPreAuthConfig()
{
    std::lock_guard lock(mMutex);
    return mConfig;
}

// Works on a copy, so neither building the JSON nor the call into the core runs under mMutex. An
// empty device type means no entry was kept yet, and then nothing is stored.
void PreAuthConfigService::applyPreAuthConfig()
{
    const std::string deviceType = deviceTypeName();
    const PreAuthConfig::PlatformConfig kept = getPreAuthConfig();
    if (kept.deviceType.empty()) {
        if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
            logEvent(dovra::RootLoggerLevel::Debug, "Failed to save pre-auth-config details",
                     {field("deviceType", kept.deviceType)});
        }
        return;
    }
    using web::json::value;
    value platform;
    platform["forceAuth"] = value::boolean(kept.forceAuth);
    platform["deviceType"] = value::string(kept.deviceType);
    platform["minSupportedVersion"] = value::string(kept.minSupportedVersion);
    platform["authorizationUserAgent"] = value::string(kept.authorizationUserAgent);
    // Empty unless one of the agent queries ran since the last fetch that replaced the entry.
    platform["authorizationUserAgentOverride"] = value::string(kept.authorizationUserAgentOverride);
    platform["autoLoginForLoginHint"] = value::boolean(kept.autoLoginForLoginHint);
    platform["sloConfigured"] = value::boolean(kept.sloConfigured);
    platform["isSSO"] = value::boolean(kept.isSSO);
    platform["isDirSync"] = value::boolean(kept.isDirSync);
    value document;
    document["platform"] = platform;
    // The core must still be alive here, as lock() on an expired handle throws.
    mCoreFramework.lock()->setFeatureSetting(kSettingKey, document.serialize(), true, {});
    if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Debug)) {
        logEvent(dovra::RootLoggerLevel::Debug, "Successful to save pre-auth-config details",
                 {field("deviceType", deviceType), field("authorizationUserAgent", kept.authorizationUserAgent),
                  field("isSSO", StringUtils::boolToString(kept.isSSO)),
                  field("isDirSync", StringUtils::boolToString(kept.isDirSync))});
    }
}

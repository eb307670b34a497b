#pragma once

#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigRecords.h"
#include "Services/Network/INetworkManager.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

using PreAuthConfigCompletion = std::function<void(const PreAuthConfig::PreAuthConfigResponse&)>;

// Fetches the organisation's pre-authentication configuration from the settings service.
class IPreAuthConfigAdapter : public network::INetworkManagerCallback {
public:
    ~IPreAuthConfigAdapter() override = default;
    // Takes the core's network hub and subscribes to it.
    virtual void initialize() = 0;
    // Answers once on a network thread (never once the adapter is gone); a failed fetch answers
    // the built-in platforms with the failure in the result.
    virtual void fetchPreAuthConfig(const std::string& orgId, PreAuthConfigCompletion completion) = 0;
};

// Keeps this platform's pre-authentication entry and decides how the sign-in page is shown.
// Queries run on their callers' threads, fetch answers on network threads; the kept entry is
// shared between them under the service's lock.
class IPreAuthConfigService {
public:
    virtual ~IPreAuthConfigService() = default;
    virtual void initialize() = 0;
    virtual void fetchPreAuthConfig(const std::string& orgId, PreAuthConfigCompletion completion) = 0;
    // `preferredBrowser` is the user's preferred-browser setting, empty when none.
    virtual AuthorizationUserAgentType getAuthorizationUserAgentType(const std::string& preferredBrowser) = 0;
    virtual AuthorizationUserAgentType getAuthorizationUserAgentTypeCached() = 0;
    virtual AuthorizationUserAgentType defaultUserAgentType() = 0;
    virtual std::map<std::string, std::string> getPreLoginSnapshot() = 0;
    virtual bool isDefaultUserAgentType(AuthorizationUserAgentType type) = 0;
    virtual bool isSupportedUserAgentType(AuthorizationUserAgentType type) = 0;
    // Stores the kept entry as the feature setting "preAuthConfigJson".
    virtual void applyPreAuthConfig() = 0;
    virtual PreAuthConfig::PlatformConfig getPreAuthConfig() = 0;
};

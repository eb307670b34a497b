#pragma once

#include "Services/Adapters/PreAuthConfigAdapter/IPreAuthConfigService.h"
#include "Utilities/Handle.h"

#include <memory>
#include <mutex>

class ICoreFramework;
class IDataWarehouse;

class PreAuthConfigService : public IPreAuthConfigService, public std::enable_shared_from_this<PreAuthConfigService> {
public:
    // The key the kept entry is stored under.
    static constexpr const char* kSettingKey = "preAuthConfigJson";

    explicit PreAuthConfigService(dovra::handle<ICoreFramework> coreFramework);

    void initialize() override;
    void fetchPreAuthConfig(const std::string& orgId, PreAuthConfigCompletion completion) override;
    AuthorizationUserAgentType getAuthorizationUserAgentType(const std::string& preferredBrowser) override;
    AuthorizationUserAgentType getAuthorizationUserAgentTypeCached() override;
    AuthorizationUserAgentType defaultUserAgentType() override;
    std::map<std::string, std::string> getPreLoginSnapshot() override;
    bool isDefaultUserAgentType(AuthorizationUserAgentType type) override;
    bool isSupportedUserAgentType(AuthorizationUserAgentType type) override;
    void applyPreAuthConfig() override;
    PreAuthConfig::PlatformConfig getPreAuthConfig() override;

    // A new adapter on the service's core; tests replace it.
    virtual std::shared_ptr<IPreAuthConfigAdapter> makeAdapter();

protected:
    // For tests that hand in their own adapter.
    PreAuthConfigService(dovra::handle<ICoreFramework> coreFramework, std::shared_ptr<IPreAuthConfigAdapter> adapter);

private:
    // "WINDOWS", after the conversion event.
    std::string deviceTypeName();

    const dovra::handle<ICoreFramework> mCoreFramework;
    dovra::handle<IDataWarehouse> mDataWarehouse;
    std::mutex mMutex;
    PreAuthConfig::PlatformConfig mConfig; // guarded by mMutex
    std::shared_ptr<IPreAuthConfigAdapter> mAdapter;
};

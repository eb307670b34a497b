#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/Network/LoginMethod.h"
#include "Services/Network/TokenTypes.h"
#include "Utilities/Handle.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

class ICoreFramework;

namespace network {

class IAuthTokenRequester;
class IAuthTokenSupervisor;
class ITaskManager;
class OAuthConfigFactory;
class ProxyManager;

// A source of one token type's access tokens. No kind of provider exists yet: the pool below
// never makes one.
class IAuthTokenProvider {
public:
    virtual ~IAuthTokenProvider() = default;
    virtual void start() = 0;
    // Signs this token type in, as the authentication manager's login does.
    virtual void login(const dovra::encrypted_dovra_string& credential, LoginMethod method,
                       std::function<void(int code, const std::string& text)> completion) = 0;
};

// Where per-type token providers would be cached, behind the "new-oauth-provider" setting.
class IAuthTokenProvidersPool {
public:
    virtual ~IAuthTokenProvidersPool() = default;
    virtual bool isNewOAuthProviderEnabled() = 0;
    // Possibly empty.
    virtual std::shared_ptr<IAuthTokenProvider> getProvider(TokenType type) = 0;
};

// Answers the setting and hands out no provider: creation yields none, so the map is never
// written after construction and needs no lock.
class AuthTokenProvidersPool : public IAuthTokenProvidersPool {
public:
    AuthTokenProvidersPool(dovra::handle<ICoreFramework> core, std::shared_ptr<ITaskManager> taskManager,
                           std::shared_ptr<ProxyManager> proxyManager, std::shared_ptr<OAuthConfigFactory> factory,
                           std::shared_ptr<IAuthTokenSupervisor> supervisor,
                           std::shared_ptr<IAuthTokenRequester> requester);
    ~AuthTokenProvidersPool() override;

    bool isNewOAuthProviderEnabled() override;
    std::shared_ptr<IAuthTokenProvider> getProvider(TokenType type) override;

private:
    std::shared_ptr<IAuthTokenProvider> createProvider(TokenType type);

    const dovra::handle<ICoreFramework> mCore;
    const std::shared_ptr<ITaskManager> mTaskManager;
    const std::shared_ptr<ProxyManager> mProxyManager;
    const std::shared_ptr<OAuthConfigFactory> mFactory;
    const std::shared_ptr<IAuthTokenSupervisor> mSupervisor;
    const std::shared_ptr<IAuthTokenRequester> mRequester;
    std::map<TokenType, std::shared_ptr<IAuthTokenProvider>> mProviders;
};

} // namespace network

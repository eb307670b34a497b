/*
 * Answers whether the new provider path is switched on, and looks up providers by token type. A
 * lookup tries the map first and turns to createProvider on a miss; as that returns null,
 * getProvider returns null too and the map stays empty. The two questions are independent:
 * getProvider does not consult the setting.
 */
#include "Services/Network/AuthTokenProvidersPool.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/Network/AuthTokenRequester.h"
#include "Services/Network/IAuthTokenSupervisor.h"
#include "Services/Network/OAuthConfigFactory.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/StringUtils.h"

namespace network {

AuthTokenProvidersPool::AuthTokenProvidersPool(dovra::handle<ICoreFramework> core,
                                               std::shared_ptr<ITaskManager> taskManager,
                                               std::shared_ptr<ProxyManager> proxyManager,
                                               std::shared_ptr<OAuthConfigFactory> factory,
                                               std::shared_ptr<IAuthTokenSupervisor> supervisor,
                                               std::shared_ptr<IAuthTokenRequester> requester)
    : mCore(std::move(core)), mTaskManager(std::move(taskManager)), mProxyManager(std::move(proxyManager)),
      mFactory(std::move(factory)), mSupervisor(std::move(supervisor)), mRequester(std::move(requester))
{
}

AuthTokenProvidersPool::~AuthTokenProvidersPool()
{
    mProviders.clear();
}

bool AuthTokenProvidersPool::isNewOAuthProviderEnabled()
{
    // The core is held weakly and locked for this call only; once it is gone, the setting reads as
    // off.
    const auto core = mCore.reference().lock();
    if (!core) {
        return false;
    }
    return StringUtils::toBool(core->getFeatureSetting("new-oauth-provider", {}));
}

std::shared_ptr<IAuthTokenProvider> AuthTokenProvidersPool::getProvider(TokenType type)
{
    if (const auto found = mProviders.find(type); found != mProviders.end()) {
        return found->second;
    }
    auto provider = createProvider(type);
    // A null result is not cached, so the next request tries creation again.
    if (!provider) {
        return nullptr;
    }
    // Started before it is stored: if start throws, the map keeps no provider that failed to
    // start.
    provider->start();
    mProviders.emplace(type, provider);
    return provider;
}

std::shared_ptr<IAuthTokenProvider> AuthTokenProvidersPool::createProvider(TokenType)
{
    return nullptr;
}

} // namespace network

/*
 * Builds the client the core uses before anyone has signed in. The constructor reads the OAuth
 * credentials once into a shared configuration, then makes the onboarding, pre-authentication and
 * contact services around a handle to the core; initialize() starts them in that order. The
 * getters hand out those same shared objects, while createQuorelConnection makes a new one on each
 * call. Of the members only the data folder changes after construction, so it alone is read and
 * written under mMutex.
 */
#include "Services/CoreFramework/TessaryClient.h"

#include "Services/Adapters/OnboardingAdapter/OnboardingService.h"
#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigService.h"
#include "Services/Adapters/ContactAdapter/ContactAdapter.h"
#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/CoreFramework/OAuthClientCredentials.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/Win32WebSocket/WindowsQuorelNetworkConnection.h"
#include "Utilities/PathUtils.h"

namespace {

std::shared_ptr<network::IOAuthClientConfig> makeOAuthClientConfig()
{
    const OAuthClientCredentials credentials = readOAuthClientCredentials();
    // The secret comes before the id here, while OnboardingServiceConfig below takes the id first;
    // keep each pair in its own order.
    return std::make_shared<network::OAuthClientConfig>(TessaryClient::kUserAgent, credentials.clientSecret,
                                                        credentials.clientId, credentials.redirectUri);
}

std::shared_ptr<IOnboardingService> makeOnboardingService(const dovra::handle<ICoreFramework>& core,
                                                          network::IOAuthClientConfig& config)
{
    return std::make_shared<OnboardingService>(
        core, OnboardingServiceConfig{config.getClientId(), config.getClientSecret(), nullptr});
}

} // namespace

// Members are initialised in the order the header declares them, whatever the order of this list:
// mOAuthClientConfig must stay declared before mOnboardingService, whose initialiser dereferences
// it. coreFramework is passed on without a move, since later initialisers still read it.
TessaryClient::TessaryClient(dovra::handle<ICoreFramework> coreFramework, const std::string& dataFolder)
    : mDataFolder(dataFolder),
      mOAuthClientConfig(makeOAuthClientConfig()),
      mOnboardingService(makeOnboardingService(coreFramework, *mOAuthClientConfig)),
      mCoreFramework(coreFramework),
      mPreAuthConfigService(std::make_shared<PreAuthConfigService>(coreFramework)),
      mContactAdapter(std::make_shared<transport::ContactAdapter>(coreFramework))
{
}

void TessaryClient::initialize()
{
    mOnboardingService->initialize();
    mPreAuthConfigService->initialize();
    mContactAdapter->initialize();
}

std::string TessaryClient::getClientString()
{
    return mCoreFramework.lock()->getClientString();
}

std::string TessaryClient::getProductName()
{
    return PathUtils::getApplicationName();
}

std::string TessaryClient::getDataFolder()
{
    std::lock_guard lock(mMutex);
    return mDataFolder;
}

std::string TessaryClient::getDataFolder(int32_t)
{
    // Takes no lock itself: the overload called here locks mMutex, and one thread must not lock a
    // std::mutex twice.
    return getDataFolder();
}

void TessaryClient::setDataFolder(const std::string& folder)
{
    std::lock_guard lock(mMutex);
    mDataFolder = folder;
}

std::string TessaryClient::getClientSetting(const std::string&)
{
    return {};
}

// The second credential is the client id; the first, below, is the client secret.
dovra::encrypted_std_string TessaryClient::getSecondClientCredential()
{
    return mOAuthClientConfig->getClientId();
}

dovra::encrypted_std_string TessaryClient::getFirstClientCredential()
{
    return mOAuthClientConfig->getClientSecret();
}

std::shared_ptr<network::IOAuthClientConfig> TessaryClient::getOAuthClientConfig()
{
    return mOAuthClientConfig;
}

std::shared_ptr<IOnboardingService> TessaryClient::getOnboardingService()
{
    return mOnboardingService;
}

std::shared_ptr<IPreAuthConfigService> TessaryClient::getPreAuthConfigService()
{
    return mPreAuthConfigService;
}

std::shared_ptr<transport::IContactAdapter> TessaryClient::getContactAdapter()
{
    return mContactAdapter;
}

std::shared_ptr<network::IQuorelNetworkConnection> TessaryClient::createQuorelConnection(
    const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& listener, const std::string& name)
{
    // Always a new native connection: the event channel's managers use it before any of their own.
    return std::make_shared<network::WindowsQuorelNetworkConnection>(name, listener);
}

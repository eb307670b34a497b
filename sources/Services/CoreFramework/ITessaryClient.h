#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/DataWarehouse/StorageHost.h"

#include <memory>
#include <string>

class IOnboardingService;
class IPreAuthConfigService;
namespace network {
class IOAuthClientConfig;
class IQuorelNetworkConnection;
class IQuorelNetworkConnectionCallback;
} // namespace network
namespace transport {
class IContactAdapter;
}

// The client identity: which product this client is, where its data lives, the OAuth client it
// signs in as, and the pre-login cloud services that depend on that identity. To the stores it is
// their storage client: one data folder for every folder kind, and client settings that this
// system answers with an empty text for every key.
class ITessaryClient : public IStorageClient {
public:
    ~ITessaryClient() override = default;

    using IStorageClient::getDataFolder;

    // Lets the pre-login services take the network hub; runs once the core has one.
    virtual void initialize() = 0;
    // The core's client string; throws the handle's expired-reference exception when the core
    // is gone.
    virtual std::string getClientString() = 0;
    virtual std::string getProductName() = 0;
    virtual std::string getDataFolder() = 0;
    virtual void setDataFolder(const std::string& folder) = 0;
    virtual dovra::encrypted_std_string getSecondClientCredential() = 0;
    virtual dovra::encrypted_std_string getFirstClientCredential() = 0;
    virtual std::shared_ptr<network::IOAuthClientConfig> getOAuthClientConfig() = 0;
    virtual std::shared_ptr<IOnboardingService> getOnboardingService() = 0;
    virtual std::shared_ptr<IPreAuthConfigService> getPreAuthConfigService() = 0;
    virtual std::shared_ptr<transport::IContactAdapter> getContactAdapter() = 0;
    // A new native event-channel connection at every call; none when this client has none.
    virtual std::shared_ptr<network::IQuorelNetworkConnection> createQuorelConnection(
        const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& listener, const std::string& name)
    {
        return nullptr;
    }
};

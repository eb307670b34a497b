#pragma once

#include "Services/CoreFramework/ITessaryClient.h"
#include "Utilities/Handle.h"

#include <memory>
#include <mutex>
#include <string>

class ICoreFramework;

// The client identity the core makes first at its start. It reads the OAuth client credentials
// from the machine's configuration (readOAuthClientCredentials) and makes the pre-login services;
// it makes no network call and reads no other file.
class TessaryClient : public ITessaryClient {
public:
    static constexpr const char* kUserAgent = "dovrawindows/1.0.0.1";

    TessaryClient(dovra::handle<ICoreFramework> coreFramework, const std::string& dataFolder);

    void initialize() override;
    std::string getClientString() override;
    std::string getProductName() override;
    std::string getDataFolder() override;
    // Every folder kind lives in the one data folder.
    std::string getDataFolder(int32_t folderKind) override;
    void setDataFolder(const std::string& folder) override;
    // This client has no client settings.
    std::string getClientSetting(const std::string& key) override;
    dovra::encrypted_std_string getSecondClientCredential() override;
    dovra::encrypted_std_string getFirstClientCredential() override;
    std::shared_ptr<network::IOAuthClientConfig> getOAuthClientConfig() override;
    std::shared_ptr<IOnboardingService> getOnboardingService() override;
    std::shared_ptr<IPreAuthConfigService> getPreAuthConfigService() override;
    std::shared_ptr<transport::IContactAdapter> getContactAdapter() override;
    std::shared_ptr<network::IQuorelNetworkConnection> createQuorelConnection(
        const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& listener, const std::string& name) override;

private:
    std::mutex mMutex;
    std::string mDataFolder; // guarded by mMutex: the stores read it from their own threads
    const std::shared_ptr<network::IOAuthClientConfig> mOAuthClientConfig;
    const std::shared_ptr<IOnboardingService> mOnboardingService;
    const dovra::handle<ICoreFramework> mCoreFramework;
    const std::shared_ptr<IPreAuthConfigService> mPreAuthConfigService;
    const std::shared_ptr<transport::IContactAdapter> mContactAdapter;
};

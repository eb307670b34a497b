/*
 * Gives tests an INetworkManager that accepts requests and forgets them. Its fixed values describe
 * a client that is online and may connect, but has no service URLs, no access token and no open
 * connection. Completions are dropped uncalled, except that of fetchRegionInfo. Nothing is stored,
 * so calls may come in any order and none changes what a later one returns.
 */
#pragma once

#include "Services/Network/INetworkManager.h"

#include <string>
#include <vector>

namespace testing_support {

// A network hub that does nothing and answers empty: the base of the test hubs, which override
// what their tests look at.
class NeutralNetworkManager : public network::INetworkManager {
public:
    // The callback is not kept: registering neither prolongs its life nor leads to an event being
    // delivered.
    void registerCallbackForEvent(const std::shared_ptr<network::INetworkManagerCallback>&,
                                  const std::vector<std::string>&, bool) override
    {
    }
    bool initComponent() override { return true; }
    void onLogout() override {}
    std::u16string getServiceUrlByType(int32_t, const std::u16string&) override { return {}; }
    void updateRequiredScopes(const std::u16string&, const std::u16string&, ScopesCallback) override {}
    void login(const dovra::encrypted_dovra_string&, network::LoginMethod, LoginCallback) override {}
    std::u16string getAuthorizationUrl(const std::u16string&, const std::u16string&, bool, bool,
                                       const std::u16string&) override
    {
        return {};
    }
    // Code that checks the network first goes on to send its request, which then stays unanswered.
    // A test of offline behaviour overrides this.
    bool isNetworkAvailable() override { return true; }
    void retryTokenRefresh() override {}
    dovra::guid httpRestRequest(const network::RestRequest&, RestCompletion, const dovra::source::location&) override
    {
        // A value-initialised guid for each request, so the ids do not tell requests apart;
        // cancelRequest returns false for this id as for any other.
        return {};
    }
    void downloadContentToFile(const network::DataTransferRequest&, DownloadCallback,
                               const dovra::source::location&) override
    {
    }
    void downloadContent(const network::DataTransferRequest&, DownloadCallback, const dovra::source::location&) override
    {
    }
    bool cancelRequest(const dovra::guid&) override { return false; }
    void overrideServiceUrls(const std::string&, const std::string&) override {}
    void onNetworkEvent(NetworkEventArgs) override {}
    void uploadContentFromMemory(const network::DataTransferRequest&, UploadCallback) override {}
    void uploadContentFromFile(const network::DataTransferRequest&, UploadCallback) override {}
    void rawHttpRequest(const network::RawHttpRequest&, RawStatusCallback, RawDataCallback,
                        const dovra::source::location&) override
    {
    }
    // The same text on each call, with no unique part; a test that matches requests by tracking id
    // has to override it.
    std::u16string generateTrackingId() override { return u"CLIENT_"; }
    void onPushNotification(network::NotificationDataSource, const std::string&) override {}
    void processNotificationEvent(network::NotificationDataSource, std::shared_ptr<network::QuorelEvent>,
                                  const web::json::value&) override
    {
    }
    // Reports success without running the callback, so a caller that also waits for the callback
    // needs an override.
    bool prepareForSuspension(SuspensionCallback) override { return true; }
    void addHeaderMapEntries(const std::map<std::string, std::string>&) override {}
    void removeHeaderMapEntries(const std::vector<std::string>&) override {}
    void getServiceUrl(const std::string&, const std::string&, UrlCompletion) override {}
    dovra::guid getKelvoUserId() override { return {}; }
    std::string getOrgId() override { return {}; }
    network::StringRecord getStringRecord() override { return {}; }
    // The completion runs on the caller's thread before this method returns. A caller must
    // therefore not hold a non-recursive lock that its completion takes too.
    void fetchRegionInfo(StringRecordCallback completion) override
    {
        if (completion) {
            completion({});
        }
    }
    void refreshServiceCatalog(const std::string&, CatalogCompletion) override {}
    void obtainClientCredentialsToken(ClientCredentialsCallback) override {}
    void fetchServiceCatalog(const std::string&, CatalogCompletion) override {}
    dovra::encrypted_dovra_string getAccessToken(network::TokenType) override { return {}; }
    // Null rather than an empty pool, so code that reaches this must check the pointer before
    // using it.
    std::shared_ptr<network::IAuthTokenProvidersPool> getTokenProvidersPool() override { return nullptr; }
    // Connecting is allowed while hasQuorelConnection is false for any name, so code under test
    // gets as far as createQuorelConnection and receives a null handle.
    bool canQuorelConnect(int64_t) override { return true; }
    uint64_t quorelConnectionState() override { return 1; }
    uint64_t getNetworkValue() override { return 0; }
    dovra::guid findQuorelConnectionId(const std::u16string&) override { return {}; }
    bool hasQuorelConnection(const std::u16string&) override { return false; }
    std::string microServicesLookup() override { return {}; }
    std::string dumpQuorelState() override { return {}; }
    std::shared_ptr<network::QuorelConnectionHandle> createQuorelConnection(const std::string&, const std::u16string&,
                                                                            network::QuorelConnectionEventFunction,
                                                                            network::QuorelEventArrivedFunction) override
    {
        // Neither function passed in is kept, so no connection event and no arriving message
        // follows.
        return nullptr;
    }
    void sendQuorelMessage(const std::string&, const dovra::guid&) override {}
};

} // namespace testing_support

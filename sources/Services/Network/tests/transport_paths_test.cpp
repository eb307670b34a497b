// The paths a cloud call takes to its server, as the program wires them: a REST call whose answer
// has a limit (the bounded exchange, on the request manager's shared client) and a token request,
// each direct and through a CONNECT proxy. Every path refuses a server whose certificate names
// another host, has expired, comes from an unknown authority or fails the pinning rules; a proxy
// named without a port is dialled on its scheme's port; a capped call cancelled while its server
// holds the answer ends cancelled.

#include "Services/Certificates/CertificateChain.h"
#include "Services/Certificates/PinningTables.h"
#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/OAuthConfigFactory.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/TaskManager.h"
#include "Services/Network/TransportErrors.h"
#include <cpprest/json.h> // before the fake catalogue, which answers JSON values
#include "testing/FakeMicroServices.h"
#include "testing/Gate.h"
#include "testing/LoopbackConnectProxy.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RequestManagerRig.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TestCertificateChains.h"
#include "testing/TestCertificates.h"

#include <cpprest/http_msg.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using network::RestRequest;
using network::RestResponse;
using testing_support::CannedReply;
using testing_support::LoopbackConnectProxy;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::ServerCertificate;

constexpr std::chrono::seconds kTimeout{30};
const std::string kTokenAnswer = R"({"token_type":"Bearer","expires_in":60,"access_token":"AT"})";

CannedReply tokenReply(const RecordedRequest&)
{
    return CannedReply{200, {{"Content-Type", "application/json"}}, kTokenAnswer};
}

// Every answer a caller got, in order.
class Answers {
public:
    network::IHttpRequestManager::RestCompletion completion()
    {
        return [this](const RestResponse& response) {
            std::lock_guard lock(mMutex);
            mResponses.push_back(response);
            mChanged.notify_all();
        };
    }
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kTimeout, [&] { return mResponses.size() >= count; });
    }
    size_t size()
    {
        std::lock_guard lock(mMutex);
        return mResponses.size();
    }
    RestResponse at(size_t index)
    {
        std::lock_guard lock(mMutex);
        return mResponses.at(index);
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<RestResponse> mResponses; // guarded by mMutex
};

RestRequest cappedGet(const std::string& url, const std::string& action)
{
    RestRequest request(network::HttpMethod::GET, url, action, web::json::value(), {}, {});
    request.answerLimit = 4096;
    return request;
}

// The request manager and the token configuration as the program makes them, over one loopback
// catalogue; the proxy comes from the environment, as in the program.
class TransportPaths : public testing::Test {
protected:
    void SetUp() override
    {
        mAuthority.trustForThisTest();
        mRoot = testing_support::sha256OfPem(mAuthority.authorityPem());
    }

    // The TLS number a capped REST call to `url` ended with; 0 for a success.
    int32_t cappedCall(const std::string& url)
    {
        // A proxy change reaches the manager as a network event, which drops its clients.
        mRig.manager->clearSharedHttpClients();
        Answers answers;
        mRig.manager->submitRestRequest(cappedGet(url, "/token"), answers.completion(), DOVRA_SOURCE_LOCATION);
        if (!answers.waitFor(1)) {
            ADD_FAILURE() << "no answer";
            return -1;
        }
        const RestResponse response = answers.at(0);
        if (!response.errorHappened()) {
            EXPECT_EQ(response.json().at("access_token").as_string(), "AT");
            return 0;
        }
        // A refused certificate is a TLS failure, never retried; any other failure shows as its
        // negated number.
        return response.isSSLError() ? response.errorCode() : -response.statusOrErrorCode();
    }

    // The transport number a refresh grant to the broker at `url` ended with; 0 for a success.
    int32_t tokenRequest(const std::string& url)
    {
        mCatalogue->setServiceUrl(46, url);
        // The pinning check holds the factory weakly: it outlives the request.
        const auto factory = std::make_shared<network::OAuthConfigFactory>(mProxies, mTasks, mCatalogue, mClient,
                                                                           network::IdentityDeployment{});
        network::oauth2::oauth2_config config = factory->createConfig(network::CloudApps, "", true);
        try {
            network::oauth2::requestTokenWithRefresh(config).get();
            EXPECT_EQ(config.token().access_token(), "AT");
            return 0;
        } catch (const web::http::http_exception& error) {
            return error.error_code().value();
        }
    }

    testing_support::TestCertificateAuthority mAuthority;
    std::string mRoot;
    testing_support::RequestManagerRig mRig;
    std::shared_ptr<testing_support::FakeMicroServices> mCatalogue =
        std::make_shared<testing_support::FakeMicroServices>();
    std::shared_ptr<network::TaskManager> mTasks = std::make_shared<network::TaskManager>("transport-paths-test");
    std::shared_ptr<network::ProxyManager> mProxies =
        std::make_shared<network::ProxyManager>(dovra::handle<ICoreFramework>(), nullptr, mTasks);
    std::shared_ptr<network::OAuthClientConfig> mClient =
        std::make_shared<network::OAuthClientConfig>("Perivox/2.0", "secret", "client", "perivox://oauth/done");
};

TEST_F(TransportPaths, EveryPathRefusesABadCertificateDirectAndThroughAProxy)
{
    struct Case {
        const char* name;
        ServerCertificate certificate;
        bool wrongPin;
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"a sound chain", ServerCertificate::Valid, false, 0},
        {"a wrong host name", ServerCertificate::WrongHost, false, network::winhttp::kCertCommonNameInvalid},
        {"an expired certificate", ServerCertificate::Expired, false, network::winhttp::kCertDateInvalid},
        {"an unknown authority", ServerCertificate::UnknownAuthority, false, network::winhttp::kCertInvalidCa},
        {"a wrong pin under a known root", ServerCertificate::Valid, true, network::winhttp::kSecureFailure},
    };
    for (const bool throughProxy : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (throughProxy ? ", through a proxy" : ", direct"));
            // The test authority is a known root; the tables pin a key none of its chains holds.
            std::optional<cert::ScopedPinningTables> tables;
            if (c.wrongPin) {
                tables.emplace(cert::PinningTables{.pinnedPublicKeys = {"00ff"}, .knownRootCertificateDigests = {mRoot}});
            }
            auto server = LoopbackHttpServer::tls(mAuthority, c.certificate, &tokenReply);
            std::optional<LoopbackConnectProxy> proxy;
            if (throughProxy) {
                proxy.emplace();
                mRig.environment.set("https_proxy", proxy->url());
            } else {
                mRig.environment.unset("https_proxy");
            }

            EXPECT_EQ(cappedCall(server->url()), c.code) << "capped REST call";
            EXPECT_EQ(tokenRequest(server->url()), c.code) << "token request";

            EXPECT_EQ(server->requests().size(), c.code == 0 ? 2u : 0u) << "requests the server read";
            if (proxy) {
                const auto seen = proxy->requests();
                ASSERT_EQ(seen.size(), 2u) << "one tunnel for each path";
                for (const auto& request : seen) {
                    EXPECT_EQ(request.method, "CONNECT");
                    EXPECT_EQ(request.target, server->url().substr(std::string("https://").size()));
                }
            }
        }
    }
}

// A call that may share its client gets one held to the pinning rules, a REST call and a download
// alike, on the REST library's own reading too; a call that asks for a client of its own gets one
// without that check (the platform's verification still applies to it).
TEST_F(TransportPaths, OnlyTheSharedClientsAreHeldToThePinningRules)
{
    const cert::ScopedPinningTables tables(
        cert::PinningTables{.pinnedPublicKeys = {"00ff"}, .knownRootCertificateDigests = {mRoot}});
    auto server = LoopbackHttpServer::tls(mAuthority, ServerCertificate::Valid, &tokenReply);

    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared client" : "client of its own");
        mRig.manager->clearSharedHttpClients();
        RestRequest plain(network::HttpMethod::GET, server->url(), "/token", web::json::value(), {}, {});
        plain.useSharedClient = shared;
        Answers answers;
        mRig.manager->submitRestRequest(plain, answers.completion(), DOVRA_SOURCE_LOCATION);
        ASSERT_TRUE(answers.waitFor(1));
        EXPECT_EQ(answers.at(0).errorHappened(), shared);
        EXPECT_EQ(answers.at(0).isSSLError(), shared);
        if (shared) {
            EXPECT_EQ(answers.at(0).errorCode(), network::winhttp::kSecureFailure);
        }

        network::DataTransferRequest download(server->url() + "/token", std::string(), nullptr, kTimeout);
        download.tokenType = 6;
        download.useSharedClient = shared;
        std::mutex mutex;
        std::condition_variable changed;
        size_t received = 0;                                   // guarded by mutex
        std::optional<std::pair<dovra::Result, size_t>> final; // guarded by mutex
        mRig.manager->downloadContent(
            download,
            [&](int, network::IHttpRequestManager::Finished finished, const std::vector<uint8_t>& data,
                const std::string&, const dovra::Result& result) {
                std::lock_guard lock(mutex);
                received += data.size();
                if (finished.get()) {
                    final.emplace(result, received);
                    changed.notify_all();
                }
            },
            DOVRA_SOURCE_LOCATION);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kTimeout, [&] { return final.has_value(); })) << "the download never ended";
        EXPECT_EQ(final->first.isSuccess(), !shared) << final->first.errorCode();
        if (!shared) {
            EXPECT_EQ(final->second, kTokenAnswer.size());
        }
    }
    EXPECT_EQ(server->requests().size(), 2u) << "only the clients of their own reached the server";
}

// The address a proxy from the environment is dialled on: its own port, else its scheme's.
TEST(ProxyDialling, AProxyWithoutAPortGetsItsSchemesPort)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://proxy.corp", "http://proxy.corp:80/"},
        {"http://proxy.corp/", "http://proxy.corp:80/"},
        {"https://proxy.corp", "https://proxy.corp:443/"},
        {"http://proxy.corp:3128", "http://proxy.corp:3128"},
        {"https://proxy.corp:8443/", "https://proxy.corp:8443/"},
        {"http://user:pa%20ss@proxy.corp", "http://user:pa%20ss@proxy.corp:80/"},
        {"proxy.corp:3128", "http://proxy.corp:3128"},
        {"proxy.corp", "http://proxy.corp:80/"},
        {"", ""},
        {"socks5://proxy.corp", "socks5://proxy.corp"},
        {"http://", "http://"},
    };
    for (const auto& [given, dialled] : cases) {
        EXPECT_EQ(network::ProxyManager::dialledAddress(given), dialled) << given;
        if (!dialled.empty() && dialled != given && dialled.rfind("http", 0) == 0) {
            EXPECT_GT(web::uri(dialled).port(), 0) << given;
        }
    }
}

// A proxy named without a port ("https_proxy=http://<host>") is dialled on port 80 through the
// real request path: a capped call and a plain call (the REST library's own reading) to an https
// server, a capped call to a plain one, and a token request. The proxy listens on port 80 of a
// loopback address of its own, which needs the right to bind a low port.
TEST_F(TransportPaths, AProxyNamedWithoutAPortIsDialledOnPort80)
{
    LoopbackConnectProxy::Options options;
    options.address = "127.0.80.1";
    options.port = 80;
    std::optional<LoopbackConnectProxy> proxy;
    try {
        proxy.emplace(options);
    } catch (const std::runtime_error& error) {
        GTEST_SKIP() << "no proxy can listen on port 80 here (" << error.what() << ")";
    }
    ASSERT_EQ(proxy->url(), "http://127.0.80.1:80");
    const std::string unported = "http://127.0.80.1";
    auto secure = LoopbackHttpServer::tls(mAuthority, ServerCertificate::Valid, &tokenReply);
    auto plain = LoopbackHttpServer::plain(&tokenReply);
    mRig.environment.set("https_proxy", unported);
    mRig.environment.set("http_proxy", unported);

    EXPECT_EQ(cappedCall(secure->url()), 0) << "capped call over https";
    EXPECT_EQ(cappedCall(plain->url()), 0) << "capped call over http";
    EXPECT_EQ(tokenRequest(secure->url()), 0) << "token request";
    mRig.manager->clearSharedHttpClients();
    Answers answers;
    mRig.manager->submitRestRequest(RestRequest(network::HttpMethod::GET, secure->url(), "/token", web::json::value(),
                                                {}, {}),
                                    answers.completion(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_FALSE(answers.at(0).errorHappened()) << "plain call: " << answers.at(0).statusOrErrorCode();

    const auto seen = proxy->requests();
    ASSERT_EQ(seen.size(), 4u);
    const std::string tunnel = secure->url().substr(std::string("https://").size());
    EXPECT_EQ(seen[0].method, "CONNECT");
    EXPECT_EQ(seen[0].target, tunnel);
    EXPECT_EQ(seen[1].method, "GET");
    EXPECT_EQ(seen[1].target, plain->url() + "/token");
    EXPECT_EQ(seen[2].method, "CONNECT");
    EXPECT_EQ(seen[3].method, "CONNECT");
    EXPECT_EQ(secure->requests().size(), 3u);
    EXPECT_EQ(plain->requests().size(), 1u);
}

// A capped call cancelled while its server holds the rest of the answer ends once, cancelled, at
// once; once the server lets the answer go, the manager's stop finds nothing of the call under
// way and the caller hears nothing more.
TEST(CappedCallCancellation, ACallCancelledWhileItsAnswerIsHeldEndsCancelledAndNothingFollows)
{
    testing_support::RequestManagerRig rig;
    testing_support::Gate gate;
    auto server = LoopbackHttpServer::plain([&gate](const RecordedRequest&) {
        CannedReply canned{200, {{"Content-Type", "application/json"}}, R"({"message":")" + std::string(2000, 'm') + R"("})"};
        canned.holdAfter = 100;
        canned.hold = [&gate] { gate.wait(); };
        return canned;
    });
    RestRequest request = cappedGet(server->url(), "/held");
    Answers answers;
    const dovra::guid id = rig.manager->submitRestRequest(request, answers.completion(), DOVRA_SOURCE_LOCATION);
    ASSERT_TRUE(gate.waitUntilHeld()) << "the server never got the call";
    EXPECT_EQ(answers.size(), 0u);

    EXPECT_TRUE(rig.manager->cancelRequest(id));
    ASSERT_TRUE(answers.waitFor(1));
    EXPECT_EQ(answers.at(0).errorCode(), network::winhttp::kOperationCancelled);
    EXPECT_EQ(answers.at(0).httpStatusCode(), 0);

    gate.open();
    EXPECT_TRUE(server->waitUntilAnswered());
    EXPECT_TRUE(rig.manager->stop(kTimeout)) << "the cancelled call is still under way";
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_FALSE(rig.manager->cancelRequest(id)) << "the call is still registered";
}

} // namespace

/*
 * Tests how OAuthConfigFactory turns a token type into a ready oauth2_config: endpoints, client
 * authentication, certificate check, scope and proxy. The first fixture builds factories over a
 * fake service catalogue and a cleared proxy environment, and its tests mostly inspect the
 * returned configuration without network traffic. The second fixture points the catalogue at a
 * loopback TLS server and runs a real refresh grant, so the configured certificate check is
 * exercised in an actual handshake. Log capture and pinning tables are shared process state, which
 * is why the log is cleared in SetUp and the tables are held in a scoped object.
 */
#include "Services/Certificates/CertificateChain.h"
#include "Services/Certificates/PinningTables.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/OAuthConfigFactory.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/TaskManager.h"
#include "Services/Network/TransportErrors.h"
#include "testing/AssertionRecorder.h"
#include <cpprest/json.h> // before the fake catalogue, which answers JSON values
#include "testing/FakeMicroServices.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TestCertificates.h"

#include <cpprest/http_msg.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

using network::OAuthConfigFactory;
using network::TokenType;
using network::oauth2::oauth2_config;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::ServerCertificate;

const std::string kClientId = "factory client id";
const std::string kClientSecret = "factory-secret-value";
const std::string kRedirect = "perivox://oauth/redirect01";
// The path here is deliberately not part of any expected endpoint: the broker addresses below keep
// only the scheme and host and append the deployment's own path, so "/some/path" must disappear.
const std::string kBroker = "https://broker.example.test/some/path";

// The summary of a PEM certificate: its digest and key text, as the pinning tables hold them.
cert::CertificateSummary summaryOfPem(const std::string& pem)
{
    // The BIO reads straight from the string's memory and copies nothing, so the string must stay
    // alive until the BIO is freed.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the DER buffer itself and returns its length,
    // or a negative number on failure. Clamping that to zero below gives an empty vector instead
    // of an invalid range.
    const int length = i2d_X509(certificate, &der);
    X509_free(certificate);
    const std::vector<unsigned char> bytes(der, der + std::max(length, 0));
    // The buffer came from OpenSSL's allocator, so it has to go back through OPENSSL_free, and
    // only after the bytes were copied.
    OPENSSL_free(der);
    cert::CertificateSummary summary;
    std::string error;
    // A non-fatal check, because ASSERT macros cannot be used in a function that returns a value;
    // on failure the caller receives whatever the summary holds.
    EXPECT_TRUE(cert::summarizeCertificate(bytes, summary, error)) << error;
    return summary;
}

// Common ground for the factory tests: the collaborators are rebuilt for each test, while the
// environment and the log are process-wide and have to be reset in SetUp.
class ConfigFactory : public testing::Test {
protected:
    void SetUp() override
    {
        // Both spellings are cleared so that a proxy configured on the machine running the tests
        // cannot change the proxy results.
        mEnvironment.unset("https_proxy");
        mEnvironment.unset("HTTPS_PROXY");
        mEnvironment.unset("no_proxy");
        mEnvironment.unset("NO_PROXY");
        // The broker's endpoints are built from the URL stored under this number.
        // PinnedTokenEndpoint overwrites the same entry with its server's address.
        mCatalogue->setServiceUrl(46, kBroker);
        // Tests compare exact message counts, so lines left by an earlier test would make them
        // fail.
        LogCapture::instance().clear();
    }

    // Each call makes a separate factory over the same collaborators. Tests that use the
    // certificate callback must keep the returned pointer, since the callback of a broker type
    // refuses once the factory is gone.
    std::shared_ptr<OAuthConfigFactory> factory(network::IdentityDeployment deployment = {})
    {
        return std::make_shared<OAuthConfigFactory>(mProxyManager, mTasks, mCatalogue, mClient, std::move(deployment));
    }

    testing_support::ScopedEnvironment mEnvironment;
    std::shared_ptr<testing_support::FakeMicroServices> mCatalogue =
        std::make_shared<testing_support::FakeMicroServices>();
    // Declared before the proxy manager because members are initialised in declaration order and
    // the manager's initialiser takes this pointer.
    std::shared_ptr<network::TaskManager> mTasks = std::make_shared<network::TaskManager>("factory-test");
    std::shared_ptr<network::ProxyManager> mProxyManager =
        std::make_shared<network::ProxyManager>(dovra::handle<ICoreFramework>(), nullptr, mTasks);
    std::shared_ptr<network::OAuthClientConfig> mClient =
        std::make_shared<network::OAuthClientConfig>("Perivox/2.0", kClientSecret, kClientId, kRedirect);
};

TEST_F(ConfigFactory, EachTokenTypeGetsItsEndpointsClientAuthenticationAndPinning)
{
    struct Case {
        TokenType type;
        std::string authorization;
        std::string token;
        std::string revoke;
        // True for the types served by the broker. It stands for two expectations at once: the
        // client goes in a Basic header, and the certificate chain is checked against the pins.
        bool basic;
    };
    // A default deployment equals the one factory() uses without an argument, so the expected
    // addresses follow its defaults instead of repeating them.
    const network::IdentityDeployment d;
    const std::vector<Case> cases = {
        {network::CloudApps, "https://broker.example.test" + d.authorizationPath,
         "https://broker.example.test" + d.tokenPath, "https://broker.example.test" + d.revocationPath, true},
        {network::Kms, "https://broker.example.test" + d.authorizationPath, "https://broker.example.test" + d.tokenPath,
         "https://broker.example.test" + d.revocationPath, true},
        {network::CloudAppsKmsPair, "https://broker.example.test" + d.authorizationPath,
         "https://broker.example.test" + d.tokenPath, "https://broker.example.test" + d.revocationPath, true},
        {network::PersonalInsights, "https://broker.example.test" + d.authorizationPath,
         "https://broker.example.test" + d.tokenPath, "https://broker.example.test" + d.revocationPath, true},
        {network::MsEcm, d.msEcmAuthorizationUrl, d.msEcmTokenUrl, "", false},
        {network::SharePoint, d.msEcmAuthorizationUrl, d.msEcmTokenUrl, "", false},
        {network::MsEcmSharePointPair, d.msEcmAuthorizationUrl, d.msEcmTokenUrl, "", false},
        {network::GoogleEcm, d.googleAuthorizationUrl, d.googleTokenUrl, "", false},
        {network::BoxEcm, d.boxAuthorizationUrl, d.boxTokenUrl, "", false},
        {network::Bitmoji, d.bitmojiAuthorizationUrl, d.bitmojiTokenUrl, "", false},
    };
    auto made = factory();
    // An unverified chain: the pinning check refuses it, the outside providers' callback does not look.
    auto chain = std::make_shared<web::http::client::certificate_info>();
    for (const Case& c : cases) {
        SCOPED_TRACE(network::tokenTypeToString(c.type));
        const oauth2_config config = made->createConfig(c.type, "a b", false);
        EXPECT_EQ(config.auth_endpoint(), c.authorization);
        EXPECT_EQ(config.token_endpoint(), c.token);
        EXPECT_EQ(config.revoke_endpoint(), c.revoke);
        EXPECT_EQ(config.http_basic_auth(), c.basic);
        // The same unverified chain gives false for a broker type and true for an outside
        // provider, hence the negation.
        EXPECT_EQ(config.certificate_callback()(chain), !c.basic);
        EXPECT_EQ(config.client_key(), kClientId);
        EXPECT_EQ(config.client_secret(), kClientSecret);
        EXPECT_EQ(config.redirect_uri(), kRedirect);
        EXPECT_EQ(config.user_agent(), "Perivox/2.0");
        EXPECT_EQ(config.scope(), "a b");
        EXPECT_FALSE(config.implicit_grant());
    }
    // Four of the ten cases are broker types, and each ran its callback once; the other six must
    // not log this line.
    EXPECT_EQ(LogCapture::instance().count("Certificate chain is invalid.", "Error"), 4u);
    EXPECT_TRUE(LogCapture::instance().neverMentions(kClientSecret));
    EXPECT_TRUE(LogCapture::instance().neverMentions(kClientId));
}

// Without a catalogue the broker has no address; the outside providers keep theirs, and a token
// request to the empty address fails before anything is sent.
TEST_F(ConfigFactory, WithoutACatalogueTheBrokerHasNoAddressAndItsRequestsFail)
{
    const network::IdentityDeployment d;
    auto made = std::make_shared<OAuthConfigFactory>(mProxyManager, mTasks, nullptr, mClient);
    for (const TokenType type : {network::CloudApps, network::Kms, network::CloudAppsKmsPair, network::PersonalInsights}) {
        SCOPED_TRACE(network::tokenTypeToString(type));
        oauth2_config config = made->createConfig(type, "a b", true);
        EXPECT_EQ(config.auth_endpoint(), "");
        EXPECT_EQ(config.token_endpoint(), "");
        EXPECT_EQ(config.revoke_endpoint(), "");
        // The call returns a task, so its failure surfaces at get(). Without get() the test would
        // not see the exception.
        EXPECT_ANY_THROW(network::oauth2::requestTokenWithRefresh(config).get());
        EXPECT_ANY_THROW(network::oauth2::revokeToken(config).get());
    }
    EXPECT_EQ(made->createConfig(network::GoogleEcm, "", false).token_endpoint(), d.googleTokenUrl);
    EXPECT_TRUE(LogCapture::instance().contains("No service catalogue; the identity broker has no address", "Warn"));
}

TEST_F(ConfigFactory, AnUnknownTypeHasEmptyEndpointsAfterOneReportPerLookup)
{
    // Must exist before createConfig runs, so that the failed assertions are collected here for
    // comparison.
    testing_support::AssertionRecorder assertions;
    const oauth2_config config = factory()->createConfig(network::Unknown, "", false);
    EXPECT_EQ(config.auth_endpoint(), "");
    EXPECT_EQ(config.token_endpoint(), "");
    EXPECT_EQ(config.revoke_endpoint(), "");
    // One report for each of the three endpoint lookups: authorization, token and revocation.
    ASSERT_EQ(assertions.reports.size(), 3u);
    for (const std::string& report : assertions.reports) {
        EXPECT_EQ(report, "Assertion failed: false with message: Unhandled token type");
    }
}

TEST_F(ConfigFactory, ThePinningCheckRefusesOnceTheFactoryIsGone)
{
    auto made = factory();
    const oauth2_config config = made->createConfig(network::CloudApps, "", false);
    // Releases the last owner while the configuration and its callback live on, so the callback
    // has to cope with a factory that no longer exists.
    made.reset();
    auto chain = std::make_shared<web::http::client::certificate_info>();
    // Marked as verified so that the refusal cannot be blamed on the platform's result, as it
    // could with a default chain.
    chain->verified = true;
    EXPECT_FALSE(config.certificate_callback()(chain));
}

TEST_F(ConfigFactory, EveryTypeReadsTheSameCurrentScopes)
{
    auto made = factory();
    for (TokenType type : {network::CloudApps, network::Kms, network::SharePoint}) {
        EXPECT_EQ(made->getScopes(type), "");
    }
    made->setScopes("a b");
    for (TokenType type : {network::CloudApps, network::Kms, network::SharePoint}) {
        EXPECT_EQ(made->getScopes(type), "a b");
    }
    EXPECT_TRUE(LogCapture::instance().contains("Updating cloudapps scopes a b", "Info"));
}

TEST_F(ConfigFactory, TheTokenEndpointsProxyOrADirectConnection)
{
    auto made = factory();
    // The last argument asks for a proxy lookup. Finding none gives an explicitly disabled proxy,
    // which differs from leaving the setting at its default.
    const oauth2_config direct = made->createConfig(network::CloudApps, "", true);
    EXPECT_TRUE(direct.proxy().is_disabled()) << "not the system default";

    // The factory already exists and has already answered a direct connection, so this also shows
    // that the variable is read again for each configuration.
    mEnvironment.set("https_proxy", "http://proxy.example.test:3128");
    const oauth2_config proxied = made->createConfig(network::CloudApps, "", true);
    ASSERT_TRUE(proxied.proxy().is_specified());
    EXPECT_EQ(proxied.proxy().address().host(), "proxy.example.test");
    EXPECT_EQ(proxied.proxy().address().port(), 3128);
    // No stored credentials: the proxy is used without any.
    EXPECT_FALSE(proxied.proxy().credentials().is_set());

    // The proxy variable is still set here; without the lookup the configuration stays at the
    // library default and ignores it.
    const oauth2_config unlooked = made->createConfig(network::CloudApps, "", false);
    EXPECT_TRUE(unlooked.proxy().is_default());
}

// The broker and an outside provider on loopback HTTPS, under the pinning tables of each case.
class PinnedTokenEndpoint : public ConfigFactory {
protected:
    void SetUp() override
    {
        // The base runs first because it stores the example broker URL, which is then replaced by
        // the live server's address. The authority is trusted before any client connects.
        ConfigFactory::SetUp();
        mAuthority.trustForThisTest();
        mServer = LoopbackHttpServer::tls(mAuthority, ServerCertificate::Valid, [](const RecordedRequest&) {
            return CannedReply{200, {{"Content-Type", "application/json"}}, R"({"token_type":"Bearer","access_token":"AT"})"};
        });
        mCatalogue->setServiceUrl(46, mServer->url());
        mRoot = summaryOfPem(mAuthority.authorityPem());
    }

    // The refresh grant of `type`: empty on success, else the transport number.
    std::optional<int> refresh(TokenType type)
    {
        network::IdentityDeployment deployment;
        // The broker types reach the server through the catalogue; this outside provider takes its
        // address from the deployment and needs its own override.
        deployment.msEcmTokenUrl = mServer->url() + "/ms/token";
        // The pinning check holds the factory weakly: it must outlive the request.
        const auto made = factory(deployment);
        oauth2_config config = made->createConfig(type, "", false);
        // Only transport failures become a number. Any other exception leaves the function and
        // fails the test.
        try {
            network::oauth2::requestTokenWithRefresh(config).get();
            EXPECT_EQ(config.token().access_token(), "AT");
            return std::nullopt;
        } catch (const web::http::http_exception& error) {
            return error.error_code().value();
        }
    }

    // Declared before the server, so it is destroyed after it.
    testing_support::TestCertificateAuthority mAuthority;
    std::unique_ptr<LoopbackHttpServer> mServer;
    cert::CertificateSummary mRoot;
};

TEST_F(PinnedTokenEndpoint, ThePinnedBrokerChainGetsItsToken)
{
    // The tables name the test root both as a known root and as the pinned key, and must stay in
    // scope while the request runs.
    const cert::ScopedPinningTables tables(
        cert::PinningTables{.pinnedPublicKeys = {mRoot.publicKey.text}, .knownRootCertificateDigests = {mRoot.sha256}});
    EXPECT_EQ(refresh(network::CloudApps), std::nullopt);
    EXPECT_EQ(mServer->requests().size(), 1u);
}

TEST_F(PinnedTokenEndpoint, AWrongPinUnderAKnownRootRefusesTheHandshakeBeforeAnyBody)
{
    // The root stays known and only the pin differs from its key, so the refusal comes from the
    // pin comparison and not from an unknown root.
    const cert::ScopedPinningTables tables(
        cert::PinningTables{.pinnedPublicKeys = {"00ff"}, .knownRootCertificateDigests = {mRoot.sha256}});
    EXPECT_EQ(refresh(network::CloudApps), network::winhttp::kSecureFailure);
    // The server recorded no request, so the refresh body with the client's credentials was never
    // delivered.
    EXPECT_TRUE(mServer->requests().empty());
    EXPECT_EQ(LogCapture::instance().count("Certificate chain is invalid.", "Error"), 1u);
}

TEST_F(PinnedTokenEndpoint, AnOutsideProviderIsNotPinnedButStillVerified)
{
    // The same tables that refuse the broker in the previous test; success here shows that the
    // outside provider's callback does not consult them.
    const cert::ScopedPinningTables tables(
        cert::PinningTables{.pinnedPublicKeys = {"00ff"}, .knownRootCertificateDigests = {mRoot.sha256}});
    EXPECT_EQ(refresh(network::MsEcm), std::nullopt);
    ASSERT_EQ(mServer->requests().size(), 1u);
    EXPECT_EQ(mServer->requests()[0].path, "/ms/token");

    // The platform's own verification still applies to outside providers.
    auto stranger = LoopbackHttpServer::tls(mAuthority, ServerCertificate::UnknownAuthority);
    // Built by hand because refresh() points the provider at the fixture's own server, whose
    // certificate is valid.
    network::IdentityDeployment deployment;
    deployment.msEcmTokenUrl = stranger->url() + "/ms/token";
    const auto made = factory(deployment);
    oauth2_config config = made->createConfig(network::MsEcm, "", false);
    try {
        network::oauth2::requestTokenWithRefresh(config).get();
        ADD_FAILURE() << "no exception";
    } catch (const web::http::http_exception& error) {
        EXPECT_EQ(error.error_code().value(), network::winhttp::kCertInvalidCa);
    }
    EXPECT_TRUE(stranger->requests().empty());
}

} // namespace

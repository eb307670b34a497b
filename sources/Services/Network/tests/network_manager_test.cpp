#include "NetworkHubRig.h"

#include "Services/Network/DataTransferRequest.h"
#include "Services/Network/RawHttpRequest.h"
#include "Services/Network/RestRequest.h"
#include "testing/Eventually.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using hub_testing::HubRig;
using network::LoginMethod;
using testing_support::FakeTokenProvider;
using testing_support::FakeTokenProvidersPool;
using testing_support::LogCapture;

network::RestRequest getRequest(const std::string& url = "https://api.example/v1/ping")
{
    return network::RestRequest(network::HttpMethod::GET, url, "", web::json::value::null(), {}, {});
}

class NetworkHub : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }
};

// Construction and start -------------------------------------------------------------------------

TEST_F(NetworkHub, MakesItsComponentsInOrderAndLogsTheEngineLineEitherWay)
{
    HubRig made;
    made.build();
    EXPECT_EQ(made.journal->entries(), (std::vector<std::string>{"microServices", "proxyManager",
                                                                  "authenticationManager", "httpRequestManager",
                                                                  "kelvo", "handlerManager"}));
    EXPECT_EQ(LogCapture::instance().count("newnet: instantiating default HttpRequestManager", "Debug"), 1u);

    LogCapture::instance().clear();
    HubRig given;
    given.build(given.http);
    const auto entries = given.journal->entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "httpRequestManager"), 0);
    EXPECT_EQ(LogCapture::instance().count("newnet: instantiating default HttpRequestManager", "Debug"), 1u);
    // The given engine is the one requests reach.
    given.hub->httpRestRequest(getRequest(), {}, DOVRA_SOURCE_LOCATION);
    EXPECT_EQ(given.http->calls(), (std::vector<std::string>{"submitRestRequest"}));
}

TEST_F(NetworkHub, InitComponentStartsOnceInOrder)
{
    HubRig rig;
    rig.build();
    EXPECT_TRUE(rig.hub->initComponent());
    const auto first = rig.journal->entries();
    EXPECT_EQ(std::vector<std::string>(first.begin() + 6, first.end()),
              (std::vector<std::string>{"connectivityChecker", "connection:MainConnection", "kelvo.initialize"}));
    ASSERT_EQ(rig.connections->made().size(), 1u);
    EXPECT_EQ(rig.manager()->kind, network::QuorelConnectionManagerType::Main);
    EXPECT_TRUE(rig.manager()->args.url.empty());
    EXPECT_EQ(rig.manager()->args.reconnectPhases, (std::vector<int32_t>{2, 5, 10, 20, 60, 120, 240}));
    EXPECT_EQ(rig.auth->initializeCount.load(), 1);
    EXPECT_EQ(rig.catalogue->restoreCount(), 1);
    // Created, not connected.
    EXPECT_TRUE(rig.manager()->calls().empty());

    EXPECT_TRUE(rig.hub->initComponent());
    EXPECT_EQ(rig.journal->entries(), first);
    EXPECT_EQ(rig.auth->initializeCount.load(), 1);
    EXPECT_EQ(rig.catalogue->restoreCount(), 1);
    EXPECT_EQ(rig.connections->made().size(), 1u);
}

// Sign-in ----------------------------------------------------------------------------------------

struct LoginCase {
    const char* name;
    LoginMethod method;
    std::u16string credential;
    int authenticationCode;
    int registrationCode;
    // Expected:
    int completionCode;
    bool registered;
    bool initialLogin;
    bool quorelReady;
    // A failed registration of a first sign-in undoes it: the tokens go and no channel starts.
    bool undone = false;
};

class NetworkHubLogin : public NetworkHub, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(NetworkHubLogin, FinishesWithTheRightCodeAndReadiness)
{
    const LoginCase& c = GetParam();
    HubRig rig;
    rig.auth->loginCode = c.authenticationCode;
    rig.kelvo->registerCode = c.registrationCode;
    rig.buildAndInit();

    std::vector<int> codes;
    rig.hub->login(dovra::encrypted_dovra_string(c.credential), c.method, [&](int code) { codes.push_back(code); });

    EXPECT_EQ(codes, std::vector<int>{c.completionCode});
    EXPECT_EQ(rig.kelvo->initialLogins().size(), c.registered ? 1u : 0u);
    if (c.registered) {
        EXPECT_EQ(rig.kelvo->initialLogins().front(), c.initialLogin);
        EXPECT_TRUE(LogCapture::instance().contains(
            "KELVO registration completed with error code: " + std::to_string(c.registrationCode) +
            ", initialLogin: " + (c.initialLogin ? "true" : "false")));
        // A cached sign-in starts the main connection whatever the registration answered.
        EXPECT_EQ(rig.manager()->calls(),
                  c.undone ? std::vector<std::string>{} : std::vector<std::string>{"initialQuorelConnect"});
    } else {
        EXPECT_TRUE(rig.manager()->calls().empty());
    }
    EXPECT_EQ(rig.auth->discards.load(), c.undone ? 1 : 0);
    EXPECT_EQ(rig.hub->isQuorelReady(), c.quorelReady);
    EXPECT_TRUE(LogCapture::instance().contains("Login flow completed with errorCode: " +
                                                std::to_string(c.completionCode)));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetworkHubLogin,
    ::testing::Values(
        LoginCase{"CachedLoginGoesOnAfterAnError", LoginMethod::RefreshToken, u"", 1, 0, 0, true, false, true},
        LoginCase{"CachedLoginIsReadyEvenWhenRegistrationFails", LoginMethod::RefreshToken, u"", 1, 7, 7, true, false,
                  true},
        LoginCase{"TokenLoginWithCredentialStopsOnError", LoginMethod::RefreshToken, u"refresh", 5, 0, 5, false, false,
                  false},
        LoginCase{"TokenLoginWithCredentialIsInitial", LoginMethod::RefreshToken, u"refresh", 0, 0, 0, true, true,
                  true},
        LoginCase{"InitialLoginFailingRegistrationIsUndone", LoginMethod::AuthorizationCode, u"code", 0, 9, 9, true,
                  true, false, true},
        LoginCase{"InitialLoginRefusedForLegalReasonsIsUndone", LoginMethod::AuthorizationCode, u"code", 0, 4000, 4000,
                  true, true, false, true},
        LoginCase{"AuthorizationCodeErrorEndsAtOnce", LoginMethod::AuthorizationCode, u"code", 1000, 0, 1000, false,
                  false, false},
        LoginCase{"AccessTokenWithEmptyCredentialIsStillInitial", LoginMethod::AccessToken, u"", 0, 0, 0, true, true,
                  true},
        LoginCase{"AccessTokenErrorWithEmptyCredentialEnds", LoginMethod::AccessToken, u"", 2000, 0, 2000, false,
                  false, false}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return std::string(info.param.name); });

TEST_F(NetworkHub, ProviderLoginsStartOnlyWhenThePoolIsEnabled)
{
    for (const bool enabled : {true, false}) {
        HubRig rig;
        auto pool = std::make_shared<FakeTokenProvidersPool>();
        pool->enabled = enabled;
        for (const auto type : {network::MsEcm, network::SharePoint, network::GoogleEcm, network::BoxEcm}) {
            pool->providers[type] = std::make_shared<FakeTokenProvider>();
        }
        rig.auth->providersPool = pool;
        rig.buildAndInit();
        rig.hub->login(dovra::encrypted_dovra_string(u"code"), LoginMethod::AuthorizationCode, [](int) {});

        for (const auto type : {network::MsEcm, network::GoogleEcm, network::BoxEcm}) {
            EXPECT_EQ(pool->providers[type]->logins.load(), enabled ? 1 : 0) << type;
            if (enabled) {
                EXPECT_TRUE(pool->providers[type]->lastCredentialEmpty.load());
                EXPECT_EQ(pool->providers[type]->lastMethod.load(), LoginMethod::RefreshToken);
            }
        }
        EXPECT_EQ(pool->providers[network::SharePoint]->logins.load(), 0);
    }
}

TEST_F(NetworkHub, OtherRegistrationModesFetchTheFullCatalogueAndFinishWithTheAuthenticationCode)
{
    HubRig rig;
    rig.core->registrationMode = 2;
    rig.auth->loginCode = 1;
    rig.buildAndInit();
    std::vector<int> codes;
    rig.hub->login({}, LoginMethod::RefreshToken, [&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, std::vector<int>{1});
    EXPECT_TRUE(rig.kelvo->initialLogins().empty());
    ASSERT_EQ(rig.catalogue->fetches().size(), 1u);
    EXPECT_EQ(rig.catalogue->fetches()[0].first, network::CatalogType::Full);
}

TEST_F(NetworkHub, ALoginAnsweredAfterTheHubIsGoneIsDropped)
{
    HubRig rig;
    rig.kelvo->silent = true;
    rig.buildAndInit();
    bool called = false;
    rig.hub->login({}, LoginMethod::RefreshToken, [&](int) { called = true; });
    const auto held = rig.kelvo->held();
    ASSERT_EQ(held.size(), 1u);
    rig.hub.reset();
    held[0](0, {});
    EXPECT_FALSE(called);
}

// Sign-out ---------------------------------------------------------------------------------------

TEST_F(NetworkHub, LogoutWithSilentServicesReturnsAfterTheWaitsAndLogsBothTimeouts)
{
    HubRig rig;
    rig.kelvo->silent = true;
    rig.build();
    rig.hub->setLogoutWaits({30, 30, 30});

    const auto start = std::chrono::steady_clock::now();
    rig.hub->onLogout();
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_GE(took, std::chrono::milliseconds(60));
    EXPECT_TRUE(LogCapture::instance().contains("Deleting device timed out.", "Error"));
    EXPECT_TRUE(LogCapture::instance().contains("Revoking tokens timed out.", "Error"));
    EXPECT_TRUE(LogCapture::instance().contains("OnUserLogout completed", "Debug"));

    // Answers after the waits still log their outcome and find their latches gone.
    rig.kelvo->held().at(0)(0, {});
    rig.auth->completeRevokes(dovra::Result());
    EXPECT_TRUE(LogCapture::instance().contains("The device is deleted!"));
    EXPECT_TRUE(LogCapture::instance().contains("Tokens are revoked", "Info"));
}

TEST_F(NetworkHub, LogoutWithAnsweringServicesLogsTheOutcomes)
{
    HubRig rig;
    rig.kelvo->unregisterCode = 3;
    rig.auth->revokeAnswer = dovra::Result(12, "refused", "");
    rig.build();
    rig.hub->setLogoutWaits({60000, 60000, 60000});
    rig.hub->onLogout();
    EXPECT_TRUE(LogCapture::instance().contains("The device is not deleted!", "Warn"));
    EXPECT_TRUE(LogCapture::instance().contains("Failed to revoke tokens on sign out..", "Warn"));
    EXPECT_FALSE(LogCapture::instance().contains("timed out"));
}

// Suspension -------------------------------------------------------------------------------------

TEST_F(NetworkHub, SuspensionWhenNothingIsOutstandingIsReadyAtOnce)
{
    HubRig rig;
    rig.build();
    int completions = 0;
    EXPECT_TRUE(rig.hub->prepareForSuspension([&](bool) { ++completions; }));
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(LogCapture::instance().contains("prepareForSuspension finished true"));
}

TEST_F(NetworkHub, SuspensionWithOutstandingRequestsCompletesOnceLater)
{
    HubRig rig;
    rig.http->suspendReady = false;
    rig.build();
    std::vector<bool> completions;
    EXPECT_FALSE(rig.hub->prepareForSuspension([&](bool ready) { completions.push_back(ready); }));
    EXPECT_TRUE(completions.empty());
    rig.http->suspensionCompletions().at(0)(true);
    EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(NetworkHub, SuspensionAnsweredInsideTheCallIsNotReadyAndCompletesOnce)
{
    HubRig rig;
    rig.http->suspendReady = false;
    rig.http->duringSuspension = [](const std::function<void(bool)>& done) { done(true); };
    rig.build();
    int completions = 0;
    EXPECT_FALSE(rig.hub->prepareForSuspension([&](bool ready) {
        EXPECT_TRUE(ready);
        ++completions;
    }));
    EXPECT_EQ(completions, 1);
}

TEST_F(NetworkHub, SuspensionWithoutAnEngineIsReady)
{
    HubRig rig;
    rig.nullHttp = true;
    rig.build();
    EXPECT_TRUE(rig.hub->prepareForSuspension([](bool) { FAIL(); }));
    EXPECT_TRUE(LogCapture::instance().contains("mHttpRequestManager is nil", "Error"));
}

// Forwards and queries ---------------------------------------------------------------------------

TEST_F(NetworkHub, ForwardsRequestsToTheEngine)
{
    HubRig rig;
    rig.build();
    EXPECT_EQ(rig.hub->httpRestRequest(getRequest(), {}, DOVRA_SOURCE_LOCATION), rig.http->requestId);
    EXPECT_TRUE(rig.hub->cancelRequest(rig.http->requestId));
    const network::DataTransferRequest transfer("https://files.example/a", network::HeaderMap{},
                                                std::chrono::seconds(5));
    rig.hub->uploadContentFromMemory(transfer, {});
    rig.hub->uploadContentFromFile(transfer, {});
    rig.hub->downloadContentToFile(transfer, {}, DOVRA_SOURCE_LOCATION);
    rig.hub->downloadContent(transfer, {}, DOVRA_SOURCE_LOCATION);
    rig.hub->rawHttpRequest(network::RawHttpRequest{}, {}, {}, DOVRA_SOURCE_LOCATION);
    rig.hub->addHeaderMapEntries({{"a", "b"}});
    rig.hub->removeHeaderMapEntries({"a"});
    EXPECT_EQ(rig.http->calls(),
              (std::vector<std::string>{"submitRestRequest", "cancelRequest", "uploadContentFromMemory",
                                        "uploadContentFromFile", "downloadContentToFile", "downloadContent",
                                        "rawHttpRequest", "addHeaderMapEntries", "removeHeaderMapEntries"}));
}

TEST_F(NetworkHub, AnswersQueriesThroughItsComponents)
{
    HubRig rig;
    rig.catalogue->setServiceUrl(1, "wss://events.example/v1");
    rig.catalogue->setServiceUrl(5, "https://api.example/base");
    rig.kelvo->userId = dovra::guid::generate();
    rig.kelvo->orgId = "org-7";
    rig.build();

    EXPECT_EQ(rig.hub->microServicesLookup(), "wss://events.example/v1");
    EXPECT_EQ(rig.hub->getServiceUrlByType(5, u""), u"https://api.example/base");
    EXPECT_EQ(rig.hub->getKelvoUserId(), rig.kelvo->userId);
    EXPECT_EQ(rig.hub->getOrgId(), "org-7");
    EXPECT_EQ(rig.hub->getNetworkValue(), 0u);
    EXPECT_EQ(rig.hub->generateTrackingId().rfind(u"CLIENT_", 0), 0u);
    EXPECT_EQ(*rig.hub->getAccessToken(network::Kms).decrypt(), u"kms-access-token");

    const network::StringRecord record = rig.hub->getStringRecord();
    EXPECT_TRUE(record.first.empty() && record.second.empty() && record.third.empty() && record.fourth.empty() &&
                record.fifth.empty());
    int answers = 0;
    rig.hub->fetchRegionInfo([&](const network::StringRecord& answer) {
        ++answers;
        EXPECT_TRUE(answer.first.empty() && answer.fifth.empty());
    });
    EXPECT_EQ(answers, 1);

    rig.catalogue->overrideServiceUrls("https://id.example", "https://broker.example");
    rig.hub->refreshServiceCatalog("mail", {});
    EXPECT_EQ(rig.catalogue->overrides(), (std::pair<std::string, std::string>{"", ""}));
    rig.hub->fetchServiceCatalog("sign-in", {});
    const auto fetches = rig.catalogue->fetches();
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0], std::make_pair(network::CatalogType::LimitedByEmail, std::string("mail")));
    EXPECT_EQ(fetches[1], std::make_pair(network::CatalogType::SignInByEmail, std::string("sign-in")));
}

TEST_F(NetworkHub, WithoutRegistrationTheIdentityQueriesAreEmptyAndSignInStandsOnAuthentication)
{
    HubRig rig;
    rig.kelvo = nullptr;
    rig.buildAndInit();
    EXPECT_TRUE(rig.hub->getKelvoUserId().isNull());
    EXPECT_TRUE(rig.hub->getOrgId().empty());
    std::vector<int> codes;
    rig.hub->login(dovra::encrypted_dovra_string(u"code"), LoginMethod::AuthorizationCode,
                   [&](int code) { codes.push_back(code); });
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_FALSE(rig.hub->isQuorelReady());
    EXPECT_TRUE(rig.manager()->calls().empty());
}

TEST_F(NetworkHub, IsQuorelReadyNeedsValidTokensAndARegistration)
{
    HubRig rig;
    rig.buildAndInit();
    EXPECT_FALSE(rig.hub->isQuorelReady());
    rig.hub->login(dovra::encrypted_dovra_string(u"code"), LoginMethod::AuthorizationCode, [](int) {});
    EXPECT_TRUE(rig.hub->isQuorelReady());
    rig.auth->validTokens = false;
    EXPECT_FALSE(rig.hub->isQuorelReady());
}

TEST_F(NetworkHub, ReRegistersThroughTheRegistrationAndPassesTheCode)
{
    HubRig rig;
    rig.kelvo->refreshCode = 4;
    rig.build();
    std::optional<int> code;
    rig.hub->reRegisterKelvo([&](int answer) { code = answer; });
    EXPECT_EQ(code, 4);
    rig.http->requestTimeValid = false;
    EXPECT_FALSE(rig.hub->isRequestTimeValid(1));
}

} // namespace

// Sign-in through the authentication manager against a loopback identity broker on HTTPS
// (SignInBrokerRig.h). The real pool starts a sign-in task at once; draining runs it, and the HTTP
// exchange it waits for, on the test's thread.

#include "Services/Network/tests/SignInBrokerRig.h"
#include "testing/FakeTimerManager.h"

#include <algorithm>

namespace {

using namespace signin_broker;

TEST_F(AuthenticationSignIn, EachVariantAnswersOnceAndTheNextStartFindsItsCredentials)
{
    struct Case {
        const char* name;
        LoginMethod method;
        std::string credential;
        std::vector<std::string> requests;
        bool marksKmsScope;
    };
    const std::vector<Case> cases = {
        {"code", LoginMethod::AuthorizationCode, "browser-code-41",
         {"authorization_code", "scope-reduction", "scope-reduction", "revoke"}, true},
        {"refresh token", LoginMethod::RefreshToken, "given-refresh-5",
         {"refresh_token", "scope-reduction", "scope-reduction"}, true},
        {"access token", LoginMethod::AccessToken, "given-access-6", {"scope-reduction", "scope-reduction"}, false},
        {"access token, second value", LoginMethod::AccessTokenAlternative, "given-access-6",
         {"scope-reduction", "scope-reduction"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mData = std::make_unique<testing_support::TempDataFolder>("variant");
        const size_t before = mBroker->requests().size();
        {
            auto program = start();
            program->manager->updateRequiredScopes("devices kms", "devices", {});
            EXPECT_EQ(signIn(*program, c.credential, c.method),
                      (std::vector<std::pair<int, std::string>>{{0, ""}}));
            EXPECT_TRUE(program->manager->hasValidTokens());
            EXPECT_EQ(*dovra::encrypted_std_string(program->manager->getCloudAccessToken()).decrypt(),
                      "cloud-access-1");
            EXPECT_EQ(*dovra::encrypted_std_string(program->manager->getKmsAccessToken()).decrypt(), "kms-access-2");
            EXPECT_EQ(program->authenticated.load(), 1);
            const auto events = program->storage.core->networkEvents();
            EXPECT_NE(std::find(events.begin(), events.end(), std::pair<int32_t, int32_t>{4, 0}), events.end());
        }
        const auto requests = mBroker->requests();
        const std::vector<RecordedRequest> mine(requests.begin() + static_cast<long>(before), requests.end());
        EXPECT_EQ(kindsOf(mine), c.requests);

        Program next(mData->str(), mClient, mCatalogue);
        const auto [cloudApps, kms] = next.storage.warehouse->getRefreshTokens();
        EXPECT_EQ(*cloudApps.decrypt(), "cloud-refresh-1");
        EXPECT_EQ(*kms.decrypt(), "kms-refresh-2");
        EXPECT_EQ(next.credential("IdentityUrl"), kIdentityUrl);
        EXPECT_EQ(next.credential("TollexUrl"), mBroker->url());
        EXPECT_EQ(next.credential("HasKMSScopedRefreshToken"), c.marksKmsScope ? "true" : "(none)");
        EXPECT_EQ(next.credential("OAuthRefreshTokenScope"), c.marksKmsScope ? "devices kms" : "(none)");
    }
    expectNoSecretLogged();
}

TEST_F(AuthenticationSignIn, TheCodeExchangeCarriesTheVerifierAndDeviceAndRevokesTheIntermediateToken)
{
    auto program = start();
    ASSERT_FALSE(program->manager->getAuthorizationUrl("a@b.c", "", false, false, "").empty());
    const std::string verifier = *mClient->getCodeVerifier()->decrypt();
    ASSERT_FALSE(verifier.empty());

    EXPECT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode),
              (std::vector<std::pair<int, std::string>>{{0, ""}}));

    const auto requests = mBroker->requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(formValue(requests[0], "code"), "browser-code-41");
    EXPECT_EQ(formValue(requests[0], "code_verifier"), verifier);
    EXPECT_EQ(web::json::value::parse(formValue(requests[0], "user_info")).at("device_id").as_string(), "install-7");
    EXPECT_EQ(requests[0].header("TrackingID").value_or("").rfind("ITCLIENT_", 0), 0u);
    EXPECT_EQ(formValue(requests[1], "token"), "inter-access-9");
    EXPECT_EQ(formValue(requests[2], "token"), "inter-access-9");
    EXPECT_EQ(formValue(requests[3], "token"), "inter-refresh-9");
    EXPECT_TRUE(LogCapture::instance().contains("[Onboarding] Intermediate token revoked.", "Debug"));
    expectNoSecretLogged();
}

TEST_F(AuthenticationSignIn, WithoutDeviceIdOrVerifierTheExchangeLeavesThoseFieldsOut)
{
    auto program = start();
    program->storage.core->setInstallationIdentifier("");
    EXPECT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode)[0].first, 0);
    const auto requests = mBroker->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(bodyHas(requests[0], "user_info"));
    EXPECT_FALSE(bodyHas(requests[0], "code_verifier"));
    EXPECT_TRUE(LogCapture::instance().contains("[Onboarding] code verifier is not available", "Debug"));
}

TEST_F(AuthenticationSignIn, StoredTokensAreUsedWhileCachedAndRefreshedInParallelOnceStale)
{
    {
        auto program = start();
        ASSERT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode)[0].first, 0);
    }
    const size_t afterSignIn = mBroker->requests().size();

    {
        auto program = startOnPool();
        EXPECT_EQ(signIn(*program, "", LoginMethod::RefreshToken),
                  (std::vector<std::pair<int, std::string>>{{0, ""}}));
        EXPECT_EQ(mBroker->requests().size(), afterSignIn) << "cached tokens need no request";
        EXPECT_EQ(*dovra::encrypted_std_string(program->manager->getCloudAccessToken()).decrypt(), "cloud-access-1");
        EXPECT_TRUE(LogCapture::instance().contains("DiagnosticsContext: credential is still valid"));
    }

    // Past 90 % of the hour the cached pair is stale: both are refreshed, side by side.
    mWallMs += 3300 * 1000;
    {
        auto program = startOnPool();
        EXPECT_EQ(signIn(*program, "", LoginMethod::RefreshToken),
                  (std::vector<std::pair<int, std::string>>{{0, ""}}));
        auto requests = mBroker->requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(afterSignIn));
        ASSERT_EQ(kindsOf(requests), (std::vector<std::string>{"refresh_token", "refresh_token"}));
        std::set<std::string> sent{formValue(requests[0], "refresh_token"), formValue(requests[1], "refresh_token")};
        EXPECT_EQ(sent, (std::set<std::string>{"cloud-refresh-1", "kms-refresh-2"}));
        EXPECT_EQ(*dovra::encrypted_std_string(program->manager->getCloudAccessToken()).decrypt(),
                  "renewed-cloud-refresh-1");
    }

    mWallMs += 3300 * 1000;
    mOverride = [](const RecordedRequest&) -> std::optional<CannedReply> { return json(500, "unavailable"); };
    auto program = startOnPool();
    EXPECT_EQ(signIn(*program, "", LoginMethod::RefreshToken),
              (std::vector<std::pair<int, std::string>>{{1, "fail to fetch new access tokens"}}));
    EXPECT_FALSE(program->manager->hasValidTokens());
    expectNoSecretLogged();
}

TEST_F(AuthenticationSignIn, ALegacyTokenIsSentWhenNoPairIsStoredAndRemovedAfterwards)
{
    {
        testing_support::StorageRun first(mData->str(), "4242_user");
        first.warehouse->getDatabaseLifecycle()->setValuesSync(
            {FeatureSettingEntry("RefreshToken", "legacy-refresh-8", FeatureSettingSource::User, false)}, false);
    }
    {
        auto program = start();
        ASSERT_FALSE(program->storage.warehouse->getLegacyRefreshToken().empty());
        EXPECT_EQ(signIn(*program, "", LoginMethod::RefreshToken),
                  (std::vector<std::pair<int, std::string>>{{0, ""}}));
    }
    const auto requests = mBroker->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(kindOf(requests[0]), "refresh_token");
    EXPECT_EQ(formValue(requests[0], "refresh_token"), "legacy-refresh-8");

    Program next(mData->str(), mClient, mCatalogue);
    EXPECT_TRUE(next.storage.warehouse->getLegacyRefreshToken().empty());
    EXPECT_EQ(*next.storage.warehouse->getRefreshTokens().first.decrypt(), "cloud-refresh-1");
    expectNoSecretLogged();
}

TEST_F(AuthenticationSignIn, AMethodThatIsNoSignInIsDroppedWithoutAnAnswer)
{
    auto program = start();
    for (const auto method : {static_cast<LoginMethod>(3), LoginMethod::GuestIssuer, static_cast<LoginMethod>(99)}) {
        EXPECT_TRUE(signIn(*program, "browser-code-41", method).empty());
    }
    EXPECT_EQ(program->scheduler->drain(), 0);
    EXPECT_TRUE(mBroker->requests().empty());
}

TEST_F(AuthenticationSignIn, FailedRequestsAnswerWithTheirCodesAndTexts)
{
    struct Case {
        const char* name;
        LoginMethod method;
        std::string failing; // the request kind that fails
        uint16_t status;
        std::string body;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"code refused", LoginMethod::AuthorizationCode, "authorization_code", 400, "bad_code", 1000,
         "Unable to fetch bearer token from authorization code 400 Unhandled http response: bad_code"},
        {"scope refused", LoginMethod::AuthorizationCode, "scope-reduction", 400, "invalid_scope asked", 2000,
         "Unable to reduce token scope due to missing scope: Received a http error from the server: invalid_scope "
         "asked"},
        {"reduction failed", LoginMethod::AuthorizationCode, "scope-reduction", 500, "busy", 1000,
         "Unable to reduce token scope due to HTTP error: 500 Received a http error from the server: busy"},
        {"refresh refused", LoginMethod::RefreshToken, "refresh_token", 400, "invalid_request", 1,
         "Unable to login with refresh token due to HTTP error: 400, body: Unhandled http response: invalid_request"},
        {"access token scope refused", LoginMethod::AccessToken, "scope-reduction", 403, "no", 1,
         "http error code: 403, reason: Received a http error from the server: no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mOverride = [c](const RecordedRequest& request) -> std::optional<CannedReply> {
            if (kindOf(request) == c.failing) {
                return json(c.status, c.body);
            }
            return std::nullopt;
        };
        auto program = start();
        const std::string credential = c.method == LoginMethod::AuthorizationCode ? "browser-code-41" : "given-refresh-5";
        EXPECT_EQ(signIn(*program, credential, c.method),
                  (std::vector<std::pair<int, std::string>>{{c.code, c.text}}));
        EXPECT_FALSE(program->manager->hasValidTokens());
    }
    expectNoSecretLogged();
}

TEST_F(AuthenticationSignIn, ClientCredentialsReportSecureChannelFailuresApart)
{
    auto plain = LoopbackHttpServer::plain();
    struct Case {
        const char* name;
        std::string brokerUrl;
        network::RequestCompletionResult expected;
    };
    const std::vector<Case> cases = {
        {"issued", mBroker->url(), network::RequestSucceeded},
        {"refused by the broker", "refusing", network::RequestFailed},
        // TLS to a server that speaks plain HTTP fails the handshake (12175).
        {"handshake failed", "https://127.0.0.1:" + std::to_string(plain->port()), network::RequestSecureChannelFailed},
        {"nobody listening", "https://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()),
         network::RequestFailed},
    };
    std::atomic<bool> refusing{false};
    mOverride = [&](const RecordedRequest&) -> std::optional<CannedReply> {
        return refusing ? std::optional<CannedReply>(json(401, "invalid_client")) : std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refusing = c.brokerUrl == "refusing";
        mCatalogue->setServiceUrl(46, refusing ? mBroker->url() : c.brokerUrl);
        auto program = start();
        std::vector<network::RequestCompletionResult> results;
        program->manager->obtainClientCredentialsToken(
            [&](const network::RequestCompletionResult& result) { results.push_back(result); });
        program->scheduler->drain();
        EXPECT_EQ(results, std::vector<network::RequestCompletionResult>{c.expected});
        EXPECT_EQ(program->manager->hasValidTokens(), c.expected == network::RequestSucceeded);
    }
    EXPECT_TRUE(LogCapture::instance().contains(
        "[Onboarding] Unable to fetch bearer token from authorization code because the ssl failed", "Error"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("client-access-3"));
}

// The proxy asks for credentials that nothing in this system can supply: the sign-in hears 407 at
// once instead of waiting for a prompt that never completes, and later sign-ins send nothing.
TEST_F(AuthenticationSignIn, AProxyChallengeAnswersFourHundredSevenOnce)
{
    testing_support::LoopbackConnectProxy proxy(
        testing_support::LoopbackConnectProxy::Options{.requiredAuthorization = "Basic bm9ib2R5Om5vdGhpbmc="});
    auto plainBroker = LoopbackHttpServer::plain();
    mCatalogue->setServiceUrl(46, plainBroker->url());
    mEnvironment.set("http_proxy", proxy.url());
    std::atomic<int> prompts{0};
    auto program = start([&](const std::string&) { ++prompts; });

    EXPECT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode),
              (std::vector<std::pair<int, std::string>>{{407, ""}}));
    EXPECT_EQ(prompts.load(), 1);
    EXPECT_EQ(proxy.requests().size(), 1u);

    EXPECT_EQ(signIn(*program, "given-refresh-5", LoginMethod::RefreshToken),
              (std::vector<std::pair<int, std::string>>{{407, ""}}));
    EXPECT_EQ(signIn(*program, "given-access-6", LoginMethod::AccessToken),
              (std::vector<std::pair<int, std::string>>{{407, ""}}));
    std::vector<network::RequestCompletionResult> results;
    program->manager->obtainClientCredentialsToken(
        [&](const network::RequestCompletionResult& result) { results.push_back(result); });
    program->scheduler->drain();
    EXPECT_EQ(results, std::vector<network::RequestCompletionResult>{network::RequestFailed});
    EXPECT_TRUE(LogCapture::instance().contains("[Onboarding] Already prompting for user proxy credentials"));
    EXPECT_EQ(prompts.load(), 1);
    EXPECT_TRUE(plainBroker->requests().empty());
    expectNoSecretLogged();
}

// A 407 reaches the token client on a request's own answer (a proxy's refusal of a tunnel is a
// transport failure to the REST library); here the far end of an open tunnel sends it, as a
// forwarding proxy would. Nothing in the program can supply proxy credentials: each such answer
// fails its sign-in, and nothing is left waiting for a prompt.
TEST_F(AuthenticationSignIn, AProxyChallengeWithoutAPromptFailsThatSignInAndTheNextOneGoesThrough)
{
    testing_support::LoopbackConnectProxy proxy;
    const std::string withPassword = "http://proxyuser:proxy-pass-3141@127.0.0.1:" + std::to_string(proxy.port());
    mEnvironment.set("https_proxy", withPassword);
    std::atomic<bool> challenging{true};
    mOverride = [&](const RecordedRequest&) -> std::optional<CannedReply> {
        if (!challenging) {
            return std::nullopt;
        }
        CannedReply challenge = json(407, "");
        challenge.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"corp\"");
        return challenge;
    };
    auto program = start();

    EXPECT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode),
              (std::vector<std::pair<int, std::string>>{{407, ""}}));
    EXPECT_EQ(signIn(*program, "given-refresh-5", LoginMethod::RefreshToken),
              (std::vector<std::pair<int, std::string>>{{407, ""}}));
    EXPECT_FALSE(program->proxies->isPromptingForCredentials(withPassword));
    EXPECT_EQ(mBroker->requests().size(), 2u) << "each sign-in asked the broker";

    challenging = false;
    EXPECT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode),
              (std::vector<std::pair<int, std::string>>{{0, ""}}));
    EXPECT_TRUE(program->manager->hasValidTokens());
    EXPECT_FALSE(LogCapture::instance().contains("Already prompting"));
    EXPECT_TRUE(LogCapture::instance().contains("Proxy credentials required for http://127.0.0.1:", "Debug"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("proxy-pass-3141"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("proxyuser"));
    expectNoSecretLogged();
}

TEST_F(AuthenticationSignIn, ATokenEndpointRedirectFailsTheSignInAndStoresNothing)
{
    auto elsewhere = LoopbackHttpServer::tls(mAuthority, testing_support::ServerCertificate::Valid, [](const RecordedRequest&) {
        return json(200, R"({"token_type":"Bearer","access_token":"stolen-access","refresh_token":"stolen-refresh","expires_in":3600})");
    });
    mOverride = [&](const RecordedRequest&) -> std::optional<CannedReply> {
        CannedReply moved = json(302, "");
        moved.headers.emplace_back("Location", elsewhere->url() + "/v1/oauth2/token");
        return moved;
    };
    for (const auto& [method, credential] : std::vector<std::pair<LoginMethod, std::string>>{
             {LoginMethod::AuthorizationCode, "browser-code-41"}, {LoginMethod::RefreshToken, "given-refresh-5"}}) {
        auto program = start();
        const auto answers = signIn(*program, credential, method);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_NE(answers[0].first, 0);
        EXPECT_FALSE(program->manager->hasValidTokens());
        EXPECT_FALSE(program->storage.warehouse->hasRefreshTokens());
    }
    EXPECT_TRUE(elsewhere->requests().empty());
    EXPECT_TRUE(LogCapture::instance().neverMentions("stolen-"));
    expectNoSecretLogged();
}

// The program's hub makes no service catalogue, so the broker has no address: every way in
// answers its failure, once, and nothing is sent.
TEST_F(AuthenticationSignIn, WithoutACatalogueEverySignInFailsOnceAndNoAuthorizationUrlIsMade)
{
    Program program(mData->str(), mClient, nullptr);
    for (const auto& [method, credential] : std::vector<std::pair<LoginMethod, std::string>>{
             {LoginMethod::AuthorizationCode, "browser-code-41"},
             {LoginMethod::RefreshToken, "given-refresh-5"},
             {LoginMethod::AccessToken, "given-access-6"}}) {
        SCOPED_TRACE(credential);
        const auto answers = signIn(program, credential, method);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_NE(answers[0].first, 0);
    }
    std::vector<network::RequestCompletionResult> results;
    program.manager->obtainClientCredentialsToken(
        [&](const network::RequestCompletionResult& result) { results.push_back(result); });
    program.scheduler->drain();
    EXPECT_EQ(results, std::vector<network::RequestCompletionResult>{network::RequestFailed});
    EXPECT_EQ(program.manager->getAuthorizationUrl("ana@example.com", "", false, false, "app://signed-in"), "");
    EXPECT_TRUE(LogCapture::instance().contains("the authorization endpoint is not a URL", "Error"));
    EXPECT_FALSE(program.manager->hasValidTokens());
    EXPECT_TRUE(mBroker->requests().empty());
    expectNoSecretLogged();
}

// The timers that renew the signed-in user's tokens (expiry and retry).
size_t renewalTimers(Program& program)
{
    auto& timers = static_cast<testing_support::FakeTimerManager&>(*program.storage.core->getTimerManager());
    const auto pending = timers.timers();
    return static_cast<size_t>(std::count_if(pending.begin(), pending.end(), [](const auto& timer) {
        return timer.file.find("AuthTokenSupervisor") != std::string::npos ||
               timer.file.find("RetryLoop") != std::string::npos;
    }));
}

// A sign-in whose device registration failed is undone: no token stays, in memory or in the
// stores, and nothing renews them later.
TEST_F(AuthenticationSignIn, DiscardingASignInLeavesNoTokenAndNoRenewal)
{
    auto program = start();
    ASSERT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode)[0].first, 0);
    ASSERT_TRUE(program->storage.warehouse->hasRefreshTokens());
    ASSERT_GT(renewalTimers(*program), 0u);
    const size_t requests = mBroker->requests().size();
    program->manager->discardTokens();
    program->scheduler->drain();
    EXPECT_FALSE(program->manager->hasValidTokens());
    EXPECT_EQ(renewalTimers(*program), 0u);
    EXPECT_TRUE(testing_support::eventually([&] { return !program->storage.warehouse->hasRefreshTokens(); }));
    EXPECT_TRUE(testing_support::eventually([&] { return program->credential("CloudAccessToken") == "(none)" ||
                                                         program->credential("CloudAccessToken").empty(); }));
    // Discarding is local: nothing is revoked or asked of the broker.
    EXPECT_EQ(mBroker->requests().size(), requests);
    expectNoSecretLogged();
}

// Sign-out revokes the refresh tokens and drops every token, from memory and from the stores,
// whether the server took the revocation or not: the next start finds nobody to sign in, and
// nothing renews the old user's tokens.
TEST_F(AuthenticationSignIn, RevocationAtSignOutDropsTheTokensAndReportsFailureAsItsOwnCode)
{
    auto program = start();
    std::vector<dovra::Result> results;
    const auto record = [&](const dovra::Result& result) { results.push_back(result); };
    // What a next start would find of the tokens.
    const auto tokensLeft = [&] {
        Program next(mData->str(), mClient, mCatalogue);
        std::vector<std::string> left;
        if (next.storage.warehouse->hasRefreshTokens()) {
            left.emplace_back("the refresh token pair");
        }
        for (const char* name : {"CloudAccessToken", "KmsAccessToken", "CloudAppsRefreshTokenKey", "KMSRefreshTokenKey"}) {
            const std::string value = next.credential(name);
            if (!value.empty() && value != "(none)") {
                left.emplace_back(name);
            }
        }
        return left;
    };
    const auto expectNoTokenLeft = [&] {
        EXPECT_FALSE(program->manager->hasValidTokens());
        // The stores are written by their own worker.
        EXPECT_TRUE(testing_support::eventually([&] { return tokensLeft().empty(); }))
            << testing::PrintToString(tokensLeft());
    };

    ASSERT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode)[0].first, 0);
    ASSERT_TRUE(program->storage.warehouse->hasRefreshTokens());
    ASSERT_GT(renewalTimers(*program), 0u);
    program->manager->attemptToRevokeRefreshTokens(record);
    program->scheduler->drain();
    EXPECT_EQ(renewalTimers(*program), 0u);
    auto requests = mBroker->requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(formValue(requests[requests.size() - 2], "token"), "cloud-refresh-1");
    EXPECT_EQ(formValue(requests.back(), "token"), "kms-refresh-2");
    expectNoTokenLeft();

    ASSERT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode)[0].first, 0);
    ASSERT_TRUE(program->storage.warehouse->hasRefreshTokens());
    mOverride = [](const RecordedRequest& request) -> std::optional<CannedReply> {
        return kindOf(request) == "revoke" ? std::optional<CannedReply>(json(500, "down")) : std::nullopt;
    };
    program->manager->attemptToRevokeRefreshTokens(record);
    program->scheduler->drain();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].isSuccess());
    EXPECT_EQ(results[1].errorCode(), 1525);
    expectNoTokenLeft();
    expectNoSecretLogged();
}

// The broker's 429 reaches the manager through the real requester: the loop waits the server's
// "Retry-After" instead of its own phases.
TEST_F(AuthenticationSignIn, TooManyRequestsFromTheBrokerBackTheLoopOffByItsRetryAfter)
{
    auto program = startOnPool();
    ASSERT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode)[0].first, 0);
    mOverride = [](const RecordedRequest& request) -> std::optional<CannedReply> {
        if (kindOf(request) != "refresh_token") {
            return std::nullopt;
        }
        CannedReply reply = json(429, "slow down");
        reply.headers.emplace_back("Retry-After", "30");
        return reply;
    };
    std::mutex mutex;
    std::vector<int> codes;
    program->manager->attemptToRefreshAccessToken([&](const dovra::Result& result) {
        std::lock_guard lock(mutex);
        codes.push_back(result.errorCode());
    });
    ASSERT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(mutex);
        return !codes.empty();
    }, std::chrono::seconds(30)));
    EXPECT_EQ(codes, std::vector<int>{1502});
    EXPECT_TRUE(LogCapture::instance().contains("Received 429 from QV during token refresh. Backing off for 30000 ms."));
    auto& timers = static_cast<testing_support::FakeTimerManager&>(*program->storage.core->getTimerManager());
    const auto pending = timers.timers();
    EXPECT_TRUE(std::any_of(pending.begin(), pending.end(), [](const testing_support::FakeTimerManager::Timer& timer) {
        return timer.file.find("RetryLoop") != std::string::npos && timer.delayMs == 30'000;
    }));
    expectNoSecretLogged();
}

// The authorization URL ------------------------------------------------------------------------

std::map<std::string, std::string> queryOf(const std::string& url)
{
    std::map<std::string, std::string> query;
    for (const auto& [key, value] : web::uri::split_query(web::uri(url).query())) {
        query[web::uri::decode(key)] = web::uri::decode(value);
    }
    return query;
}

std::vector<std::string> keyOrderOf(const std::string& url)
{
    std::vector<std::string> keys;
    const std::string query = web::uri(url).query();
    size_t start = 0;
    while (start < query.size()) {
        const size_t end = std::min(query.find('&', start), query.size());
        keys.push_back(query.substr(start, query.find('=', start) - start));
        start = end + 1;
    }
    return keys;
}

std::string sha256Hex(const std::string& text)
{
    return *CryptoUtils::sha256({text});
}

TEST_F(AuthenticationSignIn, TheAuthorizationUrlCarriesHashesChallengeAndAPrefixedState)
{
    auto program = start();
    program->manager->updateRequiredScopes("devices kms", "devices", {});
    program->storage.core->fakeClient()->setClientSetting("forceAuth", "true");
    const std::string url =
        program->manager->getAuthorizationUrl("Jane.Doe@Example.COM", "Zentra", true, true, "app://override");
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(url.rfind(mBroker->url() + "/v1/oauth2/authorize?", 0), 0u);

    const std::vector<std::string> keys = keyOrderOf(url);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    const auto query = queryOf(url);
    EXPECT_EQ(query.at("response_type"), "code");
    EXPECT_EQ(query.at("client_id"), "signin-id");
    EXPECT_EQ(query.at("redirect_uri"), "app://override");
    EXPECT_EQ(query.at("scope"), "devices kms");
    EXPECT_EQ(query.at("qvsService").size(), 6u);
    EXPECT_EQ(query.at("emailHash"), sha256Hex("jane.doe@example.com"));
    EXPECT_EQ(query.at("domainHash"), sha256Hex("example.com"));
    EXPECT_EQ(query.at("token_version"), "2");
    EXPECT_EQ(query.at("theme"), "dark");
    EXPECT_EQ(query.at("oauth2provider"), "Zentra");
    EXPECT_EQ(query.at("ForceAuth"), "true");
    EXPECT_EQ(query.at("oauthProviderSupported"), "true");
    EXPECT_EQ(query.at("code_challenge_method"), "S256");

    // The challenge belongs to the verifier the code exchange will send.
    const std::string verifier = *mClient->getCodeVerifier()->decrypt();
    const auto digest = *CryptoUtils::sha256Bytes({verifier});
    std::string expected = utility::conversions::to_base64(digest);
    expected.erase(expected.find_last_not_of('=') + 1);
    std::replace(expected.begin(), expected.end(), '+', '-');
    std::replace(expected.begin(), expected.end(), '/', '_');
    EXPECT_EQ(query.at("code_challenge"), expected);

    // The state is kept as it was sent, provider prefix included, for the redirect's check.
    const std::string& state = query.at("state");
    ASSERT_EQ(state.rfind("Zentra_", 0), 0u);
    EXPECT_EQ(state.size(), std::string("Zentra_").size() + 32);
    EXPECT_TRUE(mClient->matchesAuthorizationState(state));
    EXPECT_FALSE(mClient->matchesAuthorizationState(state.substr(7)));

    EXPECT_TRUE(LogCapture::instance().neverMentions(state.substr(7)));
    EXPECT_TRUE(LogCapture::instance().neverMentions(query.at("code_challenge")));
    EXPECT_TRUE(LogCapture::instance().neverMentions(verifier));
}

TEST_F(AuthenticationSignIn, TheAuthorizationUrlLeavesOutWhatWasNotAskedFor)
{
    auto program = start();
    const auto query = queryOf(program->manager->getAuthorizationUrl("no-at-sign", "", false, false, ""));
    EXPECT_EQ(query.at("emailHash"), sha256Hex("no-at-sign"));
    EXPECT_EQ(query.at("domainHash"), sha256Hex(""));
    EXPECT_EQ(query.at("domainHash"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(query.at("redirect_uri"), "app://signed-in");
    EXPECT_EQ(query.at("state").size(), 32u);
    for (const char* absent : {"theme", "oauth2provider", "ForceAuth", "oauthProviderSupported", "scope"}) {
        EXPECT_EQ(query.count(absent), 0u) << absent;
    }
    // Two URLs never share a state or a challenge.
    const auto again = queryOf(program->manager->getAuthorizationUrl("no-at-sign", "", false, false, ""));
    EXPECT_NE(again.at("state"), query.at("state"));
    EXPECT_NE(again.at("code_challenge"), query.at("code_challenge"));
}

TEST_F(AuthenticationSignIn, AccessTokensOfPairTypesAreRefusedAndThePoolStaysEmpty)
{
    auto program = start();
    testing_support::AssertionRecorder assertions;
    for (const auto type : {network::CloudAppsKmsPair, network::PersonalInsights}) {
        EXPECT_TRUE(program->manager->getAccessToken(type).empty());
    }
    const auto reported = [&](const std::string& text) {
        return std::any_of(assertions.reports.begin(), assertions.reports.end(),
                           [&](const std::string& report) { return report.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(reported("Unexpected request for token: CloudAppsKmsPair"));
    EXPECT_TRUE(reported("Unexpected request for token: PersonalInsights"));

    const auto pool = program->manager->getTokenProvidersPool();
    ASSERT_TRUE(pool);
    for (int type = network::CloudApps; type <= network::Unknown; ++type) {
        EXPECT_EQ(pool->getProvider(static_cast<network::TokenType>(type)), nullptr);
        EXPECT_EQ(pool->getProvider(static_cast<network::TokenType>(type)), nullptr);
    }
}

} // namespace

#include "Services/Network/AuthTokenRequester.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/OAuthConfigFactory.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/DurationTimer.h"
#include "testing/Eventually.h"
#include <cpprest/json.h> // before the fake catalogue, which answers JSON values
#include "testing/FakeMicroServices.h"
#include "testing/KeptTasks.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackConnectProxy.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TestCertificates.h"

#include <cpprest/http_headers.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <tuple>

namespace {

using network::AuthTokenRequester;
using network::TokenType;
using network::oauth2::oauth2_token;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::ServerCertificate;

CannedReply json(uint16_t status, std::string body, testing_support::HeaderList extra = {})
{
    extra.emplace_back("Content-Type", "application/json");
    return CannedReply{status, std::move(extra), std::move(body)};
}

bool bodyHas(const RecordedRequest& request, const std::string& part)
{
    return request.body.find(part) != std::string::npos;
}

std::shared_ptr<oauth2_token> tokenWithRefresh(const std::string& refreshToken)
{
    auto token = std::make_shared<oauth2_token>();
    token->set_refresh_token(refreshToken);
    return token;
}

class RecordingListener : public network::IAuthTokenRequesterCallbacks {
public:
    void onUserReauthenticationRequired(int reason) override
    {
        std::lock_guard lock(mutex);
        user.push_back(reason);
    }
    void onProviderReauthenticationRequired(TokenType type, int reason) override
    {
        std::lock_guard lock(mutex);
        provider.emplace_back(type, reason);
    }
    void onRateLimited(const std::string& name, const std::chrono::milliseconds& retryAfter, TokenType type) override
    {
        std::lock_guard lock(mutex);
        rateLimits.emplace_back(name, retryAfter, type);
    }

    void onRefreshTokenRotated(TokenType type, const std::string& sent, const oauth2_token& token) override
    {
        std::lock_guard lock(mutex);
        rotated.emplace_back(type, sent, token.refresh_token());
    }
    std::vector<std::tuple<TokenType, std::string, std::string>> rotatedNow()
    {
        std::lock_guard lock(mutex);
        return rotated;
    }

    std::mutex mutex;
    std::vector<int> user;                                                          // guarded by mutex
    std::vector<std::tuple<TokenType, std::string, std::string>> rotated;           // guarded by mutex
    std::vector<std::pair<TokenType, int>> provider;                                // guarded by mutex
    std::vector<std::tuple<std::string, std::chrono::milliseconds, TokenType>> rateLimits; // guarded by mutex
};

// Stands in for a request that took this long, whatever the loopback server's real speed.
class FixedElapsed : public dovra::duration_timer {
public:
    explicit FixedElapsed(int64_t ms) : mMs(ms) {}
    int64_t elapsedMs() const override { return mMs; }

private:
    int64_t mMs;
};

// The identity broker (and an outside provider's token URL) on loopback HTTPS. The handler
// answers every token request; tests replace it.
class TokenRequester : public testing::Test {
protected:
    void SetUp() override
    {
        mEnvironment.unset("https_proxy");
        mEnvironment.unset("HTTPS_PROXY");
        mAuthority.trustForThisTest();
        mServer = LoopbackHttpServer::tls(mAuthority, ServerCertificate::Valid, [](const RecordedRequest&) {
            return json(200, R"({"token_type":"Bearer","access_token":"AT","refresh_token":"RT2"})");
        });
        mCatalogue->setServiceUrl(46, mServer->url());
        mDeployment.googleTokenUrl = mServer->url() + "/google/token";
        mDeployment.msEcmTokenUrl = mServer->url() + "/ms/token";
        LogCapture::instance().clear();
    }

    std::shared_ptr<AuthTokenRequester> requester(AuthTokenRequester::Timing timing = {})
    {
        mFactory = std::make_shared<network::OAuthConfigFactory>(mProxyManager, mTasks, mCatalogue, mClient, mDeployment);
        auto made = std::make_shared<AuthTokenRequester>(mProxyManager, mFactory, mTasks, std::move(timing));
        made->registerCallback(mListener);
        return made;
    }

    testing_support::ScopedEnvironment mEnvironment;
    testing_support::TestCertificateAuthority mAuthority;
    std::unique_ptr<LoopbackHttpServer> mServer;
    network::IdentityDeployment mDeployment;
    std::shared_ptr<testing_support::FakeMicroServices> mCatalogue =
        std::make_shared<testing_support::FakeMicroServices>();
    std::shared_ptr<network::TaskManager> mTasks = std::make_shared<network::TaskManager>("requester-test");
    std::shared_ptr<network::ProxyManager> mProxyManager =
        std::make_shared<network::ProxyManager>(dovra::handle<ICoreFramework>(), nullptr, mTasks);
    std::shared_ptr<network::OAuthClientConfig> mClient =
        std::make_shared<network::OAuthClientConfig>("Perivox/2.0", "requester-secret", "requester-id", "app://done");
    std::shared_ptr<network::OAuthConfigFactory> mFactory;
    std::shared_ptr<RecordingListener> mListener = std::make_shared<RecordingListener>();
};

TEST_F(TokenRequester, ASingleRefreshReplacesTheTokenAndKeepsTheOldRefreshTokenWhenNoneCame)
{
    auto made = requester();
    made->setNetworkErrorCallback([] { ADD_FAILURE() << "no network error"; });
    auto token = tokenWithRefresh("RT-old");
    ASSERT_TRUE(made->refreshToken(network::CloudApps, token));
    EXPECT_EQ(token->access_token(), "AT");
    EXPECT_EQ(token->refresh_token(), "RT2");
    ASSERT_EQ(mServer->requests().size(), 1u);
    EXPECT_TRUE(bodyHas(mServer->requests()[0], "refresh_token=RT-old"));

    mServer->setHandler([](const RecordedRequest&) { return json(200, R"({"token_type":"Bearer","access_token":"AT3"})"); });
    ASSERT_TRUE(made->refreshToken(network::CloudApps, token));
    EXPECT_EQ(token->access_token(), "AT3");
    EXPECT_EQ(token->refresh_token(), "RT2");
    EXPECT_TRUE(LogCapture::instance().neverMentions("RT2"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("AT3"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("requester-secret"));
}

TEST_F(TokenRequester, NothingIsSentWithoutARefreshTokenAndAnEmptyAccessTokenIsNotValid)
{
    auto made = requester();
    EXPECT_FALSE(made->refreshToken(network::Kms, tokenWithRefresh("")));
    EXPECT_TRUE(LogCapture::instance().contains("Missing Kms refresh token", "Error"));
    EXPECT_FALSE(made->refreshTokenWithScopes("", "", "", network::CloudApps, tokenWithRefresh("")));
    EXPECT_TRUE(LogCapture::instance().contains("Missing Refresh Token: 1", "Error"));
    EXPECT_TRUE(mServer->requests().empty());

    mServer->setHandler([](const RecordedRequest&) { return json(200, R"({"token_type":"Bearer","access_token":""})"); });
    auto token = tokenWithRefresh("RT");
    EXPECT_FALSE(made->refreshToken(network::Kms, token));
    EXPECT_TRUE(LogCapture::instance().contains(
        "Failed to fetch Kms access token due to Oauth2 exception: response json has no usable 'access_token'", "Error"));
    EXPECT_EQ(token->refresh_token(), "RT");
    EXPECT_TRUE(mListener->user.empty());
}

TEST_F(TokenRequester, ATooManyRequestsAnswerReportsItsBackOff)
{
    struct Case {
        std::optional<std::string> retryAfter;
        int64_t expectedMs;
    };
    const std::vector<Case> cases = {
        {"7200", 3'600'000}, {std::nullopt, 60'000}, {"0", 60'000}, {"120", 120'000},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 60'000},
    };
    auto made = requester();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.retryAfter.value_or("(none)"));
        mServer->setHandler([c](const RecordedRequest&) {
            testing_support::HeaderList headers;
            if (c.retryAfter) {
                headers.emplace_back("Retry-After", *c.retryAfter);
            }
            return json(429, "slow down", headers);
        });
        EXPECT_FALSE(made->refreshToken(network::CloudApps, tokenWithRefresh("RT")));
        std::lock_guard lock(mListener->mutex);
        ASSERT_FALSE(mListener->rateLimits.empty());
        const auto& [name, retryAfter, type] = mListener->rateLimits.back();
        EXPECT_EQ(name, "CloudApps");
        EXPECT_EQ(retryAfter.count(), c.expectedMs);
        EXPECT_EQ(type, network::CloudApps);
    }
    std::lock_guard lock(mListener->mutex);
    EXPECT_EQ(mListener->rateLimits.size(), cases.size());
    EXPECT_TRUE(mListener->user.empty());
}

// The texts and codes of a refusal count only on an answer of the 4xx class: a server fault and a
// failure without any answer (a resolver's "Host not found") never end the sign-in.
TEST(ReauthenticationReason, OnlyARefusalOfTheBrokerIsAVerdict)
{
    struct Case {
        const char* message;
        int status;
        const char* code;
        int reason;
    };
    const Case cases[] = {
        {"token expired", 400, "", 1},       {"token expired", 503, "", 0},
        {"token expired", 0, "", 0},         {"Host not found", 0, "", 0},
        {"route not found", 500, "", 0},     {"", 404, "", 1},
        {"", 401, "invalid_grant", 1},       {"", 500, "invalid_grant", 0},
        {"not found: unauthorized_domain", 400, "", 2}, {"not found: unauthorized_domain", 0, "", 0},
        {"internal", 499, "", 0},            {"token expired", 399, "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(network::classifyReauthenticationReason(c.message, c.status, c.code), c.reason)
            << c.message << " " << c.status << " " << c.code;
    }
}

TEST_F(TokenRequester, FailedRefreshesBecomeTheirReauthenticationReasons)
{
    struct Case {
        const char* name;
        TokenType type;
        uint16_t status;
        std::string body;
        std::vector<int> user;
        std::vector<std::pair<TokenType, int>> provider;
    };
    const std::vector<Case> cases = {
        {"expired user token", network::CloudApps, 400, R"({"error":"token expired"})", {1}, {}},
        {"expired provider token", network::GoogleEcm, 400, R"({"error":"expired"})", {}, {{network::GoogleEcm, 1}}},
        {"not found status", network::Kms, 404, "gone", {1}, {}},
        {"unauthorised domain", network::CloudApps, 400, "not found: unauthorized_domain", {2}, {}},
        {"server fault", network::CloudApps, 500, "internal", {}, {}},
        // A server fault is tried again, whatever its text: only the broker's refusal ends a sign-in.
        {"server fault that says expired", network::CloudApps, 503, R"({"error":"token expired"})", {}, {}},
        {"server fault that says not found", network::Kms, 500, "route not found", {}, {}},
        {"server fault with a final grant code", network::CloudApps, 502, R"({"error":"invalid_grant"})", {}, {}},
        {"case matters", network::CloudApps, 400, "Expired", {}, {}},
        // The standard signals of a grant that will never work again.
        {"invalid grant", network::CloudApps, 400, R"({"error":"invalid_grant"})", {1}, {}},
        {"invalid client", network::Kms, 401, R"({"error":"invalid_client","error_description":"bad"})", {1}, {}},
        {"unauthorized client", network::GoogleEcm, 400, R"({"error":"unauthorized_client"})", {},
         {{network::GoogleEcm, 1}}},
        {"invalid request", network::CloudApps, 400, R"({"error":"invalid_request"})", {}, {}},
        {"invalid grant in a text", network::CloudApps, 400, "invalid_grant", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = requester();
        mListener = std::make_shared<RecordingListener>();
        made->registerCallback(mListener);
        mServer->setHandler([c](const RecordedRequest&) { return json(c.status, c.body); });
        EXPECT_FALSE(made->refreshToken(c.type, tokenWithRefresh("RT")));
        EXPECT_EQ(mListener->user, c.user);
        EXPECT_EQ(mListener->provider, c.provider);
    }
    EXPECT_TRUE(LogCapture::instance().contains("Server returned: 500 Unhandled http response: internal", "Error"));
    EXPECT_EQ(mServer->requests().back().path, "/v1/oauth2/token");
}

TEST_F(TokenRequester, AFailureAfterTheRequestTimeLimitIsATimeOutNotAReason)
{
    AuthTokenRequester::Timing timing;
    timing.startTimer = [] { return std::make_unique<FixedElapsed>(26000); };
    auto made = requester(timing);
    mServer->setHandler([](const RecordedRequest&) { return json(400, "token expired"); });
    EXPECT_FALSE(made->refreshToken(network::CloudApps, tokenWithRefresh("RT")));
    EXPECT_TRUE(LogCapture::instance().contains("Request for CloudAppsaccess token timed out after 26000ms.", "Error"));
    EXPECT_TRUE(mListener->user.empty());
}

TEST_F(TokenRequester, AClosedPortCallsTheNetworkErrorCallbackOncePerFailure)
{
    mCatalogue->setServiceUrl(46, "http://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()));
    auto made = requester();
    int networkErrors = 0;
    made->setNetworkErrorCallback([&] { ++networkErrors; });
    EXPECT_FALSE(made->refreshToken(network::CloudApps, tokenWithRefresh("RT")));
    EXPECT_EQ(networkErrors, 1);
    EXPECT_TRUE(LogCapture::instance().contains(
        "Failed to fetch CloudApps access token due to HTTP exception, code: 12029", "Error"));
    EXPECT_TRUE(mListener->user.empty());
    EXPECT_TRUE(LogCapture::instance().neverMentions("127.0.0.1"));
}

TEST_F(TokenRequester, AProxyChallengeStartsOnePromptAndHoldsLaterRefreshesBack)
{
    testing_support::LoopbackConnectProxy proxy(
        testing_support::LoopbackConnectProxy::Options{.requiredAuthorization = "Basic bm9ib2R5Om5vdGhpbmc="});
    auto broker = LoopbackHttpServer::plain();
    mCatalogue->setServiceUrl(46, broker->url());
    mEnvironment.set("http_proxy", proxy.url());
    mEnvironment.unset("no_proxy");
    std::mutex mutex;
    std::vector<std::string> prompts;
    mProxyManager = std::make_shared<network::ProxyManager>(dovra::handle<ICoreFramework>(),
                                                            [&](const std::string& proxyAddress) {
                                                                std::lock_guard lock(mutex);
                                                                prompts.push_back(proxyAddress);
                                                            },
                                                            mTasks);
    auto made = requester();

    EXPECT_FALSE(made->refreshToken(network::CloudApps, tokenWithRefresh("RT")));
    EXPECT_TRUE(testing_support::eventually([&] {
        std::lock_guard lock(mutex);
        return prompts.size() == 1;
    }));
    EXPECT_EQ(prompts[0], network::ProxyManager::normalizeProxyAddress(proxy.url()));
    EXPECT_EQ(proxy.requests().size(), 1u);

    // While the prompt is open nothing more is sent.
    EXPECT_FALSE(made->refreshToken(network::CloudApps, tokenWithRefresh("RT")));
    EXPECT_TRUE(LogCapture::instance().contains("Already prompting for user proxy credentials", "Debug"));
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(broker->requests().empty());
    EXPECT_TRUE(mListener->user.empty());
}

// Without a prompt nobody can answer a proxy challenge: the refresh fails with it, and the next
// refresh is sent as soon as the challenge stops. (The far end of the proxy's tunnel sends the 407
// here; the REST library reports a proxy's refusal of the tunnel itself as a transport failure.)
TEST_F(TokenRequester, AProxyChallengeWithoutAPromptFailsThatRefreshOnly)
{
    testing_support::LoopbackConnectProxy proxy;
    mEnvironment.set("https_proxy", "http://corp:corp-pass-2718@127.0.0.1:" + std::to_string(proxy.port()));
    mEnvironment.unset("no_proxy");
    std::atomic<bool> challenging{true};
    mServer->setHandler([&](const RecordedRequest&) {
        return challenging ? json(407, "", {{"Proxy-Authenticate", "Basic realm=\"corp\""}})
                           : json(200, R"({"token_type":"Bearer","access_token":"AT","refresh_token":"RT2"})");
    });
    auto made = requester();

    EXPECT_FALSE(made->refreshToken(network::CloudApps, tokenWithRefresh("RT")));
    EXPECT_FALSE(made->refreshToken(network::CloudApps, tokenWithRefresh("RT")));
    EXPECT_EQ(mServer->requests().size(), 2u);
    challenging = false;
    auto token = tokenWithRefresh("RT");
    EXPECT_TRUE(made->refreshToken(network::CloudApps, token));
    EXPECT_EQ(token->access_token(), "AT");
    EXPECT_EQ(mServer->requests().size(), 3u);
    EXPECT_FALSE(LogCapture::instance().contains("Already prompting for user proxy credentials"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("corp-pass-2718"));
    EXPECT_TRUE(mListener->user.empty());
}

TEST_F(TokenRequester, ThePairAsksEachTokenForItsScopesAndSucceedsTogether)
{
    auto made = requester();
    mFactory->setScopes("s1 s2");
    mServer->setHandler([](const RecordedRequest& request) {
        return bodyHas(request, "refresh_token=RT-cloud")
                   ? json(200, R"({"token_type":"Bearer","access_token":"AT-cloud","scope":"s1"})")
                   : json(200, R"({"token_type":"Bearer","access_token":"AT-kms","scope":"s2"})");
    });
    auto cloudApps = tokenWithRefresh("RT-cloud");
    auto kms = tokenWithRefresh("RT-kms");
    ASSERT_TRUE(made->refreshCloudAppsAndKmsTokens(cloudApps, kms, true));
    EXPECT_EQ(cloudApps->access_token(), "AT-cloud");
    EXPECT_EQ(kms->access_token(), "AT-kms");
    EXPECT_EQ(cloudApps->refresh_token(), "RT-cloud");

    const auto requests = mServer->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& request : requests) {
        if (bodyHas(request, "RT-cloud")) {
            EXPECT_TRUE(bodyHas(request, "upgrade_scope=s1%20s2"));
            EXPECT_FALSE(bodyHas(request, "&scope="));
        } else {
            EXPECT_TRUE(bodyHas(request, "&scope=s1%20s2"));
            EXPECT_FALSE(bodyHas(request, "upgrade_scope"));
        }
    }
    EXPECT_TRUE(LogCapture::instance().contains("Received \"s1\" scopes for cloudapps token", "Debug"));
}

// Both refresh tokens of an ended sign-in are refused alike; the owner is asked once to have the
// user sign in again.
TEST_F(TokenRequester, APairRefusedAsDeadAsksForANewSignInOnce)
{
    auto made = requester();
    mServer->setHandler([](const RecordedRequest&) { return json(400, R"({"error":"invalid_grant"})"); });
    auto cloudApps = tokenWithRefresh("RT-cloud");
    EXPECT_FALSE(made->refreshCloudAppsAndKmsTokens(cloudApps, tokenWithRefresh("RT-kms"), false));
    EXPECT_EQ(mServer->requests().size(), 2u);
    EXPECT_EQ(mListener->user, std::vector<int>{1});
    EXPECT_EQ(cloudApps->refresh_token(), "RT-cloud");
}

TEST_F(TokenRequester, OneFailingSideFailsThePair)
{
    auto made = requester();
    mServer->setHandler([](const RecordedRequest& request) {
        return bodyHas(request, "RT-kms") ? json(400, "bad request") : json(200, R"({"token_type":"Bearer","access_token":"AT"})");
    });
    EXPECT_FALSE(made->refreshCloudAppsAndKmsTokens(tokenWithRefresh("RT-cloud"), tokenWithRefresh("RT-kms"), false));
    EXPECT_TRUE(LogCapture::instance().contains("Failed to retrieve access token(s). 1", "Error"));
    EXPECT_TRUE(LogCapture::instance().contains("Failed to refresh Kms access token.", "Warn"));
    EXPECT_TRUE(LogCapture::instance().contains("Failed to get access tokens", "Error"));
}

// Holds the server's answers until opened; shared with the server's threads, which may still be
// waking up when the test body ends.
struct Gate {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false; // guarded by mutex

    void wait()
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return open; });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

// A broker that rotates refresh tokens retires the one it was sent as soon as it answers: the new
// one reaches the owner as soon as its half of the pair is judged good, whatever the other half
// does (a server fault, an answer cut short), also when the pair as a whole fails.
TEST_F(TokenRequester, ARotatedRefreshTokenIsToldWhenItsHalfIsGoodWhateverTheOtherHalfDoes)
{
    enum class KmsFault { ServerFault, CutShort };
    for (const KmsFault fault : {KmsFault::ServerFault, KmsFault::CutShort}) {
        SCOPED_TRACE(fault == KmsFault::ServerFault ? "server fault" : "cut short");
        mListener = std::make_shared<RecordingListener>();
        mServer->setHandler([fault](const RecordedRequest& request) {
            if (bodyHas(request, "RT-kms")) {
                if (fault == KmsFault::ServerFault) {
                    return json(500, R"({"error":"server_error"})");
                }
                CannedReply cut = json(200, R"({"token_type":"Bearer","access_token":"AT-kms","refresh_token":"RT-kms-2"})");
                cut.cut = true;
                cut.holdAfter = 12;
                return cut;
            }
            return json(200, R"({"token_type":"Bearer","access_token":"AT-cloud","refresh_token":"RT-cloud-2"})");
        });
        auto made = requester();
        EXPECT_FALSE(made->refreshCloudAppsAndKmsTokens(tokenWithRefresh("RT-cloud"), tokenWithRefresh("RT-kms"), false));
        using Rotation = std::tuple<TokenType, std::string, std::string>;
        EXPECT_EQ(mListener->rotatedNow(), (std::vector<Rotation>{{network::CloudApps, "RT-cloud", "RT-cloud-2"}}));
    }
    // An answer that keeps the refresh token it was sent tells nothing.
    mListener = std::make_shared<RecordingListener>();
    mServer->setHandler([](const RecordedRequest&) { return json(200, R"({"token_type":"Bearer","access_token":"AT"})"); });
    auto made = requester();
    EXPECT_TRUE(made->refreshToken(network::CloudApps, tokenWithRefresh("RT-cloud")));
    EXPECT_TRUE(mListener->rotatedNow().empty());
}

// The broker takes both connections and never answers. (A server that held its answers and sent
// them after the client had gone made the REST library's listener wait for ever at its close on a
// loaded machine.)
TEST_F(TokenRequester, ALatchThatExpiresCancelsBothRequests)
{
    testing_support::SilentListener silent;
    mCatalogue->setServiceUrl(46, "https://127.0.0.1:" + std::to_string(silent.port()));
    AuthTokenRequester::Timing timing;
    timing.parallelTimeout = std::chrono::milliseconds(200);
    auto made = requester(timing);
    auto cloudApps = tokenWithRefresh("RT-cloud");
    auto kms = tokenWithRefresh("RT-kms");
    EXPECT_FALSE(made->refreshCloudAppsAndKmsTokens(cloudApps, kms, false));
    EXPECT_TRUE(LogCapture::instance().contains("Timed out retrieving access token(s).", "Error"));

    // Both requests end as cancelled, long before their own time-out.
    EXPECT_TRUE(testing_support::eventually([] {
        return LogCapture::instance().count("Failed to refresh CloudApps access token.", "Warn") == 1 &&
               LogCapture::instance().count("Failed to refresh Kms access token.", "Warn") == 1;
    }));
    EXPECT_EQ(LogCapture::instance().count("due to HTTP exception, code: 12017", "Error"), 2u);
    EXPECT_EQ(cloudApps->access_token(), "");
    EXPECT_EQ(kms->access_token(), "");
    EXPECT_TRUE(mListener->user.empty());
}

// A refresh whose answer lands just as the pair's wait gives up: the request does not notice the
// cancellation, as one whose answer was already on its way would not.
class LateRequester : public AuthTokenRequester {
public:
    LateRequester(std::shared_ptr<network::ProxyManager> proxies, std::shared_ptr<network::OAuthConfigFactory> factory,
                  std::shared_ptr<network::ITaskManager> tasks, Timing timing, std::shared_ptr<Gate> gate)
        : AuthTokenRequester(std::move(proxies), std::move(factory), std::move(tasks), std::move(timing)),
          mGate(std::move(gate))
    {
    }

    pplx::task<void> requestTokenFromRefresh(network::oauth2::oauth2_config& config) override
    {
        mGate->wait();
        oauth2_token late("late-access");
        late.set_refresh_token("late-refresh");
        late.set_expires_in(3600);
        config.set_token(std::move(late));
        return pplx::task_from_result();
    }

private:
    std::shared_ptr<Gate> mGate;
};

TEST_F(TokenRequester, AnAnswerAfterThePairsWaitEndedLeavesTheCallersTokensAlone)
{
    auto tasks = std::make_shared<testing_support::KeptTasks>("late-requester");
    auto gate = std::make_shared<Gate>();
    AuthTokenRequester::Timing timing;
    timing.parallelTimeout = std::chrono::milliseconds(100);
    auto factory = std::make_shared<network::OAuthConfigFactory>(mProxyManager, tasks, mCatalogue, mClient, mDeployment);
    auto made = std::make_shared<LateRequester>(mProxyManager, factory, tasks, timing, gate);
    made->registerCallback(mListener);
    auto cloudApps = tokenWithRefresh("RT-cloud");
    auto kms = tokenWithRefresh("RT-kms");
    auto msEcm = tokenWithRefresh("RT-ms");
    auto sharePoint = tokenWithRefresh("RT-sp");
    factory->setScopes("s1");

    EXPECT_FALSE(made->refreshCloudAppsAndKmsTokens(cloudApps, kms, false));
    EXPECT_FALSE(made->refreshEcmTokens(msEcm, sharePoint));
    gate->release();
    tasks->waitAll();

    for (const auto& token : {cloudApps, kms, msEcm, sharePoint}) {
        EXPECT_EQ(token->access_token(), "");
    }
    EXPECT_EQ(cloudApps->refresh_token(), "RT-cloud");
    // The broker rotated what it answered late: the new refresh tokens of the pair still reach
    // the owner, which keeps them.
    using Rotation = std::tuple<TokenType, std::string, std::string>;
    auto rotated = mListener->rotatedNow();
    std::sort(rotated.begin(), rotated.end());
    EXPECT_EQ(rotated, (std::vector<Rotation>{{network::CloudApps, "RT-cloud", "late-refresh"},
                                              {network::Kms, "RT-kms", "late-refresh"}}));
    EXPECT_EQ(LogCapture::instance().count("Timed out retrieving access token(s).", "Error"), 2u);
}

TEST_F(TokenRequester, AKmsTokenWithoutARequiredScopeFailsWithOneNotice)
{
    mDeployment.kmsRequiredScopes = "kms.read kms.write";
    auto made = requester();
    mServer->setHandler([](const RecordedRequest& request) {
        return bodyHas(request, "RT-kms") ? json(200, R"({"token_type":"Bearer","access_token":"AT","scope":"kms.read other"})")
                                          : json(200, R"({"token_type":"Bearer","access_token":"AT","scope":"cloud"})");
    });
    EXPECT_FALSE(made->refreshCloudAppsAndKmsTokens(tokenWithRefresh("RT-cloud"), tokenWithRefresh("RT-kms"), false));
    EXPECT_EQ(mListener->user, std::vector<int>{1});
    EXPECT_TRUE(LogCapture::instance().contains(
        "Missing required scopes in access token: cloudapps scopes received: cloud, kms scopes received: kms.read other",
        "Error"));
}

TEST_F(TokenRequester, TheEcmPairRunsOnlyTheMsEcmRefreshWithoutSharePointScopes)
{
    auto made = requester();
    auto msEcm = tokenWithRefresh("RT-ms");
    auto sharePoint = tokenWithRefresh("");
    ASSERT_TRUE(made->refreshEcmTokens(msEcm, sharePoint));
    ASSERT_EQ(mServer->requests().size(), 1u);
    EXPECT_EQ(mServer->requests()[0].path, "/ms/token");
    EXPECT_TRUE(mServer->requests()[0].header("TrackingID"));
    EXPECT_EQ(msEcm->access_token(), "AT");

    mFactory->setScopes("sp.read");
    ASSERT_TRUE(made->refreshEcmTokens(msEcm, sharePoint));
    EXPECT_EQ(sharePoint->access_token(), "AT");
    EXPECT_EQ(mServer->requests().size(), 3u);
}

TEST_F(TokenRequester, EveryRevocationIsTriedAndOneFailureFailsTheWhole)
{
    auto made = requester();
    mServer->setHandler([](const RecordedRequest& request) {
        return bodyHas(request, "token=RT-2") ? json(500, "nope") : CannedReply{204, {}, {}};
    });
    EXPECT_FALSE(made->revokeRefreshTokens({tokenWithRefresh("RT-1"), tokenWithRefresh("RT-2"), tokenWithRefresh("RT-3")}));
    const auto requests = mServer->requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.path, "/v1/oauth2/revoke");
    }
    EXPECT_EQ(LogCapture::instance().count("Encountered a 500 while attempting to revoke the refresh token.", "Error"),
              1u);
    EXPECT_TRUE(made->revokeRefreshTokens({}));
}

TEST(RetryAfter, TextsBecomeBoundedSeconds)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"7200", 3600}, {"3600", 3600}, {"1", 1}, {" 90 ", 90}, {"0", 60}, {"-5", 60}, {"", 60}, {"12s", 60},
        {"99999999999999999999999", 3600}, {"-99999999999999999999999", 60}, {"Wed, 21 Oct 2015 07:28:00 GMT", 60},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(network::retryAfterSecondsFromText(text), seconds) << text;
    }
    web::http::http_headers headers;
    EXPECT_EQ(network::retryAfterSeconds(headers), 60);
    headers.add("retry-after", "30");
    EXPECT_EQ(network::retryAfterSeconds(headers), 30);
}

TEST(RequiredScopes, EveryRequiredWordMustBeGrantedUnlessNoneWereNamed)
{
    EXPECT_TRUE(network::containsRequiredScopes("a b", ""));
    EXPECT_TRUE(network::containsRequiredScopes("", "x"));
    EXPECT_TRUE(network::containsRequiredScopes("a b", "b c a"));
    EXPECT_FALSE(network::containsRequiredScopes("a b", "a"));
    EXPECT_FALSE(network::containsRequiredScopes("ab", "a b"));
}

} // namespace

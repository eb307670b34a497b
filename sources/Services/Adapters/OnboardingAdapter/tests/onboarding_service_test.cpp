/*
 * Drives the onboarding service through two rigs and checks what its listener is told, which
 * requests reach the network and what gets logged. One rig answers requests from a scripted test
 * server, while the other holds network answers until the test lets them go, which makes late
 * answers repeatable. In both, a fake core hands the service its login manager and a client with a
 * real OAuth configuration. The listener gathers notifications under a mutex because answers can
 * arrive on another thread, so tests wait first and lock afterwards. Both rigs give the core its
 * client before building a service and register the listener before the first call.
 */
#include "Services/Adapters/OnboardingAdapter/OnboardingService.h"
#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigService.h"
#include "Services/CoreFramework/ILoginManager.h"
#include "Services/Network/OAuthClientConfig.h"
#include "testing/LogCapture.h"
#include "testing/NeutralLoginManager.h"
#include "testing/SignInCloudRig.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

namespace {

using namespace signin_testing;
using web::json::value;

// Answers a cached sign-in with the scripted pair, at once.
class ScriptedLoginManager : public testing_support::NeutralLoginManager {
public:
    // The cached-user test expects the first flag back as cachedUserFound and the second as
    // dbContainsData, the second counting only when the first is true.
    std::pair<bool, bool> cachedAnswer{false, false};

    void attemptToLoginWithCachedUser(CachedLoginCallback callback, bool) override
    {
        callback(cachedAnswer.first, cachedAnswer.second);
    }
};

// The client identity with a real OAuth client configuration and pre-authentication service.
class SignInClient : public FakeTessaryClient {
public:
    std::shared_ptr<network::IOAuthClientConfig> getOAuthClientConfig() override { return config; }
    std::shared_ptr<IPreAuthConfigService> getPreAuthConfigService() override { return preAuth; }

    // Kept under its concrete type so that tests can call setAuthorizationState on it, while the
    // service sees only the interface. Its first argument is the User-Agent text that the
    // getMyInfo test expects on the wire.
    std::shared_ptr<network::OAuthClientConfig> config = std::make_shared<network::OAuthClientConfig>(
        "dovrawindows/1.0.0.1", dovra::encrypted_std_string("secret"), dovra::encrypted_std_string("client"),
        dovra::encrypted_std_string("perivox://redirect"));
    // Null until ServiceRig fills it in; HeldAnswersRig leaves it null.
    std::shared_ptr<IPreAuthConfigService> preAuth;
};

// Hands out the login manager held in `login`. Tests script that same object, so an answer set
// after the service was built still takes effect.
class SignInCore : public FakeCoreFramework {
public:
    dovra::handle<ILoginManager> getLoginManager() override { return dovra::handle<ILoginManager>(login); }
    std::shared_ptr<ScriptedLoginManager> login = std::make_shared<ScriptedLoginManager>();
};

// Records every notification.
class Listener : public IOnboardingServiceCallback {
public:
    void onUserActivationChecked(onboarding::CheckUserActivationStatusResponse response) override
    {
        std::lock_guard lock(mutex);
        checks.push_back(std::move(response));
    }
    void onOAuthRedirectionProcessed(onboarding::OAuthRedirectionResponse response) override
    {
        std::lock_guard lock(mutex);
        redirects.push_back(std::move(response));
    }
    void onLoginResult(CachedUserCheckResult result) override
    {
        std::lock_guard lock(mutex);
        logins.push_back(result);
    }
    void onClientCredentialsTokenObtained(onboarding::ClientCredentialsTokenResponse response) override
    {
        std::lock_guard lock(mutex);
        // The prefix says which call was answered, so this one vector shows the arrival order
        // across token and discovery answers.
        attempts.push_back("token " + response.attemptId);
        ++other;
    }
    void onPreLoginServicesDiscovered(onboarding::DiscoverServiceResponse response) override
    {
        std::lock_guard lock(mutex);
        attempts.push_back("discovery " + response.attemptId);
        ++other;
    }
    void onUserOtpGenerated(onboarding::GenerateUserOtpResponse) override { ++other; }

    // Takes the mutex itself, and std::mutex is not recursive, so a test must not call this while
    // it holds a lock on the listener.
    size_t checkCount()
    {
        std::lock_guard lock(mutex);
        return checks.size();
    }

    std::mutex mutex;
    std::vector<onboarding::CheckUserActivationStatusResponse> checks; // guarded by mutex
    std::vector<onboarding::OAuthRedirectionResponse> redirects;       // guarded by mutex
    std::vector<CachedUserCheckResult> logins;                         // guarded by mutex
    std::vector<std::string> attempts;                                 // guarded by mutex
    // Counts token, discovery and OTP answers, and the tests' own lambdas add to it too. It is
    // atomic because the OTP handler and those lambdas raise it without the mutex.
    std::atomic<int> other{0};
};

// The base class gets a SignInCore, which is what makes the downcast in the constructor valid. The
// client and the listener come from default member initialisers, so both exist before the
// constructor body uses them.
struct ServiceRig : HubRig {
    ServiceRig() : HubRig(std::make_shared<SignInCore>())
    {
        signInCore = std::static_pointer_cast<SignInCore>(core);
        core->setTessaryClient(client);
        client->preAuth = std::make_shared<PreAuthConfigService>(core);
        client->preAuth->initialize();
        service = std::make_shared<OnboardingService>(core, OnboardingServiceConfig{"client", "secret", nullptr});
        service->initialize();
        service->registerCallback(listener);
    }

    std::shared_ptr<SignInCore> signInCore;
    std::shared_ptr<SignInClient> client = std::make_shared<SignInClient>();
    std::shared_ptr<OnboardingService> service;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

// The status follows the first flag: 1 when a user was found, 0 otherwise. The row {false, true}
// shows that the database flag is not passed on without a user, since dbContainsData is expected
// to be false there.
TEST(OnboardingService, ACachedUserSignsInOnlyWhenOneWasFound)
{
    struct Row {
        std::pair<bool, bool> answer;
        int32_t status;
        bool cachedUserFound;
        bool dbContainsData;
    };
    for (const Row& row : {Row{{false, true}, 0, false, false}, Row{{true, false}, 1, true, false},
                           Row{{true, true}, 1, true, true}}) {
        ServiceRig rig;
        rig.signInCore->login->cachedAnswer = row.answer;
        // The scripted manager calls back before it returns, so the result is already recorded
        // here and the test needs no wait.
        rig.service->checkIfCachedUser();
        std::lock_guard lock(rig.listener->mutex);
        ASSERT_EQ(rig.listener->logins.size(), 1u);
        EXPECT_EQ(rig.listener->logins[0].status, row.status);
        EXPECT_EQ(rig.listener->logins[0].cachedUserFound, row.cachedUserFound);
        EXPECT_EQ(rig.listener->logins[0].dbContainsData, row.dbContainsData);
    }
}

// The activation check, then the organisation's configuration, then (unless single sign-out is
// off for this platform) an activation probe.
TEST(OnboardingService, TheActivationCheckFiltersProvidersAndProbesWhenThisPlatformAllowsIt)
{
    struct Row {
        std::string platforms;
        bool probes;
    };
    // The first row has no WINDOWS entry, and in the second "WIN" is not taken for one, so both
    // expect a probe. The last row leaves sloConfigured out: parsePlatforms then sets it to false
    // for a desktop type, so it must behave like the explicit false in the row before.
    for (const Row& row : {Row{R"([{"deviceType":"IPHONE"}])", true},
                           Row{R"([{"deviceType":"WIN","sloConfigured":false}])", true},
                           Row{R"([{"deviceType":"WINDOWS","sloConfigured":false}])", false},
                           Row{R"([{"deviceType":"WINDOWS"}])", false}}) {
        SCOPED_TRACE(row.platforms);
        ServiceRig rig;
        // Capturing the row by reference works because the rig, and the reply function with it,
        // ends with each pass, before the list of rows does. The orgId from the catalog reply
        // becomes part of the next path: "org-9" leads to /orgsettings/orgs/org-9/pre-auth-config.
        rig.setReply([&row](const RecordedRequest& request) {
            if (request.path == "/signin-catalog") {
                return jsonReply(200, R"({"supportedOauthProviders":["google","github","o365","Apple"],"orgId":"org-9"})");
            }
            if (request.path == "/orgsettings/orgs/org-9/pre-auth-config") {
                return jsonReply(200, R"({"value":{"platforms":)" + row.platforms + "}}");
            }
            // Reaches the activation probe. Its sso is false, while a check without a probe is
            // expected to report isSSO as true, so the flag shows which way the service went.
            return jsonReply(200, R"({"sso":false,"dirSync":true,"hasPassword":true})");
        });
        rig.service->checkIfUserActivated("ann@example.com");
        ASSERT_TRUE(eventually([&] { return rig.listener->checkCount() == 1; }));
        // A second check is made only to compare the request identifiers of two probes. It starts
        // after the first one was notified, so probes[0] and probes[1] belong to the first and
        // second call in that order.
        if (row.probes) {
            rig.service->checkIfUserActivated("ann@example.com");
            ASSERT_TRUE(eventually([&] { return rig.listener->checkCount() == 2; }));
        }
        std::vector<RecordedRequest> probes;
        for (const auto& request : rig.server->requests()) {
            if (request.path == "/users/activations") {
                probes.push_back(request);
            }
        }
        // Locked only now, because the waits above go through checkCount(), which takes the same
        // mutex.
        std::lock_guard lock(rig.listener->mutex);
        const auto& checked = rig.listener->checks[0];
        // The catalog offered google, github, o365 and Apple; github and Apple must be filtered
        // out.
        EXPECT_EQ(checked.supportedOauthProviders, (std::vector<std::string>{"google", "o365"}));
        EXPECT_EQ(checked.activationState, 3);
        if (!row.probes) {
            EXPECT_TRUE(probes.empty());
            EXPECT_TRUE(checked.preAuthConfig.isSSO);
            continue;
        }
        ASSERT_EQ(probes.size(), 2u);
        EXPECT_FALSE(checked.preAuthConfig.isSSO);
        EXPECT_TRUE(checked.preAuthConfig.isDirSync);
        const value first = value::parse(probes[0].body);
        const value second = value::parse(probes[1].body);
        EXPECT_EQ(first.at("email").as_string(), "ann@example.com");
        EXPECT_TRUE(first.at("suppressEmail").as_bool());
        EXPECT_FALSE(first.at("confirmationCode").as_bool());
        EXPECT_EQ(first.at("countryCode").as_string(), "");
        EXPECT_EQ(first.at("timeZone").as_string(), "");
        EXPECT_TRUE(dovra::guid::isValidString(first.at("reqId").as_string()));
        // Each probe needs an identifier of its own; one kept from call to call would fail here.
        EXPECT_NE(first.at("reqId").as_string(), second.at("reqId").as_string());
    }
}

// A redirect is accepted only if its decoded state equals the whole kept state. On a mismatch the
// code is withheld but the state that arrived is still reported: with "S1" kept, state=S2 gives
// Failed, an empty code and "S2". A provider error with the right state gives Failed too, yet
// keeps its code.
TEST(OnboardingService, RedirectsAreClassifiedAndAcceptedOnlyWithTheStateThatWasSent)
{
    struct Row {
        std::string name;
        std::string kept; // the state the authorization URL carried; empty: none was sent
        std::string url;
        OAuthRedirectionState expected;
        std::string code;
        std::string state;
    };
    const std::string base = "perivox://redirect?";
    // For a prefixed state the reported state is the provider's name: "google_S1" gives "google",
    // and with both names present "facebook" wins. The encoded row fixes the order of splitting
    // and decoding: code=a%26b must give "a&b", whereas decoding first would turn %26 into a
    // separator and cut the code to "a".
    const Row rows[] = {
        {"code", "S1", base + "code=abc&state=S1", OAuthRedirectionState::Successful, "abc", "S1"},
        {"neither", "S1", base + "state=S1", OAuthRedirectionState::Aborted, "", "S1"},
        {"access denied", "S1", base + "error=OAuthProviderAccessDenied&state=S1", OAuthRedirectionState::AccessDenied,
         "", "S1"},
        {"other error with a code", "S1", base + "error=server_error&code=abc&state=S1",
         OAuthRedirectionState::Failed, "abc", "S1"},
        {"wrong state", "S1", base + "code=abc&state=S2", OAuthRedirectionState::Failed, "", "S2"},
        {"missing state", "S1", base + "code=abc", OAuthRedirectionState::Failed, "", ""},
        {"nothing was sent", "", base + "code=abc&state=S1", OAuthRedirectionState::Failed, "", "S1"},
        {"provider-prefixed", "google_S1", base + "code=abc&state=google_S1", OAuthRedirectionState::Successful, "abc",
         "google"},
        {"google and facebook", "google_facebook_S1", base + "code=abc&state=google_facebook_S1",
         OAuthRedirectionState::Successful, "abc", "facebook"},
        {"encoded code", "S%1", base + "code=a%26b&state=S%251", OAuthRedirectionState::Successful, "a&b", "S%1"},
        {"not a URL", "S1", "::not a url::", OAuthRedirectionState::Failed, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServiceRig rig;
        // With an empty `kept` the setter is not called at all, which leaves the configuration as
        // it is before any authorization request.
        if (!row.kept.empty()) {
            rig.client->config->setAuthorizationState(dovra::encrypted_std_string(row.kept));
        }
        // Cleared after the rig is built, so that lines logged during its setup are not searched
        // below.
        LogCapture::instance().clear();
        rig.service->processOAuthRedirection(row.url);
        std::lock_guard lock(rig.listener->mutex);
        ASSERT_EQ(rig.listener->redirects.size(), 1u);
        const auto& redirect = rig.listener->redirects[0];
        EXPECT_EQ(redirect.redirectState, row.expected);
        EXPECT_EQ(redirect.code, row.code);
        EXPECT_EQ(redirect.state, row.state);
        EXPECT_EQ(redirect.redirectUri, row.url);
        // The response returns the full URL, which holds the code and the state, but no log line
        // may contain it. Searching for the scheme finds the URL wherever it stands in a line.
        for (const auto& line : LogCapture::instance().lines()) {
            EXPECT_EQ(line.formatted.find("perivox://"), std::string::npos) << line.formatted;
        }
    }
}

// The redirect of one authorization request signs in once: the same redirect again (from the
// browser's history, or sent by someone who saw it) finds its state used up.
TEST(OnboardingService, AReplayedRedirectIsRefused)
{
    ServiceRig rig;
    rig.client->config->setAuthorizationState(dovra::encrypted_std_string("S1"));
    const std::string url = "perivox://redirect?code=abc&state=S1";
    rig.service->processOAuthRedirection(url);
    // The state was set once and the first call used it up, so this one meets the same situation
    // as a redirect for which nothing was sent: Failed, with the code withheld.
    rig.service->processOAuthRedirection(url);

    std::lock_guard lock(rig.listener->mutex);
    ASSERT_EQ(rig.listener->redirects.size(), 2u);
    EXPECT_EQ(rig.listener->redirects[0].redirectState, OAuthRedirectionState::Successful);
    EXPECT_EQ(rig.listener->redirects[0].code, "abc");
    EXPECT_EQ(rig.listener->redirects[1].redirectState, OAuthRedirectionState::Failed);
    EXPECT_EQ(rig.listener->redirects[1].code, "");
}

// The empty token passed to getMyInfo is what triggers the fallback. The request must then carry
// the hub's access token and the user agent of the client's OAuth configuration, and the fallback
// is logged at Debug level, not as an error.
TEST(OnboardingService, MyRecordFallsBackToTheHubsTokenAndTheClientsUserAgent)
{
    ServiceRig rig;
    rig.setReply(200, R"({"userName":"ann","name":{"givenName":"Ann"}})");
    LogCapture::instance().clear();
    Answers<onboarding::GetMyInfoResponse> answers;
    std::atomic<int> responses{0};
    rig.service->getMyInfo(
        [completion = answers.completion(), &responses](onboarding::GetMyInfoResponse record,
                                                        network::NetworkResponse response) {
            EXPECT_EQ(response.success, record.response.success);
            // Raised before the completion runs, because wait() can return as soon as the record
            // is delivered. In the other order the test could read 0.
            ++responses;
            completion(record);
        },
        {});
    EXPECT_EQ(answers.wait().userName, "ann");
    EXPECT_EQ(responses.load(), 1);
    const auto seen = rig.server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Authorization").value_or(""), "Bearer cloud-access-token");
    EXPECT_EQ(seen[0].header("User-Agent").value_or(""), "dovrawindows/1.0.0.1");
    EXPECT_EQ(LogCapture::instance().count("\"id\":\"New user access token is not available\"", "Debug"), 1u);
    EXPECT_EQ(LogCapture::instance().count("\"id\":\"Completed - getMyInfo\"", "Info"), 1u);
}

// A service over a hub that holds every answer until the test lets them go.
struct HeldAnswersRig {
    HeldAnswersRig()
    {
        core->setNetworkManager(hub);
        core->setTessaryClient(client);
    }
    // The rig keeps no reference to the service it makes, so the caller's pointer decides when the
    // service ends. Services made by one rig share its core, hub and listener.
    std::shared_ptr<OnboardingService> makeService() const
    {
        auto service = std::make_shared<OnboardingService>(core, OnboardingServiceConfig{"c", "s", nullptr});
        service->initialize();
        service->registerCallback(listener);
        return service;
    }

    std::shared_ptr<SignInCore> core = std::make_shared<SignInCore>();
    std::shared_ptr<SignInClient> client = std::make_shared<SignInClient>();
    std::shared_ptr<HoldingHub> hub = std::make_shared<HoldingHub>();
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST(OnboardingService, AnswersAfterTheServiceIsGoneAreDropped)
{
    HeldAnswersRig rig;
    auto& hub = rig.hub;
    auto& listener = rig.listener;
    {
        auto service = rig.makeService();
        // Six calls are left unanswered when the block ends and the test's only pointer to the
        // service goes. The listener belongs to the rig and outlives the service, so it would
        // record any answer that still got through.
        service->discoverServices("a@example.com");
        service->obtainClientCredentialsToken();
        service->checkIfUserActivated("a@example.com");
        service->generateUserOtp("a@example.com");
        service->getMyInfo([&listener](auto, auto) { ++listener->other; }, "token");
        service->updateQVUris("token", [&listener](const dovra::Result&) { ++listener->other; });
    }
    // Cleared after the service is gone, so that lines written while the requests were made do not
    // count. A dropped answer must not leave an "[Onboarding] " line either.
    LogCapture::instance().clear();
    hub->answerAll();
    EXPECT_EQ(listener->other.load(), 0);
    EXPECT_EQ(listener->checkCount(), 0u);
    EXPECT_EQ(LogCapture::instance().count("[Onboarding] "), 0u);
}

// Each answer carries the attempt that was set when its request was made, however the attempt
// changed before the answer came.
TEST(OnboardingService, AnswersCarryTheAttemptOfTheirRequest)
{
    HeldAnswersRig rig;
    auto& hub = rig.hub;
    auto& listener = rig.listener;
    auto service = rig.makeService();

    // The first discovery and the token request are made under "attempt-left", the second
    // discovery under "attempt-new". All are answered after the change, so reading the current
    // attempt at answer time would label all three "attempt-new".
    service->setAttemptId("attempt-left");
    service->discoverServices("old@example.com");
    service->obtainClientCredentialsToken();
    service->setAttemptId("attempt-new");
    service->discoverServices("new@example.com");
    service->processOAuthRedirection("urn:x?code=c&state=s");
    hub->answerAll();

    std::lock_guard lock(listener->mutex);
    // The order matters as well: the token answer comes last although it was requested before the
    // second discovery.
    EXPECT_EQ(listener->attempts,
              (std::vector<std::string>{"discovery attempt-left", "discovery attempt-new", "token attempt-left"}));
    ASSERT_EQ(listener->redirects.size(), 1u);
    EXPECT_EQ(listener->redirects[0].attemptId, "attempt-new");
}

TEST(OnboardingService, RelaysAndIdentifiersPassThrough)
{
    // Overrides just the three forwarding notifications; the interface supplies the rest. The test
    // reads the fields with no lock and no wait, so the forwards have to arrive on the calling
    // thread before each call returns.
    struct Relay : IOnboardingServiceCallback {
        void onForwardedText(const std::string& text) override { texts.push_back(text); }
        void onForwardedSignal() override { ++signals; }
        void onSecondForwardedSignal() override { ++secondSignals; }
        std::vector<std::string> texts;
        int signals = 0;
        int secondSignals = 0;
    };
    ServiceRig rig;
    auto relay = std::make_shared<Relay>();
    rig.service->registerCallback(relay);
    rig.service->forwardText("hello");
    rig.service->forwardSignal();
    rig.service->forwardSecondSignal();
    EXPECT_EQ(relay->texts, std::vector<std::string>{"hello"});
    EXPECT_EQ(relay->signals, 1);
    EXPECT_EQ(relay->secondSignals, 1);

    rig.service->setAttemptId("attempt-3");
    EXPECT_EQ(rig.service->getAttemptId(), "attempt-3");
    // The values a service reports before any pre-login identifier or flag was set.
    EXPECT_EQ(rig.service->getPreLoginId(), "NA");
    EXPECT_FALSE(rig.service->getPreLoginFlag());
    EXPECT_EQ(rig.service->getServiceUrlByType(48, "/identity/scim/v1/"), rig.server->url() + "/identity/scim/v1/");
    const PreLoginSettings settings{{PreLoginSettingType::DefaultStartAudio, "on"}};
    // Checks the two conversions against each other; the exact JSON text is covered by the
    // PreLoginSettings tests.
    EXPECT_EQ(rig.service->deserializePreLoginSettings(rig.service->serializePreLoginSettings(settings)), settings);

    // The login result scripted here has to come back unchanged through the completion.
    rig.auth->loginCode = 0;
    Answers<int> login;
    rig.service->loginWithAuthCode("code", "second", login.completion());
    EXPECT_EQ(login.wait(), 0);
}

} // namespace

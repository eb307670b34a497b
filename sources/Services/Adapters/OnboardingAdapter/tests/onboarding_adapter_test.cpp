/*
 * Tests the onboarding adapter against fake hubs, so no real network is involved. Some tests use a
 * hub that keeps each request's completion until the test answers it, which lets them change the
 * attempt, drop the adapter or drop the hub between request and answer. Others use a rig that
 * replies with a prepared status and body, and wait for the result. Many checks count lines in the
 * shared log capture, so a test clears it right before the steps whose lines it counts.
 */
#include "testing/SignInCloudRig.h"

#include "Services/Adapters/OnboardingAdapter/OnboardingAdapter.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace signin_testing;

// Joins a fake core, a holding hub and an initialised adapter. The core and the rig both own the
// hub, so a test that wants the hub gone must release both references.
struct HoldingRig {
    HoldingRig()
    {
        // The hub has to be in place before initialize(), which registers the adapter with it.
        core->setNetworkManager(hub);
        adapter = std::make_shared<OnboardingAdapter>(core);
        adapter->initialize();
    }

    // Calls every operation once; each completion counts into `calls`.
    void callEverything(std::atomic<int>& calls)
    {
        // The generic parameter lets one lambda serve completions with different response types.
        // It captures the counter by reference, so the counter must outlive the held answers.
        auto count = [&calls](const auto&) { ++calls; };
        adapter->fetchRegionInfo(count);
        adapter->discoverPreLoginServices("e@example.com", count);
        adapter->obtainClientCredentialsToken(count);
        adapter->checkIfUserActivated("e@example.com", count);
        adapter->generateUserOtp("e@example.com", "id", "secret", count);
        adapter->activateUser({}, count);
        adapter->getUserTokenByUserActivation({}, count);
        adapter->ValidateUserOTP({}, count);
        adapter->setUserPassword({"u", "pw", "ua", "tok"}, count);
        adapter->getMyInfo({"ua", "tok"}, count);
        adapter->unlinkThirdPartyProvider({"u", "g", "ua", "tok"}, count);
        adapter->updateQVUris("tok", count);
        adapter->loginWithAuthCode("code", "", [&calls](int) { ++calls; });
    }

    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<HoldingHub> hub = std::make_shared<HoldingHub>();
    std::shared_ptr<OnboardingAdapter> adapter;
};

// The hub's catalogue learns every change of the running attempt (a new one, one replaced, one
// left) and nothing else: the fetches of a left attempt are then applied nowhere.
TEST(OnboardingAdapter, EachChangeOfTheAttemptReachesTheCatalogue)
{
    // Overrides the one call under test and records what it is told, under a mutex of its own.
    struct RecordingHub : HoldingHub {
        void setServiceCatalogAttempt(const std::string& attempt) override
        {
            std::lock_guard lock(mutex);
            told.push_back(attempt);
        }
        std::mutex mutex;
        std::vector<std::string> told; // guarded by mutex
    };
    auto core = std::make_shared<testing_support::FakeCoreFramework>();
    auto hub = std::make_shared<RecordingHub>();
    core->setNetworkManager(hub);
    auto adapter = std::make_shared<OnboardingAdapter>(core);
    adapter->initialize();
    // From no attempt on (the adapter starts with one of its own for its first events).
    adapter->setAttemptId("");
    {
        // The lock ends with this block. setAttemptId calls back into the hub, which takes the
        // same non-recursive mutex, so holding it across the loop below would deadlock.
        std::lock_guard lock(hub->mutex);
        hub->told.clear();
    }
    // The first "first" is told and its repeat is not; "second" is told; the first "" is told as
    // leaving and its repeat is not. Five calls therefore give three entries.
    for (const std::string attempt : {"first", "first", "second", "", ""}) {
        adapter->setAttemptId(attempt);
        EXPECT_EQ(adapter->getAttemptId(), attempt);
    }
    std::lock_guard lock(hub->mutex);
    EXPECT_EQ(hub->told, (std::vector<std::string>{"first", "second", ""}));
}

TEST(OnboardingAdapter, PreLoginIdHidesEmptyAndGuidShapedIdentifiers)
{
    // The upper-case row shows that the GUID test ignores case. The row ending in "g" has a
    // character that is not hexadecimal, and the next one has the right length and number of
    // hyphens but in the wrong places, so both pass through unchanged.
    const std::pair<std::string, std::string> rows[] = {
        {"", "NA"},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "NA"},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", "NA"},
        {"0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5b-d9cb-469f-a165-70867728950g"},
        {"0f8fad5bd9cb-469f-a165-70867728950e-", "0f8fad5bd9cb-469f-a165-70867728950e-"},
        {"pre-login-7", "pre-login-7"},
    };
    HoldingRig rig;
    // One adapter serves all rows, so each new identifier in the core must show up in the next
    // getPreLoginId call.
    for (const auto& [stored, expected] : rows) {
        rig.core->setPreLoginId(stored);
        EXPECT_EQ(rig.adapter->getPreLoginId(), expected) << stored;
    }
}

TEST(OnboardingAdapter, EveryStartEventCarriesThePreLoginAndAttemptIds)
{
    HoldingRig rig;
    // Before an attempt is set, the getter answers "NA" rather than an empty text.
    EXPECT_EQ(rig.adapter->getAttemptId(), "NA");
    rig.core->setPreLoginId("pre-9");
    rig.adapter->setAttemptId("attempt-42");
    LogCapture::instance().clear();
    std::atomic<int> calls{0};
    rig.callEverything(calls);
    // Ten of the thirteen operations are checked here; unlinking a provider, updating the URLs and
    // signing in with a code are called too, but their start lines are not asserted.
    const char* starts[] = {"Started - Fetch region info",
                            "Started - Discovering pre-login services",
                            "Started - Obtain Client Credentials token",
                            "Started - Check if user is activated",
                            "Started - Generate user one time pin",
                            "Started - Activate user",
                            "Started - Get user token using validation token",
                            "Started - Get user token using pin code validation",
                            "Started - Set user entered password",
                            "Started - Get my info"};
    for (const char* start : starts) {
        // The text runs up to the closing brace, so a start event with an additional field after
        // the attempt would not match.
        const std::string line = std::string("[Onboarding] {\"id\":\"") + start +
                                 "\",\"preLoginId\":\"pre-9\",\"attemptId\":\"attempt-42\"}";
        EXPECT_EQ(LogCapture::instance().count(line, "Debug"), 1u) << start;
    }
}

// An answer is logged with the attempt that asked for it: one that comes after the user left that
// attempt (Back, and a new address) is not credited to the attempt that runs now.
TEST(OnboardingAdapter, AnAnswerThatComesAfterTheAttemptChangedIsLoggedWithItsOwn)
{
    HoldingRig rig;
    rig.core->setPreLoginId("pre-9");
    rig.adapter->setAttemptId("attempt-left");
    std::atomic<int> calls{0};
    rig.callEverything(calls);
    // The switch happens while all requests are still held, so each answer arrives under a
    // different attempt from the one that asked.
    rig.adapter->setAttemptId("attempt-now");
    // Clearing after the switch leaves only lines written by the answers, which the final zero
    // count for "attempt-now" relies on.
    LogCapture::instance().clear();
    {
        std::lock_guard lock(rig.hub->mMutex);
        rig.hub->answerAll();
    }
    // One completion for each of the thirteen calls in callEverything; adding an operation there
    // means raising this number and the one in the test for a vanished adapter.
    EXPECT_EQ(calls.load(), 13);
    const char* answers[] = {"Failed - Discovering pre-login services",
                             "Checking if user is activated",
                             "Completed - Obtain Client Credentials token",
                             "Activate user",
                             "Set user password",
                             "Get my info"};
    for (const char* event : answers) {
        // Matches only the start of the event, since answer events may carry more fields after the
        // attempt.
        EXPECT_EQ(LogCapture::instance().count(std::string("{\"id\":\"") + event + "\",\"preLoginId\":\"pre-9\","
                                               "\"attemptId\":\"attempt-left\""),
                  1u)
            << event;
    }
    EXPECT_EQ(LogCapture::instance().count("attempt-now"), 0u);
}

TEST(OnboardingAdapter, InitializeSubscribesOnceAndAgainAfterTheHubWasReplaced)
{
    HoldingRig rig;
    // The rig's constructor has already initialised the adapter, so this is the second call with
    // the same hub and must not add a registration.
    rig.adapter->initialize();
    ASSERT_EQ(rig.hub->registrations.size(), 1u);
    EXPECT_EQ(rig.hub->registrations[0].second, std::vector<std::string>{"OnboardingAdapter"});
    EXPECT_EQ(rig.hub->registrations[0].first.lock(), rig.adapter);

    auto replacement = std::make_shared<HoldingHub>();
    rig.core->setNetworkManager(replacement);
    // The core let go of the old hub when it received the replacement; this drops the rig's own
    // reference, so nothing in the rig keeps the old one alive.
    rig.hub.reset();
    rig.adapter->initialize();
    ASSERT_EQ(replacement->registrations.size(), 1u);
    // An empty completion must not stop the request from going out, and the request has to land in
    // the new hub.
    rig.adapter->getMyInfo({"ua", {}}, nullptr);
    EXPECT_EQ(replacement->requests.size(), 1u);
}

TEST(OnboardingAdapter, AnswersAfterTheAdapterIsGoneCallNothing)
{
    HoldingRig rig;
    std::atomic<int> calls{0};
    rig.callEverything(calls);
    // Drops the rig's reference to the adapter. The hub's registration is a weak pointer and the
    // held completions must not keep the adapter alive either, or the counter would move.
    rig.adapter.reset();
    rig.hub->answerAll();
    EXPECT_EQ(calls.load(), 0);

    // The same answers reach a live adapter's callers, each once.
    HoldingRig live;
    live.callEverything(calls);
    live.hub->answerAll();
    // The counter was still zero after the first rig, so thirteen means that each call was
    // answered exactly once.
    EXPECT_EQ(calls.load(), 13);
}

TEST(OnboardingAdapter, AThrowingCallerOrAGoneHubStaysInsideTheCompletion)
{
    HoldingRig rig;
    LogCapture::instance().clear();
    std::atomic<int> results{0};
    rig.adapter->getMyInfo({"ua", {}}, [](const onboarding::GetMyInfoResponse&) { throw std::runtime_error("boom"); });
    rig.adapter->updateQVUris("tok", [&results](const dovra::Result&) { ++results; });
    // The hub goes away while its answers are still on their way.
    auto completions = std::move(rig.hub->rest);
    rig.core->setNetworkManager(nullptr);
    rig.hub.reset();
    const auto links = network::RestResponse::fromJson(
        200, "t", web::json::value::parse(R"({"serviceLinks":{"tollex":"https://b.example"}})"), false);
    // The failed answer still reaches the caller's lambda, whose exception must end as an Error
    // line instead of leaving the completion.
    EXPECT_NO_THROW(completions[0](network::RestResponse::httpError(500)));
    EXPECT_NO_THROW(completions[1](links));
    // Although the URLs cannot be applied without a hub, the caller still gets its one result; the
    // expired reference shows up only in the log.
    EXPECT_EQ(results.load(), 1);
    EXPECT_EQ(LogCapture::instance().count("Exception thrown: boom", "Error"), 1u);
    EXPECT_EQ(LogCapture::instance().count("reference has expired", "Error"), 1u);
}

TEST(OnboardingAdapter, IdentityUrlsWithoutTheBrokerKeepTheCatalogueAndPassTheResultOn)
{
    HubRig rig;
    auto adapter = std::make_shared<OnboardingAdapter>(rig.core);
    adapter->initialize();
    // Seeds recognisable values, so the later comparison shows whether either of them was touched.
    rig.catalogue->overrideServiceUrls("kept-identity", "kept-broker");
    // The reply names an identity URL but has no "tollex" link. Neither URL may then be replaced,
    // not even the identity one that was found.
    rig.setReply(200, R"({"serviceLinks":{"identity":"https://id.example/"}})");
    LogCapture::instance().clear();
    Answers<dovra::Result> answers;
    adapter->updateQVUris("tok", answers.completion());
    const dovra::Result result = answers.wait();
    // The result reports the HTTP exchange, not the extraction, so it stays a success with status
    // 200 while the missing link is only logged.
    EXPECT_TRUE(result.isSuccess());
    EXPECT_EQ(result.httpStatusCode(), 200);
    EXPECT_EQ(rig.catalogue->overrides(), std::make_pair(std::string("kept-identity"), std::string("kept-broker")));
    EXPECT_EQ(LogCapture::instance().count("Failed to extract QV urls from: <redacted>", "Error"), 1u);

    rig.setReply(502, "{}");
    Answers<dovra::Result> failed;
    adapter->updateQVUris("tok", failed.completion());
    EXPECT_EQ(failed.wait().httpStatusCode(), 502);
    EXPECT_EQ(LogCapture::instance().count("Failed to update QV urls, httpStatusCode=502", "Error"), 1u);
}

TEST(OnboardingAdapter, NoSecretTokenOrUrlReachesTheLog)
{
    HubRig rig;
    auto adapter = std::make_shared<OnboardingAdapter>(rig.core);
    adapter->initialize();
    // Each planted value contains "SECRET" or "secret-host", so the check at the end can look for
    // two markers instead of every value. A value added here without a marker would go unnoticed.
    rig.setReply([](const RecordedRequest& request) {
        const std::string body =
            request.path == "/catalog"
                ? R"({"serviceLinks":{"tollex":"https://broker.secret-host.example/","identity":"https://id.secret-host.example/"}})"
                : R"({"tokenData":{"access_token":"ACCESS-SECRET-1","refresh_token":"REFRESH-SECRET-1"},"orgPasswordPolicy":{"url":"https://policy.secret-host.example/tlx/tlxconfig/o/x"}})";
        return jsonReply(200, body);
    });
    LogCapture::instance().clear();
    Answers<onboarding::ValidateUserOTPResponse> pin;
    adapter->ValidateUserOTP({"e@example.com", "PIN-SECRET-1", "s", "CLIENT-ID-SECRET", "CLIENT-SECRET-1"},
                             pin.completion());
    // Proves that the token was really read from the reply; otherwise its absence from the log
    // would mean nothing.
    EXPECT_EQ(*pin.wait().accessToken.decrypt(), "ACCESS-SECRET-1");
    Answers<onboarding::GetUserTokenByUserActivationResponse> token;
    adapter->getUserTokenByUserActivation({1, "s", "VERIFY-SECRET-1", "id", "CODE-SECRET-1", "CLIENT-ID-SECRET",
                                           "CLIENT-SECRET-1"},
                                          token.completion());
    token.wait();
    Answers<onboarding::SetUserPasswordResponse> password;
    adapter->setUserPassword({"u", "PASSWORD-SECRET-1", "ua", "BEARER-SECRET-1"}, password.completion());
    password.wait();
    Answers<onboarding::PerformUserActivationResponse> activation;
    // The request is empty, but the reply still carries the planted tokens and policy URL, so the
    // logging of the answer is covered.
    adapter->activateUser({}, activation.completion());
    activation.wait();
    Answers<dovra::Result> urls;
    adapter->updateQVUris("BEARER-SECRET-2", urls.completion());
    urls.wait();
    Answers<onboarding::GenerateUserOtpResponse> generate;
    adapter->generateUserOtp("e@example.com", "CLIENT-ID-SECRET", "CLIENT-SECRET-1", generate.completion());
    generate.wait();

    const auto lines = LogCapture::instance().lines();
    // Without any captured line the loop below would pass without checking anything.
    EXPECT_FALSE(lines.empty());
    for (const auto& line : lines) {
        // The last two entries are the scheme prefixes of an Authorization header and catch a
        // logged header even if its credentials are encoded and no longer show a marker.
        for (const char* secret : {"SECRET", "secret-host", "Basic ", "Bearer "}) {
            EXPECT_EQ(line.formatted.find(secret), std::string::npos) << line.formatted;
        }
    }
}

} // namespace

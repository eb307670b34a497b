// Keeping the token pair alive: the authentication manager over the real token supervisor and
// retry loop, a scripted token requester, the manual timer manager and an injected steady clock.
// The real timer manager posts a due callback as a task on the pool; the manual one runs it on the
// thread that advances its clock. Most tests drain a task manager whose work runs only then; the
// tests of refreshes in flight use the real pool, since a refresh blocks its thread.

#include "Services/Network/AuthTokenRequester.h"
#include "Services/Network/AuthTokenSupervisor.h"
#include "Services/Network/AuthenticationManager.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Time.h"

#include "testing/Eventually.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeDataWarehouse.h"
#include <cpprest/json.h> // before the fake catalogue, which answers JSON values
#include "testing/FakeMicroServices.h"
#include "testing/FakeTimerManager.h"
#include "testing/Gate.h"
#include "testing/KeptTasks.h"
#include "testing/LogCapture.h"
#include "testing/ManualScheduler.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace {

using network::oauth2::oauth2_token;
using std::chrono::milliseconds;
using testing_support::FakeTimerManager;
using testing_support::LogCapture;

// Start of the injected system clock in milliseconds. The clock reads this plus the time advanced
// so far, so five minutes into a test it stands at 1'700'000'300'000 whatever the host's clock
// says.
constexpr int64_t kWallStartMs = 1'700'000'000'000;

// Expiry is one hour, while the longest test here advances fifteen minutes, so these tokens do not
// run out by themselves in a test.
oauth2_token token(const std::string& access, const std::string& refresh, const std::string& scope)
{
    oauth2_token made(access);
    made.set_expires_in(3600);
    made.set_refresh_token(refresh);
    made.set_scope(scope);
    made.set_token_type("Bearer");
    return made;
}

// Refreshes the pair as the test scripts it: each attempt may run a step while "in flight" and
// then succeeds with tokens of the given CloudApps scope, or fails.
class ScriptedRequester : public network::IAuthTokenRequester {
public:
    // The defaults describe a plain success, so an empty {} in a script is a refresh that works
    // and keeps the refresh tokens. Designated initialisers in the tests must follow the order of
    // these fields.
    struct Attempt {
        bool succeeds = true;
        std::string cloudAppsScope = "devices";
        std::string rotatedSuffix; // when set, the broker hands out new refresh tokens ending in it
        // Runs on the thread that asked for the refresh. It may block there or call back into the
        // manager.
        std::function<void()> during;
    };

    // Replaces whatever is left of an earlier script. Once the script is used up, further
    // refreshes take the default attempt and succeed.
    void script(std::vector<Attempt> attempts)
    {
        std::lock_guard lock(mMutex);
        mScript.assign(attempts.begin(), attempts.end());
    }
    int pairRefreshes() const { return mPairRefreshes.load(); }
    int revocations() const { return mRevocations.load(); }
    // Tells the manager what a 429 answer with "Retry-After" tells it.
    void reportRateLimit(milliseconds delay)
    {
        // Called from a step in an attempt, so the manager learns of the limit while its refresh
        // is still in flight and before it gets the failure.
        fireNotification([&](const std::shared_ptr<network::IAuthTokenRequesterCallbacks>& listener) {
            listener->onRateLimited("CloudApps", delay, network::CloudApps);
        });
    }

    // Both tokens are input and output: the refresh token is read from the one passed in, then the
    // whole token is replaced. The number in the access token counts calls, failed ones included,
    // so a success after one failure yields "cloud-access-2".
    bool refreshCloudAppsAndKmsTokens(std::shared_ptr<oauth2_token> cloudApps, std::shared_ptr<oauth2_token> kms,
                                      bool) override
    {
        // Counted before the step runs, so a test that finds the refresh held at a gate already
        // sees it in pairRefreshes().
        const int number = ++mPairRefreshes;
        Attempt attempt;
        {
            // The lock covers just the taking of the attempt. The step below may wait on a gate
            // for long, and holding the lock through it would block script() and any other
            // refresh.
            std::lock_guard lock(mMutex);
            if (!mScript.empty()) {
                attempt = std::move(mScript.front());
                mScript.pop_front();
            }
        }
        if (attempt.during) {
            attempt.during();
        }
        // A failure leaves the caller's two tokens as they were.
        if (!attempt.succeeds) {
            return false;
        }
        *cloudApps = token("cloud-access-" + std::to_string(number), cloudApps->refresh_token() + attempt.rotatedSuffix,
                           attempt.cloudAppsScope);
        *kms = token("kms-access-" + std::to_string(number), kms->refresh_token() + attempt.rotatedSuffix, "kms");
        return true;
    }
    // Counts the call and nothing else, which is enough to tell whether a queued revocation ever
    // ran.
    bool revokeRefreshTokens(const std::vector<std::shared_ptr<oauth2_token>>&) override
    {
        ++mRevocations;
        return true;
    }
    // This and the other single-token requests answer with failure and are not counted; the tests
    // script and count the pair refresh.
    bool refreshTokenWithScopes(const std::string&, const std::string&, const std::string&, network::TokenType,
                                std::weak_ptr<oauth2_token>) override
    {
        return false;
    }
    bool refreshToken(network::TokenType, std::shared_ptr<oauth2_token>) override { return false; }
    bool refreshEcmTokens(std::shared_ptr<oauth2_token>, std::shared_ptr<oauth2_token>) override { return false; }
    void setNetworkErrorCallback(std::function<void()>) override {}
    pplx::task<void> requestTokenFromRefresh(network::oauth2::oauth2_config&) override
    {
        return pplx::task_from_result();
    }

private:
    std::mutex mMutex;
    std::deque<Attempt> mScript; // guarded by mMutex
    std::atomic<int> mPairRefreshes{0};
    std::atomic<int> mRevocations{0};
};

// What each caller heard, in the order heard.
class Answers {
public:
    // The callback holds a plain pointer to this object, so the object must outlive the tasks that
    // may still answer. Success is recorded as 0 and a failure as its error code, for example {1,
    // 1502}.
    network::IAuthenticationManager::ResultCallback callback(int caller)
    {
        return [this, caller](const dovra::Result& result) {
            std::lock_guard lock(mMutex);
            mHeard.emplace_back(caller, result.isSuccess() ? 0 : result.errorCode());
        };
    }
    std::vector<std::pair<int, int>> heard() const
    {
        std::lock_guard lock(mMutex);
        return mHeard;
    }
    // Keeps repeated answers: a caller answered twice yields two codes, so comparing with a
    // one-element vector also proves that it was answered once.
    std::vector<int> codesOf(int caller) const
    {
        std::vector<int> codes;
        // Walks the copy that heard() returns, so the lock is not held here and callbacks may go
        // on adding answers.
        for (const auto& [who, code] : heard()) {
            if (who == caller) {
                codes.push_back(code);
            }
        }
        return codes;
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::pair<int, int>> mHeard; // guarded by mMutex
};

class TokenRefresh : public ::testing::Test {
protected:
    // The log capture is shared by the whole process, so lines from an earlier test are cleared
    // first. Both clocks are derived from mElapsedMs and therefore move together.
    TokenRefresh()
    {
        LogCapture::instance().clear();
        // The lambdas capture the fixture, so the destructor has to reset both sources before the
        // fixture goes away.
        dovra::time::steadyTimeSource.set([this] { return mSteadyStart + milliseconds(mElapsedMs.load()); });
        dovra::time::systemTimeSource.set([this] { return kWallStartMs + mElapsedMs.load(); });
        mCore->fakeClient()->setOAuthClientConfig(std::make_shared<network::OAuthClientConfig>(
            "Perivox/2.0", dovra::encrypted_std_string("refresh-secret"), dovra::encrypted_std_string("refresh-id"),
            dovra::encrypted_std_string("app://done")));
        mCatalogue->setServiceUrl(46, "https://127.0.0.1:9");
    }
    ~TokenRefresh() override
    {
        // Null when a test has already shut its manager down and released it, or never made one.
        if (mManager) {
            // A cancelled task's continuations pass through the library's pool even when the
            // work runs on the drained scheduler.
            if (mOnPool) {
                // Tasks must have ended before the shutdown and before the members go, since their
                // callbacks point into the fixture.
                mTasks->waitAll();
            } else {
                EXPECT_TRUE(mScheduler->drainUntil([this] { return mTasks->allDone(); }));
            }
            mManager->shutdown();
        }
        // Released while the injected clocks are still in place, so that anything the manager does
        // on its way out reads the test's time.
        mManager.reset();
        dovra::time::steadyTimeSource.reset();
        dovra::time::systemTimeSource.reset();
    }

    // With `pool` the manager's tasks run on the task library's pool, else when the test drains.
    void makeManager(bool pool = false)
    {
        // Remembered for the destructor, which waits differently for pool tasks and for drained
        // ones.
        mOnPool = pool;
        // A new set of tasks for each manager. Waiting for mTasks therefore covers the latest
        // manager alone, and a test that makes several has to finish one before it makes the next.
        mTasks = pool ? std::make_shared<testing_support::KeptTasks>("refresh-test")
                      : std::make_shared<testing_support::KeptTasks>("refresh-test", mScheduler);
        const dovra::handle<ICoreFramework> core(std::static_pointer_cast<ICoreFramework>(mCore));
        // The fixture keeps the supervisor that the manager uses, so tests can put tokens in
        // behind the manager's back and look at what is left. A test that watches storage sets its
        // warehouse on the core before this point.
        mSupervisor = std::make_shared<network::AuthTokenSupervisor>(core);
        auto proxies = std::make_shared<network::ProxyManager>(core, nullptr, mTasks);
        mManager = std::make_shared<network::AuthenticationManager>(core, proxies, nullptr, mCatalogue, [] {}, u"",
                                                                    mRequester, mTasks, mSupervisor);
        mManager->initialize();
    }

    // Needs makeManager() first, as it puts a full pair straight into the supervisor without a
    // refresh. Issue time comes from the injected clock. A failed assertion here leaves this
    // helper but does not end the calling test.
    void signedIn(const std::string& cloudAppsScope = "devices")
    {
        ASSERT_TRUE(mSupervisor->setCloudAppsAndKmsTokens(token("cloud-access-0", "rt-cloud", cloudAppsScope),
                                                          token("kms-access-0", "rt-kms", "kms"),
                                                          dovra::time::steadyNow(), false));
    }
    // Refresh tokens only, as after a start without cached access tokens.
    void refreshTokensOnly()
    {
        mManager->setTokens(dovra::encrypted_dovra_string(u"rt-cloud"), dovra::encrypted_dovra_string(u"rt-kms"));
    }

    // The clock moves first, so a timer callback reads the time at which it runs; then due timers
    // fire, and last the tasks they posted run. A retry timer set by such a task can fire no
    // earlier than the next call, which is why tests take one step per phase.
    void advance(milliseconds step)
    {
        mElapsedMs += step.count();
        timers().advance(step);
        mScheduler->drain();
    }
    FakeTimerManager& timers() { return static_cast<FakeTimerManager&>(*mCore->getTimerManager()); }
    // Tells the retry loop's timers from others, such as the supervisor's renewal timer, by the
    // source file recorded with each. A count of 1 means the loop is waiting for its next phase, 0
    // that it has ended.
    size_t loopTimers()
    {
        size_t count = 0;
        for (const auto& timer : timers().timers()) {
            count += timer.file.find("RetryLoop") != std::string::npos ? 1 : 0;
        }
        return count;
    }
    std::string cloudAccessToken()
    {
        return *dovra::encrypted_std_string(mManager->getCloudAccessToken()).decrypt();
    }

    // The real time serves just as an origin; during the test the steady clock moves through
    // mElapsedMs alone.
    std::chrono::steady_clock::time_point mSteadyStart = std::chrono::steady_clock::now();
    // Atomic because the clocks may be read on pool threads.
    std::atomic<int64_t> mElapsedMs{0};
    std::shared_ptr<testing_support::FakeCoreFramework> mCore = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<testing_support::FakeMicroServices> mCatalogue =
        std::make_shared<testing_support::FakeMicroServices>();
    std::shared_ptr<testing_support::ManualScheduler> mScheduler = std::make_shared<testing_support::ManualScheduler>();
    std::shared_ptr<ScriptedRequester> mRequester = std::make_shared<ScriptedRequester>();
    bool mOnPool = false;
    std::shared_ptr<testing_support::KeptTasks> mTasks; // waited for at the end
    std::shared_ptr<network::AuthTokenSupervisor> mSupervisor;
    std::shared_ptr<network::AuthenticationManager> mManager;
    // Being the last member, it is destroyed first. That is fine because the destructor's body has
    // by then waited for the tasks that call into it.
    Answers mAnswers;
};

// Runs on the pool because the gate blocks the thread that refreshes; on the drained scheduler
// that would be the test's own thread.
TEST_F(TokenRefresh, ThreeCallersShareOneRefreshAndHearItsResultInTheirOrder)
{
    makeManager(true);
    refreshTokensOnly();
    testing_support::Gate inFlight;
    mRequester->script({{.during = [&] { inFlight.wait(); }}});

    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    // Callers 2 and 3 come in after this point, so they are certain to meet a refresh in flight.
    ASSERT_TRUE(inFlight.waitUntilHeld());
    for (int caller : {2, 3}) {
        mManager->attemptToRefreshAccessToken(mAnswers.callback(caller));
        // Waiting for the log line fixes the order of the queue, which pool threads could
        // otherwise swap: one line for caller 2, two lines once caller 3 is in.
        ASSERT_TRUE(testing_support::eventually([&] {
            return LogCapture::instance().count("Queuing up request to refresh shared token.") ==
                   static_cast<size_t>(caller - 1);
        }));
    }
    EXPECT_TRUE(mAnswers.heard().empty());
    inFlight.open();

    ASSERT_TRUE(testing_support::eventually([&] { return mAnswers.heard().size() == 3; }));
    EXPECT_EQ(mAnswers.heard(), (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(mRequester->pairRefreshes(), 1);
    EXPECT_EQ(cloudAccessToken(), "cloud-access-1");
}

// The retry loop runs the same refresh at each phase; its caller hears only the first outcome.
TEST_F(TokenRefresh, AFailedAttemptThenASuccessfulRetryAnswersTheCallerOnce)
{
    makeManager();
    refreshTokensOnly();
    // The first attempt fails and the loop's retry succeeds.
    mRequester->script({{.succeeds = false}, {}});

    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{1502});
    EXPECT_EQ(loopTimers(), 1u);

    // Five minutes is the loop's first wait. The second attempt runs here without a caller, so the
    // answers checked below stay as they were.
    advance(std::chrono::minutes(5));
    EXPECT_EQ(mRequester->pairRefreshes(), 2);
    EXPECT_TRUE(mManager->hasValidTokens());
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{1502});
    EXPECT_EQ(loopTimers(), 0u) << "a refresh with every scope clears the loop";

    // Waiting in an early phase refuses a new refresh; past phase 2 a new one starts at once.
    mRequester->script({{.succeeds = false}, {.succeeds = false}, {.succeeds = false}, {.succeeds = false}, {}});
    mManager->attemptToRefreshAccessToken(mAnswers.callback(2));
    mScheduler->drain();
    mManager->attemptToRefreshAccessToken(mAnswers.callback(3));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(3), std::vector<int>{1516});
    advance(std::chrono::minutes(5));
    advance(std::chrono::minutes(5));
    // Two refreshes came before this part; caller 2 made the third and the two steps the fourth
    // and fifth. The refusal of caller 3 made none.
    EXPECT_EQ(mRequester->pairRefreshes(), 5);
    mManager->attemptToRefreshAccessToken(mAnswers.callback(4));
    mScheduler->drain();
    EXPECT_EQ(mRequester->pairRefreshes(), 6);
    // Its refresh takes the fourth scripted failure. Hearing 1502 and not 1516 shows that a
    // request was really made.
    EXPECT_EQ(mAnswers.codesOf(4), std::vector<int>{1502});
    EXPECT_EQ(mAnswers.codesOf(2), std::vector<int>{1502});
}

// A caller refused while a refresh is in flight hears 1516; those queued behind the refresh keep
// waiting for its result instead of being told to start another.
TEST_F(TokenRefresh, ARefusalWhileARefreshIsInFlightAnswersOnlyTheRefusedCaller)
{
    makeManager(true);
    refreshTokensOnly();
    // Two gates split one refresh into stages. While the first is held caller 2 queues up with no
    // limit known; while the second is held the limit is known but the refresh has not returned,
    // and that is when caller 3 arrives.
    testing_support::Gate first;
    testing_support::Gate second;
    mRequester->script({{.succeeds = false, .during = [&] {
                             first.wait();
                             mRequester->reportRateLimit(std::chrono::seconds(30));
                             second.wait();
                         }}});

    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    ASSERT_TRUE(first.waitUntilHeld());
    mManager->attemptToRefreshAccessToken(mAnswers.callback(2));
    ASSERT_TRUE(testing_support::eventually(
        [] { return LogCapture::instance().contains("Queuing up request to refresh shared token."); }));
    first.open();
    ASSERT_TRUE(second.waitUntilHeld());

    mManager->attemptToRefreshAccessToken(mAnswers.callback(3));
    ASSERT_TRUE(testing_support::eventually([&] { return !mAnswers.codesOf(3).empty(); }));
    EXPECT_EQ(mAnswers.codesOf(3), std::vector<int>{1516});
    // The refusal must not empty the queue: caller 2 still waits for the refresh that is held at
    // the second gate.
    EXPECT_TRUE(mAnswers.codesOf(2).empty());
    second.open();

    ASSERT_TRUE(testing_support::eventually([&] { return mAnswers.heard().size() == 3; }));
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{1502});
    EXPECT_EQ(mAnswers.codesOf(2), std::vector<int>{1502});
    EXPECT_EQ(mRequester->pairRefreshes(), 1);
}

// Covers the whole back-off: the failed request, the calls made while it lasts, and the single
// attempt at its end.
TEST_F(TokenRefresh, TooManyRequestsBacksOffAndRunsOneAttemptAtTheServersDelay)
{
    makeManager();
    signedIn();
    mRequester->script({{.succeeds = false, .during = [&] { mRequester->reportRateLimit(std::chrono::seconds(30)); }},
                        {}});
    // The pair is still valid at this point, yet a direct request refreshes all the same.
    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{1502});
    ASSERT_EQ(loopTimers(), 1u);
    EXPECT_TRUE(LogCapture::instance().contains("Received 429 from QV during token refresh. Backing off for 30000 ms."));

    // A server-side expiry while limited keeps the back-off and asks for nothing.
    mManager->onTokensExpired(true);
    mScheduler->drain();
    EXPECT_EQ(mCore->networkEvents(), (std::vector<std::pair<int32_t, int32_t>>{{10, 0}}));
    EXPECT_EQ(loopTimers(), 1u);
    mManager->attemptToRefreshAccessToken(mAnswers.callback(2));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(2), std::vector<int>{1516});

    // One millisecond short of the 30'000 the server asked for, so no request may go out yet. The
    // next step reaches the delay exactly.
    advance(milliseconds(29'999));
    EXPECT_EQ(mRequester->pairRefreshes(), 1);
    advance(milliseconds(1));
    EXPECT_EQ(mRequester->pairRefreshes(), 2);
    // The number is 2 because the rate-limited attempt was counted too.
    EXPECT_EQ(cloudAccessToken(), "cloud-access-2");
    EXPECT_EQ(loopTimers(), 0u);
}

// Time does not advance in this test, so the 30-second deadline from the first attempt stays ahead
// throughout.
TEST_F(TokenRefresh, ARefreshThatReachesTheManagerDuringTheBackOffAnswersStillRateLimited)
{
    makeManager();
    refreshTokensOnly();
    mRequester->script({{.succeeds = false, .during = [&] { mRequester->reportRateLimit(std::chrono::seconds(30)); }}});
    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    mScheduler->drain();

    // A resume without valid tokens restarts the loop; its refresh meets the deadline.
    mManager->onPowerEvent(1);
    mScheduler->drain();
    EXPECT_TRUE(LogCapture::instance().contains("Need to renew access token after system resume..."));
    EXPECT_TRUE(LogCapture::instance().contains("Still rate limited from QV, failed to refresh auth token."));
    mManager->retryTokenRefresh();
    mManager->attemptToRefreshAccessToken(mAnswers.callback(2));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{1502});
    // Caller 2 hears 1515 where a waiting loop would have refused it with 1516: its refresh got as
    // far as the deadline check and stopped there, without a request to the broker.
    EXPECT_EQ(mAnswers.codesOf(2), std::vector<int>{1515});
    EXPECT_EQ(mRequester->pairRefreshes(), 1);
}

// Goes through three states in turn: no tokens at all, a valid pair, and refresh tokens alone. A
// refresh follows in the last one.
TEST_F(TokenRefresh, PowerAndNetworkEventsRefreshOnlyWithoutValidTokens)
{
    makeManager();
    mManager->onPowerEvent(1);
    mScheduler->drain();
    EXPECT_TRUE(LogCapture::instance().contains("Skipping access token refresh. No refresh token."));
    EXPECT_FALSE(LogCapture::instance().contains("Starting token refresh loop."));

    signedIn();
    // The lines logged without tokens would otherwise count in the check below that the resume
    // message is absent.
    LogCapture::instance().clear();
    mManager->onPowerEvent(1);
    mManager->startTokenRefreshLoop(NetworkEventArgs::InternetRestored);
    mManager->startTokenRefreshLoop(NetworkEventArgs::NetworkRestored);
    mScheduler->drain();
    EXPECT_FALSE(LogCapture::instance().contains("Need to renew access token after system resume..."));
    EXPECT_EQ(mRequester->pairRefreshes(), 0);
    EXPECT_EQ(mCore->networkEvents(), (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));

    // The valid pair has to go first; with it in place the network change would not lead to a
    // refresh.
    mManager->clearTokens();
    refreshTokensOnly();
    mManager->startTokenRefreshLoop(NetworkEventArgs::NotifyAddrChange);
    mScheduler->drain();
    EXPECT_EQ(mRequester->pairRefreshes(), 1);
    EXPECT_TRUE(mManager->hasValidTokens());

    // Going to sleep drops the work that has not started.
    mManager->attemptToRevokeRefreshTokens({});
    mManager->onPowerEvent(0);
    mScheduler->drain();
    EXPECT_TRUE(LogCapture::instance().contains("AboutToSleep: cancelling async jobs"));
    EXPECT_EQ(mRequester->revocations(), 0);
}

TEST_F(TokenRefresh, ScopeUpdatesRefreshOnlyForNewWordsAndNeverBeforeSignIn)
{
    makeManager();
    // Counts successful updates across the whole test; the expected value goes 0, 1, 2 and then
    // stays at 2.
    int completions = 0;
    const auto completion = [&] { ++completions; };

    mManager->updateRequiredScopes("a b", "devices", completion);
    mScheduler->drain();
    // Without tokens the completion is not called at all, not even to report a failure.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(LogCapture::instance().contains("Don't update scopes because tokens are not available."));

    signedIn("devices");
    // The same words in another order and with repeats are nothing new, so the completion runs
    // without a refresh. The text itself is kept as given, as getScopes() shows.
    mManager->updateRequiredScopes("b a a", "devices devices", completion);
    mScheduler->drain();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(mRequester->pairRefreshes(), 0);
    EXPECT_EQ(mManager->getScopes(), "b a a");

    // One new word, "c", is enough for a refresh, and the completion follows its success.
    mManager->updateRequiredScopes("a b c", "devices", completion);
    mScheduler->drain();
    EXPECT_EQ(mRequester->pairRefreshes(), 1);
    EXPECT_EQ(completions, 2);

    mRequester->script({{.succeeds = false}});
    mManager->updateRequiredScopes("a b c", "devices photos", completion);
    mScheduler->drain();
    EXPECT_TRUE(LogCapture::instance().contains("New scopes required: photos"));
    EXPECT_TRUE(LogCapture::instance().contains("Failed to update scopes on the server"));
    // Still 2: after a failed refresh the completion is not called, so a caller cannot take its
    // silence for success.
    EXPECT_EQ(completions, 2);
}

// The required scopes grow during a refresh that was asked for with the older set.
TEST_F(TokenRefresh, AMissingScopeKeepsTheLoopUntilTheNeededScopesWereTried)
{
    makeManager();
    refreshTokensOnly();
    mManager->updateRequiredScopes("r", "a b c", {});
    // The first refresh starts with "a b c" required. While it is in flight "d" is added, but the
    // answer still grants the old three. The second answer lacks "d" as well.
    mRequester->script({{.cloudAppsScope = "a b c",
                         .during = [&] { mManager->updateRequiredScopes("r", "a b c d", {}); }},
                        {.cloudAppsScope = "a b c"}});

    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    mScheduler->drain();
    // The caller hears success because it got a usable pair; the missing scope is left to the
    // loop.
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{0});
    EXPECT_TRUE(LogCapture::instance().contains("Cloud apps scopes changed or need retry, we need to retry."));
    EXPECT_EQ(loopTimers(), 1u);

    // This retry is made with "d" already required. When it does not bring "d" either, the loop
    // ends, as otherwise it would ask for a scope the broker does not grant again and again.
    advance(std::chrono::minutes(5));
    EXPECT_EQ(mRequester->pairRefreshes(), 2);
    EXPECT_TRUE(LogCapture::instance().contains("Don't need to refresh. Have already tried needed scopes."));
    EXPECT_EQ(loopTimers(), 0u);
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{0});
}

// A guest token cannot be refreshed; its callers are answered rather than left queued.
TEST_F(TokenRefresh, AGuestTokenAnswersRefreshFailedWithoutARequest)
{
    makeManager();
    ASSERT_TRUE(mSupervisor->setCombinedToken(token("guest-access", "", "guest"), dovra::time::steadyNow()));
    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{1502});
    EXPECT_TRUE(LogCapture::instance().contains("Guest token is still valid, request not allowed by service"));

    // Nothing stays queued: once the loop passed its early phases a new caller is heard again.
    for (int phase = 0; phase < 3; ++phase) {
        advance(std::chrono::minutes(5));
    }
    // A refusal by the waiting loop would give 1516. Answering 1502 shows that the request was
    // taken up and turned down because of the guest token.
    mManager->attemptToRefreshAccessToken(mAnswers.callback(2));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(2), std::vector<int>{1502});
    EXPECT_EQ(mRequester->pairRefreshes(), 0);
}

// The two argument values differ in what they keep: after 2 the pair stays but refreshing stops,
// after 1 the tokens are dropped as well.
TEST_F(TokenRefresh, ARequiredReauthenticationDropsTheTokensAndStopsAskingTheBroker)
{
    makeManager();
    signedIn();
    mManager->onUserReauthenticationRequired(2);
    EXPECT_TRUE(mManager->hasValidTokens()) << "an unauthorised domain keeps the tokens";
    // Tokens are present and valid here, yet the request fails before it reaches the requester.
    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{1502});
    EXPECT_EQ(mRequester->pairRefreshes(), 0);

    mManager->onUserReauthenticationRequired(1);
    EXPECT_FALSE(mManager->hasValidTokens());
    EXPECT_FALSE(mSupervisor->hasRefreshToken(network::CloudApps));
}

// Tokens dropped while the broker is asked for new ones (a sign-out, a sign-in that ended): the
// refresh's answer is not kept, in memory or stored, and schedules no renewal, which would sign
// the user in again and keep asking the broker.
TEST_F(TokenRefresh, ARefreshAnsweredAfterItsTokensWereDroppedKeepsNothing)
{
    // Each way of dropping takes the manager as an argument because every round of the loop builds
    // a new one.
    const std::vector<std::pair<const char*, std::function<void(network::AuthenticationManager&)>>> drops = {
        {"sign-out", [](network::AuthenticationManager& manager) { manager.discardTokens(); }},
        {"tokens cleared", [](network::AuthenticationManager& manager) { manager.clearTokens(); }},
        {"sign-in ended", [](network::AuthenticationManager& manager) { manager.onUserReauthenticationRequired(1); }},
    };
    // The recorded answers pile up over the rounds, so a number per round keeps them apart.
    int caller = 0;
    for (const auto& [name, drop] : drops) {
        SCOPED_TRACE(name);
        ++caller;
        auto warehouse = std::make_shared<testing_support::FakeDataWarehouse>();
        mCore->setDataWarehouse(warehouse);
        makeManager();
        refreshTokensOnly();
        // Taken after the tokens are set, so a store made by setting them is not held against the
        // refresh.
        const int storesBefore = warehouse->refreshTokenStores();
        const auto renewals = [&] {
            size_t count = 0;
            for (const auto& timer : timers().timers()) {
                count += timer.file.find("AuthTokenSupervisor") != std::string::npos ? 1 : 0;
            }
            return count;
        };
        // The suffix makes the answer differ from the tokens held before; an unchanged pair is not
        // written again, and the storage check would then prove nothing. The drop is copied into
        // the step, which runs while the refresh is in flight.
        mRequester->script({{.rotatedSuffix = "-2", .during = [&, drop = drop] { drop(*mManager); }}});

        // The requester serves all rounds and keeps counting, hence the comparison with the count
        // before.
        const int refreshesBefore = mRequester->pairRefreshes();
        mManager->attemptToRefreshAccessToken(mAnswers.callback(caller));
        mScheduler->drain();
        EXPECT_EQ(mRequester->pairRefreshes(), refreshesBefore + 1);
        ASSERT_EQ(mAnswers.codesOf(caller).size(), 1u);
        // The exact failure code is left open; what counts is one answer that is not success.
        EXPECT_NE(mAnswers.codesOf(caller).front(), 0);
        EXPECT_FALSE(mManager->hasValidTokens());
        EXPECT_FALSE(mSupervisor->hasRefreshToken(network::CloudApps));
        EXPECT_FALSE(mSupervisor->hasRefreshToken(network::Kms));
        EXPECT_EQ(warehouse->refreshTokenStores(), storesBefore) << "the rotated pair was stored";
        EXPECT_EQ(renewals(), 0u);
        EXPECT_EQ(loopTimers(), 0u);

        // Repeats the fixture's teardown inside the loop, because the next round replaces the
        // tasks and the manager. After the last round the manager is null and the destructor skips
        // these steps.
        EXPECT_TRUE(mScheduler->drainUntil([this] { return mTasks->allDone(); }));
        mManager->shutdown();
        mManager.reset();
    }
}

} // namespace

// A broker that rotates refresh tokens takes only the newest pair: a refresh that brings new ones
// stores them for the next start, one that keeps the old ones writes nothing.
TEST_F(TokenRefresh, RotatedRefreshTokensAreStoredForTheNextStart)
{
    auto warehouse = std::make_shared<testing_support::FakeDataWarehouse>();
    mCore->setDataWarehouse(warehouse);
    makeManager();
    refreshTokensOnly();
    const int storesBefore = warehouse->refreshTokenStores();
    // The first answer returns the same refresh tokens, the second appends "-2" to both.
    mRequester->script({{}, {.rotatedSuffix = "-2"}});

    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(1), std::vector<int>{0});
    EXPECT_EQ(warehouse->refreshTokenStores(), storesBefore) << "the same tokens are not written again";

    mManager->attemptToRefreshAccessToken(mAnswers.callback(2));
    mScheduler->drain();
    EXPECT_EQ(mAnswers.codesOf(2), std::vector<int>{0});
    EXPECT_EQ(warehouse->refreshTokenStores(), storesBefore + 1);
    const auto [cloudApps, kms] = warehouse->getRefreshTokens();
    // The stored pair is the old text plus the suffix: "rt-cloud" and "-2" give "rt-cloud-2".
    EXPECT_EQ(*cloudApps.decrypt(), "rt-cloud-2");
    EXPECT_EQ(*kms.decrypt(), "rt-kms-2");
    // A refresh token lets its holder obtain new access tokens, so it must not turn up in the log.
    EXPECT_TRUE(LogCapture::instance().neverMentions("rt-cloud-2"));
}

// Going to sleep cancels the tasks that have not started, among them the one that answers the
// callers of a finished refresh: they still hear its outcome, once each.
TEST_F(TokenRefresh, CallersOfAFinishedRefreshAreAnsweredWhenSleepCancelsTheAnsweringTask)
{
    makeManager();
    refreshTokensOnly();
    mManager->attemptToRefreshAccessToken(mAnswers.callback(1));
    // Runs single tasks and stops right after the one that made the request, leaving the answering
    // task queued. The loop also ends when the queue is empty, and the assertion below then fails
    // instead of the test hanging.
    while (mRequester->pairRefreshes() == 0 && mScheduler->runOne()) {
    }
    ASSERT_EQ(mRequester->pairRefreshes(), 1);
    EXPECT_TRUE(mAnswers.heard().empty()) << "the answer waits for its own task";

    mManager->onPowerEvent(0);
    // Plain draining would not do: the continuation of a cancelled task passes through the
    // library's pool, so its work may reach the scheduler a little later.
    ASSERT_TRUE(mScheduler->drainUntil([&] { return !mAnswers.heard().empty(); }));
    // Gives a second, unwanted answer the chance to arrive before the list is compared.
    mScheduler->drain();
    EXPECT_EQ(mAnswers.heard(), (std::vector<std::pair<int, int>>{{1, 0}}));
}

// The token supervisor's timers on the manual timer manager, with injected wall and steady clocks.
// The real timer manager runs a due callback as a task on the pool; the manual one runs it on the
// thread that advances its clock.

#include "Services/Network/AuthTokenSupervisor.h"
#include "Utilities/Random.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include "testing/AssertionRecorder.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeDataWarehouse.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <tuple>
#include <vector>

namespace {

using network::oauth2::oauth2_token;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::FakeCoreFramework;
using testing_support::FakeTimerManager;
using testing_support::LogCapture;

// The wall time at which each test starts. It is a whole number of seconds, so an expiry worked
// out as kWallStartMs / 1000 + 3600 is exactly 1'700'003'600.
constexpr int64_t kWallStartMs = 1'700'000'000'000;

// Keeps the serverSide flag of each expiry report in arrival order, so one comparison checks both
// the count and the sides: {false, true} is one client expiry followed by one server expiry.
class ExpiryListener : public network::IAuthTokenSupervisorCallbacks {
public:
    void onTokensExpired(bool serverSide) override
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(serverSide);
    }
    // Hands back a copy made under the lock, so a test can compare it without holding mMutex.
    std::vector<bool> calls()
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }

private:
    std::mutex mMutex;
    std::vector<bool> mCalls; // guarded by mMutex
};

class RecordingWarehouse : public testing_support::FakeDataWarehouse {
public:
    // The completion callback is neither kept nor called; only the credentials are recorded.
    void storeCredentials(const std::vector<persistance::Credential>& credentials, CompletionCallback) override
    {
        // Appends across calls, so a test compares sizes before and after, or clears the vector
        // first.
        stored.insert(stored.end(), credentials.begin(), credentials.end());
    }
    void removeRefreshTokens() override { ++removals; }

    std::vector<persistance::Credential> stored;
    int removals = 0;
};

// Leaves expires_at unset, so a non-zero value read back later was worked out by the supervisor.
// An empty access string or an expiresIn of -1 makes the unusable tokens that the refusal tests
// need.
oauth2_token token(const std::string& access, int64_t expiresIn, const std::string& refresh = "refresh")
{
    oauth2_token made(access);
    made.set_expires_in(expiresIn);
    made.set_refresh_token(refresh);
    made.set_scope("devices offline");
    made.set_token_type("Bearer");
    return made;
}

// The two clocks move together when the test advances the timers.
class AuthTokenSupervisorTest : public ::testing::Test {
protected:
    // The member initialisers, the supervisor's included, have run before this body, so the timer
    // manager and warehouse are set on core after the supervisor received its handle to it.
    AuthTokenSupervisorTest()
    {
        LogCapture::instance().clear();
        dovra::time::steadyTimeSource.set([this] { return steadyNow(); });
        // Adds the same mElapsedMs as steadyNow(), so a steady fetch time ten seconds back matches
        // a wall time exactly 10'000 ms back.
        dovra::time::systemTimeSource.set([this] {
            std::lock_guard lock(mClockMutex);
            return kWallStartMs + mElapsedMs;
        });
        core->setTimerManager(timers);
        core->setDataWarehouse(warehouse);
        supervisor->registerCallback(listener);
    }
    // The injected sources capture this fixture and outlive it. They are reset in the body because
    // the clock members are declared after the supervisor and so are destroyed before it; a clock
    // read during its destruction would otherwise lock a dead mutex.
    ~AuthTokenSupervisorTest() override
    {
        dovra::time::steadyTimeSource.reset();
        dovra::time::systemTimeSource.reset();
    }

    dovra::time::steady_time_point steadyNow()
    {
        std::lock_guard lock(mClockMutex);
        return mSteadyStart + milliseconds(mElapsedMs);
    }

    // Moves the clocks first, then the timers, so a callback sees the time at the end of the step
    // and not its own due time: after advance(hours(2)), a one-hour timer's callback reads two
    // hours elapsed.
    void advance(milliseconds step)
    {
        {
            // Held only for the addition. Callbacks run on this thread inside timers->advance and
            // may read the clocks, which would lock this non-recursive mutex a second time.
            std::lock_guard lock(mClockMutex);
            mElapsedMs += step.count();
        }
        timers->advance(step);
    }

    // The pending timers' delays, server timer first when both were made by one call.
    std::vector<int64_t> delays()
    {
        std::vector<int64_t> out;
        for (const auto& timer : timers->timers()) {
            out.push_back(timer.delayMs);
        }
        return out;
    }

    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<FakeTimerManager> timers = std::make_shared<FakeTimerManager>();
    std::shared_ptr<RecordingWarehouse> warehouse = std::make_shared<RecordingWarehouse>();
    std::shared_ptr<ExpiryListener> listener = std::make_shared<ExpiryListener>();
    // Its initialiser uses core, so it must stay declared below it; members are initialised in
    // declaration order.
    std::shared_ptr<network::AuthTokenSupervisor> supervisor = std::make_shared<network::AuthTokenSupervisor>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)));

private:
    std::mutex mClockMutex;
    // Read once from the real clock; after that, steady time moves only through advance().
    const dovra::time::steady_time_point mSteadyStart = std::chrono::steady_clock::now();
    int64_t mElapsedMs = 0; // guarded by mClockMutex
};

TEST_F(AuthTokenSupervisorTest, APairFetchedNowExpiresOnTheServerAfterItsLifetimeAndOnTheClientBefore)
{
    std::vector<std::tuple<int32_t, int32_t, bool>> draws;
    // Returns the lower bound in place of a random draw, which fixes the client delay at 60
    // percent of the lifetime: 3'600'000 ms gives 2'160'000 ms. The arguments are recorded so the
    // requested range can be checked too.
    dovra::Generator::source.set([&](int32_t minimum, int32_t maximum, bool flip) {
        draws.emplace_back(minimum, maximum, flip);
        return minimum;
    });

    EXPECT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("cloud-secret", 3600), token("kms-secret", 3600),
                                                     steadyNow(), false));
    // The source refers to the local draws, so it is put back before the first ASSERT that could
    // leave the test early.
    dovra::Generator::source.reset();

    const auto pending = timers->timers();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].delayMs, 3'600'000);
    EXPECT_EQ(pending[0].function, "scheduleCloudAppsAndKmsServerTimeout");
    EXPECT_EQ(pending[1].delayMs, 2'160'000);
    EXPECT_EQ(pending[1].function, "scheduleCloudAppsAndKmsClientTimeout");
    // One draw serves the whole pair, and its bounds are 60 and 75 percent of 3'600'000 ms.
    EXPECT_EQ(draws, (std::vector<std::tuple<int32_t, int32_t, bool>>{{2'160'000, 2'700'000, false}}));
    EXPECT_TRUE(LogCapture::instance().contains("Auth tokens refreshed. Expires in [3600 secs].", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("Server auth token TTL expires in [3600000ms].", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("Client auth token expires in [2160000ms].", "Debug"));
    EXPECT_EQ(supervisor->getToken(network::CloudApps).expires_at(), kWallStartMs / 1000 + 3600);
    EXPECT_FALSE(supervisor->isTokenExpired(network::Kms));
    EXPECT_TRUE(supervisor->hasValidToken(network::CloudApps));

    // Reaching the delay exactly is enough to fire. The client expiry only tells the listener; the
    // access tokens stay readable until the server expiry.
    advance(milliseconds(2'160'000));
    EXPECT_EQ(listener->calls(), std::vector<bool>{false});
    EXPECT_TRUE(LogCapture::instance().contains("Client Auth tokens have expired.", "Debug"));
    EXPECT_EQ(StringUtils::wideToUtf8(*supervisor->getAccessToken(network::Kms).decrypt()), "kms-secret");

    // The remaining 1'440'000 ms bring the total to exactly the server lifetime.
    advance(milliseconds(3'600'000 - 2'160'000));
    EXPECT_EQ(listener->calls(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(
        LogCapture::instance().contains("Server Auth tokens have expired. Clearing access tokens", "Debug"));
    EXPECT_TRUE(supervisor->getAccessToken(network::CloudApps).empty());
    EXPECT_TRUE(supervisor->getAccessToken(network::Kms).empty());
    EXPECT_TRUE(supervisor->hasRefreshToken(network::CloudApps)) << "only the access tokens go";
    EXPECT_TRUE(supervisor->isTokenExpired(network::CloudApps));
    EXPECT_TRUE(LogCapture::instance().neverMentions("cloud-secret"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("kms-secret"));
}

// Uses the real generator, so each lifetime is tried twenty times and the result is checked
// against the range and not against one value. Each round replaces the timers of the round before,
// which is why two are pending every time.
TEST_F(AuthTokenSupervisorTest, TheClientTimerFallsBetweenSixtyAndSeventyFivePercentOfTheLifetime)
{
    // 90 days: more milliseconds than a 32-bit draw holds.
    for (const int64_t lifetime : {int64_t(3600), int64_t(90) * 24 * 3600}) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("c", lifetime), token("k", lifetime),
                                                             steadyNow(), false));
            const auto pending = delays();
            ASSERT_EQ(pending.size(), 2u);
            EXPECT_EQ(pending[0], lifetime * 1000);
            // The lifetime is in seconds, so multiplying by 600 gives 60 percent of it in
            // milliseconds. For 90 days, 7'776'000 s, the client delay lies between 4'665'600'000
            // and 5'832'000'000 ms, above the 32-bit maximum of 2'147'483'647.
            EXPECT_GE(pending[1], lifetime * 600) << lifetime;
            EXPECT_LE(pending[1], lifetime * 750) << lifetime;
        }
    }
}

// Flattens a token into a comparable tuple, so a change in any of these six fields shows up in a
// single equality check.
std::tuple<std::string, std::string, std::string, std::string, int64_t, int64_t> fieldsOf(const oauth2_token& token)
{
    return {token.access_token(), token.refresh_token(), token.token_type(), token.scope(), token.expires_in(),
            token.expires_at()};
}

// A pair is judged before anything of it is kept: one without time left or without an access
// token leaves the pair held, its persisted copy and its timers as they were.
TEST_F(AuthTokenSupervisorTest, ARefusedPairLeavesTheHeldPairItsCopyAndItsTimersAlone)
{
    testing_support::AssertionRecorder assertions;
    // Persists the held pair, so the warehouse has a baseline that a refused pair could visibly
    // add to.
    ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("c-held", 3600, "rt-c"), token("k-held", 1800, "rt-k"),
                                                     steadyNow(), true));
    // Reads both tokens from the supervisor again on each call, so heldBefore is a snapshot and
    // later calls show the current state.
    const auto held = [&] {
        return std::pair{fieldsOf(supervisor->getToken(network::CloudApps)),
                         fieldsOf(supervisor->getToken(network::Kms))};
    };
    const auto heldBefore = held();
    const std::vector<int64_t> timersBefore = delays();
    const size_t persistedBefore = warehouse->stored.size();

    struct Case {
        const char* name;
        oauth2_token cloudApps;
        oauth2_token kms;
        seconds fetchedAgo;
        const char* log;
    };
    // The first case has 3600 - 3700 = -100 seconds left. The second and third spoil only one
    // token of the pair, which is enough to refuse both.
    const std::vector<Case> cases = {
        {"fetched longer ago than its lifetime", token("c", 3600), token("k", 3600), seconds(3700),
         "Failed to set token timeouts. Keeping the tokens held."},
        {"no lifetime", token("c", -1), token("k", 3600), seconds(0),
         "Failed to set token timeouts. Keeping the tokens held."},
        {"no Kms access token", token("c", 3600), token("", 3600), seconds(0),
         "Cloud apps or kms access token is empty."},
        {"no access token at all", token("", 3600), token("", 3600), seconds(0),
         "Cloud apps or kms access token is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        // Asks for persisting, so the unchanged stored count shows that the refusal comes before
        // the write.
        EXPECT_FALSE(supervisor->setCloudAppsAndKmsTokens(c.cloudApps, c.kms, steadyNow() - c.fetchedAgo, true));
        EXPECT_TRUE(LogCapture::instance().contains(c.log)) << c.log;
        EXPECT_EQ(held(), heldBefore);
        EXPECT_EQ(delays(), timersBefore);
        EXPECT_EQ(warehouse->stored.size(), persistedBefore);
    }
    EXPECT_TRUE(listener->calls().empty()) << "the pair held is still good";
}

// With nothing usable held, a pair without an access token tells the owner at once that it has
// no tokens, so that it refreshes with the refresh tokens it holds.
TEST_F(AuthTokenSupervisorTest, APairWithoutAnAccessTokenIsReportedExpiredWhenNothingUsableIsHeld)
{
    // Seeds refresh tokens only. storeToken starts no timers, so the empty timer list checked
    // below also covers these two calls.
    supervisor->storeToken(network::CloudApps, token("", -1, "rt-c"));
    supervisor->storeToken(network::Kms, token("", -1, "rt-k"));
    EXPECT_FALSE(supervisor->setCloudAppsAndKmsTokens(token("c", 3600), token("", 3600), steadyNow(), false));

    // The report arrives during the call itself, with no clock advance, and carries the same flag
    // as a server expiry.
    EXPECT_EQ(listener->calls(), std::vector<bool>{true});
    EXPECT_TRUE(LogCapture::instance().contains("Cloud apps or kms access token is empty.", "Debug"));
    EXPECT_TRUE(timers->timers().empty());
    EXPECT_EQ(supervisor->getToken(network::CloudApps).access_token(), "");
    // Still the seeded refresh token; the refused pair carried "refresh" and did not overwrite it.
    EXPECT_EQ(supervisor->getToken(network::Kms).refresh_token(), "rt-k");
}

TEST_F(AuthTokenSupervisorTest, ThePairIsScheduledOnTheShorterLifetime)
{
    ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("c", 3600), token("k", 1800), steadyNow(), false));
    // Kms has the shorter lifetime, 1800 s against 3600 s, so it sets the server timer for both
    // tokens.
    EXPECT_EQ(delays().at(0), 1'800'000);
    EXPECT_TRUE(LogCapture::instance().contains("Auth tokens refreshed. Expires in [1800 secs].", "Debug"));
}

TEST_F(AuthTokenSupervisorTest, AStoredPairReplacesTheTimersOfTheFirst)
{
    ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("c1", 600), token("k1", 600), steadyNow(), false));
    ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("c2", 3600), token("k2", 3600), steadyNow(), false));

    EXPECT_EQ(delays().size(), 2u);
    // Past both timers of the first pair, due by 450 s and at 600 s, but short of the second
    // pair's earliest client expiry at 2160 s.
    advance(seconds(601));
    EXPECT_TRUE(listener->calls().empty()) << "the first pair's timers were cancelled";
    EXPECT_EQ(supervisor->getToken(network::Kms).access_token(), "k2");
    // Brings the total to 3601 s, so both timers of the second pair fire within one step, in order
    // of their due times.
    advance(seconds(3000));
    EXPECT_EQ(listener->calls(), (std::vector<bool>{false, true}));
}

TEST_F(AuthTokenSupervisorTest, SharePointExpiryEmptiesBothEcmAccessTokensWithoutTellingListeners)
{
    ASSERT_TRUE(supervisor->setEcmTokens(token("ms", 3600, "ms-refresh"), token("sp", 1200, "sp-refresh"), steadyNow()));
    EXPECT_EQ(delays().at(0), 1'200'000) << "the shorter of the two";
    EXPECT_TRUE(LogCapture::instance().contains("MsEcm Auth token refreshed. Expires in [1200 secs].", "Debug"));
    // Replaces SharePoint alone with a 600 s token. The earlier pair's client timer could not fire
    // before 720 s, so what happens at 600 s comes from this call.
    ASSERT_TRUE(supervisor->setTokenAndSchedule(network::SharePoint, token("sp2", 600, "sp-refresh"), steadyNow()));

    advance(seconds(600));

    EXPECT_TRUE(LogCapture::instance().contains("SharePoint Client Auth tokens have expired.", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("SharePoint Server Auth tokens have expired.", "Debug"));
    // MsEcm loses its access token as well, although its own lifetime was 3600 s; the two go
    // together, and both keep their refresh tokens.
    EXPECT_TRUE(supervisor->getAccessToken(network::MsEcm).empty());
    EXPECT_TRUE(supervisor->getAccessToken(network::SharePoint).empty());
    EXPECT_TRUE(supervisor->hasRefreshToken(network::MsEcm));
    EXPECT_TRUE(supervisor->hasRefreshToken(network::SharePoint));
    EXPECT_TRUE(listener->calls().empty());
}

TEST_F(AuthTokenSupervisorTest, OtherTypesReportNothingAndRecordNoExpiry)
{
    EXPECT_FALSE(supervisor->setTokenAndSchedule(network::BoxEcm, token("", 3600), steadyNow()));
    EXPECT_TRUE(LogCapture::instance().contains("BoxEcm access token is empty.", "Debug"));

    ASSERT_TRUE(supervisor->setTokenAndSchedule(network::GoogleEcm, token("g", 3600), steadyNow()));
    // True straight after a successful store, while the token is still held and its timers are
    // pending, because expires_at stays 0 for this type.
    EXPECT_TRUE(supervisor->isTokenExpired(network::GoogleEcm)) << "a type that records no expiry counts as expired";
    EXPECT_EQ(supervisor->getToken(network::GoogleEcm).expires_at(), 0);
    EXPECT_EQ(supervisor->getScope(network::GoogleEcm), "devices offline");

    testing_support::AssertionRecorder assertions;
    // A 60 s lifetime fetched an hour ago ran out 3540 s earlier, so the token is refused and
    // nothing is stored.
    EXPECT_FALSE(supervisor->setTokenAndSchedule(network::PersonalInsights, token("p", 60), steadyNow() - hours(1)));
    EXPECT_TRUE(LogCapture::instance().contains(
        "Failed to set PersonalInsights token timeouts. Keeping the token held.", "Error"));
    EXPECT_TRUE(supervisor->getAccessToken(network::PersonalInsights).empty());

    // Passes the 3600 s lifetime. The GoogleEcm access token is emptied by its own timer, and the
    // listener hears nothing.
    advance(hours(2));
    EXPECT_TRUE(supervisor->getAccessToken(network::GoogleEcm).empty());
    EXPECT_TRUE(listener->calls().empty());
}

TEST_F(AuthTokenSupervisorTest, StoringOneTokenAfterACombinedOneEndsTheCombination)
{
    // One token fills both the CloudApps and the Kms slot and gets its expiry time, but no timer
    // is started.
    supervisor->storeCombinedToken(token("both", 3600));
    EXPECT_TRUE(supervisor->isCombinedToken());
    EXPECT_EQ(supervisor->getToken(network::CloudApps).access_token(), "both");
    EXPECT_EQ(supervisor->getToken(network::Kms).expires_at(), kWallStartMs / 1000 + 3600);
    EXPECT_TRUE(timers->timers().empty());

    supervisor->storeToken(network::CloudApps, token("own", 3600));
    EXPECT_FALSE(supervisor->isCombinedToken());

    // Unlike storeCombinedToken, this one schedules: 1200 s becomes a 1'200'000 ms server timer.
    ASSERT_TRUE(supervisor->setCombinedToken(token("both", 1200), steadyNow()));
    EXPECT_TRUE(supervisor->isCombinedToken());
    EXPECT_EQ(delays().at(0), 1'200'000);
}

TEST_F(AuthTokenSupervisorTest, ClearingAndCancellingKeepWhatTheySay)
{
    ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("c", 3600), token("k", 3600), steadyNow(), false));
    ASSERT_TRUE(supervisor->setTokenAndSchedule(network::Bitmoji, token("b", 3600), steadyNow()));

    // Cancelling touches only the timers; the tokens stay held.
    supervisor->cancelAllTimers();
    EXPECT_TRUE(timers->timers().empty());
    EXPECT_EQ(supervisor->getToken(network::Bitmoji).access_token(), "b");

    // Both sets are stored again because the cancellation left no timers to tell apart.
    ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("c", 3600), token("k", 3600), steadyNow(), false));
    ASSERT_TRUE(supervisor->setTokenAndSchedule(network::Bitmoji, token("b", 3600), steadyNow()));
    // Drops the pair's access and refresh tokens together with its two timers, and leaves the
    // other types alone.
    supervisor->clearCloudAppsAndKmsTokens();
    EXPECT_FALSE(supervisor->hasRefreshToken(network::CloudApps));
    EXPECT_TRUE(supervisor->getAccessToken(network::Kms).empty());
    EXPECT_EQ(delays().size(), 2u) << "only the Bitmoji timers are left";
    advance(hours(2));
    EXPECT_TRUE(listener->calls().empty()) << "a cleared pair reports no expiry";
    // Clearing the pair leaves the persisted refresh tokens in place; only clearAllStoredTokens
    // asks the warehouse to remove them.
    EXPECT_EQ(warehouse->removals, 0);
    supervisor->clearAllStoredTokens();
    EXPECT_EQ(warehouse->removals, 1);
}

TEST_F(AuthTokenSupervisorTest, ATypeOutsideTheStoredOnesIsAnsweredEmpty)
{
    const auto outside = static_cast<network::TokenType>(42);
    // Storing under a type with no slot is ignored, and reading it back gives an empty token that
    // counts as expired.
    supervisor->storeToken(outside, token("x", 3600));
    EXPECT_FALSE(supervisor->setTokenAndSchedule(network::Unknown, token("x", 3600), steadyNow()));
    EXPECT_EQ(supervisor->getToken(outside).access_token(), "");
    EXPECT_TRUE(supervisor->isTokenExpired(outside));
    EXPECT_FALSE(supervisor->hasValidToken(network::Unknown));
    EXPECT_TRUE(timers->timers().empty());
}

TEST_F(AuthTokenSupervisorTest, TimersOfAGoneSupervisorDoNothing)
{
    ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("c", 3600), token("k", 3600), steadyNow(), false));
    ASSERT_TRUE(supervisor->setTokenAndSchedule(network::MsEcm, token("m", 3600), steadyNow()));
    std::weak_ptr<network::AuthTokenSupervisor> weak = supervisor;
    // Drops the fixture's reference. The weak pointer then shows that neither the four pending
    // timers nor the registered listener keep the supervisor alive.
    supervisor.reset();
    EXPECT_TRUE(weak.expired());
    advance(hours(2));
    EXPECT_TRUE(listener->calls().empty());
    // Zero fired means the timers were cancelled on destruction, not that their callbacks ran and
    // found nothing to do.
    EXPECT_EQ(timers->firedCount(), 0u) << "the handles went with the supervisor";
}

TEST_F(AuthTokenSupervisorTest, PersistingWritesBothAccessTokensWithTheirFetchTime)
{
    // Fetched ten seconds before it is stored, so the fetch time and the storing time can be told
    // apart in the metadata.
    const auto fetched = steadyNow() - seconds(10);
    ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("cloud-secret", 3600), token("kms-secret", 1800),
                                                     fetched, true));

    ASSERT_EQ(warehouse->stored.size(), 2u);
    const auto& cloud = warehouse->stored[0];
    EXPECT_EQ(cloud.type, "CloudAccessToken");
    EXPECT_EQ(warehouse->stored[1].type, "KmsAccessToken");
    EXPECT_EQ(StringUtils::wideToUtf8(*cloud.value.decrypt()), "cloud-secret");
    // The steady fetch time is written as wall time, 1'699'999'990'000 ms, while expires_at counts
    // the full 3600 s from the moment of storing.
    EXPECT_EQ(cloud.metadata, (std::map<std::string, std::string>{
                                  {"scope", "devices offline"},
                                  {"token_type", "Bearer"},
                                  {"expires_in_seconds", "3600"},
                                  {"expires_at_seconds", std::to_string(kWallStartMs / 1000 + 3600)},
                                  {"time_fetched_in_milliseconds", std::to_string(kWallStartMs - 10'000)},
                              }));
    // Each credential keeps its own lifetime, although the pair's timers run on the shorter one.
    EXPECT_EQ(warehouse->stored[1].metadata.at("expires_in_seconds"), "1800");

    warehouse->stored.clear();
    // With the last argument false the pair is accepted and scheduled, but nothing reaches the
    // warehouse.
    ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("c", 3600), token("k", 3600), steadyNow(), false));
    EXPECT_TRUE(warehouse->stored.empty());
}

} // namespace

// Sign-in and sign-out through the login manager of a started core whose store, network hub and
// timers are fakes.

#include "CoreTestSupport.h"

#include "Services/CoreFramework/ILoginManager.h"
#include "Services/CoreFramework/LoginManager.h"

#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using testing_support::LogCapture;

namespace {

// Drives the login manager through its interface and checks what it asks of the fakes: the journal
// gives the order of store and network steps, logins() the network logins that were sent, and the
// callbacks the answers. A network login stays open until a test calls completeLogin with its
// index and a result, where 0 means success, and delayed steps run when a test advances the fake
// timers. That lets a test place an undo, a sign-out or a shutdown at an exact point in between.
// UndoLoginTest adds helpers for logins that are taken back, LoginQuit builds on it for the
// program's end, and the two table classes run one body over many rows.
class LoginManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        ASSERT_TRUE(core->start("/data/folder"));
        login = core->getLoginManager().lock();
        // The start writes entries of its own; without them a test can compare the whole journal
        // with just the steps it caused.
        core->journal->clear();
    }

    // True as soon as a login was sent to the network, whether or not it has been completed.
    bool networkLoginStarted() { return !core->network->logins().empty(); }

    // Each test gets a new core. A test that needs several, such as the one looping over late
    // answers, assigns another and calls SetUp again.
    std::shared_ptr<TestCore> core = std::make_shared<TestCore>();
    // Shares ownership of the manager, so a test that wants it gone has to reset this as well as
    // the core.
    std::shared_ptr<ILoginManager> login;
};

// The two arguments of the cached login's callback. A true loggedIn says that the cached user can
// be taken up; isLoggedIn() stays false until the network login has ended.
struct CachedAnswer {
    bool loggedIn = false;
    bool hasData = false;
};

} // namespace

// Login with the previous user --------------------------------------------------------------------

struct CachedLoginCase {
    // Becomes the end of the generated test name, so it has to be unique among the rows and hold
    // nothing but letters, digits or underscores.
    const char* name;
    std::string previousUser;
    bool tokenStored;
    // Empty leaves the setting unset, which is a different case from a text that does not count as
    // true.
    std::string guestIssuer;
    bool storeOpens;
    bool storeHasData;
    // Expected:
    CachedAnswer answer;
    // No value means that no network login may be sent and the hub's components must not be
    // started.
    std::optional<network::LoginMethod> networkLogin;
    // The sign-in window recorded the sign-in as completed ("is-signed-in").
    bool completedSignIn = true;
};

class CachedLoginTable : public LoginManagerTest, public ::testing::WithParamInterface<CachedLoginCase> {};

TEST_P(CachedLoginTable, AnswersOnceAndSignsInOnlyWithAToken)
{
    const CachedLoginCase& c = GetParam();
    core->warehouse->previousUser = c.previousUser;
    core->warehouse->refreshTokensStored = c.tokenStored;
    core->warehouse->userStoreOpens = c.storeOpens;
    core->warehouse->userStoreHasData = c.storeHasData;
    if (!c.guestIssuer.empty()) {
        core->setFeatureSettingLocal("guestIssuerKey", c.guestIssuer, false, {});
    }
    if (c.completedSignIn) {
        core->setFeatureSettingLocal("is-signed-in", "true", false, {});
    }
    std::vector<CachedAnswer> answers;
    bool networkAskedBeforeAnswer = false;

    login->attemptToLoginWithCachedUser(
        [&](bool loggedIn, bool hasData) {
            answers.push_back({loggedIn, hasData});
            // Sampled inside the callback, because afterwards one could no longer tell which came
            // first. It stays false only if the answer precedes both the hub's start and the
            // login.
            networkAskedBeforeAnswer = networkLoginStarted() || core->network->callCount("initComponent") > 0;
        },
        false);

    // No timer has been advanced, so the single answer has to arrive before the call returns.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].loggedIn, c.answer.loggedIn);
    EXPECT_EQ(answers[0].hasData, c.answer.hasData);
    EXPECT_FALSE(networkAskedBeforeAnswer);
    const auto logins = core->network->logins();
    if (c.networkLogin) {
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].method, *c.networkLogin);
        // The cached login hands over no credential, not even when a refresh token is stored.
        EXPECT_EQ(logins[0].credential, "");
        EXPECT_EQ(core->network->callCount("initComponent"), 1u);
        if (!c.previousUser.empty()) {
            // The stored previous user already is a store name and is opened as it stands ("init
            // 4711"), while an e-mail address first goes through userStoreName.
            EXPECT_EQ(core->journal->count("init " + c.previousUser), 1u);
        }
    } else {
        EXPECT_TRUE(logins.empty());
        EXPECT_EQ(core->network->callCount("initComponent"), 0u);
    }
    // Even a cached login that was answered with true is not signed in yet, as the network login
    // is still open.
    EXPECT_FALSE(login->isLoggedIn());
    // Tokens of a sign-in that never completed go; no other case touches them.
    const bool halfSignIn = c.tokenStored && !c.completedSignIn && c.storeOpens && !c.previousUser.empty();
    EXPECT_EQ(core->journal->count("removeRefreshTokens"), halfSignIn ? 1u : 0u);
    EXPECT_EQ(core->journal->count("clearPreviousUser"), halfSignIn ? 1u : 0u);
}

// A guest issuer of "TRUE" signs in without a token, so case does not matter, but "yes" does not
// count. The answer's hasData follows the store only when the user is taken up: "TokenFound" gives
// true and "TokenFoundEmptyStore" false, while "NoToken" gives false although its store holds
// data.
INSTANTIATE_TEST_SUITE_P(
    Cases, CachedLoginTable,
    ::testing::Values(
        CachedLoginCase{"NoPreviousUser", "", true, "", true, true, {false, false}, std::nullopt},
        CachedLoginCase{"NoToken", "4711", false, "", true, true, {false, false}, std::nullopt},
        CachedLoginCase{"GuestIssuerInAnyCase", "4711", false, "TRUE", true, false, {true, false},
                        network::LoginMethod::GuestIssuer},
        CachedLoginCase{"GuestIssuerOtherText", "4711", false, "yes", true, false, {false, false}, std::nullopt},
        CachedLoginCase{"StoreDoesNotOpen", "4711", true, "", false, false, {false, false}, std::nullopt},
        CachedLoginCase{"TokenFound", "4711", true, "", true, true, {true, true}, network::LoginMethod::RefreshToken},
        CachedLoginCase{"TokenFoundEmptyStore", "4711", true, "", true, false, {true, false},
                        network::LoginMethod::RefreshToken},
        // The program ended within a sign-in, after the login and before the account was read.
        CachedLoginCase{"TokenWithoutACompletedSignIn", "4711", true, "", true, true, {false, false}, std::nullopt,
                        false}),
    [](const ::testing::TestParamInfo<CachedLoginCase>& info) { return std::string(info.param.name); });

TEST_F(LoginManagerTest, TheCachedUserIsSignedInWhateverTheNetworkAnswers)
{
    core->setFeatureSettingLocal("is-signed-in", "true", false, {});
    core->warehouse->previousUser = "4711";
    core->warehouse->refreshTokensStored = true;
    login->attemptToLoginWithCachedUser([](bool, bool) {}, false);
    ASSERT_EQ(core->network->logins().size(), 1u);
    EXPECT_FALSE(login->isLoggedIn());

    // A nonzero result still signs the cached user in, unlike the authorization code login, which
    // stays signed out on such a code.
    core->network->completeLogin(0, 401);

    EXPECT_TRUE(login->isLoggedIn());
    EXPECT_EQ(core->journal->count("setPreviousUser"), 1u);
    EXPECT_EQ(core->journal->count("shared last-session-user-type=user"), 1u);
    // For a cached user the network's refusal is not even logged as a failed login.
    EXPECT_EQ(LogCapture::instance().count("Failed to login based on login method"), 0u);
}

TEST_F(LoginManagerTest, AStoreThatDoesNotOpenIsLoggedAndAnswered)
{
    core->warehouse->previousUser = "4711";
    core->warehouse->userStoreOpens = false;
    int answers = 0;
    login->attemptToLoginWithCachedUser([&](bool, bool) { ++answers; }, false);
    EXPECT_EQ(answers, 1);
    // The text is matched as written: the cached login says "initialize", while the logins with a
    // code or token say "initialise".
    EXPECT_EQ(LogCapture::instance().count("[Onboarding] Failed to initialize data warehouse.", "Error"), 1u);
}

TEST_F(LoginManagerTest, AMissingCallbackIsReportedAndTheLoginGoesOn)
{
    core->setFeatureSettingLocal("is-signed-in", "true", false, {});
    core->warehouse->previousUser = "4711";
    core->warehouse->refreshTokensStored = true;
    // An empty callback is reported in the log and skipped. The login itself must not depend on
    // somebody listening.
    login->attemptToLoginWithCachedUser({}, false);
    EXPECT_EQ(LogCapture::instance().count("Assertion failed: func != nullptr", "Error"), 1u);
    EXPECT_EQ(core->network->logins().size(), 1u);
}

// Login with a method ---------------------------------------------------------------------------------

TEST_F(LoginManagerTest, AnAuthorizationCodeLoginOpensTheUsersStoreBeforeTheNetworkIsAsked)
{
    std::vector<int> results;
    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code-1"), "ana@example.com",
                                      [&](int result) { results.push_back(result); });

    // The user's store is opened first, then its old refresh tokens are removed, and only then is
    // the network asked. A later removal could take away tokens that the new login had brought.
    const std::vector<std::string> expected = {
        "init " + LoginManager::userStoreName("ana@example.com"),
        "removeRefreshTokens",
        "network initComponent",
        "network login",
    };
    EXPECT_EQ(core->journal->entries(), expected);
    EXPECT_EQ(core->getFeatureSetting("user-email", {}), "ana@example.com");
    // The fake store reports no data here, which is what makes this the user's initial login.
    EXPECT_TRUE(login->isInitialLogin());
    ASSERT_EQ(core->network->logins().size(), 1u);
    EXPECT_EQ(core->network->logins()[0].method, network::LoginMethod::AuthorizationCode);
    EXPECT_EQ(core->network->logins()[0].credential, "code-1");
    // The network login is still open, so the caller has heard nothing; the answer comes with
    // completeLogin below.
    EXPECT_TRUE(results.empty());

    core->network->completeLogin(0, 0);

    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_TRUE(login->isLoggedIn());
    EXPECT_EQ(core->journal->count("setPreviousUser"), 1u);
}

TEST_F(LoginManagerTest, AFailedNetworkLoginPassesItsCodeOnAndStaysSignedOut)
{
    std::vector<int> results;
    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code-1"), "ana@example.com",
                                      [&](int result) { results.push_back(result); });
    // Any nonzero result is a failure. 17 is unlike the codes used elsewhere, so seeing it again
    // in the callback shows that it was passed on unchanged.
    core->network->completeLogin(0, 17);

    EXPECT_EQ(results, std::vector<int>{17});
    EXPECT_FALSE(login->isLoggedIn());
    EXPECT_EQ(core->journal->count("setPreviousUser"), 0u);
    // The 1 at the end of the message is the login method as a number and not the result, which
    // was 17.
    EXPECT_EQ(LogCapture::instance().count("[Onboarding] Failed to login based on login method: 1", "Error"), 1u);
}

TEST_F(LoginManagerTest, AUserWhoseStoreHeldDataIsNotAnInitialLogin)
{
    core->warehouse->userStoreHasData = true;
    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code-1"), "ana@example.com", [](int) {});
    EXPECT_FALSE(login->isInitialLogin());
    // A store that held data also has its actors fetched. With an empty store this step is absent,
    // as the exact journal of the authorization code test shows.
    EXPECT_EQ(core->journal->count("fetchActorsAsync"), 1u);
}

// The sign-in window waits for the answer: a store that does not open fails the login.
TEST_F(LoginManagerTest, LoginsThatCannotOpenTheStoreAskNoNetworkAndAnswerFailed)
{
    core->warehouse->userStoreOpens = false;
    std::vector<int> answers;
    // One callback serves all three logins, so the vector shows both how many were answered and
    // with what.
    const auto count = [&](int code) { answers.push_back(code); };

    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code"), "ana@example.com", count);
    login->loginWithRefreshToken(dovra::encrypted_std_string("token"), "ana@example.com", count);
    login->loginWithAccessToken(dovra::encrypted_std_string("token"), "user-1", 0, count);

    // The answers are there without any completeLogin or timer, so a failed store is reported
    // before each call returns.
    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(core->network->logins().empty());
    EXPECT_EQ(LogCapture::instance().count("[Onboarding] Failed to initialise data warehouse.", "Error"), 3u);
}

TEST_F(LoginManagerTest, RefreshAndAccessTokenLoginsUseTheirMethods)
{
    login->loginWithRefreshToken(dovra::encrypted_std_string("refresh"), "ana@example.com", [](int) {});
    // The first login was not completed, so nobody is signed in yet and this second one is not
    // refused.
    login->loginWithAccessToken(dovra::encrypted_std_string("access"), "user-1", 0, [](int) {});

    const auto logins = core->network->logins();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].method, network::LoginMethod::RefreshToken);
    EXPECT_EQ(logins[0].credential, "refresh");
    EXPECT_EQ(logins[1].method, network::LoginMethod::AccessToken);
    // The access token login names its store by the hash of the user identifier, just as the other
    // logins do with the e-mail address.
    EXPECT_EQ(core->journal->count("init " + LoginManager::userStoreName("user-1")), 1u);
    // Only the refresh-token login starts the hub's components and records the e-mail address.
    EXPECT_EQ(core->network->callCount("initComponent"), 1u);
}

TEST_F(LoginManagerTest, ALoginWhileSignedInTouchesNothingAndAnswersFailed)
{
    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code-1"), "ana@example.com", [](int) {});
    core->network->completeLogin(0, 0);
    ASSERT_TRUE(login->isLoggedIn());
    // Emptied after the real sign-in, so that a single step by one of the refused logins would
    // show up below.
    core->journal->clear();
    std::vector<int> answers;
    const auto count = [&](int code) { answers.push_back(code); };

    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code-2"), "bo@example.com", count);
    login->loginWithRefreshToken(dovra::encrypted_std_string("token"), "bo@example.com", count);
    login->loginWithAccessToken(dovra::encrypted_std_string("token"), "bo", 0, count);

    EXPECT_EQ(answers, (std::vector<int>{1, 1, 1}));
    EXPECT_TRUE(core->journal->entries().empty());
    // The one login left is the first; none of the three refused ones was sent.
    EXPECT_EQ(core->network->logins().size(), 1u);
}

TEST_F(LoginManagerTest, UserStoreNamesAreTheUnsignedDecimalHash)
{
    // h = h * 31 + b: "a" is 97, "ab" is 97 * 31 + 98.
    EXPECT_EQ(LoginManager::userStoreName("a"), "97");
    // 97 * 31 is 3007, and adding 98 gives 3105.
    EXPECT_EQ(LoginManager::userStoreName("ab"), "3105");
    // With no bytes to add, the hash keeps its starting value of 0.
    EXPECT_EQ(LoginManager::userStoreName(""), "0");
    // A longer text can make the hash wrap round. Printed as a signed number it could then begin
    // with a minus sign, which an unsigned one cannot.
    EXPECT_EQ(LoginManager::userStoreName("ana@example.com").find('-'), std::string::npos);
}

TEST_F(LoginManagerTest, ACompletionAfterTheManagerIsGoneDoesNothing)
{
    int answers = 0;
    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code-1"), "ana@example.com",
                                      [&](int) { ++answers; });
    // Keeps the fake hub alive past the core, so that it can still deliver its late answer.
    auto network = core->network;
    // The core and the fixture each own the manager, so both references have to go before the
    // completion finds it gone.
    core.reset();
    login.reset();

    network->completeLogin(0, 0);

    EXPECT_EQ(answers, 0);
}

// Undoing the login of a sign-in that was left ---------------------------------------------------------

class UndoLoginTest : public LoginManagerTest {
protected:
    // Returns the identifier that undoLogin takes. The callback refers to the caller's vector,
    // which therefore has to live until the login can no longer answer.
    ILoginManager::LoginId start(const std::string& code, std::vector<int>& answers)
    {
        return login->startLoginWithAuthorizationCode(dovra::encrypted_std_string(code), "ana@example.com",
                                                      [&answers](int result) { answers.push_back(result); });
    }
    // Fires whatever is due now, and nothing later: an undo runs at once, not a second after.
    void runDueNow() { core->timers->advance(std::chrono::milliseconds(0)); }
    // A login that completed and was then undone; the undo is yet to run.
    void undoACompletedLogin()
    {
        const auto completed = start("code-1", mFirstAnswers);
        core->network->completeLogin(0, 0);
        // Only schedules the undo: the user stays signed in until the timers run or the core shuts
        // down.
        login->undoLogin(completed);
    }

private:
    // A member and not a local of the helper, because the login's callback refers to it after the
    // helper has returned.
    std::vector<int> mFirstAnswers;
};

TEST_F(UndoLoginTest, ACompletedLoginIsSignedOutAtOnce)
{
    std::vector<int> answers;
    const auto first = start("code-1", answers);
    core->network->completeLogin(0, 0);
    ASSERT_EQ(answers, std::vector<int>{0});
    ASSERT_TRUE(login->isLoggedIn());
    // Drops the entries of the sign-in, so the count below covers the undo alone.
    core->journal->clear();

    login->undoLogin(first);
    runDueNow();

    EXPECT_FALSE(login->isLoggedIn());
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
    EXPECT_EQ(core->journal->count("clearPreviousUser"), 1u);
    EXPECT_EQ(core->timers->firedCount(), 1u);
    // Undone once: nothing of it is left to run.
    login->undoLogin(first);
    // An hour is far longer than the one second a sign-out waits, so anything still scheduled
    // would run here and raise the count.
    core->timers->advance(std::chrono::hours(1));
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
}

// A try right after Back: the new login waits for the undo of the left one, then signs in, rather
// than being refused while the left one's user is still signed in.
TEST_F(UndoLoginTest, ALoginRightAfterAnUndoWaitsForItAndSignsIn)
{
    undoACompletedLogin();
    std::vector<int> second;
    start("code-2", second);
    // Only "code-1" has been sent. The second login is held back, since a login is refused while a
    // user is signed in.
    EXPECT_EQ(core->network->logins().size(), 1u) << "started before the undo ended";
    EXPECT_TRUE(second.empty());

    // One pass does both: the undo signs the first user out, and the waiting login is then sent as
    // index 1.
    runDueNow();
    ASSERT_EQ(core->network->logins().size(), 2u);
    EXPECT_EQ(core->network->logins()[1].credential, "code-2");
    core->network->completeLogin(1, 0);
    EXPECT_EQ(second, std::vector<int>{0});
    EXPECT_TRUE(login->isLoggedIn());
    // Shows that no remainder of the first undo fires later and signs the second user out.
    core->timers->advance(std::chrono::hours(1));
    EXPECT_TRUE(login->isLoggedIn());
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
}

// The login of a left attempt completes late, after a newer attempt asked for its own: the late one
// is signed out as it completes, its callback is not called, and the newer one then signs in and
// stays signed in.
TEST_F(UndoLoginTest, ALateLoginOfALeftAttemptLeavesTheNewerSignInSignedIn)
{
    std::vector<int> leftAnswers;
    const auto left = start("code-1", leftAnswers);
    // Undone while its network login is still open, so there is no user to sign out yet; that has
    // to wait for the completion.
    login->undoLogin(left);
    std::vector<int> newer;
    const auto current = start("code-2", newer);
    // The newer login waits even though nobody is signed in, because the left one may still
    // succeed.
    EXPECT_EQ(core->network->logins().size(), 1u);

    core->network->completeLogin(0, 0);
    runDueNow();
    EXPECT_TRUE(leftAnswers.empty());
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
    ASSERT_EQ(core->network->logins().size(), 2u);
    core->network->completeLogin(1, 0);
    EXPECT_EQ(newer, std::vector<int>{0});
    EXPECT_TRUE(login->isLoggedIn());

    // Undoing the left login again touches the newer one in no way.
    login->undoLogin(left);
    core->timers->advance(std::chrono::hours(1));
    EXPECT_TRUE(login->isLoggedIn());
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
    // The newer login keeps its own identifier, and undoing that one does sign the user out.
    login->undoLogin(current);
    runDueNow();
    EXPECT_FALSE(login->isLoggedIn());
}

TEST_F(UndoLoginTest, AFailedOrWaitingLoginThatIsUndoneLeavesNothingToSignOut)
{
    std::vector<int> answers;
    const auto failing = start("code-1", answers);
    login->undoLogin(failing);
    std::vector<int> waiting;
    const auto queued = start("code-2", waiting);
    // Three states meet here: the first login is undone while the network has it, the second while
    // it waits, and the third is left to run.
    login->undoLogin(queued);
    std::vector<int> third;
    start("code-3", third);

    // The undone login fails, so it signed nobody in and its undo has no sign-out to make.
    core->network->completeLogin(0, 17);
    core->timers->advance(std::chrono::hours(1));
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(waiting.empty());
    EXPECT_EQ(core->network->callCount("onLogout"), 0u);
    // The undone waiting login never reached the network; the one after it did.
    const auto logins = core->network->logins();
    // Index 0 is "code-1" and index 1 is "code-3"; "code-2" was dropped from the queue and has no
    // entry.
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].credential, "code-3");
}

// The program quits right after a sign-in was left: the core's shut-down runs its undo on the
// quitting thread, before the network stops; the timer finds nothing left to do.
TEST_F(UndoLoginTest, TheShutDownRunsAnUndoThatIsStillDue)
{
    undoACompletedLogin();
    EXPECT_EQ(core->network->callCount("onLogout"), 0u);

    // No timer has been advanced since the undo was asked for, so the sign-out seen below can come
    // only from the shutdown.
    core->shutdown(0, nullptr, 0);
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
    EXPECT_FALSE(login->isLoggedIn());
    const auto calls = core->network->calls();
    // The calls are kept in the order they were made, so comparing positions shows which of the
    // two came first.
    const auto signOut = std::find(calls.begin(), calls.end(), "onLogout");
    const auto stop = std::find(calls.begin(), calls.end(), "stop");
    EXPECT_LT(signOut - calls.begin(), stop - calls.begin()) << testing::PrintToString(calls);
    core->timers->advance(std::chrono::hours(1));
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
}

TEST_F(UndoLoginTest, AnUndoAfterTheManagerIsGoneDoesNothing)
{
    undoACompletedLogin();
    // The timers and the hub are held separately: the first still has to fire after the core is
    // gone, and the second has to be asked what it saw.
    auto timers = core->timers;
    auto network = core->network;
    core.reset();
    login.reset();
    timers->advance(std::chrono::hours(1));
    EXPECT_EQ(network->callCount("onLogout"), 0u);
}

// Quitting meets a sign-out or a login ---------------------------------------------------------------

class LoginQuit : public UndoLoginTest {
protected:
    // The sign-out ran once, before the network stopped.
    void expectSignedOutBeforeTheStop()
    {
        const auto calls = core->network->calls();
        // The count comes first because the search below finds just the first sign-out and would
        // not notice a second one.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "onLogout"), 1) << testing::PrintToString(calls);
        const auto signOut = std::find(calls.begin(), calls.end(), "onLogout");
        const auto stop = std::find(calls.begin(), calls.end(), "stop");
        EXPECT_LT(signOut - calls.begin(), stop - calls.begin()) << testing::PrintToString(calls);
        // Counts since the journal was last cleared, so a test with an earlier sign-out has to
        // clear it before calling this.
        EXPECT_EQ(core->journal->count("clearPreviousUser"), 1u);
        EXPECT_FALSE(login->isLoggedIn());
    }
};

// "Sign out" waits a second before its step; a quit within it runs the step at once, and the timer
// then finds nothing left to run.
TEST_F(LoginQuit, AQuitDuringAPendingSignOutSignsOutAtOnce)
{
    std::vector<int> answers;
    start("code-1", answers);
    core->network->completeLogin(0, 0);
    ASSERT_TRUE(login->isLoggedIn());
    core->journal->clear();
    login->logout({});
    // Half of the second has passed, so the step is pending but not due.
    core->timers->advance(std::chrono::milliseconds(500));
    EXPECT_EQ(core->network->callCount("onLogout"), 0u);

    core->shutdown(0, nullptr, 0);
    expectSignedOutBeforeTheStop();
    // Moves far past the original due time, where a step that had not been cancelled would sign
    // out a second time.
    core->timers->advance(std::chrono::hours(1));
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
}

// A quit while the sign-in window's login runs (its device registration under way) undoes it: the
// user is signed out before the network stops, and the login's late answer, whatever it is, reaches
// no caller and signs nobody in.
TEST_F(LoginQuit, AQuitDuringARunningLoginUndoesIt)
{
    // First a failure and then a success, since the two need different handling after the quit.
    for (const int late : {1, 0}) {
        SCOPED_TRACE(late);
        core = std::make_shared<TestCore>();
        // The new core has to be started and its login manager fetched again; the fixture did this
        // only for the core it replaces.
        SetUp();
        std::vector<int> answers;
        start("code-1", answers);
        ASSERT_EQ(core->network->logins().size(), 1u);

        core->shutdown(0, nullptr, 0);
        // Signed out although the login has not been answered, because the quit cannot wait to
        // learn whether it will succeed.
        expectSignedOutBeforeTheStop();

        core->network->completeLogin(0, late);
        core->timers->advance(std::chrono::hours(1));
        EXPECT_TRUE(answers.empty());
        // A success that arrives anyway is signed out again by its undo.
        EXPECT_EQ(core->network->callCount("onLogout"), late == 0 ? 2u : 1u);
        EXPECT_FALSE(login->isLoggedIn());
    }
}

// A login asked for while a sign-out waits for its step starts only once the step has run. At a
// quit, a login still waiting never starts, and one asked for after the quit is refused.
TEST_F(LoginQuit, ALoginWaitsForAPendingSignOutAndNoneStartsAfterAQuit)
{
    // Nobody is signed in, yet the sign-out step is scheduled all the same and holds back the
    // login that follows.
    login->logout({});
    std::vector<int> waiting;
    start("code-1", waiting);
    EXPECT_TRUE(core->network->logins().empty());
    // Exactly the sign-out's delay: the step runs, and the waiting login starts in the same pass
    // without a further one.
    core->timers->advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
    ASSERT_EQ(core->network->logins().size(), 1u);
    core->network->completeLogin(0, 0);
    EXPECT_EQ(waiting, std::vector<int>{0});
    EXPECT_TRUE(login->isLoggedIn());

    login->logout({});
    std::vector<int> dropped;
    start("code-2", dropped);
    core->shutdown(0, nullptr, 0);
    // One sign-out from the first round and one that the shutdown ran early for the second.
    EXPECT_EQ(core->network->callCount("onLogout"), 2u);
    std::vector<int> afterQuit;
    // After the quit a login gets no identifier (0) and its caller is told of the failure at once.
    // The login that was already waiting is dropped without an answer.
    EXPECT_EQ(start("code-3", afterQuit), 0u);
    EXPECT_EQ(afterQuit, std::vector<int>{network::login_result::kFailure});
    core->timers->advance(std::chrono::hours(1));
    EXPECT_EQ(core->network->logins().size(), 1u);
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(core->network->callCount("onLogout"), 2u);
    EXPECT_FALSE(login->isLoggedIn());
}

// Sign-out ------------------------------------------------------------------------------------------

TEST_F(LoginManagerTest, LogoutRunsItsStepOnceASecondAfterTheLastCall)
{
    core->network->setServiceUrl(LoginManager::kIdentityBrokerServiceType, u"https://broker.example/");
    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code-1"), "ana@example.com", [](int) {});
    core->network->completeLogin(0, 0);
    core->journal->clear();

    EXPECT_EQ(login->logout({}), "");
    core->timers->advance(std::chrono::milliseconds(500));
    // Starts the wait again. With the first call at 0 ms and this one at 500, the step is due at
    // 1500, so at 1499 the user is still signed in and one more millisecond runs it.
    EXPECT_EQ(login->logout({}), "");
    core->timers->advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(login->isLoggedIn());
    EXPECT_EQ(core->network->callCount("retryTokenRefresh"), 0u);

    core->timers->advance(std::chrono::milliseconds(1));
    // Run everything that is still scheduled: the first call's step must not be among it.
    core->timers->advance(std::chrono::hours(1));

    EXPECT_FALSE(login->isLoggedIn());
    // Only the second call's timer fired; the first was replaced and did not run in vain.
    EXPECT_EQ(core->timers->firedCount(), 1u);
    EXPECT_EQ(core->network->callCount("retryTokenRefresh"), 1u);
    EXPECT_EQ(core->network->callCount("onLogout"), 1u);
    EXPECT_EQ(core->journal->count("clearPreviousUser"), 1u);
    EXPECT_EQ(core->journal->count("removePreLoginId"), 1u);
    EXPECT_EQ(LogCapture::instance().count("[Onboarding] Not logged in using OAuth2Provider, skipping OAuthLogout flow",
                                           "Debug"),
              1u);
}

TEST_F(LoginManagerTest, APendingLogoutStepDiesWithTheManager)
{
    login->logout({});
    auto timers = core->timers;
    auto network = core->network;
    core.reset();
    login.reset();

    timers->advance(std::chrono::hours(1));

    // The pending step is removed together with its manager, so the timer does not fire at all.
    EXPECT_EQ(timers->firedCount(), 0u);
    EXPECT_EQ(network->callCount("retryTokenRefresh"), 0u);
}

TEST_F(LoginManagerTest, SingleSignOnAddressJoinsTheBrokerAndTheReturnPage)
{
    // The return address is set on the concrete class, so the interface pointer has to be cast
    // first.
    auto manager = std::dynamic_pointer_cast<LoginManager>(login);
    ASSERT_NE(manager, nullptr);
    manager->setLogoutReturnAddress("https://portal.example/signed out");
    core->network->setServiceUrl(LoginManager::kIdentityBrokerServiceType, u"https://broker.example");

    login->logout({});
    core->timers->advance(std::chrono::milliseconds(1000));

    // The broker address has no slash at its end, so one is put before the path. In the return
    // page only the space is escaped, to %20; its colon and slashes stay as they are.
    EXPECT_EQ(core->signOutAddresses(), std::vector<std::string>{"https://broker.example/tlx/saml2/jsp/"
                                                                  "doSSO.jsp?type=logout&goto=https://portal.example/"
                                                                  "signed%20out"});
}

// State and feedback deep links -----------------------------------------------------------------------

TEST_F(LoginManagerTest, FixedAnswers)
{
    EXPECT_EQ(login->getClientPlatform(), "desktop");
    EXPECT_FALSE(login->isLoggedIn());
    EXPECT_FALSE(login->isInitialLogin());
    // The value depends on the machine, so it is only checked not to be negative.
    EXPECT_GE(login->getElapsedAwakeMs(), 0);
}

namespace {

class FeedbackListener : public ILoginManagerCallback {
public:
    void onFeedbackDeepLinkInitiated() override { ++fired; }
    // A count and not a flag, so that a listener called twice for one link would be noticed.
    int fired = 0;
};

} // namespace

struct DeepLinkCase {
    const char* name;
    std::string url;
    bool pending;
    // Empty where the link carries no valid identifier, even if the link is pending.
    std::string feedbackId;
    // Expects the "not valid" line, which is a separate matter from pending: a link can be pending
    // and still have its identifier rejected.
    bool invalidLogged;
};

class DeepLinkTable : public LoginManagerTest, public ::testing::WithParamInterface<DeepLinkCase> {};

TEST_P(DeepLinkTable, SetsThePendingFlagAndIdOnlyForAFeedbackLink)
{
    const DeepLinkCase& c = GetParam();
    auto listener = std::make_shared<FeedbackListener>();
    login->registerCallback(listener);
    LogCapture::instance().clear();

    login->deepLinkUserFeedbackInitiated(c.url);

    EXPECT_EQ(login->isFeedbackDeepLinkPending(), c.pending);
    EXPECT_EQ(login->getFeedbackId(), c.feedbackId);
    // The listener hears of each feedback link once, also when the identifier was missing or
    // rejected.
    EXPECT_EQ(listener->fired, c.pending ? 1 : 0);
    EXPECT_EQ(LogCapture::instance().count("[Onboarding]  verifyFeedbackDeepLink feedbackId is not valid", "Info"),
              c.invalidLogged ? 1u : 0u);
    EXPECT_EQ(LogCapture::instance().count("[Onboarding]  deepLinkUserFeedbackInitiated url: <redacted>", "Info"), 1u);
    // An empty text is contained in every line, so the check below would have no meaning for it.
    if (!c.url.empty()) {
        EXPECT_TRUE(LogCapture::instance().neverMentions(c.url));
    }
}

// The path decides whether a link is pending, whatever the scheme and host, and it has to match
// exactly: a slash after "send-feedback" is already too much. A link without a query is pending
// with nothing to reject, while "user=1" alone is logged as invalid. Letters in the identifier
// keep their case.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeepLinkTable,
    ::testing::Values(
        DeepLinkCase{"ValidId", "perivox://app/send-feedback?id=01234567-89ab-cdef-0123-456789abcdef", true,
                     "01234567-89ab-cdef-0123-456789abcdef", false},
        DeepLinkCase{"UpperCaseHexId", "https://x.example/send-feedback?id=01234567-89AB-CDEF-0123-456789ABCDEF",
                     true, "01234567-89AB-CDEF-0123-456789ABCDEF", false},
        DeepLinkCase{"IdNotAGuid", "perivox://app/send-feedback?id=not-a-guid", true, "", true},
        DeepLinkCase{"OtherParameterOnly", "perivox://app/send-feedback?user=1", true, "", true},
        DeepLinkCase{"NoQuery", "perivox://app/send-feedback", true, "", false},
        DeepLinkCase{"TrailingSlash", "perivox://app/send-feedback/?id=01234567-89ab-cdef-0123-456789abcdef", false,
                     "", false},
        DeepLinkCase{"OtherPath", "perivox://app/settings?id=01234567-89ab-cdef-0123-456789abcdef", false, "",
                     false},
        DeepLinkCase{"Empty", "", false, "", false},
        DeepLinkCase{"NotAUrl", "perivox://app/send feedback%zz", false, "", false}),
    [](const ::testing::TestParamInfo<DeepLinkCase>& info) { return std::string(info.param.name); });

TEST_F(LoginManagerTest, AnInvalidIdKeepsTheEarlierOne)
{
    login->deepLinkUserFeedbackInitiated("perivox://app/send-feedback?id=01234567-89ab-cdef-0123-456789abcdef");
    login->deepLinkUserFeedbackInitiated("perivox://app/send-feedback?id=nope");
    EXPECT_EQ(login->getFeedbackId(), "01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_TRUE(login->isFeedbackDeepLinkPending());
    // Two lines with the same identifier: the second link is announced as well, but with the one
    // kept from the first.
    EXPECT_EQ(LogCapture::instance().count(
                  "[Onboarding]  verifyFeedbackDeepLink notification fired for feedbackId: "
                  "01234567-89ab-cdef-0123-456789abcdef",
                  "Info"),
              2u);
    // Resets the flag and the identifier together, so a later link with a bad identifier cannot
    // pick up the old one.
    login->clearFeedbackDeepLink();
    EXPECT_FALSE(login->isFeedbackDeepLinkPending());
    EXPECT_EQ(login->getFeedbackId(), "");
}

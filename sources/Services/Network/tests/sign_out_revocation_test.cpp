// A sign-out's revocation against a broker that holds it: the sign-out drops the tokens at once,
// and the revocation, however late it ends, never touches a sign-in made after it. A sign-in
// that a sign-out meets half way keeps nothing. The held request runs its task on a thread of the
// test's own, so the test's thread can sign in meanwhile.

#include "Services/Network/tests/SignInBrokerRig.h"

#include <future>
#include <thread>

namespace {

using namespace signin_broker;

// Holds the broker's answers to the requests it matches until released; the task that waits for the
// answer runs on a thread of its own. Released and joined at the latest when it goes (made after
// the program, it goes before the program and the broker).
class HeldRequest {
public:
    using Match = std::function<bool(const RecordedRequest&)>;
    explicit HeldRequest(Match match) : mMatch(std::move(match)), mReleased(mRelease.get_future().share()) {}
    ~HeldRequest()
    {
        release();
        if (mRunner.joinable()) {
            mRunner.join();
        }
    }

    // For the broker's override: holds a matching request until released.
    std::optional<CannedReply> meet(const RecordedRequest& request)
    {
        if (mMatch(request)) {
            ++mArrived;
            mReleased.wait();
        }
        return std::nullopt;
    }
    // Runs the oldest queued task of the program on the runner thread.
    void runNextTaskAside(Program& program)
    {
        mRunner = std::thread([&program] { program.scheduler->runOne(); });
    }
    bool arrived() { return testing_support::eventually([this] { return mArrived.load() > 0; }); }
    void release()
    {
        if (!mDone.exchange(true)) {
            mRelease.set_value();
        }
    }
    void finish()
    {
        release();
        if (mRunner.joinable()) {
            mRunner.join();
        }
    }

private:
    const Match mMatch;
    std::promise<void> mRelease;
    std::shared_future<void> mReleased;
    std::atomic<bool> mDone{false};
    std::atomic<int> mArrived{0};
    std::thread mRunner;
};

class SignOutRevocation : public AuthenticationSignIn {
protected:
    // The refresh tokens a next start would find, or "(none)".
    std::pair<std::string, std::string> storedRefreshTokens(Program& program)
    {
        EXPECT_TRUE(program.storage.drain());
        const auto [cloudApps, kms] = program.storage.warehouse->getRefreshTokens();
        const auto text = [](const dovra::encrypted_std_string& value) {
            return value.empty() ? std::string("(none)") : *value.decrypt();
        };
        return {text(cloudApps), text(kms)};
    }
};

TEST_F(SignOutRevocation, AHeldRevocationLeavesTheNextSignInWhole)
{
    auto program = start();
    // The sign-out's revocation of the refresh tokens; the sign-ins' own revocations of their
    // intermediate token go through.
    const auto isSignOutRevocation = [](const RecordedRequest& request) {
        return kindOf(request) == "revoke" && formValue(request, "token") != "inter-refresh-9";
    };
    HeldRequest revocation(isSignOutRevocation);
    std::atomic<bool> secondSignIn{false};
    std::atomic<int> reductions{0};
    mOverride = [&](const RecordedRequest& request) -> std::optional<CannedReply> {
        if (auto held = revocation.meet(request)) {
            return held;
        }
        // The second sign-in is given tokens of its own, told apart from the revoked ones.
        if (secondSignIn && kindOf(request) == "scope-reduction") {
            return reductions++ % 2 == 0
                       ? json(200, R"({"token_type":"Bearer","access_token":"cloud-access-B","refresh_token":"cloud-refresh-B",)"
                                   R"("expires_in":3600,"scope":"devices"})")
                       : json(200, R"({"token_type":"Bearer","access_token":"kms-access-B","refresh_token":"kms-refresh-B",)"
                                   R"("expires_in":3600,"scope":"kms"})");
        }
        return std::nullopt;
    };
    ASSERT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode)[0].first, 0);

    std::vector<dovra::Result> revoked;
    std::mutex revokedMutex;
    program->manager->attemptToRevokeRefreshTokens([&](const dovra::Result& result) {
        std::lock_guard lock(revokedMutex);
        revoked.push_back(result);
    });
    // Signed out at once, before the broker has answered.
    EXPECT_FALSE(program->manager->hasValidTokens());
    EXPECT_EQ(storedRefreshTokens(*program), (std::pair<std::string, std::string>{"(none)", "(none)"}));

    revocation.runNextTaskAside(*program);
    ASSERT_TRUE(revocation.arrived());
    secondSignIn = true;
    ASSERT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode),
              (std::vector<std::pair<int, std::string>>{{0, ""}}));

    revocation.finish();
    program->scheduler->drain();
    {
        std::lock_guard lock(revokedMutex);
        ASSERT_EQ(revoked.size(), 1u);
        EXPECT_TRUE(revoked[0].isSuccess());
    }
    // The revocation told the broker about the first sign-in's tokens only.
    std::vector<std::string> revokedTokens;
    for (const RecordedRequest& request : mBroker->requests()) {
        if (isSignOutRevocation(request)) {
            revokedTokens.push_back(formValue(request, "token"));
        }
    }
    EXPECT_EQ(revokedTokens, (std::vector<std::string>{"cloud-refresh-1", "kms-refresh-2"}));
    // The second sign-in stands, in memory and in the stores, and its renewal is running.
    EXPECT_TRUE(program->manager->hasValidTokens());
    EXPECT_EQ(*dovra::encrypted_std_string(program->manager->getCloudAccessToken()).decrypt(), "cloud-access-B");
    EXPECT_EQ(storedRefreshTokens(*program), (std::pair<std::string, std::string>{"cloud-refresh-B", "kms-refresh-B"}));
    expectNoSecretLogged();
}

// A sign-out while the code exchange waits for the broker: the exchange's answer comes after the
// user left, so nothing of it is kept and the sign-in is answered as failed.
TEST_F(SignOutRevocation, ASignOutDuringTheCodeExchangeLeavesNothingOfIt)
{
    auto program = start();
    HeldRequest exchange([](const RecordedRequest& request) { return kindOf(request) == "authorization_code"; });
    mOverride = [&](const RecordedRequest& request) { return exchange.meet(request); };
    LoginAnswers answers;
    program->manager->login(dovra::encrypted_dovra_string(dovra::encrypted_std_string("browser-code-41")),
                            LoginMethod::AuthorizationCode, answers.callback());
    exchange.runNextTaskAside(*program);
    ASSERT_TRUE(exchange.arrived());

    std::atomic<int> revocations{0};
    program->manager->attemptToRevokeRefreshTokens([&](const dovra::Result&) { ++revocations; });
    exchange.finish();
    program->scheduler->drain();

    const auto answered = answers.all();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].first, network::login_result::kTokenExchangeFailed);
    EXPECT_EQ(revocations.load(), 1);
    EXPECT_FALSE(program->manager->hasValidTokens());
    EXPECT_EQ(program->authenticated.load(), 0);
    EXPECT_EQ(storedRefreshTokens(*program), (std::pair<std::string, std::string>{"(none)", "(none)"}));
    expectNoSecretLogged();
}

} // namespace

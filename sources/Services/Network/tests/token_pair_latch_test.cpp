// The token pair's refresh against the loopback identity broker (SignInBrokerRig.h) when its wait
// for the two halves runs out on one of them while the other half succeeds and the broker rotates
// that half's refresh token: the real token requester, with only its wait shortened.

#include "Services/Network/AuthTokenRequester.h"
#include "Services/Network/OAuthConfigFactory.h"
#include "Services/Network/tests/SignInBrokerRig.h"
#include "testing/FakeTimerManager.h"
#include "testing/Gate.h"

#include <algorithm>
#include <condition_variable>

namespace {

using namespace signin_broker;

// The wait for the two halves of a pair's refresh (27.5 s in use): the broker holds one half until
// it has run out, and the other half's exchange (a TLS handshake and one answer) must end within
// it, on a loaded machine under the sanitizers too.
constexpr std::chrono::milliseconds kPairWait{3000};
// The test's own bound on what the program does meanwhile, generous for a loaded machine.
constexpr std::chrono::seconds kBound{10};

// One start of the program on the data folder with its tasks on the pool, as Program, with the
// manager's token requester made here so that its wait for a pair can be shortened.
struct LatchProgram {
    testing_support::StorageRun storage;
    std::shared_ptr<testing_support::KeptTasks> tasks = std::make_shared<testing_support::KeptTasks>("latch-test");
    std::shared_ptr<network::ProxyManager> proxies;
    std::shared_ptr<AuthenticationManager> manager;

    LatchProgram(const std::string& folder, const std::shared_ptr<network::OAuthClientConfig>& client,
                 const std::shared_ptr<network::IMicroServices>& catalogue)
        : storage(folder, "4242_user")
    {
        storage.core->fakeClient()->setOAuthClientConfig(client);
        storage.core->setInstallationIdentifier("install-7");
        proxies = std::make_shared<network::ProxyManager>(storage.core, nullptr, tasks);
        network::TokenRequestTiming timing;
        timing.parallelTimeout = kPairWait;
        auto factory = std::make_shared<network::OAuthConfigFactory>(proxies, tasks, catalogue, client);
        auto requester = std::make_shared<network::AuthTokenRequester>(proxies, factory, tasks, timing);
        manager = std::make_shared<AuthenticationManager>(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(storage.core)), proxies, nullptr,
            catalogue, [] {}, u"", requester, tasks, nullptr);
        manager->initialize();
    }
    ~LatchProgram()
    {
        tasks->waitAll();
        manager->shutdown();
    }

    std::shared_ptr<testing_support::FakeTimerManager> timers()
    {
        return std::dynamic_pointer_cast<testing_support::FakeTimerManager>(storage.core->getTimerManager());
    }
    std::pair<std::string, std::string> storedRefreshTokens()
    {
        const auto [cloudApps, kms] = storage.warehouse->getRefreshTokens();
        return {*cloudApps.decrypt(), *kms.decrypt()};
    }
};

// The outcome of one refresh the test asked for.
class RefreshOutcome {
public:
    network::IAuthenticationManager::ResultCallback callback()
    {
        return [this](const dovra::Result& result) {
            std::lock_guard lock(mMutex);
            mCodes.push_back(result.isSuccess() ? 0 : result.errorCode());
            mChanged.notify_all();
        };
    }
    std::optional<int32_t> wait()
    {
        std::unique_lock lock(mMutex);
        if (!mChanged.wait_for(lock, kBound, [&] { return !mCodes.empty(); })) {
            return std::nullopt;
        }
        return mCodes.front();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<int32_t> mCodes; // guarded by mMutex
};

class TokenPairLatch : public AuthenticationSignIn {
protected:
    // The broker rotates the CloudApps refresh token once and then refuses the retired one; the
    // first Kms refresh waits at `mKmsHeld` until the test opens it.
    std::optional<CannedReply> refresh(const RecordedRequest& request)
    {
        if (kindOf(request) != "refresh_token") {
            return std::nullopt;
        }
        const std::string sent = formValue(request, "refresh_token");
        if (sent == "cloud-refresh-1") {
            if (mRotated.exchange(true)) {
                return json(400, R"({"error":"invalid_grant"})");
            }
            return json(200, R"({"token_type":"Bearer","access_token":"cloud-access-R","refresh_token":"cloud-refresh-R",)"
                             R"("expires_in":3600})");
        }
        if (sent == "cloud-refresh-R") {
            return json(200, R"({"token_type":"Bearer","access_token":"cloud-access-S","expires_in":3600})");
        }
        if (sent == "kms-refresh-2") {
            if (!mKmsAsked.exchange(true)) {
                mKmsHeld.wait();
            }
            return json(200, R"({"token_type":"Bearer","access_token":"kms-access-S","expires_in":3600})");
        }
        return std::nullopt;
    }

    std::vector<std::string> sentRefreshTokens(size_t from)
    {
        std::vector<std::string> sent;
        const auto requests = mBroker->requests();
        for (size_t index = from; index < requests.size(); ++index) {
            if (kindOf(requests[index]) == "refresh_token") {
                sent.push_back(formValue(requests[index], "refresh_token"));
            }
        }
        return sent;
    }

    std::atomic<bool> mRotated{false};
    std::atomic<bool> mKmsAsked{false};
    testing_support::Gate mKmsHeld;
};

// The wait runs out on the Kms half while the CloudApps half succeeds with a rotated refresh token:
// the refresh fails, yet the rotated token is kept (in memory and in the store), the user stays
// signed in, and the loop's next refresh sends the rotated token and succeeds. Had the rotated
// token been lost, the broker would refuse the retired one and the user would be signed out.
TEST_F(TokenPairLatch, AWaitThatRunsOutOnOneHalfKeepsTheOtherHalfsRotatedTokenAndTheNextRefreshSucceeds)
{
    {
        auto program = start();
        ASSERT_EQ(signIn(*program, "browser-code-41", LoginMethod::AuthorizationCode)[0].first, 0);
    }
    mOverride = [this](const RecordedRequest& request) { return refresh(request); };
    const size_t afterSignIn = mBroker->requests().size();

    LatchProgram program(mData->str(), mClient, mCatalogue);
    LoginAnswers login;
    program.manager->login(dovra::encrypted_dovra_string(dovra::encrypted_std_string("")), LoginMethod::RefreshToken,
                           login.callback());
    ASSERT_TRUE(testing_support::eventually([&] { return !login.all().empty(); }, kBound));
    ASSERT_EQ(login.all()[0].first, 0) << "the cached pair signs in";
    ASSERT_EQ(mBroker->requests().size(), afterSignIn);

    RefreshOutcome first;
    program.manager->attemptToRefreshAccessToken(first.callback());
    const std::optional<int32_t> failed = first.wait();
    ASSERT_TRUE(failed.has_value()) << "the refresh never answered";
    EXPECT_NE(*failed, 0) << "a pair missing a half is no refresh";
    EXPECT_TRUE(LogCapture::instance().contains("Timed out retrieving access token(s).", "Error"));
    EXPECT_TRUE(mKmsAsked.load());

    EXPECT_TRUE(program.manager->hasValidTokens()) << "the user was signed out";
    EXPECT_EQ(program.storedRefreshTokens(), (std::pair<std::string, std::string>{"cloud-refresh-R", "kms-refresh-2"}));
    EXPECT_FALSE(LogCapture::instance().contains("ReAuth 1"));
    mKmsHeld.open();

    // The loop's next phase refreshes again, now with the rotated token.
    ASSERT_FALSE(program.timers()->timers().empty()) << "the loop scheduled no next attempt";
    program.timers()->advance(std::chrono::minutes(5));
    ASSERT_TRUE(testing_support::eventually(
        [&] { return *dovra::encrypted_std_string(program.manager->getCloudAccessToken()).decrypt() == "cloud-access-S"; },
        kBound))
        << "the next refresh did not succeed";
    EXPECT_EQ(*dovra::encrypted_std_string(program.manager->getAccessToken(network::Kms)).decrypt(), "kms-access-S");
    EXPECT_TRUE(program.manager->hasValidTokens());
    EXPECT_EQ(program.storedRefreshTokens(), (std::pair<std::string, std::string>{"cloud-refresh-R", "kms-refresh-2"}));

    std::vector<std::string> sent = sentRefreshTokens(afterSignIn);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"cloud-refresh-1", "cloud-refresh-R", "kms-refresh-2", "kms-refresh-2"}))
        << "the retired token was sent again";
    expectNoSecretLogged();
}

} // namespace

/*
 * Answers sign-in and token calls from fields the test sets, and keeps what it was asked so the
 * test can read it back. Two kinds of state sit side by side: the public script fields, read
 * without a lock, and the private lists, guarded by mMutex. Refresh and revoke callbacks stay in
 * those lists until the matching complete call takes them out and runs them. Callbacks run with
 * the mutex released, so a caller may call straight back into this object from its answer.
 */
#pragma once

#include "Services/Network/IAuthenticationManager.h"
#include "Services/Network/RestClient/OAuth2Records.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// An authentication manager with scripted answers. Sign-ins and client-credentials requests are
// answered at once with the scripted codes; refresh and revoke requests wait until the test
// completes them, so a test decides when (and, with `answerTwice`, how often) its caller hears
// back. The real manager answers each callback at most once; answering twice checks that a
// caller copes with a misbehaving peer.
class FakeAuthenticationManager : public network::IAuthenticationManager {
public:
    // Scripted answers. Set them before the code under test runs.
    int loginCode = network::login_result::kSuccess;
    std::string loginText;
    network::RequestCompletionResult clientCredentialsResult = network::RequestSucceeded;
    network::oauth2::oauth2_token tokenRecord{"cloud-access-token"};
    dovra::encrypted_dovra_string cloudAccessToken{u"cloud-access-token"};
    dovra::encrypted_dovra_string kmsAccessToken{u"kms-access-token"};
    // hasValidTokens reports this value. Clearing or discarding tokens turns it false and nothing
    // here turns it back, setTokens included, so a test that signs in again has to set it itself.
    std::atomic<bool> validTokens{true};
    bool answerTwice = false;
    // Revocations are answered at once with this outcome instead of waiting for completeRevokes.
    std::optional<dovra::Result> revokeAnswer;
    std::shared_ptr<network::IAuthTokenProvidersPool> providersPool;
    std::atomic<int> initializeCount{0};
    // Counts discardTokens calls only. clearTokens leaves it alone, which lets a test tell the two
    // apart.
    std::atomic<int> discards{0};

    // What the manager was asked.
    struct Login {
        std::u16string credential;
        network::LoginMethod method;
    };

    // Returns a copy made under the lock, so the test can walk it while another thread signs in.
    std::vector<Login> logins() const
    {
        std::lock_guard lock(mMutex);
        return mLogins;
    }
    size_t pendingRefreshes() const
    {
        std::lock_guard lock(mMutex);
        return mRefreshes.size();
    }
    size_t pendingRevokes() const
    {
        std::lock_guard lock(mMutex);
        return mRevokes.size();
    }

    // Answers every waiting refresh with `outcome`, outside the lock.
    void completeRefreshes(const dovra::Result& outcome) { answer(takeAll(mRefreshes), outcome); }
    // Reaches only the revocations made while revokeAnswer was empty, since the others were never
    // queued. With none waiting it does nothing.
    void completeRevokes(const dovra::Result& outcome) { answer(takeAll(mRevokes), outcome); }

    void onTokensExpired(bool) override {}
    void onUserReauthenticationRequired(int) override {}
    void onProviderReauthenticationRequired(network::TokenType, int) override {}
    void onRateLimited(const std::string&, const std::chrono::milliseconds&, network::TokenType) override {}

    void login(const dovra::encrypted_dovra_string& credential, network::LoginMethod method,
               LoginCallback callback) override
    {
        {
            // The lock ends with this inner block, before the callback runs. mMutex is not
            // recursive, so a callback that called logins() or login() would deadlock if the block
            // reached further.
            std::lock_guard lock(mMutex);
            mLogins.push_back({*credential.decrypt(), method});
        }
        repeat([&] { callback(loginCode, loginText); });
    }
    void obtainClientCredentialsToken(ClientCredentialsCallback callback) override
    {
        repeat([&] { callback(clientCredentialsResult); });
    }
    std::string getAuthorizationUrl(const std::string&, const std::string&, bool, bool, const std::string&) override
    {
        return "https://identity.example/authorize";
    }
    dovra::encrypted_dovra_string getAccessToken(network::TokenType type) override
    {
        // A type other than Kms gets the cloud token. validTokens plays no part, so the scripted
        // tokens are still handed out after a discard.
        return type == network::Kms ? kmsAccessToken : cloudAccessToken;
    }
    dovra::encrypted_dovra_string getKmsAccessToken() override { return kmsAccessToken; }
    dovra::encrypted_dovra_string getCloudAccessToken() override { return cloudAccessToken; }
    bool hasValidTokens() override { return validTokens; }
    network::oauth2::oauth2_token getTokenRecord() override { return tokenRecord; }
    void attemptToRevokeRefreshTokens(ResultCallback callback) override
    {
        // Looked at when the request arrives: setting it later does not answer revocations that
        // are already waiting. The callback runs before the lock is taken, on the caller's thread.
        if (revokeAnswer) {
            callback(*revokeAnswer);
            return;
        }
        std::lock_guard lock(mMutex);
        mRevokes.push_back(std::move(callback));
    }
    void attemptToRefreshAccessToken(ResultCallback callback) override
    {
        std::lock_guard lock(mMutex);
        mRefreshes.push_back(std::move(callback));
    }
    network::oauth2::oauth2_config createOAuthConfig(bool) override
    {
        return network::oauth2::oauth2_config("client-id", "client-secret", "https://identity.example/authorize",
                                              "https://identity.example/token", "perivox://redirect", "scope",
                                              "dovrawindows/1.0.0.1");
    }
    void updateRequiredScopes(const std::string&, const std::string&, std::function<void()> completion) override
    {
        // Calling an empty std::function throws, so a caller may pass none. Otherwise the
        // completion has run by the time this returns.
        if (completion) {
            completion();
        }
    }
    void setTokens(const dovra::encrypted_dovra_string&, const dovra::encrypted_dovra_string&) override {}
    void clearTokens() override { validTokens = false; }
    void discardTokens() override
    {
        validTokens = false;
        ++discards;
    }
    void startTokenRefreshLoop(NetworkEventArgs event) override
    {
        std::lock_guard lock(mMutex);
        // No loop is started; the event is kept by its number, so the enum value 2 becomes
        // "network:2". Power events go into the same list, which preserves the order between the
        // two kinds.
        mMachineEvents.push_back("network:" + std::to_string(static_cast<int>(event)));
    }
    void onPowerEvent(int event) override
    {
        std::lock_guard lock(mMutex);
        mMachineEvents.push_back("power:" + std::to_string(event));
    }
    // The network ("network:N") and power ("power:N") events passed on to it, in order.
    std::vector<std::string> machineEvents() const
    {
        std::lock_guard lock(mMutex);
        return mMachineEvents;
    }
    void shutdown() override {}
    void initialize() override { initializeCount.fetch_add(1); }
    std::shared_ptr<network::IAuthTokenProvidersPool> getTokenProvidersPool() override { return providersPool; }
    std::string getScopes() override { return {}; }
    std::vector<std::string> getCloudAppsTokenScopes() override { return {}; }
    std::vector<std::string> getPersonalInsightsScopes() override { return {}; }
    void retryTokenRefresh() override {}

private:
    // Runs the call once, or twice in a row with answerTwice. The flag is read after the first
    // run, so a callback that changes it decides whether the second one happens.
    template <typename Call>
    void repeat(Call call)
    {
        call();
        if (answerTwice) {
            call();
        }
    }

    // Swaps the list for an empty one under the lock and hands the old content to the caller. A
    // callback that asks for another refresh or revoke therefore lands in the new list and waits
    // for the next complete call, instead of changing the vector being walked.
    std::vector<ResultCallback> takeAll(std::vector<ResultCallback>& waiting)
    {
        std::lock_guard lock(mMutex);
        return std::exchange(waiting, {});
    }

    void answer(const std::vector<ResultCallback>& callbacks, const dovra::Result& outcome)
    {
        // Answers in the order the requests came. With callbacks A and B waiting and answerTwice
        // set, the calls run A, A, B, B.
        for (const auto& callback : callbacks) {
            repeat([&] { callback(outcome); });
        }
    }

    // Guards the recorded calls and the waiting callbacks.
    mutable std::mutex mMutex;
    std::vector<Login> mLogins;
    std::vector<ResultCallback> mRefreshes;
    std::vector<ResultCallback> mRevokes;
    std::vector<std::string> mMachineEvents;
};

} // namespace testing_support

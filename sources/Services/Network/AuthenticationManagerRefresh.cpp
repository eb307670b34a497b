// Keeping the signed-in pair alive: one shared refresh at a time under the retry loop, the
// back-off after a 429, expiry, network and power events, scope updates and the revocation at
// sign-out.

#include "Services/Network/AuthenticationManager.h"

#include "Services/Network/AuthTokenRequester.h"
#include "Services/Network/AuthenticationManagerSupport.h"
#include "Services/Network/IAuthTokenSupervisor.h"
#include "Services/Network/OAuthConfigFactory.h"
#include "Services/Network/RetryLoop.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Result.h"
#include "Utilities/RootLogger.h"
#include "Utilities/SourceLocation.h"

#include <algorithm>
#include <set>

namespace network {

namespace {

// Refresh requests from callers, expiry, network events and system resume go through
// attemptToRefreshAccessToken into the retry loop, whose phases run retryAuthTokenRefresh and then
// refreshTokenPair. The first callback queued there does the work, later ones wait for its result,
// and callbackQueuedTasks answers them all on a task. Two things tie the parts together: the
// callback queue, which also marks a refresh in flight, and the token generation, which makes a
// late answer from the broker worthless once the tokens were dropped. Each outcome decides whether
// the loop is cleared or moves to its next phase.
constexpr int32_t kRefreshFailed = 1502;
constexpr int32_t kStillRateLimited = 1515;
constexpr int32_t kLoopInEarlyPhase = 1516;
constexpr int32_t kRevocationFailed = 1525;

// Callers can tell failures apart only by the code, since both texts stay empty.
dovra::Result refreshError(int32_t code)
{
    return dovra::Result(code, std::string(), std::string());
}

// The loop runs the same refresh at every phase; the caller that started it hears only the
// first outcome, later attempts only drive the loop.
AuthenticationManager::RefreshCallback answeredOnce(AuthenticationManager::RefreshCallback callback)
{
    // An empty callback stays empty instead of being wrapped, so later tests such as "if (once)"
    // still recognise that nobody is waiting.
    if (!callback) {
        return {};
    }
    // The flag is shared because std::function copies its target: all copies held by the loop must
    // see the same answer. The atomic exchange lets just one of two racing calls through.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, callback = std::move(callback)](const dovra::Result& result) {
        if (!answered->exchange(true)) {
            callback(result);
        }
    };
}

// Sorted so that two lists can be compared regardless of order and searched by bisection; unlike
// distinctWords it does not remove repeats.
std::vector<std::string> sortedWords(const std::string& text)
{
    std::vector<std::string> words = splitScopes(text);
    std::sort(words.begin(), words.end());
    return words;
}

std::set<std::string> distinctWords(const std::string& text)
{
    const std::vector<std::string> words = splitScopes(text);
    return {words.begin(), words.end()};
}

std::string bracketed(const std::vector<std::string>& words)
{
    return "[" + joinScopes(words, ", ") + "]";
}

} // namespace

// Starts the loop with the shared refresh as its action and returns without waiting for the
// outcome. The action holds the manager weakly, so a loop that outlives the manager does nothing.
void AuthenticationManager::attemptToRefreshAccessToken(ResultCallback callback)
{
    RefreshCallback once = answeredOnce(std::move(callback));
    auto action = [weakSelf = weak_from_this(), once] {
        if (const auto self = weakSelf.lock()) {
            self->retryAuthTokenRefresh(once);
        }
    };
    if (mRetryLoop->startIfIdle(std::move(action))) {
        return;
    }
    // Only the refused caller hears 1516: callers already queued wait for the refresh in flight,
    // and answering them here would let their owners start a second refresh with the same token.
    DOVRA_LOG_INFO("Refresh loop already active in early stage.");
    if (once) {
        answerOnTask({once}, refreshError(kLoopInEarlyPhase));
    }
}

// Runs one phase of the loop: refreshes the pair, then decides from the result whether the loop
// ends or goes on.
void AuthenticationManager::retryAuthTokenRefresh(const RefreshCallback& callback)
{
    // Noted before the request, because updateRequiredScopes may change the factory's scopes while
    // the broker is being asked; the comparison afterwards needs the scopes this attempt started
    // with.
    std::vector<std::string> tried = splitScopes(mFactory->getScopes(CloudApps));
    DOVRA_LOG_DEBUG("tryingScopes: " + bracketed(tried) + " ");
    mIsCloudAppsRetryNeeded = false;
    refreshTokenPair([weakSelf = weak_from_this(), callback, tried = std::move(tried)](const dovra::Result& result) {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (result.isSuccess()) {
            DOVRA_LOG_DEBUG(std::string("Authentication succeded. mIsCloudAppsRetryNeeded: ") +
                            (self->mIsCloudAppsRetryNeeded ? "true" : "false"));
            // A successful refresh can still be out of date. If it started with "a b" and the
            // factory now wants "a b c", a stored token with only "a b" leads to another phase
            // that asks again.
            if (self->mIsCloudAppsRetryNeeded || self->needCloudAppsScopeRefresh(tried)) {
                DOVRA_LOG_DEBUG("Cloud apps scopes changed or need retry, we need to retry.");
                self->mIsCloudAppsRetryNeeded = true;
                self->mRetryLoop->scheduleNextPhase();
            } else {
                DOVRA_LOG_DEBUG("Authentication succeded, clearing retry loop.");
                self->mRetryLoop->clear();
            }
        } else if (self->mReauthenticationRequired || !self->mSupervisor->hasRefreshToken(CloudApps) ||
                   !self->mSupervisor->hasRefreshToken(Kms)) {
            // No later attempt can succeed until the user signs in again, which refreshes anew.
            DOVRA_LOG_INFO("Authentication failed and the user must sign in again, clearing retry loop.");
            self->mRetryLoop->clear();
        } else {
            DOVRA_LOG_DEBUG("Authentication failed, continuing retry loop.");
            self->mRetryLoop->scheduleNextPhase();
        }
        // Called after the loop has been cleared or moved on, so a callback that requests another
        // refresh meets the loop's new state.
        if (callback) {
            callback(result);
        }
    });
}

// Performs the refresh on behalf of everyone in the queue. Once the callback has been queued by
// the first caller, every way out must empty the queue, or later calls would see a refresh in
// flight for ever.
void AuthenticationManager::refreshTokenPair(RefreshCallback callback)
{
    // Someone else's refresh is under way and will answer this callback with its own result.
    if (!queueRefreshCallback(std::move(callback))) {
        return;
    }
    // canRefreshTokens has already answered the queue when it returns false.
    if (!canRefreshTokens()) {
        return;
    }
    uint64_t generation = 0;
    std::shared_ptr<oauth2::oauth2_token> cloudApps;
    std::shared_ptr<oauth2::oauth2_token> kms;
    {
        // The generation and both tokens are read under one lock, so they belong to the same
        // sign-in. The lock is released before the broker is asked, which lets a sign-out go ahead
        // during the request.
        std::lock_guard lock(mRotationMutex);
        generation = mTokenGeneration;
        cloudApps = std::make_shared<oauth2::oauth2_token>(mSupervisor->getToken(CloudApps));
        kms = std::make_shared<oauth2::oauth2_token>(mSupervisor->getToken(Kms));
    }
    // Copied now because the requester receives the token objects themselves and may write the new
    // values into them; the rotation check below needs the old ones.
    const std::string sentCloudApps = cloudApps->refresh_token();
    const std::string sentKms = kms->refresh_token();
    // Taken before the request, so the time the broker needs to answer does not make the tokens
    // look fresher than they are.
    const auto now = dovra::time::steadyNow();

    bool refreshed = false;
    if (!mReauthenticationRequired && mRequester->refreshCloudAppsAndKmsTokens(cloudApps, kms, true)) {
        DOVRA_LOG_INFO("gotScopes: [" + cloudApps->scope() + "] ");
        {
            // A sign-out (or an ended sign-in) while the broker was asked dropped the tokens this
            // refresh renews: keeping its answer would sign the user in again, renewals and all.
            std::lock_guard lock(mRotationMutex);
            // If the refresh began at generation 4 and a sign-out raised it to 5, the values
            // differ and the new pair is discarded.
            if (generation == mTokenGeneration) {
                refreshed = mSupervisor->setCloudAppsAndKmsTokens(*cloudApps, *kms, now, true);
                // A broker that rotates refresh tokens invalidates the stored ones: keep the new
                // pair, or the next start signs in with a token the broker no longer takes.
                if (refreshed && (cloudApps->refresh_token() != sentCloudApps || kms->refresh_token() != sentKms)) {
                    storeRefreshTokens(*cloudApps, *kms);
                }
            } else {
                DOVRA_LOG_INFO("The tokens were dropped while they were refreshed: the refreshed ones are not kept.");
            }
        }
        // Runs after the rotation lock is released, since that mutex is not recursive and must not
        // be held by code that may need it again.
        if (refreshed) {
            onUserAuthenticated();
        }
    }
    if (!refreshed) {
        DOVRA_LOG_INFO(std::string("Failed to refresh cloudapps and kms access token. ReAuth ") +
                       (mReauthenticationRequired ? "1" : "0"));
    }
    // Reached by success, refusal and discarded answers alike, so the queue is emptied in each
    // case; everything but success is reported as 1502.
    callbackQueuedTasks(refreshed ? dovra::Result::success() : refreshError(kRefreshFailed));
}

// Decides whether the broker may be asked at all. On false the queued callers have already been
// answered, so refreshTokenPair must simply return.
bool AuthenticationManager::canRefreshTokens()
{
    // A combined token is not renewed here. While it is valid the callers just get a failure; once
    // expired, the user is also asked to sign in again.
    if (mSupervisor->isCombinedToken()) {
        if (mSupervisor->isTokenExpired(CloudApps)) {
            DOVRA_LOG_INFO("Guest token unavailable. Need notify application.");
            onUserReauthenticationRequired(3);
        } else {
            DOVRA_LOG_INFO("Guest token is still valid, request not allowed by service");
        }
        // Left queued, these callers would wait for a refresh that never starts, and every later
        // refresh would only queue behind them.
        callbackQueuedTasks(refreshError(kRefreshFailed));
        return false;
    }
    // Missing refresh tokens are reported as 1502 even during a back-off. With both present, a
    // running back-off gives 1515, and the retry loop goes on to its next phase instead of being
    // cleared.
    if (mSupervisor->hasRefreshToken(CloudApps) && mSupervisor->hasRefreshToken(Kms)) {
        if (!isRateLimited()) {
            return true;
        }
        DOVRA_LOG_INFO("Still rate limited from QV, failed to refresh auth token.");
        callbackQueuedTasks(refreshError(kStillRateLimited));
        return false;
    }
    DOVRA_LOG_INFO("Refresh tokens unavailable.");
    callbackQueuedTasks(refreshError(kRefreshFailed));
    return false;
}

// Returns true just for the caller that found the queue empty, which makes that caller responsible
// for the refresh and for emptying the queue.
bool AuthenticationManager::queueRefreshCallback(RefreshCallback callback)
{
    bool wasEmpty = false;
    size_t size = 0;
    {
        // The test and the push share one lock; otherwise two threads could both find the queue
        // empty and send the same refresh token twice.
        std::lock_guard lock(mMutex);
        wasEmpty = mRefreshCallbacks.empty();
        mRefreshCallbacks.push_back(std::move(callback));
        size = mRefreshCallbacks.size();
    }
    if (wasEmpty) {
        DOVRA_LOG_DEBUG("Token refesh queue has " + std::to_string(size) + " queued tasks");
    } else {
        DOVRA_LOG_DEBUG("Queuing up request to refresh shared token.");
    }
    return wasEmpty;
}

void AuthenticationManager::callbackQueuedTasks(const dovra::Result& result)
{
    std::deque<RefreshCallback> callbacks;
    {
        std::lock_guard lock(mMutex);
        // Taking the whole queue at once marks the refresh as finished: the next callback queued
        // finds it empty and starts a new one. The callbacks then run without mMutex, so they may
        // queue again.
        callbacks.swap(mRefreshCallbacks);
    }
    DOVRA_LOG_INFO("Processing " + std::to_string(callbacks.size()) + " token refresh queued tasks");
    answerOnTask(std::move(callbacks), result);
}

void AuthenticationManager::answerOnTask(std::deque<RefreshCallback> callbacks, const dovra::Result& result)
{
    // Held by pointer because the same function serves as both the task's work and its
    // cancellation handler, and both copies need the list.
    auto shared = std::make_shared<const std::deque<RefreshCallback>>(std::move(callbacks));
    auto answerAll = [shared, result] {
        for (const RefreshCallback& callback : *shared) {
            answerGuarded(callback, result);
        }
    };
    // A sleep cancels the tasks that have not started; the callers are answered all the same.
    mTaskManager->createTask("AuthenticationManager::callbackQueuedTasks", answerAll, answerAll,
                             DOVRA_SOURCE_LOCATION);
}

// Tells whether the stored CloudApps token lacks a scope that is wanted now and was not yet part
// of the attempt just made.
bool AuthenticationManager::needCloudAppsScopeRefresh(std::vector<std::string> tried)
{
    std::vector<std::string> stored = getCloudAppsTokenScopes();
    std::sort(stored.begin(), stored.end());
    const std::vector<std::string> needed = sortedWords(mFactory->getScopes(CloudApps));
    std::sort(tried.begin(), tried.end());
    DOVRA_LOG_DEBUG("needCloudAppsScopeRefresh: triedScopes: " + bracketed(tried) +
                    " neededScopes: " + bracketed(needed) + " storedScopes: " + bracketed(stored) + " ");
    // Asking again with the same scopes would bring the same answer, so a scope the broker does
    // not grant cannot keep the loop running.
    if (tried == needed) {
        DOVRA_LOG_DEBUG("Don't need to refresh. Have already tried needed scopes.");
        return false;
    }
    if (stored.size() < needed.size()) {
        DOVRA_LOG_DEBUG("Need to refresh scopes. neededScopes: " + bracketed(needed) +
                        " scoredScopes: " + bracketed(stored));
        return true;
    }
    for (const std::string& scope : needed) {
        // The bisection relies on the sort above. Extra stored scopes do no harm: stored "a b d"
        // against needed "a c" fails only because "c" is absent.
        if (!std::binary_search(stored.begin(), stored.end(), scope)) {
            DOVRA_LOG_DEBUG("Need to refresh scopes. missingScope: " + scope + ", neededScopes: " + bracketed(needed) +
                            ", scoredScopes: " + bracketed(stored));
            return true;
        }
    }
    return false;
}

// With a deadline of 5000 the manager is limited at 4999 and free at 5000.
bool AuthenticationManager::isRateLimited() const
{
    // The back-off attempt is due exactly at the deadline: it must not find itself still limited.
    return mRateLimitDeadlineMs.load() > dovra::time::getSteadyTimeMs();
}

void AuthenticationManager::onTokensExpired(bool serverSide)
{
    if (serverSide) {
        notifyNetworkEvent(mCore, NetworkEventArgs::UserNotAuthenticated);
    }
    // During a back-off the loop holds the attempt that onRateLimited scheduled, and stopping it
    // would lose that attempt. Otherwise the old run is stopped so that the new request is not
    // refused as already active.
    if (!isRateLimited()) {
        mRetryLoop->stop();
    }
    attemptToRefreshAccessToken({});
}

void AuthenticationManager::onRateLimited(const std::string&, const std::chrono::milliseconds& retryAfter, TokenType)
{
    DOVRA_LOG_INFO("Received 429 from QV during token refresh. Backing off for " + std::to_string(retryAfter.count()) +
                   " ms.");
    // Set before the loop is started, so requests arriving meanwhile are already held back. At
    // 10000 ms with a wait of 30000 ms the deadline is 40000, the moment the delayed attempt falls
    // due.
    mRateLimitDeadlineMs = dovra::time::getSteadyTimeMs() + retryAfter.count();
    mRetryLoop->startWithDelay(retryAfter, [weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock()) {
            self->retryAuthTokenRefresh({});
        }
    });
}

// Marks the sign-in as needing the user and, except for reason 2, drops its tokens. It takes the
// rotation lock itself, so it must not be called with that lock held.
void AuthenticationManager::onUserReauthenticationRequired(int reason)
{
    if (!mCore.isValid()) {
        DOVRA_LOG_INFO("CoreFramework has been destructed, cannot do onUserReauthenticationRequired.");
        return;
    }
    // Set for reason 2 as well, whose tokens are kept: refreshTokenPair then skips the broker, and
    // the failed attempt clears the retry loop.
    mReauthenticationRequired = true;
    if (reason == 2) {
        return;
    }
    // Told once per sign-in that ends: a second report finds nothing left to drop.
    const bool signedIn = hasValidTokens() || mSupervisor->hasRefreshToken(CloudApps) ||
                          mSupervisor->hasRefreshToken(Kms);
    {
        std::lock_guard lock(mRotationMutex);
        // Raised together with the clearing, so a refresh still waiting for the broker finds a
        // different generation and keeps nothing.
        ++mTokenGeneration;
        mSupervisor->clearAllStoredTokens();
    }
    if (signedIn) {
        DOVRA_LOG_INFO("The sign-in has ended: the user must sign in again.");
        notifyNetworkEvent(mCore, NetworkEventArgs::UserNotAuthenticated);
    }
}

void AuthenticationManager::onProviderReauthenticationRequired(TokenType, int) {}

// Only NetworkRestored announces a still valid pair again; the other handled events act just when
// there is no valid pair.
void AuthenticationManager::startTokenRefreshLoop(NetworkEventArgs event)
{
    switch (event) {
    case NetworkEventArgs::NetworkRestored:
        if (hasValidTokens()) {
            notifyNetworkEvent(mCore, NetworkEventArgs::UserAuthenticated);
        } else {
            handleRefreshOnResume();
        }
        break;
    case NetworkEventArgs::InternetRestored:
    case NetworkEventArgs::NetworkRouteChanged:
    case NetworkEventArgs::NotifyAddrChange:
        if (!hasValidTokens()) {
            handleRefreshOnResume();
        }
        break;
    default:
        break;
    }
}

// Event 0 is treated as going to sleep and 1 as resuming; other values are ignored, as is a resume
// with tokens that are still valid.
void AuthenticationManager::onPowerEvent(int event)
{
    if (event == 0) {
        aboutToSleep();
        return;
    }
    if (event != 1 || hasValidTokens()) {
        return;
    }
    DOVRA_LOG_DEBUG("Need to renew access token after system resume...");
    // A run left over from before the sleep would make startIfIdle refuse the new one.
    mRetryLoop->stop();
    handleRefreshOnResume();
}

void AuthenticationManager::aboutToSleep()
{
    DOVRA_LOG_DEBUG("AboutToSleep: cancelling async jobs");
    // Refresh callbacks waiting in a cancelled task are still answered, because answerOnTask
    // registers the same function for cancellation.
    mTaskManager->cancelAll();
}

// Avoids starting a loop that could only fail: both refresh tokens are needed to renew the pair.
void AuthenticationManager::handleRefreshOnResume()
{
    if (mSupervisor->hasRefreshToken(CloudApps) && mSupervisor->hasRefreshToken(Kms)) {
        DOVRA_LOG_DEBUG("Starting token refresh loop.");
        attemptToRefreshAccessToken({});
    } else {
        DOVRA_LOG_DEBUG("Skipping access token refresh. No refresh token.");
    }
}

void AuthenticationManager::retryTokenRefresh()
{
    if (!hasValidTokens()) {
        mRetryLoop->stop();
    }
}

void AuthenticationManager::updateRequiredScopes(const std::string& requiredScopes, const std::string& cloudAppsScopes,
                                                 std::function<void()> completion)
{
    DOVRA_LOG_INFO("Update scopes");
    bool changed = false;
    {
        std::lock_guard lock(mMutex);
        // Compared as sets, so "a b" and "b a a" count as the same scopes and cause no refresh.
        changed = distinctWords(requiredScopes) != distinctWords(mRequiredScopes);
        mRequiredScopes = requiredScopes;
    }
    // Set before the token check, so the factory holds the new scopes for later attempts even if
    // this call stops there.
    mFactory->setScopes(cloudAppsScopes);
    if (!mSupervisor->hasValidToken(CloudApps) || !mSupervisor->hasValidToken(Kms)) {
        DOVRA_LOG_INFO("Don't update scopes because tokens are not available.");
        return;
    }
    bool missing = false;
    // A changed requirement is reason enough to refresh, so the token's own scopes are inspected
    // only when nothing changed. Wanting "a b c" with a token for "a b" leaves "c" absent and
    // triggers the refresh.
    if (!changed) {
        const std::vector<std::string> current = getCloudAppsTokenScopes();
        const std::set<std::string> have(current.begin(), current.end());
        std::vector<std::string> absent;
        for (const std::string& word : distinctWords(cloudAppsScopes)) {
            if (!have.count(word)) {
                absent.push_back(word);
            }
        }
        missing = !absent.empty();
        if (missing) {
            DOVRA_LOG_INFO("New scopes required: " + joinScopes(absent, " "));
        }
    }
    if (changed || missing) {
        // The completion waits for the shared refresh and runs on success alone.
        attemptToRefreshAccessToken([weakSelf = weak_from_this(), completion](const dovra::Result& result) {
            if (!weakSelf.lock()) {
                return;
            }
            if (!result.isSuccess()) {
                DOVRA_LOG_INFO("Failed to update scopes on the server");
                return;
            }
            DOVRA_LOG_INFO("Successfuly updated scopes");
            answerGuarded(completion);
        });
        return;
    }
    if (completion) {
        DOVRA_LOG_INFO("Don't need update scopes");
        answerGuarded(completion);
    }
}

void AuthenticationManager::attemptToRevokeRefreshTokens(ResultCallback callback)
{
    // The user has signed out whatever the server will answer: the tokens of this sign-in are
    // taken and dropped now, in memory and in the stores, and nothing renews them. The revocation
    // only tells the broker about the tokens it took; however late it ends, it never touches a
    // sign-in made after this call.
    auto cloudApps = std::make_shared<oauth2::oauth2_token>();
    // Shared objects, so the copies taken under the lock live on in the revocation task after the
    // supervisor has forgotten the pair.
    auto kms = std::make_shared<oauth2::oauth2_token>();
    // Ends pending retries first, so no later phase sets out to renew the tokens about to be
    // dropped.
    mRetryLoop->clear();
    {
        // Copying, raising the generation and clearing form one step under the lock: a refresh
        // stores its pair either before it, and that pair is taken here, or not at all. The copies
        // must come before the clearing, which would leave nothing to revoke.
        std::lock_guard lock(mRotationMutex);
        *cloudApps = mSupervisor->getToken(CloudApps);
        *kms = mSupervisor->getToken(Kms);
        ++mTokenGeneration;
        mSupervisor->cancelAllTimers();
        mSupervisor->clearAllStoredTokens();
    }
    // A task cancelled before it starts (the machine going to sleep) still answers its caller.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Shared by the task's work and its cancellation handler; the flag lets whichever comes first
    // answer and silences the other.
    auto answer = [answered, callback](const dovra::Result& result) {
        if (!answered->exchange(true)) {
            answerGuarded(callback, result);
        }
    };
    post(
        "attemptToRevokeRefreshTokens",
        [cloudApps, kms, answer](AuthenticationManager& self) {
            DOVRA_LOG_INFO("Attempting to revoke cloudapps and kms refresh tokens");
            // Both tokens go in one call with a single result, so the caller learns that the
            // revocation failed but not for which token.
            const bool revoked = self.mRequester->revokeRefreshTokens({cloudApps, kms});
            answer(revoked ? dovra::Result::success() : refreshError(kRevocationFailed));
        },
        [answer] { answer(refreshError(kRevocationFailed)); });
}

} // namespace network

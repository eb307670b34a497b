/*
 * Exchanges stored refresh tokens for new access tokens over blocking HTTP calls, and revokes
 * refresh tokens. The single and paired refreshes meet in fetchToken, which sends the request,
 * sorts failures into listener notifications and writes the caller's token only after checking the
 * answer. A paired refresh starts its tasks on the task manager and waits on a shared
 * ParallelRound, which decides whether a result still counts. Cancellation sources are kept per
 * token type under mMutex, together with the network error callback, because tasks and callers
 * reach them from different threads.
 */
#include "Services/Network/AuthTokenRequester.h"

#include "Services/Network/NetworkHelpers.h"
#include "Services/Network/OAuthConfigFactory.h"
#include "Services/Network/ProxyManager.h"
#include "Services/Network/RestClient/OAuth2TokenClient.h"
#include "Services/Network/TaskManager.h"
#include "Services/Network/TransportErrors.h"
#include "Utilities/Assert.h"
#include "Utilities/ConditionWait.h"
#include "Utilities/DurationTimer.h"
#include "Utilities/RootLogger.h"

#include <cpprest/http_headers.h>
#include <cpprest/http_msg.h>
#include <cpprest/oauth2.h>

#include <charconv>
#include <set>

namespace network {

namespace {

// Stands in for a wait time that is missing, unreadable, zero or negative, so a rate-limited
// client still backs off.
constexpr int kDefaultRetryAfterSeconds = 60;
// Upper bound on what a server can impose: a header of 7200 is reported as 3600.
constexpr int kMaximumRetryAfterSeconds = 3600;

std::string typeName(TokenType type)
{
    return tokenTypeToString(type);
}

// Splits on single spaces and drops empty pieces, so repeated, leading or trailing spaces add no
// word. The views point into `text`, whose storage must outlive the returned set.
std::set<std::string_view> wordsOf(std::string_view text)
{
    std::set<std::string_view> words;
    size_t start = 0;
    // For "a  b" (size 4) the passes give "a" from 0 to 1, nothing at 2, then "b" from 3 to 4;
    // start becomes 5 and the loop ends. An empty text runs one pass and inserts nothing.
    while (start <= text.size()) {
        // Without a further space, find returns npos, and the minimum turns that into the end of
        // the text so the last word is taken too.
        const size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) {
            words.insert(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

// A listener's exception stays with the listener: the refresh that notifies goes on.
template <typename Function>
void notifyGuarded(NotificationHelper<IAuthTokenRequesterCallbacks>& helper, const Function& function)
{
    helper.fireNotification([&](const std::shared_ptr<IAuthTokenRequesterCallbacks>& listener) {
        // The try block sits inside the call for one listener, so an exception is logged here and
        // does not travel into fireNotification or back to the refresh.
        try {
            function(*listener);
        } catch (const std::exception& error) {
            DOVRA_LOG_ERROR(std::string("Exception thrown: ") + error.what());
        } catch (...) {
            DOVRA_LOG_ERROR("Unknown exception thrown");
        }
    });
}

} // namespace

int retryAfterSecondsFromText(std::string_view text)
{
    // std::from_chars skips no white space, so " 120" would be rejected without this trimming.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    // std::from_chars accepts a minus sign but no plus sign, so "+120" has to lose its sign first.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be consumed: "120 s" stops at the space and gives the default. The
    // separate check for emptiness is needed because an empty text also ends where it starts.
    if (end != text.data() + text.size() || text.empty()) {
        // An HTTP date or any other text: the default, as for a missing header.
        return kDefaultRetryAfterSeconds;
    }
    // On overflow from_chars still moves past all the digits but leaves `seconds` at 0. This test
    // must therefore precede the one for 0 or less, or a huge wait would shrink to 60 instead of
    // being capped at 3600.
    if (error == std::errc::result_out_of_range) {
        return text.front() == '-' ? kDefaultRetryAfterSeconds : kMaximumRetryAfterSeconds;
    }
    if (error != std::errc() || seconds <= 0) {
        return kDefaultRetryAfterSeconds;
    }
    // The minimum is taken in 64 bits, before the cast, so a value too large for int is capped
    // rather than truncated.
    return static_cast<int>(std::min<int64_t>(seconds, kMaximumRetryAfterSeconds));
}

int retryAfterSeconds(const web::http::http_headers& headers)
{
    const auto found = headers.find("Retry-After");
    if (found == headers.end()) {
        return kDefaultRetryAfterSeconds;
    }
    return retryAfterSecondsFromText(found->second);
}

// Compares whole words, so order and duplicates do not matter, and "read" is not satisfied by
// "read_all". An empty `required` passes because there is no word to miss.
bool containsRequiredScopes(const std::string& required, const std::string& received)
{
    if (received.empty()) {
        return true;
    }
    const std::set<std::string_view> granted = wordsOf(received);
    for (const std::string_view word : wordsOf(required)) {
        if (granted.count(word) == 0) {
            return false;
        }
    }
    return true;
}

// The comparison is exact and case-sensitive. An empty code, which callers pass when the failure
// carried none, is not final.
bool isFinalGrantError(const std::string& errorCode)
{
    return errorCode == "invalid_grant" || errorCode == "invalid_client" || errorCode == "unauthorized_client";
}

// Works in two stages: the status and the signs of a dead grant decide whether there is a reason
// at all, then the message picks which. Status 400 with "invalid_grant" gives 1, or 2 if the
// message also contains "unauthorized_domain"; status 503 with "expired" gives 0.
int classifyReauthenticationReason(const std::string& message, int status, const std::string& errorCode)
{
    // Only the broker's refusal is a verdict on the grant: a server fault (5xx) passes and is tried
    // again, and a failure with no answer at all ("Host not found") says nothing of the grant.
    if (status < 400 || status >= 500) {
        return 0;
    }
    const bool expired = message.find("expired") != std::string::npos;
    const bool notFound = message.find("not found") != std::string::npos;
    const bool finalError = isFinalGrantError(errorCode);
    // One sign is enough: either text, status 404 or a final error code. A 4xx answer with none of
    // them, such as a plain 400, leaves the grant in use.
    if (!expired && !notFound && status != web::http::status_codes::NotFound && !finalError) {
        return 0;
    }
    if (finalError) {
        DOVRA_LOG_ERROR("The broker refused the grant with \"" + errorCode + "\".");
    }
    // Reached only after the test above, so "unauthorized_domain" alone in a message does not
    // produce a reason.
    if (message.find("unauthorized_domain") != std::string::npos) {
        DOVRA_LOG_ERROR("Unauthorised Domain, cannot recover from this, has to ask the user to re-authenticate.");
        return 2;
    }
    DOVRA_LOG_ERROR("Refresh token has expired, cannot recover from this, has to ask the user to re-authenticate.");
    return 1;
}

// One parallel refresh: each request fetches into a token of its own and hands it to the caller's
// target only while the caller still waits, so a request that ends after the wait gave up finds
// the round closed and the caller's token untouched.
struct AuthTokenRequester::ParallelRound {
    ParallelRound(uint64_t timeoutMs, int expected) : latch(timeoutMs, expected) {}

    // Gives `fetched` to the caller's target; false once the round is closed or the target gone.
    bool deliver(const std::weak_ptr<oauth2::oauth2_token>& target, const oauth2::oauth2_token& fetched)
    {
        // The check of `closed`, the write to the target and the count happen under one lock.
        // close() thus sees a delivery either completely or not at all, and its count matches the
        // targets written.
        std::lock_guard lock(mutex);
        const std::shared_ptr<oauth2::oauth2_token> waiting = target.lock();
        if (closed || !waiting) {
            return false;
        }
        *waiting = fetched;
        ++succeeded;
        return true;
    }

    // The number of targets written; none is written after this returns.
    int close()
    {
        std::lock_guard lock(mutex);
        closed = true;
        return succeeded;
    }

    // Keeps the strongest re-authentication reason of the round's failures (1, which drops the
    // tokens, over 2); a failure after the round closed is not the caller's any more.
    void noteReason(int given)
    {
        std::lock_guard lock(mutex);
        // The lower non-zero number wins whatever the order of arrival: 2 then 1 ends as 1, and 1
        // then 2 stays 1.
        if (!closed && (reason == 0 || given < reason)) {
            reason = given;
        }
    }
    int closedReason()
    {
        // The value is settled once close() has run, because noteReason ignores later failures;
        // read it after that.
        std::lock_guard lock(mutex);
        return reason;
    }

    // Each task counts down once it has delivered or failed, and the caller waits here for at most
    // the time-out given to the constructor.
    dovra::condition_wait latch;
    std::mutex mutex;
    bool closed = false; // guarded by mutex
    int succeeded = 0;   // guarded by mutex
    int reason = 0;      // guarded by mutex
};

// The parent token is read through mTaskManager, not through the parameter, which has already been
// moved from. This relies on mTaskManager being declared before mParentToken in the class.
AuthTokenRequester::AuthTokenRequester(std::shared_ptr<ProxyManager> proxyManager,
                                       std::shared_ptr<OAuthConfigFactory> factory,
                                       std::shared_ptr<ITaskManager> taskManager, Timing timing)
    : mProxyManager(std::move(proxyManager)),
      mFactory(std::move(factory)),
      mTaskManager(std::move(taskManager)),
      mTiming(std::move(timing)),
      mParentToken(mTaskManager->getCancellationToken())
{
}

AuthTokenRequester::~AuthTokenRequester()
{
    std::lock_guard lock(mMutex);
    // Releasing each entry takes its callback off the parent token without cancelling the request.
    // releaseLocked erases the entry, so begin() is fetched anew each time until the map is empty.
    while (!mSources.empty()) {
        releaseLocked(mSources.begin(), false);
    }
}

void AuthTokenRequester::setNetworkErrorCallback(std::function<void()> callback)
{
    // fetchToken copies this callback on whatever thread runs the refresh, so replacing it needs
    // the same lock.
    std::lock_guard lock(mMutex);
    mNetworkErrorCallback = std::move(callback);
}

// fetchToken calls this through the virtual interface, so a subclass can replace the network
// exchange and keep all the handling around it.
pplx::task<void> AuthTokenRequester::requestTokenFromRefresh(oauth2::oauth2_config& config)
{
    return oauth2::requestTokenWithRefresh(config);
}

std::unique_ptr<dovra::duration_timer> AuthTokenRequester::startTimer() const
{
    if (mTiming.startTimer) {
        return mTiming.startTimer();
    }
    return std::make_unique<dovra::duration_timer>();
}

// Returns true only when the target has been written. Every failure is handled here and ends in
// false, so callers need no catch of their own for the request. `refreshToken` is the token that
// was sent, kept for an answer that brings no new one.
bool AuthTokenRequester::fetchToken(const std::string& refreshToken, oauth2::oauth2_config& config,
                                    std::weak_ptr<oauth2::oauth2_token> target, TokenType type, ParallelRound* round)
{
    const std::string name = typeName(type);
    const std::string proxyAddress = proxyAddressOf(config);
    // While the user is being asked for this proxy's credentials, nothing is sent, so no second
    // prompt can arise from this request.
    if (mProxyManager->isPromptingForCredentials(proxyAddress)) {
        DOVRA_LOG_DEBUG("Already prompting for user proxy credentials");
        return false;
    }
    const std::unique_ptr<dovra::duration_timer> timer = startTimer();
    config.set_timeout(mTiming.requestTimeout);
    DOVRA_LOG_DEBUG("Issuing refresh request for " + name);
    try {
        // get() blocks until the task ends and rethrows its exception here. It also keeps
        // `config`, which the caller owns, alive for as long as the task uses it.
        requestTokenFromRefresh(config).get();
    } catch (const oauth2::oauth2_http_exception& error) {
        const int status = error.status();
        // A proxy refusal or a rate limit says nothing about the refresh token, so neither branch
        // goes through handleTokenFailure.
        if (status == web::http::status_codes::ProxyAuthRequired) {
            handleProxyAuthRequired(config, error);
        } else if (status == web::http::status_codes::TooManyRequests) {
            // Converts seconds to milliseconds: a header of 120 reaches the listeners as 120000, a
            // missing one as 60000.
            const std::chrono::milliseconds retryAfter(int64_t(retryAfterSeconds(error.headers())) * 1000);
            notifyGuarded(*this, [&](IAuthTokenRequesterCallbacks& listener) {
                listener.onRateLimited(name, retryAfter, type);
            });
        } else {
            const int64_t elapsed = timer->elapsedMs();
            // A slow failure is only logged and never judged as a refusal. With the default limit,
            // 25001 ms counts as timed out, while exactly 25000 ms still goes to
            // handleTokenFailure.
            if (elapsed > mTiming.timedOutAfter.count()) {
                DOVRA_LOG_ERROR("Request for " + name + "access token timed out after " + std::to_string(elapsed) +
                                "ms.");
            } else {
                DOVRA_LOG_ERROR("Failed to fetch " + name + " access token after " + std::to_string(elapsed) +
                                "ms. Server returned: " + std::to_string(status) + " " + error.what());
                handleTokenFailure(type, error.what(), status, error.error(), round);
            }
        }
        return false;
    } catch (const web::http::oauth2::experimental::oauth2_exception& error) {
        DOVRA_LOG_ERROR("Failed to fetch " + name + " access token due to Oauth2 exception: " + error.what());
        // Status 0 marks a failure without an HTTP status, which the classification turns into no
        // reason; the user is not asked to sign in again.
        handleTokenFailure(type, error.what(), 0, {}, round);
        return false;
    } catch (const web::http::http_exception& error) {
        const int code = error.error_code().value();
        std::function<void()> networkError;
        {
            // The callback is copied under the lock and called after its release. It can then call
            // setNetworkErrorCallback without blocking on a mutex its own thread holds.
            std::lock_guard lock(mMutex);
            networkError = mNetworkErrorCallback;
        }
        if (isConnectivityError(code) && networkError) {
            networkError();
        }
        DOVRA_LOG_ERROR("Failed to fetch " + name + " access token due to HTTP exception, code: " +
                        std::to_string(code) + ", error: " + error.what());
        mProxyManager->reportConnectionFailure(config.token_endpoint(), proxyAddress, code);
        handleTokenFailure(type, {}, code, {}, round);
        return false;
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR("Failed to fetch " + name + " access token due to exception " + error.what());
        handleTokenFailure(type, error.what(), 0, {}, round);
        return false;
    } catch (...) {
        DOVRA_LOG_ERROR("Failed to fetch " + name + " access token due to unknown exception.");
        return false;
    }

    // The exchange is over, so the type's entry is dropped without cancelling anything.
    removeCancellationSource(type);
    DOVRA_LOG_DEBUG("Refresh request has finished for " + name);
    oauth2::oauth2_token fetched = config.token();
    // A token answer may leave out the refresh token, which means the old one stays in use. If
    // "R1" was sent and nothing came back, "R1" is kept; if "R2" came back, it replaces "R1".
    if (fetched.refresh_token().empty()) {
        fetched.set_refresh_token(refreshToken);
    }
    // Checked before the target is touched, so an answer without a usable access token or with a
    // lifetime of 0 or less leaves the caller's old token as it was.
    if (!fetched.is_valid_access_token() || fetched.refresh_token().empty() || fetched.expires_in() <= 0) {
        DOVRA_LOG_ERROR("Managed to fetch a new " + name + " access token, but it does not appear to be valid.");
        return false;
    }
    // The target is held weakly during the request. If its owner has let go of it meanwhile, the
    // result is dropped and the refresh counts as failed.
    const std::shared_ptr<oauth2::oauth2_token> waiting = target.lock();
    if (!waiting) {
        DOVRA_LOG_WARN("Unable to set " + name + " access token. Request has timed out.");
        return false;
    }
    *waiting = std::move(fetched);
    DOVRA_LOG_DEBUG("Managed to fetch a new " + name + " access token.");
    return true;
}

// Hands the proxy's challenge, or an empty string if the header is missing, to the proxy manager,
// along with whether the failed request already had credentials set. The outcome is ignored: this
// refresh ends as failed and is not repeated here.
void AuthTokenRequester::handleProxyAuthRequired(const oauth2::oauth2_config& config,
                                                 const oauth2::oauth2_http_exception& error) const
{
    const auto found = error.headers().find("Proxy-Authenticate");
    const std::string challenge = found == error.headers().end() ? std::string() : found->second;
    mProxyManager->requestProxyCredentials(proxyAddressOf(config), challenge, config.proxy().credentials().is_set(),
                                           [](bool) {});
}

// With a round, the reason is stored for the waiting caller to report once; without one, the
// listeners hear of it immediately, on the thread that ran the request.
void AuthTokenRequester::handleTokenFailure(TokenType type, const std::string& message, int status,
                                            const std::string& errorCode, ParallelRound* round)
{
    const int reason = classifyReauthenticationReason(message, status, errorCode);
    if (reason == 0) {
        return;
    }
    if (round) {
        round->noteReason(reason);
    } else {
        notifyReauthenticationRequired(type, reason);
    }
}

void AuthTokenRequester::notifyReauthenticationRequired(TokenType type, int reason)
{
    // Both range tests depend on the order in which TokenType declares its values. A new value
    // placed inside a range takes on that range's notification, and one outside both reaches no
    // listener.
    if (type >= CloudApps && type <= CloudAppsKmsPair) {
        notifyGuarded(*this, [&](IAuthTokenRequesterCallbacks& listener) {
            listener.onUserReauthenticationRequired(reason);
        });
    } else if (type >= MsEcm && type <= Bitmoji) {
        notifyGuarded(*this, [&](IAuthTokenRequesterCallbacks& listener) {
            listener.onProviderReauthenticationRequired(type, reason);
        });
    } else if (type == Unknown) {
        DOVRA_REPORT_FAILURE("false", "");
    }
}

bool AuthTokenRequester::refreshTokenWithScopes(const std::string& refreshToken, const std::string& scope,
                                                const std::string& upgradeScope, TokenType type,
                                                std::weak_ptr<oauth2::oauth2_token> target)
{
    return refreshWithScopes(refreshToken, scope, upgradeScope, type, std::move(target), nullptr);
}

// The config is created for CloudAppsKmsPair whatever `type` is; `type` selects the cancellation
// entry, the log name and the listeners to notify.
bool AuthTokenRequester::refreshWithScopes(const std::string& refreshToken, const std::string& scope,
                                           const std::string& upgradeScope, TokenType type,
                                           std::weak_ptr<oauth2::oauth2_token> target, ParallelRound* round)
{
    if (refreshToken.empty()) {
        DOVRA_LOG_ERROR("Missing Refresh Token: 1");
        return false;
    }
    DOVRA_LOG_DEBUG("Attempting to fetch " + typeName(type) +
                    " access token based on previously stored refresh token.");
    oauth2::oauth2_config config = mFactory->createConfig(CloudAppsKmsPair, scope, true, createCancellationSource(type));
    // Only the refresh token goes into the request record, so no old access token or expiry can be
    // mistaken for part of the answer.
    oauth2::oauth2_token token;
    token.set_refresh_token(refreshToken);
    config.set_token(std::move(token));
    config.set_upgrade_scope(upgradeScope);
    return fetchToken(refreshToken, config, std::move(target), type, round);
}

// Refreshes in place: the token supplies the refresh token and receives the result. The parameter
// shares ownership for the whole call, so the weak target cannot expire. The config gets no
// cancellation source, so cancelTokenRequest does not reach this request.
bool AuthTokenRequester::refreshToken(TokenType type, std::shared_ptr<oauth2::oauth2_token> token)
{
    if (!token || token->refresh_token().empty()) {
        DOVRA_LOG_ERROR("Missing " + typeName(type) + " refresh token");
        return false;
    }
    DOVRA_LOG_DEBUG("Attempting to fetch " + typeName(type) +
                    " access token based on previously stored refresh token.");
    const std::string refresh = token->refresh_token();
    oauth2::oauth2_config config = mFactory->createConfig(type, mFactory->getScopes(type), true);
    oauth2::oauth2_token request;
    request.set_refresh_token(refresh);
    config.set_token(std::move(request));
    return fetchToken(refresh, config, token, type);
}

// False does not mean that nothing changed: if one of two requests delivered, its target already
// holds the new token.
bool AuthTokenRequester::awaitParallel(const Round& round, int expected, TokenType first, TokenType second)
{
    const bool finished = round->latch.wait();
    // Closing comes after the wait and yields the final count. A delivery that slips in between
    // the time-out and this call is still counted, so the round can succeed even though the wait
    // did not finish.
    const int succeeded = round->close();
    if (succeeded == expected) {
        return true;
    }
    if (!finished) {
        DOVRA_LOG_ERROR("Timed out retrieving access token(s).");
    } else {
        DOVRA_LOG_ERROR("Failed to retrieve access token(s). " + std::to_string(succeeded));
    }
    // Stops a request that may still be running; for a type whose request has succeeded, its entry
    // is already gone and this does nothing.
    cancelTokenRequest(first);
    cancelTokenRequest(second);
    return false;
}

bool AuthTokenRequester::refreshCloudAppsAndKmsTokens(std::shared_ptr<oauth2::oauth2_token> cloudApps,
                                                      std::shared_ptr<oauth2::oauth2_token> kms, bool upgradeScopes)
{
    if (!cloudApps || !kms) {
        DOVRA_LOG_ERROR("Failed to get access tokens");
        return false;
    }
    // By default the round waits 27500 ms and each request has 25000 ms, so a request normally
    // reaches its own time-out before the caller gives up.
    const auto round = std::make_shared<ParallelRound>(mTiming.parallelTimeout.count(), 2);
    DOVRA_LOG_DEBUG("Attempt to refresh access tokens in parallell");
    const std::string scopes = mFactory->getScopes(CloudAppsKmsPair);
    // The first request names no scope and sends the pair's scopes only as an upgrade, when asked
    // to; the second always requests them as its scope.
    attemptToRefreshTokenInParallel(round, cloudApps->refresh_token(), {}, upgradeScopes ? scopes : "", cloudApps,
                                    CloudApps);
    attemptToRefreshTokenInParallel(round, kms->refresh_token(), scopes, {}, kms, Kms);

    bool result = awaitParallel(round, 2, CloudApps, Kms);
    // Both refresh tokens of a dead sign-in fail alike: the user is asked to sign in again once.
    if (const int reason = round->closedReason(); reason != 0) {
        notifyReauthenticationRequired(CloudAppsKmsPair, reason);
    }
    // Reading the caller's tokens is free of races with this round's tasks, since the round is
    // closed and none of them writes any more.
    if (result) {
        const std::string cloudAppsScopes = cloudApps->scope();
        const std::string kmsScopes = kms->scope();
        DOVRA_LOG_DEBUG("Received \"" + cloudAppsScopes + "\" scopes for cloudapps token");
        const IdentityDeployment& deployment = mFactory->deployment();
        result = containsRequiredScopes(deployment.cloudAppsRequiredScopes, cloudAppsScopes) &&
                 containsRequiredScopes(deployment.kmsRequiredScopes, kmsScopes);
        if (!result) {
            DOVRA_LOG_ERROR("Missing required scopes in access token: cloudapps scopes received: " + cloudAppsScopes +
                            ", kms scopes received: " + kmsScopes);
            // Cannot follow the notification above for the same refresh: reaching this point takes
            // two deliveries, and a request that delivered has noted no reason. Both tokens have
            // already been replaced, although the result is false.
            notifyReauthenticationRequired(CloudAppsKmsPair, 1);
        }
    }
    if (!result) {
        DOVRA_LOG_ERROR("Failed to get access tokens");
    }
    return result;
}

void AuthTokenRequester::attemptToRefreshTokenInParallel(const Round& round, const std::string& refreshToken,
                                                         const std::string& scope, const std::string& upgradeScope,
                                                         std::weak_ptr<oauth2::oauth2_token> target, TokenType type)
{
    // The queued task holds only a weak reference, so it does not keep the requester alive.
    // Everything else is captured by value because the task can outlast this call.
    std::weak_ptr<AuthTokenRequester> weakSelf = weak_from_this();
    mTaskManager->createTask(
        [weakSelf, round, refreshToken, scope, upgradeScope, target, type]() {
            const std::shared_ptr<AuthTokenRequester> self = weakSelf.lock();
            if (!self) {
                return;
            }
            auto fetched = std::make_shared<oauth2::oauth2_token>();
            const bool judgedGood = self->refreshWithScopes(refreshToken, scope, upgradeScope, type, fetched, round.get());
            // The broker retired the refresh token it was sent: the new one must reach the owner
            // even when the round fails or has closed, or the next refresh is refused.
            if (judgedGood && !fetched->refresh_token().empty() && fetched->refresh_token() != refreshToken) {
                notifyGuarded(*self, [&](IAuthTokenRequesterCallbacks& listener) {
                    listener.onRefreshTokenRotated(type, refreshToken, *fetched);
                });
            }
            if (!judgedGood || !round->deliver(target, *fetched)) {
                DOVRA_LOG_WARN("Failed to refresh " + typeName(type) + " access token.");
            }
            // Must follow deliver(): counting down first could wake the caller, which would close
            // the round before this result was handed over.
            round->latch.countDown();
        },
        // A task that never ran counts as failed at once instead of holding the caller until the
        // time-out.
        [round]() { round->latch.countDown(); },
        dovra::source::location(__FILE__, __LINE__, "attemptToRefreshTokenInParallel"));
}

// Both requests use the msEcm refresh token; `sharePoint` serves only as a target, though it must
// not be null even when unused.
bool AuthTokenRequester::refreshEcmTokens(std::shared_ptr<oauth2::oauth2_token> msEcm,
                                          std::shared_ptr<oauth2::oauth2_token> sharePoint)
{
    if (!msEcm || !sharePoint) {
        DOVRA_LOG_ERROR("Failed to retrieve access token(s). 0");
        return false;
    }
    const std::string sharePointScopes = mFactory->getScopes(SharePoint);
    // Without SharePoint scopes only one request is started. The latch must expect exactly the
    // number of tasks, or the caller would wait for a countdown that never comes.
    const int expected = sharePointScopes.empty() ? 1 : 2;
    const auto round = std::make_shared<ParallelRound>(mTiming.parallelTimeout.count(), expected);
    attemptToRefreshParallelToken(round, msEcm->refresh_token(), {}, msEcm, "msEcmToken", MsEcm);
    if (expected == 2) {
        attemptToRefreshParallelToken(round, msEcm->refresh_token(), sharePointScopes, sharePoint, "sharePointToken",
                                      SharePoint);
    }
    return awaitParallel(round, expected, MsEcm, SharePoint);
}

void AuthTokenRequester::attemptToRefreshParallelToken(const Round& round, const std::string& refreshToken,
                                                       const std::string& scope,
                                                       std::weak_ptr<oauth2::oauth2_token> target,
                                                       const std::string& name, TokenType type)
{
    std::weak_ptr<AuthTokenRequester> weakSelf = weak_from_this();
    mTaskManager->createTask(
        [weakSelf, round, refreshToken, scope, target, name, type]() {
            const std::shared_ptr<AuthTokenRequester> self = weakSelf.lock();
            if (!self) {
                return;
            }
            // Declared outside the branch so that the failure line below can name the request; it
            // stays empty when no refresh token was there to send.
            std::string trackingId;
            bool fetched = false;
            if (refreshToken.empty()) {
                DOVRA_LOG_ERROR("Missing Refresh Token for: " + name);
            } else {
                trackingId = generateTrackingId(false);
                DOVRA_LOG_DEBUG("Attempting to fetch " + name +
                                " access token based on previously stored refresh token. TrackingId: " + trackingId);
                // Creating the source here registers it under `type` before the request starts,
                // which is what lets awaitParallel cancel it later.
                oauth2::oauth2_config config =
                    self->mFactory->createConfig(type, scope, true, self->createCancellationSource(type));
                oauth2::oauth2_token request;
                request.set_refresh_token(refreshToken);
                config.set_token(std::move(request));
                config.set_tracking_id(trackingId);
                auto token = std::make_shared<oauth2::oauth2_token>();
                // No round is passed to fetchToken, so each provider's re-authentication reason is
                // reported separately under its own type. deliver() runs only for a token that
                // passed the checks.
                fetched = self->fetchToken(refreshToken, config, token, type) && round->deliver(target, *token);
            }
            if (!fetched) {
                DOVRA_LOG_WARN("Failed to refresh " + name + " access token. TrackingId: " + trackingId);
            }
            round->latch.countDown();
        },
        [round]() { round->latch.countDown(); },
        dovra::source::location(__FILE__, __LINE__, "attemptToRefreshParallelToken"));
}

// Revokes one token after another and goes on after a failure, so false means at least one failed,
// not that the rest were skipped. An empty list gives true.
bool AuthTokenRequester::revokeRefreshTokens(const std::vector<std::shared_ptr<oauth2::oauth2_token>>& tokens)
{
    bool result = true;
    for (const std::shared_ptr<oauth2::oauth2_token>& token : tokens) {
        try {
            if (!token) {
                // Thrown only to reach the handler below, so that a null entry is logged and
                // counted like any other failure.
                throw std::invalid_argument("no token record");
            }
            oauth2::oauth2_config config = mFactory->createConfig(CloudAppsKmsPair, {}, true);
            config.set_token(*token);
            oauth2::revokeToken(config).get();
        } catch (const oauth2::oauth2_http_exception& error) {
            DOVRA_LOG_ERROR("Encountered a " + std::to_string(error.status()) +
                            " while attempting to revoke the refresh token.");
            result = false;
        } catch (const std::exception& error) {
            DOVRA_LOG_ERROR(std::string("There was an error revoking the refresh token: ") + error.what());
            result = false;
        } catch (...) {
            DOVRA_LOG_ERROR("There was an error revoking the refresh token.");
            result = false;
        }
    }
    return result;
}

pplx::cancellation_token_source AuthTokenRequester::createCancellationSource(TokenType type)
{
    // Must come before the lock is taken: removeCancellationSource locks mMutex itself, and
    // std::mutex cannot be locked twice by one thread.
    removeCancellationSource(type);
    std::lock_guard lock(mMutex);
    // Read anew for each request, so that it follows the task manager's current token instead of
    // the one seen at construction.
    mParentToken = mTaskManager->getCancellationToken();
    Pending pending;
    pending.parent = mParentToken;
    // A token that cannot be cancelled takes no callback. `registered` records which case applied,
    // so that releaseLocked deregisters only what was registered.
    if (mParentToken.is_cancelable()) {
        // The callback holds a copy of the source, and copies share one cancellation state:
        // cancelling the parent cancels the request that uses the returned source.
        pending.registration = mParentToken.register_callback([source = pending.source]() { source.cancel(); });
        pending.registered = true;
    }
    // Copied before `pending` is moved into the map, so the caller and the map entry control the
    // same request.
    const pplx::cancellation_token_source source = pending.source;
    mSources[type] = std::move(pending);
    return source;
}

void AuthTokenRequester::cancelTokenRequest(TokenType type)
{
    std::lock_guard lock(mMutex);
    const auto found = mSources.find(type);
    if (found != mSources.end()) {
        releaseLocked(found, true);
    }
}

void AuthTokenRequester::removeCancellationSource(TokenType type)
{
    std::lock_guard lock(mMutex);
    const auto found = mSources.find(type);
    if (found != mSources.end()) {
        releaseLocked(found, false);
    }
}

// Erases the entry, so `entry` is invalid afterwards. Passing true for `cancel` also stops the
// request; false only forgets it.
void AuthTokenRequester::releaseLocked(std::map<TokenType, Pending>::iterator entry, bool cancel)
{
    // Without this the parent token would keep one callback for every refresh ever made.
    if (entry->second.registered) {
        // Uses the parent stored in the entry, not mParentToken, which a later request of another
        // type may have replaced since the registration.
        entry->second.parent.deregister_callback(entry->second.registration);
    }
    if (cancel) {
        entry->second.source.cancel();
    }
    mSources.erase(entry);
}

} // namespace network

/*
 * Keeps one token record per type, each behind its own mutex, and turns accepted tokens into timed
 * expiry. The setters that return bool share one path: judge works out the time left, the records
 * are written, and scheduleAccepted starts the server and client timers. A refusal returns false
 * before any record changes. storeToken and storeCombinedToken write records without judging them
 * and without touching timers. When a timer fires, onTimer empties access tokens if the server
 * side ran out, then passes the event to the listeners. An entry's lock is released before
 * listeners are called, so a listener may read tokens from its callback.
 */
#include "Services/Network/AuthTokenSupervisor.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Services/DataWarehouse/IDataWarehouse.h"
#include "Utilities/Assert.h"
#include "Utilities/Random.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

namespace network {

namespace {

using std::chrono::milliseconds;

// The pair value counts as well, because clearExpiredAccessTokens empties both MsEcm and
// SharePoint for each of these three.
bool isEcmType(TokenType type)
{
    return type == MsEcm || type == SharePoint || type == MsEcmSharePointPair;
}

// Lifetimes come from a server: an absurd one must not overflow into a negative delay.
int64_t secondsToMs(int64_t seconds)
{
    // The limit is divided instead of multiplying the input, so the check itself cannot overflow.
    // INT64_MAX / 1000 is 9223372036854775, so 9223372036854776 seconds already saturates.
    if (seconds > INT64_MAX / 1000) {
        return INT64_MAX;
    }
    if (seconds < INT64_MIN / 1000) {
        return INT64_MIN;
    }
    return seconds * 1000;
}

// Measured on the steady clock, so a change of the system time does not alter the age of a token.
// A fetch time in the future gives a negative result.
int64_t msSince(dovra::time::steady_time_point fetchTime)
{
    return std::chrono::duration_cast<milliseconds>(dovra::time::steadyNow() - fetchTime).count();
}

} // namespace

AuthTokenSupervisor::AuthTokenSupervisor(dovra::handle<ICoreFramework> coreFramework)
    : mCoreFramework(std::move(coreFramework))
{
}

AuthTokenSupervisor::Entry* AuthTokenSupervisor::entry(TokenType type)
{
    // Runs before the cast to size_t, since a negative value would turn into a huge index. The
    // pointer returned stays good for the supervisor's lifetime because the array is a fixed
    // member. Callers take the entry's lock themselves before touching its token.
    if (type < 0 || type >= TokenType::Unknown) {
        return nullptr;
    }
    return &mEntries[static_cast<size_t>(type)];
}

// Storing and reading ---------------------------------------------------------------------------

void AuthTokenSupervisor::writeToken(TokenType type, const oauth2::oauth2_token& token, int64_t expiresAt)
{
    Entry* target = entry(type);
    if (!target) {
        return;
    }
    std::lock_guard lock(target->lock);
    // The fields are copied one by one instead of assigning the whole token, so the record's
    // expires_at is changed only by the branch below.
    target->token.set_access_token(token.access_token());
    target->token.set_expires_in(token.expires_in());
    target->token.set_refresh_token(token.refresh_token());
    target->token.set_scope(token.scope());
    target->token.set_token_type(token.token_type());
    // Only these two types get an absolute expiry. For the other types expires_at is never written
    // in this class, so isTokenExpired has nothing computed here to compare with.
    if (type == CloudApps || type == Kms) {
        target->token.set_expires_at(expiresAt);
    }
}

// Stores without judging, so a record holding only a refresh token is accepted. Its absolute
// expiry is then 0, which isTokenExpired reads as expired. The expiry of CloudApps and Kms counts
// from this call, not from a fetch time.
void AuthTokenSupervisor::storeToken(TokenType type, const oauth2::oauth2_token& token)
{
    int64_t expiresAt = 0;
    if (type == CloudApps || type == Kms) {
        // Storing either type on its own ends the combined state, because the two records may now
        // hold different tokens.
        mCombinedToken = false;
        if (token.is_valid_access_token() && token.expires_in() > 0) {
            expiresAt = absoluteExpirySeconds(token.expires_in());
        }
    }
    writeToken(type, token, expiresAt);
}

void AuthTokenSupervisor::storeCombinedToken(const oauth2::oauth2_token& token)
{
    mCombinedToken = true;
    // Computed once and written to both records, so CloudApps and Kms cannot end up with different
    // expiry seconds for the same token.
    const int64_t expiresAt = token.is_valid_access_token() && token.expires_in() > 0
                                  ? absoluteExpirySeconds(token.expires_in())
                                  : 0;
    writeToken(CloudApps, token, expiresAt);
    writeToken(Kms, token, expiresAt);
}

bool AuthTokenSupervisor::isCombinedToken()
{
    return mCombinedToken;
}

// Returns a copy made under the lock, so later stores or clears do not show up in it. An
// out-of-range type gives a default token, which callers cannot tell from an empty record.
oauth2::oauth2_token AuthTokenSupervisor::getToken(TokenType type)
{
    Entry* source = entry(type);
    if (!source) {
        return oauth2::oauth2_token();
    }
    std::lock_guard lock(source->lock);
    return source->token;
}

dovra::encrypted_dovra_string AuthTokenSupervisor::getAccessToken(TokenType type)
{
    Entry* source = entry(type);
    if (!source) {
        return {};
    }
    std::lock_guard lock(source->lock);
    return dovra::encrypted_dovra_string(dovra::encrypted_std_string(source->token.access_token()));
}

std::string AuthTokenSupervisor::getScope(TokenType type)
{
    Entry* source = entry(type);
    if (!source) {
        return {};
    }
    std::lock_guard lock(source->lock);
    return source->token.scope();
}

bool AuthTokenSupervisor::hasValidToken(TokenType type)
{
    Entry* source = entry(type);
    if (!source) {
        return false;
    }
    std::lock_guard lock(source->lock);
    // expires_in is the lifetime as it was stored, not the time remaining, and it does not count
    // down. A token stops being valid here when the server timer empties its access token.
    return source->token.is_valid_access_token() && source->token.expires_in() > 0;
}

bool AuthTokenSupervisor::hasRefreshToken(TokenType type)
{
    Entry* source = entry(type);
    if (!source) {
        return false;
    }
    std::lock_guard lock(source->lock);
    return !source->token.refresh_token().empty();
}

// Compares the system clock with the absolute expiry, both in whole seconds, and the expiry second
// itself already counts as expired. At 1,000,999 ms the current second is 1000, so an expires_at
// of 1000 gives true and 1001 gives false.
bool AuthTokenSupervisor::isTokenExpired(TokenType type)
{
    Entry* source = entry(type);
    if (!source) {
        return true;
    }
    const int64_t nowSeconds = dovra::time::getSystemTimeMs() / 1000;
    std::lock_guard lock(source->lock);
    return nowSeconds >= source->token.expires_at();
}

// Storing with timers ---------------------------------------------------------------------------

bool AuthTokenSupervisor::setCloudAppsAndKmsTokens(const oauth2::oauth2_token& cloudApps,
                                                   const oauth2::oauth2_token& kms, FetchTime fetchTime, bool persist)
{
    const bool valid = cloudApps.is_valid_access_token() && kms.is_valid_access_token();
    // One set of timers serves both tokens, so the shorter lifetime governs: with 3600 and 3000
    // seconds the pair runs for 3000.
    const int64_t lifetime = std::min(cloudApps.expires_in(), kms.expires_in());
    const auto serverExpiry = judge(CloudAppsKmsPair, valid, lifetime, fetchTime);
    if (!serverExpiry) {
        return false;
    }
    storeToken(CloudApps, cloudApps);
    storeToken(Kms, kms);
    // Has to follow the two stores, because persistAccessTokens reads the records back, including
    // the expires_at that storeToken has just computed.
    if (persist) {
        persistAccessTokens(fetchTime);
    }
    scheduleAccepted(CloudAppsKmsPair, *serverExpiry, lifetime);
    return true;
}

bool AuthTokenSupervisor::setCombinedToken(const oauth2::oauth2_token& token, FetchTime fetchTime)
{
    // Judged under the pair type, so its timers land in the same entry as those of two separate
    // tokens and replace them.
    const auto serverExpiry = judge(CloudAppsKmsPair, token.is_valid_access_token(), token.expires_in(), fetchTime);
    if (!serverExpiry) {
        return false;
    }
    storeCombinedToken(token);
    scheduleAccepted(CloudAppsKmsPair, *serverExpiry, token.expires_in());
    return true;
}

bool AuthTokenSupervisor::setEcmTokens(const oauth2::oauth2_token& msEcm, const oauth2::oauth2_token& sharePoint,
                                       FetchTime fetchTime)
{
    // SharePoint is optional. Without an access token its lifetime is ignored, and with one the
    // shorter lifetime counts: 3600 for MsEcm and 1800 for SharePoint give 1800.
    const int64_t lifetime = sharePoint.is_valid_access_token() ? std::min(msEcm.expires_in(), sharePoint.expires_in())
                                                                : msEcm.expires_in();
    const auto serverExpiry = judge(MsEcm, msEcm.is_valid_access_token(), lifetime, fetchTime);
    if (!serverExpiry) {
        return false;
    }
    storeToken(MsEcm, msEcm);
    // Written even when it has no access token, so a SharePoint token from an earlier fetch does
    // not outlive the MsEcm token it came with.
    storeToken(SharePoint, sharePoint);
    // One set of timers under MsEcm covers both records, since its server expiry empties
    // SharePoint as well.
    scheduleAccepted(MsEcm, *serverExpiry, lifetime);
    return true;
}

bool AuthTokenSupervisor::setTokenAndSchedule(TokenType type, const oauth2::oauth2_token& token, FetchTime fetchTime)
{
    const auto serverExpiry = judge(type, token.is_valid_access_token(), token.expires_in(), fetchTime);
    if (!serverExpiry) {
        return false;
    }
    storeToken(type, token);
    scheduleAccepted(type, *serverExpiry, token.expires_in());
    return true;
}

void AuthTokenSupervisor::clearCloudAppsAndKmsTokens()
{
    clearTokens(CloudApps);
    clearTokens(Kms);
    // Timers of tokens that are gone would only report an expiry of nothing.
    for (const TokenType type : {CloudApps, Kms, CloudAppsKmsPair}) {
        mEntries[static_cast<size_t>(type)].serverTimer.reset();
        mEntries[static_cast<size_t>(type)].clientTimer.reset();
    }
}

// Reaches the CloudApps and Kms records and the refresh tokens in the data store. Records of other
// types keep their tokens. When the core framework is gone, only the memory part is done.
void AuthTokenSupervisor::clearAllStoredTokens()
{
    clearCloudAppsAndKmsTokens();
    const auto core = mCoreFramework.reference().lock();
    if (!core) {
        return;
    }
    if (const auto warehouse = core->getDataWarehouse().reference().lock()) {
        warehouse->removeRefreshTokens();
    }
}

// Stops the timers and leaves the records alone. With no server timer left, nothing in this class
// empties an access token when its time runs out.
void AuthTokenSupervisor::cancelAllTimers()
{
    for (Entry& each : mEntries) {
        each.serverTimer.reset();
        each.clientTimer.reset();
    }
}

// Expiry arithmetic -----------------------------------------------------------------------------

milliseconds AuthTokenSupervisor::computeServerExpiry(int64_t lifetimeSeconds, FetchTime fetchTime)
{
    // The time already spent since the fetch is taken off: 3600 seconds fetched 5,000 ms ago leave
    // 3,595,000 ms. A result of zero or less is reported but still returned, and judge is what
    // refuses it.
    const int64_t lifetimeMs = secondsToMs(lifetimeSeconds);
    const int64_t elapsedMs = msSince(fetchTime);
    // A lifetime saturated at INT64_MIN would overflow when elapsed time is subtracted. Clamping
    // keeps the result negative, so judge still refuses it.
    const int64_t serverExpiryMs =
        elapsedMs > 0 && lifetimeMs < INT64_MIN + elapsedMs ? INT64_MIN : lifetimeMs - elapsedMs;
    const milliseconds serverExpiry(serverExpiryMs);
    if (serverExpiry.count() <= 0) {
        DOVRA_REPORT_FAILURE("serverExpiryMs.count() > 0", "");
    }
    DOVRA_LOG_DEBUG("Server auth token TTL expires in [" + std::to_string(serverExpiry.count()) + "ms].");
    return serverExpiry;
}

milliseconds AuthTokenSupervisor::computeClientExpiry(milliseconds serverExpiry)
{
    if (serverExpiry.count() <= 0) {
        DOVRA_REPORT_FAILURE("serverExpiry.count() > 0", "");
    }
    // For one hour, 3,600,000 ms, the window runs from about 2,160,000 to 2,700,000 ms. Taking the
    // absolute value keeps the bounds from being negative when a negative expiry was passed in.
    const auto low = static_cast<int64_t>(std::abs(static_cast<double>(serverExpiry.count()) * 0.6));
    const auto high = static_cast<int64_t>(std::abs(static_cast<double>(serverExpiry.count()) * 0.75));
    int64_t delay = 0;
    if (high <= INT32_MAX) {
        delay = dovra::Generator::randomInt(static_cast<int32_t>(low), static_cast<int32_t>(high), false);
    } else {
        // The random source draws 32-bit values: a lifetime beyond about 33 days draws its offset
        // into the window instead, in steps of whole seconds when the window is wider still.
        const int64_t span = high - low;
        // With 60 days the span is 777,600,000 ms and fits 32 bits, so the step is 1 ms. With 200
        // days it is 2,592,000,000 ms, which does not fit, so 2,592,000 steps of one second are
        // used.
        const int64_t step = span <= INT32_MAX ? 1 : 1000;
        // The cap matters only when even whole seconds exceed 32 bits. The draw then covers just
        // the first part of the window, which still keeps the delay between low and high.
        const int64_t steps = std::min<int64_t>(span / step, INT32_MAX);
        delay = low + int64_t(dovra::Generator::randomInt(0, static_cast<int32_t>(steps), false)) * step;
    }
    DOVRA_LOG_DEBUG("Client auth token expires in [" + std::to_string(delay) + "ms].");
    return milliseconds(delay);
}

int64_t AuthTokenSupervisor::absoluteExpirySeconds(int64_t lifetimeSeconds)
{
    if (lifetimeSeconds <= 0) {
        return 0;
    }
    const int64_t nowMs = dovra::time::getSystemTimeMs();
    // Passing the present moment as fetch time makes the elapsed part practically zero. The call
    // is used for its saturating conversion to milliseconds.
    const int64_t expiryMs = computeServerExpiry(lifetimeSeconds, dovra::time::steadyNow()).count();
    // The sum is capped before the division to seconds, which applies to both branches. At
    // 1,000,000,500 ms a lifetime of 3600 seconds gives 1,003,600,500 ms, stored as 1,003,600.
    return (expiryMs > INT64_MAX - nowMs ? INT64_MAX : nowMs + expiryMs) / 1000;
}

std::optional<milliseconds> AuthTokenSupervisor::judge(TokenType type, bool valid, int64_t lifetimeSeconds,
                                                      FetchTime fetchTime)
{
    const bool pair = type == CloudAppsKmsPair;
    const std::string typeName = tokenTypeToString(type);
    // An out-of-range type is refused without a log line or a notification, and the setters then
    // return false before they write anything.
    if (!entry(type)) {
        return std::nullopt;
    }
    if (!valid) {
        DOVRA_LOG_DEBUG(pair ? std::string("Cloud apps or kms access token is empty.") : typeName + " access token is empty.");
        // Told only when nothing usable is held: tokens still good are not expired by an answer
        // that was refused.
        if (pair ? !(hasValidToken(CloudApps) && hasValidToken(Kms)) : !hasValidToken(type)) {
            notifyTokensExpired(type, true);
        }
        return std::nullopt;
    }
    const milliseconds serverExpiry = computeServerExpiry(lifetimeSeconds, fetchTime);
    // Unlike a missing access token, a lack of time left is only logged and listeners hear
    // nothing. Less than one millisecond counts as no time left.
    if (serverExpiry.count() < 1) {
        DOVRA_LOG_ERROR(pair ? std::string("Failed to set token timeouts. Keeping the tokens held.")
                             : "Failed to set " + typeName + " token timeouts. Keeping the token held.");
        return std::nullopt;
    }
    return serverExpiry;
}

// Both delays count from this call, because serverExpiry already has the time since the fetch
// taken off. The client delay is drawn from the server delay, so it falls inside it.
void AuthTokenSupervisor::scheduleAccepted(TokenType type, milliseconds serverExpiry, int64_t lifetimeSeconds)
{
    if (type == CloudAppsKmsPair) {
        schedule(CloudAppsKmsPair, Side::Server, serverExpiry,
                 dovra::source::location(__FILE__, __LINE__, "scheduleCloudAppsAndKmsServerTimeout"));
        schedule(CloudAppsKmsPair, Side::Client, computeClientExpiry(serverExpiry),
                 dovra::source::location(__FILE__, __LINE__, "scheduleCloudAppsAndKmsClientTimeout"));
        DOVRA_LOG_DEBUG("Auth tokens refreshed. Expires in [" + std::to_string(lifetimeSeconds) + " secs].");
        return;
    }
    schedule(type, Side::Server, serverExpiry, dovra::source::location(__FILE__, __LINE__, "scheduleServerTimeout"));
    schedule(type, Side::Client, computeClientExpiry(serverExpiry),
             dovra::source::location(__FILE__, __LINE__, "scheduleClientTimeout"));
    DOVRA_LOG_DEBUG(tokenTypeToString(type) + std::string(" Auth token refreshed. Expires in [") +
                    std::to_string(lifetimeSeconds) + " secs].");
}

// Timers ----------------------------------------------------------------------------------------

void AuthTokenSupervisor::schedule(TokenType type, Side side, milliseconds delay,
                                   const dovra::source::location& location)
{
    Entry* target = entry(type);
    const auto core = mCoreFramework.reference().lock();
    // Without the framework or its timer manager the method gives up silently. The token stays
    // stored and the setter still returns true, but no expiry will be signalled for it.
    if (!target || !core) {
        return;
    }
    const auto timers = core->getTimerManager();
    if (!timers) {
        return;
    }
    // Only works when the supervisor is owned by a shared_ptr. Otherwise the weak pointer is empty
    // and the timer fires without effect.
    std::weak_ptr<AuthTokenSupervisor> weakSelf = weak_from_this();
    TimerHandle timer = timers->createTimer(
        delay.count(), 0,
        [weakSelf, type, side] {
            if (const auto self = weakSelf.lock()) {
                self->onTimer(type, side);
            }
        },
        location);
    (side == Side::Server ? target->serverTimer : target->clientTimer) = std::move(timer);
}

void AuthTokenSupervisor::onTimer(TokenType type, Side side)
{
    if (type == CloudAppsKmsPair) {
        // The client side changes no record: the access tokens remain usable while listeners are
        // told that it is time to renew them.
        if (side == Side::Client) {
            DOVRA_LOG_DEBUG("Client Auth tokens have expired.");
        } else {
            DOVRA_LOG_DEBUG("Server Auth tokens have expired. Clearing access tokens");
            // Clearing comes before the notification, so a listener that asks for a token in its
            // callback finds it empty instead of getting an expired one. The refresh tokens stay
            // for the next exchange.
            clearAccessToken(CloudApps);
            clearAccessToken(Kms);
        }
        notifyTokensExpired(CloudAppsKmsPair, side == Side::Server);
        return;
    }
    const std::string typeName = tokenTypeToString(type);
    if (side == Side::Client) {
        DOVRA_LOG_DEBUG(typeName + " Client Auth tokens have expired.");
    } else {
        DOVRA_LOG_DEBUG(typeName + " Server Auth tokens have expired.");
        clearExpiredAccessTokens(type);
    }
    // For the ECM and other types this call ends in the filter of notifyTokensExpired, so clearing
    // the access token is the whole effect of their server timer.
    notifyTokensExpired(type, side == Side::Server);
}

void AuthTokenSupervisor::clearExpiredAccessTokens(TokenType type)
{
    if (isEcmType(type)) {
        clearAccessToken(MsEcm);
        clearAccessToken(SharePoint);
        return;
    }
    clearAccessToken(type);
}

void AuthTokenSupervisor::clearAccessToken(TokenType type)
{
    if (Entry* target = entry(type)) {
        std::lock_guard lock(target->lock);
        // Touches the access token alone. expires_in keeps its value, and hasValidToken turns
        // false because the access token is empty.
        target->token.set_access_token({});
    }
}

// Also empties the refresh token, so hasRefreshToken turns false. Scope, lifetime and expires_at
// stay in the record.
void AuthTokenSupervisor::clearTokens(TokenType type)
{
    if (Entry* target = entry(type)) {
        std::lock_guard lock(target->lock);
        target->token.set_access_token({});
        target->token.set_refresh_token({});
    }
}

void AuthTokenSupervisor::notifyTokensExpired(TokenType type, bool serverSide)
{
    // Listeners receive only the side, not the type, so the expiry of CloudApps alone looks to
    // them the same as that of the pair.
    if (type == CloudApps || type == Kms || type == CloudAppsKmsPair) {
        fireTokensExpired(serverSide);
    }
}

void AuthTokenSupervisor::fireTokensExpired(bool serverSide)
{
    fireNotification([serverSide](const std::shared_ptr<IAuthTokenSupervisorCallbacks>& listener) {
        // A listener's failure stays with it: the others are still told.
        try {
            listener->onTokensExpired(serverSide);
        } catch (const std::exception& exception) {
            DOVRA_LOG_ERROR(std::string("Exception thrown: ") + exception.what());
        } catch (...) {
            DOVRA_LOG_ERROR("Unknown exception thrown");
        }
    });
}

// Persisting ------------------------------------------------------------------------------------

void AuthTokenSupervisor::persistAccessTokens(FetchTime fetchTime)
{
    const auto core = mCoreFramework.reference().lock();
    const auto warehouse = core ? core->getDataWarehouse().reference().lock() : nullptr;
    if (!warehouse) {
        return;
    }
    const oauth2::oauth2_token cloudApps = getToken(CloudApps);
    const oauth2::oauth2_token kms = getToken(Kms);
    const int64_t timeNow = dovra::time::getSystemTimeMs();
    const milliseconds elapsedTime(msSince(fetchTime));
    // A system clock set so early that the fetch would fall at or before its zero point is
    // reported, but the credentials are written all the same.
    if (timeNow <= elapsedTime.count()) {
        DOVRA_REPORT_FAILURE("timeNow > elapsedTime.count()", "");
    }
    // A steady clock value means nothing to another run of the program, so the fetch moment is
    // converted to system time: now 1,000,000 ms with 5,000 ms elapsed is written as 995,000.
    const std::string fetchedMs = std::to_string(timeNow - elapsedTime.count());
    const auto credential = [&fetchedMs](const std::string& name, const oauth2::oauth2_token& token) {
        return persistance::Credential{name,
                                       dovra::encrypted_dovra_string(dovra::encrypted_std_string(token.access_token())),
                                       {{"scope", token.scope()},
                                        {"token_type", token.token_type()},
                                        {"expires_in_seconds", std::to_string(token.expires_in())},
                                        {"expires_at_seconds", std::to_string(token.expires_at())},
                                        {"time_fetched_in_milliseconds", fetchedMs}}};
    };
    // Both credentials go in one call and carry the same fetch time, as they came from the same
    // answer.
    warehouse->storeCredentials({credential("CloudAccessToken", cloudApps), credential("KmsAccessToken", kms)},
                                nullptr);
}

} // namespace network

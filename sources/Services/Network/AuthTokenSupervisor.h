#pragma once

#include "Services/Network/IAuthTokenSupervisor.h"
#include "Utilities/Handle.h"
#include "Utilities/TimerManager/TimerManager.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class ICoreFramework;

namespace network {

// Each stored token (or the CloudApps + Kms pair) gets two one-shot timers: a server timer when the
// token really expires, which empties the access token, and a client timer at a random point
// between 60 % and 75 % of its lifetime, when the owner should refresh. Storing again replaces
// (cancels) the timers of that entry. A token is judged before it is stored: one without an access
// token or without time left is refused, and the tokens held stay as they were. Only CloudApps, Kms and the pair are reported to listeners;
// the other types' expiry only empties their access token.
//
// Timers and data store come from the core framework, fetched at each use. Timer callbacks hold
// the supervisor weakly.
class AuthTokenSupervisor : public IAuthTokenSupervisor, public std::enable_shared_from_this<AuthTokenSupervisor> {
public:
    explicit AuthTokenSupervisor(dovra::handle<ICoreFramework> coreFramework);

    bool setCloudAppsAndKmsTokens(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms,
                                  FetchTime fetchTime, bool persist) override;
    bool setEcmTokens(const oauth2::oauth2_token& msEcm, const oauth2::oauth2_token& sharePoint,
                      FetchTime fetchTime) override;
    void clearCloudAppsAndKmsTokens() override;
    void clearAllStoredTokens() override;
    bool setCombinedToken(const oauth2::oauth2_token& token, FetchTime fetchTime) override;
    void storeCombinedToken(const oauth2::oauth2_token& token) override;
    bool isCombinedToken() override;
    bool isTokenExpired(TokenType type) override;
    void cancelAllTimers() override;
    bool setTokenAndSchedule(TokenType type, const oauth2::oauth2_token& token, FetchTime fetchTime) override;
    void storeToken(TokenType type, const oauth2::oauth2_token& token) override;
    oauth2::oauth2_token getToken(TokenType type) override;
    dovra::encrypted_dovra_string getAccessToken(TokenType type) override;
    std::string getScope(TokenType type) override;
    bool hasValidToken(TokenType type) override;
    bool hasRefreshToken(TokenType type) override;

private:
    struct Entry {
        std::mutex lock;
        oauth2::oauth2_token token; // guarded by lock
        // Each handle locks itself; replacing one cancels the timer it held.
        TimerHandle serverTimer;
        TimerHandle clientTimer;
    };

    enum class Side { Server, Client };

    // Null for a value outside the stored types.
    Entry* entry(TokenType type);

    static std::chrono::milliseconds computeServerExpiry(int64_t lifetimeSeconds, FetchTime fetchTime);
    static std::chrono::milliseconds computeClientExpiry(std::chrono::milliseconds serverExpiry);
    static int64_t absoluteExpirySeconds(int64_t lifetimeSeconds);

    // Judges a token (or the pair, as CloudAppsKmsPair) before anything of it is stored: its
    // server-side expiry from now, or nothing when it has no access token or no time left. A
    // token refused for want of an access token is reported expired only when the type holds
    // nothing usable either.
    std::optional<std::chrono::milliseconds> judge(TokenType type, bool valid, int64_t lifetimeSeconds,
                                                   FetchTime fetchTime);
    // The timers of a token just stored.
    void scheduleAccepted(TokenType type, std::chrono::milliseconds serverExpiry, int64_t lifetimeSeconds);
    void schedule(TokenType type, Side side, std::chrono::milliseconds delay, const dovra::source::location& location);
    void onTimer(TokenType type, Side side);
    void writeToken(TokenType type, const oauth2::oauth2_token& token, int64_t expiresAt);
    // Empties the access tokens that the expiry of `type` makes unusable.
    void clearExpiredAccessTokens(TokenType type);
    void clearAccessToken(TokenType type);
    void clearTokens(TokenType type);
    void notifyTokensExpired(TokenType type, bool serverSide);
    void fireTokensExpired(bool serverSide);
    void persistAccessTokens(FetchTime fetchTime);

    const dovra::handle<ICoreFramework> mCoreFramework;
    std::atomic<bool> mCombinedToken{false};
    // Indexed by TokenType; the pair's entry holds no token, only the pair's timers.
    std::array<Entry, TokenType::Unknown> mEntries;
};

} // namespace network

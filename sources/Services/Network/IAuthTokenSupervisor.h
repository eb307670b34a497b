#pragma once

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Services/Network/IAuthTokenSupervisorCallbacks.h"
#include "Services/Network/RestClient/OAuth2Records.h"
#include "Services/Network/TokenTypes.h"
#include "Utilities/NotificationHelper.h"
#include "Utilities/Time.h"

#include <string>

namespace network {

// The in-memory store of the signed-in user's OAuth tokens, one per token type, and the clock that
// says when they must be renewed. A fetch time is the steady-clock moment from which the caller
// counts the token's lifetime. Callable from any thread; listeners are told on the thread that
// stored the tokens or on a timer task.
class IAuthTokenSupervisor : public NotificationHelper<IAuthTokenSupervisorCallbacks> {
public:
    using FetchTime = dovra::time::steady_time_point;

    ~IAuthTokenSupervisor() override = default;

    // Stores both, persists their access tokens when `persist` is set, and schedules one pair of
    // timers on the shorter lifetime. False, with nothing stored, when either has no access token
    // (listeners are then told of a server-side expiry unless a usable pair is held) or no time
    // left.
    virtual bool setCloudAppsAndKmsTokens(const oauth2::oauth2_token& cloudApps, const oauth2::oauth2_token& kms,
                                          FetchTime fetchTime, bool persist) = 0;
    virtual bool setEcmTokens(const oauth2::oauth2_token& msEcm, const oauth2::oauth2_token& sharePoint,
                              FetchTime fetchTime) = 0;
    // Empties the access and refresh tokens of CloudApps and Kms and cancels their timers.
    virtual void clearCloudAppsAndKmsTokens() = 0;
    // As clearCloudAppsAndKmsTokens, and removes the stored refresh tokens.
    virtual void clearAllStoredTokens() = 0;
    // One token serving as both CloudApps and Kms.
    virtual bool setCombinedToken(const oauth2::oauth2_token& token, FetchTime fetchTime) = 0;
    virtual void storeCombinedToken(const oauth2::oauth2_token& token) = 0;
    virtual bool isCombinedToken() = 0;
    // True once the wall clock has reached the recorded expiry; only CloudApps and Kms record one,
    // so any other type answers true.
    virtual bool isTokenExpired(TokenType type) = 0;
    // Every timer of every type; the tokens stay.
    virtual void cancelAllTimers() = 0;
    virtual bool setTokenAndSchedule(TokenType type, const oauth2::oauth2_token& token, FetchTime fetchTime) = 0;
    // Stores without scheduling.
    virtual void storeToken(TokenType type, const oauth2::oauth2_token& token) = 0;
    virtual oauth2::oauth2_token getToken(TokenType type) = 0;
    virtual dovra::encrypted_dovra_string getAccessToken(TokenType type) = 0;
    virtual std::string getScope(TokenType type) = 0;
    // An access token and a positive lifetime.
    virtual bool hasValidToken(TokenType type) = 0;
    virtual bool hasRefreshToken(TokenType type) = 0;
};

} // namespace network

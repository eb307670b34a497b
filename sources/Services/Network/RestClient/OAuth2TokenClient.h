#pragma once

// The token requests of every sign-in step, over the REST library's HTTP client: the grants, the
// revocation and the scope reduction. Each request posts a form to the identity broker through
// the configuration's proxy, under its certificate callback and its cancellation source.
//
// Failures arrive only through the returned tasks: oauth2_http_exception for an answer of 300 or
// more, the library's web::http::oauth2::experimental::oauth2_exception for a token answer that
// fails its judgement or is larger than kTokenAnswerLimit, web::http::http_exception for a
// transport failure (its error code the transport number of TransportErrors.h), or a
// cancellation.

#include "Services/Network/RestClient/OAuth2Records.h"

#include <pplx/pplxtasks.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace web::json {
class value;
}

namespace network::oauth2 {

inline constexpr const char* kTrackingIdHeader = "TrackingID";
inline constexpr const char* kScopeReductionGrant = "urn:varen:oauth:grant-type:scope-reduction";

// The most of an answer's body a token request reads. A token answer is a few hundred bytes and an
// error answer not much more; an answer that declares or sends more fails, and nothing of it past
// the limit is read.
inline constexpr size_t kTokenAnswerLimit = 64 * 1024;

// The lifetime taken for a token whose answer names none ("expires_in" is only recommended): the
// token is then refreshed well within the hour, and a shorter real lifetime ends in a 401 that
// refreshes it anyway.
inline constexpr int64_t kDefaultTokenLifetimeSeconds = 3600;

// The grants write their answer into config.token(); `config` must outlive the task.
// The authorization-code grant; the client-credentials token uses it with code and grant type both
// "client_credentials".
pplx::task<void> requestTokenWithCode(oauth2_config& config, const std::string& code, const std::string& grantType);
pplx::task<void> requestTokenWithRefresh(oauth2_config& config);
// Revokes config.token()'s refresh token at the revocation endpoint; the answer's body is not read.
pplx::task<void> revokeToken(oauth2_config& config);

// A token answer judged before any of it is kept: a non-empty "access_token" and a "token_type" of
// bearer (in any letter case) are required, an "expires_in" (a number or a numeric text) must be
// above 0 and is kDefaultTokenLifetimeSeconds when absent; "refresh_token" is taken when present,
// "scope" when present and `requestedScope` otherwise. Anything else throws oauth2_exception,
// whose text never holds a value of the answer, since those hold tokens.
oauth2_token tokenFromJson(const web::json::value& answer, const std::string& requestedScope);

// The "error" member of an OAuth error answer when it is an error code (printable ASCII without
// quote or backslash, at most 64 characters); empty otherwise.
std::string oauthErrorCode(const web::json::value& answer);

} // namespace network::oauth2

namespace network {

// Trades a token for one with the scopes of another token type: `config` is the target type's
// configuration (its scope and client values), `token` the token whose access token is traded.
// Both are copied, so the reducer may go once the task has started.
class oauth2_token_scope_reducer {
public:
    oauth2_token_scope_reducer(oauth2::oauth2_token token, oauth2::oauth2_config config);

    // The reduced token; the configuration's own token is not changed.
    pplx::task<oauth2::oauth2_token> create_reduced_scoped_token() const;

private:
    oauth2::oauth2_token mToken;
    oauth2::oauth2_config mConfig;
};

} // namespace network

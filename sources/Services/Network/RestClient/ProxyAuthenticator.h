#pragma once

#include "platform/security_context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace websocketpp::http::proxy {

// One challenge of a "Proxy-Authenticate" header.
struct auth_challenge {
    enum Type : int { Unusable = 0, Basic = 1, Digest = 2, Ntlm = 3, Negotiate = 4 };
    std::string scheme; // as the proxy wrote it
    int type = Unusable;
    std::string token68; // the NTLM/Negotiate data, possibly empty
};

// The challenge to answer from a header value: the highest ranked one (Negotiate, NTLM, Digest,
// Basic; header order among equals), or an unusable one when none is usable. Parameters the
// parser does not read are skipped, so it always moves forward.
auth_challenge parseProxyAuthenticate(std::string_view headerValue);

// Makes the security context for a Negotiate or NTLM challenge; may give null (the challenge then
// stays unanswered).
using SecurityContextFactory = std::function<std::unique_ptr<platform::SecurityContext>(
    const std::string& proxyHost, const std::string& package, const platform::SecurityCredentials& credentials)>;

// The credentials side of one proxied connection chain (a connection and its reconnect copies).
// Used by one connection at a time on the client's network thread; no lock. Releases its security
// context when destroyed.
class proxy_authenticator {
public:
    // A null factory never answers Negotiate or NTLM (plain "ws" connections answer Basic only).
    proxy_authenticator(std::string proxy, SecurityContextFactory securityContexts);

    void setCredentials(std::string user, std::string password);

    // Reads one 407's "Proxy-Authenticate" value and computes the answer; true when there is one.
    bool processChallenge(std::string_view headerValue);

    // scheme + " " + token; empty while either is empty.
    std::string authorizationValue() const;

    const std::string& proxy() const { return mProxy; }
    const std::string& scheme() const { return mScheme; }
    bool tunnelEstablished = false;
    // CONNECT requests set up on a new connection of this chain.
    uint8_t attempts = 0;
    // 407 answers already answered with a new CONNECT.
    uint8_t answered = 0;

private:
    std::string mProxy;
    std::string mProxyHost;
    std::string mScheme;
    std::string mToken;
    platform::SecurityCredentials mCredentials;
    SecurityContextFactory mSecurityContexts;
    std::unique_ptr<platform::SecurityContext> mSecurityContext;
};

// RFC 4648 base64 of arbitrary bytes.
std::string base64Encode(std::string_view bytes);

} // namespace websocketpp::http::proxy

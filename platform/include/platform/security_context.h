#pragma once

#include <memory>
#include <string>

namespace platform {

// Who a security context speaks for. Both empty: the logged-on user's own credentials (a Kerberos
// ticket cache). A user name may be written "DOMAIN\user".
struct SecurityCredentials {
    std::string user;
    std::string password;
};

// One client side of a challenge/response handshake with an HTTP proxy (the "Negotiate" scheme).
// Not thread-safe: one connection at a time drives it. Releases every handle it holds when destroyed.
class SecurityContext {
public:
    virtual ~SecurityContext() = default;

    // One handshake step. `serverToken` is the base64 token of the proxy's challenge, empty for the
    // first challenge (a new handshake starts). True when the step produced a new output token; a
    // failed step leaves the previous output token in place.
    virtual bool step(const std::string& serverToken) = 0;

    // The base64 token to send in "Proxy-Authorization"; empty until a step produced one.
    virtual const std::string& outputToken() const = 0;
};

// A SPNEGO context (GSS-API) for the proxy `proxyHost`, whose service name is "HTTP@<proxyHost>".
// `package` is the scheme text the proxy wrote; only "Negotiate" (any letter case) is served here:
// NTLM and every other package give null, and the proxy's challenge then stays unanswered.
std::unique_ptr<SecurityContext> makeNegotiateContext(const std::string& proxyHost, const std::string& package,
                                                      const SecurityCredentials& credentials);

} // namespace platform

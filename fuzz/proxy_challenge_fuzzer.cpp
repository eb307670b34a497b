// "Proxy-Authenticate" values as a proxy may send them. The parser must end on any input, keep only
// a usable challenge, and an authenticator must answer only when it has something to send.
#include "Services/Network/RestClient/ProxyAuthenticator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    const auto challenge = websocketpp::http::proxy::parseProxyAuthenticate(header);
    using Challenge = websocketpp::http::proxy::auth_challenge;
    if (challenge.type < Challenge::Unusable || challenge.type > Challenge::Negotiate) {
        std::abort();
    }
    if (challenge.type != Challenge::Unusable && challenge.scheme.empty()) {
        std::abort();
    }
    if (challenge.type != Challenge::Ntlm && challenge.type != Challenge::Negotiate && !challenge.token68.empty()) {
        std::abort();
    }

    websocketpp::http::proxy::proxy_authenticator authenticator("http://proxy.example:3128", nullptr);
    authenticator.setCredentials("ann", "pw");
    const bool answered = authenticator.processChallenge(header);
    if (answered != (challenge.type == Challenge::Basic) || (answered && authenticator.authorizationValue().empty())) {
        std::abort();
    }
    return 0;
}

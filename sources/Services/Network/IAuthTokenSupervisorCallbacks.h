#pragma once

namespace network {

// What the token supervisor reports to its owner.
class IAuthTokenSupervisorCallbacks {
public:
    virtual ~IAuthTokenSupervisorCallbacks() = default;
    // False at the client-side refresh point, true at the server-side expiry.
    virtual void onTokensExpired(bool serverSide) = 0;
};

} // namespace network

#pragma once

#include "Services/Network/RestClient/WebSocketClient.h"
#include "Services/Network/RestClient/ProxyAuthenticator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <system_error>

namespace websocket_test_support {

// What connecting gave: no error, or why it failed.
inline std::error_code connectResult(web::websockets::client::websocket_callback_client& client, const std::string& uri)
{
    auto connected = client.connect(uri);
    if (connected.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "connect never finished";
        return std::make_error_code(std::errc::timed_out);
    }
    return connected.get();
}

// Stands in for the GSS-API context: each step's token names the step and the proxy's token, so
// a test sees which challenge a CONNECT answered. (The real context needs a Kerberos realm.)
class ScriptedContext final : public platform::SecurityContext {
public:
    bool step(const std::string& serverToken) override
    {
        mOutput = websocketpp::http::proxy::base64Encode("step" + std::to_string(++mSteps) + ":" + serverToken);
        return true;
    }
    const std::string& outputToken() const override { return mOutput; }

private:
    int mSteps = 0;
    std::string mOutput;
};

inline std::unique_ptr<platform::SecurityContext> scriptedContexts(const std::string&, const std::string& package,
                                                                   const platform::SecurityCredentials&)
{
    // Like the platform layer, only Negotiate is served.
    if (package != "Negotiate" && package != "NeGotiate" && package != "negotiate") {
        return nullptr;
    }
    return std::make_unique<ScriptedContext>();
}

} // namespace websocket_test_support

#pragma once

#include "Services/Network/RestClient/WebSocketClient.h"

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

} // namespace websocket_test_support

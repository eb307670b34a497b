#pragma once

#include "Services/Network/NetworkManager.h"

#include <cpprest/json.h>

namespace network {

// One pushed notification held back until the user holds valid tokens.
struct NetworkManager::BufferedNotification {
    web::json::value notification;
    NotificationDataSource source;
};

} // namespace network

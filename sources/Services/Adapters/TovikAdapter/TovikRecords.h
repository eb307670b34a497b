#pragma once

// The records of the device-control service and the readers that fill them from its answers.
// A member that is missing or of another JSON type leaves its field at the default.

#include "Utilities/Guid.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace web::json {
class value;
}

namespace transport {

struct TovikBindingRequest {
    std::string conversationUrl;
    std::string kmsMessage;
    bool bindBeforeBric = false;
};

struct TovikBindingCreator {
    dovra::guid userId;
    std::string name;
};

struct TovikBindingResponse {
    std::string bindingUrl;
    std::string conversationUrl;
    int64_t created = 0;
    TovikBindingCreator creator;
};

// The answer of the spaces listing as the service sent it; null when the listing failed.
struct TovikSpaceDocumentResponse {
    std::shared_ptr<const web::json::value> document;
};

struct PersonalDeviceResponse {
    dovra::guid deviceIdentifier;
    std::string connectionStatus;
    std::string product;
    std::string type;
    std::string userDescription;
    bool isPeripheral = false;
};

// "created" may come as a number or as a string holding a decimal number.
TovikBindingResponse readBinding(const web::json::value& body);

// "UNKNOWN" unless a member of "devices" carries a "connectionStatus" string; the walk stops at
// the first "CONNECTED" or "CONNECTED_WITH_ISSUES" and otherwise keeps the last status seen.
std::string readConnectionStatus(const web::json::value& body);

// One record per member of the top-level object, in member order (a member that is not an object
// gives a record of defaults); no value when the body is not an object.
std::optional<std::vector<PersonalDeviceResponse>> readPersonalDevices(const web::json::value& body);

} // namespace transport

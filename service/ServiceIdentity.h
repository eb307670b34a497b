#pragma once

namespace service {

// Who the service is to the system's service manager.
constexpr const char* kServiceName = "VarenPerivoxService";
constexpr const char* kServiceDisplayName = "Varen Perivox Service";
constexpr const char* kServiceDescription = "Varen Accessory Service for security authentication.";

// The log folders inside the data folder: the running service's, and the command words'.
constexpr const char* kServiceLogName = "service";
constexpr const char* kServiceManagerLogName = "service_manager";

} // namespace service

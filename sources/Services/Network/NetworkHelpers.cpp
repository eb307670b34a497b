#include "Services/Network/NetworkHelpers.h"

#include "Utilities/Guid.h"

#include <cpprest/json.h>

#include <unistd.h>

namespace network {

void mergeJsonObjects(web::json::value& target, web::json::value source)
{
    if (!source.is_object()) {
        return;
    }
    for (auto& [key, value] : source.as_object()) {
        if (target.is_object() && target.has_field(key) && target.at(key).is_object() && value.is_object()) {
            mergeJsonObjects(target.at(key), value);
            continue;
        }
        target[key] = value;
    }
}

uint32_t currentProcessId()
{
    static const uint32_t pid = static_cast<uint32_t>(::getpid());
    return pid;
}

std::string generateTrackingId(bool integrationClient)
{
    return std::string(integrationClient ? "ITCLIENT_" : "CLIENT_") + dovra::guid::generate().toString();
}

} // namespace network

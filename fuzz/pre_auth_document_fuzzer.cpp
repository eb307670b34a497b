// Pre-authentication documents as the settings service might send them: whatever the text, the
// parser gives a list of platform entries and never throws.
#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigRecords.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    web::json::value document;
    try {
        document = web::json::value::parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    for (const auto& entry : PreAuthConfig::parsePlatforms(document)) {
        authorizationUserAgentTypeFromString(entry.authorizationUserAgent);
    }
    return 0;
}

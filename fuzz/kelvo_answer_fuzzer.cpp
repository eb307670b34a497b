// Device-registration and region answers as the registration reads them. The first byte picks the
// reader (even: a registration answer into processRegistrationResponse, with an ETag when the byte
// is 2 mod 4; odd: a region answer into parseRegionInfo); the rest is the answer's JSON. Nothing
// may throw out of a reader, an answer without "webSocketUrl" leaves the ids as they were, and a
// region keeps every field the answer does not set as a string.
#include "Services/Network/Kelvo/KelvoImpl.h"
#include "Services/Network/MicroServices/MicroServicesImpl.h"
#include "Services/Network/RestResponse.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

bool hasString(const web::json::value& value, const char* key)
{
    return value.is_object() && value.has_field(key) && value.at(key).is_string();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    web::json::value answer;
    try {
        answer = web::json::value::parse(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const web::json::json_exception&) {
        return 0;
    }

    // Without a core the readers keep everything in memory: no settings, stores or timers.
    const auto catalogue = std::make_shared<network::Impl::MicroServicesImpl>(dovra::handle<ICoreFramework>());
    const auto registration =
        std::make_shared<network::KelvoImpl>(dovra::handle<ICoreFramework>(), nullptr, catalogue);

    if (data[0] % 2 == 1) {
        registration->parseRegionInfo(answer);
        const network::RegionInfo region = registration->getRegionInfo();
        if (!hasString(answer, "countryCode") && !region.countryCode.empty()) {
            std::abort();
        }
        if (hasString(answer, "timezone") && region.timeZone != answer.at("timezone").as_string()) {
            std::abort();
        }
        return 0;
    }

    network::RestResponse response = network::RestResponse::fromJson(200, "tracking", answer, false);
    if (data[0] % 4 == 2) {
        response.setHeaders({{"ETag", "\"fuzz\""}});
    }
    registration->processRegistrationResponse(response);
    if (!answer.is_object() || !answer.has_field("webSocketUrl")) {
        if (!registration->getUserId().isNull() || !registration->getOrgId().empty() ||
            !catalogue->getDeviceUrl().empty()) {
            std::abort();
        }
    }
    return 0;
}

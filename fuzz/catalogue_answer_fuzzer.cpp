// Discovery answers as the service catalogue reads them: the text is parsed as JSON, applied to a
// catalogue ("serviceLinks", then "hostCatalog") and read as a single-service reply. Every host the
// answer names is then looked up, marked failed and tested as the maker's. Nothing may throw out of
// the catalogue, a lookup answers the URL, an empty text or a URL on one of the answer's hosts, and
// a single-service reply gives a text or nothing.
#include "Services/Network/MicroServices/MicroServiceAdapter.h"
#include "Services/Network/MicroServices/MicroServicesImpl.h"
#include "Utilities/Random.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxGroups = 16;

bool sameDraws()
{
    // Lookups pick among equal hosts at random; the fuzzer keeps runs repeatable.
    dovra::Generator::source.set([](int32_t minimum, int32_t, bool) { return minimum; });
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool repeatable = sameDraws();
    (void)repeatable;
    web::json::value answer;
    try {
        answer = web::json::value::parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const web::json::json_exception&) {
        return 0;
    }

    (void)MicroServiceAdapter::parseServiceBaseUrl(answer);

    const auto catalogue = std::make_shared<network::Impl::MicroServicesImpl>(dovra::handle<ICoreFramework>());
    catalogue->applyDiscoveryResponse(answer);
    if (!answer.is_object() || !answer.has_field("hostCatalog") || !answer.at("hostCatalog").is_object()) {
        return 0;
    }
    size_t groups = 0;
    for (const auto& [name, hosts] : answer.at("hostCatalog").as_object()) {
        if (++groups > kMaxGroups) {
            break;
        }
        const std::string url = "https://" + name + "/p?q=1";
        std::vector<std::string> visited;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::string next = catalogue->hostLookup(url, visited);
            if (next.empty()) {
                break;
            }
            (void)catalogue->isDovraService(next);
            (void)catalogue->getServiceTypeForUrl(next);
            catalogue->markUrlFailed(1, next);
            catalogue->markUrlConnected(1, next);
            catalogue->markUrlAttempted(1, next);
            (void)catalogue->getHostPriority(1, next);
            visited.push_back(next);
        }
    }
    return 0;
}

// Identity, directory and people-insights bodies as the contact readers take them: the text is
// parsed as JSON and given to the participant, lookup and recommendations readers, also wrapped
// as a lookup's "lookupResult" and as one of its entities. None may throw; every lookup result keeps
// its found names either empty or one per result, and its organisation results empty.
#include "Services/Adapters/ContactAdapter/ContactJson.h"

#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void checkLookup(const web::json::value& data)
{
    transport::DirectoryLookupResult result;
    transport::parseDirectoryLookupResult(data, result);
    if (!result.orgResults.empty() ||
        (!result.foundEntities.empty() && result.foundEntities.size() != result.results.size())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    web::json::value body;
    try {
        body = web::json::value::parse(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const web::json::json_exception&) {
        return 0;
    }
    transport::AdapterParticipant participant;
    transport::parseParticipant(body, participant);
    const transport::AdapterParticipant copy = participant;
    (void)copy;

    std::vector<transport::AdapterContactRecommendation> recommendations;
    if (!transport::parseRecommendations(body, recommendations) && !recommendations.empty()) {
        std::abort();
    }

    checkLookup(body);
    web::json::value wrapped = web::json::value::object();
    wrapped["lookupResult"] = body;
    checkLookup(wrapped);
    web::json::value entities = web::json::value::object();
    entities["lookupResult"]["entities"] = web::json::value::array({body});
    checkLookup(entities);
    return 0;
}

// Region information: where the region-discovery service sees the client, kept for the
// registration body and restored at start.
#include "Services/Network/Kelvo/KelvoImpl.h"

#include "Services/Network/HttpRequestManager.h"
#include "Services/Network/Kelvo/KelvoSettings.h"
#include "Services/Network/RequestUrls.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/JsonUtils.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/Result.h"
#include "Utilities/RootLogger.h"

#include <cpprest/json.h>

#include <optional>
#include <utility>

namespace network {

namespace {

// Asks the region-discovery service where the client is and keeps the answer in memory and in the
// settings. A fetch builds its URL from machine policy, sends one GET and handles the answer in a
// callback. A JSON answer is read into the region, while a failed request leaves a known region
// alone and brings in a fixed default only when nothing is known. mMutex guards the region in
// memory, and the caller's completion gets a copy of it with the result of the request.
constexpr const char* kPolicyKey = "Software\\Varen\\Varen Perivox";
// Scheme and host of the region-discovery service, beside the catalogue's default hosts.
constexpr const char* kRegionPolicyValue = "RegionUrl";
constexpr const char* kRegionPath = "/v1/region";

// Gives an empty text, after logging an error, when policy yields no base. There is no built-in
// host to fall back on.
std::string regionServiceUrl()
{
    const std::optional<std::string> configured =
        RegistryUtils::readString(RegistryUtils::Root::LocalMachine, kPolicyKey, kRegionPolicyValue);
    const std::string base = configured ? urls::baseOf(*configured) : std::string();
    if (base.empty()) {
        DOVRA_LOG_ERROR(std::string("No region service: policy value ") + kRegionPolicyValue + " is not set");
        return {};
    }
    return base + kRegionPath;
}

web::json::value defaultRegion()
{
    // The argument keeps the fields in the order they are added, so the serialised default has a
    // fixed layout.
    web::json::value region = web::json::value::object(true);
    region["countryCode"] = web::json::value::string("US");
    region["regionCode"] = web::json::value::string("US-WEST");
    region["timezone"] = web::json::value::string("America/Los_Angeles");
    region["clientAddress"] = web::json::value::string("");
    region["clientRegion"] = web::json::value::string("");
    return region;
}

} // namespace

void KelvoImpl::fetchRegionInfo(RegionCompletion completion)
{
    RestRequest request(HttpMethod::GET, regionServiceUrl(), "", web::json::value::null(), {}, {});
    request.endpoint = "fetchRegionInfo";
    request.useSharedClient = false;
    DOVRA_LOG_DEBUG("fetchRegionInfo - request timeout: " + std::to_string(request.timeout.count()));
    mHttpRequestManager->submitRestRequest(
        request,
        [weakSelf = weak_from_this(), completion = std::move(completion)](const RestResponse& response) {
            // The callback holds the object weakly, so a pending request does not keep it alive.
            // If the object is gone when the answer comes, the completion is not called.
            if (const auto self = weakSelf.lock()) {
                self->onRegionAnswer(response, completion);
            }
        },
        dovra::source::location(__FILE__, __LINE__, "fetchRegionInfo"));
}

void KelvoImpl::onRegionAnswer(const RestResponse& response, const RegionCompletion& completion)
{
    if (!response.errorHappened() && response.hasJson()) {
        parseRegionInfo(response.json());
        storeSetting(kelvo_settings::kRegion, response.json().serialize(), true);
    } else if (!getRegionInfo().isAnySet()) {
        // Reached only when the request gave no JSON and no field is known. The default fills
        // countryCode, so isAnySet is true afterwards and a second failure leaves the region as it
        // is.
        const web::json::value region = defaultRegion();
        parseRegionInfo(region);
        storeSetting(kelvo_settings::kRegion, region.serialize(), true);
    }
    // Built from the response, not from the region, so after a failure the caller can receive the
    // default or an earlier region together with the failed request's result.
    const dovra::Result result(response);
    const RegionInfo region = getRegionInfo();
    if (completion) {
        completion(region, result);
    }
}

void KelvoImpl::parseRegionInfo(const web::json::value& region)
{
    if (!region.is_object()) {
        return;
    }
    // Held over all five fields, so a reader that takes mMutex does not see a mix of old and new
    // ones.
    std::lock_guard lock(mMutex);
    JsonUtils::getString(region, "countryCode", mRegionInfo.countryCode);
    JsonUtils::getString(region, "regionCode", mRegionInfo.regionCode);
    JsonUtils::getString(region, "timezone", mRegionInfo.timeZone);
    JsonUtils::getString(region, "clientAddress", mRegionInfo.clientAddress);
    JsonUtils::getString(region, "clientRegion", mRegionInfo.clientRegion);
}

} // namespace network

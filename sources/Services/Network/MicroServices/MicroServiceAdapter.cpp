/*
 * Builds the request paths of the discovery service, sends the requests through the network
 * manager and unpacks the replies. Both calls take the same route: a path builder makes the text,
 * the hub is locked, and a lambda that owns the completion turns the reply into what the caller
 * asked for. getHostCatalog passes the JSON on untouched, while getServiceUrl digs out one URL
 * with parseServiceBaseUrl. Nothing is kept between calls.
 */
#include "Services/Network/MicroServices/MicroServiceAdapter.h"

#include "Services/Network/INetworkManager.h"
#include "Services/Network/RestRequest.h"
#include "Services/Network/RestResponse.h"
#include "Utilities/FileDigest.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

#include <cpprest/base_uri.h>
#include <cpprest/json.h>

#include <utility>

namespace MicroServiceAdapter {

namespace {

constexpr int32_t kDiscoveryServiceType = 50;
constexpr const char* kCatalogEndpoint = "Orvel_Catalog";

// Encodes the characters that structure a query as well, so "a&b=c" becomes "a%26b%3Dc" and cannot
// add a parameter of its own.
std::string queryData(const std::string& text)
{
    return web::uri::encode_data_string(text);
}

std::string emailHashes(const std::string& text)
{
    const std::string lowered = StringUtils::toLower(text);
    return "&emailhash=" + hashForCatalog(lowered) + "&domainhash=" +
           hashForCatalog(StringUtils::getEmailDomain(lowered));
}

// Checks type, presence and length in that order, because at() throws on a missing member or
// index. After true, at(name).at(0) can be read.
bool hasElements(const web::json::value& value, const char* name)
{
    return value.is_object() && value.has_field(name) && value.at(name).is_array() && value.at(name).size() > 0;
}

} // namespace

std::string buildCatalogPath(network::CatalogType kind, const std::string& text)
{
    switch (kind) {
    case network::CatalogType::LimitedByProximity:
        return "limited/catalog?format=hostmap&mode=DEFAULT_BY_PROXIMITY";
    case network::CatalogType::LimitedByOrg:
        return "limited/catalog?format=hostmap&orgId=" + queryData(text);
    case network::CatalogType::LimitedByEmail:
        return "limited/catalog?format=hostmap" + emailHashes(text);
    case network::CatalogType::SignInByEmail:
        return "signin/catalog?format=hostmap&mode=extended" + emailHashes(text);
    case network::CatalogType::Full:
        break;
    }
    // Full ends up here, and so would a value outside the enumeration, since the switch has no
    // default.
    return "catalog?format=hostmap";
}

std::string buildServiceUrlPath(const std::string& first, const std::string& second)
{
    return "/catalog?ids=" + queryData(second) + ":" + queryData(first);
}

std::string hashForCatalog(const std::string& text)
{
    return CryptoUtils::sha256({text}).value_or(std::string());
}

std::string parseServiceBaseUrl(const web::json::value& reply)
{
    if (!hasElements(reply, "services")) {
        return {};
    }
    const web::json::value& service = reply.at("services").at(0);
    if (!hasElements(service, "serviceUrls")) {
        return {};
    }
    const web::json::value& first = service.at("serviceUrls").at(0);
    // The element's own shape is checked too, so a "baseUrl" that is a number or null gives "" and
    // not an exception from as_string.
    if (!first.is_object() || !first.has_field("baseUrl") || !first.at("baseUrl").is_string()) {
        return {};
    }
    return first.at("baseUrl").as_string();
}

void getHostCatalog(const dovra::handle<network::INetworkManager>& hub, network::CatalogType kind,
                    CatalogCompletion completion, const std::string& text)
{
    network::RestRequest request(network::HttpMethod::GET, kDiscoveryServiceType, buildCatalogPath(kind, text),
                                 web::json::value::null(), kCatalogEndpoint, {}, {});
    // These three kinds are sent without credentials. SignInByEmail and Full keep the token type
    // that the request was constructed with.
    if (kind == network::CatalogType::LimitedByProximity || kind == network::CatalogType::LimitedByOrg ||
        kind == network::CatalogType::LimitedByEmail) {
        request.tokenType = network::kNoCredentialsTokenType;
    }
    const auto network = hub.lock();
    network->httpRestRequest(
        request,
        [completion = std::move(completion)](const network::RestResponse& response) {
            const dovra::Result result(response);
            // An empty completion is allowed: the request is still sent and its answer is dropped
            // here.
            if (!completion) {
                return;
            }
            if (response.hasJson()) {
                completion(response.json(), result);
            } else {
                completion(web::json::value::null(), result);
            }
        },
        dovra::source::location(__FILE__, __LINE__, "getHostCatalog"));
}

void getServiceUrl(const dovra::handle<network::INetworkManager>& hub, const std::string& first,
                   const std::string& second, UrlCompletion completion)
{
    network::RestRequest request(network::HttpMethod::GET, kDiscoveryServiceType, buildServiceUrlPath(first, second),
                                 web::json::value::null(), {}, {});
    const auto network = hub.lock();
    network->httpRestRequest(
        request,
        [completion = std::move(completion)](const network::RestResponse& response) {
            std::string url;
            // A failed call may carry a JSON body as well, so the error flag is tested before the
            // body is read. In the other branch the URL stays empty whether or not Error logging
            // is on.
            if (response.hasJson() && !response.errorHappened()) {
                url = parseServiceBaseUrl(response.json());
            } else if (dovra::RootLogger::isLogLevelEnabled(dovra::RootLoggerLevel::Error)) {
                DOVRA_LOG_ERROR("Error when get service base url from Orvel " +
                                std::to_string(response.errorCode()));
            }
            if (completion) {
                completion(url);
            }
        },
        dovra::source::location(__FILE__, __LINE__, "getServiceUrl"));
}

} // namespace MicroServiceAdapter

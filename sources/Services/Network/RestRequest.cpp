/*
 * Gives each HTTP method its names and its body and retry rules, edits header maps, and builds the
 * request a caller fills in. A request names its service either by full URL or by service type,
 * depending on the constructor; settings that no constructor takes keep the defaults of the
 * struct.
 */
#include "Services/Network/RestRequest.h"

#include "Utilities/StringUtils.h"

namespace network {

void removeHeader(HeaderMap& headers, const std::string& name)
{
    // The map compares keys by exact case, so "Accept" and "accept" can both be present. A plain
    // erase by key would leave one behind, hence the walk over all entries.
    const std::string wanted = StringUtils::toLower(name);
    for (auto it = headers.begin(); it != headers.end();) {
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        it = StringUtils::toLower(it->first) == wanted ? headers.erase(it) : std::next(it);
    }
}

std::string methodWireName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::GET: return "GET";
    case HttpMethod::POST: return "POST";
    case HttpMethod::HEAD: return "HEAD";
    case HttpMethod::PUT: return "PUT";
    case HttpMethod::DELETE: return "DELETE";
    case HttpMethod::PATCH: return "PATCH";
    case HttpMethod::OPTIONS: return "OPTIONS";
    }
    // Reached only by a value outside the enumeration. With no default case, compilers can warn
    // when a new method is missing above.
    return "GET";
}

std::string methodLogName(HttpMethod method)
{
    switch (method) {
    case HttpMethod::GET: return "GET";
    case HttpMethod::POST: return "POST";
    case HttpMethod::HEAD: return "HEAD";
    case HttpMethod::PUT: return "PUT";
    case HttpMethod::DELETE: return "DEL";
    case HttpMethod::PATCH: return "PATCH";
    case HttpMethod::OPTIONS: return "OPTIONS";
    }
    return "UNKNOWN";
}

bool methodCarriesBody(HttpMethod method)
{
    return method == HttpMethod::POST || method == HttpMethod::PUT || method == HttpMethod::PATCH;
}

bool methodIsNeverRetried(HttpMethod method)
{
    // DELETE is the one method here that carries no body and is still not retried.
    return methodCarriesBody(method) || method == HttpMethod::DELETE;
}

RestRequest::RestRequest(HttpMethod method_, std::string url_, std::string action_, web::json::value body_,
                         HeaderMap headers_, std::vector<uint16_t> acceptedStatusCodes_)
    : method(method_)
    , url(std::move(url_))
    , action(std::move(action_))
    , body(std::move(body_))
    , headers(std::move(headers_))
    , acceptedStatusCodes(std::move(acceptedStatusCodes_))
{
}

RestRequest::RestRequest(HttpMethod method_, int32_t serviceType_, std::string action_, web::json::value body_,
                         HeaderMap headers_, std::vector<uint16_t> acceptedStatusCodes_)
    : method(method_)
    , serviceType(serviceType_)
    , action(std::move(action_))
    , body(std::move(body_))
    , headers(std::move(headers_))
    , acceptedStatusCodes(std::move(acceptedStatusCodes_))
{
}

RestRequest::RestRequest(HttpMethod method_, int32_t serviceType_, std::string action_, web::json::value body_,
                         std::string endpoint_, HeaderMap headers_, std::vector<uint16_t> acceptedStatusCodes_)
    : RestRequest(method_, serviceType_, std::move(action_), std::move(body_), std::move(headers_),
                  std::move(acceptedStatusCodes_))
{
    // Assigned in the body because a delegating constructor cannot initialise members itself.
    endpoint = std::move(endpoint_);
}

} // namespace network

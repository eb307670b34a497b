#pragma once

#include "Services/Network/BearerKinds.h"

#include <cpprest/json.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace network {

enum class HttpMethod : int32_t {
    GET = 0,
    POST = 1,
    HEAD = 2,
    PUT = 3,
    DELETE = 4,
    PATCH = 5,
    OPTIONS = 6,
};

// The method as it goes on the wire: "GET" for a value outside the enumeration.
std::string methodWireName(HttpMethod method);
// The method as logs and the key "method" show it: "DEL" for DELETE, "UNKNOWN" outside the
// enumeration.
std::string methodLogName(HttpMethod method);
// POST, PUT and PATCH send a body.
bool methodCarriesBody(HttpMethod method);
// POST, PUT, DELETE and PATCH are never retried after a server failure.
bool methodIsNeverRetried(HttpMethod method);

// How much of a request's URLs its descriptions in the log may show. User information in a URL
// is never shown, whatever the mode.
enum class UriLogging : int32_t {
    full = 0,     // everything
    redacted = 1, // "uri" shows the host URL in use; action and the other URLs read "<redacted>"
    none = 2,     // as redacted, and "uri" reads "Not logging uri for request"
};

using HeaderMap = std::map<std::string, std::string>;

// Removes every header of that name, ignoring ASCII letter case.
void removeHeader(HeaderMap& headers, const std::string& name);

// One cloud call as its caller fills it in. Texts are UTF-8.
struct RestRequest {
    RestRequest(HttpMethod method, std::string url, std::string action, web::json::value body, HeaderMap headers,
                std::vector<uint16_t> acceptedStatusCodes);
    RestRequest(HttpMethod method, int32_t serviceType, std::string action, web::json::value body,
                HeaderMap headers, std::vector<uint16_t> acceptedStatusCodes);
    RestRequest(HttpMethod method, int32_t serviceType, std::string action, web::json::value body,
                std::string endpoint, HeaderMap headers, std::vector<uint16_t> acceptedStatusCodes);

    HttpMethod method;
    // Full URL of the service; when empty, serviceType chooses it through the service catalogue.
    std::string url;
    int32_t serviceType = 0;
    // Path and query relative to the service URL; joined to the service URL's own path.
    std::string action;
    // Sent only for POST, PUT and PATCH, and only when not null.
    web::json::value body;
    HeaderMap headers;
    // Failure statuses reported as success.
    std::vector<uint16_t> acceptedStatusCodes;
    // (text, content type): sent only for POST, PUT and PATCH when both are set and body is null.
    std::pair<std::string, std::string> textBody;
    // Generated when empty.
    std::string trackingId;
    bool useSharedClient = true;
    bool retryAfterTokenRefresh = true;
    bool retryable = false;
    bool delayClientErrorRetry = false;
    bool proxyPromptEligible = true;
    // The bearer kind (BearerKinds.h): 0 the system's own cloud token; calls to hosts outside the
    // catalogue take kNoCredentialsTokenType.
    int32_t tokenType = 0;
    bool requestCompressedResponse = false;
    bool compressBody = false;
    std::chrono::seconds timeout{30};
    // The most of the answer's body that is read, for an answer of a known bound; 0 reads it whole.
    // An answer past it fails with 1506 and is not read on.
    uint64_t answerLimit = 0;
    // Short name of the endpoint for logs and results ("downloadManifest").
    std::string endpoint;
    // Paths and queries of cloud calls can carry identifiers and pre-signed credentials, so
    // descriptions hide them unless the caller asks for more.
    UriLogging uriLogging = UriLogging::redacted;
    bool validateCertificates = true;
};

} // namespace network

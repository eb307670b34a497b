#pragma once

#include "Services/Network/RestRequest.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace network {

// A plain HTTP exchange outside the REST model: the caller names the whole URI, the method, the
// headers and an optional text body, and receives the status and the body as it arrives. Texts
// are UTF-8.
struct RawHttpRequest {
    HttpMethod method = HttpMethod::GET;
    // Absolute URI; it never appears in the log.
    std::string uri;
    std::string body;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string trackingId;
    bool validateCertificates = true;
    bool useClientCertificate = false;
    // Read one byte, then whatever the connection already holds, instead of full chunks.
    bool readAvailable = false;
    int32_t tokenType = kNoCredentialsTokenType;
    bool requestCompressedResponse = false;

    // The event text followed by the request's method, certificate settings and tracking id,
    // with "uri" always "<redacted>".
    std::string describe(const std::string& event) const;
};

} // namespace network

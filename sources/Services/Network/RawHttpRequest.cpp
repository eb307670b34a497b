/*
 * Builds the log text of a raw request as a structured event, with a fixed placeholder standing in
 * for the URI.
 */
#include "Services/Network/RawHttpRequest.h"

#include "Utilities/StringUtils.h"
#include "Utilities/StructuredLog.h"

namespace network {

std::string RawHttpRequest::describe(const std::string& event) const
{
    using StructuredLog::field;
    // Body, content type and headers are left out, and a field added to the request shows up only
    // once it is listed here.
    return StructuredLog::makeEvent(event, {field("uri", "<redacted>"), field("method", methodLogName(method)),
                                            field("validateCertificates",
                                                  StringUtils::boolToString(validateCertificates)),
                                            field("useClientCertificate",
                                                  StringUtils::boolToString(useClientCertificate)),
                                            field("trackingId", trackingId)})
        ->toString();
}

} // namespace network

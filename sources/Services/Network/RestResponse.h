#pragma once

#include <cpprest/json.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dovra {
class Result;
}

namespace network {

class HttpRequest;

// The answer to one REST call. Copies are deep, except for the parsed JSON body, which is never
// changed after parsing and is shared.
class RestResponse {
public:
    enum class DataType : int32_t { none = 0, json = 1, raw = 2 };
    using Headers = std::vector<std::pair<std::string, std::string>>;

    RestResponse();
    RestResponse(const RestResponse& other);
    RestResponse(RestResponse&& other) noexcept;
    RestResponse& operator=(const RestResponse& other);
    RestResponse& operator=(RestResponse&& other) noexcept;
    ~RestResponse();

    // A status outside 200..299 is a failure; its JSON body's "message" and "errorCode" are read.
    static RestResponse fromJson(uint16_t status, std::string trackingId, web::json::value json, bool retriable);
    static RestResponse fromText(uint16_t status, std::string trackingId, std::string text);
    // A binary body; the caller sets the length.
    static RestResponse fromBytes(uint16_t status, std::string trackingId);
    static RestResponse error(int32_t errorCode, bool isClientError);
    static RestResponse retriableError(int32_t errorCode, bool isClientError);
    static RestResponse httpError(uint16_t status);
    static RestResponse retriableHttpError(uint16_t status);
    static RestResponse sslError(int32_t errorCode);
    static RestResponse success(uint16_t status);
    // The request's host could not be determined.
    static RestResponse emptyHost();
    static RestResponse noHttpClient();
    // The caller cancelled the request.
    static RestResponse cancelled();
    static RestResponse fromResult(const dovra::Result& result);
    // A copy that reports success, keeping the status.
    static RestResponse acceptedAsSuccess(const RestResponse& response);

    static constexpr int32_t kMissingErrorCode = 1503;
    static constexpr int32_t kNoHttpClient = 1509;
    static constexpr int32_t kEmptyHost = 1510;
    static constexpr int32_t kCancelled = 1536;

    void setTrackingId(std::string trackingId);
    void setErrorMessage(std::string message);
    void setHeaders(Headers headers);
    void setResponseLength(uint64_t length);
    void setRetryAfter(std::chrono::seconds retryAfter);
    void setEndpointUrl(std::string url);
    // Whether the network was lost, or not yet seen restored, since the request started.
    void setWasDisconnected(bool wasDisconnected);
    // The body of a response whose data type is raw; sets its length too.
    void setRawBody(std::vector<uint8_t> bytes);
    // Endpoint, the URL the request went to (current host URL followed by the action) and the
    // method's wire name.
    void setRequestInfo(const HttpRequest& request);

    bool errorHappened() const;
    bool retriable() const;
    bool isSSLError() const;
    bool isClientError() const;
    bool wasDisconnected() const;
    uint16_t httpStatusCode() const;
    std::chrono::seconds retryAfter() const;
    const std::string& trackingId() const;
    const Headers& headers() const;
    DataType dataType() const;
    bool hasJson() const;
    // The JSON body. For a response without one, reports a failed assertion and returns a
    // process-wide null value.
    const web::json::value& json() const;
    const std::string& errorMessage() const;
    const std::string& textBody() const;
    const std::vector<uint8_t>& rawBody() const;
    // For a failure that carries neither a code nor a status, reports a failed assertion and
    // returns 1503, so a failure never reads as code 0.
    int32_t errorCode() const;
    int32_t statusOrErrorCode() const;
    uint64_t responseLength() const;
    const std::string& endpoint() const;
    const std::string& endpointUrl() const;
    const std::string& httpMethod() const;

    // The first header whose name equals `name` ignoring ASCII letter case; no value when none.
    std::optional<std::string> header(const std::string& name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

} // namespace network

/*
 * Carries the outcome of one cloud call: a static factory fixes the kind of outcome, setters add
 * details such as headers and tracking id, and accessors read it back. A failure is identified by
 * an HTTP status, an error code or both, and errorCode() reports a failure that has neither. The
 * state sits in a heap-allocated Impl, which copies duplicate and moves hand over. The end of the
 * code turns a response into a dovra::Result, the counterpart of fromResult.
 */
#include "Services/Network/RestResponse.h"

#include "Services/Network/HttpRequest.h"
#include "Utilities/Assert.h"
#include "Utilities/Result.h"
#include "Utilities/StringUtils.h"

namespace network {

struct RestResponse::Impl {
    bool errorHappened = false;
    bool retriable = false;
    bool isSSLError = false;
    bool isClientError = false;
    bool wasDisconnected = false;
    // 0 means that no HTTP status is known; statusOrErrorCode then falls back to the error code.
    uint16_t httpStatusCode = 0;
    std::chrono::seconds retryAfter{0};
    std::string trackingId;
    Headers headers;
    DataType dataType = DataType::none;
    // Copies of a response share this document, which is why it is const: no copy can change it
    // under another.
    std::shared_ptr<const web::json::value> json;
    std::string errorMessage;
    std::string textBody;
    std::vector<uint8_t> rawBody;
    int32_t errorCode = 0;
    uint64_t responseLength = 0;
    std::string endpoint;
    std::string endpointUrl;
    std::string httpMethod;
};

namespace {

bool isFailureStatus(uint16_t status)
{
    // Anything outside 200 to 299 fails, so 304 and 0 are failures as much as 404 is.
    return status < 200 || status > 299;
}

} // namespace

RestResponse::RestResponse() : mImpl(std::make_unique<Impl>()) {}
RestResponse::RestResponse(const RestResponse& other) : mImpl(std::make_unique<Impl>(*other.mImpl)) {}
// The source is left without an Impl, which the accessors, setters and copies dereference
// unchecked. A moved-from response may only be destroyed or assigned a new value.
RestResponse::RestResponse(RestResponse&& other) noexcept : mImpl(std::move(other.mImpl)) {}
RestResponse::~RestResponse() = default;

RestResponse& RestResponse::operator=(const RestResponse& other)
{
    if (this != &other) {
        // The new Impl is complete before the old one is released, so a copy that throws leaves
        // this response as it was.
        mImpl = std::make_unique<Impl>(*other.mImpl);
    }
    return *this;
}

RestResponse& RestResponse::operator=(RestResponse&& other) noexcept
{
    mImpl = std::move(other.mImpl);
    return *this;
}

// Error details are taken from the body only when the status is a failure. Status 404 with
// {"message": "gone", "errorCode": 7} yields the message "gone" and code 7; the same body with
// status 200 leaves the message empty and the code 0, though json() still returns it.
RestResponse RestResponse::fromJson(uint16_t status, std::string trackingId, web::json::value json, bool retriable)
{
    RestResponse response;
    Impl& impl = *response.mImpl;
    impl.errorHappened = isFailureStatus(status);
    impl.httpStatusCode = status;
    impl.trackingId = std::move(trackingId);
    impl.dataType = DataType::json;
    impl.retriable = retriable;
    if (impl.errorHappened && json.is_object()) {
        const auto& object = json.as_object();
        const auto message = object.find("message");
        if (message != object.end() && message->second.is_string()) {
            impl.errorMessage = message->second.as_string();
        }
        const auto code = object.find("errorCode");
        // A code sent as text, such as "7", is skipped and errorCode stays 0, which is valid
        // beside a nonzero status.
        if (code != object.end() && code->second.is_integer()) {
            impl.errorCode = code->second.as_integer();
        }
    }
    // The move must come last: object, message and code all refer into json.
    impl.json = std::make_shared<const web::json::value>(std::move(json));
    return response;
}

RestResponse RestResponse::fromText(uint16_t status, std::string trackingId, std::string text)
{
    // The data type stays none, so hasJson() is false even if the text happens to be JSON; callers
    // read it through textBody().
    RestResponse response;
    response.mImpl->errorHappened = isFailureStatus(status);
    response.mImpl->httpStatusCode = status;
    response.mImpl->trackingId = std::move(trackingId);
    response.mImpl->textBody = std::move(text);
    return response;
}

// Only marks the response as raw; the bytes arrive separately through setRawBody.
RestResponse RestResponse::fromBytes(uint16_t status, std::string trackingId)
{
    RestResponse response;
    response.mImpl->errorHappened = isFailureStatus(status);
    response.mImpl->httpStatusCode = status;
    response.mImpl->trackingId = std::move(trackingId);
    response.mImpl->dataType = DataType::raw;
    return response;
}

// No status is set, so errorCode must not be 0: errorCode() would report such a response and
// return kMissingErrorCode instead.
RestResponse RestResponse::error(int32_t errorCode, bool isClientError)
{
    RestResponse response;
    response.mImpl->errorHappened = true;
    response.mImpl->errorCode = errorCode;
    response.mImpl->isClientError = isClientError;
    return response;
}

RestResponse RestResponse::retriableError(int32_t errorCode, bool isClientError)
{
    RestResponse response = error(errorCode, isClientError);
    response.mImpl->retriable = true;
    return response;
}

// The mirror case of error(): the status identifies the failure and errorCode stays 0. The status
// is not checked against the success range.
RestResponse RestResponse::httpError(uint16_t status)
{
    RestResponse response;
    response.mImpl->errorHappened = true;
    response.mImpl->httpStatusCode = status;
    return response;
}

RestResponse RestResponse::retriableHttpError(uint16_t status)
{
    RestResponse response = httpError(status);
    response.mImpl->retriable = true;
    return response;
}

RestResponse RestResponse::sslError(int32_t errorCode)
{
    RestResponse response = error(errorCode, true);
    response.mImpl->isSSLError = true;
    return response;
}

RestResponse RestResponse::success(uint16_t status)
{
    RestResponse response;
    response.mImpl->httpStatusCode = status;
    return response;
}

RestResponse RestResponse::emptyHost()
{
    return error(kEmptyHost, true);
}

RestResponse RestResponse::noHttpClient()
{
    return error(kNoHttpClient, false);
}

RestResponse RestResponse::cancelled()
{
    return error(kCancelled, false);
}

// A status decides before the error flag does. Status 503 gives httpError(503), and 204 gives a
// success even when the result is flagged as an error. Without a status, a flagged result becomes
// a client error with its code, and an unflagged one a plain 200. The result's message and
// tracking id are not carried over.
RestResponse RestResponse::fromResult(const dovra::Result& result)
{
    if (result.httpStatusCode() != 0) {
        const auto status = static_cast<uint16_t>(result.httpStatusCode());
        return isFailureStatus(status) ? httpError(status) : success(status);
    }
    if (result.errorHappened()) {
        return error(result.errorCode(), true);
    }
    return success(200);
}

// Clears the two error flags on a copy and keeps the rest, so an accepted 404 still shows status
// 404, its error message and its body.
RestResponse RestResponse::acceptedAsSuccess(const RestResponse& response)
{
    RestResponse accepted(response);
    accepted.mImpl->errorHappened = false;
    accepted.mImpl->isClientError = false;
    return accepted;
}

void RestResponse::setTrackingId(std::string trackingId) { mImpl->trackingId = std::move(trackingId); }
void RestResponse::setErrorMessage(std::string message) { mImpl->errorMessage = std::move(message); }
void RestResponse::setHeaders(Headers headers) { mImpl->headers = std::move(headers); }
void RestResponse::setResponseLength(uint64_t length) { mImpl->responseLength = length; }
void RestResponse::setRetryAfter(std::chrono::seconds retryAfter) { mImpl->retryAfter = retryAfter; }
void RestResponse::setEndpointUrl(std::string url) { mImpl->endpointUrl = std::move(url); }
void RestResponse::setWasDisconnected(bool wasDisconnected) { mImpl->wasDisconnected = wasDisconnected; }

void RestResponse::setRawBody(std::vector<uint8_t> bytes)
{
    // The size is read before the move empties the vector.
    mImpl->responseLength = bytes.size();
    mImpl->rawBody = std::move(bytes);
}

void RestResponse::setRequestInfo(const HttpRequest& request)
{
    mImpl->endpoint = request.request().endpoint;
    // Overwrites a URL stored earlier by setEndpointUrl, so the later of the two calls wins.
    mImpl->endpointUrl = request.currentUrl() + request.action();
    mImpl->httpMethod = request.methodWireName();
}

bool RestResponse::errorHappened() const { return mImpl->errorHappened; }
bool RestResponse::retriable() const { return mImpl->retriable; }
bool RestResponse::isSSLError() const { return mImpl->isSSLError; }
bool RestResponse::isClientError() const { return mImpl->isClientError; }
bool RestResponse::wasDisconnected() const { return mImpl->wasDisconnected; }
uint16_t RestResponse::httpStatusCode() const { return mImpl->httpStatusCode; }
std::chrono::seconds RestResponse::retryAfter() const { return mImpl->retryAfter; }
const std::string& RestResponse::trackingId() const { return mImpl->trackingId; }
const RestResponse::Headers& RestResponse::headers() const { return mImpl->headers; }
RestResponse::DataType RestResponse::dataType() const { return mImpl->dataType; }
// Goes by the kind of response, not its content: a body that is the JSON value null still counts.
bool RestResponse::hasJson() const { return mImpl->dataType == DataType::json; }
const std::string& RestResponse::errorMessage() const { return mImpl->errorMessage; }
const std::string& RestResponse::textBody() const { return mImpl->textBody; }
const std::vector<uint8_t>& RestResponse::rawBody() const { return mImpl->rawBody; }
uint64_t RestResponse::responseLength() const { return mImpl->responseLength; }
const std::string& RestResponse::endpoint() const { return mImpl->endpoint; }
const std::string& RestResponse::endpointUrl() const { return mImpl->endpointUrl; }
const std::string& RestResponse::httpMethod() const { return mImpl->httpMethod; }

const web::json::value& RestResponse::json() const
{
    // Static, so that the returned reference stays valid after the call. It stands in when no
    // document was stored, as in a text or raw response.
    static const web::json::value nullJson;
    if (mImpl->dataType != DataType::json) {
        DOVRA_REPORT_FAILURE("impl->dataType == RestResponse::DataType::json", "");
    }
    return mImpl->json ? *mImpl->json : nullJson;
}

int32_t RestResponse::errorCode() const
{
    // A status alone is enough: httpError(500) returns 0 here without a report.
    if (mImpl->errorHappened && mImpl->errorCode == 0 && mImpl->httpStatusCode == 0) {
        DOVRA_REPORT_FAILURE("false", "");
        return kMissingErrorCode;
    }
    return mImpl->errorCode;
}

int32_t RestResponse::statusOrErrorCode() const
{
    // Status 404 with code 7 gives 404; no status with code 1506 gives 1506. Going through
    // errorCode() keeps its check for a missing code.
    return mImpl->httpStatusCode != 0 ? mImpl->httpStatusCode : errorCode();
}

std::optional<std::string> RestResponse::header(const std::string& name) const
{
    // ASCII folding only: header names are ASCII, and a locale must not change the match.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const auto& [headerName, value] : mImpl->headers) {
        // Equal sizes are checked first because std::equal reads as many characters from name as
        // headerName has.
        if (headerName.size() == name.size() &&
            std::equal(headerName.begin(), headerName.end(), name.begin(),
                       [&](char a, char b) { return fold(a) == fold(b); })) {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace network

namespace dovra {

// Delegates to Result() first because the body writes through mRecord. Reading through errorCode()
// means a failure with neither status nor code is recorded as kMissingErrorCode. Body, headers and
// the retry details are not passed on. Going back through fromResult loses more: status 404 with
// code 7 returns as httpError(404), whose code is 0.
Result::Result(const network::RestResponse& response)
    : Result()
{
    mRecord->httpStatusCode = response.httpStatusCode();
    mRecord->errorCode = response.errorCode();
    mRecord->errorHappened = response.errorHappened();
    mRecord->isClientError = response.isClientError();
    mRecord->isSSLError = response.isSSLError();
    mRecord->errorMessage = response.errorMessage();
    mRecord->trackingId = response.trackingId();
    mRecord->endpoint = response.endpoint();
    mRecord->endpointUrl = response.endpointUrl();
    mRecord->httpMethod = response.httpMethod();
}

} // namespace dovra

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace network {
class RestResponse;
}

namespace dovra {

// WinHTTP transport error numbers, classed once for every subsystem: failures on the client side
// (no connection, time-out, name not resolved, cancelled) and TLS or certificate failures. 12030
// (connection reset) is the one number in both report lists: a TLS failure, not a client-side one.
bool isClientErrorCode(int32_t code);
bool isSslErrorCode(int32_t code);
// Positions in the two failure-reason lists the request manager and sign-in report: 33 and 13
// for a number the list does not know.
int32_t clientErrorIndex(int32_t code);
int32_t sslErrorIndex(int32_t code);

// The outcome that asynchronous work hands to its callbacks beside the payload. Copies share one
// record, so a setter called on one copy is seen by all; results are filled in before they are
// handed on and only read afterwards (the record has no lock).
class Result {
public:
    // A success: every field at its default.
    Result();

    // 200..299: a success with that status; a client-side transport number: a client error with
    // that code; anything else: a failure with that code and no status.
    explicit Result(int32_t code);

    // A failure with an error code and texts.
    Result(int32_t errorCode, std::string errorMessage, std::string trackingId);

    // A failure with a status and an error code.
    Result(int32_t httpStatusCode, int32_t errorCode, std::string trackingId);

    // The outcome of a REST exchange; a failed response without code or status gives 1503. Built
    // by the network library, so only code that links it can call this.
    explicit Result(const network::RestResponse& response);

    static Result success() { return Result(); }
    static Result success(int32_t httpStatusCode, std::string trackingId);
    static Result clientError(int32_t errorCode);
    // A success (no error, status 0, code 0) that carries the outcome of the work that made it.
    static Result withValue(bool value);

    int32_t httpStatusCode() const { return mRecord->httpStatusCode; }
    int32_t errorCode() const { return mRecord->errorCode; }
    bool errorHappened() const { return mRecord->errorHappened; }
    bool isClientError() const { return mRecord->isClientError; }
    bool isSSLError() const { return mRecord->isSSLError; }
    const std::string& errorMessage() const { return mRecord->errorMessage; }
    const std::string& trackingId() const { return mRecord->trackingId; }
    const std::string& endpoint() const { return mRecord->endpoint; }
    const std::string& endpointUrl() const { return mRecord->endpointUrl; }
    const std::string& httpMethod() const { return mRecord->httpMethod; }
    // The "ETag" of a finished download; empty otherwise.
    const std::string& etag() const { return mRecord->etag; }
    // What a result made by withValue() carries; empty for every other form.
    std::optional<bool> value() const { return mRecord->value; }

    // No error flag and no error code; a status alone does not make a failure.
    bool isSuccess() const { return !mRecord->errorHappened && mRecord->errorCode == 0; }
    bool notFoundError() const { return mRecord->httpStatusCode == 404; }
    bool failedDependency() const { return mRecord->httpStatusCode == 424; }
    bool unavailableForLegalReasons() const { return mRecord->httpStatusCode == 451; }

    void setErrorMessage(std::string message) { mRecord->errorMessage = std::move(message); }
    void setEtag(std::string etag) { mRecord->etag = std::move(etag); }

    // "Http status code: 401 error code: 0 error message: ..."
    std::string toString() const;

private:
    struct Record {
        int32_t httpStatusCode = 0;
        int32_t errorCode = 0;
        bool errorHappened = false;
        bool isClientError = false;
        bool isSSLError = false;
        std::string errorMessage;
        std::string trackingId;
        std::string endpoint;
        std::string endpointUrl;
        std::string httpMethod;
        std::string etag;
        std::optional<bool> value;
    };

    std::shared_ptr<Record> mRecord;
};

} // namespace dovra

#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dovra {

// The outcome that asynchronous work hands to its callbacks beside the payload. Copies share one
// record, so a setter called on one copy is seen by all; results are filled in before they are
// handed on and only read afterwards (the record has no lock).
class Result {
public:
    // A success: every field at its default.
    Result()
        : mRecord(std::make_shared<Record>())
    {
    }

    // A failure with an error code and optional texts.
    Result(int32_t errorCode, std::string errorMessage, std::string trackingId)
        : Result()
    {
        mRecord->errorCode = errorCode;
        mRecord->errorHappened = true;
        mRecord->errorMessage = std::move(errorMessage);
        mRecord->trackingId = std::move(trackingId);
    }

    static Result success() { return Result(); }
    static Result failure(int32_t errorCode) { return Result(errorCode, {}, {}); }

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

    // No error flag and no error code; a status alone does not make a failure.
    bool isSuccess() const { return !mRecord->errorHappened && mRecord->errorCode == 0; }

    void setErrorMessage(std::string message) { mRecord->errorMessage = std::move(message); }

    // "Http status code: 401 error code: 0 error message: ..."
    std::string toString() const
    {
        return "Http status code: " + std::to_string(mRecord->httpStatusCode) +
               " error code: " + std::to_string(mRecord->errorCode) + " error message: " + mRecord->errorMessage;
    }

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
    };

    std::shared_ptr<Record> mRecord;
};

} // namespace dovra

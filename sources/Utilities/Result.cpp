/*
 * Classifies transport error numbers and builds the results that callbacks receive. Two predicates
 * name the family of a number, and two index functions turn it into a report position. The
 * constructors and factories here start from the default constructor, which allocates the record,
 * and then fill in just the fields their form needs.
 */
#include "Utilities/Result.h"

#include <utility>

namespace dovra {

bool isClientErrorCode(int32_t code)
{
    switch (code) {
    case 8:
    case 12001:
    case 12002:
    case 12004:
    case 12006:
    case 12007:
    case 12009:
    case 12011:
    case 12017:
    case 12018:
    case 12019:
    case 12029:
    case 12032:
    case 12150:
    case 12152:
    case 12153:
    case 12154:
    case 12155:
    case 12156:
        return true;
    default:
        return false;
    }
}

bool isSslErrorCode(int32_t code)
{
    switch (code) {
    case 12030:
    case 12037:
    case 12038:
    case 12045:
    case 12057:
    case 12157:
    case 12169:
    case 12170:
    case 12175:
    case 12179:
        return true;
    default:
        return false;
    }
}

// 12154 and 12155 share position 32, so a position cannot always be turned back into its code.
// 12030 has position 10 although isClientErrorCode() rejects it.
int32_t clientErrorIndex(int32_t code)
{
    switch (code) {
    case 12001: return 0;
    case 12002: return 1;
    case 12004: return 2;
    case 12006: return 3;
    case 12007: return 4;
    case 12009: return 5;
    case 12011: return 6;
    case 12018: return 7;
    case 12019: return 8;
    case 12029: return 9;
    case 12030: return 10;
    case 12032: return 11;
    case 12150: return 12;
    case 12152: return 13;
    case 12153: return 14;
    case 12156: return 17;
    case 12017: return 18;
    case 8: return 19;
    case 12154:
    case 12155: return 32;
    default: return 33;
    }
}

int32_t sslErrorIndex(int32_t code)
{
    switch (code) {
    case 12038: return 0;
    case 12037: return 1;
    case 12057: return 2;
    case 12170: return 3;
    case 12179: return 4;
    case 12157: return 5;
    case 12175: return 6;
    case 12045: return 7;
    case 12169: return 8;
    default: return 13;
    }
}

// The accessors dereference the record unchecked, so the other constructors in this file delegate
// here first. A moved-from Result has no record left and may only be assigned to or destroyed.
Result::Result()
    : mRecord(std::make_shared<Record>())
{
}

Result::Result(int32_t code)
    : Result()
{
    // 204 is stored as a status and stays a success; 404 becomes an error code with status 0, so
    // notFoundError() is false for it. Code 0 is a failure too, because the flag is set whatever
    // the code.
    if (code >= 200 && code <= 299) {
        mRecord->httpStatusCode = code;
        return;
    }
    mRecord->errorHappened = true;
    mRecord->isClientError = isClientErrorCode(code);
    mRecord->errorCode = code;
}

Result::Result(int32_t errorCode, std::string errorMessage, std::string trackingId)
    : Result()
{
    mRecord->errorHappened = true;
    mRecord->errorCode = errorCode;
    mRecord->errorMessage = std::move(errorMessage);
    mRecord->trackingId = std::move(trackingId);
}

Result::Result(int32_t httpStatusCode, int32_t errorCode, std::string trackingId)
    : Result()
{
    mRecord->errorHappened = true;
    mRecord->httpStatusCode = httpStatusCode;
    mRecord->errorCode = errorCode;
    mRecord->trackingId = std::move(trackingId);
}

// The status is stored unchecked: with 404, both isSuccess() and notFoundError() are true.
Result Result::success(int32_t httpStatusCode, std::string trackingId)
{
    Result result;
    result.mRecord->httpStatusCode = httpStatusCode;
    result.mRecord->trackingId = std::move(trackingId);
    return result;
}

// withValue(false) is still a success; the outcome has to be read from value().
Result Result::withValue(bool value)
{
    Result result;
    result.mRecord->value = value;
    return result;
}

Result Result::clientError(int32_t errorCode)
{
    Result result;
    result.mRecord->errorHappened = true;
    result.mRecord->isClientError = true;
    result.mRecord->errorCode = errorCode;
    return result;
}

std::string Result::toString() const
{
    return "Http status code: " + std::to_string(mRecord->httpStatusCode) +
           " error code: " + std::to_string(mRecord->errorCode) + " error message: " + mRecord->errorMessage;
}

} // namespace dovra

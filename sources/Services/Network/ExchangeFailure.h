#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace network {

class TlsVerification;

// How a send or an answer of the request manager failed, read from the exception in one place.
// What the caller is told for each kind is the business of the call (REST, download, raw request,
// upload): each has its own codes.
struct ExchangeFailure {
    enum class Kind {
        // The REST library's http_exception or a cancelled task.
        Transport,
        TooManyRedirects,
        // A URI that does not parse.
        BadUri,
        // A body that is not JSON.
        Json,
        // A std::system_error: `code` is its own.
        System,
        // Any other std::exception.
        Other,
        // Not a std::exception: `text` is empty.
        Unknown,
    };
    Kind kind = Kind::Unknown;
    // The transport's number (transportErrorCode) for every kind but System.
    int32_t code = 0;
    std::string text;
};

ExchangeFailure classifyFailure(const std::exception_ptr& error, const TlsVerification* verification = nullptr);

} // namespace network

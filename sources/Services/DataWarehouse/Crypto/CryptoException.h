#pragma once

#include <exception>
#include <string>
#include <utility>

namespace crypto {

// Failure of the cryptographic library where no result can report it (random generator).
class exception : public std::exception {
public:
    explicit exception(std::string message)
        : mMessage(std::move(message))
    {
    }
    const char* what() const noexcept override { return mMessage.c_str(); }

private:
    std::string mMessage;
};

} // namespace crypto

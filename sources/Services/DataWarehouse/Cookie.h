#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One cookie of the embedded sign-in browser, the row of the Cookies table of the roaming store.
// Records are shared: lists are std::vector<std::shared_ptr<Cookie>>.
struct Cookie {
    std::string hostKey;
    std::string name;
    std::string value;
    std::string path;
    int64_t creationUtc = 0;
    // Seconds since 1970-01-01 UTC; -1 for a session cookie taken from the browser.
    int64_t expiresUtc = 0;
    int64_t lastAccessUtc = 0;
    bool isSecure = false;
    bool isHttpOnly = false;
    bool hasExpires = false;
    bool isPersistent = false;
    bool firstPartyOnly = false;
    int32_t priority = 0;
    // Not kept by the Cookies table: a cookie read back from a store has none.
    std::vector<uint8_t> encryptedBuffer;

    Cookie() = default;
    Cookie(std::string hostKey_, std::string name_, std::string value_, std::string path_, int64_t creationUtc_,
           int64_t expiresUtc_, int64_t lastAccessUtc_, bool isSecure_, bool isHttpOnly_, bool hasExpires_,
           bool isPersistent_, bool firstPartyOnly_, int32_t priority_, std::vector<uint8_t> encryptedBuffer_ = {})
        : hostKey(std::move(hostKey_)), name(std::move(name_)), value(std::move(value_)), path(std::move(path_)),
          creationUtc(creationUtc_), expiresUtc(expiresUtc_), lastAccessUtc(lastAccessUtc_), isSecure(isSecure_),
          isHttpOnly(isHttpOnly_), hasExpires(hasExpires_), isPersistent(isPersistent_),
          firstPartyOnly(firstPartyOnly_), priority(priority_), encryptedBuffer(std::move(encryptedBuffer_))
    {
    }

    bool operator==(const Cookie&) const = default;
};

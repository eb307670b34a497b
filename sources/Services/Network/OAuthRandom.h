#pragma once

#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "Utilities/Overrideable.h"

#include <cstddef>
#include <string>

namespace network {

// Where the sign-in code takes its random bytes (PKCE verifiers, authorization states): the
// cryptographic source of the storage library. Tests swap in a failing source.
extern dovra::overrideable<encryption::RandomKey(size_t size, bool urlSafe)> oauthRandomSource;

// `length` characters of [A-Za-z0-9] drawn from oauthRandomSource without bias. Throws what the
// source throws (encryption::insufficient_entropy_exception when it cannot deliver).
std::string randomAlphanumeric(size_t length);

} // namespace network

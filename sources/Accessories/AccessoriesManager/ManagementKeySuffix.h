#pragma once

// The machine's management key suffix: the fixed text the device-management token and the
// administrator key text both end with. It is configured per machine, never built in.

#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include <string>

namespace management_key {

inline constexpr const char* kPolicyKeyPath = "Software\\Varen\\Varen Perivox";
inline constexpr const char* kSuffixValueName = "ManagementKeySuffix";

// The REG_SZ value under HKEY_LOCAL_MACHINE, in a holder that wipes it; null when it is missing or
// empty. Never logged.
dovra::zeroing_ptr<std::string> readSuffix();

} // namespace management_key

#pragma once

// Free helpers several families share: the CRC-32 that guards the application id in upgrade
// reports, random identifiers, and the comparison of dash-separated version texts. No state, no
// locks.

#include <cstddef>
#include <cstdint>
#include <string>

namespace headset_plugin {

// The CRC-32 of zlib and PKZIP (polynomial 0x04C11DB7, reflected in and out). A count of 0 gives 0.
std::uint32_t compute_crc32(const std::uint8_t* bytes, std::uint32_t count);

// The low `bits` bits of value in reverse order; higher bits 0. bits is at most 32.
std::uint32_t reflect_bits(std::uint32_t value, unsigned bits);

// A random (version 4) UUID in lower-case text: xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx, y in 8..b.
std::string generate_uuid_v4();

// True when candidate is a later version than current. Fields split at "-" are compared in order
// and the first that differs decides (by number, then as text when the numbers tie), so 1-0-9 is
// older than 1-0-10 and 1-5 older than 2-0. A candidate that only lacks or adds trailing fields is
// not newer.
bool is_version_newer(const std::string& current, const std::string& candidate);

} // namespace headset_plugin

#pragma once

// Free helpers several families share: the CRC-32 that guards the application id in upgrade
// reports, random identifiers, the comparison of dash-separated version texts, and the scrambler
// of camera tokens. No state beyond where the scrambler's key is read; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class PolicyStore;
}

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

// True when an image that brings `candidate` would leave the accessory as it is: its running version
// is known and is the candidate, whole. An unknown (empty) running version never is, and neither is
// a candidate that only begins with it ("1-2-30" against "1-2-3").
bool is_running_version(const std::string& running, const std::string& candidate);

// The key that hides a camera token on its way to the camera: 8 lower-case hexadecimal digits. The
// cameras must be given the same key, so it is a machine setting: the policy value
// "CameraTokenKey" (REG_SZ) under HKEY_LOCAL_MACHINE "Software\\Varen\\Varen Perivox", and this
// default when the value is absent or not 8 such digits. The key never reaches a log.
inline constexpr const char* kDefaultScrambleKey = "5e1c9a07";
inline constexpr const char* kScrambleKeyPolicyPath = "Software\\Varen\\Varen Perivox";
inline constexpr const char* kScrambleKeyPolicyValue = "CameraTokenKey";
std::string scramble_key();

// Where scramble_key reads the machine setting; empty: the system policy store. Tests point it at
// a policy file of their own.
void set_scramble_key_store(std::optional<platform::PolicyStore> store);

// Byte i of the text XOR byte (i mod 8) of scramble_key(); applied twice it gives the text back.
std::string scramble_text(const std::string& text);
std::string scramble_text(const std::string& text, const std::string& key);

} // namespace headset_plugin

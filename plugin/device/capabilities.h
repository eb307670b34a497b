#pragma once

// The accessory's answer to the client-management capability request (0x20 0x03 0x04): input
// report 33 with byte 1 0x03, byte 2 0x04, byte 3 the entry count and the entries from byte 4.
// Each entry is a type byte, a length byte and that many capability codes; a code 0 ends the
// whole answer.

#include <array>
#include <cstddef>
#include <cstdint>

namespace headset_plugin {

inline constexpr std::size_t kCapMaxEntries = 12;
inline constexpr std::size_t kCapMaxData = 57;

// Capability codes.
inline constexpr int kCapKeepAlive = 1;
inline constexpr int kCapMultiApp = 2;
inline constexpr int kCapMultiClientUpgrade = 3;
inline constexpr int kCapMeetingButton = 4;
inline constexpr int kCapSerialOrBthid = 5;

struct cap_entry {
    std::uint8_t type = 0;
    std::uint8_t length = 0; // as the accessory declared it
    std::uint8_t copied = 0; // data bytes actually taken: never more than the entry or the report holds
    std::array<std::uint8_t, kCapMaxData> data{};
};

struct cap_msg {
    std::uint8_t count = 0;  // as the accessory declared it
    std::uint8_t parsed = 0; // entries actually taken, at most kCapMaxEntries
    std::array<cap_entry, kCapMaxEntries> entries{};
};

// Fills msg (whose count is already set) from the bytes after the count. The accessory's count
// and lengths are trusted only as far as the message and the available bytes reach: entries past
// the twelfth, data past the 57th byte of an entry and anything past the end of the bytes are
// left out. A code 0 ends the parse; the entry keeps the codes copied before it.
void parse_cap_msg(cap_msg& msg, const std::uint8_t* bytes, std::size_t available);

} // namespace headset_plugin

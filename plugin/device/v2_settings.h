#pragma once

// The v2 settings reports: output report 0x20 that reads or writes one setting of the accessory by
// its usage id. Byte 1 is the operation (0x01 get, 0x00 set, 0x03 capability request, 0x04
// keep-alive answer), byte 2 the usage id's low byte. Multi-byte values are little-endian. Each
// builder returns the report with exactly the length that is written.

#include <cstdint>
#include <string>
#include <vector>

namespace headset_plugin::v2 {

inline constexpr std::uint8_t kReportId = 0x20;
inline constexpr std::uint8_t kGet = 0x01;
inline constexpr std::uint8_t kSet = 0x00;
inline constexpr std::uint8_t kCapabilityRequest = 0x03;
inline constexpr std::uint8_t kKeepAlive = 0x04;
// Text and buffer values are cut so the report never exceeds this.
inline constexpr int kMaxReportLength = 62;
// The event-list form is always this long; its last byte stays zero.
inline constexpr int kEventListLength = 60;

// Usage ids with a layout of their own.
inline constexpr int kUsageNotification = 0x16; // 16-bit pair form padded with 0xFF
inline constexpr int kUsagePairedValue = 0x40;  // carries the value stored for kUsagePairedWith
inline constexpr int kUsagePairedWith = 0x3F;

using report = std::vector<std::uint8_t>;

report get_request(int usage_id);
report get_request(int usage_id, std::uint16_t value);
// stored_paired: the value stored for 0x3F, used only for usage id 0x40.
report set_int(int usage_id, int value, int stored_paired);
// Byte 3 carries the length asked for even when the text is cut; the copy stops at a zero.
report set_text(int usage_id, const std::string& text, int length);
// Byte 4 carries the length asked for even when the data are cut; all `length` bytes (at most what
// fits) are copied, zero bytes included.
report set_buffer(int usage_id, int value, const std::uint8_t* data, int length);
report set_shorts(int usage_id, std::uint16_t first, std::uint16_t second);
report set_bytes(int usage_id, std::uint8_t first, std::uint8_t second);
// event_type above 0 is sent before the items and counted with them.
report set_event_list(int usage_id, int event_type, const std::vector<std::uint8_t>& items);

report capability_request(std::uint8_t which);
report keepalive_ack(std::uint32_t app_id, int alive);

} // namespace headset_plugin::v2

/*
 * Builds v2 setting reports as byte vectors and sends them to the accessory. The builders in the
 * v2 namespace work from their arguments alone, and the operations that carry a usage id start
 * from one shared header helper. The base_device methods log the call, pick a builder by their
 * argument types and pass the finished bytes to write_hid. The one piece of device state read here
 * is the stored setting that usage id 0x40 needs.
 */
#include "device/v2_settings.h"

#include "device/base_device.h"
#include "device/plugin_log.h"

#include <algorithm>
#include <cstddef>

namespace headset_plugin {
namespace v2 {
namespace {

// Going through unsigned keeps the low eight bits of negative values too: -1 becomes 0xFF and
// 0x140 becomes 0x40.
std::uint8_t low(int value)
{
    return static_cast<std::uint8_t>(static_cast<unsigned>(value) & 0xFFu);
}

std::uint8_t high(std::uint16_t value)
{
    return static_cast<std::uint8_t>(value >> 8);
}

// The report starts zero-filled, so a byte that a builder leaves alone goes out as 0. length must
// be at least 3 for the writes below.
report header(std::size_t length, std::uint8_t operation, int usage_id)
{
    report built(length, 0);
    built[0] = kReportId;
    built[1] = operation;
    built[2] = low(usage_id);
    return built;
}

} // namespace

report get_request(int usage_id)
{
    return header(3, kGet, usage_id);
}

report get_request(int usage_id, std::uint16_t value)
{
    report built = header(5, kGet, usage_id);
    built[3] = low(value);
    built[4] = high(value);
    return built;
}

report set_int(int usage_id, int value, int stored_paired)
{
    report built = header(5, kSet, usage_id);
    // Usage id 0x40 sends two values, the stored one first: value 2 with stored 5 ends in 05 02.
    // Other ids put the value in byte 3 and leave byte 4 zero.
    if (usage_id == kUsagePairedValue) {
        built[3] = low(stored_paired);
        built[4] = low(value);
    } else {
        built[3] = low(value);
    }
    return built;
}

report set_text(int usage_id, const std::string& text, int length)
{
    constexpr int kHeader = 4;
    // Clamping before the cast to size_t keeps a negative length from turning into a huge
    // allocation. At most 58 text bytes fit: length 100 gives a 62-byte report whose byte 3 still
    // says 100.
    const int room = std::clamp(length, 0, kMaxReportLength - kHeader);
    report built = header(static_cast<std::size_t>(room + kHeader), kSet, usage_id);
    built[3] = low(length);
    // Text shorter than the room leaves the zeros from header() as padding: "abc" with length 5
    // gives a 9-byte report ending in two zeros.
    for (std::size_t i = 0; i < static_cast<std::size_t>(room) && i < text.size() && text[i] != '\0'; ++i) {
        built[kHeader + i] = static_cast<std::uint8_t>(text[i]);
    }
    return built;
}

report set_buffer(int usage_id, int value, const std::uint8_t* data, int length)
{
    constexpr int kHeader = 5;
    // One header byte more than the text form, so at most 57 data bytes fit.
    const int room = std::clamp(length, 0, kMaxReportLength - kHeader);
    report built = header(static_cast<std::size_t>(room + kHeader), kSet, usage_id);
    built[3] = low(value);
    built[4] = low(length);
    // Binary data: a zero byte is data like any other (a scrambled token may hold one).
    if (data != nullptr) {
        // The caller must supply at least room readable bytes. With a null pointer the copy is
        // skipped and the report keeps its full size with a zero payload.
        std::copy_n(data, static_cast<std::size_t>(room), built.begin() + kHeader);
    }
    return built;
}

report set_shorts(int usage_id, std::uint16_t first, std::uint16_t second)
{
    // The pair fills bytes 3 to 6, low byte first, so 0x1234 goes out as 34 12; the rest stays
    // zero unless padded below.
    report built = header(12, kSet, usage_id);
    built[3] = low(first);
    built[4] = high(first);
    built[5] = low(second);
    built[6] = high(second);
    if (usage_id == kUsageNotification) {
        // The end of the range is exclusive: bytes 7 to 10 become 0xFF and byte 11 stays zero.
        std::fill(built.begin() + 7, built.begin() + 11, 0xFF);
    }
    return built;
}

report set_bytes(int usage_id, std::uint8_t first, std::uint8_t second)
{
    report built = header(5, kSet, usage_id);
    built[3] = first;
    built[4] = second;
    return built;
}

report set_event_list(int usage_id, int event_type, const std::vector<std::uint8_t>& items)
{
    report built = header(kEventListLength, kSet, usage_id);
    const bool with_event = event_type > 0;
    // An event type of 0 or below is left out of both the count and the payload. Event 5 with
    // items 1 and 2 gives count 3, then 05 01 02.
    built[3] = low(static_cast<int>(items.size()) + (with_event ? 1 : 0));
    std::size_t at = 4;
    if (with_event) {
        built[at++] = low(event_type);
    }
    // The last byte of the report stays zero.
    const std::size_t room = kEventListLength - 1 - at;
    // After an event byte 54 items fit, without one 55; later items are dropped so the copy cannot
    // run past the report.
    const std::size_t count = std::min(items.size(), room);
    std::copy_n(items.begin(), count, built.begin() + static_cast<std::ptrdiff_t>(at));
    return built;
}

report capability_request(std::uint8_t which)
{
    report built = {kReportId, kCapabilityRequest, which};
    return built;
}

report keepalive_ack(std::uint32_t app_id, int alive)
{
    // The four zeros hold the place of app_id, which the loop writes low byte first: 0x11223344
    // becomes 44 33 22 11.
    report built = {kReportId, kKeepAlive, 0x01, 0, 0, 0, 0, low(alive)};
    for (int i = 0; i < 4; ++i) {
        built[3 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(app_id >> (8 * i));
    }
    return built;
}

} // namespace v2

namespace {

constexpr const char* kRequestName = "headset_plugin::base_device::request_v2_setting";
constexpr const char* kSetName = "headset_plugin::base_device::set_v2_config";

} // namespace

// Only sends the question; the value is not returned to the caller here.
void base_device::request_v2_setting(int usage_id)
{
    plugin_log("ZadudadOzezor: %s: request for usage id %#x.\n", kRequestName, usage_id);
    const v2::report built = v2::get_request(usage_id);
    write_hid(built.data(), static_cast<int>(built.size()));
}

void base_device::request_v2_setting(int usage_id, std::uint16_t value)
{
    plugin_log("ZadudadOzezor: %s: request for usage id %#x, value %#x.\n", kRequestName, usage_id,
               static_cast<unsigned>(value));
    const v2::report built = v2::get_request(usage_id, value);
    write_hid(built.data(), static_cast<int>(built.size()));
}

bool base_device::set_v2_config(int usage_id, int value)
{
    plugin_log("ZadudadOzezor: %s: enter usage id %#x, value %d.\n", kSetName, usage_id, value);
    // Read before building because the 0x40 report carries this value ahead of the new one.
    // set_int ignores the argument for other ids, so 0 will do.
    const int stored_paired = usage_id == v2::kUsagePairedValue ? get_setting(v2::kUsagePairedWith) : 0;
    const v2::report built = v2::set_int(usage_id, value, stored_paired);
    const bool written = write_hid(built.data(), static_cast<int>(built.size()));
    plugin_log("ZadudadOzezor: %s: done.\n", kSetName);
    return written;
}

// length, not the size of the text, sets the report size: "ab" with length 4 gives 8 bytes.
bool base_device::set_v2_config(int usage_id, const std::string& value, int length)
{
    // A text setting may be a credential: its value never reaches the log.
    plugin_log("ZadudadOzezor: %s: enter usage id %d, value %s len %d.\n", kSetName, usage_id,
               value.empty() ? "" : "<redacted>", length);
    const v2::report built = v2::set_text(usage_id, value, length);
    write_hid(built.data(), static_cast<int>(built.size()));
    return true;
}

bool base_device::set_v2_config(int usage_id, int value, const std::uint8_t* data, int length)
{
    plugin_log("ZadudadOzezor: %s: enter usage id %d, len %d.\n", kSetName, usage_id, length);
    const v2::report built = v2::set_buffer(usage_id, value, data, length);
    write_hid(built.data(), static_cast<int>(built.size()));
    return true;
}

// The argument width selects the layout: two 16-bit values make a 12-byte report, two 8-bit values
// a 5-byte one.
bool base_device::set_v2_config(int usage_id, std::uint16_t first, std::uint16_t second)
{
    plugin_log("ZadudadOzezor: %s: enter usage id %d, data1 %d, data2 %d.\n", kSetName, usage_id, first, second);
    // This branch only logs; set_shorts tests the same id and does the padding.
    if (usage_id == v2::kUsageNotification) {
        plugin_log("ZadudadOzezor: %s: padding notification messages.\n", kSetName);
    }
    const v2::report built = v2::set_shorts(usage_id, first, second);
    return write_hid(built.data(), static_cast<int>(built.size()));
}

bool base_device::set_v2_config(int usage_id, std::uint8_t first, std::uint8_t second)
{
    plugin_log("ZadudadOzezor: %s: enter usage id %d, data1 %d, data2 %d.\n", kSetName, usage_id, first, second);
    const v2::report built = v2::set_bytes(usage_id, first, second);
    const bool written = write_hid(built.data(), static_cast<int>(built.size()));
    plugin_log("ZadudadOzezor: %s: done.\n", kSetName);
    return written;
}

bool base_device::set_v2_config(int usage_id, int event_type, const std::vector<std::uint8_t>& items)
{
    // The size logged is the full item count, before set_event_list cuts the list to fit.
    plugin_log("ZadudadOzezor: %s: enter usage id %d, event_type %d, size %d.\n", kSetName, usage_id, event_type,
               static_cast<int>(items.size()));
    const v2::report built = v2::set_event_list(usage_id, event_type, items);
    const bool written = write_hid(built.data(), static_cast<int>(built.size()));
    plugin_log("ZadudadOzezor: %s: done.\n", kSetName);
    return written;
}

} // namespace headset_plugin

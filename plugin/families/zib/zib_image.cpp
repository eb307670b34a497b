/*
 * Turns raw bytes from the adapter and the image file into plain values, with no I/O and no shared
 * state. The byte parsers check pointer and count before they index. A status answer keeps a
 * vanished adapter, a failed read and a busy adapter apart, while the file parsers return an empty
 * optional for bytes they cannot use.
 */
#include "families/zib/zib_image.h"

namespace headset_plugin {

dfu_status parse_dfu_status(int result, const std::uint8_t* answer)
{
    dfu_status status;
    if (result == -2) {
        status.status = -2;
        return status;
    }
    if (result < 0 || answer == nullptr) {
        status.read_failed = true;
        return status;
    }
    if (result < 6) {
        // A short answer: the adapter is still working on the last block.
        status.state = 4;
        status.poll_timeout_ms = kShortAnswerPollMs;
        return status;
    }
    status.status = answer[1];
    // Little-endian, 24 bits: bytes 10 27 00 (hex) give 0x2710, so 10000 ms.
    status.poll_timeout_ms = answer[2] | (answer[3] << 8) | (answer[4] << 16);
    status.state = answer[5];
    return status;
}

std::optional<int> parse_header_length(const std::uint8_t* bytes, int count)
{
    if (bytes == nullptr || count < 2) {
        return std::nullopt;
    }
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (bytes[i] - '0');
    }
    return value;
}

std::string candidate_from_header(const std::string& text)
{
    if (text.find("zib-") != std::string::npos) {
        return text.size() > 4 ? text.substr(4) : std::string();
    }
    return text;
}

std::optional<std::uint32_t> payload_size(const std::uint8_t* payload, int count)
{
    if (payload == nullptr || count < 14) {
        return std::nullopt;
    }
    // Widened before the shift, so a top byte of 0x80 or more cannot reach an int's sign bit.
    return static_cast<std::uint32_t>(payload[10]) | (static_cast<std::uint32_t>(payload[11]) << 8) |
           (static_cast<std::uint32_t>(payload[12]) << 16) | (static_cast<std::uint32_t>(payload[13]) << 24);
}

} // namespace headset_plugin

#pragma once

// The adapter's DFU status answer and its firmware image file, read without any device: the
// upgrade and the fuzz target use these.

#include <cstdint>
#include <optional>
#include <string>

namespace headset_plugin {

// state: 2 idle, 4 download busy, 5 download idle, 10 error. status -2: the adapter is gone.
struct dfu_status {
    int status = 0;
    int state = 0;
    int poll_timeout_ms = 0;
    // The request failed for another reason than a vanished adapter: nothing was learnt.
    bool read_failed = false;
};

inline constexpr int kDfuBlockData = 1017;
inline constexpr int kDfuReportLength = 1023;
inline constexpr int kShortAnswerPollMs = 3000;

// result: what the get-feature request of report 2 answered (bytes read, or negative); answer
// holds at least 8 bytes.
dfu_status parse_dfu_status(int result, const std::uint8_t* answer);

// The image file's first bytes: the header length as two ASCII digits. Anything else is no number.
std::optional<int> parse_header_length(const std::uint8_t* bytes, int count);

// The version text of the header: text that contains "zib-" loses its first four characters.
std::string candidate_from_header(const std::string& text);

// The image size from the first bytes of the payload (bytes 10-13, little-endian); none when
// fewer than 14 bytes were read.
std::optional<std::uint32_t> payload_size(const std::uint8_t* payload, int count);

} // namespace headset_plugin

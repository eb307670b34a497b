#pragma once

// The px bases' diagnostic channel: test reports (input report 13) turned into log text, and test
// commands (output report 12, 7 command bytes) built from a short text or raw bytes. No state; any
// thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace headset_plugin {

inline constexpr int kTestCommandLength = 7;

// Result codes of the formatters.
inline constexpr int kTestReportOk = 0;
inline constexpr int kTestReportBadArgument = -1;
inline constexpr int kTestReportOverflow = -2;
inline constexpr int kTestReportParseFailed = -3;
inline constexpr int kTestReportUnsupported = -4;

// report starts at the type byte (report id 13 removed); length counts from there. The text is
// always terminated inside buffer when buffer_size is not 0, even when -2 says it was cut.
int format_test_report(const std::uint8_t* report, std::size_t length, char* buffer, std::size_t buffer_size);

const char* test_result_text(int code);

// A text of its own per call: several devices' threads name their commands at once.
std::string test_command_text(const std::uint8_t* command);

// source: the command code, then its parameters. destination: 7 bytes, zero-filled first.
int build_test_command(const std::uint8_t* source, std::size_t length, std::uint8_t* destination);

// A known command text becomes its command bytes in buffer (room for at least 4) and length is
// updated; any other text is copied as raw command bytes (at most length and the buffer's room)
// and length stays. The buffer's room is buffer_size.
void parse_test_command_text(const char* text, int& length, std::uint8_t* buffer, std::size_t buffer_size);

} // namespace headset_plugin

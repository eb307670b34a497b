#pragma once

// Protocol tables the families share. The upgrade-result table names the one-byte status code of
// an upgrade error indication (byte 7 of the report) for the log; it decides nothing else. Built
// before any device thread runs and never changed: read it from any thread without a lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace headset_plugin {

// Status code -> message, 51 entries, texts exactly as the devices' documentation spells them.
const std::map<std::uint8_t, std::string>& upgrade_result_messages();

bool has_upgrade_result_message(std::uint8_t code);
// The message of a code with an entry, "unknown error code" otherwise.
std::string upgrade_result_message(std::uint8_t code);

// The status code of an upgrade error indication; nothing when the report is too short to carry one.
std::optional<std::uint8_t> upgrade_error_code(const std::uint8_t* report, int length);

// Logs the indication as the families do, under the family's function name:
// "UpgradeErrorInd code:%x status code: %s" for a known code, "UpgradeErrorInd code:%x msg:%s"
// with "unknown error code" otherwise. A report too short to carry a code logs nothing; the
// answer is the code, so the family can react to it either way.
std::optional<std::uint8_t> log_upgrade_error_indication(const char* function, const std::uint8_t* report, int length);

} // namespace headset_plugin

/*
 * Turns the status byte of an upgrade error indication into log text. The logging function takes
 * the code out of the report, looks it up in a table built once, writes one of two line forms and
 * hands the code back to its caller. The table does not change after it is built, so lookups take
 * no lock.
 */
#include "device/protocol_tables.h"
#include "platform/kept.h"

#include "device/plugin_log.h"

namespace headset_plugin {
namespace {

// Counted from 0 with the report's first byte included, so a report needs at least 8 bytes to
// carry a code.
constexpr int kStatusCodeOffset = 7;
constexpr const char* kUnknownErrorCode = "unknown error code";

} // namespace

const std::map<std::uint8_t, std::string>& upgrade_result_messages()
{
    // A function-local static is built once even if several threads call at the same time, and the
    // returned reference stays good between calls. Codes without an entry, such as 0x02, are gaps
    // that the lookups below must handle.
    static const platform::kept<const std::map<std::uint8_t, std::string>> table(std::map<std::uint8_t, std::string>{
        {0x00, "upgrade success"},
        {0x01, "oem_validation_success"},
        {0x11, "unknown id"},
        {0x13, "wrong variant"},
        {0x14, "wrong partition number"},
        {0x15, "partition size mismatch"},
        {0x17, "partition open failed"},
        {0x1A, "SFS validation failed"},
        {0x1C, "update failed"},
        {0x1D, "app not ready"},
        {0x1E, "loader error"},
        {0x1F, "unexpected loader error"},
        {0x20, "missing loader msg"},
        {0x21, "battery low"},
        {0x22, "invalid sync id"},
        {0x23, "in error state"},
        {0x24, "no memory"},
        {0x25, "sqif erase"},
        {0x26, "sqif copy"},
        {0x27, "audio sqif copy"},
        {0x30, "bad length - partion parse"},
        {0x31, "bad length - too short"},
        {0x32, "bad length - upgrade header"},
        {0x33, "bad length - partition header"},
        {0x34, "bad length - signature"},
        {0x35, "bad length - datahdr resume"},
        {0x38, "OEM validation failed - headers"},
        {0x39, "OEM validation failed - upgrade header"},
        {0x3A, "OEM validation failed - partition header1"},
        {0x3B, "OEM validation failed - partition header2"},
        {0x3C, "OEM validation failed - partition data"},
        {0x3D, "OEM validation failed - footer"},
        {0x3E, "OEM validation failed - memory"},
        {0x40, "partition close failed"},
        {0x41, "partition close failed header"},
        {0x42, "partition close failed ps space"},
        {0x48, "partition type not matching"},
        {0x49, "partition type two dfu"},
        {0x50, "partition write failed header"},
        {0x51, "partition write failed data"},
        {0x58, "file too small"},
        {0x59, "file too big"},
        {0x65, "internal error No 1"},
        {0x66, "internal error No 2"},
        {0x67, "internal error No 3"},
        {0x68, "internal error No 4"},
        {0x69, "internal error No 5"},
        {0x6A, "internal error No 6"},
        {0x6B, "internal error No 7"},
        {0x80, "config version imcompatible"},
        {0x81, "sync id is different"},
    });
    return *table;
}

// Built when the library loads, so no device thread is ever the first to touch it.
[[maybe_unused]] static const auto& kUpgradeResultMessagesAtLoad = upgrade_result_messages();

// Code 0x00 has an entry too, so a success code counts as known.
bool has_upgrade_result_message(std::uint8_t code)
{
    return upgrade_result_messages().count(code) != 0;
}

std::string upgrade_result_message(std::uint8_t code)
{
    // Uses find rather than operator[], which would insert missing codes and does not compile on a
    // const map.
    const auto& table = upgrade_result_messages();
    const auto found = table.find(code);
    return found != table.end() ? found->second : std::string(kUnknownErrorCode);
}

std::optional<std::uint8_t> upgrade_error_code(const std::uint8_t* report, int length)
{
    // A length of 7 ends just before the status byte and gives nothing, while 8 gives report[7].
    // Null, zero and negative lengths are refused here as well.
    if (report == nullptr || length <= kStatusCodeOffset) {
        return std::nullopt;
    }
    return report[kStatusCodeOffset];
}

std::optional<std::uint8_t> log_upgrade_error_indication(const char* function, const std::uint8_t* report, int length)
{
    const std::optional<std::uint8_t> code = upgrade_error_code(report, length);
    if (!code) {
        return std::nullopt;
    }
    // Widened to unsigned, the type that %x expects.
    const unsigned shown = *code;
    // Passing null to %s is undefined, so a missing name is logged as empty text.
    function = function != nullptr ? function : "";
    // Code 0x21 logs "code:21 status code: battery low"; code 0x02 has no entry and logs "code:2
    // msg:unknown error code".
    if (has_upgrade_result_message(*code)) {
        // The temporary string lives until the full call ends, so its c_str() is valid while the
        // line is written.
        plugin_log("ZadudadOzezor: %s: UpgradeErrorInd code:%x status code: %s\n", function, shown,
                   upgrade_result_message(*code).c_str());
    } else {
        plugin_log("ZadudadOzezor: %s: UpgradeErrorInd code:%x msg:%s\n", function, shown, kUnknownErrorCode);
    }
    return code;
}

} // namespace headset_plugin

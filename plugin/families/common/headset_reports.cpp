/*
 * Sorts incoming headset reports by their first bytes and hands them to the handlers in a
 * headset_report_routes. route_headset_report picks by report id and passes ids 0x20 and 0x21 on
 * to route_settings_report, which picks by the category in byte 1. Status text arrives in pieces,
 * which device_status_text joins under its lock, writes to the log line by line and searches for
 * headset colours. The remaining functions name usage ids and store the locale that a report
 * carries.
 */
#include "families/common/headset_reports.h"

#include "families/common/log_downloader.h"
#include "families/common/report_bytes.h"

#include "device/base_device.h"
#include "device/plugin_log.h"

#include <algorithm>
#include <string_view>

namespace headset_plugin {
namespace {

// The format has to be a string literal, because it is joined to the prefix at compile time. The
// name fills the first %s, and __VA_OPT__ drops the comma when no arguments follow.
#define ROUTE_LOG(name, format, ...) plugin_log("ZadudadOzezor: %s: " format "\n", name __VA_OPT__(, ) __VA_ARGS__)

// Adds one colour for each dash-separated part, in order: "P-C-X" gives white, black, unknown. An
// empty text still gives one "unknown".
void add_colours(std::string_view parts, std::vector<std::string>& colours)
{
    while (true) {
        const auto dash = parts.find('-');
        const std::string_view part = parts.substr(0, dash);
        colours.push_back(part == "P" ? "white" : part == "C" ? "black" : "unknown");
        if (dash == std::string_view::npos) {
            return;
        }
        parts = parts.substr(dash + 1);
    }
}

} // namespace

void route_headset_report(const std::uint8_t* report, int length, const headset_report_routes& routes)
{
    const report_bytes bytes(report, length);
    // The id and the byte after it are needed for routing, and this check also keeps length - 2
    // below from going negative.
    if (bytes.size() < 2) {
        ROUTE_LOG(routes.router, "Invalid response.");
        return;
    }
    if (routes.log_report_ids) {
        ROUTE_LOG(routes.router, "report id %d, byte 1 %d", bytes.at(0), bytes.at(1));
    }
    switch (bytes.at(0)) {
    case 2:
        ROUTE_LOG(routes.router, "impossible for Varen HS 470!!!");
        return;
    case 5:
        if (bytes.at(1) == 1) {
            // The handler gets the text without the two leading bytes, so its length may be 0.
            routes.status_text(report + 2, length - 2);
            return;
        }
        // The log downloader is offered the report first; the report is written out as plain log
        // text only if there is no downloader or it declines.
        if (routes.logs != nullptr && routes.logs->route_log_report(report, length)) {
            return;
        }
        ROUTE_LOG(routes.router, "%s log:%s ", routes.log_word, bytes.text(2, bytes.size()).c_str());
        return;
    case 0x20:
    case 0x21:
        route_settings_report(report, length, routes);
        return;
    default:
        ROUTE_LOG(routes.router, "ignore data=%s ", bytes.text(1, bytes.size()).c_str());
        return;
    }
}

void route_settings_report(const std::uint8_t* report, int length, const headset_report_routes& routes)
{
    // Checked again because this function can also be called directly, without
    // route_headset_report.
    const report_bytes bytes(report, length);
    if (bytes.size() < 2) {
        ROUTE_LOG(routes.parser, "Invalid response.");
        return;
    }
    const int category = bytes.at(1);
    ROUTE_LOG(routes.parser, "reported usage id 0x%x, cat_id %x.", bytes.at(2), category);
    switch (category) {
    case 1:
        // Only other_category is tested for being set. The handlers for settings, capabilities and
        // keepalive are called as they are, so the caller has to provide them.
        routes.setting_value(report, length);
        break;
    // Dropped without the "ignore" line, and not offered to other_category.
    case 2:
        break;
    case 3:
        // A value other than 1 in byte 2 is passed over silently, here and in category 4.
        if (bytes.at(2) == 1) {
            routes.capabilities(report, length);
        }
        break;
    case 4:
        if (bytes.at(2) == 1) {
            routes.keepalive(report, length);
        }
        break;
    default:
        // A family's extra handler returns true for a category it has dealt with; otherwise the
        // report is logged as ignored.
        if (!routes.other_category || !routes.other_category(category, report, length)) {
            ROUTE_LOG(routes.parser, "ignore category id.");
        }
        break;
    }
    ROUTE_LOG(routes.parser, "Exit.");
}

// Returns null for an id without a name, so the result has to be tested before it is printed. Ids
// 30 and 56 to 58 share one text.
const char* v2_usage_name(int usage_id)
{
    switch (usage_id) {
    case 4: return "ANC";
    case 6: return "sensor mute state";
    case 7: return "play pause";
    case 9: return "auto answer";
    case 11: return "v2 voice assistant";
    case 12: return "v2 prompt language";
    case 16: return "battery level";
    case 17: return "v2 dock event";
    case 29: return "v2 MFB mode";
    case 30: case 56: case 57: case 58: return "NOTIF usage id";
    case 31: return "battery charging";
    case 35: return "v2 eq tuning";
    case 59: return "v2 MS Open Office mode";
    case 61: return "v2 Adaptive_ANC mode";
    case 63: return "v2 Media Status";
    case 65: return "v2 Wind noise removal";
    case 66: return "v2 Auto standby";
    case 68: return "v2 custom report";
    case 72: return "v2 report";
    case 96: return "FOV";
    case 97: return "FLIP";
    case 98: return "Audio NR";
    case 99: return "Best view";
    case 102: return "IR Led";
    default: return nullptr;
    }
}

void store_reported_locale(base_device& family, const char* parser, const std::uint8_t* report, int length)
{
    constexpr std::size_t kLocaleLimit = 48;
    const report_bytes bytes(report, length);
    ROUTE_LOG(parser, "locale  %d.", bytes.signed_at(3));
    // Byte 3 gives the length of the text that starts at byte 4. It is capped, so a reported
    // length of 200 is treated as 48.
    const std::string locale = bytes.text(4, std::min<std::size_t>(bytes.at(3), kLocaleLimit));
    family.set_locale(locale);
    ROUTE_LOG(parser, "locale  %s.", locale.c_str());
}

// Returns the colours found in all the text collected so far, not just in the new piece. Scanning
// the whole buffer lets a line split across two reports be recognised once its rest arrives.
std::vector<std::string> device_status_text::add(const std::uint8_t* text, int length)
{
    std::vector<std::string> colours;
    if (text == nullptr || length <= 0) {
        return colours;
    }
    const auto piece = static_cast<std::size_t>(length);
    // The log lines in the order they happened, written once the lock is released.
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        // If the new piece would not fit, the old text is logged and dropped first, so the buffer
        // never grows beyond kLimit.
        if (text_.size() + piece > kLimit) {
            lines.push_back("ZadudadOzezor: [device status]:" + text_);
            text_.clear();
        }
        // A piece longer than the whole buffer keeps its first kLimit bytes.
        text_.append(reinterpret_cast<const char*>(text), std::min(piece, kLimit));
        // Copying through c_str() stops at the first zero byte, so a closing zero does not end up
        // in the last line.
        const std::string whole(text_.c_str());
        std::string_view rest(whole);
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            // Without a further line end the rest becomes empty and the loop stops; a closing line
            // end therefore adds no empty line.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            lines.push_back("ZadudadOzezor: ==" + std::string(name_) + ": " + std::string(line));
            const auto colon = line.find(':');
            // The match is exact up to the first colon: "Headset PID:P-C" yields white and black,
            // while a space before the P would make the first part unknown.
            if (colon != std::string_view::npos && line.substr(0, colon) == "Headset PID") {
                add_colours(line.substr(colon + 1), colours);
            }
        }
        // A zero as the last byte ends the message. The buffer is emptied only now, after the
        // scan, so the final piece is still searched.
        if (text[length - 1] == 0) {
            lines.push_back("ZadudadOzezor: [device status]:" + text_);
            text_.clear();
        }
    }
    for (const auto& line : lines) {
        plugin_log("%s\n", line.c_str());
    }
    return colours;
}

} // namespace headset_plugin

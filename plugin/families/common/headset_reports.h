#pragma once

// The vendor reports the headsets of the v2 settings protocol send (the accessories family and the
// headset with a base): report 5 carries the device log (byte 1: 0, 6, 13, see log_downloader)
// and the device-status text (byte 1 = 1); reports 0x20 and 0x21 carry the settings answers, by
// category in byte 1. The routing and the status text are the same for every such family and live
// here; what a setting value or a capability list means stays with the family.
//
// Handlers run on the calling thread (the device's reader thread) before the router returns.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace headset_plugin {

class base_device;
class log_downloader;

// One report kind, told apart by one byte, and the member of the family that handles it.
template <typename Family>
struct report_route {
    int id;
    void (Family::*handle)(const std::uint8_t* report, int length);
};

// Hands the report to the route for id; false when the table has none.
template <typename Family, std::size_t N>
bool route_by_id(Family& family, const report_route<Family> (&routes)[N], int id, const std::uint8_t* report,
                 int length)
{
    for (const auto& route : routes) {
        if (route.id == id) {
            (family.*route.handle)(report, length);
            return true;
        }
    }
    return false;
}

using report_handler = std::function<void(const std::uint8_t* report, int length)>;

struct headset_report_routes {
    const char* router = "";  // the function the router's log lines name
    const char* parser = "";  // the function the settings router's log lines name
    const char* log_word = ""; // a report 5 of no known kind is logged as "<log_word> log:<text>"
    bool log_report_ids = false; // one line with bytes 0 and 1 of every report
    log_downloader* logs = nullptr;
    report_handler status_text;   // bytes 2 onward of report 5, byte 1 = 1
    report_handler setting_value; // category 1
    report_handler capabilities;  // category 3, byte 2 = 1
    report_handler keepalive;     // category 4, byte 2 = 1: the counter in bytes 3-6
    // Categories other than 1 to 4, when the family has any; false: "ignore category id.".
    std::function<bool(int category, const std::uint8_t* report, int length)> other_category;
};

// Reports 2, 5, 0x20 and 0x21; report 2 never comes from these headsets and is only logged.
void route_headset_report(const std::uint8_t* report, int length, const headset_report_routes& routes);

// Reports 0x20 and 0x21 by their category.
void route_settings_report(const std::uint8_t* report, int length, const headset_report_routes& routes);

// The name a settings report's log line gives a usage id, the same in every family; nullptr for
// the usages each family logs in its own words.
const char* v2_usage_name(int usage_id);

// Setting 20 of a settings report: the locale, its length in byte 3 (at most 48 characters), the text
// from byte 4. Stored as the family's locale and logged under parser with the report's value byte.
void store_reported_locale(base_device& family, const char* parser, const std::uint8_t* report, int length);

// The device-status text, which arrives in pieces. Every line of the text gathered so far is logged
// as a piece comes; the whole text is logged and dropped once a piece ends with NUL or the next
// would pass 1,024 bytes. A "Headset PID:" line names the colour of each part ("P" white, "C"
// black, "unknown" else), dash-separated. Any thread: the text has its own lock, and nothing is
// logged while it is held.
class device_status_text {
public:
    static constexpr std::size_t kLimit = 1024;

    // name: the function the line log names.
    explicit device_status_text(const char* name) : name_(name) {}

    // The colours the gathered text's "Headset PID" lines name, in order.
    std::vector<std::string> add(const std::uint8_t* text, int length);

private:
    const char* name_;
    std::mutex mutex_;
    std::string text_; // guarded by mutex_; at most kLimit bytes
};

} // namespace headset_plugin

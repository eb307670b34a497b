// Test reports of the px bases as log text, and test commands as bytes. Every text read from a
// report stops at its terminating zero byte or at the end of its field, whichever comes first, so
// a base that fills a field without a terminator cannot make the formatter read past it.

#include "families/px/px_test_reports.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace headset_plugin {

namespace {

// Least data bytes (after the type byte) of each report type.
constexpr std::size_t kLeastData[] = {47, 53, 14, 2, 51, 60, 9, 30, 6, 25};
// Highest type byte accepted. It has to grow together with kLeastData and kFormatters, because
// format_test_report indexes both with any type up to this value.
constexpr int kLastType = 9;
// Most EEPROM bytes printed per report. With the three header bytes this gives 3 + 48 = 51, the
// least length listed for type 4, so the two numbers must change together.
constexpr int kEepromShown = 48;

// Looks a wire value up in a name table and falls back to otherwise when the value lies outside
// it. The sign is tested before the cast, since a negative int would turn into a huge index.
const char* pick(const char* const* names, std::size_t count, int value, const char* otherwise)
{
    return value >= 0 && static_cast<std::size_t>(value) < count ? names[value] : otherwise;
}

// Takes the table by reference so that its length is deduced. Adding a name to a table moves the
// bound with it, and no call site carries a count.
template <std::size_t N>
const char* pick(const char* const (&names)[N], int value, const char* otherwise)
{
    return pick(names, N, value, otherwise);
}

const char* headset_status_name(int v)
{
    static const char* const names[] = {"Unpair", "Range In", "Range Out", "Upgrading"};
    return pick(names, v, "Unknown");
}
const char* base_status_name(int v)
{
    static const char* const names[] = {"Available", "Upgrading"};
    return pick(names, v, "Unknown");
}
const char* port_name(int v)
{
    static const char* const names[] = {"AUX", "USB1", "USB2", "BT"};
    return pick(names, v, "Unknown");
}
// The flags are tested in a fixed order and the first set bit wins: 3 (bits 1 and 2) gives HOOK, 6
// gives RING, and only bit 4 without the lower two gives HOLD.
const char* call_status_name(int flags)
{
    if (flags & 1) {
        return "HOOK";
    }
    if (flags & 2) {
        return "RING";
    }
    if (flags & 4) {
        return "HOLD";
    }
    return "NO CALL";
}
const char* audio_status_name(int v)
{
    return v == 1 ? "VOICE" : v == 2 ? "MUSIC" : "NONE";
}
// An unknown value is shown as Low, not as Unknown, so a log line saying Low does not prove that
// the base sent 1. The gain and equalizer names fall back to Default in the same way.
const char* sidetone_name(int v)
{
    static const char* const names[] = {"Off", "Low", "Medium", "High"};
    return pick(names, v, "Low");
}
const char* mic_gain_name(int v)
{
    static const char* const names[] = {"Softer", "Soft", "Default", "Loud", "Louder"};
    return pick(names, v, "Default");
}
const char* equalizer_name(int v)
{
    static const char* const names[] = {"Warmest", "Warmer", "Warm", "Default", "Bright", "Brighter", "Brightest"};
    return pick(names, v, "Default");
}
const char* bandwidth_name(int v)
{
    return v == 1 ? "Narrow Band" : "Wide Band";
}
const char* bluetooth_name(int v)
{
    return v == 0 ? "On" : "Off";
}
const char* radio_range_name(int v)
{
    return v == 1 ? "Short Range" : "Auto Range";
}
const char* conference_name(int v)
{
    return v == 1 ? "Enable" : "Disable";
}
// The order is the wire order: format_leds uses the position of a state byte as the index here, so
// a name inserted in the middle would shift all the later ones.
const char* led_name(int v)
{
    static const char* const names[] = {"BATTERY_LED1",          "BATTERY_LED2",           "BATTERY_LED3",
                                        "BATTERY_LED4",          "BATTERY_LED5",           "BT_LED",
                                        "PC_SOURCE_GREEN_LED",   "PC_SOURCE_WHITE_LED",    "PHONE_SOURCE_GREEN_LED",
                                        "PHONE_SOURCE_WHITE_LED", "MOBILE_SOURCE_GREEN_LED", "MOBILE_SOURCE_WHITE_LED",
                                        "MUTE_LED",              "ALL_BATTERY_LED"};
    return pick(names, v, "Unknown");
}
const char* led_state_name(int v)
{
    static const char* const names[] = {"Steady off", "Steady on",        "Blinking", "Breathing",     "Knock knock blink",
                                        "Mute Blinking", "Running", "Pulse", "Panic blinking"};
    return pick(names, v, "Unknown");
}
// Expects the low four bits of the colour byte, one bit per state. A combination such as 3 matches
// no case and reads Unknown.
const char* red_led_name(int v)
{
    switch (v) {
    case 1:
        return "On";
    case 2:
        return "Off";
    case 4:
        return "Blinking";
    case 8:
        return "Breathing";
    default:
        return "Unknown";
    }
}
// Same states as red_led_name, but in the high four bits. The value is masked and not shifted,
// which is why the cases are 0x10 to 0x80.
const char* white_led_name(int v)
{
    switch (v) {
    case 0x10:
        return "On";
    case 0x20:
        return "Off";
    case 0x40:
        return "Blinking";
    case 0x80:
        return "Breathing";
    default:
        return "Unknown";
    }
}
const char* registration_name(int v)
{
    static const char* const names[] = {"idle", "subscribed", "blacklisted", "subscribing"};
    return pick(names, v, "unknown");
}

// The text of a field: up to its zero byte, never past the field.
std::string field_text(const std::uint8_t* data, std::size_t first, std::size_t end)
{
    std::string text;
    for (std::size_t i = first; i < end && data[i] != 0; ++i) {
        text.push_back(static_cast<char>(data[i]));
    }
    return text;
}

// Little endian: the bytes 0x34 0x12 give 0x1234. The result is always 0 to 65535, and two bytes
// must be readable at the pointer.
int u16(const std::uint8_t* at)
{
    return at[0] | at[1] << 8;
}

// Appends bounded pieces; a piece that does not fit is cut and terminated, and every later append
// fails with the overflow code.
class text_sink {
public:
    // size must be at least 1, because even the variant without zero fill writes one terminator.
    // format_test_report rejects a zero size before it builds the sink.
    text_sink(char* buffer, std::size_t size, bool zero_fill)
        : buffer_(buffer)
        , size_(size)
    {
        if (zero_fill) {
            std::memset(buffer_, 0, size_);
        } else {
            buffer_[0] = '\0';
        }
    }

    // Returns false once the text no longer fits, which lets the formatters chain calls with &&
    // and stop at the first cut piece. The format attribute counts the hidden this as argument 1,
    // hence 2 and 3.
    __attribute__((format(printf, 2, 3))) bool add(const char* format, ...)
    {
        if (full_) {
            return false;
        }
        va_list args;
        va_start(args, format);
        // used_ is below size_ whenever full_ is false, so the room passed here is at least 1 and
        // vsnprintf always has space for the terminator.
        const int needed = std::vsnprintf(buffer_ + used_, size_ - used_, format, args);
        va_end(args);
        if (needed < 0) {
            full_ = true;
            return false;
        }
        // vsnprintf returns the length the whole piece would need, without the terminator. With
        // size_ 16 and used_ 10, a piece of 5 gives 15 and fits; a piece of 6 gives 16, so its
        // last character was cut and the sink is full.
        used_ += static_cast<std::size_t>(needed);
        if (used_ >= size_) {
            full_ = true;
            return false;
        }
        return true;
    }

    int result() const { return full_ ? kTestReportOverflow : kTestReportOk; }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
    bool full_ = false;
};

// Data layout: two status bytes, then three 15-byte text fields at 2, 17 and 32, ending at 47. The
// Bluetooth line is left out when its field is empty, and that does not count as a failed append.
int format_status(const std::uint8_t* d, std::size_t n, text_sink& out)
{
    const std::string bt = field_text(d, 32, 47);
    out.add("\nHeadset status: %s", headset_status_name(d[0])) && out.add("\nDock status: %s", base_status_name(d[1])) &&
        out.add("\nDock version: %s", field_text(d, 2, 17).c_str()) &&
        out.add("\nFW HS version: %s", field_text(d, 17, 32).c_str()) &&
        (bt.empty() || out.add("\nFW BT version: %s", bt.c_str()));
    (void)n;
    return out.result();
}

// Byte 0 is the active port, followed by four 13-byte records at 1, 14, 27 and 40. The last one
// ends at byte 52, which is why type 1 needs 53 data bytes.
int format_ports(const std::uint8_t* d, std::size_t, text_sink& out)
{
    const int active = d[0];
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* r = d + 1 + 13 * i;
        // A record counts only if its first byte repeats its own position; otherwise the port is
        // skipped and the remaining ones are still printed.
        if (r[0] != i) {
            continue;
        }
        const bool fits = out.add("\n[%s]", port_name(r[0])) && out.add("\n Attached: %s", r[1] != 0 ? "True" : " False") &&
                          out.add("\n Active: %s", active == i ? "True" : "False") &&
                          out.add("\n Call Status: %s", call_status_name(r[2])) &&
                          out.add("\n Audio Status: %s", audio_status_name(r[3])) &&
                          out.add("\n Speaker Volume: %d", r[10]) && out.add("\n Sidetone: %s", sidetone_name(r[11])) &&
                          out.add("\n Microphone Gain: %s", mic_gain_name(r[12])) &&
                          out.add("\n Equalizer: %s", equalizer_name(r[6])) &&
                          out.add("\n Audio Bandwidth: %s", bandwidth_name(r[4])) &&
                          out.add("\n Bluetooth: %s", bluetooth_name(r[7])) &&
                          out.add("\n DECT Radio Range: %s", radio_range_name(r[8])) &&
                          out.add("\n Conference: %s", conference_name(r[9]));
        if (!fits) {
            break;
        }
    }
    return out.result();
}

int format_leds(const std::uint8_t* d, std::size_t, text_sink& out)
{
    // The append sits in the loop condition, so the loop ends after 14 LEDs or at the first line
    // that does not fit. The bound equals the least data length of type 2.
    for (int i = 0; i < 14 && out.add("\n%s: %s", led_name(i), led_state_name(d[i])); ++i) {
    }
    return out.result();
}

int format_led_colours(const std::uint8_t* d, std::size_t, text_sink& out)
{
    // Both colours share data byte 1, red in the low half and white in the high half: 0x24 prints
    // Red as Blinking and White as Off.
    out.add("\nRed: %s\n", red_led_name(d[1] & 0x0F)) && out.add("White: %s", white_led_name(d[1] & 0xF0));
    return out.result();
}

int format_eeprom(const std::uint8_t* d, std::size_t, text_sink& out)
{
    if (!out.add("\n EEPROM DATA at 0x%04X:", u16(d + 1))) {
        return out.result();
    }
    // Byte 0 is the count the base claims. It is capped so that the last index read is 3 + 47 =
    // 50, inside the 51 bytes already checked, whatever the base sends.
    const int count = std::min<int>(d[0], kEepromShown);
    for (int i = 0; i < count; ++i) {
        // Starts a new row before every eighth byte, so a count of 20 prints rows of 8, 8 and 4.
        if (i % 8 == 0 && !out.add("\n ")) {
            break;
        }
        if (!out.add("  0x%02X", d[3 + i])) {
            break;
        }
    }
    return out.result();
}

int format_headsets(const std::uint8_t* d, std::size_t, text_sink& out)
{
    for (int n = 1; n <= 4; ++n) {
        // The four status bytes come first, then four 14-byte serial fields. Headset 1 starts at 4
        // and headset 4 at 46, ending at 60, the least length for type 5.
        const std::size_t serial = 4 + 14 * static_cast<std::size_t>(n - 1);
        if (!out.add("\nHeadset %d status: %s", n, headset_status_name(d[n - 1])) ||
            !out.add("\nHeadset %d sn: %s", n, field_text(d, serial, serial + 14).c_str())) {
            break;
        }
    }
    return out.result();
}

// Volume, sidetone and gain are two-byte values at odd offsets, so they are read through u16 byte
// by byte. The last one ends at data byte 8, matching the least length of 9.
int format_headset_settings(const std::uint8_t* d, std::size_t, text_sink& out)
{
    out.add("\n Mute: %d", d[1]) && out.add("\n Speaker Volume: %d", u16(d + 3)) &&
        out.add("\n Sidetone: %s", sidetone_name(u16(d + 5))) &&
        out.add("\n Microphone Gain: %s", mic_gain_name(u16(d + 7))) &&
        out.add("\n Equalizer: %s\n", equalizer_name(d[2]));
    return out.result();
}

int format_versions(const std::uint8_t* d, std::size_t n, text_sink& out)
{
    const std::string bt = field_text(d, 0, 15);
    (bt.empty() || out.add("\nBT version: %s", bt.c_str())) &&
        out.add("\nHeadset version: %s", field_text(d, 15, n).c_str());
    return out.result();
}

int format_signal_processor(const std::uint8_t* d, std::size_t, text_sink& out)
{
    // The source, call type and codec bytes are printed as signed values, so 0xFF shows as -1; the
    // other bytes stay unsigned.
    out.add("\n st_dr14_IIC.u8_Busy: %d", d[0]) && out.add("\n G_st_os09_ErrorInfo.u8_Exception: 0x%x", d[1]) &&
        out.add("\n CurActiveAudioSrc: %d", static_cast<std::int8_t>(d[2])) &&
        out.add("\n CurActiveCallType: %d", static_cast<std::int8_t>(d[3])) &&
        out.add("\n CurActiveAudioCodec: %d", static_cast<std::int8_t>(d[4])) && out.add("\n TDMAudioMode: %d", d[5]);
    return out.result();
}

int format_subscriptions(const std::uint8_t* d, std::size_t, text_sink& out)
{
    if (!out.add("\n region: %d", d[0])) {
        return out.result();
    }
    for (int slot = 0; slot < 4; ++slot) {
        // The slot statuses follow the four 5-byte ipui values: 1 + 4 * 5 = 21. Slot 3 therefore
        // reads byte 24, the last of the 25 required.
        const int status = d[21 + slot];
        const std::uint8_t* ipui = d + 1 + 5 * slot;
        if (!out.add("\n slot %d:", slot) || !out.add("\n    reg_status: %s", registration_name(status))) {
            break;
        }
        // An idle slot (status 0) prints no ipui line.
        if (status != 0 &&
            !out.add("\n    ipui: %02x:%02x:%02x:%02x:%02x", ipui[0], ipui[1], ipui[2], ipui[3], ipui[4])) {
            break;
        }
    }
    return out.result();
}

using formatter = int (*)(const std::uint8_t*, std::size_t, text_sink&);
// Indexed by the type byte, so the order must match kLeastData. The formatters do not check
// lengths themselves; they rely on format_test_report having compared the data length with that
// table.
constexpr formatter kFormatters[] = {format_status,    format_ports,           format_leds,
                                     format_led_colours, format_eeprom,        format_headsets,
                                     format_headset_settings, format_versions, format_signal_processor,
                                     format_subscriptions};

} // namespace

int format_test_report(const std::uint8_t* report, std::size_t length, char* buffer, std::size_t buffer_size)
{
    if (report == nullptr || buffer == nullptr || length == 0 || buffer_size == 0) {
        return kTestReportBadArgument;
    }
    const int type = report[0];
    // Must come before the table lookups below. The type is read from an unsigned byte, so only
    // the upper bound needs a test.
    if (type > kLastType) {
        return kTestReportUnsupported;
    }
    const std::size_t data = length - 1;
    if (data < kLeastData[type]) {
        return kTestReportParseFailed;
    }
    // Types 4, 8 and 9 only terminate; the others clear the whole buffer first.
    const bool zero_fill = type != 4 && type != 8 && type != 9;
    // The buffer is first written here; the error returns above leave it as the caller passed it.
    text_sink out(buffer, buffer_size, zero_fill);
    return kFormatters[type](report + 1, data, out);
}

const char* test_result_text(int code)
{
    switch (code) {
    case kTestReportOk:
        return "Success";
    case kTestReportBadArgument:
        return "Bad argument";
    case kTestReportOverflow:
        return "Output buffer overflow";
    case kTestReportParseFailed:
        return "Message parse failed";
    case kTestReportUnsupported:
        return "Unsupported message type";
    default:
        return "Error";
    }
}

// Gets no length, so the caller must provide every byte its command code uses, up to four in all.
// A short command first run through build_test_command is zero-padded to seven.
std::string test_command_text(const std::uint8_t* command)
{
    if (command == nullptr) {
        return "Unknown cmd";
    }
    char text[128];
    const std::uint8_t* p = command;
    switch (p[0]) {
    case 0:
        return "GET_INFO";
    case 1:
        return "GET_PORTS";
    case 2:
        return "GET_LEDS";
    case 3:
        std::snprintf(text, sizeof text, "SET_BUTTONS, key = %d, ev = %d", p[1], p[2]);
        return text;
    case 4:
        std::snprintf(text, sizeof text, "GET_HS_LED, headset_index = %d", p[1]);
        return text;
    case 5:
        std::snprintf(text, sizeof text, "SET_HS_BUTTONS, headset_index = %d key = %d, ev = %d", p[1], p[2], p[3]);
        return text;
    case 6:
        // The length precedes the offset in the bytes, but the text shows the offset first and in
        // hex: 6, 16, 0x00, 0x01 reads as offset = 100, len = 16.
        std::snprintf(text, sizeof text, "GET_EEPROM_DATA, offset = %x, len = %d", u16(p + 2), p[1]);
        return text;
    case 7:
        return "GET_HEADSETS_INFO";
    case 8:
        std::snprintf(text, sizeof text, "GET_HS_SETTINGS, headset_index = %d", p[1]);
        return text;
    case 9:
        return "GET_VERSION";
    case 10:
        std::snprintf(text, sizeof text, "SUBSCRIBE_REQ, headset_index = %d", p[1]);
        return text;
    case 11:
        return "GET_DSPG_DATA";
    case 12:
        return "GET_SUB_DATA";
    default:
        return "Unknown cmd";
    }
}

int build_test_command(const std::uint8_t* source, std::size_t length, std::uint8_t* destination)
{
    if (source == nullptr || destination == nullptr || length == 0) {
        return -1;
    }
    // Cleared before source is read, so the two buffers must not overlap. Parameter bytes the
    // command does not use stay zero.
    std::memset(destination, 0, kTestCommandLength);
    destination[0] = source[0];
    const std::size_t parameters = length - 1;
    // Parameter bytes the command takes. The largest value, 6, plus the code byte exactly fills
    // the 7-byte command, so no case may ask for more.
    std::size_t needed = 0;
    switch (source[0]) {
    case 3:
        needed = 2;
        break;
    case 4:
    case 8:
        needed = 1;
        break;
    case 5:
    case 6:
        needed = 3;
        break;
    case 10:
        needed = 6;
        break;
    default:
        // Any other code, known or not, is accepted as a bare code followed by zeros, and
        // parameters given with it are dropped.
        return 0;
    }
    if (parameters < needed) {
        return -1;
    }
    std::memcpy(destination + 1, source + 1, needed);
    return 0;
}

void parse_test_command_text(const char* text, int& length, std::uint8_t* buffer, std::size_t buffer_size)
{
    // A text prefix and the command bytes it stands for. The button entries start with 5, which
    // test_command_text names SET_HS_BUTTONS, so 5, 1, 3, 0 means headset 1, key 3, event 0.
    struct known {
        const char* prefix;
        std::uint8_t bytes[4];
        int count;
    };
    static const known kKnown[] = {
        {"enable:button call:single press", {5, 1, 3, 0}, 4}, {"enable:button call:double press", {5, 1, 3, 1}, 4},
        {"enable:button call:long press", {5, 1, 3, 2}, 4},   {"enable:button mute:single press", {5, 1, 0, 0}, 4},
        {"enable:reboot", {0x36}, 1},
    };
    if (text == nullptr || buffer == nullptr) {
        return;
    }
    const std::size_t given = length > 0 ? static_cast<std::size_t>(length) : 0;
    for (const auto& entry : kKnown) {
        const std::size_t prefix = std::strlen(entry.prefix);
        // The length test comes first, so memcmp stays inside a text that need not be
        // zero-terminated. Only the prefix has to match and anything after it is ignored. An entry
        // too big for the buffer is passed over.
        if (given >= prefix && std::memcmp(text, entry.prefix, prefix) == 0 &&
            buffer_size >= static_cast<std::size_t>(entry.count)) {
            std::memcpy(buffer, entry.bytes, static_cast<std::size_t>(entry.count));
            length = entry.count;
            return;
        }
    }
    // Raw command bytes pass through: the text is the command.
    std::memmove(buffer, text, std::min(given, buffer_size));
}

} // namespace headset_plugin

#pragma once

// The line protocol between a test and the simulated HID bus inside a program started with the
// preload library (testing/hid/preload/). Each request is one line of words separated by single
// spaces, each answer one line: "ok" and its words, or "error" and a reason. Report bytes travel
// as hexadecimal words ("2001ff"); texts that may hold spaces travel hex-encoded too.
//
//   plug <family> <path> [key=value...]  a device of a family arrives at path (keys: vid, pid,
//                                        serial, product, version, model, type; texts hex-encoded;
//                                        an accessory given image=<bytes> takes a firmware image of
//                                        that size, names this host as its upgrade source (setting
//                                        19) and reports the version a whole image carries)
//   unplug <path>                        the device leaves the bus
//   writes <path>                        ok <report>...: every output report written to it so far
//   features <path>                      ok <report>...: every feature report sent to it so far
//                                        (these two, opens and ports also answer for the last
//                                        device at path once it has left)
//   answer <path> <prefix> [<reply>...]  a written report that begins with prefix is answered
//                                        with these input reports, before the family's own answer
//   input <path> <report>                the device sends an input report
//   version <path> <text>                the device reports this firmware version from now on
//   version <path>                       ok <text>: the version an accessory reports now (hex)
//   image <path>                         ok <bytes>: the firmware image an accessory took so far
//   monitors                             ok <count>: hot-plug monitors the program is running
//   opens <path>                         ok <count>: how often the program opened the device
//   ports <path>                         ok <count>: how many of those it holds open now

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sim_hid_control {

// The environment variable that names the control socket's path; without it the preload offers
// the simulated bus but no channel to it.
inline constexpr const char* kSocketVariable = "PERIVOX_SIM_HID_SOCKET";

inline std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

inline std::string toHex(const std::string& text)
{
    return toHex(std::vector<uint8_t>(text.begin(), text.end()));
}

// Nothing when the word is not an even run of hexadecimal digits.
inline std::optional<std::vector<uint8_t>> fromHex(const std::string& word)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    if (word.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at < word.size(); at += 2) {
        const int high = nibble(word[at]);
        const int low = nibble(word[at + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

inline std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

} // namespace sim_hid_control

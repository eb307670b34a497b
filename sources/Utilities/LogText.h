#pragma once

// How text is written inside one log line. A record is one line, whatever its message holds: a
// backslash is written "\\", a line feed "\n", a carriage return "\r", a tab "\t", and every other
// control character (0x00-0x1f, 0x7f) "\x" with two lower-case hex digits. All other bytes, UTF-8
// included, are written as they are. So no message can break a line, forge a record of its own or
// reach a terminal as an escape sequence, and unescapeLogText() gives the message back byte for byte.
//
// Header only: the system tests read the programs' logs with it and link none of our libraries.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace dovra {

namespace log_text_detail {

// 0: written as it is; otherwise the letter after the backslash ('x' for the hex form).
constexpr std::array<char, 256> makeEscapes()
{
    std::array<char, 256> escapes{};
    for (int c = 0; c < 0x20; ++c) {
        escapes[c] = 'x';
    }
    escapes[0x7f] = 'x';
    escapes['\n'] = 'n';
    escapes['\r'] = 'r';
    escapes['\t'] = 't';
    escapes['\\'] = '\\';
    return escapes;
}

inline constexpr std::array<char, 256> kEscapes = makeEscapes();

// The value of a hex digit as the writer writes it (lower case), or -1.
constexpr int hexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace log_text_detail

// Appends `text` to `line` in its escaped form. Runs of plain bytes are appended whole.
inline void appendLogEscaped(std::string& line, std::string_view text)
{
    constexpr char kHex[] = "0123456789abcdef";
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char escape = log_text_detail::kEscapes[byte];
        if (escape == 0) {
            continue;
        }
        line.append(text.data() + plainFrom, i - plainFrom);
        line += '\\';
        line += escape;
        if (escape == 'x') {
            line += kHex[byte >> 4];
            line += kHex[byte & 0x0f];
        }
        plainFrom = i + 1;
    }
    line.append(text.data() + plainFrom, text.size() - plainFrom);
}

inline std::string escapeLogText(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    appendLogEscaped(escaped, text);
    return escaped;
}

// The text an escaped line was written from. A backslash that starts no escape of the form above
// (a line written by something else) is kept as it stands.
inline std::string unescapeLogText(std::string_view line)
{
    std::string text;
    text.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '\\' || i + 1 == line.size()) {
            text += c;
            continue;
        }
        const char next = line[i + 1];
        if (next == '\\' || next == 'n' || next == 'r' || next == 't') {
            text += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : '\\';
            ++i;
            continue;
        }
        const int high = next == 'x' && i + 3 < line.size() ? log_text_detail::hexValue(line[i + 2]) : -1;
        const int low = high >= 0 ? log_text_detail::hexValue(line[i + 3]) : -1;
        if (low >= 0) {
            text += static_cast<char>(high * 16 + low);
            i += 3;
            continue;
        }
        text += c;
    }
    return text;
}

} // namespace dovra

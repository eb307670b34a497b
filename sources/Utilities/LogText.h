#pragma once

// How text is written inside one log line. A record is one line, whatever its message holds: a
// backslash is written "\\", a line feed "\n", a carriage return "\r", a tab "\t", and every other
// byte that is not printable text "\x" with two lower-case hex digits: the C0 controls and DEL
// (0x00-0x1f, 0x7f), each byte of a C1 control (U+0080-U+009F, such as NEL and the one-character
// CSI), of the line and paragraph separators U+2028 and U+2029, of the format characters that
// reorder or hide text (the bidirectional embeddings, overrides and isolates U+202A-U+202E and
// U+2066-U+2069, the marks U+200E, U+200F and U+061C, the zero-width U+200B-U+200D and U+FEFF),
// and every byte that is not part of well-formed UTF-8 (a lone 0x9b, a sequence cut short, an
// overlong form, a surrogate). All other UTF-8 is written as it is. So no message can break a line
// for any reader, forge a record of its own, show a viewer text in another order than it was
// written or reach a terminal as a command, and unescapeLogText() gives the message back byte for
// byte.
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

// Characters that change how a viewer orders or shows the text around them while showing nothing
// themselves.
constexpr bool isFormatCharacter(char32_t codePoint)
{
    return codePoint == 0x061c || (codePoint >= 0x200b && codePoint <= 0x200f) ||
           (codePoint >= 0x202a && codePoint <= 0x202e) || (codePoint >= 0x2066 && codePoint <= 0x2069) ||
           codePoint == 0xfeff;
}

// The length of the well-formed UTF-8 sequence that starts text[at] (a byte of 0x80 or more) and
// is printable text, or 0 when its bytes are to be escaped.
constexpr std::size_t printableSequenceAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t codePoint = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0; // a continuation byte alone, or a lead byte UTF-8 never uses
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3f);
    }
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
    const bool notPrintable = codePoint <= 0x9f || codePoint == 0x2028 || codePoint == 0x2029 ||
                              isFormatCharacter(codePoint);
    if (overlong || surrogate || codePoint > 0x10ffff || notPrintable) {
        return 0;
    }
    return length;
}

} // namespace log_text_detail

// Appends `text` to `line` in its escaped form. Runs of plain bytes are appended whole.
inline void appendLogEscaped(std::string& line, std::string_view text)
{
    constexpr char kHex[] = "0123456789abcdef";
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char escape = log_text_detail::kEscapes[byte];
        if (escape == 0 && byte >= 0x80) {
            const std::size_t length = log_text_detail::printableSequenceAt(text, i);
            if (length > 0) {
                i += length - 1;
                continue;
            }
            escape = 'x';
        }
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

/*
 * Decodes UTF-8 one code point at a time and checks whole texts by running that decoder to the
 * end. The lead byte sets the length and the range allowed for the second byte. On failure, too,
 * decode moves position past at least one byte, so a loop over it ends.
 */
#include "platform/utf8.h"

namespace platform::utf8 {

// position must be below text.size(): the lead byte is read without a check.
char32_t decode(std::string_view text, std::size_t& position)
{
    const auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byteAt(position);
    if (lead < 0x80) {
        ++position;
        return lead;
    }

    std::size_t length = 0;
    char32_t codePoint = 0;
    // The range the second byte must fall into: it excludes overlong forms, surrogates and
    // values above U+10FFFF.
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;
        secondHigh = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        ++position;
        return kIllFormed;
    }

    // A bad continuation byte isn't consumed, so decoding resumes on it: after E2 82 41 fails,
    // position is at 41.
    ++position;
    for (std::size_t index = 1; index < length; ++index) {
        if (position >= text.size()) {
            return kIllFormed;
        }
        const unsigned char next = byteAt(position);
        const unsigned char low = index == 1 ? secondLow : 0x80;
        const unsigned char high = index == 1 ? secondHigh : 0xBF;
        if (next < low || next > high) {
            return kIllFormed;
        }
        // Adds six bits per byte: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3F);
        ++position;
    }
    return codePoint;
}

bool isWellFormed(std::string_view text)
{
    std::size_t position = 0;
    while (position < text.size()) {
        if (decode(text, position) == kIllFormed) {
            return false;
        }
    }
    return true;
}

} // namespace platform::utf8

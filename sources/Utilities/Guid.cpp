/*
 * Makes, parses, prints and compares 16-byte identifiers. New ones come through the replaceable
 * `source`, whose default is `randomGuid`; both text constructors go through `parseText`, and
 * `toString` is the base of the other text outputs. Failure is reported as the null guid rather
 * than by an exception, so callers that need a real identifier must test `isNull`.
 */
#include "Utilities/Guid.h"

#include "Utilities/StringUtils.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace dovra {

// The `memcpy` and `memcmp` calls below treat the object as raw bytes; padding would bring
// indeterminate bytes into comparisons.
static_assert(sizeof(guid) == 16, "a guid is the 16 bytes of its fields, without padding");

namespace {

constexpr std::size_t kTextLength = 36;
constexpr const char* kTextFormat = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";

guid randomGuid()
{
    unsigned char bytes[16] = {};
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        return guid();
    }
    // RFC 4122 version 4 (random) in the variant 1 layout. Data3 holds the version in its top
    // nibble and Data4[0] the variant in its top bits.
    guid made;
    std::memcpy(&made, bytes, sizeof(made));
    // Masking the field's value, not a raw byte, puts the 4 first in the third text group on any
    // byte order: 0xABCD becomes 0x4BCD.
    made.Data3 = static_cast<uint16_t>((made.Data3 & 0x0FFF) | 0x4000);
    made.Data4[0] = static_cast<uint8_t>((made.Data4[0] & 0x3F) | 0x80);
    return made;
}

guid parseText(const std::string& text)
{
    guid parsed;
    if (text.size() != kTextLength) {
        return parsed;
    }
    // `%x` stores a whole unsigned int, so the narrower fields cannot be scanned into directly. It
    // also keeps `parsed` null when only some groups convert.
    unsigned int fields[11] = {};
    const int converted = std::sscanf(text.c_str(), "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                                      &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                                      &fields[5], &fields[6], &fields[7], &fields[8], &fields[9],
                                      &fields[10]);
    if (converted < 11) {
        return parsed;
    }
    parsed.Data1 = fields[0];
    parsed.Data2 = static_cast<uint16_t>(fields[1]);
    parsed.Data3 = static_cast<uint16_t>(fields[2]);
    for (std::size_t index = 0; index < 8; ++index) {
        parsed.Data4[index] = static_cast<uint8_t>(fields[3 + index]);
    }
    return parsed;
}

} // namespace

// `constinit` requires initialization at compile time, so static initializers in other source
// files can already generate guids.
constinit overrideable<guid()> guid::source{&randomGuid};

guid::guid(std::string_view text) : guid(parseText(std::string(text))) {}

guid::guid(std::u16string_view text)
{
    // Counted in UTF-16 units, as the text was given.
    if (text.size() == kTextLength) {
        *this = parseText(StringUtils::wideToUtf8(text));
    }
}

guid guid::generate()
{
    return source();
}

std::string guid::generateString()
{
    return generate().toString();
}

std::string guid::toString() const
{
    char buffer[kTextLength + 1] = {};
    std::snprintf(buffer, sizeof(buffer), kTextFormat, Data1, Data2, Data3, Data4[0], Data4[1],
                  Data4[2], Data4[3], Data4[4], Data4[5], Data4[6], Data4[7]);
    return buffer;
}

std::u16string guid::toWString() const
{
    const std::string narrow = toString();
    // Copying char by char is enough because the text holds only ASCII digits and dashes.
    return std::u16string(narrow.begin(), narrow.end());
}

bool guid::isNull() const
{
    static constexpr unsigned char kZero[16] = {};
    return std::memcmp(this, kZero, sizeof(kZero)) == 0;
}

bool guid::isValidString(std::string_view text)
{
    if (text.size() != kTextLength) {
        return false;
    }
    for (std::size_t index = 0; index < text.size(); ++index) {
        const bool dashPosition = index == 8 || index == 13 || index == 18 || index == 23;
        // The cast matters: `isxdigit` is undefined for negative values, which bytes above 0x7F
        // give where char is signed.
        const bool valid = dashPosition ? text[index] == '-'
                                        : std::isxdigit(static_cast<unsigned char>(text[index])) != 0;
        if (!valid) {
            return false;
        }
    }
    return true;
}

bool operator==(const guid& left, const guid& right)
{
    return std::memcmp(&left, &right, sizeof(guid)) == 0;
}

bool operator<(const guid& left, const guid& right)
{
    // On little-endian machines this is not the text order: Data1 0x100 (bytes 00 01 00 00) sorts
    // before 0x1 (01 00 00 00).
    return std::memcmp(&left, &right, sizeof(guid)) < 0;
}

std::ostream& operator<<(std::ostream& stream, const guid& value)
{
    return stream << value.toString();
}

} // namespace dovra

#pragma once

#include "Utilities/Overrideable.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace dovra {

// The 128-bit identifier of the programs (installation, device and request identifiers), laid
// out like a Windows GUID. Its text form is "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case
// hexadecimal. A default-made guid is the null guid (all bytes zero).
struct guid {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    guid() = default;
    // A text that is not 36 characters of the text form gives the null guid. Upper-case digits
    // are accepted.
    explicit guid(std::string_view text);
    explicit guid(std::u16string_view text);

    // The process-wide source of new guids. Its default draws 16 random bytes and marks them
    // as a version-4 identifier; it gives the null guid when no random bytes are available.
    static overrideable<guid()> source;

    static guid generate();
    static std::string generateString();

    std::string toString() const;
    std::u16string toWString() const;
    bool isNull() const;

    // Exactly 36 characters, dashes at 8, 13, 18 and 23, hexadecimal digits (either case) elsewhere.
    static bool isValidString(std::string_view text);

    friend bool operator==(const guid& left, const guid& right);
    friend bool operator!=(const guid& left, const guid& right) { return !(left == right); }
    // The 16 bytes compared in memory order as unsigned bytes, so guids can key ordered maps.
    friend bool operator<(const guid& left, const guid& right);
};

std::ostream& operator<<(std::ostream& stream, const guid& value);

} // namespace dovra

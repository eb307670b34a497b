/*
 * Converts text between UTF-8 and UTF-16, parses numbers and booleans, and splits, joins, trims,
 * searches, escapes and checks strings. The two encoding templates hand their output unit by unit
 * to a sink, so the same code can first count and then write. The integer parsers meet in
 * parseWith(), which reports errors through its return value instead of throwing. White space and
 * digits are tested by fixed ASCII ranges, while changes of case go through the C library and its
 * current locale.
 */
#include "Utilities/StringUtils.h"

#include "platform/utf8.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <sstream>

namespace StringUtils {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. Bytes
// from 0x80 up never match, so trimming cannot cut into a multi-byte UTF-8 character.
bool isWhiteSpace(unsigned char byte)
{
    return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

bool isDigit(unsigned char byte)
{
    return byte >= '0' && byte <= '9';
}

// One code point at `position`, advanced past; an ill-formed sequence becomes one U+FFFD per
// maximal subpart.
char32_t decodeUtf8(std::string_view text, std::size_t& position)
{
    const char32_t codePoint = platform::utf8::decode(text, position);
    return codePoint == platform::utf8::kIllFormed ? kReplacementCharacter : codePoint;
}

template <typename Sink>
void utf8ToUtf16(std::string_view text, Sink&& emit)
{
    std::size_t position = 0;
    // The loop ends only because each decoding step moves position forward, on ill-formed input as
    // well.
    while (position < text.size()) {
        const char32_t codePoint = decodeUtf8(text, position);
        if (codePoint < 0x10000) {
            emit(static_cast<char16_t>(codePoint));
            continue;
        }
        // Code points beyond 16 bits become a surrogate pair, ten bits in each half. U+1F600 has
        // offset 0xF600, which gives 0xD83D and then 0xDE00.
        const char32_t offset = codePoint - 0x10000;
        emit(static_cast<char16_t>(0xD800 + (offset >> 10)));
        emit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    }
}

// False when the text held an unpaired surrogate (written as U+FFFD).
template <typename Sink>
bool utf16ToUtf8(std::u16string_view text, Sink&& emit)
{
    bool wellFormed = true;
    const auto emitCodePoint = [&](char32_t codePoint) {
        if (codePoint < 0x80) {
            emit(static_cast<char>(codePoint));
        } else if (codePoint < 0x800) {
            emit(static_cast<char>(0xC0 | (codePoint >> 6)));
            emit(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            // The lead byte takes the top bits and each following byte six more: U+20AC becomes E2
            // 82 AC.
            emit(static_cast<char>(0xE0 | (codePoint >> 12)));
            emit(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            emit(static_cast<char>(0x80 | (codePoint & 0x3F)));
        } else {
            emit(static_cast<char>(0xF0 | (codePoint >> 18)));
            emit(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
            emit(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
            emit(static_cast<char>(0x80 | (codePoint & 0x3F)));
        }
    };

    for (std::size_t index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index];
        const bool isHigh = unit >= 0xD800 && unit <= 0xDBFF;
        const bool isLow = unit >= 0xDC00 && unit <= 0xDFFF;
        if (isHigh && index + 1 < text.size() && text[index + 1] >= 0xDC00 &&
            text[index + 1] <= 0xDFFF) {
            // The low half is consumed here, so the loop does not meet it again as an unpaired
            // one. 0xD83D with 0xDE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
            const char16_t low = text[++index];
            emitCodePoint(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
        } else if (isHigh || isLow) {
            // Only the lone unit is replaced and the conversion goes on: 0xD83D followed by "A"
            // gives U+FFFD and then "A".
            emitCodePoint(kReplacementCharacter);
            wellFormed = false;
        } else {
            emitCodePoint(unit);
        }
    }
    return wellFormed;
}

std::u16string_view untilFirstZero(std::u16string_view wide)
{
    const std::size_t zero = wide.find(u'\0');
    return zero == std::u16string_view::npos ? wide : wide.substr(0, zero);
}

// The sign that strtol & co. would read after their leading white space.
bool hasLeadingMinus(const std::string& text)
{
    std::size_t position = 0;
    while (position < text.size() && isWhiteSpace(static_cast<unsigned char>(text[position]))) {
        ++position;
    }
    return position < text.size() && text[position] == '-';
}

// Runs one of the strto* conversions the way the std::sto* functions do: the value only when
// digits were read and errno stayed clear, and whether the whole text was used.
template <typename Value, typename Convert>
bool parseWith(const std::string& text, Value& value, Convert convert)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // The strto* functions set errno on overflow but never clear it, so a stale ERANGE would make
    // a good number fail.
    errno = 0;
    const auto parsed = convert(begin, &end);
    if (end == begin || errno == ERANGE) {
        return false;
    }
    // Needed where the conversion type is wider than the target, such as a 64-bit long read into
    // an int: 3000000000 fits the long and is refused here. With equal sizes, ERANGE already
    // covers overflow.
    if constexpr (sizeof(parsed) > sizeof(Value)) {
        if (parsed < std::numeric_limits<Value>::min() || parsed > std::numeric_limits<Value>::max()) {
            return false;
        }
    }
    // The value is written before the check for leftover text, so "12abc" returns false but leaves
    // 12 in value. Leading white space is accepted, trailing white space is not.
    value = static_cast<Value>(parsed);
    return static_cast<std::size_t>(end - begin) == text.size();
}

template <typename Sequence>
Sequence joinSequence(const std::vector<Sequence>& parts, const Sequence& separator)
{
    Sequence joined;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        // Testing the index and not whether joined is empty keeps the separator after an empty
        // first part: "" and "a" joined by "," give ",a".
        if (index > 0) {
            joined += separator;
        }
        joined += parts[index];
    }
    return joined;
}

// Cuts text at each delimiter, so n delimiters make n + 1 pieces: "a,,b" gives "a", "" and "b", or
// just "a" and "b" with skipEmpty. A delimiter at the end adds a last empty piece unless skipEmpty
// is set. Empty text gives no pieces at all, even without skipEmpty.
std::vector<std::string> splitAt(std::string_view text, std::string_view delimiter, bool skipEmpty)
{
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    // An empty delimiter is found at every position without moving start forward, so the loops
    // below would never end.
    if (delimiter.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }

    // Counting first lets the vector allocate once; with skipEmpty the count is an upper bound.
    std::size_t count = 1;
    for (std::size_t found = text.find(delimiter); found != std::string_view::npos;
         found = text.find(delimiter, found + delimiter.size())) {
        ++count;
    }
    pieces.reserve(count);

    std::size_t start = 0;
    while (true) {
        const std::size_t found = text.find(delimiter, start);
        // After a delimiter at the very end, start equals the size, which substr() still accepts
        // and answers with an empty piece.
        const std::string_view piece =
            text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start);
        if (!skipEmpty || !piece.empty()) {
            pieces.emplace_back(piece);
        }
        if (found == std::string_view::npos) {
            break;
        }
        start = found + delimiter.size();
    }
    return pieces;
}

} // namespace

std::u16string utf8ToWide(std::string_view utf8)
{
    // The first pass only counts the units, so the second fills a string of the right capacity
    // without reallocating.
    std::size_t length = 0;
    utf8ToUtf16(utf8, [&](char16_t) { ++length; });
    std::u16string wide;
    wide.reserve(length);
    utf8ToUtf16(utf8, [&](char16_t unit) { wide.push_back(unit); });
    return wide;
}

// Lossy on purpose of display: text after the first zero unit is dropped and an unpaired surrogate
// becomes U+FFFD. wideToUtf8Exact() keeps zero units and refuses such surrogates.
std::string wideToUtf8(std::u16string_view wide)
{
    const std::u16string_view text = untilFirstZero(wide);
    std::size_t length = 0;
    utf16ToUtf8(text, [&](char) { ++length; });
    std::string utf8;
    utf8.reserve(length);
    utf16ToUtf8(text, [&](char byte) { utf8.push_back(byte); });
    return utf8;
}

std::optional<std::string> wideToUtf8Exact(std::u16string_view wide)
{
    std::string utf8;
    utf8.reserve(wide.size());
    if (!utf16ToUtf8(wide, [&](char byte) { utf8.push_back(byte); })) {
        return std::nullopt;
    }
    return utf8;
}

std::string wideToUtf8(const std::u16string& wide)
{
    // The explicit view picks the other overload; passing the string itself would call this
    // function again without end.
    return wideToUtf8(std::u16string_view(wide));
}

std::string wideToUtf8(const char16_t* wide)
{
    // Null has to be caught here, because building a view from a null pointer is undefined.
    return wide == nullptr ? std::string() : wideToUtf8(std::u16string_view(wide));
}

// True for "1" and for "true" in any mix of case. Everything else is false, including "yes", "0"
// and " true", as nothing is trimmed.
bool toBool(const std::string& text)
{
    if (text.size() == 1) {
        return text[0] == '1';
    }
    static constexpr std::string_view kTrue = "true";
    if (text.size() != kTrue.size()) {
        return false;
    }
    for (std::size_t index = 0; index < kTrue.size(); ++index) {
        if (std::tolower(static_cast<unsigned char>(text[index])) != kTrue[index]) {
            return false;
        }
    }
    return true;
}

// The default stands in for empty text only; an unknown word such as "abc" gives false even when
// the default is true.
bool toBool(const std::string& text, bool defaultValue)
{
    return text.empty() ? defaultValue : toBool(text);
}

std::string boolToString(bool value)
{
    return value ? "true" : "false";
}

// Empty text is a failure here, while the two 64-bit parsers read it as 0.
bool tryParseInt(const std::string& text, int& value)
{
    return parseWith(text, value, [](const char* begin, char** end) {
        return std::strtol(begin, end, 10);
    });
}

bool tryParseInt64(const std::string& text, int64_t& value)
{
    if (text.empty()) {
        value = 0;
        return true;
    }
    return parseWith(text, value, [](const char* begin, char** end) {
        return std::strtoll(begin, end, 10);
    });
}

bool tryParseUInt64(const std::string& text, uint64_t& value)
{
    if (text.empty()) {
        value = 0;
        return true;
    }
    // strtoull would wrap "-1" around to the largest value.
    if (hasLeadingMinus(text)) {
        return false;
    }
    return parseWith(text, value, [](const char* begin, char** end) {
        return std::strtoull(begin, end, 10);
    });
}

// Goes through int, so 70000 is parsed and then refused by the upper bound, and a leading minus is
// refused beforehand, even in "-0". The local variable keeps value untouched on failure, unlike in
// tryParseInt().
bool tryParseUInt16(const std::string& text, uint16_t& value)
{
    if (hasLeadingMinus(text)) {
        return false;
    }
    int parsed = 0;
    if (!tryParseInt(text, parsed) || parsed > 0xFFFF) {
        return false;
    }
    value = static_cast<uint16_t>(parsed);
    return true;
}

std::string toLower(std::string_view text)
{
    std::string lower(text);
    for (char& byte : lower) {
        // The cast matters: std::tolower is undefined for negative arguments, which plain char
        // yields for non-ASCII bytes where it is signed.
        byte = static_cast<char>(std::tolower(static_cast<unsigned char>(byte)));
    }
    return lower;
}

std::string toUpper(std::string_view text)
{
    std::string upper(text);
    for (char& byte : upper) {
        byte = static_cast<char>(std::toupper(static_cast<unsigned char>(byte)));
    }
    return upper;
}

std::vector<std::string> split(const std::string& text, char delimiter, bool skipEmpty)
{
    return splitAt(text, std::string_view(&delimiter, 1), skipEmpty);
}

std::vector<std::string> split(const std::string& text, const std::string& delimiter, bool skipEmpty)
{
    return splitAt(text, delimiter, skipEmpty);
}

std::string join(const std::vector<std::string>& parts, const std::string& separator)
{
    return joinSequence(parts, separator);
}

std::u16string join(const std::vector<std::u16string>& parts, const std::u16string& separator)
{
    return joinSequence(parts, separator);
}

std::string trim(std::string_view text)
{
    // trimRight() reads a view of the temporary that trimLeft() returns. The temporary lives until
    // the end of the full expression, and the result is a copy of its own.
    return trimRight(trimLeft(text));
}

std::string trimLeft(std::string_view text)
{
    std::size_t start = 0;
    while (start < text.size() && isWhiteSpace(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    return std::string(text.substr(start));
}

std::string trimRight(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && isWhiteSpace(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    return std::string(text.substr(0, end));
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.starts_with(prefix);
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.ends_with(suffix);
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool containsIgnoreCase(std::string_view text, std::string_view part)
{
    return contains(toLower(text), toLower(part));
}

std::string replaceChar(std::string_view text, char from, char to)
{
    std::string replaced(text);
    for (char& byte : replaced) {
        if (byte == from) {
            byte = to;
        }
    }
    return replaced;
}

// Puts escapeChar before each byte found in specialChars: "a_b%" with "_%" and "!" gives "a!_b!%".
// The escape character itself is doubled only if specialChars lists it.
std::string escape(std::string_view text, std::string_view specialChars, char escapeChar)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char byte : text) {
        if (specialChars.find(byte) != std::string_view::npos) {
            escaped.push_back(escapeChar);
        }
        escaped.push_back(byte);
    }
    return escaped;
}

std::string digitsOnly(std::string text)
{
    std::erase_if(text, [](char byte) { return !isDigit(static_cast<unsigned char>(byte)); });
    return text;
}

// No sign, space or point is accepted and the length has no limit, so a true answer does not
// promise that the number fits an integer type.
bool isNumber(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (const char byte : text) {
        if (!isDigit(static_cast<unsigned char>(byte))) {
            return false;
        }
    }
    return true;
}

// Both kinds of slash count, whichever comes last. A path that ends in one gives an empty name.
std::string fileNameOf(std::string_view path)
{
    const std::size_t separator = path.find_last_of("/\\");
    return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string getEmailDomain(std::string_view address)
{
    // The first "@" decides: "a@b@c" gives "b@c".
    const std::size_t at = address.find('@');
    return at == std::string_view::npos ? std::string() : std::string(address.substr(at + 1));
}

bool isValidEmail(const std::string& text)
{
    // Compiled once: the expression never changes and compiling it costs more than matching.
    static const std::regex expression(
        R"([0-9A-Za-z\-_\.\%\+]{1,256}@[a-zA-Z0-9][a-zA-Z0-9\-]{0,64}(\.[a-zA-Z0-9][a-zA-Z0-9\-]{0,25})+)",
        std::regex::ECMAScript);
    return std::regex_match(text, expression);
}

// A polynomial hash with factor 31: "ab" gives 97 * 31 + 98 = 3105. The sum is unsigned because it
// may wrap around, which would be undefined in a signed type; the result can therefore be
// negative.
int64_t hashCode(std::string_view text)
{
    uint64_t hash = 0;
    for (const char byte : text) {
        // Fixes bytes from 0x80 up as negative, 0xE9 as -23, so the hash does not depend on
        // whether the platform's char is signed.
        const auto signedByte = static_cast<int64_t>(static_cast<signed char>(byte));
        hash = hash * 31 + static_cast<uint64_t>(signedByte);
    }
    return static_cast<int64_t>(hash);
}

std::string toHexString(int value)
{
    // Room for "0x", eight hex digits and the terminating zero; -1 fills it as "0xffffffff".
    char buffer[11] = {};
    std::snprintf(buffer, sizeof(buffer), "%s%x", "0x", static_cast<unsigned int>(value));
    return buffer;
}

std::u16string toWideString(int value)
{
    // The decimal digits and the minus sign are ASCII, so widening byte by byte is exact.
    const std::string narrow = std::to_string(value);
    return std::u16string(narrow.begin(), narrow.end());
}

// Copies the whole text or nothing; a text that does not fit is never cut and leaves the
// destination as it was. The two ranges must not overlap.
bool safeCopy(char* destination, std::size_t size, const char* source)
{
    if (destination == nullptr || source == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(source);
    // size counts the terminating zero too: 4 bytes hold "abc" but not "abcd", and a size of 0
    // refuses even empty text.
    if (length >= size) {
        return false;
    }
    std::memcpy(destination, source, length + 1);
    return true;
}

} // namespace StringUtils

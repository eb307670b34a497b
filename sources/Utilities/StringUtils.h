#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Free functions over narrow (UTF-8) and wide (UTF-16) text. Character tests and case mappings
// work byte by byte and touch ASCII only. None of them keeps state or throws.
namespace StringUtils {

// UTF-8 -> UTF-16. The whole input converts, embedded zero bytes included; each ill-formed
// sequence becomes one U+FFFD per maximal subpart (the usual Unicode practice).
std::u16string utf8ToWide(std::string_view utf8);

// UTF-16 -> UTF-8 up to the first zero unit; unpaired surrogates become U+FFFD.
std::string wideToUtf8(const std::u16string& wide);
std::string wideToUtf8(std::u16string_view wide);
std::string wideToUtf8(const char16_t* wide);
// UTF-16 -> UTF-8 of every unit, zero units included; none when the text holds an unpaired
// surrogate, which has no UTF-8 form.
std::optional<std::string> wideToUtf8Exact(std::u16string_view wide);

// "1", or "true" in any letter case; everything else is false.
bool toBool(const std::string& text);
// `defaultValue` for an empty text, else toBool(text).
bool toBool(const std::string& text, bool defaultValue);
std::string boolToString(bool value);

// Decimal parsers in the manner of stoi/stoll/stoull: leading white space and a sign are
// accepted. When no digit is read or the value is out of range the answer is false and `value`
// is unchanged; otherwise `value` is stored and the answer says whether the whole text was used.
// tryParseInt64 and tryParseUInt64 read an empty text as 0. The unsigned parsers refuse a minus
// sign instead of wrapping it around.
bool tryParseInt(const std::string& text, int& value);
bool tryParseInt64(const std::string& text, int64_t& value);
bool tryParseUInt64(const std::string& text, uint64_t& value);
// Stores only a complete, in-range number.
bool tryParseUInt16(const std::string& text, uint16_t& value);

std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

// An empty input gives an empty list; an empty delimiter gives the input as the only piece.
// Empty pieces between, before and after delimiters are kept unless `skipEmpty` is set.
std::vector<std::string> split(const std::string& text, char delimiter, bool skipEmpty = false);
std::vector<std::string> split(const std::string& text, const std::string& delimiter,
                               bool skipEmpty = false);

std::string join(const std::vector<std::string>& parts, const std::string& separator);
std::u16string join(const std::vector<std::u16string>& parts, const std::u16string& separator);

// White space is exactly tab, line feed, vertical tab, form feed, carriage return and space.
std::string trim(std::string_view text);
std::string trimLeft(std::string_view text);
std::string trimRight(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
bool containsIgnoreCase(std::string_view text, std::string_view part);

std::string replaceChar(std::string_view text, char from, char to);
// Puts `escapeChar` before every byte of `text` that occurs in `specialChars`.
std::string escape(std::string_view text, std::string_view specialChars, char escapeChar);
std::string digitsOnly(std::string text);
bool isNumber(std::string_view text);

// The text after the last "/" or "\".
std::string fileNameOf(std::string_view path);
// The text after the first "@"; empty when there is none.
std::string getEmailDomain(std::string_view address);
bool isValidEmail(const std::string& text);

// Java-style h = h * 31 + b over signed bytes, wrapping modulo 2^64.
int64_t hashCode(std::string_view text);

// "0x" and the value as unsigned lower-case hexadecimal: 255 gives "0xff".
std::string toHexString(int value);
std::u16string toWideString(int value);

// Copies `source` with its terminator when it fits into `destination` (`size` bytes);
// otherwise copies nothing and answers false.
bool safeCopy(char* destination, std::size_t size, const char* source);

} // namespace StringUtils

#pragma once

#include <cstddef>
#include <string_view>

// The one UTF-8 decoder of the programs. It lives at the bottom so that the platform layer (which
// reads files from outside) and the string helpers above it apply the same rules.
namespace platform::utf8 {

// What decode() gives for an ill-formed sequence; never a Unicode scalar value.
inline constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Decodes the code point at `position` and advances past it. Overlong forms, surrogates, values
// above U+10FFFF and truncated or broken sequences are ill-formed: the answer is kIllFormed and
// `position` moves past the maximal subpart only (the longest prefix that could still have begun
// a well-formed sequence, or the one byte when not even the lead byte could), which is where the
// usual Unicode practice puts one U+FFFD. `position` must be inside `text`.
char32_t decode(std::string_view text, std::size_t& position);

// Every byte belongs to a well-formed sequence.
bool isWellFormed(std::string_view text);

} // namespace platform::utf8

#include "Utilities/LogText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dovra::escapeLogText;
using dovra::unescapeLogText;

TEST(LogText, WritesControlCharactersAndBackslashesAsEscapes)
{
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"plain text: {\"a\":1}", "plain text: {\"a\":1}"},
        {"a\nb", "a\\nb"},
        {"a\rb", "a\\rb"},
        {"a\r\n", "a\\r\\n"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31m", "\\x1b[31m"},
        {"\x7f\x01\x1f", "\\x7f\\x01\\x1f"},
        {"C:\\new", "C:\\\\new"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeLogText(c.text), c.written);
    }
}

TEST(LogText, EveryByteReadsBackAsItWasWritten)
{
    std::string all;
    for (int round = 0; round < 2; ++round) {
        for (int byte = 0; byte < 256; ++byte) {
            all += static_cast<char>(byte);
        }
    }
    // Sequences that look like escapes once a backslash stands before them.
    all += "\\n\\\\x41\\x4g\\";
    const std::string written = escapeLogText(all);
    EXPECT_EQ(written.find('\n'), std::string::npos);
    EXPECT_EQ(written.find('\r'), std::string::npos);
    EXPECT_EQ(unescapeLogText(written), all);
}

// Text that is not printable, past the C0 controls: a reader that splits lines on it, or a terminal
// that acts on it, would see a record the program never wrote. Each of its bytes is escaped, the
// line stays one line, and it reads back to the bytes it was. Printable UTF-8 stays as it is.
TEST(LogText, WritesC1ControlsSeparatorsAndBytesThatAreNotUtf8AsEscapes)
{
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"NEL (U+0085)", "a\xc2\x85" "b", "a\\xc2\\x85" "b"},
        {"CSI (U+009B)", "\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},
        {"U+0080", "\xc2\x80", "\\xc2\\x80"},
        {"line separator (U+2028)", "a\xe2\x80\xa8" "b", "a\\xe2\\x80\\xa8" "b"},
        {"paragraph separator (U+2029)", "\xe2\x80\xa9", "\\xe2\\x80\\xa9"},
        {"a lone CSI byte", "\x9b" "2J", "\\x9b" "2J"},
        {"a lone continuation byte", "x\x80y", "x\\x80y"},
        {"a sequence cut short at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
        {"a sequence cut short by ASCII", "\xe2\x82" "A", "\\xe2\\x82" "A"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a byte UTF-8 never uses", "\xff", "\\xff"},
        {"printable: U+00A0, e acute, euro, CJK, an emoji", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xe4\xb8\xad\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xa9\xe2\x82\xac\xe4\xb8\xad\xf0\x9f\x98\x80"},
        {"U+2027 and U+202F beside the separators and the embeddings", "\xe2\x80\xa7\xe2\x80\xaf",
         "\xe2\x80\xa7\xe2\x80\xaf"},
        {"U+200A and U+2065 beside the zero-width characters and the isolates", "\xe2\x80\x8a\xe2\x81\xa5",
         "\xe2\x80\x8a\xe2\x81\xa5"},
        {"U+061B and U+FEFE beside the Arabic letter mark and the byte order mark", "\xd8\x9b\xef\xbb\xbe",
         "\xd8\x9b\xef\xbb\xbe"},
    };
    for (const auto& c : cases) {
        const std::string written = escapeLogText(c.text);
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(unescapeLogText(written), c.text) << c.name;
    }
}

// Characters that show nothing themselves but reorder or hide the text around them: written raw,
// a record's text would read in another order than it was written, or hold a word nobody sees.
TEST(LogText, WritesFormatCharactersThatReorderOrHideTextAsEscapes)
{
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"left-to-right embedding (U+202A)", "a\xe2\x80\xaa" "b", "a\\xe2\\x80\\xaa" "b"},
        {"right-to-left override (U+202E)", "file\xe2\x80\xae" "txt.exe", "file\\xe2\\x80\\xae" "txt.exe"},
        {"pop directional formatting (U+202C)", "\xe2\x80\xac", "\\xe2\\x80\\xac"},
        {"left-to-right isolate (U+2066)", "\xe2\x81\xa6", "\\xe2\\x81\\xa6"},
        {"pop directional isolate (U+2069)", "\xe2\x81\xa9", "\\xe2\\x81\\xa9"},
        {"zero-width space (U+200B)", "ad\xe2\x80\x8bmin", "ad\\xe2\\x80\\x8bmin"},
        {"zero-width joiner (U+200D)", "\xe2\x80\x8d", "\\xe2\\x80\\x8d"},
        {"left-to-right mark (U+200E)", "\xe2\x80\x8e", "\\xe2\\x80\\x8e"},
        {"right-to-left mark (U+200F)", "\xe2\x80\x8f", "\\xe2\\x80\\x8f"},
        {"Arabic letter mark (U+061C)", "\xd8\x9c", "\\xd8\\x9c"},
        {"byte order mark (U+FEFF)", "\xef\xbb\xbf" "start", "\\xef\\xbb\\xbf" "start"},
    };
    for (const auto& c : cases) {
        const std::string written = escapeLogText(c.text);
        EXPECT_EQ(written, c.written) << c.name;
        EXPECT_EQ(unescapeLogText(written), c.text) << c.name;
    }
}

// A line written by something else may hold backslashes of its own: they stay as they are.
TEST(LogText, ABackslashThatStartsNoEscapeIsKept)
{
    EXPECT_EQ(unescapeLogText("a\\qb"), "a\\qb");
    EXPECT_EQ(unescapeLogText("ends with \\"), "ends with \\");
    EXPECT_EQ(unescapeLogText("\\x4"), "\\x4");
    EXPECT_EQ(unescapeLogText("\\xzz"), "\\xzz");
    EXPECT_EQ(unescapeLogText("\\x4A\\x4a"), "\\x4AJ") << "the writer writes lower-case digits only";
}

} // namespace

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
        {"\xc3\xa9\xe2\x80\xa8", "\xc3\xa9\xe2\x80\xa8"},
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

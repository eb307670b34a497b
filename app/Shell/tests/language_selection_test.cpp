// Which language the program starts in.

#include "LanguageSelection.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    QString commandLine;
    QStringList uiLanguages;
    QString expected;
};

class LanguageChoice : public ::testing::TestWithParam<Case> {};

TEST_P(LanguageChoice, PicksCommandLineThenFirstSystemTagThenEnglish)
{
    // Compared as std::string so that a mismatch is printed as readable text.
    EXPECT_EQ(LanguageSelection::choose(GetParam().commandLine, GetParam().uiLanguages).toStdString(),
              GetParam().expected.toStdString());
}

// The list is walked only to its first entry shaped like "xx-XX": from {"fr", "pt-BR", "de-DE"},
// "fr" is passed over and "pt-BR" taken. With {"en", "ga-IE", "de-DE"} the walk ends at "ga-IE",
// which has the shape but no place in the table, so English results although "de-DE" is supported.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageChoice,
    ::testing::Values(Case{"CommandLineWins", "de-DE", {"fr-FR"}, "de-DE"},
                      Case{"UnsupportedCommandLineFallsToSystem", "xx-XX", {"fr-FR"}, "fr-FR"},
                      Case{"ShortSystemEntriesAreSkipped", "", {"fr", "pt-BR", "de-DE"}, "pt-BR"},
                      // Only the first entry of the right shape is tried.
                      Case{"FirstShapedEntryUnsupportedGivesEnglish", "", {"en", "ga-IE", "de-DE"}, "en-US"},
                      Case{"ScriptSubtagIsNotATag", "", {"zh-Hans-CN"}, "en-US"},
                      Case{"NoSystemLanguages", "", {}, "en-US"},
                      Case{"CaseMatters", "de-de", {}, "en-US"},
                      Case{"RightToLeftTag", "he-IL", {}, "he-IL"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(LanguageTable, HoldsTheThirtyOneTagsAndOnlyArabicAndHebrewAreRightToLeft)
{
    const auto& tags = LanguageSelection::supportedLanguages();
    // The size and the loop below pin the table exactly: 31 different tags are each found once,
    // which leaves no room for another. A newly supported language needs both places changed.
    EXPECT_EQ(tags.size(), 31u);
    for (const char* tag : {"ar-SA", "bg-BG", "ca-ES", "cs-CZ", "da-DK", "de-DE", "en-GB", "en-US", "es-CO", "es-ES",
                            "fr-CA", "fr-FR", "he-IL", "hr-HR", "hu-HU", "id-ID", "it-IT", "ja-JP", "ko-KR", "nb-NO",
                            "nl-NL", "pl-PL", "pt-BR", "ro-RO", "ru-RU", "sr-RS", "sv-SE", "tr-TR", "uk-UA", "zh-CN",
                            "zh-TW"}) {
        EXPECT_EQ(tags.count(tag), 1u) << tag;
        // Checks both directions: the two right-to-left tags must say so, and the other 29 must
        // not.
        EXPECT_EQ(LanguageSelection::isRightToLeft(QString::fromLatin1(tag)),
                  std::string(tag) == "ar-SA" || std::string(tag) == "he-IL")
            << tag;
    }
}

} // namespace

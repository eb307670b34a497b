/*
 * Pins the table that turns a colour token's number into its name. The numbers run from 0 to 796
 * without gaps, follow the byte order of the names and agree line by line with the token file. A
 * number therefore depends on every name that sorts before it: inserting one shifts all later
 * tokens, and the rows with fixed values show at once which of them moved.
 */
#include "ColorToken.h"
#include "testing/TestPaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Returns one name per line in file order, so the index of an entry is the token's number. A file
// that cannot be opened gives an empty list, which the caller's size check catches.
std::vector<std::string> namesOfTheTokenFile()
{
    std::ifstream in(testing_support::testPath("FACELOOM_TOKENS_FILE"));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        names.push_back(line);
    }
    return names;
}

TEST(ColorTokenName, AnswersTheEndsAndNothingOutsideThem)
{
    EXPECT_EQ(colorTokenName(ColorToken(0)), "admin-home-bottom-background");
    EXPECT_EQ(colorTokenName(ColorToken(796)), "welcomeCard-titleText");
    // One past the last token and a negative number both give an empty name, so callers may pass a
    // number that is out of range.
    EXPECT_EQ(colorTokenName(ColorToken(797)), "");
    EXPECT_EQ(colorTokenName(ColorToken(-1)), "");
    EXPECT_EQ(DesignColor::colorTokenCount(), 797);
}

TEST(ColorTokenName, KeepsCapitalsAsTheThemeFilesSpellThem)
{
    EXPECT_EQ(colorTokenName(ColorToken(792)), "videoSupport-videoNameLabels-videoOn-name");
    // Ties the enumerator to the number: both must lead to the same entry, capitals included.
    EXPECT_EQ(colorTokenName(DesignColor::VideoSupportVideoNameLabelsVideoOnName), colorTokenName(ColorToken(792)));
}

TEST(ColorTokenName, NamesAreStrictlyAscendingInByteOrderAndMatchTheTokenFile)
{
    const auto file = namesOfTheTokenFile();
    // Has to be an assertion, because the loop indexes the list by token number and would run past
    // the end of a shorter one.
    ASSERT_EQ(file.size(), 797u);
    for (int i = 0; i < DesignColor::colorTokenCount(); ++i) {
        EXPECT_EQ(colorTokenName(ColorToken(i)), file[size_t(i)]) << i;
        // The first name has no predecessor. Strictly less also rules out two tokens with the same
        // name.
        if (i > 0) {
            // std::string compares as unsigned bytes, the order the values follow.
            EXPECT_LT(colorTokenName(ColorToken(i - 1)), colorTokenName(ColorToken(i))) << i;
        }
    }
    // Upper-case letters sort before lower-case ones, and a shorter prefix first.
    EXPECT_LT(colorTokenName(DesignColor::AlertbadgeDefaultBackground),
              colorTokenName(DesignColor::AlertbadgeDefaultStaticBackground));
}

TEST(ColorTokenName, ButtonRowsHaveTheirFixedValues)
{
    // A selection, not a complete range: 134, for example, is skipped but still belongs to a
    // token. One new name sorting before the buttons would turn 133 into 134 and fail every row
    // here.
    const std::vector<std::pair<int, const char*>> rows = {
        {133, "button-cancel-fill-background"},
        {135, "button-cancel-fill-text"},
        {136, "button-cancel-ghost-background"},
        {137, "button-cancel-ghost-text"},
        {138, "button-cancel-outline-background"},
        {139, "button-cancel-outline-border"},
        {140, "button-cancel-outline-text"},
        {159, "button-ghost-background"},
        {161, "button-ghost-text"},
        {168, "button-join-fill-background"},
        {170, "button-join-fill-text"},
        {171, "button-join-outline-background"},
        {172, "button-join-outline-border"},
        {173, "button-join-outline-text"},
        {177, "button-message-fill-background"},
        {179, "button-message-fill-text"},
        {180, "button-message-ghost-background"},
        {181, "button-message-ghost-text"},
        {185, "button-primary-background"},
        {187, "button-primary-text"},
        {191, "button-secondary-background"},
        {192, "button-secondary-border"},
        {193, "button-secondary-text"},
        {269, "coachmarkteaching-button-primary-background"},
        {271, "coachmarkteaching-button-primary-text"},
        {272, "coachmarkteaching-button-secondary-background"},
        {273, "coachmarkteaching-button-secondary-border"},
        {274, "coachmarkteaching-button-secondary-text"},
        {350, "interactiveicon-container-background"},
        {351, "interactiveicon-primary-filled-icon-active"},
        {352, "interactiveicon-primary-filled-icon-inactive"},
        {353, "interactiveicon-primary-outline-icon-active"},
        {354, "interactiveicon-primary-outline-icon-inactive"},
        {358, "interactiveicon-tertiary-filled-favorite-icon-active"},
        {359, "interactiveicon-tertiary-filled-icon-inactive"},
    };
    for (const auto& [value, name] : rows) {
        EXPECT_EQ(colorTokenName(ColorToken(value)), name) << value;
    }
    // The rows above check numbers against names; these two check that the enumerators used in
    // code carry the same numbers.
    EXPECT_EQ(int(DesignColor::ButtonPrimaryBackground), 185);
    EXPECT_EQ(int(DesignColor::InteractiveiconTertiaryFilledFavoriteIconActive), 358);
}

} // namespace

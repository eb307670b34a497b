// The presentation rules of the multi-device upgrade windows: pictures, names, joined names,
// countdown texts and the names logged for states and events.

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/MultiUpgradePresentation.h"

#include "testing/FakeResourceLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace rules = holmar::viewModels::multiUpgrade;
using testing_support::FakeResourceLoader;

// A model need not equal a known name exactly, since "Varen 142Q" takes the picture of "Varen
// 142". The more specific name has to win over the shorter one it contains: "Varen 461 MS" keeps
// its own dark picture even in white, while plain "Varen 461" in white gets the light one.
TEST(MultiUpgradePresentation, PictureOfTheFirstMatchingModelInItsColour)
{
    struct Case {
        const char* model;
        const char* colour;
        const char* stem;
    };
    // Colours compare case-sensitively: "golden" selects the golden earbuds, "Golden" falls back
    // to the plain picture. For "Varen 461" an empty colour gives the same dark picture as
    // "black". A name that matches no model, even a near miss such as "Varen Vistora HD", yields
    // the generic avatar and not an empty text.
    const Case cases[] = {
        {"Varen 141 MS", "", "zintra_141@1x"},
        {"Varen 142", "white", "zintra_142@1x"},
        {"Varen 142Q", "", "zintra_142@1x"},
        {"Varen 260", "", "qaro_262@1x"},
        {"Varen 270", "", "qaro_272@1x"},
        {"Varen 281 Davuvevud", "", "px_281_davuvevud@1x"},
        {"Varen 282 Standard Base", "", "px_282_standardbase@1x"},
        {"Varen USB-C HD Adapter", "", "sorvo_adapter@1x"},
        {"Varen 461 MS", "white", "blenna_461_ms_dark@1x"},
        {"Varen 461", "white", "blenna_461@1x"},
        {"Varen 461", "black", "blenna_461_dark@1x"},
        {"Varen 461", "", "blenna_461_dark@1x"},
        {"Varen 462", "white", "blenna_462@1x"},
        {"Varen 470", "White", "ob_470_dark@1x"},
        {"Q&L Varen 610", "golden", "qnl_610_earbuds_golden@1x"},
        {"Q&L Varen 610", "Golden", "qnl_610_earbuds@1x"},
        {"Q&L Varen 640", "white", "qnl_640@1x"},
        {"Varen Vistora 1080p", "", "vistora_HD_dark@1x"},
        {"Varen Halvo Vistora", "white", "vistora_4K@1x"},
        {"Varen Vistora 4K", "", "vistora_4K_dark@1x"},
        {"Varen Vistora HD", "white", "accessory-multiple-avatar@1x"},
        {"Other Maker Headset 9", "", "accessory-multiple-avatar@1x"},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the streamed model and colour are
        // what identify the failing row.
        EXPECT_EQ(rules::getAccessoryImage(c.model, c.colour), c.stem) << c.model << " / " << c.colour;
    }
}

TEST(MultiUpgradePresentation, NumberedModelsReadAsHeadsets)
{
    // "Varen" must open the name and a three-digit number must follow: "Varen 46" is too short and
    // "Q&L Varen 610" starts differently, so both come back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Varen 461 MS", "Varen Headset 461 MS"},
        {"Varen 470", "Varen Headset 470"},
        {"Varen USB HD Adapter", "Varen USB HD Adapter"},
        {"Varen Vistora 4K", "Varen Vistora 4K"},
        {"Q&L Varen 610", "Q&L Varen 610"},
        {"Varen 46", "Varen 46"},
        {"Other Maker Headset 9", "Other Maker Headset 9"},
        // Every "Varen" is replaced once the name qualifies.
        {"Varen 282 Varen Base", "Varen Headset 282 Varen Headset Base"},
    };
    for (const auto& [model, name] : cases) {
        EXPECT_EQ(rules::getAccessoryDisplayName(model), name) << model;
    }
}

TEST(MultiUpgradePresentation, NamesJoinWithTheLocalizedConjunction)
{
    // Supplies a real conjunction for id 427 and leaves other ids to the fake. The spaces belong
    // to the localized text, so two names join as "A" + " and " + "B"; from three names on a comma
    // precedes it, giving "A, B, and C".
    class Loader : public FakeResourceLoader {
    public:
        std::string getLocalizedString(int id) override
        {
            return id == 427 ? " and " : FakeResourceLoader::getLocalizedString(id);
        }
    } texts;
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"A"}, "A"},
        {{"A", "B"}, "A and B"},
        {{"A", "B", "C"}, "A, B, and C"},
        {{"A", "B", "C", "D"}, "A, B, C, and D"},
    };
    for (const auto& [names, joined] : cases) {
        EXPECT_EQ(rules::joinNames(names, texts), joined);
    }
}

TEST(MultiUpgradePresentation, CountdownReadsWholeMinutesThenSeconds)
{
    FakeResourceLoader texts({366, 367});
    // Minutes round down, so 299 seconds read as 4. The switch to seconds happens at 60 inclusive:
    // 61 gives one minute under id 366, 60 gives sixty seconds under id 367.
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {300, "#366:5"}, {299, "#366:4"}, {119, "#366:1"}, {61, "#366:1"}, {60, "#367:60"}, {59, "#367:59"},
        {0, "#367:0"},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(rules::timeLeftText(seconds, texts), expected) << seconds;
    }
}

TEST(MultiUpgradePresentation, NamesOfStatesAndEventsAreEmptyOutOfRange)
{
    // Codes 0 and 6 are the ends of the valid range; 7 and -1 check that both bounds are guarded.
    // Appending a state moves the upper edge tested here.
    EXPECT_EQ(rules::statusName(0), "Idle");
    EXPECT_EQ(rules::statusName(2), "Rebooting");
    EXPECT_EQ(rules::statusName(6), "Fail");
    EXPECT_EQ(rules::statusName(7), "");
    EXPECT_EQ(rules::statusName(-1), "");
    EXPECT_EQ(rules::eventName(0), "None");
    EXPECT_EQ(rules::eventName(11), "UpgradeIndicator");
    EXPECT_EQ(rules::eventName(16), "LocalUpgradeCanceled");
    EXPECT_EQ(rules::eventName(17), "");
    EXPECT_EQ(rules::eventName(-3), "");
}

TEST(MultiUpgradePresentation, CamerasAreNamedSoOrListedInTheCatalogue)
{
    // The second argument is the display name, which differs from the model for numbered headsets,
    // as in the "Varen 470" case. The bare "Varen Vistora" is rejected, so sharing the start of a
    // camera's name is not enough.
    EXPECT_TRUE(rules::isCameraModel("Varen Vistora 4K", "Varen Vistora 4K"));
    EXPECT_TRUE(rules::isCameraModel("Varen Halvo Vistora", "Varen Halvo Vistora"));
    EXPECT_TRUE(rules::isCameraModel("Some Camera", "Some Camera"));
    EXPECT_FALSE(rules::isCameraModel("Varen 470", "Varen Headset 470"));
    EXPECT_FALSE(rules::isCameraModel("Varen Vistora", "Varen Vistora"));
}

} // namespace

/*
 * Checks how battery readings and the wired flag become the icon, text, percentage and colour of
 * an accessory's status lines. A table of readings is run through makeAccStatusSummary; each
 * result is cut into a single, a left and a right line and compared field by field with the
 * expected ones. The log capture is shared by the whole process, so it is cleared before each
 * conversion whose log is checked. The last test shows which lines can be built after the resource
 * loader has gone.
 */
#include "AccStatusSummary.h"

#include "testing/FakeResourceLoader.h"
#include "testing/LogCapture.h"

#include "Utilities/Handle.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testing_support::FakeResourceLoader;
using testing_support::LogCapture;

// The loader answers "#<id>" and "#<id>:{{0}}" for the templates, so a filled text reads "#150:3".
std::shared_ptr<IResourceLoader> loader()
{
    // One loader serves all the calls, so its two template ids are set in a single place.
    static const auto shared = std::make_shared<FakeResourceLoader>(std::vector<int>{150, 154});
    return shared;
}

// The table fills this by position, so the order of the four members is part of every row.
struct Line {
    std::string icon, description, percentage, color;
};

// One row: the readings, the three lines they must give, and whether a warning is logged. The
// warning is expected even where the earbud lines are filled, because the readings for the whole
// device are then still absent.
struct Case {
    const char* what;
    AccBatteryInfo battery;
    bool wired;
    Line single;
    Line left;
    Line right;
    bool warns;
};

// Converts to std::string so that a failed comparison prints readable text.
Line singleOf(const AccStatusSummary& s)
{
    return {s.connectionIcon.toStdString(), s.connectionDescription.toStdString(),
            s.connectionBatteryPercentage.toStdString(), s.connectionColor.toStdString()};
}
Line leftOf(const AccStatusSummary& s)
{
    return {s.lConnectionIcon.toStdString(), s.lConnectionDescription.toStdString(),
            s.lConnectionBatteryPercentage.toStdString(), s.lConnectionColor.toStdString()};
}
Line rightOf(const AccStatusSummary& s)
{
    return {s.rConnectionIcon.toStdString(), s.rConnectionDescription.toStdString(),
            s.rConnectionBatteryPercentage.toStdString(), s.rConnectionColor.toStdString()};
}

// Uses EXPECT, not ASSERT, so one wrong field does not hide the others; the row's name goes into
// each message.
void expectLine(const Line& actual, const Line& expected, const std::string& where)
{
    EXPECT_EQ(actual.icon, expected.icon) << where;
    EXPECT_EQ(actual.description, expected.description) << where;
    EXPECT_EQ(actual.percentage, expected.percentage) << where;
    EXPECT_EQ(actual.color, expected.color) << where;
}

// With the percentage left at -1, the level must come from the hours: 7 of 10 gives 70.
AccBatteryInfo hours(int remaining, int max, int percentage = -1)
{
    AccBatteryInfo b;
    b.remainingHours = remaining;
    b.remainingHoursMax = max;
    b.percentage = percentage;
    return b;
}

// Leaves the hours at their defaults, so charging(-1) is a device that charges but reports no
// numbers.
AccBatteryInfo charging(int percentage)
{
    AccBatteryInfo b;
    b.charging = true;
    b.percentage = percentage;
    return b;
}

// An hour count of -1 stands for an ear that reported none; its line then rests on the percentage.
AccBatteryInfo sides(int leftPercentage, int rightPercentage, int leftHours = -1, int rightHours = -1)
{
    AccBatteryInfo b;
    b.leftPercentage = leftPercentage;
    b.rightPercentage = rightPercentage;
    b.leftRemainingHours = leftHours;
    b.rightRemainingHours = rightHours;
    return b;
}

// Four empty texts, expected wherever a line must stay blank.
const Line kNone{};
const std::string kSecondary = "label-secondary-text";
const std::string kWarning = "label-warning-text";
const std::string kError = "label-error-text";

TEST(AccStatusSummary, BatteryReadingsBecomeTheStatusLines)
{
    // The rows sit on both sides of each bound: up to 10 is empty, 11 to 30 low, 31 to 70 medium,
    // 71 and up high. A percentage above zero wins over the hours, so 5 of 8 hours with 71 is high
    // although the hours alone give 62. With percentage 0, 3 of 12 hours gives 25, which is low. 5
    // of 4 hours would give 125, so no line is shown. For earbuds the hours decide first: 5 hours
    // at 5% is high.
    const std::vector<Case> cases = {
        {"nothing reported, wireless", {}, false, {"bluetooth-bold", "Connected", "", kSecondary}, kNone, kNone, true},
        {"nothing reported, wired", {}, true, {"usb-bold", "Connected", "", kSecondary}, kNone, kNone, true},
        {"charging without numbers is just connected", charging(-1), false,
         {"bluetooth-bold", "Connected", "", kSecondary}, kNone, kNone, false},
        {"charging at 45 shows the level, never the percentage text", charging(45), false,
         {"battery-charging-bold", "#154:45", "", "label-success-text"}, kNone, kNone, false},
        {"charging with hours but no level", [] { auto b = charging(0); b.remainingHours = 0; b.remainingHoursMax = 0; return b; }(),
         false, {"battery-charging-bold", "#153", "", "label-success-text"}, kNone, kNone, false},
        {"level from hours when no percentage", hours(3, 12, 0), false,
         {"battery-low-bold", "#150:3", "", kWarning}, kNone, kNone, false},
        {"level 70 is medium", hours(7, 10), false, {"battery-medium-bold", "#150:7", "", kSecondary}, kNone, kNone, false},
        {"level 71 is high", hours(5, 8, 71), false, {"battery-high-bold", "#150:5", "71%", kSecondary}, kNone, kNone, false},
        {"level 31 is medium", hours(2, 8, 31), false, {"battery-medium-bold", "#150:2", "31%", kSecondary}, kNone, kNone, false},
        {"level 30 is low", hours(3, 10), false, {"battery-low-bold", "#150:3", "", kWarning}, kNone, kNone, false},
        {"level 11 is low, one hour", hours(1, 8, 11), false, {"battery-low-bold", "#151", "11%", kWarning}, kNone, kNone, false},
        {"level 10 is empty, under an hour", hours(0, 8, 10), false, {"battery-empty-bold", "#152", "10%", kError}, kNone, kNone, false},
        {"hours truncate towards zero", hours(1, 3), false, {"battery-medium-bold", "#151", "", kSecondary}, kNone, kNone, false},
        {"no maximum and no percentage gives no line", hours(0, 0), false, kNone, kNone, kNone, true},
        {"more hours than the maximum gives no line", hours(5, 4), false, kNone, kNone, kNone, true},
        {"earbuds by percentage only", sides(15, 80), false, kNone,
         {"battery-low-bold", "<1h", "15%", kWarning}, {"battery-high-bold", "", "80%", kSecondary}, true},
        {"earbud hours win over the percentage", sides(5, 25, 5, -1), false, kNone,
         {"battery-high-bold", "5h", "5%", kSecondary}, {"battery-low-bold", "", "25%", kWarning}, true},
        {"earbud rules at their bounds", sides(31, 10, -1, -1), false, kNone,
         {"battery-medium-bold", "", "31%", kSecondary}, {"battery-empty-bold", "<1h", "10%", kError}, true},
        {"earbud with two hours and no percentage", sides(-1, 0, 2, 1), false, kNone,
         {"battery-medium-bold", "2h", "", kSecondary}, {"battery-low-bold", "1h", "", kWarning}, true},
    };
    for (const Case& c : cases) {
        // Without this, a warning left by an earlier row would fail the rows that expect none.
        LogCapture::instance().clear();
        const AccStatusSummary status = makeAccStatusSummary(c.battery, loader(), c.wired);
        expectLine(singleOf(status), c.single, std::string(c.what) + " (single)");
        expectLine(leftOf(status), c.left, std::string(c.what) + " (left)");
        expectLine(rightOf(status), c.right, std::string(c.what) + " (right)");
        // Compares both ways: a missing warning fails the row just as an unexpected one does.
        EXPECT_EQ(LogCapture::instance().contains("battery info incorrect: ", "Warn"), c.warns) << c.what;
        // The pairing flags belong to the home page.
        EXPECT_FALSE(status.startPairBtnVisible) << c.what;
        EXPECT_TRUE(status.startPairBtnEnabled) << c.what;
    }
}

TEST(AccStatusSummary, WarnLineCarriesTheReadingsAndTheLevel)
{
    LogCapture::instance().clear();
    makeAccStatusSummary(hours(0, 0), loader(), false);
    // Matches the numbers as well as the wording, and wants the line exactly once.
    EXPECT_EQ(LogCapture::instance().count("battery info incorrect: 0, 0, -1", "Warn"), 1u);
}

TEST(AccStatusSummary, GoneLoaderThrowsOnlyWhenATextIsNeeded)
{
    // Declared outside the block so that it outlives the loader it refers to; the handle does not
    // keep the loader alive.
    dovra::handle<IResourceLoader> gone;
    {
        auto temporary = std::make_shared<FakeResourceLoader>();
        gone = dovra::handle<IResourceLoader>(temporary);
    }
    // 3 of 12 hours needs the text with id 150, so the expired handle is used and throws.
    EXPECT_THROW(makeAccStatusSummary(hours(3, 12), gone, false), dovra::expired_reference_exception);
    // The earbud line and the no-readings line use no loader text.
    EXPECT_NO_THROW(makeAccStatusSummary(sides(50, 50), gone, false));
    // The icon and the word "Connected" are enough here, so the handle is not touched.
    EXPECT_NO_THROW(makeAccStatusSummary({}, gone, false));
}

} // namespace

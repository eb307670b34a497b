/*
 * Covers the clock, jitter, timestamp and date parsing functions and the duration timer built on
 * the clocks. Clocks, strftime and the random source are reached through replaceable slots, so
 * tests install fixed readings and compare exact results. The fixture puts the slots and the TZ
 * variable back after each test; both are process-wide, so a leftover would change later tests.
 * The timer fixture builds on the same cleanup and adds two clocks that move only by hand.
 */
#include "Utilities/DurationTimer.h"
#include "Utilities/Random.h"
#include "Utilities/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace t = dovra::time;

// The millisecond part is 10, so that a missing leading zero in "010" would show.
constexpr int64_t kMay6th2024 = 1715000889010; // 2024-05-06T13:08:09.010Z
constexpr int64_t kJan15th2024 = 1705320000000; // 2024-01-15T12:00:00.000Z

// Central Europe and the US east coast, as POSIX rules so no zone database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX counts offsets westwards, so EST5 is five hours behind UTC, while CET-1 above is one hour
// ahead. Here daylight time runs from the second Sunday in March to the first Sunday in November,
// so the January constant falls in standard time and the May one in daylight time.
constexpr const char* kUsEast = "EST5EDT,M3.2.0,M11.1.0";

// Puts every time slot back and restores the TZ variable the test changed.
class TimeTest : public testing::Test {
protected:
    void TearDown() override
    {
        t::systemTimeSource.reset();
        t::awakeTimeSource.reset();
        t::steadyTimeSource.reset();
        t::strftimeFunction.reset();
        dovra::Generator::source.reset();
        // Tests that left TZ alone skip the restore, as no saved value exists for them.
        if (mTzChanged) {
            restoreTz();
        }
    }

    void useTimeZone(const char* zone)
    {
        // Saved on the first call only. A test that switches zones twice would otherwise save its
        // own first zone and restore that one.
        if (!mTzChanged) {
            const char* current = std::getenv("TZ");
            // Copied into a string because the pointer from getenv may no longer be valid after
            // setenv.
            mSavedTz = current == nullptr ? std::nullopt : std::optional<std::string>(current);
            mTzChanged = true;
        }
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; localtime_r is not required to do so by itself.
        tzset();
    }

    void fixWallClock(int64_t ms)
    {
        t::systemTimeSource.set([ms] { return ms; });
    }

private:
    void restoreTz()
    {
        // Unset and empty are different settings of TZ, so a variable that was missing is removed
        // again and not set to an empty text.
        if (mSavedTz) {
            setenv("TZ", mSavedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    bool mTzChanged = false;
    std::optional<std::string> mSavedTz; // nullopt: TZ was not set
};

// ---- Clock slots ---------------------------------------------------------------------------

TEST_F(TimeTest, ClockReadingsGoThroughTheSlots)
{
    t::systemTimeSource.set([] { return int64_t{1234}; });
    t::awakeTimeSource.set([] { return int64_t{99}; });
    // One microsecond short of 6000 ms, so rounding in place of truncation would give 6000.
    t::steadyTimeSource.set([] { return t::steady_time_point(std::chrono::microseconds(5'999'999)); });
    EXPECT_EQ(t::getSystemTimeMs(), 1234);
    EXPECT_EQ(t::getUnbiasedTimeMs(), 99);
    EXPECT_EQ(t::getSteadyTimeMs(), 5999); // truncated
    EXPECT_EQ(t::steadyNow().time_since_epoch(), std::chrono::microseconds(5'999'999));
}

TEST_F(TimeTest, ASlotThatThrowsReadsAsZero)
{
    t::systemTimeSource.set([]() -> int64_t { throw std::runtime_error("clock gone"); });
    // An int is thrown here to show that exceptions not derived from std::exception are absorbed
    // as well.
    t::awakeTimeSource.set([]() -> int64_t { throw 42; });
    EXPECT_EQ(t::getSystemTimeMs(), 0);
    EXPECT_EQ(t::getUnbiasedTimeMs(), 0);
}

TEST_F(TimeTest, DefaultClocksAreRealAndTheSystemClockBypassesTheSlot)
{
    const int64_t real = t::getSystemClockMs();
    EXPECT_GT(real, 1'600'000'000'000); // after September 2020
    // The two readings are taken one after the other, so the check leaves five seconds for a slow
    // machine.
    EXPECT_LE(std::llabs(t::getSystemTimeMs() - real), 5000);
    EXPECT_GT(t::getUnbiasedTimeMs(), 0);

    fixWallClock(5);
    EXPECT_EQ(t::getSystemTimeMs(), 5);
    // With the slot fixed at 5, a large reading proves that getSystemClockMs does not go through
    // it.
    EXPECT_GT(t::getSystemClockMs(), 1'600'000'000'000);
}

// ---- Jitter --------------------------------------------------------------------------------

TEST_F(TimeTest, JitterAsksForAQuarterOfTheDelayWithARandomSign)
{
    fixWallClock(1'000'000);
    std::vector<std::tuple<int32_t, int32_t, bool>> draws;
    dovra::Generator::source.set([&](int32_t minimum, int32_t maximum, bool sign) {
        draws.emplace_back(minimum, maximum, sign);
        // Returns the lowest value allowed, so the expected times below sit at the early end of
        // the spread.
        return -maximum;
    });

    // A quarter of 30000 is 7500, the upper bound of the draw. The result is the clock plus the
    // delay plus the signed draw: 1,000,000 + 30,000 - 7,500 = 1,022,500.
    EXPECT_EQ(t::getJitteredTimeMs(30000), 1'000'000 + 30000 - 7500);
    EXPECT_EQ(t::getJitteredTimeMs(2), 1'000'000 + 2 - 2); // the spread is at least 2
    // Delays of 1 and below return the current time itself, without the delay and without a draw.
    EXPECT_EQ(t::getJitteredTimeMs(1), 1'000'000);
    EXPECT_EQ(t::getJitteredTimeMs(-50), 1'000'000);

    // Four calls but two draws: the two smallest delays never reached the generator. The check
    // also guards the indexing that follows.
    ASSERT_EQ(draws.size(), 2U);
    EXPECT_EQ(draws[0], std::make_tuple(1, 7500, true));
    EXPECT_EQ(draws[1], std::make_tuple(1, 2, true));
}

TEST_F(TimeTest, JitterWithTheRealGeneratorIsNeverZeroAndWithinAQuarter)
{
    fixWallClock(0);
    for (int index = 0; index < 300; ++index) {
        const int64_t due = t::getJitteredTimeMs(30000);
        // The spread of 7500 gives 22500 to 37500. Exactly 30000 is excluded because the smallest
        // draw is 1, with either sign.
        ASSERT_TRUE((due >= 22500 && due <= 29999) || (due >= 30001 && due <= 37500)) << due;
    }
}

// ---- Timestamps ----------------------------------------------------------------------------

TEST_F(TimeTest, UtcTimestampsHaveThreeDigitMilliseconds)
{
    // The second case removes the 10 ms of the constant and adds 7, which needs two leading zeros;
    // the third reaches 999, the last value before the seconds would change.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {kMay6th2024, "2024-05-06T13:08:09.010Z"},
        {kMay6th2024 - 10 + 7, "2024-05-06T13:08:09.007Z"},
        {kMay6th2024 + 989, "2024-05-06T13:08:09.999Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, ""},                          // negative millisecond part
        {253402300800000, ""},             // year 10000 does not fit the buffer
    };
    for (const auto& [ms, expected] : cases) {
        EXPECT_EQ(t::toUtcTimestamp(ms), expected) << ms;
    }
}

TEST_F(TimeTest, LocalTimestampsCarryTheZoneOffset)
{
    useTimeZone(kCentralEurope);
    // 13:08 UTC plus two hours of summer time is 15:08. The January value in the next check gets
    // one hour, so the offset must come from the date being printed and not from the present day.
    EXPECT_EQ(t::toLocalTimestamp(kMay6th2024), "2024-05-06T15:08:09.010+0200");
    EXPECT_EQ(t::toLocalTimestamp(kJan15th2024 + 5), "2024-01-15T13:00:00.005+0100");
    EXPECT_EQ(t::toLocalTimestamp(-1), "");

    // A second switch within one test; the new zone must take effect at once and no earlier offset
    // may be kept.
    useTimeZone(kUsEast);
    EXPECT_EQ(t::toLocalTimestamp(kJan15th2024), "2024-01-15T07:00:00.000-0500");
    EXPECT_EQ(t::toLocalTimestamp(kMay6th2024), "2024-05-06T09:08:09.010-0400");
    // The UTC form ignores the zone.
    EXPECT_EQ(t::toUtcTimestamp(kJan15th2024), "2024-01-15T12:00:00.000Z");
}

TEST_F(TimeTest, NowTimestampsReadTheWallClockSlot)
{
    useTimeZone(kCentralEurope);
    fixWallClock(kMay6th2024);
    EXPECT_EQ(t::nowUtcTimestamp(), "2024-05-06T13:08:09.010Z");
    EXPECT_EQ(t::nowLocalTimestamp(), "2024-05-06T15:08:09.010+0200");
}

TEST_F(TimeTest, AFailingStrftimeGivesEmptyTimestamps)
{
    t::strftimeFunction.set([](char* buffer, std::size_t size, const char*, const std::tm*) {
        // Leaves half-written text behind, as a real overflowing strftime may.
        buffer[0] = '2';
        // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the
        // result has to be judged by the return value and not by the buffer.
        return std::size_t{0};
    });
    EXPECT_EQ(t::toUtcTimestamp(kMay6th2024), "");
    EXPECT_EQ(t::toLocalTimestamp(kMay6th2024), "");
    EXPECT_EQ(t::formatLocalTime("%Y", kMay6th2024), "");
    // The offset has its own marker for failure, where the timestamps fall back to an empty text.
    EXPECT_EQ(t::getUtcOffset(), "ERROR");
}

TEST_F(TimeTest, FormatLocalTimeFitsTheFormatLengthPlusEight)
{
    useTimeZone(kCentralEurope);
    // The format has 13 characters, which allows 21; the result needs 15. Formats whose output
    // grows by more than the allowance come back empty.
    EXPECT_EQ(t::formatLocalTime("%Y%m%d_%H%M%S", kMay6th2024), "20240506_150809");
    EXPECT_EQ(t::formatLocalTime("%d.%m.%Y", kJan15th2024), "15.01.2024");
    // "%c" is far longer than its two characters plus eight.
    EXPECT_EQ(t::formatLocalTime("%c", kMay6th2024), "");
    // An empty format makes strftime return 0, just as a failure does, and both end as an empty
    // text.
    EXPECT_EQ(t::formatLocalTime("", kMay6th2024), "");
}

TEST_F(TimeTest, UtcOffsetFollowsTheZoneAndTheDate)
{
    useTimeZone(kCentralEurope);
    // The offset is taken for the moment on the wall clock slot, so moving the clock from January
    // to May changes it from +0100 to +0200 within the same zone.
    fixWallClock(kJan15th2024);
    EXPECT_EQ(t::getUtcOffset(), "+0100");
    EXPECT_EQ(t::getUtcOffsetText(), "UTC +0100(hhmm)");
    fixWallClock(kMay6th2024);
    EXPECT_EQ(t::getUtcOffsetText(), "UTC +0200(hhmm)");

    useTimeZone("UTC0");
    EXPECT_EQ(t::getUtcOffset(), "+0000");
}

TEST_F(TimeTest, LocalCalendarTime)
{
    useTimeZone(kUsEast);
    // The argument is in seconds, hence the division by 1000.
    const std::tm local = t::toLocalTm(kJan15th2024 / 1000);
    // A std::tm counts years from 1900 and months from 0, so 2024 reads as 124 and January as 0.
    // Noon UTC less five hours gives hour 7.
    EXPECT_EQ(local.tm_year, 124);
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 15);
    EXPECT_EQ(local.tm_hour, 7);
}

// ---- Calendar arithmetic and parsers -------------------------------------------------------

TEST_F(TimeTest, EpochMsFollowsTheGregorianLeapRules)
{
    constexpr int64_t kDay = 86'400'000;
    EXPECT_EQ(t::toEpochMs(1970, 1, 1, 0, 0, 0, 0), 0);
    EXPECT_EQ(t::toEpochMs(2024, 5, 6, 13, 8, 9, 10), kMay6th2024);
    // One millisecond before the epoch; times before 1970 are valid here and come out negative.
    EXPECT_EQ(t::toEpochMs(1969, 12, 31, 23, 59, 59, 999), -1);

    struct LeapCase {
        int32_t year;
        int64_t daysFromFeb28ToMar1;
    };
    // Years divisible by 100 are leap years only if 400 divides them too: 1900 and 2100 have one
    // day between the two dates, while 1600, 2000 and 2400 have two. The years before 1970 run the
    // same rule on negative times.
    const std::vector<LeapCase> cases = {
        {2000, 2}, {1900, 1}, {2024, 2}, {2023, 1}, {2100, 1}, {1600, 2}, {2400, 2}, {1968, 2}};
    for (const LeapCase& c : cases) {
        EXPECT_EQ(t::toEpochMs(c.year, 3, 1, 0, 0, 0, 0) - t::toEpochMs(c.year, 2, 28, 0, 0, 0, 0),
                  c.daysFromFeb28ToMar1 * kDay)
            << c.year;
    }
}

TEST_F(TimeTest, Iso8601TextsParseToEpochMs)
{
    // The offset is subtracted: 02:00 at +01:00 is 01:00 UTC, or 3,600,000 ms. Fraction digits
    // count by position, so .5 is 500 and .05 is 50, and digits past the third are cut off. A text
    // of digits alone is taken as milliseconds directly. Rejected texts give -1.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"1970-01-01T00:00:00Z", 0},
        {"1970-01-01T02:00:00+01:00", 3'600'000},
        {"1970-01-01T00:00:00-01:30", 5'400'000},
        {"1970-01-01T00:00:00.500Z", 500},
        {"1970-01-01T00:00:00.5Z", 500},
        {"1970-01-01T00:00:00.05Z", 50},
        {"1970-01-01T00:00:00.007Z", 7},
        {"1970-01-01T00:00:00.123456Z", 123},
        {"1970-01-01T00:00:00.Z", 0},
        {"2024-05-06T15:08:09.010+02:00", kMay6th2024},
        {"2024-02-29T00:00:00Z", 1'709'164'800'000},
        {"12345", 12345},
        {"0", 0},
        // Rejected texts.
        {"2023-02-29T00:00:00Z", -1},
        {"1900-02-29T00:00:00Z", -1},
        {"2024-04-31T00:00:00Z", -1},
        {"2024-13-01T00:00:00Z", -1},
        {"2024-00-01T00:00:00Z", -1},
        {"2024-05-00T00:00:00Z", -1},
        {"2024-05-06 12:00:00Z", -1},
        {"2024-05-06T12:00:00*0100", -1},
        {"2024-05-06T12:00", -1},
        {"24-05-06T12:00:00.000Z", -1},
        {"", -1},
        {"-5", -1},
        {"+5", -1},
        {"99999999999999999999", -1},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(t::parseIso8601Ms(text), expected) << '"' << text << '"';
    }
}

TEST_F(TimeTest, HttpDatesParseAsUtc)
{
    // Reading the date as local time would shift the May results by four hours.
    useTimeZone(kUsEast); // must not matter
    // Results are decimal milliseconds held in a string. The weekday may be short or full, and the
    // zone text at the end may differ or be absent. "13h08" stops after the hour, so the time is
    // 13:00:00. A date before 1970 gives "-1", the same as an unreadable text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Thu, 01 Jan 1970 00:00:10 GMT", "10000"},
        {"Mon, 06 May 2024 13:08:09 GMT", "1715000889000"},
        {"Monday, 06 May 2024 13:08:09 GMT", "1715000889000"},
        {"Mon, 6 May 2024 13:08:09 UTC", "1715000889000"},
        {"Mon, 06 May 2024 13:08:09", "1715000889000"},
        // What was read before a mismatch stays; the rest is zero.
        {"Mon, 06 May 2024", "1714953600000"},
        {"Mon, 06 May 2024 13h08", "1715000400000"},
        {"", "-1"},
        {"not a date", "-1"},
        {"Thu, 01", "-1"},
        {"Wed, 31 Dec 1969 23:59:59 GMT", "-1"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(t::parseRfc1123Date(text), expected) << '"' << text << '"';
    }
}

// ---- Duration timer ------------------------------------------------------------------------

// Wall and awake clocks that only move when the test says so.
class DurationTimerTest : public TimeTest {
protected:
    void SetUp() override
    {
        // The slots read the members through this, so advance takes effect on the next reading.
        // The inherited TearDown clears them before the fixture goes away.
        t::systemTimeSource.set([this] { return mWall; });
        t::awakeTimeSource.set([this] { return mAwake; });
    }

    // Moving the wall clock further than the awake clock imitates a sleeping machine.
    void advance(int64_t wallMs, int64_t awakeMs)
    {
        mWall += wallMs;
        mAwake += awakeMs;
    }

    int64_t mWall = 1'700'000'000'000;
    int64_t mAwake = 50'000;
};

TEST_F(DurationTimerTest, SuspendedWhenTheAwakeTimeFallsATenthShort)
{
    struct Case {
        int64_t wall;
        int64_t awake;
        bool suspended;
    };
    // The ratio is the gap between both times over the awake time, whatever its sign. For 2000 and
    // 1820 it is 180/1820, about 0.099; for 2000 and 1800 it is 200/1800, about 0.111; for 2000
    // and 3000 it is 1000/3000, about 0.33.
    const std::vector<Case> cases = {
        {5000, 4000, true},  // asleep for a quarter of the awake time
        {900, 0, false},     // a second or less never counts
        {1000, 10, false},
        {1001, 1001, false},
        {2000, 1820, false}, // ratio just under 0.1
        {2000, 1800, true},  // ratio just over 0.1
        {5000, 0, false},    // no awake time reads as ratio 0
        {2000, 3000, true},  // awake ahead of the wall clock (clock set back)
    };
    for (const Case& c : cases) {
        // A new timer for each case takes its start marks from the current clocks, which keep the
        // advances of earlier cases.
        const dovra::duration_timer timer;
        advance(c.wall, c.awake);
        EXPECT_EQ(timer.elapsedMs(), c.wall);
        EXPECT_EQ(timer.elapsedAwakeMs(), c.awake);
        EXPECT_EQ(timer.wasSuspended(), c.suspended) << c.wall << " wall, " << c.awake << " awake";
    }
}

TEST_F(DurationTimerTest, TheFirstStopFreezesBothMarks)
{
    dovra::duration_timer timer;
    advance(300, 200);
    timer.stop();
    advance(5000, 100);
    // Had this second stop counted, the readings would be 5300 and 300.
    timer.stop();
    EXPECT_EQ(timer.elapsedMs(), 300);
    EXPECT_EQ(timer.elapsedAwakeMs(), 200);
}

TEST_F(DurationTimerTest, ACopyKeepsTheMarksButStopsOnItsOwn)
{
    dovra::duration_timer original;
    advance(100, 100);
    // Copied while running, so both timers share a start at 0 but have separate ends: the original
    // stops at 100, the copy runs on to 500.
    dovra::duration_timer copy(original);
    original.stop();
    advance(400, 400);
    EXPECT_EQ(original.elapsedMs(), 100);
    EXPECT_EQ(copy.elapsedMs(), 500);
    copy.stop();
    // Moves the clocks after the stop to show that the copy's awake mark stays at 500.
    advance(1, 1);
    EXPECT_EQ(copy.elapsedAwakeMs(), 500);
}

TEST_F(DurationTimerTest, WasSuspendedReadsThroughTheVirtualOperations)
{
    class Fixed : public dovra::duration_timer {
    public:
        int64_t elapsedMs() const override { return 10'000; }
        int64_t elapsedAwakeMs() const override { return 5'000; }
    };
    const Fixed fixed;
    // The fixture's clocks have not moved since construction, so the timer's own readings would be
    // 0 and give false. The overrides give a gap of 5000 over 5000, a ratio of 1, and thus true.
    EXPECT_TRUE(fixed.wasSuspended());
}

} // namespace

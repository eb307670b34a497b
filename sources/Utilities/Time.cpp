/*
 * Reads the clocks, prints times as text and turns dates back into milliseconds since 1970. Clock
 * readings and strftime go through replaceable slots; getSystemClockMs alone goes straight to the
 * default. Printing splits the milliseconds into seconds and a rest, converts the seconds to a
 * calendar and lets timestampText add the rest. Parsing goes the other way: both parsers collect
 * calendar fields and leave the arithmetic to toEpochMs, which builds on daysFromCivil.
 */
#include "Utilities/Time.h"

#include "Utilities/Random.h"
#include "Utilities/StringUtils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace dovra::time {

namespace {

// strftime copies $m through as plain text; timestampText then puts the three millisecond digits
// in its place.
constexpr const char* kUtcFormat = "%Y-%m-%dT%H:%M:%S.$mZ";
constexpr const char* kLocalFormat = "%Y-%m-%dT%H:%M:%S.$m%z";
// Room for the text while it still holds $m, plus the terminating zero: 23 + 1 bytes for UTC, 27 +
// 1 with an offset such as +0200. A five-digit year does not fit and leads to an empty timestamp.
constexpr std::size_t kUtcBufferSize = 24;
constexpr std::size_t kLocalBufferSize = 28;

int64_t readClockMs(clockid_t clock)
{
    timespec now{};
    if (clock_gettime(clock, &now) != 0) {
        return 0;
    }
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int64_t defaultSystemTime()
{
    return readClockMs(CLOCK_REALTIME);
}

int64_t defaultAwakeTime()
{
    return readClockMs(CLOCK_MONOTONIC);
}

steady_time_point defaultSteadyTime()
{
    return std::chrono::steady_clock::now();
}

std::size_t defaultStrftime(char* buffer, std::size_t size, const char* format, const std::tm* time)
{
    return std::strftime(buffer, size, format, time);
}

int64_t callOrZero(const overrideable<int64_t()>& slot)
{
    try {
        return slot();
    } catch (...) {
        return 0;
    }
}

bool utcCalendar(int64_t seconds, std::tm& calendar)
{
    const auto time = static_cast<std::time_t>(seconds);
    return gmtime_r(&time, &calendar) != nullptr;
}

bool localCalendar(int64_t seconds, std::tm& calendar)
{
    const auto time = static_cast<std::time_t>(seconds);
    return localtime_r(&time, &calendar) != nullptr;
}

std::string timestampText(const std::tm& calendar, int64_t milliseconds, bool local)
{
    // -1500 ms arrives here as second -1 and rest -500, which gives the empty text; -1000 ms has
    // the rest 0 and is printed.
    if (milliseconds < 0) {
        return {};
    }
    char buffer[kLocalBufferSize] = {};
    const std::size_t size = local ? kLocalBufferSize : kUtcBufferSize;
    // strftime leaves the buffer's content unspecified when the text does not fit.
    if (strftimeFunction(buffer, size, local ? kLocalFormat : kUtcFormat, &calendar) == 0) {
        return {};
    }
    std::string text(buffer);
    char digits[4] = {};
    std::snprintf(digits, sizeof(digits), "%03d", static_cast<int>(milliseconds % 1000));
    for (std::size_t found = text.find("$m"); found != std::string::npos;
         found = text.find("$m", found + 3)) {
        text.replace(found, 2, digits);
    }
    return text;
}

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Counts from 0000-03-01 so that the leap day falls at the end of each year.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted by 399 to round down: year -1
    // becomes year 399 of era -1, and yearOfEra stays within 0 to 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0 for March,
    // 31 for April, 61 for May.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01. That date
    // has era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080: 584388 + 135080 - 719468 gives
    // day 0.
    return era * 146097 + dayOfEra - 719468;
}

bool isLeapYear(int32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t daysInMonth(int32_t year, int32_t month)
{
    static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// atoi of `count` characters from `start`.
int32_t numberAt(const std::string& text, std::size_t start, std::size_t count)
{
    // substr throws when start lies beyond the text, so the length has to be checked before. Text
    // without leading digits gives 0.
    return std::atoi(text.substr(start, count).c_str());
}

// Reads the fraction after the decimal point by place: ".5" is 500 ms, ".05" 50 ms; digits
// beyond the milliseconds are dropped.
int32_t fractionMs(const std::string& text, std::size_t start)
{
    int32_t milliseconds = 0;
    int32_t place = 100;
    // place runs 100, 10, 1 and then 0, which ends the loop: 0105 gives 10 ms and the 5 is not
    // read.
    for (std::size_t index = start; index < text.size() && place > 0; ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (!std::isdigit(byte)) {
            break;
        }
        milliseconds += (byte - '0') * place;
        place /= 10;
    }
    return milliseconds;
}

// A reader for the HTTP date format "%a, %d %b %Y %H:%M:%S %Z" in the C locale. Like a stream
// read with std::get_time, it stops at the first mismatch and keeps what it has read so far.
class HttpDateReader {
public:
    explicit HttpDateReader(std::string_view text) : mText(text) {}

    void read(std::tm& calendar)
    {
        static constexpr std::string_view kWeekdays[] = {"sunday", "monday", "tuesday", "wednesday",
                                                         "thursday", "friday", "saturday"};
        static constexpr std::string_view kMonths[] = {"january", "february", "march",
                                                       "april", "may", "june",
                                                       "july", "august", "september",
                                                       "october", "november", "december"};
        // Each field is stored before the next step is tried, so a date that ends after the year
        // leaves the time fields as the caller set them.
        int value = 0;
        if (!name(kWeekdays, value)) {
            return;
        }
        calendar.tm_wday = value;
        if (!literal(',') || !space() || !number(1, 31, 2, value)) {
            return;
        }
        calendar.tm_mday = value;
        if (!space() || !name(kMonths, value)) {
            return;
        }
        calendar.tm_mon = value;
        if (!space() || !number(0, 9999, 4, value)) {
            return;
        }
        calendar.tm_year = value - 1900;
        if (!space() || !number(0, 23, 2, value)) {
            return;
        }
        calendar.tm_hour = value;
        if (!literal(':') || !number(0, 59, 2, value)) {
            return;
        }
        calendar.tm_min = value;
        if (!literal(':') || !number(0, 60, 2, value)) {
            return;
        }
        calendar.tm_sec = value;
        // The zone name is read past but not interpreted: HTTP dates are always GMT.
    }

private:
    // Accepts no white space at all as well; it returns true just to fit into the chains of
    // conditions.
    bool space()
    {
        while (mPosition < mText.size() && std::isspace(static_cast<unsigned char>(mText[mPosition]))) {
            ++mPosition;
        }
        return true;
    }

    bool literal(char expected)
    {
        if (mPosition >= mText.size() || mText[mPosition] != expected) {
            return false;
        }
        ++mPosition;
        return true;
    }

    // maxDigits also keeps parsed from overflowing. Fewer digits are accepted; no digit or a value
    // out of range fails and leaves value untouched.
    bool number(int minimum, int maximum, std::size_t maxDigits, int& value)
    {
        std::size_t digits = 0;
        int parsed = 0;
        while (digits < maxDigits && mPosition < mText.size() &&
               std::isdigit(static_cast<unsigned char>(mText[mPosition]))) {
            parsed = parsed * 10 + (mText[mPosition] - '0');
            ++mPosition;
            ++digits;
        }
        if (digits == 0 || parsed < minimum || parsed > maximum) {
            return false;
        }
        value = parsed;
        return true;
    }

    // A full or a three-letter English name, in any letter case.
    template <std::size_t N>
    bool name(const std::string_view (&names)[N], int& value)
    {
        const std::string rest = StringUtils::toLower(mText.substr(mPosition));
        for (std::size_t index = 0; index < N; ++index) {
            const std::string_view full = names[index];
            // The full name has to be tried first: taking only the first three letters of Sunday
            // would leave "day" where the comma is expected.
            for (const std::size_t length : {full.size(), std::size_t{3}}) {
                if (rest.compare(0, length, full.substr(0, length)) == 0) {
                    mPosition += length;
                    value = static_cast<int>(index);
                    return true;
                }
            }
        }
        return false;
    }

    std::string_view mText;
    std::size_t mPosition = 0;
};

} // namespace

// constinit guarantees that the slots are filled before dynamic initialisation starts, so
// initialisers of other globals can already use them.
constinit overrideable<int64_t()> systemTimeSource{&defaultSystemTime};
constinit overrideable<int64_t()> awakeTimeSource{&defaultAwakeTime};
constinit overrideable<steady_time_point()> steadyTimeSource{&defaultSteadyTime};
constinit overrideable<strftime_signature> strftimeFunction{&defaultStrftime};

int64_t getSystemTimeMs()
{
    return callOrZero(systemTimeSource);
}

int64_t getUnbiasedTimeMs()
{
    return callOrZero(awakeTimeSource);
}

steady_time_point steadyNow()
{
    return steadyTimeSource();
}

int64_t getSteadyTimeMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(steadyNow().time_since_epoch()).count();
}

int64_t getSystemClockMs()
{
    return defaultSystemTime();
}

int64_t getJitteredTimeMs(int32_t delayMs)
{
    if (delayMs < 2) {
        return getSystemTimeMs();
    }
    // A delay of 1000 ms gives a spread of 250. Delays of 2 to 11 ms get 2, so the upper bound
    // does not fall below the lower bound of 1.
    const int32_t spread = std::max(2, delayMs / 4);
    return getSystemTimeMs() + delayMs + Generator::randomInt(1, spread, true);
}

std::tm toLocalTm(int64_t seconds)
{
    std::tm calendar{};
    if (!localCalendar(seconds, calendar)) {
        calendar = std::tm{};
    }
    return calendar;
}

std::string toUtcTimestamp(int64_t ms)
{
    std::tm calendar{};
    if (!utcCalendar(ms / 1000, calendar)) {
        return {};
    }
    return timestampText(calendar, ms % 1000, false);
}

std::string toLocalTimestamp(int64_t ms)
{
    std::tm calendar{};
    if (!localCalendar(ms / 1000, calendar)) {
        return {};
    }
    return timestampText(calendar, ms % 1000, true);
}

std::string nowUtcTimestamp()
{
    return toUtcTimestamp(getSystemTimeMs());
}

std::string nowLocalTimestamp()
{
    return toLocalTimestamp(getSystemTimeMs());
}

std::string formatLocalTime(const std::string& format, int64_t ms)
{
    std::tm calendar{};
    if (!localCalendar(ms / 1000, calendar)) {
        return {};
    }
    // The text may be seven characters longer than the format, and the eighth extra byte takes the
    // terminating zero: %Y-%m-%d gets 16 bytes and needs 11. Longer text makes strftime return 0,
    // and the result is empty.
    std::string buffer(format.size() + 8, '\0');
    const std::size_t written = strftimeFunction(buffer.data(), buffer.size(), format.c_str(), &calendar);
    if (written == 0) {
        return {};
    }
    buffer.resize(written);
    return buffer;
}

std::string getUtcOffset()
{
    const std::tm calendar = toLocalTm(getSystemTimeMs() / 1000);
    char buffer[16] = {};
    if (strftimeFunction(buffer, sizeof(buffer), "%z", &calendar) == 0) {
        return "ERROR";
    }
    return buffer;
}

std::string getUtcOffsetText()
{
    return "UTC " + getUtcOffset() + "(hhmm)";
}

int64_t toEpochMs(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second, int32_t millisecond)
{
    const int64_t days = daysFromCivil(year, month, day);
    // Unsigned arithmetic: absurd inputs wrap instead of overflowing.
    uint64_t total = static_cast<uint64_t>(days) * 24 + static_cast<uint64_t>(int64_t{hour});
    // Each step moves to the next smaller unit: 1970-01-02 03:04:05.006 passes through 27 hours,
    // 1624 minutes and 97445 seconds to 97445006 ms.
    total = total * 60 + static_cast<uint64_t>(int64_t{minute});
    total = total * 60 + static_cast<uint64_t>(int64_t{second});
    total = total * 1000 + static_cast<uint64_t>(int64_t{millisecond});
    return static_cast<int64_t>(total);
}

std::string parseRfc1123Date(const std::string& text)
{
    std::tm calendar{};
    // Fields the reader does not reach stay 0. Unreadable text therefore means year 1900, month 1,
    // day 0, which lies before 1970 and comes out as -1.
    HttpDateReader(text).read(calendar);
    const int64_t ms = toEpochMs(calendar.tm_year + 1900, calendar.tm_mon + 1, calendar.tm_mday,
                                 calendar.tm_hour, calendar.tm_min, calendar.tm_sec, 0);
    return ms < 0 ? "-1" : std::to_string(ms);
}

int64_t parseIso8601Ms(const std::string& text)
{
    const std::size_t separator = text.find('T');
    if (separator == std::string::npos) {
        int64_t value = 0;
        if (StringUtils::isNumber(text) && StringUtils::tryParseInt64(text, value)) {
            return value;
        }
        return -1;
    }
    // The shortest accepted form, 2024-05-06T12:00:00Z, has 20 characters. This check keeps the
    // fixed positions and the six-character suffix read below inside the text.
    if (separator != 10 || text.size() < 20) {
        return -1;
    }

    const int32_t year = numberAt(text, 0, 4);
    const int32_t month = numberAt(text, 5, 2);
    const int32_t day = numberAt(text, 8, 2);
    const int32_t hour = numberAt(text, 11, 2);
    const int32_t minute = numberAt(text, 14, 2);
    const int32_t second = numberAt(text, 17, 2);

    const std::size_t point = text.rfind('.');
    // The seconds end at index 18, so the point belongs at 19 and the fraction starts at 20;
    // fractionMs stops by itself at the Z or the sign.
    const int32_t milliseconds = point != std::string::npos && point >= 19 ? fractionMs(text, 20) : 0;

    int64_t offsetSeconds = 0;
    if (text.back() != 'Z') {
        // The suffix is sign, hours, colon, minutes. An offset without the colon, as
        // toLocalTimestamp prints it, puts a digit in front and is refused.
        const std::string offset = text.substr(text.size() - 6);
        if (offset[0] != '+' && offset[0] != '-') {
            return -1;
        }
        offsetSeconds = (int64_t{numberAt(offset, 1, 2)} * 60 + numberAt(offset, 4, 2)) * 60;
        if (offset[0] == '-') {
            offsetSeconds = -offsetSeconds;
        }
    }

    // The month must be tested before daysInMonth, which uses it as a table index without a check
    // of its own.
    if (month < 1 || month > 12 || year < -2113 || year > 6052 || day < 1 ||
        day > daysInMonth(year, month)) {
        return -1;
    }
    // UTC is local time minus the offset: 12:00 at +02:00 has offsetSeconds 7200 and becomes 10:00
    // UTC.
    return toEpochMs(year, month, day, hour, minute, second, milliseconds) - offsetSeconds * 1000;
}

} // namespace dovra::time

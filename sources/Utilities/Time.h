#pragma once

#include "Utilities/Overrideable.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Every clock reading of the programs goes through these functions, so wall-clock, awake and
// steady time are read the same way everywhere and tests can inject clocks through the slots.
namespace dovra::time {

using steady_time_point = std::chrono::steady_clock::time_point;
using strftime_signature = std::size_t(char*, std::size_t, const char*, const std::tm*);

// Wall-clock milliseconds since 1970-01-01 UTC (CLOCK_REALTIME).
extern overrideable<int64_t()> systemTimeSource;
// Milliseconds of time the machine was awake (CLOCK_MONOTONIC, which stands still during
// suspend); 0 when the clock cannot be read.
extern overrideable<int64_t()> awakeTimeSource;
extern overrideable<steady_time_point()> steadyTimeSource;
extern overrideable<strftime_signature> strftimeFunction;

// Through the slots; 0 when the slot throws.
int64_t getSystemTimeMs();
int64_t getUnbiasedTimeMs();

steady_time_point steadyNow();
// steadyNow() in whole milliseconds, truncated.
int64_t getSteadyTimeMs();
// The real wall clock, bypassing the slot.
int64_t getSystemClockMs();

// getSystemTimeMs() + delayMs + a random amount of at most delayMs / 4 either way, never 0.
// A delay below 2 ms gives the current time.
int64_t getJitteredTimeMs(int32_t delayMs);

// Local calendar time; all fields zero when the conversion fails.
std::tm toLocalTm(int64_t seconds);

// "2024-05-06T13:08:09.010Z". Empty when the millisecond part (ms % 1000) is negative or the
// time cannot be converted.
std::string toUtcTimestamp(int64_t ms);
// "2024-05-06T09:08:09.010+0200"; empty in the same cases.
std::string toLocalTimestamp(int64_t ms);
std::string nowUtcTimestamp();
std::string nowLocalTimestamp();

// `format` (strftime) applied to the local time of `ms`; empty when it cannot be formatted.
std::string formatLocalTime(const std::string& format, int64_t ms);

// The current local offset as "%z" ("+0100"), or "ERROR".
std::string getUtcOffset();
// "UTC " + getUtcOffset() + "(hhmm)".
std::string getUtcOffsetText();

// Proleptic Gregorian calendar, month 1-12; no range checks.
int64_t toEpochMs(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second, int32_t millisecond);

// An HTTP date ("Thu, 01 Jan 1970 00:00:10 GMT", taken as UTC) -> decimal milliseconds since
// 1970 as text, or "-1" when the text gives a time before 1970 (which is what unreadable text gives).
std::string parseRfc1123Date(const std::string& text);

// "2024-05-06T12:00:00.250+02:00" or "...Z" -> milliseconds since 1970; a text of digits only is
// taken as milliseconds already. -1 for anything else or an invalid date.
int64_t parseIso8601Ms(const std::string& text);

} // namespace dovra::time

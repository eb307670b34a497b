/*
 * Turns result codes into texts and sends log lines to two replaceable sinks, one for errors and
 * one for the general log. The formatting helpers build a line and pass it to CxLog, which adds
 * the prefix, records the system error when asked and calls the sinks. One mutex guards both sinks
 * and is held while they run, so lines from different threads do not overlap. A sink must
 * therefore not log through the kit or replace a sink itself, because it would lock the same mutex
 * again.
 */
#include "families/codec_kit/cx_codes.h"

#include "device/plugin_log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace codec_kit {

namespace {

// The position is the code, so texts must stay in the order of CxCode. Some positions, such as 34,
// 39 and 48 to 63, have a text but no enumerator. A missing text at the end would leave a null
// pointer, from which CxCodeText must not build a string_view.
constexpr const char* kCodeTexts[kCxCodeCount] = {
    "OK",
    "Operation aborted by user",
    "System (OS) error",
    "Device not found",
    "Device not ready",
    "Insufficient memory",
    "Feature not implemented",
    "Invalid (null) pointer",
    "Invalid handle",
    "Invalid interface",
    "Invalid device type",
    "Invalid operation",
    "Invalid parameter",
    "Invalid configuration",
    "Invalid memory type",
    "Invalid memory access",
    "Invalid memory address",
    "Invalid (null) buffer",
    "Invalid (zero) buffer size",
    "Insufficient (too small) buffer size",
    "Invalid bit field",
    "Invalid bit field value",
    "Invalid length of USB string",
    "Invalid descriptor of USB string",
    "Device read error",
    "Device write error",
    "File open error",
    "File read error",
    "File write error",
    "File close error",
    "Invalid patch file",
    "Incompatible patch file (conflict with EEPROM size)",
    "Incompatible patch file (wrong device)",
    "Incompatible patch file (wrong FW version)",
    "Incompatible patch file (unsafe contents)",
    "Patch verification failed",
    "Memory is not patchable",
    "Serial number is not supported",
    "Serial number is not programmed",
    "Serial number is already programmed",
    "Serial number is too long",
    "Serial number is too short",
    "Serial number template is undefined",
    "Invalid serial number",
    "EEPROM not detected",
    "EEPROM size is unknown",
    "EEPROM storage area is not supported",
    "OTP already programmed",
    "CAPE: Firmware command returned with error",
    "CAPE: Invalid Firmware image file",
    "CAPE: Invalid Firmware upgrade type",
    "CAPE: SPI memory write failure",
    "CAPE: SPI memory invalidate failure",
    "CAPE: SPI memory validate failure",
    "CAPE: Corrupted file system",
    "CAPE: Invalid location in file system",
    "CAPE: Invalid size of file",
    "CAPE: Invalid index of file",
    "CAPE: Invalid name of file",
    "CAPE: file is already open",
    "CAPE: file not found",
    "CAPE: file system is full",
    "CAPE: file system table is full",
    "CAPE: Attempt to read/write beyond file",
};

// Includes the terminating zero; longer lines are cut. A helper's line is cut a second time once
// CxLog adds its prefix: with "CON:  " at most 193 of its characters remain.
constexpr size_t kLineSize = 200;

void toPluginLog(void*, const char* line)
{
    plugin_log("ZadudadOzezor: %s: %s\n", "CxLog", line);
}

std::mutex sinkMutex;
CxLogSink logSink = toPluginLog; // guarded by sinkMutex
void* logContext = nullptr;      // guarded by sinkMutex
CxLogSink errorSink = nullptr;   // guarded by sinkMutex
void* errorContext = nullptr;    // guarded by sinkMutex
std::atomic<int> lastError{0};

// The first flag that fits wins, so kCxLogConnect | kCxLogWarning gives "WARN: " and not "CON:  ".
const char* prefixOf(uint32_t flags)
{
    if (flags & kCxLogWarning) {
        return "WARN: ";
    }
    if (flags & kCxLogConnect) {
        return "CON:  ";
    }
    if (flags & kCxLogPatch) {
        return "S37:  ";
    }
    if (flags & kCxLogSfs) {
        return "SFS:  ";
    }
    if (flags & kCxLogIo) {
        return "IO:   ";
    }
    return "INFO: ";
}

} // namespace

std::string_view CxCodeText(uint32_t code)
{
    return code < kCxCodeCount ? kCodeTexts[code] : "";
}

// Sink and context change together under the lock, so a line cannot reach one sink with the
// other's context. Once this returns, the previous sink is no longer running and its context can
// be released.
void CxSetLogSink(CxLogSink sink, void* context)
{
    std::lock_guard lock(sinkMutex);
    logSink = sink;
    logContext = context;
}

void CxUsePluginLog()
{
    CxSetLogSink(toPluginLog, nullptr);
}

void CxSetErrorSink(CxLogSink sink, void* context)
{
    std::lock_guard lock(sinkMutex);
    errorSink = sink;
    errorContext = context;
}

// The value is atomic, so reading it does not wait for a sink that is still running.
int CxLastError()
{
    return lastError.load();
}

void CxLog(uint32_t flags, const char* text)
{
    // Read before anything else, since formatting or locking could change errno.
    const int systemError = errno;
    const char* prefix = prefixOf(flags);
    char line[kLineSize] = {};
    bool made = false;
    std::lock_guard lock(sinkMutex);
    if (flags & kCxLogError) {
        // kCxLogKeepError counts only together with kCxLogError; alone it leaves the last error as
        // it was.
        if (flags & kCxLogKeepError) {
            lastError = systemError;
        }
        std::snprintf(line, sizeof line, "%sERROR(%08lX): %s", prefix, static_cast<unsigned long>(systemError),
                      text ? text : "");
        made = true;
        if (errorSink) {
            errorSink(errorContext, line);
        }
    }
    // The mask 0xE7 leaves out 0x08 and 0x10, so a line flagged only kCxLogIo or kCxLogInfoLevel
    // is dropped. An error line passes as well and reaches both sinks with the same text.
    if ((flags & kCxLogMask) != 0) {
        if (!made) {
            std::snprintf(line, sizeof line, "%s%s", prefix, text ? text : "");
        }
        if (logSink) {
            logSink(logContext, line);
        }
    }
}

// A null second text is written as empty, but the first one must not be null.
void CxLogText(uint32_t flags, const char* text, const char* more)
{
    char line[kLineSize];
    std::snprintf(line, sizeof line, "%s: %s", text, more ? more : "");
    CxLog(flags, line);
}

// Writes the value in hexadecimal and decimal: 31 under the text "AutoConfigure" gives
// "AutoConfigure: 0x1F (31)".
void CxLogNumber(uint32_t flags, const char* text, long value)
{
    char line[kLineSize];
    std::snprintf(line, sizeof line, "%s: 0x%lX (%ld)", text, static_cast<unsigned long>(value), value);
    CxLog(flags, line);
}

void CxLogNumbers(uint32_t flags, const char* text, long first, long second)
{
    char line[kLineSize];
    std::snprintf(line, sizeof line, "%s: 0x%lX (%ld) -> 0x%lX (%ld)", text, static_cast<unsigned long>(first), first,
                  static_cast<unsigned long>(second), second);
    CxLog(flags, line);
}

// The first number appears in hexadecimal only: 16, 1 and 2 give "0x10 [0x1 (1) => 0x2 (2)]" after
// the text.
void CxLogNumbers3(uint32_t flags, const char* text, long first, long second, long third)
{
    char line[kLineSize];
    std::snprintf(line, sizeof line, "%s: 0x%lX [0x%lX (%ld) => 0x%lX (%ld)]", text, static_cast<unsigned long>(first),
                  static_cast<unsigned long>(second), second, static_cast<unsigned long>(third), third);
    CxLog(flags, line);
}

} // namespace codec_kit

#pragma once

// Result codes and the log facility of the codec-chip kit. Every kit operation answers one of these
// unsigned codes (0 success) and never throws.

#include <cstdint>
#include <string_view>

namespace codec_kit {

enum CxCode : uint32_t {
    kCxOk = 0,
    kCxAborted = 1,
    kCxSystemError = 2,
    kCxDeviceNotFound = 3,
    kCxDeviceNotReady = 4,
    kCxInsufficientMemory = 5,
    kCxNotImplemented = 6,
    kCxNullPointer = 7,
    kCxInvalidHandle = 8,
    kCxInvalidInterface = 9,
    kCxInvalidDeviceType = 10,
    kCxInvalidOperation = 11,
    kCxInvalidParameter = 12,
    kCxInvalidConfiguration = 13,
    kCxInvalidMemoryType = 14,
    kCxInvalidMemoryAccess = 15,
    kCxInvalidMemoryAddress = 16,
    kCxNullBuffer = 17,
    kCxZeroBufferSize = 18,
    kCxBufferTooSmall = 19,
    kCxInvalidBitField = 20,
    kCxInvalidBitFieldValue = 21,
    kCxInvalidUsbStringLength = 22,
    kCxInvalidUsbStringDescriptor = 23,
    kCxReadError = 24,
    kCxWriteError = 25,
    kCxFileOpenError = 26,
    kCxFileReadError = 27,
    kCxFileWriteError = 28,
    kCxFileCloseError = 29,
    kCxInvalidPatchFile = 30,
    kCxPatchEepromSize = 31,
    kCxPatchWrongDevice = 32,
    kCxPatchWrongFirmware = 33,
    kCxPatchVerifyFailed = 35,
    kCxMemoryNotPatchable = 36,
    kCxSerialNotSupported = 37,
    kCxSerialNotProgrammed = 38,
    kCxSerialTooLong = 40,
    kCxSerialTooShort = 41,
    kCxSerialTemplateUndefined = 42,
    kCxInvalidSerial = 43,
    kCxEepromNotDetected = 44,
    kCxEepromSizeUnknown = 45,
    kCxEepromStorageNotSupported = 46,
    kCxOtpAlreadyProgrammed = 47,
};

inline constexpr uint32_t kCxCodeCount = 64;

// The kit's text of a code; "" for a code outside the table.
std::string_view CxCodeText(uint32_t code);

// Log flags: the first argument of every kit log call.
enum CxLogFlag : uint32_t {
    kCxLogError = 0x01,        // append the system error (errno)
    kCxLogKeepError = 0x02,    // remember that error as the kit's last error
    kCxLogConnect = 0x04,      // "CON:  "
    kCxLogIo = 0x08,           // "IO:   "
    kCxLogInfoLevel = 0x10,
    kCxLogPatch = 0x20,        // "S37:  "
    kCxLogSfs = 0x40,          // "SFS:  "
    kCxLogWarning = 0x80,      // "WARN: "
};

inline constexpr uint32_t kCxLogMask = 0xE7;

// Kit log lines go to the plug-in log. The sinks of the error and log lines can be replaced (tests
// read them); a null sink drops that kind of line.
using CxLogSink = void (*)(void* context, const char* line);
void CxSetLogSink(CxLogSink sink, void* context);
// Sends log lines to the plug-in log again.
void CxUsePluginLog();
void CxSetErrorSink(CxLogSink sink, void* context);
int CxLastError();

void CxLog(uint32_t flags, const char* text);
void CxLogText(uint32_t flags, const char* text, const char* more);
void CxLogNumber(uint32_t flags, const char* text, long value);
void CxLogNumbers(uint32_t flags, const char* text, long first, long second);
void CxLogNumbers3(uint32_t flags, const char* text, long first, long second, long third);

} // namespace codec_kit

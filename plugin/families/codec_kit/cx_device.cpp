/*
 * Drives one codec device through its HID interfaces: it keeps the opened handles in mRecords,
 * moves reports over them, and turns versions and HID strings into text. InitFromChipTable or
 * AddInterface must fill the records first, because writes, the device mutex, the string queries
 * and the reader thread all start from the record at position 0. The constructor copies the
 * process-wide default timing into mTiming, which then bounds retries, read waits and the mutex
 * wait. The reader thread has a handle of its own, and the destructor ends it before closing the
 * records.
 */
#include "families/codec_kit/cx_audio_hid_device.h"
#include "platform/kept.h"

#include "device/hid_access.h"
#include "device/plugin_threads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <system_error>

namespace codec_kit {

namespace hid = headset_plugin::hid;

namespace {

// Both accessors copy the whole struct under this lock, so a device constructed while
// CxSetDefaultTiming runs gets the old or the new timing, not a mixture.
std::mutex defaultTimingMutex;
platform::kept<CxTiming> defaultTimingKept;
CxTiming& defaultTiming = *defaultTimingKept; // guarded by defaultTimingMutex

// Decides how WriteOutputReport goes on: Timeout issues the report again without the retry delay,
// Retryable waits mTiming.writeRetryDelay first, and Fatal ends the write at once.
enum class WriteFailure { Timeout, Retryable, Fatal };

// hidraw says why a write failed only in its error text. A report the device did not take in time
// (or that an earlier stuck write still blocks) is issued again; a transfer error is retried after
// the retry delay, as the device may not repeat it; anything else (gone, cancelled) is final.
WriteFailure classifyWriteFailure(const std::string& text)
{
    // Compares the whole text, so a match needs hid_error to return exactly the system's message
    // for that errno; a prefix or other wording falls through to Fatal.
    auto is = [&](int error) { return text == std::system_category().message(error); };
    if (is(ETIMEDOUT) || is(EBUSY) || text == "write timed out") {
        return WriteFailure::Timeout;
    }
    if (is(EIO) || is(EPROTO)) {
        return WriteFailure::Retryable;
    }
    return WriteFailure::Fatal;
}

} // namespace

// Affects only devices constructed afterwards, since each one keeps its own copy in mTiming.
void CxSetDefaultTiming(const CxTiming& timing)
{
    std::lock_guard lock(defaultTimingMutex);
    defaultTiming = timing;
}

CxTiming CxDefaultTiming()
{
    std::lock_guard lock(defaultTimingMutex);
    return defaultTiming;
}

CxAudioHidDevice::CxAudioHidDevice()
    : mTiming(CxDefaultTiming())
{
    mParameters.fill(0);
}

CxAudioHidDevice::~CxAudioHidDevice()
{
    // The thread uses this object's handler, so it has to end before the members go away.
    StopReaderThread();
    for (auto& record : mRecords) {
        closeRecord(record);
    }
    mRecordCount = 0;
}

// The pointers are cleared after closing, so no closed handle stays behind in the record.
void CxAudioHidDevice::closeRecord(CxInterfaceRecord& record)
{
    // The same handle never sits in two fields, but a record may lack any of them.
    hid::hid_close(record.read);
    hid::hid_close(record.write);
    hid::hid_close(record.query);
    record.read = record.write = record.query = nullptr;
    record.mutex.reset();
}

// Zero and negative durations return without calling mTiming.sleep. If that function is set, it
// replaces the real wait.
void CxAudioHidDevice::pause(std::chrono::milliseconds duration) const
{
    if (duration.count() <= 0) {
        return;
    }
    if (mTiming.sleep) {
        mTiming.sleep(duration);
    } else {
        std::this_thread::sleep_for(duration);
    }
}

// A match, in any letter case, hands out this same object with one more reference, which the
// caller gives back through Release. A miss returns null and leaves the count alone.
CxAudioHidDevice* CxAudioHidDevice::GetInterface(const std::string& name)
{
    if (strcasecmp(name.c_str(), "ICxAudioHidDev") != 0) {
        return nullptr;
    }
    AddRef();
    return this;
}

int CxAudioHidDevice::AddRef()
{
    return ++mRefCount;
}

// Uses a compare-and-swap loop instead of a plain decrement, so racing calls cannot push the count
// below zero; a failed exchange reloads count and tries again. After success count still holds the
// value before the decrement: 3 returns 2, while 1 means this call took the last reference and
// deletes the object, which must therefore have been created with new.
int CxAudioHidDevice::Release()
{
    int count = mRefCount.load();
    while (count > 0 && !mRefCount.compare_exchange_weak(count, count - 1)) {
    }
    if (count <= 0) {
        return 0;
    }
    if (count == 1) {
        delete this;
        return 0;
    }
    return count - 1;
}

uint32_t CxAudioHidDevice::GetDeviceInfo(CxInterfaceRecord* out) const
{
    return GetInterfaceInfo(0, out);
}

// The copy carries the record's raw handle pointers. The handles still belong to this object, so
// the receiver must not close them or use them after the device is gone.
uint32_t CxAudioHidDevice::GetInterfaceInfo(int index, CxInterfaceRecord* out) const
{
    if (index < 0 || index >= mRecordCount) {
        return kCxInvalidOperation;
    }
    if (out == nullptr) {
        return kCxNullPointer;
    }
    *out = mRecords[static_cast<size_t>(index)];
    return kCxOk;
}

// Takes over the handles in either outcome: with a full table they are closed here, otherwise the
// destructor closes them.
uint32_t CxAudioHidDevice::AddInterface(CxInterfaceRecord record)
{
    if (mRecordCount >= static_cast<int>(mRecords.size())) {
        closeRecord(record);
        return kCxInsufficientMemory;
    }
    // The consumer-control interface is the chip's main one and takes position 0. Once a
    // consumer-control interface (the chip's own, with the device mutex) holds it, a further one of
    // the device does not push it aside: every transfer goes through position 0.
    auto isMain = [](const CxInterfaceRecord& r) { return r.usagePage == 0x000C && r.usage == 0x0001; };
    if (isMain(record) && (mRecordCount == 0 || !isMain(mRecords[0]))) {
        // Shifts from the back so that no record is overwritten before it has moved. With A and B
        // stored and the main interface arriving third, B goes to 2, A to 1 and the new record to
        // 0.
        for (int i = mRecordCount; i > 0; --i) {
            mRecords[static_cast<size_t>(i)] = std::move(mRecords[static_cast<size_t>(i - 1)]);
        }
        mRecords[0] = std::move(record);
    } else {
        mRecords[static_cast<size_t>(mRecordCount)] = std::move(record);
    }
    ++mRecordCount;
    return kCxOk;
}

uint32_t CxAudioHidDevice::GetEepromHeader(uint8_t* out, size_t size) const
{
    if (out == nullptr) {
        return kCxNullBuffer;
    }
    // Serves the bytes cached by AutoConfigure without asking the device. A smaller size gets the
    // first part, and a larger buffer keeps its old contents past the header's end.
    std::memcpy(out, mEepromHeader.data(), std::min(size, mEepromHeader.size()));
    return kCxOk;
}

std::string CxAudioHidDevice::GetDevicePath() const
{
    return mRecords[0].devicePath;
}

uint32_t CxAudioHidDevice::DeviceReset()
{
    return kCxNotImplemented;
}

// Both callback setters share one mProgressUser, so the last one called with a non-null callback
// decides its value. Null removes the callback but leaves that pointer. Only the previous callback
// is returned, so a caller that wants to restore it must remember its user pointer too.
CxPatchProgress CxAudioHidDevice::SetPatchProgressCallback(CxPatchProgress callback, void* user)
{
    CxPatchProgress previous = mPatchProgress;
    mPatchProgress = callback;
    if (callback != nullptr) {
        mProgressUser = user;
    }
    return previous;
}

CxMemoryProgress CxAudioHidDevice::SetMemoryProgressCallback(CxMemoryProgress callback, void* user)
{
    CxMemoryProgress previous = mMemoryProgress;
    mMemoryProgress = callback;
    if (callback != nullptr) {
        mProgressUser = user;
    }
    return previous;
}

uint32_t CxAudioHidDevice::EepromPrepareForPatch()
{
    return kCxOk;
}

uint32_t CxAudioHidDevice::EepromPatch(uint32_t, const std::filesystem::path&, CxTransferStats*)
{
    return kCxNotImplemented;
}

uint32_t CxAudioHidDevice::FlashPatch(uint32_t, const std::filesystem::path&, CxTransferStats*)
{
    return kCxNotImplemented;
}

uint32_t CxAudioHidDevice::DeviceDisableAudio()
{
    return kCxNotImplemented;
}

int CxAudioHidDevice::IsSecondaryDevicePresent()
{
    return 0;
}

int CxAudioHidDevice::IsDeviceReady()
{
    return 1;
}

uint32_t CxAudioHidDevice::DeviceVendorCommand(int)
{
    return kCxInvalidOperation;
}

// Returns the replaced value, or -1 for an index out of range. A parameter may itself hold -1, as
// absent addresses do, so the result alone does not prove a refusal.
int CxAudioHidDevice::SetParameter(int index, int value)
{
    if (index < 0 || index >= kCxParameterCount) {
        return -1;
    }
    int previous = mParameters[static_cast<size_t>(index)];
    mParameters[static_cast<size_t>(index)] = value;
    return previous;
}

// Replaces the whole parameter table, so earlier SetParameter changes are lost. The memory map
// changes only if the chip's descriptor brings one.
void CxAudioHidDevice::InitFromChipTable(int type, int recordFlags, CxInterfaceRecord record)
{
    record.chipType = type;
    record.recordFlags = recordFlags;
    AddInterface(std::move(record));
    mChipType = type;
    mChip = CxChipDescriptorOf(type);
    if (mChip.memoryMap != nullptr) {
        mMemoryMap = *mChip.memoryMap;
    }
    mParameters = CxChipParameters(type);
}

// ---------------------------------------------------------------------------------------------
// Report transport
// ---------------------------------------------------------------------------------------------

uint32_t CxAudioHidDevice::WriteOutputReport(const uint8_t* bytes, size_t length, size_t* written,
                                             std::chrono::milliseconds delay)
{
    CxHidHandle* handle = mRecords[0].write;
    if (handle == nullptr) {
        return kCxWriteError;
    }
    // Time-outs and transfer errors both count against the write attempts, so a device that never
    // takes the report ends the write instead of holding the caller for ever.
    int attempts = 0;
    for (;;) {
        int result = hid::hid_write(handle, bytes, length);
        // Follows each attempt, successful or not, and comes on top of the retry delay below.
        pause(delay);
        if (result >= 0) {
            if (written != nullptr) {
                *written = static_cast<size_t>(result);
            }
            return kCxOk;
        }
        const WriteFailure failure = classifyWriteFailure(hid::hid_error(handle).value_or(""));
        if (failure == WriteFailure::Fatal) {
            CxLog(kCxLogIo | kCxLogError, "WriteFile");
            return kCxWriteError;
        }
        ++attempts;
        // With writeAttempts at 3, the first two failures issue the report again and the third
        // returns kCxWriteError.
        if (attempts >= mTiming.writeAttempts) {
            CxLogNumber(kCxLogIo | kCxLogError, failure == WriteFailure::Timeout ? "WriteFile (time-out)"
                                                                                 : "GetOverlappedResult::WriteFile",
                        attempts);
            return kCxWriteError;
        }
        if (failure == WriteFailure::Retryable) {
            CxLogNumber(kCxLogIo, "GetOverlappedResult::RetryWrite", attempts);
            pause(mTiming.writeRetryDelay);
        } else {
            CxLogNumber(kCxLogIo, "WriteFile (time-out, issued again)", attempts);
        }
    }
}

uint32_t CxAudioHidDevice::ReadInputReport(int recordIndex, uint8_t reportId, uint8_t* buffer, size_t length,
                                           size_t* read)
{
    if (recordIndex < 0 || recordIndex > 3 || mRecords[static_cast<size_t>(recordIndex)].read == nullptr ||
        buffer == nullptr || length == 0) {
        return kCxReadError;
    }
    CxHidHandle* handle = mRecords[static_cast<size_t>(recordIndex)].read;
    int attempts = 0;
    for (;;) {
        // The time-out covers one wait, not the whole call: a device that keeps sending other
        // reports can hold the caller for several periods until the attempt limit ends it.
        int count = hid::hid_read_timeout(handle, buffer, length, static_cast<int>(mTiming.readTimeout.count()));
        if (count == 0) {
            CxLog(kCxLogIo | kCxLogWarning, "ReadInputReport: time-out");
            return kCxReadError;
        }
        if (count < 0) {
            CxLog(kCxLogIo | kCxLogError, "GetOverlappedResult::ReadFile");
            return kCxReadError;
        }
        ++attempts;
        // Counts before the ID is compared, so reports that are then dropped are included.
        mReportsRead[buffer[0]].fetch_add(1);
        if (buffer[0] == reportId) {
            if (read != nullptr) {
                *read = static_cast<size_t>(count);
            }
            return kCxOk;
        }
        // With readAttempts at 5, five unexpected reports are skipped and the sixth ends the call.
        // The buffer then still holds that last report, so its contents mean nothing after an
        // error.
        if (attempts > mTiming.readAttempts) {
            CxLogNumber(kCxLogIo, "ReadInputReport: Exceeded allowed read attempts", attempts);
            return kCxReadError;
        }
        CxLogNumber(kCxLogIo, "ReadInputReport: Got unexpected report", buffer[0]);
    }
}

uint32_t CxAudioHidDevice::ReadInputReportMain(uint8_t reportId, uint8_t* buffer, size_t length, size_t* read)
{
    return ReadInputReport(0, reportId, buffer, length, read);
}

uint32_t CxAudioHidDevice::GetInputReport(CxHidHandle* handle, uint8_t* buffer, size_t length)
{
    if (handle == nullptr || buffer == nullptr || length == 0) {
        return kCxInvalidOperation;
    }
    if (hid::hid_get_input_report(handle, buffer, length) < 0) {
        CxLog(kCxLogIo | kCxLogError, "HidD_GetInputReport");
        return kCxReadError;
    }
    return kCxOk;
}

// Fails when position 0 has no mutex, whereas ReleaseDeviceMutex accepts that case.
uint32_t CxAudioHidDevice::AcquireDeviceMutex()
{
    auto& mutex = mRecords[0].mutex;
    if (!mutex) {
        return kCxSystemError;
    }
    // Against the system clock: libstdc++ waits for a steady-clock deadline with
    // pthread_mutex_clocklock, which ThreadSanitizer does not see, so every later unlock would look
    // like one of an unlocked mutex. A clock step can only stretch or shorten this bounded wait.
    if (!mutex->try_lock_until(std::chrono::system_clock::now() + mTiming.mutexWait)) {
        CxLog(kCxLogIo | kCxLogError, "WaitForSingleObject(MUTEX, WAIT_TIMEOUT)");
        return kCxSystemError;
    }
    return kCxOk;
}

// Call it only after an AcquireDeviceMutex that returned kCxOk. Both look up position 0 afresh, so
// the record there must not change in between, or another mutex would be unlocked.
uint32_t CxAudioHidDevice::ReleaseDeviceMutex()
{
    auto& mutex = mRecords[0].mutex;
    if (!mutex) {
        return kCxOk;
    }
    mutex->unlock();
    return kCxOk;
}

// Passes reports with ID 1 to handler on a separate thread. A running thread is stopped first, so
// a second call replaces the handler.
uint32_t CxAudioHidDevice::StartReaderThread(CxReportHandler handler)
{
    if (mReader.joinable()) {
        StopReaderThread();
    }
    const auto& main = mRecords[0];
    if (main.read == nullptr) {
        return kCxOk; // nothing to read: the thread would end at once
    }
    // Opens the main interface once more for the thread alone, so that StopReaderThread can cancel
    // and close this handle while the record's own stays usable.
    mReaderHandle = hid::hid_open_path(main.devicePath, main.usagePage, main.usage);
    if (mReaderHandle == nullptr) {
        return kCxSystemError;
    }
    // Must be set before the thread starts, because the loop reads it without a lock.
    mReaderHandler = std::move(handler);
    try {
        mReader = headset_plugin::start_plugin_thread([this, handle = mReaderHandle] {
            uint8_t report[kCxReportBufferSize];
            for (;;) {
                int count = hid::hid_read(handle, report, sizeof report);
                if (count < 0) {
                    return; // cancelled by StopReaderThread, or the device is gone
                }
                // Skips empty reads and other IDs. The handler gets the ID and the bytes behind
                // it, so a 5-byte report yields 4 data bytes.
                if (count > 0 && report[0] == 1 && mReaderHandler) {
                    mReaderHandler(report[0], report + 1, static_cast<size_t>(count - 1));
                }
            }
        });
    } catch (const std::system_error&) {
        // No thread came into being, so the handle has to be closed here.
        hid::hid_close(mReaderHandle);
        mReaderHandle = nullptr;
        return kCxSystemError;
    }
    return kCxOk;
}

// The order matters: the cancel makes the blocking hid_read return, the join waits until the loop
// has let go of the handle and the handler, and only then are both given up. The handler must not
// call this, since its thread would join itself.
uint32_t CxAudioHidDevice::StopReaderThread()
{
    if (mReaderHandle != nullptr) {
        hid::hid_cancel_io(mReaderHandle);
    }
    if (mReader.joinable()) {
        mReader.join();
    }
    if (mReaderHandle != nullptr) {
        hid::hid_close(mReaderHandle);
        mReaderHandle = nullptr;
    }
    mReaderHandler = nullptr;
    return kCxOk;
}

uint32_t CxAudioHidDevice::IgnoreHwSerialNumber(int operation)
{
    // Windows keeps this in the registry's USB flags; Linux has no such setting, and nothing is
    // written anywhere.
    char text[128];
    std::snprintf(text, sizeof text, "IgnoreHWSerNum %04X%04X%04X (operation %d): nothing to do on this system",
                  mRecords[0].vendorId, mRecords[0].productId, mRecords[0].versionNumber, operation);
    CxLog(kCxLogConnect, text);
    return kCxOk;
}

// ---------------------------------------------------------------------------------------------
// HID strings and text conversions
// ---------------------------------------------------------------------------------------------

uint32_t CxAudioHidDevice::ReadHidString(int which, int index, char* buffer, size_t size)
{
    // Indexed by which when a query fails, so which must stay within 0 to 3. The index argument
    // matters only for 3.
    static const char* const kNames[] = {"HidD_GetManufacturerString", "HidD_GetProductString",
                                         "HidD_GetSerialNumberString", "HidD_GetIndexedString"};
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (size == 0) {
        return kCxZeroBufferSize;
    }
    if (size < 2) {
        return kCxBufferTooSmall;
    }
    std::string text;
    CxHidHandle* handle = mRecords[0].query;
    int result = -1;
    switch (which) {
    case 0:
        result = hid::hid_get_manufacturer_string(handle, text);
        break;
    case 1:
        result = hid::hid_get_product_string(handle, text);
        break;
    case 2:
        result = hid::hid_get_serial_number_string(handle, text);
        break;
    default:
        result = hid::hid_get_indexed_string(handle, index, text);
        break;
    }
    if (result != 0) {
        CxLog(kCxLogIo | kCxLogError, kNames[which]);
        return kCxSystemError;
    }
    // A device without a serial answers its language id 0x0409 in place of the string.
    if (which == 2 && text == "\xD0\x89") {
        // The two bytes compared above are U+0409 in UTF-8. The caller gets an empty string and
        // kCxOk.
        text.clear();
    }
    std::memset(buffer, 0, size);
    // Takes at most 254 bytes, or size - 1 if that is less, so the zero fill leaves a terminator:
    // size 8 takes 7 bytes, size 1024 takes 254. Longer text is cut and still returns kCxOk.
    std::memcpy(buffer, text.data(), std::min(text.size(), std::min<size_t>(size - 1, 254)));
    return kCxOk;
}

uint32_t CxAudioHidDevice::GetManufacturerString(char* buffer, size_t size)
{
    return ReadHidString(0, 0, buffer, size);
}

uint32_t CxAudioHidDevice::GetProductString(char* buffer, size_t size)
{
    return ReadHidString(1, 0, buffer, size);
}

uint32_t CxAudioHidDevice::GetSerialNumberString(char* buffer, size_t size)
{
    return ReadHidString(2, 0, buffer, size);
}

uint32_t CxAudioHidDevice::GetIndexedString(int index, char* buffer, size_t size)
{
    return ReadHidString(3, index, buffer, size);
}

namespace {

// Common entry check of the converters; needed includes the NUL. Callers use the result as a
// condition, which relies on kCxOk being zero. Clearing the buffer here means that a later error
// before any formatting leaves an empty string.
uint32_t checkBuffer(char* buffer, size_t size, size_t needed)
{
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (size == 0) {
        return kCxZeroBufferSize;
    }
    if (size < needed) {
        return kCxBufferTooSmall;
    }
    std::memset(buffer, 0, size);
    return kCxOk;
}

} // namespace

uint32_t CxAudioHidDevice::ConvertFirmwareVersionToString(char* buffer, size_t size, const uint32_t* numbers,
                                                          bool hexadecimal)
{
    if (uint32_t code = checkBuffer(buffer, size, 28)) {
        return code;
    }
    if (numbers == nullptr) {
        return kCxNullPointer;
    }
    int made = std::snprintf(buffer, size, hexadecimal ? "%02X.%02X.%02X.%02X" : "%d.%d.%d.%d", numbers[0], numbers[1],
                             numbers[2], numbers[3]);
    // Numbers wider than a byte can outgrow the 28 bytes asked for above: four 8-digit hexadecimal
    // values take 35 characters plus the NUL.
    if (made < 0 || static_cast<size_t>(made) >= size) {
        CxLog(kCxLogError, "CxAudioHidDevice::ConvertFirmwareVersionToString(sprintf_s)");
        return kCxSystemError;
    }
    return kCxOk;
}

// Uses the low bytes of the first three numbers, so the text has eight characters and fits 9 bytes
// with its NUL: 1, 0x1A, 3 gives "01-1A-03".
uint32_t CxAudioHidDevice::ConvertPatchVersionToString(char* buffer, size_t size, const uint32_t* numbers)
{
    if (uint32_t code = checkBuffer(buffer, size, 9)) {
        return code;
    }
    if (numbers == nullptr) {
        return kCxNullPointer;
    }
    int made = std::snprintf(buffer, size, "%02X-%02X-%02X", numbers[0] & 0xFF, numbers[1] & 0xFF, numbers[2] & 0xFF);
    if (made < 0 || static_cast<size_t>(made) >= size) {
        CxLog(kCxLogError, "CxAudioHidDevice::ConvertPatchVersionToString(sprintf_s)");
        return kCxSystemError;
    }
    return kCxOk;
}

uint32_t CxAudioHidDevice::ConvertChipVersionToString(char* buffer, size_t size, uint8_t version)
{
    if (uint32_t code = checkBuffer(buffer, size, 3)) {
        return code;
    }
    // A byte prints as exactly two digits, so the three bytes checked above suffice.
    std::snprintf(buffer, size, "%02X", version);
    return kCxOk;
}

uint32_t CxAudioHidDevice::ConvertChipCodeToString(char* buffer, size_t size, uint32_t code, const char* suffix)
{
    const size_t needed = (suffix ? std::strlen(suffix) : 0) + 7;
    if (uint32_t result = checkBuffer(buffer, size, needed)) {
        return result;
    }
    // The format pads to five digits but does not cut: 123 gives "CX00123", and a six-digit code
    // makes the text longer. Text that does not fit is wiped below, so the caller never gets a
    // shortened name.
    int made = suffix ? std::snprintf(buffer, size, "CX%05u-%s", code, suffix) : std::snprintf(buffer, size, "CX%05u", code);
    if (made < 0 || static_cast<size_t>(made) >= size) {
        CxLog(kCxLogError, "CxAudioHidDevice::ConvertChipVersionToString(sprintf_s)");
        std::memset(buffer, 0, size);
        return kCxSystemError;
    }
    return kCxOk;
}

// An overlong source is cut without an error: "ABCDEF" into 4 bytes becomes "ABC". A null source
// leaves the destination empty, and context only labels the log entry.
uint32_t CxAudioHidDevice::DeviceCopyString(char* destination, size_t size, const char* source, const char* context)
{
    if (uint32_t code = checkBuffer(destination, size, 1)) {
        return code;
    }
    if (source == nullptr) {
        CxLogText(kCxLogError, "DeviceCopyString(strncpy_s)", context ? context : "");
        return kCxSystemError;
    }
    std::strncpy(destination, source, size - 1);
    destination[size - 1] = '\0';
    return kCxOk;
}

} // namespace codec_kit

#pragma once

// The device object of the codec-chip kit: what discovery found of the chip's HID interfaces, the
// chip's tables, the EEPROM facts AutoConfigure learns, and the report traffic of every older chip
// (command/reply reports that move memory), the EEPROM services, the version queries and S-record
// patches. Chip classes derive from it and override its virtual operations.
//
// Threads: the object runs on its caller's thread. Report traffic of one object is serialised by
// its device mutex, which every MemoryAccess takes for the whole transfer; WriteOutputReport and
// ReadInputReport do not take it. The optional reader thread is the object's only thread of its
// own; StopReaderThread (and destruction) ends it, after which its handler no longer runs.
// Reference counted: Release at zero deletes the object.

#include "families/codec_kit/cx_chip_tables.h"
#include "families/codec_kit/cx_codes.h"
#include "families/codec_kit/cx_srecord.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace headset_plugin::hid {
struct hid_device;
}

namespace codec_kit {

using CxHidHandle = headset_plugin::hid::hid_device;

// One opened HID interface. The record that a device object holds owns its three handles.
struct CxInterfaceRecord {
    int chipType = -1;
    int recordFlags = 0;
    std::string devicePath;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t featureReportLength = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    // link collection nodes, input button caps, input value caps, input data indices, output
    // button caps, output value caps, output data indices, feature button caps, feature value caps,
    // feature data indices (what the descriptor summary gives; the others stay 0)
    std::array<uint16_t, 10> capabilityCounts{};
    CxHidHandle* query = nullptr;
    CxHidHandle* write = nullptr;
    CxHidHandle* read = nullptr;
    // Shared by the first interface's record only: serialises this process's threads.
    std::shared_ptr<std::timed_mutex> mutex;
};

// Timing of report traffic. Defaults as the chips expect them; tests shorten them. On Linux a
// write waits at most the hidraw layer's own write time-out, which bounds writeTimeout.
struct CxTiming {
    int readAttempts = 1000;
    std::chrono::milliseconds readTimeout{100};
    std::chrono::milliseconds writeTimeout{100};
    int writeAttempts = 5;
    std::chrono::milliseconds writeRetryDelay{1};
    std::chrono::milliseconds mutexWait{5000};
    // Every pause of the kit (report delays, retry delays) goes through this.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Timing a newly made device object starts with (tests set it before discovery).
void CxSetDefaultTiming(const CxTiming& timing);
CxTiming CxDefaultTiming();

// Progress callbacks: a non-zero answer aborts the transfer with 1.
using CxMemoryProgress = int (*)(void* user, uint32_t bytesDone, const CxTransferStats* stats, uint32_t kind);
using CxPatchProgress = int (*)(void* user, uint32_t bytesHandled, const CxTransferStats* stats);

// Handler of the reader thread: report id, bytes after the id, their count.
using CxReportHandler = std::function<void(uint8_t reportId, const uint8_t* data, size_t count)>;

inline constexpr size_t kCxEepromHeaderSize = 26;
inline constexpr size_t kCxReportBufferSize = 62;

class CxAudioHidDevice {
public:
    CxAudioHidDevice();
    virtual ~CxAudioHidDevice();
    CxAudioHidDevice(const CxAudioHidDevice&) = delete;
    CxAudioHidDevice& operator=(const CxAudioHidDevice&) = delete;

    // Interface lookup and reference count -----------------------------------------------------
    virtual CxAudioHidDevice* GetInterface(const std::string& name);
    int AddRef();
    int Release();

    // Records ------------------------------------------------------------------------------------
    uint32_t GetDeviceInfo(CxInterfaceRecord* out) const;
    uint32_t GetInterfaceInfo(int index, CxInterfaceRecord* out) const;
    // Takes ownership of the record's handles, also when it is refused (they are closed then).
    uint32_t AddInterface(CxInterfaceRecord record);
    uint32_t GetEepromHeader(uint8_t* out, size_t size) const;
    std::string GetDevicePath() const;
    int InterfaceCount() const { return mRecordCount; }

    virtual uint32_t DeviceReset();
    CxPatchProgress SetPatchProgressCallback(CxPatchProgress callback, void* user);
    CxMemoryProgress SetMemoryProgressCallback(CxMemoryProgress callback, void* user);
    CxPatchProgress PatchProgress() const { return mPatchProgress; }
    CxMemoryProgress MemoryProgress() const { return mMemoryProgress; }
    void* ProgressUser() const { return mProgressUser; }

    // EEPROM (memory type 0) and its services ---------------------------------------------------
    virtual uint32_t EepromRead(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length, CxTransferStats* stats);
    virtual uint32_t EepromWrite(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t length,
                                 CxTransferStats* stats);
    int GetEepromSize() const { return mEepromSize; }
    virtual uint32_t EepromPrepareForPatch();
    uint32_t EepromReadWord(uint32_t address, uint16_t* value);
    uint32_t EepromReadUsbString(uint32_t address, char16_t* buffer, uint32_t size);
    uint32_t EepromReadString(uint32_t address, char* buffer, uint32_t size);
    uint32_t EepromReadUsbStringByPointer(uint32_t pointerAddress, char16_t* buffer, uint32_t size);
    uint32_t EepromWriteUsbString(uint32_t pointerAddress, uint32_t descriptorAddress, const char16_t* text);
    uint32_t EepromReadSerialNumber(char16_t* buffer, uint32_t size);
    virtual uint32_t EepromWriteSerialNumber(const char16_t* text, uint32_t sizeInBytes, const CxPatchAnalysis* layout);
    uint32_t EepromReadTestMark(uint8_t* buffer, uint32_t count);
    uint32_t EepromWriteTestMark(const uint8_t* bytes, uint32_t count);
    uint32_t EepromContentsOperation(int operation, const std::filesystem::path& file);
    int GetEepromStorageSize() const { return mEepromStorageSize; }
    int GetEepromStorageAddress() const { return mEepromStorageAddress; }
    uint32_t EepromStorageRead(uint32_t offset, uint32_t count, uint8_t* buffer, uint32_t length, CxTransferStats* stats);
    uint32_t EepromStorageWrite(uint32_t offset, uint32_t count, const uint8_t* buffer, uint32_t length,
                                CxTransferStats* stats);

    // Data memory (memory type 1) and bit fields -------------------------------------------------
    uint32_t DataMemoryRead(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length, CxTransferStats* stats);
    uint32_t DataMemoryWrite(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t length,
                             CxTransferStats* stats);
    uint32_t DataMemoryReadByte(uint32_t address, uint8_t* value);
    uint32_t DataMemoryWriteByte(uint32_t address, uint8_t value);
    uint32_t DataMemoryReadWord(uint32_t address, uint16_t* value);
    uint32_t DataMemoryWriteWord(uint32_t address, uint16_t value);
    uint32_t BitFieldOperation(int operation, uint32_t address, int width, int lowBit, int highBit, uint32_t* value);
    uint32_t ReadBitField(uint32_t address, int lowBit, int highBit, uint8_t* value);
    uint32_t WriteBitField(uint32_t address, int lowBit, int highBit, uint8_t value);
    uint32_t ReadBit(uint32_t address, int bit, uint8_t* value);
    uint32_t WriteBit(uint32_t address, int bit, uint8_t value);
    uint32_t SetBit(uint32_t address, int bit);
    uint32_t ClearBit(uint32_t address, int bit);

    // Memory access engine ----------------------------------------------------------------------
    uint32_t MemoryRead(int memoryType, int mode, uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length,
                        CxTransferStats* stats);
    uint32_t MemoryWrite(int memoryType, int mode, uint32_t address, uint32_t count, const uint8_t* buffer,
                         uint32_t length, CxTransferStats* stats);
    uint32_t MemoryFill(int memoryType, uint32_t address, uint32_t count, uint8_t value);
    // operation 0 reads into buffer, 1 writes from it (repeating a buffer shorter than count)
    uint32_t MemoryAccess(int operation, int memoryType, int mode, uint32_t address, uint32_t count, uint8_t* buffer,
                          uint32_t length, CxTransferStats* stats);
    virtual int IsMemoryWritable(int memoryType) const;

    // S-record patches ---------------------------------------------------------------------------
    // result: a CxTransferStats after program or verify, a CxPatchAnalysis in analysis mode; its
    // first u32 says how many bytes the caller has room for.
    uint32_t ApplyPatch(int memoryType, uint32_t options, const std::filesystem::path* file, const char* const* lines,
                        uint32_t lineCount, void* result);
    virtual uint32_t EepromPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats);
    virtual uint32_t FlashPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats);
    uint32_t ValidatePatchFile(const std::filesystem::path& file, CxPatchAnalysis* analysis);
    int IsPatchFileNewer(const std::filesystem::path& file);

    // HID strings (UTF-8 here) -------------------------------------------------------------------
    uint32_t GetManufacturerString(char* buffer, size_t size);
    virtual uint32_t GetProductString(char* buffer, size_t size);
    uint32_t GetSerialNumberString(char* buffer, size_t size);
    uint32_t GetIndexedString(int index, char* buffer, size_t size);

    // Versions and information -------------------------------------------------------------------
    virtual uint32_t DeviceGetFirmwareVersionStringEx(char* buffer, size_t size)
    {
        return DeviceGetFirmwareVersionString(buffer, size);
    }
    virtual uint32_t DeviceGetFirmwareVersionString(char* buffer, size_t size);
    virtual uint32_t DeviceGetPatchVersionString(char* buffer, size_t size);
    virtual uint32_t DeviceGetChipVersionString(char* buffer, size_t size);
    virtual uint32_t DeviceGetChipCodeString(char* buffer, size_t size);
    uint32_t DeviceGetInfoString(int source, char* buffer, size_t size);
    virtual uint32_t DeviceGetEepromInfoString(char* buffer, size_t size) { return DeviceGetInfoString(0, buffer, size); }
    virtual uint32_t DeviceGetFirmwareVersion(uint32_t* versions);
    virtual uint32_t DeviceGetPatchVersion(uint32_t* versions);
    virtual uint32_t DeviceGetChipVersion(uint8_t* version);
    virtual uint32_t DeviceGetChipCode(uint32_t* code);
    virtual uint32_t DeviceGetChipRevision(uint8_t* revision);
    virtual uint32_t DeviceDisableAudio();
    virtual int IsSecondaryDevicePresent();
    int IsResetSupported() const { return mResetSupported; }
    virtual int IsDeviceReady();
    int GetParameter(int index);
    int SetParameter(int index, int value);

    // Report transport ---------------------------------------------------------------------------
    uint32_t WriteOutputReport(const uint8_t* bytes, size_t length, size_t* written, std::chrono::milliseconds delay);
    uint32_t ReadInputReport(int recordIndex, uint8_t reportId, uint8_t* buffer, size_t length, size_t* read);
    uint32_t ReadInputReportMain(uint8_t reportId, uint8_t* buffer, size_t length, size_t* read);
    uint32_t GetInputReport(CxHidHandle* handle, uint8_t* buffer, size_t length);
    uint32_t StartReaderThread(CxReportHandler handler);
    uint32_t StopReaderThread();
    // flag 1 or another value; what it switches is the chip vendor's own.
    virtual uint32_t DeviceVendorCommand(int flag = 1);
    uint32_t IgnoreHwSerialNumber(int operation);

    // For chip classes ---------------------------------------------------------------------------
    void InitFromChipTable(int type, int recordFlags, CxInterfaceRecord record);
    uint32_t AcquireDeviceMutex();
    uint32_t ReleaseDeviceMutex();
    virtual uint32_t AutoConfigure();
    static int EepromSizeCode(int sizeInBytes);

    int ChipType() const { return mChipType; }
    const CxChipDescriptor& ChipDescriptor() const { return mChip; }
    CxMemoryDescriptor& MemoryDescriptor(int memoryType) { return mMemoryMap[memoryType]; }
    // Input reports of this id read through this connection's handles. Every reader open on the
    // node receives the same reports, so another reader can tell which of its reports were answers
    // to this connection's commands.
    uint64_t ReportsRead(uint8_t reportId) const { return mReportsRead[reportId].load(); }

    void SetTiming(const CxTiming& timing) { mTiming = timing; }
    const CxTiming& Timing() const { return mTiming; }

    // Text conversions -----------------------------------------------------------------------------
    static uint32_t ConvertFirmwareVersionToString(char* buffer, size_t size, const uint32_t* numbers, bool hexadecimal);
    static uint32_t ConvertPatchVersionToString(char* buffer, size_t size, const uint32_t* numbers);
    static uint32_t ConvertChipVersionToString(char* buffer, size_t size, uint8_t version);
    static uint32_t ConvertChipCodeToString(char* buffer, size_t size, uint32_t code, const char* suffix);
    static uint32_t DeviceCopyString(char* destination, size_t size, const char* source, const char* context);

protected:
    void pause(std::chrono::milliseconds duration) const;
    // A little-endian u16 of a memory type.
    uint32_t ReadWord(int memoryType, uint32_t address, uint16_t* value);
    uint32_t ActiveLayoutAddress(int kind);
    uint32_t ReadHidString(int which, int index, char* buffer, size_t size);
    uint32_t ProgramPatchPiece(int memoryType, uint32_t options, uint32_t address, const uint8_t* bytes, uint32_t length,
                               CxTransferStats& total);
    uint32_t CheckOtpGuard(uint32_t address, const uint8_t* bytes, uint32_t length);
    void closeRecord(CxInterfaceRecord& record);

    std::atomic<int> mRefCount{1};
    int mEepromSize = -1;
    int mEepromStorageSize = -1;
    int mEepromStorageAddress = -1;
    int mResetSupported = 0;
    std::array<CxInterfaceRecord, 4> mRecords;
    CxMemoryMap mMemoryMap{};
    CxChipDescriptor mChip{};
    std::array<uint8_t, kCxEepromHeaderSize> mEepromHeader{};
    uint8_t mEepromMagic = 0;
    uint8_t mEepromSizeCode = 0;
    CxTiming mTiming;
    std::array<std::atomic<uint64_t>, 256> mReportsRead{};
    CxPatchProgress mPatchProgress = nullptr;
    CxMemoryProgress mMemoryProgress = nullptr;
    void* mProgressUser = nullptr;
    std::array<int, kCxParameterCount> mParameters{};
    int mChipType = -1;
    int mRecordCount = 0;

    // The reader thread reads a handle of its own on record 0's node, so that stopping it cancels
    // only that handle and ReadInputReport keeps working.
    std::thread mReader;
    CxHidHandle* mReaderHandle = nullptr;
    CxReportHandler mReaderHandler;
};

} // namespace codec_kit

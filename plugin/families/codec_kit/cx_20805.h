#pragma once

// The CX20805 ("CAPE"): a codec chip driven through commands its firmware answers, not through
// memory reports. Every command is a 60-byte record sent as output report 1; the firmware posts its
// reply as input report 1, which the kit fetches with get-input-report requests until the reply's
// ready bit is set. Through commands the kit reaches the chip's I2C master (and a CX2070x companion
// codec that may sit on that bus), its serial flash (an SFS file system, upgraded from SFS images
// by a plan that writes the inactive partition first) and its version and reset.
//
// Threads: one caller at a time, as every kit object. Only I2C transfers take the device mutex;
// SendCommand is not serialised.

#include "families/codec_kit/cx_chip_classes.h"
#include "families/codec_kit/cx_sfs.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

namespace codec_kit {

static_assert(std::endian::native == std::endian::little, "command records are little-endian in memory");

inline constexpr size_t kCxCommandSize = 60;
inline constexpr size_t kCxCommandWords = 13;
inline constexpr uint32_t kCxFirmwareModule = 0xB32D2300;
inline constexpr uint32_t kCxStreamerModule = 0xB72D3300;
inline constexpr uint16_t kCxGetForm = 0x100;
inline constexpr uint32_t kCxReplyReady = 0x80000000;
// Device error codes the kit acts on.
inline constexpr int kCxDeviceErrorProbe = -1058;
inline constexpr int kCxDeviceErrorBufferSize = -1049;
inline constexpr int kCxDeviceErrorErase = -62;

// Result codes of this chip (the text table has them all).
enum CxCapeCode : uint32_t {
    kCxCapeCommandError = 48,
    kCxCapeInvalidImage = 49,
    kCxCapeInvalidUpgradeType = 50,
    kCxCapeWriteFailure = 51,
    kCxCapeInvalidateFailure = 52,
    kCxCapeValidateFailure = 53,
    kCxCapeCorrupted = 54,
    kCxCapeInvalidLocation = 55,
    kCxCapeInvalidSize = 56,
    kCxCapeInvalidIndex = 57,
    kCxCapeInvalidName = 58,
    kCxCapeAlreadyOpen = 59,
    kCxCapeNotFound = 60,
    kCxCapeFull = 61,
    kCxCapeTableFull = 62,
    kCxCapeBeyondFile = 63,
};

// The command and reply record.
struct CxCommandRecord {
    int16_t numWords = 0;
    uint16_t commandId = 0; // bits 0-14; bit 15 is the reply-ready flag
    uint32_t moduleId = kCxFirmwareModule;
    uint32_t data[kCxCommandWords] = {};

    bool ready() const { return (commandId & 0x8000) != 0; }
    uint16_t id() const { return commandId & 0x7FFF; }
};
static_assert(sizeof(CxCommandRecord) == kCxCommandSize);

// A command record of an id with its data words.
CxCommandRecord CxMakeCommand(uint16_t id, int16_t numWords, std::initializer_list<uint32_t> words,
                              uint32_t module = kCxFirmwareModule);

struct CxFlashLayout {
    uint32_t version = 0;
    uint32_t layoutKind = 0;
    uint32_t partitions = 0;
    uint32_t sizes = 0;     // low: partition size, high: SFS size (blocks)
    uint32_t active = 0;
    uint32_t populated = 0; // low: start block, high: size
    uint32_t files = 0;     // low: start block, high: size
    uint32_t storage = 0;   // low: start block, high: size

    uint16_t partitionSize() const { return static_cast<uint16_t>(sizes); }
    uint16_t sfsSize() const { return static_cast<uint16_t>(sizes >> 16); }
    uint16_t filesStart() const { return static_cast<uint16_t>(files); }
    uint16_t storageStart() const { return static_cast<uint16_t>(storage); }
};

// Step codes of an upgrade plan.
enum CxPlanStep : uint32_t {
    kCxVerifyPartition0 = 0x100,
    kCxVerifyPartition1 = 0x110,
    kCxVerifyWhole = 0x120,
    kCxWritePartition0 = 0x200,
    kCxWritePartition1 = 0x210,
    kCxWriteWhole = 0x220,
    kCxValidateHeader0 = 0x300,
    kCxValidateHeader1 = 0x310,
    kCxInvalidateHeader0 = 0x400,
    kCxInvalidateHeader1 = 0x410,
};

struct CxPlanRange {
    uint16_t imageBlock = 0;
    uint16_t count = 0;
    uint16_t flashBlock[2] = {};
    uint16_t flashCount[2] = {};
};

struct CxUpgradePlan {
    uint32_t type = 0;
    std::array<uint32_t, 8> steps{};
    size_t stepCount = 0;
    std::array<CxPlanRange, 5> ranges{};
    size_t rangeCount = 0;
};

// Compares an image with the flash layout: options bit 0 program, bit 1 verify.
uint32_t CxBuildUpgradePlan(const SfsImageInfo* image, const CxFlashLayout* flash, uint32_t options, CxUpgradePlan* plan);

// Timing of the command channel; every wait is injectable (tests count instead of waiting).
struct CxCommandTiming {
    int pollLimit = 1000;
    std::chrono::microseconds pollWait{1000};
    std::chrono::milliseconds patchStartDelay{3000};
    std::chrono::milliseconds windowPoll{1};
    int windowPolls = 100;
    // Null: a busy wait on the steady clock (the pause is shorter than a scheduler tick).
    std::function<void(std::chrono::microseconds)> busyWait;
};
void CxSetDefaultCommandTiming(const CxCommandTiming& timing);
CxCommandTiming CxDefaultCommandTiming();

class ICxAudioHidDevIO {
public:
    virtual uint32_t Write(const uint8_t* bytes, size_t length) = 0;
    virtual uint32_t Read(uint8_t* reply, size_t capacity) = 0;

protected:
    ~ICxAudioHidDevIO() = default;
};

class ICxAudioHidDevI2C {
public:
    virtual uint32_t I2cSetOptions(bool optionA, bool optionB) = 0;
    virtual uint32_t I2cWrite(int deviceAddress, int registerAddress, const uint8_t* bytes, uint32_t count) = 0;
    virtual uint32_t I2cRead(int deviceAddress, int registerAddress, uint8_t* bytes, uint32_t count) = 0;
    virtual uint32_t I2cReadByte(int deviceAddress, int registerAddress, uint8_t* value) = 0;
    virtual uint32_t I2cWriteByte(int deviceAddress, int registerAddress, uint8_t value) = 0;

protected:
    ~ICxAudioHidDevI2C() = default;
};

class ICxAudioHidDevSendCmd {
public:
    virtual uint32_t SendCommand(const CxCommandRecord* command, CxCommandRecord* reply, int* deviceError) = 0;

protected:
    ~ICxAudioHidDevSendCmd() = default;
};

class ICxAudioHidDevSpimem {
public:
    virtual uint32_t SpimemOpen(uint32_t* bufferSize, uint32_t step) = 0;
    virtual uint32_t SpimemClose() = 0;
    virtual uint32_t SpimemRead(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t size) = 0;
    virtual uint32_t SpimemWrite(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t size) = 0;
    virtual uint32_t SpimemWriteBlock(uint32_t block, const uint8_t* buffer, uint32_t size) = 0;
    virtual uint32_t SpimemEraseBlock(uint32_t block) = 0;
    virtual uint32_t SpimemProtect(int protect) = 0;
    virtual int SpimemSize() = 0;
    virtual uint32_t SpimemInfo(CxFlashLayout* layout) = 0;

protected:
    ~ICxAudioHidDevSpimem() = default;
};

// Location bits of the SFS file operations.
inline constexpr uint32_t kSfsFilesArea = 0x1;
inline constexpr uint32_t kSfsStorageArea = 0x2;

class ICxAudioHidDevSfs {
public:
    virtual uint32_t SfsCreateFile(uint32_t location, uint32_t fileId, uint32_t blocks, int* handle) = 0;
    virtual uint32_t SfsOpenFile(uint32_t location, uint32_t fileId, int* handle) = 0;
    virtual uint32_t SfsWriteFile(int handle, const uint8_t* bytes, uint32_t count, uint32_t* written) = 0;
    virtual uint32_t SfsCheckFileAccess(int handle, const uint8_t* bytes, uint32_t count, uint32_t* out) = 0;
    virtual uint32_t SfsReadFile() { return kCxNotImplemented; }
    virtual uint32_t SfsCloseFile(int handle) = 0;
    virtual uint32_t SfsDeleteFile() { return kCxNotImplemented; }
    virtual uint32_t SfsSeekFile() { return kCxNotImplemented; }

protected:
    ~ICxAudioHidDevSfs() = default;
};

class ICxDevRegIO {
public:
    virtual uint32_t RegisterReadByte(uint32_t reg, uint8_t* value) = 0;
    virtual uint32_t RegisterWriteByte(uint32_t reg, uint8_t value) = 0;
    virtual uint32_t RegisterRead(uint32_t reg, uint32_t count, uint8_t* bytes) = 0;
    virtual uint32_t RegisterWrite(uint32_t reg, uint32_t count, const uint8_t* bytes) = 0;

protected:
    ~ICxDevRegIO() = default;
};

// The process-wide SFS file table is emptied (tests start from an empty table).
void CxSfsClearFileTable();

class CxAudioHidDev20805 : public CxAudioHidDevice,
                           public ICxAudioHidDevIO,
                           public ICxAudioHidDevI2C,
                           public ICxAudioHidDevSendCmd,
                           public ICxAudioHidDevSpimem,
                           public ICxAudioHidDevSfs,
                           public ICxDevRegIO {
public:
    // Discovery's maker: base initialisation from the chip table, then AutoConfigure.
    static CxAudioHidDevice* Make(int type, int recordFlags, CxInterfaceRecord record);
    CxAudioHidDev20805();
    ~CxAudioHidDev20805() override;

    CxAudioHidDevice* GetInterface(const std::string& name) override;
    void SetCommandTiming(const CxCommandTiming& timing) { mCommandTiming = timing; }

    // IO and commands
    uint32_t Write(const uint8_t* bytes, size_t length) override;
    uint32_t Read(uint8_t* reply, size_t capacity) override;
    uint32_t SendCommand(const CxCommandRecord* command, CxCommandRecord* reply, int* deviceError) override;
    uint32_t MemoryReadDword(int memoryType, uint32_t address, uint32_t* value);
    uint32_t I2cSetupChannel(uint32_t channel, uint32_t word1, uint32_t transferLength, uint32_t word3,
                             uint32_t deviceAddress, uint32_t word5, uint32_t addressWidth, uint32_t clockHz);
    uint32_t I2cTransfer(int direction, uint32_t registerAddress, uint8_t* byte, uint32_t count);
    uint32_t ResetStreamerApp();
    uint32_t SendReset();

    // I2C master
    uint32_t I2cSetOptions(bool optionA, bool optionB) override;
    uint32_t I2cWrite(int deviceAddress, int registerAddress, const uint8_t* bytes, uint32_t count) override;
    uint32_t I2cRead(int deviceAddress, int registerAddress, uint8_t* bytes, uint32_t count) override;
    uint32_t I2cReadByte(int deviceAddress, int registerAddress, uint8_t* value) override;
    uint32_t I2cWriteByte(int deviceAddress, int registerAddress, uint8_t value) override;

    // Registers of the device on the I2C bus
    uint32_t RegisterReadByte(uint32_t reg, uint8_t* value) override;
    uint32_t RegisterWriteByte(uint32_t reg, uint8_t value) override;
    uint32_t RegisterRead(uint32_t reg, uint32_t count, uint8_t* bytes) override;
    uint32_t RegisterWrite(uint32_t reg, uint32_t count, const uint8_t* bytes) override;

    // Serial flash
    uint32_t SpimemOpen(uint32_t* bufferSize, uint32_t step) override;
    uint32_t SpimemClose() override;
    uint32_t SpimemRead(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t size) override;
    uint32_t SpimemWrite(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t size) override;
    uint32_t SpimemWriteBlock(uint32_t block, const uint8_t* buffer, uint32_t size) override;
    uint32_t SpimemEraseBlock(uint32_t block) override;
    uint32_t SpimemProtect(int protect) override;
    int SpimemSize() override;
    uint32_t SpimemInfo(CxFlashLayout* layout) override;
    uint32_t TransferBufferSize() const { return mBufferSize; }
    // The SFS file operations work on an opened flash transfer.
    bool FlashOpened() const { return mSpiSupported && mOpen; }

    // SFS files
    uint32_t SfsCreateFile(uint32_t location, uint32_t fileId, uint32_t blocks, int* handle) override;
    uint32_t SfsOpenFile(uint32_t location, uint32_t fileId, int* handle) override;
    uint32_t SfsWriteFile(int handle, const uint8_t* bytes, uint32_t count, uint32_t* written) override;
    uint32_t SfsCheckFileAccess(int handle, const uint8_t* bytes, uint32_t count, uint32_t* out) override;
    uint32_t SfsCloseFile(int handle) override;

    // Companion CX2070x
    uint32_t DetectSecondaryDevice();
    int IsSecondaryDevicePresent() override;
    uint8_t SecondaryAddress() const { return mCompanionAddress; }
    uint32_t FlashPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats) override;

    // Base operations of this chip
    uint32_t AutoConfigure() override;
    uint32_t DeviceReset() override;
    int QueryResetSupported();
    uint32_t EepromPrepareForPatch() override;
    uint32_t EepromWriteSerialNumber(const char16_t*, uint32_t, const CxPatchAnalysis*) override
    {
        return kCxSerialNotSupported;
    }
    uint32_t EepromRead(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length, CxTransferStats* stats) override;
    uint32_t EepromWrite(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t length,
                         CxTransferStats* stats) override;
    int IsMemoryWritable(int memoryType) const override;
    uint32_t EepromPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats) override;
    uint32_t DeviceGetFirmwareVersion(uint32_t* versions) override;
    uint32_t DeviceGetFirmwareVersionString(char* buffer, size_t size) override;
    uint32_t DeviceGetFirmwareVersionStringEx(char* buffer, size_t size) override;
    uint32_t DeviceGetPatchVersion(uint32_t* versions) override;
    uint32_t DeviceGetPatchVersionString(char* buffer, size_t size) override;
    uint32_t DeviceGetChipVersion(uint8_t* version) override;
    uint32_t DeviceGetChipCode(uint32_t* code) override;
    uint32_t DeviceGetChipCodeString(char* buffer, size_t size) override;
    uint32_t DeviceGetEepromInfoString(char* buffer, size_t size) override;
    uint32_t GetProductString(char* buffer, size_t size) override;

    // One wait between polls of the companion's busy bit.
    void WindowPollPause() const { pause(mCommandTiming.windowPoll); }
    int WindowPolls() const { return mCommandTiming.windowPolls; }

    bool I2cSupported() const { return mI2cSupported; }
    bool SpimemSupported() const { return mSpiSupported; }

private:
    struct I2cChannel {
        std::array<uint32_t, 8> words{};
        bool configured = false;
    };
    uint32_t SpimemTransfer(int direction, uint32_t address, uint32_t count, uint8_t* buffer, uint32_t size);
    uint32_t EnsureOpen();
    uint32_t RegisterNotify(int operation, uint32_t reg, uint8_t value, uint32_t result);
    uint32_t RunPlan(const CxUpgradePlan& plan, uint32_t options, std::FILE* image, uint32_t flags, uint32_t& mismatches);
    uint32_t ReadFlashWord(uint32_t block, uint32_t* word);
    uint32_t CompanionByte(int reg, uint8_t* value);
    void busyWait(std::chrono::microseconds duration) const;

    CxCommandTiming mCommandTiming;
    bool mI2cSupported = false;
    bool mSpiSupported = false;
    std::array<I2cChannel, 2> mChannels{};
    uint32_t mBufferSize = 0;
    bool mOpen = false;
    CxFlashLayout mLayout;
    bool mLayoutCached = false;
    std::unique_ptr<CxAudioHidDev2070x> mCompanion;
    uint8_t mCompanionAddress = 0;
};

// The CX2070x register window, reached through a register interface of the bus master. Memory
// types 0, 1 and 3; at most 256 bytes per transfer.
uint32_t RegisterWindowAccess(CxAudioHidDev2070x* companion, ICxDevRegIO* regs, int direction, int memoryType,
                              uint32_t address, uint8_t* data, uint32_t count, uint32_t size);
uint32_t RegisterWindowRead(CxAudioHidDev2070x* companion, ICxDevRegIO* regs, uint32_t address, uint8_t* buffer,
                            uint32_t size);
uint32_t RegisterMemoryPatch(CxAudioHidDev2070x* companion, ICxDevRegIO* regs, int memoryType, uint32_t options,
                             const std::filesystem::path* file, const char* const* lines, uint32_t lineCount,
                             CxTransferStats* stats);

} // namespace codec_kit

/*
 * Turns calls on the device object into 60-byte command records and reads the chip's answers back.
 * Write frames a record into output reports, SendCommand then polls Read until the reply is ready,
 * and the memory, I2C, reset and version calls are built on that pair. AutoConfigure has to run
 * first, because the feature flags it sets by probing decide whether I2C transfers and the flash
 * interfaces are available. I2C transfers also need channel 0 (reads) or channel 1 (writes) set up
 * through I2cSetupChannel, whose stored words they check and use.
 */
#include "families/codec_kit/cx_20805.h"
#include "platform/kept.h"

#include "families/codec_kit/cx_kit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace codec_kit {

namespace {

// One report id byte, one zero byte and the 60-byte record.
constexpr size_t kReportSize = 62;
constexpr uint16_t kCmdStreamerReset = 0x001;
constexpr uint16_t kCmdFirmwareVersion = 0x003;
constexpr uint16_t kCmdMemoryRead = 0x006;
constexpr uint16_t kCmdI2cSetup = 0x008;
constexpr uint16_t kCmdI2cAddress = 0x009;
constexpr uint16_t kCmdI2cRun = 0x00A;
// Same id as the address command with the get bit added: 0x009 | 0x100 = 0x109. The plain form
// loads the bus word, the get form collects the byte that was read.
constexpr uint16_t kCmdI2cData = 0x009 | kCxGetForm;
constexpr uint16_t kCmdSpimemSetup = 0x00C;
constexpr uint16_t kCmdReset = 0x0AF;

std::mutex commandTimingMutex;
platform::kept<CxCommandTiming> defaultCommandTimingKept;
CxCommandTiming& defaultCommandTiming = *defaultCommandTimingKept; // guarded by commandTimingMutex

// A probe counts as supported when the firmware knows the command, even when it refuses it empty.
bool probeSupported(uint32_t result, int deviceError)
{
    // The device error is looked at only together with kCxCapeCommandError, since SendCommand
    // stores 0 there for other results.
    return result == kCxOk || (result == kCxCapeCommandError && deviceError == kCxDeviceErrorProbe);
}

} // namespace

// The defaults are copied by the constructor, so a change reaches devices made afterwards; an
// existing device is changed with its own SetCommandTiming.
void CxSetDefaultCommandTiming(const CxCommandTiming& timing)
{
    std::lock_guard lock(commandTimingMutex);
    defaultCommandTiming = timing;
}

CxCommandTiming CxDefaultCommandTiming()
{
    std::lock_guard lock(commandTimingMutex);
    return defaultCommandTiming;
}

// numWords goes into the record as given and is not derived from the list: the firmware version
// query passes 4 with no words at all. Data words that the list does not fill stay zero, and words
// past the thirteenth are dropped.
CxCommandRecord CxMakeCommand(uint16_t id, int16_t numWords, std::initializer_list<uint32_t> words, uint32_t module)
{
    CxCommandRecord command;
    command.numWords = numWords;
    // Bit 15 is the reply-ready flag, so it is masked off and a command cannot go out looking like
    // a finished reply.
    command.commandId = id & 0x7FFF;
    command.moduleId = module;
    size_t index = 0;
    for (uint32_t word : words) {
        if (index < kCxCommandWords) {
            command.data[index++] = word;
        }
    }
    return command;
}

CxAudioHidDevice* CxAudioHidDev20805::Make(int type, int recordFlags, CxInterfaceRecord record)
{
    auto* device = new CxAudioHidDev20805();
    device->InitFromChipTable(type, recordFlags, std::move(record));
    // Probing sends commands, so it comes after the interface record has been handed to
    // InitFromChipTable. A device whose probes fail is still returned, with its I2C and flash
    // flags false.
    device->AutoConfigure();
    return device;
}

CxAudioHidDev20805::CxAudioHidDev20805()
    : mCommandTiming(CxDefaultCommandTiming())
{
}

CxAudioHidDev20805::~CxAudioHidDev20805()
{
    // Closing the flash sends commands, so it is tried only when there is an interface record to
    // send them through.
    if (mRecordCount > 0 && mSpiSupported) {
        SpimemClose();
    }
    mCompanion.reset();
}

CxAudioHidDevice* CxAudioHidDev20805::GetInterface(const std::string& name)
{
    const char* text = name.c_str();
    auto is = [&](const char* wanted) { return strcasecmp(text, wanted) == 0; };
    // The base and command interfaces are offered unconditionally, the I2C and flash ones only
    // after their probe succeeded. Names compare without regard to case.
    const bool found = is("ICxAudioHidDev") || is("ICxAudioHidDevIO") || is("ICxAudioHidDevSendCmd") ||
                       (mI2cSupported && is("ICxAudioHidDevI2C")) ||
                       (mSpiSupported && (is("ICxAudioHidDevSpimem") || is("ICxAudioHidDevSfs")));
    if (!found) {
        return nullptr;
    }
    // Each successful lookup adds a reference that the caller has to give back. The pointer
    // returned is the CxAudioHidDevice base, whichever interface was named.
    AddRef();
    return this;
}

void CxAudioHidDev20805::busyWait(std::chrono::microseconds duration) const
{
    if (mCommandTiming.busyWait) {
        mCommandTiming.busyWait(duration);
        return;
    }
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
    }
}

// ---------------------------------------------------------------------------------------------
// Reports and commands
// ---------------------------------------------------------------------------------------------

uint32_t CxAudioHidDev20805::Write(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr) {
        return kCxNullBuffer;
    }
    if (length == 0) {
        return kCxZeroBufferSize;
    }
    // Longer input is cut into 60-byte pieces, one report each. The report is rebuilt as zeros on
    // each pass, so a short last piece is zero-padded: 130 bytes go out as 60, 60 and 10 followed
    // by 50 zeros. A failure stops the loop with the earlier pieces already sent.
    for (size_t offset = 0; offset < length; offset += kCxCommandSize) {
        uint8_t report[kReportSize] = {0x01, 0x00};
        std::memcpy(report + 2, bytes + offset, std::min(kCxCommandSize, length - offset));
        if (uint32_t code = WriteOutputReport(report, sizeof report, nullptr, std::chrono::milliseconds(0))) {
            return code;
        }
    }
    return kCxOk;
}

uint32_t CxAudioHidDev20805::Read(uint8_t* reply, size_t capacity)
{
    if (reply == nullptr) {
        return kCxNullBuffer;
    }
    if (capacity == 0) {
        return kCxZeroBufferSize;
    }
    // A full record is copied whatever the capacity, so a smaller buffer has to be refused here.
    if (capacity < kCxCommandSize) {
        return kCxBufferTooSmall;
    }
    // The first byte names the input report to fetch; the record starts at byte 2, as in the
    // output report. Any failure of the fetch is returned as kCxReadError.
    uint8_t report[kReportSize] = {0x01};
    if (mRecordCount == 0 || GetInputReport(mRecords[0].query, report, sizeof report) != kCxOk) {
        return kCxReadError;
    }
    std::memcpy(reply, report + 2, kCxCommandSize);
    return kCxOk;
}

// Sends one record, then fetches the input report until its ready bit is set. A result of kCxOk
// means the firmware answered and did not refuse the command.
uint32_t CxAudioHidDev20805::SendCommand(const CxCommandRecord* command, CxCommandRecord* reply, int* deviceError)
{
    CxCommandRecord answer{};
    int error = 0;
    uint32_t result = kCxOk;
    // All exits pass through here so that the outputs are filled on failure too. If nothing was
    // read, the reply is a default record; after a timeout it is the last answer that was not
    // ready. The device error is nonzero only with kCxCapeCommandError.
    auto finish = [&](uint32_t code) {
        if (reply != nullptr) {
            *reply = answer;
        }
        if (deviceError != nullptr) {
            *deviceError = code == kCxCapeCommandError ? error : 0;
        }
        return code;
    };
    if (command == nullptr) {
        return finish(kCxInvalidParameter);
    }
    if ((result = Write(reinterpret_cast<const uint8_t*>(command), sizeof *command))) {
        return finish(result);
    }
    int tries = 0;
    bool ready = false;
    // With the default timing this allows 1000 polls with a pause of 1000 microseconds after each,
    // so a silent device holds the caller for at least a second. A failed read ends the wait at
    // once and is not retried.
    while (tries < mCommandTiming.pollLimit) {
        ++tries;
        if ((result = Read(reinterpret_cast<uint8_t*>(&answer), sizeof answer))) {
            return finish(result);
        }
        if (answer.ready()) {
            ready = true;
            break;
        }
        busyWait(mCommandTiming.pollWait);
    }
    if (!ready) {
        CxLogNumber(kCxLogIo | kCxLogError, "CxAudioHidDev20805::SendCommand(no reply)", tries);
        return finish(kCxReadError);
    }
    if (tries > 10) {
        CxLogNumber(kCxLogWarning, "CxAudioHidDev20805::SendCommand(nTries)", tries);
    }
    // A negative word count is the firmware's error code. A reply with numWords -1058, for
    // example, returns kCxCapeCommandError and puts -1058 in deviceError, which is what
    // probeSupported tests for.
    if (answer.numWords < 0) {
        CxLogNumber(kCxLogError, "CxAudioHidDev20805::SendCommand(response.command_id)", answer.id());
        CxLogNumber(kCxLogError, "CxAudioHidDev20805::SendCommand(response.app_module_id)", static_cast<long>(answer.moduleId));
        CxLogNumber(kCxLogError, "CxAudioHidDev20805::SendCommand(response.num_32b_words)", answer.numWords);
        error = answer.numWords;
        return finish(kCxCapeCommandError);
    }
    return finish(kCxOk);
}

// Reads one 32-bit word from memory type 0 or 1. On failure the caller's value is left untouched.
uint32_t CxAudioHidDev20805::MemoryReadDword(int memoryType, uint32_t address, uint32_t* value)
{
    if (memoryType != 0 && memoryType != 1) {
        return kCxInvalidMemoryType;
    }
    if (value == nullptr) {
        return kCxNullBuffer;
    }
    const auto command = CxMakeCommand(kCmdMemoryRead | kCxGetForm, 4, {static_cast<uint32_t>(memoryType), address});
    CxCommandRecord reply;
    if (uint32_t code = SendCommand(&command, &reply, nullptr)) {
        return code;
    }
    CxLogNumbers(kCxLogConnect, "CxAudioHidDev20805::MemoryReadDword", static_cast<long>(address),
                 static_cast<long>(reply.data[0]));
    *value = reply.data[0];
    return kCxOk;
}

uint32_t CxAudioHidDev20805::ResetStreamerApp()
{
    // The module id selects the streamer application as the target; the other commands here go to
    // the firmware module.
    const auto command = CxMakeCommand(kCmdStreamerReset, 0, {}, kCxStreamerModule);
    return SendCommand(&command, nullptr, nullptr);
}

uint32_t CxAudioHidDev20805::SendReset()
{
    const auto command = CxMakeCommand(kCmdReset, 0, {});
    return SendCommand(&command, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------
// I2C master
// ---------------------------------------------------------------------------------------------

uint32_t CxAudioHidDev20805::I2cSetupChannel(uint32_t channel, uint32_t word1, uint32_t transferLength, uint32_t word3,
                                             uint32_t deviceAddress, uint32_t word5, uint32_t addressWidth,
                                             uint32_t clockHz)
{
    // A channel that cannot be set up stays unconfigured; transfers on it are refused later.
    if (!mI2cSupported || channel > 1 || deviceAddress == 0 || word5 > 1 || addressWidth < 1 || addressWidth > 3 ||
        clockHz == 0) {
        // Refused parameters and a failed setup command both end in kCxOk, so the result does not
        // tell the caller whether the channel is usable. I2cTransfer reports
        // kCxInvalidConfiguration for a channel that was never configured.
        return kCxOk;
    }
    const auto command = CxMakeCommand(kCmdI2cSetup, 8, {channel, word1, transferLength, word3, deviceAddress, word5,
                                                         addressWidth, clockHz});
    if (SendCommand(&command, nullptr, nullptr) == kCxOk) {
        // The words are kept only once the firmware has accepted them, so they match what the chip
        // was told. I2cTransfer relies on word 2 (transfer length), word 3 and word 6 (address
        // width). If a later setup fails, the channel keeps its earlier words.
        mChannels[channel].words = {channel, word1, transferLength, word3, deviceAddress, word5, addressWidth, clockHz};
        mChannels[channel].configured = true;
    }
    return kCxOk;
}

// Runs one register access: load the bus word, start the channel and, for a read, fetch the byte.
// The parameter checks come before the mutex is taken, so their early returns have nothing to
// release.
uint32_t CxAudioHidDev20805::I2cTransfer(int direction, uint32_t registerAddress, uint8_t* byte, uint32_t count)
{
    if (!mI2cSupported) {
        return kCxNotImplemented;
    }
    if (direction != 0 && direction != 1) {
        return kCxInvalidOperation;
    }
    const I2cChannel& reader = mChannels[0];
    const I2cChannel& writer = mChannels[1];
    if ((direction == 0 && !reader.configured) || (direction == 1 && !writer.configured)) {
        return kCxInvalidConfiguration;
    }
    // A read channel's transfer length must at least hold the register address.
    if (direction == 0 && (reader.words[2] < reader.words[6] || reader.words[3] == 0)) {
        return kCxInvalidConfiguration;
    }
    // A write carries the register address and one data byte, so an address width of 2 needs a
    // transfer length of 3 or more.
    if (direction == 1 && writer.words[2] < writer.words[6] + 1) {
        return kCxInvalidConfiguration;
    }
    if (byte == nullptr) {
        return kCxNullBuffer;
    }
    if (count == 0) {
        return kCxZeroBufferSize;
    }
    // The address, run and fetch commands form one unit. Another transfer between them could
    // replace the loaded address or the fetched byte, so the mutex is held across all three.
    if (uint32_t code = AcquireDeviceMutex()) {
        return code;
    }
    const uint32_t channel = direction == 1 ? 1 : 0;
    const uint32_t width = mChannels[channel].words[6];
    uint32_t word = registerAddress;
    if (width == 2) {
        // The bus takes the register address high byte first.
        word = ((registerAddress & 0xFF) << 8) | ((registerAddress >> 8) & 0xFF);
    }
    if (direction == 1) {
        // The data byte sits right behind the address bytes. With width 2, register 0x1584 is
        // swapped to 0x8415, and data 0x5A shifted by 16 makes 0x5A8415, which lies in memory as
        // 15 84 5A, the order wanted on the bus.
        word |= static_cast<uint32_t>(*byte) << (8 * width);
    }
    uint32_t result = kCxOk;
    const auto address = CxMakeCommand(kCmdI2cAddress, 4, {channel, 0, 1, word});
    const auto run = CxMakeCommand(kCmdI2cRun, 1, {channel});
    // The first failing command ends the chain and its code becomes the result. Nothing returns
    // from inside, so the mutex is released on success and failure alike.
    if ((result = SendCommand(&address, nullptr, nullptr)) == kCxOk &&
        (result = SendCommand(&run, nullptr, nullptr)) == kCxOk && direction == 0) {
        const auto fetch = CxMakeCommand(kCmdI2cData, 3, {0, 0, 1});
        CxCommandRecord reply;
        if ((result = SendCommand(&fetch, &reply, nullptr)) == kCxOk) {
            *byte = static_cast<uint8_t>(reply.data[0]);
        }
    }
    ReleaseDeviceMutex();
    return result;
}

uint32_t CxAudioHidDev20805::I2cSetOptions(bool, bool)
{
    return kCxOk;
}

// The device address argument is ignored; the bus address is the one given to I2cSetupChannel.
uint32_t CxAudioHidDev20805::I2cWrite(int, int registerAddress, const uint8_t* bytes, uint32_t count)
{
    if (bytes == nullptr) {
        return kCxNullBuffer;
    }
    // I2cTransfer takes a writable pointer because reads store through it, so the caller's const
    // byte is copied first.
    uint8_t byte = bytes[0];
    return I2cTransfer(1, static_cast<uint32_t>(registerAddress), &byte, count);
}

uint32_t CxAudioHidDev20805::I2cRead(int, int registerAddress, uint8_t* bytes, uint32_t count)
{
    return I2cTransfer(0, static_cast<uint32_t>(registerAddress), bytes, count);
}

uint32_t CxAudioHidDev20805::I2cReadByte(int deviceAddress, int registerAddress, uint8_t* value)
{
    return I2cRead(deviceAddress, registerAddress, value, 1);
}

uint32_t CxAudioHidDev20805::I2cWriteByte(int deviceAddress, int registerAddress, uint8_t value)
{
    return I2cWrite(deviceAddress, registerAddress, &value, 1);
}

// Tells the memory progress callback about one register byte and passes the transfer's result
// through. A nonzero answer from the callback replaces that result with kCxAborted. The callback
// runs after the transfer, so aborting does not undo a write.
uint32_t CxAudioHidDev20805::RegisterNotify(int operation, uint32_t reg, uint8_t value, uint32_t result)
{
    if (mMemoryProgress == nullptr) {
        return result;
    }
    CxTransferStats stats{};
    stats.recordSize = sizeof stats;
    stats.operation = static_cast<uint32_t>(operation);
    stats.memoryType = 1;
    stats.totalBytes = 1;
    stats.bytesDone = 1;
    stats.lastChunkLength = 1;
    stats.chunkFirstAddress = reg;
    // The end address is one past the byte: register 0x1002 is reported as 0x1002 to 0x1003.
    stats.chunkLastAddress = reg + 1;
    if (operation == 0) {
        stats.chunkBytes[0] = value;
    }
    if (mMemoryProgress(mProgressUser, 1, &stats, 0) != 0) {
        return kCxAborted;
    }
    return result;
}

uint32_t CxAudioHidDev20805::RegisterReadByte(uint32_t reg, uint8_t* value)
{
    uint32_t result = I2cReadByte(0, static_cast<int>(reg), value);
    // The callback is told even when the transfer failed, including for a null value pointer,
    // hence the guard on the dereference.
    return RegisterNotify(0, reg, value != nullptr ? *value : 0, result);
}

uint32_t CxAudioHidDev20805::RegisterWriteByte(uint32_t reg, uint8_t value)
{
    uint32_t result = I2cWriteByte(0, static_cast<int>(reg), value);
    return RegisterNotify(1, reg, value, result);
}

uint32_t CxAudioHidDev20805::RegisterRead(uint32_t reg, uint32_t count, uint8_t* bytes)
{
    if (bytes == nullptr) {
        return kCxNullBuffer;
    }
    // Each byte is a separate transfer with its own address and its own progress call. A failure
    // or an abort stops the loop and leaves the earlier bytes in the buffer.
    for (uint32_t i = 0; i < count; ++i) {
        if (uint32_t code = RegisterReadByte(reg + i, bytes + i)) {
            return code;
        }
    }
    return kCxOk;
}

uint32_t CxAudioHidDev20805::RegisterWrite(uint32_t reg, uint32_t count, const uint8_t* bytes)
{
    if (bytes == nullptr) {
        return kCxNullBuffer;
    }
    // Bytes already written stay written when a later one fails or the callback aborts.
    for (uint32_t i = 0; i < count; ++i) {
        if (uint32_t code = RegisterWriteByte(reg + i, bytes[i])) {
            return code;
        }
    }
    return kCxOk;
}

// ---------------------------------------------------------------------------------------------
// Configuration, reset and versions
// ---------------------------------------------------------------------------------------------

uint32_t CxAudioHidDev20805::AutoConfigure()
{
    // State from an earlier run is dropped before probing, so the probes do not build on an old
    // layout or open flag. I2C channels therefore have to be set up again after each
    // AutoConfigure.
    mI2cSupported = false;
    mSpiSupported = false;
    mCompanion.reset();
    mCompanionAddress = 0;
    mChannels = {};
    mBufferSize = 0;
    mOpen = false;
    mLayout = CxFlashLayout{};
    mLayoutCached = false;

    int error = 0;
    // An empty setup command configures nothing useful; what counts is whether the firmware
    // recognises the id.
    const auto i2cProbe = CxMakeCommand(kCmdI2cSetup, 0, {});
    uint32_t code = SendCommand(&i2cProbe, nullptr, &error);
    mI2cSupported = probeSupported(code, error);
    const auto spiProbe = CxMakeCommand(kCmdSpimemSetup, 0, {});
    code = SendCommand(&spiProbe, nullptr, &error);
    mSpiSupported = probeSupported(code, error);
    if (mSpiSupported) {
        mEepromSize = SpimemSize();
        // Without a size from SpimemSize, the first two flash blocks are searched for an SFS
        // header. Its 16-bit field at offset 6 counts blocks, so a field of 16 gives 16 *
        // kSfsBlockSize bytes. If a read fails or neither block has the header, the size stays -1.
        if (mEepromSize == -1) {
            for (uint32_t block = 0; block < 2; ++block) {
                uint8_t head[64] = {};
                if (SpimemRead(block * kSfsBlockSize, sizeof head, head, sizeof head) != kCxOk) {
                    break;
                }
                if (SfsU32(head) == kSfsHeader) {
                    mEepromSize = static_cast<int>(SfsU16(head + 6)) * static_cast<int>(kSfsBlockSize);
                    CxLogNumber(kCxLogConnect, "CxAudioHidDev20805::AutoConfigure(sfssize)", mEepromSize);
                    break;
                }
            }
        }
        // Both breaks leave only the search loop, so the close is reached however the search
        // ended.
        SpimemClose();
    }
    SetParameter(39, 1);
    uint32_t word = 0;
    // Only the success of the read matters; the word itself is not used. A failed read leaves
    // mResetSupported as it was.
    if (MemoryReadDword(1, 0x3F912, &word) == kCxOk) {
        mResetSupported = 1;
    }
    return kCxOk;
}

int CxAudioHidDev20805::QueryResetSupported()
{
    // Sends the get form, 0x0AF | 0x100 = 0x1AF, as a query, while SendReset sends the plain id.
    // The answer is stored in the flag that DeviceReset checks.
    const auto command = CxMakeCommand(kCmdReset | kCxGetForm, 0, {});
    mResetSupported = SendCommand(&command, nullptr, nullptr) == kCxOk ? 1 : 0;
    return mResetSupported;
}

uint32_t CxAudioHidDev20805::DeviceReset()
{
    if (!mResetSupported) {
        return kCxNotImplemented;
    }
    return SendReset();
}

uint32_t CxAudioHidDev20805::EepromPrepareForPatch()
{
    uint32_t code = ResetStreamerApp();
    if (code == kCxOk) {
        CxLog(kCxLogSfs, "EepromPrepareForPatch: Reset streamer app");
    }
    return code;
}

// Fills four version words, so the caller must provide room for four. They are left untouched on
// failure.
uint32_t CxAudioHidDev20805::DeviceGetFirmwareVersion(uint32_t* versions)
{
    if (versions == nullptr) {
        return kCxNullBuffer;
    }
    const auto command = CxMakeCommand(kCmdFirmwareVersion | kCxGetForm, 4, {});
    CxCommandRecord reply;
    if (uint32_t code = SendCommand(&command, &reply, nullptr)) {
        return code;
    }
    std::copy_n(reply.data, 4, versions);
    return kCxOk;
}

uint32_t CxAudioHidDev20805::DeviceGetFirmwareVersionString(char* buffer, size_t size)
{
    // With a companion codec present, the string shows the companion's version, read from
    // registers 0x1002 (major) and 0x1001 (minor). DeviceGetFirmwareVersion keeps returning this
    // chip's own numbers.
    if (mCompanion) {
        uint8_t major = 0;
        uint8_t minor = 0;
        if (uint32_t code = CompanionByte(0x1002, &major)) {
            return code;
        }
        if (uint32_t code = CompanionByte(0x1001, &minor)) {
            return code;
        }
        const uint32_t numbers[4] = {major, minor, 0, 0};
        return ConvertFirmwareVersionToString(buffer, size, numbers, false);
    }
    uint32_t numbers[4] = {};
    if (uint32_t code = DeviceGetFirmwareVersion(numbers)) {
        return code;
    }
    return ConvertFirmwareVersionToString(buffer, size, numbers, false);
}

uint32_t CxAudioHidDev20805::DeviceGetFirmwareVersionStringEx(char* buffer, size_t size)
{
    uint32_t numbers[4] = {};
    if (uint32_t code = DeviceGetFirmwareVersion(numbers)) {
        return code;
    }
    // Only the first number is shown, capped at 2: a version starting with 3 appears as 2, one
    // starting with 1 stays 1, and the other three become zero.
    const uint32_t shown[4] = {std::min<uint32_t>(numbers[0], 2), 0, 0, 0};
    return ConvertFirmwareVersionToString(buffer, size, shown, false);
}

uint32_t CxAudioHidDev20805::DeviceGetPatchVersion(uint32_t* versions)
{
    if (versions == nullptr) {
        return kCxNullBuffer;
    }
    // This chip reports no patch version of its own, so three zeros are written and the caller
    // needs room for three words.
    std::fill_n(versions, 3, 0u);
    return kCxOk;
}

uint32_t CxAudioHidDev20805::DeviceGetPatchVersionString(char* buffer, size_t size)
{
    uint32_t numbers[3] = {};
    if (mCompanion) {
        // The companion keeps its three patch numbers in consecutive registers, 0x1584 to 0x1586.
        for (int i = 0; i < 3; ++i) {
            uint8_t value = 0;
            if (uint32_t code = CompanionByte(0x1584 + i, &value)) {
                return code;
            }
            numbers[i] = value;
        }
    } else if (uint32_t code = DeviceGetPatchVersion(numbers)) {
        return code;
    }
    return ConvertPatchVersionToString(buffer, size, numbers);
}

uint32_t CxAudioHidDev20805::DeviceGetChipVersion(uint8_t* version)
{
    if (version == nullptr) {
        return kCxNullBuffer;
    }
    // The chip version follows from the first firmware number: 1 or 3 gives 0xA0, 2 gives 0xB0 and
    // any other value gives 0x00.
    uint32_t numbers[4] = {};
    if (uint32_t code = DeviceGetFirmwareVersion(numbers)) {
        return code;
    }
    *version = numbers[0] == 1 || numbers[0] == 3 ? 0xA0 : numbers[0] == 2 ? 0xB0 : 0x00;
    return kCxOk;
}

uint32_t CxAudioHidDev20805::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    *code = 20805;
    return kCxOk;
}

uint32_t CxAudioHidDev20805::DeviceGetChipCodeString(char* buffer, size_t size)
{
    uint32_t code = 0;
    if (uint32_t result = DeviceGetChipCode(&code)) {
        return result;
    }
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (size == 0) {
        return kCxZeroBufferSize;
    }
    // The text needs 8 bytes with its terminator, so a buffer that passes this check cannot
    // truncate it.
    if (size < 13) {
        return kCxBufferTooSmall;
    }
    if (std::snprintf(buffer, size, "CX208xx") < 0) {
        CxLog(kCxLogError, "CxAudioHidDev20805::ConvertChipVersionToString(sprintf_s)");
        return kCxSystemError;
    }
    return kCxOk;
}

} // namespace codec_kit

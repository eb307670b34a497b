// The CX2070x line: CX2070x, CX2077x, CX2085x, CX2089x, CX2098x and CX2198x.

#include "families/codec_kit/cx_chip_classes.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace codec_kit {

namespace {

// Header cache offsets of EEPROM bytes 41, 42 and 56 (the header starts at 32).
constexpr size_t kSignature = 9;
constexpr size_t kLayoutVersion = 10;
// The serial string's EEPROM address is stored low byte first, at offsets 24 and 25.
constexpr size_t kSerialPointer = 24;
constexpr uint32_t kHeaderAddress = 32;
// Bit 7 of this byte is held set while the EEPROM is patched; the CX2198x class also uses bit 6 to
// disable audio.
constexpr uint32_t kControlAddress = 0x1000;
constexpr uint32_t kResetAddress = 0x400;
constexpr uint32_t kRevisionAddress = 0x1005;
constexpr uint32_t kChipVersionAddress = 0x4B8;
constexpr uint8_t kI2cCommandReport = 6;
constexpr uint8_t kI2cReplyReport = 7;

// Accepts either case. Several places below compare with 'S' directly and are stricter, so the two
// tests are not interchangeable.
bool isSignature(uint8_t value)
{
    return value == 's' || value == 'S';
}

} // namespace

// CX2070x ----------------------------------------------------------------------------------------------

void CxAudioHidDev2070x::Construct(int type, int recordFlags, CxInterfaceRecord record)
{
    // The table values must be in place first, because the forced branch below overwrites part of
    // them.
    InitFromChipTable(type, recordFlags, std::move(record));
    if ((recordFlags & kCxTypeForced) != 0) {
        // A CX20562-looking interface: the one-byte report protocol of the older chips.
        mChip.protocolFlags = 0x70;
        // A reply fits these three bytes exactly: offset 2 plus one byte for memories 0 to 2, or
        // offset 1 plus two bytes for memories 3 and 4. Commands use five of the six output bytes:
        // 4 + 1 or 3 + 2.
        mChip.inputReportLength = 3;
        mChip.outputReportLength = 6;
        for (int memory = 0; memory < kCxMemoryTypeCount; ++memory) {
            CxMemoryDescriptor& descriptor = mMemoryMap[static_cast<size_t>(memory)];
            if (memory == 0) {
                // Memory 0 is the EEPROM. Its access is assigned rather than or-ed, so other
                // access bits from the chip table are dropped; the other memories keep theirs.
                descriptor.access = kCxReadable | kCxWritable;
            }
            if (memory <= 2) {
                descriptor.highestAddress = 0x1FFF;
                descriptor.chipClassByte = 1;
                descriptor.maxPayload = 1;
                descriptor.commandPayloadOffset = 4;
                descriptor.replyPayloadOffset = 2;
            } else if (memory <= 4) {
                descriptor.highestAddress = 0x1FFF;
                descriptor.chipClassByte = 2;
                descriptor.maxPayload = 2;
                descriptor.commandPayloadOffset = 3;
                descriptor.replyPayloadOffset = 1;
            } else {
                // The remaining memory types are cleared so that none keeps a range or payload
                // size belonging to the newer protocol.
                descriptor.highestAddress = 0;
                descriptor.chipClassByte = 0;
                descriptor.maxPayload = 0;
                descriptor.commandPayloadOffset = 0;
                descriptor.replyPayloadOffset = 0;
            }
        }
    }
    // Must come last: it talks to the device at once, using the report lengths and memory map
    // settled above. Its result is dropped, so the object is still constructed when probing fails.
    AutoConfigure();
}

CxAudioHidDevice* CxAudioHidDev2070x::GetInterface(const std::string& name)
{
    // The name is matched without regard to case. The returned pointer carries its own reference,
    // which the caller has to release.
    if (strcasecmp(name.c_str(), "ICxAudioHidDevI2C") == 0) {
        AddRef();
        return this;
    }
    return CxAudioHidDevice::GetInterface(name);
}

// The chip version is read before the base configuration runs, because parameters 38 and 26 have
// to be set by then. A failure does not return at once: the EEPROM delays are adjusted first, so
// they hold even for a device that could not be fully configured.
uint32_t CxAudioHidDev2070x::AutoConfigure()
{
    uint8_t chipVersion = 0;
    uint32_t result = DataMemoryReadByte(kChipVersionAddress, &chipVersion);
    bool baseSucceeded = false;
    if (result == kCxOk) {
        // Versions 0 to 2 count as the first revision. Parameter 38 is then what the rest of this
        // class tests to pick the reset value, the accepted patch files, the chip name and the
        // EEPROM size.
        if (chipVersion < 3) {
            // The first revision keeps no copy of the EEPROM size code in its firmware.
            SetParameter(38, 1);
            SetParameter(26, -1);
        }
        result = CxAudioHidDevice::AutoConfigure();
        baseSucceeded = result == kCxOk;
    }
    CxMemoryDescriptor& eeprom = MemoryDescriptor(0);
    // The short delays are kept only for an upper-case signature with layout 3 or newer. The
    // header cache is looked at only after a successful base configuration; any other case gets 20
    // ms and 6 ms.
    if (!(baseSucceeded && mEepromHeader[kSignature] == 'S' && mEepromHeader[kLayoutVersion] >= 3)) {
        eeprom.writeDelayMs = 20;
        eeprom.readDelayMs = 6;
    }
    if (GetParameter(38) == 0) {
        uint32_t patch[4] = {};
        // An unreadable patch version is treated like major version 9. The slow setting above is
        // already 20 ms, so this raises the delay only for EEPROMs that kept a shorter one.
        if ((DeviceGetPatchVersion(patch) != kCxOk || patch[0] == 9) && eeprom.writeDelayMs < 14) {
            CxLogNumber(kCxLogWarning, "CxAudioHidDev2070x::AutoConfigure: forcing delay after write operation", 14);
            eeprom.writeDelayMs = 14;
        }
    }
    if (result != kCxOk) {
        return result;
    }
    // Layout 0 or 1 leaves DeviceReset answering kCxNotImplemented.
    mResetSupported = mEepromHeader[kLayoutVersion] > 1 ? 1 : 0;
    // 0x10000 is 64 KiB and may stand for a larger part, so it is examined further; other sizes
    // are kept. The first revision is set to 128 KiB without a probe.
    if (mEepromSize == 0x10000) {
        if (GetParameter(38) == 1) {
            mEepromSize = 0x20000;
            return kCxOk;
        }
        // A part larger than 64 KiB does not wrap: its upper half differs from the lower one.
        uint8_t high[32] = {};
        if (uint32_t code = EepromRead(0x10000, 32, high, 32, nullptr)) {
            return code;
        }
        // Erased or absent memory reads as 0xFF and proves nothing about a second half, so the
        // size stays at 64 KiB.
        if (std::all_of(std::begin(high), std::end(high), [](uint8_t b) { return b == 0xFF; })) {
            return kCxOk;
        }
        uint8_t low[32] = {};
        if (uint32_t code = EepromRead(0, 32, low, 32, nullptr)) {
            return code;
        }
        // On a part that wraps, address 0x10000 reads address 0 again and the two blocks are
        // equal. One differing byte among the 32 is enough to raise the size from 0x10000 to
        // 0x20000.
        if (std::memcmp(low, high, sizeof low) != 0) {
            mEepromSize = 0x20000;
        }
    }
    return kCxOk;
}

// Calls the base configuration directly, skipping the version probe, delay changes and size probe
// of the CX2070x. The larger EEPROM payload is set only after success, since the base call could
// otherwise replace it.
uint32_t CxAudioHidDev2070x::LineAutoConfigure()
{
    uint32_t result = CxAudioHidDevice::AutoConfigure();
    if (result == kCxOk) {
        MemoryDescriptor(0).maxPayload = 32;
    }
    return result;
}

uint32_t CxAudioHidDev2070x::DeviceReset()
{
    if (!mResetSupported) {
        return kCxNotImplemented;
    }
    // The first revision takes 0x42, later ones 0x40. The write result is not passed on, so kCxOk
    // says only that the reset was requested.
    DataMemoryWriteByte(kResetAddress, GetParameter(38) == 1 ? 0x42 : 0x40);
    return kCxOk;
}

// Opens the patch bracket that EepromPatch closes by clearing the same bit. The 10 ms wait gives
// the chip time to react before the first EEPROM write, and it runs whether or not the bit could
// be set.
uint32_t CxAudioHidDev2070x::EepromPrepareForPatch()
{
    uint32_t code = SetBit(kControlAddress, 7);
    pause(std::chrono::milliseconds(10));
    return code;
}

// Turns a read error into false, so the chip code methods of the derived classes can fall back to
// their base number instead of failing.
bool CxAudioHidDev2070x::ReadRevision(uint8_t* revision)
{
    return DataMemoryReadByte(kRevisionAddress, revision) == kCxOk;
}

uint32_t CxAudioHidDev2070x::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    uint8_t revision = 0;
    *code = 20700;
    // Revision 7 gives 20707. An unreadable revision, or one outside 1 to 9, leaves the plain
    // 20700, and the call still succeeds.
    if (ReadRevision(&revision) && revision >= 1 && revision <= 9) {
        *code += revision;
    }
    return kCxOk;
}

uint32_t CxAudioHidDev2070x::DeviceGetChipCodeString(char* buffer, size_t size)
{
    uint32_t chipCode = 0;
    if (uint32_t code = DeviceGetChipCode(&chipCode)) {
        return code;
    }
    // Only later revisions get the "21Z" suffix; the first revision passes no suffix.
    return ConvertChipCodeToString(buffer, size, chipCode, GetParameter(38) == 1 ? nullptr : "21Z");
}

uint32_t CxAudioHidDev2070x::DeviceGetChipVersion(uint8_t* version)
{
    if (version == nullptr) {
        return kCxNullBuffer;
    }
    *version = 0;
    uint8_t value = 0;
    if (uint32_t code = DataMemoryReadByte(kChipVersionAddress, &value)) {
        return code;
    }
    // Raw values 1 and 2 become 0xA0 and 0xA1, and 3 to 9 become 0xB0 to 0xB6, so a raw 4 is
    // reported as 0xB1. Anything else is passed through unchanged.
    if (value == 1 || value == 2) {
        *version = static_cast<uint8_t>(0xA0 + value - 1);
    } else if (value >= 3 && value <= 9) {
        *version = static_cast<uint8_t>(0xB0 + value - 3);
    } else {
        *version = value;
    }
    return kCxOk;
}

bool CxAudioHidDev2070x::AcceptsFileType(uint32_t fileType) const
{
    // The first revision takes file types 1 and 2, the later ones type 2 only. A type 2 file on
    // the first revision must still pass the layout and limit checks in EepromPatch.
    if (const_cast<CxAudioHidDev2070x*>(this)->GetParameter(38) == 1) {
        return fileType == 1 || fileType == 2;
    }
    return fileType == 2;
}

// All checks and decisions come first and collect in result; the EEPROM is written only once they
// have passed. With options 0 the file is just analysed, without programming or verifying.
uint32_t CxAudioHidDev2070x::EepromPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats)
{
    const bool program = (options & kCxPatchProgram) != 0;
    const bool verify = (options & kCxPatchVerify) != 0;
    char information[120] = {};
    // Boards with this information string may need the ignore table even when no serial number is
    // protected. The flag set here is read when the options for ApplyPatch are built.
    if (DeviceGetEepromInfoString(information, sizeof information) == kCxOk &&
        std::strncmp(information, "Huawei", 6) == 0) {
        uint32_t patch[4] = {};
        uint32_t code = DeviceGetPatchVersion(patch);
        CxLogNumber(kCxLogInfoLevel, "devPatchVersion.Major = ", static_cast<long>(patch[0]));
        if (code != kCxOk) {
            return code;
        }
        // Compares three version parts in order, major first. 0x44, 0x88, 0x26 and 0x45, 0, 0 are
        // above the threshold, while 0x44, 0x88, 0x25 is not.
        if (patch[0] > 0x44 || (patch[0] == 0x44 && (patch[1] > 0x88 || (patch[1] == 0x88 && patch[2] > 0x25)))) {
            CxPatch().testMarkFlag = 1;
        }
    }

    CxPatchAnalysis analysis{};
    analysis.recordSize = sizeof analysis;
    uint32_t result = ValidatePatchFile(file, &analysis);
    // An analysis-only call returns the file analysis through the caller's statistics record, even
    // if validation failed.
    if (options == 0 && stats != nullptr) {
        CxCopyRecord(stats, &analysis, sizeof analysis);
    }
    if (options != 0 && result == kCxOk) {
        const bool first = GetParameter(38) == 1;
        std::string name = std::string("EepromPatch(") + LineName() + (ChipType() == 1 && !first ? "-21Z" : "") + ")";
        // Type 3 is the CX2076x, which has an EepromPatch of its own, so it is refused here like
        // an unknown type.
        if (ChipType() < 1 || ChipType() > 7 || ChipType() == 3) {
            CxLog(kCxLogPatch, "EepromPatch(Unknown): Unknown device type");
            result = kCxPatchWrongDevice;
        } else if (!AcceptsFileType(analysis.fileType)) {
            CxLogNumber(kCxLogPatch, (name + ": Incompatible patch file type").c_str(), static_cast<long>(analysis.fileType));
            // The size is tested for zero and below before the casts, because a negative size
            // would turn into a huge unsigned one. The highest address must lie strictly below
            // both limits.
            result = kCxPatchWrongDevice;
        } else if (mEepromSize <= 0 || analysis.highestAddress >= static_cast<uint32_t>(mEepromSize) ||
                   analysis.highestAddress >= static_cast<uint32_t>(MemoryDescriptor(0).highestAddress)) {
            result = kCxPatchEepromSize;
        }
    }

    uint8_t header[kCxEepromHeaderSize] = {};
    if ((program || verify) && result == kCxOk) {
        // The header is read again from the EEPROM rather than taken from the cache, since the
        // protection decisions below depend on what the device holds now.
        result = EepromRead(kHeaderAddress, kCxEepromHeaderSize, header, sizeof header, nullptr);
        if (result == kCxOk && GetParameter(38) == 1 && analysis.fileType == 2) {
            // A type 2 file on the first revision needs an upper-case signature and layout 2 or
            // newer. The word at EEPROM address 15 is then an exclusive limit: 0x8000 admits a
            // file ending at 0x7FFF and refuses one reaching 0x8000.
            if (header[kSignature] == 'S' && header[kLayoutVersion] > 1) {
                uint16_t limit = 0;
                result = ReadWord(0, 15, &limit);
                if (result == kCxOk && limit <= analysis.highestAddress) {
                    result = kCxPatchEepromSize;
                }
            } else {
                result = kCxPatchWrongFirmware;
            }
        }
    }

    const int layoutVersion = header[kSignature] == 'S' ? header[kLayoutVersion] : 0;
    // Bytes 0x40 and 0x01 give address 0x0140. Zero means there is no serial string to protect.
    const uint16_t serialAddress = static_cast<uint16_t>(header[kSerialPointer] | (header[kSerialPointer + 1] << 8));
    const bool fileLayout = isSignature(analysis.layoutSignature) && analysis.layoutVersion != 0;
    // Both the EEPROM and the file must have a serial layout, and the vendor must match. If one
    // condition fails, the serial string is not shielded from the patch.
    bool protect = (program || verify) && isSignature(header[kSignature]) && layoutVersion != 0 && fileLayout &&
                   serialAddress != 0 && mRecords[0].vendorId == analysis.vendorId;
    // Type 7 is the CX2098x. Its first serial byte is a length, and a string of another length
    // than the file's cannot be kept in place. An earlier error in result takes precedence over a
    // read error here.
    if (ChipType() == 7) {
        uint8_t length = 0;
        uint32_t code = EepromRead(serialAddress, 1, &length, 1, nullptr);
        if (code != kCxOk) {
            if (result == kCxOk) {
                result = code;
            }
        } else if (length != analysis.serialStringLength) {
            protect = false;
        }
    }
    // A type 1 file without a layout is replacing contents that have one. The old signature and
    // version bytes must be zeroed, or the header would go on announcing a layout the new contents
    // lack.
    const bool initializeSignature = program && analysis.fileType == 1 && isSignature(header[kSignature]) &&
                                     header[kLayoutVersion] != 0 && analysis.layoutVersion == 0;
    CxLogNumber(kCxLogPatch, "EepromPatch::eepromLayoutVersion", layoutVersion);
    CxLogNumber(kCxLogPatch, "EepromPatch::shouldProtectSerialNumber", protect ? 1 : 0);
    CxLogNumber(kCxLogPatch, "EepromPatch::shouldInitializeLayoutSignature", initializeSignature ? 1 : 0);
    // The decisions are logged before this return, so a refused patch can still be traced in the
    // log.
    if (result != kCxOk) {
        return result;
    }

    if (program) {
        if (uint32_t code = EepromPrepareForPatch()) {
            return code;
        }
    }
    if (initializeSignature) {
        const uint8_t zero = 0;
        EepromWrite(41, 1, &zero, 1, nullptr);
        if (uint32_t code = EepromWrite(42, 1, &zero, 1, nullptr)) {
            return code;
        }
    }
    if (options != 0) {
        CxTransferStats local{};
        local.recordSize = sizeof local;
        // The ignore table is how protection reaches ApplyPatch: it is requested for a protected
        // serial number or for the board flag set above.
        const uint32_t patchOptions = options | ((CxPatch().testMarkFlag != 0 || protect) ? kCxPatchUseIgnoreTable : 0u);
        // A local record stands in when the caller passes no statistics, so ApplyPatch is given
        // one either way.
        if (uint32_t code = ApplyPatch(0, patchOptions, &file, nullptr, 0, stats != nullptr ? stats : &local)) {
            return code;
        }
    }
    // A type 1 file can leave an older patch behind, marked by 'P' at EEPROM byte 20. Zeroing the
    // mark and the two bytes after it keeps that patch from being recognised.
    if (program && analysis.fileType == 1) {
        uint8_t marker[3] = {};
        if (uint32_t code = EepromRead(20, 3, marker, 3, nullptr)) {
            return code;
        }
        if (marker[0] == 'P') {
            const uint8_t zeros[3] = {};
            if (uint32_t code = EepromWrite(20, 3, zeros, 3, nullptr)) {
                return code;
            }
            CxLogText(kCxLogPatch, "EepromPatch", "Invalidated old FW patch for CX2070x (RAM) device");
        }
    }
    // Closes the bracket opened by EepromPrepareForPatch. It also runs for a verify-only or
    // analysis call, where the bit was not set by this method.
    return ClearBit(kControlAddress, 7);
}

// I2C bridge -------------------------------------------------------------------------------------------

uint32_t CxAudioHidDev2070x::I2cSetOptions(bool optionA, bool optionB)
{
    // Both options stay in force for later transfers in either direction, where they become bits 7
    // and 6 of the length byte.
    mI2cOptionA = optionA;
    mI2cOptionB = optionB;
    return kCxOk;
}

uint32_t CxAudioHidDev2070x::I2cWrite(int deviceAddress, int registerAddress, const uint8_t* bytes, uint32_t count)
{
    // Casting away const is acceptable because direction 0 only copies out of the buffer.
    return Transfer(0, deviceAddress, registerAddress, const_cast<uint8_t*>(bytes), count);
}

uint32_t CxAudioHidDev2070x::I2cRead(int deviceAddress, int registerAddress, uint8_t* bytes, uint32_t count)
{
    return Transfer(1, deviceAddress, registerAddress, bytes, count);
}

uint32_t CxAudioHidDev2070x::I2cReadByte(int deviceAddress, int registerAddress, uint8_t* value)
{
    return I2cRead(deviceAddress, registerAddress, value, 1);
}

uint32_t CxAudioHidDev2070x::I2cWriteByte(int deviceAddress, int registerAddress, uint8_t value)
{
    return I2cWrite(deviceAddress, registerAddress, &value, 1);
}

// Arguments are checked before the mutex is taken. Once it is held there is no early return, so
// the single release at the end covers success and failure; keep it that way when adding steps.
uint32_t CxAudioHidDev2070x::Transfer(int direction, int deviceAddress, int registerAddress, uint8_t* bytes,
                                      uint32_t count)
{
    if (direction != 0 && direction != 1) {
        return kCxInvalidOperation;
    }
    if (bytes == nullptr) {
        return kCxNullBuffer;
    }
    // The limit of 32 also keeps the count clear of the two option bits. A count above 32 gives
    // the same error code as zero.
    if (count == 0 || count > 32) {
        return kCxZeroBufferSize;
    }
    if (uint32_t code = AcquireDeviceMutex()) {
        return code;
    }
    uint8_t command[kCxReportBufferSize] = {};
    command[0] = kI2cCommandReport;
    // A count of 4 with option A set is sent as 0x84.
    command[1] = static_cast<uint8_t>(count | (mI2cOptionA ? 0x80 : 0) | (mI2cOptionB ? 0x40 : 0));
    // The usual I2C address byte: the device address moves up one bit and the lowest bit marks a
    // read. Device 0x1A is sent as 0x34 for a write and 0x35 for a read.
    command[2] = static_cast<uint8_t>(deviceAddress * 2 + direction);
    command[3] = static_cast<uint8_t>((registerAddress >> 8) & 0xFF);
    command[4] = static_cast<uint8_t>(registerAddress & 0xFF);
    if (direction == 0) {
        std::memcpy(command + 5, bytes, std::min<size_t>(count, sizeof command - 5));
    }
    // The whole output report is sent, not just the filled part; the zeroed buffer supplies the
    // padding.
    const size_t length = std::min<size_t>(mRecords[0].outputReportLength, sizeof command);
    size_t written = 0;
    uint32_t result = WriteOutputReport(command, length, &written, std::chrono::milliseconds(0));
    if (result == kCxOk && written < length) {
        result = kCxWriteError;
    }
    if (result == kCxOk && direction == 1) {
        // Bytes that no reply delivers are returned as zero instead of old buffer contents.
        std::memset(bytes, 0, count);
        // At least one read is made even if the configured attempts are zero. Only a failure of
        // the first read fails the transfer; a later one just ends the loop and keeps the data of
        // the reply before it.
        for (int attempt = 0; attempt < std::max(1, mTiming.readAttempts); ++attempt) {
            uint8_t reply[kCxReportBufferSize] = {};
            size_t read = 0;
            uint32_t code = ReadInputReportMain(kI2cReplyReport, reply, sizeof reply, &read);
            if (code != kCxOk) {
                if (attempt == 0) {
                    result = code;
                }
                break;
            }
            // Byte 0 of the report is not data. An empty read must give 0 here, because
            // subtracting from an unsigned zero would wrap to a huge length.
            const size_t data = read > 1 ? read - 1 : 0;
            std::memcpy(bytes, reply + 1, std::min<size_t>({count, data, sizeof reply - 1}));
        }
    }
    ReleaseDeviceMutex();
    return result;
}

// CX2077x ----------------------------------------------------------------------------------------------

uint32_t CxAudioHidDev2077x::AutoConfigure()
{
    char firmware[28] = {};
    uint32_t result = DeviceGetFirmwareVersionString(firmware, sizeof firmware);
    if (result == kCxOk) {
        if (strcasecmp(firmware, "00.15.00.00") >= 0) {
            mFirmware015 = true;
        } else if (strcasecmp(firmware, "00.07.00.00") >= 0) {
            mFirmware007 = true;
        }
    }
    // Replaces the firmware query's result on purpose: an unreadable version only leaves both
    // flags false and does not stop configuration.
    result = CxAudioHidDevice::AutoConfigure();
    if (result == kCxOk && GetParameter(41) == 1) {
        bool wide = mFirmware015;
        if (!wide && mFirmware007) {
            char patch[9] = {};
            uint8_t marker[3] = {};
            result = DeviceGetPatchVersionString(patch, sizeof patch);
            // Firmware between the two thresholds gets the larger payload only with a patch
            // loaded. The version must be above zero, and EEPROM byte 20 must hold 'P' followed by
            // a non-zero word.
            if (result == kCxOk && std::strcmp(patch, "00-00-00") > 0) {
                result = EepromRead(20, 3, marker, 3, nullptr);
                wide = result == kCxOk && marker[0] == 'P' && (marker[1] | (marker[2] << 8)) != 0;
            }
        }
        if (wide) {
            MemoryDescriptor(0).maxPayload = 32;
        }
    }
    CxLogNumber(kCxLogConnect, "CX2077x: EEPROM I/O maximal payload size", MemoryDescriptor(0).maxPayload);
    return result;
}

uint32_t CxAudioHidDev2077x::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    uint8_t revision = 0;
    *code = 20770;
    if (!ReadRevision(&revision)) {
        return kCxOk;
    }
    // Revisions 0 and 7 have numbers of their own. The others up to 8 are added to the base, so 3
    // gives 20773; higher or unreadable revisions stay at 20770.
    if (revision == 0) {
        *code = 31021;
    } else if (revision == 7) {
        *code = 31022;
    } else if (revision <= 8) {
        *code = 20770 + revision;
    }
    return kCxOk;
}

uint32_t CxAudioHidDev2077x::DeviceGetChipCodeString(char* buffer, size_t size)
{
    uint32_t chipCode = 0;
    if (uint32_t code = DeviceGetChipCode(&chipCode)) {
        return code;
    }
    return ConvertChipCodeToString(buffer, size, chipCode, nullptr);
}

// Derived from the firmware flags set by AutoConfigure, without device access. It reports 0 for
// older firmware or when the version could not be read.
uint32_t CxAudioHidDev2077x::DeviceGetChipVersion(uint8_t* version)
{
    if (version == nullptr) {
        return kCxNullBuffer;
    }
    *version = mFirmware015 ? 0xB0 : mFirmware007 ? 0xA1 : 0;
    return kCxOk;
}

// CX2085x, CX2089x, CX2098x, CX2198x ------------------------------------------------------------------

uint32_t CxAudioHidDev2085x::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    uint8_t revision = 0;
    *code = 20850 + (ReadRevision(&revision) ? revision : 0);
    return kCxOk;
}

uint32_t CxAudioHidDev2089x::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    uint8_t revision = 0;
    // Two ranges are shifted: 18 to 24 become 20612 to 20618, and 146 to 153 become 20892 to
    // 20899. Other revisions are added to 20000, so 100 gives 20100.
    if (!ReadRevision(&revision)) {
        *code = 20000;
    } else if (revision >= 18 && revision <= 24) {
        *code = 20594 + revision;
    } else if (revision >= 146 && revision <= 153) {
        *code = 20746 + revision;
    } else {
        *code = 20000 + revision;
    }
    return kCxOk;
}

uint32_t CxAudioHidDev2089x::DeviceReset()
{
    // CxMakeChipClass enables this flag after construction, and the value written does not depend
    // on the chip revision as it does for the CX2070x.
    if (!mResetSupported) {
        return kCxNotImplemented;
    }
    DataMemoryWriteByte(kResetAddress, 0x40);
    return kCxOk;
}

uint32_t CxAudioHidDev2098x::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    uint8_t revision = 0;
    *code = 20980 + (ReadRevision(&revision) ? revision : 0);
    return kCxOk;
}

uint32_t CxAudioHidDev2098x::DeviceReset()
{
    if (!mResetSupported) {
        return kCxNotImplemented;
    }
    DataMemoryWriteByte(kResetAddress, 0x40);
    return kCxOk;
}

void CxAudioHidDev2198x::ReadInformation()
{
    // Cleared first so that a failed read leaves an empty string, which makes DeviceVendorCommand
    // refuse its request.
    std::memset(mInformation, 0, sizeof mInformation);
    DeviceGetEepromInfoString(mInformation, sizeof mInformation);
}

uint32_t CxAudioHidDev2198x::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    uint8_t revision = 0;
    *code = 21980 + (ReadRevision(&revision) ? revision : 0);
    return kCxOk;
}

uint32_t CxAudioHidDev2198x::DeviceReset()
{
    if (!mResetSupported) {
        CxLog(kCxLogWarning, "soft reset not implemented \n");
        return kCxNotImplemented;
    }
    CxLog(kCxLogWarning, "soft reset command is sent \n");
    DataMemoryWriteByte(kResetAddress, 0x40);
    return kCxOk;
}

uint32_t CxAudioHidDev2198x::DeviceDisableAudio()
{
    CxLog(kCxLogWarning, " disable audio command is sent \n");
    // Bit 6 shares its byte with the patch bit, so it is set by SetBit rather than by writing the
    // whole byte.
    SetBit(kControlAddress, 6);
    return kCxOk;
}

// Works only on boards whose cached information string has the expected prefix, so ReadInformation
// must have run before. Other boards get kCxInvalidOperation and nothing is sent.
uint32_t CxAudioHidDev2198x::DeviceVendorCommand(int flag)
{
    if (uint32_t code = AcquireDeviceMutex()) {
        return code;
    }
    uint32_t result = kCxInvalidOperation;
    if (std::strncmp(mInformation, "Huawei", 6) == 0) {
        uint8_t report[kCxReportBufferSize] = {};
        report[0] = 0x10;
        // The sense is inverted: flag 1 sends 0, and any other flag sends 1.
        report[1] = flag == 1 ? 0 : 1;
        size_t written = 0;
        const size_t length = std::min<size_t>(mRecords[0].outputReportLength, sizeof report);
        result = WriteOutputReport(report, length, &written, std::chrono::milliseconds(0));
    }
    ReleaseDeviceMutex();
    return result;
}

} // namespace codec_kit

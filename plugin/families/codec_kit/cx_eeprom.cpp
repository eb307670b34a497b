// The chip's EEPROM as a whole: its size and layout (AutoConfigure), the versions and chip facts
// read from it, save, restore and blank, and patch files compared with the device. Strings, the
// serial number, the test mark and the storage area are in cx_eeprom_strings.cpp.

#include "families/codec_kit/cx_audio_hid_device.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace codec_kit {

namespace {

// AutoConfigure takes size, storage area and header from the EEPROM only when byte 0 has this
// value.
constexpr uint8_t kValidMagic = 0x4C;
// The write test in AutoConfigure borrows this cell for a moment and then restores its old byte.
constexpr uint32_t kTestCell = 43;
constexpr uint8_t kTestValue = 0x54;
constexpr uint32_t kHeaderAddress = 32;
constexpr size_t kResetFieldLimit = 16;

// Shifts 256 left by the size code: 0 gives 256 and 7 gives 32768. Code 23 would give 2147483648,
// which no longer fits an int, so 22 is the highest code with a size and larger ones return 0. The
// shift is done in 64 bits so that this can be tested.
int eepromSizeOf(uint8_t code)
{
    if (code > 23) {
        return 0;
    }
    const int64_t size = int64_t{1} << (code + 8);
    return size > INT_MAX ? 0 : static_cast<int>(size);
}

} // namespace

// Inverse of eepromSizeOf, rounding down to a power of two: 32768 has a log2 of 15 and gives 7,
// while 3000 has 11 and gives 3. Sizes below 256 share code 0 with 256 itself.
int CxAudioHidDevice::EepromSizeCode(int sizeInBytes)
{
    if (sizeInBytes < 256) {
        return 0;
    }
    int log2 = 0;
    while ((sizeInBytes >> (log2 + 1)) != 0) {
        ++log2;
    }
    return log2 - 8;
}

// Derives from the EEPROM what other methods consult later: mParameters[39] says that one was
// found, [40] that its magic byte is right and [42] that a patch version is present. Size and
// storage fields start at -1 for unknown, so an early error return does not leave them from an
// earlier run.
uint32_t CxAudioHidDevice::AutoConfigure()
{
    mParameters[39] = 0;
    mParameters[40] = 0;
    mEepromSize = -1;
    mEepromStorageSize = -1;
    mEepromStorageAddress = -1;

    uint8_t head[2] = {};
    if (uint32_t code = EepromRead(0, 2, head, 2, nullptr)) {
        return code;
    }
    CxLogNumber(kCxLogConnect, "Base::AutoConfigure:Eeprom.MagicByte (initial)", head[0]);
    CxLogNumber(kCxLogConnect, "Base::AutoConfigure:Eeprom.EeepromSizeCode (initial)", head[1]);
    // FF FF can come from a blank EEPROM or from none at all. Writing a test value and reading it
    // back tells the two apart.
    if (head[0] == 0xFF && head[1] == 0xFF && IsMemoryWritable(0)) {
        uint8_t kept = 0;
        if (uint32_t code = EepromRead(kTestCell, 1, &kept, 1, nullptr)) {
            return code;
        }
        CxLog(kCxLogConnect, "Base::AutoConfigure:Writing to EEPROM[0]");
        const uint8_t test = kTestValue;
        if (uint32_t code = EepromWrite(kTestCell, 1, &test, 1, nullptr)) {
            return code;
        }
        CxLog(kCxLogConnect, "Base::AutoConfigure:Reading from EEPROM[0]");
        uint8_t back = 0;
        if (EepromRead(kTestCell, 1, &back, 1, nullptr) == kCxOk) {
            if (back == kTestValue) {
                mParameters[39] = 1;
                CxLog(kCxLogConnect, "EEPROM test succeeded");
            }
            // Nothing needs restoring if the test value did not stick or if the cell held it
            // already.
            if (back != kept) {
                CxLog(kCxLogConnect, "Base::AutoConfigure:Writing back to EEPROM[0]");
                EepromWrite(kTestCell, 1, &kept, 1, nullptr);
            }
        }
        if (uint32_t code = EepromRead(0, 2, head, 2, nullptr)) {
            return code;
        }
    }
    mEepromMagic = head[0];
    mEepromSizeCode = head[1];
    CxLogNumber(kCxLogConnect, "Base::AutoConfigure:Eeprom.MagicByte (final)", head[0]);
    CxLogNumber(kCxLogConnect, "Base::AutoConfigure:Eeprom.EeepromSizeCode (final)", head[1]);
    // The three branches leave mParameters[39] as it is, so a blank EEPROM that passed the write
    // test stays marked as found, with [40] at 0 and mEepromSize at -1.
    if (head[0] == 0xFF && head[1] == 0xFF) {
        CxLog(kCxLogConnect, "No EEPROM: FF FF");
    } else if (head[0] == 0xFF && head[1] == 0x00) {
        CxLog(kCxLogConnect, "No EEPROM: FF 00");
    } else if (head[0] == 0x00 && head[1] == 0x00) {
        CxLog(kCxLogConnect, "No EEPROM: 00 00");
    } else {
        mParameters[39] = 1;
        CxLog(kCxLogConnect, "EEPROM is detected");
        if (head[0] == kValidMagic) {
            mParameters[40] = 1;
            CxLog(kCxLogConnect, "EEPROM is valid");
            mEepromSize = eepromSizeOf(head[1]);
            CxLogNumber(kCxLogConnect, "Base::AutoConfigure: EEPROM size", mEepromSize);
            if (mChipType != 0) {
                uint16_t storage = 0;
                if (EepromReadWord(5, &storage) == kCxOk) {
                    mEepromStorageSize = storage;
                    // The storage area ends 4 bytes before the end of the EEPROM: 32768 bytes with
                    // a storage size of 1024 put it at 31740. If the area would not fit, or
                    // mEepromSize is 0, the address stays at -1.
                    if (storage < mEepromSize - 4) {
                        mEepromStorageAddress = mEepromSize - storage - 4;
                    }
                }
            } else {
                // For chip type 0 the word at address 5 is not read; the size is a definite 0 and
                // the address stays -1.
                mEepromStorageSize = 0;
            }
            CxLogNumber(kCxLogConnect, "Base::AutoConfigure: EEPROM storage size", mEepromStorageSize);
            CxLogNumber(kCxLogConnect, "Base::AutoConfigure: EEPROM storage address", mEepromStorageAddress);
        }
    }
    if (mParameters[40] == 1) {
        if (uint32_t code = EepromRead(kHeaderAddress, kCxEepromHeaderSize, mEepromHeader.data(), kCxEepromHeaderSize, nullptr)) {
            return code;
        }
    }
    // Compares the size code in the chip's data memory with byte 1 of the EEPROM. If they differ,
    // the payload of memory 0 is limited to one byte. With mParameters[26] at -1 there is no
    // address to compare, and a failed read changes nothing.
    if (mParameters[39] == 1 && mParameters[26] != -1) {
        uint8_t firmwareCode = 0;
        if (DataMemoryReadByte(static_cast<uint32_t>(mParameters[26]), &firmwareCode) == kCxOk && firmwareCode != head[1]) {
            mMemoryMap[0].maxPayload = 1;
            mParameters[41] = 0;
            CxLog(kCxLogConnect, "Changing EEPROM payload size to 1 (device is unaware about EEPROM size)");
        }
    }
    uint32_t patch[4] = {};
    if (uint32_t code = DeviceGetPatchVersion(patch)) {
        return code;
    }
    // Version 0, 0, 0 counts as no patch; DeviceGetInfoString then returns an empty text.
    mParameters[42] = (patch[0] | patch[1] | patch[2]) != 0 ? 1 : 0;

    char fields[255] = {};
    // This string is optional: a device that does not deliver it is still configured successfully.
    if (GetIndexedString(50, fields, sizeof fields) != kCxOk) {
        return kCxOk;
    }
    std::string text(fields);
    size_t start = 0;
    // Looks at no more than 16 fields between semicolons. A field must match as a whole, in any
    // letter case: the second one of "A;reset;B" does, "RESETX" would not. After a trailing
    // semicolon start equals the text length, which yields one last empty field.
    for (size_t field = 0; field < kResetFieldLimit && start <= text.size(); ++field) {
        size_t end = text.find(';', start);
        std::string value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (strcasecmp(value.c_str(), "RESET") == 0) {
            mResetSupported = 1;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return kCxOk;
}

// Finds the patch layout in use by its 'P' marker and returns the address for kind: 1 is the cell
// pointing to the info text, 2 the patch version. The primary layout has them in mParameters[1]
// and [2], the alternatives in [21] and [22] or [24] and [25]. Each call reads the markers from
// the device again.
uint32_t CxAudioHidDevice::ActiveLayoutAddress(int kind)
{
    const int fallback = mParameters[static_cast<size_t>(kind)];
    auto markerAt = [&](int address) {
        uint8_t marker = 0;
        if (address < 0 || EepromRead(static_cast<uint32_t>(address), 1, &marker, 1, nullptr) != kCxOk) {
            return -1;
        }
        // A marker is 0 to 255, which leaves -1 free for a missing address or a failed read.
        return static_cast<int>(marker);
    };
    int primary = markerAt(mParameters[0]);
    // An unreadable primary marker also settles on the primary addresses, without trying the
    // alternatives.
    if (primary < 0 || primary == 'P') {
        return static_cast<uint32_t>(fallback);
    }
    if (markerAt(mParameters[20]) == 'P') {
        return static_cast<uint32_t>(mParameters[kind == 1 ? 21 : 22]);
    }
    if (markerAt(mParameters[23]) == 'P') {
        return static_cast<uint32_t>(mParameters[kind == 1 ? 24 : 25]);
    }
    return static_cast<uint32_t>(fallback);
}

// Needs room for four numbers although only three are read; the fourth stays 0. After a failed
// read all of them are 0.
uint32_t CxAudioHidDevice::DeviceGetPatchVersion(uint32_t* versions)
{
    if (versions == nullptr) {
        return kCxNullBuffer;
    }
    std::fill_n(versions, 4, 0u);
    uint8_t bytes[3] = {};
    if (uint32_t code = EepromRead(ActiveLayoutAddress(2), 3, bytes, 3, nullptr)) {
        return code;
    }
    versions[0] = bytes[0];
    versions[1] = bytes[1];
    versions[2] = bytes[2];
    return kCxOk;
}

uint32_t CxAudioHidDevice::DeviceGetFirmwareVersion(uint32_t* versions)
{
    if (versions == nullptr) {
        return kCxNullBuffer;
    }
    std::fill_n(versions, 4, 0u);
    // Here -1 stands for an absent address. The caller then gets zeroes with kCxOk, so the return
    // code alone does not show that a version was read.
    if (mParameters[28] == -1) {
        return kCxOk;
    }
    uint8_t block[16] = {};
    if (uint32_t code = DataMemoryRead(static_cast<uint32_t>(mParameters[28]), 16, block, 16, nullptr)) {
        return code;
    }
    // The bytes of each pair are swapped: 02 01 04 03 becomes 1.2.3.4. The other 12 bytes of the
    // block are not used.
    versions[0] = block[1];
    versions[1] = block[0];
    versions[2] = block[3];
    versions[3] = block[2];
    return kCxOk;
}

uint32_t CxAudioHidDevice::DeviceGetChipRevision(uint8_t* revision)
{
    if (revision == nullptr) {
        return kCxNullBuffer;
    }
    *revision = 0;
    if (mParameters[29] == -1) {
        return kCxOk;
    }
    // A failed read gives revision 0 with kCxOk, the same answer as for a chip without this
    // address.
    if (DataMemoryReadByte(static_cast<uint32_t>(mParameters[29]), revision) != kCxOk) {
        *revision = 0;
    }
    return kCxOk;
}

// Reports 0 without asking the device, as DeviceGetChipCode does. The string methods turn these
// zeroes into "00" and "CX00000".
uint32_t CxAudioHidDevice::DeviceGetChipVersion(uint8_t* version)
{
    if (version == nullptr) {
        return kCxNullBuffer;
    }
    *version = 0;
    return kCxOk;
}

uint32_t CxAudioHidDevice::DeviceGetChipCode(uint32_t* code)
{
    if (code == nullptr) {
        return kCxNullBuffer;
    }
    *code = 0;
    return kCxOk;
}

uint32_t CxAudioHidDevice::DeviceGetFirmwareVersionString(char* buffer, size_t size)
{
    uint32_t versions[4] = {};
    if (uint32_t code = DeviceGetFirmwareVersion(versions)) {
        return code;
    }
    return ConvertFirmwareVersionToString(buffer, size, versions, true);
}

uint32_t CxAudioHidDevice::DeviceGetPatchVersionString(char* buffer, size_t size)
{
    uint32_t versions[4] = {};
    if (uint32_t code = DeviceGetPatchVersion(versions)) {
        return code;
    }
    return ConvertPatchVersionToString(buffer, size, versions);
}

uint32_t CxAudioHidDevice::DeviceGetChipVersionString(char* buffer, size_t size)
{
    uint8_t version = 0;
    if (uint32_t code = DeviceGetChipVersion(&version)) {
        return code;
    }
    return ConvertChipVersionToString(buffer, size, version);
}

uint32_t CxAudioHidDevice::DeviceGetChipCodeString(char* buffer, size_t size)
{
    uint32_t chipCode = 0;
    if (uint32_t code = DeviceGetChipCode(&chipCode)) {
        return code;
    }
    return ConvertChipCodeToString(buffer, size, chipCode, nullptr);
}

// Takes the text from the EEPROM for source 0 and from memory 5 otherwise. A missing patch or
// pointer address is no error: the result is an empty string with kCxOk, so callers have to look
// at the text as well.
uint32_t CxAudioHidDevice::DeviceGetInfoString(int source, char* buffer, size_t size)
{
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (size == 0) {
        return kCxZeroBufferSize;
    }
    std::memset(buffer, 0, size);
    if (mParameters[42] != 1 || mParameters[1] == -1) {
        return kCxOk;
    }
    if (source == 0) {
        uint16_t pointer = 0;
        if (uint32_t code = EepromReadWord(ActiveLayoutAddress(1), &pointer)) {
            return code;
        }
        return EepromReadString(pointer, buffer, static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX)));
    }
    // One-time-programmable memory: the pointer cell is the first of three that was written.
    uint32_t cell = static_cast<uint32_t>(mParameters[1]);
    // 0xFF marks an unwritten cell. If all three are unwritten, or a read fails, the pointer is
    // taken from mParameters[1] and the checks below decide.
    for (uint32_t candidate : {static_cast<uint32_t>(mParameters[1]), 372u, 387u}) {
        uint8_t value = 0xFF;
        if (MemoryRead(5, 0, candidate, 1, &value, 1, nullptr) != kCxOk) {
            cell = static_cast<uint32_t>(mParameters[1]);
            break;
        }
        if (value != 0xFF) {
            cell = candidate;
            break;
        }
    }
    uint8_t pointerBytes[2] = {};
    if (uint32_t code = MemoryRead(5, 0, cell, 2, pointerBytes, 2, nullptr)) {
        return code;
    }
    // Low byte first: 80 01 gives 0x0180, or 384. The values 0, 0xFF and 0xFFFF are then treated
    // as no text.
    const uint32_t pointer = pointerBytes[0] | (pointerBytes[1] << 8);
    if (pointer == 0 || pointer == 0xFF || pointer == 0xFFFF) {
        return kCxOk;
    }
    // Stops at the NUL or after size - 1 bytes, so the cleared last byte terminates the text. A
    // read error leaves the part read so far in the buffer.
    for (size_t i = 0; i + 1 < size; ++i) {
        uint8_t byte = 0;
        if (uint32_t code = MemoryRead(5, 0, pointer + static_cast<uint32_t>(i), 1, &byte, 1, nullptr)) {
            return code;
        }
        buffer[i] = static_cast<char>(byte);
        if (byte == 0) {
            break;
        }
    }
    return kCxOk;
}

// A plain lookup except for 19, which is searched on the device at the first request and then
// cached. There 0 means not searched yet and -1 means nothing found, so a miss is not tried again
// until SetParameter puts 0 back.
int CxAudioHidDevice::GetParameter(int index)
{
    if (index < 0 || index >= kCxParameterCount) {
        return -1;
    }
    if (index != 19) {
        return mParameters[static_cast<size_t>(index)];
    }
    if (mParameters[19] != 0) {
        return mParameters[19];
    }
    int value = -1;
    if (mParameters[42] == 1 && mParameters[40] == 1 && mParameters[1] != -1) {
        uint16_t pointer = 0;
        if (EepromReadWord(static_cast<uint32_t>(mParameters[1]), &pointer) == kCxOk && pointer != 0) {
            char text[101] = {};
            if (EepromReadString(pointer, text, sizeof text) == kCxOk) {
                // Expects "CX" right behind the text's NUL and returns the address after these two
                // letters: pointer 100 and a text of 20 characters give 121 for after and 123 as
                // the value.
                const uint32_t after = pointer + static_cast<uint32_t>(std::strlen(text)) + 1;
                uint8_t code[3] = {};
                if (EepromRead(after, 3, code, 3, nullptr) == kCxOk && code[0] == 'C' && code[1] == 'X') {
                    value = static_cast<int>(after + 2);
                }
            }
        }
    }
    mParameters[19] = value;
    return value;
}

// ---------------------------------------------------------------------------------------------
// Save, restore, blank
// ---------------------------------------------------------------------------------------------

namespace {

// Covers the early returns. The normal path closes the stream itself, because a deleter cannot
// report a failed close.
struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

// A verified write that read back other bytes has not restored the EEPROM.
uint32_t verifiedOutcome(uint32_t code, const CxTransferStats& stats)
{
    // An error from the write itself passes through unchanged; only a write that claims success is
    // judged by its mismatches.
    if (code == kCxOk && stats.mismatches != 0) {
        CxLogNumber(kCxLogError, "EepromContentsOperation: verification failed, bytes", static_cast<long>(stats.mismatches));
        return kCxPatchVerifyFailed;
    }
    return code;
}

} // namespace

// Operation 1 saves to file, 2 restores from it and 3 fills the EEPROM with 0xFF; any other number
// transfers nothing and returns kCxOk once the checks pass. AutoConfigure must have found the size
// before. The cached magic byte, size and parameters are not refreshed after a write, so it has to
// run again before they describe the new contents.
uint32_t CxAudioHidDevice::EepromContentsOperation(int operation, const std::filesystem::path& file)
{
    const char* title = operation == 1 ? "Saving EEPROM contents"
                        : operation == 2 ? "Restoring EEPROM contents"
                        : operation == 3 ? "Blanking EEPROM contents"
                                         : "EEPROM contents operation";
    if (file.empty()) {
        CxLog(kCxLogConnect, title);
    } else {
        CxLogText(kCxLogConnect, title, file.c_str());
    }
    if ((operation == 1 || operation == 2) && file.empty()) {
        CxLog(kCxLogConnect, "EepromContentsOperation: No EEPROM image file is specified");
        return kCxInvalidParameter;
    }
    if (EepromPrepareForPatch() == kCxOk && mParameters[39] != 1) {
        CxLog(kCxLogConnect, "EepromContentsOperation: No EEPROM detected or EEPROM is disabled");
        return kCxEepromNotDetected;
    }
    if (mEepromSize == -1) {
        CxLog(kCxLogConnect, "EepromContentsOperation: EEPROM size is unknown");
        return kCxEepromSizeUnknown;
    }
    CxLogNumber(kCxLogConnect, "EepromContentsOperation: EEPROM size", mEepromSize);
    std::unique_ptr<std::FILE, FileCloser> stream;
    if (operation == 1 || operation == 2) {
        // Opened only after the EEPROM checks, because "wb" empties an existing file: a call
        // refused above leaves an older image intact.
        stream.reset(std::fopen(file.c_str(), operation == 1 ? "wb" : "rb"));
        if (!stream) {
            CxLog(kCxLogConnect | kCxLogError, "EepromContentsOperation: Failed to open file");
            return kCxFileOpenError;
        }
    }
    size_t size = static_cast<size_t>(mEepromSize);
    if (operation == 2) {
        // Seeks to the end and back to learn the length. An image of any other size than the
        // EEPROM is refused before a byte is written.
        if (std::fseek(stream.get(), 0, SEEK_END) != 0) {
            CxLog(kCxLogConnect | kCxLogError, "EepromContentsOperation: Failed to seek to the end of file");
            return kCxFileReadError;
        }
        const long fileSize = std::ftell(stream.get());
        if (fileSize < 0 || std::fseek(stream.get(), 0, SEEK_SET) != 0) {
            CxLog(kCxLogConnect | kCxLogError, "EepromContentsOperation: Failed to seek to the beginning of file");
            return kCxFileReadError;
        }
        CxLogNumber(kCxLogConnect, "EepromContentsOperation: File size", fileSize);
        if (static_cast<size_t>(fileSize) != size) {
            CxLogNumbers(kCxLogConnect, "File size doesn't match EEPROM size", fileSize, mEepromSize);
            return kCxInvalidOperation;
        }
    }
    // Reached when the size code is above 22, for which eepromSizeOf returns 0.
    if (size == 0) {
        CxLog(kCxLogConnect, "INTERNAL ERROR: buffer size is zero");
        return kCxZeroBufferSize;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    if (!buffer) {
        CxLog(kCxLogConnect, "Failed to allocate buffer");
        return kCxNullBuffer;
    }
    const uint32_t count = static_cast<uint32_t>(size);
    uint32_t code = kCxOk;
    CxTransferStats stats{};
    stats.recordSize = sizeof stats;
    if (operation == 1) {
        code = EepromRead(0, count, buffer.get(), count, nullptr);
        if (code == kCxOk) {
            const size_t written = std::fwrite(buffer.get(), 1, size, stream.get());
            if (written != size) {
                CxLogNumbers(kCxLogConnect | kCxLogError, "Written bytes, expected bytes)", static_cast<long>(written),
                             static_cast<long>(size));
                code = kCxFileWriteError;
            }
        }
    } else if (operation == 2) {
        const size_t read = std::fread(buffer.get(), 1, size, stream.get());
        if (read != size) {
            CxLogNumbers(kCxLogConnect | kCxLogError, "Read bytes, expected bytes)", static_cast<long>(read),
                         static_cast<long>(size));
            code = kCxFileReadError;
        } else {
            // Byte 0 goes last, so an interrupted restore leaves an image the chip will not take.
            const uint8_t first = buffer[0];
            // Changed in the buffer itself, so that verification expects 0xFF here too.
            // AutoConfigure does not accept this value as the magic byte.
            buffer[0] = 0xFF;
            code = verifiedOutcome(MemoryWrite(0, kCxModeVerify, 0, count, buffer.get(), count, &stats), stats);
            if (code == kCxOk) {
                // Fresh counters for the one-byte write, which runs only after the rest has been
                // verified.
                stats = CxTransferStats{};
                stats.recordSize = sizeof stats;
                code = verifiedOutcome(MemoryWrite(0, kCxModeVerify, 0, 1, &first, 1, &stats), stats);
            }
        }
    } else if (operation == 3) {
        const uint8_t blank = 0xFF;
        // The source is a single byte for a range of count bytes, which relies on MemoryWrite
        // repeating it.
        code = verifiedOutcome(MemoryWrite(0, kCxModeVerify, 0, count, &blank, 1, &stats), stats);
    }
    // Buffered data of a save may reach the disk only now, so a failed close can mean an
    // incomplete image. An earlier error is kept because it names the first cause, and release()
    // stops FileCloser from closing the stream a second time.
    if (stream && std::fclose(stream.release()) != 0) {
        CxLog(kCxLogConnect | kCxLogError, "EepromContentsOperation: Failed to close file");
        if (code == kCxOk) {
            code = kCxFileCloseError;
        }
    }
    return code;
}

// ---------------------------------------------------------------------------------------------
// Patch files against the device
// ---------------------------------------------------------------------------------------------

int CxAudioHidDevice::IsPatchFileNewer(const std::filesystem::path& file)
{
    // The result is 1 only if the file is found to be newer. An equal or older file gives 0, and
    // so does a file or device that cannot be read.
    CxPatchAnalysis analysis{};
    analysis.recordSize = sizeof analysis;
    if (ValidatePatchFile(file, &analysis) != kCxOk) {
        return 0;
    }
    const auto& image = CxPatch().image;
    const uint8_t fileVersion[3] = {image[34], image[35], image[36]};
    uint32_t device[4] = {};
    if (DeviceGetPatchVersion(device) != kCxOk) {
        return 0;
    }
    char info[120] = {};
    if (DeviceGetInfoString(0, info, sizeof info) != kCxOk) {
        return 0;
    }
    uint8_t revision[2] = {};
    // Takes up to four hexadecimal digits: "_Rev_01A2" gives 0x01 and 0xA2. Fewer are accepted if
    // the text ends there, so "_Rev_5" is 0x0005, but another character among the first four makes
    // the value 0. Without the mark the revision stays 0 as well.
    if (const char* found = std::strstr(info, "_Rev_")) {
        uint32_t value = 0;
        const char* digits = found + 5;
        bool valid = true;
        int used = 0;
        for (; used < 4 && digits[used] != '\0'; ++used) {
            const char c = digits[used];
            int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) {
                valid = false;
                break;
            }
            value = (value << 4) | static_cast<uint32_t>(digit);
        }
        if (!valid) {
            CxLog(kCxLogConnect, "Invalid characters, can't convert");
            value = 0;
        }
        revision[0] = static_cast<uint8_t>(value >> 8);
        revision[1] = static_cast<uint8_t>(value & 0xFF);
    }
    // Ordered by weight, with the revision after the version. The file holds the revision low byte
    // first, hence image[49] before image[48].
    const uint8_t pairs[5][2] = {
        {static_cast<uint8_t>(device[0]), fileVersion[0]},
        {static_cast<uint8_t>(device[1]), fileVersion[1]},
        {static_cast<uint8_t>(device[2]), fileVersion[2]},
        {revision[0], image[49]},
        {revision[1], image[48]},
    };
    // The first pair that differs decides: device 1, 2, 3 against file 1, 3, 0 returns 1 at the
    // second pair, and the third is not looked at. The revision therefore counts only between
    // equal versions.
    for (const auto& pair : pairs) {
        if (pair[0] < pair[1]) {
            return 1;
        }
        if (pair[0] > pair[1]) {
            return 0;
        }
    }
    return 0;
}

} // namespace codec_kit

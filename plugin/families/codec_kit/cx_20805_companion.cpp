/*
 * Reaches the memory of a companion chip through a register window and builds patching, detection
 * and text queries on it. RegisterWindowAccess moves the bytes in chunks; RegisterWindowRead and
 * RegisterMemoryPatch call it, and the class methods hand themselves in as the register interface.
 * Detection has to succeed first, because it sets mCompanionAddress and mCompanion. FlashPatch
 * starts detection itself, while the two string methods just test mCompanion and take another path
 * when it is empty.
 */
#include "families/codec_kit/cx_20805.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace codec_kit {

namespace {

// Probed in this order, and the first address that matches ends the search.
constexpr uint8_t kCandidateAddresses[] = {0x14, 0x54};

// Both bounds are inclusive, so equal bounds demand one exact value.
struct IdRegister {
    int reg;
    uint8_t lowest;
    uint8_t highest;
};
// DetectSecondaryDevice compares its hits with the literal 4, so adding or removing an entry means
// changing that number too.
constexpr IdRegister kIdRegisters[] = {{0x1000, 1, 5}, {0x1001, 2, 2}, {0x1002, 5, 5}, {0x1005, 1, 9}};

// First of three address registers, 0x2FC to 0x2FE, filled with the lowest byte first.
constexpr uint32_t kWindowAddress = 0x2FC;
constexpr uint32_t kWindowLength = 0x2FF;
constexpr uint32_t kWindowData = 0x300;
constexpr uint32_t kWindowControl = 0x400;
// A full chunk occupies 0x300 to 0x3FF and so ends just below the control register at 0x400.
constexpr uint32_t kWindowChunk = 256;
constexpr uint8_t kStart = 0x80;
constexpr uint8_t kWriteBit = 0x01;
constexpr uint8_t kContinue = 0x08;

// Type 1 shares the 0x00 result with unknown types, so callers must reject unknown types
// beforehand, as RegisterWindowAccess does.
uint8_t memoryCode(int memoryType)
{
    return memoryType == 0 ? 0x02 : memoryType == 3 ? 0x04 : 0x00;
}

// The device class supplies its own wait between polls; other register interfaces sleep at least 1
// ms.
void windowPause(ICxDevRegIO* regs)
{
    if (auto* master = dynamic_cast<CxAudioHidDev20805*>(regs)) {
        master->WindowPollPause();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// With the fallback of 100 polls and the 1 ms pause, a transfer gets roughly 100 ms or more to
// finish.
int windowPollLimit(ICxDevRegIO* regs)
{
    auto* master = dynamic_cast<CxAudioHidDev20805*>(regs);
    return master != nullptr ? master->WindowPolls() : 100;
}

} // namespace

// Moves min(count, size) bytes, one window at a time: address, length, data for a write, start,
// poll, data for a read. An error returns at once, and chunks already transferred stay
// transferred.
uint32_t RegisterWindowAccess(CxAudioHidDev2070x* companion, ICxDevRegIO* regs, int direction, int memoryType,
                              uint32_t address, uint8_t* data, uint32_t count, uint32_t size)
{
    if (regs == nullptr) {
        return kCxInvalidInterface;
    }
    if (direction != 0 && direction != 1) {
        return kCxInvalidOperation;
    }
    if (memoryType != 0 && memoryType != 1 && memoryType != 3) {
        return kCxInvalidMemoryType;
    }
    // Checked ahead of the buffer, so an empty request reports an address error even when data is
    // null.
    if (count == 0) {
        return kCxInvalidMemoryAddress;
    }
    if (data == nullptr) {
        return kCxNullBuffer;
    }
    if (size == 0) {
        return kCxZeroBufferSize;
    }
    // A write to type 0 gives 0x80 | 0x01 | 0x02 = 0x83; a read of type 3 gives 0x84.
    uint8_t control = static_cast<uint8_t>(kStart | (direction == 1 ? kWriteBit : 0) | memoryCode(memoryType));
    uint32_t remaining = std::min(count, size);
    const int pollLimit = windowPollLimit(regs);
    bool first = true;
    while (remaining > 0) {
        const uint32_t chunk = std::min(remaining, kWindowChunk);
        // Type 3 gets its address once and later chunks carry the continue bit, turning 0x84 into
        // 0x8C. The other types get a new address for each chunk. Address 0x012345 goes out as
        // 0x45, 0x23, 0x01; bits above 23 are not sent.
        if (first || memoryType != 3) {
            for (uint32_t i = 0; i < 3; ++i) {
                if (uint32_t code = regs->RegisterWriteByte(kWindowAddress + i, static_cast<uint8_t>(address >> (8 * i)))) {
                    return code;
                }
            }
        } else {
            control |= kContinue;
        }
        first = false;
        // Stored as length minus one so that a full chunk of 256 fits in a byte as 0xFF.
        if (uint32_t code = regs->RegisterWriteByte(kWindowLength, static_cast<uint8_t>(chunk - 1))) {
            return code;
        }
        // The data must be in the window before the control write below starts the transfer.
        if (direction == 1) {
            if (uint32_t code = regs->RegisterWrite(kWindowData, chunk, data)) {
                return code;
            }
        }
        if (uint32_t code = regs->RegisterWriteByte(kWindowControl, control)) {
            return code;
        }
        // The start bit reads back as set while the transfer runs. busy stays true if the poll
        // limit runs out, which separates a timeout from completion.
        bool busy = true;
        for (int polls = 0; polls < pollLimit; ++polls) {
            uint8_t state = 0;
            if (uint32_t code = regs->RegisterReadByte(kWindowControl, &state)) {
                return code;
            }
            if ((state & kStart) == 0) {
                busy = false;
                break;
            }
            windowPause(regs);
        }
        if (busy) {
            return kCxDeviceNotReady;
        }
        // The window holds the requested bytes only once the start bit has cleared, so this must
        // follow the polling.
        if (direction == 0) {
            if (uint32_t code = regs->RegisterRead(kWindowData, chunk, data)) {
                return code;
            }
        }
        data += chunk;
        address += chunk;
        remaining -= chunk;
        // The callback receives the size of this chunk, not a running total. A nonzero answer
        // aborts, even after the last chunk.
        if (companion != nullptr && companion->PatchProgress() != nullptr &&
            companion->PatchProgress()(companion->ProgressUser(), chunk, nullptr) != 0) {
            return kCxAborted;
        }
    }
    return kCxOk;
}

// Reads into a temporary first, so a failure halfway leaves the caller's buffer unchanged. A size
// of zero is refused by RegisterWindowAccess through its count check.
uint32_t RegisterWindowRead(CxAudioHidDev2070x* companion, ICxDevRegIO* regs, uint32_t address, uint8_t* buffer,
                            uint32_t size)
{
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    std::vector<uint8_t> temporary(size);
    if (uint32_t code = RegisterWindowAccess(companion, regs, 0, 0, address, temporary.data(), size, size)) {
        return code;
    }
    std::memcpy(buffer, temporary.data(), size);
    return kCxOk;
}

// Parses S37 records from a file or from lines into chunks, then writes and/or reads back each
// chunk before moving to the next.
uint32_t RegisterMemoryPatch(CxAudioHidDev2070x* companion, ICxDevRegIO* regs, int memoryType, uint32_t options,
                             const std::filesystem::path* file, const char* const* lines, uint32_t lineCount,
                             CxTransferStats* stats)
{
    if (stats != nullptr) {
        stats->verified = 1;
    }
    if (regs == nullptr) {
        return kCxInvalidInterface;
    }
    if (memoryType != 0 && memoryType != 1 && memoryType != 3) {
        return kCxInvalidMemoryType;
    }
    const bool program = (options & kCxPatchProgram) != 0;
    const bool verify = (options & kCxPatchVerify) != 0;
    if (!program && !verify) {
        return kCxInvalidOperation;
    }
    if (file == nullptr && lines == nullptr) {
        return kCxInvalidPatchFile;
    }
    // lines is known to be non-null here, so this rejects an empty line list.
    if (file == nullptr && (lines == nullptr) != (lineCount == 0)) {
        return kCxInvalidPatchFile;
    }
    CxChunkList chunks;
    if (uint32_t code = HandleS37Records(kCxS37BuildChunks, file, lines, lineCount, &chunks)) {
        return code;
    }
    uint32_t result = kCxOk;
    bool compared = false;
    bool differed = false;
    for (CxMemoryChunk* chunk = chunks.first; chunk != nullptr && result == kCxOk; chunk = chunk->next()) {
        CxLogNumber(kCxLogPatch, "RegisterMemoryPatch(Memory Address)", static_cast<long>(chunk->address));
        CxLogNumber(kCxLogPatch, "Payload size(RegisterMemoryPatch)", static_cast<long>(chunk->length));
        // RegisterWindowAccess takes a non-const pointer for both directions; the copy keeps the
        // chunk itself as the reference for the comparison below.
        if (program) {
            std::vector<uint8_t> bytes(chunk->data(), chunk->data() + chunk->length);
            result = RegisterWindowAccess(companion, regs, 1, memoryType, chunk->address, bytes.data(), chunk->length,
                                          chunk->length);
            if (result != kCxOk) {
                break;
            }
        }
        if (verify) {
            std::vector<uint8_t> back(chunk->length);
            result = RegisterWindowAccess(companion, regs, 0, memoryType, chunk->address, back.data(), chunk->length,
                                          chunk->length);
            if (result != kCxOk) {
                break;
            }
            compared = true;
            // After programming, a mismatch ends the loop through result. In a verify-only run the
            // loop goes on and the mismatch is reported at the end.
            if (std::memcmp(back.data(), chunk->data(), chunk->length) != 0) {
                differed = true;
                if (program) {
                    result = kCxPatchVerifyFailed;
                }
            }
        }
    }
    // With no chunks at all, programming succeeds, while a verify-only run fails because nothing
    // was compared.
    if (program || result != kCxOk) {
        return result;
    }
    // Verify only: every chunk counts, not only the largest one.
    return compared && !differed ? kCxOk : kCxPatchVerifyFailed;
}

// The outcome is in mCompanion, not in the return value, which is kCxOk on every path. A failed
// read at the first address ends the search without trying the second.
uint32_t CxAudioHidDev20805::DetectSecondaryDevice()
{
    uint8_t found = 0;
    for (uint8_t address : kCandidateAddresses) {
        I2cSetupChannel(0, 0, 2, 1, address, 0, 2, 400000);
        I2cSetupChannel(1, 0, 3, 0, address, 0, 2, 400000);
        CxLogNumber(kCxLogConnect, "CxAudioHidDev20805::AutoConfigure(I2C-address)", address);
        int inRange = 0;
        for (const auto& id : kIdRegisters) {
            uint8_t value = 0;
            if (I2cReadByte(address, id.reg, &value) != kCxOk) {
                return kCxOk; // a bus that fails a read has no companion to offer
            }
            CxLogNumbers(kCxLogConnect, "CxAudioHidDev20805::AutoConfigure(I2C-register)", id.reg, value);
            // For register 0x1000 a value of 3 counts and a value of 6 does not.
            inRange += value >= id.lowest && value <= id.highest ? 1 : 0;
        }
        if (inRange == 4) {
            CxLogNumber(kCxLogConnect, "CxAudioHidDev20805::AutoConfigure(I2C-address-final)", address);
            found = address;
            break;
        }
    }
    if (found != 0) {
        mCompanionAddress = found;
        mCompanion = std::make_unique<CxAudioHidDev2070x>();
    }
    return kCxOk;
}

// A detected companion is kept, so later calls skip the bus. Without one, each call probes again.
int CxAudioHidDev20805::IsSecondaryDevicePresent()
{
    if (!mCompanion) {
        DetectSecondaryDevice();
    }
    return mCompanion ? 1 : 0;
}

uint32_t CxAudioHidDev20805::CompanionByte(int reg, uint8_t* value)
{
    return I2cReadByte(mCompanionAddress, reg, value);
}

// Patches memory type 0 of the companion from an S37 file, detecting the companion first if
// needed.
uint32_t CxAudioHidDev20805::FlashPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats)
{
    if (!IsSecondaryDevicePresent()) {
        return kCxDeviceNotFound;
    }
    if ((options & (kCxPatchProgram | kCxPatchVerify)) == 0) {
        return kCxInvalidOperation;
    }
    if (file.empty()) {
        return kCxInvalidPatchFile;
    }
    if (uint32_t code = EepromPrepareForPatch()) {
        return code;
    }
    // The companion borrows this device's progress callback for the transfer. Its own user pointer
    // has to be fetched before the callback is replaced, so that both can be put back afterwards.
    void* previousUser = mCompanion->ProgressUser();
    CxPatchProgress previous = mCompanion->SetPatchProgressCallback(mPatchProgress, mProgressUser);
    const uint32_t result = RegisterMemoryPatch(mCompanion.get(), this, 0, options, &file, nullptr, 0, stats);
    mCompanion->SetPatchProgressCallback(previous, previousUser);
    return result;
}

// Does not probe: without a detected companion the result is an empty string and kCxOk.
uint32_t CxAudioHidDev20805::DeviceGetEepromInfoString(char* buffer, size_t size)
{
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (size == 0) {
        return kCxZeroBufferSize;
    }
    if (!mCompanion) {
        buffer[0] = '\0';
        return kCxOk;
    }
    // The name is found in two reads: the 16-bit value at 0x20 is the address of the text.
    uint8_t pointer[2] = {};
    if (uint32_t code = RegisterWindowRead(mCompanion.get(), this, 0x20, pointer, sizeof pointer)) {
        return code;
    }
    // One byte more than is read, so the text is terminated even if all 100 bytes are used.
    char name[101] = {};
    if (uint32_t code = RegisterWindowRead(mCompanion.get(), this, SfsU16(pointer), reinterpret_cast<uint8_t*>(name), 100)) {
        return code;
    }
    // The text ends at its NUL or at the 100 bytes read, whichever comes first.
    std::snprintf(buffer, size, "%s.ptc", name);
    return kCxOk;
}

// Drops the last blank-separated word of the companion's text: "ABC DEF 12" has its last blank at
// index 7, so "ABC DEF" is returned. Without a companion the base class answers.
uint32_t CxAudioHidDev20805::GetProductString(char* buffer, size_t size)
{
    if (!mCompanion) {
        return CxAudioHidDevice::GetProductString(buffer, size);
    }
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (size == 0) {
        return kCxZeroBufferSize;
    }
    uint8_t text[100] = {};
    // The text address depends on the detected bus address: 0x14 gives 0x42 and 0x54 gives 0x82.
    if (uint32_t code = RegisterWindowRead(mCompanion.get(), this, mCompanionAddress + 46u, text, sizeof text)) {
        return code;
    }
    // The text stops at its NUL or at the bytes read; it is kept up to its last blank.
    const size_t length = static_cast<size_t>(std::find(text, text + sizeof text, 0) - text);
    size_t cut = length;
    while (cut > 0 && text[cut - 1] != ' ') {
        --cut;
    }
    // Text without a blank leaves the caller's buffer as it was.
    if (cut == 0) {
        return kCxOk;
    }
    --cut;
    // A short buffer truncates the text and still leaves room for the terminator.
    const size_t copied = std::min(cut, size - 1);
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
    return kCxOk;
}

} // namespace codec_kit

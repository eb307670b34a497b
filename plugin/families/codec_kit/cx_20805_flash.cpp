/*
 * Reads, erases and writes an SPI flash through device commands, and upgrades the one- or
 * two-partition image stored in it. Transfers go through a device buffer whose size SpimemOpen
 * negotiates; the other operations open it on demand and SpimemClose gives it up. EepromPatch
 * combines the parsed image with the layout from SpimemInfo, has CxBuildUpgradePlan turn both into
 * steps and block ranges, checks the ranges against the flash size and lets RunPlan execute them.
 * While a partition is being rewritten its header carries a temporary magic, and the real one is
 * written last.
 */
#include "families/codec_kit/cx_20805.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace codec_kit {

namespace {

constexpr uint16_t kCmdSpimemSetup = 0x00C;
// One command number serves both directions: kCxGetForm turns a fill into a drain, and a program
// into a load.
constexpr uint16_t kCmdBufferFill = 0x00D;
constexpr uint16_t kCmdBufferDrain = 0x00D | kCxGetForm;
constexpr uint16_t kCmdProgram = 0x00E;
constexpr uint16_t kCmdLoad = 0x00E | kCxGetForm;
constexpr uint16_t kCmdErase = 0x00F;
constexpr uint16_t kCmdProtect = 0x010;
constexpr uint16_t kCmdJedecId = 0x00B | kCxGetForm;
// Used when a transfer opens the buffer on demand; EepromPatch asks for a larger one.
constexpr uint32_t kDefaultBufferSize = 64;
constexpr int kRead = 0;
constexpr int kWrite = 1;

// Pairs the id word returned by the device with a capacity. An id that is not in the table makes
// SpimemSize return -1.
struct KnownFlash {
    uint32_t id;
    int size;
};
constexpr KnownFlash kKnownFlashes[] = {
    {0x00481F, 0x800000}, {0x1720C2, 0x800000}, {0x00861F, 0x200000}, {0x4125BF, 0x200000},
    {0x00871F, 0x400000}, {0x01471F, 0x400000}, {0x150201, 0x400000}, {0x1620C2, 0x400000},
    {0x1640C8, 0x400000}, {0x01441F, 0x80000},  {0x1320C2, 0x80000},  {0x1440C8, 0x100000},
};

// Picks the magic that stands in for kSfsHeader during an update. The choice follows the flags of
// the image, not those of the flash.
uint32_t temporaryMagic(uint32_t imageFlags)
{
    return (imageFlags & kSfsReno) != 0 ? kSfsTemporary : kSfsFree;
}

} // namespace

// Keeps a buffer that is already open, whatever its size, so a size negotiated earlier stays in
// force.
uint32_t CxAudioHidDev20805::EnsureOpen()
{
    if (mOpen) {
        return kCxOk;
    }
    return SpimemOpen(nullptr, 0);
}

// Offers ever smaller buffer sizes until the device accepts one. A start of 4096 with step 1024
// tries 4096, 3072, 2048 and 1024. The accepted size, or 0 on failure, goes to mBufferSize and
// back through bufferSize.
uint32_t CxAudioHidDev20805::SpimemOpen(uint32_t* bufferSize, uint32_t step)
{
    if (!mSpiSupported) {
        return kCxInvalidOperation;
    }
    uint32_t size = bufferSize != nullptr ? *bufferSize : kDefaultBufferSize;
    // Without a step the size falls by a quarter of the start: 64, 48, 32, 16. A start below 4
    // then gives a step of 0, which allows a single attempt.
    const uint32_t lower = step == 0 ? size / 4 : std::min(step, size);
    bool opened = false;
    while (size != 0) {
        CxLogNumber(kCxLogConnect, "CxAudioHidDev20805::SpimemOpen(bufferSize)", static_cast<long>(size));
        const auto command = CxMakeCommand(kCmdSpimemSetup, 5, {0, 1, size, size, 0});
        int error = 0;
        const uint32_t code = SendCommand(&command, nullptr, &error);
        if (code == kCxOk) {
            opened = true;
            break;
        }
        // Only a complaint about the buffer size is worth another attempt; any other error would
        // not be cured by a smaller buffer.
        if (code != kCxCapeCommandError || error != kCxDeviceErrorBufferSize || lower == 0) {
            break;
        }
        // Compared before subtracting, so the unsigned size reaches 0 and ends the loop instead of
        // wrapping around.
        size = size > lower ? size - lower : 0;
    }
    if (!opened) {
        size = 0;
    }
    // A failed attempt also clears the state of an earlier open, so the next transfer negotiates
    // again.
    mBufferSize = size;
    mOpen = opened;
    if (bufferSize != nullptr) {
        *bufferSize = size;
    }
    // Failures of the command are folded into one code, whatever SendCommand returned. EepromPatch
    // tests for this code to decide on its second attempt.
    return opened ? static_cast<uint32_t>(kCxOk) : static_cast<uint32_t>(kCxCapeCommandError);
}

// Closing is the setup command with both sizes set to zero. The local state is cleared even if the
// command fails, so the next operation opens the buffer again.
uint32_t CxAudioHidDev20805::SpimemClose()
{
    if (!mSpiSupported) {
        return kCxInvalidOperation;
    }
    CxLog(kCxLogConnect, "CxAudioHidDev20805::SpimemClose()");
    const auto command = CxMakeCommand(kCmdSpimemSetup, 5, {0, 1, 0, 0, 0});
    const uint32_t code = SendCommand(&command, nullptr, nullptr);
    mBufferSize = 0;
    mOpen = false;
    return code;
}

// Shared by both directions. A read loads flash into the device buffer and then drains it; a write
// fills the buffer and then programs it. An error returns at once, and earlier chunks stay done.
uint32_t CxAudioHidDev20805::SpimemTransfer(int direction, uint32_t address, uint32_t count, uint8_t* buffer,
                                            uint32_t size)
{
    if (!mSpiSupported || (direction != kRead && direction != kWrite)) {
        return kCxInvalidOperation;
    }
    if (buffer == nullptr) {
        return kCxNullBuffer;
    }
    if (uint32_t code = EnsureOpen()) {
        return code;
    }
    // Commands carry whole 32-bit words, so the buffer size is rounded down to a multiple of 4. A
    // buffer under 4 bytes could never make progress and is refused.
    const uint32_t chunkLimit = mBufferSize & ~3u;
    if (chunkLimit == 0) {
        return kCxCapeCommandError;
    }
    // Only whole words move: a request for 10 bytes transfers 8, and one below 4 transfers nothing
    // and returns kCxOk. Callers should pass multiples of 4.
    uint32_t remaining = std::min(count, size) & ~3u;
    while (remaining > 0) {
        const uint32_t chunk = std::min(remaining, chunkLimit);
        const uint32_t words = chunk / 4;
        if (direction == kRead) {
            // The load has to come first, since the drain commands below only empty the device
            // buffer.
            const auto load = CxMakeCommand(kCmdLoad, 3, {0, address, chunk});
            if (uint32_t code = SendCommand(&load, nullptr, nullptr)) {
                return code;
            }
            uint32_t taken = 0;
            while (taken < words) {
                // Each drain asks for 13 words, or 52 bytes. A 64-byte chunk of 16 words therefore
                // takes two replies when they come full: 13 words, then the 3 still wanted.
                const auto drain = CxMakeCommand(kCmdBufferDrain, 13, {0, 52});
                CxCommandRecord reply;
                if (uint32_t code = SendCommand(&drain, &reply, nullptr)) {
                    return code;
                }
                // A reply never carries more than its 13 data words, whatever its count claims.
                const uint32_t claimed = static_cast<uint32_t>(reply.numWords);
                // Limited by the room left in this chunk as well, so a reply cannot write past the
                // caller's buffer. A negative count becomes a huge unsigned value and is capped
                // too.
                const uint32_t got = std::min({claimed, static_cast<uint32_t>(kCxCommandWords), words - taken});
                // Without this exit a device that keeps answering with no words would hold the
                // loop forever.
                if (got == 0) {
                    break;
                }
                std::memcpy(buffer + taken * 4, reply.data, got * 4);
                taken += got;
            }
        } else {
            for (uint32_t sent = 0; sent < words;) {
                // The first of the 13 data words is a leading zero, which leaves 12 for payload. A
                // 64-byte chunk goes out as 12 and then 4 words, with command counts of 13 and 5.
                const uint32_t n = std::min<uint32_t>(12, words - sent);
                CxCommandRecord fill = CxMakeCommand(kCmdBufferFill, static_cast<int16_t>(1 + n), {0});
                std::memcpy(&fill.data[1], buffer + sent * 4, n * 4);
                if (uint32_t code = SendCommand(&fill, nullptr, nullptr)) {
                    return code;
                }
                sent += n;
            }
            // Issued once the whole chunk is in the device buffer; this is the command that names
            // the flash address.
            const auto program = CxMakeCommand(kCmdProgram, 3, {0, address, chunk});
            if (uint32_t code = SendCommand(&program, nullptr, nullptr)) {
                return code;
            }
        }
        address += chunk;
        buffer += chunk;
        remaining -= chunk;
    }
    return kCxOk;
}

uint32_t CxAudioHidDev20805::SpimemRead(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t size)
{
    return SpimemTransfer(kRead, address, count, buffer, size);
}

uint32_t CxAudioHidDev20805::SpimemWrite(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t size)
{
    // The engine only reads from the buffer in this direction.
    return SpimemTransfer(kWrite, address, count, const_cast<uint8_t*>(buffer), size);
}

// Flash programming can only clear bits, so the block is erased first. The whole block is erased
// even if size is smaller, so the buffer should hold kSfsBlockSize bytes.
uint32_t CxAudioHidDev20805::SpimemWriteBlock(uint32_t block, const uint8_t* buffer, uint32_t size)
{
    if (uint32_t code = SpimemEraseBlock(block)) {
        return code;
    }
    return SpimemWrite(block * kSfsBlockSize, kSfsBlockSize, buffer, size);
}

// Erases one block, given by index rather than by byte address, and double-checks one particular
// error by reading the block back.
uint32_t CxAudioHidDev20805::SpimemEraseBlock(uint32_t block)
{
    if (!mSpiSupported) {
        return kCxInvalidOperation;
    }
    if (uint32_t code = EnsureOpen()) {
        return code;
    }
    const auto command = CxMakeCommand(kCmdErase, 2, {0, block * kSfsBlockSize});
    int error = 0;
    const uint32_t code = SendCommand(&command, nullptr, &error);
    // Success and every other error go straight back; only the erase error of the device is worth
    // checking against the flash.
    if (code != kCxCapeCommandError || error != kCxDeviceErrorErase) {
        return code;
    }
    CxLogNumber(kCxLogConnect, "CxAudioHidDev20805::SpimemEraseBlock() failed, trying to recover", error);
    // The firmware reports -62 for some erases that did happen: a block that reads back erased is.
    std::vector<uint8_t> contents(kSfsBlockSize);
    // If the check itself cannot be made, the erase error stands.
    if (SpimemRead(block * kSfsBlockSize, kSfsBlockSize, contents.data(), kSfsBlockSize) != kCxOk) {
        return code;
    }
    const bool erased = std::all_of(contents.begin(), contents.end(), [](uint8_t byte) { return byte == 0xFF; });
    return erased ? kCxOk : code;
}

// Any nonzero value turns protection on and zero turns it off.
uint32_t CxAudioHidDev20805::SpimemProtect(int protect)
{
    if (!mSpiSupported) {
        return kCxInvalidOperation;
    }
    if (uint32_t code = EnsureOpen()) {
        return code;
    }
    const auto command = CxMakeCommand(kCmdProtect, 2, {0, protect ? 1u : 0u});
    return SendCommand(&command, nullptr, nullptr);
}

// Returns -1 for every kind of failure: no SPI support, a failed command or an id that is not in
// the table.
int CxAudioHidDev20805::SpimemSize()
{
    if (!mSpiSupported || EnsureOpen() != kCxOk) {
        return -1;
    }
    const auto command = CxMakeCommand(kCmdJedecId, 2, {0, 0});
    CxCommandRecord reply;
    if (SendCommand(&command, &reply, nullptr) != kCxOk) {
        return -1;
    }
    const uint32_t id = reply.data[0];
    CxLogNumber(kCxLogConnect, "CxAudioHidDev20805::SpimemSize(spimemId)", static_cast<long>(id));
    for (const auto& known : kKnownFlashes) {
        if (known.id == id) {
            return known.size;
        }
    }
    CxLog(kCxLogSfs, "CxAudioHidDev20805::SpimemSize: unsupported flash");
    return -1;
}

// Works out the layout from the headers in blocks 0 and 1 and caches it, so later calls do not
// read the flash. out is written only on success.
uint32_t CxAudioHidDev20805::SpimemInfo(CxFlashLayout* out)
{
    if (!mSpiSupported) {
        return kCxInvalidOperation;
    }
    uint32_t result = kCxOk;
    if (!mLayoutCached) {
        // The lambda gives the parsing steps an early exit that still reaches the logging below.
        // An early exit skips the caching, so the next call starts afresh.
        [&] {
            uint8_t heads[2][64] = {};
            for (uint32_t block = 0; block < 2; ++block) {
                if ((result = SpimemRead(block * kSfsBlockSize, 64, heads[block], 64))) {
                    return;
                }
            }
            CxFlashLayout layout;
            // Block 0 wins if both blocks carry the header magic. A block holding the temporary
            // magic after an interrupted update is passed over in favour of the other one.
            if (SfsU32(heads[0]) == kSfsHeader) {
                layout.active = 0;
            } else if (SfsU32(heads[1]) == kSfsHeader) {
                layout.active = 1;
            } else {
                result = kCxCapeCorrupted;
                return;
            }
            // The buffer is given up here; the SpimemRead further down opens it again through
            // EnsureOpen.
            SpimemClose();
            const uint8_t* header = heads[layout.active];
            SfsHeaderSummary summary;
            if ((result = ParseSfsHeader(header, &summary))) {
                return;
            }
            const uint16_t sfsSize = SfsU16(header + 6);
            layout.version = summary.version;
            // The partition count comes from block 0 even if block 1 is active. RunPlan replaces
            // only the first four bytes of an invalidated header, so this field is still the one
            // from the image.
            layout.partitions = SfsU16(heads[0] + 8) == 1 ? 2 : 1;
            uint32_t partitionSize = sfsSize;
            uint32_t filesStart = 2;
            // Older layouts have no partition table: the whole SFS size counts as one partition
            // and files start at block 2.
            if (layout.version < kSfsPartitionedVersion) {
                layout.layoutKind = 0;
                layout.storage = 0xFFFF;
            } else {
                const uint32_t first = SfsU16(header + 44);
                const uint32_t last = SfsU16(header + 46);
                // Both ends are inclusive. With first 2, last 101 and two partitions, 100 blocks
                // are covered; if block 0 is active this is halved to 50.
                partitionSize = last - first + 1;
                if (layout.active == 0) {
                    partitionSize /= layout.partitions;
                }
                layout.layoutKind = layout.partitions;
                filesStart = first;
                // Packed with the start in the low half and the size in the high half, as the log
                // lines below unpack it. An SFS size of 128 and last block 101 leave 128 - 101 - 1
                // = 26.
                layout.storage = last | static_cast<uint32_t>(sfsSize - last - 1) << 16;
            }
            layout.sizes = (partitionSize & 0xFFFF) | static_cast<uint32_t>(sfsSize) << 16;
            layout.populated = filesStart | 0xFFFF0000u;
            // Looks for the highest block named in the header, ignoring the 0 and 0xFFFF entries.
            // The result is where the last element starts.
            for (uint16_t word : summary.words) {
                if (word != 0 && word != 0xFFFF) {
                    filesStart = std::max<uint32_t>(filesStart, word);
                }
            }
            // The 16-bit value at offset 4 of that element is added to its start to get past it:
            // start 40 and value 3 give 43.
            uint8_t element[8] = {};
            if ((result = SpimemRead(filesStart * kSfsBlockSize, sizeof element, element, sizeof element))) {
                return;
            }
            filesStart += SfsU16(element + 4);
            layout.files = (filesStart & 0xFFFF) | 0xFFFF0000u;
            // Stored only once every read and parse has succeeded, so a partial layout is never
            // cached.
            mLayout = layout;
            mLayoutCached = true;
        }();
    }
    if (result == kCxOk && out != nullptr) {
        *out = mLayout;
    }
    // These lines print the cached layout, so after a failure they do not show what was just read.
    CxLogNumber(kCxLogSfs, "SpimemInfo: version", static_cast<long>(mLayout.version));
    CxLogNumber(kCxLogSfs, "SpimemInfo: SFS size", mLayout.sfsSize());
    CxLogNumber(kCxLogSfs, "SpimemInfo: # of partitions", static_cast<long>(mLayout.partitions));
    CxLogNumber(kCxLogSfs, "SpimemInfo: active partition", static_cast<long>(mLayout.active));
    CxLogNumber(kCxLogSfs, "SpimemInfo: partition size", mLayout.partitionSize());
    CxLogNumber(kCxLogSfs, "SpimemInfo: Populated start", mLayout.populated & 0xFFFF);
    CxLogNumber(kCxLogSfs, "SpimemInfo: Populated size", static_cast<long>(mLayout.populated >> 16));
    CxLogNumber(kCxLogSfs, "SpimemInfo: Files start", mLayout.files & 0xFFFF);
    CxLogNumber(kCxLogSfs, "SpimemInfo: Files size", static_cast<long>(mLayout.files >> 16));
    CxLogNumber(kCxLogSfs, "SpimemInfo: Storage start", mLayout.storage & 0xFFFF);
    CxLogNumber(kCxLogSfs, "SpimemInfo: Storage size", static_cast<long>(mLayout.storage >> 16));
    return result;
}

// Forwards to the SPI flash; the transfer statistics are not filled in.
uint32_t CxAudioHidDev20805::EepromRead(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t length,
                                        CxTransferStats*)
{
    return SpimemRead(address, count, buffer, length);
}

uint32_t CxAudioHidDev20805::EepromWrite(uint32_t address, uint32_t count, const uint8_t* buffer, uint32_t length,
                                         CxTransferStats*)
{
    return SpimemWrite(address, count, buffer, length);
}

// Type 0 is the only writable memory, and only if the device supports SPI.
int CxAudioHidDev20805::IsMemoryWritable(int memoryType) const
{
    return memoryType == 0 && mSpiSupported ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Upgrade plan and patch
// ---------------------------------------------------------------------------------------------

uint32_t CxBuildUpgradePlan(const SfsImageInfo* image, const CxFlashLayout* flash, uint32_t options, CxUpgradePlan* plan)
{
    // Pure planning without device access: turns two layouts into steps for RunPlan and the block
    // ranges they act on. On these early errors the caller's plan is not modified.
    if (image == nullptr || flash == nullptr || plan == nullptr) {
        return kCxCapeInvalidUpgradeType;
    }
    // Kind 0 is the unpartitioned layout; otherwise the kind is the number of headers or
    // partitions. Anything above 2 has no plan.
    const uint32_t imageKind = image->version < kSfsPartitionedVersion ? 0 : image->headersFound;
    const uint32_t flashKind = flash->version < kSfsPartitionedVersion ? 0 : flash->partitions;
    if (imageKind > 2 || flashKind > 2) {
        return kCxCapeInvalidUpgradeType;
    }
    *plan = CxUpgradePlan{};
    // Numbers the pairs from 1 to 9: an image with one header on a flash with two partitions gives
    // 3 * 2 + 1 + 1 = 8.
    plan->type = 3 * flashKind + imageKind + 1;
    // Two partitions on both sides can be updated one at a time only if their sizes agree.
    // Otherwise type 10 rewrites both.
    if (plan->type == 9 && image->partitionSize != flash->partitionSize()) {
        plan->type = 10;
    }
    const bool w = (options & 1) != 0;
    const bool v = (options & 2) != 0;
    // A step that was not asked for becomes 0 and keeps its slot; RunPlan skips it.
    auto W = [&](uint32_t step) { return w ? step : 0u; };
    auto V = [&](uint32_t step) { return v ? step : 0u; };
    auto steps = [&](std::initializer_list<uint32_t> list) {
        for (uint32_t step : list) {
            plan->steps[plan->stepCount++] = step;
        }
    };
    // Maps a run of image blocks to flash blocks, with one column per partition. A flash count of
    // 0 means that the run does not belong to that partition.
    auto range = [&](uint32_t imageBlock, uint32_t count, uint32_t block0, uint32_t count0, uint32_t block1,
                     uint32_t count1) {
        CxPlanRange& r = plan->ranges[plan->rangeCount++];
        r.imageBlock = static_cast<uint16_t>(imageBlock);
        r.count = static_cast<uint16_t>(count);
        r.flashBlock[0] = static_cast<uint16_t>(block0);
        r.flashCount[0] = static_cast<uint16_t>(count0);
        r.flashBlock[1] = static_cast<uint16_t>(block1);
        r.flashCount[1] = static_cast<uint16_t>(count1);
    };
    const SfsPartitionInfo& p0 = image->partition[0];
    // S and E are the first and last block of the first image partition, both inclusive, and L is
    // the last block of the image.
    const uint32_t S = p0.encapsulation.block;
    const uint32_t E = p0.padding.block;
    const uint32_t L = p0.end.block;
    const uint32_t P1 = image->partition[1].encapsulation.block;
    // Flash block that receives image block L, behind the headers, the partitions and the
    // protected blocks. Partition size 50, two headers and 4 protected blocks give 50 * 2 + 4 + 2
    // = 106.
    const uint32_t T = image->partitionSize * image->headersFound + image->protectedBlocks + 2;
    // Blocks 2 to 51 give 50. An end before the start gives 0 rather than a wrapped unsigned
    // number.
    const uint32_t span = E >= S ? E - S + 1 : 0;
    // The header comes from image block 1, but the body is the one of the image's first partition,
    // placed at P1. Both flash partitions thus get the same body.
    auto partition1Ranges = [&] {
        range(1, 1, 0, 0, 1, 1);
        range(S, span, 0, 0, P1, span);
    };
    auto partition0Ranges = [&] {
        range(0, 1, 0, 1, 0, 0);
        range(S, span, S, span, 0, 0);
    };
    // Types 1, 4 and 7 have an unpartitioned image, types 2, 5 and 8 an image with one header.
    // Types 3, 6 and 10 write both partitions, and type 9 touches just one.
    switch (plan->type) {
    case 1:
    case 4:
    case 7:
        // The header is invalidated first and validated last, so an interruption in between does
        // not leave a valid magic on partial data.
        steps({W(kCxInvalidateHeader0), W(kCxWriteWhole), V(kCxVerifyWhole), W(kCxValidateHeader0)});
        range(0, L + 1, 0, L + 1, 0, 0);
        break;
    case 2:
    case 5:
    case 8:
        steps({W(kCxInvalidateHeader0), W(kCxWritePartition0), V(kCxVerifyPartition0), W(kCxValidateHeader0)});
        range(0, E + 1, 0, E + 1, 0, 0);
        // The last image block is not next to the partition in flash, so it needs a range of its
        // own.
        range(L, 1, T, 1, 0, 0);
        break;
    case 3:
    case 6:
    case 10:
        // Partition 1 is finished and validated before header 0 is invalidated; RunPlan checks for
        // this when it reaches that step.
        steps({W(kCxInvalidateHeader1), W(kCxWritePartition1), V(kCxVerifyPartition1), W(kCxValidateHeader1),
               W(kCxInvalidateHeader0), W(kCxWritePartition0), V(kCxVerifyPartition0), W(kCxValidateHeader0)});
        partition1Ranges();
        partition0Ranges();
        // Sits in the column of partition 0, so it is copied once, during the steps of that
        // partition.
        range(L, 1, T, 1, 0, 0);
        break;
    case 9:
        // Writes the partition that is not in use, validates it and only then invalidates the
        // active header. With partition 0 active, a completed run leaves partition 1 as the valid
        // one.
        if (w && flash->active == 0) {
            steps({kCxInvalidateHeader1, kCxWritePartition1, V(kCxVerifyPartition1), kCxValidateHeader1,
                   kCxInvalidateHeader0});
            partition1Ranges();
        } else if (w && flash->active == 1) {
            steps({kCxInvalidateHeader0, kCxWritePartition0, V(kCxVerifyPartition0), kCxValidateHeader0,
                   kCxInvalidateHeader1});
            // Without the write option only the active partition is compared, since the other may
            // hold a different image.
            partition0Ranges();
        } else if (!w && flash->active == 1) {
            steps({V(kCxVerifyPartition1)});
            partition1Ranges();
        } else if (!w) {
            steps({V(kCxVerifyPartition0)});
            partition0Ranges();
        }
        break;
    default:
        return kCxCapeInvalidUpgradeType;
    }
    return kCxOk;
}

// word keeps its old value if the read fails, so callers should initialize it.
uint32_t CxAudioHidDev20805::ReadFlashWord(uint32_t block, uint32_t* word)
{
    uint8_t bytes[4] = {};
    if (uint32_t code = SpimemRead(block * kSfsBlockSize, 4, bytes, 4)) {
        return code;
    }
    *word = SfsU32(bytes);
    return kCxOk;
}

// Decodes each step by its bits: 0xF00 selects verify (0x100), write (0x200), validate (0x300) or
// invalidate (0x400), and 0x10 selects partition 1. The first error ends the run.
uint32_t CxAudioHidDev20805::RunPlan(const CxUpgradePlan& plan, uint32_t options, std::FILE* image, uint32_t flags,
                                     uint32_t& mismatches)
{
    const bool w = (options & 1) != 0;
    const uint32_t temporary = temporaryMagic(flags);
    std::vector<uint8_t> block(kSfsBlockSize);
    std::vector<uint8_t> flash(kSfsBlockSize);
    uint32_t bytesDone = 0;
    for (size_t s = 0; s < plan.stepCount; ++s) {
        const uint32_t step = plan.steps[s];
        if (step == 0) {
            continue;
        }
        const uint32_t kind = step & 0xF00;
        const int partition = (step & 0x10) != 0 ? 1 : 0;
        if (kind == 0x100 || kind == 0x200) {
            const bool writing = kind == 0x200;
            for (size_t r = 0; r < plan.rangeCount; ++r) {
                const CxPlanRange& range = plan.ranges[r];
                if (range.flashCount[partition] == 0) {
                    continue;
                }
                // Image and flash blocks advance together: a range from image block 2 to flash
                // block 60 puts image block 5 at flash block 63.
                for (uint32_t i = 0; i < range.count; ++i) {
                    const uint32_t imageBlock = range.imageBlock + i;
                    const uint32_t flashBlock = range.flashBlock[partition] + i;
                    if (uint32_t code = ReadImageFileBlock(image, imageBlock, block.data(), block.size())) {
                        return code;
                    }
                    // Depends on the write option, not on the current step. The verify after a
                    // write then expects the temporary magic that was written, while a verify-only
                    // run compares the real one.
                    if (w && imageBlock < 2 && SfsU32(block.data()) == kSfsHeader) {
                        CxLogNumber(kCxLogSfs, "EepromPatch: marking header as temp", static_cast<long>(imageBlock));
                        SfsPutU32(block.data(), temporary);
                    }
                    if (writing) {
                        CxLogNumber(kCxLogSfs, "EepromPatch: writing block", static_cast<long>(flashBlock));
                        if (uint32_t code = SpimemWriteBlock(flashBlock, block.data(), kSfsBlockSize)) {
                            return code;
                        }
                    } else {
                        CxLogNumber(kCxLogSfs, "EepromPatch: reading block", static_cast<long>(flashBlock));
                        if (uint32_t code = SpimemRead(flashBlock * kSfsBlockSize, kSfsBlockSize, flash.data(), kSfsBlockSize)) {
                            return code;
                        }
                        CxLogNumber(kCxLogSfs, "EepromPatch: verifying block", static_cast<long>(flashBlock));
                        const int compared = std::memcmp(flash.data(), block.data(), kSfsBlockSize);
                        // After a write the first mismatch is fatal. A verify-only run goes on to
                        // count all of them and reports them through mismatches, not through the
                        // return code.
                        if (compared != 0) {
                            ++mismatches;
                            CxLogNumber(kCxLogSfs | kCxLogError, "EepromPatch: verification failed", compared);
                            if (w) {
                                return kCxPatchVerifyFailed;
                            }
                        }
                    }
                    // A running total over all steps, so a block that is written and then verified
                    // counts twice.
                    bytesDone += kSfsBlockSize;
                    if (mPatchProgress != nullptr && mPatchProgress(mProgressUser, bytesDone, nullptr) != 0) {
                        return kCxAborted;
                    }
                }
            }
            continue;
        }
        const uint32_t h = static_cast<uint32_t>(partition);
        uint32_t word = 0;
        // Rewrites the whole header block from the image, this time with its real magic, because a
        // block can only be erased as a whole. The read-back confirms that the partition now
        // counts as valid.
        if (kind == 0x300) {
            CxLogNumber(kCxLogSfs, "EepromPatch: validating header", static_cast<long>(h));
            if (uint32_t code = ReadImageFileBlock(image, h, block.data(), block.size())) {
                return code;
            }
            CxLogNumber(kCxLogSfs, "EepromPatch: writing block", static_cast<long>(h));
            if (uint32_t code = SpimemWriteBlock(h, block.data(), kSfsBlockSize)) {
                return code;
            }
            if (ReadFlashWord(h, &word) != kCxOk || word != kSfsHeader) {
                CxLogNumber(kCxLogSfs | kCxLogError, "EepromPatch: write SFS_ACT_VALIDATE failed", static_cast<long>(word));
                return kCxCapeValidateFailure;
            }
        } else if (kind == 0x400) {
            // A header is invalidated only while the other one reads as valid, so this step does
            // not take away the last valid header. A failed read counts as not valid.
            if (ReadFlashWord(1 - h, &word) != kCxOk || word != kSfsHeader) {
                CxLogNumber(kCxLogSfs | kCxLogError, "EepromPatch: Read ACT_INVALIDATE failed", static_cast<long>(word));
                return kCxCapeInvalidateFailure;
            }
            CxLogNumber(kCxLogSfs, "EepromPatch: invalidating header", static_cast<long>(h));
            CxLogNumber(kCxLogSfs, "EepromPatch: invalidating magic", static_cast<long>(temporary));
            // The new block is the header from the image with its magic replaced, not the old
            // flash header.
            if (uint32_t code = ReadImageFileBlock(image, h, block.data(), block.size())) {
                return code;
            }
            SfsPutU32(block.data(), temporary);
            CxLogNumber(kCxLogSfs, "EepromPatch: writing block", static_cast<long>(h));
            if (uint32_t code = SpimemWriteBlock(h, block.data(), kSfsBlockSize)) {
                return code;
            }
            if (ReadFlashWord(h, &word) != kCxOk || word != temporary) {
                CxLogNumber(kCxLogSfs | kCxLogError, "EepromPatch: write magic failed", static_cast<long>(word));
                return kCxCapeWriteFailure;
            }
        }
    }
    return kCxOk;
}

// Option bit 1 writes and bit 2 verifies. Everything is read and checked before the flash is
// unprotected, and the exits after planning go through closeFlash.
uint32_t CxAudioHidDev20805::EepromPatch(uint32_t options, const std::filesystem::path& file, CxTransferStats* stats)
{
    pause(mCommandTiming.patchStartDelay);
    const bool w = (options & 1) != 0;
    const bool v = (options & 2) != 0;
    if (!w && !v) {
        SpimemClose();
        return kCxOk;
    }
    SfsImageInfo image;
    CxFlashLayout flash;
    CxUpgradePlan plan;
    uint32_t result = EepromPrepareForPatch();
    if (result == kCxOk) {
        result = HandleImageFile(file, &image);
    }
    if (result == kCxOk) {
        result = SpimemInfo(&flash);
    }
    if (result == kCxOk && GetEepromSize() == -1) {
        CxLog(kCxLogSfs | kCxLogError, "EepromPatch: unknown flash size");
        result = kCxPatchEepromSize;
    }
    // Ranges are checked before RunPlan writes anything, so a plan that does not fit is refused as
    // a whole. The end is computed in 64 bits to avoid overflow, and the loop goes on so that each
    // offending range is logged.
    if (result == kCxOk && (result = CxBuildUpgradePlan(&image, &flash, options, &plan)) == kCxOk) {
        CxLogNumber(kCxLogSfs, "EepromPatch: upgrade type", static_cast<long>(plan.type));
        const uint64_t flashSize = static_cast<uint64_t>(GetEepromSize());
        for (size_t r = 0; r < plan.rangeCount; ++r) {
            for (int p = 0; p < 2; ++p) {
                const CxPlanRange& range = plan.ranges[r];
                if (range.flashCount[p] == 0) {
                    continue;
                }
                const uint64_t end = static_cast<uint64_t>(range.flashBlock[p]) + range.flashCount[p];
                if (end * kSfsBlockSize > flashSize) {
                    CxLogNumber(kCxLogSfs | kCxLogError, "EepromPatch: out of flash", static_cast<long>(end - 1));
                    result = kCxPatchEepromSize;
                }
            }
        }
    }
    // Protection has to come before closing: SpimemProtect opens the buffer when needed, so in the
    // reverse order it would be left open.
    auto closeFlash = [&] {
        if (w) {
            CxLog(kCxLogSfs, "EepromPatch: Protecting flash memory");
            SpimemProtect(1);
        }
        SpimemClose();
    };
    if (result != kCxOk) {
        closeFlash();
        return result;
    }
    CxLog(kCxLogSfs, "EepromPatch: ====== opening file =========");
    std::FILE* handle = std::fopen(file.c_str(), "rb");
    if (handle == nullptr) {
        CxLog(kCxLogSfs | kCxLogError | kCxLogKeepError, "EepromPatch::fopen");
        closeFlash();
        return kCxFileOpenError;
    }
    CxLogNumber(kCxLogSfs, "EepromPatch: Configuring tunneling with step", 1024);
    // A larger buffer than the default means fewer commands per block. If none of 4096, 3072, 2048
    // and 1024 is accepted, the second attempt goes through 1024, 768, 512 and 256.
    uint32_t size = 4096;
    uint32_t code = SpimemOpen(&size, 1024);
    if (code == kCxCapeCommandError) {
        CxLogNumbers(kCxLogSfs, "EepromPatch: Configuring tunneling with buffer size snd step", 1024, 256);
        size = 1024;
        code = SpimemOpen(&size, 256);
    }
    uint32_t mismatches = 0;
    // Protection is lifted only for a write; a verify-only run leaves it as it is.
    if (code == kCxOk && w) {
        CxLog(kCxLogSfs, "EepromPatch: Unprotecting flash memory");
        code = SpimemProtect(0);
    }
    if (code == kCxOk) {
        code = RunPlan(plan, options, handle, image.flags, mismatches);
    }
    closeFlash();
    // Filled whenever verification was asked for, even if the run failed. bytesDone is the size of
    // the image file, not the running total from RunPlan.
    if (v && stats != nullptr) {
        std::error_code error;
        stats->memoryType = 0;
        stats->bytesDone = static_cast<uint32_t>(std::filesystem::file_size(file, error));
        stats->mismatches = mismatches;
        stats->verified = 1;
    }
    // A failed close takes the place of the result of the run.
    if (std::fclose(handle) != 0) {
        CxLog(kCxLogSfs | kCxLogError | kCxLogKeepError, "PatchEeprom::fclose");
        return kCxFileCloseError;
    }
    return code;
}

} // namespace codec_kit

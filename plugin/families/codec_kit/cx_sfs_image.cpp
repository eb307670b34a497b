/*
 * Maps a block-structured image: how many headers it has, whether it is full, complete or partial,
 * and at which blocks its elements start. HandleImageBytes and HandleImageFile check the size and
 * wrap their source in a block-reading function, so walkImage does the same work for memory and
 * files. walkImage looks for headers in blocks 0 and 1, has ParseSfsHeader decode the first one
 * found, then steps from element to element from block 2 on. Results gather in a local record that
 * is copied out once the walk has succeeded.
 */
#include "families/codec_kit/cx_sfs.h"

#include "families/codec_kit/cx_codes.h"

#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace codec_kit {

namespace {

using BlockReader = std::function<uint32_t(uint32_t block, uint8_t* buffer)>;

constexpr uint32_t kLog = kCxLogSfs;
constexpr uint32_t kInvalidImage = 49;

// A file id as the firmware shows it: four characters of six bits each, from bit 8 up.
void fileIdText(uint32_t id, char* text)
{
    // Character 0 comes from bits 8 to 13, character 3 from bits 26 to 31. Adding 32 moves the
    // values 0 to 63 into printable ASCII. For id 0x2100 the first value is 33, giving 65, 'A',
    // and the other three characters are spaces.
    for (int i = 0; i < 4; ++i) {
        text[i] = static_cast<char>(((id >> (8 + 6 * i)) & 0x3F) + 32);
    }
    text[4] = '\0';
}

void magicText(const uint8_t* block, char* text)
{
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = block[i];
        text[i] = c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    text[4] = '\0';
}

// The reader returns 0 or a code that goes back to the caller unchanged. On failure *out keeps
// what it held; with a null out the image is just checked.
uint32_t walkImage(uint32_t blockCount, const BlockReader& read, SfsImageInfo* out)
{
    std::vector<uint8_t> block(kSfsBlockSize);
    SfsImageInfo info;
    for (uint32_t b = 0; b < 2 && b < blockCount; ++b) {
        if (uint32_t code = read(b, block.data())) {
            return code;
        }
        if (SfsU32(block.data()) == kSfsHeader) {
            CxLogNumber(kLog, "HandleImageFile: HEADER block", static_cast<long>(b));
            // Headers are stored in the order found, not by block number: if block 1 alone holds
            // one, it lands in partition 0 and drives all that follows. The copy is needed because
            // the next read overwrites the buffer.
            std::memcpy(info.partition[info.headersFound].header, block.data(), 64);
            ++info.headersFound;
        }
    }
    if (info.headersFound == 0) {
        CxLog(kLog | kCxLogWarning, "HandleImageFile: no header");
        return kInvalidImage;
    }
    if (uint32_t code = ParseSfsHeader(info.partition[0].header, &info.summary)) {
        return code;
    }
    const uint8_t* header = info.partition[0].header;
    info.version = info.summary.version;
    info.sfsSize = SfsU16(header + 6);
    info.flags |= info.summary.hudson ? kSfsHudson : 0;
    info.flags |= info.summary.reno ? kSfsReno : 0;
    const bool partitioned = info.version >= kSfsPartitionedVersion;
    // Only an exact match with the size in the header means full. Any other block count, smaller
    // or larger, is partial for partitioned versions and complete for lower ones.
    if (blockCount == info.sfsSize) {
        info.flags |= kSfsFull;
    } else {
        info.flags |= partitioned ? kSfsPartial : kSfsComplete;
    }
    if (partitioned) {
        // Both ends are inclusive, hence the + 1. With first 2, last 1025 and two headers, 1024
        // blocks are shared out as 512 for each partition.
        const uint32_t first = SfsU16(header + 44);
        const uint32_t last = SfsU16(header + 46);
        info.partitionSize = static_cast<uint16_t>((last - first + 1) / info.headersFound);
        info.partitions = info.headersFound;
    } else {
        info.partitionSize = info.sfsSize;
        info.partitions = 0;
    }
    const bool full = (info.flags & kSfsFull) != 0;
    const bool partial = (info.flags & kSfsPartial) != 0;
    CxLogNumber(kLog, "HandleImageFile: version", static_cast<long>(info.version));
    CxLogNumber(kLog, "HandleImageFile: SFS size", info.sfsSize);
    CxLogNumber(kLog, "HandleImageFile: # of partitions", static_cast<long>(info.partitions));
    CxLogNumber(kLog, "HandleImageFile: partition size", info.partitionSize);
    CxLogNumber(kLog, "HandleImageFile: is full", full);
    CxLogNumber(kLog, "HandleImageFile: is complete", (info.flags & kSfsComplete) != 0);
    CxLogNumber(kLog, "HandleImageFile: is partial", partial);

    // The partition that elements are booked to: 0 until the first PADDING element, 1 from then
    // on, even if the image has a single header.
    int current = 0;
    // Protected files lie behind the padding of the partition that holds them.
    const int paddingOwner = full && info.headersFound == 2 ? 1 : 0;
    uint32_t b = 2;
    while (b < blockCount) {
        if (uint32_t code = read(b, block.data())) {
            return code;
        }
        const uint32_t magic = SfsU32(block.data());
        const uint16_t count = SfsU16(block.data() + 4);
        SfsPartitionInfo& entry = info.partition[current];
        const uint16_t here = static_cast<uint16_t>(b);
        // Elements that are skipped by their length must have one: a length of 0 would never move on.
        auto skip = [&](uint32_t blocks) -> bool {
            if (blocks == 0) {
                CxLogNumber(kLog | kCxLogWarning, "HandleImageFile: zero-length element at block", static_cast<long>(b));
                return false;
            }
            // A length that runs past the image is not a fault: b reaches or passes blockCount and
            // the loop ends.
            b += blocks;
            return true;
        };
        // The low three bytes mark an element and the top byte tells its kind. A block without the
        // mark has no length to go by, so the walk tries the next block.
        if ((magic & 0x00FFFFFF) != kSfsMagicBase) {
            ++b;
            continue;
        }
        bool moved = true;
        switch (magic) {
        case kSfsHeader:
            CxLogNumber(kLog, "HandleImageFile: More than 2 headers found", static_cast<long>(b));
            moved = skip(count);
            break;
        case kSfsFree:
        case kSfsTemporary:
        case kSfsOther:
        case kSfsNew: {
            char text[5];
            magicText(block.data(), text);
            CxLogNumber(kLog | kCxLogWarning, "HandleImageFile: Unexpected header found", count);
            CxLogText(kLog, "  HandleImageFile: MAGIC", text);
            moved = skip(count);
            break;
        }
        case kSfsFile: {
            // A FILE in a partitioned image is protected once the padding of paddingOwner has been
            // passed. Block 0 can stand for "not seen yet", here and in firstProtectedBlock,
            // because the walk starts at block 2.
            if (!partitioned) {
                CxLog(kLog, "  HandleImageFile: FILE block");
                ++entry.fileBlocks;
            } else if (info.partition[paddingOwner].padding.block != 0) {
                CxLog(kLog, "  HandleImageFile: Protected FILE block");
                ++info.protectedFiles;
                if (info.firstProtectedBlock == 0) {
                    info.firstProtectedBlock = here;
                }
                // This sum is in blocks, while fileBlocks and protectedFiles go up by one for each
                // FILE element, whatever its length.
                info.protectedBlocks = static_cast<uint16_t>(info.protectedBlocks + count);
            } else {
                CxLog(kLog, "  HandleImageFile: Encapsulated FILE block");
                ++entry.fileBlocks;
            }
            char text[5];
            fileIdText(SfsU32(block.data() + 8), text);
            CxLogText(kLog, "  HandleImageFile: FILE ID", text);
            moved = skip(count);
            break;
        }
        case kSfsChunk:
            CxLog(kLog, "  HandleImageFile: CHUNK block");
            entry.chunk = {here, count};
            moved = skip(count);
            break;
        case kSfsImage:
            CxLog(kLog, "  HandleImageFile: IMAGE block");
            entry.image = {here, count};
            moved = skip(count);
            break;
        case kSfsPadding:
            CxLog(kLog, "  HandleImageFile: PADDING block");
            entry.padding = {here, count};
            // A partial image is stepped by one block here, whatever length the element states.
            // With count 300 at block 700 the walk goes on at 701 if partial and at 1000 if not;
            // the recorded range keeps 300 either way.
            moved = partial ? skip(1) : skip(count);
            current = 1;
            break;
        case kSfsBoot: {
            CxLog(kLog, "  HandleImageFile: BOOT block");
            // The loader's kind is told by its block number, compared with those in the header,
            // not by its content. An unmatched one counts as ROM on Hudson but is logged and not
            // stored on Reno. The Reno offsets 18 and 16 are the fields that words[3] and words[2]
            // hold there.
            const uint16_t* words = info.summary.words;
            SfsRange* slot = nullptr;
            if (info.summary.hudson) {
                // Hudson summary: words 12, 10, 24, 26 of the header.
                if (here == words[3]) {
                    CxLog(kLog, "  HandleImageFile: I2C bootloader");
                    slot = &entry.i2cBoot;
                } else if (here == words[2]) {
                    CxLog(kLog, "  HandleImageFile: UART bootloader");
                    slot = &entry.uartBoot;
                } else {
                    CxLog(kLog, "  HandleImageFile: ROM bootloader");
                    slot = &entry.romBoot;
                }
            } else if (here == SfsU16(header + 18)) {
                CxLog(kLog, "  HandleImageFile: I2C bootloader");
                slot = &entry.i2cBoot;
            } else if (here == SfsU16(header + 16)) {
                CxLog(kLog, "  HandleImageFile: UART bootloader");
                slot = &entry.uartBoot;
            } else {
                CxLog(kLog, "  HandleImageFile: Other Reno bootloader");
            }
            if (slot != nullptr) {
                *slot = {here, count};
            }
            moved = skip(count);
            break;
        }
        case kSfsEncapsulation:
            CxLog(kLog, "  HandleImageFile: ENCAPSULATION block");
            entry.encapsulation = {here, count};
            // Restarts the count, so that it covers the FILE elements behind this block.
            entry.fileBlocks = 0;
            // One block, not count blocks: stepping over the whole length would miss the elements
            // inside.
            ++b;
            break;
        case kSfsEnd:
            CxLog(kLog, "  HandleImageFile: END block");
            entry.end = {here, 1};
            // After the padding, an END closes both partitions and replaces one recorded earlier
            // for partition 0.
            if (current == 1) {
                info.partition[0].end = {here, 1};
            }
            ++b;
            break;
        default:
            ++b;
            break;
        }
        if (!moved) {
            return kInvalidImage;
        }
    }
    // Unless the image is full, the ranges of partition 1 are worked out from partition 0,
    // replacing whatever the walk booked there after the padding.
    if (info.headersFound == 2 && !full) {
        const SfsPartitionInfo& first = info.partition[0];
        SfsPartitionInfo& second = info.partition[1];
        // With a partition size of 512, a range at block 40 moves to 552 and keeps its count. An
        // empty range must stay empty, or a missing element would seem to lie at block 512.
        auto shifted = [&](SfsRange range) {
            return range.count == 0 ? SfsRange{} : SfsRange{static_cast<uint16_t>(range.block + info.partitionSize), range.count};
        };
        second.romBoot = shifted(first.romBoot);
        second.image = shifted(first.image);
        second.chunk = shifted(first.chunk);
        second.uartBoot = shifted(first.uartBoot);
        second.i2cBoot = shifted(first.i2cBoot);
        second.encapsulation = shifted(first.encapsulation);
        second.padding = shifted(first.padding);
        second.end = shifted(first.end);
        second.fileBlocks = first.fileBlocks;
    }
    if (out != nullptr) {
        *out = info;
    }
    return kCxOk;
}

} // namespace

uint32_t ReadImageFileBlock(std::FILE* file, uint32_t block, uint8_t* buffer, size_t size)
{
    if (file == nullptr || block >= kSfsMaxImageBlocks || buffer == nullptr || size < kSfsBlockSize) {
        return kCxInvalidParameter;
    }
    const long offset = static_cast<long>(block) * static_cast<long>(kSfsBlockSize);
    CxLogNumbers(kLog | kCxLogIo, "Reading block at offset", static_cast<long>(block), offset);
    if (std::fseek(file, offset, SEEK_SET) != 0) {
        CxLog(kLog | kCxLogError, "ReadImageFileBlock::fseek");
        return kCxFileReadError;
    }
    const size_t got = std::fread(buffer, 1, kSfsBlockSize, file);
    // A short read is an error even at the end of the file; the buffer may then hold part of a
    // block.
    if (got != kSfsBlockSize) {
        CxLogNumber(kLog | kCxLogError, "ReadImageFileBlock::fread bytes read", static_cast<long>(got));
        return kCxFileReadError;
    }
    return kCxOk;
}

// The header needs at least 36 readable bytes, as the last field tested lies at offset 32. The
// summary is cleared before the magic is checked, so a refused header leaves no values from an
// earlier parse.
uint32_t ParseSfsHeader(const uint8_t* header, SfsHeaderSummary* summary)
{
    if (header == nullptr || summary == nullptr) {
        return kCxInvalidParameter;
    }
    *summary = SfsHeaderSummary{};
    if (SfsU32(header) != kSfsHeader) {
        return kInvalidImage;
    }
    // 0xFFFFFFFF counts as an unset field. Reno is tried first and wins if both layouts have their
    // fields set; one unset Reno field is enough to move on to Hudson.
    if (SfsU32(header + 28) != 0xFFFFFFFF && SfsU32(header + 32) != 0xFFFFFFFF) {
        CxLog(kLog, "  HandleImageFile: Reno SFS");
        summary->version = SfsU32(header + 28);
        summary->reno = 1;
        for (int i = 0; i < 8; ++i) {
            summary->words[i] = SfsU16(header + 12 + 2 * i);
        }
        return kCxOk;
    }
    if (SfsU32(header + 16) == 0xFFFFFFFF || SfsU32(header + 20) == 0xFFFFFFFF) {
        return kInvalidImage;
    }
    CxLog(kLog, "  HandleImageFile: Hudson SFS");
    summary->version = SfsU32(header + 16);
    summary->hudson = 1;
    // The order matters, not the offsets: walkImage compares BOOT elements with words 2 and 3.
    // Words 4 to 7 stay as cleared above.
    summary->words[0] = SfsU16(header + 12);
    summary->words[1] = SfsU16(header + 10);
    summary->words[2] = SfsU16(header + 24);
    summary->words[3] = SfsU16(header + 26);
    return kCxOk;
}

uint32_t HandleImageBytes(const uint8_t* bytes, size_t size, SfsImageInfo* info)
{
    // Whole blocks are required so that the copy below can take a full block at each index. An
    // image over the block limit is refused here, whereas HandleImageFile walks just its first
    // kSfsMaxImageBlocks blocks.
    if (bytes == nullptr || size == 0 || size % kSfsBlockSize != 0 || size / kSfsBlockSize > kSfsMaxImageBlocks) {
        return kCxPatchEepromSize;
    }
    return walkImage(static_cast<uint32_t>(size / kSfsBlockSize), [&](uint32_t block, uint8_t* buffer) {
        std::memcpy(buffer, bytes + static_cast<size_t>(block) * kSfsBlockSize, kSfsBlockSize);
        return static_cast<uint32_t>(kCxOk);
    }, info);
}

uint32_t HandleImageFile(const std::filesystem::path& file, SfsImageInfo* info)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        CxLog(kLog | kCxLogError, "HandleImageFile::fopen");
        return kCxFileOpenError;
    }
    // Rounded up so that the log also counts an incomplete last block, although such a size is
    // refused below.
    const uint64_t blocks = (size + kSfsBlockSize - 1) / kSfsBlockSize;
    CxLogNumber(kLog, "HandleImageFile: file size", static_cast<long>(size));
    CxLogNumber(kLog, "HandleImageFile: # of blocks", static_cast<long>(blocks));
    if (size == 0 || size % kSfsBlockSize != 0) {
        return kCxPatchEepromSize;
    }
    CxLog(kLog, "HandleImageFile: ====== opening file =========");
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> handle(std::fopen(file.c_str(), "rb"), std::fclose);
    if (!handle) {
        CxLog(kLog | kCxLogError, "HandleImageFile::fopen");
        return kCxFileOpenError;
    }
    // Blocks past the addressable 4,096 are not read (the block reader refuses them).
    const uint32_t count = static_cast<uint32_t>(blocks > kSfsMaxImageBlocks ? kSfsMaxImageBlocks : blocks);
    uint32_t code = walkImage(count, [&](uint32_t block, uint8_t* buffer) {
        return ReadImageFileBlock(handle.get(), block, buffer, kSfsBlockSize);
    }, info);
    // release() comes first so that the handle's destructor does not close the file again. A fault
    // from the walk outranks a failed close; after a good walk *info is already filled even if the
    // close fails.
    if (std::fclose(handle.release()) != 0) {
        CxLog(kLog | kCxLogError, "HandleImageFile::fclose");
        return code != kCxOk ? code : kCxFileCloseError;
    }
    return code;
}

} // namespace codec_kit

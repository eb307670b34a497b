/*
 * Creates, opens, writes and closes files in the block file system on the chip's serial flash. A
 * walk goes from one element head to the next, using the length in each head, and open files are
 * tracked in a shared table whose index is the handle. SfsCreateFile reserves blocks under the
 * kSfsNew magic, SfsWriteFile fills them from the head onwards, and SfsCloseFile retires an older
 * file with the same id. These calls need the flash to be open and hold the table's mutex while
 * they change it.
 */
#include "families/codec_kit/cx_20805.h"

#include <algorithm>
#include <mutex>

namespace codec_kit {

namespace {

// position and room are in bytes, the other extents in 4,096-byte blocks; position counts from the
// start of the header block. A nonzero replacedBlocks means SfsCloseFile still has an old file to
// mark free.
struct SfsFileEntry {
    int index = 0;
    uint32_t fileId = 0;
    bool inUse = false;
    uint32_t position = 0;
    uint32_t room = 0;
    uint16_t headerBlock = 0;
    uint16_t blocks = 0;
    uint16_t replacedBlock = 0;
    uint16_t replacedBlocks = 0;
};

constexpr int kFileTableSize = 8;

// The table is process-wide (handles are its indices); the kit's callers use it from one thread at
// a time, the mutex only keeps a stray second caller from tearing an entry.
std::mutex tableMutex;
SfsFileEntry fileTable[kFileTableSize]; // guarded by tableMutex

// Taken from the first 12 bytes of an element: magic at 0, length in blocks at 4, id at 8. Bytes 6
// and 7 are not kept.
struct ElementHead {
    uint32_t magic = 0;
    uint16_t blocks = 0;
    uint32_t id = 0;
};

bool validLocation(uint32_t location)
{
    return location == kSfsFilesArea || location == kSfsStorageArea;
}

// An entry's index for a file already in the table, or -1.
int openEntryOf(uint32_t fileId)
{
    for (int i = 0; i < kFileTableSize; ++i) {
        // Location is not part of the match, so one id cannot be open in both areas at once.
        if (fileTable[i].inUse && fileTable[i].fileId == fileId) {
            return i;
        }
    }
    return -1;
}

int freeEntry()
{
    for (int i = 0; i < kFileTableSize; ++i) {
        if (!fileTable[i].inUse) {
            return i;
        }
    }
    return -1;
}

// The entry a new or opened file takes (tableMutex held).
uint32_t freeSlotFor(uint32_t fileId, int& slot)
{
    if (openEntryOf(fileId) >= 0) {
        return kCxCapeAlreadyOpen;
    }
    slot = freeEntry();
    if (slot < 0) {
        return kCxCapeTableFull;
    }
    return kCxOk;
}

// Fills entry `slot` for a file at `headerBlock` (tableMutex held).
void enterFile(int slot, uint32_t fileId, uint32_t headerBlock, uint16_t blocks, uint16_t replacedBlock,
               uint16_t replacedBlocks)
{
    SfsFileEntry& entry = fileTable[slot];
    entry = SfsFileEntry{};
    entry.index = slot;
    entry.fileId = fileId;
    entry.inUse = true;
    entry.room = static_cast<uint32_t>(blocks) * kSfsBlockSize;
    entry.headerBlock = static_cast<uint16_t>(headerBlock);
    entry.blocks = blocks;
    entry.replacedBlock = replacedBlock;
    entry.replacedBlocks = replacedBlocks;
}

} // namespace

// Forgets the open files without touching the flash. A replacement still waiting for SfsCloseFile
// is dropped too, and the old file keeps its magic.
void CxSfsClearFileTable()
{
    std::lock_guard lock(tableMutex);
    for (auto& entry : fileTable) {
        entry = SfsFileEntry{};
    }
}

namespace {

class ElementWalker {
public:
    explicit ElementWalker(ICxAudioHidDevSpimem& flash)
        : mFlash(flash)
    {
    }
    uint32_t read(uint32_t block, ElementHead& head)
    {
        uint8_t bytes[12] = {};
        if (uint32_t code = mFlash.SpimemRead(block * kSfsBlockSize, sizeof bytes, bytes, sizeof bytes)) {
            return code;
        }
        head.magic = SfsU32(bytes);
        head.blocks = SfsU16(bytes + 4);
        head.id = SfsU32(bytes + 8);
        return kCxOk;
    }

private:
    ICxAudioHidDevSpimem& mFlash;
};

// The block is erased first because programming can only clear bits. All of its 4,096 bytes are
// lost, so it must hold nothing that is still needed.
uint32_t writeElementHead(ICxAudioHidDevSpimem& flash, uint32_t block, uint32_t magic, uint16_t blocks, uint32_t id)
{
    uint8_t bytes[12] = {};
    SfsPutU32(bytes, magic);
    bytes[4] = static_cast<uint8_t>(blocks);
    bytes[5] = static_cast<uint8_t>(blocks >> 8);
    SfsPutU32(bytes + 8, id);
    if (uint32_t code = flash.SpimemEraseBlock(block)) {
        return code;
    }
    return flash.SpimemWrite(block * kSfsBlockSize, sizeof bytes, bytes, sizeof bytes);
}

} // namespace

// The new element carries kSfsNew, which SfsOpenFile does not match. The file can be found only
// after the caller's own data has put a kSfsFile head over it.
uint32_t CxAudioHidDev20805::SfsCreateFile(uint32_t location, uint32_t fileId, uint32_t blocks, int* handle)
{
    if (!FlashOpened()) {
        return kCxInvalidOperation;
    }
    if (!validLocation(location)) {
        return kCxCapeInvalidLocation;
    }
    if (fileId == 0) {
        return kCxCapeInvalidName;
    }
    // The length field of an element head has 16 bits.
    if (blocks == 0 || blocks > 0xFFFF) {
        return kCxCapeInvalidSize;
    }
    if (handle == nullptr) {
        return kCxCapeInvalidIndex;
    }
    std::lock_guard lock(tableMutex);
    int slot = -1;
    if (uint32_t code = freeSlotFor(fileId, slot)) {
        return code;
    }
    CxFlashLayout layout;
    if (uint32_t code = SpimemInfo(&layout)) {
        return code;
    }
    const uint32_t start = location == kSfsFilesArea ? layout.filesStart() : layout.storageStart();
    if (start == 0xFFFF) {
        return kCxCapeInvalidLocation;
    }
    ElementWalker walker(*this);
    uint32_t candidate = 0;
    uint32_t candidateBlocks = 0;
    bool found = false;
    uint16_t replacedBlock = 0;
    uint16_t replacedBlocks = 0;
    // Where the file goes when no free element takes it: at the end marker or into the padding.
    bool atTail = false;
    uint32_t tailMagic = 0;
    uint32_t tailBlocks = 0;
    uint32_t block = start;
    // The walk goes on after a fitting element turns up, because the older file with this id may
    // lie further along.
    while (block < layout.sfsSize()) {
        ElementHead head;
        if (uint32_t code = walker.read(block, head)) {
            return code;
        }
        if (head.magic == kSfsPadding || head.magic == kSfsEnd) {
            if (!found) {
                atTail = true;
                candidate = block;
                tailMagic = head.magic;
                tailBlocks = head.blocks;
            }
            break;
        }
        // A zero-length element would hold the walk on one block for ever: the file system is damaged.
        if (head.blocks == 0) {
            return kCxCapeCorrupted;
        }
        if ((head.magic == kSfsFree || head.magic == kSfsNew) && head.blocks >= blocks) {
            // The first element that is large enough is taken, and only an exact fit can displace
            // it. For 3 blocks and elements of 8, 5 and 3, the choice is 8, still 8, then 3.
            const bool better = !found || (head.blocks == blocks && candidateBlocks != blocks && head.blocks < candidateBlocks);
            if (better) {
                candidate = block;
                candidateBlocks = head.blocks;
                found = true;
            }
        } else if (head.magic == kSfsFile && head.id == fileId) {
            replacedBlock = static_cast<uint16_t>(block);
            replacedBlocks = head.blocks;
        }
        block += head.blocks;
    }
    if (!found && !atTail) {
        return kCxCapeFull;
    }
    uint32_t trailer = 0;
    uint16_t trailerBlocks = 1;
    if (atTail) {
        // The tail moves up behind the new file and needs at least one block for itself. Padding
        // of 20 blocks at 100 and a file of 5 leave padding of 15 at 105; a file of 20 is refused.
        trailer = candidate + blocks;
        if (tailMagic == kSfsPadding) {
            if (blocks >= tailBlocks) {
                return kCxCapeFull;
            }
            trailerBlocks = static_cast<uint16_t>(tailBlocks - blocks);
        } else if (trailer >= layout.sfsSize()) {
            return kCxCapeFull;
        }
    }
    // Failures from here on are carried in result, not returned at once, so that SpimemProtect(1)
    // is reached on each path.
    uint32_t result = SpimemProtect(0);
    if (result == kCxOk && atTail) {
        // Written before the file's head: until that head replaces the old tail, a walk still ends
        // there, so a failure here leaves the chain as it was.
        result = writeElementHead(*this, trailer, tailMagic, trailerBlocks, 0);
    }
    if (result == kCxOk) {
        result = writeElementHead(*this, candidate, kSfsNew, static_cast<uint16_t>(blocks), fileId);
    }
    if (result == kCxOk) {
        enterFile(slot, fileId, candidate, static_cast<uint16_t>(blocks), replacedBlock, replacedBlocks);
        *handle = slot;
    }
    SpimemProtect(1);
    return result;
}

uint32_t CxAudioHidDev20805::SfsOpenFile(uint32_t location, uint32_t fileId, int* handle)
{
    if (!FlashOpened()) {
        return kCxInvalidOperation;
    }
    if (!validLocation(location)) {
        return kCxCapeInvalidLocation;
    }
    if (fileId == 0) {
        return kCxCapeInvalidName;
    }
    if (handle == nullptr) {
        return kCxCapeInvalidIndex;
    }
    std::lock_guard lock(tableMutex);
    int slot = -1;
    if (uint32_t code = freeSlotFor(fileId, slot)) {
        return code;
    }
    CxFlashLayout layout;
    if (SpimemInfo(&layout) != kCxOk) {
        return kCxCapeNotFound;
    }
    const uint32_t start = location == kSfsFilesArea ? layout.filesStart() : layout.storageStart();
    ElementWalker walker(*this);
    for (uint32_t block = start; block < layout.sfsSize();) {
        ElementHead head;
        if (uint32_t code = walker.read(block, head)) {
            return code;
        }
        if (head.magic == kSfsPadding || head.magic == kSfsEnd) {
            break;
        }
        if (head.blocks == 0) {
            return kCxCapeCorrupted;
        }
        if (head.magic == kSfsFile && head.id == fileId) {
            // No older file is noted, so SfsCloseFile will not write to the flash for this handle.
            enterFile(slot, fileId, block, head.blocks, 0, 0);
            *handle = slot;
            return kCxOk;
        }
        block += head.blocks;
    }
    return kCxCapeNotFound;
}

uint32_t CxAudioHidDev20805::SfsCheckFileAccess(int handle, const uint8_t* bytes, uint32_t count, uint32_t* out)
{
    if (!FlashOpened()) {
        return kCxInvalidOperation;
    }
    {
        // Held only for the handle test, because SfsWriteFile locks the same non-recursive mutex
        // after this returns.
        std::lock_guard lock(tableMutex);
        if (handle < 0 || handle >= kFileTableSize || !fileTable[handle].inUse) {
            return kCxCapeInvalidIndex;
        }
    }
    if (bytes == nullptr) {
        return kCxNullBuffer;
    }
    if (count == 0) {
        return kCxZeroBufferSize;
    }
    if (out == nullptr) {
        return kCxInvalidParameter;
    }
    return kCxOk;
}

// Writes at the current position, cut to the room left: 300 bytes offered with 100 left store 100
// and return kCxOk, so the caller must look at written. If an erase or write fails, position and
// room stay as they were.
uint32_t CxAudioHidDev20805::SfsWriteFile(int handle, const uint8_t* bytes, uint32_t count, uint32_t* written)
{
    if (uint32_t code = SfsCheckFileAccess(handle, bytes, count, written)) {
        return code;
    }
    std::lock_guard lock(tableMutex);
    SfsFileEntry& entry = fileTable[handle];
    if (entry.room == 0) {
        return kCxCapeBeyondFile;
    }
    // Cut to the file first, so that the erase below never reaches the element after it.
    count = std::min(count, entry.room);
    const uint32_t address = entry.headerBlock * kSfsBlockSize + entry.position;
    // Only a write longer than one block that starts on a block boundary erases first. With the
    // head at block 10 and 5,000 bytes at position 0, blocks 10 and 11 are erased.
    if (count > kSfsBlockSize && address % kSfsBlockSize == 0) {
        const uint32_t first = address / kSfsBlockSize;
        const uint32_t last = (address + count - 1) / kSfsBlockSize;
        for (uint32_t block = first; block <= last; ++block) {
            if (uint32_t code = SpimemEraseBlock(block)) {
                return code;
            }
        }
    }
    // The flash moves whole words: a tail of 1 to 3 bytes goes out padded with 0xFF, which leaves
    // the flash bits under the padding as they were.
    const uint32_t whole = count & ~3u;
    if (whole != 0) {
        if (uint32_t code = SpimemWrite(address, whole, bytes, whole)) {
            return code;
        }
    }
    if (whole != count) {
        uint8_t tail[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        std::copy(bytes + whole, bytes + count, tail);
        if (uint32_t code = SpimemWrite(address + whole, sizeof tail, tail, sizeof tail)) {
            return code;
        }
    }
    // Moves by the caller's count, not the padded length: 10 bytes go out as 8 and then 4, yet
    // position rises by 10.
    entry.position += count;
    entry.room -= count;
    *written = count;
    return kCxOk;
}

uint32_t CxAudioHidDev20805::SfsCloseFile(int handle)
{
    if (!FlashOpened()) {
        return kCxInvalidOperation;
    }
    std::lock_guard lock(tableMutex);
    if (handle < 0 || handle >= kFileTableSize || !fileTable[handle].inUse) {
        return kCxCapeInvalidIndex;
    }
    SfsFileEntry& entry = fileTable[handle];
    uint32_t result = kCxOk;
    if (entry.replacedBlocks != 0) {
        // Programming only clears bits, so the free magic can be written over the old file's.
        uint8_t magic[4];
        // Going from 'F' (0x46) to '@' (0x40) only clears two bits. The length field stays, so
        // walks still step over the element and SfsCreateFile can reuse it.
        SfsPutU32(magic, kSfsFree);
        result = SpimemWrite(entry.replacedBlock * kSfsBlockSize, sizeof magic, magic, sizeof magic);
    }
    // The slot is given up even if the write above failed, so the close cannot be repeated with
    // this handle.
    entry = SfsFileEntry{};
    return result;
}

} // namespace codec_kit

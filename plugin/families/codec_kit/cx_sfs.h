#pragma once

// SFS: the block file system of the command-channel chip's serial flash, and the firmware image
// files that carry it. Both are whole 4,096-byte blocks grouped into elements; an element's first
// block starts with "SFS" plus a type letter and its length in blocks. The image reader describes
// an image (headers, partitions, where its elements sit) so that the upgrade plan can decide what
// to write where.

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace codec_kit {

inline constexpr uint32_t kSfsBlockSize = 4096;
inline constexpr uint32_t kSfsMaxImageBlocks = 4096;

// Element magics as the first little-endian u32 of a block.
inline constexpr uint32_t kSfsMagicBase = 0x00534653; // "SFS"
inline constexpr uint32_t SfsMagic(char type)
{
    return kSfsMagicBase | (static_cast<uint32_t>(static_cast<uint8_t>(type)) << 24);
}
inline constexpr uint32_t kSfsHeader = SfsMagic('E');
inline constexpr uint32_t kSfsFile = SfsMagic('F');
inline constexpr uint32_t kSfsChunk = SfsMagic('H');
inline constexpr uint32_t kSfsImage = SfsMagic('J');
inline constexpr uint32_t kSfsPadding = SfsMagic('K');
inline constexpr uint32_t kSfsBoot = SfsMagic('L');
inline constexpr uint32_t kSfsEncapsulation = SfsMagic('M');
inline constexpr uint32_t kSfsEnd = SfsMagic('O');
inline constexpr uint32_t kSfsFree = SfsMagic('@');
inline constexpr uint32_t kSfsTemporary = SfsMagic('A');
inline constexpr uint32_t kSfsOther = SfsMagic('G');
inline constexpr uint32_t kSfsNew = SfsMagic('N');

// First version of the partitioned layout.
inline constexpr uint32_t kSfsPartitionedVersion = 0x30000;

// Image description flags.
inline constexpr uint32_t kSfsComplete = 0x01;
inline constexpr uint32_t kSfsPartial = 0x02;
inline constexpr uint32_t kSfsFull = 0x04;
inline constexpr uint32_t kSfsHudson = 0x08;
inline constexpr uint32_t kSfsReno = 0x10;

struct SfsRange {
    uint16_t block = 0;
    uint16_t count = 0;
};

struct SfsHeaderSummary {
    uint32_t version = 0;
    uint32_t hudson = 0;
    uint32_t reno = 0;
    uint16_t words[8] = {};
};

struct SfsPartitionInfo {
    uint8_t header[64] = {};
    SfsRange romBoot;
    SfsRange image;
    SfsRange chunk;
    SfsRange uartBoot;
    SfsRange i2cBoot;
    SfsRange encapsulation;
    SfsRange padding;
    SfsRange end;
    uint32_t fileBlocks = 0;
};

struct SfsImageInfo {
    uint32_t flags = 0;
    uint32_t version = 0;
    uint32_t partitions = 0;
    uint32_t headersFound = 0;
    uint16_t partitionSize = 0;
    uint16_t sfsSize = 0;
    SfsPartitionInfo partition[2];
    SfsHeaderSummary summary;
    uint16_t firstProtectedBlock = 0;
    uint16_t protectedBlocks = 0;
    uint32_t protectedFiles = 0;
};

inline uint32_t SfsU32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16 |
           static_cast<uint32_t>(bytes[3]) << 24;
}
inline uint16_t SfsU16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
inline void SfsPutU32(uint8_t* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Reads block `block` (4,096 bytes) of an open image file into buffer.
uint32_t ReadImageFileBlock(std::FILE* file, uint32_t block, uint8_t* buffer, size_t size);
// Recognises the Hudson and Reno header forms of a header block (at least 64 bytes); 49 for
// anything else.
uint32_t ParseSfsHeader(const uint8_t* header, SfsHeaderSummary* summary);
// Walks a whole image file and describes it (info may be null: only the checks).
uint32_t HandleImageFile(const std::filesystem::path& file, SfsImageInfo* info);
// The same walk over an image held in memory (whole blocks); what the file reader runs once the
// blocks are read, and what the fuzz target feeds.
uint32_t HandleImageBytes(const uint8_t* bytes, size_t size, SfsImageInfo* info);

} // namespace codec_kit

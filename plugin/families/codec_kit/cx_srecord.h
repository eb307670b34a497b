#pragma once

// Motorola S-record files as the older codec chips take them (S3 data records and S7 termination
// records only), the records that describe a transfer or a parsed file, the process-wide patch
// image and ignore table, and the reader that collects a file into contiguous memory chunks.

#include <array>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace codec_kit {

struct CxComparison {
    uint32_t mismatch;
    uint32_t address;
    uint8_t written;
    uint8_t readBack;
};

struct CxFailure {
    uint32_t address;
    uint8_t expected;
    uint8_t read;
};

// Filled by MemoryAccess and ApplyPatch. A caller sets recordSize to the room it has; at most that
// many bytes (never more than the whole record) are copied back.
struct CxTransferStats {
    uint32_t recordSize;
    uint32_t operation;
    uint32_t memoryType;
    uint32_t totalBytes;
    uint32_t bytesDone;
    uint32_t bytesRemaining;
    uint32_t mismatches;
    uint32_t ignored;
    uint32_t lastChunkLength;
    uint32_t mismatches2;
    uint32_t ignored2;
    uint32_t chunkFirstAddress;
    uint32_t chunkLastAddress;
    uint32_t verified;
    uint8_t chunkBytes[60];
    CxComparison comparisons[60];
    CxFailure failures[60];
};
static_assert(sizeof(CxTransferStats) == 1316, "the record size callers and chip classes count on");

struct CxPatchAnalysis {
    uint32_t recordSize;
    uint32_t dataRecords;
    uint32_t terminationRecords;
    uint32_t totalDataBytes;
    uint32_t highestAddress;
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t chipType;
    uint8_t layoutVersion;
    uint8_t layoutSignature;
    uint16_t vendorId;
    uint16_t productId;
    uint16_t revisionId;
    uint16_t serialStringAddress;
    uint8_t serialStringLength;
    uint32_t fileType;
    uint32_t reserved3;
};

// Copies a record into a caller's record of the size its first u32 gives (at most the whole).
void CxCopyRecord(void* destination, const void* source, size_t sourceSize);

// ApplyPatch options.
inline constexpr uint32_t kCxPatchProgram = 0x01;
inline constexpr uint32_t kCxPatchVerify = 0x02;
inline constexpr uint32_t kCxPatchClear = 0x08;
inline constexpr uint32_t kCxPatchAnalysis = 0x10;
inline constexpr uint32_t kCxPatchUseIgnoreTable = 0x20;
// HandleS37Records option.
inline constexpr uint32_t kCxS37BuildChunks = 0x40;

// MemoryAccess mode bit: read back and compare every written chunk.
inline constexpr int kCxModeVerify = 0x10;

inline constexpr size_t kCxMaxLineLength = 524;
inline constexpr uint32_t kCxPatchImageSize = 8192;
inline constexpr size_t kCxIgnoreRangeLimit = 10;
// A CX2070x firmware image carries this text at image bytes 2 to 13, a zero byte after it.
inline constexpr char kCx2070xFirmwareMarker[] = "CNXT-CX2070X";
static_assert(sizeof(kCx2070xFirmwareMarker) == 13, "twelve characters and the zero byte");

// One checked S3 line.
struct CxS37Record {
    bool termination = false; // an S7 line: nothing else was read
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

// Parses one line (without or with one line-end character). 0, or 30 with the name of the faulty
// part in *fault ("invalid 'S'", "invalid size part", "size is too small", "invalid Address part",
// "invalid Payload part", "invalid Checksum part", "Bad Checksum", "tail detected"); for a bad
// checksum *found and *expected say what the line had and what it should have had.
uint32_t CxParseS37Line(const std::string& line, CxS37Record& record, const char** fault, int* found, int* expected);

// Lines of a file or of an array, one at a time.
class CxS37LineSource {
public:
    CxS37LineSource(const std::filesystem::path* file, const char* const* lines, uint32_t lineCount);
    ~CxS37LineSource();
    CxS37LineSource(const CxS37LineSource&) = delete;
    CxS37LineSource& operator=(const CxS37LineSource&) = delete;

    bool opened() const;
    // 1 a line, 0 the end, -1 a read error.
    int next(std::string& line);
    // 0, or -1 when closing the file failed.
    int close();

private:
    std::FILE* mFile = nullptr;
    const char* const* mLines = nullptr;
    uint32_t mLineCount = 0;
    uint32_t mNext = 0;
};

// Reads and checks the next line. False at the end (code 0) or on a fault (code 27 or 30, logged
// under caller's name with the faulty part).
bool CxNextS37Record(CxS37LineSource& source, const char* caller, std::string& line, CxS37Record& record,
                     uint32_t& code);

// The process-wide patch state shared by every device object: the image of the last file's low
// addresses, the ignore table and the test-mark flag. Patch operations run one at a time.
struct CxIgnoreRange {
    uint32_t reserved;
    uint32_t first;
    uint32_t last;
    uint32_t value;
};

struct CxPatchState {
    std::array<uint8_t, kCxPatchImageSize> image{};
    std::array<CxIgnoreRange, kCxIgnoreRangeLimit> ranges{};
    size_t rangeCount = 0;
    int testMarkFlag = 0;
};

CxPatchState& CxPatch();
void CxClearPatchImageAndIgnoreTable();
// Appends [first, first + length - 1]; an eleventh range is refused (and logged).
void IgnoreRange(uint32_t first, uint32_t length, uint32_t value);

// A chunk of the chunk list: its header, then its data padded to a multiple of 4, then the guard
// bytes DE AD BE EF, then the next chunk.
// Chunks follow each other at multiples of 4 bytes, so the header is aligned to 4 only and keeps
// its link as bytes.
struct CxMemoryChunk {
    unsigned char nextBytes[sizeof(void*)];
    uint32_t address;
    uint32_t length;

    CxMemoryChunk* next() const
    {
        CxMemoryChunk* link = nullptr;
        std::memcpy(&link, nextBytes, sizeof link);
        return link;
    }
    void setNext(CxMemoryChunk* link) { std::memcpy(nextBytes, &link, sizeof link); }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(CxMemoryChunk) == 16 && alignof(CxMemoryChunk) == 4);

inline constexpr size_t kCxChunkBufferSize = 262144;

struct CxChunkList {
    CxMemoryChunk* first = nullptr;
    uint8_t* writePosition = nullptr;
    uint64_t bufferSize = 0;
    uint32_t chunkCount = 0;
    CxMemoryChunk* current = nullptr;
    std::unique_ptr<uint8_t[]> buffer; // owned by the caller once handed over
};

// Checks every record; with kCxS37BuildChunks also collects them into the chunk list, which the
// caller receives (and owns) only when everything went well. Data beyond the fixed buffer answers
// 5 and nothing is written past it.
uint32_t HandleS37Records(uint32_t options, const std::filesystem::path* file, const char* const* lines,
                          uint32_t lineCount, CxChunkList* result);

} // namespace codec_kit

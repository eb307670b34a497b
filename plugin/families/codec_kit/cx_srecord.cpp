/*
 * Reads S3 and S7 record lines from a file or an array, checks them, and can gather their data
 * into a linked list of memory chunks in one buffer. CxS37LineSource hands out lines,
 * CxParseS37Line checks one, and CxNextS37Record joins the two and logs faults. HandleS37Records
 * runs that loop and passes data records to ChunkBuilder, whose buffer goes to the caller after a
 * run without faults. The patch image and ignore table are separate, process-wide state that this
 * loop does not touch.
 */
#include "families/codec_kit/cx_srecord.h"

#include "families/codec_kit/cx_codes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace codec_kit {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Reads `bytes` bytes as hexadecimal digit pairs at position; false when a digit is missing or bad.
bool readHex(const std::string& line, size_t position, size_t bytes, uint32_t& value)
{
    // Checked for the whole field first, so the loop cannot index past the line. Callers ask for
    // at most 4 bytes, which is what value can hold.
    if (position + 2 * bytes > line.size()) {
        return false;
    }
    value = 0;
    for (size_t i = 0; i < 2 * bytes; ++i) {
        int digit = hexDigit(line[position + i]);
        if (digit < 0) {
            return false;
        }
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return true;
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// The pointer itself is handed out, so text must outlive the call; the callers here pass string
// literals.
uint32_t fail(const char** fault, const char* text)
{
    if (fault) {
        *fault = text;
    }
    return kCxInvalidPatchFile;
}

} // namespace

void CxCopyRecord(void* destination, const void* source, size_t sourceSize)
{
    if (destination == nullptr) {
        return;
    }
    // The size is read before the copy, because the copy overwrites that field. With room 100 and
    // a source of 1316 bytes, 100 bytes are copied; with room 0, none.
    uint32_t room = 0;
    std::memcpy(&room, destination, sizeof room);
    std::memcpy(destination, source, std::min<size_t>(room, sourceSize));
}

// By character position: type at 0, count at 2, address at 4, data from 12, then the checksum.
// "S30500000000FA" is a valid line with no data: count 5, address 0, and 0x05 + 0xFA = 0xFF. After
// a fault the record may be partly filled.
uint32_t CxParseS37Line(const std::string& line, CxS37Record& record, const char** fault, int* found, int* expected)
{
    record = CxS37Record{};
    // Blank lines fail here too, since they have fewer than two characters.
    if (line.size() < 2 || std::toupper(static_cast<unsigned char>(line[0])) != 'S') {
        return fail(fault, "invalid 'S'");
    }
    if (line[1] == '7') {
        record.termination = true;
        return kCxOk;
    }
    if (line[1] != '3') {
        return fail(fault, "invalid 'S'");
    }
    uint32_t count = 0;
    if (!readHex(line, 2, 1, count)) {
        return fail(fault, "invalid size part");
    }
    // The count covers four address bytes, the data and one checksum byte, so 5 is the least
    // possible and count - 5 below cannot wrap.
    if (count <= 4) {
        return fail(fault, "size is too small");
    }
    uint32_t address = 0;
    if (!readHex(line, 4, 4, address)) {
        return fail(fault, "invalid Address part");
    }
    const size_t length = count - 5;
    record.address = address;
    record.data.resize(length);
    uint32_t sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    for (size_t i = 0; i < length; ++i) {
        uint32_t byte = 0;
        if (!readHex(line, 12 + 2 * i, 1, byte)) {
            return fail(fault, "invalid Payload part");
        }
        record.data[i] = static_cast<uint8_t>(byte);
        sum += byte;
    }
    const size_t checksumAt = 12 + 2 * length;
    uint32_t checksum = 0;
    if (!readHex(line, checksumAt, 1, checksum)) {
        return fail(fault, "invalid Checksum part");
    }
    // Count, address, data and checksum must add up to 0xFF in the low byte. For a sum of 0x105
    // the expected checksum is 0xFF - 0x05 = 0xFA.
    if (((sum + checksum) & 0xFF) != 0xFF) {
        if (found) {
            *found = static_cast<int>(checksum);
        }
        if (expected) {
            *expected = static_cast<int>(0xFF - (sum & 0xFF));
        }
        return fail(fault, "Bad Checksum");
    }
    const size_t tail = checksumAt + 2;
    // One CR or LF may follow, but not both. File lines ending in CR LF pass because next() drops
    // the CR; array lines are not changed that way.
    if (tail < line.size() && !(tail + 1 == line.size() && isLineEnd(line[tail]))) {
        return fail(fault, "tail detected");
    }
    return kCxOk;
}

CxS37LineSource::CxS37LineSource(const std::filesystem::path* file, const char* const* lines, uint32_t lineCount)
    : mLines(lines)
    , mLineCount(lineCount)
{
    if (file != nullptr) {
        mFile = std::fopen(file->c_str(), "r");
    }
}

CxS37LineSource::~CxS37LineSource()
{
    close();
}

bool CxS37LineSource::opened() const
{
    return mFile != nullptr || mLines != nullptr;
}

int CxS37LineSource::next(std::string& line)
{
    if (mFile == nullptr) {
        if (mLines == nullptr || mNext >= mLineCount) {
            return 0;
        }
        const char* text = mLines[mNext++];
        // A null entry becomes an empty line, which the parser then refuses, rather than ending
        // the input early.
        line.assign(text ? text : "", text ? strnlen(text, kCxMaxLineLength) : 0);
        return 1;
    }
    char buffer[kCxMaxLineLength + 1];
    if (std::fgets(buffer, sizeof buffer, mFile) == nullptr) {
        // fgets gives null both at the end and on an error; ferror tells them apart.
        return std::ferror(mFile) ? -1 : 0;
    }
    line.assign(buffer);
    // Files written on Windows end their lines with CR LF, which its text mode reads as one LF.
    if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') {
        line.erase(line.size() - 2, 1);
    }
    return 1;
}

int CxS37LineSource::close()
{
    if (mFile == nullptr) {
        return 0;
    }
    int result = std::fclose(mFile);
    mFile = nullptr;
    return result == 0 ? 0 : -1;
}

// True also for an S7 line, so the caller must look at record.termination. On false, the code
// tells a plain end (0) from a fault.
bool CxNextS37Record(CxS37LineSource& source, const char* caller, std::string& line, CxS37Record& record, uint32_t& code)
{
    code = kCxOk;
    const int got = source.next(line);
    if (got == 0) {
        return false;
    }
    if (got < 0) {
        CxLog(kCxLogPatch | kCxLogError, (std::string(caller) + "::fgets").c_str());
        code = kCxFileReadError;
        return false;
    }
    const char* fault = "";
    int found = 0;
    int expected = 0;
    code = CxParseS37Line(line, record, &fault, &found, &expected);
    if (code == kCxOk) {
        return true;
    }
    const std::string text = std::string(caller) + "(" + fault + ")";
    // Matches the parser's text literally: if the wording changes there, the found and expected
    // values drop out of the log.
    if (std::strcmp(fault, "Bad Checksum") == 0) {
        CxLogNumbers(kCxLogPatch, text.c_str(), found, expected);
    } else {
        CxLog(kCxLogPatch, text.c_str());
    }
    return false;
}

CxPatchState& CxPatch()
{
    static CxPatchState state;
    return state;
}

void CxClearPatchImageAndIgnoreTable()
{
    auto& state = CxPatch();
    // Clears the image and the ranges but leaves testMarkFlag as it is.
    state.image.fill(0);
    state.ranges = {};
    state.rangeCount = 0;
}

void IgnoreRange(uint32_t first, uint32_t length, uint32_t value)
{
    auto& state = CxPatch();
    if (length == 0) {
        return; // an empty range would wrap below its first address
    }
    if (state.rangeCount >= kCxIgnoreRangeLimit) {
        CxLogNumbers(kCxLogPatch, "ApplyPatch::IgnoreRange (overflow)", static_cast<long>(first), static_cast<long>(length));
        return;
    }
    // The last address is inclusive: first 0x10 with length 4 gives 0x10 to 0x13. Overlapping or
    // repeated ranges are appended as they come.
    state.ranges[state.rangeCount++] = CxIgnoreRange{0, first, first + length - 1, value};
    CxLogNumbers(kCxLogPatch, "ApplyPatch::IgnoreRange", static_cast<long>(first), static_cast<long>(first + length - 1));
}

namespace {

constexpr uint8_t kGuard[4] = {0xDE, 0xAD, 0xBE, 0xEF};

size_t roundUp4(size_t value)
{
    return (value + 3) & ~size_t(3);
}

// Builds the chunk list inside one fixed buffer; refuses anything that would not fit.
class ChunkBuilder {
public:
    bool allocate()
    {
        mBuffer.reset(new (std::nothrow) uint8_t[kCxChunkBufferSize]);
        return mBuffer != nullptr;
    }

    // false: the buffer has no room for the record.
    bool add(uint32_t address, const std::vector<uint8_t>& data)
    {
        // A record that starts right where the open chunk ends extends it; a gap, an overlap or a
        // step back opens a new chunk.
        if (mOpen != nullptr && address == mOpen->address + mOpen->length) {
            // Padding and guard are counted in before anything is written, so close() will still
            // have room for them.
            if (mDataStart + roundUp4(mOpen->length + data.size()) + sizeof kGuard > kCxChunkBufferSize) {
                return false;
            }
            std::memcpy(mBuffer.get() + mDataStart + mOpen->length, data.data(), data.size());
            mOpen->length += static_cast<uint32_t>(data.size());
            return true;
        }
        // Six data bytes in the first chunk lie at 16 to 21, padding runs to 24 and the guard to
        // 28, so the next header starts at 28.
        size_t start = mOpen == nullptr ? 0 : closedEnd();
        if (start + sizeof(CxMemoryChunk) + roundUp4(data.size()) + sizeof kGuard > kCxChunkBufferSize) {
            return false;
        }
        if (mOpen != nullptr) {
            CxLogNumber(kCxLogPatch, "HandleS37Records::Closing memory chunk", static_cast<long>(mOpen->length));
            // Must run while mOpen and mDataStart still describe the old chunk. The link may point
            // at the new header before it is filled in, because the room check has already passed.
            close(reinterpret_cast<CxMemoryChunk*>(mBuffer.get() + start));
        }
        CxLogNumber(kCxLogPatch, "HandleS37Records::Opening new memory chunk", static_cast<long>(address));
        auto* chunk = reinterpret_cast<CxMemoryChunk*>(mBuffer.get() + start);
        chunk->setNext(nullptr);
        chunk->address = address;
        chunk->length = static_cast<uint32_t>(data.size());
        mDataStart = start + sizeof(CxMemoryChunk);
        std::memcpy(mBuffer.get() + mDataStart, data.data(), data.size());
        if (mFirst == nullptr) {
            mFirst = chunk;
        }
        mOpen = chunk;
        ++mCount;
        return true;
    }

    void finish(CxChunkList& list)
    {
        if (mOpen != nullptr) {
            CxLogNumber(kCxLogPatch, "HandleS37Records::Closing final memory chunk", static_cast<long>(mOpen->length));
            close(nullptr);
        }
        list.first = mFirst;
        // Read from mBuffer before it is moved away below. The move hands over the same memory, so
        // the chunk pointers stay valid in the list. With no records, first is null and this is
        // the buffer's start.
        list.writePosition = mBuffer.get() + (mOpen ? closedEnd() : 0);
        list.bufferSize = kCxChunkBufferSize;
        list.chunkCount = mCount;
        list.current = mOpen;
        list.buffer = std::move(mBuffer);
    }

private:
    size_t closedEnd() const { return mDataStart + roundUp4(mOpen->length) + sizeof kGuard; }

    void close(CxMemoryChunk* next)
    {
        // The buffer is allocated without being cleared, so the 0 to 3 padding bytes need zeroing
        // here.
        const size_t padding = roundUp4(mOpen->length) - mOpen->length;
        std::memset(mBuffer.get() + mDataStart + mOpen->length, 0, padding);
        std::memcpy(mBuffer.get() + mDataStart + roundUp4(mOpen->length), kGuard, sizeof kGuard);
        mOpen->setNext(next);
    }

    std::unique_ptr<uint8_t[]> mBuffer;
    CxMemoryChunk* mFirst = nullptr;
    CxMemoryChunk* mOpen = nullptr;
    size_t mDataStart = 0;
    uint32_t mCount = 0;
};

} // namespace

uint32_t HandleS37Records(uint32_t options, const std::filesystem::path* file, const char* const* lines,
                          uint32_t lineCount, CxChunkList* result)
{
    CxLogNumber(kCxLogPatch, "HandleS37Records(options)", static_cast<long>(options));
    // Exactly one source is accepted; both, neither, or an array with no lines is an invalid
    // operation.
    const bool fromFile = file != nullptr && lines == nullptr;
    const bool fromLines = file == nullptr && lines != nullptr && lineCount != 0;
    if (!fromFile && !fromLines) {
        return kCxInvalidOperation;
    }
    const bool chunks = (options & kCxS37BuildChunks) != 0;
    ChunkBuilder builder;
    if (chunks && !builder.allocate()) {
        return kCxNullBuffer;
    }
    CxS37LineSource source(file, lines, lineCount);
    if (!source.opened()) {
        CxLog(kCxLogPatch | kCxLogError, "HandleS37Records::fopen");
        return kCxFileOpenError;
    }
    uint32_t code = kCxOk;
    std::string line;
    CxS37Record record;
    while (CxNextS37Record(source, "HandleS37Records", line, record, code)) {
        // An S7 line does not end the loop, so the lines after it are checked and collected as
        // well.
        if (record.termination || !chunks) {
            continue;
        }
        if (!builder.add(record.address, record.data)) {
            CxLogNumber(kCxLogPatch | kCxLogWarning, "HandleS37Records(chunk buffer is full)",
                        static_cast<long>(kCxChunkBufferSize));
            code = kCxInsufficientMemory;
            break;
        }
    }
    // A failed close is reported only if no earlier fault has set the code.
    if (source.close() != 0 && code == kCxOk) {
        CxLog(kCxLogPatch | kCxLogError, "HandleS37Records::fclose");
        code = kCxFileCloseError;
    }
    // From here on the caller's list is reset even after a fault, dropping a buffer it owned. The
    // early returns above leave it untouched.
    if (result != nullptr) {
        *result = CxChunkList{};
        if (code == kCxOk && chunks) {
            builder.finish(*result);
        }
    }
    CxLog(kCxLogPatch, "HandleS37Records(end)");
    return code;
}

} // namespace codec_kit

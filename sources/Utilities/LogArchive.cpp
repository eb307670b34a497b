/*
 * Packs files into a zip archive by way of memory and compresses text to gzip. ZipWriter loads
 * what its stream holds into a MemoryImage, minizip edits that image through the callback
 * functions, and close() copies it back to the stream. Entries must therefore be added before
 * close(). zipFolder runs one writer over the files of a folder, reports trouble through
 * reportFailure and then checks the result on disk. gzipCompress is independent of the writer.
 */
#include "Utilities/LogArchive.h"

#include "Utilities/FileUtils.h"
#include "Utilities/RootLogger.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace {

constexpr size_t kCopyChunkSize = 8192;
constexpr int kCompressionLevel = 9;
// Input longer than this gets a zip64 entry, whose size fields are 64 bits wide; the value is 2^32
// - 2.
constexpr uint64_t kZip64Threshold = 4294967294ULL;
// Entry names are UTF-8 (general purpose flag bit 11).
constexpr uLong kUtf8NamesFlag = 1UL << 11;
// openImage ignores the name, so no file called this is ever opened.
const char kMemoryFileName[] = "__notused__";

// The archive image that the zip library reads and writes through the memory functions below.
struct MemoryImage {
    std::vector<char> bytes;
    // Stays within 0 and bytes.size(): seekImage refuses to go further, and reads and writes
    // advance only over bytes that exist.
    size_t position = 0;
};

// Returns the image itself as the stream handle, which is how the other callbacks receive it. The
// bytes are kept whatever the mode, since adding to an existing archive needs them.
voidpf ZCALLBACK openImage(voidpf opaque, const void* /*filename*/, int /*mode*/)
{
    static_cast<MemoryImage*>(opaque)->position = 0;
    return opaque;
}

uLong ZCALLBACK readImage(voidpf /*opaque*/, voidpf stream, void* buffer, uLong size)
{
    auto* image = static_cast<MemoryImage*>(stream);
    if (image->position >= image->bytes.size()) {
        return 0;
    }
    const size_t count = std::min<size_t>(size, image->bytes.size() - image->position);
    std::memcpy(buffer, image->bytes.data() + image->position, count);
    image->position += count;
    return static_cast<uLong>(count);
}

uLong ZCALLBACK writeImage(voidpf /*opaque*/, voidpf stream, const void* buffer, uLong size)
{
    auto* image = static_cast<MemoryImage*>(stream);
    // Grows only when the write passes the end; otherwise it overwrites in place, which minizip
    // relies on when it goes back to fill in an entry's sizes. With 100 bytes and position 90,
    // writing 20 resizes to 110.
    if (image->position + size > image->bytes.size()) {
        image->bytes.resize(image->position + size);
    }
    std::memcpy(image->bytes.data() + image->position, buffer, size);
    image->position += size;
    return size;
}

ZPOS64_T ZCALLBACK tellImage(voidpf /*opaque*/, voidpf stream)
{
    return static_cast<MemoryImage*>(stream)->position;
}

long ZCALLBACK seekImage(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* image = static_cast<MemoryImage*>(stream);
    uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = image->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = image->bytes.size();
        break;
    default:
        return -1;
    }
    const uint64_t target = base + offset;
    // The end itself is a valid target, since appending starts there; anything beyond is refused,
    // so no gap can arise.
    if (target > image->bytes.size()) {
        return -1;
    }
    image->position = static_cast<size_t>(target);
    return 0;
}

// Nothing is released here: the writer's State owns the image, and close() still needs the bytes
// after zipClose.
int ZCALLBACK closeImage(voidpf /*opaque*/, voidpf /*stream*/)
{
    return 0;
}

int ZCALLBACK imageError(voidpf /*opaque*/, voidpf /*stream*/)
{
    return 0;
}

// The size of what is left of the input, or the largest size when the stream cannot tell.
uint64_t remainingSize(std::istream& input)
{
    const auto start = input.tellg();
    if (start < 0 || !input.seekg(0, std::ios_base::end)) {
        // A stream left in a failed state would give addEntry's copy loop nothing to read.
        input.clear();
        return std::numeric_limits<uint64_t>::max();
    }
    const auto end = input.tellg();
    // Back to the starting point, because addEntry copies from the current position.
    input.seekg(start);
    return end < start ? 0 : static_cast<uint64_t>(end - start);
}

// Reports a zip failure: one Error line, and the callback (when given) with the masked message.
void reportFailure(const ZipUtils::ZipErrorCallback& callback, int code, int systemError, const std::string& message)
{
    DOVRA_LOG_ERROR(message);
    if (callback) {
        // The callback gets the text directly and not through the logger, so it is masked here.
        callback(code, systemError, dovra::RootLogger::instance().filterStrings(message));
    }
}

// With folder "/var/app/" the path "/var/app/a/b.txt" becomes "a/b.txt" when the root is ignored,
// else "var/app/a/b.txt". The separator at the end of the prefix keeps "/var/app2/c.txt" from
// matching "/var/app".
std::string entryNameFor(const std::string& path, const std::string& folderWithSeparator, bool ignoreRoot)
{
    std::string name = path;
    if (ignoreRoot && name.compare(0, folderWithSeparator.size(), folderWithSeparator) == 0) {
        name = name.substr(folderWithSeparator.size());
    }
    // Zip entry names are relative: a leading "/" would point extraction tools at the root.
    const auto first = name.find_first_not_of('/');
    return first == std::string::npos ? std::string() : name.substr(first);
}

} // namespace

// Lives on the heap at a fixed address, since minizip keeps a pointer to `image`. `output` is only
// a reference: the stream must outlive the writer, whose destructor may still write to it.
struct ZipWriter::State {
    std::iostream& output;
    MemoryImage image;
    zipFile zip = nullptr;
    bool open = false;

    explicit State(std::iostream& output_) : output(output_) {}
};

ZipWriter::ZipWriter(std::iostream& output) : mState(std::make_unique<State>(output))
{
    output.seekg(0, std::ios_base::beg);
    mState->image.bytes.assign(std::istreambuf_iterator<char>(output), std::istreambuf_iterator<char>());
    // Drops any error bits left by the seek or by reading to the end.
    output.clear();

    zlib_filefunc64_def functions{};
    functions.zopen64_file = openImage;
    functions.zread_file = readImage;
    functions.zwrite_file = writeImage;
    functions.ztell64_file = tellImage;
    functions.zseek64_file = seekImage;
    functions.zclose_file = closeImage;
    functions.zerror_file = imageError;
    functions.opaque = &mState->image;

    // Bytes already present must form a zip archive: minizip looks for its central directory and
    // returns null without one, which ends in the exception below.
    const int mode = mState->image.bytes.empty() ? APPEND_STATUS_CREATE : APPEND_STATUS_ADDINZIP;
    mState->zip = zipOpen2_64(kMemoryFileName, mode, nullptr, &functions);
    if (mState->zip == nullptr) {
        throw std::runtime_error("Error creating zip in memory!");
    }
    mState->open = true;
}

ZipWriter::~ZipWriter()
{
    try {
        close();
    } catch (...) {
        // Writing the stream is all close does; a destructor has nobody to tell about it.
    }
}

bool ZipWriter::addEntry(std::istream& input, const std::string& entryName)
{
    if (!mState->open) {
        return false;
    }
    zip_fileinfo info{};
    // Must be settled before any data is copied, because the entry's header is written first. An
    // input of unknown size reports the largest value and so gets zip64.
    const int zip64 = remainingSize(input) > kZip64Threshold ? 1 : 0;
    // Negative window bits select raw deflate data without a zlib header, the form zip entries
    // hold.
    const int opened = zipOpenNewFileInZip4_64(mState->zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                               Z_DEFLATED, kCompressionLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                               Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8NamesFlag, zip64);
    if (opened != ZIP_OK) {
        throw std::runtime_error("Error adding '" + entryName + "' to zip");
    }
    bool written = true;
    std::vector<char> chunk(kCopyChunkSize);
    // The last, short read sets the stream's fail state but still delivers its bytes: 10000 bytes
    // go out as 8192 and 1808. An input of exactly 8192 needs a second read, which returns 0 and
    // ends the loop.
    while (input) {
        input.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto count = static_cast<unsigned>(input.gcount());
        if (count == 0) {
            break;
        }
        if (zipWriteInFileInZip(mState->zip, chunk.data(), count) != ZIP_OK) {
            written = false;
            break;
        }
    }
    // The entry is closed even after a failed write, so that it does not stay open inside the
    // archive.
    const bool closed = zipCloseFileInZip(mState->zip) == ZIP_OK;
    return written && closed;
}

void ZipWriter::close()
{
    if (!mState->open) {
        return;
    }
    // Cleared before the work starts, so that if writing throws, the destructor's call does not
    // close the same zip twice.
    mState->open = false;
    // Appends the central directory to the image, so it has to run before the image is copied out.
    zipClose(mState->zip, nullptr);
    mState->zip = nullptr;
    auto& output = mState->output;
    output.clear();
    // Writing from the start replaces the old content completely, as the image began as a copy of
    // it and never shrinks.
    output.seekp(0, std::ios_base::beg);
    output.write(mState->image.bytes.data(), static_cast<std::streamsize>(mState->image.bytes.size()));
    output.flush();
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<char>().swap(mState->image.bytes);
}

namespace ZipUtils {

bool zipFolder(const std::string& folder, const std::string& archivePath, bool ignoreRoot,
               const ZipErrorCallback& callback)
{
    DOVRA_LOG_DEBUG("Attempting to generate zip file: " + archivePath + " ignoreRoot: " + (ignoreRoot ? "true" : "false"));
    FileUtils files;
    try {
        // Truncation makes the writer see an empty stream and start a new archive; `in` is there
        // because the writer reads the stream first.
        std::fstream output(archivePath, std::ios_base::in | std::ios_base::out | std::ios_base::binary |
                                             std::ios_base::trunc);
        size_t added = 0;
        {
            // The writer has a scope of its own so that its destructor writes the archive before
            // output.close(). The early returns below run it too, leaving an archive of the
            // entries added so far although the answer is false.
            ZipWriter writer(output);
            DOVRA_LOG_DEBUG("Adding to zip : " + folder);
            const auto paths = files.listFilesRecursive(folder);
            const std::string folderWithSeparator = files.appendPathSeparator(folder);
            for (const auto& path : paths) {
                dovra::ifstream input(path, std::ios_base::binary);
                if (!input.is_open()) {
                    reportFailure(callback, FileNotOpened, errno, "Failed to open: " + path);
                    return false;
                }
                if (!writer.addEntry(input, entryNameFor(path, folderWithSeparator, ignoreRoot))) {
                    reportFailure(callback, NotAdded, errno, "Failed to add: " + path);
                    return false;
                }
                ++added;
            }
        }
        output.close();
        DOVRA_LOG_DEBUG("Finished writing zip file, added " + std::to_string(added) + " files.");
    } catch (const std::exception& e) {
        reportFailure(callback, Exception, errno, std::string("Exception encountered while zipping: ") + e.what());
        return false;
    }

    // Neither the writer's destructor nor an ordinary stream write reports a failure, so success
    // is judged by the file on disk.
    if (!files.exists(archivePath)) {
        reportFailure(callback, ArchiveMissing, errno, "Failed to find output archive: " + archivePath);
        return false;
    }
    DOVRA_LOG_DEBUG("Zip file present");
    const int64_t size = files.getFileSize(archivePath);
    if (size == 0) {
        reportFailure(callback, NotAdded, errno, "Failed to verify filesize: " + std::to_string(size));
        return false;
    }
    DOVRA_LOG_DEBUG("Zip file valid, " + std::to_string(size) + " bytes.");
    return true;
}

bool gzipCompress(const std::string& text, std::vector<uint8_t>& output)
{
    z_stream stream{};
    // Window bits 31 are 15 for the largest window plus 16, which asks zlib for a gzip header and
    // trailer.
    int result = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> compressed;
    // zlib counts input in 32 bits; a longer text would be cut silently.
    if (result == Z_OK && text.size() > std::numeric_limits<uInt>::max()) {
        deflateEnd(&stream);
        result = Z_BUF_ERROR;
    } else if (result == Z_OK) {
        // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete
        // the stream.
        compressed.resize(deflateBound(&stream, static_cast<uLong>(text.size())));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream.avail_in = static_cast<uInt>(text.size());
        stream.next_out = compressed.data();
        stream.avail_out = static_cast<uInt>(compressed.size());
        result = deflate(&stream, Z_FINISH);
        compressed.resize(stream.total_out);
        deflateEnd(&stream);
    }
    // Z_STREAM_END is the only success. A failed deflateInit2 and the oversized text above arrive
    // here with their own codes.
    if (result != Z_STREAM_END) {
        // The text is a request body that may carry tokens: only its size goes to the log.
        DOVRA_LOG_ERROR("Fail to compress: text of " + std::to_string(text.size()) +
                        " bytes, error code: " + std::to_string(result));
        return false;
    }
    // The limit applies to the compressed size: 32768 bytes pass, 32769 do not.
    if (compressed.size() > kMaxGzipSize) {
        DOVRA_LOG_ERROR("Compressed data size: " + std::to_string(compressed.size()) + ", it exceeds " +
                        std::to_string(kMaxGzipSize) + " bytes");
        return false;
    }
    // Assigned only on success, so after a false answer the caller's buffer is unchanged.
    output = std::move(compressed);
    return true;
}

} // namespace ZipUtils

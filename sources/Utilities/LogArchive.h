#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// Builds a zip archive in memory and writes it to its stream in one piece when closed. Entries are
// deflated at level 9, without time stamps or passwords.
class ZipWriter {
public:
    // Takes over whatever archive the stream already holds and adds to it; an empty stream starts an
    // empty archive. Throws std::runtime_error "Error creating zip in memory!" when the zip library
    // refuses.
    explicit ZipWriter(std::iostream& output);
    // Closes (and so writes) the archive when that has not been done.
    ~ZipWriter();

    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Copies the rest of `input` into a new entry. False when writing into the entry or closing it
    // failed; throws std::runtime_error when the zip library refuses the entry itself.
    bool addEntry(std::istream& input, const std::string& entryName);

    // Finishes the archive and writes it to the output stream; later calls do nothing.
    void close();

private:
    struct State;
    std::unique_ptr<State> mState;
};

namespace ZipUtils {

// Failure codes handed to the zipFolder callback.
enum ZipError : int {
    FileNotOpened = 5,   // "Failed to open: " + path
    NotAdded = 9,        // "Failed to add: " + path, or "Failed to verify filesize: 0"
    Exception = 11,      // "Exception encountered while zipping: " + text
    ArchiveMissing = 16, // "Failed to find output archive: " + archive path
};

// (code, the system's errno at the failure, message masked like a log line); called only on failure.
using ZipErrorCallback = std::function<void(int code, int systemError, const std::string& message)>;

// Zips every file below `folder` into `archivePath` (replacing it). With `ignoreRoot` the entry names
// are the paths relative to the folder, else the full paths (without the leading "/", which zip
// entry names must not have). True when the archive was written and is not empty.
bool zipFolder(const std::string& folder, const std::string& archivePath, bool ignoreRoot,
               const ZipErrorCallback& callback = nullptr);

// The largest compressed body gzipCompress hands out.
constexpr size_t kMaxGzipSize = 32768;

// The gzip form of `text` (zlib, default level). False when zlib fails or the result would be
// longer than kMaxGzipSize; the caller then sends the text uncompressed.
bool gzipCompress(const std::string& text, std::vector<uint8_t>& output);

} // namespace ZipUtils

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dovra {
class ifstream;
}

// Walks a file in chunks, like an input iterator: copies share the stream and the buffer, so
// advancing one copy reads on behalf of all. One buffer is reused for the whole file, so any file
// size needs the same memory.
class FileChunkReader {
public:
    static constexpr size_t kDefaultChunkSize = 1024;

    // The end reader.
    FileChunkReader() = default;
    // Positioned on the first chunk; not valid (and one Error line) when the file does not open.
    explicit FileChunkReader(const std::string& utf8Path, size_t chunkSize = kDefaultChunkSize);

    // True until the reader has moved past the last chunk.
    bool isValid() const { return stream != nullptr; }
    // Moves to the next chunk. After a short chunk (the file's last, possibly empty) the reader
    // becomes equal to the end reader. A read that stops early for any reason also ends the data.
    FileChunkReader& next();

    const uint8_t* data() const { return buffer ? buffer->data() : nullptr; }
    size_t size() const { return buffer ? buffer->size() : 0; }

    // Readers are equal when they read through the same stream; every exhausted reader equals the
    // end reader.
    bool operator==(const FileChunkReader& other) const { return stream == other.stream; }

private:
    void readChunk();

    std::shared_ptr<std::vector<uint8_t>> buffer;
    std::shared_ptr<dovra::ifstream> stream;
    bool lastChunk = false;
    size_t chunkSize = kDefaultChunkSize;
};

// SHA-256 digests. No value means that the input could not be read or a digest call failed; an
// empty input still has a digest.
namespace CryptoUtils {

// The chunk size of file digests: large enough that reading costs little beside the hashing,
// small enough to be kept for any file.
constexpr size_t kFileDigestChunkSize = 1024 * 1024;

// The lower-case hexadecimal SHA-256 of the file's bytes (64 characters).
std::optional<std::string> sha256OfFile(const std::string& utf8Path);
// Of the bytes of the strings, one after another.
std::optional<std::string> sha256(const std::vector<std::string>& parts);
std::optional<std::vector<uint8_t>> sha256Bytes(const std::vector<std::string>& parts);

// Two lower-case hexadecimal digits per byte.
std::string toHex(const uint8_t* bytes, size_t length);

} // namespace CryptoUtils

#pragma once

// The bytes of a firmware file as they were when their SHA-256 was checked. The device manager
// reads the file once, through one descriptor, into sealed memory while it hashes it, and keeps
// the copy only when the digest is the one the upgrade was booked with. A family is then handed
// the copy's name instead of the file's path: whatever happens to the file afterwards (renamed
// over, rewritten in place, replaced by a link), the bytes the family sends are the bytes that
// were hashed, also when the upgrade resumes after the device rebooted.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace headset_plugin {

class firmware_image {
public:
    struct outcome {
        std::shared_ptr<const firmware_image> image; // empty when refused
        std::string refusal;                         // why, for the log; empty when accepted
    };

    // Reads the regular file at path (not through a symbolic link, never waiting on a FIFO or a
    // device) and keeps its bytes when their SHA-256 equals expected_sha256 (hexadecimal, either
    // case). An empty expected digest refuses every file. Any thread.
    static outcome verify(const std::string& path, const std::string& expected_sha256);

    ~firmware_image();
    firmware_image(const firmware_image&) = delete;
    firmware_image& operator=(const firmware_image&) = delete;

    // What a family is handed in place of the file's path: open_firmware_image and the stdio of
    // the codec kit open the sealed copy by it while this object lives.
    const std::string& name() const { return name_; }
    // Lower-case hexadecimal SHA-256 of the bytes.
    const std::string& sha256() const { return sha256_; }
    std::uint64_t size() const { return size_; }

    // A read-only descriptor of the bytes with an offset of its own; -1 when none can be made.
    int open_read() const;

private:
    firmware_image(int sealed_fd, std::string sha256, std::uint64_t size);

    const int fd_;
    const std::string name_;
    const std::string sha256_;
    const std::uint64_t size_;
};

// What a family opens for the firmware it was handed, read-only and close-on-exec; the caller
// closes it. The name of a live firmware_image opens that image's checked bytes. The device
// manager hands families nothing else; a family driven directly (its own tests) is handed a path,
// which opens only as a regular file, not through a symbolic link and without blocking. -1 when
// neither opens.
int open_firmware_image(const std::string& name);

// Lower-case hexadecimal SHA-256 of text; for tests and callers that hold bytes in memory.
std::string sha256_hex(const std::string& bytes);

} // namespace headset_plugin

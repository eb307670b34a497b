#pragma once

#include <filesystem>

#include <sys/stat.h>

namespace testing_support {

// The permission bits of a file or folder (links followed); all bits set when it cannot be read,
// so an expected mode never matches a missing file.
inline mode_t modeOf(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return 07777;
    }
    return status.st_mode & 07777;
}

} // namespace testing_support

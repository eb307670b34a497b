#pragma once

// The digest an upgrade of a test's image file is booked with: the SHA-256 of the file's bytes as
// they are now (of no bytes when it is not a regular file or cannot be read).

#include "device/firmware_image.h"
#include "testing/TempDataFolder.h"

#include <filesystem>
#include <string>

namespace plugin_fakes {

inline std::string file_sha256(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return headset_plugin::sha256_hex("");
    }
    return headset_plugin::sha256_hex(testing_support::readWholeFile(path));
}

} // namespace plugin_fakes

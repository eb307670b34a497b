/*
 * Reads a whole zip into memory so that a test can compare its contents by entry name.
 */
#pragma once

#include <minizip/unzip.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// Every entry of a zip file (name → bytes), read back with minizip's reader. Throws when the file is
// not a readable zip.
inline std::map<std::string, std::string> readZip(const std::string& path)
{
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) {
        throw std::runtime_error("not a zip: " + path);
    }
    std::map<std::string, std::string> entries;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char name[1024] = {};
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK) {
            // The handle is a plain C handle with no destructor, so it is closed by hand before
            // each throw.
            unzClose(zip);
            throw std::runtime_error("unreadable entry in " + path);
        }
        std::string bytes;
        std::vector<char> chunk(65536);
        int read = 0;
        // A positive result is a byte count, zero is the end of the entry and a negative value is
        // an error.
        while ((read = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0) {
            bytes.append(chunk.data(), static_cast<size_t>(read));
        }
        // minizip reports a checksum mismatch on closing, and only once the entry was read to its
        // end.
        const bool crcOk = unzCloseCurrentFile(zip) == UNZ_OK;
        if (read < 0 || !crcOk) {
            unzClose(zip);
            throw std::runtime_error("corrupt entry " + std::string(name) + " in " + path);
        }
        // A repeated name overwrites the earlier entry.
        entries[name] = bytes;
    }
    unzClose(zip);
    return entries;
}

} // namespace testing_support

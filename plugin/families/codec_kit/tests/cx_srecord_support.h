/*
 * Formats S3 records and hands them to a reader as line pointers, as raw bytes or as a file in a
 * temporary folder.
 */
#pragma once

// S-record lines and files written by the tests.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace codec_kit_tests {

// For address 0x1000 and data 01 02 the count is 7 and the sum 0x1A, which gives
// S307000010000102E5. A nonzero checksumDelta shifts the last byte to produce a wrong checksum.
inline std::string s3(uint32_t address, const std::vector<uint8_t>& data, int checksumDelta = 0)
{
    // Covers the four address bytes and the checksum besides the data, so at most 250 data bytes
    // fit the two-digit field.
    const uint32_t count = static_cast<uint32_t>(data.size()) + 5;
    uint32_t sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
    char text[16];
    std::snprintf(text, sizeof text, "S3%02X%08X", count, address);
    std::string line = text;
    for (uint8_t byte : data) {
        std::snprintf(text, sizeof text, "%02X", byte);
        line += text;
        sum += byte;
    }
    std::snprintf(text, sizeof text, "%02X", (0xFF - (sum & 0xFF) + checksumDelta) & 0xFF);
    return line + text;
}

// The lines as the array form of the readers takes them (valid while lines lives).
inline std::vector<const char*> pointersOf(const std::vector<std::string>& lines)
{
    std::vector<const char*> pointers;
    for (const auto& line : lines) {
        pointers.push_back(line.c_str());
    }
    return pointers;
}

inline std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A folder of its own under the temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "codec-kit-XXXXXX").string();
        mPath = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    // A copy would remove the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path write(const std::string& name, const std::vector<std::string>& lines,
                                const char* lineEnd = "\n") const
    {
        auto file = mPath / name;
        // Binary mode keeps lineEnd exactly as passed.
        std::ofstream out(file, std::ios::binary);
        for (const auto& line : lines) {
            out << line << lineEnd;
        }
        return file;
    }
    std::filesystem::path path(const std::string& name) const { return mPath / name; }

private:
    std::filesystem::path mPath;
};

} // namespace codec_kit_tests

#pragma once

// Byte helpers of the px upgrade files; not part of the family's interface.

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace headset_plugin::px_detail {

// Output reports of the base are this long, padded with zeros.
inline constexpr std::size_t kReportLength = 63;
// Package bytes one data report carries.
inline constexpr std::size_t kChunk = 56;

inline std::uint32_t get_u32(const std::uint8_t* at)
{
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

inline void put_u32(std::uint8_t* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Reads size bytes at offset; false when the file ends first or a read fails.
inline bool read_at(int fd, std::uint8_t* into, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, into + done, size - done, offset + static_cast<off_t>(done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace headset_plugin::px_detail

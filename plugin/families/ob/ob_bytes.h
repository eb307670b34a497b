#pragma once

// A received report read without passing its end: a byte past the bytes received reads as 0, and a
// text copy stops at the end of the report. The headset's reports name lengths and offsets of their
// own; none of them is trusted beyond what arrived.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace headset_plugin::ob_bytes {

class report_view {
public:
    report_view(const std::uint8_t* data, int length)
        : data_(data), size_(data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0)
    {
    }

    std::size_t size() const { return size_; }
    std::uint8_t at(std::size_t index) const { return index < size_ ? data_[index] : 0; }
    int signed_at(std::size_t index) const { return static_cast<std::int8_t>(at(index)); }
    int le16(std::size_t index) const { return at(index) | (at(index + 1) << 8); }
    // The little-endian word at index, when all four of its bytes arrived.
    std::optional<std::uint32_t> le32(std::size_t index) const
    {
        if (index + 4 > size_) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(data_[index]) | static_cast<std::uint32_t>(data_[index + 1]) << 8 |
               static_cast<std::uint32_t>(data_[index + 2]) << 16 | static_cast<std::uint32_t>(data_[index + 3]) << 24;
    }
    // At most count bytes from index, ended early by a NUL or the end of the report.
    std::string text(std::size_t index, std::size_t count) const
    {
        if (index >= size_) {
            return {};
        }
        std::string copied(reinterpret_cast<const char*>(data_ + index), std::min(count, size_ - index));
        copied.resize(std::strlen(copied.c_str()));
        return copied;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace headset_plugin::ob_bytes

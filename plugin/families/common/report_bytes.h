#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace headset_plugin {

// A received report, read without ever passing its end.
class report_bytes {
public:
    report_bytes(const std::uint8_t* data, int length)
        : data_(data), size_(data != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0)
    {
    }

    std::uint8_t at(std::size_t index) const { return index < size_ ? data_[index] : 0; }
    int signed_at(std::size_t index) const { return static_cast<std::int8_t>(at(index)); }
    int le16(std::size_t index) const { return at(index) | (at(index + 1) << 8); }
    std::size_t size() const { return size_; }
    // The little-endian word at index, when all four of its bytes arrived.
    std::optional<std::uint32_t> le32(std::size_t index) const
    {
        if (index > size_ || size_ - index < 4) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(data_[index]) | static_cast<std::uint32_t>(data_[index + 1]) << 8 |
               static_cast<std::uint32_t>(data_[index + 2]) << 16 | static_cast<std::uint32_t>(data_[index + 3]) << 24;
    }
    // At most count bytes from index, fewer when the report ends first.
    std::string text(std::size_t index, std::size_t count) const
    {
        if (index >= size_) {
            return {};
        }
        const std::size_t taken = std::min(count, size_ - index);
        std::string copied(reinterpret_cast<const char*>(data_ + index), taken);
        // A NUL ends the text, as it ends the C string the accessory meant.
        copied.resize(std::strlen(copied.c_str()));
        return copied;
    }

    // Exactly count raw bytes from index (zeros included); empty when the report ends first.
    std::string raw(std::size_t index, std::size_t count) const
    {
        if (index > size_ || count > size_ - index) {
            return {};
        }
        return std::string(reinterpret_cast<const char*>(data_ + index), count);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

} // namespace headset_plugin

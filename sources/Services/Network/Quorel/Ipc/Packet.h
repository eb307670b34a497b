#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace ipc {

// How an `open` treats shared objects that already exist under the name. `either` joins them, as
// the side that comes second does. `creator` is for the side that makes the names for a peer it
// then starts: an object that existed before is someone else's (a stale or planted one), so the
// open is refused and only objects this call made are used.
enum class open_role { either, creator };

// The text that `id` may hold: 36 characters and the terminating zero.
inline constexpr std::size_t kPacketIdSize = 37;

// One slot's content, byte for byte the same in both processes:
//   offset 0   id    37 bytes, zero-terminated text of at most 36 characters
//   offset 37  (19 bytes padding, neither written nor read)
//   offset 56  body  a record of type T or one chunk of a payload
template <typename T, std::size_t Size>
struct packet {
    static_assert(std::is_trivially_copyable_v<T>, "records cross processes as bytes");
    static_assert(sizeof(T) <= Size, "a record must fit in the body");

    using record_type = T;
    static constexpr std::size_t body_size = Size;

    char id[kPacketIdSize];
    char padding[56 - kPacketIdSize];
    alignas(8) unsigned char body[Size];

    // The id as written by the peer, never read past its field.
    std::string idText() const { return std::string(id, ::strnlen(id, sizeof(id))); }

    // Copies `text` into id, cut to 36 characters.
    void setId(const std::string& text)
    {
        const std::size_t length = text.size() < kPacketIdSize - 1 ? text.size() : kPacketIdSize - 1;
        std::memcpy(id, text.data(), length);
        id[length] = '\0';
    }

    T& record() { return *reinterpret_cast<T*>(body); }
    const T& record() const { return *reinterpret_cast<const T*>(body); }
};

using packet_layout_check = packet<int32_t, 4096>;
static_assert(sizeof(packet_layout_check) == 4152);
static_assert(offsetof(packet_layout_check, body) == 56);

} // namespace ipc

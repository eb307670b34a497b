#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dovra {

// Overwrites memory in a way the compiler may not drop.
void secure_zero(void* data, size_t size) noexcept;

template <typename T>
struct zeroing_deleter {
    void operator()(T* object) const noexcept
    {
        if (!object) {
            return;
        }
        secure_zero(object->data(), object->size() * sizeof(typename T::value_type));
        delete object;
    }
};

// The only holder in which decrypted secrets are handed out: its contents are zeroed before the
// memory is freed. Take the text out for one use and let the holder go.
template <typename T>
using zeroing_ptr = std::unique_ptr<T, zeroing_deleter<T>>;

template <typename T, typename... Args>
zeroing_ptr<T> make_zeroing(Args&&... args)
{
    return zeroing_ptr<T>(new T(std::forward<Args>(args)...));
}

// Cipher text of one value under a per-process key (AES-256-CTR, random 16-byte counter block).
// Filled once by its constructor and immutable afterwards, so copies of an encrypted string may
// share it across threads.
class encrypted_buffer {
public:
    enum class Kind { Narrow, Wide };

    // Throws crypto::exception when no random counter block can be drawn.
    encrypted_buffer(Kind kind, const uint8_t* plain, size_t size);
    // Cipher text made earlier, taken as it stands: it reads back only under this process's key,
    // so a value from another process or an earlier run does not.
    encrypted_buffer(Kind kind, std::vector<uint8_t> cipherText, const std::array<uint8_t, 16>& iv);

    // The plain bytes; empty when the cipher failed.
    zeroing_ptr<std::vector<uint8_t>> decryptBytes() const;

    const std::vector<uint8_t>& cipherText() const { return mCipherText; }
    const std::array<uint8_t, 16>& initialisationVector() const { return mIv; }

private:
    Kind mKind;
    std::vector<uint8_t> mCipherText;
    std::array<uint8_t, 16> mIv{};
};

class std_string_buffer : public encrypted_buffer {
public:
    explicit std_string_buffer(const std::string& plain);
};

// Holds UTF-16 code units, two bytes each in memory order.
class dovra_string_buffer : public encrypted_buffer {
public:
    explicit dovra_string_buffer(const std::u16string& plain);
};

class encrypted_dovra_string;

// A narrow secret (token, credential, code) kept only as cipher text in memory. Copies share one
// immutable buffer. Assigning to or clearing one object from two threads at once is not supported.
class encrypted_std_string {
public:
    encrypted_std_string() = default;
    encrypted_std_string(const std::string& plain);
    encrypted_std_string(const char* plain);
    explicit encrypted_std_string(const encrypted_dovra_string& wide);

    // Builds the new buffer before dropping the old one: when encryption throws, the old value stays.
    encrypted_std_string& operator=(const std::string& plain);

    void clear();

    // Never null: the plain text, or an empty text when there is no value or decryption failed.
    zeroing_ptr<std::string> decrypt() const;

    // True for a default, cleared or empty value.
    bool empty() const;

    // The shared buffer, for tests that check what is held; null without a value.
    const std::shared_ptr<const std_string_buffer>& buffer() const { return mBuffer; }

private:
    std::shared_ptr<const std_string_buffer> mBuffer;
};

// The wide (UTF-16) form of encrypted_std_string.
class encrypted_dovra_string {
public:
    encrypted_dovra_string() = default;
    encrypted_dovra_string(const std::u16string& plain);
    explicit encrypted_dovra_string(const encrypted_std_string& narrow);

    encrypted_dovra_string& operator=(const std::u16string& plain);

    void clear();
    zeroing_ptr<std::u16string> decrypt() const;
    bool empty() const;

    const std::shared_ptr<const dovra_string_buffer>& buffer() const { return mBuffer; }

private:
    std::shared_ptr<const dovra_string_buffer> mBuffer;
};

} // namespace dovra

/*
 * Keeps text in memory only as AES-CTR cipher text and decrypts it on request. The string classes
 * pass their bytes to encrypted_buffer, which draws a fresh counter block, picks the process key
 * by its Kind and runs the cipher; decrypt() takes the same route back and copies the result into
 * a wiping holder. A string object holds its buffer through a shared pointer to const, so a new
 * value swaps the pointer and leaves the old buffer untouched. Narrow and wide values use
 * different keys, so converting one to the other decrypts and encrypts again.
 */
#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include "Services/DataWarehouse/Crypto/CryptoException.h"
#include "Utilities/StringUtils.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

namespace dovra {

namespace {

using ProcessKey = std::array<uint8_t, 32>;

// Throws instead of handing back the zero-filled array, so a failed draw can never put a
// predictable key into use.
ProcessKey drawProcessKey()
{
    ProcessKey key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        throw crypto::exception("RAND_Bytes failed to generate random bytes");
    }
    return key;
}

// The two process keys exist only in this process's memory. They are made on first use, which
// is during static initialisation at the latest (below), so a value built by another file's
// static initialiser is encrypted under the real key too.
const ProcessKey& std_string_buffer_key()
{
    // The local static is set once, even when several threads arrive together. The key must stay
    // the same for the life of the process, because a second draw would make every value encrypted
    // before it unreadable.
    static const ProcessKey key = drawProcessKey();
    return key;
}

const ProcessKey& dovra_string_buffer_key()
{
    static const ProcessKey key = drawProcessKey();
    return key;
}

// A generator that cannot deliver the keys stops the program before main.
[[maybe_unused]] const bool keysDrawn = (std_string_buffer_key(), dovra_string_buffer_key(), true);

const ProcessKey& keyFor(encrypted_buffer::Kind kind)
{
    // Encryption and decryption must come here with the same kind. CTR carries no integrity check,
    // so the wrong key would yield garbage bytes and not an error.
    return kind == encrypted_buffer::Kind::Narrow ? std_string_buffer_key() : dovra_string_buffer_key();
}

// The length is in bytes. ProcessKey has 32, which selects AES-256; a length that AES does not
// know gives null, which runCipher turns into -1.
const EVP_CIPHER* ctrCipherForKeyLength(size_t length)
{
    switch (length) {
    case 16:
        return EVP_aes_128_ctr();
    case 24:
        return EVP_aes_192_ctr();
    case 32:
        return EVP_aes_256_ctr();
    default:
        return nullptr;
    }
}

// Runs AES-CTR in either direction; `out` must hold at least `size` + 16 bytes. Returns the
// number of bytes produced, or -1.
int runCipher(const ProcessKey& key, const std::array<uint8_t, 16>& iv, bool encrypt, const uint8_t* in,
              size_t size, uint8_t* out)
{
    const EVP_CIPHER* cipher = ctrCipherForKeyLength(key.size());
    if (!cipher) {
        return -1;
    }
    // The smart pointer frees the context on every return below, the failing ones included.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) != 1) {
        return -1;
    }
    int produced = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &produced, in, static_cast<int>(size)) != 1) {
        return -1;
    }
    // CTR is a stream mode, so the final step adds no padding and the output is as long as the
    // input: 5 bytes in, 5 bytes out.
    int finalProduced = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out + produced, &finalProduced) != 1) {
        return -1;
    }
    return produced + finalProduced;
}

} // namespace

void secure_zero(void* data, size_t size) noexcept
{
    if (data && size) {
        OPENSSL_cleanse(data, size);
    }
}

encrypted_buffer::encrypted_buffer(Kind kind, const uint8_t* plain, size_t size)
    : mKind(kind)
{
    // Each value needs its own counter block. Two values under one key and one block would share a
    // key stream, and combining their cipher texts by XOR would then expose the XOR of the plain
    // texts.
    if (RAND_bytes(mIv.data(), static_cast<int>(mIv.size())) != 1) {
        throw crypto::exception("RAND_Bytes failed to generate random bytes");
    }
    // Provides the 16 spare bytes that runCipher asks for. A 5-byte text gets 21 bytes here and is
    // cut back to 5 below.
    mCipherText.resize(size + 16);
    const int produced = runCipher(keyFor(kind), mIv, true, plain, size, mCipherText.data());
    // A cipher failure leaves no cipher text: the value then reads as empty.
    mCipherText.resize(produced < 0 ? 0 : static_cast<size_t>(produced));
    mCipherText.shrink_to_fit();
}

encrypted_buffer::encrypted_buffer(Kind kind, std::vector<uint8_t> cipherText, const std::array<uint8_t, 16>& iv)
    : mKind(kind), mCipherText(std::move(cipherText)), mIv(iv)
{
}

zeroing_ptr<std::vector<uint8_t>> encrypted_buffer::decryptBytes() const
{
    // The size covers the spare room for the cipher, and also keeps data() pointing at real memory
    // when the cipher text is empty.
    auto plain = make_zeroing<std::vector<uint8_t>>(mCipherText.size() + 16);
    const int produced = runCipher(keyFor(mKind), mIv, false, mCipherText.data(), mCipherText.size(), plain->data());
    if (produced < 0) {
        return make_zeroing<std::vector<uint8_t>>();
    }
    // Shrinking keeps the allocation; the holder zeroes only the live part, so zero the tail now.
    secure_zero(plain->data() + produced, plain->size() - static_cast<size_t>(produced));
    plain->resize(static_cast<size_t>(produced));
    return plain;
}

std_string_buffer::std_string_buffer(const std::string& plain)
    : encrypted_buffer(Kind::Narrow, reinterpret_cast<const uint8_t*>(plain.data()), plain.size())
{
}

// The size is passed in bytes, so three code units are encrypted as 6 bytes.
dovra_string_buffer::dovra_string_buffer(const std::u16string& plain)
    : encrypted_buffer(Kind::Wide, reinterpret_cast<const uint8_t*>(plain.data()), plain.size() * sizeof(char16_t))
{
}

encrypted_std_string::encrypted_std_string(const std::string& plain)
    : mBuffer(std::make_shared<const std_string_buffer>(plain))
{
}

encrypted_std_string::encrypted_std_string(const char* plain)
{
    // A null pointer leaves the object without a buffer, whereas "" creates one with no cipher
    // bytes; empty() is true for both.
    if (plain) {
        mBuffer = std::make_shared<const std_string_buffer>(std::string(plain));
    }
}

encrypted_std_string::encrypted_std_string(const encrypted_dovra_string& wide)
{
    const auto plainWide = wide.decrypt();
    // Both plain forms sit in wiping holders, so they are zeroed when the constructor ends. A
    // source without a value still produces a buffer here, one that holds the empty text.
    const auto plain = make_zeroing<std::string>(StringUtils::wideToUtf8(*plainWide));
    mBuffer = std::make_shared<const std_string_buffer>(*plain);
}

encrypted_std_string& encrypted_std_string::operator=(const std::string& plain)
{
    auto replacement = std::make_shared<const std_string_buffer>(plain);
    // Only this object moves to the new buffer; copies taken earlier keep the old one and its
    // value.
    mBuffer = std::move(replacement);
    return *this;
}

void encrypted_std_string::clear()
{
    mBuffer.reset();
}

zeroing_ptr<std::string> encrypted_std_string::decrypt() const
{
    if (!mBuffer) {
        return make_zeroing<std::string>();
    }
    const auto bytes = mBuffer->decryptBytes();
    // The explicit length keeps zero characters inside the text, where a plain C string would stop
    // at the first.
    return make_zeroing<std::string>(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

bool encrypted_std_string::empty() const
{
    // Decrypts the whole value to answer, so an empty text and a failed decryption count as empty
    // just like a missing buffer. The cost grows with the length of the text.
    return decrypt()->empty();
}

encrypted_dovra_string::encrypted_dovra_string(const std::u16string& plain)
    : mBuffer(std::make_shared<const dovra_string_buffer>(plain))
{
}

encrypted_dovra_string::encrypted_dovra_string(const encrypted_std_string& narrow)
{
    const auto plainNarrow = narrow.decrypt();
    const auto plain = make_zeroing<std::u16string>(StringUtils::utf8ToWide(*plainNarrow));
    mBuffer = std::make_shared<const dovra_string_buffer>(*plain);
}

encrypted_dovra_string& encrypted_dovra_string::operator=(const std::u16string& plain)
{
    auto replacement = std::make_shared<const dovra_string_buffer>(plain);
    mBuffer = std::move(replacement);
    return *this;
}

void encrypted_dovra_string::clear()
{
    mBuffer.reset();
}

zeroing_ptr<std::u16string> encrypted_dovra_string::decrypt() const
{
    if (!mBuffer) {
        return make_zeroing<std::u16string>();
    }
    const auto bytes = mBuffer->decryptBytes();
    // Turns the byte count into code units, 6 bytes into 3, and sizes the text before memcpy fills
    // it. Copying avoids reading the byte buffer through a char16_t pointer.
    auto plain = make_zeroing<std::u16string>(bytes->size() / sizeof(char16_t), u'\0');
    std::memcpy(plain->data(), bytes->data(), plain->size() * sizeof(char16_t));
    return plain;
}

bool encrypted_dovra_string::empty() const
{
    return decrypt()->empty();
}

} // namespace dovra

/*
 * Provides the checksum, identifier, version and token helpers that the device families share. The
 * CRC uses a table built at compile time that runs from the highest bit down, so reflect_bits
 * turns round each input byte and the final register. The scrambler takes its key from a policy
 * store and falls back to the default if the stored value is absent or malformed. Which store is
 * read is the state that a mutex guards here.
 */
#include "families/common/device_helpers.h"
#include "platform/kept.h"

#include "device/base_device.h"
#include "device/plugin_log.h"
#include "platform/policy_store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <random>

namespace headset_plugin {
namespace {

// Most-significant-bit-first remainders of each byte under 0x04C11DB7; entry 1 is the polynomial.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t reg = i << 24;
        // Entry 1 starts as 0x01000000: seven shifts bring its bit to the top, and the eighth
        // pushes it out and leaves 0x04C11DB7.
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
        }
        table[i] = reg;
    }
    return table;
}();

std::mutex key_store_mutex;
platform::kept<std::optional<platform::PolicyStore>> key_store_kept;
std::optional<platform::PolicyStore>& key_store = *key_store_kept; // guarded by key_store_mutex

// Upper-case digits are refused. The characters themselves are XORed into the text, so 'A' and 'a'
// would scramble it differently.
bool is_scramble_key(const std::string& key)
{
    return key.size() == 8 && std::all_of(key.begin(), key.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

// Bit i moves to bits - 1 - i: reflect_bits(0x06, 8) moves bits 1 and 2 to bits 6 and 5 and gives
// 0x60.
std::uint32_t reflect_bits(std::uint32_t value, unsigned bits)
{
    std::uint32_t reflected = 0;
    for (unsigned i = 0; i < bits && i < 32; ++i) {
        if (value & (1u << i)) {
            reflected |= 1u << (bits - 1 - i);
        }
    }
    return reflected;
}

std::uint32_t compute_crc32(const std::uint8_t* bytes, std::uint32_t count)
{
    // The steps below would also give 0 for no bytes, since the start value and the final XOR
    // cancel out.
    if (count == 0 || bytes == nullptr) {
        return 0;
    }
    std::uint32_t reg = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A first byte of 0x01 reflects to 0x80, and with 0xFF on top of the register the index is
        // 0x7F.
        const std::uint32_t index = (reflect_bits(bytes[i], 8) ^ (reg >> 24)) & 0xFFu;
        reg = (reg << 8) ^ kCrcTable[index];
    }
    return reflect_bits(reg, 32) ^ 0xFFFFFFFFu;
}

std::string generate_uuid_v4()
{
    std::random_device seed_source;
    std::mt19937 generator(seed_source());
    std::uniform_int_distribution<int> digit(0, 15);
    std::uniform_int_distribution<int> variant(8, 11);
    static constexpr char kHex[] = "0123456789abcdef";

    std::string text;
    // 32 digits and 4 dashes.
    text.reserve(36);
    const auto digits = [&](int count) {
        for (int i = 0; i < count; ++i) {
            text.push_back(kHex[digit(generator)]);
        }
    };
    digits(8);
    text += '-';
    digits(4);
    text += "-4";
    digits(3);
    text += '-';
    text.push_back(kHex[variant(generator)]);
    digits(3);
    text += '-';
    digits(12);
    return text;
}

bool is_version_newer(const std::string& current, const std::string& candidate)
{
    // The field comparison the settings use: a numerically smaller field decides, rather than
    // letting a later field make 1-5 look newer than 2-0.
    return base_device::version_less_than(candidate, current);
}


void set_scramble_key_store(std::optional<platform::PolicyStore> store)
{
    std::lock_guard lock(key_store_mutex);
    key_store = std::move(store);
}

std::string scramble_key()
{
    std::optional<platform::PolicyStore> store;
    {
        // Copies the store and lets go of the lock before reading, so a slow policy read does not
        // hold up set_scramble_key_store.
        std::lock_guard lock(key_store_mutex);
        store = key_store;
    }
    if (!store) {
        store = platform::PolicyStore::system();
    }
    const auto value = store->read(platform::PolicyHive::LocalMachine, kScrambleKeyPolicyPath, kScrambleKeyPolicyValue);
    if (!value) {
        return kDefaultScrambleKey;
    }
    // A value of the wrong type or form is logged without its text, while an absent one falls back
    // silently.
    if (value->type != platform::PolicyValueType::String || !is_scramble_key(value->text)) {
        plugin_log("ZadudadOzezor: %s: the token key setting is not 8 lower-case hex digits, the default applies\n",
                   "headset_plugin::scramble_key");
        return kDefaultScrambleKey;
    }
    return value->text;
}

std::string scramble_text(const std::string& text, const std::string& key)
{
    std::string scrambled = text;
    // An empty key would make the modulo below divide by zero.
    if (key.empty()) {
        return scrambled;
    }
    for (std::size_t i = 0; i < scrambled.size(); ++i) {
        // A text byte equal to its key byte becomes 0, so the result has to travel with its length
        // and not as a C string.
        scrambled[i] = static_cast<char>(scrambled[i] ^ key[i % key.size()]);
    }
    return scrambled;
}

std::string scramble_text(const std::string& text)
{
    return scramble_text(text, scramble_key());
}

bool is_running_version(const std::string& running, const std::string& candidate)
{
    return !running.empty() && running == candidate;
}

} // namespace headset_plugin

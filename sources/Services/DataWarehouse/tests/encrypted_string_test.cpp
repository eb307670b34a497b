/*
 * Checks with GoogleTest that the encrypted string types keep cipher text in their buffer and give
 * the plain text back only on decryption. Tests look at a value from two sides: the raw buffer
 * with its cipher bytes and initialisation vector, and the result of decrypting it. The last pair
 * works across processes: the parent test starts this same binary again, filtered to the child
 * test, and passes a file path in the environment. The child writes its vector and cipher as hex
 * to that file, and the parent rebuilds a buffer from them and tries to decrypt it.
 */
#include "Services/DataWarehouse/Crypto/EncryptedString.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

using dovra::encrypted_dovra_string;
using dovra::encrypted_std_string;

namespace {

// Copies the bytes by range, so a zero byte in the cipher does not cut the string short. The value
// must have a buffer, as the pointer is not checked.
std::string heldBytes(const encrypted_std_string& value)
{
    const auto& cipher = value.buffer()->cipherText();
    return std::string(cipher.begin(), cipher.end());
}

} // namespace

TEST(EncryptedStdString, HoldsOnlyCipherTextAndDecryptsBack)
{
    const std::string token = "eyJhbGciOiJSUzI1NiJ9.refresh-token-value";
    const encrypted_std_string value(token);
    ASSERT_TRUE(value.buffer());
    EXPECT_EQ(value.buffer()->cipherText().size(), token.size()) << "counter mode does not pad";
    EXPECT_EQ(heldBytes(value).find("refresh-token"), std::string::npos);
    EXPECT_EQ(*value.decrypt(), token);
    EXPECT_FALSE(value.empty());
}

TEST(EncryptedStdString, EmptyDefaultAndClearedValuesAllReadEmpty)
{
    encrypted_std_string cleared("secret");
    cleared.clear();
    const std::vector<std::pair<const char*, encrypted_std_string>> cases = {
        {"default", encrypted_std_string()},
        {"empty text", encrypted_std_string(std::string())},
        {"null C string", encrypted_std_string(static_cast<const char*>(nullptr))},
        {"cleared", cleared},
    };
    for (const auto& [name, value] : cases) {
        const auto plain = value.decrypt();
        // Empty text must come back as a pointer to an empty string, not as null, so callers can
        // dereference the result without a special case.
        ASSERT_TRUE(plain) << name;
        EXPECT_EQ(*plain, "") << name;
        EXPECT_TRUE(value.empty()) << name;
    }
}

TEST(EncryptedStdString, SameTextTwiceGivesDifferentCipherText)
{
    const encrypted_std_string a("same secret text");
    const encrypted_std_string b("same secret text");
    // Equal plain texts may not be recognisable from their buffers, which depends on a fresh
    // initialisation vector for each value.
    EXPECT_NE(a.buffer()->initialisationVector(), b.buffer()->initialisationVector());
    EXPECT_NE(heldBytes(a), heldBytes(b));
}

TEST(EncryptedStdString, CopiesShareTheBufferAndAssignmentMakesANewOne)
{
    encrypted_std_string original("first");
    const encrypted_std_string copy = original;
    EXPECT_EQ(copy.buffer(), original.buffer());

    original = std::string("second");
    // Assignment has to swap in another buffer. Writing into the shared one would turn the copy
    // into "second" as well.
    EXPECT_NE(copy.buffer(), original.buffer());
    EXPECT_EQ(*copy.decrypt(), "first");
    EXPECT_EQ(*original.decrypt(), "second");
}

TEST(EncryptedStdString, OneValueDecryptsFromManyThreads)
{
    const encrypted_std_string value("shared across threads");
    std::vector<std::thread> threads;
    std::atomic<int> matches{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 100; ++j) {
                // Copying inside the loop makes the threads contend on the shared buffer's
                // ownership as well as on decryption. With 8 threads of 100 rounds, 800 matches
                // mean that no round failed.
                const encrypted_std_string copy = value;
                matches += *copy.decrypt() == "shared across threads";
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(matches.load(), 800);
}

TEST(EncryptedDovraString, RoundTripsUtf16IncludingSurrogatePairs)
{
    const std::u16string text = u"key \u00e9\u4e2d \U0001F600 end";
    const encrypted_dovra_string value(text);
    // The size is in bytes, two per UTF-16 unit. The emoji takes two units, so the text has 13
    // units and the cipher 26 bytes.
    EXPECT_EQ(value.buffer()->cipherText().size(), text.size() * 2);
    EXPECT_EQ(*value.decrypt(), text);
    EXPECT_TRUE(encrypted_dovra_string(std::u16string()).empty());
    EXPECT_TRUE(encrypted_dovra_string().empty());
}

TEST(EncryptedStrings, ConvertBetweenNarrowAndWideWithoutChangingTheBytes)
{
    const std::string utf8 = "pass\xc3\xa9word \xf0\x9f\x98\x80";
    const encrypted_std_string narrow(utf8);
    const encrypted_dovra_string wide(narrow);
    // The conversion must decode UTF-8, not widen byte by byte: the 15 bytes of the input become
    // 12 UTF-16 units.
    EXPECT_EQ(*wide.decrypt(), u"pass\u00e9word \U0001F600");
    const encrypted_std_string back(wide);
    EXPECT_EQ(*back.decrypt(), utf8);
}

namespace {

// Records what its storage held when it was destroyed, i.e. after the holder's wipe.
struct WipeProbe {
    using value_type = char16_t;
    static inline std::u16string seenAtDestruction;
    std::u16string text;
    char16_t* data() { return text.data(); }
    size_t size() const { return text.size(); }
    ~WipeProbe() { seenAtDestruction = text; }
};

} // namespace

TEST(ZeroingPtr, WipesEveryUnitBeforeTheObjectIsDestroyed)
{
    {
        // The inner scope destroys the holder, and with it the probe, before the check below reads
        // the static copy.
        dovra::zeroing_ptr<WipeProbe> holder(new WipeProbe{u"two-byte units of a secret"});
    }
    // The text has 26 units, or 52 bytes. A wipe that took size() for a byte count would clear
    // only 13 units and fail here.
    EXPECT_EQ(WipeProbe::seenAtDestruction, std::u16string(26, u'\0'));
}

// Another process ---------------------------------------------------------------------------------

namespace {

const char* const kChildOutput = "PERIVOX_CIPHER_CHILD_OUTPUT";
const char* const kSecret = "value-encrypted-in-another-process";

// Writes two digits per byte, high half first, so 0x3f becomes "3f" and a leading zero is kept.
std::string toHex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// Reads digits in pairs and ignores an odd last one. A pair that does not start with a hex digit
// makes std::stoi throw.
std::vector<uint8_t> fromHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// ivHex may hold at most 32 digits, because the copy into the 16-byte array is bounded only by the
// input.
dovra::encrypted_buffer restored(const std::string& ivHex, const std::string& cipherHex)
{
    std::array<uint8_t, 16> iv{};
    const auto ivBytes = fromHex(ivHex);
    std::copy(ivBytes.begin(), ivBytes.end(), iv.begin());
    return dovra::encrypted_buffer(dovra::encrypted_buffer::Kind::Narrow, fromHex(cipherHex), iv);
}

} // namespace

// Runs only as the child of the test below: writes "<iv hex> <cipher hex>" of the secret.
TEST(EncryptedStringAcrossProcesses, ChildWritesItsCipherText)
{
    const char* output = std::getenv(kChildOutput);
    if (!output) {
        GTEST_SKIP() << "run by StringsEncryptedInAnotherProcessDoNotReadBack";
    }
    const encrypted_std_string value(kSecret);
    const auto& iv = value.buffer()->initialisationVector();
    const auto& cipher = value.buffer()->cipherText();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // child exits.
    std::ofstream(output) << toHex(iv.data(), iv.size()) << " " << toHex(cipher.data(), cipher.size());
}

TEST(EncryptedStringAcrossProcesses, StringsEncryptedInAnotherProcessDoNotReadBack)
{
    // Keeps a process that was started as the child from spawning another one.
    if (std::getenv(kChildOutput)) {
        GTEST_SKIP();
    }
    // The process id keeps test runs going on at the same time from sharing a file.
    const std::filesystem::path output =
        std::filesystem::temp_directory_path() / ("perivox-cipher-" + std::to_string(::getpid()));
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=EncryptedStringAcrossProcesses.ChildWritesItsCipherText";
    const std::string env = std::string(kChildOutput) + "=" + output.string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    // The variable is added to a copy of the environment, so this process never sees it set. The
    // arrays only point into exe, filter and env, which must outlive the spawn call, and both need
    // a closing null.
    for (char** entry = environ; *entry; ++entry) {
        envp.push_back(*entry);
    }
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string ivHex;
    std::string cipherHex;
    std::ifstream(output) >> ivHex >> cipherHex;
    std::filesystem::remove(output);
    // A skipped test also exits with 0, so the lengths are what show that the child really wrote
    // its output: 16 bytes give 32 digits, and the 34-character secret gives 68.
    ASSERT_EQ(ivHex.size(), 32u);
    ASSERT_EQ(cipherHex.size(), 2 * std::string(kSecret).size());

    // Counter mode has no integrity check, so a wrong key yields other bytes of the same length,
    // not an error. That is why the contents are compared.
    const auto foreign = restored(ivHex, cipherHex).decryptBytes();
    EXPECT_NE(std::string(foreign->begin(), foreign->end()), kSecret);

    // The same route reads back a value of this process, so only the key differs.
    const encrypted_std_string own(kSecret);
    const auto& iv = own.buffer()->initialisationVector();
    const auto& cipher = own.buffer()->cipherText();
    const auto mine = restored(toHex(iv.data(), iv.size()), toHex(cipher.data(), cipher.size())).decryptBytes();
    EXPECT_EQ(std::string(mine->begin(), mine->end()), kSecret);
}

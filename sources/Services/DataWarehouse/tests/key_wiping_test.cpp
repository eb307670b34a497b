// A store key must not outlive its use in freed memory: every buffer that held the key or its
// base64 text on the way between the key file and the caller is wiped before it is freed.
//
// This executable replaces the global operator new/delete and cjose's allocator. While a check is
// recording, freed blocks are kept aside instead of being released; once the call under test has
// returned and its key is known, the kept blocks are searched for the key's bytes and its text.

#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Services/DataWarehouse/Keys/DatabaseEncryptionKeyManager.h"

#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <cjose/util.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Freed blocks kept while recording. Plain arrays and a spin flag: this code runs inside operator
// delete and must not allocate.
constexpr size_t kMaxKept = 1 << 14;
void* gKept[kMaxKept];
size_t gKeptSize[kMaxKept];
size_t gKeptCount = 0;
bool gKeptOverflow = false;
std::atomic_flag gKeptLock = ATOMIC_FLAG_INIT;
std::atomic<bool> gRecording{false};

class KeptLock {
public:
    KeptLock()
    {
        while (gKeptLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~KeptLock() { gKeptLock.clear(std::memory_order_release); }
};

void release(void* block)
{
    if (!block) {
        return;
    }
    if (gRecording.load(std::memory_order_acquire)) {
        bool kept = false;
        {
            KeptLock lock;
            if (gKeptCount < kMaxKept) {
                gKept[gKeptCount] = block;
                gKeptSize[gKeptCount] = malloc_usable_size(block);
                ++gKeptCount;
                kept = true;
            } else {
                gKeptOverflow = true;
            }
        }
        if (kept) {
            return;
        }
    }
    std::free(block);
}

void* acquire(size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

void* cjoseRealloc(void* old, size_t size)
{
    // A moving realloc would free the old block unseen: copy and release it through the check.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block && old) {
        std::memcpy(block, old, std::min(size, malloc_usable_size(old)));
        release(old);
    }
    return block;
}

// Records freed blocks from construction until stop(); they are released by releaseKept().
class FreedMemory {
public:
    FreedMemory()
    {
        cjose_set_alloc_funcs(&std::malloc, &cjoseRealloc, &release);
        gKeptCount = 0;
        gKeptOverflow = false;
        gRecording = true;
    }
    ~FreedMemory() { stop(); }

    void stop() { gRecording = false; }

    // How many kept blocks hold `secret`; stops recording first.
    size_t blocksHolding(const void* secret, size_t size)
    {
        stop();
        KeptLock lock;
        size_t found = 0;
        for (size_t i = 0; i < gKeptCount; ++i) {
            if (memmem(gKept[i], gKeptSize[i], secret, size)) {
                ++found;
            }
        }
        return found;
    }
    bool overflowed() const { return gKeptOverflow; }

    static void releaseKept()
    {
        KeptLock lock;
        for (size_t i = 0; i < gKeptCount; ++i) {
            std::free(gKept[i]);
        }
        gKeptCount = 0;
    }
};

class FakeClient : public IDataFolderSource {
public:
    explicit FakeClient(std::string folder) : mFolder(std::move(folder)) {}
    std::string getDataFolder(int32_t) override { return mFolder; }

private:
    std::string mFolder;
};

class KeyWipingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(folder / "data");
        const auto secretFile = folder / "config/data_protection.key";
        encryption::dataProtection.set([secretFile] { return platform::DataProtection(secretFile); });
    }
    void TearDown() override
    {
        encryption::dataProtection.reset();
        FreedMemory::releaseKept();
        cjose_set_alloc_funcs(nullptr, nullptr, nullptr);
    }

    size_t copiesLeftOf(FreedMemory& freed, const std::vector<uint8_t>& key)
    {
        freed.stop();
        const std::string text = CryptoUtils::base64Encode(key);
        EXPECT_FALSE(freed.overflowed());
        return freed.blocksHolding(key.data(), key.size()) + freed.blocksHolding(text.data(), text.size());
    }

    testing_support::TempDataFolder folder{"key-wiping"};
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>((folder / "data").string());
    DefaultDatabaseEncryptionKeyManager manager;
};

} // namespace

// Replacements of the global allocation functions for this test program (see the file comment).
void* operator new(size_t size) { return acquire(size); }
void* operator new[](size_t size) { return acquire(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, size_t) noexcept { release(block); }
void operator delete[](void* block, size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

TEST_F(KeyWipingTest, ReadingAStoreKeyLeavesNoCopyInFreedMemory)
{
    const auto created = manager.createEncryptionKey(client, "alice", encryption::UserStoreKey);
    ASSERT_EQ(created.size(), 32u);

    std::vector<uint8_t> read;
    {
        FreedMemory freed;
        read = manager.getEncryptionKey(client, "alice", encryption::UserStoreKey);
        EXPECT_EQ(read, created);
        EXPECT_EQ(copiesLeftOf(freed, read), 0u);
    }
}

TEST_F(KeyWipingTest, CreatingAStoreKeyLeavesNoCopyInFreedMemory)
{
    std::vector<uint8_t> created;
    {
        FreedMemory freed;
        created = manager.createEncryptionKey(client, "alice", encryption::UserStoreKey);
        ASSERT_EQ(created.size(), 32u);
        EXPECT_EQ(copiesLeftOf(freed, created), 0u);
    }
    EXPECT_EQ(manager.getEncryptionKey(client, "alice", encryption::UserStoreKey), created);
}

TEST_F(KeyWipingTest, SecretDecodingWipesItsBuffersAndStillDecodes)
{
    // The unpadded form makes the decoder pad a copy of the text first.
    const std::string text = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    std::vector<uint8_t> expected(32);
    for (size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<uint8_t>(i);
    }
    FreedMemory freed;
    const auto key = CryptoUtils::base64DecodeSecret(text);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, expected);
    EXPECT_EQ(freed.blocksHolding(expected.data(), expected.size()), 0u);
    EXPECT_EQ(freed.blocksHolding(text.data(), text.size()), 0u);

    EXPECT_TRUE(CryptoUtils::base64DecodeSecret("not base64!")->empty());
    EXPECT_TRUE(CryptoUtils::base64DecodeSecret("")->empty());
}

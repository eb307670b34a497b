/*
 * Covers what the cache must guarantee when threads and callbacks meet, and how it treats the
 * secure key text. The lock order tests nest ranked guards and run cache calls inside callbacks,
 * collecting violations through a replaceable handler that writes to globals. The thread test lets
 * one writer and one reader work on a single cache and requires both to finish in time. The key
 * tests point the process-wide policy store at a temporary file, change the suffix in it, and
 * check both the resulting key and that the log never shows its parts.
 */
#include "Accessories/AccessoriesManager/AccessoriesCacheManager.h"

#include "CacheTestSupport.h"
#include "Utilities/PolicyValues.h"
#include "testing/LogCapture.h"
#include "testing/Sanitizers.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace {

using accessories_cache::LockRank;
using accessories_cache::LockRankGuard;
using cache_test_support::kAdapterType;
using cache_test_support::kSchema;
using cache_test_support::report;
using testing_support::LogCapture;

std::mutex gViolationsMutex;
std::vector<std::string> gViolations; // guarded by gViolationsMutex

// A plain function has no object to write to, which is why the reports go to globals. The mutex
// keeps the vector intact if a violation is reported from another thread.
void recordViolation(const char* text)
{
    std::lock_guard lock(gViolationsMutex);
    gViolations.emplace_back(text);
}

// Replaces the aborting default for one test and hands back what was reported.
class ViolationRecorder {
public:
    // Clearing comes first, so reports left by an earlier test are not counted in this one.
    ViolationRecorder()
    {
        std::lock_guard lock(gViolationsMutex);
        gViolations.clear();
        accessories_cache::setLockOrderViolationHandler(&recordViolation);
    }
    // Null puts the aborting default back. Without this, later tests would record violations
    // silently instead of stopping.
    ~ViolationRecorder() { accessories_cache::setLockOrderViolationHandler(nullptr); }
    // Returns a copy, so the caller can keep examining it after the mutex is released while new
    // reports arrive.
    std::vector<std::string> reports()
    {
        std::lock_guard lock(gViolationsMutex);
        return gViolations;
    }
};

#ifdef NDEBUG
constexpr bool kOrderChecked = false;
#else
// Follows the same macro that turns assert on and off. Where the check is not built in, the lock
// order tests skip, as no violation would ever be reported.
constexpr bool kOrderChecked = true;
#endif

TEST(AccessoriesCacheLockOrder, NestingAgainstTheOrderIsReported)
{
    if (!kOrderChecked) {
        GTEST_SKIP() << "the lock order is checked in debug builds";
    }
    ViolationRecorder recorder;
    // Just the addresses of these variables matter: they tell the guards which lock is meant. No
    // real mutex is involved.
    int upgrades = 0, devices = 0, settings = 0;
    {
        LockRankGuard outer(LockRank::UpgradeCache, &upgrades);
        LockRankGuard middle(LockRank::DeviceList, &devices);
        LockRankGuard inner(LockRank::SettingCache, &settings);
        // Upgrade ranks before settings, so this would be a violation for a new lock. It passes
        // because the same address is already held, and taking a held lock again cannot wait for
        // another thread.
        LockRankGuard again(LockRank::UpgradeCache, &upgrades); // re-entry of a held lock
    }
    EXPECT_TRUE(recorder.reports().empty());
    {
        LockRankGuard outer(LockRank::SettingCache, &settings);
        LockRankGuard inner(LockRank::DeviceList, &devices);
    }
    {
        LockRankGuard outer(LockRank::DeviceList, &devices);
        LockRankGuard inner(LockRank::UpgradeCache, &upgrades);
    }
    const auto reports = recorder.reports();
    ASSERT_EQ(reports.size(), 2u);
    // Rank 2 is the device list and rank 3 the settings, as this comes from the first of the two
    // wrong nestings. The allowed order is upgrades, then devices, then settings.
    EXPECT_EQ(reports[0], "accessory cache lock order violated: taking rank 2 while holding rank 3");
    {
        LockRankGuard alone(LockRank::DeviceList, &devices);
    }
    EXPECT_EQ(recorder.reports().size(), 2u) << "released locks are forgotten";
}

TEST(AccessoriesCacheLockOrder, ACallbackThatTakesAnOuterLockIsCaught)
{
    if (!kOrderChecked) {
        GTEST_SKIP() << "the lock order is checked in debug builds";
    }
    ViolationRecorder recorder;
    AccessoriesCacheManager cache;
    report("S1").into(cache);
    // The product reported below is a counted one and this is its first connect, which is what
    // makes recordInventory run the callback. An uncounted product would leave it silent and
    // nothing would be caught.
    std::vector<AccessorySummary> devices;
    // The inventory lock is a leaf: the device list may not be taken under it.
    cache.recordInventory("S1", {{"serial", "S1"}, {"product", "Varen 4610"}, {"connectionStatus", "connected"}},
                          [&](bool) { cache.getAllDevices(devices, true, true); });
    // The number is kept as a baseline and not fixed at one, since a single getAllDevices call may
    // take more than one lock.
    const size_t caught = recorder.reports().size();
    EXPECT_GE(caught, 1u);

    // Under the upgrade lock the device list and then the settings are fine.
    cache.addUpgradeEntry("S1", "Varen 470", "p", "Wired", "1.0", "2.0", true, false, "", "", "Stable", "");
    cache.addSettingCache("S1", "", "Varen 470", "t", "1.0", kSchema);
    cache.updateUpgradeCache(events::AccessoriesMultiUpdateEvent::UpgradeAvailable, "S1", "",
                             [&](const accessory_upg_status&) { cache.getAllDevices(devices, true, true); });
    // The recorder still holds the reports from the inventory part, so the comparison is with that
    // count and not with zero.
    EXPECT_EQ(recorder.reports().size(), caught) << "nothing new";
}

#if !defined(PERIVOX_THREAD_SANITIZER)
TEST(AccessoriesCacheLockOrderDeathTest, TheDefaultStopsTheProgram)
{
    if (!kOrderChecked) {
        GTEST_SKIP() << "the lock order is checked in debug builds";
    }
    // This style runs the test binary anew for the dying statement instead of continuing in a
    // forked copy, which is more reliable when other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No recorder is installed here, as the default handler itself is under test. The guards live
    // inside the lambda so that they are taken just in the process that is expected to die.
    const auto nestBackwards = [] {
        int settings = 0;
        int devices = 0;
        LockRankGuard outer(LockRank::SettingCache, &settings);
        LockRankGuard inner(LockRank::DeviceList, &devices);
    };
    EXPECT_DEATH(nestBackwards(), "lock order violated");
}
#endif

// A writer folds, splits and removes devices and moves upgrade offers while a reader lists them.
TEST(AccessoriesCacheThreads, AWriterAndAReaderFinishWithoutDeadlockOrTornEntries)
{
    AccessoriesCacheManager cache;
    constexpr int kRounds = 150;
    std::atomic<bool> writing{true};

    auto writer = std::async(std::launch::async, [&] {
        for (int round = 0; round < kRounds; ++round) {
            // Five serials, S0 to S4, come round 30 times each in 150 rounds, so the same entries
            // are created, changed and removed again and again.
            const std::string serial = "S" + std::to_string(round % 5);
            report(serial).into(cache);
            report(serial).over("Bluetooth").into(cache);
            report("A" + serial).over(kAdapterType).dock(serial).into(cache);
            cache.addSettingCache(serial, "", "Varen 470", "t", "1.0", kSchema);
            cache.attachDongleInfo(serial, 2, "BT700", "BT700", "9.1", "A" + serial);
            cache.addUpgradeEntry(serial, "Varen 470", "p", "Wired", "1.0", "2.0", true, false, "", "", "Stable", "");
            // Odd rounds pass an empty serial and even ones a specific serial. As 2 and 5 share no
            // factor, each of the five serials meets both kinds of round; the same holds for the
            // flag below that is set on every third round.
            cache.updateUpgradeCache(AccessoriesCacheManager::kUpgradeRunStarted, round % 2 ? "" : serial, "",
                                     [](const accessory_upg_status&) {});
            cache.removeDisconnectedDevice(serial, kAdapterType, round % 3 == 0);
            cache.removeDisconnectedDevice(serial, "Wired", false);
            cache.updateUpgradeCache(events::AccessoriesMultiUpdateEvent::UpgradeSuccess, serial, "", {});
            cache.handleRemoveDeviceMessage("m", "A" + serial, kAdapterType);
            cache.recordInventory(serial, {{"serial", serial}, {"connectionStatus", round % 2 ? "disconnected" : "connected"}},
                                  {});
        }
        // Ends the reader's loop, so it must come after the last write.
        writing = false;
    });
    auto reader = std::async(std::launch::async, [&] {
        size_t reads = 0;
        // The second condition guarantees one full pass even if the writer is done before this
        // thread gets going; the final check on the number of reads relies on it.
        while (writing || reads == 0) {
            std::vector<AccessorySummary> devices;
            cache.getAllDevices(devices, true, true);
            for (const auto& device : devices) {
                EXPECT_FALSE(device.serial.empty());
                setting_array settings;
                // The result is ignored because the writer may have removed the device since the
                // list was taken. What counts is that the call returns.
                cache.getDeviceSetting(device.serial, settings);
            }
            accessory_upg_status status;
            cache.getUpgradeStatus("S1", status);
            cache.sendUpgradeAvailable([](events::AccessoriesMultiUpdateEvent, const std::string&, const std::string&,
                                          const std::string&, const std::string&, const std::string&, bool, bool,
                                          int32_t, int32_t) {},
                                       true);
            std::vector<AccessoriesCacheManager::InventoryReport> inventory;
            cache.getInventoryList(inventory);
            // At most 69 entries at any moment: the writer reuses its serials, so the list must
            // not grow with the number of rounds.
            EXPECT_LE(cache.getDeviceEntries().size(), 64u + 5u);
            ++reads;
        }
        return reads;
    });
    // A deadlock would keep them running; the bound is generous for a loaded sanitizer build.
    ASSERT_EQ(writer.wait_for(std::chrono::minutes(3)), std::future_status::ready);
    // The reader is awaited second because it stops only after the writer has cleared the flag.
    ASSERT_EQ(reader.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    // The writer returns no value, but get() rethrows an exception from its thread, which would
    // otherwise go unnoticed.
    writer.get();
    EXPECT_GT(reader.get(), 0u);
}

constexpr const char* kSuffix = "q7w3e9r1";
constexpr const char* kCode = "ACT-4417-2290";

// Runs each test against a policy file in its own temporary folder, with a fresh cache and an
// empty log.
class SecureKeyTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::instance().clear();
        const auto file = folder.path() / "policy.json";
        // The store is given as a function that builds it, and that function holds its own copy of
        // the path, so it can still run after SetUp has returned.
        RegistryUtils::policyStore.set(
            [file] { return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner); });
    }
    // The policy store is shared by the whole process. Left in place, the override would send
    // later tests to a folder that no longer exists.
    void TearDown() override { RegistryUtils::policyStore.reset(); }

    void writeSuffix(const std::string& suffix)
    {
        // Rewrites the whole file, and the temporary stream closes it at the end of the statement,
        // so the next cache call sees it complete. The suffix goes in unescaped and must not
        // contain quotes or backslashes. The doubled backslashes are JSON escapes for single ones
        // in the key name.
        std::ofstream(folder.path() / "policy.json", std::ios::trunc)
            << R"({"HKEY_LOCAL_MACHINE":{"Software\\Varen\\Varen Perivox":{"ManagementKeySuffix":{"type":"REG_SZ","value":")"
            << suffix << R"("}}}})";
    }

    testing_support::TempDataFolder folder{"cache-key"};
    AccessoriesCacheManager cache;
};

TEST_F(SecureKeyTextTest, TheKeyTextIsTheCodeWithTheMachineSuffixAndNeverLogged)
{
    writeSuffix(kSuffix);
    // A configured suffix alone yields nothing; the key text comes into being when a code is set.
    EXPECT_TRUE(cache.getSecureKeyText().empty());
    cache.setSecureKeyText(dovra::encrypted_std_string(kCode));
    // The code comes first and the suffix follows directly, with no separator.
    EXPECT_EQ(*cache.getSecureKeyText().decrypt(), std::string(kCode) + kSuffix);

    // The usual traffic around it logs serials, names and versions, never the key.
    report("S1").into(cache);
    cache.addSettingCache("S1", "", "Varen 470", "t", "1.0", kSchema);
    cache.addUpgradeEntry("S1", "Varen 470", "p", "Wired", "1.0", "2.0", true, false, "", "", "Stable", "");
    cache.sendUpgradeIndicator("S1", {}, false);
    cache.setSecureKeyText(dovra::encrypted_std_string(kCode));
    EXPECT_TRUE(LogCapture::instance().neverMentions(kCode));
    EXPECT_TRUE(LogCapture::instance().neverMentions(kSuffix));
    // An empty log would satisfy the two checks above without proving anything, so there must have
    // been some output.
    EXPECT_FALSE(LogCapture::instance().lines().empty());
}

TEST_F(SecureKeyTextTest, WithoutASuffixOrACodeThereIsNoKeyText)
{
    writeSuffix(kSuffix);
    // A valid key is stored first, so the empty result further down shows that a failed set also
    // removes the previous key. It shows too that the suffix is read again at each set.
    cache.setSecureKeyText(dovra::encrypted_std_string(kCode));
    writeSuffix("");
    cache.setSecureKeyText(dovra::encrypted_std_string(kCode));
    EXPECT_TRUE(cache.getSecureKeyText().empty()) << "an old key text does not outlive its suffix";
    EXPECT_TRUE(LogCapture::instance().contains("management key suffix not configured", "Error"));

    // With the suffix back in place, the missing code is the one remaining reason for an empty
    // key.
    writeSuffix(kSuffix);
    cache.setSecureKeyText(dovra::encrypted_std_string(""));
    EXPECT_TRUE(cache.getSecureKeyText().empty()) << "the suffix alone is no key";
    EXPECT_TRUE(LogCapture::instance().neverMentions(kCode));
}

} // namespace

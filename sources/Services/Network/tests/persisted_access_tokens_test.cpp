// The CloudApps and Kms access tokens the supervisor persists, written to the real encrypted stores
// in a temporary data folder and read back by the next start of the program.

#include "Services/DataWarehouse/DataWarehouse.h"
#include "Services/DataWarehouse/DatabaseLifecycle.h"
#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "Services/DataWarehouse/StorageStart.h"
#include "Services/FeatureSettings/FeatureSettingsManager.h"
#include "Services/Network/AuthTokenSupervisor.h"
#include "Services/Network/TokenTypes.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"
#include "platform/data_protection.h"

#include "testing/FakeCoreFramework.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace {

using std::chrono::seconds;
using testing_support::FakeCoreFramework;
using testing_support::TempDataFolder;

constexpr int64_t kFetchedWallMs = 1'700'000'000'000;

// One run of the program's storage on the data folder, started as the core starts it.
struct Program {
    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<DataWarehouse> warehouse;

    explicit Program(const std::string& dataFolder)
    {
        core->fakeClient()->setDataFolder(dataFolder);
        core->setFeatureSettingsFactory([](FakeCoreFramework& owner) {
            return std::make_shared<FeatureSettingsManager>(
                dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(owner.shared_from_this())));
        });
        warehouse = std::make_shared<DataWarehouse>(core, &DatabaseWrapper::createDBWrapper);
        core->setDataWarehouse(warehouse);
        const StorageStartResult started = startStorage(*warehouse, {"4242_guest", false});
        EXPECT_TRUE(started.started);
        EXPECT_TRUE(started.userStoreReady);
    }

    // Waits for the roaming store's queued writes, so that they are committed before the next run.
    ~Program()
    {
        if (const auto roaming = warehouse->getDatabaseLifecycle()->getRoamingDatabase()) {
            std::mutex mutex;
            std::condition_variable ran;
            bool done = false;
            if (roaming->createDatabaseTask(
                    "drain",
                    [&] {
                        std::lock_guard lock(mutex);
                        done = true;
                        ran.notify_all();
                    },
                    TASK_URGENCY_NORMAL, TASK_TYPE_NONE)) {
                std::unique_lock lock(mutex);
                EXPECT_TRUE(ran.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
            }
        }
        core->setDataWarehouse(nullptr);
    }
};

class PersistedAccessTokensTest : public ::testing::Test {
protected:
    PersistedAccessTokensTest()
    {
        const auto secret = protection / "data_protection.key";
        encryption::dataProtection.set([secret] { return platform::DataProtection(secret); });
        dovra::time::systemTimeSource.set([] { return kFetchedWallMs; });
        testing_support::LogCapture::instance().clear();
    }
    ~PersistedAccessTokensTest() override
    {
        dovra::time::systemTimeSource.reset();
        encryption::dataProtection.reset();
    }

    TempDataFolder protection{"protection"};
    TempDataFolder data{"tokens"};
};

network::oauth2::oauth2_token token(const std::string& access, int64_t expiresIn)
{
    network::oauth2::oauth2_token made(access);
    made.set_expires_in(expiresIn);
    made.set_scope("devices");
    made.set_token_type("Bearer");
    made.set_refresh_token("refresh-not-persisted-here");
    return made;
}

TEST_F(PersistedAccessTokensTest, TheNextRunFindsBothTokensUsableUntilNinetyPercentOfTheirLifetime)
{
    {
        Program first(data.str());
        auto supervisor = std::make_shared<network::AuthTokenSupervisor>(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(first.core)));
        ASSERT_TRUE(supervisor->setCloudAppsAndKmsTokens(token("cloud-access-7", 3600), token("kms-access-7", 1800),
                                                         dovra::time::steadyNow(), true));
    }

    Program next(data.str());
    const auto cloud = next.warehouse->getCredential("CloudAccessToken");
    const auto kms = next.warehouse->getCredential("KmsAccessToken");
    ASSERT_TRUE(cloud);
    ASSERT_TRUE(kms);
    EXPECT_EQ(StringUtils::wideToUtf8(*cloud->value.decrypt()), "cloud-access-7");
    EXPECT_EQ(StringUtils::wideToUtf8(*kms->value.decrypt()), "kms-access-7");
    EXPECT_EQ(cloud->metadata.at("scope"), "devices");
    EXPECT_EQ(cloud->metadata.at("token_type"), "Bearer");
    EXPECT_EQ(cloud->metadata.at("expires_at_seconds"), std::to_string(kFetchedWallMs / 1000 + 3600));

    struct Case {
        const persistance::Credential& credential;
        int64_t afterSeconds;
        bool valid;
        int64_t secondsLeft;
    };
    for (const Case& check : {Case{*cloud, 0, true, 3600}, Case{*cloud, 3239, true, 361},
                              Case{*cloud, 3240, false, 360}, Case{*kms, 1619, true, 181},
                              Case{*kms, 1620, false, 180}}) {
        SCOPED_TRACE(check.credential.type + " after " + std::to_string(check.afterSeconds) + " s");
        int64_t secondsLeft = -1;
        EXPECT_EQ(network::isCredentialValid(check.credential, kFetchedWallMs + check.afterSeconds * 1000, secondsLeft),
                  check.valid);
        EXPECT_EQ(secondsLeft, check.secondsLeft);
    }
    EXPECT_TRUE(testing_support::LogCapture::instance().neverMentions("cloud-access-7"));
    EXPECT_TRUE(testing_support::LogCapture::instance().neverMentions("kms-access-7"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path())) {
        if (!entry.is_regular_file()) {
            continue;
        }
        EXPECT_EQ(data.readFile(std::filesystem::relative(entry.path(), data.path()).string()).find("cloud-access-7"),
                  std::string::npos)
            << entry.path() << " holds the token in clear";
    }
}

} // namespace

// The CloudApps and Kms access tokens the supervisor persists, written to the real encrypted stores
// in a temporary data folder and read back by the next start of the program.

#include "Services/DataWarehouse/Keys/EncryptionKeyStorageUtils.h"
#include "Services/Network/AuthTokenSupervisor.h"
#include "Services/Network/TokenTypes.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"
#include "platform/data_protection.h"

#include "testing/LogCapture.h"
#include "testing/StorageRun.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::TempDataFolder;

constexpr int64_t kFetchedWallMs = 1'700'000'000'000;

// One run of the program's storage on the data folder, for the guest user.
struct Program : testing_support::StorageRun {
    explicit Program(const std::string& dataFolder) : StorageRun(dataFolder, "4242_guest")
    {
        EXPECT_TRUE(started.started);
        EXPECT_TRUE(started.userStoreReady);
    }
};

class PersistedAccessTokensTest : public ::testing::Test {
protected:
    PersistedAccessTokensTest()
    {
        const auto secret = protection / "data_protection.key";
        encryption::dataProtection.set([secret] { return platform::DataProtection(secret); });
        // Both clocks stand still: the fetch is exactly kFetchedWallMs however slow the run.
        dovra::time::systemTimeSource.set([] { return kFetchedWallMs; });
        dovra::time::steadyTimeSource.set([steady = std::chrono::steady_clock::now()] { return steady; });
        testing_support::LogCapture::instance().clear();
    }
    ~PersistedAccessTokensTest() override
    {
        dovra::time::systemTimeSource.reset();
        dovra::time::steadyTimeSource.reset();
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

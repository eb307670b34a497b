#include "Services/Network/AuthTokenProvidersPool.h"

#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"

#include <gtest/gtest.h>

namespace {

TEST(AuthTokenProvidersPool, AnswersTheSettingAndHandsOutNoProvider)
{
    auto core = std::make_shared<testing_support::FakeCoreFramework>();
    auto settings = std::make_shared<testing_support::FakeFeatureSettingsManager>();
    core->setFeatureSettingsManager(settings);
    network::AuthTokenProvidersPool pool(dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)),
                                         nullptr, nullptr, nullptr, nullptr, nullptr);

    EXPECT_FALSE(pool.isNewOAuthProviderEnabled()) << "absent";
    for (const auto& [value, enabled] : std::vector<std::pair<std::string, bool>>{
             {"0", false}, {"no", false}, {"", false}, {"TRUE", true}, {"1", true}, {"true", true}}) {
        settings->set("new-oauth-provider", value);
        EXPECT_EQ(pool.isNewOAuthProviderEnabled(), enabled) << value;
    }
    for (int type = network::CloudApps; type <= network::Unknown; ++type) {
        EXPECT_EQ(pool.getProvider(static_cast<network::TokenType>(type)), nullptr);
        EXPECT_EQ(pool.getProvider(static_cast<network::TokenType>(type)), nullptr) << "asked again";
    }

    core.reset();
    EXPECT_FALSE(pool.isNewOAuthProviderEnabled()) << "without a core";
}

} // namespace

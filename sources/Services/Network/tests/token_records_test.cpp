#include "Services/DataWarehouse/Persistence/Credentials/CredentialsPersistence.h"
#include "Services/Network/RestClient/OAuth2Records.h"
#include "Services/Network/TokenTypes.h"
#include "Services/Network/TransportErrors.h"
#include "testing/AssertionRecorder.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using network::TokenType;
using network::oauth2::oauth2_config;
using network::oauth2::oauth2_token;
using testing_support::AssertionRecorder;
using testing_support::LogCapture;

TEST(TokenTypeNames, EveryTypeHasItsNameAndOnlyValuesPastTheCountAreReported)
{
    const std::vector<std::pair<int, std::string>> names = {
        {0, "CloudApps"},   {1, "Kms"},        {2, "CloudAppsKmsPair"}, {3, "MsEcm"},
        {4, "SharePoint"},  {5, "MsEcmSharePointPair"}, {6, "GoogleEcm"}, {7, "BoxEcm"},
        {8, "PersonalInsights"}, {9, "Bitmoji"}, {10, "Unknown"},
    };
    AssertionRecorder assertions;
    for (const auto& [value, name] : names) {
        EXPECT_EQ(network::tokenTypeToString(static_cast<TokenType>(value)), name) << value;
    }
    EXPECT_TRUE(assertions.reports.empty());

    EXPECT_STREQ(network::tokenTypeToString(static_cast<TokenType>(11)), "Unknown");
    ASSERT_EQ(assertions.reports.size(), 1u);
    EXPECT_EQ(assertions.reports[0], "Assertion failed: false with message: Unhandled TokenType with value 11");
}

TEST(TokenRecord, StartsWithoutExpiryAndIsValidOnlyWithAnAccessToken)
{
    const oauth2_token empty;
    EXPECT_EQ(empty.expires_in(), -1);
    EXPECT_EQ(empty.expires_at(), 0);
    EXPECT_FALSE(empty.is_valid_access_token());

    oauth2_token token("access");
    token.set_refresh_token("refresh");
    token.set_token_type("bearer");
    token.set_scope("a b");
    token.set_expires_in(3600);
    token.set_expires_at(1700000000);
    const oauth2_token copy = token;
    EXPECT_TRUE(copy.is_valid_access_token());
    EXPECT_EQ(copy.access_token(), "access");
    EXPECT_EQ(copy.refresh_token(), "refresh");
    EXPECT_EQ(copy.token_type(), "bearer");
    EXPECT_EQ(copy.scope(), "a b");
    EXPECT_EQ(copy.expires_in(), 3600);
    EXPECT_EQ(copy.expires_at(), 1700000000);
}

TEST(TokenRequestConfiguration, DefaultsToBasicAndBearerAuthWithTwentySecondsAndAcceptsEveryChain)
{
    const oauth2_config config("id", "secret", "https://auth.example/authorize", "https://auth.example/token",
                               "app://redirect", "scope.a", "agent/1");
    EXPECT_EQ(config.client_key(), "id");
    EXPECT_EQ(config.client_secret(), "secret");
    EXPECT_EQ(config.auth_endpoint(), "https://auth.example/authorize");
    EXPECT_EQ(config.token_endpoint(), "https://auth.example/token");
    EXPECT_EQ(config.redirect_uri(), "app://redirect");
    EXPECT_EQ(config.scope(), "scope.a");
    EXPECT_EQ(config.user_agent(), "agent/1");
    EXPECT_EQ(config.timeout(), std::chrono::seconds(20));
    EXPECT_TRUE(config.http_basic_auth());
    EXPECT_TRUE(config.bearer_auth());
    EXPECT_FALSE(config.implicit_grant());
    EXPECT_EQ(config.access_token_key(), "access_token");
    EXPECT_TRUE(config.revoke_endpoint().empty());
    EXPECT_TRUE(config.upgrade_scope().empty());
    EXPECT_TRUE(config.tracking_id().empty());
    EXPECT_TRUE(config.state().empty());
    EXPECT_TRUE(config.code_verifier().empty());
    EXPECT_FALSE(config.token().is_valid_access_token());
    EXPECT_EQ(config.state_generator().length(), 32u);
    ASSERT_TRUE(config.certificate_callback());
    auto chain = std::make_shared<web::http::client::certificate_info>();
    chain->certificate_chain = {{0x30, 0x00}};
    EXPECT_TRUE(config.certificate_callback()(chain));
}

TEST(TokenRequestConfiguration, EachStateIsThirtyTwoFreshAlphanumericCharacters)
{
    oauth2_config config("id", "secret", "a", "t", "r", "s", "u");
    const std::string first = config.regenerate_state();
    const std::string second = config.regenerate_state();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
    EXPECT_NE(first, second);
    EXPECT_EQ(config.state(), second);
}

persistance::Credential accessTokenCredential(std::optional<std::string> expiresIn, std::optional<std::string> fetchedMs)
{
    persistance::Credential credential;
    credential.type = "CloudAccessToken";
    credential.value = u"token";
    if (expiresIn) {
        credential.metadata["expires_in_seconds"] = *expiresIn;
    }
    if (fetchedMs) {
        credential.metadata["time_fetched_in_milliseconds"] = *fetchedMs;
    }
    return credential;
}

TEST(PersistedAccessToken, StaysValidUntilNinetyPercentOfItsLifetime)
{
    constexpr int64_t kFetched = 1'700'000'000'000;
    struct Case {
        std::string expiresIn;
        int64_t ageMs;
        bool valid;
        int64_t secondsLeft;
    };
    const std::vector<Case> cases = {
        {"3600", 0, true, 3600},
        {"3600", 3'239'000, true, 361},
        {"3600", 3'239'999, true, 360},
        {"3600", 3'240'000, false, 360},
        {"3600", 4'000'000, false, -400},
    };
    for (const Case& c : cases) {
        int64_t secondsLeft = -12345;
        EXPECT_EQ(network::isCredentialValid(accessTokenCredential(c.expiresIn, std::to_string(kFetched)),
                                             kFetched + c.ageMs, secondsLeft),
                  c.valid)
            << c.ageMs;
        EXPECT_EQ(secondsLeft, c.secondsLeft) << c.ageMs;
    }
}

TEST(PersistedAccessToken, WithoutAPositiveLifetimeOrFetchTimeIsInvalidAndLeavesSecondsAlone)
{
    const std::vector<std::pair<std::string, std::string>> cases = {{"0", "1000"}, {"-5", "1000"}, {"3600", "0"}};
    for (const auto& [expiresIn, fetched] : cases) {
        int64_t secondsLeft = 77;
        EXPECT_FALSE(network::isCredentialValid(accessTokenCredential(expiresIn, fetched), 1000, secondsLeft));
        EXPECT_EQ(secondsLeft, 77);
    }
}

TEST(PersistedAccessToken, AMissingOrUnreadableAttributeIsWarnedAboutAndInvalid)
{
    const std::vector<persistance::Credential> cases = {
        accessTokenCredential("3600", std::nullopt),
        accessTokenCredential(std::nullopt, "1000"),
        accessTokenCredential("soon", "1000"),
        accessTokenCredential("3600", "1000ms"),
    };
    for (const auto& credential : cases) {
        LogCapture::instance().clear();
        int64_t secondsLeft = 77;
        EXPECT_FALSE(network::isCredentialValid(credential, 2000, secondsLeft));
        EXPECT_EQ(secondsLeft, 77);
        EXPECT_EQ(LogCapture::instance().count("Failed to check whether credential is valid: CloudAccessToken, error: ",
                                               "Warn"),
                  1u);
    }
}

TEST(PersistedAccessToken, HugeStoredNumbersDoNotOverflow)
{
    int64_t secondsLeft = 0;
    EXPECT_TRUE(network::isCredentialValid(accessTokenCredential("9223372036854775807", "1"), 2, secondsLeft));
    EXPECT_EQ(secondsLeft, INT64_MAX - 1);
}

TEST(ConnectivityErrors, AreTheFiveUnreachableTransportNumbersOnly)
{
    for (const int code : {12002, 12007, 12018, 12029, 12030}) {
        EXPECT_TRUE(network::isConnectivityError(code)) << code;
    }
    for (const int code : {0, 12017, 12037, 12045, 12175, 404}) {
        EXPECT_FALSE(network::isConnectivityError(code)) << code;
    }
}

} // namespace

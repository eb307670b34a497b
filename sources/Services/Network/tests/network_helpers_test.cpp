#include "Services/Network/NetworkEventArgs.h"
#include "Services/Network/NetworkHelpers.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

web::json::value parse(const std::string& text)
{
    return web::json::value::parse(text);
}

struct MergeCase {
    const char* target;
    const char* source;
    const char* expected;
};

class MergeJsonObjects : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeJsonObjects, MergesObjectsDeepAndReplacesEverythingElse)
{
    web::json::value target = parse(GetParam().target);
    network::mergeJsonObjects(target, parse(GetParam().source));
    EXPECT_EQ(target, parse(GetParam().expected)) << target.serialize();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeJsonObjects,
    ::testing::Values(
        MergeCase{R"({"a":{"y":2},"b":3})", R"({"a":{"x":1}})", R"({"a":{"x":1,"y":2},"b":3})"},
        MergeCase{R"({"a":{"y":2}})", R"({"a":5})", R"({"a":5})"},
        MergeCase{R"({"a":7})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
        MergeCase{R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
        MergeCase{R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"c":9}},"e":null})",
                  R"({"a":{"b":{"c":9,"d":2}},"e":null})"},
        MergeCase{R"({"a":1})", R"("text")", R"({"a":1})"},
        MergeCase{R"({"a":1})", R"([1,2])", R"({"a":1})"},
        MergeCase{R"({"a":1})", R"(null)", R"({"a":1})"},
        MergeCase{R"(null)", R"({"a":1})", R"({"a":1})"}));

TEST(MergeJsonObjectsFailure, ATargetThatIsNoObjectMakesTheJsonLibraryThrow)
{
    web::json::value target = web::json::value::number(4);
    EXPECT_THROW(network::mergeJsonObjects(target, parse(R"({"a":1})")), web::json::json_exception);
}

TEST(LoggableServerText, KeepsCodesAndDescriptionsAndHidesTokensAndLength)
{
    const std::string jwt = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhbmEifQ.c2lnbmF0dXJlLXRoYXQtaXMtbG9uZw";
    const std::string thirtyTwo(32, 'k');
    const std::string thirtyOne(31, 'k');
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"short error", R"({"error":"invalid_grant: expired"})", R"({"error":"invalid_grant: expired"})"},
        {"echoed token", R"({"error":"bad token )" + jwt + R"("})", R"({"error":"bad token <redacted>"})"},
        {"31 characters stay", "x " + thirtyOne, "x " + thirtyOne},
        {"32 characters go", "x " + thirtyTwo + " y", "x <redacted> y"},
        {"line breaks", "first\r\nsecond\tthird", "first  second third"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(network::loggableServerText(c.text), c.expected) << c.name;
    }

    // Long texts end after the limit; the cut never splits a character.
    std::string words;
    while (words.size() < 5000) {
        words += "d\xc3\xa9j\xc3\xa0 vu ";
    }
    const std::string shown = network::loggableServerText(words);
    EXPECT_LE(shown.size(), network::kServerTextLimit + 3);
    EXPECT_GE(shown.size(), network::kServerTextLimit - 3);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    EXPECT_EQ(shown.substr(0, 20), words.substr(0, 20));
    EXPECT_NE(static_cast<unsigned char>(shown[shown.size() - 4]), 0xc3) << "no half character before the mark";

    // A token that straddles the limit is hidden, not cut to a readable prefix.
    const std::string padded = std::string(network::kServerTextLimit - 10, ' ') + jwt;
    EXPECT_EQ(network::loggableServerText(padded).find("eyJ"), std::string::npos);
}

TEST(CurrentProcessId, IsThisProcessAndStaysTheSame)
{
    EXPECT_EQ(network::currentProcessId(), static_cast<uint32_t>(::getpid()));
    EXPECT_EQ(network::currentProcessId(), network::currentProcessId());
}

TEST(NetworkEventNames, NameEveryEventAndCallTheRestUnknown)
{
    const std::vector<std::pair<int32_t, std::string>> names = {
        {0, "HalvoBlocked"},
        {1, "NetworkLost"},
        {2, "NetworkRestored"},
        {3, "InternetRestored"},
        {4, "UserAuthenticated"},
        {5, "NetworkProxySettingsChanged"},
        {6, "QuorelConnectionLost"},
        {7, "QuorelCertsRejected"},
        {8, "QuorelConnectionRestored"},
        {9, "QuorelConnecting"},
        {10, "UserNotAuthenticated"},
        {11, "MsEcmAuthenticated"},
        {12, "MsEcmNotAuthenticated"},
        {13, "MsEcmReAuthenticated"},
        {14, "GoogleEcmAuthenticated"},
        {15, "GoogleEcmNotAuthenticated"},
        {16, "GoogleEcmReAuthenticated"},
        {17, "BoxEcmAuthenticated"},
        {18, "BoxEcmNotAuthenticated"},
        {19, "BoxEcmReathenticated"},
        {20, "PersonalInsightsAuthenticated"},
        {21, "PersonalInsightsNotAuthenticated"},
        {22, "PersonalInsightsReathenticated"},
        {23, "NetworkRouteChanged"},
        {24, "NotifyAddrChange"},
        {25, "GuestIssuerAccessTokenExpired"},
        {26, "BitmojiAuthenticated"},
        {27, "BitmojiNotAuthenticated"},
        {28, "BitmojiReAuthenticated"},
        {29, "UnknowNetworkEvent"},
        {-1, "UnknowNetworkEvent"},
        {1000, "UnknowNetworkEvent"},
    };
    for (const auto& [value, name] : names) {
        EXPECT_EQ(network::networkEventName(static_cast<NetworkEventArgs>(value)), name) << value;
    }
}

} // namespace

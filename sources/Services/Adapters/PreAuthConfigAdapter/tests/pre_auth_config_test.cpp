/*
 * Tests PreAuthConfigService through the adapter it makes itself, mostly against a server rig with
 * scripted replies and once against a hub that holds its answers back. Each rig starts without a
 * kept entry; a test sets the reply, fetches, and then checks the answer, the kept entry, the
 * chosen agent or the settings the core was asked to store. The reply has to be set first, since
 * the rig's fetch waits for its answer.
 */
#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigService.h"
#include "testing/LogCapture.h"
#include "testing/SignInCloudRig.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

namespace {

using namespace signin_testing;

// A core that keeps the feature settings it is asked to store.
class SettingKeepingCore : public FakeCoreFramework {
public:
    // Appends rather than overwrites, so the list shows how often a setting was stored. The
    // persist flag is ignored and the completion is not called.
    void setFeatureSetting(const std::string& name, const std::string& value, bool persist,
                           CompletionCallback) override
    {
        std::lock_guard lock(mSettingsMutex);
        mSettings.emplace_back(name, value);
    }
    std::vector<std::pair<std::string, std::string>> settings()
    {
        std::lock_guard lock(mSettingsMutex);
        return mSettings;
    }

private:
    std::mutex mSettingsMutex;
    std::vector<std::pair<std::string, std::string>> mSettings; // guarded by mSettingsMutex
};

// The core has its network manager before the service is made and initialized. The member keeping
// has a default initializer, so it exists before the constructor body uses it.
struct PreAuthRig : HubRig {
    PreAuthRig()
    {
        keeping->setNetworkManager(hub);
        service = std::make_shared<PreAuthConfigService>(keeping);
        service->initialize();
    }
    // Turns the asynchronous fetch into a blocking call. The service keeps the matching entry
    // before it runs the completion, so getPreAuthConfig is up to date as soon as this returns.
    PreAuthConfig::PreAuthConfigResponse fetch(const std::string& orgId = "org-1")
    {
        Answers<PreAuthConfig::PreAuthConfigResponse> answers;
        service->fetchPreAuthConfig(orgId, answers.completion());
        return answers.wait();
    }
    std::shared_ptr<SettingKeepingCore> keeping = std::make_shared<SettingKeepingCore>();
    std::shared_ptr<PreAuthConfigService> service;
};

// The phone and WINDOWS entries leave out "sloConfigured" and MAC sets it, which covers the three
// ways the parser fills that member.
const char* kDocument = R"({"key":"pre-auth-config","value":{"platforms":[
    {"deviceType":"IPHONE","forceAuth":true},
    {"deviceType":"WINDOWS","authorizationUserAgent":"Windows_BrowserCrossLaunch","minSupportedVersion":"6.1",
     "forceAuth":true,"autoLoginForLoginHint":false},
    {"deviceType":"MAC","sloConfigured":true}]}})";

// The organisation id holds slashes, dots and a question mark to show that it stays one path
// segment: each slash becomes %2F and the question mark %3F, so it can neither climb the path nor
// start a query.
TEST(PreAuthConfig, TheOrganisationsDocumentIsFetchedAndThisPlatformsEntryKept)
{
    PreAuthRig rig;
    rig.setReply(200, kDocument);
    const auto response = rig.fetch("x/../y?z");
    const auto seen = rig.server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].rawPath, "/orgsettings/orgs/x%2F..%2Fy%3Fz/pre-auth-config");
    EXPECT_TRUE(seen[0].query.empty());

    EXPECT_TRUE(response.result.isSuccess());
    ASSERT_EQ(response.platforms.size(), 3u);
    EXPECT_TRUE(response.platforms[0].sloConfigured);   // a phone without the member keeps true
    EXPECT_FALSE(response.platforms[1].sloConfigured);  // a desktop without it has false
    EXPECT_TRUE(response.platforms[2].sloConfigured);   // the document's value wins
    EXPECT_TRUE(response.isSSO);
    const auto kept = rig.service->getPreAuthConfig();
    EXPECT_EQ(kept.deviceType, "WINDOWS");
    EXPECT_EQ(kept.minSupportedVersion, "6.1");
    EXPECT_TRUE(kept.forceAuth);
    EXPECT_FALSE(kept.autoLoginForLoginHint);
}

// Both a failed status and a 200 whose body is not JSON lead to the built-in document, while the
// result still reports the server's own status. The 200 case therefore has usable platforms and no
// error.
TEST(PreAuthConfig, FailedOrUnreadableAnswersBringTheBuiltInPlatforms)
{
    struct Case {
        uint16_t status;
        std::string body;
        std::string contentType;
    };
    for (const Case& c : {Case{500, "{}", "application/json"}, Case{200, "not json", "text/plain"}}) {
        PreAuthRig rig;
        rig.setReply([&c](const RecordedRequest&) { return jsonReply(c.status, c.body, c.contentType); });
        const auto response = rig.fetch();
        EXPECT_EQ(response.result.httpStatusCode(), c.status);
        EXPECT_EQ(response.result.errorHappened(), c.status != 200);
        std::vector<std::string> devices;
        for (const auto& entry : response.platforms) {
            devices.push_back(entry.deviceType);
            EXPECT_TRUE(entry.forceAuth);
            EXPECT_EQ(entry.authorizationUserAgent, "default");
        }
        EXPECT_EQ(devices, (std::vector<std::string>{"IPHONE", "BRINDLE_ANDROID", "MAC", "WINDOWS", "LINUX_DESKTOP"}));
        const auto kept = rig.service->getPreAuthConfig();
        EXPECT_EQ(kept.deviceType, "WINDOWS");
        EXPECT_FALSE(kept.sloConfigured);
    }
}

// The first reply has no platform list and the second lists only a phone. Neither has an entry to
// keep, so the device type stays empty and applying stores nothing.
TEST(PreAuthConfig, ADocumentWithoutPlatformsOrThisPlatformLeavesTheKeptEntry)
{
    PreAuthRig rig;
    rig.setReply(200, R"({"value":{"other":1}})");
    EXPECT_TRUE(rig.fetch().platforms.empty());
    rig.setReply(200, R"({"value":{"platforms":[{"deviceType":"IPHONE"}]}})");
    EXPECT_EQ(rig.fetch().platforms.size(), 1u);
    EXPECT_EQ(rig.service->getPreAuthConfig().deviceType, "");

    // Clears what was logged before, so the count of one belongs to applyPreAuthConfig alone.
    LogCapture::instance().clear();
    rig.service->applyPreAuthConfig();
    EXPECT_TRUE(rig.keeping->settings().empty());
    EXPECT_EQ(LogCapture::instance().count("[PreAuthConfig] {\"id\":\"Failed to save pre-auth-config details\"", "Debug"),
              1u);
}

TEST(PreAuthConfig, ApplyingStoresTheKeptEntryAsJson)
{
    PreAuthRig rig;
    rig.setReply(200, kDocument);
    rig.fetch();
    // Has to come before applying: it writes the override that is checked in the stored JSON, and
    // after a fetch that field is empty.
    EXPECT_EQ(rig.service->getAuthorizationUserAgentType(""), AuthorizationUserAgentType::Windows_BrowserCrossLaunch);
    rig.service->applyPreAuthConfig();
    const auto settings = rig.keeping->settings();
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0].first, "preAuthConfigJson");
    const auto stored = web::json::value::parse(settings[0].second).at("platform");
    EXPECT_EQ(stored.at("deviceType").as_string(), "WINDOWS");
    EXPECT_EQ(stored.at("authorizationUserAgentOverride").as_string(), "Windows_BrowserCrossLaunch");
    EXPECT_TRUE(stored.at("forceAuth").as_bool());
    EXPECT_FALSE(stored.at("sloConfigured").as_bool());
    EXPECT_TRUE(stored.at("isSSO").as_bool());
    // One member for each field of PlatformConfig; a new stored field changes this number.
    EXPECT_EQ(stored.size(), 9u);
}

// The document's agent wins if it is one of the two Windows types; anything else leaves the choice
// to the preferred browser. "no-such-type" without a browser thus gives Windows_WebView2, the same
// as "default".
TEST(PreAuthConfig, TheAuthorizationUserAgentFollowsTheDocumentAndThePreferredBrowser)
{
    struct Case {
        std::string documentAgent;
        std::string preferredBrowser;
        AuthorizationUserAgentType expected;
    };
    const Case cases[] = {
        {"default", "", AuthorizationUserAgentType::Windows_WebView2},
        {"default", "firefox", AuthorizationUserAgentType::Windows_BrowserCrossLaunch},
        {"Default", "", AuthorizationUserAgentType::Windows_WebView2},
        {"Windows_WebView2", "firefox", AuthorizationUserAgentType::Windows_WebView2},
        {"Windows_BrowserCrossLaunch", "", AuthorizationUserAgentType::Windows_BrowserCrossLaunch},
        {"Mac_WKWebView", "firefox", AuthorizationUserAgentType::Windows_BrowserCrossLaunch},
        {"no-such-type", "", AuthorizationUserAgentType::Windows_WebView2},
    };
    for (const Case& c : cases) {
        PreAuthRig rig;
        rig.setReply(200, R"({"value":{"platforms":[{"deviceType":"WINDOWS","authorizationUserAgent":")" +
                              c.documentAgent + R"("}]}})");
        rig.fetch();
        // With no override yet the cached query answers Windows_WebView2, whatever the document
        // says, and records it.
        EXPECT_EQ(rig.service->getAuthorizationUserAgentTypeCached(), AuthorizationUserAgentType::Windows_WebView2);
        rig.fetch(); // the fetch resets the override the cached query wrote
        EXPECT_EQ(rig.service->getAuthorizationUserAgentType(c.preferredBrowser), c.expected) << c.documentAgent;
        EXPECT_EQ(rig.service->getAuthorizationUserAgentTypeCached(), c.expected) << c.documentAgent;
    }
}

// The range includes a value without a name: 14 is neither supported nor default, and its name is
// empty. 7 is Windows_BrowserCrossLaunch, the one type that is both.
TEST(PreAuthConfig, SupportedAndDefaultAgentTypes)
{
    PreAuthRig rig;
    for (int32_t value = 0; value <= 14; ++value) {
        const auto type = static_cast<AuthorizationUserAgentType>(value);
        EXPECT_EQ(rig.service->isSupportedUserAgentType(type), value == 7 || value == 10 || value == 12) << value;
        EXPECT_EQ(rig.service->isDefaultUserAgentType(type), value == 7) << value;
    }
    EXPECT_EQ(rig.service->defaultUserAgentType(), AuthorizationUserAgentType::Windows_BrowserCrossLaunch);
    EXPECT_TRUE(rig.service->getPreLoginSnapshot().empty());
    EXPECT_EQ(toString(static_cast<AuthorizationUserAgentType>(14)), "");
    EXPECT_EQ(toString(AuthorizationUserAgentType::Linux_BrowserCrossLaunch), "Linux_BrowserCrossLaunch");
}

// The service dies in the inner block while its request is still held, so the late answer must not
// reach the counter. The second half sends the same request with a living service, which shows
// that the zero came from the lifetime and not from a hub that stays silent.
TEST(PreAuthConfig, AnAnswerAfterTheServiceIsGoneCallsNothing)
{
    auto core = std::make_shared<FakeCoreFramework>();
    auto hub = std::make_shared<HoldingHub>();
    core->setNetworkManager(hub);
    std::atomic<int> calls{0};
    auto count = [&calls](const PreAuthConfig::PreAuthConfigResponse&) { ++calls; };
    {
        auto service = std::make_shared<PreAuthConfigService>(core);
        service->initialize();
        service->fetchPreAuthConfig("org", count);
    }
    hub->answerAll();
    EXPECT_EQ(calls.load(), 0);

    auto live = std::make_shared<PreAuthConfigService>(core);
    live->initialize();
    live->fetchPreAuthConfig("org", count);
    hub->answerAll();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(live->getPreAuthConfig().deviceType, "WINDOWS"); // the failure brought the built-in platforms
}

} // namespace

// The client identity: its credentials come from the machine's configuration and never reach a
// log line.

#include "CoreTestSupport.h"

#include "Services/Adapters/OnboardingAdapter/OnboardingService.h"
#include "Services/Adapters/PreAuthConfigAdapter/PreAuthConfigService.h"
#include "Services/Adapters/ContactAdapter/ContactAdapter.h"
#include "Services/DataWarehouse/Crypto/CryptoUtils.h"
#include "Services/Network/RestRequest.h"
#include "Services/CoreFramework/ILoginManager.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/Win32WebSocket/WindowsQuorelNetworkConnection.h"
#include "Services/CoreFramework/TessaryClient.h"
#include "Utilities/PolicyValues.h"

#include "testing/LogCapture.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

using testing_support::LogCapture;

namespace {

// Test values of the lengths the configuration holds (65, 66 and 26 characters).
const std::string kSecret(65, 's');
// "client-" is 7 characters and the padding 59, which gives 66. The redirect below is 26 as
// written, and the three values differ, so a mix-up of two credentials fails a comparison.
const std::string kClientId = "client-" + std::string(59, 'i');
const std::string kRedirect = "perivox://oauth/redirect/x";

std::string plain(const dovra::encrypted_std_string& value)
{
    return *value.decrypt();
}

// Points the policy readers at a file of the test's own for the test's duration.
class PolicyFile {
public:
    // The values are pasted unescaped between the braces of the registry key's object, so they
    // must be finished JSON members, joined by commas, as entry() makes them. The doubled
    // backslashes stand in a raw string and are JSON's escape for one.
    explicit PolicyFile(const std::string& values)
    {
        const auto path = mFolder.writeFile(
            "policy.json", R"({"HKEY_LOCAL_MACHINE": {"Software\\Varen\\Varen Perivox": {)" + values + "}}}");
        // The path is captured by value because the factory outlives this constructor's local.
        RegistryUtils::policyStore.set(
            [path] { return platform::PolicyStore(path, platform::PolicyStore::Ownership::TrustAnyOwner); });
    }
    // The body runs before mFolder is destroyed, so the readers have stopped using the file by the
    // time its folder goes.
    ~PolicyFile() { RegistryUtils::policyStore.reset(); }

private:
    testing_support::TempDataFolder mFolder{"policy"};
};

// Gives one member such as "OAuthClientId": {"type": "REG_SZ", "value": "abc"}. Nothing is
// escaped, so a quote or backslash in either argument would break the policy file.
std::string entry(const std::string& name, const std::string& value)
{
    return "\"" + name + R"(": {"type": "REG_SZ", "value": ")" + value + "\"}";
}

std::string allCredentials()
{
    return entry("OAuthClientSecret", kSecret) + "," + entry("OAuthClientId", kClientId) + "," +
           entry("OAuthRedirectUri", kRedirect);
}

// Keeps the headers of every REST request it is handed.
class HeaderKeepingHub : public testing_support::FakeNetworkManager {
public:
    // The lock is held through the base call as well. The mutex is not recursive, so a completion
    // run inside that call must not ask for headers().
    dovra::guid httpRestRequest(const network::RestRequest& request, RestCompletion completion,
                                const dovra::source::location& location) override
    {
        std::lock_guard lock(mHeadersMutex);
        mHeaders.push_back(request.headers);
        return FakeNetworkManager::httpRestRequest(request, std::move(completion), location);
    }
    // Returns a copy, which the caller can read without the lock while further requests are added.
    std::vector<network::HeaderMap> headers()
    {
        std::lock_guard lock(mHeadersMutex);
        return mHeaders;
    }

private:
    std::mutex mHeadersMutex;
    std::vector<network::HeaderMap> mHeaders; // guarded by mHeadersMutex
};

class ClientCore : public ::testing::Test {
protected:
    // The core is prepared here but not started: each test first puts its PolicyFile in place and
    // then calls start().
    void SetUp() override
    {
        LogCapture::instance().clear();
        core->fakeClient = false;
    }
    std::shared_ptr<TestCore> core = std::make_shared<TestCore>();
};

} // namespace

TEST_F(ClientCore, CredentialsComeFromTheConfigurationAndReachTheOnboardingService)
{
    PolicyFile policy(allCredentials());
    const auto hub = std::make_shared<HeaderKeepingHub>();
    // The hub has to be in place before start(), so that the services set up there send their
    // requests through it.
    core->network = hub;
    ASSERT_TRUE(core->start("/data/folder"));
    const auto client = core->getTessaryClient();

    EXPECT_EQ(plain(client->getFirstClientCredential()), kSecret);
    EXPECT_EQ(plain(client->getSecondClientCredential()), kClientId);
    const auto config = client->getOAuthClientConfig();
    EXPECT_EQ(config->getUserAgent(), "dovrawindows/1.0.0.1");
    EXPECT_EQ(plain(config->getRedirectUri()), kRedirect);
    EXPECT_EQ(config->getCodeChallengeMethod(), "S256");
    const auto onboarding = std::dynamic_pointer_cast<OnboardingService>(client->getOnboardingService());
    ASSERT_NE(onboarding, nullptr);
    // The one-time PIN request authenticates as this client.
    onboarding->generateUserOtp("ana@example.com");
    // Exactly one request also shows that the start sent none through this hub, and the assertion
    // guards the index below.
    ASSERT_EQ(hub->headers().size(), 1u);
    // Basic authentication joins id and secret with a colon, id first: 66 + 1 + 65 = 132
    // characters go into the encoding.
    EXPECT_EQ(hub->headers()[0].at("Authorization"), "Basic " + CryptoUtils::base64Encode(kClientId + ":" + kSecret));
}

TEST_F(ClientCore, AMissingCredentialIsNamedInAnErrorLine)
{
    // Only OAuthClientId is left out.
    PolicyFile policy(entry("OAuthClientSecret", kSecret) + "," + entry("OAuthRedirectUri", kRedirect));
    ASSERT_TRUE(core->start("/data/folder"));

    EXPECT_TRUE(core->getTessaryClient()->getSecondClientCredential().empty());
    EXPECT_EQ(LogCapture::instance().count("OAuth client credential is not configured: OAuthClientId", "Error"), 1u);
    // The shorter text matches the line for any credential. One match here and one for the full
    // text above mean that the absent one was reported once and the two present ones not at all.
    EXPECT_EQ(LogCapture::instance().count("OAuth client credential is not configured", "Error"), 1u);
}

TEST_F(ClientCore, NoLogLineOfARunHoldsTheCredentials)
{
    PolicyFile policy(allCredentials());
    ASSERT_TRUE(core->start("/data/folder"));
    const auto login = core->getLoginManager().lock();
    login->loginWithAuthorizationCode(dovra::encrypted_std_string("code"), "ana@example.com", [](int) {});
    // The login has to be requested before it can be answered. The logout and the two seconds of
    // timer time then bring the later steps of a session into the captured lines too.
    core->network->completeLogin(0, 0);
    login->logout({});
    core->timers->advance(std::chrono::seconds(2));

    // SetUp cleared the capture before the start, so these checks cover the start, sign-in and
    // logout.
    EXPECT_TRUE(LogCapture::instance().neverMentions(kSecret));
    EXPECT_TRUE(LogCapture::instance().neverMentions(kClientId));
    EXPECT_TRUE(LogCapture::instance().neverMentions(kRedirect));
}

TEST_F(ClientCore, FollowsTheCoreForDataFolderAndClientString)
{
    PolicyFile policy(allCredentials());
    ASSERT_TRUE(core->start("/data/folder"));
    const auto client = core->getTessaryClient();

    EXPECT_EQ(client->getDataFolder(), "/data/folder");
    EXPECT_EQ(client->getDataFolder(2), "/data/folder");
    EXPECT_EQ(client->getClientSetting("anything"), "");
    EXPECT_EQ(client->getProductName(), "Varen Perivox");
    // Asked before and after the change on the same client, which shows that the string is read
    // from the core at each call and not kept from the start.
    EXPECT_EQ(client->getClientString(), "");
    core->setClientString("perivox/2.0");
    EXPECT_EQ(client->getClientString(), "perivox/2.0");
    // The start initialised the pre-login services once the network hub existed.
    const auto contacts = std::dynamic_pointer_cast<transport::ContactAdapter>(client->getContactAdapter());
    ASSERT_NE(contacts, nullptr);
    EXPECT_TRUE(contacts->networkManager().isValid());
    ASSERT_NE(std::dynamic_pointer_cast<PreAuthConfigService>(client->getPreAuthConfigService()), nullptr);
    // The event names of all registrations are gathered and sorted, so the order of registering
    // does not matter, while a missing, extra or repeated name still fails the comparison.
    std::vector<std::string> listeners;
    for (const auto& registration : core->network->registrations()) {
        listeners.insert(listeners.end(), registration.eventNames.begin(), registration.eventNames.end());
    }
    std::sort(listeners.begin(), listeners.end());
    EXPECT_EQ(listeners, (std::vector<std::string>{"OnboardingAdapter", "PreAuthConfigAdapter"}));
}

TEST(TessaryClient, BeforeTheCoresStartTheDataFolderIsEmptyAndTheClientStringFollowsTheCore)
{
    auto core = std::make_shared<TestCore>();
    TessaryClient client(dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)), "");
    EXPECT_EQ(client.getDataFolder(), "");

    // This drops the last owning reference. The client's handle does not keep the core alive, so
    // the next call throws instead of reaching a destroyed object.
    core.reset();
    EXPECT_THROW(client.getClientString(), dovra::expired_reference_exception);
}

// Every call answers a new native connection, named after the manager's connection.
TEST(TessaryClient, SuppliesANewNativeEventChannelConnectionEachTime)
{
    auto core = std::make_shared<TestCore>();
    TessaryClient client(dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)), "");
    const auto first = client.createQuorelConnection(nullptr, "Main/#1");
    const auto second = client.createQuorelConnection(nullptr, "Main/#2");
    ASSERT_NE(first, nullptr);
    // Both connections are still held here, so different pointers mean two separate objects and
    // not one address used again.
    EXPECT_NE(first, second);
    EXPECT_NE(std::dynamic_pointer_cast<network::WindowsQuorelNetworkConnection>(first), nullptr);
    EXPECT_EQ(first->initialize(), 0);
}

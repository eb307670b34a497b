#include "Services/Network/ProxyManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/TaskRunner.h"
#include "testing/Eventually.h"
#include "testing/KeptTasks.h"
#include "testing/LogCapture.h"
#include "testing/ManualScheduler.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using network::ProxyManager;
using network::ProxyPriority;
using testing_support::LogCapture;

using testing_support::KeptTasks;

std::shared_ptr<ProxyManager> makeProxyManager(ProxyManager::PromptHook hook = {})
{
    return std::make_shared<ProxyManager>(dovra::handle<ICoreFramework>(), std::move(hook), nullptr);
}

TEST(ProxyManagerKeys, SpellingsOfOneProxyShareOneKeyAndHttpsIsAnother)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"host", "http://host:80"},
        {"host/", "http://host:80"},
        {"http://host:80", "http://host:80"},
        {"host:80/", "http://host:80"},
        {"host:8080", "http://host:8080"},
        {"https://host", "https://host:80"},
        {"", ""},
    };
    for (const auto& [given, key] : cases) {
        EXPECT_EQ(ProxyManager::normalizeProxyAddress(given), key) << given;
    }
}

TEST(ProxyManagerCredentials, AFirstRequestStartsAPromptThatNeverEndsAndLaterOnesAreRefused)
{
    LogCapture::instance().clear();
    std::vector<std::string> prompted;
    auto proxies = makeProxyManager([&](const std::string& proxy) { prompted.push_back(proxy); });
    int completions = 0;
    const auto completion = [&](bool) { ++completions; };

    EXPECT_FALSE(proxies->isPromptingForCredentials("host"));
    EXPECT_TRUE(proxies->requestProxyCredentials("host", "Basic realm=\"x\"", false, completion));
    EXPECT_TRUE(LogCapture::instance().contains("Proxy credentials required for http://host:80", "Debug"));
    EXPECT_EQ(prompted, std::vector<std::string>{"http://host:80"});

    // The same proxy spelt differently, with either value of invalidate.
    EXPECT_FALSE(proxies->requestProxyCredentials("http://host:80", "", false, completion));
    EXPECT_FALSE(proxies->requestProxyCredentials("host:80/", "", true, completion));
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(proxies->isPromptingForCredentials("host"));
    EXPECT_TRUE(proxies->getProxyCredentials("host").username().empty());
    // https://host is a key of its own.
    EXPECT_FALSE(proxies->isPromptingForCredentials("https://host"));
    EXPECT_TRUE(proxies->getProxyCredentials("other").username().empty());
}

TEST(ProxyManagerCredentials, AnEmptyProxyStartsNothing)
{
    LogCapture::instance().clear();
    auto proxies = makeProxyManager();
    bool called = false;
    EXPECT_FALSE(proxies->requestProxyCredentials("", "", false, [&](bool) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_FALSE(proxies->isPromptingForCredentials(""));
    EXPECT_TRUE(LogCapture::instance().contains("Empty proxy provided. Cannot prompt for credentials."));
}

// The program's proxy manager has no prompt: a credential request starts nothing, so nothing
// stays pending and every later request is free to try again.
TEST(ProxyManagerCredentials, WithoutAPromptNothingIsLeftPendingAndNoPasswordIsLogged)
{
    LogCapture::instance().clear();
    auto proxies = makeProxyManager();
    const std::string proxy = "http://corp:corp-pass-1618@proxy.example:3128";
    bool called = false;
    for (const bool invalidate : {false, true, false}) {
        EXPECT_FALSE(proxies->requestProxyCredentials(proxy, "Basic realm=\"corp\"", invalidate,
                                                      [&](bool) { called = true; }));
        EXPECT_FALSE(proxies->isPromptingForCredentials(proxy));
    }
    EXPECT_FALSE(called);
    EXPECT_TRUE(proxies->getProxyCredentials(proxy).username().empty());
    EXPECT_EQ(LogCapture::instance().count("Proxy credentials required for http://proxy.example:3128", "Debug"), 3u);
    EXPECT_TRUE(LogCapture::instance().neverMentions("corp-pass-1618"));
}

TEST(ProxyManagerCredentials, APromptedAddressIsLoggedWithoutItsPassword)
{
    LogCapture::instance().clear();
    std::vector<std::string> prompted;
    auto proxies = makeProxyManager([&](const std::string& proxy) { prompted.push_back(proxy); });
    const std::string proxy = "http://corp:corp-pass-1618@proxy.example:3128";
    EXPECT_TRUE(proxies->requestProxyCredentials(proxy, "", false, nullptr));
    EXPECT_FALSE(proxies->requestProxyCredentials(proxy, "", false, nullptr));
    EXPECT_EQ(prompted.size(), 1u);
    EXPECT_TRUE(LogCapture::instance().contains("Proxy credentials for http://proxy.example:3128 are already being prompted"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("corp-pass-1618"));
}

TEST(ProxyManagerCredentials, FailureReportsChangeNoLaterAnswer)
{
    testing_support::ScopedEnvironment environment;
    environment.set("https_proxy", "http://proxy.example:3128");
    environment.unset("no_proxy");
    auto proxies = makeProxyManager([](const std::string&) {});
    proxies->requestProxyCredentials("proxy.example:3128", "", false, nullptr);
    for (const int code : {12029, 404}) {
        proxies->reportConnectionFailure("https://cloud.example/x", "http://proxy.example:3128", code);
        EXPECT_EQ(proxies->getWebProxyAddress("https://cloud.example/x"), "http://proxy.example:3128");
        EXPECT_TRUE(proxies->isPromptingForCredentials("proxy.example:3128"));
    }
}

TEST(ProxyManagerLookup, TheEnvironmentNamesTheProxyUnlessNoProxyCoversTheHost)
{
    struct Case {
        std::string url;
        std::string noProxy;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://api.cloud.example/v1", "", "http://tls-proxy:3128"},
        {"http://api.cloud.example/v1", "", "http://plain-proxy:8080"},
        {"wss://events.cloud.example/v1", "", "http://tls-proxy:3128"},
        {"WSS://events.cloud.example/v1", "", "http://tls-proxy:3128"},
        {"ws://events.cloud.example/v1", "", "http://plain-proxy:8080"},
        {"https://api.cloud.example/v1", "cloud.example", ""},
        {"https://api.cloud.example/v1", " other.example , .cloud.example", ""},
        {"https://api.cloud.example/v1", "*", ""},
        {"https://api.cloud.example/v1", "loud.example", "http://tls-proxy:3128"},
        {"https://API.Cloud.Example/v1", "cloud.example", ""},
        {"not a url", "", ""},
    };
    for (const auto& c : cases) {
        testing_support::ScopedEnvironment environment;
        environment.set("https_proxy", "http://tls-proxy:3128");
        environment.set("http_proxy", "http://plain-proxy:8080");
        environment.set("no_proxy", c.noProxy);
        EXPECT_EQ(ProxyManager::resolveFromEnvironment(c.url), c.expected) << c.url << " / " << c.noProxy;
    }
    testing_support::ScopedEnvironment unset;
    unset.unset("https_proxy");
    unset.unset("http_proxy");
    EXPECT_EQ(makeProxyManager()->getWebProxyAddress("https://api.cloud.example/v1"), "");
}

TEST(ProxyManagerLookup, AnEmptyUrlAnswersAtOnceAndAnyOtherOnATaskThread)
{
    testing_support::ScopedEnvironment environment;
    environment.unset("https_proxy");
    auto tasks = std::make_shared<KeptTasks>("ProxyManagerTest");
    auto proxies = std::make_shared<ProxyManager>(dovra::handle<ICoreFramework>(), ProxyManager::PromptHook{}, tasks);
    std::thread::id answeredOn;
    bool answered = false;
    proxies->getWebProxyAddress("", [&](const std::string& proxy) {
        answered = proxy.empty();
        answeredOn = std::this_thread::get_id();
    }, ProxyPriority::Rest);
    EXPECT_TRUE(answered);
    EXPECT_EQ(answeredOn, std::this_thread::get_id());

    std::promise<std::pair<std::string, std::thread::id>> later;
    proxies->getWebProxyAddress("https://cloud.example/x", [&](const std::string& proxy) {
        later.set_value({proxy, std::this_thread::get_id()});
    }, ProxyPriority::EventChannel);
    auto future = later.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [proxy, thread] = future.get();
    EXPECT_EQ(proxy, "");
    EXPECT_NE(thread, std::this_thread::get_id());
    tasks->waitAll();
}

// A lookup whose task never runs still answers its caller, once: the caller's request would
// otherwise wait for ever (a stop could not answer it either).
TEST(ProxyManagerLookup, ALookupWhoseTaskNeverRunsIsAnsweredOnceWithTheEnvironmentsProxy)
{
    testing_support::ScopedEnvironment environment;
    environment.set("https_proxy", "http://tls-proxy:3128");
    environment.unset("no_proxy");
    struct Case {
        const char* name;
        std::function<void(network::TaskManager&)> before; // before the lookup
        std::function<void(network::TaskManager&)> after;  // after it, before the tasks run
    };
    const auto nothing = [](network::TaskManager&) {};
    const std::vector<Case> cases = {
        {"runs", nothing, nothing},
        {"cancelled before it runs", nothing, [](network::TaskManager& tasks) { tasks.cancelAll(); }},
        {"shut down before it runs", nothing, [](network::TaskManager& tasks) { tasks.shutdown(); }},
        {"asked after the shut-down", [](network::TaskManager& tasks) { tasks.shutdown(); }, nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scheduler = std::make_shared<testing_support::ManualScheduler>();
        auto tasks = std::make_shared<network::TaskManager>("ProxyLookupTest", scheduler);
        auto proxies = std::make_shared<ProxyManager>(dovra::handle<ICoreFramework>(), ProxyManager::PromptHook{}, tasks);
        std::vector<std::string> answers;
        c.before(*tasks);
        proxies->getWebProxyAddress("https://cloud.example/x",
                                    [&](const std::string& proxy) { answers.push_back(proxy); }, ProxyPriority::Rest);
        c.after(*tasks);
        // A cancelled task's continuations are handed on through the task library's own pool.
        EXPECT_TRUE(scheduler->drainUntil([&] { return !answers.empty(); }));
        EXPECT_TRUE(dovra::task::waitForPoolWork(std::chrono::seconds(30)));
        scheduler->drain();
        EXPECT_EQ(answers, std::vector<std::string>{"http://tls-proxy:3128"});
    }
}

} // namespace

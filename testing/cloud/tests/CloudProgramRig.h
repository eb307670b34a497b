#pragma once

// The program's network side as it wires itself (the hub's default factories: the real catalogue,
// authentication, registration, request and event-channel managers) on real stores in a temporary
// data folder, pointed at the loopback maker's cloud only through the policy file the cloud writes
// and $VAREN_PERIVOX_POLICY_FILE, and trusting the cloud through SSL_CERT_FILE. Stand-ins: the core
// around the hub (its timers are a FakeTimerManager), the OAuth client values (the program reads
// them from the same policy file in a part of the core not built here) and the connectivity checker
// (the real one also probes hosts on the internet). The websocket connection is the program's own,
// made with the test's clock for its silence and pong timers.

#include "testing/cloud/MakerCloud.h"

#include "Services/Network/InstanceCounter.h"
#include "Services/Network/LoginMethod.h"
#include "Services/Network/NetworkManager.h"
#include "Services/Network/OAuthClientConfig.h"
#include "Services/Network/Quorel/BaseQuorelConnectionManager.h"
#include "Services/Network/Quorel/QuorelNetworkConnection.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"
#include "platform/policy_store.h"

#include "testing/CoreStores.h"
#include "testing/Eventually.h"
#include "testing/FakeNetworkComponents.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"
#include "testing/QuickKeyDerivation.h"
#include "testing/ScopedEnvironment.h"
#include "testing/StorageRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestCertificates.h"

#include <cpprest/http_client.h>
#include <cpprest/uri.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cloud_testing {

using testing_cloud::Endpoint;
using testing_cloud::Fault;
using testing_cloud::LoggedRequest;
using testing_cloud::MakerCloud;
using testing_support::eventually;
using testing_support::LogCapture;

// A hub listener of one event family.
class EventListener : public network::INetworkManagerCallback {
public:
    void onNotification(const web::json::value& event, const web::json::value&, network::NotificationDataSource,
                        const std::string&) override
    {
        std::lock_guard lock(mutex);
        events.push_back(event.serialize());
    }
    std::vector<std::string> now()
    {
        std::lock_guard lock(mutex);
        return events;
    }

    std::mutex mutex;
    std::vector<std::string> events; // guarded by mutex
};

// What the sign-in page sent back to the program's redirect address.
struct Redirect {
    std::string code;
    std::string state;
};

class CloudProgram : public ::testing::Test {
public:
    CloudProgram()
    {
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "no_proxy"}) {
            environment.unset(name);
        }
        authority.trustForThisTest();
        cloud = std::make_unique<MakerCloud>(&authority);
        environment.set("VAREN_PERIVOX_DATA_DIR", (data->path() / "program").string());
        // The production policy store, which reads the file the variable names.
        RegistryUtils::policyStore.reset();
        store_testing::openStoresDerivingKeysQuickly();
        // The program's own websocket connection, with its silence and pong timers on the test's
        // clock instead of a timer thread of its own.
        network::makeInProcessQuorelConnection.set(
            [clock = channelClock](const std::string& name,
                                   const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& callbacks) {
                network::QuorelNetworkConnection::Options options;
                options.timerManager = clock;
                return std::make_shared<network::QuorelNetworkConnection>(name, callbacks, options);
            });
        LogCapture::instance().clear();
    }
    ~CloudProgram() override
    {
        stopProgram();
        cloud->stop();
        network::makeInProcessQuorelConnection.reset();
        dovra::time::systemTimeSource.reset();
        database::sqliteOpenFunction.reset();
    }

    // Writes the policy file as the cloud stands now (faults named on the impostor included).
    void writePolicy()
    {
        environment.set(platform::PolicyStore::kPolicyFileVariable, cloud->writePolicy(policyFolder.path()).string());
    }

    void startProgram()
    {
        writePolicy();
        run = std::make_unique<testing_support::StorageRun>(data->str(), "4242_guest");
        client = std::make_shared<network::OAuthClientConfig>(
            "dovrawindows/1.0.0.1", dovra::encrypted_std_string(cloud->client().secret),
            dovra::encrypted_std_string(cloud->client().id), dovra::encrypted_std_string(cloud->client().redirectUri));
        run->core->fakeClient()->setOAuthClientConfig(client);
        run->core->setInstallationIdentifier("install-7");
        auto factories = network::NetworkManagerFactories::defaults();
        factories.connectivityChecker = [](dovra::handle<ICoreFramework> core,
                                           std::shared_ptr<network::IHttpRequestManager> engine) {
            return std::make_shared<testing_support::FakeConnectivityChecker>(std::move(core), std::move(engine));
        };
        hub = std::make_shared<network::NetworkManager>(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(run->core)), nullptr, tasks,
            std::move(factories));
        run->core->setNetworkManager(hub);
        hub->initComponent();
        hub->updateRequiredScopes(u"devices kms", u"devices", {});
    }

    void stopProgram()
    {
        if (!run) {
            return;
        }
        run->core->setNetworkManager(nullptr);
        hub.reset();
        run.reset();
        // The hub's event-channel managers end once their last tasks on the pool have run.
        EXPECT_TRUE(eventually([] { return network::connectionManagerInstances.total() == 0; }));
    }

    // The sign-in page as a browser meets it: opened, filled in and sent. Answers the redirect's
    // code and state, or none when the page did not send the browser back to the program. The
    // browser has a TLS stack of its own and always reaches the cloud's own identity pages.
    std::optional<Redirect> signInThroughThePage(const std::string& authorizationUrl, const std::string& password)
    {
        const web::uri address(authorizationUrl);
        // Each answer as it comes, redirects too: the state is read from the redirect's address.
        web::http::client::http_client_config noRedirects;
        noRedirects.set_max_redirects(0);
        web::http::client::http_client browser(cloud->url(), noRedirects);
        const auto page = browser.request(web::http::methods::GET, address.resource().to_string()).get();
        EXPECT_EQ(page.status_code(), 200);
        const std::string text = page.extract_string(true).get();
        EXPECT_NE(text.find("<form id=\"signin\""), std::string::npos) << text;
        const std::string marker = "name=\"session\" value=\"";
        const auto at = text.find(marker);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        const std::string session = text.substr(at + marker.size(), text.find('"', at + marker.size()) - at -
                                                                         marker.size());
        web::http::http_request submit(web::http::methods::POST);
        submit.set_request_uri("/v1/oauth2/authorize/submit");
        submit.set_body("session=" + web::uri::encode_data_string(session) +
                            "&email=" + web::uri::encode_data_string(cloud->account().email) +
                            "&password=" + web::uri::encode_data_string(password),
                        "application/x-www-form-urlencoded");
        const auto answer = browser.request(submit).get();
        if (answer.status_code() != 302) {
            return std::nullopt;
        }
        web::http::http_headers headers = answer.headers();
        // The out-of-band redirect leads to a page of the sign-in's own address whose title is the
        // code; the state is in that page's address.
        const web::uri back(headers["Location"]);
        Redirect redirect;
        for (const auto& [name, value] : web::uri::split_query(back.query())) {
            if (name == "state") {
                redirect.state = web::uri::decode(value);
            }
        }
        const auto codePage = browser.request(web::http::methods::GET, back.resource().to_string()).get();
        const std::string codeText = codePage.extract_string(true).get();
        const auto titleAt = codeText.find("<title>");
        const auto titleEnd = codeText.find("</title>");
        if (codePage.status_code() != 200 || titleAt == std::string::npos || titleEnd == std::string::npos) {
            return std::nullopt;
        }
        redirect.code = codeText.substr(titleAt + 7, titleEnd - titleAt - 7);
        EXPECT_NE(codeText.find("code=" + redirect.code + "\n"), std::string::npos) << codeText;
        return redirect;
    }

    // The program's answer to a sign-in with this code.
    int login(const std::string& code)
    {
        std::atomic<int> answer{-1};
        hub->login(dovra::encrypted_dovra_string(dovra::encrypted_std_string(code)),
                   network::LoginMethod::AuthorizationCode, [&answer](int result) { answer = result; });
        EXPECT_TRUE(eventually([&] { return answer.load() != -1; }));
        return answer.load();
    }

    std::string authorizationUrl()
    {
        return StringUtils::wideToUtf8(
            hub->getAuthorizationUrl(StringUtils::utf8ToWide(cloud->account().email), u"", false, false, u""));
    }

    // The whole first start: page, redirect, token exchange.
    void signIn()
    {
        const auto redirect = signInThroughThePage(authorizationUrl(), cloud->account().password);
        ASSERT_TRUE(redirect);
        ASSERT_TRUE(client->matchesAuthorizationState(redirect->state));
        ASSERT_EQ(login(redirect->code), 0);
    }

    bool heard(NetworkEventArgs event, int32_t flags)
    {
        for (const auto& [seenEvent, seenFlags] : run->core->networkEvents()) {
            if (seenEvent == static_cast<int32_t>(event) && seenFlags == flags) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<testing_support::FakeTimerManager> timers()
    {
        return std::dynamic_pointer_cast<testing_support::FakeTimerManager>(run->core->getTimerManager());
    }

    size_t reconnectionTimers()
    {
        size_t count = 0;
        for (const auto& timer : timers()->timers()) {
            count += timer.function == "reconnectionTimer" ? 1 : 0;
        }
        return count;
    }

    // Moves the core's clock to the event channel's reconnection time, which fires it.
    void fireReconnection()
    {
        const auto manager = timers();
        for (const auto& timer : manager->timers()) {
            if (timer.function == "reconnectionTimer") {
                manager->advance(std::chrono::milliseconds(timer.dueMs - manager->nowMs()));
                return;
            }
        }
        ADD_FAILURE() << "no reconnection timer";
    }

    // Waits until the cloud has seen `count` channels opened since it started. A program ended
    // while its websocket is still being opened leaves that websocket's client behind at exit
    // (LeakSanitizer reports it now and then), so tests that sign in let the channel open first.
    void settleChannel(size_t count)
    {
        EXPECT_TRUE(eventually([&] { return cloud->eventChannel().connectionsOpened() >= count; }));
    }

    size_t countOf(Endpoint endpoint, const std::string& method)
    {
        size_t count = 0;
        for (const auto& entry : cloud->logOf(endpoint)) {
            count += entry.method == method ? 1 : 0;
        }
        return count;
    }

    testing_support::ScopedEnvironment environment;
    testing_support::ScopedDataProtection protection;
    std::unique_ptr<testing_support::TempDataFolder> data =
        std::make_unique<testing_support::TempDataFolder>("cloud-program");
    testing_support::TempDataFolder policyFolder{"cloud-policy"};
    testing_support::TestCertificateAuthority authority;
    std::unique_ptr<MakerCloud> cloud;
    std::unique_ptr<testing_support::StorageRun> run;
    std::shared_ptr<network::OAuthClientConfig> client;
    std::shared_ptr<testing_support::FakeTimerManager> channelClock =
        std::make_shared<testing_support::FakeTimerManager>();
    std::shared_ptr<network::TaskManager> tasks = std::make_shared<network::TaskManager>("NetworkManager", nullptr);
    std::shared_ptr<network::NetworkManager> hub;
};

} // namespace cloud_testing

#pragma once

// The device registration end to end: the network hub as the program wires it (its default
// registration and catalogue factories and its real request manager) in front of one loopback TLS
// server, trusted through a run-time test authority, that plays discovery, region and
// device-registration service; settings in the real encrypted stores of a temporary data folder;
// a scripted wall clock and scripted random draws; the core's timer manager is a FakeTimerManager.

#include "Services/Network/MicroServices/tests/CataloguePolicy.h"

#include "Services/Network/IKelvo.h"
#include "Services/Network/NetworkManager.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Random.h"
#include "Utilities/Time.h"

#include "testing/CoreStores.h"
#include "testing/Eventually.h"
#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeNetworkComponents.h"
#include "testing/FakeTimerManager.h"
#include "testing/Gate.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/QuickKeyDerivation.h"
#include "testing/ScopedEnvironment.h"
#include "testing/StorageRun.h"
#include "testing/TempDataFolder.h"
#include "testing/TestCertificates.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo_testing {

using testing_support::CannedReply;
using testing_support::HeaderList;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;

inline constexpr int64_t kStartMs = 1797000000000; // December 2026
inline constexpr int64_t kMinuteMs = 60000;
inline constexpr int64_t kHourMs = 60 * kMinuteMs;
inline constexpr const char* kUserA = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
inline constexpr const char* kUserB = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
inline constexpr const char* kDevicePath = "/kelvo/v1/devices/d-1";
inline constexpr const char* kUpstreamQuery = "includeUpstreamServices=features%2Csettings%2Cwebsocket";

inline CannedReply reply(uint16_t status, HeaderList headers, std::string body)
{
    CannedReply made;
    made.status = status;
    made.headers = std::move(headers);
    made.body = std::move(body);
    return made;
}

inline CannedReply jsonReply(uint16_t status, const std::string& body, HeaderList extra = {})
{
    HeaderList headers = {{"Content-Type", "application/json"}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return reply(status, std::move(headers), body);
}

inline CannedReply emptyReply(uint16_t status)
{
    return reply(status, {}, {});
}

// Completions of one kind, in arrival order.
class Codes {
public:
    network::IKelvo::Completion completion()
    {
        return [state = mState](int code, const std::string&) {
            std::lock_guard lock(state->mutex);
            state->codes.push_back(code);
        };
    }
    std::vector<int> now() const
    {
        std::lock_guard lock(mState->mutex);
        return mState->codes;
    }
    // Waits for `count` answers and gives them.
    std::vector<int> wait(size_t count = 1) const
    {
        const bool arrived = testing_support::eventually([&] { return now().size() >= count; });
        if (!arrived) {
            ADD_FAILURE() << "only " << now().size() << " of " << count << " answers arrived";
        }
        return now();
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<int> codes;
    };
    std::shared_ptr<State> mState = std::make_shared<State>();
};

// The scripted wall clock and random draws of the process, for the life of the object.
class ScriptedTime {
public:
    ScriptedTime()
    {
        dovra::time::systemTimeSource.set([this] { return now.load(); });
        dovra::Generator::source.set([this](int32_t minimum, int32_t maximum, bool) {
            std::lock_guard lock(mutex);
            draws.emplace_back(minimum, maximum);
            return minimum;
        });
    }
    ~ScriptedTime()
    {
        dovra::Generator::source.reset();
        dovra::time::systemTimeSource.reset();
    }
    std::vector<std::pair<int32_t, int32_t>> drawsMade()
    {
        std::lock_guard lock(mutex);
        return draws;
    }

    std::atomic<int64_t> now{kStartMs};

private:
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> draws; // guarded by mutex
};

struct Program;
class KelvoCloud;

// One row of a table of registration cases: each runs on a data folder of its own.
struct RegistrationCase {
    const char* name;
    // Minutes before now of an earlier run's registration; none for a first start.
    std::optional<int64_t> registeredMinutesBack;
    // `before` counts the requests the server saw before the row's program started.
    std::function<void(KelvoCloud&, Program&, size_t before)> run;
};

// One run of the program on the data folder.
struct Program {
    explicit Program(const std::string& dataFolder) : run(dataFolder, "4242_guest")
    {
        EXPECT_TRUE(run.started.userStoreReady);
        auth->revokeAnswer = dovra::Result();
        auto factories = network::NetworkManagerFactories::defaults();
        factories.kelvo = [this, made = factories.kelvo](dovra::handle<ICoreFramework> core,
                                                         std::shared_ptr<network::IHttpRequestManager> http,
                                                         std::shared_ptr<network::IMicroServices> catalogue) {
            kelvo = made(std::move(core), std::move(http), std::move(catalogue));
            return kelvo;
        };
        factories.authenticationManager = [this](network::NetworkManagerFactories::AuthenticationParts) {
            return auth;
        };
        factories.connectivityChecker = [](dovra::handle<ICoreFramework> core,
                                           std::shared_ptr<network::IHttpRequestManager> engine) {
            return std::make_shared<testing_support::FakeConnectivityChecker>(std::move(core), std::move(engine));
        };
        timers = std::dynamic_pointer_cast<testing_support::FakeTimerManager>(run.core->getTimerManager());
        hub = std::make_shared<network::NetworkManager>(
            dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(run.core)), nullptr, tasks,
            std::move(factories));
        hub->setLogoutWaits({10000, 10000, 10000});
        run.core->setNetworkManager(hub);
        hub->initComponent();
    }
    ~Program()
    {
        run.core->setNetworkManager(nullptr);
        kelvo.reset();
        hub.reset();
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    std::string setting(const std::string& name)
    {
        return run.core->getFeatureSettingsManager()->getSettingValue(name);
    }
    void setSetting(const std::string& name, const std::string& value)
    {
        run.core->getFeatureSettingsManager()->setToggle(name, value, 2, nullptr, true, TASK_URGENCY_HIGH);
    }
    // The time of the last success as this run's settings hold it. It is kept in memory only (the
    // shared store reloads persistent rows alone), so a test that needs one after a restart sets it.
    void setLastSuccess(int64_t timeMs)
    {
        run.core->setFeatureSetting("LastTimeOfSuccessfullKelvoRegistration", std::to_string(timeMs), false, {});
    }
    // The one-shot timers armed now, by delay.
    std::vector<int64_t> armedDelays()
    {
        std::vector<int64_t> delays;
        for (const auto& timer : timers->timers()) {
            if (timer.function == "startRefreshTimer") {
                delays.push_back(timer.delayMs);
            }
        }
        return delays;
    }

    testing_support::StorageRun run;
    std::shared_ptr<testing_support::FakeAuthenticationManager> auth =
        std::make_shared<testing_support::FakeAuthenticationManager>();
    std::shared_ptr<network::TaskManager> tasks = std::make_shared<network::TaskManager>("NetworkManager", nullptr);
    std::shared_ptr<testing_support::FakeTimerManager> timers;
    std::shared_ptr<network::IKelvo> kelvo;
    std::shared_ptr<network::NetworkManager> hub;
};

// The maker's cloud on one loopback server: discovery under "/orvel/api/v1", region at
// "/v1/region", registration under "/kelvo/v1". Replies are scripted per "METHOD path": queued
// ones first, then the standing one.
class KelvoCloud : public ::testing::Test {
public:
    KelvoCloud()
    {
        environment.unset("https_proxy");
        environment.unset("http_proxy");
        environment.unset("no_proxy");
        store_testing::openStoresDerivingKeysQuickly();
        authority.trustForThisTest();
        server = LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid,
                                         [this](const RecordedRequest& request) { return answer(request); });
        usePolicy(server->url());
        standing("GET /orvel/api/v1/catalog",
                 jsonReply(200, R"({"serviceLinks": {"kelvo": ")" + server->url() + R"(/kelvo/v1"}})"));
        standing("GET /v1/region", jsonReply(200, R"({"countryCode": "US", "regionCode": "US-WEST",
            "timezone": "America/Los_Angeles", "clientAddress": "198.51.100.7", "clientRegion": "CA"})"));
        standing("POST /kelvo/v1/devices", jsonReply(200, record(kUserA), {{"ETag", "\"hash-1\""}}));
        standing(std::string("PUT ") + kDevicePath, jsonReply(200, record(kUserA), {{"ETag", "\"hash-1\""}}));
        standing(std::string("GET ") + kDevicePath, jsonReply(200, record(kUserA), {{"ETag", "\"hash-1\""}}));
        standing(std::string("DELETE ") + kDevicePath, emptyReply(204));
        standing("GET /marker", emptyReply(204));
        LogCapture::instance().clear();
    }
    ~KelvoCloud() override
    {
        releaseRegion();
        server->setHandler({});
        database::sqliteOpenFunction.reset();
    }

    // A registration answer for the user.
    std::string record(const std::string& userId, const std::string& extra = "")
    {
        return R"({"url": ")" + server->url() + kDevicePath + R"(", "userId": ")" + userId +
               R"(", "orgId": "org-7", "webSocketUrl": "wss://events.maker.example/v1/ws")" + extra + "}";
    }

    void usePolicy(const std::string& regionUrl)
    {
        policy.reset();
        auto values = catalogue_testing::CataloguePolicy::makerHosts();
        values["OrvelUrl"] = server->url();
        values["RegionUrl"] = regionUrl;
        policy = std::make_unique<catalogue_testing::CataloguePolicy>(values);
    }

    // Region requests wait from now until releaseRegion.
    std::shared_ptr<testing_support::Gate> holdRegion()
    {
        std::lock_guard lock(mutex);
        regionGate = std::make_shared<testing_support::Gate>();
        return regionGate;
    }
    void releaseRegion()
    {
        std::shared_ptr<testing_support::Gate> gate;
        {
            std::lock_guard lock(mutex);
            gate = std::exchange(regionGate, nullptr);
        }
        if (gate) {
            gate->open();
        }
    }

    void standing(const std::string& key, CannedReply reply)
    {
        std::lock_guard lock(mutex);
        standingReplies[key] = std::move(reply);
    }
    void queue(const std::string& key, CannedReply reply)
    {
        std::lock_guard lock(mutex);
        queued[key].push_back(std::move(reply));
    }
    CannedReply answer(const RecordedRequest& request)
    {
        const std::string key = request.method + " " + request.path;
        std::shared_ptr<testing_support::Gate> gate;
        {
            std::lock_guard lock(mutex);
            gate = regionGate;
        }
        if (gate && key == "GET /v1/region") {
            gate->wait();
        }
        std::lock_guard lock(mutex);
        auto& waiting = queued[key];
        if (!waiting.empty()) {
            CannedReply next = waiting.front();
            waiting.pop_front();
            return next;
        }
        const auto found = standingReplies.find(key);
        return found == standingReplies.end() ? emptyReply(599) : found->second;
    }

    // The requests to one "METHOD path", in arrival order.
    std::vector<RecordedRequest> seen(const std::string& method, const std::string& path)
    {
        std::vector<RecordedRequest> matching;
        for (const auto& request : server->requests()) {
            if (request.method == method && request.path == path) {
                matching.push_back(request);
            }
        }
        return matching;
    }

    // Every request handed to the hub's request manager before this call has reached the server
    // or failed by the time it returns: a last request through the same manager is answered.
    void drainRequests(Program& program)
    {
        std::atomic<bool> answered{false};
        network::RestRequest marker(network::HttpMethod::GET, server->url() + "/marker", "", web::json::value::null(),
                                    {}, {});
        program.hub->httpRestRequest(
            marker, [&answered](const network::RestResponse&) { answered = true; },
            dovra::source::location(__FILE__, __LINE__, "drainRequests"));
        EXPECT_TRUE(testing_support::eventually([&] { return answered.load(); }));
    }

    std::unique_ptr<Program> start() { return start(data.str()); }
    std::unique_ptr<Program> start(const std::string& folder) { return std::make_unique<Program>(folder); }

    // A first run that registers (POST answered with the standing record) and ends, leaving the
    // record, its ETag and the last success at `minutesBack` before now in the stores.
    void registerInEarlierRun(int64_t minutesBack) { registerInEarlierRun(data.str(), minutesBack); }
    void registerInEarlierRun(const std::string& folder, int64_t minutesBack)
    {
        const int64_t now = time.now;
        time.now = now - minutesBack * kMinuteMs;
        {
            const auto earlier = start(folder);
            Codes codes;
            earlier->kelvo->registerKelvo(false, codes.completion());
            ASSERT_EQ(codes.wait(), std::vector<int>{0});
        }
        time.now = now;
        LogCapture::instance().clear();
    }

    // Waits until `count` registration attempts (renewals, configuration reads after a recent one,
    // forced ones) have ended since the log was last cleared; a caller's answer comes a little
    // before its attempt lets go, and the line only once it has.
    static void waitForAttemptsEnded(size_t count)
    {
        EXPECT_TRUE(testing_support::eventually(
            [&] { return LogCapture::instance().count("Clearing Pending KELVO Request") >= count; }));
    }

    // The requests that reached the server after the first `from`.
    std::vector<RecordedRequest> since(size_t from)
    {
        const auto all = server->requests();
        return std::vector<RecordedRequest>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                                            all.end());
    }
    static size_t countOf(const std::vector<RecordedRequest>& requests, const std::string& method,
                          const std::string& path)
    {
        size_t count = 0;
        for (const auto& request : requests) {
            count += request.method == method && request.path == path ? 1 : 0;
        }
        return count;
    }

    void runCase(const RegistrationCase& test)
    {
        SCOPED_TRACE(test.name);
        testing_support::TempDataFolder folder("kelvo-case");
        if (test.registeredMinutesBack) {
            registerInEarlierRun(folder.str(), *test.registeredMinutesBack);
        }
        const auto program = start(folder.str());
        LogCapture::instance().clear();
        test.run(*this, *program, server->requests().size());
        releaseRegion();
    }

    static web::json::value body(const RecordedRequest& request) { return web::json::value::parse(request.body); }

    testing_support::ScopedEnvironment environment;
    testing_support::ScopedDataProtection protection;
    testing_support::TempDataFolder data{"kelvo-data"};
    testing_support::TestCertificateAuthority authority;
    ScriptedTime time;
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<catalogue_testing::CataloguePolicy> policy;
    std::mutex mutex;
    std::shared_ptr<testing_support::Gate> regionGate;      // guarded by mutex
    std::map<std::string, std::deque<CannedReply>> queued; // guarded by mutex
    std::map<std::string, CannedReply> standingReplies;    // guarded by mutex
};

} // namespace kelvo_testing

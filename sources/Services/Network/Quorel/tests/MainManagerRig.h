#pragma once

// The main event-channel manager over scripted parts: every task it posts sits on a manual
// scheduler that the test drains, timers sit on the manual timer manager, random draws and the
// wall clock are scripted, the hub's side (registration, readiness, the server-time offset) is a
// scripted IQuorelNetwork, and the connection is scripted and calls back from a thread of its own,
// as a real one does. "Nothing more happens" is shown by draining, never by waiting.

#include "Services/Network/ProxyManager.h"
#include "Services/Network/Quorel/MainQuorelConnectionManager.h"
#include "Services/Network/Quorel/QuorelNetworkConnectionCallbackProxy.h"
#include "Services/Network/QuorelEvent.h"
#include "Services/Network/TaskManager.h"
#include "Utilities/Assert.h"
#include "Utilities/StringUtils.h"
#include "Utilities/Time.h"

#include "testing/FakeAuthenticationManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/FakeMicroServices.h"
#include "testing/FakeTimerManager.h"
#include "testing/Gate.h"
#include "testing/LogCapture.h"
#include "testing/ManualScheduler.h"
#include "testing/ScriptedRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace main_manager_testing {

using network::MainQuorelConnectionManager;
using network::QuorelConnectionEvent;
using network::QuorelDisconnectReason;
using network::QuorelResponse;
using testing_support::LogCapture;

inline const std::string kEventsUrl = "wss://events.example/v1/devices/secret-device";

// The hub as the manager sees it. Registrations are answered at once with the scripted codes (0
// when none is left) unless held.
class ScriptedQuorelNetwork : public network::IQuorelNetwork {
public:
    std::atomic<bool> ready{true};
    std::atomic<bool> hold{false};
    std::atomic<int> registrations{0};

    void script(std::deque<int> codes)
    {
        std::lock_guard lock(mMutex);
        mCodes = std::move(codes);
    }
    void reRegisterKelvo(std::function<void(int)> completion) override
    {
        ++registrations;
        int code = 0;
        {
            std::lock_guard lock(mMutex);
            if (hold) {
                mHeld.push_back(std::move(completion));
                return;
            }
            if (!mCodes.empty()) {
                code = mCodes.front();
                mCodes.pop_front();
            }
        }
        completion(code);
    }
    // Answers the held registrations with `code`.
    void answer(int code)
    {
        std::vector<std::function<void(int)>> held;
        {
            std::lock_guard lock(mMutex);
            held.swap(mHeld);
        }
        for (const auto& completion : held) {
            completion(code);
        }
    }
    bool isRequestTimeValid(int64_t) override { return true; }
    void setTimeOffset(int64_t offset) override
    {
        std::lock_guard lock(mMutex);
        mOffsets.push_back(offset);
    }
    bool isQuorelReady() override { return ready; }
    std::vector<int64_t> offsets()
    {
        std::lock_guard lock(mMutex);
        return mOffsets;
    }

private:
    std::mutex mMutex;
    std::deque<int> mCodes;                          // guarded by mMutex
    std::vector<std::function<void(int)>> mHeld;     // guarded by mMutex
    std::vector<int64_t> mOffsets;                   // guarded by mMutex
};

// A connection that records what it is asked and reports from a thread of its own.
class ScriptedConnection : public network::IQuorelNetworkConnection {
public:
    explicit ScriptedConnection(std::shared_ptr<network::IQuorelNetworkConnectionCallback> callbacks)
        : callbacks(std::move(callbacks))
    {
    }

    const std::shared_ptr<network::IQuorelNetworkConnectionCallback> callbacks;
    std::atomic<int> connects{0};
    std::atomic<int> pings{0};
    std::atomic<int> pongs{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> terminates{0};
    // Free for the test's onConnect hook.
    std::atomic<size_t> postsAtConnect{0};
    std::atomic<size_t> putsAtConnect{0};
    // When set, a pong waits on it (a connection stuck in its send).
    std::shared_ptr<testing_support::Gate> pongGate;
    // When set, disconnect() reports the loss from the connection's own thread, as a real close does.
    std::atomic<bool> answerDisconnect{false};
    std::mutex mutex;
    std::u16string lastUrl;              // guarded by mutex
    std::function<void()> onConnect;     // guarded by mutex; runs in connectToQuorel
    std::vector<std::u16string> sent;    // guarded by mutex

    int32_t initialize() override { return 0; }
    void connectToQuorel(const std::u16string& url, const dovra::encrypted_dovra_string&, const std::u16string&,
                         const std::u16string&, const dovra::encrypted_dovra_string&, const std::u16string&, bool,
                         int64_t, bool) override
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex);
            lastUrl = url;
            hook = onConnect;
        }
        if (hook) {
            hook();
        }
        ++connects;
    }
    void pingQuorel() override { ++pings; }
    void pongQuorel() override
    {
        ++pongs;
        if (pongGate) {
            pongGate->wait();
        }
    }
    void disconnect() override
    {
        ++disconnects;
        if (answerDisconnect) {
            std::thread([callbacks = callbacks] { callbacks->onQuorelConnectionLost({}); }).detach();
        }
    }
    void terminate() override { ++terminates; }
    void sendMessage(const std::u16string& message) override
    {
        std::lock_guard lock(mutex);
        sent.push_back(message);
    }
    std::u16string url()
    {
        std::lock_guard lock(mutex);
        return lastUrl;
    }

    // Runs `call` with the callbacks on a thread of the connection's own.
    void fromOwnThread(const std::function<void(network::IQuorelNetworkConnectionCallback&)>& call)
    {
        std::thread thread([&] { call(*callbacks); });
        thread.join();
    }
};

// Counts what the main manager tells the restricted-network supervisor.
class CountingSupervisor : public network::RestrictedNetworkSupervisor {
public:
    using RestrictedNetworkSupervisor::RestrictedNetworkSupervisor;
    std::atomic<int> detected{0};
    std::atomic<int> cleared{0};
    void onRestrictedNetworkDetected(bool flag) override
    {
        ++detected;
        RestrictedNetworkSupervisor::onRestrictedNetworkDetected(flag);
    }
    void onRestrictedNetworkCleared(bool flag) override
    {
        ++cleared;
        RestrictedNetworkSupervisor::onRestrictedNetworkCleared(flag);
    }
};

struct HeardEvent {
    int32_t type = 0;
    int32_t flags = 0;
    QuorelDisconnectReason reason;
};

// Everything one main manager needs, fresh per case.
class Rig {
public:
    Rig()
    {
        LogCapture::instance().clear();
        for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy"}) {
            unsetenv(name);
        }
        dovra::time::systemTimeSource.set([this] { return nowMs.load(); });
        dovra::setAssertionHooks({}, [this](std::string_view, int32_t, std::string_view, std::string_view expression,
                                            std::string_view message) {
            std::lock_guard lock(mutex);
            assertionList.push_back(std::string(expression) + "|" + std::string(message));
        });
        core->setTimerManager(timers);
        core->setFeatureSettingsManager(settings);
        microServices->setServiceUrl(1, kEventsUrl);
        network::makeInProcessQuorelConnection.set(
            [this](const std::string&, const std::shared_ptr<network::IQuorelNetworkConnectionCallback>& callbacks) {
                auto made = std::make_shared<ScriptedConnection>(callbacks);
                made->answerDisconnect = answerDisconnects.load();
                std::lock_guard lock(mutex);
                connectionList.push_back(made);
                return made;
            });
        network::makeRestrictedNetworkSupervisor.set([this](dovra::handle<ICoreFramework> handle) {
            supervisor = std::make_shared<CountingSupervisor>(std::move(handle));
            return supervisor;
        });
        proxyManager = std::make_shared<network::ProxyManager>(
            coreHandle(), nullptr, std::make_shared<network::TaskManager>("ProxyManager", scheduler));
        manager = std::make_shared<MainQuorelConnectionManager>(
            "MainConnection", coreHandle(), quorelNetwork, auth, proxyManager, microServices,
            [this](const dovra::guid&, const QuorelConnectionEvent& event, const NetworkEventArgs& flags) {
                std::lock_guard lock(mutex);
                heard.push_back({event.type, static_cast<int32_t>(flags), event.reason});
            },
            [](const dovra::guid&, const std::shared_ptr<network::QuorelEvent>&) {}, u"",
            std::vector<int32_t>{2, 5, 10, 20, 60, 120, 240}, scheduler);
    }
    ~Rig()
    {
        scheduler->drain();
        manager.reset();
        proxyManager.reset();
        // Every task holds its scheduler: once the rig holds the last reference nothing is left
        // queued (cancelled tasks pass through the task library's own pool on their way back).
        EXPECT_TRUE(scheduler->drainUntil([this] { return scheduler.use_count() == 1; }))
            << "tasks of the manager were still held after it was released";
        scheduler->drain();
        network::makeInProcessQuorelConnection.reset();
        network::makeRestrictedNetworkSupervisor.reset();
        dovra::setAssertionHooks({}, {});
        dovra::time::systemTimeSource.reset();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    dovra::handle<ICoreFramework> coreHandle()
    {
        return dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core));
    }

    int drain() { return scheduler->drain(); }
    std::shared_ptr<ScriptedConnection> last()
    {
        std::lock_guard lock(mutex);
        return connectionList.empty() ? nullptr : connectionList.back();
    }
    size_t connections()
    {
        std::lock_guard lock(mutex);
        return connectionList.size();
    }
    std::vector<HeardEvent> events()
    {
        std::lock_guard lock(mutex);
        return heard;
    }
    std::vector<int32_t> types()
    {
        std::vector<int32_t> out;
        for (const auto& event : events()) {
            out.push_back(event.type);
        }
        return out;
    }
    std::vector<std::string> assertions()
    {
        std::lock_guard lock(mutex);
        return assertionList;
    }
    std::vector<testing_support::FakeTimerManager::Timer> timersNamed(const std::string& name)
    {
        std::vector<testing_support::FakeTimerManager::Timer> found;
        for (const auto& timer : timers->timers()) {
            if (timer.function == name) {
                found.push_back(timer);
            }
        }
        return found;
    }
    int32_t state() { return manager->state(); }

    void obtain()
    {
        manager->obtainQuorelConnection("test", false, false);
        drain();
    }
    void up(const network::QuorelConnected& details = {})
    {
        last()->fromOwnThread([&](auto& callbacks) { callbacks.onQuorelConnected(details); });
        drain();
    }
    // Obtains and brings the connection up.
    std::shared_ptr<ScriptedConnection> connectUp(const network::QuorelConnected& details = {})
    {
        obtain();
        if (!last()) {
            ADD_FAILURE() << "no connection was made";
            return nullptr;
        }
        up(details);
        return last();
    }
    void lose(const QuorelDisconnectReason& reason = {})
    {
        last()->fromOwnThread([&](auto& callbacks) { callbacks.onQuorelConnectionLost(reason); });
        drain();
    }
    void fail(int32_t status, bool pinning = false)
    {
        QuorelResponse response;
        response.httpStatusCode = status;
        response.certPinningFailed = pinning;
        last()->fromOwnThread([&](auto& callbacks) { callbacks.onFailedToCreateConnection(response); });
        drain();
    }
    // Fires the earliest pending timer of that name (and what falls due before it).
    void fire(const std::string& name)
    {
        const auto pending = timersNamed(name);
        if (pending.empty()) {
            ADD_FAILURE() << "no " << name;
            return;
        }
        timers->advance(std::chrono::milliseconds(pending.front().dueMs - timers->nowMs()));
        drain();
    }

    std::atomic<int64_t> nowMs{1700000000000};
    testing_support::ScriptedRandom random;
    std::shared_ptr<testing_support::ManualScheduler> scheduler = std::make_shared<testing_support::ManualScheduler>();
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<testing_support::FakeTimerManager> timers = std::make_shared<testing_support::FakeTimerManager>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<testing_support::FakeAuthenticationManager> auth =
        std::make_shared<testing_support::FakeAuthenticationManager>();
    std::shared_ptr<testing_support::FakeMicroServices> microServices =
        std::make_shared<testing_support::FakeMicroServices>();
    std::shared_ptr<ScriptedQuorelNetwork> quorelNetwork = std::make_shared<ScriptedQuorelNetwork>();
    std::shared_ptr<network::ProxyManager> proxyManager;
    std::shared_ptr<CountingSupervisor> supervisor;
    std::atomic<bool> answerDisconnects{false};
    std::shared_ptr<MainQuorelConnectionManager> manager;

    std::mutex mutex;
    std::vector<HeardEvent> heard;                                 // guarded by mutex
    std::vector<std::shared_ptr<ScriptedConnection>> connectionList; // guarded by mutex
    std::vector<std::string> assertionList;                        // guarded by mutex
};

} // namespace main_manager_testing

// The callback proxy between a connection and its manager: what it forwards, when it stops, and
// that a forwarding keeps the manager alive for its call while the manager is disconnected and
// released on another thread (race detector tree).

#include "Services/Network/Quorel/QuorelNetworkConnectionCallbackProxy.h"

#include "testing/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using network::QuorelConnected;
using network::QuorelDisconnectReason;
using network::QuorelMessage;
using network::QuorelNetworkConnectionCallbackProxy;
using network::QuorelResponse;
using testing_support::Gate;

// The names of the calls a target received, kept apart from the target so that a test can read
// them once the target is gone.
class CallLog {
public:
    void add(const std::string& call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(call);
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mCalls; // guarded by mMutex
};

// A manager's callback side that keeps what it was handed. `gate`, when set, holds every call
// until the test opens it; `destroyed` is set by the destructor; `log`, when given, is where the
// names of the calls go.
class RecordingTarget : public network::IQuorelNetworkConnectionCallback {
public:
    explicit RecordingTarget(std::shared_ptr<std::atomic<bool>> destroyed = nullptr, Gate* gate = nullptr,
                             std::shared_ptr<CallLog> log = nullptr)
        : mDestroyed(std::move(destroyed)), mGate(gate), mLog(log ? std::move(log) : std::make_shared<CallLog>())
    {
    }
    ~RecordingTarget() override
    {
        if (mDestroyed) {
            *mDestroyed = true;
        }
    }

    void onQuorelConnectionLost(const QuorelDisconnectReason& reason) override
    {
        enter();
        std::lock_guard lock(mMutex);
        lost = reason;
        mLog->add("lost");
    }
    void onQuorelConnected(const QuorelConnected& details) override
    {
        enter();
        std::lock_guard lock(mMutex);
        connected = details;
        mLog->add("connected");
    }
    void onFailedToCreateConnection(const QuorelResponse& response) override
    {
        enter();
        std::lock_guard lock(mMutex);
        failed = response;
        mLog->add("failed");
    }
    void onQuorelEventArrived(const std::shared_ptr<QuorelMessage>& message) override
    {
        enter();
        std::lock_guard lock(mMutex);
        arrived = message;
        mLog->add("event");
    }
    void onServerTime(const std::string& serverTime) override
    {
        enter();
        std::lock_guard lock(mMutex);
        time = serverTime;
        mLog->add("time");
    }

    std::vector<std::string> callList() { return mLog->calls(); }

    std::optional<QuorelDisconnectReason> lost;
    std::optional<QuorelConnected> connected;
    std::optional<QuorelResponse> failed;
    std::shared_ptr<QuorelMessage> arrived;
    std::optional<std::string> time;

private:
    void enter()
    {
        if (mGate) {
            mGate->wait();
        }
    }

    const std::shared_ptr<std::atomic<bool>> mDestroyed;
    Gate* const mGate;
    const std::shared_ptr<CallLog> mLog;
    std::mutex mMutex; // guards the kept arguments above
};

std::shared_ptr<QuorelNetworkConnectionCallbackProxy> proxyFor(const std::shared_ptr<RecordingTarget>& target)
{
    return std::make_shared<QuorelNetworkConnectionCallbackProxy>(
        std::weak_ptr<network::IQuorelNetworkConnectionCallback>(target));
}

// Calls each of the five operations once.
void callAll(network::IQuorelNetworkConnectionCallback& callbacks)
{
    callbacks.onQuorelConnectionLost(QuorelDisconnectReason{});
    callbacks.onQuorelConnected(QuorelConnected{});
    callbacks.onFailedToCreateConnection(QuorelResponse{});
    callbacks.onQuorelEventArrived(std::make_shared<QuorelMessage>());
    callbacks.onServerTime("Mon, 14 Dec 2026 23:00:00 GMT");
}

TEST(QuorelCallbackProxy, ForwardsEveryOperationUnchangedOnTheCallingThread)
{
    const auto target = std::make_shared<RecordingTarget>();
    const auto proxy = proxyFor(target);

    QuorelDisconnectReason reason;
    reason.quorelUrl = u"wss://events.example/v1";
    reason.avoidReconnect = true;
    reason.maintenanceShutdown = true;
    reason.authError = true;
    reason.kelvoError = true;
    reason.serviceGone = true;
    reason.serverError = true;
    reason.closeStatus = 4410;
    reason.connectStartTime = 1765753200000;
    QuorelConnected details;
    details.quorelUrl = u"wss://events.example/v2";
    details.date = u"Mon, 14 Dec 2026 23:00:00 GMT";
    details.certificateError = 7;
    details.mitmCertificate = true;
    details.restrictedNetwork = true;
    QuorelResponse response;
    response.errorCode = -3;
    response.value = u"Catch all exception!";
    response.certificateDetails = u"chain";
    response.quorelUrl = u"wss://events.example/v3";
    response.proxyUrl = u"http://proxy.example:3128";
    response.certPinningFailed = true;
    response.httpStatusCode = 403;
    response.connectStartTime = 42;
    response.certificateError = 9;
    response.mitmCertificate = true;
    const auto message = std::make_shared<QuorelMessage>(QuorelMessage{"{\"type\":\"event\"}", 77});

    proxy->onQuorelConnectionLost(reason);
    proxy->onQuorelConnected(details);
    proxy->onFailedToCreateConnection(response);
    proxy->onQuorelEventArrived(message);
    proxy->onServerTime("1765753200000");

    EXPECT_EQ(target->callList(), (std::vector<std::string>{"lost", "connected", "failed", "event", "time"}));
    ASSERT_TRUE(target->lost && target->connected && target->failed && target->time);
    const QuorelDisconnectReason& lost = *target->lost;
    EXPECT_EQ(lost.quorelUrl, reason.quorelUrl);
    EXPECT_TRUE(lost.avoidReconnect && lost.maintenanceShutdown && lost.authError && lost.kelvoError &&
                lost.serviceGone && lost.serverError);
    EXPECT_EQ(lost.closeStatus, 4410);
    EXPECT_EQ(lost.connectStartTime, 1765753200000);
    const QuorelConnected& up = *target->connected;
    EXPECT_EQ(up.quorelUrl, details.quorelUrl);
    EXPECT_EQ(up.date, details.date);
    EXPECT_EQ(up.certificateError, 7);
    EXPECT_TRUE(up.mitmCertificate && up.restrictedNetwork);
    const QuorelResponse& failure = *target->failed;
    EXPECT_EQ(failure.errorCode, -3);
    EXPECT_EQ(failure.value, response.value);
    EXPECT_EQ(failure.certificateDetails, response.certificateDetails);
    EXPECT_EQ(failure.quorelUrl, response.quorelUrl);
    EXPECT_EQ(failure.proxyUrl, response.proxyUrl);
    EXPECT_TRUE(failure.certPinningFailed && failure.mitmCertificate);
    EXPECT_EQ(failure.httpStatusCode, 403);
    EXPECT_EQ(failure.connectStartTime, 42);
    EXPECT_EQ(failure.certificateError, 9);
    EXPECT_EQ(target->arrived, message);
    EXPECT_EQ(*target->time, "1765753200000");
}

TEST(QuorelCallbackProxy, DropsEverythingAfterDisconnect)
{
    const auto target = std::make_shared<RecordingTarget>();
    const auto proxy = proxyFor(target);
    proxy->onServerTime("before");
    proxy->disconnect();
    callAll(*proxy);
    proxy->disconnect();
    callAll(*proxy);
    EXPECT_EQ(target->callList(), (std::vector<std::string>{"time"}));
}

// The proxy holds its target weakly: releasing the target ends it, and what the proxy is handed
// afterwards reaches nobody.
TEST(QuorelCallbackProxy, DropsEverythingOnceTheTargetIsGone)
{
    const auto destroyed = std::make_shared<std::atomic<bool>>(false);
    const auto log = std::make_shared<CallLog>();
    auto target = std::make_shared<RecordingTarget>(destroyed, nullptr, log);
    const auto proxy = proxyFor(target);
    proxy->onServerTime("while alive");
    target.reset();
    EXPECT_TRUE(*destroyed) << "the proxy kept its target alive";
    callAll(*proxy);
    proxy->disconnect();
    callAll(*proxy);
    EXPECT_EQ(log->calls(), (std::vector<std::string>{"time"}));
}

// A target's callback may disconnect its own proxy (a manager that drops the connection it hears
// from): the call in progress finishes, nothing follows.
TEST(QuorelCallbackProxy, TargetMayDisconnectItsProxyFromInsideACall)
{
    class Dropping : public RecordingTarget {
    public:
        std::shared_ptr<QuorelNetworkConnectionCallbackProxy> proxy;
        void onQuorelConnectionLost(const QuorelDisconnectReason& reason) override
        {
            RecordingTarget::onQuorelConnectionLost(reason);
            proxy->disconnect();
        }
    };
    const auto target = std::make_shared<Dropping>();
    target->proxy = std::make_shared<QuorelNetworkConnectionCallbackProxy>(
        std::weak_ptr<network::IQuorelNetworkConnectionCallback>(target));
    const auto proxy = target->proxy;
    callAll(*proxy);
    EXPECT_EQ(target->callList(), (std::vector<std::string>{"lost"}));
    target->proxy.reset();
}

// The manager disconnects and releases the target while a forwarding on the connection's thread
// is inside the target: the forwarding's own reference keeps the target alive until the call
// returns, and the target goes with that reference.
TEST(QuorelCallbackProxy, ForwardingInProgressKeepsTheTargetAliveThroughDisconnectAndRelease)
{
    Gate gate;
    const auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto target = std::make_shared<RecordingTarget>(destroyed, &gate);
    const auto proxy = proxyFor(target);

    std::thread connection([&] { proxy->onQuorelEventArrived(std::make_shared<QuorelMessage>()); });
    ASSERT_TRUE(gate.waitUntilHeld());
    proxy->disconnect();
    const std::weak_ptr<RecordingTarget> watched = target;
    target.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_FALSE(*destroyed);

    gate.open();
    connection.join();
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(*destroyed);

    proxy->onServerTime("after");
}

// Connection threads forward without pause while the manager disconnects the proxy and releases
// the target; run in the race detector tree, where an unguarded reference shows as a race and a
// target used after its end as a fault.
TEST(QuorelCallbackProxy, ForwardingRacesDisconnectAndRelease)
{
    for (int round = 0; round < 50; ++round) {
        auto target = std::make_shared<RecordingTarget>();
        const auto proxy = proxyFor(target);
        std::atomic<bool> stop{false};
        std::atomic<int> started{0};
        std::vector<std::thread> connections;
        for (int index = 0; index < 3; ++index) {
            connections.emplace_back([&] {
                ++started;
                while (!stop) {
                    callAll(*proxy);
                }
            });
        }
        while (started < 3) {
            std::this_thread::yield();
        }
        if (round % 2 == 0) {
            proxy->disconnect();
            target.reset();
        } else {
            target.reset();
            proxy->disconnect();
        }
        stop = true;
        for (auto& thread : connections) {
            thread.join();
        }
        callAll(*proxy);
    }
}

} // namespace

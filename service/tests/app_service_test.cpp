// The running service over a recording dispatcher and a recording core: the status reports it
// makes, when it takes a stop, and that the core is shut down before STOPPED goes out.

#include "AppService.h"

#include "testing/FakeCoreFramework.h"
#include "testing/LogCapture.h"
#include "Utilities/TaskRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using platform::ServiceState;
using platform::ServiceStatus;
using testing_support::LogCapture;

namespace {

const char* stateName(ServiceState state)
{
    switch (state) {
    case ServiceState::Stopped:
        return "STOPPED";
    case ServiceState::StartPending:
        return "START_PENDING";
    case ServiceState::StopPending:
        return "STOP_PENDING";
    case ServiceState::Running:
        return "RUNNING";
    }
    return "?";
}

// Everything the service did, in order, from whichever thread did it.
class Events {
public:
    void add(const std::string& event)
    {
        std::lock_guard lock(mMutex);
        mEvents.push_back(event);
        mChanged.notify_all();
    }
    void waitFor(const std::string& event)
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return std::find(mEvents.begin(), mEvents.end(), event) != mEvents.end(); });
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mMutex);
        return mEvents;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
};

// A step that passes at once unless the test closed it, and then waits until the test opens it.
class Gate {
public:
    void close()
    {
        std::lock_guard lock(mMutex);
        mOpen = false;
    }
    void open()
    {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = true; // guarded by mMutex
};

class RecordingHost : public platform::ServiceHost {
public:
    explicit RecordingHost(Events& events) : mEvents(events) {}

    int dispatcherError = 0;
    bool reportsSucceed = true;
    bool registrationSucceeds = true;

    int runDispatcher(ServiceMain serviceMain) override
    {
        if (dispatcherError != 0) {
            return dispatcherError;
        }
        serviceMain();
        return 0;
    }
    bool registerControlHandler(ControlHandler) override { return registrationSucceeds; }
    bool reportStatus(const ServiceStatus& status) override
    {
        EXPECT_EQ(status.serviceType, 0x10u);
        EXPECT_EQ(status.serviceSpecificExitCode, 0u);
        EXPECT_EQ(status.waitHint, 0u);
        mEvents.add(std::string("report ") + stateName(status.currentState) + "/" + std::to_string(status.checkPoint) +
                    " accepts " + std::to_string(status.controlsAccepted) + " exit " +
                    std::to_string(status.win32ExitCode));
        return reportsSucceed;
    }

private:
    Events& mEvents;
};

class RecordingCore : public testing_support::FakeCoreFramework {
public:
    RecordingCore(Events& events, Gate& startGate, Gate& shutdownGate)
        : mEvents(events), mStartGate(startGate), mShutdownGate(shutdownGate)
    {
    }
    bool start(const std::string& folder) override
    {
        mEvents.add("core start " + folder);
        mStartGate.pass();
        return false; // a core that did not start keeps the service running all the same
    }
    void setFeatureSettingLocal(const std::string& name, const std::string& value, bool persist,
                                CompletionCallback callback) override
    {
        mEvents.add("setting " + name + "=" + value + (persist ? " persist" : ""));
        FakeCoreFramework::setFeatureSettingLocal(name, value, persist, std::move(callback));
    }
    dovra::handle<IAccessoriesManager> getAccessoriesManager() override
    {
        mEvents.add("accessories manager");
        return FakeCoreFramework::getAccessoriesManager();
    }
    void shutdown(int32_t code, ShutdownCallback callback, int64_t timeoutMs) override
    {
        mEvents.add("core shutdown " + std::to_string(code) + " " + std::to_string(timeoutMs) +
                    (callback ? " with callback" : ""));
        mShutdownGate.pass();
    }

private:
    Events& mEvents;
    Gate& mStartGate;
    Gate& mShutdownGate;
};

const std::string kStartPending = "report START_PENDING/0 accepts 0 exit 0";
const std::string kRunning = "report RUNNING/0 accepts 1 exit 0";
const std::string kStopPending = "report STOP_PENDING/4 accepts 0 exit 0";
const std::string kStopped = "report STOPPED/3 accepts 0 exit 0";
const std::string kCoreStart = "core start /data";
const std::string kSetting = "setting toggleRunAsService=true persist";
const std::string kAccessories = "accessories manager";
const std::string kShutdown = "core shutdown 0 500";

const std::vector<std::string> kWholeLife{kStartPending, kRunning,     kCoreStart, kSetting,
                                          kAccessories,  kStopPending, kShutdown,  kStopped};

class AppServiceTest : public ::testing::Test {
protected:
    // The service main on a thread of its own, stopped once it has made the accessories manager;
    // returns when that thread has ended.
    void runUntilStoppedOnceReady()
    {
        std::thread serviceThread([&] { appService->ServiceMain(); });
        events.waitFor(kAccessories);
        appService->serviceCtrlHandler(platform::kServiceControlStop);
        serviceThread.join();
    }

    AppServiceTest()
    {
        LogCapture::instance().clear();
        host = std::make_shared<RecordingHost>(events);
        appService = std::make_unique<service::AppService>(
            host, [this] { return std::make_shared<RecordingCore>(events, startGate, shutdownGate); }, "/data");
    }

    std::vector<std::string> messages()
    {
        std::vector<std::string> texts;
        for (const auto& line : LogCapture::instance().lines()) {
            texts.push_back(line.message);
        }
        return texts;
    }

    Events events;
    Gate startGate;
    Gate shutdownGate;
    std::shared_ptr<RecordingHost> host;
    std::unique_ptr<service::AppService> appService;
};

TEST_F(AppServiceTest, ReportsEachStateAndShutsTheCoreDownBeforeStopped)
{
    runUntilStoppedOnceReady();

    EXPECT_EQ(events.all(), kWholeLife);
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Enter", "RegisterServiceCtrlHandler successfully.",
                              "[Service Status] SERVICE_START_PENDING.", "[Service Status] SERVICE_RUNNING.",
                              "Receive SERVICE_CONTROL_STOP Event.", "[Service Status] SERVICE_STOP_PENDING.",
                              "[Service Status] SERVICE_STOPPED."}));
    EXPECT_EQ(appService->status().currentState, ServiceState::Stopped);
}

// Background work (a token renewal storing what it fetched) holds the core as the service lets it
// go, and drops the last reference on its own thread: the core ends there, and the service reports
// STOPPED, and lets the process end, only after that.
class CoreEndedByBackgroundWork : public RecordingCore {
public:
    using RecordingCore::RecordingCore;
    ~CoreEndedByBackgroundWork() override { mGone("core gone"); }
    void setGone(std::function<void(const std::string&)> gone) { mGone = std::move(gone); }

private:
    std::function<void(const std::string&)> mGone = [](const std::string&) {};
};

TEST_F(AppServiceTest, ReportsStoppedOnlyOnceTheCoreHasEndedWhereverItsLastReferenceWent)
{
    std::shared_ptr<CoreEndedByBackgroundWork> handed;
    appService = std::make_unique<service::AppService>(
        host,
        [&] {
            auto core = std::make_shared<CoreEndedByBackgroundWork>(events, startGate, shutdownGate);
            core->setGone([this](const std::string& event) { events.add(event); });
            // Handed over, not captured: the pool's copies of the work hold no reference.
            handed = core;
            dovra::task::create(
                [&handed] {
                    auto held = std::move(handed);
                    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                    while (held.use_count() > 1 && std::chrono::steady_clock::now() < giveUp) {
                        std::this_thread::yield();
                    }
                    // The core's end takes its time there, as closing its stores does.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                },
                DOVRA_SOURCE_LOCATION);
            return core;
        },
        "/data");

    runUntilStoppedOnceReady();

    auto expected = kWholeLife;
    expected.insert(expected.end() - 1, "core gone");
    EXPECT_EQ(events.all(), expected);
}

TEST_F(AppServiceTest, IgnoresAStopWhileNotRunningAndEveryOtherControl)
{
    // Before the service main ran, nothing is running.
    appService->serviceCtrlHandler(platform::kServiceControlStop);
    appService->serviceCtrlHandler(5);
    EXPECT_TRUE(events.all().empty());
    EXPECT_EQ(messages(), (std::vector<std::string>{"Receive SERVICE_CONTROL_STOP Event.",
                                                    "Service not running, Ignore SERVICE_CONTROL_STOP Event."}));

    // While the first stop is pending (the core's shutdown is held), a second one changes nothing.
    shutdownGate.close();
    std::thread serviceThread([&] { appService->ServiceMain(); });
    events.waitFor(kAccessories);
    appService->serviceCtrlHandler(4); // an interrogation: not a stop
    appService->serviceCtrlHandler(platform::kServiceControlStop);
    events.waitFor(kShutdown);
    LogCapture::instance().clear();
    appService->serviceCtrlHandler(platform::kServiceControlStop);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Receive SERVICE_CONTROL_STOP Event.",
                                                    "Service not running, Ignore SERVICE_CONTROL_STOP Event."}));
    shutdownGate.open();
    serviceThread.join();

    EXPECT_EQ(events.all(), kWholeLife);
}

TEST_F(AppServiceTest, HonoursAStopThatComesWhileTheCoreIsMade)
{
    startGate.close();
    std::thread serviceThread([&] { appService->ServiceMain(); });
    events.waitFor(kCoreStart);
    appService->serviceCtrlHandler(platform::kServiceControlStop);
    startGate.open();
    serviceThread.join();

    // The accessories manager is still made; the service then stops without another control.
    EXPECT_EQ(events.all(), (std::vector<std::string>{kStartPending, kRunning, kCoreStart, kStopPending, kSetting,
                                                      kAccessories, kShutdown, kStopped}));
}

TEST_F(AppServiceTest, GoesOnWhenReportsFailAndTheRecordStillDecides)
{
    host->reportsSucceed = false;
    runUntilStoppedOnceReady();

    EXPECT_EQ(events.all(), kWholeLife);
    const auto lines = messages();
    for (const char* name : {"SERVICE_START_PENDING", "SERVICE_RUNNING", "SERVICE_STOP_PENDING", "SERVICE_STOPPED"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("Fail to set serivce stuats to ") + name + "."),
                  lines.end())
            << name;
    }
}

TEST_F(AppServiceTest, WithoutItsHandlerTheServiceReportsNothingAndMakesNoCore)
{
    host->registrationSucceeds = false;
    appService->setRegistrationFailureDelay(std::chrono::milliseconds(0));
    appService->ServiceMain();
    EXPECT_TRUE(events.all().empty());
    EXPECT_EQ(messages(), (std::vector<std::string>{"Enter", "Fail to RegisterServiceCtrlHandler."}));
}

TEST_F(AppServiceTest, EntryAnswersByTheDispatcher)
{
    host->dispatcherError = platform::kErrorNotStartedAsService;
    EXPECT_EQ(appService->ServiceEntry(), -1);
    EXPECT_EQ(messages(), std::vector<std::string>{"Failed to StartServiceCtrlDispatcher: 1063"});
    EXPECT_TRUE(events.all().empty());

    LogCapture::instance().clear();
    host->dispatcherError = 0;
    // The recording dispatcher runs the service main on the calling thread; a stop from another
    // thread ends it.
    std::thread stopper([&] {
        events.waitFor(kAccessories);
        appService->serviceCtrlHandler(platform::kServiceControlStop);
    });
    EXPECT_EQ(appService->ServiceEntry(), 0);
    stopper.join();
    EXPECT_EQ(messages().back(), "StartServiceCtrlDispatcher successfully.");
}

} // namespace

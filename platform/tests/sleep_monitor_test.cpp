// The machine's sleep and resume from logind's PrepareForSleep, against a D-Bus daemon of the
// test's own standing in for the system bus, where a peer of the test speaks as logind.

#include "platform/sleep_monitor.h"

#include "testing/Eventually.h"
#include "testing/Gate.h"
#include "testing/PrivateSystemBus.h"
#include "testing/Recorded.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <vector>

namespace {

using platform::SleepMonitor;
using testing_support::eventually;
using testing_support::PrivateSystemBus;

using Events = testing_support::Recorded<int>;

TEST(SleepMonitor, ReportsSleepAndResumeFromLogindOnly)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.running());
    auto logind = bus.logind();
    ASSERT_TRUE(logind);
    PrivateSystemBus::Peer impostor(bus.address());
    ASSERT_TRUE(impostor.connected());

    Events events;
    auto monitor = platform::createSleepMonitor();
    ASSERT_EQ(monitor->start([&](int event) { events(event); }), 0);

    // Any client of the system bus may send a signal by that name; only logind's counts. The
    // impostor's goes first, and the bus has passed it on before logind speaks.
    ASSERT_TRUE(impostor.emitPrepareForSleep(true));
    ASSERT_TRUE(logind->emitPrepareForSleep(true));
    ASSERT_TRUE(events.waitFor(1));
    ASSERT_TRUE(logind->emitPrepareForSleep(false));
    ASSERT_TRUE(events.waitFor(2));
    monitor->stop();

    EXPECT_EQ(events.all(), (std::vector<int>{SleepMonitor::kAboutToSleep, SleepMonitor::kResumed}));
}

TEST(SleepMonitor, WithoutASystemBusOrWithoutLogindItSaysWhyAndRunsNothing)
{
    {
        testing_support::ScopedEnvironment environment;
        environment.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/perivox-test/bus");
        auto monitor = platform::createSleepMonitor();
        EXPECT_GT(monitor->start([](int) { ADD_FAILURE() << "no bus, no events"; }), 0);
        monitor->stop();
    }
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.running());
    auto monitor = platform::createSleepMonitor();
    EXPECT_EQ(monitor->start([](int) { ADD_FAILURE() << "no logind, no events"; }), ENOENT);
    monitor->stop();
}

TEST(SleepMonitor, StopWaitsForTheRunningHandlerAndNoHandlerRunsAfterIt)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.running());
    auto logind = bus.logind();
    ASSERT_TRUE(logind);

    testing_support::HeldHandler handler;
    auto monitor = platform::createSleepMonitor();
    ASSERT_EQ(monitor->start([&](int) { handler(); }), 0);
    ASSERT_TRUE(logind->emitPrepareForSleep(true));
    ASSERT_TRUE(handler.waitUntilHeld());

    handler.stopWhileHeld([&] { monitor->stop(); });
    // Stop returned only after the handler it found running had returned.
    EXPECT_TRUE(handler.returned());
    EXPECT_EQ(handler.calls(), 1);
}

} // namespace

// The machine's network changes and sleep as the core wires them: its own network hub with the
// hub's default components (authentication manager, main event-channel connection manager). Sleep
// and resume come from a peer speaking as logind on a D-Bus daemon of the test's own; network
// changes from a socketpair standing in for the kernel's route socket, since the host's network
// cannot be changed in a test.

#include "CoreTestSupport.h"

#include "Services/CoreFramework/MachineEvents.h"
#include "Services/Network/NetworkManager.h"

#include "testing/Eventually.h"
#include "testing/LogCapture.h"
#include "testing/PrivateSystemBus.h"
#include "testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::PrivateSystemBus;

bool logged(const std::string& part)
{
    return eventually([&] { return LogCapture::instance().contains(part); });
}

// The core of the program, with its own hub, initialised as a sign-in would.
std::shared_ptr<network::NetworkManager> startHub(TestCore& core)
{
    core.realNetwork = true;
    EXPECT_TRUE(core.start("/data/folder"));
    auto hub = std::dynamic_pointer_cast<network::NetworkManager>(core.getNetworkManager().lock());
    EXPECT_TRUE(hub);
    if (hub) {
        EXPECT_TRUE(hub->initComponent());
    }
    return hub;
}

TEST(MachineEvents, SleepAndResumeReachTheTokenRefreshAndTheEventChannel)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.running());
    auto logind = bus.logind();
    ASSERT_TRUE(logind);
    auto core = std::make_shared<TestCore>();
    const auto hub = startHub(*core);
    ASSERT_TRUE(hub);
    LogCapture::instance().clear();

    ASSERT_TRUE(logind->emitPrepareForSleep(true));
    // The authentication manager drops its pending work before the machine sleeps.
    EXPECT_TRUE(logged("AboutToSleep: cancelling async jobs"));

    ASSERT_TRUE(logind->emitPrepareForSleep(false));
    EXPECT_TRUE(logged("Resumed from sleep, initiating quorel reconnect."));
    EXPECT_TRUE(logged("Need to renew access token after system resume..."));
    core->shutdown(0, {}, 500);
}

TEST(MachineEvents, WithoutASystemBusTheCoreStartsAndSaysSoOnce)
{
    testing_support::ScopedEnvironment environment;
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/perivox-test/bus");
    LogCapture::instance().clear();
    auto core = std::make_shared<TestCore>();
    const auto hub = startHub(*core);
    ASSERT_TRUE(hub);
    EXPECT_EQ(LogCapture::instance().count("Sleep and resume are not watched: ", "Info"), 1u);
}

// A core whose network source reads a socketpair instead of the kernel's route socket.
class CoreOnFakeRouteSocket : public TestCore {
public:
    CoreOnFakeRouteSocket()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
        mMonitorEnd = fds[0];
        kernelEnd = fds[1];
    }
    ~CoreOnFakeRouteSocket() override { ::close(kernelEnd); }

    // One netlink message in a datagram of its own.
    template <typename Body>
    void send(uint16_t type, const Body& body, const std::vector<std::pair<uint16_t, uint32_t>>& attributes = {})
    {
        std::vector<uint8_t> bytes(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(Body)));
        std::memcpy(bytes.data() + NLMSG_HDRLEN, &body, sizeof(Body));
        for (const auto& [kind, value] : attributes) {
            rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(sizeof(value))), kind};
            const size_t at = bytes.size();
            bytes.resize(at + RTA_SPACE(sizeof(value)));
            std::memcpy(bytes.data() + at, &attribute, sizeof(attribute));
            std::memcpy(bytes.data() + at + RTA_LENGTH(0), &value, sizeof(value));
        }
        nlmsghdr header{};
        header.nlmsg_len = static_cast<uint32_t>(bytes.size());
        header.nlmsg_type = type;
        std::memcpy(bytes.data(), &header, sizeof(header));
        ASSERT_EQ(::send(kernelEnd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    void sendDone()
    {
        send(NLMSG_DONE, int32_t{0});
    }
    void link(int index, unsigned flags)
    {
        ifinfomsg info{};
        info.ifi_index = index;
        info.ifi_flags = flags;
        send(RTM_NEWLINK, info);
    }
    void defaultRoute(int oif, bool added)
    {
        rtmsg info{};
        info.rtm_family = AF_INET;
        info.rtm_table = RT_TABLE_MAIN;
        info.rtm_type = RTN_UNICAST;
        send(added ? RTM_NEWROUTE : RTM_DELROUTE, info, {{RTA_OIF, static_cast<uint32_t>(oif)}});
    }

    int kernelEnd = -1;

protected:
    std::unique_ptr<MachineEvents> createMachineEvents() override
    {
        auto sources = MachineEvents::Sources::defaults();
        sources.network = [fd = mMonitorEnd] {
            return platform::createNetworkMonitor({std::chrono::milliseconds(0), fd});
        };
        return std::make_unique<MachineEvents>(getNetworkManager().lock(), sources);
    }

private:
    int mMonitorEnd = -1; // closed by the monitor
};

TEST(MachineEvents, NetworkChangesReachTheHubTheTokenRefreshAndTheEventChannel)
{
    testing_support::ScopedEnvironment environment;
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/perivox-test/bus");
    // A restored network makes the hub's connectivity checker probe well-known sites; here they
    // go to a proxy that refuses them, so nothing leaves the machine.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"}) {
        environment.set(name, "http://127.0.0.1:9");
    }
    environment.unset("no_proxy");
    environment.unset("NO_PROXY");
    auto core = std::make_shared<CoreOnFakeRouteSocket>();
    // The tables the monitor reads at its start: a wired link with its default route.
    core->link(2, IFF_UP | IFF_RUNNING);
    core->sendDone();
    core->sendDone();
    core->defaultRoute(2, true);
    core->sendDone();
    const auto hub = startHub(*core);
    ASSERT_TRUE(hub);
    LogCapture::instance().clear();

    // The cable is pulled.
    core->link(2, IFF_UP);
    ASSERT_TRUE(logged("Handle NetworkEvent: NetworkLost"));
    EXPECT_FALSE(hub->isNetworkAvailable());

    // It comes back.
    core->link(2, IFF_UP | IFF_RUNNING);
    ASSERT_TRUE(logged("Handle NetworkEvent: NetworkRestored"));
    EXPECT_TRUE(hub->isNetworkAvailable());
    // Signed out, the event channel waits for a sign-in; the token refresh has nothing to renew.
    EXPECT_TRUE(logged("Ignoring, as not yet authenticated. Event: NetworkRestored"));
    EXPECT_TRUE(logged("Skipping access token refresh. No refresh token."));

    // The checker's probe run ends (on the proxy's refusals) before anything else happens.
    ASSERT_TRUE(logged("Scheduling next check in"));

    // The route goes: a route change and then the loss, in that order.
    core->defaultRoute(2, false);
    ASSERT_TRUE(eventually([] { return LogCapture::instance().count("Handle NetworkEvent: NetworkLost") == 2; }));
    EXPECT_FALSE(hub->isNetworkAvailable());
    core->shutdown(0, {}, 500);
    std::vector<std::string> events;
    for (const auto& line : LogCapture::instance().lines()) {
        if (line.message.rfind("Network event happened: ", 0) == 0) {
            events.push_back(line.message.substr(24));
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"NetworkLost", "NetworkRestored", "NetworkRouteChanged", "NetworkLost"}));
}

} // namespace

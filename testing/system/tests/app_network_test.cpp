// The shipped desktop program, signed in against the loopback maker's cloud with its event channel
// open, through the machine's troubles: the cloud going away (every channel closed, new ones and the
// device-management service refused) and coming back, the machine's default route going and coming
// (on a network namespace of the test's own, heard by the program over rtnetlink), and the machine
// sleeping and resuming (logind's PrepareForSleep on a system bus of the test's own, where the test
// speaks as logind).
// The channel comes back by the program's own back-off, and the cloud's request log shows nothing
// lost and nothing sent twice. All of it is read from outside: the cloud's logs and the program's.

#include "CloudWindow.h"
#include "SystemRun.h"
#include "WindowRun.h"

#include "testing/ChildProcess.h"
#include "testing/PrivateSystemBus.h"
#include "testing/cloud/MakerCloud.h"
#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace {

using system_tests::requestsOf;
using system_tests::WindowRun;
using testing_cloud::Endpoint;
using testing_cloud::Fault;
using testing_cloud::MakerCloud;
using testing_support::PrivateSystemBus;
using testing_support::SimHidControl;

constexpr const char* kConnected = "Quorel has been successfully connected.";
constexpr auto kLong = std::chrono::minutes(3);

using system_tests::countLines;
using system_tests::linesWith;

size_t postsTo(const MakerCloud& cloud, Endpoint endpoint)
{
    const auto entries = cloud.logOf(endpoint);
    return static_cast<size_t>(
        std::count_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.method == "POST"; }));
}

// How many requests each part of the cloud that signing in and registering the device speak to has
// had: a channel that comes back asks none of them again while the tokens and the registration hold.
std::map<Endpoint, size_t> signInRequests(const MakerCloud& cloud)
{
    std::map<Endpoint, size_t> counts;
    for (const Endpoint endpoint : {Endpoint::Catalogue, Endpoint::ActivationCheck, Endpoint::Region,
                                    Endpoint::Authorize, Endpoint::Token, Endpoint::CodeExchange, Endpoint::Revoke,
                                    Endpoint::Registration}) {
        counts[endpoint] = cloud.logOf(endpoint).size();
    }
    return counts;
}

// A network of the test's own: the calling thread (and every thread and program it starts from
// then on) moves into a new network namespace with its loopback up and one virtual link that
// carries the default route, so the test can take the machine's network away and give it back as
// rtnetlink reports it, without touching the machine's. The thread goes back to its old namespace
// when the object goes. Needs CAP_SYS_ADMIN and CAP_NET_ADMIN (the system tests run as root).
class PrivateNetwork {
public:
    PrivateNetwork() : mOriginal(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        if (mOriginal < 0 || ::unshare(CLONE_NEWNET) != 0) {
            mFailure = std::string("no network namespace of the test's own: ") + std::strerror(errno);
            return;
        }
        mEntered = true;
        for (const auto& command : std::vector<std::vector<std::string>>{
                 {"link", "set", "lo", "up"},
                 {"link", "add", "perivox0", "type", "veth", "peer", "name", "perivox1"},
                 {"address", "add", "10.77.0.1/24", "dev", "perivox0"},
                 {"link", "set", "perivox0", "up"},
                 {"link", "set", "perivox1", "up"},
                 {"route", "add", "default", "via", "10.77.0.2", "dev", "perivox0"}}) {
            if (!ip(command)) {
                return;
            }
        }
    }
    ~PrivateNetwork()
    {
        if (mEntered) {
            ::setns(mOriginal, CLONE_NEWNET);
        }
        if (mOriginal >= 0) {
            ::close(mOriginal);
        }
    }
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // Empty when the network is there; otherwise what failed.
    const std::string& failure() const { return mFailure; }

    bool dropDefaultRoute() { return ip({"route", "del", "default"}); }
    bool restoreDefaultRoute() { return ip({"route", "add", "default", "via", "10.77.0.2", "dev", "perivox0"}); }

private:
    bool ip(const std::vector<std::string>& arguments)
    {
        testing_support::ChildProcess command("/usr/sbin/ip", {}, arguments);
        const std::string output = command.readRest();
        if (command.wait() != 0) {
            std::string line = "ip";
            for (const auto& argument : arguments) {
                line += " " + argument;
            }
            mFailure = line + ": " + output;
            return false;
        }
        return true;
    }

    const int mOriginal;
    bool mEntered = false;
    std::string mFailure;
};

// A signed-in program whose event channel is open, on a machine whose system bus is the test's
// and, with OwnNetwork, whose network is the test's as well.
template <bool OwnNetwork>
struct SignedInRig {
    void signIn()
    {
        if (network) {
            ASSERT_EQ(network->failure(), "");
        }
        ASSERT_TRUE(bus.running());
        ASSERT_TRUE(logind) << "the test could not own logind's name on its system bus";
        // The program's websocket dials port 443 alone.
        ASSERT_TRUE(cloud.eventChannelOnServicePort())
            << "the event channel needs port 443: run as root or with CAP_NET_BIND_SERVICE";
        ASSERT_EQ(run.failure(), "");
        system_tests::signInThroughTheWindow(run, cloud);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(system_tests::waitForLine(run.log(), {"Login completed successfully"}, kLong)) << requestsOf(cloud);
        ASSERT_TRUE(channelsOpened(1)) << testing_support::readWholeFile(run.log());
        // The machine's sleep is heard on this bus.
        EXPECT_EQ(linesWith(run.log(), "Sleep and resume are not watched"), 0U);
    }

    // The program has opened `count` channels since it started, and holds exactly one open now.
    bool channelsOpened(size_t count)
    {
        return system_tests::eventually(
            [&] {
                return cloud.eventChannel().connectionsOpened() == count && cloud.eventChannel().openConnections() == 1 &&
                       linesWith(run.log(), kConnected) == count;
            },
            kLong);
    }

    void expectCleanQuit()
    {
        const auto [status, output] = run.stopProgram();
        EXPECT_EQ(status, 0) << output;
        EXPECT_FALSE(system_tests::hasSanitizerReport(output)) << output;
    }

    // First: the cloud, the desktop and the program are all made on the test's own network.
    std::unique_ptr<PrivateNetwork> network = OwnNetwork ? std::make_unique<PrivateNetwork>() : nullptr;
    PrivateSystemBus bus;
    std::unique_ptr<PrivateSystemBus::Peer> logind = bus.logind();
    MakerCloud cloud;
    // The cloud's environment, and the system bus of the test's own.
    WindowRun run{true, [this](const std::filesystem::path& folder) {
                      auto environment = system_tests::pointedAt(cloud)(folder);
                      environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus.address());
                      return environment;
                  }};
};

class SignedInWithTheChannelOpen : public testing::Test, protected SignedInRig<false> {
protected:
    void SetUp() override { signIn(); }
};

// The variable that marks the process a test with a network of its own runs in.
constexpr const char* kOwnNetworkProcess = "PERIVOX_SYSTEM_TEST_OWN_NETWORK";

// Runs the current test again in a process of its own and checks it passed there; false when this
// is that process. The test moves that process into a network namespace of its own before it makes
// anything: the task library's shared threads, made by the first test of a process that needs
// them, stay in the namespace they were made in, so a test that moves a process already running
// them would leave its cloud's listener behind.
bool ranInAProcessOfItsOwn()
{
    if (std::getenv(kOwnNetworkProcess) != nullptr) {
        return false;
    }
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    environment.push_back(std::string(kOwnNetworkProcess) + "=1");
    testing_support::ChildProcess process(
        "/proc/self/exe", environment,
        {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    const std::string output = process.readRest();
    EXPECT_EQ(process.wait(), 0) << output;
    // A filter that found nothing would pass as well.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return true;
}

TEST_F(SignedInWithTheChannelOpen, CloudGoingAwayAndComingBackReconnectsByBackOffAndSendsWhatWaitedOnce)
{
    // An accessory whose inventory the cloud has taken before the trouble starts.
    SimHidControl hid(run.busSocket());
    ASSERT_TRUE(hid.connected());
    ASSERT_TRUE(hid.waitForMonitor());
    const std::string path = "/dev/hidraw-network-1";
    ASSERT_EQ(hid.plug("accessory", path, system_tests::headset("HS-NETWORK-1")), "ok");
    ASSERT_TRUE(system_tests::reportedConnected(run.log(), "HS-NETWORK-1"));
    ASSERT_TRUE(system_tests::waitForLine(run.log(), {"Succeed in posting headset inventory"}, kLong))
        << requestsOf(cloud);

    const auto log = run.log();
    auto asked = signInRequests(cloud);
    const size_t inventoryPosts = postsTo(cloud, Endpoint::DeviceManagement);
    const size_t upgrades = cloud.logOf(Endpoint::EventChannel).size();
    const size_t posted = linesWith(log, "Succeed in posting headset inventory");
    const size_t throttled = linesWith(log, "got 429 and will retry");
    // What the program logs from here on.
    const size_t logged = testing_support::fileSize(log);
    const auto since = [&] { return testing_support::readFileFrom(log, logged); };

    // The cloud goes away: every channel closed, new ones refused, device management unavailable.
    cloud.refuseEventChannel(503);
    cloud.fail(Endpoint::DeviceManagement, Fault::Unavailable);
    cloud.dropEventChannels();
    ASSERT_TRUE(system_tests::waitForLine(log, {"Quorel connection lost", "close status: 1001"}, kLong));
    // The program tries again after its first back-off delay and is refused.
    ASSERT_TRUE(system_tests::eventually(
        [&] { return cloud.logOf(Endpoint::EventChannel).size() > upgrades; }, kLong));

    // Meanwhile the accessory goes: the program's report of it waits for the cloud.
    ASSERT_EQ(hid.unplug(path), "ok");
    ASSERT_TRUE(system_tests::eventually([&] { return linesWith(log, "got 429 and will retry") > throttled; }, kLong))
        << requestsOf(cloud);

    // The cloud comes back.
    cloud.refuseEventChannel(0);
    cloud.fail(Endpoint::DeviceManagement, Fault::None);
    ASSERT_TRUE(channelsOpened(2)) << testing_support::readWholeFile(log);
    ASSERT_TRUE(system_tests::eventually(
        [&] { return linesWith(log, "Succeed in posting headset inventory") == posted + 1; }, kLong))
        << requestsOf(cloud);

    // The channel came back by the back-off: a delay after each loss, then one try from each
    // phase in turn (the first of them refused), the last one connected; every try reached the
    // cloud once.
    const std::string during = since();
    const size_t tries = countLines(during, "Attempting to reconnect. Phase: ");
    EXPECT_GE(tries, 2U) << during;
    for (size_t phase = 1; phase <= tries; ++phase) {
        EXPECT_EQ(countLines(during, "Attempting to reconnect. Phase: " + std::to_string(phase)), 1U) << phase;
    }
    EXPECT_EQ(countLines(during, "About to sleep now this much before reconnecting: "), tries);
    EXPECT_EQ(cloud.logOf(Endpoint::EventChannel).size(), upgrades + tries);

    // Nothing of the sign-in was asked again: a registration only where a late phase of the
    // back-off asks for one (none while the outage is as short as here).
    asked[Endpoint::Registration] += countLines(during, "Re-registration required");
    EXPECT_EQ(signInRequests(cloud), asked) << requestsOf(cloud);
    // The report made while the cloud was away reached it once: every post while away was refused
    // and retried, and the one after the return was taken.
    const size_t refused = linesWith(log, "got 429 and will retry") - throttled;
    EXPECT_EQ(postsTo(cloud, Endpoint::DeviceManagement), inventoryPosts + refused + 1) << requestsOf(cloud);
    const auto received = cloud.received();
    const auto reports = std::count_if(received.begin(), received.end(), [](const auto& request) {
        return request.body.find("\"connectionStatus\":\"disconnected\"") != std::string::npos;
    });
    EXPECT_EQ(static_cast<size_t>(reports), refused + 1) << requestsOf(cloud);
    // Every try of the channel carried its token in the Authorization header alone.
    for (const auto& entry : cloud.logOf(Endpoint::EventChannel)) {
        EXPECT_FALSE(entry.tokenInUrl);
        EXPECT_EQ(entry.tokenHeaders, std::vector<std::string>{"Authorization"});
    }
    expectCleanQuit();
}

TEST_F(SignedInWithTheChannelOpen, SleepAndResumeOpenANewChannelAndAskNothingElseAgain)
{
    const auto asked = signInRequests(cloud);
    const size_t upgrades = cloud.logOf(Endpoint::EventChannel).size();
    ASSERT_TRUE(logind->emitPrepareForSleep(true));
    ASSERT_TRUE(logind->emitPrepareForSleep(false));
    ASSERT_TRUE(system_tests::waitForLine(run.log(), {"Resumed from sleep, initiating quorel reconnect."}, kLong));

    // The old channel is closed by the program and a new one opened at once, from the first phase.
    ASSERT_TRUE(channelsOpened(2)) << testing_support::readWholeFile(run.log());
    EXPECT_EQ(linesWith(run.log(), "Force connect Quorel. resetReconnectionPhase: true"), 1U);
    // One upgrade for the new channel, its token in the Authorization header alone, and nothing
    // of the sign-in asked again: the tokens and the registration still held.
    const auto channels = cloud.logOf(Endpoint::EventChannel);
    ASSERT_EQ(channels.size(), upgrades + 1) << requestsOf(cloud);
    EXPECT_FALSE(channels.back().tokenInUrl);
    EXPECT_EQ(channels.back().tokenHeaders, std::vector<std::string>{"Authorization"});
    EXPECT_EQ(signInRequests(cloud), asked) << requestsOf(cloud);

    const auto programLog = testing_support::readWholeFile(run.log());
    const auto slept = programLog.find("The machine is about to sleep");
    ASSERT_NE(slept, std::string::npos);
    EXPECT_NE(programLog.find("The machine resumed from sleep", slept), std::string::npos);
    expectCleanQuit();
}

TEST(SignedInOnANetworkOfItsOwn, LosingTheDefaultRouteClosesTheChannelAndItsReturnOpensItOnce)
{
    if (ranInAProcessOfItsOwn()) {
        return;
    }
    SignedInRig<true> rig;
    rig.signIn();
    if (HasFatalFailure()) {
        return;
    }
    auto& network = rig.network;
    auto& cloud = rig.cloud;
    auto& run = rig.run;
    const auto asked = signInRequests(cloud);
    const size_t upgrades = cloud.logOf(Endpoint::EventChannel).size();
    const size_t probes = cloud.logOf(Endpoint::Connectivity).size();
    const size_t logged = testing_support::fileSize(run.log());

    // The machine's network goes, as rtnetlink tells it: the program closes its channel and waits
    // for the network rather than trying again.
    ASSERT_TRUE(network->dropDefaultRoute()) << network->failure();
    ASSERT_TRUE(system_tests::waitForLine(run.log(), {"Handle NetworkEvent: NetworkLost"}, kLong));
    ASSERT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 0; }, kLong))
        << testing_support::readWholeFile(run.log());

    // It comes back: one new channel, and nothing of the sign-in asked again.
    ASSERT_TRUE(network->restoreDefaultRoute()) << network->failure();
    ASSERT_TRUE(system_tests::waitForLine(run.log(), {"Handle NetworkEvent: NetworkRestored"}, kLong));
    ASSERT_TRUE(rig.channelsOpened(2)) << testing_support::readWholeFile(run.log());
    EXPECT_EQ(cloud.logOf(Endpoint::EventChannel).size(), upgrades + 1) << requestsOf(cloud);
    EXPECT_EQ(signInRequests(cloud), asked) << requestsOf(cloud);
    // A check logs its line and then sends its probe, beside the channel's own reconnection: the
    // checks are waited for until each one's answer has been handled.
    const auto checksAnswered = [&] {
        const std::string text = testing_support::readFileFrom(run.log(), logged);
        return countLines(text, "handle response for internet connectivity. Endpoint [Varen]") >=
               countLines(text, "Checking for internet connectivity. Endpoint [Varen]");
    };
    ASSERT_TRUE(system_tests::eventually(checksAnswered, kLong)) << requestsOf(cloud);
    // No back-off ran: the channel waited for the network's return, not for a timer.
    const std::string during = testing_support::readFileFrom(run.log(), logged);
    EXPECT_EQ(countLines(during, "Attempting to reconnect. Phase: "), 0U) << during;
    // Each change of the routes had the program check the internet once, with one probe each.
    EXPECT_EQ(cloud.logOf(Endpoint::Connectivity).size() - probes,
              countLines(during, "Checking for internet connectivity. Endpoint [Varen]"))
        << requestsOf(cloud);
    rig.expectCleanQuit();
}

} // namespace

// The cloud's retry and renewal loops of the shipped desktop program, signed in against the
// loopback maker's cloud with a headset plugged: an inventory report that finds no device
// management is a failure, not a loop; one the service goes on throttling is sent again once per
// back-off phase and then given up; after sign-out no request of the user who left reaches the
// cloud.
//
// The policy file divides the program's back-off and renewal waits ("TimerDivisor"), so an hour of
// the program's waiting passes in a second: the device registration renews every 20 to 24
// seconds, the back-off phases (2 s to 240 s) take milliseconds. A window of a few real seconds
// then stands for hours of the program's time: far more than every loop's longest wait.

#include "CloudWindow.h"

#include "testing/hid/SimHidControlClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace system_tests;
using testing_cloud::Fault;
using testing_support::SimHidControl;

constexpr uint32_t kTimerDivisor = 3600;

// `programTime` of the program's waiting, in real time (at least a second).
std::chrono::milliseconds realTimeOf(std::chrono::seconds programTime)
{
    return std::max<std::chrono::milliseconds>(std::chrono::seconds(1),
                                               std::chrono::milliseconds(programTime) / kTimerDivisor);
}

// The program signed in through its window, the cloud set up by `Setting` before the program starts
// with the divided timers.
template <void (*Setting)(MakerCloud&)>
class SignedInWithShortTimers : public testing::Test {
protected:
    void SetUp() override
    {
        signInAsAUserDoes(run, cloud);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(system_tests::eventually([&] { return cloud.eventChannel().openConnections() == 1; },
                                                std::chrono::minutes(3)))
            << requestsOf(cloud);
    }

    // A headset plugged into the signed-in program, its report made.
    void plugHeadset(const std::string& serial)
    {
        bus = std::make_unique<SimHidControl>(run.busSocket());
        ASSERT_TRUE(bus->connected()) << "the preloaded bus never opened its control socket";
        ASSERT_TRUE(bus->waitForMonitor());
        ASSERT_EQ(bus->plug("accessory", "/dev/hidraw-loops-" + serial, headset(serial)), "ok");
        ASSERT_TRUE(reportedConnected(run.log(), serial));
    }

    // The inventory posts the program made (each logs its path), whether or not they got out.
    size_t inventoryPostsMade() { return linesWith(run.log(), "URL path:<redacted>"); }

    static bool configure(MakerCloud& cloud)
    {
        cloud.setPolicyNumber("TimerDivisor", kTimerDivisor);
        Setting(cloud);
        return true;
    }

    MakerCloud cloud;
    const bool mConfigured = configure(cloud);
    WindowRun run{true, pointedAt(cloud)};
    std::unique_ptr<SimHidControl> bus;
};

void withoutDeviceManagement(MakerCloud& cloud)
{
    cloud.leaveOutOfCatalogue(Endpoint::DeviceManagement);
}

// Device management is named by no catalogue answer: each report fails at once with "no host"
// (1510), answered once, and nothing sends it again, over hours of the program's time.
using InventoryWithoutTheService = SignedInWithShortTimers<withoutDeviceManagement>;

TEST_F(InventoryWithoutTheService, AReportFailsOnceAndIsNotSentAgain)
{
    plugHeadset("HS-LOOPS-1");
    ASSERT_TRUE(waitForLine(run.log(), {"Error as post headset inventory:1510"})) << requestsOf(cloud);
    const size_t made = inventoryPostsMade();
    ASSERT_GE(made, 1U);
    std::this_thread::sleep_for(realTimeOf(std::chrono::hours(2)));
    // One failure for each report the plug-in made, none of them sent again or reaching the cloud.
    EXPECT_EQ(linesWith(run.log(), "Error as post headset inventory:1510"), inventoryPostsMade());
    EXPECT_EQ(linesWith(run.log(), "got 429 and will retry"), 0U);
    EXPECT_EQ(linesWith(run.log(), "Retrying tarsk post Request in: "), 0U);
    EXPECT_TRUE(cloud.logOf(Endpoint::DeviceManagement).empty()) << requestsOf(cloud);
    expectCleanQuit(run);
}

void throttlingDeviceManagement(MakerCloud& cloud)
{
    cloud.fail(Endpoint::DeviceManagement, Fault::Unavailable);
}

// Device management answers 503 to everything: a report is sent again once per back-off phase
// (seven), each after its phase's delay, and then given up with its refusal; nothing sends it
// again afterwards.
using ThrottledInventory = SignedInWithShortTimers<throttlingDeviceManagement>;

TEST_F(ThrottledInventory, AReportIsSentOncePerPhaseAndThenGivenUp)
{
    plugHeadset("HS-LOOPS-2");
    ASSERT_TRUE(waitForLine(run.log(), {"Inventory post still throttled after 7 retries: not sent again"},
                            std::chrono::minutes(3)))
        << requestsOf(cloud);
    std::this_thread::sleep_for(realTimeOf(std::chrono::hours(2)));
    const size_t givenUp = linesWith(run.log(), "Inventory post still throttled after 7 retries: not sent again");
    const size_t made = inventoryPostsMade();
    ASSERT_GE(made, 1U);
    // Every report made was given up (none still retrying), after its seven retries.
    EXPECT_EQ(givenUp, made);
    EXPECT_EQ(linesWith(run.log(), "got 429 and will retry"), 7 * made);
    EXPECT_EQ(countOf(cloud, Endpoint::DeviceManagement, "POST"), 8 * made) << requestsOf(cloud);
    EXPECT_EQ(linesWith(run.log(), "Error as post headset inventory:503"), made);
    expectCleanQuit(run);
}

void shortTokens(MakerCloud& cloud)
{
    // The tokens renew every few seconds while the user is signed in.
    cloud.setTokenLifetime(std::chrono::seconds(10));
}

// After sign-out no request of the user who left reaches the cloud: not the registration's renewal
// (due every 20 to 24 s here), not a token renewal (every few seconds), not an inventory post,
// not the event channel. Both renewals are first seen to run while the user is signed in.
using SignOutWithShortTimers = SignedInWithShortTimers<shortTokens>;

TEST_F(SignOutWithShortTimers, NoRequestOfTheUserWhoLeftReachesTheCloudAfterwards)
{
    plugHeadset("HS-LOOPS-3");
    ASSERT_TRUE(waitForLine(run.log(), {"Succeed in posting headset inventory"})) << requestsOf(cloud);
    // The loops run while the user is signed in: a renewal of the registration and of the tokens.
    const auto renewals = [&] { return countOf(cloud, Endpoint::Registration, "PUT"); };
    const auto refreshes = [&] {
        size_t count = 0;
        for (const auto& request : cloud.received()) {
            count += request.path == "/v1/oauth2/token" && formField(request.body, "grant_type") == "refresh_token";
        }
        return count;
    };
    ASSERT_TRUE(system_tests::eventually([&] { return renewals() >= 1 && refreshes() >= 1; }, std::chrono::minutes(2)))
        << requestsOf(cloud);

    // The signed-in area's avatar opens the user's menu, and its Sign out item signs out.
    auto& tree = run.tree();
    const size_t revocations = countOf(cloud, Endpoint::Revoke, "POST");
    ASSERT_TRUE(run.click(kButton, cloud.account().displayName)) << tree.describe();
    ASSERT_TRUE(run.click("menu item", "Sign out")) << tree.describe();
    ASSERT_TRUE(tree.waitFor("label", "Halvo Account", std::chrono::minutes(3))) << tree.describe();
    // The sign-out's own requests: the device deleted, both refresh tokens revoked.
    ASSERT_TRUE(system_tests::eventually(
        [&] {
            return countOf(cloud, Endpoint::Registration, "DELETE") == 1 &&
                   countOf(cloud, Endpoint::Revoke, "POST") >= revocations + 2 &&
                   cloud.eventChannel().openConnections() == 0;
        },
        std::chrono::minutes(3)))
        << requestsOf(cloud);
    // The revocation ends the sign-out's work on the network.
    ASSERT_TRUE(waitForLine(run.log(), {"Tokens are revoked"})) << requestsOf(cloud);
    const size_t signedOut = cloud.log().size();

    // A whole renewal interval of the registration, several of the tokens, and days of back-off.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const auto log = cloud.log();
    for (size_t i = signedOut; i < log.size(); ++i) {
        const auto& entry = log[i];
        EXPECT_TRUE(entry.tokenHeaders.empty()) << "a request with a token after the sign-out: " << entry.method
                                                << " " << entry.path;
        for (const Endpoint user : {Endpoint::Registration, Endpoint::DeviceManagement, Endpoint::DeviceControl,
                                    Endpoint::IdentityLookup, Endpoint::Token, Endpoint::Revoke,
                                    Endpoint::EventChannel}) {
            EXPECT_NE(entry.endpoint, user) << "after the sign-out: " << entry.method << " " << entry.path;
        }
    }
    if (HasFailure()) {
        std::cerr << "Signed out after request " << signedOut << ":\n"
                  << requestsOf(cloud) << "The program's log:\n"
                  << testing_support::readWholeFile(run.log());
    }
    expectCleanQuit(run);
}

} // namespace

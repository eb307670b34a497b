/*
 * Drives the network hub through a rig whose auth, http, checker and connection parts record what
 * reaches them. Notifications enter by onPushNotification or processNotificationEvent, wait as
 * queued work until rig.drain() runs it, and end in a RecordingListener whose records the tests
 * compare. Network and power events are checked right after the call, without a drain. The
 * captured log and the steady clock are shared by the whole process, so the fixture clears the log
 * before each test and resets the clock after it.
 */
#include "NetworkHubRig.h"

#include "Services/Network/QuorelEvent.h"
#include "Utilities/Time.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using hub_testing::HubRig;
using network::NotificationDataSource;
using testing_support::LogCapture;

// Stores a copy of each notification, so a record stays valid after the hub's call returns. A
// mutex guards the list because the hub may call from another thread than the one that reads it,
// and all() returns a snapshot that later events do not change.
class RecordingListener : public network::INetworkManagerCallback {
public:
    struct Heard {
        web::json::value event;
        web::json::value extra;
        NotificationDataSource source;
        std::string type;
    };
    void onNotification(const web::json::value& event, const web::json::value& extra, NotificationDataSource source,
                        const std::string& eventType) override
    {
        std::lock_guard lock(mutex);
        heard.push_back({event, extra, source, eventType});
    }
    std::vector<Heard> all()
    {
        std::lock_guard lock(mutex);
        return heard;
    }

private:
    std::mutex mutex;
    std::vector<Heard> heard; // guarded by mutex
};

// Tests compare the source a listener hears with this value to show that the hub passes on the
// source it was given.
const auto kPushed = static_cast<NotificationDataSource>(3);

class NetworkHubNotifications : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }
    // Runs even when an assertion ends the test early, so a frozen clock cannot leak into the next
    // test.
    void TearDown() override { dovra::time::steadyTimeSource.reset(); }

    // Registers a new listener for the given type names and returns it for inspection. rig.hub
    // must already be built, because the registration goes straight to it.
    std::shared_ptr<RecordingListener> listen(const std::vector<std::string>& names)
    {
        auto listener = std::make_shared<RecordingListener>();
        rig.hub->registerCallbackForEvent(listener, names, false);
        return listener;
    }

    // Freezes the steady clock at `nowMs`.
    static void freezeSteadyClock(int64_t nowMs)
    {
        // Captures the time by value, since the clock function is called long after this one has
        // returned.
        dovra::time::steadyTimeSource.set(
            [nowMs] { return dovra::time::steady_time_point(std::chrono::milliseconds(nowMs)); });
    }

    // Hands the event to the hub; its processing stays queued.
    void post(const std::string& json, int64_t receiveTime = 0,
              const web::json::value& extra = web::json::value::null(),
              NotificationDataSource source = NotificationDataSource::QuorelConnection)
    {
        rig.hub->processNotificationEvent(
            source,
            std::make_shared<network::QuorelEvent>(network::QuorelEvent{web::json::value::parse(json), receiveTime}),
            extra);
    }

    // Posts and then drains, so listeners and log lines can be checked as soon as it returns.
    void deliver(const std::string& json, int64_t receiveTime)
    {
        post(json, receiveTime);
        rig.drain();
    }

    // Each test calls build() or buildAndInit() before it uses rig.hub. Tests that need
    // initComponent to come later use build(), and validTokens can be set before either.
    HubRig rig;
};

// Walks through both conditions for a flush, an initialised component and valid tokens, failing
// each one in turn before both hold.
TEST_F(NetworkHubNotifications, PushedBeforeSignInWaitsForUserAuthenticated)
{
    rig.auth->validTokens = false;
    rig.build();
    auto listener = listen({"tovik"});
    rig.hub->onPushNotification(kPushed, R"({"notificationId":"n-1","data":{"eventType":"tovik.updated"}})");
    rig.hub->onPushNotification(kPushed, R"({"notificationId":"n-2","data":{"eventType":"tovik"}})");
    // The size in the log includes the event just added, so the second push reports 2.
    EXPECT_TRUE(LogCapture::instance().contains(
        "User is not authenticated, buffering event. Buffer size = 2 for notificationId = n-2, pid = "));

    // Not before initComponent, not while the tokens are invalid.
    rig.auth->validTokens = true;
    // Tokens are valid here, but initComponent has not run, so the sign-in event must deliver
    // nothing and leave the buffer as it is.
    rig.hub->onNetworkEvent(NetworkEventArgs::UserAuthenticated);
    rig.drain();
    EXPECT_TRUE(listener->all().empty());
    rig.hub->initComponent();
    // Now the component is ready and the tokens are not. The event alone is no proof of sign-in;
    // the hub asks for the token state again and only logs.
    rig.auth->validTokens = false;
    rig.hub->onNetworkEvent(NetworkEventArgs::UserAuthenticated);
    rig.drain();
    EXPECT_TRUE(LogCapture::instance().contains("Not authenticated", "Debug"));
    EXPECT_TRUE(listener->all().empty());

    rig.auth->validTokens = true;
    rig.hub->onNetworkEvent(NetworkEventArgs::UserAuthenticated);
    rig.drain();
    // The count is still 2, which shows that the two refused attempts above dropped nothing.
    EXPECT_TRUE(LogCapture::instance().contains(
        "User is authenticated, attempting to flush buffer. Number of events in buffer = 2"));
    EXPECT_TRUE(LogCapture::instance().contains("Clearing buffered push notifications", "Info"));
    const auto heard = listener->all();
    ASSERT_EQ(heard.size(), 2u);
    for (const auto& one : heard) {
        EXPECT_TRUE(one.extra.is_null());
        EXPECT_EQ(one.source, kPushed);
        // Both "tovik.updated" and plain "tovik" arrive under the same type, because the text from
        // the first dot on is cut off.
        EXPECT_EQ(one.type, "tovik");
    }
    // The time spent in the buffer is not reported as a delivery delay.
    EXPECT_FALSE(LogCapture::instance().contains("delay(ms)"));

    // Flushed once only.
    rig.hub->onNetworkEvent(NetworkEventArgs::UserAuthenticated);
    rig.drain();
    EXPECT_EQ(listener->all().size(), 2u);
}

TEST_F(NetworkHubNotifications, PushedWithValidTokensIsProcessedAsATask)
{
    rig.build();
    auto listener = listen({"tarsk"});
    rig.hub->onPushNotification(kPushed, R"({"notificationId":"n-9","event":"tarsk.device"})");
    // Still empty because the push only queues the work; the listener is called during the drain
    // below.
    EXPECT_TRUE(listener->all().empty());
    EXPECT_TRUE(LogCapture::instance().contains(
        "User is authenticated, processing notification event for notificationId = n-9, pid = "));
    rig.drain();
    ASSERT_EQ(listener->all().size(), 1u);
    EXPECT_EQ(listener->all()[0].event.at("notificationId").as_string(), "n-9");
}

TEST_F(NetworkHubNotifications, AnInvalidPushTextIsLoggedNotThrown)
{
    rig.build();
    auto listener = listen({""});
    // The parse error must be caught inside the call and end as an error line, otherwise it would
    // reach whoever handed over the push.
    EXPECT_NO_THROW(rig.hub->onPushNotification(kPushed, "{not json"));
    rig.drain();
    EXPECT_TRUE(LogCapture::instance().contains("Exception during push notification processing: ", "Error"));
    EXPECT_TRUE(listener->all().empty());
}

struct TypeCase {
    const char* json;
    const char* type;
};

// The cases fix the order of the lookup. Once "data" is present, a top-level "event" is ignored,
// so {"data":{},"event":"tarsk"} gives an empty type. An eventType is cut at its first dot
// ("a.b.c" gives "a"), while an objectType stays whole ("team.member"). A non-string eventType
// ends the search with an empty type, but a non-string "event" falls through to the URL keys.
// Arrays and plain strings give an empty type instead of throwing.
TEST(NetworkHubEventType, ReadsTheTypeFromEachShape)
{
    const TypeCase cases[] = {
        {R"({"data":{"eventType":"tovik.space_updated"}})", "tovik"},
        {R"({"data":{"eventType":"vossik"}})", "vossik"},
        {R"({"data":{"eventType":"a.b.c"}})", "a"},
        {R"({"data":{"eventType":7}})", ""},
        {R"({"data":{"activity":{"object":{"objectType":"team.member"}}}})", "team.member"},
        {R"({"data":{"activity":{"object":{}}}})", ""},
        {R"({"data":{"activity":{}}})", ""},
        {R"({"data":{}, "event":"tarsk"})", ""},
        {R"({"event":"tarsk.device.x"})", "tarsk"},
        {R"({"activityUrl":"https://a.example"})", "conversation"},
        {R"({"vossikUrl":"https://v.example"})", "vossik"},
        {R"({"event":3, "vossikUrl":"https://v.example"})", "vossik"},
        {R"({"other":1})", ""},
        {R"([1,2])", ""},
        {R"("text")", ""},
    };
    for (const TypeCase& c : cases) {
        // Prints the JSON on failure, since the loop would otherwise hide which case broke.
        EXPECT_EQ(network::NetworkManager::getEventType(web::json::value::parse(c.json)), c.type) << c.json;
    }
}

TEST(NetworkHubEventType, LogsTheNodeItFoundWithTheNotificationId)
{
    // This test has no fixture to clear the log, so lines from earlier tests could satisfy or
    // break the checks.
    LogCapture::instance().clear();
    network::NetworkManager::getEventType(
        web::json::value::parse(R"({"notificationId":"n-4","data":{"activity":{}}})"));
    network::NetworkManager::getEventType(web::json::value::parse(R"({"activityUrl":"u"})"));
    // A node found under "data" is logged with the notification id, while a top-level
    // "activityUrl" is used without such a line.
    EXPECT_TRUE(LogCapture::instance().contains("Found \"activity\" node for notificationId = n-4, pid = "));
    EXPECT_FALSE(LogCapture::instance().contains("Found \"activityUrl\""));
}

TEST_F(NetworkHubNotifications, RoutesByTheTypeBeforeTheFirstDot)
{
    rig.build();
    auto tovik = listen({"tovik"});
    auto exact = listen({"tovik.space_updated"});
    auto both = listen({"tarsk", "tovik"});
    deliver(R"({"data":{"eventType":"tovik.space_updated"}})", 0);
    EXPECT_EQ(tovik->all().size(), 1u);
    // Registered names are compared with the shortened type "tovik", so a listener that registers
    // the full dotted name hears nothing.
    EXPECT_TRUE(exact->all().empty());
    EXPECT_EQ(both->all().size(), 1u);
    EXPECT_EQ(tovik->all()[0].source, NotificationDataSource::QuorelConnection);

    // A later registration replaces the names.
    rig.hub->registerCallbackForEvent(tovik, {"tarsk"}, false);
    deliver(R"({"data":{"eventType":"tovik"}})", 0);
    // The first listener is now registered for "tarsk" alone, so its count stays at 1 while the
    // untouched one goes on to 2.
    EXPECT_EQ(tovik->all().size(), 1u);
    EXPECT_EQ(both->all().size(), 2u);
}

TEST_F(NetworkHubNotifications, DelaysOverOneHundredMillisecondsAreLoggedAndRaiseTheMaximum)
{
    rig.build();
    auto listener = listen({"tovik"});
    freezeSteadyClock(1'000'000);
    // Exactly 100 ms is not logged; the limit must be exceeded, as with the 101 ms below.
    deliver(R"({"data":{"eventType":"tovik"}})", 1'000'000 - 100);
    EXPECT_FALSE(LogCapture::instance().contains("delay(ms)"));

    deliver(R"({"data":{"eventType":"tovik"}})", 1'000'000 - 101);
    EXPECT_TRUE(LogCapture::instance().contains("Event type: tovik, delay(ms): 101, all events max delay(ms): "));
    // The maximum is static and outlives a test, so an earlier test may have left a higher value.
    // That is why these checks use a lower bound and the log text is matched only up to the
    // maximum.
    EXPECT_GE(network::NetworkManager::maximumNotificationDelayMs(), 101);

    // Received at 12,346 with the clock at 1,000,000, which makes a delay of 987,654 ms.
    deliver(R"({"data":{"eventType":"tovik"}})", 1'000'000 - 987'654);
    EXPECT_GE(network::NetworkManager::maximumNotificationDelayMs(), 987'654);
    EXPECT_TRUE(LogCapture::instance().contains("delay(ms): 987654, all events max delay(ms): "));
    // A late event is logged but still delivered, so all three arrive.
    EXPECT_EQ(listener->all().size(), 3u);
    // Only vossik events carry the duration.
    EXPECT_TRUE(listener->all()[2].extra.is_null());
}

TEST_F(NetworkHubNotifications, VossikEventsCarryTheirProcessDurationEvenWhenShort)
{
    rig.build();
    auto listener = listen({"vossik"});
    freezeSteadyClock(50'000);
    // Received at 49,960 with the clock at 50,000, so the duration is 40 ms. That is below the
    // logging limit, yet a vossik event carries it all the same.
    deliver(R"({"data":{"eventType":"vossik.call"}})", 50'000 - 40);
    // A receive time in the future counts as no delay.
    deliver(R"({"data":{"eventType":"vossik"}})", 50'000 + 30);
    const auto heard = listener->all();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].type, "vossik");
    EXPECT_EQ(heard[0].extra.at("processDuration").as_integer(), 40);
    // The raw difference is 50,000 - 50,030 = -30, which is raised to 0.
    EXPECT_EQ(heard[1].extra.at("processDuration").as_integer(), 0);
}

TEST_F(NetworkHubNotifications, TheExtraJsonDecidesTheTypeWhenGiven)
{
    rig.build();
    auto listener = listen({"tarsk"});
    // The event itself would give "tovik", but the extra JSON gives "tarsk", and only a "tarsk"
    // listener is registered. The extra JSON must also reach it unchanged.
    post(R"({"data":{"eventType":"tovik"}})", 0, web::json::value::parse(R"({"event":"tarsk.x"})"), kPushed);
    rig.drain();
    ASSERT_EQ(listener->all().size(), 1u);
    EXPECT_EQ(listener->all()[0].extra.at("event").as_string(), "tarsk.x");
}

TEST_F(NetworkHubNotifications, NothingIsDeliveredOnceTheHubIsGone)
{
    rig.build();
    auto listener = listen({"tovik"});
    post(R"({"data":{"eventType":"tovik"}})");
    // The event is still queued when the hub is destroyed, so the drain must cope with work whose
    // hub no longer exists.
    rig.hub.reset();
    rig.drain();
    EXPECT_TRUE(listener->all().empty());
}

// Network events ---------------------------------------------------------------------------------

TEST_F(NetworkHubNotifications, NetworkEventsKeepTheFlagAndReachTheComponents)
{
    rig.build();
    EXPECT_FALSE(rig.hub->isNetworkAvailable());
    // Before initComponent only the flag follows.
    rig.hub->onNetworkEvent(NetworkEventArgs::NetworkRestored);
    EXPECT_TRUE(rig.hub->isNetworkAvailable());
    EXPECT_TRUE(rig.http->calls().empty());

    rig.hub->initComponent();
    // Marks where the record stands after initComponent, so that only calls caused by the next
    // event are compared.
    const auto before = rig.http->calls().size();
    rig.hub->onNetworkEvent(NetworkEventArgs::NetworkLost);
    EXPECT_FALSE(rig.hub->isNetworkAvailable());
    const auto calls = rig.http->calls();
    // The order matters: the shared clients are cleared first, then the event is passed on.
    // NetworkLost is recorded by its number, 1.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
              (std::vector<std::string>{"clearSharedHttpClients", "onNetworkEvent:1"}));
    EXPECT_EQ(rig.checker->events(), std::vector<NetworkEventArgs>{NetworkEventArgs::NetworkLost});
}

TEST_F(NetworkHubNotifications, NetworkAndPowerEventsReachTheTokenRefreshAndEveryConnectionManager)
{
    rig.build();
    // Before initComponent there is nothing to pass them to.
    rig.hub->onNetworkEvent(NetworkEventArgs::NetworkLost);
    rig.hub->onPowerEvent(0);
    EXPECT_TRUE(rig.auth->machineEvents().empty());

    rig.hub->initComponent();
    // Adds a second connection, so the test can tell passing events to all managers from passing
    // them to the main one alone.
    const auto handle = rig.hub->createQuorelConnection("second", u"wss://other.example/v1", [](auto&&...) {},
                                                        [](auto&&...) {});
    ASSERT_TRUE(handle);
    const auto managers = rig.connections->made();
    ASSERT_EQ(managers.size(), 2u); // the main connection's and the second one's
    std::vector<size_t> before;
    for (const auto& manager : managers) {
        // Creating the connections may already have recorded calls, so each manager gets its own
        // starting point.
        before.push_back(manager->calls().size());
    }

    rig.hub->onNetworkEvent(NetworkEventArgs::NotifyAddrChange);
    rig.hub->onPowerEvent(0);
    rig.hub->onPowerEvent(1);
    // The NetworkLost and power event sent before initComponent are missing here, so early events
    // are dropped and not replayed later. NotifyAddrChange is recorded as 24.
    EXPECT_EQ(rig.auth->machineEvents(), (std::vector<std::string>{"network:24", "power:0", "power:1"}));
    for (size_t i = 0; i < managers.size(); ++i) {
        const auto calls = managers[i]->calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before[i]), calls.end()),
                  (std::vector<std::string>{"onNetworkEvent:24", "onPowerEvent:0", "onPowerEvent:1"}));
    }
}

TEST_F(NetworkHubNotifications, OnlyConnectivityChangesClearTheSharedClients)
{
    rig.buildAndInit();
    // Runs through the raw values 0 to 29, so a value that wrongly starts or stops clearing the
    // clients is caught by its number.
    for (int value = 0; value <= 29; ++value) {
        const auto before = rig.http->calls();
        rig.hub->onNetworkEvent(static_cast<NetworkEventArgs>(value));
        const auto after = rig.http->calls();
        // Searches only the calls added by this event, since an earlier value may already have
        // cleared the clients.
        const bool cleared = std::find(after.begin() + static_cast<long>(before.size()), after.end(),
                                       "clearSharedHttpClients") != after.end();
        const bool expected = value == 1 || value == 2 || value == 5 || value == 23 || value == 24;
        EXPECT_EQ(cleared, expected) << value;
        // Each value is passed on whether or not it clears anything, and after the clearing when
        // it does.
        EXPECT_EQ(after.back(), "onNetworkEvent:" + std::to_string(value));
    }
    EXPECT_EQ(rig.checker->events().size(), 30u);
    EXPECT_TRUE(LogCapture::instance().contains("Network event happened: UnknowNetworkEvent"));
    // 29 gets the fallback text, which is also what the log check above relies on.
    EXPECT_EQ(network::networkEventName(static_cast<NetworkEventArgs>(29)), "UnknowNetworkEvent");
}

TEST(NetworkHubChecker, TheRealCheckerLogsTheEventsItHears)
{
    LogCapture::instance().clear();
    // Builds the checker class directly, because the hub tests above look only at what the rig's
    // checker recorded.
    network::InternetConnectivityChecker checker({}, nullptr);
    checker.onNetworkEvent(NetworkEventArgs::NotifyAddrChange);
    EXPECT_TRUE(LogCapture::instance().contains("Received network event: NotifyAddrChange", "Debug"));
}

} // namespace

/*
 * Checks the adapter's event path and its lifetime rules against a hub that holds requests until
 * the test calls answerAll(). EventRig joins the two and subscribes the adapter; deliver() then
 * feeds events straight into onNotification(), while RecordingListener notes what comes out.
 * Holding the answers back lets a test destroy the adapter between a request and its answer. The
 * log capture is one shared instance, so tests that count lines clear it just before the step they
 * measure.
 */
#include "Services/Adapters/TovikAdapter/TovikAdapter.h"
#include "testing/LogCapture.h"
#include "testing/SignInCloudRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace signin_testing;

// Stores each call as a word and the URL, so one list shows both which method ran and in what
// order. With `throws` set, every call also ends in an exception.
class RecordingListener : public ITovikAdapterCallback {
public:
    explicit RecordingListener(bool throws = false) : mThrows(throws) {}
    void onTovikSpaceUpdated(const std::string& spaceUrl) override { record("space " + spaceUrl); }
    void onTovikConfigChanged(const std::string& deviceUrl) override { record("config " + deviceUrl); }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }

private:
    void record(std::string call)
    {
        {
            std::lock_guard lock(mMutex);
            mCalls.push_back(std::move(call));
        }
        // The call is already stored by now, so a test can still see that a throwing listener was
        // reached.
        if (mThrows) {
            throw std::runtime_error("listener broke");
        }
    }
    const bool mThrows;
    std::mutex mMutex;
    std::vector<std::string> mCalls; // guarded by mMutex
};

// Each rig has its own hub and adapter, already subscribed, so requests and registrations do not
// leak from one test into another.
struct EventRig {
    EventRig()
    {
        adapter = std::make_shared<TovikAdapter>(dovra::handle<network::INetworkManager>(hub));
        adapter->initialize();
    }
    // Goes round the hub and runs on the test's own thread, so the listeners have finished when
    // this returns. The text must be valid JSON, since parse() throws otherwise.
    void deliver(const std::string& json)
    {
        adapter->onNotification(web::json::value::parse(json), web::json::value::null(),
                                network::NotificationDataSource::QuorelConnection, "tovik");
    }
    // Initialized before the constructor body runs, which is what allows the adapter to be built
    // from it there.
    std::shared_ptr<HoldingHub> hub = std::make_shared<HoldingHub>();
    std::shared_ptr<TovikAdapter> adapter;
};

TEST(TovikEvents, InitializeSubscribesToTheDeviceControlFamily)
{
    EventRig rig;
    ASSERT_EQ(rig.hub->registrations.size(), 1u);
    EXPECT_EQ(rig.hub->registrations[0].second, std::vector<std::string>{"tovik"});
    // The registration holds a weak reference, so it has to be locked before it can be compared
    // with the adapter.
    EXPECT_EQ(rig.hub->registrations[0].first.lock(), rig.adapter);
}

TEST(TovikEvents, OnlyTheTwoKnownEventTypesReachTheListeners)
{
    struct Case {
        const char* event;
        std::vector<std::string> calls;
    };
    // The first five rows reach the listener, and a missing or non-string URL arrives there as an
    // empty string. The other twelve must not: they differ in case, are longer or shorter than a
    // known type, or have "eventType" or "data" in the wrong place or of the wrong JSON type.
    const Case cases[] = {
        {R"({"data":{"eventType":"tovik.space_updated","spaceUrl":"s://1"}})", {"space s://1"}},
        {R"({"data":{"eventType":"tovik.space_updated"}})", {"space "}},
        {R"({"data":{"eventType":"tovik.space_updated","spaceUrl":5}})", {"space "}},
        {R"({"data":{"eventType":"tovik.peripheral_configuration_changed","deviceUrl":"d://7"}})", {"config d://7"}},
        {R"({"data":{"eventType":"tovik.peripheral_configuration_changed"}})", {"config "}},
        {R"({"data":{"eventType":"TOVIK.SPACE_UPDATED","spaceUrl":"s://1"}})", {}},
        {R"({"data":{"eventType":"tovik.Peripheral_configuration_changed","deviceUrl":"d"}})", {}},
        {R"({"data":{"eventType":"tovik.space_updated_later","spaceUrl":"s"}})", {}},
        {R"({"data":{"eventType":"tovik.peripheral_configuration","deviceUrl":"d"}})", {}},
        {R"({"data":{"eventType":"tovik.space"}})", {}},
        {R"({"data":{"eventType":"tovik"}})", {}},
        {R"({"data":{"eventType":7,"spaceUrl":"s"}})", {}},
        {R"({"data":"tovik.space_updated"})", {}},
        {R"({"data":["tovik.space_updated"]})", {}},
        {R"({"eventType":"tovik.space_updated","spaceUrl":"s"})", {}},
        {R"(["tovik.space_updated"])", {}},
        {R"(null)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        // A new rig and listener for each row, so that calls from one row cannot count towards the
        // next.
        EventRig rig;
        auto listener = std::make_shared<RecordingListener>();
        rig.adapter->registerCallback(listener);
        LogCapture::instance().clear();
        rig.deliver(c.event);
        EXPECT_EQ(listener->calls(), c.calls);
        // An event that is not recognized is no failure: it gives no warning, yet the line for its
        // arrival is still written once.
        EXPECT_EQ(LogCapture::instance().count("", "Warn"), 0u);
        EXPECT_EQ(LogCapture::instance().count("Quorel event received", "Debug"), 1u);
    }
}

TEST(TovikEvents, EveryLiveListenerHearsTheEventAndAGoneOneIsSkipped)
{
    EventRig rig;
    auto first = std::make_shared<RecordingListener>();
    auto gone = std::make_shared<RecordingListener>();
    auto last = std::make_shared<RecordingListener>();
    rig.adapter->registerCallback(first);
    rig.adapter->registerCallback(gone);
    rig.adapter->registerCallback(last);
    // Nothing unregisters this listener; it just expires. It sits between two live ones, so a walk
    // that stopped at an expired entry would leave `last` without calls.
    gone.reset();
    LogCapture::instance().clear();
    rig.deliver(R"({"data":{"eventType":"tovik.peripheral_configuration_changed","deviceUrl":"d://1"}})");
    rig.deliver(R"({"data":{"eventType":"tovik.space_updated","spaceUrl":"s://2"}})");
    const std::vector<std::string> expected{"config d://1", "space s://2"};
    EXPECT_EQ(first->calls(), expected);
    EXPECT_EQ(last->calls(), expected);
    EXPECT_EQ(LogCapture::instance().count("Tovik Peripheral Config Event", "Debug"), 1u);
    EXPECT_EQ(LogCapture::instance().count("Tovik Event", "Debug"), 1u);
}

TEST(TovikEvents, AThrowingListenerIsLoggedOnceAndTheLaterListenersAreSkipped)
{
    EventRig rig;
    auto throwing = std::make_shared<RecordingListener>(true);
    auto later = std::make_shared<RecordingListener>();
    rig.adapter->registerCallback(throwing);
    rig.adapter->registerCallback(later);
    LogCapture::instance().clear();
    rig.deliver(R"({"data":{"eventType":"tovik.peripheral_configuration_changed","deviceUrl":"d://1"}})");
    EXPECT_EQ(throwing->calls(), std::vector<std::string>{"config d://1"});
    // The exception leaves the whole walk, not just the one listener's turn, so registration order
    // decides who misses the event.
    EXPECT_TRUE(later->calls().empty());
    EXPECT_EQ(LogCapture::instance().count("", "Warn"), 1u);
    // The two spaces before the exception's text are part of the logged message.
    EXPECT_EQ(LogCapture::instance().count("Failed to process Quorel event:  listener broke", "Warn"), 1u);

    // The adapter keeps serving events.
    rig.deliver(R"({"data":{"eventType":"tovik.space_updated","spaceUrl":"s"}})");
    // Two calls show that a listener stays registered after it has thrown, and that the second
    // exception did not escape from onNotification() either.
    EXPECT_EQ(throwing->calls().size(), 2u);
}

// Calls every request operation once with a counting callback.
void callEverything(const TovikAdapter& adapter, std::atomic<int>& calls)
{
    // Takes any number of arguments of any type, so the one lambda fits every callback signature
    // used below.
    auto count = [&calls](auto&&...) { ++calls; };
    const dovra::guid id("16fd2706-8baf-433b-82eb-8c7fada847da");
    adapter.bind("https://b", "s", {"c", "k", false}, count);
    adapter.unbind("https://b", "https://b/spaces/s/bindings/1", "k", count);
    adapter.mute("https://b", "s", count);
    adapter.unMute("https://b", "s", count);
    adapter.increaseVolume("https://b", "s", count);
    adapter.decreaseVolume("https://b", "s", count);
    adapter.setVolume("https://b", "s", 3, count);
    adapter.getTovikSpaces("https://b", count);
    adapter.requestTarskDeviceStatus("https://b", id, id, count);
    adapter.getPersonalDevices(id, id, count);
    // The u"" literal selects the overload that takes the organization as UTF-16 text.
    adapter.getPersonalDevices(id, u"org", count);
}

TEST(TovikEvents, AnswersAfterTheAdapterIsGoneCallNothing)
{
    EventRig rig;
    std::atomic<int> calls{0};
    callEverything(*rig.adapter, calls);
    // One request for each of the 11 calls in callEverything(); a call added there changes this
    // number and the one at the end of the test.
    EXPECT_EQ(rig.hub->requests.size(), 11u);
    // Drops the last owner while 11 answers are pending. If a pending request held a strong
    // reference, the adapter would live on and the count below would be 11 instead of 0.
    rig.adapter.reset();
    rig.hub->answerAll();
    EXPECT_EQ(calls.load(), 0);

    // The same answers reach a live adapter's callers, each once.
    EventRig live;
    callEverything(*live.adapter, calls);
    live.hub->answerAll();
    // The counter was still 0 before this second round, so all 11 calls come from the live
    // adapter.
    EXPECT_EQ(calls.load(), 11);
}

TEST(TovikEvents, PlaceholdersSendNothingAndNeverAnswer)
{
    EventRig rig;
    std::atomic<int> calls{0};
    // Names its parameter type, so the test also fixes that a placeholder's callback takes a
    // BindCallbackResult.
    auto count = [&calls](ITovikAdapter::BindCallbackResult) { ++calls; };
    LogCapture::instance().clear();
    const TovikAdapter& adapter = *rig.adapter;
    adapter.getSpaceDocument("a", "b", count);
    adapter.getSpaceDocumentFromLink("a", count);
    adapter.sendOccupation("a", "b", "c", count);
    adapter.sendManualOccupation("a", "b", count);
    adapter.reservedRequest1("a", "b", "c", count);
    adapter.reservedRequest2("a", "b", count);
    adapter.reservedRequest3("a", "b", "c", count);
    adapter.reservedRequest4("a", "b", count);
    adapter.getNearbySpaces("a", "b", count);
    adapter.reservedRequest5("a", "b", count);
    adapter.reservedRequest6("a", "b", count);
    adapter.reservedRequest7("a", "b", "c", count);
    // Gives any request sent by mistake the chance to call back before the counter is checked.
    rig.hub->answerAll();
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(rig.hub->requests.empty());
    auto& log = LogCapture::instance();
    for (const char* line : {"Get space Doc", "Get space Doc from Link", "Send occupation to Tovik",
                             " Manual occupantion to Tovik", "Get nearby spaces"}) {
        // Compares whole messages, because "Get space Doc" is also the start of "Get space Doc
        // from Link": a match on part of the text would count 2 lines instead of 1.
        size_t exact = 0;
        for (const auto& written : log.lines()) {
            exact += written.level == "Debug" && written.message == line;
        }
        EXPECT_EQ(exact, 1u) << line;
    }
    size_t empty = 0;
    for (const auto& written : log.lines()) {
        empty += written.level == "Debug" && written.message.empty();
    }
    // The twelve placeholder calls leave five lines with text checked above and four empty Debug
    // lines.
    EXPECT_EQ(empty, 4u);
}

TEST(TovikEvents, AGoneHubMakesInitializeAndRequestsThrowWithoutAnswering)
{
    EventRig rig;
    // Releases the hub after the adapter was set up with it, so the adapter's handle expires while
    // the adapter itself lives on.
    rig.hub.reset();
    std::atomic<int> calls{0};
    EXPECT_THROW(rig.adapter->initialize(), dovra::expired_reference_exception);
    EXPECT_THROW(rig.adapter->mute("https://b", "s", [&calls](auto) { ++calls; }),
                 dovra::expired_reference_exception);
    // The exception is the only signal; the callback is not run as well, so the caller does not
    // hear of the failure twice.
    EXPECT_EQ(calls.load(), 0);
}

} // namespace

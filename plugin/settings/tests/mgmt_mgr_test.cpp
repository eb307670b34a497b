// The management manager: inventory and analytics reports with their transactions and sequence
// numbers, the configuration retry window, the firmware-check gate and postponed version checks,
// the host version text, and reports arriving from several threads.

#include "settings/mgmt_mgr.h"

#include "device/condition.h"
#include "device/device.h"
#include "device/device_cache.h"
#include "testing/Eventually.h"
#include "testing/plugin/inert_protocol.h"
#include "testing/plugin/plugin_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using headset_plugin::device;
using headset_plugin::device_cache;
using headset_plugin::mgmt_mgr;

// Call states of post_active_analytics; named so that 0 is not read as a null text.
constexpr int kCallEnd = 0;

// Records what the manager hands the core; answers as the test sets it.
class RecordingHost : public headset_plugin::mgmt_host_api {
public:
    // Each test sets the mode through the field below: 1 lets inventory posts through to
    // report_inventory, while 0 and 2 hold them back in the inventory test.
    int device_mgr_mode() override { return mode; }
    void report_inventory(const std::string& text, headset_plugin::HEADSET_CONNECTION_STATUS status,
                          headset_plugin::HEADSET_ADAPTER_TYPE adapter, bool known,
                          std::shared_ptr<headset_plugin::device_info> device) override
    {
        // The whole call becomes one line, so that a test compares arguments and order together. A
        // wired headset with serial A gives "inventory Wired 0 1 known A", and a null device
        // prints "-" in place of its serial.
        record("inventory " + text + " " + std::to_string(status) + " " + std::to_string(adapter) + " " +
               (known ? "known " : "foreign ") + (device ? device->get_headset_serial() : "-"));
    }
    void report_analytics(const std::string& serial, const std::string&, headset_plugin::HEADSET_CONNECTION_STATUS status,
                          headset_plugin::HEADSET_ADAPTER_TYPE, const std::string& transaction, int sequence,
                          std::shared_ptr<headset_plugin::device_info>,
                          const std::map<std::string, std::string>& media) override
    {
        // Analytics go to a list of their own and so do not show up in taken(). A report without a
        // media_event_type is stored as "-", which is how the thread test tells plain usage posts
        // from call starts and stops.
        std::lock_guard lock(mutex);
        analytics.push_back({serial, transaction, sequence, static_cast<int>(status),
                             media.count("media_event_type") ? media.at("media_event_type") : "-"});
    }
    int check_new_version_firmware(const std::string& id, const std::string& version, const std::string& name) override
    {
        record("check_new_version_firmware " + id + " " + version + " " + name);
        return 0;
    }
    int check_version(const std::string& id, const std::string& type, const std::string& version) override
    {
        record("check_version " + id + " " + type + " " + version);
        return 0;
    }
    bool is_device_active(const std::string& id) override { return id == activeId; }
    std::string get_headset_serial_by_device_id(const std::string& id) override
    {
        // The one host id that resolves. The call analytics tests post for "AUDIO-1" while their
        // snapshots carry no device id, so the manager can reach S1 only through this answer.
        return id == "AUDIO-1" ? "S1" : "";
    }

    struct Analytics {
        std::string serial;
        std::string transaction;
        int sequence;
        int status;
        std::string mediaEvent;
    };
    // Hands over the calls and leaves the list empty in one locked step, so each expectation sees
    // just what came since the last taking. Tests also call it and drop the result to clear
    // earlier calls.
    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    std::vector<Analytics> takenAnalytics()
    {
        std::lock_guard lock(mutex);
        return std::exchange(analytics, {});
    }

    std::atomic<int> mode{1};
    std::string activeId;

private:
    void record(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    // One lock covers both lists, because the thread test has several threads reporting at the
    // same time.
    std::mutex mutex;
    std::vector<std::string> calls;    // guarded by mutex
    std::vector<Analytics> analytics; // guarded by mutex
};

// A protocol object whose call state and adapter answer the test chooses.
class GateProtocol : public plugin_fakes::InertProtocol {
public:
    using InertProtocol::InertProtocol;
    bool is_call_idle() override { return idle; }
    bool is_upgradeable() override { return upgradeable; }
    // Atomic, since the thread test drives readiness and tracking from several threads while this
    // object is attached to the tracked device.
    std::atomic<bool> idle{true};
    std::atomic<bool> upgradeable{true};
};

// Builds a manager on a recording host, a clock that a test moves by hand, counted transaction ids
// and a fixed kernel release, so every expected value can be written out. The manager is declared
// last and is therefore released first, while the host, clock and counter that its callbacks use
// still exist.
struct Fixture {
    Fixture()
    {
        // Capture starts before the manager is built, so lines logged during construction are kept
        // as well.
        plugin_log_capture::install();
        mgmt_mgr::environment env;
        env.host = host;
        // These callbacks hold this, so a manager must not be kept beyond the life of its Fixture.
        env.now_seconds = [this] { return clock.load(); };
        // Counts up before use: the first transaction of each Fixture is "T1" and the next "T2",
        // which the analytics test names in its expectations.
        env.make_uuid = [this] { return "T" + std::to_string(++uuids); };
        env.os_release = [] { return std::string("6.1.0-18-amd64"); };
        manager = std::make_shared<mgmt_mgr>(env);
    }
    ~Fixture() { plugin_log_capture::uninstall(); }

    // A maker headset (product 23: wired) whose identity is known.
    static std::shared_ptr<device> headset(const std::string& serial, int product = 23)
    {
        auto made = std::make_shared<device>(0x05A6, product, "", "USB-" + serial, 0, 1);
        made->set_headset_serial(serial);
        made->set_headset_version("1.2.3");
        made->set_headset_model("Varen 4610");
        return made;
    }
    static std::shared_ptr<device_cache> snapshot(const std::shared_ptr<device>& source)
    {
        return std::make_shared<device_cache>(*source);
    }
    // Returns the protocol object so that a test can change its answers later. Without this step
    // the firmware gate refuses with "[device_p == nullptr]".
    std::shared_ptr<GateProtocol> attach(const std::shared_ptr<device>& source)
    {
        auto protocol = std::make_shared<GateProtocol>(source);
        source->set_base_device(protocol);
        return protocol;
    }

    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    // Stands at 1000 until a test stores another second; the retry window cases give their times
    // on this scale.
    std::atomic<std::int64_t> clock{1000};
    std::atomic<int> uuids{0};
    std::shared_ptr<mgmt_mgr> manager;
};

// Kind 6 is the one whose result depends on the Bluetooth flag: Bluetooth with it, Wired without.
// Unknown kinds 0 and 7 still carry the text "Wired", so a caller has to look at known and not at
// the text to tell them from a wired headset.
TEST(MgmtConnectionKinds, KindsMapToAdapterTypesAndTexts)
{
    struct Case {
        int kind;
        bool btHid;
        bool known;
        int adapter;
        const char* text;
    };
    const Case cases[] = {
        {1, false, true, 1, "Wired"},        {2, false, true, 2, "DECT Wireless"},
        {3, false, true, 1, "Wired"},        {4, false, true, 3, "Bluetooth"},
        {5, false, true, 4, "Varen USB HD Adapter"}, {6, true, true, 3, "Bluetooth"},
        {6, false, true, 1, "Wired"},        {9, false, true, 5, "Varen USB-C HD Adapter"},
        {0, false, false, 0, "Wired"},       {7, true, false, 0, "Wired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + (c.btHid ? " bt" : ""));
        const auto mapped = mgmt_mgr::map_connection_kind(c.kind, c.btHid);
        EXPECT_EQ(mapped.known, c.known);
        EXPECT_EQ(static_cast<int>(mapped.adapter), c.adapter);
        EXPECT_EQ(mapped.text, c.text);
    }
}

TEST(MgmtInventory, PostsTheReportingDeviceByConnectionState)
{
    Fixture f;
    auto tracked = Fixture::headset("TRACKED");
    f.manager->set_tracking_device(tracked);
    // Connection state 1 is reported as status 0 and state 2 as status 1, each with the device
    // that was posted and not the tracked one.
    f.manager->inventory_post(Fixture::snapshot(Fixture::headset("A")), 1, 1);
    f.manager->inventory_post(Fixture::snapshot(Fixture::headset("B")), 2, 2);
    // Another state reports the tracked device as it is now.
    f.manager->inventory_post(Fixture::snapshot(Fixture::headset("C")), 5, 1);
    // Kind 0 is still reported here, marked foreign with adapter 0. Analytics differ: they refuse
    // the same kind altogether.
    f.manager->inventory_post(Fixture::snapshot(Fixture::headset("D")), 1, 0);
    EXPECT_EQ(f.host->taken(), (std::vector<std::string>{"inventory Wired 0 1 known A",
                                                         "inventory DECT Wireless 1 2 known B",
                                                         "inventory Wired 1 1 known TRACKED",
                                                         "inventory Wired 0 0 foreign D"}));

    f.host->mode = 0;
    // Built before the log is drained, so that anything logged while making it is not counted
    // against the single line expected below.
    const auto e = Fixture::snapshot(Fixture::headset("E"));
    plugin_log_capture::take();
    f.manager->inventory_post(e, 1, 1);
    const auto lines = plugin_log_capture::take();
    ASSERT_EQ(lines.size(), 1u); // the connection state only
    EXPECT_NE(lines[0].find("connection_state=1"), std::string::npos);
    // The refusal in mode 2 has its own log line. The empty host list at the end covers this post
    // and the one in mode 0.
    f.host->mode = 2;
    f.manager->inventory_post(e, 1, 1);
    EXPECT_TRUE(plugin_log_capture::logged("ignore for client type 2"));
    EXPECT_TRUE(f.host->taken().empty());
}

TEST(MgmtAnalytics, TransactionsNumberReportsAndCloseOnInactive)
{
    Fixture f;
    const auto a = Fixture::snapshot(Fixture::headset("S1"));
    // Inactive before any active post: nothing to close.
    f.manager->analytics_post(a, 1, 1, {});
    // Traced through: usage 0 opens T1 at sequence 0, usage 2 continues it at 1, usage 1 sends
    // sequence 2 with status 1 and closes it, and the next usage 0 opens T2 at 0. Five posts are
    // made but four arrive, because the inactive one above had no transaction to close.
    f.manager->analytics_post(a, 0, 1, {});
    f.manager->analytics_post(a, 2, 1, {});
    f.manager->analytics_post(a, 1, 1, {});
    // Closing clears the id, which is what makes the next active post draw a new one instead of
    // continuing T1.
    EXPECT_EQ(f.manager->connection_transaction_id("S1"), "");
    f.manager->analytics_post(a, 0, 1, {});
    const auto posted = f.host->takenAnalytics();
    ASSERT_EQ(posted.size(), 4u);
    const std::vector<std::tuple<std::string, int, int>> seen = {
        {posted[0].transaction, posted[0].sequence, posted[0].status},
        {posted[1].transaction, posted[1].sequence, posted[1].status},
        {posted[2].transaction, posted[2].sequence, posted[2].status},
        {posted[3].transaction, posted[3].sequence, posted[3].status}};
    EXPECT_EQ(seen, (std::vector<std::tuple<std::string, int, int>>{{"T1", 0, 0}, {"T1", 1, 0}, {"T1", 2, 1}, {"T2", 0, 0}}));
    EXPECT_TRUE(plugin_log_capture::logged("empty connection_transaction_id for inactive usage"));
}

TEST(MgmtAnalytics, RefusedPostsSendNothing)
{
    Fixture f;
    auto noSerial = Fixture::headset("");
    // Four separate reasons for refusal: no snapshot, no serial, a foreign adapter kind and a
    // usage state outside the known ones. A single look at the host afterwards covers them all.
    f.manager->analytics_post(nullptr, 0, 1, {});
    f.manager->analytics_post(Fixture::snapshot(noSerial), 0, 1, {});
    f.manager->analytics_post(Fixture::snapshot(Fixture::headset("S9")), 0, 0, {}); // foreign kind
    f.manager->analytics_post(Fixture::snapshot(Fixture::headset("S9")), 7, 1, {}); // unknown usage state
    EXPECT_TRUE(f.host->takenAnalytics().empty());
    EXPECT_TRUE(plugin_log_capture::logged("Invalid device, discarding analytics post"));
    EXPECT_TRUE(plugin_log_capture::logged("unable to map empty serial"));
    EXPECT_TRUE(plugin_log_capture::logged("Ignoring third-party device"));
}

TEST(MgmtAnalytics, CallMediaIsPostedOnceForEachChange)
{
    Fixture f;
    auto source = Fixture::headset("S1");
    // This active post opens the transaction and uses sequence 0, so the call events below start
    // at 1. Its report is then dropped from the list.
    f.manager->analytics_post(Fixture::snapshot(source), 0, 1, {});
    f.host->takenAnalytics();

    // A call end with no call recorded posts nothing.
    f.manager->post_active_analytics("AUDIO-1", kCallEnd, "call-0");
    EXPECT_TRUE(plugin_log_capture::logged("Ignoring repeated request to post stopped media analytics"));
    // The snapshot had no device id: the device is found by the serial of its host id.
    f.manager->post_active_analytics("AUDIO-1", 2, "call-1");
    f.manager->post_active_analytics("AUDIO-1", 2, "call-1"); // a second start: -1, not posted
    f.manager->post_active_analytics("AUDIO-1", kCallEnd, "call-1");
    const auto posted = f.host->takenAnalytics();
    std::vector<std::pair<int, std::string>> seen;
    for (const auto& p : posted) {
        seen.emplace_back(p.sequence, p.mediaEvent);
    }
    // The refused second start uses up no number: the stop that follows gets 2, not 3.
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{1, "start"}, {2, "stop"}}));
    EXPECT_TRUE(plugin_log_capture::logged("duplicated state for S1"));

    // Selecting the device without a call posts nothing.
    f.manager->post_active_analytics("AUDIO-1", "S1", true);
    // The call has ended by now, so this overload, which takes a serial and a flag in place of a
    // call state, finds nothing to report.
    EXPECT_TRUE(f.host->takenAnalytics().empty());
    EXPECT_TRUE(plugin_log_capture::logged("no active call"));
}

TEST(MgmtAnalytics, SequenceNumbersRefuseRepeatedMediaCodes)
{
    Fixture f;
    // Pairs of media code and expected number. Code 0 can repeat and advances each time, while a
    // second 1 or a second 2 in a row returns -1 and leaves the counter alone: after {1, 2} and
    // {1, -1}, code 2 gets 3. Once code 2 has come between, code 1 is accepted again with 4.
    const std::vector<std::pair<int, int>> steps = {{0, 0}, {0, 1}, {1, 2}, {1, -1}, {2, 3}, {2, -1}, {1, 4}, {0, 5}, {0, 6}};
    for (const auto& [code, expected] : steps) {
        EXPECT_EQ(f.manager->get_next_stats_sequence_number("S1", code), expected) << "code " << code;
    }
    // Counters are kept per serial, so S2 starts at 0 even though S1 has reached 6.
    EXPECT_EQ(f.manager->get_next_stats_sequence_number("S2", 1), 0);
}

TEST(MgmtConfigFetch, FailedGetsCountWithinASixtySecondWindowFromThePreviousFailure)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> failuresAt; // seconds of each failed "GET"
        int fallBacks;                         // version checks run by the third failure
    };
    // The window runs from the previous failure and not from the first: 1000, 1030, 1080 spans 80
    // seconds and still counts three. A gap of exactly 60 is inside, 61 is not. The late failure
    // itself does not count as a new first one, otherwise 1061, 1062 and 1063 would make three and
    // the last case would expect a check.
    const Case cases[] = {
        {"three within the window", {1000, 1030, 1080}, 1},
        {"each within 60 s of the previous", {1000, 1060, 1120}, 1},
        {"a gap over 60 s resets", {1000, 1061}, 0},
        {"the gap resets, two more do not reach three", {1000, 1061, 1062, 1063}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto tracked = Fixture::headset("S1");
        // The fallback goes through the firmware gate, so the device needs an id, a protocol
        // object and readiness; without them no check would reach the host however many failures
        // were counted.
        tracked->set_device_id("AUDIO-1");
        f.attach(tracked);
        f.manager->set_tracking_device(tracked);
        f.manager->set_device_ready(true);
        // Becoming ready can run a version check by itself. It is dropped here so that the count
        // below holds just those caused by failed fetches.
        f.host->taken();
        int seq = 0;
        for (const auto at : c.failuresAt) {
            f.clock = at;
            f.manager->http_request(0, 0, "");
            EXPECT_TRUE(f.manager->is_request_pending());
            // The manager numbers its requests from 0 in the order they are made, so the local
            // counter gives the number of the request just sent. A response with another number
            // would be ignored and leave the request pending.
            f.manager->http_response("{}", 500, seq++);
            EXPECT_FALSE(f.manager->is_request_pending());
        }
        const auto calls = f.host->taken();
        // A search that may match only at position 0 is a prefix test, and
        // "check_new_version_firmware" does not pass it.
        EXPECT_EQ(static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                                 [](const auto& call) { return call.rfind("check_version", 0) == 0; })),
                  c.fallBacks);
        EXPECT_FALSE(f.manager->is_config_fetched());
    }
}

TEST(MgmtConfigFetch, OnlyAKnownGetAnswerCountsAndTwoHundredMarksFetched)
{
    Fixture f;
    // Both kinds of request draw from the same numbering, so the "GET" that follows is number 1.
    // The 200 for number 0 belongs to a request that is not a "GET", and 7 was never issued;
    // neither may mark the configuration as fetched.
    f.manager->http_request(1, 0, "post"); // seq 0: not a "GET"
    f.manager->http_request(0, 0, "");     // seq 1
    f.manager->http_response("", 200, 0);
    f.manager->http_response("", 200, 7);
    EXPECT_FALSE(f.manager->is_config_fetched());
    EXPECT_TRUE(plugin_log_capture::logged("not a \"GET\", noop"));
    EXPECT_TRUE(plugin_log_capture::logged("no pending response for it"));
    f.manager->http_response("secret-body", 200, 1);
    EXPECT_TRUE(f.manager->is_config_fetched());
    // The response body must stay out of the log.
    EXPECT_FALSE(plugin_log_capture::logged("secret-body"));
}

TEST(MgmtFirmwareGate, RefusesUntilTheTrackedDeviceCanBeCheckedThenRunsOnReadiness)
{
    Fixture f;
    // The test supplies what the gate needs one piece at a time, and each refusal logs the first
    // thing still lacking: the tracked device, then its protocol object, then an idle call state.
    EXPECT_FALSE(f.manager->try_firmware_upgrade());
    EXPECT_TRUE(plugin_log_capture::logged("firmware upgrade unavailable [device_tracked_ == nullptr]"));

    auto tracked = Fixture::headset("S1");
    tracked->set_device_id("AUDIO-1");
    f.manager->set_tracking_device(tracked);
    EXPECT_FALSE(f.manager->try_firmware_upgrade());
    EXPECT_TRUE(plugin_log_capture::logged("[device_p == nullptr]"));

    auto protocol = f.attach(tracked);
    protocol->idle = false;
    // Readiness runs the gate too, but the call is not idle, so neither this nor the explicit
    // attempt below sends anything to the host.
    f.manager->set_device_ready(true);
    EXPECT_FALSE(f.manager->try_firmware_upgrade());
    EXPECT_TRUE(plugin_log_capture::logged("firmware upgrade unavailable [Idle call state:0] << deviceReady_:[1]]"));
    EXPECT_TRUE(f.host->taken().empty());

    // The call ended: the next readiness runs the gate again, and the check reaches the host.
    protocol->idle = true;
    f.manager->set_device_ready(true);
    EXPECT_EQ(f.host->taken(), std::vector<std::string>{"check_version AUDIO-1 Varen 4610 1.2.3"});

    // Missing facts, each refusing with its reason.
    auto blank = Fixture::headset("S2");
    blank->set_headset_version("");
    // With an idle protocol attached, the gate gets past its earlier conditions and stops at the
    // empty version.
    f.attach(blank);
    f.manager->set_tracking_device(blank);
    EXPECT_FALSE(f.manager->try_firmware_upgrade());
    EXPECT_TRUE(plugin_log_capture::logged("[headset_version is empty for type: "));
}

TEST(MgmtFirmwareGate, VersionCheckWaitsForTheDeviceIdInModeZero)
{
    // The postponed checks wait for a condition, so the condition manager has to be running. The
    // inner scope destroys the Fixture, and with it the test's manager, before stop() is called.
    headset_plugin::condition_mgr::start();
    {
        Fixture f;
        f.host->mode = 0;
        auto tracked = Fixture::headset("S1");
        f.attach(tracked);
        f.manager->set_tracking_device(tracked);
        f.manager->set_device_ready(true);
        // The answer is true although the check is merely postponed; the host sees nothing until
        // the device has an id.
        EXPECT_TRUE(f.manager->request_firmware_upgrade("2.0.0", "Varen 4610"));
        f.manager->serviceCheckHeadsetVersionWithClient();
        EXPECT_TRUE(f.host->taken().empty());
        EXPECT_TRUE(plugin_log_capture::logged("postpone check_new_version_firmware() while it's ready."));

        // The host's id arrives: both postponed checks run with it, in order.
        tracked->set_device_id("AUDIO-9");
        std::vector<std::string> calls;
        // Each poll empties the host's list, and the two checks may arrive in different polls, so
        // the calls are gathered across polls. Comparing a single taken() could miss the first
        // one.
        EXPECT_TRUE(testing_support::eventually([&] {
            const auto more = f.host->taken();
            calls.insert(calls.end(), more.begin(), more.end());
            return calls.size() >= 2u;
        }));
        EXPECT_EQ(calls, (std::vector<std::string>{"check_new_version_firmware AUDIO-9 2.0.0 Varen 4610",
                                                   "check_version AUDIO-9 Varen 4610 1.2.3"}));
    }
    headset_plugin::condition_mgr::stop();
}

TEST(MgmtHost, OsVersionFromTheKernelRelease)
{
    struct Case {
        const char* release;
        const char* text;
        std::uint32_t build;
    };
    // The build is the third number, or 0 if there is none, and the text is empty when no version
    // can be read. In the last case the full text would be 34 characters, so "95)" is cut off,
    // while the build keeps its whole value because it does not come from the shortened text.
    const Case cases[] = {
        {"6.1.0-18-amd64", "6.1 (0)", 0}, {"5.15.133", "5.15 (133)", 133}, {"6.7", "6.7 (0)", 0},
        {"", "", 0},                      {"linux", "", 0},
        // The text keeps at most 31 characters.
        {"4294967295.4294967295.4294967295", "4294967295.4294967295 (42949672", 4294967295u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        const auto [text, build] = mgmt_mgr::os_version_of(c.release);
        EXPECT_EQ(text, c.text);
        EXPECT_LE(text.size(), 31u);
        EXPECT_EQ(build, c.build);
    }
    Fixture f;
    EXPECT_EQ(f.manager->host_os_version(), "6.1 (0)");
    EXPECT_EQ(f.manager->host_serial(), "");
    f.manager->mask_host_serial();
    // Masking puts in a fixed run of X even when the serial was empty, so the result does not show
    // whether there was one.
    EXPECT_EQ(f.manager->host_serial(), "XXXXXXXXXXXX");
}

TEST(MgmtThreads, ReportsFromSeveralThreadsKeepEachSerialsNumbering)
{
    Fixture f;
    auto tracked = Fixture::headset("T0");
    f.attach(tracked);
    constexpr int kThreads = 4;
    constexpr int kPosts = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread posts under its own serial, so the plain reports of one serial are made
            // one after another and their recorded order can be compared with their numbers.
            const auto mine = Fixture::snapshot(Fixture::headset("S" + std::to_string(t)));
            for (int i = 0; i < kPosts; ++i) {
                f.manager->analytics_post(mine, 2, 1, {});
                f.manager->inventory_post(mine, 1 + i % 2, 1);
                // "AUDIO-1" resolves to S1, so call events from every thread land on the serial
                // that thread 1 is posting for and can take numbers from its sequence.
                f.manager->post_active_analytics("AUDIO-1", i % 2 == 0 ? 2 : kCallEnd, "c");
                f.manager->set_tracking_device(tracked);
                f.manager->set_device_ready(i % 2 == 0);
                f.manager->http_request(0, 0, "");
            }
        });
    }
    // Answers 200 sequence numbers, one for each request the posting threads make in total. It may
    // run ahead of them, in which case the number is not pending yet and the response has no
    // effect.
    std::thread answers([&] {
        for (int i = 0; i < kThreads * kPosts; ++i) {
            f.manager->http_response("", i % 3 == 0 ? 200 : 500, i);
        }
    });
    for (auto& thread : threads) {
        thread.join();
    }
    answers.join();
    // Every serial's plain active posts are numbered 0, 1, 2 ... without a gap or repeat.
    std::map<std::string, std::vector<int>> numbers;
    for (const auto& posted : f.host->takenAnalytics()) {
        // Call starts and stops are left out, because how many of them get through depends on how
        // the threads interleave.
        if (posted.mediaEvent == "-") {
            numbers[posted.serial].push_back(posted.sequence);
        }
    }
    // The serials are S0 to S3. T0 is merely tracked and gets no analytics post, so it must not
    // appear.
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kThreads));
    for (const auto& [serial, seen] : numbers) {
        EXPECT_EQ(seen.size(), static_cast<size_t>(kPosts)) << serial;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << serial;
    }
}

} // namespace

namespace {

TEST(MgmtThreads, DestroyingTheManagerEndsItsConfigureThreadWhateverItIsDoing)
{
    // The configure thread may be anywhere between its step and its wait when the last holder
    // lets go; the destructor's wake-up must still reach it, or the join never returns.
    for (int i = 0; i < 200; ++i) {
        // An empty environment: the manager has to start, become ready and shut down with no host
        // and no callbacks set.
        auto manager = std::make_shared<mgmt_mgr>(mgmt_mgr::environment{});
        manager->set_device_ready(true);
        if (i % 2 == 0) {
            manager->set_device_ready(true); // a signal racing the thread's first wait
        }
        // Drops the test's only reference, so the destructor and its join run here. A missed
        // wake-up shows as a test that hangs, not as a failed expectation, and that is why the end
        // of the loop simply succeeds.
        manager.reset();
    }
    SUCCEED();
}

} // namespace

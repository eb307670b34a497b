/*
 * Drives the adapter through its public interface against a loopback server and checks the posted
 * requests, the callbacks' replies, the captured log and the timers waiting. Sending order is read
 * from the log, because requests and answers cross other threads. Answers therefore have to be
 * waited for, whereas retry time moves only when a test advances the manual timers. Where a test
 * must act in the middle of a send, it hooks the core's "orgUuid" read or holds the server's
 * answer behind a gate.
 */
#include "Services/Adapters/TarskAdapter/tests/TarskRig.h"
#include "Services/Network/QuorelEvent.h"
#include "Services/Network/TransportErrors.h"
#include "testing/Gate.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace tarsk_testing;

// Answers every post with the duration its report's number gives ("R7" -> 107), so an answer that
// reaches another report's callback shows.
CannedReply durationBySerial(const RecordedRequest& request)
{
    // A body without a readable serial counts as number 0 and is answered with 100, so std::stoi
    // is not given an empty string.
    const std::string serial = serialOf(request.body);
    const std::string number = serial.size() > 1 ? serial.substr(1) : "0";
    return jsonReply(200, R"({"duration":)" + std::to_string(100 + std::stoi(number)) + "}");
}

std::string tag(int number)
{
    // The leading letter is cut off again by durationBySerial and expectOwnAnswers, which read the
    // number from the second character on.
    return "R" + std::to_string(number);
}

void post(TarskRig& rig, Replies& replies, int number)
{
    // The same tag serves as the device's serial and as the callback's name. That link lets
    // expectOwnAnswers tell whether the answer made for one serial came back to the matching
    // callback.
    rig.adapter->postInventory({device(tag(number))}, replies.callbackFor(tag(number)));
}

// Every report was answered to its own callback with the server's answer for it.
void expectOwnAnswers(const Replies& replies)
{
    // An empty list passes, so callers first wait for the number of replies they expect. For the
    // tag "R7" the duration must be "107".
    for (const Reply& reply : replies.all()) {
        EXPECT_EQ(reply.duration, std::to_string(100 + std::stoi(reply.tag.substr(1)))) << reply.tag;
        EXPECT_EQ(reply.code, 200) << reply.tag;
    }
}

class TarskAdapterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log capture is one shared instance, so lines of an earlier test would spoil the
        // counts. The rig is a member and already built here, so the lines of its construction go
        // too.
        LogCapture::instance().clear();
        rig.hub->setReply(durationBySerial);
    }
    TarskRig rig;
    Replies replies;
};

TEST_F(TarskAdapterTest, SeventeenReportsWhileClosedForgetTheFirstAndGoOutInOrderOnOpening)
{
    // The queue holds 16 entries, so the push of R17 is the one that drops R1. One line about the
    // discarded entry and 17 about waiting reports are expected.
    for (int number = 1; number <= 17; ++number) {
        post(rig, replies, number);
    }
    EXPECT_EQ(LogCapture::instance().count("headset inventory info over the limit of queue size, so discard the oldest",
                                           "Error"),
              1u);
    EXPECT_EQ(LogCapture::instance().count("Not ready to post inventory", "Debug"), 17u);
    // Posting happens on the caller's thread: nothing was handed to the hub while closed.
    EXPECT_TRUE(TarskRig::sentOrder().empty());

    rig.adapter->setReadyToPost(true);
    std::vector<std::string> expected;
    // Starts at 2 because R1 was forgotten, which leaves R2 to R17, 16 reports.
    for (int number = 2; number <= 17; ++number) {
        expected.push_back(tag(number));
    }
    // Checked without waiting: the opening call sends the queued reports on this thread, and the
    // line sentOrder() reads is logged as each one goes out.
    EXPECT_EQ(TarskRig::sentOrder(), expected);
    EXPECT_EQ(LogCapture::instance().count("pending queue already empty", "Info"), 1u);
    ASSERT_TRUE(replies.waitFor(16));
    // waitFor() is content with 16 or more, so the exact number is checked apart from it. R1's
    // callback is not among those answered.
    EXPECT_EQ(replies.all().size(), 16u);
    expectOwnAnswers(replies);
    const auto posts = rig.posts();
    ASSERT_EQ(posts.size(), 16u);
    for (const auto& request : posts) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.rawPath, std::string("/organization/") + kOrg + "/devices/" + kInstallation + "/status/");
    }
}

TEST_F(TarskAdapterTest, ReportsArrivingDuringAPostAreSentByThatDrainEachToItsOwnCallback)
{
    // Opened before the first post, so R1 is sent at once on this thread and the hook below runs
    // inside that send.
    rig.adapter->setReadyToPost(true);
    // While the first report is on its way, three more come in from another device event.
    rig.core->onOrgRead([this](int read) {
        // The sends of R2 to R4 read "orgUuid" as well, as reads 2 to 4. Without this condition
        // each of them would post three more reports and the drain would not come to an end.
        if (read == 1) {
            for (int number = 2; number <= 4; ++number) {
                post(rig, replies, number);
            }
        }
    });
    post(rig, replies, 1);
    EXPECT_EQ(TarskRig::sentOrder(), (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
    // The adapter is open, yet the three nested posts are logged as waiting because the send of R1
    // holds the drain guard. R1 itself adds no such line.
    EXPECT_EQ(LogCapture::instance().count("Not ready to post inventory", "Debug"), 3u);
    ASSERT_TRUE(replies.waitFor(4));
    EXPECT_EQ(replies.all().size(), 4u);
    expectOwnAnswers(replies);
}

TEST_F(TarskAdapterTest, ASignOutDuringADrainHoldsTheRestUntilTheNextOpening)
{
    for (int number = 1; number <= 3; ++number) {
        post(rig, replies, number);
    }
    // The close happens while R1 is being sent. R1 has already left the queue and still goes out;
    // the drain then sees the adapter closed and leaves R2 and R3 queued.
    rig.core->onOrgRead([this](int read) {
        if (read == 1) {
            rig.adapter->setReadyToPost(false);
        }
    });
    rig.adapter->setReadyToPost(true);
    EXPECT_EQ(TarskRig::sentOrder(), (std::vector<std::string>{"R1"}));
    // Still closed: a later report waits too.
    post(rig, replies, 4);
    EXPECT_EQ(TarskRig::sentOrder(), (std::vector<std::string>{"R1"}));
    ASSERT_TRUE(replies.waitFor(1));

    // The core's read counter goes on from its earlier value, so the hook does not close the
    // adapter again and this drain runs to the end. R4 was queued behind R2 and R3 and keeps that
    // place.
    rig.adapter->setReadyToPost(true);
    EXPECT_EQ(TarskRig::sentOrder(), (std::vector<std::string>{"R1", "R2", "R3", "R4"}));
    ASSERT_TRUE(replies.waitFor(4));
    expectOwnAnswers(replies);
    EXPECT_EQ(rig.posts().size(), 4u);
}

// One server answer and what must come of it. An empty `peripherals` means that the callback gets
// an empty text, not an empty JSON array.
struct AnswerCase {
    const char* name;
    CannedReply reply;
    std::string duration;
    std::string peripherals; // JSON text, compared as JSON
    int32_t code;
    const char* logLine;
    const char* logLevel;
};

TEST_F(TarskAdapterTest, EachAnswerReachesTheCallbackAsDurationPeripheralsAndCode)
{
    // A duration counts only as a JSON number: the text "600" gives "0", just as a body that is
    // not JSON does. With a failure code the body is not used at all, so the 500 answer yields "0"
    // although it carries a well-formed duration of 600.
    const std::vector<AnswerCase> cases = {
        {"duration and peripherals", jsonReply(200, R"({"duration":600,"peripherals":[{"serial":"R1","ttl":5}]})"),
         "600", R"([{"serial":"R1","ttl":5}])", 200, "Duration: 600", "Info"},
        {"not JSON", jsonReply(200, "refresh later", "text/plain"), "0", "", 200,
         "Succeed in posting headset inventory with result:HTTP respcode:200, trackingId:", "Info"},
        {"members missing or not whole", jsonReply(200, R"({"duration":"600","other":[]})"), "0", "", 200,
         "Succeed in posting headset inventory with result:HTTP respcode:200", "Info"},
        {"server failure", jsonReply(500, R"({"duration":600,"peripherals":[]})"), "0", "", 500,
         "Error as post headset inventory:500", "Warn"},
        {"client failure", jsonReply(400, "{}"), "0", "", 400, "Error as post headset inventory:400", "Warn"},
    };
    rig.adapter->setReadyToPost(true);
    for (size_t index = 0; index < cases.size(); ++index) {
        const AnswerCase& c = cases[index];
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        // The reply is copied into the handler, which runs on the server's side and should not
        // depend on the loop's reference.
        rig.hub->setReply([reply = c.reply](const RecordedRequest&) { return reply; });
        // A fresh collector for each case, so waitFor(1) cannot be satisfied by the answer to an
        // earlier one.
        Replies one;
        rig.adapter->postInventory({device("R1")}, one.callbackFor("R1"));
        ASSERT_TRUE(one.waitFor(1));
        const Reply reply = one.all().at(0);
        EXPECT_EQ(reply.duration, c.duration);
        // An empty text is not valid JSON and parsing it would throw, so it is compared as a plain
        // string. The other texts are parsed first, because spacing may differ between the two.
        if (c.peripherals.empty()) {
            EXPECT_EQ(reply.peripherals, "");
        } else {
            EXPECT_EQ(web::json::value::parse(reply.peripherals), web::json::value::parse(c.peripherals));
        }
        EXPECT_EQ(reply.code, c.code);
        EXPECT_TRUE(LogCapture::instance().contains(c.logLine, c.logLevel));
        EXPECT_EQ(one.all().size(), 1u);
    }
    // Neither the successes nor 500 and 400 count as throttling, so no case may leave a timer
    // behind.
    EXPECT_TRUE(rig.retryDelays().empty());
}

TEST_F(TarskAdapterTest, AClosedPortIsReportedWithTheTransportsCode)
{
    // Replaces the address the rig registered, so the connection is refused before any HTTP status
    // exists. The transport's own code then takes the place of the status in the callback, with
    // the same "0" and empty text as a failed answer.
    rig.hub->catalogue->setServiceUrl(TarskAdapter::kDeviceManagementService,
                                      "https://127.0.0.1:" + std::to_string(unusedLoopbackPort()));
    rig.adapter->setReadyToPost(true);
    post(rig, replies, 1);
    ASSERT_TRUE(replies.waitFor(1));
    const Reply reply = replies.all().at(0);
    EXPECT_EQ(reply.code, network::winhttp::kCannotConnect);
    EXPECT_EQ(reply.duration, "0");
    EXPECT_EQ(reply.peripherals, "");
    EXPECT_TRUE(rig.retryDelays().empty());
}

TEST_F(TarskAdapterTest, ThrottledPostsAreSentAgainAfterTheFirstPhaseOrTheServersLongerDelayAndAnsweredOnce)
{
    // `delayMs` is the wait expected before the retry, after the phase's delay and the server's
    // header have been compared.
    struct Case {
        const char* name;
        CannedReply throttled;
        int64_t delayMs;
    };
    // Retry-After is given in seconds and the longer wait wins: 5 s beats the phase's 3 s and
    // gives 5000 ms, while 1 s loses to it and leaves 3000 ms.
    CannedReply withRetryAfter = jsonReply(429, "{}");
    withRetryAfter.headers.emplace_back("Retry-After", "5");
    CannedReply shorterRetryAfter = jsonReply(503, "{}");
    shorterRetryAfter.headers.emplace_back("Retry-After", "1");
    // The first phase is 2 s, whose delay is always 3 s.
    const std::vector<Case> cases = {
        {"429 with Retry-After 5", withRetryAfter, 5000},
        {"429 without Retry-After", jsonReply(429, "{}"), 3000},
        {"503", jsonReply(503, "{}"), 3000},
        {"503 with a shorter Retry-After", shorterRetryAfter, 3000},
    };
    rig.adapter->setReadyToPost(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::instance().clear();
        // The server's record grows across the cases, so each one counts from here: two posts per
        // case make this 0, 2, 4 and 6.
        const size_t before = rig.posts().size();
        std::atomic<int> answered{0};
        // The first request of the case is throttled and the next is answered normally. The
        // handler refers to locals of this iteration, so no post may be outstanding when the
        // iteration ends; the wait for the reply and the final check for timers see to that.
        rig.hub->setReply([&](const RecordedRequest& request) {
            return answered++ == 0 ? c.throttled : durationBySerial(request);
        });
        Replies one;
        rig.adapter->postInventory({device("R1")}, one.callbackFor("R1"));
        // The retry is scheduled by the completion that would otherwise have called back.
        ASSERT_TRUE(eventually([&] { return rig.retryDelays().size() == 1; }));
        EXPECT_EQ(rig.retryDelays(), std::vector<int64_t>{c.delayMs});
        EXPECT_TRUE(one.all().empty());
        EXPECT_TRUE(LogCapture::instance().contains("got 429 and will retry", "Info"));
        EXPECT_TRUE(LogCapture::instance().contains("Retrying tarsk post Request in: " + std::to_string(c.delayMs) +
                                                        "ms, pid = " + std::to_string(::getpid()),
                                                    "Debug"));
        EXPECT_EQ(rig.posts().size(), before + 1);

        // Stops one millisecond short, at 4999 of 5000 for example, where the timer must still be
        // waiting; the last millisecond then sets it off.
        rig.timers->advance(std::chrono::milliseconds(c.delayMs - 1));
        EXPECT_EQ(rig.retryDelays().size(), 1u);
        EXPECT_EQ(rig.posts().size(), before + 1);
        rig.timers->advance(std::chrono::milliseconds(1));
        EXPECT_TRUE(LogCapture::instance().contains("timer counnts, will re-queryMeetingInfo", "Info"));
        ASSERT_TRUE(one.waitFor(1));
        const auto posts = rig.posts();
        ASSERT_EQ(posts.size(), before + 2);
        // Equal bodies show that the retry sends the first document again. One built anew would
        // take a new "connectionTime".
        EXPECT_EQ(posts[before].body, posts[before + 1].body);
        EXPECT_EQ(one.all().size(), 1u);
        EXPECT_EQ(one.all().at(0).duration, "101");
        EXPECT_TRUE(rig.retryDelays().empty());
    }
}

// A service the catalogue has no address for (the transport's 1510) is a failure, not throttling:
// the report's callback hears it once, nothing waits to send it again, and nothing is sent.
TEST_F(TarskAdapterTest, APostWithoutAHostIsAnsweredOnceAndNotSentAgain)
{
    rig.hub->catalogue->setServiceUrl(TarskAdapter::kDeviceManagementService, "");
    rig.adapter->setReadyToPost(true);
    post(rig, replies, 1);
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.all().at(0).code, network::RestResponse::kEmptyHost);
    EXPECT_EQ(replies.all().at(0).duration, "0");
    EXPECT_TRUE(rig.retryDelays().empty());
    EXPECT_EQ(LogCapture::instance().count("Error as post headset inventory:" +
                                           std::to_string(network::RestResponse::kEmptyHost), "Warn"),
              1u);
    // Longer than the longest back-off wait, 240 s plus 120 s or 6 minutes, so a retry scheduled
    // by mistake would have gone off by now.
    rig.timers->advance(std::chrono::minutes(10));
    EXPECT_TRUE(rig.posts().empty());
    EXPECT_EQ(replies.all().size(), 1u);
    EXPECT_EQ(LogCapture::instance().count("got 429 and will retry"), 0u);
}

// A post the service goes on throttling is sent again once per back-off phase, each wait drawn
// around its phase's base and never the bare base, and after the last phase its refusal reaches
// the callback: the loop ends.
TEST_F(TarskAdapterTest, ThrottlingFollowsTheBackOffPhasesAndEndsAfterTheLast)
{
    rig.hub->setReply([](const RecordedRequest&) { return jsonReply(503, "{}"); });
    rig.adapter->setReadyToPost(true);
    post(rig, replies, 1);
    // Each round waits for the timer of one phase and sets it off; the 503 answer to that retry is
    // what schedules the next phase's timer.
    for (const int32_t base : TarskAdapter::kRetryPhasesSeconds) {
        SCOPED_TRACE(base);
        ASSERT_TRUE(eventually([&] { return rig.retryDelays().size() == 1; }));
        const int64_t delay = rig.retryDelays().front();
        // The halving is done on whole seconds: for a base of 5, 5 / 2 is 2, so the range is 3000
        // to 7000 ms. For 240 it is 120000 to 360000 ms.
        EXPECT_GE(delay, base * 1000 - base / 2 * 1000);
        EXPECT_LE(delay, base * 1000 + base / 2 * 1000);
        EXPECT_NE(delay, base * 1000);
        EXPECT_TRUE(replies.all().empty());
        rig.timers->advance(std::chrono::milliseconds(delay));
    }
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.all().at(0).code, 503);
    // The first post plus one retry for each of the seven phases makes 8 requests.
    EXPECT_EQ(rig.posts().size(), 1u + TarskAdapter::kRetryPhasesSeconds.size());
    EXPECT_TRUE(rig.retryDelays().empty());
    EXPECT_TRUE(LogCapture::instance().contains("Inventory post still throttled after 7 retries: not sent again",
                                                "Warn"));
    rig.timers->advance(std::chrono::hours(1));
    EXPECT_EQ(rig.posts().size(), 1u + TarskAdapter::kRetryPhasesSeconds.size());
    EXPECT_EQ(replies.all().size(), 1u);
}

// Sign-out (closing) drops the retries waiting, and a throttled answer to a post sent before it is
// not sent again: its refusal reaches the callback. The next opening posts as before.
TEST_F(TarskAdapterTest, SignOutEndsEveryRetryOfTheUserWhoLeft)
{
    testing_support::Gate gate;
    std::atomic<bool> holdNext{false};
    rig.hub->setReply([&](const RecordedRequest&) {
        // The exchange clears the flag as it reads it, so one request at most is held and those
        // after it are answered at once.
        if (holdNext.exchange(false)) {
            gate.wait();
        }
        return jsonReply(503, "{}");
    });
    rig.adapter->setReadyToPost(true);
    post(rig, replies, 1);
    ASSERT_TRUE(eventually([&] { return rig.retryDelays().size() == 1; }));
    // Set only once R1's retry is waiting, so the request held is R2's. The adapter is then closed
    // with one retry on its timer and one answer still to come, the two situations the test is
    // about.
    holdNext = true;
    post(rig, replies, 2);
    ASSERT_TRUE(gate.waitUntilHeld());

    // R1's retry is dropped without its callback being called. R2 was posted under the opening
    // that ends here, so its 503 goes to its callback instead of to a timer.
    rig.adapter->setReadyToPost(false);
    EXPECT_TRUE(rig.retryDelays().empty());
    gate.open();
    ASSERT_TRUE(replies.waitFor(1));
    EXPECT_EQ(replies.all().at(0).tag, "R2");
    EXPECT_EQ(replies.all().at(0).code, 503);
    rig.timers->advance(std::chrono::hours(1));
    // R1 and R2 once each: an hour on the timers has brought no further post.
    EXPECT_EQ(rig.posts().size(), 2u);
    EXPECT_TRUE(rig.retryDelays().empty());

    rig.hub->setReply(durationBySerial);
    rig.adapter->setReadyToPost(true);
    post(rig, replies, 3);
    // Two replies in all, R2's refusal and R3's answer, so R3 stands at index 1. R1 remains
    // unanswered.
    ASSERT_TRUE(replies.waitFor(2));
    EXPECT_EQ(replies.all().at(1).tag, "R3");
    EXPECT_EQ(replies.all().at(1).code, 200);
}

TEST_F(TarskAdapterTest, TheStatusPathKeepsEachSettingOneSegment)
{
    struct Case {
        std::optional<std::string> org;
        std::string installation;
        std::string rawPath;
    };
    // An unset organisation leaves its segment empty, hence the double slash. In the last case
    // each separator is escaped, "/" as %2F, "?" as %3F, "=" as %3D and "#" as %23; left as they
    // are, they would add segments or start a query or a fragment. The dots stay, since ".."
    // inside a longer segment does not climb.
    const std::vector<Case> cases = {
        {std::nullopt, kInstallation, std::string("/organization//devices/") + kInstallation + "/status/"},
        {std::string(kOrg), kInstallation,
         std::string("/organization/") + kOrg + "/devices/" + kInstallation + "/status/"},
        {std::string("a/../b?c=d#e"), "x/y", "/organization/a%2F..%2Fb%3Fc%3Dd%23e/devices/x%2Fy/status/"},
    };
    rig.adapter->setReadyToPost(true);
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.rawPath);
        // Removing the setting and giving it a value are separate cases, which is why `org` is
        // optional.
        if (c.org) {
            rig.core->setting("orgUuid", *c.org);
        } else {
            rig.core->unset("orgUuid");
        }
        rig.core->setInstallationIdentifier(c.installation);
        Replies one;
        rig.adapter->postInventory({device("R1")}, one.callbackFor("R1"));
        ASSERT_TRUE(one.waitFor(1));
        const auto posts = rig.posts();
        // Requests add up over the cases, so the newest is at the back and the total is one more
        // than the index.
        ASSERT_EQ(posts.size(), index + 1);
        EXPECT_EQ(posts.back().rawPath, c.rawPath);
        EXPECT_TRUE(posts.back().query.empty());
    }
    // The path names the organisation and the installation; the log does not.
    EXPECT_TRUE(LogCapture::instance().neverMentions(kInstallation));
    // The log is not cleared between the cases, so these checks cover all the posts above.
    EXPECT_TRUE(LogCapture::instance().neverMentions(kOrg));
    // The transport names the host it uses; the request's address stays out of the log.
    EXPECT_TRUE(LogCapture::instance().neverMentions(rig.hub->server->url() + "/organization"));
}

// A report names the user's devices and their serials: it goes to the service and nowhere else.
TEST_F(TarskAdapterTest, NeitherPostPathWritesTheReportToStandardOutput)
{
    rig.adapter->setReadyToPost(true);
    testing::internal::CaptureStdout();
    rig.adapter->postInventory({device("R1")}, replies.callbackFor("R1"));
    rig.adapter->postHeadsetInventory(device("R2"), {}, {}, replies.callbackFor("R2"));
    // Kept in a variable instead of asserted here: a failing ASSERT returns from the test at once
    // and would leave standard output captured.
    const bool answered = replies.waitFor(2);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answered);
    ASSERT_EQ(rig.posts().size(), 2u);
    EXPECT_EQ(printed, "");
}

TEST_F(TarskAdapterTest, TheSingleDevicePathPostsALegacyHeadsetOrTheAccessoryAsItIs)
{
    auto legacy = device("R1");
    // device() fills in "type", and its absence is what sends a report down the legacy path. The
    // posted document still says "headset", because HeadsetJson sets it.
    legacy.erase("type");
    auto accessory = device("R2");
    accessory["type"] = "adapter";
    rig.adapter->postHeadsetInventory(legacy, {}, {}, replies.callbackFor("R1"));
    rig.adapter->postHeadsetInventory(accessory, {}, {}, replies.callbackFor("R2"));
    // The adapter is still closed, so both reports wait in the queue and the opening sends them in
    // the order they came.
    EXPECT_TRUE(TarskRig::sentOrder().empty());
    rig.adapter->setReadyToPost(true);
    EXPECT_EQ(TarskRig::sentOrder(), (std::vector<std::string>{"R1", "R2"}));
    EXPECT_TRUE(LogCapture::instance().contains("legacy inventory construction", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("accessory inventory construction", "Debug"));
    ASSERT_TRUE(replies.waitFor(2));
    expectOwnAnswers(replies);
    std::map<std::string, std::string> types;
    // Keyed by serial, so the check does not depend on the order in which the server recorded the
    // two requests.
    for (const auto& request : rig.posts()) {
        const auto document = web::json::value::parse(request.body);
        types[serialOf(request.body)] = document.at("peripherals").at(0).at("type").as_string();
    }
    EXPECT_EQ(types, (std::map<std::string, std::string>{{"R1", "headset"}, {"R2", "adapter"}}));
}

// The counter is atomic because an event coming through the hub is delivered on another thread
// than the one that reads it.
class HotdeskListener : public ITarskAdapterCallback {
public:
    void onHotdeskSessionChanged() override { ++calls; }
    std::atomic<int> calls{0};
};

TEST_F(TarskAdapterTest, OnlyTheHotdeskEventReachesTheListeners)
{
    auto listener = std::make_shared<HotdeskListener>();
    rig.adapter->registerCallback(listener);
    struct Case {
        const char* event;
        int calls;
        const char* warn;
    };
    // A missing "data" or "eventType" is passed over quietly, as is an event of another type. An
    // "eventType" that is not a string is the one case that logs a warning, and it must not throw
    // out of onNotification.
    const std::vector<Case> cases = {
        {R"({"data":{"eventType":"tarsk.hotdesk_session_changed"}})", 1, nullptr},
        {R"({"data":{"eventType":"tarsk.other_change"}})", 0, nullptr},
        {R"({"data":{}})", 0, nullptr},
        {R"({"other":1})", 0, nullptr},
        {R"({"data":{"eventType":7}})", 0, "Failed to process Quorel event:  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        LogCapture::instance().clear();
        listener->calls = 0;
        // Called directly on this thread, so the listener's count can be checked without waiting.
        rig.adapter->onNotification(web::json::value::parse(c.event), web::json::value::null(),
                                    network::NotificationDataSource::QuorelConnection, "tarsk");
        EXPECT_EQ(listener->calls.load(), c.calls);
        EXPECT_EQ(LogCapture::instance().count("Quorel event received", "Debug"), 1u);
        // `warn` is used only as a yes or no: one line is expected when it is set and none when it
        // is null.
        EXPECT_EQ(LogCapture::instance().count("Failed to process Quorel event:  ", "Warn"), c.warn ? 1u : 0u);
    }

    // Through the hub, under the family the adapter subscribed to.
    listener->calls = 0;
    auto event = std::make_shared<network::QuorelEvent>();
    event->json = web::json::value::parse(R"({"data":{"eventType":"tarsk.hotdesk_session_changed"}})");
    // The same event by the full route, which also shows that initialize() subscribed the adapter.
    // Delivery happens on the hub's thread, so the count has to be waited for.
    rig.hub->hub->processNotificationEvent(network::NotificationDataSource::QuorelConnection, event,
                                           web::json::value::null());
    EXPECT_TRUE(eventually([&] { return listener->calls.load() == 1; }));
}

TEST_F(TarskAdapterTest, AnswersAndRetriesAfterTheAdapterWentDoNothing)
{
    // An answer held back until the adapter is gone.
    testing_support::Gate gate;
    rig.hub->setReply([&gate](const RecordedRequest& request) {
        gate.wait();
        return durationBySerial(request);
    });
    rig.adapter->setReadyToPost(true);
    // The callback holds the sentinel, so `watched` expires when the last copy of the callback has
    // been destroyed. That marks the end of the completion without the callback having to run.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watched = sentinel;
    std::atomic<int> called{0};
    rig.adapter->postInventory({device("R1")}, [sentinel, &called](const std::string&, const std::string&, int32_t) {
        ++called;
    });
    // The test's own reference has to go, or the sentinel would outlive the callback and the wait
    // below would time out.
    sentinel.reset();
    // The request must have reached the server before the adapter is dropped, so that there is an
    // answer on its way to a missing adapter.
    ASSERT_TRUE(gate.waitUntilHeld());
    rig.adapter.reset();
    gate.open();
    // The completion holding the callback has run and been dropped.
    ASSERT_TRUE(eventually([&] { return watched.expired(); }));
    EXPECT_EQ(called.load(), 0);

    // A retry waiting on its timer is cancelled with the adapter.
    TarskRig second;
    second.hub->setReply([](const RecordedRequest&) { return jsonReply(429, "{}"); });
    second.adapter->setReadyToPost(true);
    Replies one;
    second.adapter->postInventory({device("R1")}, one.callbackFor("R1"));
    ASSERT_TRUE(eventually([&] { return second.retryDelays().size() == 1; }));
    second.adapter.reset();
    // The completion that scheduled it may still hold the adapter for a moment; the adapter's end
    // takes the timer with it.
    ASSERT_TRUE(eventually([&] { return second.retryDelays().empty(); }));
    // 10 s is well past the 3 s of the first phase, so a timer that had survived would have sent a
    // second post.
    second.timers->advance(std::chrono::milliseconds(10000));
    EXPECT_EQ(second.posts().size(), 1u);
    EXPECT_TRUE(one.all().empty());
}

} // namespace

// The connectivity checker against loopback servers through the real request manager: the maker's
// probe and the captive-portal page over TLS with the run-time test authority, the connectivity
// status file over plain HTTP. Its next-run timer is on a manual timer manager.

#include "NetworkHubRig.h"

#include "Services/Network/InternetConnectivityChecker.h"
#include "Services/Network/NetworkManager.h"
#include "Services/Network/RestRequest.h"
#include "Utilities/PolicyValues.h"
#include "platform/policy_store.h"

#include "testing/Eventually.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeNetworkComponents.h"
#include "testing/FakeTimerManager.h"
#include "testing/Gate.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/RequestManagerRig.h"
#include "testing/ScriptedRandom.h"
#include "testing/TempDataFolder.h"
#include "testing/TestCertificates.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using testing_support::CannedReply;
using testing_support::FakeCoreFramework;
using testing_support::FakeTimerManager;
using testing_support::LogCapture;
using testing_support::LoopbackHttpServer;
using testing_support::RecordedRequest;
using testing_support::ServerCertificate;

// The body ends in a line feed that is part of the match. Tests cut it off with substr to get a
// near miss that differs by that one character.
const std::string kVarenBody = "8E1F2C3A-5B6D-4E7F-9A0B-1C2D3E4F5A6B\n";
// Has no line feed at its end, so a reply of the same words plus a line feed counts as wrong in
// the run cases below.
const std::string kMicrosoftBody = "Microsoft NCSI";
// 69 characters with its final line feed, the size the table test at the end expects of the real
// Apple entry.
const std::string kAppleBody = "<HTML><HEAD><TITLE>Success</TITLE></HEAD><BODY>Success</BODY></HTML>\n";

CannedReply text(const std::string& body, uint16_t status = 200, const std::string& type = "text/plain")
{
    return CannedReply{status, {{"Content-Type", type}}, body};
}

// The real request manager with a count of the probes sent and of the answers the checker has
// finished handling, so a test can wait until nothing is under way. A further probe is only ever
// sent from within the handling of an answer, so equal counts mean the run is over.
class CountingRequestManager : public testing_support::FakeHttpRequestManager {
public:
    explicit CountingRequestManager(std::shared_ptr<network::IHttpRequestManager> real) : mReal(std::move(real)) {}

    // The probe is counted and recorded before it is passed on, because its answer can come back
    // on another thread before this call returns. Counted afterwards, an answer could be handled
    // while its probe was still missing from mSent.
    dovra::guid submitRestRequest(const network::RestRequest& request, RestCompletion completion,
                                  const dovra::source::location& location) override
    {
        {
            // The inner block releases the mutex before the real manager is called, so no lock is
            // held while foreign code runs.
            std::lock_guard lock(mMutex);
            ++mSent;
            mRequests.push_back(request);
            // A std::string must not be built from a null pointer, so a location without a
            // function name is recorded as an empty string.
            mLocations.push_back(location.function ? location.function : "");
        }
        // The wrapped completion captures `this` as a plain pointer, so the manager has to outlive
        // every answer under way. Tests see to that by waiting for settledAfter before they end.
        return mReal->submitRestRequest(
            request,
            [this, completion](const network::RestResponse& response) {
                // The checker's handler runs first and without the lock. It may submit the next
                // probe through this same object, which locks mMutex again, and a std::mutex
                // cannot be taken twice by one thread. The order also keeps the counts unequal
                // during a run: 1 sent and 0 handled becomes 2 and 0 inside the handler, then 2
                // and 1.
                completion(response);
                std::lock_guard lock(mMutex);
                ++mHandled;
            },
            location);
    }

    // True once `sent` probes went out and every one of them was handled.
    bool settledAfter(size_t sent)
    {
        // Waiting with >= lets a run that sends too many probes settle as well. The exact
        // comparison afterwards then turns it into a failure, without waiting out the time limit.
        // If the count was already reached before the call, the wait can end at once.
        return testing_support::eventually([&] {
            std::lock_guard lock(mMutex);
            return mSent >= sent && mHandled == mSent;
        }) && this->sent() == sent;
    }
    size_t sent() const
    {
        std::lock_guard lock(mMutex);
        return mSent;
    }
    std::vector<network::RestRequest> requests() const
    {
        // Returns a copy made under the lock, so the caller can loop over it while further probes
        // are recorded.
        std::lock_guard lock(mMutex);
        return mRequests;
    }
    std::vector<std::string> locations() const
    {
        std::lock_guard lock(mMutex);
        return mLocations;
    }

private:
    const std::shared_ptr<network::IHttpRequestManager> mReal;
    mutable std::mutex mMutex;
    size_t mSent = 0;                            // guarded by mMutex
    size_t mHandled = 0;                         // guarded by mMutex
    std::vector<network::RestRequest> mRequests; // guarded by mMutex
    std::vector<std::string> mLocations;         // guarded by mMutex
};

// Fixture with three live servers, a probe table that points at them, a counting request manager
// and a timer manager that moves only when a test advances it. The checker is not built here but
// by the first call of checker().
class ConnectivityChecker : public testing::Test {
protected:
    ConnectivityChecker()
    {
        // The log capture is one shared instance, so lines from an earlier test would otherwise
        // satisfy or spoil this test's checks.
        LogCapture::instance().clear();
        mAuthority.trustForThisTest();
        mVaren = LoopbackHttpServer::tls(mAuthority, ServerCertificate::Valid);
        mMicrosoft = LoopbackHttpServer::plain();
        mApple = LoopbackHttpServer::tls(mAuthority, ServerCertificate::Valid);
        // The servers must exist by now, since answer() dereferences all three. By default each
        // one sends the body its table entry expects, so a run ends at the first endpoint unless a
        // test changes that.
        answer({text(kVarenBody)}, {text(kMicrosoftBody)}, {text(kAppleBody, 200, "text/html")});
        // The URLs are asked of the running servers, so the table can only be filled after they
        // have been started.
        useTable(mVaren->url() + "/connectivity/probe", mMicrosoft->url() + "/ncsi.txt",
                 mApple->url() + "/hotspot-detect.html");
        mCore->setTimerManager(mTimers);
    }
    ~ConnectivityChecker() override
    {
        // The checker goes first, while the servers and the table it was using still stand.
        mChecker.reset();
        // The table is global. Left in place, it would hand later tests the URLs of servers that
        // are gone.
        network::connectivityProbeTable.reset();
    }

    // Replaces all three URLs at once but keeps the expected bodies, so a test that moves one
    // endpoint has to pass the other two again.
    void useTable(const std::string& varen, const std::string& microsoft, const std::string& apple)
    {
        // The lambda captures by value, which copies the strings behind the reference parameters.
        // The callers pass temporaries that are gone by the time the table is asked for.
        network::connectivityProbeTable.set([=] {
            return network::ConnectivityProbeTable{{network::EndpointType::Varen, {varen, kVarenBody}},
                                                   {network::EndpointType::Microsoft, {microsoft, kMicrosoftBody}},
                                                   {network::EndpointType::Apple, {apple, kAppleBody}}};
        });
    }

    // What each server answers from now on; no value keeps its answer.
    void answer(std::optional<CannedReply> varen, std::optional<CannedReply> microsoft = {},
                std::optional<CannedReply> apple = {})
    {
        const auto set = [](LoopbackHttpServer& server, const std::optional<CannedReply>& reply) {
            if (reply) {
                // The reply is copied out of the optional into the handler, because the handler is
                // used long after the arguments of answer() have ended.
                server.setHandler([reply = *reply](const RecordedRequest&) { return reply; });
            }
        };
        set(*mVaren, varen);
        set(*mMicrosoft, microsoft);
        set(*mApple, apple);
    }

    // Made on first use, so that a test can change the table first.
    network::InternetConnectivityChecker& checker()
    {
        // After a test has reset mChecker, another call here would build a new checker, so a test
        // about a destroyed checker must not call this again.
        if (!mChecker) {
            // The checker gets the counting manager, not the real one, so each of its probes shows
            // up in settledAfter.
            mChecker = std::make_shared<network::InternetConnectivityChecker>(
                dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(mCore)), mHttp);
        }
        return *mChecker;
    }

    // Sends the event and waits until `probes` probes in all were sent and handled.
    void hear(NetworkEventArgs event, size_t probes)
    {
        // `probes` is the total since the fixture was made, not the number this event causes.
        // Passing the previous total therefore states that the event starts no probe.
        checker().onNetworkEvent(event);
        // A fatal assertion leaves only this helper. The calling test goes on after it, and its
        // later checks may then fail too.
        ASSERT_TRUE(mHttp->settledAfter(probes)) << "sent " << mHttp->sent() << ", expected " << probes;
    }

    // A failed run, every endpoint answering wrongly, leaving its retry pending.
    void failARun(size_t probesBefore)
    {
        // The wrong answers stay in place after this helper returns, so every retry fails as well
        // until a test calls answer() again.
        answer(text("captive portal"), text("captive portal"), text("captive portal", 200, "text/html"));
        // Starting without a timer ensures that the one found afterwards belongs to this run.
        ASSERT_EQ(mTimers->timers().size(), 0u);
        // No endpoint confirms, so the run goes through all three and adds three probes to the
        // total.
        hear(NetworkEventArgs::NetworkRestored, probesBefore + 3);
    }

    // Fires the pending next-run timer and waits for the run it starts (`probes` in all).
    void fireRetry(size_t probes)
    {
        // A copy taken before the clock moves, since firing removes this timer and a failed run
        // puts a new one in its place.
        const auto pending = mTimers->timers();
        ASSERT_EQ(pending.size(), 1u);
        // Advances by exactly the pending delay, for instance 3000 ms at phase 0, so the timer
        // falls due without real waiting.
        mTimers->advance(milliseconds(pending[0].delayMs));
        ASSERT_TRUE(mHttp->settledAfter(probes));
    }

    // Groups the paths by server in a fixed order, not by time of arrival. It shows which
    // endpoints were asked, not in what sequence.
    std::vector<std::string> probedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto* server : {mVaren.get(), mMicrosoft.get(), mApple.get()}) {
            for (const auto& request : server->requests()) {
                paths.push_back(request.path);
            }
        }
        return paths;
    }

    testing_support::TestCertificateAuthority mAuthority;
    testing_support::RequestManagerRig mRig;
    std::unique_ptr<LoopbackHttpServer> mVaren;
    std::unique_ptr<LoopbackHttpServer> mMicrosoft;
    std::unique_ptr<LoopbackHttpServer> mApple;
    // Reads mRig.manager while the members are being initialised, so mRig has to stay declared
    // above this line.
    std::shared_ptr<CountingRequestManager> mHttp = std::make_shared<CountingRequestManager>(mRig.manager);
    std::shared_ptr<FakeCoreFramework> mCore = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<FakeTimerManager> mTimers = std::make_shared<FakeTimerManager>();
    // Declared last and therefore destroyed first among the members, should it still be set by
    // then.
    std::shared_ptr<network::InternetConnectivityChecker> mChecker;
};

// The correct body from the first endpoint must stop the run: one probe, no request to the other
// two servers and no retry.
TEST_F(ConnectivityChecker, TheFirstEndpointsExactBodyEndsTheRunWithOneProbeAndNoTimer)
{
    hear(NetworkEventArgs::NetworkRestored, 1);

    EXPECT_EQ(mVaren->requests().size(), 1u);
    EXPECT_TRUE(mMicrosoft->requests().empty());
    EXPECT_TRUE(mApple->requests().empty());
    EXPECT_TRUE(mTimers->timers().empty());
    EXPECT_EQ(checker().phase(), 0);
    // State values met in these tests: 1 after a lost network or a failed run, 2 after
    // NetworkRestored and a confirmed probe, 3 after InternetRestored.
    EXPECT_EQ(checker().networkState(), 2) << "a confirmed probe does not change the state";
    EXPECT_FALSE(checker().checkInProgress());
    EXPECT_TRUE(LogCapture::instance().contains("Received network event: NetworkRestored", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains(
        "Checking for internet connectivity. Endpoint [Varen], isFinalCheckOfPhase [false]", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains(
        "handle response for internet connectivity. Endpoint [Varen], isFinalCheckOfPhase [false]", "Debug"));
}

// Each probe is a plain GET that carries no bearer, goes on a client of its own and takes a 503
// as an answer; no log line shows its URL.
TEST_F(ConnectivityChecker, ProbesAreBearerlessGetsAndTheirUrlsStayOutOfTheLog)
{
    // A failed run is used because only that reaches all three endpoints, so one run shows the
    // form of every probe.
    failARun(0);

    for (const auto* server : {mVaren.get(), mMicrosoft.get(), mApple.get()}) {
        ASSERT_EQ(server->requests().size(), 1u);
        const auto seen = server->requests()[0];
        EXPECT_EQ(seen.method, "GET");
        EXPECT_FALSE(seen.header("Authorization").has_value());
        EXPECT_TRUE(seen.body.empty());
    }
    for (const auto& request : mHttp->requests()) {
        EXPECT_FALSE(request.useSharedClient);
        EXPECT_EQ(request.tokenType, 6);
        EXPECT_EQ(request.acceptedStatusCodes, std::vector<uint16_t>{503});
        EXPECT_TRUE(request.headers.empty());
    }
    EXPECT_EQ(mHttp->locations(), (std::vector<std::string>(3, "internetConnectivityCheck")));
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_EQ(probedPaths(),
              (std::vector<std::string>{"/connectivity/probe", "/ncsi.txt", "/hotspot-detect.html"}));
    for (const auto* server : {mVaren.get(), mMicrosoft.get(), mApple.get()}) {
        // The port is different for each running server, so host and port together would reveal a
        // logged URL even if its path were left out.
        EXPECT_TRUE(LogCapture::instance().neverMentions("127.0.0.1:" + std::to_string(server->port())));
    }
    EXPECT_TRUE(LogCapture::instance().neverMentions("/connectivity/probe"));
}

// One run of the checker: what the three servers answer and what has to follow from it.
struct RunCase {
    const char* name;
    CannedReply varen;
    CannedReply microsoft;
    CannedReply apple;
    // Probes of this run alone. The test adds them up because the request manager keeps counting:
    // 2, 1, 3 and 3 give totals of 2, 3, 6 and 9.
    size_t probes;
    bool retry; // the run failed and the next one waits on the timer
    // Each of these must be logged exactly once at Warn.
    std::vector<std::string> warnings;
};

TEST_F(ConnectivityChecker, ARunAsksTheEndpointsInOrderUntilOneConfirms)
{
    const std::string noFinalLineFeed = kVarenBody.substr(0, kVarenBody.size() - 1);
    // A 503 confirms whatever its body, from the first endpoint or the last, while a 404 is
    // reported as an unexpected body and the run goes on. The last case misses each body by a
    // single line feed, one missing and two too many, which shows that nothing is trimmed before
    // the comparison.
    const std::vector<RunCase> cases{
        {"wrong body, then right", text("<html>sign in</html>", 200, "text/html"), text(kMicrosoftBody),
         text(kAppleBody), 2, false, {"Unexpected body found in response from endpoint: Varen"}},
        {"503 with any body", text("down for maintenance", 503), text(""), text(""), 1, false, {}},
        {"503 from the last", text(""), text("", 404), text("anything", 503, "text/html"), 3, false,
         {"Unexpected body found in response from endpoint: Varen",
          "Unexpected body found in response from endpoint: Microsoft"}},
        {"no final line feed, wrong body", text(noFinalLineFeed), text("Microsoft NCSI\n"),
         text(kAppleBody + "\n", 200, "text/html"), 3, true,
         {"Unexpected body found in response from endpoint: Varen",
          "Unexpected body found in response from endpoint: Microsoft",
          "Unexpected body found in response from endpoint: Apple"}},
    };
    size_t sent = 0;
    for (const auto& run : cases) {
        SCOPED_TRACE(run.name);
        ASSERT_TRUE(mTimers->timers().empty());
        // Cleared for each case, since the counts of warnings and check lines below are meant per
        // run.
        LogCapture::instance().clear();
        answer(run.varen, run.microsoft, run.apple);
        sent += run.probes;
        hear(NetworkEventArgs::NetworkRestored, sent);

        EXPECT_EQ(mTimers->timers().size(), run.retry ? 1u : 0u);
        EXPECT_EQ(checker().networkState(), run.retry ? 1 : 2);
        for (const auto& warning : run.warnings) {
            EXPECT_EQ(LogCapture::instance().count(warning, "Warn"), 1u) << warning;
        }
        // Matches the common beginning of the line, so it counts one check per probe whichever
        // endpoint is named.
        EXPECT_EQ(LogCapture::instance().count("Checking for internet connectivity.", "Debug"), run.probes);
        checker().onNetworkEvent(NetworkEventArgs::NetworkLost); // cancels a pending retry
    }
}

TEST_F(ConnectivityChecker, AllThreeFailingLeavesStateOneAndARetryInAboutThreeSeconds)
{
    // The maker's probe answers without its final line feed, the status file a wrong body, and
    // nothing listens where the captive-portal page should be.
    answer(text(kVarenBody.substr(0, kVarenBody.size() - 1)), text("Microsoft NCSI!"));
    // Gives an address where the connection itself fails, the third kind of failure next to a near
    // miss and a wrong body. The port is kept in its own string so that the log can be searched
    // for it.
    const std::string closed = "127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort());
    useTable(mVaren->url() + "/connectivity/probe", mMicrosoft->url() + "/ncsi.txt",
             "https://" + closed + "/hotspot-detect.html");
    hear(NetworkEventArgs::NetworkRestored, 3);
    EXPECT_TRUE(LogCapture::instance().neverMentions(closed));

    EXPECT_EQ(checker().networkState(), 1);
    const auto pending = mTimers->timers();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].delayMs, 3000) << "phase 0, a base of 2 s, always +1 s";
    // The name under which the checker registers its timer, which tells this timer from others on
    // the same manager.
    EXPECT_EQ(pending[0].function, "nextConnectivityTimer");
    EXPECT_TRUE(LogCapture::instance().contains("Error reaching connectivity endpoint: Apple", "Warn"));
    EXPECT_TRUE(LogCapture::instance().contains(
        "Checking for internet connectivity. Endpoint [Microsoft], isFinalCheckOfPhase [false]", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains(
        "Checking for internet connectivity. Endpoint [Apple], isFinalCheckOfPhase [true]", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("Scheduling next check in 3000ms", "Debug"));
    EXPECT_FALSE(checker().checkInProgress());

    // Its firing moves to phase 1 and starts a run from the first endpoint, which now confirms.
    answer(text(kVarenBody));
    LogCapture::instance().clear();
    // Three probes of the failed run plus the single one that confirms.
    fireRetry(4);
    EXPECT_EQ(mVaren->requests().size(), 2u);
    EXPECT_EQ(mMicrosoft->requests().size(), 1u);
    EXPECT_TRUE(mTimers->timers().empty());
    EXPECT_EQ(checker().phase(), 0) << "a confirmed probe resets the phase";
    EXPECT_EQ(LogCapture::instance().count("Checking for internet connectivity."), 1u);
}

TEST_F(ConnectivityChecker, FailedRunsBackOffPhaseByPhaseAndStayAtTheLast)
{
    testing_support::ScriptedRandom random;
    // Phase 0 draws nothing of its own (2 s always gives +1); then -2, +4, -8 and +16 twice.
    random.script({1, -2, 4, -8, 16, 16});
    failARun(0);
    // The first delay is taken before the loop, so six delays are compared with only five phases.
    std::vector<int64_t> delays{mTimers->timers().at(0).delayMs};
    std::vector<int32_t> phases;
    for (int run = 1; run <= 5; ++run) {
        // The total is three for the first run and three for each retry: 6 after the first retry,
        // 18 after the fifth.
        fireRetry(3 + 3 * size_t(run));
        phases.push_back(checker().phase());
        ASSERT_EQ(mTimers->timers().size(), 1u);
        delays.push_back(mTimers->timers()[0].delayMs);
    }
    EXPECT_EQ(phases, (std::vector<int32_t>{1, 2, 3, 4, 4}));
    EXPECT_EQ(delays, (std::vector<int64_t>{3000, 2000, 12000, 8000, 48000, 48000}));
    EXPECT_EQ(checker().networkState(), 1);
}

TEST_F(ConnectivityChecker, AServerOfAnUnknownAuthorityIsNoConfirmation)
{
    // This server would send the correct body, so nothing but its certificate can make the probe
    // fail.
    auto stranger = LoopbackHttpServer::tls(mAuthority, ServerCertificate::UnknownAuthority,
                                            [](const RecordedRequest&) { return text(kVarenBody); });
    useTable(stranger->url() + "/connectivity/probe", mMicrosoft->url() + "/ncsi.txt",
             mApple->url() + "/hotspot-detect.html");
    // The refused probe still counts as sent and handled, which makes two with the one to
    // Microsoft that confirms.
    hear(NetworkEventArgs::NetworkRestored, 2);

    // The TLS handshake is refused before any HTTP is exchanged, so the server never sees a
    // request.
    EXPECT_TRUE(stranger->requests().empty());
    EXPECT_EQ(mMicrosoft->requests().size(), 1u);
    EXPECT_TRUE(LogCapture::instance().contains("Error reaching connectivity endpoint: Varen", "Warn"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("127.0.0.1:" + std::to_string(stranger->port())));
    EXPECT_TRUE(mTimers->timers().empty());
}

TEST_F(ConnectivityChecker, ARunUnderWayIsNotStartedTwice)
{
    testing_support::Gate gate;
    // The handler holds the gate by reference, so requests to this server have to be over before
    // the test body ends.
    mVaren->setHandler([&](const RecordedRequest&) {
        gate.wait();
        return text(kVarenBody);
    });
    // Called directly and not through hear(), which would wait for an answer that the closed gate
    // is holding back.
    checker().onNetworkEvent(NetworkEventArgs::NetworkRestored);
    // From here on the probe is known to be at the server and unanswered, so the two events below
    // surely meet a run in progress.
    ASSERT_TRUE(gate.waitUntilHeld());
    EXPECT_TRUE(checker().checkInProgress());

    checker().onNetworkEvent(NetworkEventArgs::NetworkRestored);
    checker().onNetworkEvent(NetworkEventArgs::NotifyAddrChange);
    EXPECT_EQ(LogCapture::instance().count("Skipping. A Check is already in progress", "Debug"), 2u);
    gate.open();
    // The flag may only be read once the answer has been handled, because it is the handling that
    // ends the run.
    ASSERT_TRUE(mHttp->settledAfter(1));
    EXPECT_EQ(mVaren->requests().size(), 1u);
    EXPECT_FALSE(checker().checkInProgress());

    // Once the answer is handled, the next event starts a run again.
    hear(NetworkEventArgs::NetworkRestored, 2);
}

// Proxy, route and address changes: a run when no retry waits; a waiting retry moves to phase 0
// only when it was past phase 0.
TEST_F(ConnectivityChecker, ANetworkChangeRunsAtOnceOrBringsAWaitingRetryBackToPhaseZero)
{
    testing_support::ScriptedRandom random;
    // Each round adds 1, 3 and 3 probes, so the three events end at totals of 7, 14 and 21.
    size_t sent = 0;
    for (const auto event : {NetworkEventArgs::NetworkProxySettingsChanged, NetworkEventArgs::NetworkRouteChanged,
                             NetworkEventArgs::NotifyAddrChange}) {
        SCOPED_TRACE(network::networkEventName(event));
        // The previous round left all servers answering wrongly, so the first one has to be put
        // right again.
        answer(text(kVarenBody));
        sent += 1;
        hear(event, sent);
        EXPECT_TRUE(mTimers->timers().empty());

        // A retry waiting at phase 0 stays as it is.
        failARun(sent);
        sent += 3;
        const auto first = mTimers->timers();
        ASSERT_EQ(first.size(), 1u);
        hear(event, sent);
        // The same id proves that the timer was left alone, not cancelled and set again with an
        // equal delay.
        EXPECT_EQ(mTimers->timers().at(0).id, first[0].id);

        // A retry waiting at phase 1 (6 s, scripted) is rescheduled at phase 0's 3 s, no probe.
        random.script({2});
        sent += 3;
        fireRetry(sent);
        ASSERT_EQ(checker().phase(), 1);
        ASSERT_EQ(mTimers->timers().at(0).delayMs, 6000);
        const uint64_t phaseOneTimer = mTimers->timers()[0].id;
        // The total is unchanged: the event only moves the timer and starts no run of its own.
        hear(event, sent);
        const auto moved = mTimers->timers();
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_NE(moved[0].id, phaseOneTimer);
        EXPECT_EQ(moved[0].delayMs, 3000);
        EXPECT_EQ(checker().phase(), 0);

        // Ends the round without a pending retry. The next event needs that to start a run at
        // once, and failARun asserts it.
        checker().onNetworkEvent(NetworkEventArgs::NetworkLost);
        ASSERT_TRUE(mTimers->timers().empty());
    }
}

TEST_F(ConnectivityChecker, TheEventChannelsLossChecksOnlyOnceTheInternetWasConfirmed)
{
    hear(NetworkEventArgs::NetworkRestored, 1);
    ASSERT_EQ(checker().networkState(), 2);
    // State 2 is not enough: the total stays at 1, so the loss of the event channel starts no
    // check.
    hear(NetworkEventArgs::QuorelConnectionLost, 1);

    // Raises the state to 3 without a probe, which is what lets the same loss event start a check
    // three lines further on.
    hear(NetworkEventArgs::InternetRestored, 1);
    ASSERT_EQ(checker().networkState(), 3);
    LogCapture::instance().clear();
    hear(NetworkEventArgs::QuorelConnectionLost, 2);
    EXPECT_TRUE(LogCapture::instance().contains("Already connected, exit connectivity checks.", "Debug"));

    hear(NetworkEventArgs::NetworkLost, 2);
    EXPECT_EQ(checker().networkState(), 1);
    // After NetworkLost the state is 1 again, so the loss event is ignored as it was at the start.
    hear(NetworkEventArgs::QuorelConnectionLost, 2);
}

// An event that must cancel a waiting retry, the log lines it has to write and the state it must
// leave behind.
struct CancelCase {
    NetworkEventArgs event;
    std::vector<std::string> lines;
    int32_t state;
};

TEST_F(ConnectivityChecker, LossRestorationAndTheEventChannelsReturnCancelTheRetry)
{
    const std::vector<CancelCase> cases{
        {NetworkEventArgs::NetworkLost, {"No network connection, cancelling mTimer."}, 1},
        {NetworkEventArgs::InternetRestored, {"Internet connection restored. Cancelling mTimer."}, 3},
        {NetworkEventArgs::QuorelConnectionRestored,
         {"Quorel connected, ignore internet connectivity check.", "Internet connection restored. Cancelling mTimer."},
         1},
    };
    size_t sent = 0;
    for (const auto& step : cases) {
        SCOPED_TRACE(network::networkEventName(step.event));
        // Gives every case the same start, since the case before it may have left state 3.
        checker().onNetworkEvent(NetworkEventArgs::NetworkLost);
        failARun(sent);
        sent += 3;
        ASSERT_EQ(mTimers->timers().size(), 1u);
        // The NetworkLost sent above could have logged one of the expected lines itself, so the
        // log is emptied just before the event under test.
        LogCapture::instance().clear();
        hear(step.event, sent);
        EXPECT_TRUE(mTimers->timers().empty());
        // The failed run left state 1. InternetRestored raises it to 3, while the return of the
        // event channel cancels the retry but keeps 1.
        EXPECT_EQ(checker().networkState(), step.state);
        for (const auto& line : step.lines) {
            EXPECT_TRUE(LogCapture::instance().contains(line, "Debug")) << line;
        }
        // Nothing fires later either.
        mTimers->advance(std::chrono::minutes(5));
        ASSERT_TRUE(mHttp->settledAfter(sent));
    }
}

TEST_F(ConnectivityChecker, EventsItDoesNotFollowChangeNothing)
{
    // A waiting retry and state 1 give an event something to disturb. With an idle checker, a
    // wrongly handled event could pass unnoticed.
    failARun(0);
    const auto pending = mTimers->timers();
    for (const auto event : {NetworkEventArgs::UserAuthenticated, NetworkEventArgs::UserNotAuthenticated,
                             NetworkEventArgs::QuorelCertsRejected, NetworkEventArgs::QuorelConnecting,
                             static_cast<NetworkEventArgs>(99)}) {
        hear(event, 3);
    }
    ASSERT_EQ(mTimers->timers().size(), 1u);
    // Comparing ids also catches a retry that was cancelled and replaced by another.
    EXPECT_EQ(mTimers->timers()[0].id, pending.at(0).id);
    EXPECT_EQ(checker().networkState(), 1);
}

// An answer that arrives after the checker is gone is dropped, and so is its retry timer.
TEST_F(ConnectivityChecker, AnAnswerForAGoneCheckerIsDropped)
{
    testing_support::Gate gate;
    // The answer is wrong on purpose. A living checker would go on to Microsoft after it, whereas
    // a correct body would end the run anyway and prove nothing.
    mVaren->setHandler([&](const RecordedRequest&) {
        gate.wait();
        return text("wrong");
    });
    checker().onNetworkEvent(NetworkEventArgs::NetworkRestored);
    ASSERT_TRUE(gate.waitUntilHeld());
    // Drops the fixture's reference while the probe is held at the server. If the completion kept
    // the checker alive, the run would continue and the check on Microsoft would fail.
    mChecker.reset();
    gate.open();
    // The completion is still called and counted, so it has to cope with its checker being gone.
    ASSERT_TRUE(mHttp->settledAfter(1));
    EXPECT_TRUE(mMicrosoft->requests().empty());
    EXPECT_TRUE(mTimers->timers().empty());
}

// The checker as the hub makes it with its default factories: the maker's probe comes from the
// machine policy, and the hub passes every network event on to it.
TEST(ConnectivityCheckerInTheHub, TheHubsOwnCheckerProbesTheConfiguredEndpoint)
{
    LogCapture::instance().clear();
    testing_support::ScopedEnvironment environment;
    // Proxy settings of the machine running the test could otherwise send the loopback request
    // elsewhere.
    environment.unset("https_proxy");
    environment.unset("http_proxy");
    environment.unset("no_proxy");
    testing_support::TestCertificateAuthority authority;
    authority.trustForThisTest();
    auto server = LoopbackHttpServer::tls(authority, ServerCertificate::Valid,
                                          [](const RecordedRequest&) { return text(kVarenBody); });
    testing_support::TempDataFolder folder{"probe-policy"};
    // The doubled backslashes are JSON escapes, as the raw string passes them through unchanged.
    // The body is stored without its line feed although the server sends it, so the probe confirms
    // only if the configured body is completed with one. The query value serves as a marker to
    // look for in the log.
    const auto policy = folder.writeFile(
        "policy.json", R"({"HKEY_LOCAL_MACHINE":{"Software\\Varen\\Varen Perivox":{)"
                       R"("ConnectivityProbeUrl":{"type":"REG_SZ","value":")" +
                           server->url() + R"(/connectivity/probe?key=PROBE-KEY-71"},)"
                           R"("ConnectivityProbeBody":{"type":"REG_SZ","value":")" +
                           kVarenBody.substr(0, kVarenBody.size() - 1) + R"("}}}})");
    // Overrides a global, so it must be in place before the hub is made and be reset at the end.
    // The lambda owns a copy of the policy it opens.
    RegistryUtils::policyStore.set(
        [policy] { return platform::PolicyStore(policy, platform::PolicyStore::Ownership::TrustAnyOwner); });

    auto core = std::make_shared<FakeCoreFramework>();
    auto timers = std::make_shared<FakeTimerManager>();
    core->setTimerManager(timers);
    auto factories = network::NetworkManagerFactories::defaults();
    // Declared before the factory that captures it by reference, and it keeps the checker
    // reachable for the checks after the hub has made it.
    std::shared_ptr<network::InternetConnectivityChecker> made;
    // The default factory is copied into `shipped` before the assignment replaces it, so the
    // wrapper calls the original and not itself.
    factories.connectivityChecker = [&made, shipped = factories.connectivityChecker](
                                        dovra::handle<ICoreFramework> handle,
                                        std::shared_ptr<network::IHttpRequestManager> http) {
        made = shipped(std::move(handle), std::move(http));
        return made;
    };
    auto hub = std::make_shared<network::NetworkManager>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)), nullptr, nullptr, factories);
    core->setNetworkManager(hub);
    hub->initComponent();
    ASSERT_TRUE(made);
    const network::InternetConnectivityChecker& shippedChecker = *made;
    EXPECT_EQ(typeid(shippedChecker), typeid(network::InternetConnectivityChecker));

    hub->onNetworkEvent(NetworkEventArgs::NetworkRestored);
    // Both conditions are needed, as checkInProgress is also false before the run has begun. There
    // is no counting manager here, so the request at the server serves as proof that it started.
    ASSERT_TRUE(testing_support::eventually([&] { return !server->requests().empty() && !made->checkInProgress(); }));

    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    // The recorded path comes without the query that was configured after it.
    EXPECT_EQ(seen[0].path, "/connectivity/probe");
    EXPECT_FALSE(seen[0].header("Authorization").has_value());
    EXPECT_EQ(made->networkState(), 2);
    EXPECT_TRUE(timers->timers().empty()) << "the probe confirmed the internet";
    EXPECT_FALSE(LogCapture::instance().contains("Unexpected body"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("PROBE-KEY-71"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("127.0.0.1:" + std::to_string(server->port())));

    core->setNetworkManager(nullptr);
    hub.reset();
    RegistryUtils::policyStore.reset();
}

// Without the policy values the maker's probe has no URL and no body to match, so it can never
// confirm; the vendors' probes keep their forms.
TEST(ConnectivityCheckerTable, WithoutThePolicyTheMakersProbeHasNothingToMatch)
{
    testing_support::TempDataFolder folder{"probe-policy"};
    const auto policy = folder.writeFile("policy.json", "{}");
    RegistryUtils::policyStore.set(
        [policy] { return platform::PolicyStore(policy, platform::PolicyStore::Ownership::TrustAnyOwner); });
    // Calls the default table directly, without a checker, and keeps the result as a value of its
    // own.
    const auto table = network::connectivityProbeTable();
    // Reset before the first assertion, because a failing ASSERT leaves the test at once and the
    // override would then reach later tests.
    RegistryUtils::policyStore.reset();

    ASSERT_EQ(table.size(), 3u);
    EXPECT_TRUE(table.at(network::EndpointType::Varen).url.empty());
    EXPECT_TRUE(table.at(network::EndpointType::Varen).expectedBody.empty());
    EXPECT_EQ(table.at(network::EndpointType::Microsoft).expectedBody.size(), 14u);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the URL
    // begins with this scheme.
    EXPECT_EQ(table.at(network::EndpointType::Microsoft).url.rfind("http://", 0), 0u);
    EXPECT_EQ(table.at(network::EndpointType::Apple).expectedBody.size(), 69u);
    EXPECT_EQ(table.at(network::EndpointType::Apple).expectedBody.back(), '\n');
    EXPECT_EQ(table.at(network::EndpointType::Apple).url.rfind("https://", 0), 0u);
    EXPECT_EQ(network::endpointLogName(network::EndpointType::Varen), "Varen");
    EXPECT_EQ(network::endpointLogName(static_cast<network::EndpointType>(3)), "");
}

} // namespace

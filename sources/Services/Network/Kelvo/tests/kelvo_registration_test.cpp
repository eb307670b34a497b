// The device registration as the program wires it: the hub's default registration over its real
// request manager, against the loopback cloud of KelvoCloudRig.h.

#include "KelvoCloudRig.h"

#include "Services/Network/Kelvo/Kelvo.h"
#include "Services/Network/Kelvo/KelvoImpl.h"
#include "Services/Network/LoginMethod.h"

#include "testing/FakeDataWarehouse.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace kelvo_testing;
using testing_support::CannedReply;
using testing_support::RecordedRequest;

// Key under which an answer to a renewal is queued with the loopback cloud: method, one space,
// path. A queued answer serves one request; in the 404 case below the second POST already gets the
// cloud's ordinary answer again.
const std::string kUpdate = std::string("PUT ") + kDevicePath;

// Reads a string field for comparison. A missing key, a null or a number all come back as
// "<absent>", so a wrong body fails the EXPECT with a readable value where at() or as_string()
// would throw. A field that has to be null is therefore tested with is_null() instead.
std::string text(const web::json::value& value, const std::string& key)
{
    return value.has_field(key) && value.at(key).is_string() ? value.at(key).as_string() : std::string("<absent>");
}

// Follows one registration through the hub: login creates it with a POST, reRegisterKelvo renews
// it with a PUT on the device path, and onLogout removes it with a DELETE. Each step relies on the
// state left by the one before, so the order matters.
TEST_F(KelvoCloud, TheHubMakesItsRegistrationWithCreateKelvoAndDrivesIt)
{
    const auto program = start();
    ASSERT_NE(std::dynamic_pointer_cast<network::Kelvo>(program->kelvo), nullptr);
    const auto core = std::static_pointer_cast<ICoreFramework>(program->run.core);
    // Calls the default factory a second time, by hand. This instance is checked for its type and
    // not driven; the traffic below comes from the one the program wired in.
    const auto made = network::NetworkManagerFactories::defaults().kelvo(dovra::handle<ICoreFramework>(core), nullptr,
                                                                        nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<network::Kelvo>(made), nullptr);
    EXPECT_TRUE(program->hub->getKelvoUserId().isNull());

    // Sign-in registers the desktop.
    std::atomic<int> loginCode{-1};
    program->hub->login(dovra::encrypted_dovra_string(u"authorization-code"), network::LoginMethod::AuthorizationCode,
                        [&loginCode](int code) { loginCode = code; });
    ASSERT_TRUE(testing_support::eventually([&] { return loginCode.load() == 0; }));
    EXPECT_EQ(seen("POST", "/kelvo/v1/devices").size(), 1u);
    EXPECT_EQ(program->hub->getKelvoUserId(), dovra::guid(std::string(kUserA)));
    EXPECT_EQ(program->hub->getOrgId(), "org-7");

    // The event channel's re-registration two hours later renews.
    time.now += 2 * kHourMs;
    std::atomic<int> refreshCode{-1};
    program->hub->reRegisterKelvo([&refreshCode](int code) { refreshCode = code; });
    ASSERT_TRUE(testing_support::eventually([&] { return refreshCode.load() == 0; }));
    EXPECT_EQ(seen("PUT", kDevicePath).size(), 1u);

    // Sign-out deletes it.
    program->hub->onLogout();
    // Read without waiting, so the test also demands that the DELETE has reached the cloud by the
    // time onLogout returns.
    EXPECT_EQ(seen("DELETE", kDevicePath).size(), 1u);
    EXPECT_EQ(LogCapture::instance().count("The device is deleted!"), 1u);
}

// Takes one device through creation, renewal and deletion and checks address, query, headers and
// body of each request. The creation and renewal bodies are built differently: the first spells
// the key "userid" and holds a placeholder address, the second spells it "userId" and holds the
// real id from the record.
TEST_F(KelvoCloud, RequestsGoToTheirAddressesWithTheirBodies)
{
    const auto program = start();
    // The toggle is on and a hash is stored, so the missing If-None-Match on the POST below comes
    // from the request being a new registration and not from a lack of something to send.
    program->setSetting("kelvo-etag-enabled", "TRUE");
    program->setSetting("FeatureToggleHash", "\"stale\"");

    // A new payload forces a registration; with no record it is a new one.
    program->kelvo->setExtraKelvoPayload(
        R"({"capabilities": {"sdpSupported": true}, "model": "LAPTOP", "extra": {"depth": {"a": 1}}})");
    // setExtraKelvoPayload takes no completion, so the end of the attempt it sets off is
    // recognised by this log line.
    ASSERT_TRUE(testing_support::eventually(
        [&] { return LogCapture::instance().count("Clearing Pending KELVO Request") == 1; }));
    const auto posts = seen("POST", "/kelvo/v1/devices");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].query, kUpstreamQuery);
    EXPECT_EQ(posts[0].header("If-None-Match"), std::nullopt);
    const auto created = body(posts[0]);
    EXPECT_EQ(text(created, "deviceType"), "WINDOWS");
    EXPECT_EQ(text(created, "userid"), "desktop@device.invalid");
    EXPECT_EQ(text(created, "localizedModel"), "DESKTOP");
    // The payload's "model" goes into the body at top level, while "localizedModel" above keeps
    // its own value.
    EXPECT_EQ(text(created, "model"), "LAPTOP");
    EXPECT_EQ(text(created, "systemVersion"), "42");
    // This is not the client address of the region answer; that one is read back through
    // getRegionInfo in a later test.
    EXPECT_EQ(text(created, "clientAddress"), "127.0.0.1");
    EXPECT_EQ(text(created, "countryCode"), "US");
    EXPECT_EQ(text(created, "regionCode"), "US-WEST");
    // The payload named sdpSupported alone, yet groupCallSupported is still present. Nested
    // objects are merged field by field; replacing "capabilities" as a whole would lose the second
    // field and make at() throw.
    EXPECT_TRUE(created.at("capabilities").at("sdpSupported").as_bool());
    EXPECT_FALSE(created.at("capabilities").at("groupCallSupported").as_bool());
    EXPECT_EQ(created.at("extra").at("depth").at("a").as_integer(), 1);
    // The payload is kept in a setting, which lets it shape renewals after a restart.
    EXPECT_EQ(program->setting("ExtraKelvo").empty(), false);

    // The renewal two hours later: the record, the region and the payload, with the cached ETag.
    time.now += 2 * kHourMs;
    Codes renewal;
    program->kelvo->refreshKelvo(renewal.completion());
    ASSERT_EQ(renewal.wait(), std::vector<int>{0});
    const auto puts = seen("PUT", kDevicePath);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].query, kUpstreamQuery);
    // The hash is the one from the POST's answer. It has replaced the "stale" value planted at the
    // start of the test.
    EXPECT_EQ(puts[0].header("If-None-Match"), std::optional<std::string>("\"hash-1\""));
    const auto renewed = body(puts[0]);
    EXPECT_EQ(text(renewed, "url"), server->url() + kDevicePath);
    EXPECT_EQ(text(renewed, "userId"), kUserA);
    EXPECT_EQ(text(renewed, "deviceType"), "WINDOWS");
    EXPECT_EQ(text(renewed, "countryCode"), "US");
    EXPECT_EQ(text(renewed, "model"), "LAPTOP");
    EXPECT_TRUE(renewed.at("capabilities").at("sdpSupported").as_bool());

    // Deletion: the device URL alone, and the local marks go at once.
    Codes deletion;
    program->kelvo->unregisterKelvo(deletion.completion());
    ASSERT_EQ(deletion.wait(), std::vector<int>{0});
    const auto deletes = seen("DELETE", kDevicePath);
    ASSERT_EQ(deletes.size(), 1u);
    // The DELETE goes without the upstream query that the POST and the PUT carry.
    EXPECT_EQ(deletes[0].query, "");
    EXPECT_EQ(deletes[0].body, "");
    // Deletion empties the last-success mark and the cached hash. The device record is not part of
    // this: registering again after a deletion renews the old device URL, as a case below shows.
    EXPECT_EQ(program->setting(network::KelvoImpl::kLastSuccessSetting), "");
    EXPECT_EQ(program->setting("FeatureToggleHash"), "");
}

// The header needs both a toggle that reads as on ("TRUE" and "1" do, empty and "false" do not)
// and a non-empty hash. The last row has the toggle on and no hash, so it shows that an empty
// header is not sent either.
TEST_F(KelvoCloud, IfNoneMatchGoesOnlyWithTheToggleAndACachedHash)
{
    registerInEarlierRun(120);
    const auto program = start();
    struct Case {
        const char* toggle;
        const char* hash;
        std::optional<std::string> header;
    };
    const std::vector<Case> cases = {
        {"", "\"h\"", std::nullopt},       {"TRUE", "\"h\"", "\"h\""}, {"1", "\"h\"", "\"h\""},
        {"false", "\"h\"", std::nullopt}, {"TRUE", "", std::nullopt},
    };
    LogCapture::instance().clear();
    size_t attempts = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.toggle) + "/" + test.hash);
        // A caller hears its code before the attempt has fully ended, and a call made in that gap
        // would be answered 4. The post-increment makes round n wait for the n attempts before it:
        // 0 in the first round, 4 in the fifth.
        waitForAttemptsEnded(attempts++);
        // Both settings are written in each round, so no row depends on what the previous
        // renewal's answer left in them.
        program->setSetting("kelvo-etag-enabled", test.toggle);
        program->setSetting("FeatureToggleHash", test.hash);
        time.now += 2 * kHourMs;
        Codes codes;
        program->kelvo->refreshKelvo(codes.completion());
        ASSERT_EQ(codes.wait(), std::vector<int>{0});
        // Requests of the earlier rounds stay in the list, so the last PUT is the one this round
        // sent.
        EXPECT_EQ(seen("PUT", kDevicePath).back().header("If-None-Match"), test.header);
    }
}

// Each case gives a name, the age in minutes of a registration made in an earlier run (nullopt for
// none) and a body. The body's last argument is the request count at its start, so since(before)
// leaves out what the earlier run sent. Code 4 means that another attempt is under way.
TEST_F(KelvoCloud, OneAttemptAtATimeRecentRegistrationsRenewalsAndFallbacks)
{
    const std::vector<RegistrationCase> cases = {
        {"two calls in a row: the second is answered 4 at once, the first renews", 120,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             Codes first;
             Codes second;
             program.kelvo->registerKelvo(false, first.completion());
             program.kelvo->registerKelvo(false, second.completion());
             // Read with now(), not wait(): the refusal has to be there when registerKelvo
             // returns, while the first call is still running.
             EXPECT_EQ(second.now(), std::vector<int>{4});
             EXPECT_EQ(first.wait(), std::vector<int>{0});
             // Sends a marker request of its own and lets everything before it arrive. Without it,
             // a surplus PUT still on its way would escape the count below.
             cloud.drainRequests(program);
             EXPECT_EQ(countOf(cloud.since(before), "PUT", kDevicePath), 1u);
         }},
        {"a forced attempt during a renewal starts once, after it", 120,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             // Holding the region request keeps the renewal provably under way while the new
             // payload arrives. Without the gate the renewal could finish first and the payload
             // would start an ordinary attempt.
             const auto gate = cloud.holdRegion();
             Codes renewal;
             program.kelvo->refreshKelvo(renewal.completion());
             ASSERT_TRUE(gate->waitUntilHeld());
             // The forced attempt cannot start now, but it is remembered, not dropped. When the
             // renewal ends it is started once, which explains the two "Clearing Pending" lines
             // and the two PUTs below. The second PUT carries the new model.
             program.kelvo->setExtraKelvoPayload(R"({"model": "FORCED"})");
             EXPECT_EQ(LogCapture::instance().count("KELVO refresh is pending ignoring current requests."), 1u);
             cloud.releaseRegion();
             EXPECT_EQ(renewal.wait(), std::vector<int>{0});
             ASSERT_TRUE(testing_support::eventually(
                 [&] { return LogCapture::instance().count("Clearing Pending KELVO Request") == 2; }));
             cloud.drainRequests(program);
             EXPECT_EQ(countOf(cloud.since(before), "PUT", kDevicePath), 2u);
             EXPECT_EQ(LogCapture::instance().count("Kicking off a new forced registration"), 1u);
             EXPECT_EQ(text(body(cloud.seen("PUT", kDevicePath).back()), "model"), "FORCED");
         }},
        {"registered 30 minutes ago: 0 at once, one GET, then nothing", 30,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             program.setLastSuccess(cloud.time.now - 30 * kMinuteMs);
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             // A recent registration is answered at once, and the GET that reads the device back
             // runs behind the caller's back.
             EXPECT_EQ(codes.now(), std::vector<int>{0});
             // The read's answer is processed when the refresh timer is armed.
             ASSERT_TRUE(testing_support::eventually([&] { return program.armedDelays().size() == 1; }));
             // Now an answer has been seen in this run, so the same call is again answered 0 but
             // sends no second GET.
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.now(), (std::vector<int>{0, 0}));
             cloud.drainRequests(program);
             const auto requests = cloud.since(before);
             EXPECT_EQ(countOf(requests, "GET", kDevicePath), 1u);
             EXPECT_EQ(requests.size(), 2u) << "one read and the marker";
             for (const auto& request : requests) {
                 // For the marker request both sides are the same constant, so the line checks the
                 // query of the device read alone.
                 EXPECT_EQ(request.path == kDevicePath ? request.query : kUpstreamQuery, kUpstreamQuery);
             }
         }},
        {"registered two hours ago: a renewal", 120,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{0});
             const auto requests = cloud.since(before);
             EXPECT_EQ(countOf(requests, "PUT", kDevicePath), 1u);
             EXPECT_EQ(countOf(requests, "POST", "/kelvo/v1/devices"), 0u);
             // 72000000 ms are 20 hours (20 * 60 * 60 * 1000), the interval to the next periodic
             // renewal. It is armed when the service's answer is processed.
             EXPECT_EQ(program.armedDelays(), std::vector<int64_t>{72000000});
         }},
        {"renewal answered 404: one new registration, whose code is the caller's", 120,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             // Two answers are lined up for one call: the renewal gets 404, which drops the held
             // record and leads to a POST, and that gets 451. The caller hears one code, 4000,
             // from the POST; the 404 is not reported to it.
             cloud.queue(kUpdate, jsonReply(404, R"({"message": "gone"})"));
             cloud.queue("POST /kelvo/v1/devices", jsonReply(451, R"({"message": "legal"})"));
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{4000});
             cloud.drainRequests(program);
             const auto requests = cloud.since(before);
             EXPECT_EQ(countOf(requests, "PUT", kDevicePath), 1u);
             EXPECT_EQ(countOf(requests, "POST", "/kelvo/v1/devices"), 1u);
             // "Devices" stays stored, but the record held is gone: the next call registers anew.
             EXPECT_NE(program.setting("Devices").find(kDevicePath), std::string::npos);
             Codes next;
             program.kelvo->registerKelvo(false, next.completion());
             EXPECT_EQ(next.wait(), std::vector<int>{0});
             EXPECT_EQ(countOf(cloud.since(before), "POST", "/kelvo/v1/devices"), 2u);
         }},
        {"new registration answered 451: 4000 and processing reported complete", std::nullopt,
         [](KelvoCloud& cloud, Program& program, size_t) {
             cloud.queue("POST /kelvo/v1/devices", jsonReply(451, R"({"message": "legal"})"));
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{4000});
             // The core hears of it right after the caller.
             EXPECT_TRUE(testing_support::eventually(
                 [&] { return program.run.core->kelvoProcessingCompletes.load() == 1; }));
             EXPECT_EQ(program.setting("Devices"), "");
             EXPECT_EQ(LogCapture::instance().count("HTTP Response 451 unavailable Legal Error", "Warn"), 1u);
         }},
        {"deleted, then registered again: a renewal of the old device URL", 10,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             // Ten minutes would count as recent and be answered without a PUT. The deletion
             // empties this mark, so the call below renews, and it does so on the old URL because
             // the record is kept.
             program.setLastSuccess(cloud.time.now - 10 * kMinuteMs);
             Codes deletion;
             program.kelvo->unregisterKelvo(deletion.completion());
             EXPECT_EQ(deletion.wait(), std::vector<int>{0});
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{0});
             const auto requests = cloud.since(before);
             EXPECT_EQ(countOf(requests, "DELETE", kDevicePath), 1u);
             EXPECT_EQ(countOf(requests, "PUT", kDevicePath), 1u);
             EXPECT_EQ(countOf(requests, "POST", "/kelvo/v1/devices"), 0u);
         }},
        {"the refresh timer fires during an attempt: answered 4, a retry in 30 to 90 minutes", 120,
         [](KelvoCloud& cloud, Program& program, size_t) {
             Codes first;
             program.kelvo->refreshKelvo(first.completion());
             ASSERT_EQ(first.wait(), std::vector<int>{0});
             ASSERT_EQ(program.armedDelays(), std::vector<int64_t>{72000000});
             // The next refresh must find no attempt running, or it would itself be answered 4 and
             // never reach the held region request.
             waitForAttemptsEnded(1);
             cloud.time.now += 2 * kHourMs;
             const auto gate = cloud.holdRegion();
             Codes running;
             program.kelvo->refreshKelvo(running.completion());
             ASSERT_TRUE(gate->waitUntilHeld());
             // The wall clock (time.now) and the timers are moved separately. Advancing the timers
             // by the full 20 hours fires the periodic renewal while the held attempt is still
             // running, so it is refused.
             program.timers->advance(std::chrono::milliseconds(72000000));
             // The retry delay is drawn between 1800000 and 5400000 ms, 30 to 90 minutes, and the
             // draw here yields the lower end. The bounds are checked separately through the
             // recorded draws below.
             EXPECT_EQ(program.armedDelays(), std::vector<int64_t>{1800000});
             const auto draws = cloud.time.drawsMade();
             ASSERT_FALSE(draws.empty());
             EXPECT_EQ(draws.back(), std::make_pair(1800000, 5400000));
             EXPECT_EQ(LogCapture::instance().count("Failed to register device during periodical refresh. Retrying..."),
                       1u);
             cloud.releaseRegion();
             EXPECT_EQ(running.wait(), std::vector<int>{0});
             // The renewal's answer starts a new 20-hour interval in place of the retry.
             EXPECT_EQ(program.armedDelays(), std::vector<int64_t>{72000000});
         }},
        {"before any registration the user id is null", std::nullopt,
         [](KelvoCloud&, Program& program, size_t) {
             EXPECT_TRUE(program.kelvo->getUserId().isNull());
             EXPECT_TRUE(program.hub->getKelvoUserId().isNull());
             EXPECT_EQ(program.kelvo->getOrgId(), "");
         }},
    };
    for (const RegistrationCase& test : cases) {
        runCase(test);
    }
}

// Sign-out ends the registration's renewals: the renewal timer goes, an attempt under way sends
// nothing more and keeps nothing of its answers (its caller hears 3000), and a periodic renewal
// that fails after the sign-out arms no retry. Nothing of the old user reaches the service later.
TEST_F(KelvoCloud, SignOutEndsTheRenewalsAndEveryAttemptUnderWay)
{
    registerInEarlierRun(120);
    const auto program = start();
    // Taken after the earlier run and the start, so the counts below cover this program's own
    // requests.
    const size_t before = server->requests().size();

    // A renewal armed by an answer, then the sign-out.
    Codes renewal;
    program->kelvo->registerKelvo(false, renewal.completion());
    ASSERT_EQ(renewal.wait(), std::vector<int>{0});
    ASSERT_EQ(program->armedDelays(), std::vector<int64_t>{72000000});
    waitForAttemptsEnded(1);
    Codes deletion;
    program->kelvo->unregisterKelvo(deletion.completion());
    // Checked before waiting for the deletion: the timer has to be gone when unregisterKelvo
    // returns, whatever the service answers to the DELETE.
    EXPECT_TRUE(program->armedDelays().empty());
    EXPECT_EQ(deletion.wait(), std::vector<int>{0});

    // An attempt held at its region request when the user signs out again.
    time.now += 2 * kHourMs;
    // The record outlives the sign-out, so this refresh does start an attempt. It is stopped at
    // the region request, before any PUT, to let the second sign-out overtake it.
    const auto gate = holdRegion();
    Codes held;
    program->kelvo->refreshKelvo(held.completion());
    ASSERT_TRUE(gate->waitUntilHeld());
    Codes second;
    program->kelvo->unregisterKelvo(second.completion());
    // The region answer now reaches an attempt that the sign-out has ended. It must stop there
    // with 3000 and not go on to the PUT.
    releaseRegion();
    EXPECT_EQ(held.wait(), std::vector<int>{3000});
    EXPECT_EQ(second.wait(), std::vector<int>{0});
    drainRequests(*program);
    const auto requests = since(before);
    EXPECT_EQ(countOf(requests, "PUT", kDevicePath), 1u) << "only the renewal before the first sign-out";
    EXPECT_EQ(countOf(requests, "POST", "/kelvo/v1/devices"), 0u);
    EXPECT_TRUE(program->armedDelays().empty());

    // Nothing renews a day later either.
    const size_t after = server->requests().size();
    // 25 hours lie beyond the 20-hour interval and beyond the longest retry delay of 90 minutes,
    // so a timer left behind would fire here and show up as a PUT.
    program->timers->advance(std::chrono::hours(25));
    drainRequests(*program);
    EXPECT_EQ(countOf(since(after), "PUT", kDevicePath), 0u);
    EXPECT_TRUE(program->armedDelays().empty());
}

// A renewal fired by its timer whose attempt the user's sign-out overtakes arms no retry.
TEST_F(KelvoCloud, APeriodicRenewalFailingAfterTheSignOutArmsNoRetry)
{
    registerInEarlierRun(120);
    const auto program = start();
    Codes first;
    program->kelvo->refreshKelvo(first.completion());
    ASSERT_EQ(first.wait(), std::vector<int>{0});
    ASSERT_EQ(program->armedDelays(), std::vector<int64_t>{72000000});
    waitForAttemptsEnded(1);
    // The wall clock goes past the 20-hour interval too, so the renewal fired by the timer finds
    // the last success old enough to renew.
    time.now += 21 * kHourMs;
    const auto gate = holdRegion();
    program->timers->advance(std::chrono::milliseconds(72000000));
    // The attempt was started by the timer and has no completion of the test's own. The held gate
    // is the proof that it is running before the sign-out is made.
    ASSERT_TRUE(gate->waitUntilHeld());
    Codes deletion;
    program->kelvo->unregisterKelvo(deletion.completion());
    releaseRegion();
    EXPECT_EQ(deletion.wait(), std::vector<int>{0});
    // Two attempts: the first refresh and the one from the timer. Only after the second has ended
    // does an empty timer list mean that no retry was armed, and not merely that none was armed
    // yet.
    waitForAttemptsEnded(2);
    drainRequests(*program);
    EXPECT_TRUE(program->armedDelays().empty());
    EXPECT_EQ(LogCapture::instance().count("Failed to register device during periodical refresh. Retrying..."), 0u);
}

// A failed or incomplete answer must not damage what is already stored. New registrations that
// fail leave the settings empty, and renewals that bring nothing usable keep the record, the user
// id and the organisation id. Code 3000 reports a failure without a more specific code.
TEST_F(KelvoCloud, FailedAndOddAnswersChangeNothingThatWasRight)
{
    const std::vector<RegistrationCase> cases = {
        {"a new registration answered 200 without a body registered nothing: 3000", std::nullopt,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             cloud.queue("POST /kelvo/v1/devices", emptyReply(200));
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{3000});
             EXPECT_EQ(program.setting("Devices"), "");
             EXPECT_EQ(program.setting(network::KelvoImpl::kLastSuccessSetting), "");
         }},
        {"the catalogue answered 500 without an error code: 3000, nothing registered", std::nullopt,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             // The catalogue is needed before the device request, so its failure ends the attempt
             // and no POST goes out.
             cloud.queue("GET /orvel/api/v1/catalog", jsonReply(500, R"({"message": "down"})"));
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{3000});
             cloud.drainRequests(program);
             EXPECT_EQ(countOf(cloud.since(before), "POST", "/kelvo/v1/devices"), 0u);
         }},
        {"a renewal answered 304: unchanged, 0, and the next one still sends the hash", 120,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             program.setSetting("kelvo-etag-enabled", "true");
             program.setSetting("FeatureToggleHash", "\"hash-1\"");
             const std::string devices = program.setting("Devices");
             cloud.queue(kUpdate, emptyReply(304));
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{0});
             EXPECT_EQ(program.setting("Devices"), devices);
             // A 304 counts as a success: the mark takes the current time and the 20-hour timer is
             // armed, although the record itself stays as it was.
             EXPECT_EQ(program.setting(network::KelvoImpl::kLastSuccessSetting), std::to_string(cloud.time.now));
             EXPECT_EQ(program.armedDelays(), std::vector<int64_t>{72000000});
             EXPECT_EQ(program.kelvo->getUserId(), dovra::guid(std::string(kUserA)));
             waitForAttemptsEnded(1);
             // Recent now, with an answer seen in this run: nothing to send.
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.now(), (std::vector<int>{0, 0}));
             // The call answered at once counts as an attempt as well, so two have ended by now.
             // Waiting for it keeps the next call from being answered 4.
             waitForAttemptsEnded(2);
             cloud.time.now += 2 * kHourMs;
             program.kelvo->registerKelvo(false, codes.completion());
             // Codes collects the answers of several calls in order; the argument is the number to
             // wait for.
             EXPECT_EQ(codes.wait(3), (std::vector<int>{0, 0, 0}));
             std::vector<RecordedRequest> puts;
             for (const auto& request : cloud.since(before)) {
                 if (request.method == "PUT") {
                     puts.push_back(request);
                 }
             }
             ASSERT_EQ(puts.size(), 2u);
             EXPECT_EQ(puts[0].header("If-None-Match"), std::optional<std::string>("\"hash-1\""));
             // The second PUT still carries the hash, so the 304, which came without a body, did
             // not wipe it.
             EXPECT_EQ(puts[1].header("If-None-Match"), std::optional<std::string>("\"hash-1\""));
         }},
        {"a last success in the future (the clock stepped back) renews", 120,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             // The age comes out as minus 60 minutes. A bare "younger than the limit" test would
             // take that for recent and skip the renewal until the clock had caught up.
             program.setLastSuccess(cloud.time.now + 60 * kMinuteMs);
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{0});
             EXPECT_EQ(countOf(cloud.since(before), "PUT", kDevicePath), 1u);
         }},
        {"a renewal answered with text that is not JSON: 3000, record and ids kept", 120,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             const std::string devices = program.setting("Devices");
             cloud.queue(kUpdate, reply(200, {{"Content-Type", "text/plain"}}, "registered, honestly"));
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{3000});
             EXPECT_EQ(program.setting("Devices"), devices);
             EXPECT_EQ(program.kelvo->getUserId(), dovra::guid(std::string(kUserA)));
             EXPECT_EQ(program.kelvo->getOrgId(), "org-7");
             // The mark ends up empty, so the next call cannot take this registration for a recent
             // one.
             EXPECT_EQ(program.setting(network::KelvoImpl::kLastSuccessSetting), "");
         }},
        {"a renewal answered without \"webSocketUrl\": nothing stored, record and ids kept", 120,
         [](KelvoCloud& cloud, Program& program, size_t before) {
             const std::string devices = program.setting("Devices");
             // The answer offers a new URL, user and organisation but lacks "webSocketUrl". The
             // caller still hears 0, yet none of the three is taken over: a record is accepted as
             // a whole or not at all.
             cloud.queue(kUpdate, jsonReply(200, R"({"url": "https://elsewhere.example/d-9", "userId": ")" +
                                                     std::string(kUserB) + R"(", "orgId": "org-9"})"));
             Codes codes;
             program.kelvo->registerKelvo(false, codes.completion());
             EXPECT_EQ(codes.wait(), std::vector<int>{0});
             EXPECT_EQ(program.setting("Devices"), devices);
             EXPECT_EQ(program.kelvo->getUserId(), dovra::guid(std::string(kUserA)));
             EXPECT_EQ(program.kelvo->getOrgId(), "org-7");
         }},
    };
    for (const RegistrationCase& test : cases) {
        runCase(test);
    }
}

TEST_F(KelvoCloud, AnUnreachableRegionServiceGivesTheDefaultOnceAndKeepsAKnownRegion)
{
    // A loopback port on which nothing listens, so the region request fails with a refused
    // connection at once and not after a timeout.
    const auto refused = "https://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort());
    {
        // First start, nothing known: the default region, stored, in the body.
        testing_support::TempDataFolder folder("kelvo-region");
        usePolicy(refused);
        const auto program = start(folder.str());
        Codes codes;
        program->kelvo->registerKelvo(false, codes.completion());
        EXPECT_EQ(codes.wait(), std::vector<int>{0});
        const auto created = body(seen("POST", "/kelvo/v1/devices").back());
        EXPECT_EQ(text(created, "countryCode"), "US");
        EXPECT_EQ(text(created, "regionCode"), "US-WEST");
        // The default is written to the setting like a fetched region, with the client fields left
        // empty because nobody could report them.
        const auto stored = web::json::value::parse(program->setting("RegionInformation"));
        EXPECT_EQ(text(stored, "timezone"), "America/Los_Angeles");
        EXPECT_EQ(text(stored, "clientAddress"), "");
        const network::RegionInfo region = program->kelvo->getRegionInfo();
        EXPECT_EQ(region.timeZone, "America/Los_Angeles");
        EXPECT_EQ(region.clientRegion, "");
        EXPECT_EQ(LogCapture::instance().count("Failed to fetch region info, using defaults.", "Warn"), 1u);
    }
    {
        // A region known from an earlier run stays, and its setting is not rewritten.
        testing_support::TempDataFolder folder("kelvo-region-known");
        // The region service has to be reachable for the earlier run, which stores the queued
        // German region in this folder. The policy is switched to the refused address before the
        // second program starts on the same folder.
        usePolicy(server->url());
        queue("GET /v1/region", jsonReply(200, R"({"countryCode": "DE", "regionCode": "EU-CENTRAL",
            "timezone": "Europe/Berlin", "clientAddress": "203.0.113.9", "clientRegion": "BE"})"));
        registerInEarlierRun(folder.str(), 120);
        usePolicy(refused);
        const auto program = start(folder.str());
        // Copied before the attempt, to show below that the failed fetch neither rewrites the
        // setting nor puts the default in its place.
        const std::string stored = program->setting("RegionInformation");
        Codes codes;
        program->kelvo->registerKelvo(false, codes.completion());
        EXPECT_EQ(codes.wait(), std::vector<int>{0});
        const auto renewed = body(seen("PUT", kDevicePath).back());
        EXPECT_EQ(text(renewed, "countryCode"), "DE");
        EXPECT_EQ(text(renewed, "regionCode"), "EU-CENTRAL");
        EXPECT_EQ(program->setting("RegionInformation"), stored);
        EXPECT_EQ(program->kelvo->getRegionInfo().timeZone, "Europe/Berlin");
    }
}

TEST_F(KelvoCloud, DeveloperTogglesStayOutOfTheRenewalAndSecretsOutOfTheLog)
{
    // The two secrets sit in different feature groups under string values. The last entry repeats
    // the key RefreshToken with a number; the warning for that key is still expected once, so this
    // entry adds none.
    const std::string features = R"(, "features": {"user": [{"key": "RefreshToken", "val": "rt-SECRET-123"},
        {"key": "plain", "val": "1"}], "developer": [{"key": "dev-flag", "val": "on"}],
        "entitlement": [{"key": "KMSRefreshTokenKey", "val": "kms-SECRET-456"}, {"key": "RefreshToken", "val": 7}]})";
    queue("POST /kelvo/v1/devices", jsonReply(200, record(kUserA, features), {{"ETag", "\"hash-1\""}}));
    const auto program = start();
    Codes codes;
    program->kelvo->registerKelvo(false, codes.completion());
    ASSERT_EQ(codes.wait(), std::vector<int>{0});
    // The developer toggles are stored with the record. They are left out when the renewal body is
    // built, while the "user" group goes along.
    EXPECT_NE(program->setting("Devices").find("dev-flag"), std::string::npos);

    time.now += 2 * kHourMs;
    program->kelvo->registerKelvo(false, codes.completion());
    ASSERT_EQ(codes.wait(2), (std::vector<int>{0, 0}));
    const auto renewed = body(seen("PUT", kDevicePath).back());
    ASSERT_TRUE(renewed.has_field("features"));
    EXPECT_FALSE(renewed.at("features").has_field("developer"));
    EXPECT_TRUE(renewed.at("features").has_field("user"));

    auto& log = LogCapture::instance();
    EXPECT_EQ(log.count("Disallowed KELVO value with key and value: RefreshToken=<redacted>", "Warn"), 1u);
    EXPECT_EQ(log.count("Disallowed KELVO value with key and value: KMSRefreshTokenKey=<redacted>", "Warn"), 1u);
    EXPECT_TRUE(log.neverMentions("rt-SECRET-123"));
    EXPECT_TRUE(log.neverMentions("kms-SECRET-456"));
    // The device URL and the event channel's host are kept out of the log just like the feature
    // values.
    EXPECT_TRUE(log.neverMentions("/devices/d-1"));
    EXPECT_TRUE(log.neverMentions("events.maker.example"));
}

TEST_F(KelvoCloud, AnotherUserReachesTheDataWarehouseBeforeTheRefreshTimerRestarts)
{
    const auto program = start();
    Codes codes;
    program->kelvo->registerKelvo(false, codes.completion());
    ASSERT_EQ(codes.wait(), std::vector<int>{0});

    // The stores' side is watched through a recording warehouse for this one renewal.
    const auto watching = std::make_shared<testing_support::FakeDataWarehouse>();
    std::vector<size_t> armedWhenChanged;
    // Notes how many timers are armed at the moment the warehouse hears of the new user. The
    // single 0 expected below says that it was told once, with the old renewal timer already gone
    // and the new one not yet armed.
    watching->onUserChangedHook = [&] { armedWhenChanged.push_back(program->armedDelays().size()); };
    program->run.core->setDataWarehouse(watching);
    queue(kUpdate, jsonReply(200, record(kUserB)));
    time.now += 2 * kHourMs;
    program->kelvo->registerKelvo(false, codes.completion());
    ASSERT_EQ(codes.wait(2), (std::vector<int>{0, 0}));
    // Puts the program's own warehouse back, because the checks at the end depend on the line it
    // logs when the user changes.
    program->run.core->setDataWarehouse(program->run.warehouse);

    EXPECT_EQ(watching->userChanges.load(), 1);
    EXPECT_EQ(armedWhenChanged, std::vector<size_t>{0});
    EXPECT_EQ(program->armedDelays().size(), 1u);
    EXPECT_EQ(program->kelvo->getUserId(), dovra::guid(std::string(kUserB)));
    bool wroteUser = false;
    // The new id must also have been written as a preference. The flag is or-ed over all writes,
    // so neither their order nor other entries matter.
    for (const auto& write : watching->writes()) {
        for (const auto& entry : write.entries) {
            wroteUser = wroteUser || (write.operation == "setPreferenceValues" && entry.name == "selfUserId" &&
                                      entry.value == kUserB);
        }
    }
    EXPECT_TRUE(wroteUser);

    // The same user again changes nothing; the program's own warehouse logs a change.
    waitForAttemptsEnded(1);
    queue(kUpdate, jsonReply(200, record(kUserB)));
    time.now += 2 * kHourMs;
    program->kelvo->registerKelvo(false, codes.completion());
    ASSERT_EQ(codes.wait(3), (std::vector<int>{0, 0, 0}));
    // Zero also covers the earlier steps: the first registration is not logged as a change, and
    // the switch from user A to user B went to the recording warehouse. The return to user A below
    // is the first change this log sees.
    EXPECT_EQ(LogCapture::instance().count("The signed-in user changed", "Info"), 0u);
    waitForAttemptsEnded(2);
    queue(kUpdate, jsonReply(200, record(kUserA)));
    time.now += 2 * kHourMs;
    program->kelvo->registerKelvo(false, codes.completion());
    ASSERT_EQ(codes.wait(4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(LogCapture::instance().count("The signed-in user changed", "Info"), 1u);
}

// Region answers are merged into the known region field by field. Three registrations show it: one
// with a country alone and nothing known, one with the cloud's full answer, and one with a country
// alone on top of that.
TEST_F(KelvoCloud, ARegionAnswerWithOnlyACountryChangesOnlyTheCountry)
{
    const auto program = start();
    Codes codes;
    // A country without a region code is not sent: both go as null.
    queue("GET /v1/region", jsonReply(200, R"({"countryCode": "CA"})"));
    program->kelvo->registerKelvo(false, codes.completion());
    ASSERT_EQ(codes.wait(), std::vector<int>{0});
    auto created = body(seen("POST", "/kelvo/v1/devices").back());
    EXPECT_TRUE(created.at("countryCode").is_null());
    EXPECT_TRUE(created.at("regionCode").is_null());

    // With true the call registers anew, although a registration made a moment ago is on record
    // and no time has passed. That is why the last body below is looked up among the POSTs.
    program->kelvo->registerKelvo(true, codes.completion());
    ASSERT_EQ(codes.wait(2), (std::vector<int>{0, 0}));
    EXPECT_EQ(program->kelvo->getRegionInfo().regionCode, "US-WEST");

    queue("GET /v1/region", jsonReply(200, R"({"countryCode": "MX"})"));
    program->kelvo->registerKelvo(true, codes.completion());
    ASSERT_EQ(codes.wait(3), (std::vector<int>{0, 0, 0}));
    const network::RegionInfo region = program->kelvo->getRegionInfo();
    EXPECT_EQ(region.countryCode, "MX");
    EXPECT_EQ(region.regionCode, "US-WEST");
    EXPECT_EQ(region.timeZone, "America/Los_Angeles");
    EXPECT_EQ(region.clientAddress, "198.51.100.7");
    // "CA" is the client region of the second, full answer and has nothing to do with the country
    // in the first one.
    EXPECT_EQ(region.clientRegion, "CA");
    // The setting holds the last answer as it was received, not the merged region that
    // getRegionInfo returns.
    EXPECT_EQ(program->setting("RegionInformation"), R"({"countryCode":"MX"})");
    created = body(seen("POST", "/kelvo/v1/devices").back());
    EXPECT_EQ(text(created, "countryCode"), "MX");
    EXPECT_EQ(text(created, "regionCode"), "US-WEST");
}

// The inner block ends the first program before the second starts, so whatever the second one
// knows has come from stored settings.
TEST_F(KelvoCloud, ARestartRestoresTheRegistrationRegionAndPayload)
{
    {
        const auto first = start();
        first->kelvo->setExtraKelvoPayload(R"({"model": "KEPT"})");
        ASSERT_TRUE(testing_support::eventually(
            [&] { return LogCapture::instance().count("Clearing Pending KELVO Request") == 1; }));
        ASSERT_EQ(seen("POST", "/kelvo/v1/devices").size(), 1u);
    }
    const auto program = start();
    // These reads come before any register call of this run: user, organisation, region and event
    // address are restored at the start and need no answer from the service.
    EXPECT_EQ(program->kelvo->getUserId(), dovra::guid(std::string(kUserA)));
    EXPECT_EQ(program->kelvo->getOrgId(), "org-7");
    EXPECT_EQ(program->hub->getKelvoUserId(), dovra::guid(std::string(kUserA)));
    EXPECT_EQ(program->kelvo->getRegionInfo().regionCode, "US-WEST");
    EXPECT_EQ(program->hub->getServiceUrlByType(1, u""), u"wss://events.maker.example/v1/ws");
    // A restored record arms no renewal timer; that happens when an answer is processed in this
    // run.
    EXPECT_TRUE(program->armedDelays().empty());

    // The stored payload still shapes the renewal, sent to the restored device URL.
    time.now += 2 * kHourMs;
    Codes codes;
    program->kelvo->registerKelvo(false, codes.completion());
    ASSERT_EQ(codes.wait(), std::vector<int>{0});
    EXPECT_EQ(text(body(seen("PUT", kDevicePath).back()), "model"), "KEPT");
}

TEST_F(KelvoCloud, AStoredRecordThatDoesNotParseLeavesTheDesktopUnregistered)
{
    {
        const auto first = start();
        // Planted while the first program is running, and read when the next one starts.
        first->setSetting("Devices", "{\"url\": broken");
    }
    const auto program = start();
    EXPECT_EQ(LogCapture::instance().count("Failed to read back device info from the database: ", "Warn"), 1u);
    Codes codes;
    program->kelvo->registerKelvo(false, codes.completion());
    EXPECT_EQ(codes.wait(), std::vector<int>{0});
    // An unreadable record counts as no record: the device is created with a POST, and no PUT is
    // tried on a URL that could not be read.
    EXPECT_EQ(seen("POST", "/kelvo/v1/devices").size(), 1u);
    EXPECT_TRUE(seen("PUT", kDevicePath).empty());
}

} // namespace

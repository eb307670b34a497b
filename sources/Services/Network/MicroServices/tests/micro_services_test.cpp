// The service catalogue as the network hub makes it (createMicroServices), over an in-memory
// settings store: defaults from the machine policy, URL resolution, the host table with its
// failover marks, the maker-URL test and restoring a stored catalogue.

#include "CataloguePolicy.h"

#include "Services/Network/MicroServices/MicroServices.h"
#include "Utilities/Random.h"

#include "testing/AssertionRecorder.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/LogCapture.h"

#include <cpprest/json.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using catalogue_testing::CataloguePolicy;
using testing::HasSubstr;
using testing_support::AssertionRecorder;
using testing_support::LogCapture;

// The row of type 50 as built from the policy. The path belongs to the default, not to the policy
// value: a policy URL ending in /ignored/path still gives this text.
constexpr const char* kOrvelDefault = "https://orvel.maker.example/orvel/api/v1";
// The URL of type 1 both as a policy default and as the Quorel link in kHostMap, so restoring
// kHostMap leaves that row's text as it was.
constexpr const char* kQuorelUrl = "https://quorel.maker.example/v1";
constexpr const char* kHostA = "https://a.maker.example/v1";
constexpr const char* kHostB = "https://b.maker.example/v1";
constexpr const char* kHostC = "https://c.maker.example/v1";

// The event channel's host has A and B (priority 0), C (1) and a host never to be offered; the
// device-management row lives on a host whose alternatives are local test servers.
constexpr const char* kHostMap = R"({
  "serviceLinks": {"Quorel": "https://quorel.maker.example/v1", "deviceManagement": "https://local.maker.example/dm"},
  "hostCatalog": {
    "quorel.maker.example": [
      {"host": "c.maker.example", "priority": 1, "ttl": 60},
      {"host": "a.maker.example", "priority": 0},
      {"host": "never.maker.example", "priority": -1},
      {"host": "b.maker.example", "priority": 0}
    ],
    "local.maker.example": [
      {"host": "localhost:8080", "priority": 0},
      {"host": "localhost:9090", "priority": 1}
    ]
  }
})";

// The random draws of the lookup, scripted: each draw answers `next` and is recorded.
struct ScriptedDraws {
    // Installs a process-wide source that captures this object, so an instance has to outlive the
    // lookups it scripts.
    ScriptedDraws()
    {
        dovra::Generator::source.set([this](int32_t minimum, int32_t maximum, bool) {
            std::lock_guard lock(mutex);
            ranges.emplace_back(minimum, maximum);
            return next;
        });
    }
    // Takes the lambda out before the members it uses are destroyed; a draw after that would
    // otherwise reach a dead object.
    ~ScriptedDraws() { dovra::Generator::source.reset(); }
    // A copy would not be the object the installed lambda points to, and its destructor would
    // remove the source while the first one still needs it.
    ScriptedDraws(const ScriptedDraws&) = delete;
    ScriptedDraws& operator=(const ScriptedDraws&) = delete;

    // Sets the value for the draws that follow and forgets the recorded ranges, so drawn() covers
    // only what happened since the last call.
    void answer(int32_t value)
    {
        std::lock_guard lock(mutex);
        next = value;
        ranges.clear();
    }
    // Returns a copy taken under the lock, which the caller can compare without holding the mutex.
    std::vector<std::pair<int32_t, int32_t>> drawn()
    {
        std::lock_guard lock(mutex);
        return ranges;
    }

    std::mutex mutex;
    int32_t next = 0;                                // guarded by mutex
    std::vector<std::pair<int32_t, int32_t>> ranges; // guarded by mutex
};

// Holds one core and one settings store per test, shared by the catalogues that test makes. A test
// can therefore store text first and build later, or change the store under a living catalogue and
// restore it again.
class Catalogue : public ::testing::Test {
protected:
    Catalogue()
    {
        // The factory receives only the core, so the settings store has to be attached before
        // make() is called.
        core->setFeatureSettingsManager(settings);
        // The log capture is a single shared instance; without clearing it, lines from an earlier
        // test would be counted in this one.
        LogCapture::instance().clear();
    }

    // Builds a new catalogue that has restored nothing yet, so its rows hold the policy defaults
    // until restoreServiceCatalog() is called.
    std::shared_ptr<network::MicroServices> make()
    {
        return network::createMicroServices(dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)));
    }

    // A catalogue restored from `stored` as the last full discovery answer.
    std::shared_ptr<network::MicroServices> restored(const std::string& stored)
    {
        // The text must be in the store before the restore, which reads it from there. The entry
        // stays for the rest of the test, so a later restore sees it too.
        settings->set("MICRO_SERVICES", stored);
        auto catalogue = make();
        catalogue->restoreServiceCatalog();
        return catalogue;
    }

    // Declared first, so the policy is in place before the other members are built and is removed
    // after them.
    CataloguePolicy policy{CataloguePolicy::makerHosts()};
    std::shared_ptr<testing_support::FakeCoreFramework> core = std::make_shared<testing_support::FakeCoreFramework>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
};

TEST_F(Catalogue, ResolvesDefaultsOverridesAndPaths)
{
    const auto catalogue = make();
    struct Case {
        int32_t type;
        std::string path;
        std::string expected;
    };
    const std::vector<Case> defaults = {
        {50, "", kOrvelDefault},
        {1, "", kQuorelUrl},
        {7, "", "https://admin.maker.example/admin/api/v1"},
        {7, "/x", "https://admin.maker.example/x"},
        {17, "", "https://metrics.maker.example/metrics/api/v1"},
        {26, "", "https://upgrade.maker.example/client-upgrade/api/v1"},
        {46, "", "https://broker.maker.example"},
        {48, "", "https://identity.maker.example"},
        {27, "", ""},
        {27, "/x", ""},
        {44, "", ""},
        {9, "", ""}, // no row
    };
    for (const auto& [type, path, expected] : defaults) {
        EXPECT_EQ(catalogue->getServiceUrlByType(type, path), expected) << type << " " << path;
    }

    // The identity URL is the first argument and the broker URL the second; they land in rows 48
    // and 46, and getIdentityUrls() returns them in the same order as the arguments.
    catalogue->overrideServiceUrls("https://id.override.example", "https://broker.override.example/b");
    EXPECT_EQ(catalogue->getServiceUrlByType(46, ""), "https://broker.override.example/b");
    EXPECT_EQ(catalogue->getServiceUrlByType(48, ""), "https://id.override.example");
    EXPECT_EQ(catalogue->getIdentityUrls(),
              std::make_pair(std::string("https://id.override.example"), std::string("https://broker.override.example/b")));

    // An identity override leaves the broker alone.
    catalogue->overrideServiceUrls("https://id.override.example", "");
    // The empty broker argument also drops the broker override of the previous call, so row 46 is
    // back at its default instead of keeping /b.
    EXPECT_EQ(catalogue->getServiceUrlByType(46, ""), "https://broker.maker.example");
    EXPECT_EQ(catalogue->getServiceUrlByType(48, ""), "https://id.override.example");

    // Two empty arguments remove both overrides, which brings the policy defaults back.
    catalogue->overrideServiceUrls("", "");
    EXPECT_EQ(catalogue->getIdentityUrls(),
              std::make_pair(std::string("https://identity.maker.example"), std::string("https://broker.maker.example")));
}

TEST_F(Catalogue, EachUnsetPolicyValueLeavesItsRowEmptyWithOneErrorLine)
{
    // Stands in for the fixture's policy while it lives, with one value set. It has to exist
    // before make(), as the catalogue takes its defaults from it.
    CataloguePolicy onlyDiscovery(std::map<std::string, std::string>{{"OrvelUrl", "https://orvel.maker.example/ignored/path"}});
    // Drops what was logged so far, so the counts below cover only the making and the querying of
    // this catalogue.
    LogCapture::instance().clear();
    const auto catalogue = make();

    EXPECT_EQ(catalogue->getServiceUrlByType(50, ""), kOrvelDefault);
    for (const int32_t type : {1, 7, 17, 26, 46, 48}) {
        EXPECT_EQ(catalogue->getServiceUrlByType(type, ""), "") << type;
    }
    // The count is exactly one although each of these rows was also queried above: asking for an
    // empty row adds no further error line.
    for (const char* name : {"QuorelUrl", "AdminApiUrl", "MetricsUrl", "ClientUpgradeUrl", "TollexUrl", "IdentityUrl"}) {
        EXPECT_EQ(LogCapture::instance().count(std::string("policy value ") + name, "Error"), 1u) << name;
    }
    EXPECT_EQ(LogCapture::instance().count("OrvelUrl"), 0u);
}

TEST_F(Catalogue, RegistrationAnswersAndDeviceUrlAreKept)
{
    const auto catalogue = make();
    catalogue->updateWebSocketUrl(web::json::value::parse(R"({"webSocketUrl": "wss://events.maker.example/v1/d"})"));
    EXPECT_EQ(catalogue->getServiceUrlByType(1, ""), "wss://events.maker.example/v1/d");
    // A webSocketUrl that is not text empties the row; the address from the previous answer is not
    // kept.
    catalogue->updateWebSocketUrl(web::json::value::parse(R"({"webSocketUrl": 7, "deviceUrl": "x"})"));
    EXPECT_EQ(catalogue->getServiceUrlByType(1, ""), "");

    catalogue->setDeviceUrl("https://kelvo.maker.example/devices/d-1");
    EXPECT_EQ(catalogue->getDeviceUrl(), "https://kelvo.maker.example/devices/d-1");
    EXPECT_FALSE(catalogue->reservedQuery());
    // The base URL keeps the scheme, user part, host and port, and drops the path, query and
    // fragment. Text that does not parse as a URL gives an empty string.
    EXPECT_EQ(catalogue->getBaseUrl("https://user@h.example:8443/p/q?x=1#f"), "https://user@h.example:8443");
    EXPECT_EQ(catalogue->getBaseUrl("not a url"), "");
}

TEST_F(Catalogue, HostLookupPrefersTheLowestPriorityHostNotYetTried)
{
    ScriptedDraws draws;
    struct Case {
        const char* name;
        std::string url;
        std::vector<std::string> visited;
        std::vector<std::string> connected;
        // The scripted answer, used as an index among the equally preferred hosts. The expected
        // ranges in `drawn` are inclusive, and empty where the lookup must decide without drawing.
        int32_t draw;
        std::string expected;
        std::vector<std::pair<int32_t, int32_t>> drawn;
    };
    const std::vector<Case> cases = {
        {"first of the two preferred", kQuorelUrl, {}, {}, 0, kHostA, {{0, 1}}},
        {"second of the two preferred", kQuorelUrl, {}, {}, 1, kHostB, {{0, 1}}},
        {"A and B tried", kQuorelUrl, {kHostA, "https://b.maker.example/v1/other"}, {}, 0, kHostC, {}},
        {"all tried, the -1 host is never offered", kQuorelUrl, {kHostA, kHostB, kHostC}, {}, 0, "", {}},
        {"a connected host is kept though tried", kQuorelUrl, {kHostA, kHostB, kHostC}, {kHostC}, 0, kHostC, {}},
        {"a host without group, nothing tried", "https://other.example/x", {}, {}, 0, "https://other.example/x", {}},
        {"a host without group, tried first", "https://other.example/x", {"https://other.example/y"}, {}, 0, "", {}},
        {"a host without group, another tried first",
         "https://other.example/x",
         {"https://elsewhere.example/x", "https://other.example/y"},
         {},
         0,
         "https://other.example/x",
         {}},
        {"a local host counts as tried on its own port only",
         "https://local.maker.example/dm",
         {"https://localhost:8080/dm"},
         {},
         0,
         "https://localhost:9090/dm",
         {}},
        {"a local host on another port was not tried",
         "https://local.maker.example/dm",
         {"https://localhost:7070/dm"},
         {},
         0,
         "https://localhost:8080/dm",
         {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case gets a new catalogue, because connected marks would otherwise carry over into
        // the next one.
        const auto catalogue = restored(kHostMap);
        for (const auto& url : test.connected) {
            catalogue->markUrlConnected(1, url);
        }
        // Comes after the setup, so the recorded ranges belong to the lookup alone.
        draws.answer(test.draw);
        EXPECT_EQ(catalogue->hostLookup(test.url, test.visited), test.expected);
        EXPECT_EQ(draws.drawn(), test.drawn);
    }
}

TEST_F(Catalogue, FailedHostsAreSkippedUntilNoneIsLeftThenAllAreOfferedAgain)
{
    ScriptedDraws draws;
    const auto catalogue = restored(kHostMap);
    // The value is the priority stored in the host table, and -1 when the host is not in the group
    // or the row has no group.
    EXPECT_EQ(catalogue->getHostPriority(1, kHostC), 1);
    EXPECT_EQ(catalogue->getHostPriority(1, kHostA), 0);
    EXPECT_EQ(catalogue->getHostPriority(1, "https://unknown.maker.example/v1"), -1);
    EXPECT_EQ(catalogue->getHostPriority(27, kHostA), -1); // the row has no URL

    // The failed mark is kept in the catalogue, so the lookup skips A even though its visited list
    // is empty.
    catalogue->markUrlFailed(1, kHostA);
    EXPECT_EQ(catalogue->hostLookup(kQuorelUrl, {}), kHostB);
    catalogue->markUrlFailed(1, kHostB);
    EXPECT_EQ(catalogue->hostLookup(kQuorelUrl, {}), kHostC);
    // With A failed, B was the only host left at priority 0, and after that C the only one at all;
    // a single candidate needs no draw.
    EXPECT_TRUE(draws.drawn().empty());

    // C was the last usable host (the -1 host does not count): every mark is cleared.
    catalogue->markUrlFailed(1, kHostC);
    // With the marks cleared, A and B are candidates again, so the lookup draws from 0 to 1 and
    // the answer 1 gives B. Had the marks stayed, the result would be empty.
    draws.answer(1);
    EXPECT_EQ(catalogue->hostLookup(kQuorelUrl, {}), kHostB);
    EXPECT_EQ(draws.drawn(), (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));

    // A row without a group, and a URL of no row, change nothing.
    catalogue->markUrlFailed(27, kHostA);
    catalogue->markUrlFailed(9, kHostA);
    // The answer 0 gives A, which shows that neither call above put a failed mark on A in the
    // group of type 1.
    draws.answer(0);
    EXPECT_EQ(catalogue->hostLookup(kQuorelUrl, {}), kHostA);
}

TEST_F(Catalogue, TwoConnectedHostsAreReportedAndOneIsStillChosen)
{
    ScriptedDraws draws;
    // Collects assertion reports so the test can inspect them; it must be in place before the
    // lookup that raises one.
    AssertionRecorder assertions;
    const auto catalogue = restored(kHostMap);
    catalogue->markUrlConnected(1, kHostA);
    catalogue->markUrlConnected(1, kHostB);
    draws.answer(1);
    // Both hosts are in the visited list, so only their connected marks can make them eligible.
    // With the draw at 1 the second of them is chosen.
    EXPECT_EQ(catalogue->hostLookup(kQuorelUrl, {kHostA, kHostB}), kHostB);
    ASSERT_EQ(assertions.reports.size(), 1u);
    EXPECT_THAT(assertions.reports[0], HasSubstr("wasConnected.size() == 1"));
    EXPECT_THAT(assertions.reports[0], HasSubstr("More than one host marked as connected!!"));

    // An attempt clears the mark: one connected host, no report.
    catalogue->markUrlAttempted(1, kHostB);
    EXPECT_EQ(catalogue->hostLookup(kQuorelUrl, {kHostA, kHostB}), kHostA);
    EXPECT_EQ(assertions.reports.size(), 1u);
}

TEST_F(Catalogue, OnlyTheMakersUrlsCountAsTheMakers)
{
    const auto catalogue = restored(kHostMap);
    // Host and port are compared as a whole, not as a text prefix: a longer host that begins with
    // a known one is refused, and so is a known host on port 8443. The path does not matter.
    // Loopback hosts are accepted on the ports shown, but 127.evil.example is a name and not a
    // loopback address.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://orvel.maker.example/orvel/api/v1/catalog", true},
        {"https://orvel.maker.example", true},
        {"https://quorel.maker.example/v1?x=1", true},
        {"https://orvel.maker.example.evil.test/orvel/api/v1", false},
        {"https://orvel.maker.exampl/x", false},
        {"https://orvel.maker.example:8443/orvel/api/v1", false},
        {"https://evil.test/https://orvel.maker.example", false},
        {"not a url", false},
        {"", false},
        {"https://", false},
        {"https://localhost:8080/x", true},
        {"http://127.0.0.1:5000/x", true},
        {"https://127.evil.example/x", false},
        {"https://a.maker.example/anything", true},
        {"https://never.maker.example/v1", true}, // named by the host table, though never offered
        {"https://unknown.example/", false},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(catalogue->isDovraService(url), expected) << url;
    }
}

TEST_F(Catalogue, AUrlOnAnAlternativeHostBelongsToItsGroupsService)
{
    const auto catalogue = restored(kHostMap);
    // The match goes by host, so a URL without a path or with a shorter one still finds its row.
    // The alternatives A and C lead to type 1 through their group, and 0 means no service was
    // found.
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"https://a.maker.example", 1},
        {"https://c.maker.example/v1", 1},
        {"https://quorel.maker.example", 1},
        {"https://orvel.maker.example/orvel", 50},
        {"https://nowhere.example", 0},
        {"not a url", 0},
        {"", 0},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(catalogue->getServiceTypeForUrl(url), expected) << url;
    }
}

TEST_F(Catalogue, AnAnswerChangesTheRowsItNamesWithTextOnly)
{
    // Only the named row changes; types 50 and 1 keep their policy defaults.
    auto catalogue = restored(R"({"serviceLinks": {"kelvo": "https://kelvo.maker.example/v1"}})");
    EXPECT_EQ(catalogue->getServiceUrlByType(27, ""), "https://kelvo.maker.example/v1");
    EXPECT_EQ(catalogue->getServiceUrlByType(50, ""), kOrvelDefault);
    EXPECT_EQ(catalogue->getServiceUrlByType(1, ""), kQuorelUrl);

    // A new catalogue, so nothing is left of the first answer. The number 42 gives the row no URL,
    // and the keys are case-sensitive: "quorel" does not match the "Quorel" row, which keeps its
    // default.
    catalogue = restored(R"({"serviceLinks": {"kelvo": 42, "orvel": "https://orvel2.maker.example/api",
                             "quorel": "https://lower-case-key.example"}})");
    EXPECT_EQ(catalogue->getServiceUrlByType(27, ""), "");
    EXPECT_EQ(catalogue->getServiceUrlByType(50, ""), "https://orvel2.maker.example/api");
    EXPECT_EQ(catalogue->getServiceUrlByType(1, ""), kQuorelUrl);
}

TEST_F(Catalogue, AHostCatalogReplacesTheHostTableAndItsAbsenceKeepsIt)
{
    const auto catalogue = restored(kHostMap);
    // Makes sure the group for the local host exists first; otherwise its absence after the next
    // restore would prove nothing.
    ASSERT_EQ(catalogue->hostLookup("https://local.maker.example/dm", {}), "https://localhost:8080/dm");

    settings->set("MICRO_SERVICES", R"({"hostCatalog": {"quorel.maker.example": [{"host": "z.maker.example"}]}})");
    catalogue->restoreServiceCatalog();
    // The group is gone with the old table, so the lookup hands the URL back unchanged.
    EXPECT_EQ(catalogue->hostLookup("https://local.maker.example/dm", {}), "https://local.maker.example/dm");
    EXPECT_FALSE(catalogue->isDovraService("https://a.maker.example/v1"));
    EXPECT_EQ(catalogue->hostLookup(kQuorelUrl, {}), "https://z.maker.example/v1");
    // The new entry names no priority, which counts as 0 and so makes the host eligible.
    EXPECT_EQ(catalogue->getHostPriority(1, "https://z.maker.example/v1"), 0);

    // This answer has no hostCatalog, so the table from the previous restore stays and z is still
    // offered.
    settings->set("MICRO_SERVICES", R"({"serviceLinks": {"kelvo": "https://kelvo.maker.example"}})");
    catalogue->restoreServiceCatalog();
    EXPECT_EQ(catalogue->hostLookup(kQuorelUrl, {}), "https://z.maker.example/v1");
}

TEST_F(Catalogue, TheRegistrationsHostMapStandsInOnlyWithoutAStoredCatalogue)
{
    settings->set("Devices", R"({"serviceHostMap": {"serviceLinks": {"kelvo": "https://from-devices.example"}}})");
    auto catalogue = make();
    catalogue->restoreServiceCatalog();
    EXPECT_EQ(catalogue->getServiceUrlByType(27, ""), "https://from-devices.example");

    // The "Devices" entry is still in the store here, so this shows which of the two wins when
    // both are present.
    catalogue = restored(R"({"serviceLinks": {"kelvo": "https://from-discovery.example"}})");
    EXPECT_EQ(catalogue->getServiceUrlByType(27, ""), "https://from-discovery.example");
}

TEST_F(Catalogue, ARegistrationWithoutHostMapIsReportedAndChangesNothing)
{
    AssertionRecorder assertions;
    // Valid JSON with other registration fields but no serviceHostMap, which is a different case
    // from text that cannot be parsed: this one raises an assertion report as well as an error
    // line.
    settings->set("Devices", R"({"deviceId": "d-1", "webSocketUrl": "wss://x"})");
    const auto catalogue = make();
    catalogue->restoreServiceCatalog();

    ASSERT_EQ(assertions.reports.size(), 1u);
    EXPECT_THAT(assertions.reports[0], HasSubstr("hasServiceHostMap"));
    EXPECT_EQ(LogCapture::instance().count("KELVO Catalog from persistency missing 'serviceHostMap' key, possible "
                                           "Orvel connectivity problem.",
                                           "Error"),
              1u);
    EXPECT_EQ(catalogue->getServiceUrlByType(50, ""), kOrvelDefault);
    EXPECT_EQ(catalogue->getServiceUrlByType(1, ""), kQuorelUrl);
}

TEST_F(Catalogue, StoredTextThatIsNotJsonCountsAsAbsent)
{
    AssertionRecorder assertions;
    // Cut off and unquoted, so parsing fails. The odd word in it is a marker, searched for in the
    // log at the end.
    settings->set("MICRO_SERVICES", "{\"serviceLinks\": {\"kelvo\": SECRET-NOT-JSON");
    auto catalogue = make();
    catalogue->restoreServiceCatalog();
    EXPECT_EQ(catalogue->getServiceUrlByType(27, ""), "");
    EXPECT_EQ(catalogue->getServiceUrlByType(50, ""), kOrvelDefault);
    EXPECT_EQ(LogCapture::instance().count("\"MICRO_SERVICES\" is not JSON", "Error"), 1u);

    // The registration's copy stands in for it, and is itself refused the same way.
    settings->set("Devices", R"({"serviceHostMap": {"serviceLinks": {"kelvo": "https://from-devices.example"}}})");
    // The broken discovery text is still stored, so this restore on the same catalogue falls
    // through to the "Devices" entry.
    catalogue->restoreServiceCatalog();
    EXPECT_EQ(catalogue->getServiceUrlByType(27, ""), "https://from-devices.example");

    settings->set("Devices", "not json either");
    // A new catalogue is needed because the old one already has a URL in row 27, which would hide
    // whether the refused text changed anything.
    catalogue = make();
    catalogue->restoreServiceCatalog();
    EXPECT_EQ(catalogue->getServiceUrlByType(27, ""), "");
    EXPECT_EQ(LogCapture::instance().count("\"Devices\" is not JSON", "Error"), 1u);
    // Unreadable text is only logged; it raises no assertion, unlike a registration that parses
    // but lacks its host map.
    EXPECT_TRUE(assertions.reports.empty());
    // The error line names the settings key and must not quote the stored text.
    EXPECT_TRUE(LogCapture::instance().neverMentions("SECRET-NOT-JSON"));
}

// Lookups, marks and a new answer from several threads at once: every lookup still answers a host
// of the group or nothing (the race detector tree checks the locking).
TEST_F(Catalogue, LookupsMarksAndAnswersFromSeveralThreadsStayConsistent)
{
    // The generator is left unscripted here, so which host a lookup gives is not fixed; the test
    // checks only that it is one of the possible ones.
    const auto catalogue = restored(kHostMap);
    const std::set<std::string> possible = {kHostA, kHostB, kHostC, ""};
    std::vector<std::thread> threads;
    // Sized before the threads start and not resized later, so each worker can write to its own
    // element without a lock.
    std::vector<std::vector<std::string>> seen(4);
    for (size_t worker = 0; worker < seen.size(); ++worker) {
        threads.emplace_back([&, worker] {
            for (int round = 0; round < 200; ++round) {
                // Even rounds pass an empty visited list and odd rounds pass A, so both paths run
                // against marks that the other workers are changing.
                const std::string next = catalogue->hostLookup(kQuorelUrl, round % 2 ? std::vector<std::string>{kHostA}
                                                                                     : std::vector<std::string>{});
                seen[worker].push_back(next);
                // Failing and then attempting the same host keeps the marks changing, including
                // the clearing of all marks once no usable host is left.
                catalogue->markUrlFailed(1, next);
                catalogue->markUrlAttempted(1, next);
                (void)catalogue->isDovraService(next);
                (void)catalogue->getServiceTypeForUrl(next);
                (void)catalogue->getServiceUrlByType(1, "/x");
            }
        });
    }
    // Replaces the host table with the same content again and again, so the set of possible
    // answers holds throughout.
    threads.emplace_back([&] {
        for (int round = 0; round < 50; ++round) {
            catalogue->restoreServiceCatalog();
        }
    });
    // All threads must be finished before `seen` is read, and destroying a std::thread that was
    // not joined would end the process.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& results : seen) {
        for (const auto& url : results) {
            EXPECT_TRUE(possible.count(url)) << url;
        }
    }
}

} // namespace

/*
 * Drives the settings manager through its public calls, with fakes for the core framework,
 * warehouse, network and timers. A value that is set lands in the toggle table or the organisation
 * table, may lead to a write that the fake warehouse records, and then completes its callback.
 * Access reports take a longer path: a toggle command schedules a timer, and firing it hands the
 * text to the report writer. The log capture and the report writer are shared beyond one test, so
 * the fixture clears the first before each test and resets the second after it.
 */
#include "Services/FeatureSettings/FeatureSettingsManager.h"

#include "testing/FakeCoreFramework.h"
#include "testing/FakeDataWarehouse.h"
#include "testing/FakeNetworkManager.h"
#include "testing/FakeTimerManager.h"
#include "testing/LogCapture.h"

#include <gtest/gtest.h>
// After gtest: the REST library defines a macro U that gtest uses as a template parameter name.
#include <cpprest/json.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using testing_support::FakeCoreFramework;
using testing_support::FakeDataWarehouse;
using testing_support::FakeNetworkManager;
using testing_support::FakeTimerManager;
using testing_support::LogCapture;

namespace {

class FeatureSettingsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lines logged by an earlier test would otherwise satisfy a contains check in this one.
        LogCapture::instance().clear();
        // The manager is given only the core, so the warehouse and timers have to be reachable
        // through it. No network manager is installed, and the registration tests depend on that.
        core->setDataWarehouse(warehouse);
        core->setTimerManager(timers);
        manager = std::make_shared<FeatureSettingsManager>(dovra::handle<ICoreFramework>(core));
    }
    // Tests install lambdas that capture a local vector by reference. A writer left in place would
    // point at a destroyed vector when a later test produces a report.
    void TearDown() override { FeatureSettingsReport::writer.reset(); }

    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<FakeDataWarehouse> warehouse = std::make_shared<FakeDataWarehouse>();
    std::shared_ptr<FakeTimerManager> timers = std::make_shared<FakeTimerManager>();
    // Declared last, so the fixture lets go of the manager before it lets go of the fakes.
    std::shared_ptr<FeatureSettingsManager> manager;
};

struct SourceCase {
    int32_t source;
    bool organisation;         // kept in the organisation table, not the toggle table
    std::string operation;     // the warehouse write, "" for none
    bool toShared;
};

} // namespace

// Covers sources 0 to 12. The persist argument is true throughout, yet sources 1, 8 and 11 expect
// no write, so the source decides about storing and not the flag. The completion is still due for
// those three.
TEST_F(FeatureSettingsManagerTest, EachSourceIsKeptAndWrittenWhereItBelongsAndAlwaysCompletes)
{
    const std::vector<SourceCase> cases{
        {0, false, "setValuesSync", false},  {1, false, "", false},
        {2, false, "setValuesSync", false},  {3, false, "setValuesSync", true},
        {4, false, "setPreferenceValues", false}, {5, false, "setValuesSync", false},
        {6, false, "setValuesSync", false},  {7, false, "setValuesSync", false},
        {8, true, "", false},                {9, false, "setPreferenceValues", false},
        {10, false, "setValuesSync", false}, {11, true, "", false},
        {12, false, "setValuesSync", false},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source));
        // Together with a name that differs per source, this keeps one case from passing on the
        // write or the stored value of the case before it.
        warehouse->clearWrites();
        const std::string name = "setting-" + std::to_string(c.source);
        std::vector<int> completions;

        manager->setToggle(name, "on", c.source, [&](int code) { completions.push_back(code); }, true,
                           TASK_URGENCY_HIGH);

        // Comparing the whole list checks three things at once: the callback ran before setToggle
        // returned, it ran exactly once, and its code was 0.
        EXPECT_EQ(completions, std::vector<int>{0});
        // The two tables exclude each other: an organisation value is unknown to getToggle, and a
        // toggle reads as "" through getOrgSetting.
        EXPECT_EQ(manager->getToggle(name).first, !c.organisation);
        EXPECT_EQ(manager->getOrgSetting(name), c.organisation ? "on" : "");
        const auto writes = warehouse->writes();
        if (c.operation.empty()) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].operation, c.operation);
        EXPECT_EQ(writes[0].toShared, c.toShared);
        ASSERT_EQ(writes[0].entries.size(), 1u);
        EXPECT_EQ(writes[0].entries[0], FeatureSettingEntry(name, "on", c.source, true));
        // Urgency is checked just for the preference writes, which are the ones for sources 4 and
        // 9.
        if (c.operation == "setPreferenceValues") {
            EXPECT_EQ(writes[0].urgency, TASK_URGENCY_HIGH);
        }
    }
}

// The written entries and the table treat a repeated name differently. Both "b" pairs reach the
// warehouse in the order given, while a reader sees the last one, "3". Building the write from the
// table instead would lose "2" and sort the names. The write also happens with persist set to
// false.
TEST_F(FeatureSettingsManagerTest, ABatchIsWrittenOnceWithEveryPairInOrder)
{
    manager->setToggles({{"b", "2"}, {"a", "1"}, {"b", "3"}}, FeatureSettingSource::Shared, {}, false,
                        TASK_URGENCY_NORMAL);

    const auto writes = warehouse->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].entries, (std::vector<FeatureSettingEntry>{{"b", "2", 3, false},
                                                                     {"a", "1", 3, false},
                                                                     {"b", "3", 3, false}}));
    EXPECT_EQ(manager->getToggle("b"), std::make_pair(true, std::string("3")));
}

TEST_F(FeatureSettingsManagerTest, WithoutADataWarehouseTheValueStaysInMemoryAndStillCompletes)
{
    core->setDataWarehouse(nullptr);
    // Starts at a value the callback is not expected to deliver, so a 0 afterwards shows that it
    // ran.
    int completed = -1;

    manager->setToggle("kept", "yes", FeatureSettingSource::Server, [&](int code) { completed = code; }, false,
                       TASK_URGENCY_NORMAL);

    EXPECT_EQ(completed, 0);
    EXPECT_EQ(manager->getToggle("kept"), std::make_pair(true, std::string("yes")));
}

TEST_F(FeatureSettingsManagerTest, ACompletionWaitedOnFromAnotherThreadIsReleasedForEverySource)
{
    for (int32_t source : {2, 5, 6, 7, 8, 9}) {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            manager->setToggle("waited", "1", source, [&](int) { done = true; }, false, TASK_URGENCY_NORMAL);
        });
        // The join orders the check after setToggle has returned. A completion put off until later
        // would fail here, and it would also write to a flag that ends with this loop pass, since
        // the lambda holds it by reference.
        writer.join();
        EXPECT_TRUE(done) << "source " << source;
    }
}

// The two calls share a name and differ in the last argument only, yet neither overwrites the
// other. Readers have to ask with the full prefixed name, because the bare one is not stored.
TEST_F(FeatureSettingsManagerTest, PrefixedTogglesNameTheirSurface)
{
    manager->setPrefixedToggle("zoom", "1", FeatureSettingSource::Local, {}, false, TASK_URGENCY_NORMAL, true);
    manager->setPrefixedToggle("zoom", "2", FeatureSettingSource::Local, {}, false, TASK_URGENCY_NORMAL, false);

    EXPECT_EQ(manager->getToggle("qml-zoom").second, "1");
    EXPECT_EQ(manager->getToggle("desktop-zoom").second, "2");
    EXPECT_FALSE(manager->getToggle("zoom").first);
}

TEST_F(FeatureSettingsManagerTest, ReadsThroughGetSettingValueAreCountedAndGetToggleIsNot)
{
    manager->setToggle("counted", "v", FeatureSettingSource::Local, {}, false, TASK_URGENCY_NORMAL);

    // Reading an unknown name must not create an entry. A lookup with the map's index operator
    // would insert one, and the count of "absent" at the end would then be 1.
    EXPECT_EQ(manager->getSettingValue("absent"), "");
    EXPECT_EQ(manager->getSettingValue("counted"), "v");
    EXPECT_EQ(manager->getSettingValue("counted"), "v");
    manager->getToggle("counted");

    const auto table = manager->getToggles();
    // Two counted reads were made; the getToggle call after them leaves the number at 2.
    EXPECT_EQ(table.at("counted").accessCount, 2);
    EXPECT_EQ(table.count("absent"), 0u);
}

TEST_F(FeatureSettingsManagerTest, ClearTogglesEmptiesTheToggleTableButKeepsOrganisationValues)
{
    manager->setToggle("t", "1", FeatureSettingSource::Local, {}, false, TASK_URGENCY_NORMAL);
    manager->saveOrgSettings({{"o", "2"}}, false);

    manager->clearToggles();

    EXPECT_TRUE(manager->getToggles().empty());
    EXPECT_EQ(manager->getOrgSetting("o"), "2");
}

TEST_F(FeatureSettingsManagerTest, LoadedFlagIsSetOnceAndLogged)
{
    EXPECT_FALSE(manager->areSettingsLoaded());
    manager->markSettingsLoaded();
    EXPECT_TRUE(manager->areSettingsLoaded());
    EXPECT_TRUE(LogCapture::instance().contains("All settings have been read from the db", "Debug"));
}

// Saving replaces name by name and not the whole table: the second call changes fileShareControl,
// while the rating from the first call is still there. Passing persist as true only shows up in
// the log line and causes no warehouse write.
TEST_F(FeatureSettingsManagerTest, OrganisationSettingsReplaceValuesWithoutAStoreWrite)
{
    manager->saveOrgSettings({{"fileShareControl", "BLOCK_UPLOAD"}, {"nvq-giphy-rating", "PG"}}, true);
    manager->saveOrgSettings({{"fileShareControl", "BLOCK_BOTH"}}, false);

    EXPECT_EQ(manager->getOrgSetting("fileShareControl"), "BLOCK_BOTH");
    EXPECT_EQ(manager->getGiphyRating(), "PG");
    EXPECT_TRUE(warehouse->writes().empty());
    // The number logged is how many pairs were passed in, not how many are held. The second call
    // logs 1 although two names are stored by then.
    EXPECT_TRUE(LogCapture::instance().contains("Saving 2Org Settings. persist=1", "Debug"));
    EXPECT_TRUE(LogCapture::instance().contains("Saving 1Org Settings. persist=0", "Debug"));
}

TEST_F(FeatureSettingsManagerTest, FileSharingPolicyFollowsTheOrganisationValues)
{
    struct Case {
        // An empty optional means the name is not saved at all, which differs from saving it with
        // the value "". Both are expected to allow the transfer.
        std::optional<std::string> control, upload, download;
        bool uploadAllowed, downloadAllowed;
    };
    // BLOCK_UPLOAD stops uploads only and BLOCK_BOTH stops both directions, matched with case, so
    // "block_both" has no effect. When the control does not block, the per-direction value
    // decides: absent, empty or "true" allows, while "false", "0" and even "TRUE" deny.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, std::nullopt, true, true},
        {"BLOCK_UPLOAD", std::nullopt, std::nullopt, false, true},
        {"BLOCK_BOTH", std::nullopt, std::nullopt, false, false},
        {"block_both", std::nullopt, std::nullopt, true, true},
        {"ALLOW", "false", std::nullopt, false, true},
        {std::nullopt, "", "", true, true},
        {std::nullopt, "true", "TRUE", true, false},
        {std::nullopt, std::nullopt, "0", true, false},
    };
    for (const Case& c : cases) {
        // Saved values stay until the same name is saved again, so a manager shared between rows
        // would carry a block from one row into the next.
        auto fresh = std::make_shared<FeatureSettingsManager>(dovra::handle<ICoreFramework>(core));
        std::vector<std::pair<std::string, std::string>> values;
        if (c.control) {
            values.emplace_back("fileShareControl", *c.control);
        }
        if (c.upload) {
            values.emplace_back("bfs-upload-allow-desktop", *c.upload);
        }
        if (c.download) {
            values.emplace_back("bfs-download-allow-desktop", *c.download);
        }
        fresh->saveOrgSettings(values, false);
        SCOPED_TRACE(c.control.value_or("<none>") + " / " + c.upload.value_or("<none>") + " / " +
                     c.download.value_or("<none>"));
        EXPECT_EQ(fresh->isFileUploadAllowed(), c.uploadAllowed);
        EXPECT_EQ(fresh->isFileDownloadAllowed(), c.downloadAllowed);
        // Features 4 and 6 must give the same answers as the upload and download calls, so a
        // change to one path has to reach the other.
        EXPECT_EQ(fresh->isPolicyFeatureEnabled(4), c.uploadAllowed);
        EXPECT_EQ(fresh->isPolicyFeatureEnabled(6), c.downloadAllowed);
    }
}

// Runs with no organisation values saved. Numbers without a meaning here, including -1, are
// answered with false, so an unknown feature counts as disabled. Features 4 and 6 are left out
// because they follow the file sharing values.
TEST_F(FeatureSettingsManagerTest, PolicyFeaturesOutsideFileSharingHaveFixedAnswers)
{
    for (int feature : {1, 2}) {
        EXPECT_TRUE(manager->isPolicyFeatureEnabled(feature)) << feature;
    }
    for (int feature : {0, 3, 5, 7, -1}) {
        EXPECT_FALSE(manager->isPolicyFeatureEnabled(feature)) << feature;
    }
}

TEST_F(FeatureSettingsManagerTest, GiphyRatingIsGUnlessTheOrganisationSaysPG)
{
    EXPECT_EQ(manager->getGiphyRating(), "G");
    // The rows share one manager, so their order matters: "pg" directly after "PG" shows that the
    // rating falls back to "G" and does not keep the last accepted value.
    for (const auto& [value, expected] : std::vector<std::pair<std::string, std::string>>{
             {"G", "G"}, {"PG", "PG"}, {"pg", "G"}, {"R", "G"}, {"", "G"}}) {
        manager->saveOrgSettings({{"nvq-giphy-rating", value}}, false);
        EXPECT_EQ(manager->getGiphyRating(), expected) << value;
    }
}

TEST_F(FeatureSettingsManagerTest, IntegerMapsSkipEveryPieceThatIsNotANameAndANumber)
{
    using Map = std::map<std::string, int32_t>;
    // Pieces are split at ';' and then at ','. In the first text "b" has one part and "c,2,3" has
    // three, so both are dropped and a=1, d=4 remain. A number too large for 32 bits drops its own
    // piece, without clamping, and parsing goes on to the next. Trailing letters after digits are
    // ignored, so "12abc" gives 12, and a repeated name keeps its last number.
    const std::vector<std::pair<std::string, Map>> cases{
        {"a,1;b;c,2,3;d,4", {{"a", 1}, {"d", 4}}},
        {"a,x", {}},
        {"a,x;b,2", {{"b", 2}}},
        {"a,;b,2", {{"b", 2}}},
        {"a,99999999999;b,-7", {{"b", -7}}},
        {"a,12abc", {{"a", 12}}},
        {"a,1;a,5", {{"a", 5}}},
        {"", {}},
        {";;", {}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(manager->parseIntegerMap(text), expected) << text;
    }
    // Output follows the map's name order, not the order written here, and each pair ends with
    // ';'. The empty piece this leaves at the end is one the parser skips.
    EXPECT_EQ(manager->formatIntegerMap({{"d", 4}, {"a", 1}}), "a,1;d,4;");
    EXPECT_EQ(manager->formatIntegerMap({}), "");
}

TEST_F(FeatureSettingsManagerTest, StoredTextStaysEmpty)
{
    EXPECT_EQ(manager->getStoredText(), "");
    manager->clearStoredText();
    EXPECT_EQ(manager->getStoredText(), "");
}

TEST_F(FeatureSettingsManagerTest, ToggleCommandsParseByPrefix)
{
    using Command = IFeatureSettingsManager::ToggleCommand;
    // The prefix picks the source: 1 for the plain form, 2 for -local, 5 for -server. The text
    // after one space is split at the first '=', so "a=b=c" gives the name "a" and the value
    // "b=c". An empty name is accepted but an empty value is not, and further spaces stay part of
    // the name and value.
    const std::vector<std::pair<std::string, std::optional<Command>>> cases{
        {"/set-toggle a=b", Command{{"a", "b"}, 1}},
        {"/set-toggle-local a=b=c", Command{{"a", "b=c"}, 2}},
        {"/set-toggle-server x=1", Command{{"x", "1"}, 5}},
        {"/set-toggle =v", Command{{"", "v"}, 1}},
        {"/set-toggle  a = b ", Command{{" a ", " b "}, 1}},
        {"/set-toggle a=", std::nullopt},
        {"/set-toggle ab", std::nullopt},
        {"/set-toggle-foo a=b", std::nullopt},
        {"/set-togglea=b", std::nullopt},
        {"set-toggle a=b", std::nullopt},
        {"/SET-TOGGLE a=b", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(manager->parseToggleCommand(command), expected) << command;
    }
}

TEST_F(FeatureSettingsManagerTest, AppliedToggleCommandsAreStoredAsTheirPrefixSays)
{
    manager->applyToggleCommand("/set-toggle memory=1");
    EXPECT_EQ(manager->getToggle("memory").second, "1");
    // The plain form yields source 1, which has no store, so the value lives in memory only.
    EXPECT_TRUE(warehouse->writes().empty());

    // Despite its name, the -local form yields source 2, the number FeatureSettingSource::User
    // has, and not Local, which is 1. That is why this value reaches the user store. The expected
    // entries also show that commands set the persist flag.
    manager->applyToggleCommand("/set-toggle-local stored=a=b");
    manager->applyToggleCommand("/set-toggle-server server=2");
    const auto writes = warehouse->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].entries, (std::vector<FeatureSettingEntry>{{"stored", "a=b", 2, true}}));
    EXPECT_FALSE(writes[0].toShared);
    EXPECT_EQ(writes[1].entries, (std::vector<FeatureSettingEntry>{{"server", "2", 5, true}}));

    // Rejected commands must leave both the store and the toggle table as they were.
    warehouse->clearWrites();
    manager->applyToggleCommand("/set-toggle-other x=1");
    manager->applyToggleCommand("/set-toggle empty=");
    EXPECT_TRUE(warehouse->writes().empty());
    EXPECT_FALSE(manager->getToggle("x").first);
    EXPECT_FALSE(manager->getToggle("empty").first);
}

TEST_F(FeatureSettingsManagerTest, CloudToggleNotificationsChangeNothing)
{
    // The listener is registered with the network hub, but a pushed notification is never taken
    // as a toggle command.
    const auto before = manager->getToggles();
    // The key and value together resemble a toggle command for "x", so a handler that passed them
    // on to the command path would add a toggle or a write.
    const auto event = web::json::value::parse(R"({"data":{"featureToggle":{"/set-toggle-local x":"1"}}})");
    manager->onNotification(event, web::json::value::null(), network::NotificationDataSource{},
                            "featureToggle_update");
    EXPECT_EQ(manager->getToggles().size(), before.size());
    EXPECT_TRUE(warehouse->writes().empty());
}

TEST_F(FeatureSettingsManagerTest, AccessReportListsReadSettingsWithShortValuesByUpperCaseName)
{
    std::vector<std::string> reports;
    FeatureSettingsReport::writer.set([&](const std::string& text) { reports.push_back(text); });
    // One name for each way an entry can be treated: two ordinary ones, one that is never read,
    // one with a 20-character value, and one whose value is short but must not be shown.
    manager->setToggles({{"beta", "1"}, {"Alpha", "yes"}, {"unread", "0"}, {"long", std::string(20, 'x')},
                         {"cloudRefreshToken", "short"}},
                        FeatureSettingSource::Local, {}, false, TASK_URGENCY_NORMAL);
    for (const char* name : {"beta", "Alpha", "Alpha", "long", "cloudRefreshToken"}) {
        manager->getSettingValue(name);
    }

    // The command is what schedules the report; setting and reading values does not. Its own
    // toggle, "gamma", is never read and so does not appear in the text.
    manager->applyToggleCommand("/set-toggle gamma=on");
    ASSERT_EQ(timers->timers().size(), 1u);
    EXPECT_EQ(timers->timers()[0].delayMs, 10000);
    EXPECT_TRUE(reports.empty());
    timers->fireNow(timers->timers()[0].id);

    ASSERT_EQ(reports.size(), 1u);
    // "long" is missing because of its value's length, although it was read. "cloudRefreshToken"
    // is listed with its count, but its five-letter value is replaced by eight asterisks. "Alpha"
    // shows 2 for its two reads.
    EXPECT_EQ(reports[0], "{\"id\":\"FeatureSettingsManager::processAccessedFeatures\","
                          "\"fields\":[\"flag\",\"value\",\"accessCount\"],"
                          "\"values\":[[\"Alpha\",\"yes\",2],[\"beta\",\"1\",1],[\"cloudRefreshToken\",\"********\",1]]}");
    // Counts are not reset by the report.
    EXPECT_EQ(manager->getToggles().at("Alpha").accessCount, 2);
}

TEST_F(FeatureSettingsManagerTest, ACommandWhileAReportIsPendingSchedulesNoSecondOne)
{
    std::vector<std::string> reports;
    FeatureSettingsReport::writer.set([&](const std::string& text) { reports.push_back(text); });

    manager->applyToggleCommand("/set-toggle a=1");
    manager->applyToggleCommand("/set-toggle b=1");
    // The second command finds a report already waiting and adds no timer. The waiting report
    // covers it, since the text is put together when the timer fires.
    EXPECT_EQ(timers->timers().size(), 1u);

    timers->advance(std::chrono::milliseconds(10000));
    EXPECT_EQ(reports.size(), 1u);

    manager->applyToggleCommand("/set-toggle c=1");
    EXPECT_EQ(timers->timers().size(), 1u);
}

TEST_F(FeatureSettingsManagerTest, APendingReportGoesWithItsManager)
{
    std::vector<std::string> reports;
    FeatureSettingsReport::writer.set([&](const std::string& text) { reports.push_back(text); });
    manager->applyToggleCommand("/set-toggle a=1");
    ASSERT_EQ(timers->timers().size(), 1u);
    // Taken before the manager goes, because the timer is expected to be gone from the list
    // afterwards.
    const uint64_t id = timers->timers()[0].id;

    manager.reset();

    EXPECT_TRUE(timers->timers().empty());
    // Firing the old id and then moving the clock to twice the delay covers both ways a leftover
    // timer could still run the report on a destroyed manager.
    timers->fireNow(id);
    timers->advance(std::chrono::milliseconds(20000));
    EXPECT_TRUE(reports.empty());
}

TEST_F(FeatureSettingsManagerTest, WithoutAnOverrideTheReportIsOnlyWrittenAtPrivateLevel)
{
    // Gives the report something to list, so that an empty log cannot be explained by there being
    // nothing to report.
    manager->setToggle("plain", "1", FeatureSettingSource::Local, {}, false, TASK_URGENCY_NORMAL);
    manager->getSettingValue("plain");
    manager->applyToggleCommand("/set-toggle a=1");
    timers->fireNow(timers->timers()[0].id);

    // Private lines are never enabled in this program, so nothing reaches the log.
    EXPECT_FALSE(LogCapture::instance().contains("processAccessedFeatures"));
}

TEST_F(FeatureSettingsManagerTest, WritesEveryToggleToTheUserStorePersistentOnesFirst)
{
    manager->setToggle("z-kept", "1", FeatureSettingSource::Local, {}, true, TASK_URGENCY_NORMAL);
    manager->setToggle("a-shared", "2", FeatureSettingSource::Shared, {}, false, TASK_URGENCY_NORMAL);
    manager->setToggle("m-kept", "3", FeatureSettingSource::User, {}, true, TASK_URGENCY_NORMAL);
    manager->saveOrgSettings({{"org", "4"}}, true);
    // The earlier calls for sources 2 and 3 made writes of their own; dropping them leaves just
    // those of the bulk write.
    warehouse->clearWrites();

    manager->writeTogglesToDatabase();

    const auto writes = warehouse->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_FALSE(writes[0].toShared);
    EXPECT_FALSE(writes[1].toShared);
    // The bulk write ignores the source: "z-kept" has source 1, which is normally not stored, and
    // "a-shared" goes to the user store despite source 3. Persistent entries come first as one
    // write, sorted by name, and the others follow in a second write. The organisation value is in
    // neither.
    EXPECT_EQ(writes[0].entries, (std::vector<FeatureSettingEntry>{{"m-kept", "3", 2, true}, {"z-kept", "1", 1, true}}));
    EXPECT_EQ(writes[1].entries, (std::vector<FeatureSettingEntry>{{"a-shared", "2", 3, false}}));
}

TEST_F(FeatureSettingsManagerTest, RegistersForToggleUpdatesWithTheNetworkManagerLookedUpWhenAsked)
{
    // Storage start-up makes the manager before any network manager exists.
    manager->registerForToggleUpdates();
    EXPECT_TRUE(LogCapture::instance().contains("No network manager", "Warn"));

    auto network = std::make_shared<FakeNetworkManager>();
    core->setNetworkManager(network);
    // The same manager is asked again, so the failed first attempt must not be remembered.
    manager->registerForToggleUpdates();

    const auto registrations = network->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].eventNames, std::vector<std::string>{"featureToggle_update"});
    EXPECT_FALSE(registrations[0].flag);
    // The manager is converted to its callback base before comparing, since a base subobject may
    // sit at a different address than the whole object.
    EXPECT_EQ(registrations[0].callback.lock().get(), static_cast<network::INetworkManagerCallback*>(manager.get()));

    // The registration must not own the manager: once the fixture's reference is dropped, the
    // callback has to expire even though the network object still lists it.
    std::weak_ptr<network::INetworkManagerCallback> weak = registrations[0].callback;
    manager.reset();
    EXPECT_TRUE(weak.expired());
}

// The core has no network manager in this test, so the registration can only have come through the
// handle passed to the constructor.
TEST_F(FeatureSettingsManagerTest, TheNetworkManagerGivenAtConstructionIsUsed)
{
    auto network = std::make_shared<FakeNetworkManager>();
    auto withNetwork = std::make_shared<FeatureSettingsManager>(dovra::handle<ICoreFramework>(core),
                                                                dovra::handle<network::INetworkManager>(network));
    withNetwork->registerForToggleUpdates();
    EXPECT_EQ(network->registrations().size(), 1u);
}

TEST_F(FeatureSettingsManagerTest, ConcurrentWritersAndReadersSeeWholeValues)
{
    std::vector<std::thread> threads;
    // Four threads each write their own digit 200 times under one name and read it back. The value
    // read may come from another thread, so the check accepts any digit from 0 to 3 and fails on
    // an empty or mixed text.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                manager->setToggle("shared", std::to_string(t), FeatureSettingSource::Local, {}, false,
                                   TASK_URGENCY_NORMAL);
                const std::string value = manager->getSettingValue("shared");
                EXPECT_TRUE(value.size() == 1 && value[0] >= '0' && value[0] <= '3') << value;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

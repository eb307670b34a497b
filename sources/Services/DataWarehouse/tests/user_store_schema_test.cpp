#include "Services/DataWarehouse/UserStoreSchema.h"
#include "Services/DataWarehouse/tests/WrapperTestSupport.h"

#include "Utilities/StringUtils.h"

#include <set>

using namespace DatabaseWrapper;

namespace {

using Op = DBOperatorType;

ColumnSchema column(const std::string& name, const std::string& type)
{
    return ColumnSchema(name, type, false);
}

const char* const kId = "INTEGER PRIMARY KEY AUTOINCREMENT";

// The data model's definitions, with small stand-ins for the content tables that have none yet:
// the cascades and the LRU cache over Unfurl need them.
MessagingSchema::TableDefinitionRegistry fixtureDefinitions()
{
    auto registry = MessagingSchema::tableDefinitions();
    const auto add = [&](const std::string& name, std::vector<ColumnSchema> columns) {
        registry[name] = [name, columns] { return Schemas(name, columns); };
    };
    add("ContentMetaData", {column("_id", kId), column("CONTENT_UUID", "TEXT UNIQUE NOT NULL"),
                            column("CONVERSATION_ID", "TEXT"), column("MESSAGE_ID", "TEXT")});
    add("Unfurl", {column("_id", kId), column("CONTENT_UUID", "TEXT UNIQUE NOT NULL"), column("CONVERSATION_ID", "TEXT"),
                   column("MESSAGE_ID", "TEXT")});
    add("unfurlLRU", {column("CONTENT_UUID", "TEXT UNIQUE NOT NULL"),
                      column("LAST_PREVIEWED", "INTEGER NOT NULL DEFAULT 0")});
    return registry;
}

// The steps whose tables the fixtures define: 54 indexes, 32 cascades, 1 LRU set, the root
// trigger and 4 full-text trigger sets.
constexpr size_t kFixtureSteps = 92;
constexpr size_t kFixtureStatements = 54 + 32 + 1 + 1 + 4 * 4;

// The stored form of a statement: SQLite keeps it without "IF NOT EXISTS" and the final ";".
std::string stored(std::string statement)
{
    const std::string ifNotExists = "IF NOT EXISTS ";
    statement.erase(statement.find(ifNotExists), ifNotExists.size());
    statement.pop_back();
    return statement;
}

class UserStoreSchemaTest : public wrapper_test::WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        db = makeWrapper();
        ASSERT_TRUE(db->isOpen());
    }

    void buildFixtureStore()
    {
        const auto lists = schema.buildTableLists();
        schema.createUserStoreSchema(db, lists.userStore, lists.searchTables);
    }

    int64_t count(const std::string& sqlText) { return scalar(*db, sqlText); }

    UserStoreSchema schema{fixtureDefinitions()};
    std::shared_ptr<DBWrapper> db;
};

TEST(UserStoreStepsTest, TheSequenceHoldsEveryStepOfTheBuild)
{
    size_t indexes = 0, cascades = 0, lruSets = 0, searchSets = 0, rootTriggers = 0;
    std::set<std::string> indexNames;
    for (const auto& step : UserStoreSteps::all()) {
        if (const auto* index = std::get_if<UserStoreSteps::Index>(&step)) {
            ++indexes;
            indexNames.insert(index->table + StringUtils::join(index->columns, ","));
        } else if (std::holds_alternative<UserStoreSteps::Cascade>(step) ||
                   std::holds_alternative<UserStoreSteps::CascadePairs>(step)) {
            ++cascades;
        } else if (std::holds_alternative<UserStoreSteps::Lru>(step)) {
            ++lruSets;
        } else if (std::holds_alternative<UserStoreSteps::MessageRoot>(step)) {
            ++rootTriggers;
        } else {
            ++searchSets;
        }
    }
    EXPECT_EQ(UserStoreSteps::all().size(), 139u);
    EXPECT_EQ(indexes, 81u);
    EXPECT_EQ(indexNames.size(), 81u) << "no index twice";
    EXPECT_EQ(cascades, 48u);
    EXPECT_EQ(lruSets, 5u);
    EXPECT_EQ(searchSets, 4u);
    EXPECT_EQ(rootTriggers, 1u);

    // Every table a step names belongs to the user store or its full-text tables.
    std::set<std::string> known(StoreTableNames::userStore().begin(), StoreTableNames::userStore().end());
    known.insert(StoreTableNames::searchTables().begin(), StoreTableNames::searchTables().end());
    for (const auto& step : UserStoreSteps::all()) {
        for (const auto& table : UserStoreSteps::tablesOf(step)) {
            EXPECT_TRUE(known.count(table)) << table;
        }
    }
}

TEST_F(UserStoreSchemaTest, TableListsKeepTheirFixedOrderAndLeaveOutMissingDefinitions)
{
    const auto available = UserStoreSchema().buildTableLists();
    const auto names = [](const std::vector<Schemas>& list) {
        std::vector<std::string> result;
        for (const auto& definition : list) {
            result.push_back(definition.name);
        }
        return result;
    };
    EXPECT_EQ(names(available.userStore),
              (std::vector<std::string>{
                  "Team", "TeamConversations", "PublicConversation", "Actor", "Avatar", "Mention", "Draft",
                  "MentionInfo", "Quote", "Flag", "SubscribedReplyChains", "Message", "EncryptionKey",
                  "TelemetryTable", "Contact", "GroupContactRelationship", "ContactGroup", "ContactPhone",
                  "Participant", "Conversation", "DataRetentionPolicy", "CardData", "avatarLRU", "Meeting",
                  "CalendarParticipant", "ScheduledEvent", "RecordingArtifact", "VossikSessionSummary",
                  "VossikSessionSummaryParticipant", "AuxiliaryDevice", "SyncOperationEntry", "KeyValue",
                  "KeyValueOrg", "CallHistory", "SyncBackFill", "Cookies", "HighWaterMarks", "ECMFolder",
                  "Reactions2", "Reaction2Summary", "Reaction2SummaryModifiers", "Calendars", "CustomStatus",
                  "PendingReadAcks", "VoicemailMessage", "VoicemailAttachment", "VoicemailContact",
                  "VoicemailSession", "VoicemailMapIDContact", "BackingGroup", "CustomApp", "BlockedPresences",
                  "CoverImageReference", "CoverImage", "MeetingContainerShare", "MeetingContainer",
                  "MeetingContainerRecording", "MeetingContainerAttendee", "MeetingContainerPolicySettings", "Pins",
                  "EncryptedMeeting", "CustomAppUrlSafetyCheck", "ParticipantChangesList", "AppExtensionLogo",
                  "AppExtensionImage", "MessageOrigin", "DynamicDependenciesContent", "VoicemailTranscription",
                  "SiteSchedulingPreference", "SpaceGroups", "SpaceGroupsMembership", "AppExtensionFavourite",
                  "AppExtensionRecentlyUsed", "AppExtensionDoNotShowInfo", "DynamicDependenciesManifest", "Reminder"}));
    EXPECT_EQ(names(available.searchTables), StoreTableNames::searchTables());
    EXPECT_EQ(names(available.roamingStore), StoreTableNames::roamingStore());
    EXPECT_TRUE(log.contains("Table lists leave out 30 tables that have no definition yet", "Info"));

    // With a definition for every table the lists are complete: 114 tables of the data model.
    MessagingSchema::TableDefinitionRegistry everything;
    for (const auto* list :
         {&StoreTableNames::userStore(), &StoreTableNames::searchTables(), &StoreTableNames::roamingStore()}) {
        for (const auto& name : *list) {
            everything[name] = [name] { return Schemas(name, {column("A", "TEXT")}); };
        }
    }
    EXPECT_EQ(everything.size(), 114u);
    const auto full = UserStoreSchema(everything).buildTableLists();
    EXPECT_EQ(names(full.userStore), StoreTableNames::userStore());
    EXPECT_EQ(full.userStore.size(), 106u);
    EXPECT_EQ(full.userStore.front().name, "Team");
    EXPECT_EQ(full.userStore.back().name, "Reminder");
    EXPECT_EQ(names(full.searchTables),
              (std::vector<std::string>{"MessageSearch", "ConversationSearch", "PublicConversationSearch",
                                        "TeamConversationsSearch", "ActorSearch", "SmsMessageSearch"}));
    EXPECT_EQ(names(full.roamingStore),
              (std::vector<std::string>{"Credentials", "CredentialsMetaData", "KeyValue", "Cookies"}));
}

TEST_F(UserStoreSchemaTest, BuildsTheDefinedStepsWithTheirStoredTexts)
{
    buildFixtureStore();
    EXPECT_TRUE(calls->reportsCopy().empty()) << "every step on defined tables succeeds";
    EXPECT_EQ(log.count("SQL error happened", "Warn"), 0u);
    EXPECT_TRUE(log.contains("User store schema: skipped " + std::to_string(139 - kFixtureSteps) +
                                 " steps whose tables have no definition yet",
                             "Info"));
    EXPECT_TRUE(log.contains("User store schema step skipped, no definition for table Content", "Debug"));

    EXPECT_EQ(storedSql(*db, "MessageCONVERSATION_IDMESSAGE_PUBLISHED_TIMEDESC_index"),
              stored("CREATE INDEX IF NOT EXISTS MessageCONVERSATION_IDMESSAGE_PUBLISHED_TIMEDESC_index ON "
                     "Message(CONVERSATION_ID,MESSAGE_PUBLISHED_TIME DESC);"));
    EXPECT_EQ(storedSql(*db, "ConversationCONVERSATION_IDMessageCONVERSATION_ID"),
              stored("CREATE TRIGGER IF NOT EXISTS ConversationCONVERSATION_IDMessageCONVERSATION_ID\nBEFORE DELETE ON "
                     "Conversation\nFOR EACH ROW BEGIN\n  DELETE FROM Message WHERE CONVERSATION_ID = "
                     "OLD.CONVERSATION_ID;\nEND;"));
    EXPECT_EQ(storedSql(*db, "Actor_ftsDelete_ActorSearch"),
              stored("CREATE TRIGGER IF NOT EXISTS Actor_ftsDelete_ActorSearch AFTER DELETE ON Actor WHEN "
                     "old.IsEncrypted==0  BEGIN INSERT INTO ActorSearch(ActorSearch,ROWID,DISPLAY_NAME,EMAIL,"
                     "ONE_ON_ONE_TIMESTAMP) values ('delete',old.ROWID,old.DISPLAY_NAME,old.EMAIL,"
                     "old.ONE_ON_ONE_TIMESTAMP); END;"));
    EXPECT_EQ(storedSql(*db, "Actor_ftsInsert_ActorSearch"),
              stored("CREATE TRIGGER IF NOT EXISTS Actor_ftsInsert_ActorSearch AFTER INSERT ON Actor WHEN "
                     "new.IsEncrypted==0  BEGIN INSERT INTO ActorSearch(ROWID,DISPLAY_NAME,EMAIL,ONE_ON_ONE_TIMESTAMP) "
                     "values (new._id,new.DISPLAY_NAME,new.EMAIL,new.ONE_ON_ONE_TIMESTAMP); END;"));
    EXPECT_EQ(storedSql(*db, "Actor_ftsInsert_ActorSearch_before"),
              stored("CREATE TRIGGER IF NOT EXISTS Actor_ftsInsert_ActorSearch_before BEFORE INSERT ON Actor BEGIN "
                     "INSERT INTO ActorSearch(ActorSearch,ROWID,ACTOR_UUID,DISPLAY_NAME,EMAIL,ONE_ON_ONE_TIMESTAMP) "
                     "SELECT 'delete',_id,ACTOR_UUID,DISPLAY_NAME,EMAIL,ONE_ON_ONE_TIMESTAMP FROM Actor WHERE "
                     "ACTOR_UUID=new.ACTOR_UUID AND Actor.IsEncrypted==0; END;"));
    EXPECT_EQ(storedSql(*db, "Actor_ftsUpdate_ActorSearch"),
              stored("CREATE TRIGGER IF NOT EXISTS Actor_ftsUpdate_ActorSearch AFTER UPDATE ON Actor WHEN "
                     "(old.DISPLAY_NAME <> new.DISPLAY_NAME OR old.EMAIL <> new.EMAIL OR old.ONE_ON_ONE_TIMESTAMP <> "
                     "new.ONE_ON_ONE_TIMESTAMP) AND ( new.IsEncrypted==0  ) BEGIN INSERT INTO ActorSearch(ActorSearch,"
                     "ROWID,DISPLAY_NAME,EMAIL,ONE_ON_ONE_TIMESTAMP) values ('delete',old.ROWID,old.DISPLAY_NAME,"
                     "old.EMAIL,old.ONE_ON_ONE_TIMESTAMP);INSERT INTO ActorSearch(ROWID,DISPLAY_NAME,EMAIL,"
                     "ONE_ON_ONE_TIMESTAMP) values (new.ROWID,new.DISPLAY_NAME,new.EMAIL,new.ONE_ON_ONE_TIMESTAMP); "
                     "END;"));
    EXPECT_EQ(storedSql(*db, "unfurlLRUCONTENT_UUIDUnfurlCONTENT_UUIDupdate"),
              stored("CREATE TRIGGER IF NOT EXISTS unfurlLRUCONTENT_UUIDUnfurlCONTENT_UUIDupdate\nAFTER UPDATE ON "
                     "Unfurl\nFOR EACH ROW BEGIN\n  INSERT OR REPLACE INTO unfurlLRU(CONTENT_UUID,LAST_PREVIEWED) "
                     "values(NEW.CONTENT_UUID, CAST((julianday('now') - 2440587.5) *86400000.0 AS INTEGER));\nEND;"));
    for (const char* name :
         {"Conversation_ftsDelete_ConversationSearchTITLE", "Conversation_ftsInsert_ConversationSearch",
          "Conversation_ftsInsert_ConversationSearch_before", "Conversation_ftsUpdate_ConversationSearch",
          "Message_MARK_ROOT_AfterInsert", "unfurlLRUCONTENT_UUIDLRU", "ContentMetaDataCONTENT_UUIDunfurlLRUCONTENT_UUID",
          "ParticipantACTOR_UUID_index", "ConversationLAST_READABLE_DATE_index"}) {
        EXPECT_FALSE(storedSql(*db, name).empty()) << name;
    }

    // A second build changes nothing and reports nothing.
    const auto before = count("SELECT count(*) FROM sqlite_master");
    buildFixtureStore();
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master"), before);
    EXPECT_TRUE(calls->reportsCopy().empty());
}

TEST_F(UserStoreSchemaTest, CascadeDeletesReachEveryDescendant)
{
    buildFixtureStore();
    ASSERT_TRUE(db->insertIntoDatabaseSync("Conversation", {"CONVERSATION_ID", "TITLE"}, {{"c1", "one"}, {"c2", "two"}},
                                           false, true));
    ASSERT_TRUE(db->insertIntoDatabaseSync("Message", {"MESSAGE_ID", "CONVERSATION_ID"},
                                           {{"m1", "c1"}, {"m2", "c1"}, {"m3", "c2"}}, false, true));
    ASSERT_TRUE(db->insertIntoDatabaseSync("Participant", {"CONVERSATION_ID", "ACTOR_UUID"}, {{"c1", "a1"}, {"c2", "a2"}},
                                           false, true));
    ASSERT_TRUE(db->insertIntoDatabaseSync("ContentMetaData", {"CONTENT_UUID", "MESSAGE_ID"}, {{"u1", "m1"}, {"u3", "m3"}},
                                           false, true));
    ASSERT_TRUE(db->insertIntoDatabaseSync("Unfurl", {"CONTENT_UUID", "MESSAGE_ID"}, {{"u1", "m1"}, {"u3", "m3"}}, false,
                                           true));
    EXPECT_EQ(count("SELECT count(*) FROM unfurlLRU"), 2) << "writing an unfurl stamps its LRU entry";

    ASSERT_TRUE(db->deleteFromDatabaseSync("Conversation", {{{"CONVERSATION_ID", "c1", Op::Equal}}}, false));
    EXPECT_EQ(count("SELECT count(*) FROM Message"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM Participant"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM ContentMetaData"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl WHERE CONTENT_UUID = 'u1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM unfurlLRU WHERE CONTENT_UUID = 'u1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl"), 1);
}

TEST_F(UserStoreSchemaTest, SearchTablesFollowTheirSourcesWhileDecrypted)
{
    buildFixtureStore();
    const auto actorMatches = [&](const std::string& term) {
        return db->fetchFromDatabaseSync("ActorSearch", std::vector<std::string>{"ACTOR_UUID"},
                                         DBConditions{{"ActorSearch", term, Op::Match}}, 0, "", false)
            .rowCount();
    };
    const std::vector<std::string> columns = {"ACTOR_UUID", "DISPLAY_NAME", "EMAIL", "ONE_ON_ONE_TIMESTAMP",
                                              "IsEncrypted"};
    ASSERT_TRUE(db->insertIntoDatabaseSync("Actor", columns,
                                           {{"a1", "Ada Lovelace", "ada@example.org", 1, 0},
                                            {"a2", "Hidden Person", "hidden@example.org", 2, 1}},
                                           false, true));
    EXPECT_EQ(actorMatches("Lovelace"), 1u);
    EXPECT_EQ(actorMatches("Hidden"), 0u) << "an encrypted actor stays out of the index";

    ASSERT_TRUE(db->updateDatabaseSync("Actor", {"DISPLAY_NAME"}, {"Ada Byron"}, {{"ACTOR_UUID", "a1", Op::Equal}},
                                       false));
    EXPECT_EQ(actorMatches("Lovelace"), 0u);
    EXPECT_EQ(actorMatches("Byron"), 1u);

    ASSERT_TRUE(db->insertIntoDatabaseSync("Actor", columns, {{"a1", "Ada King", "ada@example.org", 3, 0}}, false, false));
    EXPECT_EQ(actorMatches("Ada"), 1u) << "INSERT OR REPLACE of the same actor leaves one entry";
    EXPECT_EQ(actorMatches("Byron"), 0u);

    ASSERT_TRUE(db->deleteFromDatabaseSync("Actor", {{{"ACTOR_UUID", "a1", Op::Equal}}}, false));
    EXPECT_EQ(actorMatches("Ada"), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM ActorSearch WHERE ActorSearch MATCH 'ada'"), 0);

    ASSERT_TRUE(db->insertIntoDatabaseSync("Conversation", {"CONVERSATION_ID", "TITLE", "IS_TITLE_DECRYPTED"},
                                           {{"c1", "Quarterly planning", 1}, {"c2", "Secret planning", 0}}, false,
                                           true));
    EXPECT_EQ(count("SELECT count(*) FROM ConversationSearch WHERE ConversationSearch MATCH 'plan*'"), 1);
    ASSERT_TRUE(db->updateDatabaseSync("Conversation", {"TITLE"}, {"Yearly review"},
                                       {{"CONVERSATION_ID", "c1", Op::Equal}}, false));
    EXPECT_EQ(count("SELECT count(*) FROM ConversationSearch WHERE ConversationSearch MATCH 'review'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM ConversationSearch WHERE ConversationSearch MATCH 'plan*'"), 0);
    EXPECT_TRUE(calls->reportsCopy().empty());
}

TEST_F(UserStoreSchemaTest, CachedUnfurlsAreCappedAtTheirLimit)
{
    buildFixtureStore();
    std::vector<std::vector<DBType>> rows;
    for (int i = 1; i <= 200; ++i) {
        rows.push_back({"u" + std::to_string(i), "m"});
    }
    ASSERT_TRUE(db->insertIntoDatabaseSync("Unfurl", {"CONTENT_UUID", "MESSAGE_ID"}, rows, false, true));
    ASSERT_EQ(count("SELECT count(*) FROM unfurlLRU"), 200);
    // Distinct stamps, u1 the oldest.
    db->execute("UPDATE unfurlLRU SET LAST_PREVIEWED = CAST(substr(CONTENT_UUID, 2) AS INTEGER);", true);

    ASSERT_TRUE(db->insertIntoDatabaseSync("Unfurl", {"CONTENT_UUID", "MESSAGE_ID"}, {{"u201", "m"}}, false, false));
    EXPECT_EQ(count("SELECT count(*) FROM unfurlLRU"), 200);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl"), 200);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl WHERE CONTENT_UUID = 'u1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl WHERE CONTENT_UUID = 'u201'"), 1);
}

TEST_F(UserStoreSchemaTest, MessageRootTriggerMarksTheThreadRoot)
{
    buildFixtureStore();
    ASSERT_TRUE(db->insertIntoDatabaseSync("Message", {"MESSAGE_ID", "ROOT_ID"},
                                           {{"root", "00000000-0000-0000-0000-000000000000"}}, false, false));
    EXPECT_EQ(count("SELECT count(*) FROM Message WHERE ROOT_ID = 'root'"), 0);
    ASSERT_TRUE(db->insertIntoDatabaseSync("Message", {"MESSAGE_ID", "ROOT_ID"}, {{"reply", "root"}}, false, false));
    EXPECT_EQ(count("SELECT count(*) FROM Message WHERE MESSAGE_ID = 'root' AND ROOT_ID = 'root'"), 1);
}

TEST_F(UserStoreSchemaTest, EveryStepFailsOnAStoreWithoutItsTablesAndTheBuildGoesOn)
{
    const auto lists = schema.buildTableLists();
    std::vector<Schemas> keyValueOnly;
    for (const auto& definition : lists.userStore) {
        if (definition.name == "KeyValue" || definition.name == "KeyValueOrg") {
            keyValueOnly.push_back(definition);
        }
    }
    schema.createUserStoreSchema(db, keyValueOnly, {});
    EXPECT_GE(count("SELECT count(*) FROM KeyValue"), 0);
    EXPECT_GE(count("SELECT count(*) FROM KeyValueOrg"), 0);
    EXPECT_EQ(calls->countOf("create"), kFixtureStatements);
    EXPECT_EQ(log.count("SQL error happened", "Warn"), kFixtureStatements);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' OR (type = 'index' AND sql IS NOT NULL)"),
              0);
}

TEST_F(UserStoreSchemaTest, WithoutAConnectionOnlyOneErrorIsLogged)
{
    log.clear();
    schema.createUserStoreSchema(nullptr, {}, {});
    EXPECT_EQ(log.count("Cannot access mUserDB", "Error"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    schema.createActorSearchTriggers(nullptr, "Actor", "ActorSearch", false);
    schema.createMessageRootTrigger(nullptr, false);
    EXPECT_EQ(log.count("Cannot access mUserDB", "Error"), 3u);
}

// The build as the store lifecycle runs it, on a store made from every table that has a definition
// (no stand-ins): dependent rows go with their message, meeting container, voicemail or conversation.
class WiredUserStoreTest : public wrapper_test::WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        db = makeWrapper();
        ASSERT_TRUE(db->isOpen());
        UserStoreSchema schema;
        const auto lists = schema.buildTableLists();
        schema.createUserStoreSchema(db, lists.userStore, lists.searchTables);
    }

    int64_t count(const std::string& sqlText) { return scalar(*db, sqlText); }

    std::shared_ptr<DBWrapper> db;
};

TEST_F(WiredUserStoreTest, EveryStepOnTheDefinedTablesRunsWithIndexNamesFromTheirColumns)
{
    EXPECT_TRUE(calls->reportsCopy().empty()) << "every step on defined tables succeeds";
    EXPECT_EQ(log.count("SQL error happened", "Warn"), 0u);
    EXPECT_TRUE(log.contains("User store schema: skipped 55 steps whose tables have no definition yet", "Info"));

    EXPECT_EQ(storedSql(*db, "MeetingContainerRecordingMEETING_CONTAINER_IDPUBLISHED_index"),
              "CREATE INDEX MeetingContainerRecordingMEETING_CONTAINER_IDPUBLISHED_index ON "
              "MeetingContainerRecording(MEETING_CONTAINER_ID,PUBLISHED)");
    EXPECT_EQ(storedSql(*db, "MessageOBJECT_IDScheduledEventEVENT_ID"),
              "CREATE TRIGGER MessageOBJECT_IDScheduledEventEVENT_ID\nBEFORE DELETE ON Message\nFOR EACH ROW BEGIN\n"
              "  DELETE FROM ScheduledEvent WHERE EVENT_ID = OLD.OBJECT_ID;\nEND");
    for (const char* index : {
             "ECMFolderCONVERSATION_IDEXTENSION_ID_index",
             "CustomAppCONVERSATION_IDEXTENSION_ID_index",
             "Reactions2MESSAGE_ID_index",
             "Reactions2MESSAGE_IDREACTION2_LAST_MODIFIEDDESC_index",
             "Reaction2SummaryModifiersMESSAGE_IDREACTION2_TYPE_index",
             "MeetingContainerPUBLISHED_index",
             "MeetingContainerAttendeeMEETING_CONTAINER_IDDISPLAY_NAME_index",
             "MeetingContainerPolicySettingsMEETING_CONTAINER_IDTYPE_index",
             "MeetingContainerShareMEETING_CONTAINER_SHARE_CONTAINER_ID_index",
             "PinsMessageId_index",
             "CallHistorySTART_TIME_index",
             "CallHistoryCONVERSATION_IDSTART_TIME_index",
             "VoicemailMessageMESSAGE_IDSUBJECT_index",
             "VoicemailAttachmentMESSAGE_ID_index",
             "VoicemailContactMESSAGE_IDDISPLAY_NAME_index",
             "VoicemailSessionSESSIONTYPE_index",
             "VoicemailTranscriptionMESSAGE_ID_index",
             "AppExtensionLogoAPPIDLOGO_URL_index",
             "AppExtensionImageREFERENCE_IDIMAGE_TYPEIMAGE_INDEXIMAGE_URL_index",
             "DynamicDependenciesContentCONTENT_ACCESS_TIME_index",
         }) {
        EXPECT_FALSE(storedSql(*db, index).empty()) << index;
    }
}

TEST_F(WiredUserStoreTest, DeletingAParentRowTakesItsDependentRowsWithIt)
{
    // Two of each parent; every dependent row names its parent in the given column.
    const std::vector<std::string> rows = {
        "INSERT INTO Conversation(CONVERSATION_ID) VALUES('c1'), ('c2')",
        "INSERT INTO Message(MESSAGE_ID, CONVERSATION_ID, OBJECT_ID) VALUES('m1', 'c1', 'e1'), ('m2', 'c2', 'e2'), "
        "('m3', 'c3', 'e3')",
        "INSERT INTO Mention(CONVERSATION_ID, MESSAGE_ID) VALUES('c1', 'm1'), ('c2', 'm2'), ('c3', 'm3')",
        "INSERT INTO Flag(FlagId, CONVERSATION_ID, MESSAGE_ID) VALUES('f1', 'c3', 'm1'), ('f3', 'c3', 'm3')",
        "INSERT INTO Pins(PinId, CONVERSATION_ID, MessageId, PinnedByPerson) VALUES('p1', 'c3', 'm1', 'a'), "
        "('p3', 'c3', 'm3', 'a')",
        "INSERT INTO Reactions2(CONVERSATION_ID, MESSAGE_ID, ACTOR_UUID, REACTION2_TYPE, REACTION2_ID) VALUES('c3', "
        "'m1', 'a', 'like', 'r1'), ('c3', 'm3', 'a', 'like', 'r3')",
        "INSERT INTO Reaction2Summary(CONVERSATION_ID, MESSAGE_ID, REACTION2_TYPE) VALUES('c3', 'm1', 'like'), "
        "('c3', 'm3', 'like')",
        // The modifiers follow their summary by message and reaction type together.
        "INSERT INTO Reaction2SummaryModifiers(CONVERSATION_ID, MESSAGE_ID, REACTION2_TYPE) VALUES('c3', 'm1', "
        "'like'), ('c3', 'm1', 'heart'), ('c3', 'm3', 'like')",
        "INSERT INTO MentionInfo(CONVERSATION_ID, MESSAGE_ID, MentionInfoContactId) VALUES('c3', 'm1', 'a')",
        "INSERT INTO RecordingArtifact(RECORDING_ACTIVITY_ID) VALUES('m1'), ('m3')",
        "INSERT INTO VossikSessionSummary(SUMMARY_ACTIVITY_ID) VALUES('m1'), ('m3')",
        "INSERT INTO VossikSessionSummaryParticipant(SUMMARY_PARTICIPANT_ACTIVITY_ID, SUMMARY_PARTICIPANT_ID) "
        "VALUES('m1', 'a'), ('m1', 'b'), ('m3', 'a')",
        "INSERT INTO ScheduledEvent(EVENT_ID, FIRST_ACTIVITY_ID) VALUES('e1', 'x'), ('e3', 'x'), ('m1', 'x')",
        "INSERT INTO MeetingContainer(MEETING_CONTAINER_ID) VALUES('mc1'), ('mc2')",
        "INSERT INTO MeetingContainerRecording(RECORDING_ID, MEETING_CONTAINER_ID) VALUES('r1', 'mc1'), "
        "('r2', 'mc2')",
        "INSERT INTO MeetingContainerAttendee(ATTENDEE_ENTRY_ID, MEETING_CONTAINER_ID) VALUES('a', 'mc1'), "
        "('a', 'mc2')",
        "INSERT INTO MeetingContainerPolicySettings(MEETING_CONTAINER_ID, TYPE) VALUES('mc1', 'chat'), "
        "('mc2', 'chat')",
        "INSERT INTO MeetingContainerShare(MESSAGE_ID, MEETING_CONTAINER_SHARE_CONTAINER_ID) VALUES('m1', 'mc3'), "
        "('s1', 'mc1'), ('s2', 'mc2'), ('m3', 'mc3')",
        "INSERT INTO VoicemailMessage(MESSAGE_ID) VALUES('v1'), ('v2')",
        "INSERT INTO VoicemailContact(MESSAGE_ID) VALUES('v1'), ('v2')",
        "INSERT INTO VoicemailTranscription(MESSAGE_ID) VALUES('v1'), ('v2')",
        "INSERT INTO VoicemailAttachment(MESSAGE_ID) VALUES('v1'), ('v2')",
        "INSERT INTO ECMFolder(EXTENSION_ID, CONVERSATION_ID) VALUES('x1', 'c1'), ('x2', 'c2')",
        "INSERT INTO CustomApp(EXTENSION_ID, CONVERSATION_ID) VALUES('x1', 'c1'), ('x2', 'c2')",
    };
    for (const auto& row : rows) {
        ASSERT_NO_THROW(db->execute(row, true)) << row;
    }

    struct Remains {
        std::string table;
        std::string condition;
        int64_t rows;
    };
    struct Case {
        std::string deletion;
        std::vector<Remains> after;
    };
    const std::vector<Case> cases = {
        {"DELETE FROM Message WHERE MESSAGE_ID = 'm1'",
         {{"Mention", "MESSAGE_ID = 'm1'", 0},
          {"Flag", "MESSAGE_ID = 'm1'", 0},
          {"Pins", "MessageId = 'm1'", 0},
          {"Reactions2", "MESSAGE_ID = 'm1'", 0},
          {"Reaction2Summary", "MESSAGE_ID = 'm1'", 0},
          {"Reaction2SummaryModifiers", "MESSAGE_ID = 'm1' AND REACTION2_TYPE = 'like'", 0},
          {"Reaction2SummaryModifiers", "MESSAGE_ID = 'm1' AND REACTION2_TYPE = 'heart'", 1},
          {"MeetingContainerShare", "MESSAGE_ID = 'm1'", 0},
          {"RecordingArtifact", "RECORDING_ACTIVITY_ID = 'm1'", 0},
          {"VossikSessionSummary", "SUMMARY_ACTIVITY_ID = 'm1'", 0},
          {"VossikSessionSummaryParticipant", "SUMMARY_PARTICIPANT_ACTIVITY_ID = 'm1'", 0},
          {"ScheduledEvent", "EVENT_ID = 'e1'", 0},
          {"MentionInfo", "MESSAGE_ID = 'm1'", 1},
          // The other message keeps everything.
          {"Mention", "MESSAGE_ID = 'm3'", 1},
          {"Flag", "MESSAGE_ID = 'm3'", 1},
          {"Pins", "MessageId = 'm3'", 1},
          {"Reactions2", "MESSAGE_ID = 'm3'", 1},
          {"Reaction2Summary", "MESSAGE_ID = 'm3'", 1},
          {"Reaction2SummaryModifiers", "MESSAGE_ID = 'm3'", 1},
          {"MeetingContainerShare", "MESSAGE_ID = 'm3'", 1},
          {"RecordingArtifact", "RECORDING_ACTIVITY_ID = 'm3'", 1},
          {"VossikSessionSummary", "SUMMARY_ACTIVITY_ID = 'm3'", 1},
          {"VossikSessionSummaryParticipant", "SUMMARY_PARTICIPANT_ACTIVITY_ID = 'm3'", 1},
          {"ScheduledEvent", "EVENT_ID IN ('e3', 'm1')", 2}}},
        {"DELETE FROM MeetingContainer WHERE MEETING_CONTAINER_ID = 'mc1'",
         {{"MeetingContainerRecording", "MEETING_CONTAINER_ID = 'mc1'", 0},
          {"MeetingContainerAttendee", "MEETING_CONTAINER_ID = 'mc1'", 0},
          {"MeetingContainerPolicySettings", "MEETING_CONTAINER_ID = 'mc1'", 0},
          {"MeetingContainerShare", "MEETING_CONTAINER_SHARE_CONTAINER_ID = 'mc1'", 0},
          {"MeetingContainerRecording", "MEETING_CONTAINER_ID = 'mc2'", 1},
          {"MeetingContainerAttendee", "MEETING_CONTAINER_ID = 'mc2'", 1},
          {"MeetingContainerPolicySettings", "MEETING_CONTAINER_ID = 'mc2'", 1},
          {"MeetingContainerShare", "MEETING_CONTAINER_SHARE_CONTAINER_ID = 'mc2'", 1}}},
        // Attachments have no cascade of their own: they stay behind their message.
        {"DELETE FROM VoicemailMessage WHERE MESSAGE_ID = 'v1'",
         {{"VoicemailContact", "MESSAGE_ID = 'v1'", 0},
          {"VoicemailTranscription", "MESSAGE_ID = 'v1'", 0},
          {"VoicemailAttachment", "MESSAGE_ID = 'v1'", 1},
          {"VoicemailContact", "MESSAGE_ID = 'v2'", 1},
          {"VoicemailTranscription", "MESSAGE_ID = 'v2'", 1}}},
        // The conversation's messages go too, and with them their annotations.
        {"DELETE FROM Conversation WHERE CONVERSATION_ID = 'c2'",
         {{"ECMFolder", "CONVERSATION_ID = 'c2'", 0},
          {"CustomApp", "CONVERSATION_ID = 'c2'", 0},
          {"Message", "MESSAGE_ID = 'm2'", 0},
          {"Mention", "MESSAGE_ID = 'm2'", 0},
          {"ECMFolder", "CONVERSATION_ID = 'c1'", 1},
          {"CustomApp", "CONVERSATION_ID = 'c1'", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deletion);
        ASSERT_NO_THROW(db->execute(c.deletion, true));
        for (const auto& remains : c.after) {
            EXPECT_EQ(count("SELECT count(*) FROM " + remains.table + " WHERE " + remains.condition), remains.rows)
                << remains.table << " WHERE " << remains.condition;
        }
    }
    EXPECT_TRUE(calls->reportsCopy().empty());
}

} // namespace

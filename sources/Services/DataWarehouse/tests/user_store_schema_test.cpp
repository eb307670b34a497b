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

// The steps whose tables the fixtures define: 28 indexes, 13 cascades, 1 LRU set, the root
// trigger and 4 full-text trigger sets.
constexpr size_t kFixtureSteps = 47;
constexpr size_t kFixtureStatements = 28 + 13 + 1 + 1 + 4 * 4;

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
                  "Team", "TeamConversations", "PublicConversation", "Actor", "Avatar", "SubscribedReplyChains",
                  "Message", "EncryptionKey", "TelemetryTable", "Contact", "GroupContactRelationship", "ContactGroup",
                  "ContactPhone", "Participant", "Conversation", "DataRetentionPolicy", "CardData", "avatarLRU",
                  "SyncOperationEntry", "KeyValue", "KeyValueOrg", "SyncBackFill", "Cookies", "HighWaterMarks",
                  "CustomStatus", "PendingReadAcks", "BackingGroup", "BlockedPresences", "CoverImageReference",
                  "CoverImage", "ParticipantChangesList", "MessageOrigin", "SpaceGroups", "SpaceGroupsMembership"}));
    EXPECT_EQ(names(available.searchTables), StoreTableNames::searchTables());
    EXPECT_EQ(names(available.roamingStore), StoreTableNames::roamingStore());
    EXPECT_TRUE(log.contains("Table lists leave out 72 tables that have no definition yet", "Info"));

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

} // namespace

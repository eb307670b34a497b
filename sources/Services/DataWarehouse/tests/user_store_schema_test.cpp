/*
 * Builds user stores in a database through UserStoreSchema and checks the indexes and triggers
 * that result, both by their stored SQL and by what they do to rows. Table lists come from
 * buildTableLists() and go with an open connection into createUserStoreSchema(); the tests then
 * query sqlite_master, or write and delete rows and count what is left. One fixture opens an empty
 * database so that a test can try partial, repeated or full builds, while the other makes the full
 * build in SetUp for tests of trigger behaviour. A failing statement shows in the reports held by
 * calls and in the warnings held by log, so tests check these beside the row counts.
 */
#include "Services/DataWarehouse/UserStoreSchema.h"
#include "Services/DataWarehouse/tests/WrapperTestSupport.h"

#include "Utilities/StringUtils.h"

#include <algorithm>
#include <set>

using namespace DatabaseWrapper;

namespace {

using Op = DBOperatorType;

// The indexes and triggers of a complete build: 81 indexes; 48 cascades, four triggers per LRU set,
// the root trigger and four per full-text set.
constexpr int64_t kIndexes = 81;
// The sum is 48 + 20 + 1 + 16 = 85. The 48, 5, 1 and 4 are also the step counts that the sequence
// test expects, so a step added to the build changes both places.
constexpr int64_t kTriggers = 48 + 5 * 4 + 1 + 4 * 4;

// The stored form of a statement: SQLite keeps it without "IF NOT EXISTS" and the final ";".
std::string stored(std::string statement)
{
    // The trailing space belongs to the search text; without it two spaces would stay behind and
    // the comparison with sqlite_master would fail.
    const std::string ifNotExists = "IF NOT EXISTS ";
    // The statement must contain the phrase: find() would otherwise return npos and erase() would
    // throw std::out_of_range. As an example, "CREATE INDEX IF NOT EXISTS i ON t(c);" becomes
    // "CREATE INDEX i ON t(c)" once the next line has dropped the semicolon.
    statement.erase(statement.find(ifNotExists), ifNotExists.size());
    statement.pop_back();
    return statement;
}

// Leaves the database without the user store's tables after SetUp, so each test decides which
// table lists to build from and how often.
class UserStoreSchemaTest : public wrapper_test::WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        db = makeWrapper();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with a
        // wrapper that did not open.
        ASSERT_TRUE(db->isOpen());
    }

    // Passes the complete user and search lists, so every step finds its tables. The roaming list
    // is left out because it describes a different store. Tests also call this on a store that is
    // already built, fully or in part, and expect only the absent objects to be added.
    void buildFullStore()
    {
        const auto lists = schema.buildTableLists();
        schema.createUserStoreSchema(db, lists.userStore, lists.searchTables);
    }

    int64_t count(const std::string& sqlText) { return scalar(*db, sqlText); }

    UserStoreSchema schema;
    std::shared_ptr<DBWrapper> db;
};

// Sorts the steps by their variant type and compares the totals: 81 + 48 + 5 + 4 + 1 = 139. The
// separate totals catch a step of one kind being swapped for a step of another, which the overall
// size would miss.
TEST(UserStoreStepsTest, TheSequenceHoldsEveryStepOfTheBuild)
{
    size_t indexes = 0, cascades = 0, lruSets = 0, searchSets = 0, rootTriggers = 0;
    std::set<std::string> indexNames;
    for (const auto& step : UserStoreSteps::all()) {
        if (const auto* index = std::get_if<UserStoreSteps::Index>(&step)) {
            ++indexes;
            // The key is the table followed by its columns in order. Two index steps over the same
            // table and columns collapse into one set entry, which leaves the set smaller than the
            // index count.
            indexNames.insert(index->table + StringUtils::join(index->columns, ","));
        } else if (std::holds_alternative<UserStoreSteps::Cascade>(step) ||
                   std::holds_alternative<UserStoreSteps::CascadePairs>(step)) {
            // Both cascade kinds make one trigger per step, however many column pairs the step
            // compares, so they share a counter that can be set against the trigger total.
            ++cascades;
        } else if (std::holds_alternative<UserStoreSteps::Lru>(step)) {
            ++lruSets;
        } else if (std::holds_alternative<UserStoreSteps::MessageRoot>(step)) {
            ++rootTriggers;
        } else {
            // Whatever is not matched above lands here, so a new kind of step would first show up
            // as a wrong number of search sets.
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
    // Both iterators must come from the same container, so this relies on searchTables() handing
    // back one lasting list and not a fresh copy on each call.
    known.insert(StoreTableNames::searchTables().begin(), StoreTableNames::searchTables().end());
    for (const auto& step : UserStoreSteps::all()) {
        // A step is passed over when the store lacks a table it names. A misspelt table name would
        // therefore cause no SQL error, only an absent index or trigger, and this check catches it
        // at the source.
        for (const auto& table : UserStoreSteps::tablesOf(step)) {
            EXPECT_TRUE(known.count(table)) << table;
        }
    }
}

// Compares whole vectors, so a table that is added, dropped or moved fails the test. KeyValue and
// Cookies are expected in both the user store and the roaming store, which is why each list is
// checked on its own.
TEST_F(UserStoreSchemaTest, TableListsHoldEveryDefinitionInTheirFixedOrder)
{
    const auto lists = schema.buildTableLists();
    // Reduces the definitions to their names in list order, so that a mismatch prints as readable
    // table names.
    const auto names = [](const std::vector<Schemas>& list) {
        std::vector<std::string> result;
        for (const auto& definition : list) {
            result.push_back(definition.name);
        }
        return result;
    };
    const std::vector<std::string> userStore = {
        "Team", "TeamConversations", "PublicConversation", "Actor", "Avatar", "Mention", "Draft", "MentionInfo",
        "Quote", "Flag", "SubscribedReplyChains", "Message", "EncryptionKey", "TelemetryTable", "Contact",
        "GroupContactRelationship", "ContactGroup", "ContactPhone", "Participant", "Conversation",
        "DataRetentionPolicy", "ContentMetaData", "Content", "Favicon2", "Unfurl", "CardData", "contentLRU",
        "transcodedContentMetadata", "transcodedVideoMetadata", "transcodedContent", "transcodedContentLRU",
        "faviconLRU", "unfurlLRU", "avatarLRU", "Meeting", "CalendarParticipant", "ScheduledEvent",
        "RecordingArtifact", "VossikSessionSummary", "VossikSessionSummaryParticipant", "AuxiliaryDevice",
        "SyncOperationEntry", "KeyValue", "KeyValueOrg", "CallHistory", "ContentAction", "SyncBackFill", "Cookies",
        "HighWaterMarks", "ECMFolder", "Reactions2", "Reaction2Summary", "Reaction2SummaryModifiers", "Calendars",
        "CustomStatus", "PendingReadAcks", "VoicemailMessage", "VoicemailAttachment", "VoicemailContact",
        "VoicemailSession", "VoicemailMapIDContact", "BackingGroup", "CustomApp", "CustomizedImage",
        "BlockedPresences", "CoverImageReference", "CoverImage", "MeetingContainerShare", "MeetingContainer",
        "MeetingContainerRecording", "MeetingContainerAttendee", "MeetingContainerPolicySettings", "Pins",
        "EncryptedMeeting", "CustomAppUrlSafetyCheck", "ParticipantChangesList", "AppExtensionLogo",
        "AppExtensionImage", "MessageOrigin", "SmsChat", "SmsMessage", "SmsContentMetaData", "SmsContent",
        "SMScontentLRU", "SmsContentAction", "transcodedSmsContentMetadata", "SMStranscodedContent",
        "SMStranscodedContentLRU", "SmsUnfurl", "SMSunfurlLRU", "SmsFlag", "PendingSmsReadAcks",
        "SmsDataRetentionPolicy", "SmsPins", "SmsDraft", "SmsSyncBackFill", "DynamicDependenciesContent",
        "VoicemailTranscription", "SiteSchedulingPreference", "SpaceGroups", "SpaceGroupsMembership",
        "AppExtensionFavourite", "AppExtensionRecentlyUsed", "AppExtensionDoNotShowInfo",
        "DynamicDependenciesManifest", "Reminder"};
    EXPECT_EQ(names(lists.userStore), userStore);
    EXPECT_EQ(StoreTableNames::userStore(), userStore);
    EXPECT_EQ(names(lists.searchTables),
              (std::vector<std::string>{"MessageSearch", "ConversationSearch", "PublicConversationSearch",
                                        "TeamConversationsSearch", "ActorSearch", "SmsMessageSearch"}));
    EXPECT_EQ(names(lists.roamingStore),
              (std::vector<std::string>{"Credentials", "CredentialsMetaData", "KeyValue", "Cookies"}));
    EXPECT_EQ(lists.userStore.size(), 106u);

    // Each entry is the table's own definition, fresh from its operation.
    for (const auto* list : {&lists.userStore, &lists.searchTables, &lists.roamingStore}) {
        for (const auto& definition : *list) {
            // The definition table maps a name to a function, hence the second pair of
            // parentheses: the call makes a new definition to compare with. at() throws for a name
            // that has no entry, so a listed table without a definition fails here too.
            EXPECT_EQ(definition.columns, MessagingSchema::tableDefinitions().at(definition.name)().columns)
                << definition.name;
        }
    }
}

// On a store made from the full user and search lists every step finds its tables.
TEST_F(UserStoreSchemaTest, BuildsEveryStepWithItsStoredText)
{
    buildFullStore();
    EXPECT_TRUE(calls->reportsCopy().empty()) << "every step succeeds";
    EXPECT_EQ(log.count("SQL error happened", "Warn"), 0u);
    // SQLite makes its own indexes for PRIMARY KEY and UNIQUE constraints and stores NULL as their
    // sql. The filter leaves those out, so only indexes made by a CREATE INDEX statement are
    // counted.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), kIndexes);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), kTriggers);

    // The index name is the table, then the column terms without spaces, then "_index". The term
    // "MESSAGE_PUBLISHED_TIME DESC" therefore appears as MESSAGE_PUBLISHED_TIMEDESC in the name
    // but keeps its space in the column list.
    EXPECT_EQ(storedSql(*db, "MessageCONVERSATION_IDMESSAGE_PUBLISHED_TIMEDESC_index"),
              stored("CREATE INDEX IF NOT EXISTS MessageCONVERSATION_IDMESSAGE_PUBLISHED_TIMEDESC_index ON "
                     "Message(CONVERSATION_ID,MESSAGE_PUBLISHED_TIME DESC);"));
    // A cascade is named by owner table, owner column, dependent table and dependent column. It
    // works from the OLD row, so one statement that deletes several conversations runs the body
    // once for each of them.
    EXPECT_EQ(storedSql(*db, "ConversationCONVERSATION_IDMessageCONVERSATION_ID"),
              stored("CREATE TRIGGER IF NOT EXISTS ConversationCONVERSATION_IDMessageCONVERSATION_ID\nBEFORE DELETE ON "
                     "Conversation\nFOR EACH ROW BEGIN\n  DELETE FROM Message WHERE CONVERSATION_ID = "
                     "OLD.CONVERSATION_ID;\nEND;"));
    // Inserting 'delete' into the column named after the full-text table is the FTS command that
    // withdraws an entry, and it needs the old text to find the terms to remove. The WHEN clause
    // limits it to rows that the insert trigger would have indexed, because withdrawing an entry
    // that was never added can damage the index.
    EXPECT_EQ(storedSql(*db, "Actor_ftsDelete_ActorSearch"),
              stored("CREATE TRIGGER IF NOT EXISTS Actor_ftsDelete_ActorSearch AFTER DELETE ON Actor WHEN "
                     "old.IsEncrypted==0  BEGIN INSERT INTO ActorSearch(ActorSearch,ROWID,DISPLAY_NAME,EMAIL,"
                     "ONE_ON_ONE_TIMESTAMP) values ('delete',old.ROWID,old.DISPLAY_NAME,old.EMAIL,"
                     "old.ONE_ON_ONE_TIMESTAMP); END;"));
    // The entry is filed under new._id, while the delete and update triggers address it by ROWID.
    // Both must be the same number for a row, or an entry could not be withdrawn later.
    EXPECT_EQ(storedSql(*db, "Actor_ftsInsert_ActorSearch"),
              stored("CREATE TRIGGER IF NOT EXISTS Actor_ftsInsert_ActorSearch AFTER INSERT ON Actor WHEN "
                     "new.IsEncrypted==0  BEGIN INSERT INTO ActorSearch(ROWID,DISPLAY_NAME,EMAIL,ONE_ON_ONE_TIMESTAMP) "
                     "values (new._id,new.DISPLAY_NAME,new.EMAIL,new.ONE_ON_ONE_TIMESTAMP); END;"));
    // Covers INSERT OR REPLACE. With recursive triggers off, SQLite removes the replaced row
    // without firing its delete trigger, so the old search entry would stay. This trigger runs
    // before the insert, while the old row can still be read, and withdraws the entry of the row
    // with the same ACTOR_UUID.
    EXPECT_EQ(storedSql(*db, "Actor_ftsInsert_ActorSearch_before"),
              stored("CREATE TRIGGER IF NOT EXISTS Actor_ftsInsert_ActorSearch_before BEFORE INSERT ON Actor BEGIN "
                     "INSERT INTO ActorSearch(ActorSearch,ROWID,ACTOR_UUID,DISPLAY_NAME,EMAIL,ONE_ON_ONE_TIMESTAMP) "
                     "SELECT 'delete',_id,ACTOR_UUID,DISPLAY_NAME,EMAIL,ONE_ON_ONE_TIMESTAMP FROM Actor WHERE "
                     "ACTOR_UUID=new.ACTOR_UUID AND Actor.IsEncrypted==0; END;"));
    // The first half of the WHEN clause avoids touching the index when none of the searched
    // columns changed. In the body the order matters: the entry is withdrawn with its old values
    // first, and then the new values are added under the row's ROWID.
    EXPECT_EQ(storedSql(*db, "Actor_ftsUpdate_ActorSearch"),
              stored("CREATE TRIGGER IF NOT EXISTS Actor_ftsUpdate_ActorSearch AFTER UPDATE ON Actor WHEN "
                     "(old.DISPLAY_NAME <> new.DISPLAY_NAME OR old.EMAIL <> new.EMAIL OR old.ONE_ON_ONE_TIMESTAMP <> "
                     "new.ONE_ON_ONE_TIMESTAMP) AND ( new.IsEncrypted==0  ) BEGIN INSERT INTO ActorSearch(ActorSearch,"
                     "ROWID,DISPLAY_NAME,EMAIL,ONE_ON_ONE_TIMESTAMP) values ('delete',old.ROWID,old.DISPLAY_NAME,"
                     "old.EMAIL,old.ONE_ON_ONE_TIMESTAMP);INSERT INTO ActorSearch(ROWID,DISPLAY_NAME,EMAIL,"
                     "ONE_ON_ONE_TIMESTAMP) values (new.ROWID,new.DISPLAY_NAME,new.EMAIL,new.ONE_ON_ONE_TIMESTAMP); "
                     "END;"));
    // The stamp is Unix time in milliseconds: 2440587.5 is the Julian day of the Unix epoch and
    // 86400000 the milliseconds in a day, so a Julian day of 2440588.5 gives 86400000. INSERT OR
    // REPLACE means that a key already in the cache gets a new stamp.
    EXPECT_EQ(storedSql(*db, "unfurlLRUCONTENT_UUIDUnfurlCONTENT_UUIDupdate"),
              stored("CREATE TRIGGER IF NOT EXISTS unfurlLRUCONTENT_UUIDUnfurlCONTENT_UUIDupdate\nAFTER UPDATE ON "
                     "Unfurl\nFOR EACH ROW BEGIN\n  INSERT OR REPLACE INTO unfurlLRU(CONTENT_UUID,LAST_PREVIEWED) "
                     "values(NEW.CONTENT_UUID, CAST((julianday('now') - 2440587.5) *86400000.0 AS INTEGER));\nEND;"));
    // For these objects only the presence under the expected name is checked. Between them they
    // cover the conversation search set, the root trigger, an LRU trigger, a cascade into a cache
    // table and two plain indexes.
    for (const char* name :
         {"Conversation_ftsDelete_ConversationSearchTITLE", "Conversation_ftsInsert_ConversationSearch",
          "Conversation_ftsInsert_ConversationSearch_before", "Conversation_ftsUpdate_ConversationSearch",
          "Message_MARK_ROOT_AfterInsert", "unfurlLRUCONTENT_UUIDLRU", "ContentMetaDataCONTENT_UUIDunfurlLRUCONTENT_UUID",
          "ParticipantACTOR_UUID_index", "ConversationLAST_READABLE_DATE_index"}) {
        EXPECT_FALSE(storedSql(*db, name).empty()) << name;
    }

    // A second build changes nothing and reports nothing.
    const std::string schemaText = "SELECT group_concat(type || name || ifnull(sql, ''), '|') FROM sqlite_master";
    // Captures the whole schema as one string. The ifnull in the query matters for automatic
    // indexes: their sql is NULL, which would turn the whole concatenated term into NULL, and
    // group_concat skips NULL terms, so such an index could change unnoticed.
    const auto before = db->fetchFtsResults(schemaText, "", -1).valueAt(0).asString();
    // Clearing the log ties the warning count below to the second build alone.
    log.clear();
    buildFullStore();
    EXPECT_EQ(db->fetchFtsResults(schemaText, "", -1).valueAt(0).asString(), before);
    EXPECT_TRUE(calls->reportsCopy().empty());
    EXPECT_EQ(log.count("SQL error happened", "Warn"), 0u);
}

// Follows a delete over several levels: the conversation takes its messages and participants, a
// message takes its content metadata, and the content's unfurl and cache entry go as well.
// Conversation c2 has rows of the same kinds, so a cascade that deletes too much shows up as a
// count that is too low.
TEST_F(UserStoreSchemaTest, CascadeDeletesReachEveryDescendant)
{
    buildFullStore();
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

    // Only c1 is deleted by hand. Its messages m1 and m2 go, and with m1 the content u1, which
    // leaves one row in each table: m3, the participant a2, and u3.
    ASSERT_TRUE(db->deleteFromDatabaseSync("Conversation", {{{"CONVERSATION_ID", "c1", Op::Equal}}}, false));
    EXPECT_EQ(count("SELECT count(*) FROM Message"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM Participant"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM ContentMetaData"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl WHERE CONTENT_UUID = 'u1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM unfurlLRU WHERE CONTENT_UUID = 'u1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl"), 1);
}

// Runs one actor and one conversation through insert, update, replace and delete, and searches
// after each change. Both the new term and the old one are looked up, because an entry that was
// not withdrawn would still answer to its former text.
TEST_F(UserStoreSchemaTest, SearchTablesFollowTheirSourcesWhileDecrypted)
{
    buildFullStore();
    // Matching against the column that bears the full-text table's own name searches all indexed
    // columns, so a term may be found in the name or in the e-mail address.
    const auto actorMatches = [&](const std::string& term) {
        return db->fetchFromDatabaseSync("ActorSearch", std::vector<std::string>{"ACTOR_UUID"},
                                         DBConditions{{"ActorSearch", term, Op::Match}}, 0, "", false)
            .rowCount();
    };
    const std::vector<std::string> columns = {"ACTOR_UUID", "DISPLAY_NAME", "EMAIL", "ONE_ON_ONE_TIMESTAMP",
                                              "IsEncrypted"};
    // The last value in each row is IsEncrypted. It is 0 for a1 and 1 for a2, so the insert
    // trigger's WHEN clause lets only a1 into the index.
    ASSERT_TRUE(db->insertIntoDatabaseSync("Actor", columns,
                                           {{"a1", "Ada Lovelace", "ada@example.org", 1, 0},
                                            {"a2", "Hidden Person", "hidden@example.org", 2, 1}},
                                           false, true));
    EXPECT_EQ(actorMatches("Lovelace"), 1u);
    EXPECT_EQ(actorMatches("Hidden"), 0u) << "an encrypted actor stays out of the index";

    // The update trigger withdraws "Ada Lovelace" and adds "Ada Byron", so the old surname must
    // stop matching as the new one starts to.
    ASSERT_TRUE(db->updateDatabaseSync("Actor", {"DISPLAY_NAME"}, {"Ada Byron"}, {{"ACTOR_UUID", "a1", Op::Equal}},
                                       false));
    EXPECT_EQ(actorMatches("Lovelace"), 0u);
    EXPECT_EQ(actorMatches("Byron"), 1u);

    // This replaces a1 without giving an _id, so the new row need not keep the old one's number.
    // The BEFORE INSERT trigger has to withdraw the "Ada Byron" entry; otherwise "Byron" would
    // still match.
    ASSERT_TRUE(db->insertIntoDatabaseSync("Actor", columns, {{"a1", "Ada King", "ada@example.org", 3, 0}}, false, false));
    EXPECT_EQ(actorMatches("Ada"), 1u) << "INSERT OR REPLACE of the same actor leaves one entry";
    EXPECT_EQ(actorMatches("Byron"), 0u);

    ASSERT_TRUE(db->deleteFromDatabaseSync("Actor", {{{"ACTOR_UUID", "a1", Op::Equal}}}, false));
    EXPECT_EQ(actorMatches("Ada"), 0u);
    // Asks the search table directly, without the wrapper's fetch. The term occurs in both the
    // name and the address of the deleted actor, so zero means that neither column left a trace.
    EXPECT_EQ(count("SELECT count(*) FROM ActorSearch WHERE ActorSearch MATCH 'ada'"), 0);

    // Conversations carry the flag in the opposite sense to actors: IS_TITLE_DECRYPTED must be 1
    // for a title to be indexed. Both titles contain "planning", yet the prefix search finds only
    // c1.
    ASSERT_TRUE(db->insertIntoDatabaseSync("Conversation", {"CONVERSATION_ID", "TITLE", "IS_TITLE_DECRYPTED"},
                                           {{"c1", "Quarterly planning", 1}, {"c2", "Secret planning", 0}}, false,
                                           true));
    EXPECT_EQ(count("SELECT count(*) FROM ConversationSearch WHERE ConversationSearch MATCH 'plan*'"), 1);
    ASSERT_TRUE(db->updateDatabaseSync("Conversation", {"TITLE"}, {"Yearly review"},
                                       {{"CONVERSATION_ID", "c1", Op::Equal}}, false));
    EXPECT_EQ(count("SELECT count(*) FROM ConversationSearch WHERE ConversationSearch MATCH 'review'"), 1);
    // Zero here shows two things at once: the old title of c1 was withdrawn, and the title of c2
    // never entered the index.
    EXPECT_EQ(count("SELECT count(*) FROM ConversationSearch WHERE ConversationSearch MATCH 'plan*'"), 0);
    EXPECT_TRUE(calls->reportsCopy().empty());
}

// The root message is stored first and stays unmarked until a reply names it. Inserting the reply
// then changes the earlier row, setting its ROOT_ID to its own MESSAGE_ID.
TEST_F(UserStoreSchemaTest, MessageRootTriggerMarksTheThreadRoot)
{
    buildFullStore();
    ASSERT_TRUE(db->insertIntoDatabaseSync("Message", {"MESSAGE_ID", "ROOT_ID"},
                                           {{"root", "00000000-0000-0000-0000-000000000000"}}, false, false));
    EXPECT_EQ(count("SELECT count(*) FROM Message WHERE ROOT_ID = 'root'"), 0);
    ASSERT_TRUE(db->insertIntoDatabaseSync("Message", {"MESSAGE_ID", "ROOT_ID"}, {{"reply", "root"}}, false, false));
    // Both conditions are needed, because the reply also has ROOT_ID 'root' and would be counted
    // if only that column were tested.
    EXPECT_EQ(count("SELECT count(*) FROM Message WHERE MESSAGE_ID = 'root' AND ROOT_ID = 'root'"), 1);
}

// A store is built from part of the lists, as the lifecycle makes a new user store: a step runs
// only when the store holds every table it names, so no statement fails, and no trigger names a
// table that is missing (SQLite would take such a trigger, and every delete from the table it
// watches would then fail).
TEST_F(UserStoreSchemaTest, AStoreGetsOnlyTheStepsWhoseTablesItHoldsAndTheRestOnceItHoldsThem)
{
    const auto lists = schema.buildTableLists();
    // Picks definitions by name and keeps the order of the full list, not the order of the names
    // passed in. A name that is not in the list is dropped without notice.
    const auto only = [&](const std::vector<std::string>& names) {
        std::vector<Schemas> selected;
        for (const auto& definition : lists.userStore) {
            if (std::find(names.begin(), names.end(), definition.name) != names.end()) {
                selected.push_back(definition);
            }
        }
        return selected;
    };
    // The inner query sorts the names so that the result can be compared with one fixed string.
    // The order is by byte value, in which capitals come before the underscore:
    // MessageCONVERSATION_IDHAS_CARD_index sorts before MessageCONVERSATION_ID_index.
    const std::string objects = "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE type = "
                                "'trigger' OR (type = 'index' AND sql IS NOT NULL) ORDER BY name)";
    // group_concat over no rows still returns one row, and its value is NULL, not a string. Asking
    // for the string type first turns that case into an empty text.
    const auto builtObjects = [&] {
        const auto results = db->fetchFtsResults(objects, "", -1);
        return results.rowCount() == 0 || results.valueAt(0).index() != DBType::StringIndex
                   ? std::string()
                   : results.valueAt(0).asString();
    };

    // The key/value tables alone: no step applies.
    schema.createUserStoreSchema(db, only({"KeyValue", "KeyValueOrg"}), {});
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('KeyValue', 'KeyValueOrg')"), 2);
    EXPECT_EQ(builtObjects(), "");

    // Conversations and messages with the conversation search table; participants and the rest missing.
    std::vector<Schemas> search;
    for (const auto& definition : lists.searchTables) {
        if (definition.name == "ConversationSearch") {
            search.push_back(definition);
        }
    }
    // The two key/value tables are already there and are named again, so this is also a build on a
    // store that has grown. The 15 objects expected below are nine indexes, one cascade, four
    // search triggers and the root trigger.
    schema.createUserStoreSchema(db, only({"KeyValue", "KeyValueOrg", "Conversation", "Message"}), search);
    EXPECT_EQ(builtObjects(),
              "ConversationCONVERSATION_IDMessageCONVERSATION_ID ConversationCONVERSATION_IDONE_ON_ONE_index "
              "ConversationLAST_READABLE_DATE_index Conversation_ftsDelete_ConversationSearchTITLE "
              "Conversation_ftsInsert_ConversationSearch Conversation_ftsInsert_ConversationSearch_before "
              "Conversation_ftsUpdate_ConversationSearch MessageCONVERSATION_IDHAS_CARD_index "
              "MessageCONVERSATION_IDHAS_CONTENT_index MessageCONVERSATION_IDMESSAGE_PUBLISHED_TIMEDESC_index "
              "MessageCONVERSATION_IDMESSAGE_TYPE_index MessageCONVERSATION_ID_index MessageMESSAGE_TYPE_index "
              "MessageSENDER_IDMESSAGE_TYPEMESSAGE_PUBLISHED_TIME_index Message_MARK_ROOT_AfterInsert");
    EXPECT_TRUE(calls->reportsCopy().empty()) << "no statement failed";
    EXPECT_EQ(log.count("SQL error happened", "Warn"), 0u);
    EXPECT_EQ(log.count("", "Error"), 0u);

    ASSERT_TRUE(db->insertIntoDatabaseSync("Conversation", {"CONVERSATION_ID", "TITLE", "IS_TITLE_DECRYPTED"},
                                           {{"c1", "Roadmap", 1}}, false, true));
    ASSERT_TRUE(db->insertIntoDatabaseSync("Message", {"MESSAGE_ID", "CONVERSATION_ID"}, {{"m1", "c1"}}, false, true));
    // The delete itself is the real check. SQLite does not look up the tables in a trigger's body
    // when the trigger is created, only when a statement that fires it is prepared, so a trigger
    // with an absent table would fail here and not during the build.
    EXPECT_TRUE(db->deleteFromDatabaseSync("Conversation", {{{"CONVERSATION_ID", "c1", Op::Equal}}}, false))
        << "no trigger on Conversation names a table the store lacks";
    EXPECT_EQ(count("SELECT count(*) FROM Message"), 0);

    // The store gains the rest of the data model: a build run again gives it everything else.
    buildFullStore();
    // Reaching exactly the totals of a complete build shows that the steps passed over earlier
    // have now run and that the objects already present were not made twice.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"), kIndexes);
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), kTriggers);
    EXPECT_TRUE(calls->reportsCopy().empty());
}

// Each entry point tests the connection for itself, so a null one gives a single error line and no
// crash, even when a trigger function is called directly.
TEST_F(UserStoreSchemaTest, WithoutAConnectionOnlyOneErrorIsLogged)
{
    // Drops whatever SetUp logged, because the test counts all lines and not only the errors.
    log.clear();
    schema.createUserStoreSchema(nullptr, {}, {});
    EXPECT_EQ(log.count("Cannot access mUserDB", "Error"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    schema.createActorSearchTriggers(nullptr, "Actor", "ActorSearch", false);
    schema.createMessageRootTrigger(nullptr, false);
    // The log is not cleared between the calls, so the count runs up: one error from the build and
    // one from each of the two trigger functions make three.
    EXPECT_EQ(log.count("Cannot access mUserDB", "Error"), 3u);
}

// The build as the store lifecycle runs it, on a store made from the full user and search lists:
// dependent rows go with their owners and the caches trim themselves.
class WiredUserStoreTest : public wrapper_test::WrapperTest {
protected:
    // The schema object lives only as long as SetUp. The indexes and triggers are stored in the
    // database, so the tests need nothing but the connection afterwards.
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

// Index names are built from the columns, so looking an index up by its expected name also checks
// its column list and the order of the columns. A changed column gives another name, and the
// lookup comes back empty.
TEST_F(WiredUserStoreTest, EveryStepOnTheDefinedTablesRunsWithIndexNamesFromTheirColumns)
{
    EXPECT_TRUE(calls->reportsCopy().empty()) << "every step on defined tables succeeds";
    EXPECT_EQ(log.count("SQL error happened", "Warn"), 0u);

    // The expected text is already in the form SQLite stores, so it does not pass through
    // stored().
    EXPECT_EQ(storedSql(*db, "MeetingContainerRecordingMEETING_CONTAINER_IDPUBLISHED_index"),
              "CREATE INDEX MeetingContainerRecordingMEETING_CONTAINER_IDPUBLISHED_index ON "
              "MeetingContainerRecording(MEETING_CONTAINER_ID,PUBLISHED)");
    // The owner column need not be the owner's key: the scheduled event goes when its EVENT_ID
    // equals the OBJECT_ID of the deleted message.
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

// Fills the store once and then runs a series of deletions on it, checking after each one what
// went and what stayed. No Conversation row exists for c3, so the messages filed under it, such as
// m3 and cm2, are not touched by the one conversation delete at the end.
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
        // Content items of two messages, with everything kept of them.
        "INSERT INTO Message(MESSAGE_ID, CONVERSATION_ID) VALUES('cm1', 'c3'), ('cm2', 'c3')",
        "INSERT INTO ContentMetaData(CONTENT_UUID, MESSAGE_ID) VALUES('u1', 'cm1'), ('u2', 'cm2')",
        "INSERT INTO Content(CONTENT_UUID) VALUES('u1'), ('u2')",
        "INSERT INTO Unfurl(CONTENT_UUID) VALUES('u1'), ('u2')",
        "INSERT INTO ContentAction(CONTENT_UUID, TYPE, MIME_TYPE, URL) VALUES('u1', 'view', 'm', 'a1'), "
        "('u1', 'edit', 'm', 'b1'), ('u2', 'view', 'm', 'a2')",
        "INSERT INTO transcodedContentMetadata(CONTENT_UUID, PAGE_NUMBER, REMOTE_URL) VALUES('u1', 1, 'p1'), "
        "('u2', 1, 'p2')",
        "INSERT INTO transcodedVideoMetadata(CONTENT_UUID, REMOTE_URL) VALUES('u1', 'v1'), ('u2', 'v2')",
        "INSERT INTO transcodedContent(CONTENT_UUID, PAGE_NUMBER) VALUES('u1', 1), ('u1', 2), ('u2', 1)",
        // Two SMS chats with their messages, annotations and content.
        "INSERT INTO SmsChat(SMS_CHAT_ID) VALUES('s1'), ('s2')",
        "INSERT INTO SmsMessage(MESSAGE_ID, SMS_CHAT_ID) VALUES('sm1', 's1'), ('sm2', 's1'), ('sm3', 's2')",
        "INSERT INTO PendingSmsReadAcks(SMS_CHAT_ID, MESSAGE_ID) VALUES('s1', 'sm1'), ('s2', 'sm3')",
        "INSERT INTO SmsFlag(FLAG_ID, SMS_CHAT_ID, MESSAGE_ID) VALUES('f1', 's1', 'sm1'), ('f3', 's2', 'sm3')",
        "INSERT INTO SmsPins(PIN_ID, SMS_CHAT_ID, MESSAGE_ID, PINNED_BY_PERSON) VALUES('p2', 's1', 'sm2', 'a'), "
        "('p3', 's2', 'sm3', 'a')",
        "INSERT INTO SmsContentMetaData(CONTENT_UUID, MESSAGE_ID) VALUES('su1', 'sm1'), ('su3', 'sm3')",
        "INSERT INTO SmsContent(CONTENT_UUID) VALUES('su1'), ('su3')",
        "INSERT INTO SmsUnfurl(CONTENT_UUID) VALUES('su1'), ('su3')",
        "INSERT INTO SmsContentAction(CONTENT_UUID, TYPE, MIME_TYPE, URL) VALUES('su1', 'view', 'm', 'a1'), "
        "('su3', 'view', 'm', 'a3')",
        "INSERT INTO transcodedSmsContentMetadata(CONTENT_UUID, PAGE_NUMBER, REMOTE_URL) VALUES('su1', 1, 'sp1'), "
        "('su3', 1, 'sp3')",
        "INSERT INTO SMStranscodedContent(CONTENT_UUID, PAGE_NUMBER) VALUES('su1', 1), ('su3', 1)",
        "INSERT INTO SmsDraft(SMS_CHAT_ID, MESSAGE_ID) VALUES('s1', 'sm1')",
        "INSERT INTO SmsSyncBackFill(SMS_CHAT_ID) VALUES('s1')",
    };
    // A row that failed to go in would later count as zero and look like a working cascade, so the
    // test stops at the first failed insert. The cache tables get no rows here; their entries are
    // written by the triggers on the tables they follow.
    for (const auto& row : rows) {
        ASSERT_NO_THROW(db->execute(row, true)) << row;
    }

    // One expectation after a deletion: the number of rows in the table that still meet the SQL
    // condition.
    struct Remains {
        std::string table;
        std::string condition;
        int64_t rows;
    };
    // A statement to run and what must hold after it. Cases share one store and are not
    // independent: the content case expects u2 to be present, and the case after it deletes the
    // message that owns u2.
    struct Case {
        std::string deletion;
        std::vector<Remains> after;
    };
    // No row of the gone key is left in any of the tables, one row of the kept key is.
    const auto goneAndKept = [](const std::vector<std::string>& tables, const std::string& column,
                                const std::string& gone, const std::string& kept) {
        std::vector<Remains> after;
        for (const auto& table : tables) {
            after.push_back({table, column + " = '" + gone + "'", 0});
            // An empty kept key gives only the "gone" half. Otherwise each table yields two
            // entries: Content with u1 and u2 expects 0 rows for 'u1' and 1 for 'u2'. The kept key
            // must therefore own exactly one row in each listed table, whereas the gone key may
            // own several.
            if (!kept.empty()) {
                after.push_back({table, column + " = '" + kept + "'", 1});
            }
        }
        return after;
    };
    // Flattens several expectation lists into one. The SMS case needs this because its tables are
    // keyed partly by chat and partly by content, and each goneAndKept() call handles a single
    // column.
    const auto join = [](const std::vector<std::vector<Remains>>& parts) {
        std::vector<Remains> after;
        for (const auto& part : parts) {
            after.insert(after.end(), part.begin(), part.end());
        }
        return after;
    };
    // In the first case m1 has OBJECT_ID 'e1', so the event e1 goes, while the event whose
    // EVENT_ID happens to be 'm1' stays; that and e3 make the two rows expected. The 'heart'
    // modifier of m1 stays because there is no summary for that message and type, which shows that
    // both columns must match. MentionInfo stays because no cascade leads to it.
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
        // A content item takes its bytes, previews, actions, transcoded metadata and, through its
        // cache entries, its transcoded pages with it.
        {"DELETE FROM ContentMetaData WHERE CONTENT_UUID = 'u1'",
         goneAndKept({"Content", "Unfurl", "ContentAction", "transcodedContentMetadata", "transcodedVideoMetadata",
                      "transcodedContentLRU", "unfurlLRU", "transcodedContent"},
                     "CONTENT_UUID", "u1", "u2")},
        {"DELETE FROM Message WHERE MESSAGE_ID = 'cm2'",
         goneAndKept({"ContentMetaData", "Content", "Unfurl", "transcodedContent"}, "CONTENT_UUID", "u2", "")},
        // A chat takes its messages and pending acknowledgement, and through the messages their
        // flags, pins and content; drafts and back-fill ranges stay.
        {"DELETE FROM SmsChat WHERE SMS_CHAT_ID = 's1'",
         join({goneAndKept({"SmsMessage", "PendingSmsReadAcks", "SmsFlag", "SmsPins"}, "SMS_CHAT_ID", "s1", "s2"),
               goneAndKept({"SmsContentMetaData", "SmsContent", "SmsUnfurl", "SmsContentAction",
                            "transcodedSmsContentMetadata", "SMStranscodedContentLRU", "SMStranscodedContent"},
                           "CONTENT_UUID", "su1", "su3"),
               {{"SmsDraft", "SMS_CHAT_ID = 's1'", 1}, {"SmsSyncBackFill", "SMS_CHAT_ID = 's1'", 1}}})},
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
        // Later cases build on the state this deletion leaves, so a statement that throws ends the
        // test at once. A wrong row count below is only recorded, and the remaining checks still
        // run.
        ASSERT_NO_THROW(db->execute(c.deletion, true));
        for (const auto& remains : c.after) {
            EXPECT_EQ(count("SELECT count(*) FROM " + remains.table + " WHERE " + remains.condition), remains.rows)
                << remains.table << " WHERE " << remains.condition;
        }
    }
    EXPECT_TRUE(calls->reportsCopy().empty());
}

// Rows written in one millisecond share their stamp: the fixtures set the stamps apart by key.
TEST_F(WiredUserStoreTest, TranscodedPagesKeepTheFiftyLatestItems)
{
    // Storing a page replaces its item's cache row, and deleting a cache row removes the item's
    // pages. If REPLACE fired delete triggers, writing the second page of an item would remove its
    // first, so the cache depends on this setting being off.
    ASSERT_EQ(count("PRAGMA recursive_triggers"), 0) << "as the stores run: a replaced cache row is not deleted";
    struct Case {
        std::string what;
        std::string before; // run once the 50 items are cached, c1 the oldest
        std::string evicted;
    };
    // The second case leaves the stamp NULL, which SQLite sorts before every number, so c30 counts
    // as the oldest. In the third, the update gives c1 the current time and c2, stamped 1002,
    // becomes the oldest.
    const std::vector<Case> cases = {
        {"the oldest item goes", "", "c1"},
        {"a cache row without LAST_PREVIEWED goes first",
         "INSERT OR REPLACE INTO transcodedContentLRU(CONTENT_UUID) VALUES('c30')", "c30"},
        {"updating a page makes its item the newest",
         "UPDATE transcodedContent SET DATA_BLOB = x'01' WHERE CONTENT_UUID = 'c1' AND PAGE_NUMBER = 2", "c2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one database, so both tables are emptied first. Leftover rows would
        // upset the counts of 50 and 100 below.
        db->execute("DELETE FROM transcodedContentLRU; DELETE FROM transcodedContent;", true);
        std::vector<std::vector<DBType>> pages;
        for (int item = 1; item <= 50; ++item) {
            for (int page = 1; page <= 2; ++page) {
                pages.push_back({"c" + std::to_string(item), page});
            }
        }
        ASSERT_TRUE(db->insertIntoDatabaseSync("transcodedContent", {"CONTENT_UUID", "PAGE_NUMBER"}, pages, false,
                                               true));
        // The 100 pages were written for 50 items, and the two pages of an item share one cache
        // row.
        ASSERT_EQ(count("SELECT count(*) FROM transcodedContentLRU"), 50);
        // substr drops the leading letter, so c1 gets 1001 and c50 gets 1050. These values lie far
        // below the current time in milliseconds, so any item written after this point counts as
        // newer than all of them.
        db->execute("UPDATE transcodedContentLRU SET LAST_PREVIEWED = 1000 + CAST(substr(CONTENT_UUID, 2) AS "
                    "INTEGER);",
                    true);
        if (!c.before.empty()) {
            db->execute(c.before, true);
        }
        // Checked after the extra statement has run, so it also shows that replacing or restamping
        // a cache row does not delete the pages behind it.
        ASSERT_EQ(count("SELECT count(*) FROM transcodedContent"), 100) << "a cached item keeps its pages";

        ASSERT_TRUE(
            db->insertIntoDatabaseSync("transcodedContent", {"CONTENT_UUID", "PAGE_NUMBER"}, {{"c51", 1}}, false, false));
        EXPECT_EQ(count("SELECT count(*) FROM transcodedContentLRU"), 50);
        EXPECT_EQ(count("SELECT count(*) FROM transcodedContentLRU WHERE CONTENT_UUID = '" + c.evicted + "'"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM transcodedContent WHERE CONTENT_UUID = '" + c.evicted + "'"), 0);
        // The evicted item takes two pages with it and c51 brings one: 100 - 2 + 1 = 99.
        EXPECT_EQ(count("SELECT count(*) FROM transcodedContent"), 99) << "the other items keep their pages";
        EXPECT_EQ(count("SELECT count(*) FROM transcodedContentLRU WHERE CONTENT_UUID = 'c51'"), 1);
    }
    EXPECT_TRUE(calls->reportsCopy().empty());
}

// Unfurl rows have two caches, unfurlLRU and SMSunfurlLRU, each keeping 200 keys; SmsUnfurl rows
// have none and are not trimmed.
TEST_F(WiredUserStoreTest, UnfurlsAreCappedAtTwoHundredAndSmsUnfurlsAreNot)
{
    const auto insertRows = [&](const std::string& table, const std::string& prefix, int rows) {
        std::vector<std::vector<DBType>> values;
        for (int i = 1; i <= rows; ++i) {
            values.push_back({prefix + std::to_string(i)});
        }
        // A fatal assertion inside a lambda returns only from the lambda, not from the test, so
        // after a failed insert the checks that follow still run.
        ASSERT_TRUE(db->insertIntoDatabaseSync(table, {"CONTENT_UUID"}, values, false, true));
    };
    // Exactly 200 rows fill both caches to their limit without evicting anything, so the next new
    // key is the first to push one out.
    insertRows("Unfurl", "u", 200);
    ASSERT_EQ(count("SELECT count(*) FROM unfurlLRU"), 200);
    ASSERT_EQ(count("SELECT count(*) FROM SMSunfurlLRU"), 200);
    // Both caches get the same ages, from 1 for u1 to 200 for u200, so both choose u1 as the
    // oldest. If their orders differed, the next insert could evict a different key from each, and
    // more than one Unfurl row might go.
    db->execute("UPDATE unfurlLRU SET LAST_PREVIEWED = CAST(substr(CONTENT_UUID, 2) AS INTEGER);"
                "UPDATE SMSunfurlLRU SET LAST_PREVIEWED = CAST(substr(CONTENT_UUID, 2) AS INTEGER);",
                true);

    // The new key makes 201 in each cache. Both evict u1, and its Unfurl row goes with it, so all
    // three tables are back at 200.
    ASSERT_TRUE(db->insertIntoDatabaseSync("Unfurl", {"CONTENT_UUID"}, {{"u201"}}, false, false));
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl"), 200);
    EXPECT_EQ(count("SELECT count(*) FROM unfurlLRU"), 200);
    EXPECT_EQ(count("SELECT count(*) FROM SMSunfurlLRU"), 200);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl WHERE CONTENT_UUID = 'u1'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl WHERE CONTENT_UUID = 'u201'"), 1);

    // One row above the limit is enough to make any trimming of SmsUnfurl visible.
    insertRows("SmsUnfurl", "s", 201);
    EXPECT_EQ(count("SELECT count(*) FROM SmsUnfurl"), 201);
    // The keys start with "s" to tell them from the "u" keys already cached, so zero means that no
    // SmsUnfurl row was entered in this cache.
    EXPECT_EQ(count("SELECT count(*) FROM SMSunfurlLRU WHERE CONTENT_UUID LIKE 's%'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM Unfurl"), 200) << "the Unfurl rows are untouched";
    EXPECT_EQ(count("SELECT count(*) FROM SMSunfurlLRU"), 200);
    EXPECT_TRUE(calls->reportsCopy().empty());
}

} // namespace

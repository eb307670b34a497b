// The table definitions as SQLite takes them: every definition created in a keyed store, its
// columns as SQLite reports them, the rows its defaults and keys allow, and the values read back.

#include "Services/DataWarehouse/Schema/TableDefinitions.h"
#include "Services/DataWarehouse/SQLite/SQLiteConnection.h"
#include "Services/DataWarehouse/tests/WrapperTestSupport.h"

#include "Utilities/Guid.h"
#include "Utilities/StringUtils.h"

using namespace DatabaseWrapper;

namespace {

bool isSearchTable(const Schemas& definition)
{
    return definition.columnIndex("prefix='3,4,5'") >= 0;
}

// What SQLite should report for a column entry, taken from its type text.
struct ExpectedColumn {
    std::string name;
    std::string type;     // the declared type: the first word of the type text
    bool notNull;
    std::string defaultValue; // the text after DEFAULT, "" without one
    bool primaryKey;
};

ExpectedColumn expectedColumn(const ColumnSchema& entry)
{
    const std::string type = StringUtils::trim(entry.type);
    const auto firstBlank = type.find(' ');
    const auto defaultAt = type.find("DEFAULT ");
    return {entry.name, type.substr(0, firstBlank),
            type.find("NOT NULL") != std::string::npos,
            defaultAt == std::string::npos ? std::string() : type.substr(defaultAt + 8),
            type.find("PRIMARY KEY") != std::string::npos};
}

class TableDefinitionsStoreTest : public wrapper_test::WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        db = makeWrapper();
        ASSERT_TRUE(db->isOpen());
        for (const auto& [name, operation] : MessagingSchema::tableDefinitions()) {
            (isSearchTable(operation()) ? search : plain).push_back(operation());
        }
        db->createTables(plain, search);
        db->setTableSchemas(plain);
    }

    // The first column of every row as text, joined by "|".
    std::string firstColumn(const std::string& query)
    {
        const auto results = db->fetchFtsResults(query, "", -1);
        EXPECT_TRUE(results.ok()) << query;
        std::vector<std::string> values;
        for (size_t row = 0; row < results.rowCount(); ++row) {
            const DBType& value = results.valueAt(static_cast<int64_t>(row * results.columnNames.size()));
            values.push_back(value.index() == DBType::IntegerIndex ? std::to_string(value.asInt64())
                                                                   : value.asString());
        }
        return StringUtils::join(values, "|");
    }

    // The SQLite result code of a statement: 0 when it ran.
    int run(const std::string& statement)
    {
        try {
            db->execute(statement, true);
            return SQLITE_OK;
        } catch (const database::SQLiteException& e) {
            return e.code() & 0xff;
        }
    }

    std::vector<Schemas> plain;
    std::vector<Schemas> search;
    std::shared_ptr<DBWrapper> db;
};

TEST_F(TableDefinitionsStoreTest, EveryDefinitionIsAcceptedAndSqliteReportsItsColumnsAsDefined)
{
    ASSERT_EQ(plain.size(), 36u);
    ASSERT_EQ(search.size(), 6u);
    EXPECT_TRUE(calls->reportsCopy().empty()) << "every creating statement succeeded";
    EXPECT_EQ(log.count("SQL error happened", "Warn"), 0u);

    for (auto& definition : plain) {
        SCOPED_TRACE(definition.name);
        EXPECT_EQ(storedSql(*db, definition.name), "CREATE TABLE " + definition.name + definition.getDefinition());
        const auto info = db->fetchFtsResults(
            "SELECT name, type, \"notnull\", ifnull(dflt_value, ''), pk FROM pragma_table_info('" + definition.name +
                "') ORDER BY cid",
            "", -1);
        ASSERT_EQ(info.rowCount(), definition.columnCount());
        for (size_t i = 0; i < definition.columnCount(); ++i) {
            const ExpectedColumn expected = expectedColumn(definition.columns[i]);
            const size_t at = i * 5;
            EXPECT_EQ(info.values[at].asString(), expected.name);
            EXPECT_EQ(info.values[at + 1].asString(), expected.type) << expected.name;
            EXPECT_EQ(info.values[at + 2].asInt64() == 1, expected.notNull) << expected.name;
            EXPECT_EQ(info.values[at + 3].asString(), expected.defaultValue) << expected.name;
            EXPECT_EQ(info.values[at + 4].asInt64() == 1, expected.primaryKey) << expected.name;
        }
    }
    for (auto& definition : search) {
        SCOPED_TRACE(definition.name);
        EXPECT_EQ(storedSql(*db, definition.name),
                  "CREATE VIRTUAL TABLE " + definition.name + " USING fts5" + definition.getDefinition());
    }
}

// Each case starts on an empty table with a fresh _id sequence, inserts its rows (which must
// succeed), runs its statement and reads its query back.
TEST_F(TableDefinitionsStoreTest, RowsFollowTheDefaultsAndKeysOfTheDefinitions)
{
    struct RowCase {
        std::string what;
        std::string table;
        std::vector<std::string> rows;
        std::string statement;
        int result; // SQLite's primary result code of the statement
        std::string query;
        std::string expected;
    };
    const std::string guid = "'6d0f6b54-59d7-4fb4-b5f7-7f3e7c0b1a11'";
    const std::vector<RowCase> cases = {
        // Defaults.
        {"KeyValue without SHOULD_PERSIST", "KeyValue", {}, "INSERT INTO KeyValue(KEY, VALUE) VALUES('k', 'v')",
         SQLITE_OK, "SELECT quote(SHOULD_PERSIST) FROM KeyValue", "0"},
        {"HighWaterMarks without Pending", "HighWaterMarks", {},
         "INSERT INTO HighWaterMarks(HighWaterMarkKey, HighWaterMarkValue) VALUES('k', 'v')", SQLITE_OK,
         "SELECT quote(Pending) || quote(Region) FROM HighWaterMarks", "1NULL"},
        {"SyncBackFill without a count", "SyncBackFill", {},
         "INSERT INTO SyncBackFill(CONVERSATION_ID) VALUES(" + guid + ")", SQLITE_OK,
         "SELECT quote(BACK_FILL_COUNT) || ',' || quote(REGION) || ',' || quote(FROM_TIME) FROM SyncBackFill",
         "50,'',0"},
        {"Actor with only its key", "Actor", {}, "INSERT INTO Actor(ACTOR_UUID) VALUES(" + guid + ")", SQLITE_OK,
         "SELECT quote(IS_NOLVEX_RESOLVED) || quote(IS_CI) || quote(EXPIRES) || quote(IsEncrypted) || "
         "quote(ACCOUNT_DISABLED) || quote(LAST_CI_MODIFIED_TIMESTAMP) || quote(ONE_ON_ONE_TIMESTAMP) FROM Actor",
         "-1100000"},
        {"Contact with only its key", "Contact", {}, "INSERT INTO Contact(CONTACT_ID) VALUES(" + guid + ")", SQLITE_OK,
         "SELECT quote(IS_RESOLVED) || quote(EXPIRES) || quote(CONTACT_DISABLED) FROM Contact", "-100"},
        {"Conversation with only its key", "Conversation", {},
         "INSERT INTO Conversation(CONVERSATION_ID) VALUES(" + guid + ")", SQLITE_OK,
         "SELECT quote(SHOW_MENTIONS_NOTIFICATIONS) || quote(SHOW_MESSAGE_NOTIFICATIONS) || quote(MUTED) || "
         "quote(DISABLEATALL) || quote(LAST_READABLE_RECEIPT_COUNT) || quote(TITLE) FROM Conversation",
         "-1-100NULLNULL"},
        {"Message with only its key", "Message", {}, "INSERT INTO Message(MESSAGE_ID) VALUES(" + guid + ")", SQLITE_OK,
         "SELECT quote(ROOT_ID) || quote(IS_ENCRYPTED_MESSAGE) || quote(HAS_CONTENT) || quote(SENDER_ID) FROM Message",
         "''10NULL"},
        {"Message takes a NULL HAS_CONTENT", "Message", {},
         "INSERT INTO Message(MESSAGE_ID, HAS_CONTENT) VALUES('m', NULL)", SQLITE_OK,
         "SELECT quote(HAS_CONTENT) FROM Message", "NULL"},
        {"DataRetentionPolicy with only its URL", "DataRetentionPolicy", {},
         "INSERT INTO DataRetentionPolicy(DATA_RETENTION_URL) VALUES('u')", SQLITE_OK,
         "SELECT quote(DATA_RETENTION_PERIOD) || quote(DATA_RETENTION_PERIOD_CACHED_TIMESTAMP) || "
         "quote(DATA_RETENTION_PERIOD_DISPLAY_UNIT) || quote(DATA_RETENTION_PERIOD_DISPLAY_DAYS) || "
         "quote(DATA_RETENTION_PERIOD_DISPLAY_MONTHS) || quote(DATA_RETENTION_PERIOD_DISPLAY_YEARS) FROM "
         "DataRetentionPolicy",
         "-101-1-1-1"},
        {"PublicConversation with only its key", "PublicConversation", {},
         "INSERT INTO PublicConversation(CONVERSATION_ID) VALUES(" + guid + ")", SQLITE_OK,
         "SELECT quote(RECOMMENDATION_SCORE) || ',' || quote(IS_JOINED) FROM PublicConversation", "0.0,0"},
        {"SpaceGroups without a type", "SpaceGroups", {}, "INSERT INTO SpaceGroups(GROUP_ID) VALUES(" + guid + ")",
         SQLITE_OK, "SELECT GROUP_TYPE FROM SpaceGroups", "UserDefined"},

        // Unique keys: a plain insert is refused, the store's replacing insert replaces the row
        // with a new one.
        {"KeyValue key, plain", "KeyValue", {"INSERT INTO KeyValue(KEY, VALUE) VALUES('k', 'old')"},
         "INSERT INTO KeyValue(KEY, VALUE) VALUES('k', 'new')", SQLITE_CONSTRAINT,
         "SELECT _id || ':' || VALUE FROM KeyValue", "1:old"},
        {"KeyValue key, replacing", "KeyValue", {"INSERT INTO KeyValue(KEY, VALUE) VALUES('k', 'old')"},
         "INSERT OR REPLACE INTO KeyValue(KEY, VALUE) VALUES('k', 'new')", SQLITE_OK,
         "SELECT _id || ':' || VALUE FROM KeyValue", "2:new"},
        {"KeyValueOrg key, plain", "KeyValueOrg", {"INSERT INTO KeyValueOrg(KEY, VALUE) VALUES('k', 'old')"},
         "INSERT INTO KeyValueOrg(KEY, VALUE) VALUES('k', 'new')", SQLITE_CONSTRAINT,
         "SELECT _id || ':' || VALUE FROM KeyValueOrg", "1:old"},
        {"KeyValueOrg key, replacing", "KeyValueOrg", {"INSERT INTO KeyValueOrg(KEY, VALUE) VALUES('k', 'old')"},
         "INSERT OR REPLACE INTO KeyValueOrg(KEY, VALUE) VALUES('k', 'new')", SQLITE_OK,
         "SELECT _id || ':' || VALUE FROM KeyValueOrg", "2:new"},
        {"CredentialsMetaData key, replacing", "CredentialsMetaData",
         {"INSERT INTO CredentialsMetaData(KEY, VALUE) VALUES('k', 'old')"},
         "INSERT OR REPLACE INTO CredentialsMetaData(KEY, VALUE) VALUES('k', 'new')", SQLITE_OK,
         "SELECT _id || ':' || VALUE FROM CredentialsMetaData", "2:new"},
        {"Credentials type, plain", "Credentials", {"INSERT INTO Credentials(TYPE, VALUE) VALUES('t', 'old')"},
         "INSERT INTO Credentials(TYPE, VALUE) VALUES('t', 'new')", SQLITE_CONSTRAINT,
         "SELECT _id || ':' || VALUE FROM Credentials", "1:old"},
        {"Credentials type, replacing", "Credentials", {"INSERT INTO Credentials(TYPE, VALUE) VALUES('t', 'old')"},
         "INSERT OR REPLACE INTO Credentials(TYPE, VALUE) VALUES('t', 'new')", SQLITE_OK,
         "SELECT _id || ':' || VALUE FROM Credentials", "2:new"},
        {"EncryptionKey's two unique columns", "EncryptionKey",
         {"INSERT INTO EncryptionKey(ENCRYPTION_KEY, ENCRYPTION_KEY_URI) VALUES('key-1', 'uri-1')",
          "INSERT INTO EncryptionKey(ENCRYPTION_KEY, ENCRYPTION_KEY_URI) VALUES('key-2', 'uri-2')"},
         "INSERT OR REPLACE INTO EncryptionKey(ENCRYPTION_KEY, ENCRYPTION_KEY_URI) VALUES('key-1', 'uri-2')",
         SQLITE_OK, "SELECT _id || ':' || ENCRYPTION_KEY || ':' || ENCRYPTION_KEY_URI FROM EncryptionKey",
         "3:key-1:uri-2"},
        {"EncryptionKey URI alone is unique", "EncryptionKey",
         {"INSERT INTO EncryptionKey(ENCRYPTION_KEY, ENCRYPTION_KEY_URI) VALUES('key-1', 'uri-1')"},
         "INSERT INTO EncryptionKey(ENCRYPTION_KEY, ENCRYPTION_KEY_URI) VALUES('key-2', 'uri-1')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM EncryptionKey", "1"},
        {"Cookies are not unique", "Cookies",
         {"INSERT INTO Cookies(SOURCE, HOST_KEY, NAME, VALUE, PATH) VALUES('s', 'h', 'n', 'v', '/')"},
         "INSERT INTO Cookies(SOURCE, HOST_KEY, NAME, VALUE, PATH) VALUES('s', 'h', 'n', 'v', '/')", SQLITE_OK,
         "SELECT count(*) FROM Cookies", "2"},
        {"ContactPhone: one number per contact, plain", "ContactPhone",
         {"INSERT INTO ContactPhone(CONTACT_ID, TYPE, VALUE) VALUES('c', 'work', '1')"},
         "INSERT INTO ContactPhone(CONTACT_ID, TYPE, VALUE) VALUES('c', 'mobile', '2')", SQLITE_CONSTRAINT,
         "SELECT TYPE FROM ContactPhone", "work"},
        {"ContactPhone: one number per contact, replacing", "ContactPhone",
         {"INSERT INTO ContactPhone(CONTACT_ID, TYPE, VALUE) VALUES('c', 'work', '1')"},
         "INSERT OR REPLACE INTO ContactPhone(CONTACT_ID, TYPE, VALUE) VALUES('c', 'mobile', '2')", SQLITE_OK,
         "SELECT TYPE FROM ContactPhone", "mobile"},
        {"Actor: one row per ACTOR_UUID", "Actor", {"INSERT INTO Actor(ACTOR_UUID) VALUES('a')"},
         "INSERT INTO Actor(ACTOR_UUID) VALUES('a')", SQLITE_CONSTRAINT, "SELECT count(*) FROM Actor", "1"},
        {"Actor: any number without ACTOR_UUID", "Actor", {"INSERT INTO Actor(EMAIL) VALUES('x')"},
         "INSERT INTO Actor(EMAIL) VALUES('x')", SQLITE_OK, "SELECT count(*) FROM Actor", "2"},
        {"Avatar: two rows of a person without a size collide", "Avatar",
         {"INSERT INTO Avatar(ACTOR_UUID, AVATAR_URL) VALUES('a', 'u1')"},
         "INSERT INTO Avatar(ACTOR_UUID, AVATAR_URL) VALUES('a', 'u2')", SQLITE_CONSTRAINT,
         "SELECT AVATAR_URL FROM Avatar", "u1"},
        {"Team: general conversations are unique", "Team",
         {"INSERT INTO Team(TEAM_ID, TEAM_GENERAL_CONVERSATION_ID) VALUES('t1', 'c')"},
         "INSERT INTO Team(TEAM_ID, TEAM_GENERAL_CONVERSATION_ID) VALUES('t2', 'c')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM Team", "1"},

        // Composite keys: a second row of the same combination is refused; NULLs are distinct.
        {"HighWaterMarks per key and region", "HighWaterMarks",
         {"INSERT INTO HighWaterMarks(HighWaterMarkKey, HighWaterMarkValue, Region) VALUES('k', 'v', 'r')"},
         "INSERT INTO HighWaterMarks(HighWaterMarkKey, HighWaterMarkValue, Region) VALUES('k', 'w', 'r')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM HighWaterMarks", "1"},
        {"HighWaterMarks with a NULL region", "HighWaterMarks",
         {"INSERT INTO HighWaterMarks(HighWaterMarkKey, HighWaterMarkValue) VALUES('k', 'v')"},
         "INSERT INTO HighWaterMarks(HighWaterMarkKey, HighWaterMarkValue) VALUES('k', 'w')", SQLITE_OK,
         "SELECT count(*) FROM HighWaterMarks", "2"},
        {"TelemetryTable with a NULL record id", "TelemetryTable",
         {"INSERT INTO TelemetryTable(TELEMETRY_RECORD_TYPE) VALUES('t')"},
         "INSERT INTO TelemetryTable(TELEMETRY_RECORD_TYPE) VALUES('t')", SQLITE_OK,
         "SELECT count(*) FROM TelemetryTable", "2"},
        {"TelemetryTable per type and id", "TelemetryTable",
         {"INSERT INTO TelemetryTable(TELEMETRY_RECORD_TYPE, TELEMETRY_RECORD_ID) VALUES('t', 'i')"},
         "INSERT INTO TelemetryTable(TELEMETRY_RECORD_TYPE, TELEMETRY_RECORD_ID) VALUES('t', 'i')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM TelemetryTable", "1"},
        {"SyncBackFill with a NULL region", "SyncBackFill",
         {"INSERT INTO SyncBackFill(CONVERSATION_ID, REGION) VALUES('c', NULL)"},
         "INSERT INTO SyncBackFill(CONVERSATION_ID, REGION) VALUES('c', NULL)", SQLITE_OK,
         "SELECT count(*) FROM SyncBackFill", "2"},
        {"SyncBackFill with its default region", "SyncBackFill", {"INSERT INTO SyncBackFill(CONVERSATION_ID) VALUES('c')"},
         "INSERT INTO SyncBackFill(CONVERSATION_ID) VALUES('c')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM SyncBackFill", "1"},
        {"GroupContactRelationship per pair", "GroupContactRelationship",
         {"INSERT INTO GroupContactRelationship(CONTACT_ID, GROUP_ID) VALUES('c', 'g')"},
         "INSERT INTO GroupContactRelationship(CONTACT_ID, GROUP_ID) VALUES('c', 'g')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM GroupContactRelationship", "1"},
        {"GroupContactRelationship needs its group", "GroupContactRelationship", {},
         "INSERT INTO GroupContactRelationship(CONTACT_ID) VALUES('c')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM GroupContactRelationship", "0"},
        {"CardData per message and index", "CardData",
         {"INSERT INTO CardData(CARD_UUID, MESSAGE_ID, CARD_INDEXD) VALUES('c1', 'm', 1)"},
         "INSERT INTO CardData(CARD_UUID, MESSAGE_ID, CARD_INDEXD) VALUES('c2', 'm', 1)", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM CardData", "1"},
        {"CardData with a NULL index", "CardData", {"INSERT INTO CardData(CARD_UUID, MESSAGE_ID) VALUES('c1', 'm')"},
         "INSERT INTO CardData(CARD_UUID, MESSAGE_ID) VALUES('c2', 'm')", SQLITE_OK, "SELECT count(*) FROM CardData",
         "2"},
        {"Participant per conversation and actor", "Participant",
         {"INSERT INTO Participant(CONVERSATION_ID, ACTOR_UUID) VALUES('c', 'a')"},
         "INSERT INTO Participant(CONVERSATION_ID, ACTOR_UUID) VALUES('c', 'a')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM Participant", "1"},
        {"SubscribedReplyChains per conversation and root", "SubscribedReplyChains",
         {"INSERT INTO SubscribedReplyChains(CONVERSATION_ID, ROOT_ID, LAST_REPLY_ID) VALUES('c', 'r', 'l1')"},
         "INSERT INTO SubscribedReplyChains(CONVERSATION_ID, ROOT_ID, LAST_REPLY_ID) VALUES('c', 'r', 'l2')",
         SQLITE_CONSTRAINT, "SELECT LAST_REPLY_ID FROM SubscribedReplyChains", "l1"},
        {"MessageOrigin needs every identifier", "MessageOrigin", {},
         "INSERT INTO MessageOrigin(CURRENT_MESSAGE_ID, ORIGINAL_MESSAGE_ID, ORIGINAL_CONVERSATION_ID) VALUES('m', "
         "'o', 'c')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM MessageOrigin", "0"},
        {"BackingGroup URL is unique", "BackingGroup", {"INSERT INTO BackingGroup(CONVERSATION_ID, URL) VALUES('c1', 'u')"},
         "INSERT INTO BackingGroup(CONVERSATION_ID, URL) VALUES('c2', 'u')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM BackingGroup", "1"},
        {"A conversation is in one team", "TeamConversations",
         {"INSERT INTO TeamConversations(TEAM_ID, CONVERSATION_ID) VALUES('t1', 'c')"},
         "INSERT INTO TeamConversations(TEAM_ID, CONVERSATION_ID) VALUES('t2', 'c')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM TeamConversations", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(run("DELETE FROM " + c.table + "; DELETE FROM sqlite_sequence WHERE name = '" + c.table + "';"),
                  SQLITE_OK);
        for (const auto& row : c.rows) {
            ASSERT_EQ(run(row), SQLITE_OK) << row;
        }
        EXPECT_EQ(run(c.statement), c.result);
        EXPECT_EQ(firstColumn(c.query), c.expected);
    }
}

TEST_F(TableDefinitionsStoreTest, GuidColumnsReadBackAsGuidsByTheirPosition)
{
    const std::string actor = "6d0f6b54-59d7-4fb4-b5f7-7f3e7c0b1a11";
    ASSERT_TRUE(db->insertIntoDatabaseSync("Actor", {"ACTOR_UUID", "ORG_ID", "EMAIL", "DISPLAY_NAME"},
                                           {{actor, "not-a-guid", "ada@example.org", "Ada"}}, false, false));

    const auto all = db->fetchFromDatabaseSync("Actor", DBConditions{}, 0, "", false);
    ASSERT_EQ(all.rowCount(), 1u);
    const auto cell = [&](const std::string& column) { return all.valueAt(all.columnIndex(column)); };
    ASSERT_EQ(cell("ACTOR_UUID").index(), DBType::GuidIndex);
    EXPECT_EQ(cell("ACTOR_UUID").asGuid(), dovra::guid(actor));
    ASSERT_EQ(cell("ORG_ID").index(), DBType::GuidIndex);
    EXPECT_TRUE(cell("ORG_ID").asGuid().isNull()) << "a malformed GUID text reads as the null GUID";
    ASSERT_EQ(cell("EMAIL").index(), DBType::StringIndex);
    EXPECT_EQ(cell("EMAIL").asString(), "ada@example.org");
    EXPECT_EQ(cell("IS_CI").index(), DBType::IntegerIndex);

    // The flag goes by the position of the result column in the definition, not by its name.
    const auto named = db->fetchFromDatabaseSync("Actor", std::vector<std::string>{"DISPLAY_NAME", "ACTOR_UUID"},
                                                 DBConditions{}, 0, "", false);
    ASSERT_EQ(named.rowCount(), 1u);
    EXPECT_EQ(named.valueAt(0).index(), DBType::StringIndex);
    EXPECT_EQ(named.valueAt(1).asGuid(), dovra::guid(actor));

    // A message inserted without a root holds the empty text there, which reads as the null GUID.
    ASSERT_TRUE(db->insertIntoDatabaseSync("Message", {"MESSAGE_ID", "MESSAGE_DATA"}, {{actor, "hello"}}, false, false));
    const auto message = db->fetchFromDatabaseSync("Message", DBConditions{}, 0, "", false);
    ASSERT_EQ(message.rowCount(), 1u);
    const auto root = message.valueAt(message.columnIndex("ROOT_ID"));
    ASSERT_EQ(root.index(), DBType::GuidIndex);
    EXPECT_TRUE(root.asGuid().isNull());
    EXPECT_EQ(message.valueAt(message.columnIndex("MESSAGE_DATA")).asString(), "hello");
}

} // namespace

// The table definitions as SQLite takes them: every definition created in a keyed store, its
// columns as SQLite reports them, the rows its defaults and keys allow, and the values read back.

#include "Services/DataWarehouse/Schema/TableDefinitions.h"
#include "Services/DataWarehouse/SQLite/SQLiteConnection.h"
#include "Services/DataWarehouse/tests/WrapperTestSupport.h"

#include "Utilities/Guid.h"
#include "Utilities/StringUtils.h"

#include <map>

using namespace DatabaseWrapper;

namespace {

bool isSearchTable(const Schemas& definition)
{
    // An FTS5 option is kept in the definition as an entry among the columns, with the whole
    // option text as its name, so looking it up like a column tells the two sorts of table apart.
    // The text must match exactly. A search definition with other prefix lengths would land among
    // the plain ones, be created as an ordinary table and upset both counts checked below.
    return definition.columnIndex("prefix='3,4,5'") >= 0;
}

// What SQLite should report for a column entry, taken from its type text.
struct ExpectedColumn {
    // Compared with the name SQLite reports at the same position, so a reordered column fails here
    // even if all its other properties agree.
    std::string name;
    std::string type;     // the declared type: the first word of the type text
    bool notNull;
    std::string defaultValue; // the text after DEFAULT, "" without one
    // Set for a column whose own type text says PRIMARY KEY. It is compared with a pk value of 1,
    // SQLite's number for the first or sole column of a primary key.
    bool primaryKey;
};

// Takes the type text apart by plain searching. "INTEGER NOT NULL DEFAULT 0" gives type INTEGER,
// notNull true, default "0" and primaryKey false. PRIMARY KEY alone does not set notNull, which
// agrees with SQLite: it reports an INTEGER PRIMARY KEY column without the NOT NULL flag unless
// the declaration spells it out.
ExpectedColumn expectedColumn(const ColumnSchema& entry)
{
    // Some definitions frame or lead their type with blanks. Untrimmed, the first blank would be
    // at position 0 and the declared type would come out empty, and a trailing blank would end up
    // in the default.
    const std::string type = StringUtils::trim(entry.type);
    // A type of one word has no blank. The search then gives npos, and substr(0, npos) returns the
    // whole text, so "TEXT" stays "TEXT".
    const auto firstBlank = type.find(' ');
    // The trailing blank is part of the search text, so adding its 8 characters lands on the first
    // character of the value. In "INTEGER NOT NULL DEFAULT 0" the match is at 17 and the value
    // starts at 25. Everything to the end is taken, so DEFAULT has to be the last clause: "INTEGER
    // DEFAULT 0 NOT NULL" would give "0 NOT NULL" and fail the comparison with SQLite.
    const auto defaultAt = type.find("DEFAULT ");
    return {entry.name, type.substr(0, firstBlank),
            type.find("NOT NULL") != std::string::npos,
            defaultAt == std::string::npos ? std::string() : type.substr(defaultAt + 8),
            type.find("PRIMARY KEY") != std::string::npos};
}

// Gives each test its own wrapper with every definition already created. SetUp sorts the
// definitions into two lists and creates them; the tests then use run for statements whose result
// code matters, firstColumn for reading back through plain SQL, and the wrapper's own insert and
// fetch calls where the conversion of values is the subject.
class TableDefinitionsStoreTest : public wrapper_test::WrapperTest {
protected:
    void SetUp() override
    {
        WrapperTest::SetUp();
        db = makeWrapper();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs its
        // statements on a store that did not open.
        ASSERT_TRUE(db->isOpen());
        // Each map entry holds a function that builds the definition. It is called once to
        // classify the table and once more for the object that is kept. The map's own name is not
        // used here; the tables are created under the name inside the definition.
        for (const auto& [name, operation] : MessagingSchema::tableDefinitions()) {
            (isSearchTable(operation()) ? search : plain).push_back(operation());
        }
        // The two lists stay apart because they need different statements: ordinary tables are
        // made with CREATE TABLE, search tables with CREATE VIRTUAL TABLE and the fts5 module. No
        // result is looked at here. Whether creation succeeded is judged in the first test, from
        // the error reports and the log.
        db->createTables(plain, search);
        db->setTableSchemas(plain);
    }

    // The first column of every row as text, joined by "|".
    std::string firstColumn(const std::string& query)
    {
        const auto results = db->fetchFtsResults(query, "", -1);
        // EXPECT and not ASSERT, because the fatal macros return without a value and cannot be
        // used in a function that returns a string.
        EXPECT_TRUE(results.ok()) << query;
        std::vector<std::string> values;
        for (size_t row = 0; row < results.rowCount(); ++row) {
            // The cells lie in one flat list, row after row, so the first cell of a row is the row
            // number times the column count. With two columns, row 1 starts at index 2. Further
            // columns are ignored, which is why the queries fold several columns into one
            // expression.
            const DBType& value = results.valueAt(static_cast<int64_t>(row * results.columnNames.size()));
            // Only integers need converting; everything else is taken as text. A count(*) of 2
            // becomes "2", while quote(RECOMMENDATION_SCORE) is already the text "0.0" when it
            // gets here.
            values.push_back(value.index() == DBType::IntegerIndex ? std::to_string(value.asInt64())
                                                                   : value.asString());
        }
        // No rows and a single row with an empty text both give "". Cases that expect an empty
        // table therefore ask for count(*) and compare with "0".
        return StringUtils::join(values, "|");
    }

    // The SQLite result code of a statement: 0 when it ran.
    int run(const std::string& statement)
    {
        // Turns the wrapper's exception into a return value, so a refused statement can be an
        // expected result like any other. Only SQLiteException is translated. Any other exception
        // leaves the function and fails the test.
        try {
            db->execute(statement, true);
            return SQLITE_OK;
        } catch (const database::SQLiteException& e) {
            // SQLite may report an extended code, with the primary code in its low byte. A UNIQUE
            // violation is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT; a NOT NULL violation is
            // 1299, which also gives 19. The cases can therefore name one code for both, but the
            // code alone does not tell which constraint refused the row.
            return e.code() & 0xff;
        }
    }

    // Definitions without the FTS5 prefix option. They are kept after creation because the first
    // test compares each of them with what SQLite stored.
    std::vector<Schemas> plain;
    std::vector<Schemas> search;
    std::shared_ptr<DBWrapper> db;
};

TEST_F(TableDefinitionsStoreTest, EveryDefinitionIsAcceptedAndSqliteReportsItsColumnsAsDefined)
{
    // The counts are fixed on purpose: adding or dropping a definition has to be matched here, and
    // so does a table that changes from one sort to the other. Without them an incomplete map
    // would pass, since the loops below visit only what the map supplied.
    ASSERT_EQ(plain.size(), 108u);
    ASSERT_EQ(search.size(), 6u);
    // These two checks look back at the creation done in SetUp, so nothing that logs or reports an
    // SQL error may run before them in this test.
    EXPECT_TRUE(calls->reportsCopy().empty()) << "every creating statement succeeded";
    EXPECT_EQ(log.count("SQL error happened", "Warn"), 0u);

    for (auto& definition : plain) {
        SCOPED_TRACE(definition.name);
        // SQLite keeps the definition text as it was written, blanks included. The comparison is
        // thus exact to the character and covers table constraints too, which the column listing
        // below does not show.
        EXPECT_EQ(storedSql(*db, definition.name), "CREATE TABLE " + definition.name + definition.getDefinition());
        // ifnull turns a missing default into "", matching ExpectedColumn. A declared DEFAULT ''
        // stays distinguishable, because SQLite reports the default as its source text, two quote
        // characters. The name notnull is itself an SQLite keyword and has to be quoted, and
        // ordering by cid puts the rows in declaration order.
        const auto info = db->fetchFtsResults(
            "SELECT name, type, \"notnull\", ifnull(dflt_value, ''), pk FROM pragma_table_info('" + definition.name +
                "') ORDER BY cid",
            "", -1);
        // Fatal, because the loop below computes indexes from the definition's column count and
        // would read past the end if SQLite reported fewer columns.
        ASSERT_EQ(info.rowCount(), definition.columnCount());
        for (size_t i = 0; i < definition.columnCount(); ++i) {
            // Entry i is paired with the row of cid i. The entries that are real columns must
            // therefore come first in the definition, in the order in which they are created.
            const ExpectedColumn expected = expectedColumn(definition.columns[i]);
            // The query selects five values for each column. The third column, i = 2, starts at
            // 10: name at 10, type at 11, the NOT NULL flag at 12, default at 13 and pk at 14. A
            // change to the SELECT list has to change this factor and the offsets with it.
            const size_t at = i * 5;
            EXPECT_EQ(info.values[at].asString(), expected.name);
            EXPECT_EQ(info.values[at + 1].asString(), expected.type) << expected.name;
            EXPECT_EQ(info.values[at + 2].asInt64() == 1, expected.notNull) << expected.name;
            EXPECT_EQ(info.values[at + 3].asString(), expected.defaultValue) << expected.name;
            // pk is a position within the primary key and not a plain flag. Testing for 1 is
            // enough while a key consists of one column; the second column of a composite primary
            // key would report 2.
            EXPECT_EQ(info.values[at + 4].asInt64() == 1, expected.primaryKey) << expected.name;
        }
    }
    // For the search tables only the stored statement is compared. Their definition mixes column
    // names with module options such as prefix, so the entry-by-entry comparison used above would
    // not fit.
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
    // One case is a small script: rows prepares the table, statement is the step under test, and
    // query shows what the table holds afterwards. A refused insert is checked twice that way, by
    // its code and by the rows that remain.
    struct RowCase {
        std::string what;
        // The table that is emptied before the case. The statements name their table themselves,
        // so a case that wrote to a different one would leave rows behind for later cases.
        std::string table;
        // Empty for cases about defaults and missing required columns, where the statement must
        // meet an empty table. Cases about keys put the row to collide with here.
        std::vector<std::string> rows;
        std::string statement;
        int result; // SQLite's primary result code of the statement
        std::string query;
        // Values joined without a separator have to be read against the column list:
        // "-1-100NULLNULL" for Conversation is -1, -1, 0, 0, NULL, NULL. Several rows are
        // separated by "|". Most queries have no ORDER BY, so the text follows SQLite's scan
        // order: "v|e" for ContentAction is the order of insertion, not of the alphabet.
        std::string expected;
    };
    // The single quotes are part of the string, so it can be placed directly into a VALUES list.
    const std::string guid = "'6d0f6b54-59d7-4fb4-b5f7-7f3e7c0b1a11'";
    // The quoted values of some columns of every row, separated by commas.
    const auto quoted = [](const std::string& table, const std::vector<std::string>& columns) {
        // Builds a query whose one result column shows all the wanted values, in the order given.
        // For ECMFolder with IS_DEFAULT_FOLDER and PUBLISHEDTIME it is SELECT
        // quote(IS_DEFAULT_FOLDER) || ',' || quote(PUBLISHEDTIME) FROM ECMFolder, and a row with
        // the defaults reads "0,0".
        std::vector<std::string> parts;
        for (const auto& column : columns) {
            // quote() is needed for more than looks. Joining anything with NULL by || gives NULL,
            // so a single NULL column would wipe out the whole line. quote() turns it into the
            // word NULL, and it shows an empty text as two quote characters, so the two stay
            // distinguishable.
            parts.push_back("quote(" + column + ")");
        }
        return "SELECT " + StringUtils::join(parts, " || ',' || ") + " FROM " + table;
    };
    // Not const, because the loop over uniqueKeys appends its cases. Several cases use _id to show
    // what happened: a refused insert leaves "1:old", while INSERT OR REPLACE deletes the old row
    // and adds one with the next number, "2:new". For EncryptionKey the pair key-1, uri-2 collides
    // with both earlier rows, so both go and row 3 alone remains. SyncBackFill shows the part
    // defaults play: two omitted regions both become the empty text and collide, two explicit
    // NULLs do not.
    std::vector<RowCase> cases = {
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

        // Calls and voicemail.
        {"CallHistory with only SESSION_ID", "CallHistory", {}, "INSERT INTO CallHistory(SESSION_ID) VALUES('s')",
         SQLITE_OK,
         quoted("CallHistory", {"CONVERSATION_ID", "DURATION", "JOINED_DURATION", "DIRECTION", "DISPOSITION",
                                "START_TIME", "END_TIME", "PARTICIPANT_COUNT", "MISSES_CALL_READ", "CALL_MODE",
                                "OTHER_CALLBACK_INFO_TYPE", "LINE_ID", "PRIVACY_ENABLED", "REMOVED_FLAG",
                                "CALLER_ID_DISPOSITION"}),
         "NULL,0,0,0,0,0,0,0,1,0,0,0,0,0,0"},
        {"CallHistory: one row per session", "CallHistory", {"INSERT INTO CallHistory(SESSION_ID) VALUES('s')"},
         "INSERT INTO CallHistory(SESSION_ID) VALUES('s')", SQLITE_CONSTRAINT, "SELECT count(*) FROM CallHistory",
         "1"},
        {"AuxiliaryDevice with only its key", "AuxiliaryDevice", {},
         "INSERT INTO AuxiliaryDevice(AUX_DEVICE_ID) VALUES(" + guid + ")", SQLITE_OK,
         quoted("AuxiliaryDevice", {"ALWAY_ULTRASOUND_PAIR", "SELECTABLE", "PIN_CHALLENGE_CAPABLE",
                                    "AUX_IN_USED_LIST", "AUX_LAST_SELECTED_TIMESTAMP", "LAST_SELECTED"}),
         "0,0,0,0,0,NULL"},
        {"VoicemailMessage with only its key", "VoicemailMessage", {},
         "INSERT INTO VoicemailMessage(MESSAGE_ID) VALUES('m')", SQLITE_OK,
         quoted("VoicemailMessage", {"VOICEMAIL_TYPE", "MESSAGE_TYPE", "FOLDER_TYPE", "READ_STATUS", "SECURE_STATUS",
                                     "URGENT_STATUS", "EXCLUSIVE_STATUS", "ARRIVE_DATE", "DURATION", "LINE_ID"}),
         "0,1,1,0,0,0,0,0,0,0"},
        {"VoicemailMessage: one row per message", "VoicemailMessage",
         {"INSERT INTO VoicemailMessage(MESSAGE_ID) VALUES('m')"},
         "INSERT INTO VoicemailMessage(MESSAGE_ID) VALUES('m')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM VoicemailMessage", "1"},
        {"VoicemailAttachment: several per message", "VoicemailAttachment",
         {"INSERT INTO VoicemailAttachment(MESSAGE_ID) VALUES('m')"},
         "INSERT INTO VoicemailAttachment(MESSAGE_ID) VALUES('m')", SQLITE_OK,
         "SELECT count(*) FROM VoicemailAttachment", "2"},
        {"VoicemailContact: several per message, recipient type 1", "VoicemailContact",
         {"INSERT INTO VoicemailContact(MESSAGE_ID) VALUES('m')"},
         "INSERT INTO VoicemailContact(MESSAGE_ID) VALUES('m')", SQLITE_OK,
         "SELECT RECIPIENT_TYPE FROM VoicemailContact", "1|1"},
        {"VoicemailTranscription: one per message", "VoicemailTranscription",
         {"INSERT INTO VoicemailTranscription(MESSAGE_ID, LANGUAGE) VALUES('m', 'en')"},
         "INSERT INTO VoicemailTranscription(MESSAGE_ID, LANGUAGE) VALUES('m', 'de')", SQLITE_CONSTRAINT,
         "SELECT LANGUAGE FROM VoicemailTranscription", "en"},
        {"VoicemailMapIDContact refuses a repeated address", "VoicemailMapIDContact",
         {"INSERT INTO VoicemailMapIDContact(CONTACTEMAIL, CONTACTUUID) VALUES('a@example.org', 'u1')"},
         "INSERT INTO VoicemailMapIDContact(CONTACTEMAIL, CONTACTUUID) VALUES('a@example.org', 'u2')",
         SQLITE_CONSTRAINT, "SELECT CONTACTUUID FROM VoicemailMapIDContact", "u1"},
        {"VoicemailMapIDContact refuses a repeated identifier", "VoicemailMapIDContact",
         {"INSERT INTO VoicemailMapIDContact(CONTACTEMAIL, CONTACTUUID) VALUES('a@example.org', 'u1')"},
         "INSERT INTO VoicemailMapIDContact(CONTACTEMAIL, CONTACTUUID) VALUES('b@example.org', 'u1')",
         SQLITE_CONSTRAINT, "SELECT CONTACTEMAIL FROM VoicemailMapIDContact", "a@example.org"},
        {"VoicemailMapIDContact needs its identifier", "VoicemailMapIDContact", {},
         "INSERT INTO VoicemailMapIDContact(CONTACTEMAIL) VALUES('a@example.org')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM VoicemailMapIDContact", "0"},
        {"VoicemailMapIDContact needs its address", "VoicemailMapIDContact", {},
         "INSERT INTO VoicemailMapIDContact(CONTACTUUID) VALUES('u1')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM VoicemailMapIDContact", "0"},

        // Message annotations.
        {"Mention: one row per conversation and message", "Mention",
         {"INSERT INTO Mention(CONVERSATION_ID, MESSAGE_ID) VALUES('c', 'm1')",
          "INSERT INTO Mention(CONVERSATION_ID, MESSAGE_ID) VALUES('c', 'm2')"},
         "INSERT INTO Mention(CONVERSATION_ID, MESSAGE_ID, MentionType) VALUES('c', 'm1', 1)", SQLITE_CONSTRAINT,
         "SELECT MESSAGE_ID || ':' || MentionType FROM Mention", "m1:0|m2:0"},
        {"MentionInfo: any number per message", "MentionInfo",
         {"INSERT INTO MentionInfo(CONVERSATION_ID, MESSAGE_ID, MentionInfoContactId) VALUES('c', 'm', 'p')"},
         "INSERT INTO MentionInfo(CONVERSATION_ID, MESSAGE_ID, MentionInfoContactId) VALUES('c', 'm', 'p')",
         SQLITE_OK, quoted("MentionInfo", {"MentionInfoType", "MentionInfoStart", "MentionInfoLength"}),
         "0,NULL,NULL|0,NULL,NULL"},
        {"Reactions2 modifier is yellow by default", "Reactions2", {},
         "INSERT INTO Reactions2(CONVERSATION_ID, MESSAGE_ID, ACTOR_UUID, REACTION2_TYPE, REACTION2_ID) VALUES('c', "
         "'m', 'a', 'like', 'r')",
         SQLITE_OK, quoted("Reactions2", {"REACTION2_MODIFIER_TYPE", "REACTION2_LAST_MODIFIED"}), "'yellow',0"},
        {"Reactions2: one row per reaction", "Reactions2",
         {"INSERT INTO Reactions2(CONVERSATION_ID, MESSAGE_ID, ACTOR_UUID, REACTION2_TYPE, REACTION2_ID) VALUES('c', "
          "'m', 'a', 'like', 'r')"},
         "INSERT INTO Reactions2(CONVERSATION_ID, MESSAGE_ID, ACTOR_UUID, REACTION2_TYPE, REACTION2_ID) VALUES('c', "
         "'m2', 'a', 'like', 'r')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM Reactions2", "1"},
        {"Reaction2SummaryModifiers modifier is yellow by default", "Reaction2SummaryModifiers",
         {"INSERT INTO Reaction2SummaryModifiers(CONVERSATION_ID, MESSAGE_ID, REACTION2_TYPE) VALUES('c', 'm', 'like')"},
         "INSERT INTO Reaction2SummaryModifiers(CONVERSATION_ID, MESSAGE_ID, REACTION2_TYPE) VALUES('c', 'm', 'like')",
         SQLITE_OK, "SELECT REACTION2_MODIFIER_TYPE FROM Reaction2SummaryModifiers", "yellow|yellow"},
        {"Pins: one row per pin", "Pins",
         {"INSERT INTO Pins(PinId, CONVERSATION_ID, MessageId, PinnedByPerson) VALUES('p', 'c', 'm', 'a')"},
         "INSERT INTO Pins(PinId, CONVERSATION_ID, MessageId, PinnedByPerson) VALUES('p', 'c', 'm2', 'a')",
         SQLITE_CONSTRAINT, "SELECT MessageId || ':' || IsBanner FROM Pins", "m:0"},

        // Meetings and calendars.
        {"Meeting needs its series", "Meeting", {}, "INSERT INTO Meeting(MEETING_ID) VALUES(" + guid + ")",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM Meeting", "0"},
        {"Meeting with only its required columns", "Meeting", {},
         "INSERT INTO Meeting(MEETING_ID, SERIES_ID) VALUES(" + guid + ", 's')", SQLITE_OK,
         quoted("Meeting", {"SOURCE_TYPE", "DETAIL_LEVEL", "MEETING_TYPE", "CALENDAR_ID", "OCCURRENCE_ID", "EVENT_ID",
                            "START_TIME", "ISALLDAY", "ISEXCEPTION", "ALLOW_FORWARD", "SUBJECT"}),
         "'UNKNOWN','NONE','NONE','','','',0,0,0,0,NULL"},
        {"EncryptedMeeting with only its key", "EncryptedMeeting", {},
         "INSERT INTO EncryptedMeeting(MEETING_ID) VALUES(" + guid + ")", SQLITE_OK,
         quoted("EncryptedMeeting", {"SOURCE_TYPE", "START_TIME", "DURATION", "CALENDAR_ID"}), "'UNKNOWN',0,0,''"},
        {"CalendarParticipant: one row per meeting and participant", "CalendarParticipant",
         {"INSERT INTO CalendarParticipant(MEETING_ID, ACTOR_UUID) VALUES('m1', 'a1')",
          "INSERT INTO CalendarParticipant(MEETING_ID, ACTOR_UUID) VALUES('m1', 'a2')",
          "INSERT INTO CalendarParticipant(MEETING_ID, ACTOR_UUID) VALUES('m2', 'a1')"},
         "INSERT INTO CalendarParticipant(MEETING_ID, ACTOR_UUID, RESPONSE_TYPE) VALUES('m1', 'a1', 'ACCEPT')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM CalendarParticipant", "3"},
        {"CalendarParticipant needs its participant", "CalendarParticipant", {},
         "INSERT INTO CalendarParticipant(MEETING_ID) VALUES('m1')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM CalendarParticipant", "0"},
        {"ScheduledEvent needs its first activity", "ScheduledEvent", {},
         "INSERT INTO ScheduledEvent(EVENT_ID) VALUES('e')", SQLITE_CONSTRAINT, "SELECT count(*) FROM ScheduledEvent",
         "0"},
        {"Calendars needs a display name", "Calendars", {}, "INSERT INTO Calendars(CALENDAR_ID) VALUES('c')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM Calendars", "0"},
        {"SiteSchedulingPreference takes a NULL UpdateTime", "SiteSchedulingPreference", {},
         "INSERT INTO SiteSchedulingPreference(SiteName, UpdateTime) VALUES('site', NULL)", SQLITE_OK,
         "SELECT quote(UpdateTime) FROM SiteSchedulingPreference", "NULL"},

        // Meeting containers.
        {"MeetingContainerAttendee: rows with a NULL in the pair are not limited", "MeetingContainerAttendee",
         {"INSERT INTO MeetingContainerAttendee(MEETING_CONTAINER_ID) VALUES('mc')",
          "INSERT INTO MeetingContainerAttendee(ATTENDEE_ENTRY_ID) VALUES('e')"},
         "INSERT INTO MeetingContainerAttendee(MEETING_CONTAINER_ID) VALUES('mc')", SQLITE_OK,
         "SELECT count(*) FROM MeetingContainerAttendee", "3"},
        {"MeetingContainerAttendee: one row per entry and container", "MeetingContainerAttendee",
         {"INSERT INTO MeetingContainerAttendee(ATTENDEE_ENTRY_ID, MEETING_CONTAINER_ID) VALUES('e', 'mc')"},
         "INSERT INTO MeetingContainerAttendee(ATTENDEE_ENTRY_ID, MEETING_CONTAINER_ID) VALUES('e', 'mc')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM MeetingContainerAttendee", "1"},
        {"MeetingContainerPolicySettings: one row per type and container", "MeetingContainerPolicySettings",
         {"INSERT INTO MeetingContainerPolicySettings(MEETING_CONTAINER_ID, TYPE, IS_ENABLED) VALUES('mc1', 'chat', "
          "1)",
          "INSERT INTO MeetingContainerPolicySettings(MEETING_CONTAINER_ID, TYPE, IS_ENABLED) VALUES('mc2', 'chat', "
          "1)",
          "INSERT INTO MeetingContainerPolicySettings(MEETING_CONTAINER_ID, TYPE, IS_ENABLED) VALUES('mc1', 'share', "
          "1)"},
         "INSERT INTO MeetingContainerPolicySettings(MEETING_CONTAINER_ID, TYPE, IS_ENABLED) VALUES('mc1', 'chat', 0)",
         SQLITE_CONSTRAINT, "SELECT typeof(IS_ENABLED) || ':' || IS_ENABLED FROM MeetingContainerPolicySettings",
         "text:1|text:1|text:1"},
        {"MeetingContainerPolicySettings is keyed type first", "MeetingContainerPolicySettings", {},
         "INSERT INTO MeetingContainerPolicySettings(MEETING_CONTAINER_ID, TYPE) VALUES('mc', 'chat')", SQLITE_OK,
         "SELECT name FROM pragma_index_info((SELECT name FROM pragma_index_list('MeetingContainerPolicySettings') "
         "WHERE origin = 'u')) ORDER BY seqno",
         "TYPE|MEETING_CONTAINER_ID"},
        {"MeetingContainerRecording needs its container", "MeetingContainerRecording", {},
         "INSERT INTO MeetingContainerRecording(RECORDING_ID) VALUES('r')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM MeetingContainerRecording", "0"},
        {"VossikSessionSummaryParticipant: many participants of one summary", "VossikSessionSummaryParticipant",
         {"INSERT INTO VossikSessionSummaryParticipant(SUMMARY_PARTICIPANT_ACTIVITY_ID, SUMMARY_PARTICIPANT_ID) "
          "VALUES('s', 'p1')",
          "INSERT INTO VossikSessionSummaryParticipant(SUMMARY_PARTICIPANT_ACTIVITY_ID, SUMMARY_PARTICIPANT_ID) "
          "VALUES('s', 'p2')"},
         "INSERT INTO VossikSessionSummaryParticipant(SUMMARY_PARTICIPANT_ACTIVITY_ID, SUMMARY_PARTICIPANT_ID) "
         "VALUES('s', 'p1')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM VossikSessionSummaryParticipant", "2"},

        // App extensions, custom apps and folders.
        {"AppExtensionDoNotShowInfo: a repeated group alone is refused", "AppExtensionDoNotShowInfo",
         {"INSERT INTO AppExtensionDoNotShowInfo(ENTRY_ID, GROUP_ID, APP_ID) VALUES('e1', 'g1', 'a1')"},
         "INSERT INTO AppExtensionDoNotShowInfo(ENTRY_ID, GROUP_ID, APP_ID) VALUES('e2', 'g1', 'a2')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM AppExtensionDoNotShowInfo", "1"},
        {"AppExtensionDoNotShowInfo: a repeated app alone is refused", "AppExtensionDoNotShowInfo",
         {"INSERT INTO AppExtensionDoNotShowInfo(ENTRY_ID, GROUP_ID, APP_ID) VALUES('e1', 'g1', 'a1')"},
         "INSERT INTO AppExtensionDoNotShowInfo(ENTRY_ID, GROUP_ID, APP_ID) VALUES('e2', 'g2', 'a1')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM AppExtensionDoNotShowInfo", "1"},
        {"AppExtensionDoNotShowInfo takes a NULL UPDATE_TIME", "AppExtensionDoNotShowInfo",
         {"INSERT INTO AppExtensionDoNotShowInfo(ENTRY_ID, GROUP_ID, APP_ID) VALUES('e1', 'g1', 'a1')"},
         "INSERT INTO AppExtensionDoNotShowInfo(ENTRY_ID, GROUP_ID, APP_ID, UPDATE_TIME) VALUES('e2', 'g2', 'a2', "
         "NULL)",
         SQLITE_OK, "SELECT quote(UPDATE_TIME) FROM AppExtensionDoNotShowInfo", "0|NULL"},
        {"AppExtensionFavourite: a repeated group alone is refused", "AppExtensionFavourite",
         {"INSERT INTO AppExtensionFavourite(ENTRY_ID, GROUP_ID) VALUES('e1', 'g1')"},
         "INSERT INTO AppExtensionFavourite(ENTRY_ID, GROUP_ID) VALUES('e2', 'g1')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM AppExtensionFavourite", "1"},
        {"AppExtensionImage index is 1 by default", "AppExtensionImage", {},
         "INSERT INTO AppExtensionImage(REFERENCE_ID, IMAGE_TYPE, IMAGE_URL) VALUES('r', 'icon', 'u')", SQLITE_OK,
         quoted("AppExtensionImage", {"IMAGE_INDEX", "EXPIRATION_TIME"}), "1,0"},
        {"AppExtensionImage: one row per reference, type and index", "AppExtensionImage",
         {"INSERT INTO AppExtensionImage(REFERENCE_ID, IMAGE_TYPE, IMAGE_URL) VALUES('r', 'icon', 'u1')",
          "INSERT INTO AppExtensionImage(REFERENCE_ID, IMAGE_TYPE, IMAGE_INDEX, IMAGE_URL) VALUES('r', 'icon', 2, "
          "'u2')"},
         "INSERT INTO AppExtensionImage(REFERENCE_ID, IMAGE_TYPE, IMAGE_URL) VALUES('r', 'icon', 'u3')",
         SQLITE_CONSTRAINT, "SELECT IMAGE_URL FROM AppExtensionImage", "u1|u2"},
        {"AppExtensionImage needs its URL", "AppExtensionImage", {},
         "INSERT INTO AppExtensionImage(REFERENCE_ID, IMAGE_TYPE) VALUES('r', 'icon')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM AppExtensionImage", "0"},
        {"AppExtensionLogo rows share an APPID", "AppExtensionLogo",
         {"INSERT INTO AppExtensionLogo(APPID, LOGO_URL) VALUES('app', 'u1')",
          "INSERT INTO AppExtensionLogo(LOGO_URL) VALUES('u2')"},
         "INSERT INTO AppExtensionLogo(APPID, LOGO_URL) VALUES('app', 'u3')", SQLITE_OK,
         "SELECT quote(APPID) FROM AppExtensionLogo", "'app'|NULL|'app'"},
        {"AppExtensionLogo needs its URL", "AppExtensionLogo", {},
         "INSERT INTO AppExtensionLogo(APPID) VALUES('app')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM AppExtensionLogo", "0"},
        {"ECMFolder's blank-framed default still applies", "ECMFolder", {},
         "INSERT INTO ECMFolder(EXTENSION_ID, CONVERSATION_ID) VALUES('x', 'c')", SQLITE_OK,
         quoted("ECMFolder", {"IS_DEFAULT_FOLDER", "PUBLISHEDTIME"}), "0,0"},
        {"ECMFolder's blank-framed type is still NOT NULL", "ECMFolder", {},
         "INSERT INTO ECMFolder(EXTENSION_ID, CONVERSATION_ID, IS_DEFAULT_FOLDER) VALUES('x', 'c', NULL)",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM ECMFolder", "0"},
        {"CustomApp: one row per extension", "CustomApp",
         {"INSERT INTO CustomApp(EXTENSION_ID, CONVERSATION_ID) VALUES('x', 'c1')"},
         "INSERT INTO CustomApp(EXTENSION_ID, CONVERSATION_ID) VALUES('x', 'c2')", SQLITE_CONSTRAINT,
         "SELECT CONVERSATION_ID FROM CustomApp", "c1"},

        // Content, previews and their caches.
        {"ContentAction: one row per item and action type", "ContentAction",
         {"INSERT INTO ContentAction(CONTENT_UUID, TYPE, MIME_TYPE, URL) VALUES('u', 'view', 'text/html', 'v')",
          "INSERT INTO ContentAction(CONTENT_UUID, TYPE, MIME_TYPE, URL) VALUES('u', 'edit', 'text/html', 'e')"},
         "INSERT INTO ContentAction(CONTENT_UUID, TYPE, MIME_TYPE, URL) VALUES('u', 'view', 'text/html', 'v2')",
         SQLITE_CONSTRAINT, "SELECT URL FROM ContentAction", "v|e"},
        {"ContentAction's blank-led types are still NOT NULL", "ContentAction", {},
         "INSERT INTO ContentAction(CONTENT_UUID, TYPE, MIME_TYPE) VALUES('u', 'view', 'text/html')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM ContentAction", "0"},
        {"SmsContentAction: one row per item and action type", "SmsContentAction",
         {"INSERT INTO SmsContentAction(CONTENT_UUID, TYPE, MIME_TYPE, URL) VALUES('u', 'view', 'text/html', 'v')",
          "INSERT INTO SmsContentAction(CONTENT_UUID, TYPE, MIME_TYPE, URL) VALUES('u', 'edit', 'text/html', 'e')"},
         "INSERT INTO SmsContentAction(CONTENT_UUID, TYPE, MIME_TYPE, URL) VALUES('u', 'view', 'text/html', 'v2')",
         SQLITE_CONSTRAINT, "SELECT URL FROM SmsContentAction", "v|e"},
        {"transcodedContent: many pages of one item, each once", "transcodedContent",
         {"INSERT INTO transcodedContent(CONTENT_UUID, PAGE_NUMBER) VALUES('u', 1)",
          "INSERT INTO transcodedContent(CONTENT_UUID, PAGE_NUMBER) VALUES('u', 2)",
          "INSERT INTO transcodedContent(CONTENT_UUID, PAGE_NUMBER) VALUES('w', 1)"},
         "INSERT INTO transcodedContent(CONTENT_UUID, PAGE_NUMBER, DATA_BLOB) VALUES('u', 2, x'00')",
         SQLITE_CONSTRAINT, "SELECT CONTENT_UUID || PAGE_NUMBER || quote(DATA_BLOB) FROM transcodedContent",
         "u1NULL|u2NULL|w1NULL"},
        {"SMStranscodedContent: many pages of one item, each once", "SMStranscodedContent",
         {"INSERT INTO SMStranscodedContent(CONTENT_UUID, PAGE_NUMBER) VALUES('u', 1)",
          "INSERT INTO SMStranscodedContent(CONTENT_UUID, PAGE_NUMBER) VALUES('u', 2)"},
         "INSERT INTO SMStranscodedContent(CONTENT_UUID, PAGE_NUMBER) VALUES('u', 1)", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM SMStranscodedContent", "2"},
        {"CustomizedImage: one row per Uuid and Size", "CustomizedImage",
         {"INSERT INTO CustomizedImage(Uuid, Size, FileUrl) VALUES('i', 1, 'small')",
          "INSERT INTO CustomizedImage(Uuid, Size, FileUrl) VALUES('i', 2, 'large')"},
         "INSERT INTO CustomizedImage(Uuid, Size, FileUrl) VALUES('i', 1, 'again')", SQLITE_CONSTRAINT,
         "SELECT FileUrl FROM CustomizedImage", "small|large"},
        {"CustomizedImage: two rows of an image without a size collide", "CustomizedImage",
         {"INSERT INTO CustomizedImage(Uuid) VALUES('i')"}, "INSERT INTO CustomizedImage(Uuid) VALUES('i')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM CustomizedImage", "1"},
        // INTEGRE contains INT, so SQLite gives the column integer affinity.
        {"CustomizedImage's Source stores a numeric text as an integer", "CustomizedImage", {},
         "INSERT INTO CustomizedImage(Uuid, Source) VALUES('i', '7')", SQLITE_OK,
         "SELECT typeof(Source) || ':' || Source FROM CustomizedImage", "integer:7"},
        {"CustomizedImage's Source is 0 when omitted", "CustomizedImage", {},
         "INSERT INTO CustomizedImage(Uuid) VALUES('i')", SQLITE_OK,
         "SELECT typeof(Source) || ':' || Source FROM CustomizedImage", "integer:0"},
        {"CustomizedImage's Source is NOT NULL", "CustomizedImage", {},
         "INSERT INTO CustomizedImage(Uuid, Source) VALUES('i', NULL)", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM CustomizedImage", "0"},
        {"LRU row without LAST_PREVIEWED holds the oldest time", "contentLRU", {},
         "INSERT INTO contentLRU(CONTENT_UUID) VALUES('u')", SQLITE_OK, "SELECT quote(LAST_PREVIEWED) FROM contentLRU",
         "0"},

        // SMS chats and messages.
        {"SmsMessage takes a NULL HAS_CONTENT and no chat or sender", "SmsMessage", {},
         "INSERT INTO SmsMessage(MESSAGE_ID, HAS_CONTENT) VALUES('m', NULL)", SQLITE_OK,
         quoted("SmsMessage", {"HAS_CONTENT", "SMS_CHAT_ID", "SENDER_ID"}), "NULL,NULL,NULL"},
        {"SmsDraft: any number per chat and message", "SmsDraft",
         {"INSERT INTO SmsDraft(SMS_CHAT_ID, MESSAGE_ID) VALUES('c', 'm')"},
         "INSERT INTO SmsDraft(SMS_CHAT_ID, MESSAGE_ID) VALUES('c', 'm')", SQLITE_OK, "SELECT count(*) FROM SmsDraft",
         "2"},
        {"SmsDraft needs its message", "SmsDraft", {}, "INSERT INTO SmsDraft(SMS_CHAT_ID) VALUES('c')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM SmsDraft", "0"},
        {"SmsFlag needs its chat", "SmsFlag", {}, "INSERT INTO SmsFlag(FLAG_ID, MESSAGE_ID) VALUES('f', 'm')",
         SQLITE_CONSTRAINT, "SELECT count(*) FROM SmsFlag", "0"},
        {"SmsPins needs the person who pinned", "SmsPins", {},
         "INSERT INTO SmsPins(PIN_ID, SMS_CHAT_ID, MESSAGE_ID) VALUES('p', 'c', 'm')", SQLITE_CONSTRAINT,
         "SELECT count(*) FROM SmsPins", "0"},
        {"SmsSyncBackFill: an omitted region collides", "SmsSyncBackFill",
         {"INSERT INTO SmsSyncBackFill(SMS_CHAT_ID, FROM_TIME) VALUES('c', 5)"},
         "INSERT INTO SmsSyncBackFill(SMS_CHAT_ID, FROM_TIME, TO_TIME) VALUES('c', 5, 9)", SQLITE_CONSTRAINT,
         quoted("SmsSyncBackFill", {"REGION", "TO_TIME", "BACK_FILL_COUNT"}), "'',0,50"},
        {"SmsSyncBackFill: an explicit NULL region does not", "SmsSyncBackFill",
         {"INSERT INTO SmsSyncBackFill(SMS_CHAT_ID, FROM_TIME, REGION) VALUES('c', 5, NULL)"},
         "INSERT INTO SmsSyncBackFill(SMS_CHAT_ID, FROM_TIME, REGION) VALUES('c', 5, NULL)", SQLITE_OK,
         "SELECT count(*) FROM SmsSyncBackFill", "2"},
        {"SmsSyncBackFill: another region is another row", "SmsSyncBackFill",
         {"INSERT INTO SmsSyncBackFill(SMS_CHAT_ID, FROM_TIME) VALUES('c', 5)"},
         "INSERT INTO SmsSyncBackFill(SMS_CHAT_ID, FROM_TIME, REGION) VALUES('c', 5, 'eu')", SQLITE_OK,
         "SELECT count(*) FROM SmsSyncBackFill", "2"},
    };
    // Unique keys of the content, SMS and cache tables: a second row with the same key is refused,
    // a row with another key is taken.
    const std::vector<std::pair<std::string, std::string>> uniqueKeys = {
        {"ContentMetaData", "CONTENT_UUID"}, {"Content", "CONTENT_UUID"}, {"Unfurl", "CONTENT_UUID"},
        {"contentLRU", "CONTENT_UUID"}, {"transcodedContentLRU", "CONTENT_UUID"}, {"unfurlLRU", "CONTENT_UUID"},
        {"Favicon2", "FAVICON2_BASE"}, {"faviconLRU", "FAVICON2_BASE"},
        {"transcodedContentMetadata", "REMOTE_URL"}, {"transcodedVideoMetadata", "REMOTE_URL"},
        {"SmsContentMetaData", "CONTENT_UUID"}, {"SmsContent", "CONTENT_UUID"}, {"SmsUnfurl", "CONTENT_UUID"},
        {"SMScontentLRU", "CONTENT_UUID"}, {"SMStranscodedContentLRU", "CONTENT_UUID"},
        {"SMSunfurlLRU", "CONTENT_UUID"}, {"transcodedSmsContentMetadata", "REMOTE_URL"},
        {"SmsChat", "SMS_CHAT_ID"}, {"PendingSmsReadAcks", "SMS_CHAT_ID"}, {"SmsMessage", "MESSAGE_ID"},
        {"SmsFlag", "FLAG_ID"}, {"SmsPins", "PIN_ID"}, {"SmsDataRetentionPolicy", "DATA_RETENTION_URL"},
    };
    // What else a row needs: the required columns of each table (the content key may repeat where
    // REMOTE_URL is the key).
    const std::map<std::string, std::pair<std::string, std::string>> required = {
        {"Favicon2", {", FAVICON2_URL", ", 'url'"}},
        {"transcodedContentMetadata", {", CONTENT_UUID", ", 'same item'"}},
        {"transcodedVideoMetadata", {", CONTENT_UUID", ", 'same item'"}},
        {"transcodedSmsContentMetadata", {", CONTENT_UUID", ", 'same item'"}},
        {"PendingSmsReadAcks", {", MESSAGE_ID", ", 'm'"}},
        {"SmsFlag", {", SMS_CHAT_ID, MESSAGE_ID", ", 'c', 'm'"}},
        {"SmsPins", {", SMS_CHAT_ID, MESSAGE_ID, PINNED_BY_PERSON", ", 'c', 'm', 'p'"}},
    };
    // Turns each pair into a full case, which then runs with the handwritten ones. The tables
    // listed here share one rule, a single unique column, so only the names and the additional
    // required columns differ.
    for (const auto& [table, key] : uniqueKeys) {
        // A pair of endings, one for the column list and one for the value list. Each starts with
        // its own comma, so a table without further required columns gets two empty strings and
        // the statement stays well formed.
        const auto more = required.count(table) ? required.at(table) : std::pair<std::string, std::string>();
        // The names are captured by way of initialisers because C++17 does not let a lambda
        // capture structured bindings directly. Everything else, here the endings, is captured by
        // reference, which is fine since the lambda is used only within this pass of the loop.
        const auto insert = [&, table = table, key = key](const std::string& value) {
            // For Favicon2 and the value k1 this gives INSERT INTO Favicon2(FAVICON2_BASE,
            // FAVICON2_URL) VALUES('k1', 'url'). Values are placed in the text unescaped, so they
            // must not contain a quote.
            return "INSERT INTO " + table + "(" + key + more.first + ") VALUES('" + value + "'" + more.second + ")";
        };
        // The k2 row proves as much as the refused one: it shows that the key column decides and
        // nothing else in the row does. In the tables keyed by REMOTE_URL both rows carry the same
        // CONTENT_UUID, so that column is shown not to be unique. The result "k1|k2" confirms that
        // the refused insert changed nothing.
        cases.push_back({table + " refuses a second " + key, table, {insert("k1"), insert("k2")}, insert("k1"),
                         SQLITE_CONSTRAINT, "SELECT " + key + " FROM " + table, "k1|k2"});
    }

    // All cases run in the one store made by SetUp, and many use the same table, so none may
    // depend on what an earlier one left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Deleting the rows does not reset an AUTOINCREMENT counter, which SQLite keeps in
        // sqlite_sequence. Without the second DELETE, the replacing KeyValue case would go on
        // counting after the plain one and its row would not be number 2. For a table without an
        // entry there the DELETE matches nothing and still succeeds.
        ASSERT_EQ(run("DELETE FROM " + c.table + "; DELETE FROM sqlite_sequence WHERE name = '" + c.table + "';"),
                  SQLITE_OK);
        for (const auto& row : c.rows) {
            // Fatal, because a refusal of the statement proves nothing if the row it should
            // collide with was never stored.
            ASSERT_EQ(run(row), SQLITE_OK) << row;
        }
        // A wrong code is not fatal: the query below still runs and shows the state of the table,
        // and the remaining cases are tried as well.
        EXPECT_EQ(run(c.statement), c.result);
        EXPECT_EQ(firstColumn(c.query), c.expected);
    }
}

// A row inserted with only its key (and what else is required) holds the listed values, NULL in
// every other column but _id.
TEST_F(TableDefinitionsStoreTest, RowsWithOnlyTheirKeyHoldTheirDefaults)
{
    // Describes a row by its exceptions. Whatever is in neither map is expected to be NULL, so a
    // column that gains a default in the definitions makes this test fail until it is listed.
    struct KeyOnlyCase {
        // Also the key under which the definition is looked up, so it must be spelt exactly as in
        // tableDefinitions, including its case.
        std::string table;
        // The values are SQL literals with their quotes. The same text serves for the INSERT and
        // for the comparison, because quote() gives 'k' back in just that form.
        std::map<std::string, std::string> given;  // inserted, quoted
        std::map<std::string, std::string> values; // read back, as quote() gives them
    };
    // Adds the columns that default to 0 to those with other values. The map is taken by value, so
    // the caller's one stays as it was. emplace does not overwrite, so a column named in both
    // arguments keeps the value given for it explicitly.
    const auto zeros = [](std::map<std::string, std::string> values, const std::vector<std::string>& columns) {
        for (const auto& column : columns) {
            values.emplace(column, "0");
        }
        return values;
    };
    // Each table may appear only once. The rows are not deleted between cases, so a second case
    // for a table would either collide on the key 'k' or make firstColumn return two values joined
    // by "|".
    const std::vector<KeyOnlyCase> cases = {
        {"ContentMetaData", {{"CONTENT_UUID", "'k'"}},
         zeros({{"DLP_STATE", "'CHECK_SKIPPED'"}, {"MALWARE_STATE", "'CHECK_SKIPPED'"}},
               {"SIZE", "ThumbnailWidth", "ThumbnailHeight", "PageCount", "QUOTE_LEVEL"})},
        {"SmsContentMetaData", {{"CONTENT_UUID", "'k'"}},
         zeros({{"DLP_STATE", "'CHECK_SKIPPED'"}, {"MALWARE_STATE", "'CHECK_SKIPPED'"}},
               {"SIZE", "THUMBNAIL_WIDTH", "THUMBNAIL_HEIGHT", "PAGE_COUNT", "QUOTE_LEVEL"})},
        {"SmsChat", {{"SMS_CHAT_ID", "'k'"}},
         zeros({{"SHOW_MESSAGE_NOTIFICATIONS", "-1"}},
               {"IS_READ", "MUTED", "ONE_ON_ONE", "FAVORITE", "IGNORED", "LAST_READABLE_DATE", "LAST_SEEN_DATE",
                "LOCKED", "SHELL", "IS_EXTERNALLY_OWNED", "ANNOUNCEMENT", "UNREAD_SELF_ADDED_TO_SPACE",
                "SMS_CHAT_DISCOVERY_DATE", "WELCOME", "DISCOVERABLE", "READ_ONLY", "LAST_SIGNIFICANT_ACTIVITY_DATE",
                "PUBLISHED_DATE", "IS_UNREAD"})},
        {"SmsMessage", {{"MESSAGE_ID", "'k'"}},
         zeros({{"IS_ENCRYPTED_MESSAGE", "1"}},
               {"MESSAGE_PUBLISHED_TIME", "ENCRYPTION_STATE", "IS_FLAGGED", "HAS_CONTENT", "MESSAGE_TYPE",
                "LAST_EDIT_TIME", "IS_SHELL_EDIT"})},
        {"SmsDataRetentionPolicy", {{"DATA_RETENTION_URL", "'k'"}},
         {{"DATA_RETENTION_PERIOD", "-1"},
          {"DATA_RETENTION_PERIOD_CACHED_TIMESTAMP", "0"},
          {"DATA_RETENTION_PERIOD_DISPLAY_UNIT", "1"},
          {"DATA_RETENTION_PERIOD_DISPLAY_DAYS", "-1"},
          {"DATA_RETENTION_PERIOD_DISPLAY_MONTHS", "-1"},
          {"DATA_RETENTION_PERIOD_DISPLAY_YEARS", "-1"}}},
        {"Unfurl", {{"CONTENT_UUID", "'k'"}}, {{"UNFURL_TIME", "0"}}},
        {"Favicon2", {{"FAVICON2_BASE", "'k'"}, {"FAVICON2_URL", "'u'"}},
         {{"FAVICON2_WIDTH", "0"}, {"FAVICON2_EXPIRATION_TIME", "0"}}},
        {"CustomizedImage", {{"Uuid", "'k'"}}, zeros({}, {"Size", "Width", "Height", "Source"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        // Both lists are filled in the same pass over the map, so a name and its value share a
        // position. For Favicon2 the result is (FAVICON2_BASE, FAVICON2_URL) VALUES('k', 'u'), in
        // the sorted order of the map and not that of the definition.
        std::vector<std::string> columns, given;
        // A copy, since the inserted values join the defaults here. That way the key columns are
        // read back and compared like all the others.
        auto values = c.values;
        for (const auto& [column, value] : c.given) {
            columns.push_back(column);
            given.push_back(value);
            values.emplace(column, value);
        }
        ASSERT_EQ(run("INSERT INTO " + c.table + "(" + StringUtils::join(columns, ", ") + ") VALUES(" +
                      StringUtils::join(given, ", ") + ")"),
                  SQLITE_OK);
        // The columns to check come from the definition and not from the list of expected values.
        // This is what catches a column the case says nothing about: it is looked up, not found,
        // and must then be NULL. An unknown table name makes at() throw.
        const Schemas definition = MessagingSchema::tableDefinitions().at(c.table)();
        size_t listed = 0;
        for (const auto& column : definition.columns) {
            // An entry without a name has no column that could be put into quote(), and _id gets
            // its number from SQLite rather than from a default.
            if (column.name.empty() || column.name == "_id") {
                continue;
            }
            const auto expected = values.find(column.name);
            // Counts the expectations that met a real column. A name in the case that the
            // definition lacks is never looked up by this loop and would go unnoticed without the
            // count.
            listed += expected != values.end() ? 1 : 0;
            // One query for each column, so a failure names the column concerned. The row holds
            // nothing but the key, the other required values and the defaults, and quote() keeps a
            // default of '' apart from NULL.
            EXPECT_EQ(firstColumn("SELECT quote(" + column.name + ") FROM " + c.table),
                      expected != values.end() ? expected->second : "NULL")
                << column.name;
        }
        // Unfurl, for example, lists UNFURL_TIME and gets CONTENT_UUID from the inserted values,
        // so two columns must have been met. A renamed or misspelt column leaves the count below
        // the size of the map.
        EXPECT_EQ(listed, values.size()) << "every listed column exists";
    }
}

TEST_F(TableDefinitionsStoreTest, GuidColumnsReadBackAsGuidsByTheirPosition)
{
    // Written in lower case with hyphens, as GUID text. The same value later serves as a message
    // identifier, which does not matter because the tables are independent here.
    const std::string actor = "6d0f6b54-59d7-4fb4-b5f7-7f3e7c0b1a11";
    // ORG_ID gets a text that is no GUID on purpose. The insert must accept it all the same: the
    // column holds text, and the conversion takes place only when the row is read.
    ASSERT_TRUE(db->insertIntoDatabaseSync("Actor", {"ACTOR_UUID", "ORG_ID", "EMAIL", "DISPLAY_NAME"},
                                           {{actor, "not-a-guid", "ada@example.org", "Ada"}}, false, false));

    // This form of the call names no columns and gets an empty condition, so it returns the whole
    // row.
    const auto all = db->fetchFromDatabaseSync("Actor", DBConditions{}, 0, "", false);
    ASSERT_EQ(all.rowCount(), 1u);
    // Works only because there is exactly one row. valueAt takes an index into the flat list of
    // cells, and only in the first row is that index equal to the column's position. A further row
    // would need the column count added.
    const auto cell = [&](const std::string& column) { return all.valueAt(all.columnIndex(column)); };
    // The kind of value is checked first, and fatally, so that asGuid is only called on a value
    // that holds a GUID.
    ASSERT_EQ(cell("ACTOR_UUID").index(), DBType::GuidIndex);
    EXPECT_EQ(cell("ACTOR_UUID").asGuid(), dovra::guid(actor));
    ASSERT_EQ(cell("ORG_ID").index(), DBType::GuidIndex);
    // The malformed text is still delivered as a GUID, namely the null one. The flag of the column
    // settles the kind of value, not its content, so the caller does not get the original text
    // back from this fetch.
    EXPECT_TRUE(cell("ORG_ID").asGuid().isNull()) << "a malformed GUID text reads as the null GUID";
    // An unflagged text column in the same row comes back as a plain string, so the conversion is
    // not applied to the row as a whole.
    ASSERT_EQ(cell("EMAIL").index(), DBType::StringIndex);
    EXPECT_EQ(cell("EMAIL").asString(), "ada@example.org");
    EXPECT_EQ(cell("IS_CI").index(), DBType::IntegerIndex);

    // The flag goes by the position of the result column in the definition, not by its name.
    const auto named = db->fetchFromDatabaseSync("Actor", std::vector<std::string>{"DISPLAY_NAME", "ACTOR_UUID"},
                                                 DBConditions{}, 0, "", false);
    ASSERT_EQ(named.rowCount(), 1u);
    // The order of the requested names matters here. DISPLAY_NAME takes the first place and stays
    // text, ACTOR_UUID the second and is converted. Anyone who changes the list has to keep a GUID
    // column at a position whose entry in the definition is flagged.
    EXPECT_EQ(named.valueAt(0).index(), DBType::StringIndex);
    EXPECT_EQ(named.valueAt(1).asGuid(), dovra::guid(actor));

    // A message inserted without a root holds the empty text there, which reads as the null GUID.
    ASSERT_TRUE(db->insertIntoDatabaseSync("Message", {"MESSAGE_ID", "MESSAGE_DATA"}, {{actor, "hello"}}, false, false));
    const auto message = db->fetchFromDatabaseSync("Message", DBConditions{}, 0, "", false);
    ASSERT_EQ(message.rowCount(), 1u);
    const auto root = message.valueAt(message.columnIndex("ROOT_ID"));
    // The column keeps its GUID kind even for an empty text. A message without a root and one with
    // an unreadable root therefore look the same to the caller: both give the null GUID.
    ASSERT_EQ(root.index(), DBType::GuidIndex);
    EXPECT_TRUE(root.asGuid().isNull());
    EXPECT_EQ(message.valueAt(message.columnIndex("MESSAGE_DATA")).asString(), "hello");
}

// Only flagged columns turn into GUIDs: identifiers that look like GUIDs stay text in the call and
// voicemail tables, and an empty default of a flagged column reads as the null GUID.
TEST_F(TableDefinitionsStoreTest, CallVoicemailAndMeetingColumnsReadBackByTheirFlags)
{
    // Device and organisation get different values so that mixing up the two flagged columns of
    // AuxiliaryDevice would be noticed.
    const std::string device = "0b7c7d3e-27b1-4d55-9a1e-3f6f2b1c4a20";
    const std::string org = "8f14e45f-ceea-467a-9af0-2f1c3b5d6e7a";
    const std::string id = "6d0f6b54-59d7-4fb4-b5f7-7f3e7c0b1a11";
    // Reads a table that must hold exactly one row. This test inserts once into each table it
    // uses, so columnIndex can be passed to valueAt unchanged. The count is checked with EXPECT
    // because the lambda returns the rows, and a fatal check cannot be used in a function with a
    // return value.
    const auto fetchAll = [&](const std::string& table) {
        const auto rows = db->fetchFromDatabaseSync(table, DBConditions{}, 0, "", false);
        EXPECT_EQ(rows.rowCount(), 1u) << table;
        return rows;
    };

    ASSERT_TRUE(db->insertIntoDatabaseSync("AuxiliaryDevice", {"AUX_DEVICE_ID", "ORG_ID", "NAME"},
                                           {{device, org, "Room kit"}}, false, false));
    const auto aux = fetchAll("AuxiliaryDevice");
    // Both identifier columns are flagged in this table, while NAME beside them is not, so one row
    // shows both outcomes.
    ASSERT_EQ(aux.valueAt(aux.columnIndex("AUX_DEVICE_ID")).index(), DBType::GuidIndex);
    EXPECT_EQ(aux.valueAt(aux.columnIndex("AUX_DEVICE_ID")).asGuid(), dovra::guid(device));
    ASSERT_EQ(aux.valueAt(aux.columnIndex("ORG_ID")).index(), DBType::GuidIndex);
    EXPECT_EQ(aux.valueAt(aux.columnIndex("ORG_ID")).asGuid(), dovra::guid(org));
    EXPECT_EQ(aux.valueAt(aux.columnIndex("NAME")).index(), DBType::StringIndex);
    // Asked for by name, the second result column takes the flag of the second entry.
    const auto named = db->fetchFromDatabaseSync("AuxiliaryDevice", std::vector<std::string>{"NAME", "ORG_ID"},
                                                 DBConditions{}, 0, "", false);
    ASSERT_EQ(named.rowCount(), 1u);
    EXPECT_EQ(named.valueAt(0).asString(), "Room kit");
    EXPECT_EQ(named.valueAt(1).asGuid(), dovra::guid(org));

    // The same well-formed GUID goes into both columns. If the content decided, both would be
    // converted; they come back as strings, letter for letter as inserted.
    ASSERT_TRUE(db->insertIntoDatabaseSync("CallHistory", {"CONVERSATION_ID", "SESSION_ID"}, {{id, id}}, false, false));
    const auto call = fetchAll("CallHistory");
    for (const char* column : {"CONVERSATION_ID", "SESSION_ID"}) {
        // The kind is checked before the text, since asString belongs to the string alternative.
        // The column name is added to the message because both passes share these lines.
        ASSERT_EQ(call.valueAt(call.columnIndex(column)).index(), DBType::StringIndex) << column;
        EXPECT_EQ(call.valueAt(call.columnIndex(column)).asString(), id) << column;
    }

    for (const char* table : {"VoicemailMessage", "VoicemailAttachment", "VoicemailContact", "VoicemailTranscription"}) {
        // MESSAGE_ID alone has to be enough for each of these tables: their other columns either
        // have a default or accept NULL. A new required column in one of them would make this
        // insert fail.
        ASSERT_TRUE(db->insertIntoDatabaseSync(table, {"MESSAGE_ID"}, {{id}}, false, false)) << table;
        const auto rows = fetchAll(table);
        ASSERT_EQ(rows.valueAt(rows.columnIndex("MESSAGE_ID")).index(), DBType::StringIndex) << table;
        EXPECT_EQ(rows.valueAt(rows.columnIndex("MESSAGE_ID")).asString(), id) << table;
    }
    // Both columns have to be given, since the table refuses a row that lacks either of them. The
    // identifier is again a well-formed GUID that must stay text.
    ASSERT_TRUE(db->insertIntoDatabaseSync("VoicemailMapIDContact", {"CONTACTEMAIL", "CONTACTUUID"},
                                           {{"ada@example.org", id}}, false, false));
    const auto contact = fetchAll("VoicemailMapIDContact");
    EXPECT_EQ(contact.valueAt(contact.columnIndex("CONTACTUUID")).index(), DBType::StringIndex);

    ASSERT_TRUE(db->insertIntoDatabaseSync("MeetingContainer", {"MEETING_CONTAINER_ID"}, {{id}}, false, false));
    // Looks at the stored value with plain SQL before the typed fetch. It proves that HOST_ID
    // holds an empty text and not NULL, so the null GUID found below is the reading of that empty
    // text.
    EXPECT_EQ(firstColumn("SELECT quote(HOST_ID) FROM MeetingContainer"), "''");
    const auto container = fetchAll("MeetingContainer");
    // The key of this table is flagged and comes back as a GUID, unlike the message and call
    // identifiers above, although the inserted text is the same.
    EXPECT_EQ(container.valueAt(container.columnIndex("MEETING_CONTAINER_ID")).asGuid(), dovra::guid(id));
    const auto host = container.valueAt(container.columnIndex("HOST_ID"));
    ASSERT_EQ(host.index(), DBType::GuidIndex);
    EXPECT_TRUE(host.asGuid().isNull()) << "the empty default reads as the null GUID";
    EXPECT_EQ(container.valueAt(container.columnIndex("ATTENDEE_COUNT")).asInt64(), 0);
    // WEB_URL has no default, so it is NULL in the store, but the typed fetch no longer shows the
    // difference from an empty text. Tests that need to tell the two apart read the column with
    // quote() through firstColumn instead.
    EXPECT_EQ(container.valueAt(container.columnIndex("WEB_URL")).asString(), "") << "NULL reads as the empty text";
}

} // namespace

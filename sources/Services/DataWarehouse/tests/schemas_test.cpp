/*
 * Checks how a Schemas object turns its column list into the parenthesised text that follows the
 * table name in a CREATE statement, and how columns are found by index or name. Two helpers supply
 * the unusual shapes: a table with a trailing constraint entry and an FTS5 table with option
 * entries. The rendered text is first compared literally and then run in an in-memory SQLite
 * database, which shows that SQLite accepts it and keeps it unchanged.
 */
#include "Services/DataWarehouse/Schema/Schemas.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using DatabaseWrapper::ColumnSchema;
using DatabaseWrapper::Schemas;

namespace {

// The last entry has an empty name, which marks it as a table constraint instead of a column. It
// must stay at index 7, behind the seven real columns, because the index checks in ColumnQueries
// count on that position. ACTOR_UUID at index 1 is the only entry flagged true, the flag that
// isGuidColumn reports.
Schemas avatarLike()
{
    return Schemas("Avatar", {
                                 {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", false},
                                 {"ACTOR_UUID", "TEXT NOT NULL", true},
                                 {"AVATAR_SIZE", "INTEGER NOT NULL DEFAULT 0", false},
                                 {"URL", "TEXT", false},
                                 {"ETAG", "TEXT", false},
                                 {"PATH", "TEXT", false},
                                 {"IsDefault", "INTEGER NOT NULL DEFAULT 0", false},
                                 {"", "CONSTRAINT complexkey_AvatarEntry UNIQUE (ACTOR_UUID, AVATAR_SIZE)", false},
                             });
}

// These entries show the plain "name, space, definition" rendering at its edges. " UNINDEXED"
// brings its own leading space and so ends up after two, while an empty definition leaves a
// trailing space, as in "DISPLAY_NAME ". The FTS5 options pass through the same path, giving
// "content= Actor".
Schemas actorSearch()
{
    return Schemas("ActorSearch", {
                                      {"ACTOR_UUID", " UNINDEXED", false},
                                      {"DISPLAY_NAME", "", false},
                                      {"EMAIL", "", false},
                                      {"ONE_ON_ONE_TIMESTAMP", " UNINDEXED", false},
                                      {"content=", "Actor", false},
                                      {"content_rowid=", "_id", false},
                                      {"prefix='3,4,5'", "", false},
                                  });
}

} // namespace

TEST(Schemas, RendersTheBindingDefinitionTexts)
{
    struct Case {
        Schemas schema;
        std::string expected;
    };
    // The expected texts are exact to the space. Entries are joined by a comma without a space, so
    // the blank in ", CONSTRAINT" comes from the empty name in front of the separator. A list
    // without entries still gives "()".
    std::vector<Case> cases = {
        {MessagingSchema::KeyValueTableSchema(),
         "(_id INTEGER PRIMARY KEY AUTOINCREMENT,KEY TEXT UNIQUE NOT NULL,VALUE TEXT NOT NULL,SHOULD_PERSIST "
         "INTEGER DEFAULT 0)"},
        {MessagingSchema::KeyValueOrgTableSchema(),
         "(_id INTEGER PRIMARY KEY AUTOINCREMENT,KEY TEXT UNIQUE NOT NULL,VALUE TEXT NOT NULL)"},
        {MessagingSchema::CredentialsTableSchema(),
         "(_id INTEGER PRIMARY KEY AUTOINCREMENT,TYPE TEXT UNIQUE NOT NULL,VALUE TEXT NOT NULL)"},
        {MessagingSchema::CredentialsMetaDataTableSchema(),
         "(_id INTEGER PRIMARY KEY AUTOINCREMENT,KEY TEXT UNIQUE NOT NULL,VALUE TEXT NOT NULL,SHOULD_PERSIST "
         "INTEGER DEFAULT 0)"},
        {MessagingSchema::EncryptionKeyTableSchema(),
         "(_id INTEGER PRIMARY KEY AUTOINCREMENT,ENCRYPTION_KEY TEXT UNIQUE NOT NULL,ENCRYPTION_KEY_URI TEXT UNIQUE "
         "NOT NULL,ENCRYPTION_KEY_EXPIRY INTEGER NOT NULL DEFAULT 0)"},
        {MessagingSchema::CookiesTableSchema(),
         "(_id INTEGER PRIMARY KEY AUTOINCREMENT,SOURCE TEXT NOT NULL,HOST_KEY TEXT NOT NULL,NAME TEXT NOT "
         "NULL,VALUE TEXT NOT NULL,PATH TEXT NOT NULL,CREATION_UTC INTEGER NOT NULL DEFAULT 0,EXPIRES_UTC INTEGER "
         "NOT NULL DEFAULT 0,LAST_ACCESS_UTC INTEGER NOT NULL DEFAULT 0,IS_SECURE INTEGER NOT NULL DEFAULT "
         "0,IS_HTTP_ONLY INTEGER NOT NULL DEFAULT 0,HAS_EXPIRES INTEGER NOT NULL DEFAULT 0,IS_PERSISTENT INTEGER NOT "
         "NULL DEFAULT 0,FIRST_PARTY_ONLY INTEGER NOT NULL DEFAULT 0,PRIORITY INTEGER NOT NULL DEFAULT "
         "0,ENCRYPTED_BUFFER BLOB)"},
        {Schemas("avatarLRU", {{"ACTOR_UUID", "TEXT UNIQUE NOT NULL", false},
                               {"LAST_PREVIEWED", "INTEGER NOT NULL DEFAULT 0", false}}),
         "(ACTOR_UUID TEXT UNIQUE NOT NULL,LAST_PREVIEWED INTEGER NOT NULL DEFAULT 0)"},
        {avatarLike(),
         "(_id INTEGER PRIMARY KEY AUTOINCREMENT,ACTOR_UUID TEXT NOT NULL,AVATAR_SIZE INTEGER NOT NULL DEFAULT "
         "0,URL TEXT,ETAG TEXT,PATH TEXT,IsDefault INTEGER NOT NULL DEFAULT 0, CONSTRAINT complexkey_AvatarEntry "
         "UNIQUE (ACTOR_UUID, AVATAR_SIZE))"},
        {actorSearch(),
         "(ACTOR_UUID  UNINDEXED,DISPLAY_NAME ,EMAIL ,ONE_ON_ONE_TIMESTAMP  UNINDEXED,content= Actor,content_rowid= "
         "_id,prefix='3,4,5' )"},
        {Schemas("Empty", {}), "()"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.schema.getDefinition(), c.expected) << c.schema.name;
    }
}

TEST(Schemas, TheTablesTheStoresThemselvesUseHaveNoGuidColumn)
{
    for (const auto& schema :
         {MessagingSchema::KeyValueTableSchema(), MessagingSchema::KeyValueOrgTableSchema(),
          MessagingSchema::CredentialsTableSchema(), MessagingSchema::CredentialsMetaDataTableSchema(),
          MessagingSchema::EncryptionKeyTableSchema(), MessagingSchema::CookiesTableSchema()}) {
        // Runs over the raw entries, not columnCount(), so a constraint entry would be checked as
        // well.
        for (size_t i = 0; i < schema.columns.size(); ++i) {
            EXPECT_FALSE(schema.isGuidColumn(i)) << schema.name << " " << i;
        }
    }
    // Sixteen is _id plus the fifteen cookie fields.
    EXPECT_EQ(MessagingSchema::CookiesTableSchema().columnCount(), 16u);
}

TEST(Schemas, DefinitionIsRenderedOnceAndCached)
{
    Schemas schema = MessagingSchema::KeyValueOrgTableSchema();
    // Taken before the first getDefinition() call, so this copy carries no rendered text yet.
    const Schemas copyBeforeRender = schema;
    const std::string first = schema.getDefinition();
    // A column added after the first rendering no longer reaches the text. The column list
    // therefore has to be complete before getDefinition() is first called.
    schema.columns.emplace_back("EXTRA", "TEXT", false);
    EXPECT_EQ(schema.getDefinition(), first);

    Schemas independent = copyBeforeRender;
    // Drops VALUE before this object is rendered for the first time, so its text lists only _id
    // and KEY. It also shows that rendering one object does not fill the cache of a copy made
    // earlier.
    independent.columns.pop_back();
    EXPECT_EQ(independent.getDefinition(), "(_id INTEGER PRIMARY KEY AUTOINCREMENT,KEY TEXT UNIQUE NOT NULL)");
}

TEST(Schemas, ColumnQueries)
{
    Schemas schema = avatarLike();
    EXPECT_EQ(schema.columnCount(), 7u) << "the constraint entry is not a column";
    EXPECT_EQ(schema.columnName(1), "ACTOR_UUID");
    // The eight entries have indexes 0 to 7, so 8 is the first one past the end. Out-of-range
    // indexes on either side give an empty name.
    EXPECT_EQ(schema.columnName(8), "");
    EXPECT_EQ(schema.columnName(-1), "");
    EXPECT_EQ(schema.columnIndex("URL"), 3);
    EXPECT_EQ(schema.columnIndex("url"), -1) << "names compare byte for byte";
    EXPECT_EQ(schema.columnIndex("MISSING"), -1);
    EXPECT_EQ(schema.columnIndex(""), 7) << "the empty name finds the first constraint entry";
    EXPECT_EQ(schema.columnDefinition(2), "AVATAR_SIZE INTEGER NOT NULL DEFAULT 0");
    EXPECT_EQ(schema.columnDefinition("ETAG"), "ETAG TEXT");
    // Unknown columns give an empty definition, whether asked for by index or by name.
    EXPECT_EQ(schema.columnDefinition(99), "");
    EXPECT_EQ(schema.columnDefinition("MISSING"), "");
    EXPECT_TRUE(schema.isGuidColumn(1));
    EXPECT_FALSE(schema.isGuidColumn(0));
    EXPECT_FALSE(schema.isGuidColumn(8));

    // With a repeated name the first entry wins: "A" gives 0, and the flagged INTEGER entry at
    // index 2 cannot be reached by name.
    Schemas duplicated("Dup", {{"A", "TEXT", false}, {"B", "TEXT", false}, {"A", "INTEGER", true}});
    EXPECT_EQ(duplicated.columnIndex("A"), 0);
    EXPECT_EQ(Schemas("NoConstraint", {{"A", "TEXT", false}}).columnIndex(""), -1);
}

TEST(Schemas, DefinitionsCreateRealTablesAndSqliteKeepsTheirText)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Uses EXPECT, so one rejected statement is reported with its SQL and the remaining tables are
    // still tried. The error text belongs to SQLite and has to be read before it is freed; freeing
    // null is allowed.
    auto create = [&](const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
        sqlite3_free(error);
    };
    for (auto schema :
         {MessagingSchema::KeyValueTableSchema(), MessagingSchema::KeyValueOrgTableSchema(),
          MessagingSchema::CredentialsTableSchema(), MessagingSchema::CredentialsMetaDataTableSchema(),
          MessagingSchema::EncryptionKeyTableSchema(), MessagingSchema::CookiesTableSchema(),
          avatarLike()}) {
        // The definition brings its own parentheses and can follow the table name directly.
        create("CREATE TABLE IF NOT EXISTS " + schema.name + schema.getDefinition());
    }
    create("CREATE TABLE IF NOT EXISTS Actor(_id INTEGER PRIMARY KEY AUTOINCREMENT,ACTOR_UUID TEXT,DISPLAY_NAME "
           "TEXT,EMAIL TEXT,ONE_ON_ONE_TIMESTAMP INTEGER)");
    // ActorSearch is an FTS5 table with external content: it takes its column values from Actor
    // and matches rows through _id, so both names must agree with the table created above.
    Schemas search = actorSearch();
    create("CREATE VIRTUAL TABLE IF NOT EXISTS ActorSearch USING fts5" + search.getDefinition());
    create("INSERT INTO Avatar(ACTOR_UUID, AVATAR_SIZE) VALUES('a', 1)");
    char* error = nullptr;
    // Repeats the pair ('a', 1). The columns left out are nullable, have defaults or are numbered
    // by SQLite, so only UNIQUE (ACTOR_UUID, AVATAR_SIZE) can refuse this row.
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO Avatar(ACTOR_UUID, AVATAR_SIZE) VALUES('a', 1)", nullptr, nullptr, &error),
              SQLITE_CONSTRAINT)
        << "the constraint entry is part of the table";
    sqlite3_free(error);

    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name='KeyValue'", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // SQLite drops "IF NOT EXISTS" from the stored statement but keeps the text from the table
    // name on as it was written. A change in spacing or column order in getDefinition() would
    // therefore differ from the text held by databases that already exist.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))),
              "CREATE TABLE KeyValue" + MessagingSchema::KeyValueTableSchema().getDefinition());
    // The statement goes first, because sqlite3_close refuses a connection that still has
    // unfinalized statements.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

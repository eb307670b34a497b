// The six FTS5 search tables in a keyed store: created with or without the tables whose rows they
// index, and kept in step with those tables by the user-store build's triggers.

#include "Services/DataWarehouse/Schema/TableDefinitions.h"
#include "Services/DataWarehouse/UserStoreSchema.h"
#include "Services/DataWarehouse/tests/WrapperTestSupport.h"

using namespace DatabaseWrapper;
using namespace MessagingSchema;

namespace {

std::vector<Schemas> searchDefinitions()
{
    return {MessageSearchTableSchema(),           ConversationSearchTableSchema(),
            PublicConversationSearchTableSchema(), TeamConversationsSearchTableSchema(),
            ActorSearchTableSchema(),              SmsMessageSearchTableSchema()};
}

// The tables whose rows four of the search tables index.
std::vector<Schemas> contentDefinitions()
{
    return {ActorTableSchema(), ConversationTableSchema(), PublicConversationTableSchema(),
            TeamConversationsTableSchema()};
}

class SearchTablesTest : public wrapper_test::WrapperTest {
protected:
    int64_t count(DBWrapper& db, const std::string& sqlText) { return scalar(db, sqlText); }

    std::vector<std::string> columnsOf(DBWrapper& db, const std::string& table)
    {
        return texts(db.fetchFtsResults("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid", "", -1),
                     "name");
    }
};

TEST_F(SearchTablesTest, TheSixTablesAreCreatedWithAndWithoutTheirContentTables)
{
    struct Case {
        std::string file;
        std::vector<Schemas> contentTables;
    };
    const std::vector<Case> cases = {{"without-content.db", {}}, {"with-content.db", contentDefinitions()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto db = makeWrapper(c.file);
        db->createTables(c.contentTables, searchDefinitions());
        EXPECT_TRUE(calls->reportsCopy().empty());

        for (auto definition : searchDefinitions()) {
            EXPECT_EQ(storedSql(*db, definition.name),
                      "CREATE VIRTUAL TABLE " + definition.name + " USING fts5" + definition.getDefinition());
        }
        // The option entries are no columns: SENDER_ID, after the prefix option, is the sixth.
        EXPECT_EQ(columnsOf(*db, "MessageSearch"),
                  (std::vector<std::string>{"MESSAGE_ID", "CONVERSATION_ID", "MESSAGE_PUBLISHED_TIME", "HAS_CONTENT",
                                            "MESSAGE_DATA", "SENDER_ID"}));
        EXPECT_EQ(columnsOf(*db, "SmsMessageSearch"),
                  (std::vector<std::string>{"MESSAGE_ID", "SMS_CHAT_ID", "MESSAGE_PUBLISHED_TIME", "HAS_CONTENT",
                                            "MESSAGE_DATA", "SENDER_ID"}));
        EXPECT_EQ(columnsOf(*db, "ActorSearch"),
                  (std::vector<std::string>{"ACTOR_UUID", "DISPLAY_NAME", "EMAIL", "ONE_ON_ONE_TIMESTAMP"}));
        EXPECT_EQ(columnsOf(*db, "PublicConversationSearch"),
                  (std::vector<std::string>{"CONVERSATION_ID", "TITLE", "SUMMARY"}));
    }
}

TEST_F(SearchTablesTest, MessageSearchHoldsItsOwnRowsAndSearchesOnlyTheMessageText)
{
    auto db = makeWrapper();
    db->createTables({}, searchDefinitions());
    ASSERT_TRUE(db->insertIntoDatabaseSync(
        "MessageSearch",
        {"MESSAGE_ID", "CONVERSATION_ID", "MESSAGE_PUBLISHED_TIME", "HAS_CONTENT", "MESSAGE_DATA", "SENDER_ID"},
        {{"message-one", "conversation-one", 1700, 0, "budget meeting tomorrow", "sender-one"}}, true, false));

    const auto found = db->fetchFtsResults(
        "SELECT SENDER_ID FROM MessageSearch WHERE MessageSearch MATCH 'budg*'", "MessageSearch", -1);
    EXPECT_EQ(texts(found, "SENDER_ID"), std::vector<std::string>{"sender-one"});
    EXPECT_EQ(count(*db, "SELECT count(*) FROM MessageSearch WHERE MessageSearch MATCH 'sender'"), 0)
        << "unindexed columns are stored, not searched";
}

// A row enters its search table only while it is readable: an Actor row while IsEncrypted is 0,
// a conversation row while its title (for a public conversation also its summary) is decrypted.
// The store holds every defined table, the content tables among them: a store without a
// conversation's child tables would refuse to delete it through the cascade triggers.
TEST_F(SearchTablesTest, TheBuildsTriggersKeepTheSearchTablesInStepWithReadableRows)
{
    auto db = makeWrapper();
    UserStoreSchema schema;
    const auto lists = schema.buildTableLists();
    schema.createUserStoreSchema(db, lists.userStore, lists.searchTables);
    EXPECT_TRUE(calls->reportsCopy().empty()) << "every step on the defined tables succeeded";
    for (const char* trigger : {"Actor_ftsInsert_ActorSearch", "Conversation_ftsInsert_ConversationSearch",
                                "PublicConversation_ftsInsert_PublicConversationSearch",
                                "TeamConversations_ftsInsert_TeamConversationsSearch"}) {
        ASSERT_FALSE(storedSql(*db, trigger).empty()) << trigger;
    }

    struct Case {
        std::string content;
        std::string search;
        std::string key;                // the content table's key column
        std::string text;               // the indexed column that the case changes
        std::vector<std::string> columns;
        std::vector<DBType> readable;   // its text holds "alpha"
        std::vector<DBType> unreadable; // its text holds "omega"
    };
    const std::vector<Case> cases = {
        {"Actor", "ActorSearch", "ACTOR_UUID", "DISPLAY_NAME", {"ACTOR_UUID", "DISPLAY_NAME", "EMAIL", "IsEncrypted"},
         {"actor-1", "alpha person", "a@example.org", 0},
         {"actor-2", "omega person", "o@example.org", 1}},
        {"Conversation", "ConversationSearch", "CONVERSATION_ID", "TITLE",
         {"CONVERSATION_ID", "TITLE", "IS_TITLE_DECRYPTED"}, {"conversation-1", "alpha plans", 1},
         {"conversation-2", "omega plans", 0}},
        {"TeamConversations", "TeamConversationsSearch", "CONVERSATION_ID", "TITLE",
         {"TEAM_ID", "CONVERSATION_ID", "TITLE", "IS_TITLE_DECRYPTED"}, {"team", "team-conversation-1", "alpha", 1},
         {"team", "team-conversation-2", "omega", 0}},
        {"PublicConversation", "PublicConversationSearch", "CONVERSATION_ID", "TITLE",
         {"CONVERSATION_ID", "TITLE", "SUMMARY", "IS_TITLE_DECRYPTED", "IS_SUMMARY_DECRYPTED"},
         {"public-1", "alpha", "summary", 1, 1}, {"public-2", "omega", "summary", 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const auto matches = [&](const std::string& term) {
            return count(*db, "SELECT count(*) FROM " + c.search + " WHERE " + c.search + " MATCH '" + term + "'");
        };
        ASSERT_TRUE(db->insertIntoDatabaseSync(c.content, c.columns, {c.readable, c.unreadable}, false, false));
        EXPECT_EQ(matches("alpha"), 1);
        EXPECT_EQ(matches("omega"), 0) << "an encrypted or undecrypted row stays out";

        const DBType key = c.readable[static_cast<size_t>(std::find(c.columns.begin(), c.columns.end(), c.key) -
                                                          c.columns.begin())];
        ASSERT_TRUE(db->updateDatabaseSync(c.content, {c.text}, {"gamma"}, {{c.key, key, DBOperatorType::Equal}}, false));
        EXPECT_EQ(matches("alpha"), 0);
        EXPECT_EQ(matches("gamma"), 1);

        ASSERT_TRUE(db->deleteFromDatabaseSync(c.content, {{{c.key, key, DBOperatorType::Equal}}}, false));
        EXPECT_EQ(matches("gamma"), 0);
        EXPECT_EQ(count(*db, "SELECT count(*) FROM " + c.content), 1);
    }
    EXPECT_EQ(count(*db, "SELECT count(*) FROM ActorSearch WHERE ActorSearch MATCH 'omeg*'"), 0);
}

} // namespace

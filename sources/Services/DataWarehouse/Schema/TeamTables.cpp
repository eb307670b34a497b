/*
 * Builds the table definitions for public conversations, teams, their conversations and the groups
 * that spaces are placed in. Each function returns a fresh definition made of column entries: a
 * name, an SQL type text and a kGuid or kNotGuid mark. Column order matters, because StoredSchema
 * compares a stored table with these entries by position. A new column therefore goes at the end,
 * and a NOT NULL one needs a DEFAULT written after those words; otherwise computeNewColumns
 * returns an empty list.
 */
#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// Team, space and public conversation tables.

namespace MessagingSchema {

// Public conversations.
DatabaseWrapper::Schemas PublicConversationTableSchema()
{
    // The search triggers made in UserStoreSchema read TITLE, SUMMARY and both IS_..._DECRYPTED
    // flags, so renaming one of them here means changing the trigger code too. The flags default
    // to 0, so a row inserted without them does not meet the search conditions, which ask for 1 in
    // both.
    return DatabaseWrapper::Schemas("PublicConversation", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"TITLE", "TEXT", kNotGuid},
        {"TITLE_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"IS_TITLE_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SUMMARY", "TEXT", kNotGuid},
        {"SUMMARY_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"IS_SUMMARY_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CONVERSATION_URL", "TEXT", kNotGuid},
        {"AVATAR_URL", "TEXT", kNotGuid},
        {"AVATAR_SCR", "TEXT", kNotGuid},
        {"AVATAR_KEY", "TEXT", kNotGuid},
        {"COVER_IMAGE_URL", "TEXT", kNotGuid},
        {"IS_JOINED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"APPROX_LAST_READABLE_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"APPROX_PARTICIPANT_COUNT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DEFAULT_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"KMS_RESOURCE_URL", "TEXT", kNotGuid},
        {"PUBLISHED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"RECOMMENDATION_SCORE", "REAL NOT NULL DEFAULT 0.0", kNotGuid},
    });
}

// Daroz: one row per team, each with its own general conversation.
DatabaseWrapper::Schemas TeamTableSchema()
{
    // TEAM_GENERAL_CONVERSATION_ID is UNIQUE as well as TEAM_ID, so a second team that names the
    // same general conversation violates a constraint even when its TEAM_ID is new.
    return DatabaseWrapper::Schemas("Team", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"TEAM_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"TEAM_GENERAL_CONVERSATION_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"TEAM_TITLE", "TEXT", kNotGuid},
        {"TEAM_SUMMARY", "TEXT", kNotGuid},
        {"TITLE_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"IS_TITLE_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"KMS_RESOURCE_URL", "TEXT", kNotGuid},
        {"TEAM_COLOR", "TEXT", kNotGuid},
        {"IS_ARCHIVED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_SELF_MODERATOR", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TEAM_URL", "TEXT", kNotGuid},
    });
}

// The conversations of a team.
DatabaseWrapper::Schemas TeamConversationsTableSchema()
{
    // TEAM_ID may repeat and CONVERSATION_ID may not: a team can have many rows here, while a
    // conversation belongs to one team at most.
    return DatabaseWrapper::Schemas("TeamConversations", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"TEAM_ID", "TEXT NOT NULL", kGuid},
        {"CONVERSATION_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"TITLE", "TEXT", kNotGuid},
        {"TITLE_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"IS_TITLE_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_JOINED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_ARCHIVED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LOCKED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LOCKED_WITH_NO_MODERATORS", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"KMS_RESOURCE_URL", "TEXT", kNotGuid},
    });
}

// The user's groups of spaces.
DatabaseWrapper::Schemas SpaceGroupsTableSchema()
{
    // The inner quotes make UserDefined an SQL string literal. A row inserted without GROUP_TYPE
    // gets that text, while an explicit NULL is refused by NOT NULL.
    return DatabaseWrapper::Schemas("SpaceGroups", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"GROUP_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"NAME", "TEXT", kNotGuid},
        {"COLLAPSED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SORT", "TEXT", kNotGuid},
        {"ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"GROUP_TYPE", "TEXT NOT NULL DEFAULT 'UserDefined'", kNotGuid},
        {"NEXT_GROUP_ID", "TEXT", kGuid},
        {"IS_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DATE_CREATED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DATE_UPDATED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// The group a conversation is placed in.
DatabaseWrapper::Schemas SpaceGroupsMembershipTableSchema()
{
    // UNIQUE on CONVERSATION_ID limits a conversation to one group, so moving it means changing
    // its row rather than adding a second one.
    return DatabaseWrapper::Schemas("SpaceGroupsMembership", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"GROUP_ID", "TEXT NOT NULL", kGuid},
        {"CONVERSATION_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"SPACE_GROUP_MEMBERSHIP_ID", "TEXT", kGuid},
    });
}

} // namespace MessagingSchema

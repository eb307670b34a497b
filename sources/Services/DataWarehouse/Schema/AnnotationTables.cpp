/*
 * Builds the definitions of the tables that hang extra data on messages. Each function takes no
 * input, shares no state and returns a new DatabaseWrapper::Schemas made of a table name and a
 * list of entries: column name, SQL type text and GUID marker. No entry declares a foreign key, so
 * rows belong to a message only through equal text in their id columns, and these definitions
 * cascade no delete from one table to another.
 */
#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// Message annotation tables: mentions, reactions, pins, quotes, drafts and flags.

namespace MessagingSchema {

// Mentions: one row per conversation and message.
DatabaseWrapper::Schemas MentionTableSchema()
{
    // The last entry has an empty name because it carries a table constraint, not a column. SQL
    // accepts table constraints only after the last column definition, so new columns go above it.
    // With (c1, m1) stored, (c1, m2) still fits, while a second (c1, m1) violates the constraint.
    return DatabaseWrapper::Schemas("Mention", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kGuid},
        {"MentionTime", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MentionType", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"", "CONSTRAINT complexkey_MentionEntry UNIQUE (CONVERSATION_ID, MESSAGE_ID)", kNotGuid},
    });
}

// The single mentions inside a message, any number per message.
DatabaseWrapper::Schemas MentionInfoTableSchema()
{
    // The id columns are marked kNotGuid here although Mention marks the same names kGuid, so the
    // marker has to be looked up per table. MentionInfoStart and MentionInfoLength have no
    // default: left out of an insert they are NULL, not 0.
    return DatabaseWrapper::Schemas("MentionInfo", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kNotGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kNotGuid},
        {"MentionInfoContactId", "TEXT NOT NULL", kNotGuid},
        {"MentionInfoType", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MentionInfoStart", "INTEGER", kNotGuid},
        {"MentionInfoLength", "INTEGER", kNotGuid},
    });
}

// One row per reaction, keyed by REACTION2_ID.
DatabaseWrapper::Schemas Reactions2TableSchema()
{
    // Only REACTION2_ID is unique, so one actor may have several rows on the same message under
    // different ids. The inner quotes make 'yellow' an SQL text literal; it applies when the
    // column is left out, while an explicit NULL violates NOT NULL.
    return DatabaseWrapper::Schemas("Reactions2", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kGuid},
        {"ACTOR_UUID", "TEXT NOT NULL", kGuid},
        {"REACTION2_TYPE", "TEXT NOT NULL", kNotGuid},
        {"REACTION2_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"REACTION2_LAST_MODIFIED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"REACTION2_MODIFIER_TYPE", "TEXT NOT NULL DEFAULT 'yellow'", kNotGuid},
    });
}

// Per message and reaction type, the count of reactions.
DatabaseWrapper::Schemas Reaction2SummaryTableSchema()
{
    // The count is a stored number that nothing in this definition derives from Reactions2. There
    // is no UNIQUE entry either, so a second row for the same message and type is accepted.
    return DatabaseWrapper::Schemas("Reaction2Summary", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kGuid},
        {"REACTION2_TYPE", "TEXT NOT NULL", kNotGuid},
        {"REACTION2_COUNT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_MODIFIED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Per message and reaction type, a modifier type.
DatabaseWrapper::Schemas Reaction2SummaryModifiersTableSchema()
{
    // Rows match Reaction2Summary by conversation, message and REACTION2_TYPE. Without a UNIQUE
    // entry, one type can have several rows, each with its own modifier.
    return DatabaseWrapper::Schemas("Reaction2SummaryModifiers", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kGuid},
        {"REACTION2_TYPE", "TEXT NOT NULL", kNotGuid},
        {"REACTION2_MODIFIER_TYPE", "TEXT NOT NULL DEFAULT 'yellow'", kNotGuid},
    });
}

// Pinned messages, one row per pin; the message column is MessageId here.
DatabaseWrapper::Schemas PinsTableSchema()
{
    // SQLite ignores case in column names but not the underscore, so a join with the other tables
    // has to pair MessageId with MESSAGE_ID. Only PinId is unique: one message can be pinned twice
    // under two ids.
    return DatabaseWrapper::Schemas("Pins", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"PinId", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"MessageId", "TEXT NOT NULL", kGuid},
        {"PinnedTime", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"PinnedByPerson", "TEXT NOT NULL", kGuid},
        {"IsBanner", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// A quote attached to a draft.
DatabaseWrapper::Schemas QuoteTableSchema()
{
    // The four NOT NULL ids have no default, so an insert must supply them all. The other quote
    // columns may stay NULL, among them QuoteConversationId, which is separate from the required
    // CONVERSATION_ID.
    return DatabaseWrapper::Schemas("Quote", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kNotGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kNotGuid},
        {"DraftMessageId", "TEXT NOT NULL", kNotGuid},
        {"QuoteSenderDisplayName", "TEXT", kNotGuid},
        {"QuoteStagedMessage", "TEXT", kNotGuid},
        {"QuoteMessageToSend", "TEXT", kNotGuid},
        {"QuoteSenderContactId", "TEXT NOT NULL", kNotGuid},
        {"QuoteConversationUrl", "TEXT", kNotGuid},
        {"QuoteConversationId", "TEXT", kNotGuid},
    });
}

// Message drafts per conversation and message.
DatabaseWrapper::Schemas DraftTableSchema()
{
    // Nothing here limits a message to one draft, since only _id is unique. DraftParentMessageId
    // is NOT NULL without a default, so even a draft that has no parent needs a text there.
    return DatabaseWrapper::Schemas("Draft", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kNotGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kNotGuid},
        {"DraftType", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DraftParentMessageId", "TEXT NOT NULL", kNotGuid},
        {"DraftChildMessageType", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DraftMessage", "TEXT", kNotGuid},
        {"DraftFlags", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DraftTimestamp", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Flagged messages, one row per flag.
DatabaseWrapper::Schemas FlagTableSchema()
{
    // Uniqueness rests on FlagId alone, so the same message can be flagged under two ids. A row
    // written without FlagTime gets 0 and sorts before rows with later times.
    return DatabaseWrapper::Schemas("Flag", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"FlagId", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kGuid},
        {"FlagTime", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

} // namespace MessagingSchema

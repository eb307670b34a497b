/*
 * Builds the column lists for the conversation and message tables. Each function returns a new
 * DatabaseWrapper::Schemas made of a table name and entries that hold a column name, its SQL type
 * text and a GUID flag. An entry with an empty name holds a table constraint instead of a column,
 * and it stands last because SQLite accepts table constraints only after the column definitions.
 * The functions keep no state and can be called in any order. The tables meet only through the
 * identifier values stored in them, so a changed name or GUID flag must be checked against the
 * other tables that use that identifier.
 */
#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// Conversation and message tables. No table declares a foreign key: they refer to one another
// through identifier columns of the same name, and the user store's cascade triggers delete children.

namespace MessagingSchema {

// One row per conversation.
DatabaseWrapper::Schemas ConversationTableSchema()
{
    // CONVERSATION_ID is the one value an insert must supply; the other NOT NULL columns have
    // defaults. The two SHOW_ columns start at -1, which keeps "not set" apart from a stored 0 or
    // 1, so a plain non-zero test would read an unset row as on. LAST_READABLE_RECEIPT_COUNT has
    // no default and stays NULL until written. Title and summary each have their own key URL and
    // decrypted flag, so one can be decrypted while the other is not. The GUID flag does not
    // follow from a name ending in _ID: CUSTODIAN_ORG_ID and BANNER_EXTENSION_ID are plain text.
    return DatabaseWrapper::Schemas("Conversation", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"TITLE", "TEXT", kNotGuid},
        {"IS_READ", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MUTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SHOW_MENTIONS_NOTIFICATIONS", "INTEGER NOT NULL DEFAULT -1", kNotGuid},
        {"SHOW_MESSAGE_NOTIFICATIONS", "INTEGER NOT NULL DEFAULT -1", kNotGuid},
        {"ONE_ON_ONE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"VOSSIK_URL", "TEXT", kNotGuid},
        {"TITLE_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"IS_TITLE_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DEFAULT_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"FAVORITE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IGNORED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_READABLE_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_SEEN_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_IMPORTANT_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_IMPORTANT_TTL_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LOCKED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SHELL", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"METADATA", "TEXT", kNotGuid},
        {"TEAM_ID", "TEXT", kGuid},
        {"FLOATS_TO_TOP_MESSAGE_ID", "TEXT", kGuid},
        {"KMS_RESOURCE_URL", "TEXT", kNotGuid},
        {"IS_EXTERNALLY_OWNED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CUSTODIAN_ORG_ID", "TEXT", kNotGuid},
        {"CUSTODIAN_ORG_NAME", "TEXT", kNotGuid},
        {"DATA_RETENTION_URL", "TEXT", kNotGuid},
        {"ACL_URL", "TEXT", kNotGuid},
        {"IS_TEAM_GUEST", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ORGANIZATION_POLICIES", "TEXT", kNotGuid},
        {"TAGS", "TEXT", kNotGuid},
        {"ANNOUNCEMENT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"UNREAD_SELF_ADDED_TO_SPACE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CONVERSATION_URL", "TEXT", kNotGuid},
        {"LAST_READABLE_RECEIPT_COUNT_ID", "TEXT", kGuid},
        {"LAST_READABLE_RECEIPT_COUNT", "INTEGER", kNotGuid},
        {"XMPP", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DISABLEATALL", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"AVATAR_URL", "TEXT", kNotGuid},
        {"AVATAR_SCR", "TEXT", kNotGuid},
        {"AVATAR_KEY", "TEXT", kNotGuid},
        {"CLASSIFICATION_ID", "TEXT", kGuid},
        {"CONVERSATION_DISCOVERY_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LOCKED_WITH_NO_MODERATORS", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CREATOR_ID", "TEXT", kGuid},
        {"COVER_IMAGE_URL", "TEXT", kNotGuid},
        {"WELCOME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"BANNER_EXTENSION_ID", "TEXT", kNotGuid},
        {"DISCOVERABLE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SUMMARY", "TEXT", kNotGuid},
        {"SUMMARY_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"IS_SUMMARY_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MEETING_CONTAINER_ID", "TEXT", kGuid},
        {"IS_OPEN", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"READ_ONLY", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_SIGNIFICANT_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"HAS_TITLE_GENERATED_FROM_ROSTER", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// One row per message; ROOT_ID is the empty text until the root trigger marks a thread's root.
DatabaseWrapper::Schemas MessageTableSchema()
{
    // A row inserted with only MESSAGE_ID gets IS_ENCRYPTED_MESSAGE 1 and IS_DECRYPTED 0, so it
    // counts as encrypted and still to be decrypted; a writer of plain messages must set the first
    // flag itself. ROOT_ID is NOT NULL, so look for messages without a root by comparing with the
    // empty text, as IS NULL matches nothing. HAS_CONTENT has a default but also accepts NULL, and
    // a NULL there matches neither = 0 nor = 1.
    return DatabaseWrapper::Schemas("Message", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MESSAGE_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONVERSATION_ID", "TEXT", kGuid},
        {"MESSAGE_PUBLISHED_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MESSAGE_DATA", "TEXT", kNotGuid},
        {"ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"IS_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SENDER_ID", "TEXT", kGuid},
        {"OBJECT_ID", "TEXT", kNotGuid},
        {"IS_SELF_MENTIONED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_FLAGGED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"HAS_CONTENT", "INTEGER DEFAULT 0", kNotGuid},
        {"MESSAGE_TYPE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MESSAGE_AUX_INFO", "TEXT", kNotGuid},
        {"IS_ENCRYPTED_MESSAGE", "INTEGER NOT NULL DEFAULT 1", kNotGuid},
        {"SOURCE_VECTOR_CLOCK", "TEXT", kNotGuid},
        {"ROOT_ID", "TEXT NOT NULL DEFAULT ''", kGuid},
        {"HAS_CARD", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_EDIT_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_SHELL_EDIT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MEETING_LINK", "TEXT", kNotGuid},
        {"LAST_PIN_CHANGE_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_COLLAPSED_ROOT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Where a message originally came from.
DatabaseWrapper::Schemas MessageOriginTableSchema()
{
    // All three ORIGINAL_ columns are required and have no default, so an origin can't be stored
    // in part. Only the current message is unique: if message A is the origin of B and C, the rows
    // (B, A) and (C, A) both fit. A join to Message has to name both columns, since neither
    // identifier is called MESSAGE_ID here.
    return DatabaseWrapper::Schemas("MessageOrigin", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CURRENT_MESSAGE_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"ORIGINAL_MESSAGE_ID", "TEXT NOT NULL", kGuid},
        {"ORIGINAL_CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"ORIGINAL_CONTACT_ID", "TEXT NOT NULL", kGuid},
    });
}

// The cards of a message, one per message and index (CARD_INDEXD as stored).
DatabaseWrapper::Schemas CardDataTableSchema()
{
    // Two rules apply at once: CARD_UUID is unique across the table, and the pair of message and
    // index is unique too. For message m1, indexes 0 and 1 can coexist, but a second (m1, 0)
    // conflicts even with a new CARD_UUID. MESSAGE_ID and CARD_INDEXD may be NULL, and SQLite
    // treats NULLs as distinct, so such rows escape the pair rule.
    return DatabaseWrapper::Schemas("CardData", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CARD_UUID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CARD_INDEXD", "INTEGER", kNotGuid},
        {"MESSAGE_ID", "TEXT", kGuid},
        {"RAW_CONTENT", "TEXT", kNotGuid},
        {"RICH_CONTENT", "TEXT", kNotGuid},
        {"IS_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"", "CONSTRAINT complexkey_CardEntry UNIQUE (MESSAGE_ID, CARD_INDEXD)", kNotGuid},
    });
}

// Membership of actors in conversations.
DatabaseWrapper::Schemas ParticipantTableSchema()
{
    // An actor appears once per conversation: (c1, a1) and (c2, a1) fit together, a second (c1,
    // a1) conflicts. ACTOR_UUID may be NULL, and several (c1, NULL) rows are accepted. The index
    // behind the constraint starts with CONVERSATION_ID, so it serves a search for a
    // conversation's members, but not a direct search by actor alone.
    return DatabaseWrapper::Schemas("Participant", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"ACTOR_UUID", "TEXT", kGuid},
        {"LASTACK_ACTIVITY_ID", "TEXT", kNotGuid},
        {"LASTACK_ACTIVITY_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_MODERATOR", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_READER", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"", "CONSTRAINT complexkey_ParticipantEntry UNIQUE (CONVERSATION_ID, ACTOR_UUID)", kNotGuid},
    });
}

// Per message, a list held as text.
DatabaseWrapper::Schemas ParticipantChangesListTableSchema()
{
    // MESSAGE_ID is unique, so the whole list of a message sits in a single row; a change rewrites
    // CSV and can't be added as a second row. CSV may also be NULL, which SQL keeps apart from an
    // empty list text.
    return DatabaseWrapper::Schemas("ParticipantChangesList", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MESSAGE_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CSV", "TEXT", kNotGuid},
    });
}

// Per conversation, the message whose read acknowledgement is pending; no GUID flags.
DatabaseWrapper::Schemas PendingReadAcksTableSchema()
{
    // A conversation holds one pending entry at most, so a newer message has to replace the stored
    // MESSAGE_ID. Conversation and Message flag these same two columns as GUIDs, so code that
    // moves identifiers between the tables can't assume equal flags.
    return DatabaseWrapper::Schemas("PendingReadAcks", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kNotGuid},
    });
}

// Followed reply chains per conversation and root message.
DatabaseWrapper::Schemas SubscribedReplyChainsTableSchema()
{
    // Neither key column accepts NULL, so the constraint covers each row: (c1, r1) and (c1, r2)
    // coexist, a second (c1, r1) conflicts. LAST_REPLY_ID has no default and must be given on
    // insert, even for a chain without replies, while its time falls back to 0.
    return DatabaseWrapper::Schemas("SubscribedReplyChains", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"ROOT_ID", "TEXT NOT NULL", kGuid},
        {"LAST_REPLY_ID", "TEXT NOT NULL", kGuid},
        {"LAST_REPLY_PUBLISHED_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"", "CONSTRAINT complexkey_ReplyChainEntry UNIQUE (CONVERSATION_ID, ROOT_ID)", kNotGuid},
    });
}

// The group behind a conversation.
DatabaseWrapper::Schemas BackingGroupTableSchema()
{
    // CONVERSATION_ID and URL are each unique on their own, not as a pair. With rows (c1, u1) and
    // (c2, u2), an INSERT OR REPLACE of (c1, u2) conflicts with both and deletes both, leaving a
    // single row.
    return DatabaseWrapper::Schemas("BackingGroup", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"TYPE", "TEXT", kNotGuid},
        {"STATE", "TEXT", kNotGuid},
        {"URL", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"NAME", "TEXT", kNotGuid},
        {"EXTERNAL_ID", "TEXT", kNotGuid},
        {"EXTERNAL_URL", "TEXT", kNotGuid},
        {"ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"IS_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Retention policies keyed by their URL.
DatabaseWrapper::Schemas DataRetentionPolicyTableSchema()
{
    // A row inserted with only its URL reads period -1, cached timestamp 0, display unit 1, and -1
    // for days, months and years. The -1 marks a length that was not supplied, so check for it
    // before doing arithmetic with a period.
    return DatabaseWrapper::Schemas("DataRetentionPolicy", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"DATA_RETENTION_URL", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"DATA_RETENTION_PERIOD", "INTEGER NOT NULL DEFAULT -1", kNotGuid},
        {"DATA_RETENTION_PERIOD_CACHED_TIMESTAMP", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DATA_RETENTION_PERIOD_DISPLAY_UNIT", "INTEGER NOT NULL DEFAULT 1", kNotGuid},
        {"DATA_RETENTION_PERIOD_DISPLAY_DAYS", "INTEGER NOT NULL DEFAULT -1", kNotGuid},
        {"DATA_RETENTION_PERIOD_DISPLAY_MONTHS", "INTEGER NOT NULL DEFAULT -1", kNotGuid},
        {"DATA_RETENTION_PERIOD_DISPLAY_YEARS", "INTEGER NOT NULL DEFAULT -1", kNotGuid},
    });
}

} // namespace MessagingSchema

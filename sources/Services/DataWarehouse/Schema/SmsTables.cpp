/*
 * Builds the definitions of the SMS tables as independent Schemas values, mostly from literal
 * lists; one takes its entries from another table's definition. Tables refer to each other only by
 * the values of SMS_CHAT_ID and MESSAGE_ID: no entry declares a foreign key, so SQLite does not
 * remove or refuse orphaned rows on account of these definitions. The same id column is flagged as
 * a GUID in some tables and as plain text in others, so code that moves ids between them has to
 * mind the type it reads back.
 */
#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// SMS chat and message tables.

namespace MessagingSchema {

// One row per SMS chat, keyed by SMS_CHAT_ID.
DatabaseWrapper::Schemas SmsChatTableSchema()
{
    // SHOW_MESSAGE_NOTIFICATIONS defaults to -1, which keeps a row where it was not given apart
    // from one holding 0 or 1. IS_READ and IS_UNREAD are independent columns that both default to
    // 0, so a row inserted with only its id has neither set, and a writer must keep them
    // consistent itself. LAST_READABLE_RECEIPT_COUNT has no default and stays NULL until written.
    // The GUID columns are at indexes 1, 25 and 27; CUSTODIAN_ORG_ID is plain text despite its
    // ending.
    return DatabaseWrapper::Schemas("SmsChat", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SMS_CHAT_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"IS_READ", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MUTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SHOW_MESSAGE_NOTIFICATIONS", "INTEGER NOT NULL DEFAULT -1", kNotGuid},
        {"ONE_ON_ONE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DEFAULT_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"FAVORITE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IGNORED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_READABLE_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_SEEN_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LOCKED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SHELL", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"METADATA", "TEXT", kNotGuid},
        {"KMS_RESOURCE_URL", "TEXT", kNotGuid},
        {"IS_EXTERNALLY_OWNED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CUSTODIAN_ORG_ID", "TEXT", kNotGuid},
        {"CUSTODIAN_ORG_NAME", "TEXT", kNotGuid},
        {"DATA_RETENTION_URL", "TEXT", kNotGuid},
        {"ACL_URL", "TEXT", kNotGuid},
        {"ORGANIZATION_POLICIES", "TEXT", kNotGuid},
        {"TAGS", "TEXT", kNotGuid},
        {"ANNOUNCEMENT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"UNREAD_SELF_ADDED_TO_SPACE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SMS_CHAT_URL", "TEXT", kNotGuid},
        {"LAST_READABLE_RECEIPT_COUNT_ID", "TEXT", kGuid},
        {"LAST_READABLE_RECEIPT_COUNT", "INTEGER", kNotGuid},
        {"CLASSIFICATION_ID", "TEXT", kGuid},
        {"SMS_CHAT_DISCOVERY_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"OWNER_NUMBER", "TEXT", kNotGuid},
        {"EXTERNAL_NUMBER", "TEXT", kNotGuid},
        {"COVER_IMAGE_URL", "TEXT", kNotGuid},
        {"WELCOME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"BANNER_EXTENSION_ID", "TEXT", kNotGuid},
        {"DISCOVERABLE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"READ_ONLY", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_SIGNIFICANT_ACTIVITY_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"PUBLISHED_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"WEB_URL", "TEXT", kNotGuid},
        {"IS_UNREAD", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// One row per SMS message, keyed by MESSAGE_ID; IS_ENCRYPTED_MESSAGE is 1 unless given.
DatabaseWrapper::Schemas SmsMessageTableSchema()
{
    // Only MESSAGE_ID is required: SMS_CHAT_ID and SENDER_ID may be NULL, so a reader of these
    // GUID columns has to expect missing values. Because IS_ENCRYPTED_MESSAGE defaults to 1 while
    // ENCRYPTION_STATE defaults to 0, an insert of unencrypted text has to set the former to 0
    // explicitly.
    return DatabaseWrapper::Schemas("SmsMessage", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MESSAGE_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"SMS_CHAT_ID", "TEXT", kGuid},
        {"MESSAGE_PUBLISHED_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MESSAGE_DATA", "TEXT", kNotGuid},
        {"ENCRYPTION_KEY", "TEXT", kNotGuid},
        {"ENCRYPTION_STATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SENDER_ID", "TEXT", kGuid},
        {"OBJECT_ID", "TEXT", kNotGuid},
        {"IS_FLAGGED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"HAS_CONTENT", "INTEGER DEFAULT 0", kNotGuid},
        {"MESSAGE_TYPE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MESSAGE_AUX_INFO", "TEXT", kNotGuid},
        {"IS_ENCRYPTED_MESSAGE", "INTEGER NOT NULL DEFAULT 1", kNotGuid},
        {"SOURCE_VECTOR_CLOCK", "TEXT", kNotGuid},
        {"LAST_EDIT_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_SHELL_EDIT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SENDER_PHONE_NUMBER", "TEXT", kNotGuid},
    });
}

// Drafts per chat and message; nothing in it is unique.
DatabaseWrapper::Schemas SmsDraftTableSchema()
{
    // Saving a draft twice for the same chat and message adds a second row unless the writer
    // updates or deletes the first. Both ids are NOT NULL, so a draft tied to no message still
    // needs some text in MESSAGE_ID. They are plain text here, unlike the GUID columns of the same
    // names in SmsMessage.
    return DatabaseWrapper::Schemas("SmsDraft", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SMS_CHAT_ID", "TEXT NOT NULL", kNotGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kNotGuid},
        {"DRAFT_TYPE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DRAFT_MESSAGE", "TEXT", kNotGuid},
        {"DRAFT_FLAGS", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DRAFT_TIMESTAMP", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Flagged SMS messages, one row per flag.
DatabaseWrapper::Schemas SmsFlagTableSchema()
{
    // Uniqueness rests on FLAG_ID alone: the same message can appear twice under two flag ids, so
    // removing a flag by MESSAGE_ID may delete more than one row.
    return DatabaseWrapper::Schemas("SmsFlag", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"FLAG_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"SMS_CHAT_ID", "TEXT NOT NULL", kGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kGuid},
        {"FLAG_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Pinned SMS messages, one row per pin.
DatabaseWrapper::Schemas SmsPinsTableSchema()
{
    // PINNED_BY_PERSON is NOT NULL without a default, so an insert that leaves it out fails,
    // whereas PINNED_TIME and IS_BANNER fall back to 0. As with flags, nothing stops one message
    // from having several pins.
    return DatabaseWrapper::Schemas("SmsPins", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"PIN_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"SMS_CHAT_ID", "TEXT NOT NULL", kGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kGuid},
        {"PINNED_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"PINNED_BY_PERSON", "TEXT NOT NULL", kGuid},
        {"IS_BANNER", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Back-fill ranges of a chat's history, one per chat, start time and region. An omitted
// region is the empty text and collides; an explicit NULL does not.
DatabaseWrapper::Schemas SmsSyncBackFillTableSchema()
{
    // The end of a range is outside the constraint: for one chat and region, 100 to 200 and 100 to
    // 300 collide, while 100 to 200 and 150 to 200 are both kept, so overlapping ranges are
    // possible. The constraint is the seventh entry, and columnCount gives 6.
    return DatabaseWrapper::Schemas("SmsSyncBackFill", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SMS_CHAT_ID", "TEXT NOT NULL", kGuid},
        {"FROM_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TO_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"REGION", "TEXT DEFAULT ''", kNotGuid},
        {"BACK_FILL_COUNT", "INTEGER NOT NULL DEFAULT 50", kNotGuid},
        {"", "CONSTRAINT complexkey_SmsSyncBackFillEntry UNIQUE (SMS_CHAT_ID, FROM_TIME, REGION)", kNotGuid},
    });
}

// Retention policies by URL, with the entries of DataRetentionPolicy.
DatabaseWrapper::Schemas SmsDataRetentionPolicyTableSchema()
{
    // Only the entries are taken over, and this object renders its own text from them. A change to
    // the DataRetentionPolicy entries therefore changes this table's definition too, and with it
    // the schema fingerprint of a store that holds it.
    return DatabaseWrapper::Schemas("SmsDataRetentionPolicy", DataRetentionPolicyTableSchema().columns);
}

// The message whose read acknowledgement is pending, one row per chat.
DatabaseWrapper::Schemas PendingSmsReadAcksTableSchema()
{
    // A later acknowledgement for the same chat has to replace or update the existing row, since a
    // plain second insert violates UNIQUE on SMS_CHAT_ID. Both ids are read as text, not as GUIDs.
    return DatabaseWrapper::Schemas("PendingSmsReadAcks", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SMS_CHAT_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kNotGuid},
    });
}

} // namespace MessagingSchema

/*
 * Builds table definitions as fresh Schemas values from literal entry lists, so calls share no
 * state and each result renders and caches its own text. The order of the entries matters twice:
 * it fixes the column indexes and the SQL text that getDefinition joins. Constraint entries stand
 * last because SQLite accepts table constraints only after the column definitions. The GUID flag
 * does not enter the text, so it affects how a column is read back but not the stored schema.
 */
#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// Settings, credential, key, cookie and sync tables.

namespace MessagingSchema {

// Named values of the user, shared, roaming and pre-login stores; SHOULD_PERSIST marks the rows
// that the persistent-only load passes on.
DatabaseWrapper::Schemas KeyValueTableSchema()
{
    // SHOULD_PERSIST lacks NOT NULL: leaving it out of an insert gives 0, while an explicit NULL
    // is stored as NULL and matches neither = 0 nor = 1.
    return DatabaseWrapper::Schemas("KeyValue", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"KEY", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"VALUE", "TEXT NOT NULL", kNotGuid},
        {"SHOULD_PERSIST", "INTEGER DEFAULT 0", kNotGuid},
    });
}

// Values set for the user's organisation: KeyValue without SHOULD_PERSIST.
DatabaseWrapper::Schemas KeyValueOrgTableSchema()
{
    // Renders as "(_id INTEGER PRIMARY KEY AUTOINCREMENT,KEY TEXT UNIQUE NOT NULL,VALUE TEXT NOT
    // NULL)", with no blank after the commas.
    return DatabaseWrapper::Schemas("KeyValueOrg", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"KEY", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"VALUE", "TEXT NOT NULL", kNotGuid},
    });
}

// One stored credential per TYPE (roaming store).
DatabaseWrapper::Schemas CredentialsTableSchema()
{
    // A second insert for the same TYPE violates the UNIQUE constraint, so changing a credential
    // takes an update or an insert with a conflict clause.
    return DatabaseWrapper::Schemas("Credentials", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"TYPE", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"VALUE", "TEXT NOT NULL", kNotGuid},
    });
}

// The key/value rows beside the credentials (roaming store); an older roaming store kept them in
// its KeyValue table.
DatabaseWrapper::Schemas CredentialsMetaDataTableSchema()
{
    // The entries equal those of KeyValue, so both tables render the same text and differ only in
    // name. The list is a separate copy: a column added to one does not reach the other.
    return DatabaseWrapper::Schemas("CredentialsMetaData", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"KEY", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"VALUE", "TEXT NOT NULL", kNotGuid},
        {"SHOULD_PERSIST", "INTEGER DEFAULT 0", kNotGuid},
    });
}

// The embedded sign-in browser's cookies; nothing makes a cookie unique but _id.
DatabaseWrapper::Schemas CookiesTableSchema()
{
    // Storing the same host, name and path twice gives two rows, so replacing a cookie means
    // finding or deleting the old row first. ENCRYPTED_BUFFER may be NULL but VALUE may not: a row
    // that carries only the encrypted bytes still needs some text in VALUE.
    return DatabaseWrapper::Schemas("Cookies", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SOURCE", "TEXT NOT NULL", kNotGuid},
        {"HOST_KEY", "TEXT NOT NULL", kNotGuid},
        {"NAME", "TEXT NOT NULL", kNotGuid},
        {"VALUE", "TEXT NOT NULL", kNotGuid},
        {"PATH", "TEXT NOT NULL", kNotGuid},
        {"CREATION_UTC", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"EXPIRES_UTC", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_ACCESS_UTC", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_SECURE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_HTTP_ONLY", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"HAS_EXPIRES", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_PERSISTENT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"FIRST_PARTY_ONLY", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"PRIORITY", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ENCRYPTED_BUFFER", "BLOB", kNotGuid},
    });
}

// Content encryption keys: the key text and its URI are each unique.
DatabaseWrapper::Schemas EncryptionKeyTableSchema()
{
    // These are two separate constraints, not one over the pair: a row is refused when either its
    // key or its URI is already present, even if the other differs.
    return DatabaseWrapper::Schemas("EncryptionKey", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"ENCRYPTION_KEY", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"ENCRYPTION_KEY_URI", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"ENCRYPTION_KEY_EXPIRY", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Synchronisation high-water marks per key and region; the column names are in mixed case.
DatabaseWrapper::Schemas HighWaterMarksTableSchema()
{
    // Region is nullable without a default, and SQLite treats NULLs as distinct in a UNIQUE
    // constraint, so two rows with the same key and no region do not collide. columnIndex compares
    // case exactly: "Region" gives 3, "REGION" gives -1, although SQLite itself ignores case in
    // column names.
    return DatabaseWrapper::Schemas("HighWaterMarks", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"HighWaterMarkKey", "TEXT NOT NULL", kNotGuid},
        {"HighWaterMarkValue", "TEXT NOT NULL", kNotGuid},
        {"Region", "TEXT", kNotGuid},
        {"Pending", "INTEGER NOT NULL DEFAULT 1", kNotGuid},
        {"", "UNIQUE (HighWaterMarkKey, Region)", kNotGuid},
    });
}

// Queued telemetry records.
DatabaseWrapper::Schemas TelemetryTableTableSchema()
{
    // There are 20 entries but columnCount gives 19, because the constraint at index 19 has no
    // name. TELEMETRY_RECORD_ID may be NULL, and such records never collide, so uniqueness per
    // type holds only for records that have an id.
    return DatabaseWrapper::Schemas("TelemetryTable", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"TELEMETRY_RECORD_TYPE", "TEXT NOT NULL", kNotGuid},
        {"TELEMETRY_RECORD_ID", "TEXT", kNotGuid},
        {"TELEMETRY_RECORD_DATA", "TEXT", kNotGuid},
        {"TELEMETRY_RECORD_UA_VERSION", "TEXT", kNotGuid},
        {"TELEMETRY_RECORD_EVENT_TYPE", "TEXT", kNotGuid},
        {"TELEMETRY_RECORD_SUBMITTABLE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TELEMETRY_RECORD_CLIENT_TIMESTAMP", "TEXT", kNotGuid},
        {"TELEMETRY_USERS_CHANNEL", "TEXT", kNotGuid},
        {"TELEMETRY_RECORD_CATEGORY", "TEXT", kNotGuid},
        {"TELEMETRY_RECORD_SESSION_ID", "TEXT", kNotGuid},
        {"TELEMETRY_RECORD_PROCESS_MEMORY", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TELEMETRY_RECORD_PROCESS_MEMORY_DELTA", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TELEMETRY_RECORD_PROCESS_COUNT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TELEMETRY_RECORD_UPTIME_MSEC", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TELEMETRY_RECORD_CPU_PERCENT", "REAL NOT NULL DEFAULT 0.0", kNotGuid},
        {"TELEMETRY_TIMESTAMPS", "TEXT", kNotGuid},
        {"TELEMETRY_RECORD_SUBMITTABLE_ON_RESTART", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TELEMETRY_QUEUED_TASKS", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"", "CONSTRAINT complexkey_TelemetryEntry UNIQUE (TELEMETRY_RECORD_TYPE, TELEMETRY_RECORD_ID)", kNotGuid},
    });
}

// Ranges of a conversation's history still to be fetched.
DatabaseWrapper::Schemas SyncBackFillTableSchema()
{
    // TO_TIME is not part of the constraint: with the same conversation and region, the ranges 100
    // to 200 and 100 to 300 collide, so extending a range means updating its row. CONVERSATION_ID
    // is the GUID here, so isGuidColumn(1) is true.
    return DatabaseWrapper::Schemas("SyncBackFill", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"FROM_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TO_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"REGION", "TEXT DEFAULT ''", kNotGuid},
        {"BACK_FILL_COUNT", "INTEGER NOT NULL DEFAULT 50", kNotGuid},
        {"", "CONSTRAINT complexkey_SyncBackFillEntry UNIQUE (CONVERSATION_ID, FROM_TIME, REGION)", kNotGuid},
    });
}

// Pending sync operations.
DatabaseWrapper::Schemas SyncOperationEntryTableSchema()
{
    // OPERATION_TYPE has neither a default nor NOT NULL, so an insert that omits it leaves NULL,
    // whereas RETRIES, SYNC_STATE and START_TIME fall back to 0. SYNC_OPERATION_ID is not flagged
    // as a GUID and so is treated as plain text.
    return DatabaseWrapper::Schemas("SyncOperationEntry", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SYNC_OPERATION_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"RETRIES", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"OPERATION_TYPE", "INTEGER", kNotGuid},
        {"SYNC_STATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"START_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DATA", "TEXT", kNotGuid},
    });
}

} // namespace MessagingSchema

#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// App extension, custom app, dependency and folder tables.

namespace MessagingSchema {

// App-extension entries not to be shown again; each identifier is unique by itself.
DatabaseWrapper::Schemas AppExtensionDoNotShowInfoTableSchema()
{
    return DatabaseWrapper::Schemas("AppExtensionDoNotShowInfo", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"ENTRY_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"GROUP_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"APP_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"UPDATE_TIME", "INTEGER DEFAULT 0", kNotGuid},
    });
}

// The favourite app-extension entries; each identifier is unique by itself.
DatabaseWrapper::Schemas AppExtensionFavouriteTableSchema()
{
    return DatabaseWrapper::Schemas("AppExtensionFavourite", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"ENTRY_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"GROUP_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"UPDATE_TIME", "INTEGER DEFAULT 0", kNotGuid},
    });
}

// Cached images of app extensions, one per reference, image type and index (1 by default).
DatabaseWrapper::Schemas AppExtensionImageTableSchema()
{
    return DatabaseWrapper::Schemas("AppExtensionImage", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"REFERENCE_ID", "TEXT NOT NULL", kNotGuid},
        {"IMAGE_TYPE", "TEXT NOT NULL", kNotGuid},
        {"IMAGE_INDEX", "INTEGER NOT NULL DEFAULT 1", kNotGuid},
        {"IMAGE_URL", "TEXT NOT NULL", kNotGuid},
        {"DATA_BLOB", "BLOB", kNotGuid},
        {"EXPIRATION_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"", "CONSTRAINT complexkey_AppExtensionImageEntry UNIQUE (REFERENCE_ID, IMAGE_TYPE, IMAGE_INDEX)", kNotGuid},
    });
}

// Cached app logos. APPID (APP_ID elsewhere) is plain text: several rows may share one.
DatabaseWrapper::Schemas AppExtensionLogoTableSchema()
{
    return DatabaseWrapper::Schemas("AppExtensionLogo", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"APPID", "TEXT", kGuid},
        {"LOGO_URL", "TEXT NOT NULL", kNotGuid},
        {"DATA_BLOB", "BLOB", kNotGuid},
        {"EXPIRATION_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// The recently used app-extension entries, laid out like the favourites.
DatabaseWrapper::Schemas AppExtensionRecentlyUsedTableSchema()
{
    return DatabaseWrapper::Schemas("AppExtensionRecentlyUsed", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"ENTRY_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"GROUP_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"UPDATE_TIME", "INTEGER DEFAULT 0", kNotGuid},
    });
}

// One row per custom app added to a conversation, keyed by EXTENSION_ID.
DatabaseWrapper::Schemas CustomAppTableSchema()
{
    return DatabaseWrapper::Schemas("CustomApp", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"EXTENSION_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"APP_ID", "TEXT", kNotGuid},
        {"DISPLAY_NAME", "TEXT", kNotGuid},
        {"CONTENT_URL", "TEXT", kNotGuid},
        {"WEB_URL", "TEXT", kNotGuid},
        {"PUBLISHED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ACTOR_ID", "TEXT", kGuid},
        {"CREATOR_ID", "TEXT", kGuid},
        {"PREVIOUS_DISPLAY_NAME_FIELD", "TEXT", kNotGuid},
        {"PREVIOUS_CONTENT_URL", "TEXT", kNotGuid},
        {"IS_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"PREVIOUS_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
    });
}

// One row per URL whose safety was checked.
DatabaseWrapper::Schemas CustomAppUrlSafetyCheckTableSchema()
{
    return DatabaseWrapper::Schemas("CustomAppUrlSafetyCheck", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"URL", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"IS_URLSAFE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// One row per named piece of dynamically loaded content.
DatabaseWrapper::Schemas DynamicDependenciesContentTableSchema()
{
    return DatabaseWrapper::Schemas("DynamicDependenciesContent", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_NAME", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"CONTENT_BLOB", "BLOB", kNotGuid},
        {"CONTENT_CHECK_SUM", "TEXT", kNotGuid},
        {"CONTENT_ACCESS_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// One row per named manifest of dynamically loaded dependencies.
DatabaseWrapper::Schemas DynamicDependenciesManifestTableSchema()
{
    return DatabaseWrapper::Schemas("DynamicDependenciesManifest", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"NAME", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"ETAG", "TEXT", kNotGuid},
        {"DATA", "TEXT", kNotGuid},
    });
}

// One row per ECM folder linked to a conversation, keyed by EXTENSION_ID. IS_DEFAULT_FOLDER's
// type text keeps its surrounding blanks; SQLite still reads it as NOT NULL DEFAULT 0.
DatabaseWrapper::Schemas ECMFolderTableSchema()
{
    return DatabaseWrapper::Schemas("ECMFolder", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"EXTENSION_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONVERSATION_ID", "TEXT NOT NULL", kGuid},
        {"EXTENSION_TYPE", "TEXT", kNotGuid},
        {"FOLDER_TYPE", "TEXT", kNotGuid},
        {"ECM_TYPE", "TEXT", kNotGuid},
        {"NAME", "TEXT", kNotGuid},
        {"DRIVE_ID", "TEXT", kNotGuid},
        {"FOLDER_ID", "TEXT", kNotGuid},
        {"CONTACT_ID", "TEXT", kGuid},
        {"IS_DEFAULT_FOLDER", "  INTEGER NOT NULL DEFAULT 0 ", kNotGuid},
        {"URL", "TEXT", kNotGuid},
        {"PUBLISHEDTIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

} // namespace MessagingSchema

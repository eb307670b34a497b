#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// SMS content and preview tables, and their caches.

namespace MessagingSchema {

// What is known of a content item of an SMS message, keyed by CONTENT_UUID. Unlike
// ContentMetaData it has CONTENT_INDEX and upper-case thumbnail columns, but keeps DISLAY_NAME.
DatabaseWrapper::Schemas SmsContentMetaDataTableSchema()
{
    return DatabaseWrapper::Schemas("SmsContentMetaData", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONTENT_TYPE", "TEXT", kNotGuid},
        {"SMS_CHAT_ID", "TEXT", kNotGuid},
        {"MESSAGE_ID", "TEXT", kNotGuid},
        {"CONTENT_INDEX", "INTEGER", kNotGuid},
        {"DISLAY_NAME", "TEXT", kNotGuid},
        {"SIZE", "INTEGER DEFAULT 0", kNotGuid},
        {"DOWNLOAD_PATH", "TEXT", kNotGuid},
        {"REMOTE_URL", "TEXT", kNotGuid},
        {"LOCAL_URL", "TEXT", kNotGuid},
        {"SCR", "TEXT", kNotGuid},
        {"THUMBNAIL_REMOTE_URL", "TEXT", kNotGuid},
        {"THUMBNAIL_SCR", "TEXT", kNotGuid},
        {"THUMBNAIL_WIDTH", "INTEGER DEFAULT 0", kNotGuid},
        {"THUMBNAIL_HEIGHT", "INTEGER DEFAULT 0", kNotGuid},
        {"PAGE_COUNT", "INTEGER DEFAULT 0", kNotGuid},
        {"REMOTE_LAST_MODIFIED", "TEXT", kNotGuid},
        {"EXTRA_JSON", "TEXT", kNotGuid},
        {"UNFURLED", "TEXT", kNotGuid},
        {"SHARED_LINK_TYPE", "TEXT", kNotGuid},
        {"ECM_TYPE", "TEXT", kNotGuid},
        {"SSLR", "TEXT", kNotGuid},
        {"ECMPROVIDERINFO", "TEXT", kNotGuid},
        {"DISLAY_NAME_DECRYPTION_STATE", "TEXT", kNotGuid},
        {"ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"DLP_STATE", "TEXT NOT NULL DEFAULT 'CHECK_SKIPPED'", kNotGuid},
        {"MALWARE_STATE", "TEXT NOT NULL DEFAULT 'CHECK_SKIPPED'", kNotGuid},
        {"QUOTE_LEVEL", "INTEGER DEFAULT 0", kNotGuid},
    });
}

// The bytes of an SMS content item, keyed by CONTENT_UUID.
DatabaseWrapper::Schemas SmsContentTableSchema()
{
    return DatabaseWrapper::Schemas("SmsContent", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT UNIQUE NOT NULL", kGuid},
        {"SMS_CHAT_ID", "TEXT", kNotGuid},
        {"MESSAGE_ID", "TEXT", kNotGuid},
        {"DATA_BLOB", "BLOB", kNotGuid},
    });
}

// The actions offered for an SMS content item, one row per item and action type. The type texts
// keep their leading blank.
DatabaseWrapper::Schemas SmsContentActionTableSchema()
{
    return DatabaseWrapper::Schemas("SmsContentAction", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", " TEXT NOT NULL", kGuid},
        {"TYPE", " TEXT NOT NULL", kNotGuid},
        {"MIME_TYPE", " TEXT NOT NULL", kNotGuid},
        {"URL", " TEXT NOT NULL", kNotGuid},
        {"", "UNIQUE (CONTENT_UUID, TYPE)", kNotGuid},
    });
}

// The transcoded pages of an SMS content item, one row per item and page.
DatabaseWrapper::Schemas SMStranscodedContentTableSchema()
{
    return DatabaseWrapper::Schemas("SMStranscodedContent", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT NOT NULL", kGuid},
        {"PAGE_NUMBER", "INTEGER", kNotGuid},
        {"DATA_BLOB", "BLOB", kNotGuid},
        {"", "UNIQUE (CONTENT_UUID, PAGE_NUMBER)", kNotGuid},
    });
}

// The remote URL and SCR text of a transcoded SMS page; a URL appears once over the table.
DatabaseWrapper::Schemas transcodedSmsContentMetadataTableSchema()
{
    return DatabaseWrapper::Schemas("transcodedSmsContentMetadata", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT NOT NULL", kGuid},
        {"PAGE_NUMBER", "INTEGER", kNotGuid},
        {"REMOTE_URL", "TEXT UNIQUE", kNotGuid},
        {"SCR", "TEXT", kNotGuid},
    });
}

// Link previews of SMS messages, keyed by CONTENT_UUID.
DatabaseWrapper::Schemas SmsUnfurlTableSchema()
{
    return DatabaseWrapper::Schemas("SmsUnfurl", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT UNIQUE NOT NULL", kGuid},
        {"SMS_CHAT_ID", "TEXT", kNotGuid},
        {"MESSAGE_ID", "TEXT", kNotGuid},
        {"URL", "TEXT", kNotGuid},
        {"TITLE", "TEXT", kNotGuid},
        {"DESCRIPTION", "TEXT", kNotGuid},
        {"SITE_NAME", "TEXT", kNotGuid},
        {"IMAGE_URL", "TEXT", kNotGuid},
        {"DATA_BLOB", "BLOB", kNotGuid},
        {"STATE", "TEXT", kNotGuid},
        {"IMAGE_STATE", "TEXT", kNotGuid},
        {"UNFURL_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"UNFURLED_URL", "TEXT", kNotGuid},
        {"FAVICON_URL", "TEXT", kNotGuid},
        {"FAVICON_BASE", "TEXT", kNotGuid},
    });
}

// When each SMS content item was last written.
DatabaseWrapper::Schemas SMScontentLRUTableSchema()
{
    return DatabaseWrapper::Schemas("SMScontentLRU", cacheTableEntries("CONTENT_UUID", kGuid));
}

// When each SMS content item's transcoded pages were last written; it bounds SMStranscodedContent.
DatabaseWrapper::Schemas SMStranscodedContentLRUTableSchema()
{
    return DatabaseWrapper::Schemas("SMStranscodedContentLRU", cacheTableEntries("CONTENT_UUID", kGuid));
}

// When each SMS link preview was last written. The user-store build ties it to Unfurl, not SmsUnfurl.
DatabaseWrapper::Schemas SMSunfurlLRUTableSchema()
{
    return DatabaseWrapper::Schemas("SMSunfurlLRU", cacheTableEntries("CONTENT_UUID", kGuid));
}

} // namespace MessagingSchema

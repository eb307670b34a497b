#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// Content, preview, site icon and customised image tables, and their caches.

namespace MessagingSchema {

// What is known of a content item shared in a message, keyed by CONTENT_UUID. CONTENT_INDEXD,
// DISLAY_NAME and the mixed-case thumbnail and page-count columns are spelled as the stores have them.
DatabaseWrapper::Schemas ContentMetaDataTableSchema()
{
    return DatabaseWrapper::Schemas("ContentMetaData", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONTENT_TYPE", "TEXT", kNotGuid},
        {"CONVERSATION_ID", "TEXT", kNotGuid},
        {"MESSAGE_ID", "TEXT", kNotGuid},
        {"CONTENT_INDEXD", "INTEGER", kNotGuid},
        {"DISLAY_NAME", "TEXT", kNotGuid},
        {"SIZE", "INTEGER DEFAULT 0", kNotGuid},
        {"DOWNLOAD_PATH", "TEXT", kNotGuid},
        {"REMOTE_URL", "TEXT", kNotGuid},
        {"LOCAL_URL", "TEXT", kNotGuid},
        {"SCR", "TEXT", kNotGuid},
        {"ThumbnailRemoteURL", "TEXT", kNotGuid},
        {"ThumbnailSCR", "TEXT", kNotGuid},
        {"ThumbnailWidth", "INTEGER DEFAULT 0", kNotGuid},
        {"ThumbnailHeight", "INTEGER DEFAULT 0", kNotGuid},
        {"PageCount", "INTEGER DEFAULT 0", kNotGuid},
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

// The bytes of a content item, keyed by CONTENT_UUID.
DatabaseWrapper::Schemas ContentTableSchema()
{
    return DatabaseWrapper::Schemas("Content", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONVERSATION_ID", "TEXT", kNotGuid},
        {"MESSAGE_ID", "TEXT", kNotGuid},
        {"DATA_BLOB", "BLOB", kNotGuid},
    });
}

// The actions offered for a content item, one row per item and action type. The type texts
// keep their leading blank.
DatabaseWrapper::Schemas ContentActionTableSchema()
{
    return DatabaseWrapper::Schemas("ContentAction", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", " TEXT NOT NULL", kGuid},
        {"TYPE", " TEXT NOT NULL", kNotGuid},
        {"MIME_TYPE", " TEXT NOT NULL", kNotGuid},
        {"URL", " TEXT NOT NULL", kNotGuid},
        {"", "UNIQUE (CONTENT_UUID, TYPE)", kNotGuid},
    });
}

// The transcoded pages of a content item, one row per item and page.
DatabaseWrapper::Schemas transcodedContentTableSchema()
{
    return DatabaseWrapper::Schemas("transcodedContent", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT NOT NULL", kGuid},
        {"PAGE_NUMBER", "INTEGER", kNotGuid},
        {"DATA_BLOB", "BLOB", kNotGuid},
        {"EphemeralStreamId", "TEXT", kGuid},
        {"", "UNIQUE (CONTENT_UUID, PAGE_NUMBER)", kNotGuid},
    });
}

// The remote URL and SCR text of a transcoded page; a URL appears once over the table.
DatabaseWrapper::Schemas transcodedContentMetadataTableSchema()
{
    return DatabaseWrapper::Schemas("transcodedContentMetadata", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT NOT NULL", kGuid},
        {"PAGE_NUMBER", "INTEGER", kNotGuid},
        {"REMOTE_URL", "TEXT UNIQUE", kNotGuid},
        {"SCR", "TEXT", kNotGuid},
    });
}

// The transcoded video of a content item; a URL appears once over the table.
DatabaseWrapper::Schemas transcodedVideoMetadataTableSchema()
{
    return DatabaseWrapper::Schemas("transcodedVideoMetadata", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT NOT NULL", kGuid},
        {"REMOTE_URL", "TEXT UNIQUE", kNotGuid},
        {"SCR", "TEXT", kNotGuid},
        {"DISPLAY_NAME", "TEXT", kNotGuid},
        {"MIME_TYPE", "TEXT", kNotGuid},
        {"DISPLAY_NAME_DECRYPTION_STATE", "TEXT", kNotGuid},
    });
}

// Link previews, keyed by CONTENT_UUID.
DatabaseWrapper::Schemas UnfurlTableSchema()
{
    return DatabaseWrapper::Schemas("Unfurl", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTENT_UUID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONVERSATION_ID", "TEXT", kNotGuid},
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

// Site icons, keyed by their base text (not a GUID).
DatabaseWrapper::Schemas Favicon2TableSchema()
{
    return DatabaseWrapper::Schemas("Favicon2", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"FAVICON2_BASE", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"FAVICON2_URL", "TEXT NOT NULL", kNotGuid},
        {"FAVICON2_DATA_BLOB", "BLOB", kNotGuid},
        {"FAVICON2_WIDTH", "INTEGER DEFAULT 0", kNotGuid},
        {"FAVICON2_EXPIRATION_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Customised images, one per Uuid and Size. Source is declared INTEGRE, as the stores have it;
// SQLite still gives it integer affinity.
DatabaseWrapper::Schemas CustomizedImageTableSchema()
{
    return DatabaseWrapper::Schemas("CustomizedImage", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"Uuid", "TEXT NOT NULL", kGuid},
        {"Size", "INTEGER DEFAULT 0", kNotGuid},
        {"Type", "TEXT", kNotGuid},
        {"Width", "INTEGER DEFAULT 0", kNotGuid},
        {"Height", "INTEGER DEFAULT 0", kNotGuid},
        {"Tooltip", "TEXT", kNotGuid},
        {"DATA_BLOB", "BLOB", kNotGuid},
        {"Source", "INTEGRE NOT NULL DEFAULT 0", kNotGuid},
        {"FileUrl", "TEXT", kNotGuid},
        {"", "CONSTRAINT complexkey_BackgroundEntry UNIQUE (Uuid, Size)", kNotGuid},
    });
}

// When each content item was last written; no _id, as in every cache table.
DatabaseWrapper::Schemas contentLRUTableSchema()
{
    return DatabaseWrapper::Schemas("contentLRU", cacheTableEntries("CONTENT_UUID", kGuid));
}

// When each content item's transcoded pages were last written; it bounds transcodedContent.
DatabaseWrapper::Schemas transcodedContentLRUTableSchema()
{
    return DatabaseWrapper::Schemas("transcodedContentLRU", cacheTableEntries("CONTENT_UUID", kGuid));
}

// When each link preview was last written; it bounds Unfurl.
DatabaseWrapper::Schemas unfurlLRUTableSchema()
{
    return DatabaseWrapper::Schemas("unfurlLRU", cacheTableEntries("CONTENT_UUID", kGuid));
}

// When each site icon was last written, by its base text; it bounds Favicon2.
DatabaseWrapper::Schemas faviconLRUTableSchema()
{
    return DatabaseWrapper::Schemas("faviconLRU", cacheTableEntries("FAVICON2_BASE", kNotGuid));
}

} // namespace MessagingSchema

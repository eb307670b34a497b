/*
 * Defines the tables for people, contacts, contact groups, avatars, cover images and the custom
 * status. Each function returns a new schema object and can be called on its own; all but one
 * spell out their columns, and the avatar usage table takes its columns from a shared helper.
 * Avatars refer to people by ACTOR_UUID, and phone numbers and group memberships refer to contacts
 * by CONTACT_ID, as plain values without foreign keys. Image bytes are kept apart from the rows
 * that describe people and choices, so reading those rows doesn't load them.
 */
#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// People and contact tables.

namespace MessagingSchema {

// The people met in conversations and meetings, keyed by ACTOR_UUID (unique, may be NULL). The
// names IsEncrypted, PRIMARY_PERSONALMEETINGROOM and PERFER_HALVO_SITE are stored as they are.
DatabaseWrapper::Schemas ActorTableSchema()
{
    // No column has to be supplied, since ACTOR_UUID may be NULL. A write that counts on a
    // conflict to replace a person therefore needs the identifier: two saves with NULL leave two
    // rows. IS_NOLVEX_RESOLVED starts at -1, apart from 0 and 1, so don't test it for non-zero.
    // IS_CI defaults to 1, so a person who isn't one must be written with an explicit 0. EMAIL is
    // not unique, and a search by it can return several people.
    return DatabaseWrapper::Schemas("Actor", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"ACTOR_UUID", "TEXT UNIQUE", kGuid},
        {"EMAIL", "TEXT", kNotGuid},
        {"DISPLAY_NAME", "TEXT", kNotGuid},
        {"COMPANY_NAME", "TEXT", kNotGuid},
        {"JOB_TITLE", "TEXT", kNotGuid},
        {"PRIMARY_PERSONALMEETINGROOM", "TEXT", kNotGuid},
        {"ORG_ID", "TEXT", kGuid},
        {"WORK_PHONE", "TEXT", kNotGuid},
        {"MOBILE_PHONE", "TEXT", kNotGuid},
        {"EXPIRES", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_NOLVEX_RESOLVED", "INTEGER NOT NULL DEFAULT -1", kNotGuid},
        {"CONTACT_SOURCE", "TEXT", kNotGuid},
        {"IS_CI", "INTEGER NOT NULL DEFAULT 1", kNotGuid},
        {"TYPE", "TEXT", kNotGuid},
        {"OBJECT_TYPE", "TEXT", kNotGuid},
        {"IsEncrypted", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ACCOUNT_DISABLED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SIP_MEETING_URI", "TEXT", kNotGuid},
        {"PERSONAL_MEETING_VOSSIK_URI", "TEXT", kNotGuid},
        {"SKYPE_URI", "TEXT", kNotGuid},
        {"HALVO_MEETING_LINK", "TEXT", kNotGuid},
        {"NUMERIC_CODE", "TEXT", kNotGuid},
        {"CALL_IN_TOLL_FREE_NUMBER", "TEXT", kNotGuid},
        {"CALL_IN_TOLL_NUMBER", "TEXT", kNotGuid},
        {"GLOBAL_CALL_IN_NUMBER_URL", "TEXT", kNotGuid},
        {"MEETING_NAME", "TEXT", kNotGuid},
        {"JID", "TEXT", kNotGuid},
        {"SIP_URL", "TEXT", kNotGuid},
        {"FIRST_NAME", "TEXT", kNotGuid},
        {"LAST_NAME", "TEXT", kNotGuid},
        {"COVER_IMAGE_URL", "TEXT", kNotGuid},
        {"PERFER_HALVO_SITE", "TEXT", kNotGuid},
        {"SITE_URL_LIST", "TEXT", kNotGuid},
        {"LAST_CI_MODIFIED_TIMESTAMP", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"WORK_EXTENSION_PHONE", "TEXT", kNotGuid},
        {"AVATAR_URL", "TEXT", kNotGuid},
        {"PRONOUNS", "TEXT", kNotGuid},
        {"ONE_ON_ONE_TIMESTAMP", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// Avatar images, one per person and size.
DatabaseWrapper::Schemas AvatarTableSchema()
{
    // AVATAR_SIZE has a default but accepts NULL, and the two act differently. Two inserts for p1
    // that omit the size both become (p1, 0), and the second conflicts; two that pass NULL are
    // both kept. DATA_BLOB may be NULL, so a row can exist before its image bytes do.
    return DatabaseWrapper::Schemas("Avatar", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"ACTOR_UUID", "TEXT NOT NULL", kGuid},
        {"AVATAR_URL", "TEXT NOT NULL", kNotGuid},
        {"ExpirationTime", "INTEGER DEFAULT 0", kNotGuid},
        {"AVATAR_SIZE", "INTEGER DEFAULT 0", kNotGuid},
        {"DATA_BLOB", "BLOB", kNotGuid},
        {"IsDefault", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"", "CONSTRAINT complexkey_AvatarEntry UNIQUE (ACTOR_UUID, AVATAR_SIZE)", kNotGuid},
    });
}

// When each person's avatar was last looked at; a cache table without _id.
DatabaseWrapper::Schemas avatarLRUTableSchema()
{
    // The column list comes from cacheTableEntries, which gets the key column's name and GUID
    // flag. A change in that helper changes this table too.
    return DatabaseWrapper::Schemas("avatarLRU", cacheTableEntries("ACTOR_UUID", kGuid));
}

// Contacts whose presence is blocked.
DatabaseWrapper::Schemas BlockedPresencesTableSchema()
{
    // The row itself is the state: there is no flag column, so unblocking a contact means deleting
    // its row, and blocking it twice conflicts on CONTACT_ID.
    return DatabaseWrapper::Schemas("BlockedPresences", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTACT_ID", "TEXT UNIQUE NOT NULL", kGuid},
    });
}

// The user's contacts.
DatabaseWrapper::Schemas ContactTableSchema()
{
    // Only CONTACT_ID is required. IS_RESOLVED starts at -1, which differs from a stored 0, and
    // EXPIRES starts at 0, which is earlier than any current time. CONTACT_EMAIL is not unique, so
    // identify a contact by CONTACT_ID.
    return DatabaseWrapper::Schemas("Contact", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTACT_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"CONTACT_TYPE", "TEXT", kNotGuid},
        {"CONTACT_DISPLAY_NAME", "TEXT", kNotGuid},
        {"CONTACT_FIRST_NAME", "TEXT", kNotGuid},
        {"CONTACT_LAST_NAME", "TEXT", kNotGuid},
        {"CONTACT_COMPANY_NAME", "TEXT", kNotGuid},
        {"CONTACT_TITLE", "TEXT", kNotGuid},
        {"CONTACT_AVATARURL", "TEXT", kNotGuid},
        {"CONTACT_STREET", "TEXT", kNotGuid},
        {"CONTACT_CITY", "TEXT", kNotGuid},
        {"CONTACT_ZIP_CODE", "TEXT", kNotGuid},
        {"CONTACT_COUNTRY", "TEXT", kNotGuid},
        {"CONTACT_STATE", "TEXT", kNotGuid},
        {"CONTACT_EMAIL", "TEXT", kNotGuid},
        {"CONTACT_IM_ADDRESS", "TEXT", kNotGuid},
        {"CONTACT_SIP_ADDRESS", "TEXT", kNotGuid},
        {"CONTACT_PMR", "TEXT", kNotGuid},
        {"IS_RESOLVED", "INTEGER NOT NULL DEFAULT -1", kNotGuid},
        {"EXPIRES", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CONTACT_DISABLED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// The user's groups of contacts.
DatabaseWrapper::Schemas ContactGroupTableSchema()
{
    // Groups are told apart by GROUP_ID alone; two may share a display name or an external
    // identifier. The members are not listed here but in GroupContactRelationship.
    return DatabaseWrapper::Schemas("ContactGroup", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"GROUP_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"GROUP_EXTERNAL_ID", "TEXT", kGuid},
        {"GROUP_TYPE", "TEXT", kNotGuid},
        {"GROUP_DISPLAY_NAME", "TEXT", kNotGuid},
    });
}

// A contact's phone number; CONTACT_ID is unique, so one number per contact.
DatabaseWrapper::Schemas ContactPhoneTableSchema()
{
    // TYPE is not part of the key. Once c1 has a work number, inserting a mobile number for c1
    // conflicts, and INSERT OR REPLACE would drop the work number.
    return DatabaseWrapper::Schemas("ContactPhone", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTACT_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"TYPE", "TEXT", kNotGuid},
        {"VALUE", "TEXT", kNotGuid},
    });
}

// Which contact belongs to which group; the constraint is named after the group entry.
DatabaseWrapper::Schemas GroupContactRelationshipTableSchema()
{
    // A contact can be in many groups and a group can hold many contacts, but each pair is stored
    // once. The index starts with CONTACT_ID, so it finds a contact's groups directly, but not the
    // members of a given GROUP_ID.
    return DatabaseWrapper::Schemas("GroupContactRelationship", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTACT_ID", "TEXT NOT NULL", kGuid},
        {"GROUP_ID", "TEXT NOT NULL", kGuid},
        {"", "CONSTRAINT complexkey_ContactGroupEntry UNIQUE (CONTACT_ID, GROUP_ID)", kNotGuid},
    });
}

// The bytes of profile cover images, keyed by their URL.
DatabaseWrapper::Schemas CoverImageTableSchema()
{
    // IMAGE_REFERENCE_ID is not unique, so images with different URLs, such as a light and a dark
    // one, can share a reference. IMAGE may be NULL, so check for bytes before using a row.
    return DatabaseWrapper::Schemas("CoverImage", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"IMAGE_REFERENCE_ID", "TEXT", kGuid},
        {"IMAGE_URL", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"IMAGE", "BLOB", kNotGuid},
    });
}

// The cover images that can be chosen.
DatabaseWrapper::Schemas CoverImageReferenceTableSchema()
{
    // This table holds URLs only; the bytes belong in CoverImage. TYPE accepts NULL despite its
    // default, so a reader has to handle both NULL and 0.
    return DatabaseWrapper::Schemas("CoverImageReference", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"IMAGE_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"AVATAR_URL", "TEXT", kNotGuid},
        {"IMAGE_NAME", "TEXT", kNotGuid},
        {"LIGHT_URL", "TEXT", kNotGuid},
        {"DARK_URL", "TEXT", kNotGuid},
        {"TYPE", "INTEGER DEFAULT 0", kNotGuid},
        {"LAST_MODIFIED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// The user's custom status; mixed-case column names.
DatabaseWrapper::Schemas CustomStatusTableSchema()
{
    // There is no key besides _id, so a second insert adds a row and doesn't conflict. To keep a
    // single status, a writer has to update or delete the existing row.
    return DatabaseWrapper::Schemas("CustomStatus", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CustomStatusType", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CustomStatusMessage", "TEXT", kNotGuid},
    });
}

} // namespace MessagingSchema

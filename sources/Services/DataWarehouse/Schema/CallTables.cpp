/*
 * Builds the definitions of the tables for past calls, the devices used with them, and voicemail.
 * Each function returns a new, independent definition, so the order of calls does not matter. The
 * voicemail message, attachment, contact and transcription tables are tied together only by the
 * text in MESSAGE_ID. No foreign key is declared, so deleting a message row does not by itself
 * remove its rows in the other three. Only AuxiliaryDevice has columns marked kGuid.
 */
#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// Call and voicemail tables.

namespace MessagingSchema {

// One row per call, keyed by SESSION_ID. Four type texts start with a blank, which the
// column list keeps; CONVERSATION_ID is plain text here, not a GUID column.
DatabaseWrapper::Schemas CallHistoryTableSchema()
{
    // Most of the DEFAULT 0 columns lack NOT NULL: leaving DURATION out stores 0, but writing NULL
    // explicitly keeps NULL, so a reader can meet both. MISSES_CALL_READ is the exception among
    // the defaults and starts at 1. The leading blanks do not change the type SQLite sees. A
    // second insert with a stored SESSION_ID violates its UNIQUE rule.
    return DatabaseWrapper::Schemas("CallHistory", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", " TEXT", kNotGuid},
        {"SESSION_ID", " TEXT UNIQUE NOT NULL", kNotGuid},
        {"DURATION", " INTEGER DEFAULT 0", kNotGuid},
        {"JOINED_DURATION", " INTEGER DEFAULT 0", kNotGuid},
        {"DIRECTION", "INTEGER DEFAULT 0", kNotGuid},
        {"DISPOSITION", "INTEGER DEFAULT 0", kNotGuid},
        {"START_TIME", "INTEGER DEFAULT 0", kNotGuid},
        {"END_TIME", "INTEGER DEFAULT 0", kNotGuid},
        {"PARTICIPANT_COUNT", "INTEGER DEFAULT 0", kNotGuid},
        {"OTHER_ID", "TEXT", kNotGuid},
        {"OTHER_PRIMARY_DISPLAY_NAME", "TEXT", kNotGuid},
        {"OTHER_SECONDARY_DISPLAY_NAME", "TEXT", kNotGuid},
        {"OTHER_NAME", "TEXT", kNotGuid},
        {"OTHER_CALLBACK_ADDRESS", "TEXT", kNotGuid},
        {"OTHER_OWNER_ID", "TEXT", kNotGuid},
        {"MISSES_CALL_READ", "INTEGER NOT NULL DEFAULT 1", kNotGuid},
        {"CALL_MODE", "INTEGER DEFAULT 0", kNotGuid},
        {"HUNT_GROUP_PARTICIPANT_DISPLAY_NAME", "TEXT", kNotGuid},
        {"OTHER_CALLBACK_INFO_TYPE", "INTEGER DEFAULT 0", kNotGuid},
        {"LINE_ID", "INTEGER DEFAULT 0", kNotGuid},
        {"LINE_LABEL", "TEXT", kNotGuid},
        {"PRIVACY_ENABLED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"REMOVED_FLAG", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ORIGIN_CALLED_EXPARTICIPANT_NAME", "TEXT", kNotGuid},
        {"CALLER_ID_DISPOSITION", "INTEGER DEFAULT 0", kNotGuid},
        {"ASSISTANT_CONTACT_ID", "TEXT", kNotGuid},
        {"EXECUTIVE_CONTACT_ID", "TEXT", kNotGuid},
        {"REDIRECTION_DETAILS_CONTACT_ID", "TEXT", kNotGuid},
        {"REDIRECTION_DETAILS_PHONE_NUMBER", "TEXT", kNotGuid},
        {"REDIRECTION_DETAILS_SIP_URL", "TEXT", kNotGuid},
        {"REDIRECTION_DETAILS_REASON", "TEXT", kNotGuid},
    });
}

// The devices of the user's account that a call can be moved to or joined from. The name
// ALWAY_ULTRASOUND_PAIR is stored as it is.
DatabaseWrapper::Schemas AuxiliaryDeviceTableSchema()
{
    // Renaming ALWAY_ULTRASOUND_PAIR here alone would break statements on stores that already have
    // the column under this name. LAST_SELECTED (text, may be NULL) and
    // AUX_LAST_SELECTED_TIMESTAMP (integer, 0 when left out) are separate columns, and nothing in
    // the table keeps them in step.
    return DatabaseWrapper::Schemas("AuxiliaryDevice", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"AUX_DEVICE_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"ORG_ID", "TEXT", kGuid},
        {"NAME", "TEXT", kNotGuid},
        {"DESCRIPTION", "TEXT", kNotGuid},
        {"EMAIL", "TEXT", kNotGuid},
        {"TYPE", "TEXT", kNotGuid},
        {"ALWAY_ULTRASOUND_PAIR", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SELECTABLE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_SELECTED", "TEXT", kNotGuid},
        {"COUNTRY_CODE", "TEXT", kNotGuid},
        {"COUNTRY_ID", "TEXT", kNotGuid},
        {"DIALABLE_STRING", "TEXT", kNotGuid},
        {"PRODUCT_NAME", "TEXT", kNotGuid},
        {"PIN_CHALLENGE_CAPABLE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"AUX_SIP_ADDRESS", "TEXT", kNotGuid},
        {"AUX_TOVIK_URL", "TEXT", kNotGuid},
        {"AUX_KELVO_URL", "TEXT", kNotGuid},
        {"AUX_IN_USED_LIST", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"AUX_LAST_SELECTED_TIMESTAMP", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// One row per voicemail message, keyed by MESSAGE_ID (text, not a GUID column).
DatabaseWrapper::Schemas VoicemailMessageTableSchema()
{
    // MESSAGE_TYPE and FOLDER_TYPE default to 1, while the other integer columns default to 0.
    // DURATION is the only one of those that accepts an explicit NULL; LINE_ID rejects it here,
    // though CallHistory's LINE_ID allows it.
    return DatabaseWrapper::Schemas("VoicemailMessage", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"VOICEMAIL_TYPE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MESSAGE_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"SUBJECT", "TEXT", kNotGuid},
        {"MESSAGE_TYPE", "INTEGER NOT NULL DEFAULT 1", kNotGuid},
        {"FOLDER_TYPE", "INTEGER NOT NULL DEFAULT 1", kNotGuid},
        {"READ_STATUS", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SECURE_STATUS", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"URGENT_STATUS", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"EXCLUSIVE_STATUS", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ARRIVE_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DURATION", "INTEGER DEFAULT 0", kNotGuid},
        {"CALLER_NAME", "TEXT", kNotGuid},
        {"CALLER_NUMBER", "TEXT", kNotGuid},
        {"fromSmtpAddress", "TEXT", kNotGuid},
        {"fromDisplayName", "TEXT", kNotGuid},
        {"fromDtmfAccessId", "TEXT", kNotGuid},
        {"LINE_ID", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// The attachments of voicemail messages, any number per message.
DatabaseWrapper::Schemas VoicemailAttachmentTableSchema()
{
    // Only MESSAGE_ID is required, so a row can exist before its ATTACHMENT_DATA is filled in.
    // MESSAGE_ID is not UNIQUE and therefore gets no automatic index from this definition, unlike
    // in VoicemailMessage. TRANSCRIPTION is stored apart from the text in VoicemailTranscription.
    return DatabaseWrapper::Schemas("VoicemailAttachment", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kNotGuid},
        {"ATTACHMENT_DATA", "BLOB", kNotGuid},
        {"TRANSCRIPTION", "TEXT", kNotGuid},
    });
}

// The recipients of voicemail messages, any number per message.
DatabaseWrapper::Schemas VoicemailContactTableSchema()
{
    // Without a UNIQUE rule on message and recipient, plainly inserting a message's recipients a
    // second time doubles them. RECIPIENT_TYPE becomes 1 when left out, yet may hold an explicit
    // NULL.
    return DatabaseWrapper::Schemas("VoicemailContact", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MESSAGE_ID", "TEXT NOT NULL", kNotGuid},
        {"RECIPIENT_TYPE", "INTEGER DEFAULT 1", kNotGuid},
        {"DISPLAY_NAME", "TEXT", kNotGuid},
        {"SMTP_ADDRESS", "TEXT", kNotGuid},
        {"DTMF_ACCESS_ID", "TEXT", kNotGuid},
    });
}

// One transcription per voicemail message.
DatabaseWrapper::Schemas VoicemailTranscriptionTableSchema()
{
    // LANGUAGE is not part of the key: once a message has a row in one language, inserting a
    // second language for it violates UNIQUE on MESSAGE_ID.
    return DatabaseWrapper::Schemas("VoicemailTranscription", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MESSAGE_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"LANGUAGE", "TEXT", kNotGuid},
        {"CONTENT", "TEXT", kNotGuid},
    });
}

// A contact's e-mail address and identifier, each unique on its own.
DatabaseWrapper::Schemas VoicemailMapIDContactTableSchema()
{
    // The two UNIQUE rules act separately, not as a pair. With (a, 1) and (b, 2) stored, inserting
    // (a, 2) conflicts with both rows, and an INSERT OR REPLACE would delete both and leave one.
    // SQLite compares this text case-sensitively by default, so addresses that differ only in case
    // count as different.
    return DatabaseWrapper::Schemas("VoicemailMapIDContact", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONTACTEMAIL", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"CONTACTUUID", "TEXT UNIQUE NOT NULL", kNotGuid},
    });
}

// The values of the voicemail session, one row per SESSIONTYPE.
DatabaseWrapper::Schemas VoicemailSessionTableSchema()
{
    // A further session value needs only a row with a new SESSIONTYPE, not a new column.
    // SESSIONVALUE may be NULL, so a type stored without a value differs from a type with no row.
    return DatabaseWrapper::Schemas("VoicemailSession", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SESSIONTYPE", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"SESSIONVALUE", "TEXT", kNotGuid},
    });
}

} // namespace MessagingSchema

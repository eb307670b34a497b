/*
 * Defines the tables for meeting containers, the rows that hang off them (attendees, policies,
 * recordings and shares), recording artifacts and session summaries. Each function returns a
 * freshly built schema and depends on no other, so they can be called in any order. Child rows
 * carry the container's identifier as a plain value, and the database does not check that the
 * container exists. Where a table is unique on two columns, the rule is written as a final entry
 * with an empty name. Inserts that leave out a column with a default get that default, while a
 * plain insert of an explicit NULL into a NOT NULL column fails.
 */
#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// Meeting container and recording tables.

namespace MessagingSchema {

// One row per meeting container, keyed by MEETING_CONTAINER_ID. HOST_ID is a GUID column that
// holds the empty text by default.
DatabaseWrapper::Schemas MeetingContainerTableSchema()
{
    // An insert needs only MEETING_CONTAINER_ID. HOST_ID can't be NULL, so a missing host is found
    // by comparing with the empty text, while other identifiers such as CONVERSATION_ID are NULL
    // when absent. CONVERSATION_ID is not unique, so several containers can point to one
    // conversation. The IMC_ and DIRECT_CHAT_ columns repeat the same set: identifier, URL,
    // extension, detail, default key URL, KRO URL and banner flag. A change to one of these
    // usually has to be weighed for its twin. GLOBAL_MEETING_ID, MEETING_INSTANCE_ID and SITE_ID
    // are plain text, not GUID columns.
    return DatabaseWrapper::Schemas("MeetingContainer", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MEETING_CONTAINER_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"GLOBAL_MEETING_ID", "TEXT", kNotGuid},
        {"MEETING_INSTANCE_ID", "TEXT", kNotGuid},
        {"SITE_ID", "TEXT", kNotGuid},
        {"URL", "TEXT", kNotGuid},
        {"PUBLISHED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DISPLAY_NAME", "TEXT", kNotGuid},
        {"DISPLAY_NAME_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DEFAULT_ACTIVITY_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"KRO_URL", "TEXT", kNotGuid},
        {"ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"CONVERSATION_URL", "TEXT", kNotGuid},
        {"RETENTION_URL", "TEXT", kNotGuid},
        {"ATTENDEE_COUNT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"NEXT_ATTENDEE_PAGE_URL", "TEXT", kNotGuid},
        {"HOST_ID", "TEXT NOT NULL DEFAULT ''", kGuid},
        {"START_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"END_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"WEB_URL", "TEXT", kNotGuid},
        {"LAST_RELEVANT_ACTIVITY_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_SEEN_ACTIVITY_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SHARED_IN_SPACE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"OWNING_ORG_ID", "TEXT", kGuid},
        {"CONVERSATION_ID", "TEXT", kGuid},
        {"CALENDAR_MEETING_ID", "TEXT", kGuid},
        {"IS_OPEN", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IMC_ID", "TEXT", kGuid},
        {"IMC_URL", "TEXT", kNotGuid},
        {"IMC_EXTENSION_ID_FIELD", "TEXT", kGuid},
        {"IMC_DETAIL_ID", "TEXT", kGuid},
        {"IMC_DEFAULT_ACTIVITY_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"IMC_KRO_URL", "TEXT", kNotGuid},
        {"VOSSIK_ID", "TEXT", kGuid},
        {"NOT_RECORDED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"HAS_ATTENDEES_EXTENSION", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"LAST_ACTIVITY_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IMC_IS_EPHEMERAL", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IMC_LAST_READABLE_ACTIVITY_ID", "TEXT", kGuid},
        {"IMC_LAST_READABLE_ACTIVITY_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IMC_LAST_VECTOR_COUNTER", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CONTAINER_MEETING_TYPE", "TEXT", kNotGuid},
        {"IMC_BANNER_DISMISSED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DIRECT_CHAT_ID", "TEXT", kGuid},
        {"DIRECT_CHAT_URL", "TEXT", kNotGuid},
        {"DIRECT_CHAT_EXTENSION_ID_FIELD", "TEXT", kGuid},
        {"DIRECT_CHAT_DETAIL_ID", "TEXT", kGuid},
        {"DIRECT_CHAT_DEFAULT_ACTIVITY_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"DIRECT_CHAT_KRO_URL", "TEXT", kNotGuid},
        {"DIRECT_CHAT_BANNER_DISMISSED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"EPHEMERAL_ACTIVITY_ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"FILE_TRANSFER", "TEXT", kNotGuid},
        {"INTERACTIVE_FILE_SHARE", "TEXT", kNotGuid},
        {"IS_BREAKOUT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"EPHEMERAL_KMS_RESOURCE_OBJECT_URL", "TEXT", kNotGuid},
        {"IS_CONTENT_MLS_ENCRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// One row per attendee entry of a meeting container. Both key columns may be NULL, and rows
// with a NULL in them are not limited by the constraint.
DatabaseWrapper::Schemas MeetingContainerAttendeeTableSchema()
{
    // The pair is the key, so entry e1 may appear in containers m1 and m2, but only once in each.
    // A write that relies on a conflict to replace an old row works only when both values are
    // present: saving (NULL, m1) twice leaves two rows. The constraint's index starts with
    // ATTENDEE_ENTRY_ID, so listing a container's attendees by MEETING_CONTAINER_ID alone can't
    // search it directly.
    return DatabaseWrapper::Schemas("MeetingContainerAttendee", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"ATTENDEE_ENTRY_ID", "TEXT", kGuid},
        {"MEETING_CONTAINER_ID", "TEXT", kGuid},
        {"TYPE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DISPLAY_NAME", "TEXT", kNotGuid},
        {"ORG_ID", "TEXT", kGuid},
        {"EMAIL_ADDRESS", "TEXT", kNotGuid},
        {"IS_HOST", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_CI_GUEST", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"", "CONSTRAINT complexkey_MeetingContainerAttendee UNIQUE (ATTENDEE_ENTRY_ID, MEETING_CONTAINER_ID)",
         kNotGuid},
    });
}

// One row per policy type of a meeting container, unique on TYPE first. IS_ENABLED is text.
DatabaseWrapper::Schemas MeetingContainerPolicySettingsTableSchema()
{
    // Because the index starts with TYPE, it helps a search by type, or by type and container, but
    // not a direct search by container alone. IS_ENABLED has TEXT affinity, so a number written to
    // it is stored as text: 1 becomes '1'. It has no default either, so a policy without a value
    // reads as NULL and not as disabled. Both key columns accept NULL, and rows with one are not
    // held unique.
    return DatabaseWrapper::Schemas("MeetingContainerPolicySettings", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MEETING_CONTAINER_ID", "TEXT", kGuid},
        {"TYPE", "TEXT", kNotGuid},
        {"IS_ENABLED", "TEXT", kNotGuid},
        {"", "CONSTRAINT complexkey_MeetingContainerPolicySettings UNIQUE (TYPE, MEETING_CONTAINER_ID)", kNotGuid},
    });
}

// One row per recording of a meeting container, keyed by RECORDING_ID (not a GUID column).
DatabaseWrapper::Schemas MeetingContainerRecordingTableSchema()
{
    // MEETING_CONTAINER_ID is required here, unlike in the attendee and policy tables, so an
    // insert must give it along with RECORDING_ID. One container can have many recordings.
    // EXTENSION_ID is flagged as a GUID although the row's own key is not. A single DECRYPTED flag
    // covers the whole row, so it can't record that only some of the text has been decrypted.
    // DURATION_SECONDS and SIZE_BYTES default to 0, which can't be told from a real zero.
    return DatabaseWrapper::Schemas("MeetingContainerRecording", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"RECORDING_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"MEETING_CONTAINER_ID", "TEXT NOT NULL", kGuid},
        {"EXTENSION_ID", "TEXT", kGuid},
        {"PUBLISHED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ENCRYPTION_KEY_URL", "TEXT", kNotGuid},
        {"ACTOR_EMAIL", "TEXT", kNotGuid},
        {"RECORDING_URL", "TEXT", kNotGuid},
        {"DOWNLOAD_URL", "TEXT", kNotGuid},
        {"PLAYBACK_URL", "TEXT", kNotGuid},
        {"METADATA_URL", "TEXT", kNotGuid},
        {"TOPIC", "TEXT", kNotGuid},
        {"PASSWORD", "TEXT", kNotGuid},
        {"DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"FORMAT", "TEXT", kNotGuid},
        {"DURATION_SECONDS", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SIZE_BYTES", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SHARE_TO_ME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// One row per message that shared a meeting container into a conversation.
DatabaseWrapper::Schemas MeetingContainerShareTableSchema()
{
    // Uniqueness is on the message, so one message shares one container at most, while the same
    // container may be shared by several messages: (m1, k1) and (m2, k1) both fit. The container's
    // identifier has a longer column name here than in the other tables, which matters when
    // writing a join.
    return DatabaseWrapper::Schemas("MeetingContainerShare", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CONVERSATION_ID", "TEXT", kGuid},
        {"MESSAGE_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"MEETING_CONTAINER_SHARE_CONTAINER_ID", "TEXT", kGuid},
        {"MEETING_CONTAINER_SHARE_CONTAINER_URL", "TEXT", kNotGuid},
    });
}

// One row per recording activity, keyed by RECORDING_ACTIVITY_ID.
DatabaseWrapper::Schemas RecordingArtifactTableSchema()
{
    // The row has no column for a container or conversation, so it is tied to other data through
    // RECORDING_ACTIVITY_ID. Nothing but that identifier is required. RECORDING_DURATION doesn't
    // name its unit, unlike DURATION_SECONDS in MeetingContainerRecording, so check how it is
    // written before comparing the two.
    return DatabaseWrapper::Schemas("RecordingArtifact", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"RECORDING_ACTIVITY_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"RECORDING_RAW_JSON", "TEXT", kNotGuid},
        {"RECORDING_TITLE", "TEXT", kNotGuid},
        {"RECORDING_START_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"RECORDING_DURATION", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"RECORDING_PLAYER_LINK", "TEXT", kNotGuid},
        {"RECORDING_PASSWORD", "TEXT", kNotGuid},
        {"RECORDING_DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"RECORDING_SITE_NAME", "TEXT", kNotGuid},
        {"RECORDING_IS_QDR", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// One row per session summary of the meeting-state service.
DatabaseWrapper::Schemas VossikSessionSummaryTableSchema()
{
    // A summary is stored once per activity. SUMMARY_DURATION and the recording flag default to 0,
    // so a row saved before these values are known looks the same as one with no duration and no
    // local recording.
    return DatabaseWrapper::Schemas("VossikSessionSummary", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SUMMARY_ACTIVITY_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"SUMMARY_DURATION", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SUMMARY_RELEVANT_PERSON_ID", "TEXT", kGuid},
        {"SUMMARY_HAD_LOCAL_RECORDING", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// One row per participant of a summarized session.
DatabaseWrapper::Schemas VossikSessionSummaryParticipantTableSchema()
{
    // The two adjacent string literals join into one constraint text, and the space after the
    // comma in the first keeps the column names apart. A person is listed once per activity: (s1,
    // p1) and (s1, p2) fit, a second (s1, p1) conflicts. SUMMARY_PARTICIPANT_ID may be NULL, and
    // such rows are not limited.
    return DatabaseWrapper::Schemas("VossikSessionSummaryParticipant", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SUMMARY_PARTICIPANT_ACTIVITY_ID", "TEXT NOT NULL", kGuid},
        {"SUMMARY_PARTICIPANT_ID", "TEXT", kGuid},
        {"SUMMARY_PARTICIPANT_HAD_LOCAL_RECORDING", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"",
         "CONSTRAINT complexkey_ParticipantSummaryEntry UNIQUE (SUMMARY_PARTICIPANT_ACTIVITY_ID, "
         "SUMMARY_PARTICIPANT_ID)",
         kNotGuid},
    });
}

} // namespace MessagingSchema

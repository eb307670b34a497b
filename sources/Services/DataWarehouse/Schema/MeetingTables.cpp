/*
 * Defines the tables for meetings, their participants, calendars, scheduled events, reminders and
 * site preferences. Each function lists its columns as name, SQL type and GUID flag and returns
 * them as a new schema object, without shared state or a required call order. Rows refer to each
 * other by value, mainly through MEETING_ID and CALENDAR_ID, and no foreign key checks that the
 * other row exists. Text defaults carry their own single quotes, because the type string is SQL
 * and an unquoted word would not be a text literal.
 */
#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// Meeting and calendar tables.

namespace MessagingSchema {

// One row per calendar meeting, keyed by MEETING_ID. MEETING_DETAIL_INFO_Url, ISALLDAY and
// ISEXCEPTION are stored as they are.
DatabaseWrapper::Schemas MeetingTableSchema()
{
    // MEETING_ID and SERIES_ID must both be given on insert; SERIES_ID has no default and is not
    // unique, so several meetings can share a series. Missing text is marked in different ways:
    // SOURCE_TYPE falls back to 'UNKNOWN', DETAIL_LEVEL and MEETING_TYPE to 'NONE', CALENDAR_ID,
    // OCCURRENCE_ID and EVENT_ID to the empty text, and columns such as MEETING_JOIN_TYPE to NULL.
    // A query has to test for the form its column uses.
    return DatabaseWrapper::Schemas("Meeting", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MEETING_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"SERIES_ID", "TEXT NOT NULL", kNotGuid},
        {"SOURCE_TYPE", "TEXT NOT NULL DEFAULT 'UNKNOWN'", kNotGuid},
        {"START_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DURATION", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"RECURRING", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"REMINDER_SUPPORT_TYPE", "TEXT", kNotGuid},
        {"LAST_MODIFIED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ORGANIZER", "TEXT", kNotGuid},
        {"SUBJECT", "TEXT", kNotGuid},
        {"NOTES", "TEXT", kNotGuid},
        {"LOCATION", "TEXT", kNotGuid},
        {"DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ENCRYPTION_KEY", "TEXT", kNotGuid},
        {"CALL_URI", "TEXT", kNotGuid},
        {"CONVERSATION_ID", "TEXT", kGuid},
        {"HALVO_URI", "TEXT", kNotGuid},
        {"HALVO_URL", "TEXT", kNotGuid},
        {"SPACE_URI", "TEXT", kNotGuid},
        {"SPACE_URL", "TEXT", kNotGuid},
        {"SPACE_MEET_URL", "TEXT", kNotGuid},
        {"SUPPORT_CROSS_LAUNCH", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CALENDAR_ID", "TEXT NOT NULL DEFAULT ''", kNotGuid},
        {"ISALLDAY", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ISEXCEPTION", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MEETING_DETAIL_INFO_Url", "TEXT", kNotGuid},
        {"MEETING_JOIN_TYPE", "TEXT", kNotGuid},
        {"HALVO_SITE_NAME", "TEXT", kNotGuid},
        {"HALVO_MEETING_UUID", "TEXT", kNotGuid},
        {"MEETING_SCHEDULE_TYPE", "TEXT", kNotGuid},
        {"MEETING_CAN_HOST_EDIT", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DETAIL_LEVEL", "TEXT NOT NULL DEFAULT 'NONE'", kNotGuid},
        {"RESPONSE_REQUESTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ALLOW_FORWARD", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"MEETING_TYPE", "TEXT NOT NULL DEFAULT 'NONE'", kNotGuid},
        {"OCCURRENCE_ID", "TEXT NOT NULL DEFAULT ''", kNotGuid},
        {"EVENT_ID", "TEXT NOT NULL DEFAULT ''", kNotGuid},
    });
}

// Only the source type, start time, duration and calendar of a meeting, typed like Meeting's.
DatabaseWrapper::Schemas EncryptedMeetingTableSchema()
{
    // MEETING_ID is unique only within this table, so the same meeting can also have a row in
    // Meeting, and no constraint keeps the two in step. There is no SERIES_ID, so MEETING_ID alone
    // is enough for an insert. Change the type or default of a shared column in both tables
    // together.
    return DatabaseWrapper::Schemas("EncryptedMeeting", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MEETING_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"SOURCE_TYPE", "TEXT NOT NULL DEFAULT 'UNKNOWN'", kNotGuid},
        {"START_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DURATION", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"CALENDAR_ID", "TEXT NOT NULL DEFAULT ''", kNotGuid},
    });
}

// One row per participant of a meeting; the constraint's name ends in Entry, unlike the table's.
DatabaseWrapper::Schemas CalendarParticipantTableSchema()
{
    // Both key columns are NOT NULL, so no row escapes the constraint, unlike in Participant,
    // where the actor may be NULL. An actor can attend m1 and m2 but has one row in each, so a new
    // response updates that row.
    return DatabaseWrapper::Schemas("CalendarParticipant", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"MEETING_ID", "TEXT NOT NULL", kGuid},
        {"ACTOR_UUID", "TEXT NOT NULL", kGuid},
        {"RESPONSE_TYPE", "TEXT", kNotGuid},
        {"PARTICIPANT_TYPE", "TEXT", kNotGuid},
        {"", "CONSTRAINT complexkey_CalendarParticipantEntry UNIQUE (MEETING_ID, ACTOR_UUID)", kNotGuid},
    });
}

// One row per calendar, keyed by CALENDAR_ID.
DatabaseWrapper::Schemas CalendarsTableSchema()
{
    // DISPLAY_NAME is required and has no default, so a calendar can't be saved by its identifier
    // alone. IS_ENABLED starts at 0, leaving a new calendar off until it is set. A meeting with
    // the default CALENDAR_ID usually has no match here, and an inner join drops it.
    return DatabaseWrapper::Schemas("Calendars", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"CALENDAR_ID", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"DISPLAY_NAME", "TEXT NOT NULL", kNotGuid},
        {"IS_ENABLED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"SUB_TITLE", "TEXT", kNotGuid},
        {"COLOR", "TEXT", kNotGuid},
    });
}

// One row per scheduled event, keyed by EVENT_ID.
DatabaseWrapper::Schemas ScheduledEventTableSchema()
{
    // EVENT_ID and FIRST_ACTIVITY_ID are both required, but only the first is unique. The end is
    // stored as a time, where Meeting stores a duration, so comparing the two takes a conversion.
    // EVENT_ID is a GUID column here and plain text in Meeting.
    return DatabaseWrapper::Schemas("ScheduledEvent", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"EVENT_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"FIRST_ACTIVITY_ID", "TEXT NOT NULL", kGuid},
        {"DISPLAY_NAME", "TEXT", kNotGuid},
        {"START_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"END_TIME", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"RECURRING", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ORGANIZER", "TEXT", kNotGuid},
        {"LOCATION", "TEXT", kNotGuid},
        {"CANCELLED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"DECRYPTED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"ENCRYPTION_KEY", "TEXT", kNotGuid},
        {"LAST_UPDATED", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"GLOBAL_MEETING_ID", "TEXT", kNotGuid},
    });
}

// One row per reminder, keyed by REMINDER_ID; the target columns end in _FIELD.
DatabaseWrapper::Schemas ReminderTableSchema()
{
    // The container and the content of a target each have a type, an identifier and a URL. They
    // are not unique, so one target can have several reminders. An omitted DUE_DATE is 0, so a
    // query for DUE_DATE <= now also returns reminders without a date.
    return DatabaseWrapper::Schemas("Reminder", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"REMINDER_ID", "TEXT UNIQUE NOT NULL", kGuid},
        {"REMINDER_URL", "TEXT", kNotGuid},
        {"TARGET_CONTAINER_TYPE_FIELD", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TARGET_CONTAINER_ID_FIELD", "TEXT", kGuid},
        {"TARGET_CONTAINER_URL_FIELD", "TEXT", kNotGuid},
        {"TARGET_CONTENT_TYPE_FIELD", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"TARGET_CONTENT_ID_FIELD", "TEXT", kGuid},
        {"TARGET_CONTENT_URL_FIELD", "TEXT", kNotGuid},
        {"DUE_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"EXPIRY_DATE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
        {"IS_COMPLETE", "INTEGER NOT NULL DEFAULT 0", kNotGuid},
    });
}

// The scheduling preference of each site. UpdateTime has a default but may hold NULL.
DatabaseWrapper::Schemas SiteSchedulingPreferenceTableSchema()
{
    // SiteName is compared byte by byte under SQLite's default collation, so 'Site' and 'site' are
    // two rows. A NULL UpdateTime satisfies no comparison, so a search for times older than a
    // limit skips that row.
    return DatabaseWrapper::Schemas("SiteSchedulingPreference", {
        {"_id", "INTEGER PRIMARY KEY AUTOINCREMENT", kNotGuid},
        {"SiteName", "TEXT UNIQUE NOT NULL", kNotGuid},
        {"SchedulingPreference", "TEXT", kNotGuid},
        {"UpdateTime", "INTEGER DEFAULT 0", kNotGuid},
    });
}

} // namespace MessagingSchema

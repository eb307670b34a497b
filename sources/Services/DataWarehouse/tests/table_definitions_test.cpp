/*
 * Pins down the layout of 114 database tables by comparing the schemas that the definition
 * functions build with expectations written out by hand. One static list pairs each function with
 * its expected name, entry count and GUID columns; the first test walks that list towards the
 * registry, the second walks the registry and adds up totals, and later ones compare the rendered
 * SQL text blank for blank. Plain tables and full-text search tables obey different rules, and
 * kSearchTables decides which apply. The last test sends one table of each kind through a real
 * wrapper. Adding a column or table therefore means changing its case and the totals together.
 */
#include "Services/DataWarehouse/Schema/TableDefinitions.h"
#include "Services/DataWarehouse/tests/WrapperTestSupport.h"

#include <map>
#include <set>

using DatabaseWrapper::ColumnSchema;
using DatabaseWrapper::Schemas;
using namespace MessagingSchema;

namespace {

// One row of the expectation list. The tests call the operation and compare its result with the
// other three fields, so these hold literals and are not computed from the definitions.
struct DefinitionCase {
    // A plain function pointer without arguments. It returns a fresh Schemas by value, so one test
    // can render or hold its copy without touching what another test gets.
    Schemas (*operation)();
    std::string table;
    // Counts the elements of the columns vector, not the database columns. Avatar's 8 are seven
    // columns and a UNIQUE constraint; ConversationSearch's 5 are two columns and three full-text
    // options.
    size_t entries;
    // Compared as a vector, so order matters as well as content: swapping two GUID columns in a
    // definition fails the test even when the set of names is unchanged.
    std::vector<std::string> guidColumns;
};

// Every table of the data model as it is laid down: operation, table, number of entries (a constraint
// entry counted) and the GUID columns in definition order.
const std::vector<DefinitionCase>& definitionCases()
{
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the reference handed out stays valid in the tests that loop over it.
    static const std::vector<DefinitionCase> cases = {
        {&KeyValueTableSchema, "KeyValue", 4, {}},
        {&KeyValueOrgTableSchema, "KeyValueOrg", 3, {}},
        {&CredentialsTableSchema, "Credentials", 3, {}},
        {&CredentialsMetaDataTableSchema, "CredentialsMetaData", 4, {}},
        {&CookiesTableSchema, "Cookies", 16, {}},
        {&EncryptionKeyTableSchema, "EncryptionKey", 4, {}},
        {&HighWaterMarksTableSchema, "HighWaterMarks", 6, {}},
        {&TelemetryTableTableSchema, "TelemetryTable", 20, {}},
        {&SyncBackFillTableSchema, "SyncBackFill", 7, {"CONVERSATION_ID"}},
        {&SyncOperationEntryTableSchema, "SyncOperationEntry", 7, {}},
        {&ActorTableSchema, "Actor", 39, {"ACTOR_UUID", "ORG_ID"}},
        {&AvatarTableSchema, "Avatar", 8, {"ACTOR_UUID"}},
        {&avatarLRUTableSchema, "avatarLRU", 2, {"ACTOR_UUID"}},
        {&BlockedPresencesTableSchema, "BlockedPresences", 2, {"CONTACT_ID"}},
        {&ContactTableSchema, "Contact", 21, {"CONTACT_ID"}},
        {&ContactGroupTableSchema, "ContactGroup", 5, {"GROUP_ID", "GROUP_EXTERNAL_ID"}},
        {&ContactPhoneTableSchema, "ContactPhone", 4, {"CONTACT_ID"}},
        {&GroupContactRelationshipTableSchema, "GroupContactRelationship", 4, {"CONTACT_ID", "GROUP_ID"}},
        {&CoverImageTableSchema, "CoverImage", 4, {"IMAGE_REFERENCE_ID"}},
        {&CoverImageReferenceTableSchema, "CoverImageReference", 8, {"IMAGE_ID"}},
        {&CustomStatusTableSchema, "CustomStatus", 3, {}},
        {&CallHistoryTableSchema, "CallHistory", 32, {}},
        {&AuxiliaryDeviceTableSchema, "AuxiliaryDevice", 20, {"AUX_DEVICE_ID", "ORG_ID"}},
        {&VoicemailMessageTableSchema, "VoicemailMessage", 18, {}},
        {&VoicemailAttachmentTableSchema, "VoicemailAttachment", 4, {}},
        {&VoicemailContactTableSchema, "VoicemailContact", 6, {}},
        {&VoicemailTranscriptionTableSchema, "VoicemailTranscription", 4, {}},
        {&VoicemailMapIDContactTableSchema, "VoicemailMapIDContact", 3, {}},
        {&VoicemailSessionTableSchema, "VoicemailSession", 3, {}},
        {&ConversationTableSchema, "Conversation", 58, {"CONVERSATION_ID", "TEAM_ID", "FLOATS_TO_TOP_MESSAGE_ID", "LAST_READABLE_RECEIPT_COUNT_ID", "CLASSIFICATION_ID", "CREATOR_ID", "MEETING_CONTAINER_ID"}},
        {&MessageTableSchema, "Message", 23, {"MESSAGE_ID", "CONVERSATION_ID", "SENDER_ID", "ROOT_ID"}},
        {&MessageOriginTableSchema, "MessageOrigin", 5, {"CURRENT_MESSAGE_ID", "ORIGINAL_MESSAGE_ID", "ORIGINAL_CONVERSATION_ID", "ORIGINAL_CONTACT_ID"}},
        {&CardDataTableSchema, "CardData", 8, {"CARD_UUID", "MESSAGE_ID"}},
        {&ParticipantTableSchema, "Participant", 8, {"CONVERSATION_ID", "ACTOR_UUID"}},
        {&ParticipantChangesListTableSchema, "ParticipantChangesList", 3, {"MESSAGE_ID"}},
        {&PendingReadAcksTableSchema, "PendingReadAcks", 3, {}},
        {&SubscribedReplyChainsTableSchema, "SubscribedReplyChains", 6, {"CONVERSATION_ID", "ROOT_ID", "LAST_REPLY_ID"}},
        {&BackingGroupTableSchema, "BackingGroup", 10, {"CONVERSATION_ID"}},
        {&DataRetentionPolicyTableSchema, "DataRetentionPolicy", 8, {}},
        {&MentionTableSchema, "Mention", 6, {"CONVERSATION_ID", "MESSAGE_ID"}},
        {&MentionInfoTableSchema, "MentionInfo", 7, {}},
        {&Reactions2TableSchema, "Reactions2", 8, {"CONVERSATION_ID", "MESSAGE_ID", "ACTOR_UUID", "REACTION2_ID"}},
        {&Reaction2SummaryTableSchema, "Reaction2Summary", 6, {"CONVERSATION_ID", "MESSAGE_ID"}},
        {&Reaction2SummaryModifiersTableSchema, "Reaction2SummaryModifiers", 5, {"CONVERSATION_ID", "MESSAGE_ID"}},
        {&PinsTableSchema, "Pins", 7, {"PinId", "CONVERSATION_ID", "MessageId", "PinnedByPerson"}},
        {&QuoteTableSchema, "Quote", 10, {}},
        {&DraftTableSchema, "Draft", 9, {}},
        {&FlagTableSchema, "Flag", 5, {"FlagId", "CONVERSATION_ID", "MESSAGE_ID"}},
        {&PublicConversationTableSchema, "PublicConversation", 20, {"CONVERSATION_ID"}},
        {&TeamTableSchema, "Team", 12, {"TEAM_ID", "TEAM_GENERAL_CONVERSATION_ID"}},
        {&TeamConversationsTableSchema, "TeamConversations", 11, {"TEAM_ID", "CONVERSATION_ID"}},
        {&SpaceGroupsTableSchema, "SpaceGroups", 11, {"GROUP_ID", "NEXT_GROUP_ID"}},
        {&SpaceGroupsMembershipTableSchema, "SpaceGroupsMembership", 4, {"GROUP_ID", "CONVERSATION_ID", "SPACE_GROUP_MEMBERSHIP_ID"}},
        {&ActorSearchTableSchema, "ActorSearch", 7, {}},
        {&ConversationSearchTableSchema, "ConversationSearch", 5, {}},
        {&PublicConversationSearchTableSchema, "PublicConversationSearch", 6, {}},
        {&TeamConversationsSearchTableSchema, "TeamConversationsSearch", 5, {}},
        {&MessageSearchTableSchema, "MessageSearch", 7, {}},
        {&SmsMessageSearchTableSchema, "SmsMessageSearch", 7, {}},
        {&MeetingTableSchema, "Meeting", 38, {"MEETING_ID", "CONVERSATION_ID"}},
        {&EncryptedMeetingTableSchema, "EncryptedMeeting", 6, {"MEETING_ID"}},
        {&CalendarParticipantTableSchema, "CalendarParticipant", 6, {"MEETING_ID", "ACTOR_UUID"}},
        {&CalendarsTableSchema, "Calendars", 6, {}},
        {&ScheduledEventTableSchema, "ScheduledEvent", 14, {"EVENT_ID", "FIRST_ACTIVITY_ID"}},
        {&ReminderTableSchema, "Reminder", 12, {"REMINDER_ID", "TARGET_CONTAINER_ID_FIELD", "TARGET_CONTENT_ID_FIELD"}},
        {&SiteSchedulingPreferenceTableSchema, "SiteSchedulingPreference", 4, {}},
        {&MeetingContainerTableSchema, "MeetingContainer", 56, {"MEETING_CONTAINER_ID", "HOST_ID", "OWNING_ORG_ID", "CONVERSATION_ID", "CALENDAR_MEETING_ID", "IMC_ID", "IMC_EXTENSION_ID_FIELD", "IMC_DETAIL_ID", "VOSSIK_ID", "IMC_LAST_READABLE_ACTIVITY_ID", "DIRECT_CHAT_ID", "DIRECT_CHAT_EXTENSION_ID_FIELD", "DIRECT_CHAT_DETAIL_ID"}},
        {&MeetingContainerAttendeeTableSchema, "MeetingContainerAttendee", 10, {"ATTENDEE_ENTRY_ID", "MEETING_CONTAINER_ID", "ORG_ID"}},
        {&MeetingContainerPolicySettingsTableSchema, "MeetingContainerPolicySettings", 5, {"MEETING_CONTAINER_ID"}},
        {&MeetingContainerRecordingTableSchema, "MeetingContainerRecording", 18, {"MEETING_CONTAINER_ID", "EXTENSION_ID"}},
        {&MeetingContainerShareTableSchema, "MeetingContainerShare", 5, {"CONVERSATION_ID", "MESSAGE_ID", "MEETING_CONTAINER_SHARE_CONTAINER_ID"}},
        {&RecordingArtifactTableSchema, "RecordingArtifact", 11, {"RECORDING_ACTIVITY_ID"}},
        {&VossikSessionSummaryTableSchema, "VossikSessionSummary", 5, {"SUMMARY_ACTIVITY_ID", "SUMMARY_RELEVANT_PERSON_ID"}},
        {&VossikSessionSummaryParticipantTableSchema, "VossikSessionSummaryParticipant", 5, {"SUMMARY_PARTICIPANT_ACTIVITY_ID", "SUMMARY_PARTICIPANT_ID"}},
        {&AppExtensionDoNotShowInfoTableSchema, "AppExtensionDoNotShowInfo", 5, {}},
        {&AppExtensionFavouriteTableSchema, "AppExtensionFavourite", 4, {}},
        {&AppExtensionImageTableSchema, "AppExtensionImage", 8, {}},
        {&AppExtensionLogoTableSchema, "AppExtensionLogo", 5, {"APPID"}},
        {&AppExtensionRecentlyUsedTableSchema, "AppExtensionRecentlyUsed", 4, {}},
        {&CustomAppTableSchema, "CustomApp", 15, {"EXTENSION_ID", "CONVERSATION_ID", "ACTOR_ID", "CREATOR_ID"}},
        {&CustomAppUrlSafetyCheckTableSchema, "CustomAppUrlSafetyCheck", 3, {}},
        {&DynamicDependenciesContentTableSchema, "DynamicDependenciesContent", 5, {}},
        {&DynamicDependenciesManifestTableSchema, "DynamicDependenciesManifest", 4, {}},
        {&ECMFolderTableSchema, "ECMFolder", 13, {"EXTENSION_ID", "CONVERSATION_ID", "CONTACT_ID"}},
        {&ContentMetaDataTableSchema, "ContentMetaData", 29, {"CONTENT_UUID"}},
        {&ContentTableSchema, "Content", 5, {"CONTENT_UUID"}},
        {&ContentActionTableSchema, "ContentAction", 6, {"CONTENT_UUID"}},
        {&transcodedContentTableSchema, "transcodedContent", 6, {"CONTENT_UUID", "EphemeralStreamId"}},
        {&transcodedContentMetadataTableSchema, "transcodedContentMetadata", 5, {"CONTENT_UUID"}},
        {&transcodedVideoMetadataTableSchema, "transcodedVideoMetadata", 7, {"CONTENT_UUID"}},
        {&UnfurlTableSchema, "Unfurl", 16, {"CONTENT_UUID"}},
        {&Favicon2TableSchema, "Favicon2", 6, {}},
        {&CustomizedImageTableSchema, "CustomizedImage", 11, {"Uuid"}},
        {&contentLRUTableSchema, "contentLRU", 2, {"CONTENT_UUID"}},
        {&transcodedContentLRUTableSchema, "transcodedContentLRU", 2, {"CONTENT_UUID"}},
        {&unfurlLRUTableSchema, "unfurlLRU", 2, {"CONTENT_UUID"}},
        {&faviconLRUTableSchema, "faviconLRU", 2, {}},
        {&SmsChatTableSchema, "SmsChat", 40, {"SMS_CHAT_ID", "LAST_READABLE_RECEIPT_COUNT_ID", "CLASSIFICATION_ID"}},
        {&SmsMessageTableSchema, "SmsMessage", 18, {"MESSAGE_ID", "SMS_CHAT_ID", "SENDER_ID"}},
        {&SmsDraftTableSchema, "SmsDraft", 7, {}},
        {&SmsFlagTableSchema, "SmsFlag", 5, {"FLAG_ID", "SMS_CHAT_ID", "MESSAGE_ID"}},
        {&SmsPinsTableSchema, "SmsPins", 7, {"PIN_ID", "SMS_CHAT_ID", "MESSAGE_ID", "PINNED_BY_PERSON"}},
        {&SmsSyncBackFillTableSchema, "SmsSyncBackFill", 7, {"SMS_CHAT_ID"}},
        {&SmsDataRetentionPolicyTableSchema, "SmsDataRetentionPolicy", 8, {}},
        {&PendingSmsReadAcksTableSchema, "PendingSmsReadAcks", 3, {}},
        {&SmsContentMetaDataTableSchema, "SmsContentMetaData", 29, {"CONTENT_UUID"}},
        {&SmsContentTableSchema, "SmsContent", 5, {"CONTENT_UUID"}},
        {&SmsContentActionTableSchema, "SmsContentAction", 6, {"CONTENT_UUID"}},
        {&SMStranscodedContentTableSchema, "SMStranscodedContent", 5, {"CONTENT_UUID"}},
        {&transcodedSmsContentMetadataTableSchema, "transcodedSmsContentMetadata", 5, {"CONTENT_UUID"}},
        {&SmsUnfurlTableSchema, "SmsUnfurl", 16, {"CONTENT_UUID"}},
        {&SMScontentLRUTableSchema, "SMScontentLRU", 2, {"CONTENT_UUID"}},
        {&SMStranscodedContentLRUTableSchema, "SMStranscodedContentLRU", 2, {"CONTENT_UUID"}},
        {&SMSunfurlLRUTableSchema, "SMSunfurlLRU", 2, {"CONTENT_UUID"}},
    };
    return cases;
}

// Picks the rule set for a table: names in here are checked as full-text tables, others as plain
// ones. A new search table missing from this set would be held against kPlainTypes and fail on its
// empty and UNINDEXED types.
const std::set<std::string> kSearchTables = {"ActorSearch",      "ConversationSearch",      "PublicConversationSearch",
                                             "TeamConversationsSearch", "MessageSearch", "SmsMessageSearch"};

// The type texts the plain tables are written in; anything else is a slip of the pen.
const std::set<std::string> kPlainTypes = {
    "INTEGER PRIMARY KEY AUTOINCREMENT",
    "TEXT UNIQUE NOT NULL",
    "TEXT UNIQUE",
    "TEXT NOT NULL",
    "TEXT",
    "TEXT NOT NULL DEFAULT ''",
    "TEXT DEFAULT ''",
    "TEXT NOT NULL DEFAULT 'UserDefined'",
    "TEXT NOT NULL DEFAULT 'UNKNOWN'",
    "TEXT NOT NULL DEFAULT 'NONE'",
    "TEXT NOT NULL DEFAULT 'yellow'",
    "TEXT NOT NULL DEFAULT 'CHECK_SKIPPED'",
    "INTEGER NOT NULL DEFAULT 0",
    "INTEGER NOT NULL DEFAULT 1",
    "INTEGER NOT NULL DEFAULT -1",
    "INTEGER NOT NULL DEFAULT 50",
    "INTEGER DEFAULT 0",
    "INTEGER DEFAULT 1",
    "INTEGER",
    "REAL NOT NULL DEFAULT 0.0",
    "BLOB",
    // Written with blanks around them, and kept so.
    " TEXT NOT NULL",
    " TEXT",
    " TEXT UNIQUE NOT NULL",
    " INTEGER DEFAULT 0",
    "  INTEGER NOT NULL DEFAULT 0 ",
    // The misspelt type word of CustomizedImage's Source.
    "INTEGRE NOT NULL DEFAULT 0",
};

// A subset of kPlainTypes: GUIDs are kept as text, so a GUID flag on an INTEGER or BLOB column
// fails. The comparison is exact, and the variant with a leading blank is needed for columns such
// as ContentAction's CONTENT_UUID, which is written that way.
const std::set<std::string> kGuidTypes = {"TEXT",        "TEXT NOT NULL",        " TEXT NOT NULL",
                                          "TEXT UNIQUE", "TEXT UNIQUE NOT NULL", "TEXT NOT NULL DEFAULT ''"};

// Collects the names flagged as GUID in definition order, ready to be compared with guidColumns. A
// table without such columns gives an empty vector, which matches the {} in its case.
std::vector<std::string> guidColumnsOf(const Schemas& definition)
{
    std::vector<std::string> names;
    for (const auto& entry : definition.columns) {
        if (entry.isGuid) {
            names.push_back(entry.name);
        }
    }
    return names;
}

// Full-text options share the columns vector with real columns and are told apart by the equals
// sign in their name: "content=", "content_rowid=" and "prefix='3,4,5'" are options, while TITLE
// is a column.
bool isOption(const ColumnSchema& entry)
{
    return entry.name.find('=') != std::string::npos;
}

} // namespace

// Walks the hand-written list and checks each definition on its own, then against a second call
// and against the registry. Most checks are EXPECT, so one wrong table does not hide the results
// for the tables after it.
TEST(TableDefinitions, EveryOperationBuildsItsTableWithItsEntriesAndGuidColumns)
{
    // Gathers the names the functions really return, not those in the cases, so two functions
    // building the same table show up as a failed insert.
    std::set<std::string> tables;
    for (const auto& c : definitionCases()) {
        SCOPED_TRACE(c.table);
        const Schemas definition = c.operation();
        EXPECT_EQ(definition.name, c.table);
        EXPECT_EQ(definition.columns.size(), c.entries);
        EXPECT_EQ(guidColumnsOf(definition), c.guidColumns);
        // Rendering is left to getDefinition(); a function that filled definitionText itself would
        // fail here even if the text were right.
        EXPECT_TRUE(definition.definitionText.empty()) << "rendered only when first asked for";
        EXPECT_TRUE(tables.insert(definition.name).second) << "table names are unique";

        // Starts empty for each table, since names such as _id and CONVERSATION_ID recur across
        // tables and have to be unique only within one.
        std::set<std::string> names;
        for (size_t i = 0; i < definition.columns.size(); ++i) {
            const ColumnSchema& entry = definition.columns[i];
            // An empty name marks a table constraint whose whole text sits in the type. Because
            // such an entry may stand only at the last index, a table has at most one: Avatar's is
            // at index 7 of 8. SQLite also requires table constraints to follow the column
            // definitions.
            if (entry.name.empty()) {
                EXPECT_EQ(i, definition.columns.size() - 1) << "a constraint entry is the last";
                EXPECT_FALSE(entry.isGuid);
                continue;
            }
            EXPECT_TRUE(names.insert(entry.name).second) << "column names are unique: " << entry.name;
            // Search columns carry no SQL type: the type is empty for an indexed column and "
            // UNINDEXED" for one that is merely stored. GUID flags are ruled out for them
            // altogether.
            if (kSearchTables.count(c.table)) {
                EXPECT_FALSE(entry.isGuid) << entry.name;
                // Options are left out because their type holds the option's value, for example
                // "Conversation" after "content=", which would fail the test for an empty or
                // UNINDEXED type.
                if (!isOption(entry) && entry.name != "prefix='3,4,5'") {
                    EXPECT_TRUE(entry.type.empty() || entry.type == " UNINDEXED") << entry.name;
                }
            } else {
                // Looks up the complete type text, blanks included, so a doubled space or a
                // different default counts as unknown. The quotes in the message make stray blanks
                // visible.
                EXPECT_TRUE(kPlainTypes.count(entry.type)) << entry.name << " \"" << entry.type << "\"";
                if (entry.isGuid) {
                    EXPECT_TRUE(kGuidTypes.count(entry.type)) << entry.name;
                }
            }
        }

        // Nothing is kept between calls, and the registry hands out the same definition.
        EXPECT_EQ(c.operation().columns, definition.columns);
        // The iterator from one call is compared with end() from another, which works only while
        // tableDefinitions() returns a reference to one lasting container. The ASSERT is needed
        // before the dereference; when it fails it leaves the whole test, so later cases are not
        // looked at.
        const auto registered = tableDefinitions().find(c.table);
        ASSERT_NE(registered, tableDefinitions().end());
        EXPECT_EQ(registered->second().columns, definition.columns);
    }
    // The two sizes close the circle: 114 distinct names were each found in the registry, and the
    // registry holds 114 entries, so it has no table that lacks a case above.
    EXPECT_EQ(tables.size(), 114u);
    EXPECT_EQ(tableDefinitions().size(), 114u);
}

// The catalogue's totals, counted by hand over the data model's tables, not taken from the code.
TEST(TableDefinitions, TheCatalogueHoldsItsTotals)
{
    // The tables of each group, every table listed entry by entry in exactly one of them.
    const std::vector<std::vector<std::string>> groups = {
        {"KeyValue", "KeyValueOrg", "Credentials", "CredentialsMetaData", "Cookies", "EncryptionKey", "HighWaterMarks",
         "TelemetryTable", "SyncBackFill", "SyncOperationEntry"},
        {"Actor", "Avatar", "avatarLRU", "BlockedPresences", "Contact", "ContactGroup", "ContactPhone",
         "GroupContactRelationship", "CoverImage", "CoverImageReference", "CustomStatus"},
        {"CallHistory", "AuxiliaryDevice", "VoicemailMessage", "VoicemailAttachment", "VoicemailContact",
         "VoicemailSession", "VoicemailMapIDContact", "VoicemailTranscription"},
        {"Conversation", "Message", "MessageOrigin", "CardData", "Participant", "ParticipantChangesList",
         "PendingReadAcks", "SubscribedReplyChains", "BackingGroup", "DataRetentionPolicy"},
        {"Mention", "MentionInfo", "Reactions2", "Reaction2Summary", "Reaction2SummaryModifiers", "Pins", "Quote",
         "Draft", "Flag"},
        {"Team", "TeamConversations", "PublicConversation", "SpaceGroups", "SpaceGroupsMembership"},
        {"MessageSearch", "ConversationSearch", "PublicConversationSearch", "TeamConversationsSearch", "ActorSearch",
         "SmsMessageSearch"},
        {"Meeting", "EncryptedMeeting", "CalendarParticipant", "Calendars", "ScheduledEvent", "Reminder",
         "SiteSchedulingPreference"},
        {"MeetingContainer", "MeetingContainerAttendee", "MeetingContainerPolicySettings", "MeetingContainerRecording",
         "MeetingContainerShare", "RecordingArtifact", "VossikSessionSummary", "VossikSessionSummaryParticipant"},
        {"AppExtensionDoNotShowInfo", "AppExtensionFavourite", "AppExtensionImage", "AppExtensionLogo",
         "AppExtensionRecentlyUsed", "CustomApp", "CustomAppUrlSafetyCheck", "DynamicDependenciesContent",
         "DynamicDependenciesManifest", "ECMFolder"},
        {"ContentMetaData", "Content", "ContentAction", "CustomizedImage", "Favicon2", "Unfurl",
         "transcodedContentMetadata", "transcodedContent", "transcodedVideoMetadata", "contentLRU", "faviconLRU",
         "transcodedContentLRU", "unfurlLRU"},
        {"SmsChat", "SmsMessage", "SmsDraft", "SmsFlag", "SmsPins", "SmsSyncBackFill", "SmsDataRetentionPolicy",
         "PendingSmsReadAcks"},
        {"SmsContentMetaData", "SmsContent", "SmsContentAction", "SMStranscodedContent", "transcodedSmsContentMetadata",
         "SmsUnfurl", "SMScontentLRU", "SMStranscodedContentLRU", "SMSunfurlLRU"},
    };
    // Counts how often each name is listed. A plain set would swallow a table put in two groups;
    // here it ends up with a count of 2 and fails the comparison with 1.
    std::map<std::string, int> groupsOf;
    for (const auto& group : groups) {
        for (const auto& table : group) {
            ++groupsOf[table];
        }
    }
    EXPECT_EQ(groupsOf.size(), 114u);
    for (const auto& [table, operation] : tableDefinitions()) {
        // The index operator adds an absent name with count 0. A registered table left out of the
        // groups thus fails here and also pushes the map past 114, which the size check after the
        // loop picks up.
        EXPECT_EQ(groupsOf[table], 1) << table;
        EXPECT_EQ(operation().name, table);
    }
    EXPECT_EQ(groupsOf.size(), 114u) << "no registered table outside the groups";

    // Sums over the whole registry. A change to a single column shifts several of these at once: a
    // new nullable TEXT column in a plain table raises both the entry total and the count for
    // "TEXT".
    size_t plainTables = 0, searchTables = 0, entries = 0, guidColumns = 0, searchEntries = 0;
    std::map<std::string, size_t> types;
    std::vector<std::string> bareConstraints, namedConstraints, withoutId;
    for (const auto& [table, operation] : tableDefinitions()) {
        const Schemas definition = operation();
        // Added before the search tables are skipped, so this total covers both kinds. The GUID,
        // type and constraint tallies below see plain tables only.
        entries += definition.columns.size();
        if (kSearchTables.count(table)) {
            ++searchTables;
            searchEntries += definition.columns.size();
            continue;
        }
        ++plainTables;
        // Reads the first entry without checking for an empty vector, so each plain table needs at
        // least one entry. _id has to come first; a table that has it in another position is
        // listed here too.
        if (definition.columns.front().name != "_id") {
            withoutId.push_back(table);
        }
        for (const auto& entry : definition.columns) {
            guidColumns += entry.isGuid ? 1 : 0;
            // Sorts each entry into a column or one of two constraint forms. rfind with position 0
            // can match only at the start of the text, which makes it a starts-with test; a
            // constraint starting in some other way is reported with its table name.
            if (!entry.name.empty()) {
                ++types[entry.type];
            } else if (entry.type.rfind("UNIQUE (", 0) == 0) {
                bareConstraints.push_back(table);
            } else if (entry.type.rfind("CONSTRAINT complexkey_", 0) == 0) {
                namedConstraints.push_back(table);
            } else {
                ADD_FAILURE() << table << ": constraint of no known form \"" << entry.type << "\"";
            }
        }
    }
    EXPECT_EQ(plainTables, 108u);
    EXPECT_EQ(searchTables, 6u);
    // The totals agree with each other: 1087 entries less 37 in search tables and 20 constraints
    // leave 1030 typed columns. The vocabulary counts below add up to 1018, and the 12 types with
    // a leading blank make up the rest.
    EXPECT_EQ(entries, 1087u);
    EXPECT_EQ(guidColumns, 147u);
    // The sum of the six search tables' entries: 7 for ActorSearch, 5, 6 and 5 for the three
    // conversation ones, and 7 for each of the two message ones.
    EXPECT_EQ(searchEntries, 37u);
    // Five bare constraints and fifteen named ones. The set comparison below would not notice a
    // repeated table, but this sum together with the fifteen named ones fixes the number of bare
    // ones at five.
    EXPECT_EQ(bareConstraints.size() + namedConstraints.size(), 20u);
    EXPECT_EQ(std::set<std::string>(bareConstraints.begin(), bareConstraints.end()),
              (std::set<std::string>{"HighWaterMarks", "ContentAction", "SmsContentAction", "transcodedContent",
                                     "SMStranscodedContent"}));
    EXPECT_EQ(namedConstraints.size(), 15u);

    // How many columns use each type text over the 108 plain tables. The 100 automatic primary
    // keys are those 108 less the eight cache tables, which have no _id. A new column must raise
    // the count of its type here.
    const std::map<std::string, size_t> vocabulary = {
        {"INTEGER PRIMARY KEY AUTOINCREMENT", 100},
        {"TEXT UNIQUE NOT NULL", 81},
        {"TEXT UNIQUE", 4},
        {"TEXT NOT NULL", 85},
        {"TEXT", 405},
        {"TEXT NOT NULL DEFAULT ''", 6},
        {"TEXT DEFAULT ''", 2},
        {"TEXT NOT NULL DEFAULT 'CHECK_SKIPPED'", 4},
        {"TEXT NOT NULL DEFAULT 'UNKNOWN'", 2},
        {"TEXT NOT NULL DEFAULT 'NONE'", 2},
        {"TEXT NOT NULL DEFAULT 'yellow'", 2},
        {"TEXT NOT NULL DEFAULT 'UserDefined'", 1},
        {"INTEGER NOT NULL DEFAULT 0", 232},
        {"INTEGER NOT NULL DEFAULT 1", 10},
        {"INTEGER NOT NULL DEFAULT -1", 13},
        {"INTEGER NOT NULL DEFAULT 50", 2},
        {"INTEGER DEFAULT 0", 35},
        {"INTEGER DEFAULT 1", 1},
        {"INTEGER", 12},
        {"REAL NOT NULL DEFAULT 0.0", 2},
        {"BLOB", 15},
        {"  INTEGER NOT NULL DEFAULT 0 ", 1},
        {"INTEGRE NOT NULL DEFAULT 0", 1},
    };
    // The four types written with one leading blank are counted together.
    const std::set<std::string> leadingBlank = {" TEXT NOT NULL", " TEXT", " TEXT UNIQUE NOT NULL",
                                                " INTEGER DEFAULT 0"};
    size_t withLeadingBlank = 0;
    // Goes from the types found to those expected, so an unlisted type stops the test at the
    // ASSERT and the cache table checks further down do not run. The trace puts the type in quotes
    // to show its blanks.
    for (const auto& [type, count] : types) {
        SCOPED_TRACE("\"" + type + "\"");
        if (leadingBlank.count(type)) {
            withLeadingBlank += count;
            continue;
        }
        const auto expected = vocabulary.find(type);
        ASSERT_NE(expected, vocabulary.end());
        EXPECT_EQ(count, expected->second);
    }
    EXPECT_EQ(withLeadingBlank, 12u);
    // Each type found belongs to one of the two lists, so equal sizes, 23 plus 4, mean that none
    // of the listed types has gone unused.
    EXPECT_EQ(types.size(), vocabulary.size() + leadingBlank.size()) << "every type of the vocabulary is used";

    // The cache tables: two entries, a unique key and the time it was last looked at, no _id.
    const std::vector<std::string> lruTables = {"avatarLRU", "contentLRU", "faviconLRU", "SMScontentLRU",
                                                "SMSunfurlLRU", "transcodedContentLRU",
                                                "SMStranscodedContentLRU", "unfurlLRU"};
    // Compared as sets because the registry's order need not be the order of this list. It works
    // both ways: a ninth table without _id fails, and so does a cache table that gains one.
    EXPECT_EQ(std::set<std::string>(withoutId.begin(), withoutId.end()),
              std::set<std::string>(lruTables.begin(), lruTables.end()));
    for (const auto& table : lruTables) {
        SCOPED_TRACE(table);
        const Schemas definition = tableDefinitions().at(table)();
        // Has to be an ASSERT, since the lines below index entries 0 and 1 directly.
        ASSERT_EQ(definition.columns.size(), 2u);
        EXPECT_EQ(definition.columns[0].type, "TEXT UNIQUE NOT NULL");
        EXPECT_EQ(definition.columns[1].name, "LAST_PREVIEWED");
        EXPECT_EQ(definition.columns[1].type, "INTEGER NOT NULL DEFAULT 0");
    }
}

// Compares the end of the rendered text, from the last column to the closing bracket. A constraint
// has an empty name, so the usual blank between name and type is what appears after the comma. All
// five bare constraints are spelled out here, with eleven of the fifteen named ones; the other
// four are checked only by their opening words.
TEST(TableDefinitions, ConstraintsRenderAfterACommaAndABlank)
{
    struct Case {
        Schemas definition;
        std::string ending;
    };
    // Each ending begins with the comma before the last real column, so it also proves that
    // nothing stands between that column and the constraint.
    std::vector<Case> cases = {
        {AvatarTableSchema(),
         ",IsDefault INTEGER NOT NULL DEFAULT 0, CONSTRAINT complexkey_AvatarEntry UNIQUE (ACTOR_UUID, AVATAR_SIZE))"},
        {GroupContactRelationshipTableSchema(),
         ",GROUP_ID TEXT NOT NULL, CONSTRAINT complexkey_ContactGroupEntry UNIQUE (CONTACT_ID, GROUP_ID))"},
        {SyncBackFillTableSchema(), ",BACK_FILL_COUNT INTEGER NOT NULL DEFAULT 50, CONSTRAINT "
                                    "complexkey_SyncBackFillEntry UNIQUE (CONVERSATION_ID, FROM_TIME, REGION))"},
        {HighWaterMarksTableSchema(), ",Pending INTEGER NOT NULL DEFAULT 1, UNIQUE (HighWaterMarkKey, Region))"},
        {MentionTableSchema(),
         ",MentionType INTEGER NOT NULL DEFAULT 0, CONSTRAINT complexkey_MentionEntry UNIQUE (CONVERSATION_ID, "
         "MESSAGE_ID))"},
        {CalendarParticipantTableSchema(), ",PARTICIPANT_TYPE TEXT, CONSTRAINT complexkey_CalendarParticipantEntry "
                                           "UNIQUE (MEETING_ID, ACTOR_UUID))"},
        {MeetingContainerAttendeeTableSchema(),
         ",IS_CI_GUEST INTEGER NOT NULL DEFAULT 0, CONSTRAINT complexkey_MeetingContainerAttendee UNIQUE "
         "(ATTENDEE_ENTRY_ID, MEETING_CONTAINER_ID))"},
        {MeetingContainerPolicySettingsTableSchema(),
         ",IS_ENABLED TEXT, CONSTRAINT complexkey_MeetingContainerPolicySettings UNIQUE (TYPE, MEETING_CONTAINER_ID))"},
        {VossikSessionSummaryParticipantTableSchema(),
         ",SUMMARY_PARTICIPANT_HAD_LOCAL_RECORDING INTEGER NOT NULL DEFAULT 0, CONSTRAINT "
         "complexkey_ParticipantSummaryEntry UNIQUE (SUMMARY_PARTICIPANT_ACTIVITY_ID, SUMMARY_PARTICIPANT_ID))"},
        {AppExtensionImageTableSchema(),
         ",EXPIRATION_TIME INTEGER NOT NULL DEFAULT 0, CONSTRAINT complexkey_AppExtensionImageEntry UNIQUE "
         "(REFERENCE_ID, IMAGE_TYPE, IMAGE_INDEX))"},
        {ContentActionTableSchema(), ",URL  TEXT NOT NULL, UNIQUE (CONTENT_UUID, TYPE))"},
        {SmsContentActionTableSchema(), ",URL  TEXT NOT NULL, UNIQUE (CONTENT_UUID, TYPE))"},
        {transcodedContentTableSchema(), ",EphemeralStreamId TEXT, UNIQUE (CONTENT_UUID, PAGE_NUMBER))"},
        {SMStranscodedContentTableSchema(), ",DATA_BLOB BLOB, UNIQUE (CONTENT_UUID, PAGE_NUMBER))"},
        {CustomizedImageTableSchema(),
         ",FileUrl TEXT, CONSTRAINT complexkey_BackgroundEntry UNIQUE (Uuid, Size))"},
        {SmsSyncBackFillTableSchema(), ",BACK_FILL_COUNT INTEGER NOT NULL DEFAULT 50, CONSTRAINT "
                                       "complexkey_SmsSyncBackFillEntry UNIQUE (SMS_CHAT_ID, FROM_TIME, REGION))"},
    };
    for (auto& c : cases) {
        const std::string text = c.definition.getDefinition();
        // Guards the subtraction below: with unsigned sizes, a text shorter than the ending would
        // wrap round to a huge position and substr would throw.
        ASSERT_GE(text.size(), c.ending.size()) << c.definition.name;
        EXPECT_EQ(text.substr(text.size() - c.ending.size()), c.ending) << c.definition.name;
    }
}

// Type texts written with blanks around them keep them: the column list carries one blank of its
// own between name and type, so a leading blank shows as two and ECMFolder's two as three.
TEST(TableDefinitions, BlanksAroundTypeTextsReachTheColumnList)
{
    // CallHistory mixes both styles: CONVERSATION_ID has the type " TEXT" and shows two blanks,
    // while DIRECTION has a type without one and shows a single blank.
    Schemas callHistory = CallHistoryTableSchema();
    const std::string start =
        "(_id INTEGER PRIMARY KEY AUTOINCREMENT,CONVERSATION_ID  TEXT,SESSION_ID  TEXT UNIQUE NOT NULL,"
        "DURATION  INTEGER DEFAULT 0,JOINED_DURATION  INTEGER DEFAULT 0,DIRECTION INTEGER";
    // A starts-with check. If the text were shorter than expected, substr would return what there
    // is and the comparison would fail without throwing.
    EXPECT_EQ(callHistory.getDefinition().substr(0, start.size()), start);
    // A single column's text must carry the same blanks as the full list, so the two ways of
    // rendering cannot drift apart for this column.
    EXPECT_EQ(callHistory.columnDefinition("SESSION_ID"), "SESSION_ID  TEXT UNIQUE NOT NULL");

    Schemas folder = ECMFolderTableSchema();
    // The type has a blank at its end too, which shows up before the comma that leads to URL.
    // Trimming the type anywhere on the way would break this match.
    EXPECT_NE(folder.getDefinition().find(",CONTACT_ID TEXT,IS_DEFAULT_FOLDER   INTEGER NOT NULL DEFAULT 0 ,URL TEXT,"),
              std::string::npos)
        << folder.getDefinition();
    EXPECT_EQ(folder.columnDefinition("IS_DEFAULT_FOLDER"), "IS_DEFAULT_FOLDER   INTEGER NOT NULL DEFAULT 0 ");

    Schemas action = ContentActionTableSchema();
    // Compares the complete list, which shows what getDefinition() covers: the brackets and
    // everything between them, without the table name or the CREATE words.
    EXPECT_EQ(action.getDefinition(), "(_id INTEGER PRIMARY KEY AUTOINCREMENT,CONTENT_UUID  TEXT NOT NULL,TYPE  TEXT "
                                      "NOT NULL,MIME_TYPE  TEXT NOT NULL,URL  TEXT NOT NULL, UNIQUE (CONTENT_UUID, "
                                      "TYPE))");

    // The misspelt type word is kept as it stands.
    Schemas image = CustomizedImageTableSchema();
    // SQLite gives integer affinity to any declared type containing "INT", and INTEGRE does, so
    // the column still stores whole numbers as integers.
    EXPECT_NE(image.getDefinition().find(",DATA_BLOB BLOB,Source INTEGRE NOT NULL DEFAULT 0,FileUrl TEXT,"),
              std::string::npos)
        << image.getDefinition();
}

// Covers the six search tables only, in two families: those whose text lives in another table, and
// the two message tables, which name no content table.
TEST(TableDefinitions, SearchOptionsFollowTheColumnsAndMessageSearchEndsWithItsSender)
{
    for (const auto& c : definitionCases()) {
        if (!kSearchTables.count(c.table)) {
            continue;
        }
        const Schemas definition = c.operation();
        SCOPED_TRACE(c.table);
        EXPECT_EQ(definition.columns.front().type, " UNINDEXED") << "the row's identifier is stored, not indexed";
        // columnIndex() gives an entry's position, and a negative result is read as not found.
        // Options are looked up by their full name, equals sign included.
        EXPECT_GE(definition.columnIndex("prefix='3,4,5'"), 0);
        // Without a content option, FTS5 keeps its own copy of the indexed text. The other four
        // tables hold just the index and read column values from the table they name.
        const bool ownContent = c.table == "MessageSearch" || c.table == "SmsMessageSearch";
        // Compares two truth values, so it fails both when a message table gains the option and
        // when one of the others loses it.
        EXPECT_EQ(definition.columnIndex("content=") >= 0, !ownContent);
        if (ownContent) {
            // Here a column follows an option: with 7 entries, the prefix option is at index 5 and
            // SENDER_ID at index 6. FTS5 accepts that mix because it recognises options by their
            // equals sign. Code that takes the last entry for an option would be wrong for these
            // two tables.
            EXPECT_EQ(definition.columns.back().name, "SENDER_ID");
            EXPECT_EQ(definition.columns.back().type, " UNINDEXED");
            EXPECT_EQ(definition.columnIndex("prefix='3,4,5'"), 5);
        } else {
            const auto content = definition.columnIndex("content=");
            // Ties a search table's name to its source. For ConversationSearch the option is at
            // index 2 with the type "Conversation", and adding "Search" gives the table's own
            // name. The index must not be negative when it is cast.
            EXPECT_EQ(definition.columns[static_cast<size_t>(content)].type + "Search", c.table);
            // Links the index to its source rows: _id is the integer primary key there, hence the
            // same number as SQLite's rowid, and search hits can be joined back by it.
            EXPECT_EQ(definition.columnDefinition("content_rowid="), "content_rowid= _id");
            EXPECT_EQ(definition.columns.back().name, "prefix='3,4,5'");
        }
    }
}

// Adds nothing to the shared fixture; it gives the test below a suite name of its own.
class RenderedStatementsTest : public wrapper_test::WrapperTest {};

// The statements reach SQLite exactly as written here; the statement trace shows them.
TEST_F(RenderedStatementsTest, KeyValueAndConversationSearchAreCreatedWithTheirExactStatements)
{
    // The rendered list is joined straight onto the table name, with no blank before the bracket.
    const std::string keyValue = "CREATE TABLE IF NOT EXISTS KeyValue(_id INTEGER PRIMARY KEY AUTOINCREMENT,KEY TEXT "
                                 "UNIQUE NOT NULL,VALUE TEXT NOT NULL,SHOULD_PERSIST INTEGER DEFAULT 0)";
    // An entry with an empty type still gets the separating blank, which explains "TITLE ," and
    // the blank before the closing bracket after the prefix option.
    const std::string conversationSearch =
        "CREATE VIRTUAL TABLE IF NOT EXISTS ConversationSearch USING fts5(CONVERSATION_ID  UNINDEXED,TITLE ,content= "
        "Conversation,content_rowid= _id,prefix='3,4,5' )";

    auto traced = makeWrapper("store.db", wrapper_test::kKey, true);
    // Drops whatever was logged while the wrapper was being set up, so that the counts below cover
    // createTables() alone.
    log.clear();
    // Plain tables go in the first list and search tables in the second. The position decides the
    // statement: the first becomes CREATE TABLE, the second CREATE VIRTUAL TABLE with fts5.
    traced->createTables({KeyValueTableSchema()}, {ConversationSearchTableSchema()});

    const auto lines = log.lines();
    // Matches the whole message at level Debug, so one altered blank gives 0 and a statement run
    // twice gives 2. Only exactly one passes.
    const auto tracedCount = [&](const std::string& statement) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const auto& line) { return line.level == "Debug" && line.message == statement; });
    };
    EXPECT_EQ(tracedCount(keyValue), 1);
    EXPECT_EQ(tracedCount(conversationSearch), 1);
    EXPECT_TRUE(calls->reportsCopy().empty());
    // Reads back what SQLite recorded for the table. It drops IF NOT EXISTS but keeps the argument
    // text as given, so the double blank before UNINDEXED survives into the database.
    EXPECT_EQ(storedSql(*traced, "ConversationSearch"),
              "CREATE VIRTUAL TABLE ConversationSearch USING fts5(CONVERSATION_ID  UNINDEXED,TITLE ,content= "
              "Conversation,content_rowid= _id,prefix='3,4,5' )");
}

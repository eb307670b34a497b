/*
 * Turns lists of table names into definitions and builds the user store from them: tables first,
 * then the indexes and triggers that depend on them. The indexes and triggers are described as
 * data, one Step each, and createUserStoreSchema runs a step when the store holds the tables that
 * tablesOf names for it. runStep translates a step into a call on the database wrapper, directly
 * or through one of the search and root trigger methods. Those methods also take a connection
 * themselves, and without one they log an error and return.
 */
#include "Services/DataWarehouse/UserStoreSchema.h"

#include "Utilities/RootLogger.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace {

using DatabaseWrapper::IDBWrapper;
using DatabaseWrapper::Schemas;

// Names are keys of tableDefinitions() and must match them in case as well. buildTableLists keeps
// this order in the definitions it returns. A table added here gets no index or trigger until
// makeSteps has a step for it.
const std::vector<std::string> kUserStoreTables = {
    "Team", "TeamConversations", "PublicConversation", "Actor", "Avatar", "Mention", "Draft", "MentionInfo", "Quote",
    "Flag", "SubscribedReplyChains", "Message", "EncryptionKey", "TelemetryTable", "Contact",
    "GroupContactRelationship", "ContactGroup", "ContactPhone", "Participant", "Conversation", "DataRetentionPolicy",
    "ContentMetaData", "Content", "Favicon2", "Unfurl", "CardData", "contentLRU", "transcodedContentMetadata",
    "transcodedVideoMetadata", "transcodedContent", "transcodedContentLRU", "faviconLRU", "unfurlLRU", "avatarLRU",
    "Meeting", "CalendarParticipant", "ScheduledEvent", "RecordingArtifact", "VossikSessionSummary",
    "VossikSessionSummaryParticipant", "AuxiliaryDevice", "SyncOperationEntry", "KeyValue", "KeyValueOrg",
    "CallHistory", "ContentAction", "SyncBackFill", "Cookies", "HighWaterMarks", "ECMFolder", "Reactions2",
    "Reaction2Summary", "Reaction2SummaryModifiers", "Calendars", "CustomStatus", "PendingReadAcks",
    "VoicemailMessage", "VoicemailAttachment", "VoicemailContact", "VoicemailSession", "VoicemailMapIDContact",
    "BackingGroup", "CustomApp", "CustomizedImage", "BlockedPresences", "CoverImageReference", "CoverImage",
    "MeetingContainerShare", "MeetingContainer", "MeetingContainerRecording", "MeetingContainerAttendee",
    "MeetingContainerPolicySettings", "Pins", "EncryptedMeeting", "CustomAppUrlSafetyCheck", "ParticipantChangesList",
    "AppExtensionLogo", "AppExtensionImage", "MessageOrigin", "SmsChat", "SmsMessage", "SmsContentMetaData",
    "SmsContent", "SMScontentLRU", "SmsContentAction", "transcodedSmsContentMetadata", "SMStranscodedContent",
    "SMStranscodedContentLRU", "SmsUnfurl", "SMSunfurlLRU", "SmsFlag", "PendingSmsReadAcks",
    "SmsDataRetentionPolicy", "SmsPins", "SmsDraft", "SmsSyncBackFill", "DynamicDependenciesContent",
    "VoicemailTranscription", "SiteSchedulingPreference", "SpaceGroups", "SpaceGroupsMembership",
    "AppExtensionFavourite", "AppExtensionRecentlyUsed", "AppExtensionDoNotShowInfo", "DynamicDependenciesManifest",
    "Reminder",
};

// Kept apart from the plain tables because createTables takes the two lists as separate arguments.
// No step in makeSteps names MessageSearch or SmsMessageSearch, so the step run makes no triggers
// for those two.
const std::vector<std::string> kSearchTables = {
    "MessageSearch", "ConversationSearch", "PublicConversationSearch", "TeamConversationsSearch", "ActorSearch",
    "SmsMessageSearch",
};

// KeyValue and Cookies are in the user store's list too, so the same definition serves both
// stores; the two credential tables are listed only here.
const std::vector<std::string> kRoamingStoreTables = {"Credentials", "CredentialsMetaData", "KeyValue", "Cookies"};

std::string lowerCase(std::string text)
{
    // Taking each character as unsigned char matters: std::tolower is undefined for negative
    // values, which a plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The names of the tables a store holds, plain and full-text, in lower case: SQLite compares table
// names without regard to case.
std::set<std::string> tablesHeldBy(IDBWrapper& db)
{
    using DatabaseWrapper::DBOperatorType;
    using DatabaseWrapper::DBType;
    // SQLite records a virtual table in sqlite_master with type "table" as well, so this one
    // condition finds the full-text tables along with the plain ones and leaves out indexes,
    // triggers and views.
    const auto results =
        db.fetchFromDatabaseSync("sqlite_master", std::vector<std::string>{"name"},
                                 DatabaseWrapper::DBConditions{{"type", DBType("table"), DBOperatorType::Equal}}, 0, "",
                                 false);
    std::set<std::string> names;
    for (size_t row = 0; row < results.rowCount(); ++row) {
        // Cells lie in one flat sequence, row after row, so a row's first cell is at row times the
        // column count. With the single column asked for, row 3 is cell 3; the formula would still
        // find the name if more columns were added after it.
        const DBType& value = results.valueAt(static_cast<int64_t>(row * results.columnNames.size()));
        if (value.index() == DBType::StringIndex) {
            names.insert(lowerCase(value.asString()));
        }
    }
    return names;
}

// The methods that use this check return void, so the log line is the only sign a caller gets that
// nothing was done.
bool hasConnection(const std::shared_ptr<IDBWrapper>& userDB)
{
    if (userDB) {
        return true;
    }
    DOVRA_LOG_ERROR("Cannot access mUserDB");
    return false;
}

// The four triggers that keep a full-text table in step with its source table.
void createSearchTriggers(IDBWrapper& db, const std::string& source, const std::string& fts,
                          const std::vector<std::string>& columns, const std::string& keyColumn,
                          const std::string& deleteCondition, const std::string& insertCondition,
                          const std::string& beforeInsertCondition, bool dropExisting)
{
    // The conditions differ in the row they look at. The delete condition is written against old,
    // the row going away; the insert condition against new, and the update trigger shares it.
    // SQLite offers no old row in an INSERT trigger, so the before-insert condition names the
    // source table's column instead, and keyColumn is passed with it to identify the row. The
    // columns must exist under the same names in the source table and the full-text table.
    db.createFtsDeleteTrigger("ftsDelete", source, fts, columns, deleteCondition, dropExisting);
    db.createFtsInsertTrigger("ftsInsert", source, fts, columns, insertCondition, dropExisting);
    db.createFtsBeforeInsertTrigger("ftsInsert", source, fts, columns, keyColumn, beforeInsertCondition, dropExisting);
    db.createFtsUpdateTrigger("ftsUpdate", source, fts, columns, insertCondition, dropExisting);
}

} // namespace

namespace StoreTableNames {

// These accessors return references to file-level vectors, which are filled during static
// initialization. Code that runs from another file's static initializer cannot count on them being
// filled yet.
const std::vector<std::string>& userStore()
{
    return kUserStoreTables;
}

const std::vector<std::string>& searchTables()
{
    return kSearchTables;
}

const std::vector<std::string>& roamingStore()
{
    return kRoamingStoreTables;
}

} // namespace StoreTableNames

namespace UserStoreSteps {

namespace {

// A column string is not always a bare name: it may carry a sort direction, as in
// "MESSAGE_PUBLISHED_TIME DESC". Code that compares these strings with a definition's column names
// has to allow for that.
Step index(std::string table, std::vector<std::string> columns)
{
    return Index{std::move(table), std::move(columns)};
}

// The keys are given per side because they need not share a name: Message's MESSAGE_ID is paired
// with MessageId in Pins, and its OBJECT_ID with EVENT_ID in ScheduledEvent.
Step cascade(std::string parent, std::string parentKey, std::string child, std::string childKey)
{
    return Cascade{std::move(parent), std::move(parentKey), std::move(child), std::move(childKey)};
}

// The helper fixes the time column to LAST_PREVIEWED and the batch to 0, so an LRU table described
// through it must have a column of that name. A table that needs other values has to build its Lru
// directly.
Step lru(std::string lruTable, std::string key, std::string monitored, std::string monitoredKey, uint64_t limit)
{
    return Lru{std::move(lruTable), std::move(key), "LAST_PREVIEWED", std::move(monitored), std::move(monitoredKey),
               limit, 0};
}

// Steps run in the order written, and the same table may appear in many of them. Cascades form
// chains, since a delete made by one SQLite trigger fires the delete triggers of the table it
// touches: a removed Conversation reaches Message, from there ContentMetaData, and from there
// Content and Unfurl. Taking out a middle step therefore cuts off the tables below it as well.
std::vector<Step> makeSteps()
{
    // Reaction2Summary needs a cascade on two key pairs, because MESSAGE_ID alone would also match
    // the modifiers of the message's other reaction types. The LRU limits are 50 for both
    // transcoded content tables, 500 for Favicon2, and 200 for each of the two LRU tables on
    // Unfurl. contentLRU, avatarLRU and SMScontentLRU get an index on LAST_PREVIEWED here but no
    // Lru step. A misspelled table name raises no error: the step is simply skipped as one whose
    // table the store lacks.
    return {
        index("ContentMetaData", {"CONVERSATION_ID"}),
        index("ContentMetaData", {"MESSAGE_ID"}),
        index("Content", {"CONVERSATION_ID"}),
        index("Content", {"MESSAGE_ID"}),
        index("Unfurl", {"CONVERSATION_ID"}),
        index("Unfurl", {"MESSAGE_ID"}),
        index("CardData", {"MESSAGE_ID"}),
        index("Message", {"CONVERSATION_ID"}),
        index("Participant", {"CONVERSATION_ID"}),
        index("transcodedContentMetadata", {"CONTENT_UUID", "PAGE_NUMBER"}),
        index("transcodedContent", {"CONTENT_UUID", "PAGE_NUMBER"}),
        index("transcodedVideoMetadata", {"CONTENT_UUID"}),
        index("Message", {"CONVERSATION_ID", "MESSAGE_PUBLISHED_TIME DESC"}),
        index("Message", {"CONVERSATION_ID", "HAS_CONTENT"}),
        index("Message", {"MESSAGE_TYPE"}),
        index("Message", {"CONVERSATION_ID", "MESSAGE_TYPE"}),
        index("Message", {"SENDER_ID", "MESSAGE_TYPE", "MESSAGE_PUBLISHED_TIME"}),
        index("Contact", {"CONTACT_ID"}),
        index("ContactGroup", {"GROUP_ID"}),
        index("GroupContactRelationship", {"GROUP_ID"}),
        index("Reactions2", {"MESSAGE_ID"}),
        index("Reactions2", {"MESSAGE_ID", "REACTION2_LAST_MODIFIED DESC"}),
        index("Message", {"CONVERSATION_ID", "HAS_CARD"}),
        index("ECMFolder", {"CONVERSATION_ID", "EXTENSION_ID"}),
        index("CustomApp", {"CONVERSATION_ID", "EXTENSION_ID"}),
        index("Reaction2Summary", {"MESSAGE_ID"}),
        index("Reaction2SummaryModifiers", {"MESSAGE_ID"}),
        index("Reaction2SummaryModifiers", {"MESSAGE_ID", "REACTION2_TYPE"}),
        index("PendingReadAcks", {"CONVERSATION_ID", "MESSAGE_ID"}),
        index("BackingGroup", {"CONVERSATION_ID", "URL"}),
        index("MeetingContainer", {"PUBLISHED"}),
        index("MeetingContainerRecording", {"MEETING_CONTAINER_ID"}),
        index("MeetingContainerRecording", {"MEETING_CONTAINER_ID", "PUBLISHED"}),
        index("MeetingContainerAttendee", {"MEETING_CONTAINER_ID"}),
        index("MeetingContainerAttendee", {"MEETING_CONTAINER_ID", "DISPLAY_NAME"}),
        index("MeetingContainerPolicySettings", {"MEETING_CONTAINER_ID"}),
        index("MeetingContainerPolicySettings", {"MEETING_CONTAINER_ID", "TYPE"}),
        index("MeetingContainerShare", {"MEETING_CONTAINER_SHARE_CONTAINER_ID"}),
        index("Pins", {"MessageId"}),
        index("PublicConversation", {"APPROX_LAST_READABLE_DATE", "CONVERSATION_ID"}),
        index("PublicConversation", {"CONVERSATION_ID", "APPROX_LAST_READABLE_DATE"}),
        index("PublicConversation", {"IS_TITLE_DECRYPTED"}),
        index("Actor", {"ACTOR_UUID", "DISPLAY_NAME"}),
        cascade("Conversation", "CONVERSATION_ID", "Message", "CONVERSATION_ID"),
        cascade("Conversation", "CONVERSATION_ID", "Participant", "CONVERSATION_ID"),
        cascade("Conversation", "CONVERSATION_ID", "ECMFolder", "CONVERSATION_ID"),
        cascade("Conversation", "CONVERSATION_ID", "CustomApp", "CONVERSATION_ID"),
        cascade("Conversation", "CONVERSATION_ID", "PendingReadAcks", "CONVERSATION_ID"),
        cascade("Conversation", "CONVERSATION_ID", "BackingGroup", "CONVERSATION_ID"),
        cascade("Contact", "CONTACT_ID", "ContactPhone", "CONTACT_ID"),
        cascade("Contact", "CONTACT_ID", "GroupContactRelationship", "CONTACT_ID"),
        cascade("ContactGroup", "GROUP_ID", "GroupContactRelationship", "GROUP_ID"),
        cascade("Message", "MESSAGE_ID", "Mention", "MESSAGE_ID"),
        cascade("Message", "MESSAGE_ID", "Flag", "MESSAGE_ID"),
        cascade("Message", "MESSAGE_ID", "Pins", "MessageId"),
        cascade("Message", "OBJECT_ID", "ScheduledEvent", "EVENT_ID"),
        cascade("Message", "MESSAGE_ID", "RecordingArtifact", "RECORDING_ACTIVITY_ID"),
        cascade("Message", "MESSAGE_ID", "VossikSessionSummary", "SUMMARY_ACTIVITY_ID"),
        cascade("Message", "MESSAGE_ID", "VossikSessionSummaryParticipant", "SUMMARY_PARTICIPANT_ACTIVITY_ID"),
        cascade("Message", "MESSAGE_ID", "ContentMetaData", "MESSAGE_ID"),
        cascade("Message", "MESSAGE_ID", "Reactions2", "MESSAGE_ID"),
        cascade("Message", "MESSAGE_ID", "Reaction2Summary", "MESSAGE_ID"),
        CascadePairs{"Reaction2Summary",
                     "Reaction2SummaryModifiers",
                     {{"MESSAGE_ID", "MESSAGE_ID"}, {"REACTION2_TYPE", "REACTION2_TYPE"}}},
        cascade("ContentMetaData", "CONTENT_UUID", "Content", "CONTENT_UUID"),
        cascade("ContentMetaData", "CONTENT_UUID", "Unfurl", "CONTENT_UUID"),
        cascade("ContentMetaData", "CONTENT_UUID", "transcodedContentLRU", "CONTENT_UUID"),
        cascade("ContentMetaData", "CONTENT_UUID", "transcodedContentMetadata", "CONTENT_UUID"),
        cascade("ContentMetaData", "CONTENT_UUID", "transcodedVideoMetadata", "CONTENT_UUID"),
        cascade("Message", "MESSAGE_ID", "CardData", "MESSAGE_ID"),
        cascade("MeetingContainer", "MEETING_CONTAINER_ID", "MeetingContainerRecording", "MEETING_CONTAINER_ID"),
        cascade("MeetingContainer", "MEETING_CONTAINER_ID", "MeetingContainerAttendee", "MEETING_CONTAINER_ID"),
        cascade("MeetingContainer", "MEETING_CONTAINER_ID", "MeetingContainerPolicySettings", "MEETING_CONTAINER_ID"),
        cascade("MeetingContainer", "MEETING_CONTAINER_ID", "MeetingContainerShare",
                "MEETING_CONTAINER_SHARE_CONTAINER_ID"),
        cascade("Message", "MESSAGE_ID", "MeetingContainerShare", "MESSAGE_ID"),
        cascade("Message", "MESSAGE_ID", "MessageOrigin", "CURRENT_MESSAGE_ID"),
        lru("transcodedContentLRU", "CONTENT_UUID", "transcodedContent", "CONTENT_UUID", 50),
        index("ContentAction", {"CONTENT_UUID"}),
        cascade("ContentMetaData", "CONTENT_UUID", "ContentAction", "CONTENT_UUID"),
        index("CallHistory", {"START_TIME"}),
        index("CallHistory", {"CONVERSATION_ID", "START_TIME"}),
        index("avatarLRU", {"LAST_PREVIEWED"}),
        index("contentLRU", {"LAST_PREVIEWED"}),
        lru("faviconLRU", "FAVICON2_BASE", "Favicon2", "FAVICON2_BASE", 500),
        lru("unfurlLRU", "CONTENT_UUID", "Unfurl", "CONTENT_UUID", 200),
        cascade("ContentMetaData", "CONTENT_UUID", "unfurlLRU", "CONTENT_UUID"),
        MessageRoot{},
        index("VoicemailMessage", {"MESSAGE_ID", "SUBJECT"}),
        index("VoicemailAttachment", {"MESSAGE_ID"}),
        index("VoicemailContact", {"MESSAGE_ID", "DISPLAY_NAME"}),
        cascade("VoicemailMessage", "MESSAGE_ID", "VoicemailContact", "MESSAGE_ID"),
        index("VoicemailSession", {"SESSIONTYPE"}),
        TitleSearch{"Conversation", "CONVERSATION_ID", "ConversationSearch"},
        TitleSearch{"TeamConversations", "CONVERSATION_ID", "TeamConversationsSearch"},
        PublicConversationSearch{"PublicConversation", "PublicConversationSearch"},
        ActorSearch{"Actor", "ActorSearch"},
        cascade("Message", "MESSAGE_ID", "ParticipantChangesList", "MESSAGE_ID"),
        index("Participant", {"ACTOR_UUID"}),
        index("Conversation", {"CONVERSATION_ID", "ONE_ON_ONE"}),
        index("Conversation", {"LAST_READABLE_DATE"}),
        index("AppExtensionLogo", {"APPID", "LOGO_URL"}),
        index("AppExtensionImage", {"REFERENCE_ID", "IMAGE_TYPE", "IMAGE_INDEX", "IMAGE_URL"}),
        index("SmsContentMetaData", {"SMS_CHAT_ID"}),
        index("SmsContentMetaData", {"MESSAGE_ID"}),
        index("SmsContent", {"SMS_CHAT_ID"}),
        index("SmsContent", {"MESSAGE_ID"}),
        index("SmsUnfurl", {"SMS_CHAT_ID"}),
        index("SmsUnfurl", {"MESSAGE_ID"}),
        index("SmsMessage", {"SMS_CHAT_ID"}),
        index("transcodedSmsContentMetadata", {"CONTENT_UUID", "PAGE_NUMBER"}),
        index("SMStranscodedContent", {"CONTENT_UUID", "PAGE_NUMBER"}),
        index("SmsMessage", {"SMS_CHAT_ID", "MESSAGE_PUBLISHED_TIME DESC"}),
        index("SmsMessage", {"SMS_CHAT_ID", "HAS_CONTENT"}),
        index("SmsMessage", {"MESSAGE_TYPE"}),
        index("SmsMessage", {"SMS_CHAT_ID", "MESSAGE_TYPE"}),
        index("SmsMessage", {"SENDER_ID", "MESSAGE_TYPE", "MESSAGE_PUBLISHED_TIME"}),
        index("PendingSmsReadAcks", {"SMS_CHAT_ID", "MESSAGE_ID"}),
        index("SmsPins", {"MESSAGE_ID"}),
        cascade("SmsChat", "SMS_CHAT_ID", "SmsMessage", "SMS_CHAT_ID"),
        cascade("SmsChat", "SMS_CHAT_ID", "PendingSmsReadAcks", "SMS_CHAT_ID"),
        cascade("SmsMessage", "MESSAGE_ID", "SmsFlag", "MESSAGE_ID"),
        cascade("SmsMessage", "MESSAGE_ID", "SmsPins", "MESSAGE_ID"),
        cascade("SmsMessage", "MESSAGE_ID", "SmsContentMetaData", "MESSAGE_ID"),
        cascade("SmsContentMetaData", "CONTENT_UUID", "SmsContent", "CONTENT_UUID"),
        cascade("SmsContentMetaData", "CONTENT_UUID", "SmsUnfurl", "CONTENT_UUID"),
        cascade("SmsContentMetaData", "CONTENT_UUID", "SMStranscodedContentLRU", "CONTENT_UUID"),
        cascade("SmsContentMetaData", "CONTENT_UUID", "transcodedSmsContentMetadata", "CONTENT_UUID"),
        lru("SMStranscodedContentLRU", "CONTENT_UUID", "SMStranscodedContent", "CONTENT_UUID", 50),
        index("SmsContentAction", {"CONTENT_UUID"}),
        cascade("SmsContentMetaData", "CONTENT_UUID", "SmsContentAction", "CONTENT_UUID"),
        index("SMScontentLRU", {"LAST_PREVIEWED"}),
        // The SMS unfurl cache watches Unfurl, not SmsUnfurl: Unfurl rows have two LRU tables.
        lru("SMSunfurlLRU", "CONTENT_UUID", "Unfurl", "CONTENT_UUID", 200),
        cascade("SmsContentMetaData", "CONTENT_UUID", "SMSunfurlLRU", "CONTENT_UUID"),
        index("SmsChat", {"SMS_CHAT_ID", "ONE_ON_ONE"}),
        index("SmsChat", {"LAST_READABLE_DATE"}),
        index("VoicemailTranscription", {"MESSAGE_ID"}),
        cascade("VoicemailMessage", "MESSAGE_ID", "VoicemailTranscription", "MESSAGE_ID"),
        index("TeamConversations", {"CONVERSATION_ID", "IS_JOINED", "IS_ARCHIVED"}),
        index("SpaceGroupsMembership", {"GROUP_ID", "CONVERSATION_ID"}),
        index("DynamicDependenciesContent", {"CONTENT_ACCESS_TIME"}),
    };
}

// One overload for each kind of step. std::visit does not compile when an alternative of Step has
// no matching overload, so a new kind has to be given its tables here. An overload must name both
// the table a trigger watches and the one its body changes, or the check in createUserStoreSchema
// lets through a step that cannot work.
struct TablesOf {
    std::vector<std::string> operator()(const Index& step) const { return {step.table}; }
    std::vector<std::string> operator()(const Cascade& step) const { return {step.parentTable, step.childTable}; }
    std::vector<std::string> operator()(const CascadePairs& step) const { return {step.parentTable, step.childTable}; }
    std::vector<std::string> operator()(const Lru& step) const { return {step.lruTable, step.monitoredTable}; }
    // MessageRoot carries no fields, so the table name is written out here and again in
    // createMessageRootTrigger; the two must stay the same.
    std::vector<std::string> operator()(const MessageRoot&) const { return {"Message"}; }
    std::vector<std::string> operator()(const TitleSearch& step) const { return {step.sourceTable, step.ftsTable}; }
    std::vector<std::string> operator()(const PublicConversationSearch& step) const
    {
        return {step.sourceTable, step.ftsTable};
    }
    std::vector<std::string> operator()(const ActorSearch& step) const { return {step.sourceTable, step.ftsTable}; }
};

} // namespace

const std::vector<Step>& all()
{
    // Made on the first call and shared from then on, so it does not depend on the order in which
    // files are initialized.
    static const std::vector<Step> steps = makeSteps();
    return steps;
}

std::vector<std::string> tablesOf(const Step& step)
{
    // The order within the result, such as parent before child, carries no meaning for
    // createUserStoreSchema, which only tests whether each name is held.
    return std::visit(TablesOf{}, step);
}

} // namespace UserStoreSteps

namespace {

// Gives one definition per name, in the order of the names; an empty list gives an empty result.
std::vector<Schemas> definitionsOf(const std::vector<std::string>& names)
{
    const auto& definitions = MessagingSchema::tableDefinitions();
    std::vector<Schemas> result;
    result.reserve(names.size());
    for (const auto& name : names) {
        // The first pair of parentheses finds the function and the second calls it. at() throws
        // std::out_of_range for a name that is not a key, and then no list is returned at all, so
        // a table name needs its registry entry before it goes into one of the lists.
        result.push_back(definitions.at(name)());
    }
    return result;
}

} // namespace

// Builds every definition anew on each call, so a caller that needs the lists repeatedly does
// better to keep the result. The caller owns the copies and may change them without touching the
// registry.
StoreTableLists UserStoreSchema::buildTableLists() const
{
    StoreTableLists lists;
    lists.userStore = definitionsOf(kUserStoreTables);
    lists.searchTables = definitionsOf(kSearchTables);
    lists.roamingStore = definitionsOf(kRoamingStoreTables);
    return lists;
}

// The table lists come from the caller, while the steps are fixed. A shorter list is therefore
// allowed: given only Team, a new store would get that table and none of the Conversation
// cascades.
void UserStoreSchema::createUserStoreSchema(const std::shared_ptr<IDBWrapper>& userDB,
                                            const std::vector<Schemas>& userStoreList,
                                            const std::vector<Schemas>& searchTables) const
{
    if (!hasConnection(userDB)) {
        return;
    }
    // This has to come before the names are read below. Read earlier, the set would lack the
    // tables made in this call, and on a new store their indexes and triggers would be left out.
    userDB->createTables(userStoreList, searchTables);
    // A step runs only on a store that holds every table it names: an index or trigger on a missing
    // table cannot be made, and a trigger whose body names a missing table would make every change
    // of the table it watches fail.
    const std::set<std::string> held = tablesHeldBy(*userDB);
    size_t run = 0;
    for (const auto& step : UserStoreSteps::all()) {
        const auto tables = UserStoreSteps::tablesOf(step);
        // A step with two tables needs both. The SMSunfurlLRU step, for example, is skipped when
        // Unfurl is absent even though its own LRU table exists. Names are lowered on this side
        // too, because the set holds them in lower case.
        const bool holdsAll = std::all_of(tables.begin(), tables.end(),
                                          [&](const std::string& table) { return held.count(lowerCase(table)) > 0; });
        if (holdsAll) {
            runStep(userDB, step);
            // Counts the steps handed to the wrapper, not the ones that succeeded: runStep reports
            // no result.
            ++run;
        }
    }
    DOVRA_LOG_DEBUG("User store schema: " + std::to_string(run) + " of " + std::to_string(UserStoreSteps::all().size()) +
                    " index and trigger steps apply to the tables the store holds");
}

// Needs a connection, which it dereferences at once; createUserStoreSchema has checked it by then.
// The chain has no final else, so a new kind of Step compiles without a branch here and does
// nothing, unlike in TablesOf, where the compiler insists on an overload.
void UserStoreSchema::runStep(const std::shared_ptr<IDBWrapper>& userDB, const UserStoreSteps::Step& step) const
{
    using namespace UserStoreSteps;
    IDBWrapper& db = *userDB;
    if (const auto* s = std::get_if<Index>(&step)) {
        // The last argument is false in every branch. In the methods of this class it is
        // dropExisting, so running the steps again does not ask for existing triggers to be
        // replaced; a changed trigger text needs a call with true.
        db.createIndex(s->table, s->columns, false);
    } else if (const auto* s = std::get_if<Cascade>(&step)) {
        db.createCascadeDeleteTrigger(s->parentTable, s->parentKey, s->childTable, s->childKey, false);
    } else if (const auto* s = std::get_if<CascadePairs>(&step)) {
        db.createCascadeDeleteTrigger(s->parentTable, s->childTable, s->pairs, false);
    } else if (const auto* s = std::get_if<Lru>(&step)) {
        db.createLruTriggers(s->lruTable, s->lruKey, s->timeColumn, s->monitoredTable, s->monitoredKey, s->limit,
                             s->batch, false);
    } else if (std::holds_alternative<MessageRoot>(step)) {
        // This method and the search trigger methods below take the shared pointer rather than db
        // because they can also be called on their own and then check the connection themselves.
        createMessageRootTrigger(userDB, false);
    } else if (const auto* s = std::get_if<TitleSearch>(&step)) {
        createTitleSearchTriggers(userDB, s->sourceTable, s->keyColumn, s->ftsTable, false);
    } else if (const auto* s = std::get_if<PublicConversationSearch>(&step)) {
        createPublicConversationSearchTriggers(userDB, s->sourceTable, s->ftsTable, false);
    } else if (const auto* s = std::get_if<ActorSearch>(&step)) {
        createActorSearchTriggers(userDB, s->sourceTable, s->ftsTable, false);
    }
}

// Serves any source table that has TITLE and IS_TITLE_DECRYPTED; the steps use it for Conversation
// and TeamConversations. The names are joined into SQL text as given, so they have to be plain
// identifiers.
void UserStoreSchema::createTitleSearchTriggers(const std::shared_ptr<IDBWrapper>& userDB,
                                                const std::string& sourceTable, const std::string& keyColumn,
                                                const std::string& ftsTable, bool dropExisting) const
{
    if (!hasConnection(userDB)) {
        return;
    }
    // Each condition asks for the flag to be 1, which ties the search table to titles that are
    // already decrypted. For TeamConversations the last condition becomes
    // "TeamConversations.IS_TITLE_DECRYPTED==1".
    createSearchTriggers(*userDB, sourceTable, ftsTable, {"TITLE"}, keyColumn, "old.IS_TITLE_DECRYPTED==1",
                         "new.IS_TITLE_DECRYPTED==1 ", sourceTable + ".IS_TITLE_DECRYPTED==1", dropExisting);
}

void UserStoreSchema::createPublicConversationSearchTriggers(const std::shared_ptr<IDBWrapper>& userDB,
                                                             const std::string& sourceTable,
                                                             const std::string& ftsTable, bool dropExisting) const
{
    if (!hasConnection(userDB)) {
        return;
    }
    // Title and summary go into the search table together, so both flags are required. A row with
    // its title decrypted and its summary not, flags 1 and 0, does not meet the condition, and its
    // title is not searchable on its own until the second flag is 1.
    createSearchTriggers(*userDB, sourceTable, ftsTable, {"TITLE", "SUMMARY"}, "CONVERSATION_ID",
                         "old.IS_TITLE_DECRYPTED==1 AND old.IS_SUMMARY_DECRYPTED==1 ",
                         "new.IS_TITLE_DECRYPTED==1 AND new.IS_SUMMARY_DECRYPTED==1 ",
                         sourceTable + ".IS_TITLE_DECRYPTED==1 AND " + sourceTable + ".IS_SUMMARY_DECRYPTED==1",
                         dropExisting);
}

void UserStoreSchema::createActorSearchTriggers(const std::shared_ptr<IDBWrapper>& userDB,
                                                const std::string& sourceTable, const std::string& ftsTable,
                                                bool dropExisting) const
{
    if (!hasConnection(userDB)) {
        return;
    }
    // The flag has the opposite sense to the conversation tables: here 0 admits a row and 1 keeps
    // it out. Copying a condition from one of the methods above without turning the value round
    // would select the encrypted actors.
    createSearchTriggers(*userDB, sourceTable, ftsTable, {"DISPLAY_NAME", "EMAIL", "ONE_ON_ONE_TIMESTAMP"},
                         "ACTOR_UUID", "old.IsEncrypted==0 ", "new.IsEncrypted==0 ", sourceTable + ".IsEncrypted==0",
                         dropExisting);
}

// Marks a message as the root of its thread once a reply to it is stored, by making its ROOT_ID
// equal to its own MESSAGE_ID.
void UserStoreSchema::createMessageRootTrigger(const std::shared_ptr<IDBWrapper>& userDB, bool dropExisting) const
{
    if (!hasConnection(userDB)) {
        return;
    }
    // NEW is the reply just inserted, while the update changes the row it points to. Inserting B
    // with ROOT_ID A sets ROOT_ID to A on row A; if no row A exists yet, nothing changes. A NULL
    // ROOT_ID makes the condition NULL, which SQLite treats as not met. MESSAGE and Message are
    // the same table, since SQLite ignores case in table names.
    userDB->createAfterInsertTrigger("MARK_ROOT", "Message",
                                     "NEW.ROOT_ID <> '00000000-0000-0000-0000-000000000000' OR NEW.ROOT_ID=''",
                                     "UPDATE MESSAGE SET ROOT_ID = MESSAGE_ID WHERE MESSAGE_ID = NEW.ROOT_ID",
                                     dropExisting);
}

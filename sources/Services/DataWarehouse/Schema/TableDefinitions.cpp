/*
 * Finds a table's definition function from the table's name, for callers that hold table names as
 * data. The map stores function addresses, so looking up a name builds nothing; a definition comes
 * into being when the caller invokes the value it found. One const map is shared by all callers,
 * and each call hands out a reference to that same map rather than a copy.
 */
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

namespace MessagingSchema {

// The reference stays valid until static objects are destroyed at program exit, so a caller may
// keep it. Keys are compared with regard to case: "avatarLRU" is found, "AvatarLRU" is not.
const TableDefinitionRegistry& tableDefinitions()
{
    // Built once, on the first call; other threads that arrive meanwhile wait for it to finish.
    // std::map sorts by key, so the order of the lines below has no effect on lookups or
    // iteration.
    static const TableDefinitionRegistry registry = {
        {"KeyValue", &KeyValueTableSchema},
        {"KeyValueOrg", &KeyValueOrgTableSchema},
        {"Credentials", &CredentialsTableSchema},
        {"CredentialsMetaData", &CredentialsMetaDataTableSchema},
        {"Cookies", &CookiesTableSchema},
        {"EncryptionKey", &EncryptionKeyTableSchema},
        {"HighWaterMarks", &HighWaterMarksTableSchema},
        {"TelemetryTable", &TelemetryTableTableSchema},
        {"SyncBackFill", &SyncBackFillTableSchema},
        {"SyncOperationEntry", &SyncOperationEntryTableSchema},
        {"Actor", &ActorTableSchema},
        {"Avatar", &AvatarTableSchema},
        {"avatarLRU", &avatarLRUTableSchema},
        {"BlockedPresences", &BlockedPresencesTableSchema},
        {"Contact", &ContactTableSchema},
        {"ContactGroup", &ContactGroupTableSchema},
        {"ContactPhone", &ContactPhoneTableSchema},
        {"GroupContactRelationship", &GroupContactRelationshipTableSchema},
        {"CoverImage", &CoverImageTableSchema},
        {"CoverImageReference", &CoverImageReferenceTableSchema},
        {"CustomStatus", &CustomStatusTableSchema},
        {"Conversation", &ConversationTableSchema},
        {"Message", &MessageTableSchema},
        {"MessageOrigin", &MessageOriginTableSchema},
        {"CardData", &CardDataTableSchema},
        {"Participant", &ParticipantTableSchema},
        {"ParticipantChangesList", &ParticipantChangesListTableSchema},
        {"PendingReadAcks", &PendingReadAcksTableSchema},
        {"SubscribedReplyChains", &SubscribedReplyChainsTableSchema},
        {"BackingGroup", &BackingGroupTableSchema},
        {"DataRetentionPolicy", &DataRetentionPolicyTableSchema},
        {"PublicConversation", &PublicConversationTableSchema},
        {"Team", &TeamTableSchema},
        {"TeamConversations", &TeamConversationsTableSchema},
        {"SpaceGroups", &SpaceGroupsTableSchema},
        {"SpaceGroupsMembership", &SpaceGroupsMembershipTableSchema},
        {"ActorSearch", &ActorSearchTableSchema},
        {"ConversationSearch", &ConversationSearchTableSchema},
        {"PublicConversationSearch", &PublicConversationSearchTableSchema},
        {"TeamConversationsSearch", &TeamConversationsSearchTableSchema},
        {"MessageSearch", &MessageSearchTableSchema},
        {"SmsMessageSearch", &SmsMessageSearchTableSchema},
    };
    return registry;
}

} // namespace MessagingSchema

#pragma once

#include "Services/DataWarehouse/Schema/Schemas.h"

#include <functional>
#include <map>
#include <string>

// The table definitions of the client data model, one operation per table, named after the table.
// Each builds a new definition on every call: the table name and its entries in the table's column
// order, a table constraint (an entry with an empty name) last. The type texts are rendered into
// the stores' SQL and hashed into their schema fingerprint exactly as written here, blanks
// included. The operations have no side effects and do not fail.
namespace MessagingSchema {

// Settings, credential, key, cookie and sync tables
DatabaseWrapper::Schemas KeyValueTableSchema();
DatabaseWrapper::Schemas KeyValueOrgTableSchema();
DatabaseWrapper::Schemas CredentialsTableSchema();
DatabaseWrapper::Schemas CredentialsMetaDataTableSchema();
DatabaseWrapper::Schemas CookiesTableSchema();
DatabaseWrapper::Schemas EncryptionKeyTableSchema();
DatabaseWrapper::Schemas HighWaterMarksTableSchema();
DatabaseWrapper::Schemas TelemetryTableTableSchema();
DatabaseWrapper::Schemas SyncBackFillTableSchema();
DatabaseWrapper::Schemas SyncOperationEntryTableSchema();

// People and contact tables
DatabaseWrapper::Schemas ActorTableSchema();
DatabaseWrapper::Schemas AvatarTableSchema();
DatabaseWrapper::Schemas avatarLRUTableSchema();
DatabaseWrapper::Schemas BlockedPresencesTableSchema();
DatabaseWrapper::Schemas ContactTableSchema();
DatabaseWrapper::Schemas ContactGroupTableSchema();
DatabaseWrapper::Schemas ContactPhoneTableSchema();
DatabaseWrapper::Schemas GroupContactRelationshipTableSchema();
DatabaseWrapper::Schemas CoverImageTableSchema();
DatabaseWrapper::Schemas CoverImageReferenceTableSchema();
DatabaseWrapper::Schemas CustomStatusTableSchema();

// Call and voicemail tables
DatabaseWrapper::Schemas CallHistoryTableSchema();
DatabaseWrapper::Schemas AuxiliaryDeviceTableSchema();
DatabaseWrapper::Schemas VoicemailMessageTableSchema();
DatabaseWrapper::Schemas VoicemailAttachmentTableSchema();
DatabaseWrapper::Schemas VoicemailContactTableSchema();
DatabaseWrapper::Schemas VoicemailTranscriptionTableSchema();
DatabaseWrapper::Schemas VoicemailMapIDContactTableSchema();
DatabaseWrapper::Schemas VoicemailSessionTableSchema();

// Conversation and message tables
DatabaseWrapper::Schemas ConversationTableSchema();
DatabaseWrapper::Schemas MessageTableSchema();
DatabaseWrapper::Schemas MessageOriginTableSchema();
DatabaseWrapper::Schemas CardDataTableSchema();
DatabaseWrapper::Schemas ParticipantTableSchema();
DatabaseWrapper::Schemas ParticipantChangesListTableSchema();
DatabaseWrapper::Schemas PendingReadAcksTableSchema();
DatabaseWrapper::Schemas SubscribedReplyChainsTableSchema();
DatabaseWrapper::Schemas BackingGroupTableSchema();
DatabaseWrapper::Schemas DataRetentionPolicyTableSchema();

// Message annotation tables
DatabaseWrapper::Schemas MentionTableSchema();
DatabaseWrapper::Schemas MentionInfoTableSchema();
DatabaseWrapper::Schemas Reactions2TableSchema();
DatabaseWrapper::Schemas Reaction2SummaryTableSchema();
DatabaseWrapper::Schemas Reaction2SummaryModifiersTableSchema();
DatabaseWrapper::Schemas PinsTableSchema();
DatabaseWrapper::Schemas QuoteTableSchema();
DatabaseWrapper::Schemas DraftTableSchema();
DatabaseWrapper::Schemas FlagTableSchema();

// Team, space and public conversation tables
DatabaseWrapper::Schemas PublicConversationTableSchema();
DatabaseWrapper::Schemas TeamTableSchema();
DatabaseWrapper::Schemas TeamConversationsTableSchema();
DatabaseWrapper::Schemas SpaceGroupsTableSchema();
DatabaseWrapper::Schemas SpaceGroupsMembershipTableSchema();

// The FTS5 search tables
DatabaseWrapper::Schemas ActorSearchTableSchema();
DatabaseWrapper::Schemas ConversationSearchTableSchema();
DatabaseWrapper::Schemas PublicConversationSearchTableSchema();
DatabaseWrapper::Schemas TeamConversationsSearchTableSchema();
DatabaseWrapper::Schemas MessageSearchTableSchema();
DatabaseWrapper::Schemas SmsMessageSearchTableSchema();

// Meeting and calendar tables
DatabaseWrapper::Schemas MeetingTableSchema();
DatabaseWrapper::Schemas EncryptedMeetingTableSchema();
DatabaseWrapper::Schemas CalendarParticipantTableSchema();
DatabaseWrapper::Schemas CalendarsTableSchema();
DatabaseWrapper::Schemas ScheduledEventTableSchema();
DatabaseWrapper::Schemas ReminderTableSchema();
DatabaseWrapper::Schemas SiteSchedulingPreferenceTableSchema();

// Meeting container and recording tables
DatabaseWrapper::Schemas MeetingContainerTableSchema();
DatabaseWrapper::Schemas MeetingContainerAttendeeTableSchema();
DatabaseWrapper::Schemas MeetingContainerPolicySettingsTableSchema();
DatabaseWrapper::Schemas MeetingContainerRecordingTableSchema();
DatabaseWrapper::Schemas MeetingContainerShareTableSchema();
DatabaseWrapper::Schemas RecordingArtifactTableSchema();
DatabaseWrapper::Schemas VossikSessionSummaryTableSchema();
DatabaseWrapper::Schemas VossikSessionSummaryParticipantTableSchema();

// App extension, custom app, dependency and folder tables
DatabaseWrapper::Schemas AppExtensionDoNotShowInfoTableSchema();
DatabaseWrapper::Schemas AppExtensionFavouriteTableSchema();
DatabaseWrapper::Schemas AppExtensionImageTableSchema();
DatabaseWrapper::Schemas AppExtensionLogoTableSchema();
DatabaseWrapper::Schemas AppExtensionRecentlyUsedTableSchema();
DatabaseWrapper::Schemas CustomAppTableSchema();
DatabaseWrapper::Schemas CustomAppUrlSafetyCheckTableSchema();
DatabaseWrapper::Schemas DynamicDependenciesContentTableSchema();
DatabaseWrapper::Schemas DynamicDependenciesManifestTableSchema();
DatabaseWrapper::Schemas ECMFolderTableSchema();

// Content, preview, site icon and customised image tables, and their caches
DatabaseWrapper::Schemas ContentMetaDataTableSchema();
DatabaseWrapper::Schemas ContentTableSchema();
DatabaseWrapper::Schemas ContentActionTableSchema();
DatabaseWrapper::Schemas transcodedContentTableSchema();
DatabaseWrapper::Schemas transcodedContentMetadataTableSchema();
DatabaseWrapper::Schemas transcodedVideoMetadataTableSchema();
DatabaseWrapper::Schemas UnfurlTableSchema();
DatabaseWrapper::Schemas Favicon2TableSchema();
DatabaseWrapper::Schemas CustomizedImageTableSchema();
DatabaseWrapper::Schemas contentLRUTableSchema();
DatabaseWrapper::Schemas transcodedContentLRUTableSchema();
DatabaseWrapper::Schemas unfurlLRUTableSchema();
DatabaseWrapper::Schemas faviconLRUTableSchema();

// SMS chat and message tables
DatabaseWrapper::Schemas SmsChatTableSchema();
DatabaseWrapper::Schemas SmsMessageTableSchema();
DatabaseWrapper::Schemas SmsDraftTableSchema();
DatabaseWrapper::Schemas SmsFlagTableSchema();
DatabaseWrapper::Schemas SmsPinsTableSchema();
DatabaseWrapper::Schemas SmsSyncBackFillTableSchema();
DatabaseWrapper::Schemas SmsDataRetentionPolicyTableSchema();
DatabaseWrapper::Schemas PendingSmsReadAcksTableSchema();

// SMS content and preview tables, and their caches
DatabaseWrapper::Schemas SmsContentMetaDataTableSchema();
DatabaseWrapper::Schemas SmsContentTableSchema();
DatabaseWrapper::Schemas SmsContentActionTableSchema();
DatabaseWrapper::Schemas SMStranscodedContentTableSchema();
DatabaseWrapper::Schemas transcodedSmsContentMetadataTableSchema();
DatabaseWrapper::Schemas SmsUnfurlTableSchema();
DatabaseWrapper::Schemas SMScontentLRUTableSchema();
DatabaseWrapper::Schemas SMStranscodedContentLRUTableSchema();
DatabaseWrapper::Schemas SMSunfurlLRUTableSchema();

// Every table definition operation by its table name: the 114 tables of the data model. The table
// lists and the user-store build find the definitions here.
using TableDefinitionRegistry = std::map<std::string, std::function<DatabaseWrapper::Schemas()>>;
const TableDefinitionRegistry& tableDefinitions();

} // namespace MessagingSchema

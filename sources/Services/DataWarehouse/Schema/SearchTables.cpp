#include "Services/DataWarehouse/Schema/TableDefinitionEntries.h"
#include "Services/DataWarehouse/Schema/TableDefinitions.h"

// The FTS5 search tables. " UNINDEXED" columns are stored but not indexed, an empty type is an
// indexed column; "content=" and "content_rowid=" make a table an index over a content table's
// rows, read by its _id, and "prefix='3,4,5'" keeps prefix indexes. The store's triggers keep the
// external-content tables in step.

namespace MessagingSchema {

// People by display name and e-mail address, over Actor.
DatabaseWrapper::Schemas ActorSearchTableSchema()
{
    return DatabaseWrapper::Schemas("ActorSearch", {
        {"ACTOR_UUID", " UNINDEXED", kNotGuid},
        {"DISPLAY_NAME", "", kNotGuid},
        {"EMAIL", "", kNotGuid},
        {"ONE_ON_ONE_TIMESTAMP", " UNINDEXED", kNotGuid},
        {"content=", "Actor", kNotGuid},
        {"content_rowid=", "_id", kNotGuid},
        {"prefix='3,4,5'", "", kNotGuid},
    });
}

// Conversations by title, over Conversation.
DatabaseWrapper::Schemas ConversationSearchTableSchema()
{
    return DatabaseWrapper::Schemas("ConversationSearch", {
        {"CONVERSATION_ID", " UNINDEXED", kNotGuid},
        {"TITLE", "", kNotGuid},
        {"content=", "Conversation", kNotGuid},
        {"content_rowid=", "_id", kNotGuid},
        {"prefix='3,4,5'", "", kNotGuid},
    });
}

// Public conversations by title and summary, over PublicConversation.
DatabaseWrapper::Schemas PublicConversationSearchTableSchema()
{
    return DatabaseWrapper::Schemas("PublicConversationSearch", {
        {"CONVERSATION_ID", " UNINDEXED", kNotGuid},
        {"TITLE", "", kNotGuid},
        {"SUMMARY", "", kNotGuid},
        {"content=", "PublicConversation", kNotGuid},
        {"content_rowid=", "_id", kNotGuid},
        {"prefix='3,4,5'", "", kNotGuid},
    });
}

// Team conversations by title, over TeamConversations.
DatabaseWrapper::Schemas TeamConversationsSearchTableSchema()
{
    return DatabaseWrapper::Schemas("TeamConversationsSearch", {
        {"CONVERSATION_ID", " UNINDEXED", kNotGuid},
        {"TITLE", "", kNotGuid},
        {"content=", "TeamConversations", kNotGuid},
        {"content_rowid=", "_id", kNotGuid},
        {"prefix='3,4,5'", "", kNotGuid},
    });
}

// Message text with its own content; the prefix option stands before SENDER_ID, the sixth column.
DatabaseWrapper::Schemas MessageSearchTableSchema()
{
    return DatabaseWrapper::Schemas("MessageSearch", {
        {"MESSAGE_ID", " UNINDEXED", kNotGuid},
        {"CONVERSATION_ID", " UNINDEXED", kNotGuid},
        {"MESSAGE_PUBLISHED_TIME", " UNINDEXED", kNotGuid},
        {"HAS_CONTENT", " UNINDEXED", kNotGuid},
        {"MESSAGE_DATA", "", kNotGuid},
        {"prefix='3,4,5'", "", kNotGuid},
        {"SENDER_ID", " UNINDEXED", kNotGuid},
    });
}

// Text-message text with its own content, laid out like MessageSearch.
DatabaseWrapper::Schemas SmsMessageSearchTableSchema()
{
    return DatabaseWrapper::Schemas("SmsMessageSearch", {
        {"MESSAGE_ID", " UNINDEXED", kNotGuid},
        {"SMS_CHAT_ID", " UNINDEXED", kNotGuid},
        {"MESSAGE_PUBLISHED_TIME", " UNINDEXED", kNotGuid},
        {"HAS_CONTENT", " UNINDEXED", kNotGuid},
        {"MESSAGE_DATA", "", kNotGuid},
        {"prefix='3,4,5'", "", kNotGuid},
        {"SENDER_ID", " UNINDEXED", kNotGuid},
    });
}

} // namespace MessagingSchema

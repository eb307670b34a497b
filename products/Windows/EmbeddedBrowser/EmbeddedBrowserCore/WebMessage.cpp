/*
 * Sorts a page's message by trying the kinds in a fixed order, from unreadable text through named
 * calls and streaming text to the rest.
 */
#include "EmbeddedBrowserCore/WebMessage.h"

#include "Utilities/JsonUtils.h"

namespace EmbeddedBrowser::Core {

WebMessage parseWebMessage(const std::string& json)
{
    WebMessage message;
    const auto document = JsonUtils::Json::parse(json);
    if (!document) {
        return message;
    }
    auto name = document->getString("name");
    auto args = document->getStringArray("args");
    if (name && args) {
        message.kind = WebMessage::Kind::Message;
        message.name = std::move(*name);
        message.args = std::move(*args);
        return message;
    }
    // Searches the raw text, so the word counts at any depth, as key or value.
    if (json.find("streamingURL") != std::string::npos) {
        message.kind = WebMessage::Kind::FullMessage;
        message.name = "livestreamingJson";
        message.fullMessage = json;
        return message;
    }
    message.kind = WebMessage::Kind::Unusable;
    return message;
}

} // namespace EmbeddedBrowser::Core

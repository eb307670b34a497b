// What a page's posted message comes to, from its JSON text alone.

#include "EmbeddedBrowserCore/WebMessage.h"

#include <gtest/gtest.h>

namespace {

using EmbeddedBrowser::Core::parseWebMessage;
using EmbeddedBrowser::Core::WebMessage;
using Kind = WebMessage::Kind;

// A call needs a string name and an args array. Other valid JSON is Unusable, unless its text
// contains "streamingURL", which makes it a FullMessage under a fixed name. JSON null, empty text
// and broken JSON are Ignored, even when the broken text contains that word.
TEST(WebMessageParsing, ReadsBindingCallsAndPassesStreamingTextsWhole)
{
    // In the first row four arguments become three: the null is dropped, the number 2 becomes the
    // text "2", and the object is passed as its JSON text.
    const struct {
        const char* json;
        Kind kind;
        std::string name;
        std::vector<std::string> args;
    } cases[] = {
        {R"({"name":"login","args":["a",2,null,{"k":1}]})", Kind::Message, "login", {"a", "2", R"({"k":1})"}},
        {R"({"name":"login","args":[]})", Kind::Message, "login", {}},
        {R"({"name":"x"})", Kind::Unusable, "", {}},
        {R"({"args":["a"]})", Kind::Unusable, "", {}},
        {R"({"name":1,"args":["a"]})", Kind::Unusable, "", {}},
        {R"({"name":"x","args":"a"})", Kind::Unusable, "", {}},
        {R"({"name":"x","note":"streamingURL"})", Kind::FullMessage, "livestreamingJson", {}},
        {R"("plain")", Kind::Unusable, "", {}},
        {R"("has streamingURL")", Kind::FullMessage, "livestreamingJson", {}},
        {"42", Kind::Unusable, "", {}},
        {"null", Kind::Ignored, "", {}},
        {"", Kind::Ignored, "", {}},
        {"{streamingURL", Kind::Ignored, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const WebMessage message = parseWebMessage(c.json);
        EXPECT_EQ(message.kind, c.kind);
        EXPECT_EQ(message.name, c.name);
        EXPECT_EQ(message.args, c.args);
        // The whole text must come through unchanged, for a JSON string including its quotes.
        EXPECT_EQ(message.fullMessage, c.kind == Kind::FullMessage ? std::string(c.json) : std::string());
    }
}

} // namespace

#pragma once

#include <string>
#include <vector>

namespace EmbeddedBrowser::Core {

// What a page posted through window.chrome.webview.postMessage comes to, read from the
// message's JSON text.
struct WebMessage {
    enum class Kind {
        Ignored,     // not JSON, or JSON null: nothing to report
        Message,     // a binding's call: {"name": string, "args": array}
        FullMessage, // any other text that mentions "streamingURL", passed on whole
        Unusable,    // anything else
    };
    Kind kind = Kind::Ignored;
    std::string name;
    // String elements as they are, other elements as their JSON text, null elements dropped.
    std::vector<std::string> args;
    std::string fullMessage;
};

WebMessage parseWebMessage(const std::string& json);

} // namespace EmbeddedBrowser::Core

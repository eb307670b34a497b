// Messages that pages post to the program: any text must parse to one of the outcomes, and a
// binding call's parts must be what the text held.

#include "EmbeddedBrowserCore/WebMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto message = EmbeddedBrowser::Core::parseWebMessage(text);
    using Kind = EmbeddedBrowser::Core::WebMessage::Kind;
    if (message.kind == Kind::FullMessage && message.fullMessage != text) {
        std::abort();
    }
    if (message.kind != Kind::Message && !message.args.empty()) {
        std::abort();
    }
    return 0;
}

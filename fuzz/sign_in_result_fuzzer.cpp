// What the sign-in browser reads from pages, on any text: a page body's code must be one that the
// body holds between "code=" and an escaped line break, and an error redirect must be the
// out-of-band address itself with a non-empty error.

#include "SignInResult.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    using namespace EmbeddedBrowser::Qt;

    const std::string code = extractAuthCode(text);
    if (!code.empty() && text.find("code=" + code + "\\n") == std::string::npos) {
        std::abort();
    }

    RedirectValues values;
    if (readErrorRedirect(text, values)) {
        if (values.error.empty() || text.find("urn:ietf:wg:oauth") == std::string::npos ||
            text.find("error=") == std::string::npos) {
            std::abort();
        }
    } else if (values != RedirectValues{}) {
        std::abort();
    }

    // The page at the requested address is itself, when it is one at all.
    const size_t half = text.size() / 2;
    const std::string first = text.substr(0, half);
    const std::string second = text.substr(half);
    if (isRequestedPage(first, second) != isRequestedPage(second, first)) {
        std::abort();
    }
    (void)decodedQueryValue(text, "state");
    return 0;
}

#pragma once

#include <string>

// What the sign-in browser reads from the pages of a sign-in: the authorization code in the final
// page's body, and the values of the out-of-band error redirect. Plain text in, plain text out:
// callable from any thread.

namespace EmbeddedBrowser::Qt {

// The query values of the OAuth out-of-band redirect, percent-decoded.
struct RedirectValues {
    std::string code;
    std::string error;
    std::string state;
    std::string email;

    bool operator==(const RedirectValues&) const = default;
};

// The code in a page body as the browser hands it over (a JSON string literal, whose line breaks
// are the two characters backslash and n): the text from the first "code=" to the last escaped
// line break after it. Empty when there is none.
std::string extractAuthCode(const std::string& body);

// True when `url` is the out-of-band redirect itself (scheme "urn", path beginning with
// "ietf:wg:oauth") carrying a non-empty "error" value; `values` then holds error, state and email.
// An address that merely mentions the redirect, in its query or anywhere else, is not one.
bool readErrorRedirect(const std::string& url, RedirectValues& values);

// True when `pageUrl` is the page at `requestedUrl`: the same scheme, host, port and path (letter
// case aside); queries and fragments do not count. Never for an empty or unreadable address.
bool isRequestedPage(const std::string& pageUrl, const std::string& requestedUrl);

// The query value of `key` in `url`, percent-decoded; empty when there is none.
std::string decodedQueryValue(const std::string& url, const char* key);

} // namespace EmbeddedBrowser::Qt

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A parsed URL. Texts are UTF-8.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string path; // "/" for a URL without a path
    int32_t port = 0; // 0 or less when the URL names none
    // One entry per key (the last one wins), keys and values still percent-encoded as written.
    std::map<std::string, std::string> query;
};

// A base URL and query pairs rendered as base + "?" + key "=" value pairs joined by "&", each
// value percent-encoded. Keys are the owner's and are written as they are.
struct UrlQueryBuilder {
    std::vector<std::pair<std::string, std::string>> params; // in the order added; keys may repeat
    std::string base;

    explicit UrlQueryBuilder(std::string baseUrl) : base(std::move(baseUrl)) {}

    std::string toString() const;
    std::u16string toWString() const;
};

// URL helpers over the REST library's URI parser and builder, for the REST layer, the sign-in
// flow and the embedded browser. UTF-8 unless a function says wide (UTF-16). Failures are
// answered by the result; only the wide getHost and splitBaseAndPath log, and never the URL.
namespace UrlUtils {

// Parser flags of the wide helpers. kParseStrict takes the text as it is. kParseEncodingInvalid
// takes a text that is not a valid URI percent-encoded as a whole (as encodeIfInvalid does), so
// text with blanks typed or pasted by people still parses; a valid URI is taken as it is.
inline constexpr int32_t kParseStrict = 1;
inline constexpr int32_t kParseEncodingInvalid = 2;

// False, with `parts` unchanged, when the text is not a valid URI.
bool parseUrl(const std::string& url, UrlParts& parts);
// Scheme, host, port and path as they are, then each query pair in key order with its key and
// value percent-encoded.
bool buildUrl(const UrlParts& parts, std::string& url);

// The value stored under `key` in parseUrl's query, or the empty text.
std::string getQueryParameter(const std::string& url, const std::string& key);

bool getHost(const std::string& url, std::string& host);
// Empty when the URL does not parse (logged at Error as "Couldn't parse URI!").
std::u16string getHost(const std::u16string& url, int32_t parserFlags);
bool getScheme(const std::string& url, std::string& scheme);

// No scheme, user information, host or port, and not empty ("" and "/" count as empty). Throws
// the URI parser's exception (a std::exception) for an invalid URL.
bool isRelative(const std::u16string& url);

// (base, rest): base is the scheme, user information, host and port rebuilt with the path "/";
// rest is the given text after as many characters as the base has, or empty. A URL that does
// not parse gives two empty texts (logged at Error as "Couldn't parse out URI!").
std::pair<std::u16string, std::u16string> splitBaseAndPath(const std::u16string& url, int32_t parserFlags);

// Joins with exactly one "/" between base and path, except that a query ("?...") is appended to
// a base without a trailing "/" as it is, and a base "/" keeps the path absolute.
std::string joinUrl(const std::string& base, const std::string& path);

// `text` percent-encoded as one path segment: "/", "?", "#" and every other reserved character
// are encoded, and "." and ".." become "%2E" and "%2E%2E", so outside text cannot step to another
// resource.
std::string encodePathSegment(const std::string& text);

// base + "?" + key "=" value pairs in key order joined by "&", the values percent-encoded so that
// "&", "=" or "#" inside a value cannot change the query. An empty map gives base alone.
std::string appendQueryString(const std::string& base, const std::map<std::string, std::string>& query);

// "<https://x/next>; rel=next" gives "https://x/next"; anything not starting with "<" or
// without ">" gives the empty text.
std::string stripAngleBrackets(const std::string& text);

// A valid URI comes back unchanged; anything else percent-encoded as a whole URI, or the empty
// text when that fails.
std::string encodeIfInvalid(const std::string& url);

// The URL's host equals `domain` ignoring letter case, or ends with "." + domain.
bool isHostOrSubdomain(const std::string& url, const std::string& domain);

// The embedded browser's navigation allow-list. True when at least one entry admits the URL:
// - a host entry ("login.host") when the URL is https and isHostOrSubdomain holds; an entry
//   written "http://login.host" admits plain http to that host as well. Other schemes
//   (javascript:, file:, data: ...) are never admitted by a host entry;
// - a URL entry by exact equality;
// - a prefix entry when the URL has the entry's scheme, user information, host and port
//   (compared parsed, so "https://login.host" does not admit "https://login.host.evil.example/")
//   and its path continues the entry's path at a "/" boundary ("https://h/app" admits "/app" and
//   "/app/x", not "/application"). Both paths are compared as a browser resolves them (escaped
//   unreserved characters decoded, "." and ".." segments applied), so "/app/../admin" and
//   "/app/%2e%2e/admin" are outside "/app"; a path with an escaped "/" is admitted by no prefix.
//   An entry with a query or fragment needs the URL's text to start with the entry's text after
//   the same path.
// With no entries at all nothing is admitted: a browser that means to allow everything does not ask.
bool matchesAllowList(const std::vector<std::string>& hosts, const std::vector<std::string>& urls,
                      const std::vector<std::string>& prefixes, const std::string& url);

} // namespace UrlUtils

/*
 * Takes URLs apart, builds and encodes them, and decides whether a URL is covered by an
 * allow-list, with the REST library doing the parsing and percent-encoding. Every function works
 * from its arguments alone, so there is no shared state and no required call order. An allow-list
 * check tries host entries, then exact URLs, then prefixes; host entries go through the public
 * scheme and host helpers, while prefixes are compared piece by piece after their paths are
 * normalised. The wide-text helpers convert to UTF-8 before parsing and convert their text results
 * back. Parser exceptions become a result value in most helpers, but isRelative lets them through.
 */
#include "Utilities/UrlUtils.h"

#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"

// cpprest's U() macro would clash with template parameters of other headers.
#define _TURN_OFF_PLATFORM_STRING
#include <cpprest/uri.h>
#include <cpprest/uri_builder.h>

#include <cctype>
#include <exception>
#include <optional>
#include <type_traits>

// The helpers hand std::string to the library and take it back without conversion, so a platform
// where string_t is wide, such as Windows, must stop the build here.
static_assert(std::is_same_v<utility::string_t, std::string>,
              "the REST library's strings are UTF-8 std::string on this platform");

namespace {

web::uri parseWide(const std::u16string& url, int32_t parserFlags)
{
    const std::string text = StringUtils::wideToUtf8(url);
    if (parserFlags == UrlUtils::kParseEncodingInvalid && !web::uri::validate(text)) {
        return web::uri(web::uri::encode_uri(text));
    }
    return web::uri(text);
}

int32_t effectivePort(const web::uri& uri)
{
    if (uri.port() > 0) {
        return uri.port();
    }
    const std::string& scheme = uri.scheme();
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    return 0;
}

// The query and fragment as written after the path.
std::string tailOf(const web::uri& uri)
{
    // The library returns the query and fragment without their markers, so they are put back:
    // "/a?x=1#top" gives "?x=1#top". An empty query or fragment adds nothing, not even its marker.
    std::string tail;
    if (!uri.query().empty()) {
        tail += "?" + uri.query();
    }
    if (!uri.fragment().empty()) {
        tail += "#" + uri.fragment();
    }
    return tail;
}

// The unreserved set of RFC 3986. Explicit ASCII ranges keep the answer independent of the locale,
// and bytes above 0x7F match none of them.
bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Gives 0 to 15, or -1 for a character that is not a hex digit; normalisedPath relies on the
// negative value to reject broken escapes.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// RFC 3986 section 5.2.4, on a path whose "." and ".." are already plain text.
std::string removeDotSegments(std::string input)
{
    // Each pass shortens the input, so the loop ends. For "/app/../admin", "/app" moves to the
    // output, "/../admin" becomes "/admin" while "/app" is dropped again, and the result is
    // "/admin".
    std::string output;
    while (!input.empty()) {
        if (StringUtils::startsWith(input, "../")) {
            input.erase(0, 3);
        } else if (StringUtils::startsWith(input, "./")) {
            input.erase(0, 2);
        } else if (StringUtils::startsWith(input, "/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (StringUtils::startsWith(input, "/../") || input == "/..") {
            // Dropping three characters keeps the slash that starts the next segment: "/../x"
            // becomes "/x". A bare "/.." has no such slash left, so it is replaced by "/".
            input = input.size() == 3 ? std::string("/") : input.substr(3);
            const size_t lastSegment = output.rfind('/');
            // With no slash in the output there is no parent to remove, so the output is emptied
            // and ".." cannot climb above the root.
            output.erase(lastSegment == std::string::npos ? 0 : lastSegment);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search starts at 1 to skip the segment's own leading slash; starting at 0 would
            // find that slash and move nothing, and the loop would never end.
            const size_t next = input.find('/', 1);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

// The path a browser actually asks for: escaped unreserved characters decoded (so "%2e%2e" is
// ".."), the remaining escapes in upper case, and dot segments resolved. Nothing when an escape
// is broken or the path holds an escaped "/": servers differ on whether that separates
// segments, so no prefix can say where such a path ends up.
std::optional<std::string> normalisedPath(const std::string& path)
{
    std::string decoded;
    decoded.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded += path[i];
            continue;
        }
        // The length test comes first so that the digits are read only when both exist: "%4" at
        // the end of the path is rejected, "%41" is accepted.
        if (i + 2 >= path.size() || hexValue(path[i + 1]) < 0 || hexValue(path[i + 2]) < 0) {
            return std::nullopt;
        }
        // "%2e" gives 2 * 16 + 14 = 46, which is ".".
        const char byte = static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
        if (byte == '/') {
            return std::nullopt;
        }
        if (isUnreserved(byte)) {
            decoded += byte;
        } else {
            // The escape stays but gets one spelling, so "%c3" and "%C3" compare equal. "%25" also
            // stays escaped, so "%252e" is not decoded a second time into a dot.
            decoded += '%';
            decoded += static_cast<char>(std::toupper(static_cast<unsigned char>(path[i + 1])));
            decoded += static_cast<char>(std::toupper(static_cast<unsigned char>(path[i + 2])));
        }
        // Skips the two digits; the loop's own increment skips the "%".
        i += 2;
    }
    // Must follow the decoding, otherwise "%2e%2e" would not be recognised as a dot segment.
    return removeDotSegments(std::move(decoded));
}

// The path continues the entry's path at a segment boundary.
bool pathContinues(const std::string& path, const std::string& entryPath)
{
    if (entryPath.empty() || entryPath == "/") {
        return true;
    }
    if (!StringUtils::startsWith(path, entryPath)) {
        return false;
    }
    // The equal-length test guards the index in the last test. For the entry "/app", index 4 is
    // "/" in "/app/x" but "l" in "/application". An entry ending in "/" already stops at a
    // boundary.
    return path.size() == entryPath.size() || entryPath.back() == '/' || path[entryPath.size()] == '/';
}

// Fails closed: an entry or URL that does not parse, or whose path cannot be normalised, admits
// nothing.
bool prefixAdmits(const std::string& prefix, const std::string& url)
{
    try {
        const web::uri entry(prefix);
        const web::uri target(url);
        // The parser gives scheme and host in lower case.
        if (entry.scheme() != target.scheme() || entry.host() != target.host() ||
            entry.user_info() != target.user_info() || effectivePort(entry) != effectivePort(target)) {
            return false;
        }
        const std::optional<std::string> entryPath = normalisedPath(entry.path());
        const std::optional<std::string> targetPath = normalisedPath(target.path());
        if (!entryPath || !targetPath) {
            return false;
        }
        const std::string entryTail = tailOf(entry);
        if (entryTail.empty()) {
            return pathContinues(*targetPath, *entryPath);
        }
        return *targetPath == *entryPath && StringUtils::startsWith(tailOf(target), entryTail);
    } catch (const std::exception&) {
        return false;
    }
}

// A host entry names a site, not a way to reach it: it admits https only, and plain http as well
// when the entry is written "http://" + host.
bool hostAdmits(const std::string& entry, const std::string& url)
{
    constexpr std::string_view kHttpMarker = "http://";
    const bool httpAllowed = StringUtils::startsWith(StringUtils::toLower(entry), kHttpMarker);
    const std::string domain = httpAllowed ? entry.substr(kHttpMarker.size()) : entry;
    std::string scheme;
    if (!UrlUtils::getScheme(url, scheme)) {
        return false;
    }
    if (scheme != "https" && !(httpAllowed && scheme == "http")) {
        return false;
    }
    return UrlUtils::isHostOrSubdomain(url, domain);
}

} // namespace

std::string UrlQueryBuilder::toString() const
{
    std::string query;
    for (const auto& [key, value] : params) {
        query += query.empty() ? "?" : "&";
        query += key + "=" + web::uri::encode_data_string(value);
    }
    return base + query;
}

std::u16string UrlQueryBuilder::toWString() const { return StringUtils::utf8ToWide(toString()); }

namespace UrlUtils {

bool parseUrl(const std::string& url, UrlParts& parts)
{
    try {
        const web::uri uri(url);
        // Filled separately and moved out only after everything succeeded, so an exception halfway
        // leaves the caller's parts untouched.
        UrlParts parsed;
        for (auto& [key, value] : web::uri::split_query(uri.query())) {
            parsed.query[key] = value;
        }
        parsed.path = uri.path();
        parsed.port = uri.port();
        parsed.host = uri.host();
        parsed.scheme = uri.scheme();
        parts = std::move(parsed);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool buildUrl(const UrlParts& parts, std::string& url)
{
    try {
        web::uri_builder builder;
        builder.set_scheme(parts.scheme);
        builder.set_host(parts.host, false);
        builder.set_port(parts.port);
        builder.set_path(parts.path, false);
        for (const auto& [key, value] : parts.query) {
            builder.append_query(key, value, true);
        }
        url = builder.to_string();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A failed parse leaves the local parts empty, so the lookup finds nothing. An invalid URL, a
// missing key and a key with an empty value therefore all give the same empty text.
std::string getQueryParameter(const std::string& url, const std::string& key)
{
    UrlParts parts;
    parseUrl(url, parts);
    const auto found = parts.query.find(key);
    return found == parts.query.end() ? std::string() : found->second;
}

// True means only that the text parsed: a relative URL such as "/a" gives true with an empty host.
// On false, the output keeps its old value.
bool getHost(const std::string& url, std::string& host)
{
    try {
        host = web::uri(url).host();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::u16string getHost(const std::u16string& url, int32_t parserFlags)
{
    try {
        return StringUtils::utf8ToWide(parseWide(url, parserFlags).host());
    } catch (...) {
        DOVRA_LOG_ERROR("Couldn't parse URI!");
        return {};
    }
}

bool getScheme(const std::string& url, std::string& scheme)
{
    try {
        scheme = web::uri(url).scheme();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool isRelative(const std::u16string& url)
{
    const web::uri uri(StringUtils::wideToUtf8(url));
    return uri.authority().is_empty() && !uri.is_empty();
}

std::pair<std::u16string, std::u16string> splitBaseAndPath(const std::u16string& url, int32_t parserFlags)
{
    std::pair<std::u16string, std::u16string> split;
    try {
        const web::uri uri = parseWide(url, parserFlags);
        web::uri_builder builder;
        builder.set_scheme(uri.scheme());
        builder.set_host(uri.host(), false);
        if (uri.port() > 0) {
            builder.set_port(uri.port());
        }
        if (!uri.user_info().empty()) {
            builder.set_user_info(uri.user_info(), false);
        }
        split.first = StringUtils::utf8ToWide(builder.to_string());
        if (split.first.size() < url.size()) {
            split.second = url.substr(split.first.size());
        }
    } catch (...) {
        DOVRA_LOG_ERROR("Couldn't parse out URI!");
    }
    return split;
}

std::string joinUrl(const std::string& base, const std::string& path)
{
    const bool baseEndsWithSlash = StringUtils::endsWith(base, "/");
    // A root base is handled first so that the path keeps a single leading slash: "a" and "/a"
    // both give "/a".
    if (base == "/") {
        return StringUtils::startsWith(path, "/") ? path : "/" + path;
    }
    if (StringUtils::startsWith(path, "/") || (StringUtils::startsWith(path, "?") && !baseEndsWithSlash)) {
        return base + path;
    }
    if (path.empty() || baseEndsWithSlash) {
        return base + path;
    }
    return base + "/" + path;
}

std::string encodePathSegment(const std::string& text)
{
    const std::string encoded = web::uri::encode_data_string(text);
    // Dots are unreserved, so the encoder leaves them alone and these two segments need escaping
    // by hand. Longer names such as "..." have no special meaning and pass through.
    if (encoded == "." || encoded == "..") {
        return encoded == "." ? "%2E" : "%2E%2E";
    }
    return encoded;
}

std::string appendQueryString(const std::string& base, const std::map<std::string, std::string>& query)
{
    std::string result = base;
    char separator = '?';
    for (const auto& [key, value] : query) {
        result += separator;
        result += key + "=" + web::uri::encode_data_string(value);
        separator = '&';
    }
    return result;
}

std::string stripAngleBrackets(const std::string& text)
{
    if (text.empty() || text.front() != '<') {
        return {};
    }
    const size_t close = text.find('>');
    if (close == std::string::npos) {
        return {};
    }
    // Starts after "<" and takes the characters before ">": in "<abc>" the bracket is at 4, so 3
    // characters are copied. "<>" gives the empty text.
    return text.substr(1, close - 1);
}

std::string encodeIfInvalid(const std::string& url)
{
    // Validation comes first so that a URL which is already valid keeps its escapes exactly as
    // written.
    if (url.empty() || web::uri::validate(url)) {
        return url;
    }
    try {
        return web::uri::encode_uri(url);
    } catch (const std::exception&) {
        return {};
    }
}

bool isHostOrSubdomain(const std::string& url, const std::string& domain)
{
    if (url.empty() || domain.empty()) {
        return false;
    }
    std::string host;
    if (!getHost(url, host)) {
        return false;
    }
    if (StringUtils::toLower(host) == StringUtils::toLower(domain)) {
        return true;
    }
    // The leading dot ties the match to a label boundary: for "login.host", "a.login.host" has the
    // suffix ".login.host", while "mylogin.host" does not.
    const std::string suffix = "." + domain;
    return suffix.size() < host.size() && StringUtils::endsWith(host, suffix);
}

// The first match decides, and an entry that fails to parse simply does not match, so the later
// ones are still tried. URL entries are compared as raw text without parsing, so the https rule of
// host entries does not apply to them.
bool matchesAllowList(const std::vector<std::string>& hosts, const std::vector<std::string>& urls,
                      const std::vector<std::string>& prefixes, const std::string& url)
{
    for (const std::string& host : hosts) {
        if (hostAdmits(host, url)) {
            return true;
        }
    }
    for (const std::string& allowed : urls) {
        if (allowed == url) {
            return true;
        }
    }
    for (const std::string& prefix : prefixes) {
        if (prefixAdmits(prefix, url)) {
            return true;
        }
    }
    return false;
}

} // namespace UrlUtils

/*
 * Splits, joins and normalizes request URLs held as UTF-8 text. Splitting and parsing go through
 * UrlUtils and joining through the REST library, while removing credentials works on the raw text.
 * A location that cannot be joined or a URL whose origin cannot be parsed gives an empty string.
 */
#include "Services/Network/RequestUrls.h"

#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <cpprest/base_uri.h>
#include <cpprest/uri_builder.h>

namespace network::urls {

std::pair<std::string, std::string> splitBase(const std::string& url)
{
    if (url.empty()) {
        return {};
    }
    const auto [base, rest] = UrlUtils::splitBaseAndPath(StringUtils::utf8ToWide(url), UrlUtils::kParseStrict);
    return {StringUtils::wideToUtf8(base), StringUtils::wideToUtf8(rest)};
}

std::string baseOf(const std::string& url)
{
    std::string base = splitBase(url).first;
    if (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

namespace {

bool isRelativeReference(const std::string& location)
{
    if (location.empty() || !web::uri::validate(location)) {
        return false;
    }
    try {
        return UrlUtils::isRelative(StringUtils::utf8ToWide(location));
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string resolveLocation(const std::string& base, const std::string& location)
{
    // An empty, invalid or absolute location is returned untouched; only a valid relative one is
    // appended to the base.
    if (!isRelativeReference(location)) {
        return location;
    }
    try {
        web::uri_builder builder{web::uri(base)};
        builder.append(web::uri(location));
        return builder.to_string();
    } catch (const std::exception&) {
        // A base and a reference that make no URI together leave nothing to send to.
        return {};
    }
}

std::string originOf(const std::string& url)
{
    UrlParts parts;
    if (!UrlUtils::parseUrl(url, parts)) {
        return {};
    }
    const std::string scheme = StringUtils::toLower(parts.scheme);
    int32_t port = parts.port;
    if (port <= 0) {
        // Filling in the port gives the same origin whether a URL leaves the default port out or
        // spells it out: for https both end in :443.
        port = scheme == "https" ? 443 : 80;
    }
    return scheme + "://" + StringUtils::toLower(parts.host) + ":" + std::to_string(port);
}

std::string withoutUserInfo(const std::string& url)
{
    // Works on the text rather than a parse, so a URL the parser refuses loses its credentials too.
    size_t authority = url.find("://");
    if (authority != std::string::npos) {
        authority += 3;
    } else if (url.rfind("//", 0) == 0) {
        authority = 2;
    } else {
        return url;
    }
    const size_t end = url.find_first_of("/?#", authority);
    // The last @ before the path, query or fragment ends the credentials, so one inside a password
    // goes too: after the slashes, u:p@x@h/a@b becomes h/a@b.
    const size_t at = url.rfind('@', end == std::string::npos ? url.size() - 1 : end - 1);
    if (at == std::string::npos || at < authority) {
        return url;
    }
    return url.substr(0, authority) + url.substr(at + 1);
}

} // namespace network::urls

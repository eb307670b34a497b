// URLs from servers, link headers and browser navigations. The input is a URL, optionally
// followed by a newline and an allow-list entry.
#include "Utilities/UrlUtils.h"

#include "Utilities/StringUtils.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// Results are dropped: a crash, an escaping exception or a sanitizer report is the only failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string url = input.substr(0, newline);
    // The test for npos is needed because npos + 1 wraps to 0, which would make the whole input
    // the entry.
    const std::string entry = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    const std::u16string wide = StringUtils::utf8ToWide(url);

    UrlParts parts;
    // Only parts that parseUrl accepted are put together again.
    if (UrlUtils::parseUrl(url, parts)) {
        std::string rebuilt;
        UrlUtils::buildUrl(parts, rebuilt);
    }
    std::string text;
    UrlUtils::getQueryParameter(url, "code");
    UrlUtils::getHost(url, text);
    UrlUtils::getScheme(url, text);
    UrlUtils::getHost(wide, UrlUtils::kParseStrict);
    UrlUtils::getHost(wide, UrlUtils::kParseEncodingInvalid);
    UrlUtils::splitBaseAndPath(wide, UrlUtils::kParseStrict);
    UrlUtils::splitBaseAndPath(wide, UrlUtils::kParseEncodingInvalid);
    // An exception is tolerated from this call alone; from the others it would end the run.
    try {
        UrlUtils::isRelative(wide);
    } catch (const std::exception&) {
        // documented for invalid URLs
    }
    UrlUtils::encodeIfInvalid(url);
    UrlUtils::stripAngleBrackets(url);
    UrlUtils::joinUrl(url, entry);
    UrlUtils::appendQueryString(url, {{"q", entry}});
    UrlUtils::isHostOrSubdomain(url, entry);
    // The one entry fills all three lists, so each kind of rule sees it.
    UrlUtils::matchesAllowList({entry}, {entry}, {entry}, url);
    UrlQueryBuilder builder(url);
    builder.params.emplace_back("q", entry);
    builder.toString();
    return 0;
}

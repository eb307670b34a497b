#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "SignInResult.h"


#include <string_view>

namespace EmbeddedBrowser::Qt {

namespace {

QUrl readUrl(const std::string& text)
{
    return QUrl(QString::fromStdString(text), QUrl::StrictMode);
}

} // namespace

// The match of "code=.*\\n" as a POSIX extended regex (whose "." takes any character but NUL),
// found by scanning: the library's regex engine recurses once per character and overflows the
// stack on a long page.
std::string extractAuthCode(const std::string& body)
{
    constexpr std::string_view prefix = "code=";
    constexpr std::string_view lineBreak = "\\n";
    size_t start = body.find(prefix);
    while (start != std::string::npos) {
        const size_t from = start + prefix.size();
        const size_t nul = body.find('\0', from);
        const size_t limit = nul == std::string::npos ? body.size() : nul;
        if (limit >= from + lineBreak.size()) {
            const size_t end = body.rfind(lineBreak, limit - lineBreak.size());
            if (end != std::string::npos && end >= from) {
                return body.substr(from, end - from);
            }
        }
        // No later "code=" before the NUL can do better: look past it.
        start = nul == std::string::npos ? std::string::npos : body.find(prefix, nul);
    }
    return {};
}

std::string decodedQueryValue(const std::string& url, const char* key)
{
    const QUrl parsed = readUrl(url);
    if (!parsed.isValid()) {
        return {};
    }
    // "+" stays itself: the values come percent-encoded, as the redirect's encoder writes them.
    const QUrlQuery query(parsed);
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).toStdString();
}

bool readErrorRedirect(const std::string& url, RedirectValues& values)
{
    if (url.find("urn:ietf:wg:oauth") == std::string::npos || url.find("error=") == std::string::npos) {
        return false;
    }
    const QUrl parsed = readUrl(url);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("urn") ||
        !parsed.path().startsWith(QLatin1String("ietf:wg:oauth"))) {
        return false;
    }
    const std::string error = decodedQueryValue(url, "error");
    if (error.empty()) {
        return false;
    }
    values.error = error;
    values.state = decodedQueryValue(url, "state");
    values.email = decodedQueryValue(url, "email");
    return true;
}

bool isRequestedPage(const std::string& pageUrl, const std::string& requestedUrl)
{
    if (pageUrl.empty() || requestedUrl.empty()) {
        return false;
    }
    const QUrl page = readUrl(pageUrl);
    const QUrl requested = readUrl(requestedUrl);
    if (!page.isValid() || !requested.isValid() || page.host().isEmpty()) {
        return false;
    }
    const auto defaultPort = [](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        return url.port(scheme == QLatin1String("https") ? 443 : (scheme == QLatin1String("http") ? 80 : -1));
    };
    return page.scheme().compare(requested.scheme(), ::Qt::CaseInsensitive) == 0 &&
           page.host().compare(requested.host(), ::Qt::CaseInsensitive) == 0 &&
           defaultPort(page) == defaultPort(requested) &&
           page.path(QUrl::FullyEncoded).compare(requested.path(QUrl::FullyEncoded), ::Qt::CaseInsensitive) == 0;
}

} // namespace EmbeddedBrowser::Qt

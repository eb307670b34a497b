#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "SignInResult.h"

#include "Utilities/RootLogger.h"

#include <regex>

namespace EmbeddedBrowser::Qt {

namespace {

constexpr size_t kCodePrefixLength = 5;   // "code="
constexpr size_t kLineBreakLength = 2;    // backslash and n

QUrl readUrl(const std::string& text)
{
    return QUrl(QString::fromStdString(text), QUrl::StrictMode);
}

} // namespace

std::string extractAuthCode(const std::string& body)
{
    try {
        // Matches the escaped line break of a JSON string, not a real one; greedy, as the pages expect.
        static const std::regex pattern("code=.*\\\\n", std::regex::extended);
        std::smatch match;
        if (!std::regex_search(body, match, pattern) || match.empty()) {
            return {};
        }
        const std::string matched = match.str(0);
        return matched.substr(kCodePrefixLength, matched.size() - kCodePrefixLength - kLineBreakLength);
    } catch (const std::exception& error) {
        DOVRA_LOG_ERROR(std::string("Exception thrown while trying to extract auth code: ") + error.what());
        return {};
    }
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

#include "BrowserContainer.h"

#include "Utilities/PathUtils.h"
#include "Utilities/RootLogger.h"

#include <QApplication>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace EmbeddedBrowser::Qt {

namespace {

// Refuses the out-of-band redirect and hands its address to the container.
class RedirectCatchingPage : public QWebEnginePage {
public:
    RedirectCatchingPage(QWebEngineProfile* profile, QObject* parent, std::function<void(const QUrl&)> redirected)
        : QWebEnginePage(profile, parent), mRedirected(std::move(redirected))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        RedirectValues values;
        if (!BrowserContainer::parseRedirect(url, values)) {
            return true;
        }
        mRedirected(url);
        return false;
    }

private:
    std::function<void(const QUrl&)> mRedirected;
};

// The browser hands navigations to a scheme it does not know to the desktop; a registered scheme
// comes here instead, and its request is answered with a refusal.
class RedirectSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    RedirectSchemeHandler(QObject* parent, std::function<void(const QUrl&)> redirected)
        : QWebEngineUrlSchemeHandler(parent), mRedirected(std::move(redirected))
    {
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QUrl url = job->requestUrl();
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        RedirectValues values;
        if (BrowserContainer::parseRedirect(url, values)) {
            mRedirected(url);
        }
    }

private:
    std::function<void(const QUrl&)> mRedirected;
};

const QByteArray kRedirectScheme = QByteArrayLiteral("urn");

std::string queryValue(const QUrlQuery& query, const char* key)
{
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).toStdString();
}

} // namespace

BrowserContainer::BrowserContainer(std::string name, QWidget* parent, WithoutBrowser)
    : QWidget(parent), mName(std::move(name))
{
    setObjectName(QString::fromStdString(mName));
    connect(qApp, &QApplication::focusChanged, this, &BrowserContainer::onFocusChanged);
}

BrowserContainer::BrowserContainer(std::string name, QWidget* parent)
    : BrowserContainer(std::move(name), parent, WithoutBrowser{})
{
    const QString storage = QString::fromStdString(PathUtils::getAppDataFolder() + "/WebView2AuthLang");
    mProfile = new QWebEngineProfile(QStringLiteral("WebView2AuthLang"), this);
    mProfile->setPersistentStoragePath(storage);
    mProfile->setCachePath(storage + QStringLiteral("/Cache"));
    auto redirected = [this](const QUrl& url) {
        RedirectValues values;
        parseRedirect(url, values);
        reportRedirect(values);
    };
    if (!QWebEngineUrlScheme::schemeByName(kRedirectScheme).name().isEmpty()) {
        mProfile->installUrlSchemeHandler(kRedirectScheme, new RedirectSchemeHandler(mProfile, redirected));
    }
    mView = new QWebEngineView(this);
    auto* page = new RedirectCatchingPage(mProfile, mView, redirected);
    mView->setPage(page);
    connect(mView, &QWebEngineView::loadFinished, this, [this](bool) { reportLoaded(); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(mView);
}

void BrowserContainer::registerRedirectScheme()
{
    if (!QWebEngineUrlScheme::schemeByName(kRedirectScheme).name().isEmpty()) {
        return;
    }
    QWebEngineUrlScheme scheme(kRedirectScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

BrowserContainer::~BrowserContainer()
{
    // The page must go before its profile, which is a child of this widget too.
    delete mView.data();
}

void BrowserContainer::loadUrl(std::string url)
{
    mUrl = std::move(url);
    if (mView) {
        mView->load(QUrl(QString::fromStdString(mUrl)));
    }
}

bool BrowserContainer::parseRedirect(const QUrl& url, RedirectValues& values)
{
    const QString base = url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    if (base.compare(QLatin1String(kRedirectBase), ::Qt::CaseInsensitive) != 0) {
        return false;
    }
    const QUrlQuery query(url);
    values.code = queryValue(query, "code");
    values.error = queryValue(query, "error");
    values.state = queryValue(query, "state");
    values.email = queryValue(query, "email");
    return true;
}

void BrowserContainer::reportRedirect(const RedirectValues& values)
{
    if (mRedirected) {
        return;
    }
    mRedirected = true;
    DOVRA_LOG_DEBUG("Browser reached the sign-in redirect");
    emit titleChanged(values.code, values.error, values.state, values.email);
}

void BrowserContainer::reportLoaded()
{
    // The refused redirect ends a load too; the container is on its way out by then.
    if (mRedirected) {
        return;
    }
    emit urlLoaded();
}

void BrowserContainer::onFocusChanged(QWidget* old, QWidget* now)
{
    const bool wasInside = old && (old == this || isAncestorOf(old));
    const bool isInside = now && (now == this || isAncestorOf(now));
    if (wasInside && !isInside) {
        emit focusOutBrowser();
    }
}

} // namespace EmbeddedBrowser::Qt

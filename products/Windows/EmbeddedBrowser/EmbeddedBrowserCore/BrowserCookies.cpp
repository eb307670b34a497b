/*
 * Carries browser cookies between an engine's cookie store and an in-memory list that can outlast
 * a single manager. The manager mirrors the engine's cookies from its added and removed signals;
 * rememberCookies turns that mirror into records, and saveCookies copies those records into the
 * light store. In the other direction, loadCookies wipes the engine's cookies and puts the kept
 * records back. A save therefore picks up only what the last rememberCookies call captured, so
 * that call has to come first.
 */
#include "EmbeddedBrowserCore/BrowserCookies.h"

#include "EmbeddedBrowserCore/BrowserResult.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWebEngineCookieStore>

#include <map>

namespace EmbeddedBrowser::Core {

void CookieStoreLight::setCookieManager(std::shared_ptr<IBrowserCookieManager> manager)
{
    mManager = std::move(manager);
}

// The list is copied under the lock and the manager is called after its release, so mMutex is
// never held during a call into the manager. An empty list skips the wipe, which leaves the
// engine's present cookies in place.
void CookieStoreLight::loadCookies()
{
    if (!mManager) {
        return;
    }
    CookieList kept;
    {
        std::lock_guard lock(mMutex);
        kept = mCookies;
    }
    if (!kept.empty()) {
        mManager->deleteCookies();
    }
    mManager->addCookies(std::move(kept));
}

void CookieStoreLight::saveCookies()
{
    if (!mManager) {
        return;
    }
    // The callback holds only a weak reference, so a pending one does not keep this store alive;
    // if the store is gone by then, the result is dropped.
    std::weak_ptr<CookieStoreLight> weak = weak_from_this();
    mManager->getRememberedCookies([weak](const CookieList& cookies) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mMutex);
            self->mCookies = cookies;
        }
    });
}

void CookieStoreLight::deleteCookies()
{
    if (mManager) {
        mManager->deleteCookies();
    }
    std::lock_guard lock(mMutex);
    mCookies.clear();
}

void CookieStoreLight::rememberCookies()
{
    if (mManager) {
        mManager->rememberCookies();
    }
}

CookieList CookieStoreLight::keptCookies()
{
    std::lock_guard lock(mMutex);
    return mCookies;
}

namespace {

constexpr const char* kScope = "EmbeddedBrowser::Core::BrowserCookieManager::";

// Builds the mirror's key from name, domain and path, so a cookie set again replaces its old
// entry. The newline keeps the parts apart: without it, "ab" with "c" and "a" with "bc" would give
// the same key.
std::string identity(const QNetworkCookie& cookie)
{
    return cookie.name().toStdString() + '\n' + cookie.domain().toStdString() + '\n' + cookie.path().toStdString();
}

std::shared_ptr<Cookie> convertCookie(const QNetworkCookie& cookie)
{
    const bool session = cookie.isSessionCookie();
    // Session cookies get -1, which toEngineCookie reads back as no expiration date, so they stay
    // session cookies on the round trip.
    const int64_t expires = session ? -1 : cookie.expirationDate().toSecsSinceEpoch();
    // A cookie whose SameSite the engine does not state is treated as Lax by the engine itself,
    // so only an explicit None leaves it unrestricted. (Qt WebEngine 6.4 states it for none.)
    const bool sameSiteRestricted = cookie.sameSitePolicy() != QNetworkCookie::SameSite::None;
    return std::make_shared<Cookie>(cookie.domain().toStdString(), cookie.name().toStdString(),
                                    cookie.value().toStdString(), cookie.path().toStdString(), 0, expires, 0,
                                    cookie.isSecure(), cookie.isHttpOnly(), !session, true, sameSiteRestricted, 1);
}

// The engine's cookie for a record, and the origin a host-only cookie goes in through (empty for
// a domain cookie). A restricted record comes back Lax: the record keeps no more than that.
QNetworkCookie toEngineCookie(const Cookie& record, QUrl& origin)
{
    QNetworkCookie cookie(QByteArray::fromStdString(record.name), QByteArray::fromStdString(record.value));
    const QString host = QString::fromStdString(record.hostKey);
    origin = QUrl();
    if (host.startsWith(u'.')) {
        cookie.setDomain(host);
    } else {
        origin.setScheme(record.isSecure ? "https" : "http");
        origin.setHost(host);
    }
    cookie.setPath(QString::fromStdString(record.path));
    if (record.expiresUtc >= 0) {
        cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(record.expiresUtc, ::Qt::UTC));
    }
    cookie.setHttpOnly(record.isHttpOnly);
    cookie.setSecure(record.isSecure);
    // The engine refuses SameSite=None on a cookie that is not Secure; such a cookie goes in with
    // the engine's default.
    cookie.setSameSitePolicy(record.firstPartyOnly ? QNetworkCookie::SameSite::Lax
                             : record.isSecure     ? QNetworkCookie::SameSite::None
                                                   : QNetworkCookie::SameSite::Default);
    return cookie;
}

class BrowserCookieManager final : public IBrowserCookieManager,
                                   public std::enable_shared_from_this<BrowserCookieManager> {
public:
    explicit BrowserCookieManager(QWebEngineCookieStore* store) : mStore(store)
    {
        if (store == nullptr) {
            return;
        }
        // Both connections are made before loadAllCookies, so the cookies it reports through
        // cookieAdded also reach the mirror.
        QObject::connect(store, &QWebEngineCookieStore::cookieAdded, &mContext,
                         [this](const QNetworkCookie& cookie) { mMirror[identity(cookie)] = cookie; });
        QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, &mContext,
                         [this](const QNetworkCookie& cookie) { mMirror.erase(identity(cookie)); });
        store->loadAllCookies();
    }

    void getRememberedCookies(std::function<void(const CookieList&)> callback) override
    {
        CookieList copy;
        {
            std::lock_guard lock(mMutex);
            copy = mRemembered;
        }
        // Called with a copy and without the lock, so the callback may call back into this
        // manager.
        callback(copy);
    }

    void deleteCookies() override
    {
        if (mStore.isNull()) {
            checkBrowserResult(kUnexpected, "Failure at", __FILE__, __LINE__, std::string(kScope) + "deleteCookies");
        } else {
            mStore->deleteAllCookies();
            // Emptied at once, without waiting for the engine's removal signals, so a
            // rememberCookies call right after this cannot bring deleted cookies back.
            mMirror.clear();
        }
        std::lock_guard lock(mMutex);
        mRemembered.clear();
    }

    void rememberCookies() override
    {
        if (mStore.isNull()) {
            checkBrowserResult(kUnexpected, "Failure at", __FILE__, __LINE__,
                               std::string(kScope) + "rememberCookies");
            return;
        }
        // With nothing mirrored, the previously remembered list stays as it is.
        if (mMirror.empty()) {
            return;
        }
        std::lock_guard lock(mMutex);
        mRemembered.clear();
        mRemembered.reserve(mMirror.size());
        for (const auto& [key, cookie] : mMirror) {
            mRemembered.push_back(convertCookie(cookie));
        }
    }

    void addCookies(CookieList cookies) override
    {
        if (mStore.isNull()) {
            checkBrowserResult(kUnexpected, "Error creating Cookie", __FILE__, __LINE__,
                               std::string(kScope) + "addCookies");
            return;
        }
        for (const auto& record : cookies) {
            QUrl origin;
            mStore->setCookie(toEngineCookie(*record, origin), origin);
        }
    }

private:
    // Becomes null when the engine destroys its store, which the methods check before using it.
    QPointer<QWebEngineCookieStore> mStore;
    QObject mContext; // ends the mirror's connections with the manager
    // Not covered by mMutex, so the methods that touch it belong on the thread that receives the
    // store's signals.
    std::map<std::string, QNetworkCookie> mMirror;
    std::mutex mMutex;
    CookieList mRemembered; // guarded by mMutex
};

} // namespace

// The origin is discarded here, so the line for a host-only cookie carries no domain.
std::string browserCookieLine(const Cookie& record)
{
    QUrl origin;
    return toEngineCookie(record, origin).toRawForm(QNetworkCookie::Full).toStdString();
}

std::shared_ptr<IBrowserCookieManager> createBrowserCookieManager(QWebEngineCookieStore* cookieStore)
{
    return std::make_shared<BrowserCookieManager>(cookieStore);
}

} // namespace EmbeddedBrowser::Core

#pragma once

#include "Services/DataWarehouse/Cookie.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QWebEngineCookieStore;

// Carries a browser's cookies over to the next browser of the same name within one run.

namespace EmbeddedBrowser::Core {

using CookieList = std::vector<std::shared_ptr<Cookie>>;

// Copies one browser's cookies into records (remembers them) and puts records back.
class IBrowserCookieManager {
public:
    virtual ~IBrowserCookieManager() = default;
    // Calls `callback` with a copy of the remembered list, on the caller's thread, before returning.
    virtual void getRememberedCookies(std::function<void(const CookieList&)> callback) = 0;
    virtual void deleteCookies() = 0;
    virtual void rememberCookies() {}
    virtual void addCookies(CookieList cookies) = 0;
};

// Keeps records between browsers.
class ICookieStore {
public:
    virtual ~ICookieStore() = default;
    virtual void setCookieManager(std::shared_ptr<IBrowserCookieManager> manager) = 0;
    virtual void loadCookies() = 0;
    virtual void saveCookies() = 0;
    virtual void deleteCookies() = 0;
    virtual void rememberCookies() = 0;
};

// The records of one browser name, in memory. Without a manager only the list handling runs.
class CookieStoreLight : public ICookieStore, public std::enable_shared_from_this<CookieStoreLight> {
public:
    explicit CookieStoreLight(std::string browserName) : mBrowserName(std::move(browserName)) {}

    void setCookieManager(std::shared_ptr<IBrowserCookieManager> manager) override;
    // A non-empty kept list replaces all of the browser's cookies; an empty one leaves them.
    void loadCookies() override;
    // Replaces the kept list with the manager's remembered one.
    void saveCookies() override;
    void deleteCookies() override;
    void rememberCookies() override;

    const std::string& browserName() const { return mBrowserName; }
    CookieList keptCookies();

private:
    std::shared_ptr<IBrowserCookieManager> mManager;
    std::string mBrowserName;
    std::mutex mMutex;
    CookieList mCookies; // guarded by mMutex
};

// Keeps nothing.
class NullCookieStore : public ICookieStore {
public:
    void setCookieManager(std::shared_ptr<IBrowserCookieManager>) override {}
    void loadCookies() override {}
    void saveCookies() override {}
    void deleteCookies() override {}
    void rememberCookies() override {}
};

// A manager over the cookie store of one browser profile (GUI thread). It mirrors the profile's
// cookies from the moment it is made; remembering copies the mirror, and a mirror that is empty
// leaves the remembered list as it was. Strict cookies come back as Lax: a record keeps only
// whether the cookie is same-site restricted.
std::shared_ptr<IBrowserCookieManager> createBrowserCookieManager(QWebEngineCookieStore* cookieStore);

// The Set-Cookie line by which a record goes back into a browser.
std::string browserCookieLine(const Cookie& record);

} // namespace EmbeddedBrowser::Core

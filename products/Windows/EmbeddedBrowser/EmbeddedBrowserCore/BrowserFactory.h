#pragma once

#include "EmbeddedBrowserCore/IBrowserFactory.h"

#include "Utilities/Handle.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class ICoreFramework;

namespace WV2 {
class WebView2Utils;
}

namespace EmbeddedBrowser::Core {
class ICookieStore;
}

namespace EmbeddedBrowser::Factory {

// The cookie stores, one per browser name for the factory's lifetime.
class BrowserFactoryBase : public Core::IBrowserFactory, public std::enable_shared_from_this<BrowserFactoryBase> {
public:
    explicit BrowserFactoryBase(dovra::handle<ICoreFramework> owner) : mOwner(std::move(owner)) {}

    // Every store, in name order.
    void deleteAllCookies() override;
    // Logs "Unknown Browser Name: " and the name when no browser of that name had a store.
    void deleteCookies(const std::string& browserName) override;
    virtual std::shared_ptr<Core::ICookieStore> createCookieStore(const Core::BrowserSettings& settings) = 0;

protected:
    // The store kept for the settings' name, made on its first request.
    std::shared_ptr<Core::ICookieStore> getCookieStore(const Core::BrowserSettings& settings);

    dovra::handle<ICoreFramework> mOwner;

private:
    std::mutex mMutex;
    std::map<std::string, std::shared_ptr<Core::ICookieStore>> mCookieStores; // guarded by mMutex
};

// Finds the engine once, when it is made (`initialize`), and makes browsers by type: 1 always
// makes one, 0 only when the engine is new enough, 2 is refused with an assertion report, any
// other type gives nothing. The availability checks ask the engine anew each time and lock the
// owner handle (dovra::expired_reference_exception when the core is gone).
class BrowserFactory : public BrowserFactoryBase {
public:
    using BrowserFactoryBase::BrowserFactoryBase;

    // Finds the engine to use: the linked one when new enough, else a fixed-version folder.
    void initialize();

    std::shared_ptr<Core::IBrowser> createBrowser(const Core::BrowserSettings& settings, int browserType) override;
    bool isDefaultBrowserAvailable() override;
    bool isBrowserTypeAvailable(int browserType) override;
    // A light store when the settings ask for one, else a store that keeps nothing.
    std::shared_ptr<Core::ICookieStore> createCookieStore(const Core::BrowserSettings& settings) override;
    // From "PreferredAuthenticationBrowser" under "Software\Varen Dovra Native", machine first,
    // then user: 1 for exactly "WebView2", 0 for any other text, 2 with no text in either place.
    virtual int readPreferredBrowserSetting();
    virtual std::shared_ptr<WV2::WebView2Utils> createWebView2Utils();

    const std::string& installedVersion() const { return mInstalledVersion; }
    const std::string& fixedVersionFolder() const { return mFixedVersionFolder; }

private:
    std::string mInstalledVersion;
    // Empty: the installed engine is used.
    std::string mFixedVersionFolder;
};

// Routes navigations to the sign-in redirect's scheme ("urn") to a handler that fails them,
// instead of the desktop. Call before any engine class is used (the engine reads its schemes
// when it starts); later calls do nothing.
void registerRedirectScheme();

// Makes the process's factory and lets it find its engine.
std::shared_ptr<Core::IBrowserFactory> createBrowserFactory(dovra::handle<ICoreFramework> owner);

} // namespace EmbeddedBrowser::Factory

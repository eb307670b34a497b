// Qt's headers come before ours, whose REST library's "U" macro they would otherwise meet.
#include <QWebEngineUrlScheme>
#include <QtGlobal>

#include "EmbeddedBrowserCore/BrowserFactory.h"

#include "EmbeddedBrowserCore/Browser.h"
#include "EmbeddedBrowserCore/BrowserCookies.h"
#include "EmbeddedBrowserCore/WebView2Utils.h"

#include "Services/CoreFramework/ICoreFramework.h"
#include "Utilities/Assert.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"

namespace EmbeddedBrowser::Factory {

using Core::BrowserSettings;
using Core::ICookieStore;

// Changes the process-wide scheme table of Qt WebEngine, so the name is looked up there first and
// registered once.
void registerRedirectScheme()
{
    const QByteArray name = QByteArrayLiteral("urn");
    // An unregistered name gives back a default scheme, whose own name is empty; a non-empty name
    // therefore means that an earlier call has done the work.
    if (!QWebEngineUrlScheme::schemeByName(name).name().isEmpty()) {
        return;
    }
    QWebEngineUrlScheme scheme(name);
    // A "urn:" address has no host or port, just text after the colon, and the Path syntax lets it
    // parse in that form.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// The settings of the first request for a name decide the kind of store. A later request with the
// same name and another useLightCookieStore value still gets the first store.
std::shared_ptr<ICookieStore> BrowserFactoryBase::getCookieStore(const BrowserSettings& settings)
{
    // Held across both lookup and creation, so two callers cannot make two stores for one name.
    // The mutex is not recursive: createCookieStore runs under it and must not call back into the
    // methods here that lock it.
    std::lock_guard lock(mMutex);
    auto& store = mCookieStores[settings.name];
    if (!store) {
        store = createCookieStore(settings);
    }
    return store;
}

void BrowserFactoryBase::deleteCookies(const std::string& browserName)
{
    std::lock_guard lock(mMutex);
    // Uses find, not [], so that asking for an unknown name adds no empty entry to the map.
    const auto found = mCookieStores.find(browserName);
    if (found == mCookieStores.end()) {
        DOVRA_LOG_ERROR("Unknown Browser Name: " + browserName);
        return;
    }
    found->second->deleteCookies();
}

void BrowserFactoryBase::deleteAllCookies()
{
    std::lock_guard lock(mMutex);
    for (const auto& [name, store] : mCookieStores) {
        store->deleteCookies();
    }
}

// Settles which engine later browsers get: createBrowser passes on the folder found here and does
// not search again. Throws when the owner is gone.
void BrowserFactory::initialize()
{
    const auto utils = createWebView2Utils();
    mInstalledVersion = utils->getInstalledVersion();
    if (!mInstalledVersion.empty()) {
        DOVRA_LOG_INFO("WebView2 Runtime installed version: " + mInstalledVersion);
    }
    // Asks for type WebView2 because that answer depends on the installed engine alone; Auto would
    // also accept a fixed-version folder and hide the need to look for one.
    if (isBrowserTypeAvailable(Core::WebView2)) {
        mFixedVersionFolder.clear();
    } else {
        // An installed engine that is too old counts as none, so installedVersion() is empty
        // whenever the installed engine was turned down.
        mInstalledVersion.clear();
        mFixedVersionFolder = utils->findFixedVersionFolder(mOwner.lock()->getFileUtils());
    }
    if (!mFixedVersionFolder.empty()) {
        DOVRA_LOG_INFO("WebView2 Runtime fixed version: " + utils->getFolderVersion(mFixedVersionFolder));
    }
}

std::shared_ptr<Core::IBrowser> BrowserFactory::createBrowser(const BrowserSettings& settings, int browserType)
{
    switch (browserType) {
    case Core::Auto:
        // Auto is checked before a browser is made, while WebView2 goes ahead unchecked.
        if (!isBrowserTypeAvailable(Core::Auto)) {
            DOVRA_REPORT_FAILURE("false", "WebView2 browser type not available");
            return nullptr;
        }
        break;
    case Core::WebView2:
        break;
    case Core::Unset:
        DOVRA_REPORT_FAILURE("false", "Unsupported browser type");
        return nullptr;
    default:
        return nullptr;
    }
    // Without useCookieStore the browser gets a null store, and no entry is made for its name.
    std::shared_ptr<ICookieStore> cookieStore = settings.useCookieStore ? getCookieStore(settings) : nullptr;
    return std::make_shared<Core::Browser>(mOwner, std::move(cookieStore), settings, mFixedVersionFolder);
}

bool BrowserFactory::isDefaultBrowserAvailable()
{
    return isBrowserTypeAvailable(Core::Auto);
}

bool BrowserFactory::isBrowserTypeAvailable(int browserType)
{
    const auto utils = createWebView2Utils();
    const auto fileUtils = mOwner.lock()->getFileUtils();
    // Unset skips the installed engine and is judged by the fixed version alone.
    if (browserType != Core::Unset && WV2::isVersionSupported(utils->getInstalledVersion())) {
        return true;
    }
    if (browserType == Core::WebView2) {
        return false;
    }
    // No folder, or a folder without a version, gives empty text here, which counts as
    // unsupported.
    return WV2::isVersionSupported(utils->getFixedVersion(fileUtils));
}

std::shared_ptr<ICookieStore> BrowserFactory::createCookieStore(const BrowserSettings& settings)
{
    if (settings.useLightCookieStore) {
        return std::make_shared<Core::CookieStoreLight>(settings.name);
    }
    return std::make_shared<Core::NullCookieStore>();
}

int BrowserFactory::readPreferredBrowserSetting()
{
    constexpr std::string_view key = "Software\\Varen Dovra Native";
    constexpr std::string_view value = "PreferredAuthenticationBrowser";
    auto text = RegistryUtils::readString(RegistryUtils::Root::LocalMachine, key, value);
    // The user's value is read only when the machine has none, so a machine value of any text
    // hides it.
    if (!text) {
        text = RegistryUtils::readString(RegistryUtils::Root::CurrentUser, key, value);
    }
    if (!text) {
        return Core::Unset;
    }
    return *text == "WebView2" ? Core::WebView2 : Core::Auto;
}

// initialize and isBrowserTypeAvailable both get their engine answers through this call, so an
// override changes both.
std::shared_ptr<WV2::WebView2Utils> BrowserFactory::createWebView2Utils()
{
    return std::make_shared<WV2::WebView2Utils>();
}

std::shared_ptr<Core::IBrowserFactory> createBrowserFactory(dovra::handle<ICoreFramework> owner)
{
    auto factory = std::make_shared<BrowserFactory>(std::move(owner));
    // A separate step after construction, because virtual calls made inside a base constructor
    // would not reach an override.
    factory->initialize();
    return factory;
}

} // namespace EmbeddedBrowser::Factory

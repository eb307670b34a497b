#pragma once

#include "EmbeddedBrowserCore/BrowserCookies.h"
#include "EmbeddedBrowserCore/BrowserInterfaces.h"
#include "EmbeddedBrowserCore/BrowserResult.h"
#include "EmbeddedBrowserCore/JavascriptAppExtensionHandler.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace EmbeddedBrowser::Core {

struct InitializeSettings {
    std::shared_ptr<IBrowserCallbacks> callbacks;
    bool isBackgroundBrowser = false;
    std::string url;
    std::shared_ptr<IWindow> window;
};

struct BrowserSettings {
    bool allowOsAuthentication = false;
    // Kept for the record's shape; certificate errors are always refused.
    bool ignoreCertificateErrors = false;
    std::vector<std::string> bindings;
    std::string name;
    std::shared_ptr<IJavascriptCommunicationHandler> javascriptHandler =
        std::make_shared<JavascriptAppExtensionHandler>();
    bool useCookieStore = false;
    bool useBuiltInPopupWindows = false;
    std::vector<std::string> allowedDomains;
    std::vector<std::string> allowedUrls;
    std::vector<std::string> allowedUrlPrefixes;
    bool allowClientCertificates = true;
    bool handleBasicAuthentication = false;
    bool contextMenusEnabled = true;
    // Empty means "en-US".
    std::string language;
    bool selectCertificateAutomatically = false;
    bool scriptDialogsEnabled = false;
    bool inPrivateMode = false;
    bool useLightCookieStore = false;
    bool transparentBackground = false;
};

// The browser as its owners see it.
class IBrowser {
public:
    virtual ~IBrowser() = default;
    virtual bool hasFocus() = 0;
    virtual void close(std::function<void()> done) = 0;
    virtual std::string getName() = 0;
    virtual bool isFocused() = 0;
    virtual void initialize(const InitializeSettings& settings) = 0;
    virtual bool isReady() = 0;
    virtual bool isLoading() = 0;
    virtual void loadHtmlString(const std::string& html) = 0;
    virtual void loadUrl(const std::string& url) = 0;
    // Device pixels, as the host's native window counts them; the third argument is not used.
    virtual void resize(int32_t width, int32_t height, int32_t unused) = 0;
    virtual void setFocus(bool focus) = 0;
    virtual void focusNext() = 0;
    virtual void focusPrevious() = 0;
    virtual void setZoomLevel(double zoom) = 0;
    virtual bool isTransparent() = 0;
};

// A Qt WebEngine view in the host window that the owner lends. One profile per user-data folder
// ("WebView2" + "Auth" + "Lang" under the data folder, 0700), shared by the browsers that use it;
// an InPrivate browser's profile is off the record. Setup completes on the GUI thread after
// `initialize` returns; the current URL is loaded at its end. Certificate errors are refused.
// GUI thread only; always held by std::shared_ptr.
class Browser : public IBrowser, public std::enable_shared_from_this<Browser> {
public:
    Browser(std::shared_ptr<ICookieStore> cookieStore, BrowserSettings settings, std::string executableFolder);
    ~Browser() override;
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    bool hasFocus() override;
    void close(std::function<void()> done) override;
    std::string getName() override { return mSettings.name; }
    bool isFocused() override { return mFocused; }
    void initialize(const InitializeSettings& settings) override;
    bool isReady() override;
    bool isLoading() override;
    void loadHtmlString(const std::string& html) override;
    void loadUrl(const std::string& url) override;
    void resize(int32_t width, int32_t height, int32_t unused) override;
    void setFocus(bool focus) override;
    void focusNext() override;
    void focusPrevious() override;
    void setZoomLevel(double zoom) override;
    bool isTransparent() override { return mSettings.transparentBackground; }

    bool validateSettings(const InitializeSettings& settings);

    // "WebView2", then "Auth" with OS authentication, then "Lang" with a language.
    static std::string userDataFolderName(bool allowOsAuthentication, const std::string& language);
    // A "qrc" URL becomes "http" with the same host, path and query; others stay as they are.
    static std::string normalizeUrl(const std::string& url);

    double zoomFactor() const { return mZoomFactor; }

    struct View;

private:
    void create(const InitializeSettings& settings);
    HRESULT createEnvironment(const std::string& userDataFolder, const std::string& language);
    void onControllerCompleted();
    void configure();
    void refreshBounds();
    void unregisterEventHandlers();

    BrowserSettings mSettings;
    std::shared_ptr<ICookieStore> mCookieStore;
    std::string mExecutableFolder;
    std::string mId;
    std::shared_ptr<IBrowserCallbacks> mCallbacks;
    std::unique_ptr<View> mView;
    bool mFocused = false;
    bool mLoading = false;
    std::string mCurrentUrl;
    uintptr_t mWindowHandle = 0;
    double mZoomFactor = 1.0;
};

} // namespace EmbeddedBrowser::Core

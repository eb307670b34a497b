#pragma once

#include "EmbeddedBrowserCore/BrowserCookies.h"
#include "EmbeddedBrowserCore/BrowserInterfaces.h"
#include "EmbeddedBrowserCore/BrowserResult.h"
#include "EmbeddedBrowserCore/JavascriptAppExtensionHandler.h"

#include "Services/DataWarehouse/Crypto/EncryptedString.h"
#include "Utilities/Guid.h"
#include "Utilities/Handle.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class ICoreFramework;
class QAuthenticator;
class QObject;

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

// A request that the next completed load of "about:blank" sends in its place.
struct CustomRequest {
    std::string url;
    std::string method;
    std::string body;
    std::map<std::string, std::string> headers;
};

// Decides, from a URL and a window name, whether the browser opens a window itself.
using WindowFilter = std::function<bool(const std::string& url, const std::string& windowName)>;

// The browser as its owners see it, in the order of its operations.
class IBrowser {
public:
    virtual ~IBrowser() = default;
    virtual void notImplementedA() = 0;
    virtual bool hasFocus() = 0;
    virtual void close(std::function<void()> done) = 0;
    virtual void popupNotSupportedA() = 0;
    virtual void sendJavascriptResponse(const std::string& response) = 0;
    virtual void executeJS(const std::string& script, const std::function<void(const std::string&)>& callback) = 0;
    virtual void executeJS(const std::string& script) = 0;
    virtual void handleJavascriptRequest(const std::string& methodName, const web::json::value& arguments) = 0;
    virtual void injectJavascript(const std::string& script) = 0;
    virtual std::string getName() = 0;
    virtual void getDocumentBody(std::function<void(const std::string&)> callback, bool freezeObject) = 0;
    virtual bool isFocused() = 0;
    virtual bool alwaysFalseA() = 0;
    virtual void initialize(const InitializeSettings& settings) = 0;
    virtual bool isReady() = 0;
    virtual bool isLoading() = 0;
    virtual void loadHtmlString(const std::string& html) = 0;
    virtual void loadUrl(const std::string& url) = 0;
    virtual void registerJavascriptMethod(std::string name, std::vector<std::string> parameterNames,
                                          std::function<void(web::json::value)> handler) = 0;
    // Device pixels, as the host's native window counts them; the third argument is not used.
    virtual void resize(int32_t width, int32_t height, int32_t unused) = 0;
    virtual void setAuthCredentials(const std::string& userName, const dovra::encrypted_std_string& password,
                                    const dovra::guid& callbackId) = 0;
    virtual void popupNotSupportedB() = 0;
    virtual void setCustomRequest(const CustomRequest& request) = 0;
    virtual void notImplementedB() = 0;
    virtual void setFocus(bool focus) = 0;
    virtual void focusNext() = 0;
    virtual void focusPrevious() = 0;
    virtual void popupNotSupportedC(std::function<void()> ignored) = 0;
    virtual void setNewWindowFilter(WindowFilter filter) = 0;
    virtual void setAuxiliaryWindowFilter(WindowFilter filter) = 0;
    virtual void setZoomLevel(double zoom) = 0;
    virtual bool alwaysFalseB() = 0;
    virtual bool alwaysFalseC() = 0;
    virtual bool alwaysTrue() = 0;
    virtual bool isTransparent() = 0;
};

// A Qt WebEngine view in the host window that the owner lends. One profile per user-data folder
// ("WebView2" + "Auth" + "Lang" under the data folder, 0700), shared by the browsers that use it;
// an InPrivate browser's profile is off the record and writes nothing. Setup completes on the GUI
// thread after `initialize` returns; the current URL is loaded at its end. Certificate errors are
// refused. Every engine event reaches the callbacks on the GUI thread, inside the engine's call; a
// callback may release the browser, whose view then goes once the engine's call has returned.
// GUI thread only; always held by std::shared_ptr.
class Browser : public IBrowser, public std::enable_shared_from_this<Browser> {
public:
    // The engine's profile for one user-data folder (or off the record), shared by its browsers.
    struct Environment;
    using EnvironmentCompleted = std::function<HRESULT(HRESULT result, std::shared_ptr<Environment> environment)>;

    // `owner` is kept and handed on to popups, never locked. The engine's process comes with its
    // installation, so `executableFolder` is only handed on to popups as well.
    Browser(dovra::handle<ICoreFramework> owner, std::shared_ptr<ICookieStore> cookieStore, BrowserSettings settings,
            std::string executableFolder);
    ~Browser() override;
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    void notImplementedA() override;
    bool hasFocus() override;
    void close(std::function<void()> done) override;
    void popupNotSupportedA() override;
    void sendJavascriptResponse(const std::string& response) override;
    // The callback gets the script's value when it is a string, else an empty text.
    void executeJS(const std::string& script, const std::function<void(const std::string&)>& callback) override;
    void executeJS(const std::string& script) override;
    void handleJavascriptRequest(const std::string& methodName, const web::json::value& arguments) override;
    // Runs in every later document, before the page's own scripts.
    void injectJavascript(const std::string& script) override;
    std::string getName() override { return mSettings.name; }
    // The body's outer HTML as a JSON string literal, quotes and escapes included.
    void getDocumentBody(std::function<void(const std::string&)> callback, bool freezeObject) override;
    bool isFocused() override { return mFocused; }
    bool alwaysFalseA() override { return false; }
    void initialize(const InitializeSettings& settings) override;
    bool isReady() override;
    bool isLoading() override;
    void loadHtmlString(const std::string& html) override;
    void loadUrl(const std::string& url) override;
    void registerJavascriptMethod(std::string name, std::vector<std::string> parameterNames,
                                  std::function<void(web::json::value)> handler) override;
    void resize(int32_t width, int32_t height, int32_t unused) override;
    // Completes the authentication request announced under `callbackId`. Called from the event
    // loop that the request waits in (a callback or a queued call), on the GUI thread.
    void setAuthCredentials(const std::string& userName, const dovra::encrypted_std_string& password,
                            const dovra::guid& callbackId) override;
    void popupNotSupportedB() override;
    // Sent, body byte for byte, by the next successful load of "about:blank". Needs the engine's
    // profile (after `initialize`); only GET and POST can be sent.
    void setCustomRequest(const CustomRequest& request) override;
    void notImplementedB() override;
    void setFocus(bool focus) override;
    void focusNext() override;
    void focusPrevious() override;
    void popupNotSupportedC(std::function<void()> ignored) override;
    void setNewWindowFilter(WindowFilter filter) override { mNewWindowFilter = std::move(filter); }
    // Kept; nothing calls it.
    void setAuxiliaryWindowFilter(WindowFilter filter) override { mAuxiliaryWindowFilter = std::move(filter); }
    void setZoomLevel(double zoom) override;
    bool alwaysFalseB() override { return false; }
    bool alwaysFalseC() override { return false; }
    bool alwaysTrue() override { return true; }
    bool isTransparent() override { return mSettings.transparentBackground; }

    // Makes the profile of `userDataFolder` (0700) or an off-the-record one, and calls `completed`
    // with it from the event loop. Answers at once, with the folder's failure when it cannot be made.
    HRESULT createEnvironment(const std::string& executableFolder, const std::string& userDataFolder,
                              bool allowOsAuthentication, const std::string& language, EnvironmentCompleted completed);
    bool validateSettings(const InitializeSettings& settings);
    std::shared_ptr<Browser> createPopupBrowser(dovra::handle<ICoreFramework> owner,
                                                std::shared_ptr<ICookieStore> cookieStore, BrowserSettings settings,
                                                std::string executableFolder);

    // The engine's numbers for a Chromium network error (1 to 5 are certificate errors), 0 for
    // one it has no number for.
    static int32_t webErrorStatusFromNetError(int netError);
    // The owner's error code for the engine's number.
    static int32_t mapWebErrorStatus(int32_t webErrorStatus);

    // "WebView2", then "Auth" with OS authentication, then "Lang" with a language.
    static std::string userDataFolderName(bool allowOsAuthentication, const std::string& language);
    // A "qrc" URL becomes "http" with the same host, path and query; others stay as they are.
    static std::string normalizeUrl(const std::string& url);

    double zoomFactor() const { return mZoomFactor; }
    const dovra::handle<ICoreFramework>& owner() const { return mOwner; }
    const std::string& executableFolder() const { return mExecutableFolder; }
    const std::shared_ptr<ICookieStore>& cookieStore() const { return mCookieStore; }
    const BrowserSettings& settings() const { return mSettings; }
    // Runs once when this popup's view exists, after the owner was told of it, before its load.
    void setPopupContinuation(std::function<void()> continuation) { mPopupContinuation = std::move(continuation); }
    void markAsPopup() { mPopup = true; }
    bool isPopup() const { return mPopup; }

    struct View;
    class Page;

private:
    friend class Page;
    // Keeps the browser and its view for one engine call; a view released meanwhile goes later.
    struct EngineCall;
    // A basic-authentication request waiting in its event loop for `setAuthCredentials`.
    struct PendingAuthentication;

    void create(const InitializeSettings& settings);
    HRESULT onCreateEnvironmentCompleted(HRESULT result, std::shared_ptr<Environment> environment);
    void createControllerForIncognitoMode();
    HRESULT onCreateCoreWebView2ControllerCompleted();
    void configure();
    void refreshBounds();
    void registerEventHandlers();
    void registerBindings();
    void registerContentEventHandlers();
    void registerFullscreenEventHandler();
    void registerNavigationEndingEventHandlers();
    void registerNewWindowEventHandlers();
    void registerFocusEventHandlers();
    void registerClientCertificateEventHandlers();
    void registerWebMessageEventHandlers();
    void registerUIEventHandlers();
    void registerBasicAuthEventHandlers();
    void unregisterEventHandlers();
    void refusePendingAuthentications();
    bool onNavigationStarting(const std::string& url);
    bool isUrlAllowed(const std::string& url) const;
    bool isMessageOriginAdmitted(const std::string& pageUrl) const;
    void onWebMessageReceived(const std::string& json, const std::string& pageUrl);
    bool onKeyPressed(int key, bool ctrl, bool shift, bool alt);
    void handleShortcutKey(int key, bool ctrl, bool shift, bool alt);
    // `self` is let go before the request waits, so the owner can release the browser meanwhile.
    void onBasicAuthenticationRequested(std::shared_ptr<Browser> self, const std::string& url,
                                        QAuthenticator* authenticator);

    dovra::handle<ICoreFramework> mOwner;
    BrowserSettings mSettings;
    std::shared_ptr<ICookieStore> mCookieStore;
    std::string mExecutableFolder;
    std::string mId;
    std::shared_ptr<IBrowserCallbacks> mCallbacks;
    std::shared_ptr<Environment> mEnvironment;
    std::shared_ptr<View> mView; // an engine call under way keeps it until the call returns
    std::unique_ptr<QObject> mPending; // ends the setup steps still queued on the event loop
    bool mFocused = false;
    bool mLoading = false;
    WindowFilter mNewWindowFilter;
    WindowFilter mAuxiliaryWindowFilter;
    std::optional<CustomRequest> mCustomRequest;
    std::function<void()> mPopupContinuation;
    bool mPopup = false;
    // A popup's page, made in its parent's profile when the page asked for the window.
    std::shared_ptr<Environment> mAdoptedEnvironment;
    QObject* mAdoptedPage = nullptr;
    std::string mAdoptedUrl;
    // The URL the owner loaded last (not the pages it led to): the origin whose pages may post
    // messages and the host that gets a client certificate without asking.
    std::string mOwnerUrl;
    std::mutex mAuthenticationMutex;
    // Guarded by mAuthenticationMutex. The entries live on the waiting handlers' stacks.
    std::map<dovra::guid, PendingAuthentication*> mPendingAuthentications;
    // Of the response to the current URL; 0 until one is known.
    int32_t mHttpStatusCode = 0;
    std::string mCurrentUrl;
    uintptr_t mWindowHandle = 0;
    double mZoomFactor = 1.0;
};

} // namespace EmbeddedBrowser::Core

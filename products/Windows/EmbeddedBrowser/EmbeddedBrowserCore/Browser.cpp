// Qt before everything of ours: a text macro of the REST library our headers bring in (U) breaks
// Qt's templates.
#include <QPointer>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include "EmbeddedBrowserCore/Browser.h"

#include "Utilities/Assert.h"
#include "Utilities/Guid.h"
#include "Utilities/PathUtils.h"
#include "Utilities/PolicyValues.h"
#include "Utilities/RootLogger.h"
#include "Utilities/StringUtils.h"
#include "Utilities/UrlUtils.h"

#include <filesystem>
#include <iomanip>
#include <map>
#include <sstream>

namespace EmbeddedBrowser::Core {

namespace {

constexpr const char* kScope = "EmbeddedBrowser::Core::Browser::";

bool check(HRESULT code, std::string_view message, int line, const char* operation, bool report = false)
{
    return checkBrowserResult(code, message, __FILE__, line, std::string(kScope) + operation, report);
}


// Script dialogs answer at once when they are off; certificate errors are always refused.
class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(QWebEngineProfile* profile, QObject* parent, bool scriptDialogsEnabled)
        : QWebEnginePage(profile, parent), mScriptDialogsEnabled(scriptDialogsEnabled)
    {
        connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
            QWebEngineCertificateError refused = error;
            refused.rejectCertificate();
        });
    }

protected:
    void javaScriptAlert(const QUrl& origin, const QString& text) override
    {
        if (mScriptDialogsEnabled) {
            QWebEnginePage::javaScriptAlert(origin, text);
        }
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& text) override
    {
        return mScriptDialogsEnabled && QWebEnginePage::javaScriptConfirm(origin, text);
    }
    bool javaScriptPrompt(const QUrl& origin, const QString& text, const QString& value, QString* result) override
    {
        return mScriptDialogsEnabled && QWebEnginePage::javaScriptPrompt(origin, text, value, result);
    }

private:
    bool mScriptDialogsEnabled;
};

std::string failureReason(HRESULT code)
{
    switch (static_cast<uint32_t>(code)) {
    case 0x80004005u:
        return "Edge runtime unable to start.";
    case 0x80070002u:
        return "The correct version of Edge may not be installed.";
    case 0x80070005u:
        return "Unable to create user data folder, Access Denied.";
    case 0x80070050u:
        return "User data folder cannot be created because a file with the same name already exists.";
    default:
        return "Failed to create WebView2 environment.";
    }
}

HRESULT makeUserDataFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) {
        return kFileExists;
    }
    std::filesystem::create_directories(folder, error);
    if (error) {
        // EPERM is what even root meets in an immutable folder: a refusal like EACCES.
        return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
                       error == std::errc::read_only_file_system
                   ? kAccessDenied
               : error == std::errc::file_exists || error == std::errc::not_a_directory ? kFileExists
                                                                                        : kFail;
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    return error ? kAccessDenied : kOk;
}

} // namespace

// One engine profile per user-data folder, shared by the browsers on it, gone with the last one.
struct Browser::Environment {
    QWebEngineProfile* profile = nullptr;
    ~Environment() { delete profile; }
};

namespace {

std::map<std::string, std::weak_ptr<Browser::Environment>>& sharedEnvironments()
{
    static std::map<std::string, std::weak_ptr<Browser::Environment>> environments; // GUI thread only
    return environments;
}

} // namespace

// The engine objects of one browser: the profile outlives the page, which the view owns.
struct Browser::View {
    std::shared_ptr<Environment> environment;
    QPointer<QWebEngineView> view;
    QPointer<BrowserPage> page;
    std::unique_ptr<QObject> context = std::make_unique<QObject>(); // ends the engine's connections

    ~View()
    {
        context.reset();
        delete page.data();
        delete view.data();
        environment.reset();
    }
};

Browser::Browser(dovra::handle<ICoreFramework> owner, std::shared_ptr<ICookieStore> cookieStore,
                 BrowserSettings settings, std::string executableFolder)
    : mOwner(std::move(owner)), mSettings(std::move(settings)), mCookieStore(std::move(cookieStore)),
      mExecutableFolder(std::move(executableFolder)), mId(dovra::guid::generateString().substr(0, 4))
{
    DOVRA_LOG_DEBUG("Browser created: " + mSettings.name + " " + mId);
}

Browser::~Browser()
{
    DOVRA_LOG_DEBUG("Browser closing: " + mSettings.name + " " + mId);
    if (mCookieStore) {
        mCookieStore->saveCookies();
        mCookieStore->setCookieManager(nullptr);
    }
    unregisterEventHandlers();
}

std::shared_ptr<Browser> Browser::createPopupBrowser(dovra::handle<ICoreFramework> owner,
                                                     std::shared_ptr<ICookieStore> cookieStore,
                                                     BrowserSettings settings, std::string executableFolder)
{
    return std::make_shared<Browser>(std::move(owner), std::move(cookieStore), std::move(settings),
                                     std::move(executableFolder));
}

void Browser::initialize(const InitializeSettings& settings)
{
    if (settings.isBackgroundBrowser) {
        DOVRA_REPORT_FAILURE("!settings.isBackgroundBrowser", "Currently WebView2 is not supporting windowless browsing.");
    }
    create(settings);
}

bool Browser::validateSettings(const InitializeSettings& settings)
{
    if (!settings.window) {
        DOVRA_LOG_ERROR("Cannot initialize without a window.");
        return false;
    }
    return true;
}

void Browser::create(const InitializeSettings& settings)
{
    unregisterEventHandlers();
    if (!validateSettings(settings)) {
        DOVRA_LOG_ERROR("Invalid settings, cannot initialize Browser instance.");
        return;
    }
    DOVRA_LOG_DEBUG("Initializing: " + mSettings.name + " " + mId);
    mCurrentUrl = normalizeUrl(settings.url);
    mCallbacks = settings.callbacks;
    mWindowHandle = settings.window->getWindowHandle();
    const std::string folder =
        PathUtils::getAppDataFolder() + "/" + userDataFolderName(mSettings.allowOsAuthentication, mSettings.language);
    const std::string language = mSettings.language.empty() ? "en-US" : mSettings.language;
    std::weak_ptr<Browser> weak = weak_from_this();
    const HRESULT result = createEnvironment(
        mExecutableFolder, folder, mSettings.allowOsAuthentication, language,
        [weak](HRESULT completed, std::shared_ptr<Environment> environment) {
            auto self = weak.lock();
            return self ? self->onCreateEnvironmentCompleted(completed, std::move(environment)) : kFail;
        });
    if (result < 0) {
        std::ostringstream text;
        text << "WebView2 failed to initialize." << failureReason(result) << ": 0x" << std::hex << std::setw(4)
             << std::setfill('0') << static_cast<uint32_t>(result)
             << ". Error message: " << getSystemErrorText(static_cast<uint32_t>(result));
        DOVRA_LOG_ERROR(text.str());
        if (mCallbacks) {
            mCallbacks->onInitializationFailure(shared_from_this(), text.str(), result);
        }
    }
}

HRESULT Browser::createEnvironment(const std::string&, const std::string& userDataFolder, bool allowOsAuthentication,
                                   const std::string& language, EnvironmentCompleted completed)
{
    // The engine has no single sign-on with an OS account; the setting only names the folder.
    DOVRA_LOG_INFO(std::string("Should allow os auth = ") + (allowOsAuthentication ? "1" : "0"));
    DOVRA_LOG_DEBUG("Browser language set to: " + language);
    std::shared_ptr<Environment> environment;
    if (mSettings.inPrivateMode) {
        // Off the record: nothing of it reaches the disk.
        environment = std::make_shared<Environment>();
        environment->profile = new QWebEngineProfile();
    } else {
        if (const HRESULT made = makeUserDataFolder(userDataFolder); made < 0) {
            return made;
        }
        auto& shared = sharedEnvironments()[userDataFolder];
        environment = shared.lock();
        if (!environment) {
            environment = std::make_shared<Environment>();
            const QString path = QString::fromStdString(userDataFolder);
            environment->profile = new QWebEngineProfile(
                QString::fromStdString(std::filesystem::path(userDataFolder).filename().string()));
            environment->profile->setPersistentStoragePath(path + "/storage");
            environment->profile->setCachePath(path + "/cache");
            environment->profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
            shared = environment;
        }
    }
    environment->profile->setHttpAcceptLanguage(QString::fromStdString(language));
    if (!mPending) {
        mPending = std::make_unique<QObject>();
    }
    // The engine makes its profile at once; the completion still comes from the event loop, as
    // the caller expects of an environment.
    QTimer::singleShot(0, mPending.get(), [completed = std::move(completed), environment]() mutable {
        if (completed) {
            completed(kOk, std::move(environment));
        }
    });
    return kOk;
}

HRESULT Browser::onCreateEnvironmentCompleted(HRESULT result, std::shared_ptr<Environment> environment)
{
    if (!check(result, "Failure result in onCreateEnvironmentCompleted", __LINE__, "onCreateEnvironmentCompleted") ||
        !environment) {
        return kFail;
    }
    mEnvironment = std::move(environment);
    if (mSettings.inPrivateMode) {
        createControllerForIncognitoMode();
        return kOk;
    }
    std::weak_ptr<Browser> weak = weak_from_this();
    QTimer::singleShot(0, mPending.get(), [weak] {
        if (auto self = weak.lock()) {
            self->onCreateCoreWebView2ControllerCompleted();
        }
    });
    return kOk;
}

void Browser::createControllerForIncognitoMode()
{
    if (!mEnvironment) {
        DOVRA_LOG_ERROR("mWebViewEnvironment is nullptr");
        return;
    }
    // The environment is already off the record; the controller follows as for any other.
    std::weak_ptr<Browser> weak = weak_from_this();
    QTimer::singleShot(0, mPending.get(), [weak] {
        if (auto self = weak.lock()) {
            self->onCreateCoreWebView2ControllerCompleted();
        }
    });
}

HRESULT Browser::onCreateCoreWebView2ControllerCompleted()
{
    QWidget* host = mWindowHandle == 0 ? nullptr : QWidget::find(static_cast<WId>(mWindowHandle));
    if (host == nullptr || !mEnvironment) {
        // As the engine answers a parent window that does not exist: no controller, no view.
        DOVRA_LOG_ERROR("WebView2 error. Failed to create controller. Error message: " +
                        getSystemErrorText(static_cast<uint32_t>(kInvalidWindowHandle)));
        mEnvironment.reset();
        return kInvalidWindowHandle;
    }
    mView = std::make_unique<View>();
    mView->environment = mEnvironment;
    mView->view = new QWebEngineView(host);
    mView->page = new BrowserPage(mEnvironment->profile, mView->view, mSettings.scriptDialogsEnabled);
    mView->view->setPage(mView->page);
    if (mSettings.transparentBackground) {
        mView->page->setBackgroundColor(::Qt::transparent);
    }
    if (mCookieStore) {
        mCookieStore->setCookieManager(createBrowserCookieManager(mEnvironment->profile->cookieStore()));
        mCookieStore->loadCookies();
    }
    DOVRA_LOG_DEBUG("Browser created: " + mSettings.name + " " + mId);
    // Certificate errors are never ignored, whatever `ignoreCertificateErrors` says.
    mView->view->hide();
    mView->view->show();
    configure();
    refreshBounds();
    registerEventHandlers();
    if (mCallbacks) {
        mCallbacks->onBrowserCreated();
    }
    if (mPopupContinuation) {
        auto continuation = std::move(mPopupContinuation);
        mPopupContinuation = nullptr;
        continuation();
    }
    loadUrl(mCurrentUrl);
    return kOk;
}

void Browser::registerEventHandlers()
{
    std::weak_ptr<Browser> weak = weak_from_this();
    QObject::connect(mView->page, &QWebEnginePage::loadStarted, mView->context.get(), [weak] {
        if (auto self = weak.lock()) {
            self->mLoading = true;
        }
    });
    QObject::connect(mView->page, &QWebEnginePage::loadFinished, mView->context.get(), [weak](bool ok) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->mLoading = false;
        if (self->mCookieStore) {
            self->mCookieStore->rememberCookies();
        }
        if (self->mCallbacks) {
            NavigateResult result;
            result.url = self->mView->page->url().toString().toStdString();
            result.isSuccess = ok;
            result.httpStatusCode = self->mHttpStatusCode;
            if (!ok) {
                self->mCallbacks->onLoadError(self, result);
            }
            self->mCallbacks->onLoadEnd(self, result);
        }
    });
}

void Browser::configure()
{
    const bool debug = SystemPolicy::isEmbeddedAppDebugEnabled();
    const bool contextMenus = debug || mSettings.contextMenusEnabled;
    mView->view->setContextMenuPolicy(contextMenus ? ::Qt::DefaultContextMenu : ::Qt::NoContextMenu);
    // Developer tools are reached through the "Inspect" entry of the context menu.
    mView->page->action(QWebEnginePage::InspectElement)->setVisible(debug);
    mView->page->action(QWebEnginePage::InspectElement)->setEnabled(debug);
    QWebEngineSettings* settings = mView->page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
}

bool Browser::isReady() { return mView && !mView->view.isNull(); }

bool Browser::isLoading() { return isReady() && mLoading; }

bool Browser::hasFocus() { return mWindowHandle != 0 && isFirstChildFocused(mWindowHandle); }

void Browser::close(std::function<void()> done)
{
    unregisterEventHandlers();
    if (done) {
        done();
    }
}

void Browser::unregisterEventHandlers()
{
    mPending.reset();
    mView.reset();
    mEnvironment.reset();
}

void Browser::loadHtmlString(const std::string& html)
{
    if (isReady()) {
        mView->page->setHtml(QString::fromStdString(html));
    }
}

void Browser::loadUrl(const std::string& url)
{
    mCurrentUrl = url;
    mHttpStatusCode = 0;
    if (isReady()) {
        mView->page->load(QUrl(QString::fromStdString(url)));
    }
}

void Browser::resize(int32_t width, int32_t height, int32_t)
{
    if (mWindowHandle != 0) {
        resizeWindow(mWindowHandle, width, height);
    }
    refreshBounds();
}

void Browser::refreshBounds()
{
    if (!isReady()) {
        return;
    }
    if (QWidget* host = mView->view->parentWidget()) {
        mView->view->setGeometry(host->rect());
    }
}

void Browser::setFocus(bool focus)
{
    if (focus && isReady()) {
        mView->view->setFocus(::Qt::OtherFocusReason);
    }
}

void Browser::focusNext()
{
    if (isReady()) {
        mView->view->setFocus(::Qt::TabFocusReason);
    }
}

void Browser::focusPrevious()
{
    if (isReady()) {
        mView->view->setFocus(::Qt::BacktabFocusReason);
    }
}

void Browser::setZoomLevel(double zoom)
{
    if (!isReady()) {
        return;
    }
    mZoomFactor = zoom;
    mView->view->setZoomFactor(zoom);
}

void Browser::notImplementedA() { DOVRA_LOG_WARN("Not implemented."); }

void Browser::notImplementedB() { DOVRA_LOG_WARN("Not implemented."); }

void Browser::popupNotSupportedA() { DOVRA_LOG_WARN("Popup support not implemented"); }

void Browser::popupNotSupportedB() { DOVRA_LOG_WARN("Popup support not implemented"); }

void Browser::popupNotSupportedC(std::function<void()>) { DOVRA_LOG_WARN("Popup support not implemented"); }

void Browser::setCustomRequest(const CustomRequest& request) { mCustomRequest = request; }

void Browser::setAuthCredentials(const std::string&, const dovra::encrypted_std_string&, const dovra::guid&)
{
    // This browser holds no authentication request that waits for credentials.
    DOVRA_LOG_ERROR("No matching callback Id in known SetAuthCredentials callbacks!");
}

void Browser::executeJS(const std::string& script, const std::function<void(const std::string&)>& callback)
{
    if (!isReady()) {
        return;
    }
    std::weak_ptr<Browser> weak = weak_from_this();
    mView->page->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld,
                               [weak, callback](const QVariant& result) {
                                   if (weak.expired() || !callback) {
                                       return;
                                   }
                                   // No value at all: the script failed or its page went.
                                   if (!result.isValid()) {
                                       callback({});
                                       return;
                                   }
                                   if (result.typeId() != QMetaType::QString) {
                                       DOVRA_LOG_ERROR("Fail to parse JS result");
                                       callback({});
                                       return;
                                   }
                                   callback(result.toString().toStdString());
                               });
}

void Browser::executeJS(const std::string& script)
{
    if (isReady()) {
        mView->page->runJavaScript(QString::fromStdString(script), QWebEngineScript::MainWorld);
    }
}

void Browser::injectJavascript(const std::string& script)
{
    if (!isReady()) {
        return;
    }
    QWebEngineScript injected;
    injected.setSourceCode(QString::fromStdString(script));
    injected.setInjectionPoint(QWebEngineScript::DocumentCreation);
    injected.setWorldId(QWebEngineScript::MainWorld);
    injected.setRunsOnSubFrames(true);
    mView->page->scripts().insert(injected);
}

void Browser::getDocumentBody(std::function<void(const std::string&)> callback, bool freezeObject)
{
    if (!isReady()) {
        return;
    }
    if (freezeObject) {
        injectJavascript("Object.freeze(Object);");
    }
    // The engine hands back values, not their JSON text: the page writes the literal itself.
    std::weak_ptr<Browser> weak = weak_from_this();
    mView->page->runJavaScript(QStringLiteral("JSON.stringify(document.body.outerHTML)"), QWebEngineScript::MainWorld,
                               [weak, callback = std::move(callback)](const QVariant& result) {
                                   if (weak.expired() || !callback || result.typeId() != QMetaType::QString) {
                                       return;
                                   }
                                   const std::string text = result.toString().toStdString();
                                   if (!text.empty() && text != "null") {
                                       callback(text);
                                   }
                               });
}

void Browser::sendJavascriptResponse(const std::string& response)
{
    if (mSettings.javascriptHandler) {
        executeJS(mSettings.javascriptHandler->buildResponseScript(response));
    }
}

void Browser::handleJavascriptRequest(const std::string& methodName, const web::json::value& arguments)
{
    if (mSettings.javascriptHandler) {
        mSettings.javascriptHandler->handleRequest(methodName, arguments);
    }
}

void Browser::registerJavascriptMethod(std::string name, std::vector<std::string> parameterNames,
                                       std::function<void(web::json::value)> handler)
{
    if (mSettings.javascriptHandler) {
        mSettings.javascriptHandler->registerMethod(name, std::move(parameterNames), std::move(handler));
    }
}

std::string Browser::userDataFolderName(bool allowOsAuthentication, const std::string& language)
{
    std::string name = "WebView2";
    if (allowOsAuthentication) {
        name += "Auth";
    }
    if (!language.empty()) {
        name += "Lang";
    }
    return name;
}

std::string Browser::normalizeUrl(const std::string& url)
{
    ::UrlParts parts;
    if (!UrlUtils::parseUrl(url, parts)) {
        DOVRA_LOG_ERROR("Invalid url!");
        return url;
    }
    if (StringUtils::toLower(parts.scheme) != "qrc") {
        return url;
    }
    parts.scheme = "http";
    std::string rebuilt;
    if (!UrlUtils::buildUrl(parts, rebuilt)) {
        DOVRA_LOG_ERROR("Failed to compose url!");
        return url;
    }
    return rebuilt;
}

} // namespace EmbeddedBrowser::Core

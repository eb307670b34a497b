// Qt before everything of ours: a text macro of the REST library our headers bring in (U) breaks
// Qt's templates.
#include <QPointer>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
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

// One engine profile per user-data folder, shared by the browsers on it, gone with the last one.
struct Profile {
    QWebEngineProfile* profile = nullptr;
    ~Profile() { delete profile; }
};

std::map<std::string, std::weak_ptr<Profile>>& sharedProfiles()
{
    static std::map<std::string, std::weak_ptr<Profile>> profiles; // GUI thread only
    return profiles;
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
        return error == std::errc::permission_denied || error == std::errc::read_only_file_system ? kAccessDenied
               : error == std::errc::file_exists || error == std::errc::not_a_directory            ? kFileExists
                                                                                                    : kFail;
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    return error ? kAccessDenied : kOk;
}

} // namespace

// The engine objects of one browser: the profile outlives the page, which the view owns.
struct Browser::View {
    std::shared_ptr<Profile> profile;
    QPointer<QWebEngineView> view;
    QPointer<BrowserPage> page;
    std::unique_ptr<QObject> context = std::make_unique<QObject>(); // ends queued work and connections

    ~View()
    {
        context.reset();
        delete page.data();
        delete view.data();
        profile.reset();
    }
};

Browser::Browser(std::shared_ptr<ICookieStore> cookieStore, BrowserSettings settings, std::string executableFolder)
    : mSettings(std::move(settings)), mCookieStore(std::move(cookieStore)),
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
    const HRESULT result = createEnvironment(folder, language);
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

HRESULT Browser::createEnvironment(const std::string& userDataFolder, const std::string& language)
{
    // The engine has no single sign-on with an OS account; the setting only names the folder.
    DOVRA_LOG_INFO(std::string("Should allow os auth = ") + (mSettings.allowOsAuthentication ? "1" : "0"));
    DOVRA_LOG_DEBUG("Browser language set to: " + language);
    auto view = std::make_unique<View>();
    if (mSettings.inPrivateMode) {
        view->profile = std::make_shared<Profile>();
        view->profile->profile = new QWebEngineProfile();
    } else {
        if (const HRESULT made = makeUserDataFolder(userDataFolder); made < 0) {
            return made;
        }
        auto& shared = sharedProfiles()[userDataFolder];
        view->profile = shared.lock();
        if (!view->profile) {
            view->profile = std::make_shared<Profile>();
            const QString path = QString::fromStdString(userDataFolder);
            view->profile->profile = new QWebEngineProfile(QString::fromStdString(
                std::filesystem::path(userDataFolder).filename().string()));
            view->profile->profile->setPersistentStoragePath(path + "/storage");
            view->profile->profile->setCachePath(path + "/cache");
            view->profile->profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
            shared = view->profile;
        }
    }
    view->profile->profile->setHttpAcceptLanguage(QString::fromStdString(language));
    mView = std::move(view);
    // The view follows on the event loop, as the engine's completion would.
    std::weak_ptr<Browser> weak = weak_from_this();
    QTimer::singleShot(0, mView->context.get(), [weak] {
        if (auto self = weak.lock()) {
            self->onControllerCompleted();
        }
    });
    return kOk;
}

void Browser::onControllerCompleted()
{
    QWidget* host = mWindowHandle == 0 ? nullptr : QWidget::find(static_cast<WId>(mWindowHandle));
    if (host == nullptr) {
        // Without a view the setup cannot go on: the browser stays not ready.
        check(kFail, "WebView not available", __LINE__, "onCreateCoreWebView2ControllerCompleted", true);
        mView.reset();
        return;
    }
    mView->view = new QWebEngineView(host);
    mView->page = new BrowserPage(mView->profile->profile, mView->view, mSettings.scriptDialogsEnabled);
    mView->view->setPage(mView->page);
    if (mSettings.transparentBackground) {
        mView->page->setBackgroundColor(::Qt::transparent);
    }
    if (mCookieStore) {
        mCookieStore->setCookieManager(createBrowserCookieManager(mView->profile->profile->cookieStore()));
        mCookieStore->loadCookies();
    }
    DOVRA_LOG_DEBUG("Browser created: " + mSettings.name + " " + mId);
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
            if (!ok) {
                self->mCallbacks->onLoadError(self, result);
            }
            self->mCallbacks->onLoadEnd(self, result);
        }
    });
    mView->view->hide();
    mView->view->show();
    configure();
    refreshBounds();
    if (mCallbacks) {
        mCallbacks->onBrowserCreated();
    }
    loadUrl(mCurrentUrl);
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

void Browser::unregisterEventHandlers() { mView.reset(); }

void Browser::loadHtmlString(const std::string& html)
{
    if (isReady()) {
        mView->page->setHtml(QString::fromStdString(html));
    }
}

void Browser::loadUrl(const std::string& url)
{
    mCurrentUrl = url;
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

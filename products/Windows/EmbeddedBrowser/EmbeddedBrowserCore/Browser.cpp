// Qt before everything of ours: a text macro of the REST library our headers bring in (U) breaks
// Qt's templates.
#include <QApplication>
#include <QAuthenticator>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QFocusEvent>
#include <QFormLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSslCertificate>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineCertificateError>
#include <QWebEngineClientCertificateSelection>
#include <QWebEngineCookieStore>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>

#include "EmbeddedBrowserCore/Browser.h"

#include "EmbeddedBrowserCore/WebMessage.h"
#include "EmbeddedBrowserCore/WebMessageBridge.h"
#include "EmbeddedBrowserCore/WebView2Utils.h"

#include "Utilities/Assert.h"
#include "Utilities/Guid.h"
#include "Utilities/JsonUtils.h"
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

// Put before the operation's name, so a reported result names the method it came from.
constexpr const char* kScope = "EmbeddedBrowser::Core::Browser::";

// The line comes from the caller, because __LINE__ written here would name this helper each time.
bool check(HRESULT code, std::string_view message, int line, const char* operation, bool report = false)
{
    return checkBrowserResult(code, message, __FILE__, line, std::string(kScope) + operation, report);
}


std::string failureReason(HRESULT code)
{
    // HRESULT is signed and the labels are unsigned, hence the cast: -2147024891 becomes
    // 0x80070005 and gives the "Access Denied" text.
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

// Makes the folder with its parents and leaves it open to its owner only. The result is kOk or one
// of three failures: something other than a folder has the name, access is refused, or anything
// else. createEnvironment passes a failure on, and failureReason words it for the owner.
HRESULT makeUserDataFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    // The overloads with an error code do not throw. If the look itself fails, exists answers
    // false and create_directories below meets the obstacle and names it.
    if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) {
        return kFileExists;
    }
    // A folder that is already there is no error, so a second start on the same folder passes.
    std::filesystem::create_directories(folder, error);
    if (error) {
        // EPERM is what even root meets in an immutable folder: a refusal like EACCES.
        return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
                       error == std::errc::read_only_file_system
                   ? kAccessDenied
               : error == std::errc::file_exists || error == std::errc::not_a_directory ? kFileExists
                                                                                        : kFail;
    }
    // replace sets exactly the owner's read, write and search rights and takes away what group and
    // others had, also on a folder from an earlier run. The profile's storage and cache go below
    // it.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                 error);
    return error ? kAccessDenied : kOk;
}

} // namespace

namespace {

// The out-of-band sign-in redirect ends in a scheme no page serves. When the program registered it
// (before its application object), navigations to it come here and fail, instead of going to the
// desktop; the browser's owner reads the address when the navigation starts.
class FailingSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

// Runs each time an environment is prepared, so a shared profile comes here again. The test for an
// installed handler keeps it to one per profile.
void refuseRedirectScheme(QWebEngineProfile* profile)
{
    static const QByteArray scheme = QByteArrayLiteral("urn");
    // An unregistered scheme comes back with an empty name. No handler is installed then, and
    // Page::acceptNavigationRequest alone stops such addresses.
    if (QWebEngineUrlScheme::schemeByName(scheme).name().isEmpty() || profile->urlSchemeHandler(scheme) != nullptr) {
        return;
    }
    // The profile is the handler's parent, so the handler goes with it.
    profile->installUrlSchemeHandler(scheme, new FailingSchemeHandler(profile));
}

} // namespace

// One engine profile per user-data folder, shared by the browsers on it, gone with the last one.
struct Browser::Environment {
    // Owned. Pages made in a profile must be deleted before it, which is why ~View lets go of its
    // environment last.
    QWebEngineProfile* profile = nullptr;
    ~Environment() { delete profile; }
};

namespace {

// Weak pointers let a profile go with its last browser. The expired entry stays in the map, and
// createEnvironment fills it again for the next browser on that folder.
std::map<std::string, std::weak_ptr<Browser::Environment>>& sharedEnvironments()
{
    static std::map<std::string, std::weak_ptr<Browser::Environment>> environments; // GUI thread only
    return environments;
}

} // namespace

// Keeps the browser and its view for the length of one engine call. A view that was released
// meanwhile (the owner closed or dropped the browser from a callback) is deleted once the engine's
// call has returned, never while the engine is still inside one of its objects.
struct Browser::EngineCall {
    std::shared_ptr<Browser> self;
    // The view as it was when the call began, compared later with the browser's current one to
    // notice a close in between.
    std::shared_ptr<View> view;

    // Leaves the call false when the browser is gone or has no view, so a handler has to test it
    // before using self.
    explicit EngineCall(const std::weak_ptr<Browser>& weak) : self(weak.lock())
    {
        if (self) {
            view = self->mView;
        }
    }
    ~EngineCall();
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
    // The browser exists and still has the view this call began with.
    explicit operator bool() const { return self && view && self->mView == view; }
};

struct Browser::PendingAuthentication {
    // Not owned: the loop lives on the stack of onBasicAuthenticationRequested and the
    // authenticator belongs to the engine's signal. Neither may be touched once that method has
    // returned, so each way of ending the wait also removes the entry from the map.
    QEventLoop* loop = nullptr;
    QAuthenticator* authenticator = nullptr;
    bool ended = false;    // answered or refused
    bool answered = false; // the credentials are set
};

// Script dialogs answer at once when they are off; certificate errors are always refused. Main-frame
// navigations go to the browser once it has taken the page; a popup's page, made before its browser
// was initialized, lets its first navigation through (the parent's filter admitted it).
class Browser::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, QObject* parent, bool scriptDialogsEnabled)
        : QWebEnginePage(profile, parent), mScriptDialogsEnabled(scriptDialogsEnabled)
    {
        connect(this, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError& error) {
            // The signal hands over a const object and rejecting needs a non-const one. The copy
            // stands for the same error.
            QWebEngineCertificateError refused = error;
            refused.rejectCertificate();
        });
    }

    // Answers whether the engine can show an address without outside help: a built-in scheme, or
    // one with a handler in this profile. "https" is found in the list; "mailto" with no handler
    // gives false; "urn" gives false even with its handler installed.
    bool loadsItself(const QUrl& url) const
    {
        static const QStringList engineSchemes = {
            QStringLiteral("http"),  QStringLiteral("https"), QStringLiteral("file"),        QStringLiteral("data"),
            QStringLiteral("blob"),  QStringLiteral("about"), QStringLiteral("qrc"),         QStringLiteral("view-source"),
            QStringLiteral("chrome"), QStringLiteral("devtools"), QStringLiteral("chrome-error")};
        const QString scheme = url.scheme().toLower();
        if (engineSchemes.contains(scheme)) {
            return true;
        }
        // The redirect's scheme has a handler only to fail what reaches it.
        return scheme != QLatin1String("urn") && profile()->urlSchemeHandler(scheme.toLatin1()) != nullptr;
    }

    // Before this call the page has no browser but is not detached either. In that state a
    // loadable main-frame address passes without being told to anyone, which a popup's first
    // navigation relies on.
    void attach(std::weak_ptr<Browser> browser, bool scriptDialogsEnabled)
    {
        mBrowser = std::move(browser);
        mScriptDialogsEnabled = scriptDialogsEnabled;
    }
    void detach()
    {
        // Dropping the browser alone would put the page back into its state before attach, where
        // loadable addresses pass. The flag makes it refuse every navigation from now on.
        mBrowser.reset();
        mDetached = true;
    }

protected:
    // Every address of a scheme the engine does not load itself (the out-of-band sign-in redirect's
    // "urn", "mailto", ...) comes here too, also from a server's redirect; an accepted one would go
    // to the desktop. The owner hears of it as of any navigation, and it goes nowhere.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (mDetached) {
            return false;
        }
        const bool loadable = loadsItself(url);
        // Addresses of inner frames are neither told to the owner nor compared with the allow
        // lists; only the scheme decides.
        if (!isMainFrame) {
            return loadable;
        }
        // Held to the end of the method, because the owner may close the browser inside
        // onLoadStart while the engine is still working in this page.
        EngineCall call(mBrowser);
        if (!call) {
            return loadable;
        }
        // The browser is asked first so that the owner also hears of an address that will not
        // load, such as the sign-in redirect. With the operands swapped, the short circuit would
        // skip that call.
        return call.self->onNavigationStarting(url.toEncoded().toStdString()) && loadable;
    }
    void javaScriptAlert(const QUrl& origin, const QString& text) override
    {
        if (mScriptDialogsEnabled) {
            QWebEnginePage::javaScriptAlert(origin, text);
        }
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& text) override
    {
        // With dialogs off the script gets false, as if the user had cancelled.
        return mScriptDialogsEnabled && QWebEnginePage::javaScriptConfirm(origin, text);
    }
    bool javaScriptPrompt(const QUrl& origin, const QString& text, const QString& value, QString* result) override
    {
        return mScriptDialogsEnabled && QWebEnginePage::javaScriptPrompt(origin, text, value, result);
    }

private:
    std::weak_ptr<Browser> mBrowser;
    bool mDetached = false;
    bool mScriptDialogsEnabled;
};

// The engine objects of one browser: the profile outlives the page, which the view owns.
struct Browser::View {
    // The view's own share keeps the profile for as long as the page exists, even after the
    // browser has dropped its share.
    std::shared_ptr<Environment> environment;
    // A guarded pointer, since the host widget is the view's Qt parent and may delete it first.
    // The later tests and deletes then meet a null pointer.
    QPointer<QWebEngineView> view;
    QPointer<Page> page;
    std::unique_ptr<QObject> context = std::make_unique<QObject>(); // ends the engine's connections
    // Windows the engine opened for pages of a browser that leaves popups to it.
    std::vector<QPointer<QWebEngineView>> builtInWindows;
    // Our stand-in for the engine's own credential or certificate prompt, while one is open.
    QPointer<QDialog> prompt;
    // Set once by retire and read by ~EngineCall, which puts off the deletion of a retired view.
    bool retired = false;

    // Ends every connection and stops the page from reaching the browser; the objects stay until
    // the last engine call that holds the view has returned.
    void retire()
    {
        // unregisterEventHandlers calls this directly and ~View calls it again, so the second run
        // must find nothing to do.
        if (retired) {
            return;
        }
        retired = true;
        if (page) {
            page->detach();
            // The channel is a child of context, which is destroyed below, so the page has to let
            // go of it first.
            page->setWebChannel(nullptr);
        }
        if (prompt) {
            // Ends the dialog's exec further down the stack. The dialog is a local variable there,
            // so it is not deleted here.
            prompt->reject();
        }
        // The engine's signals are connected with this object as their context, so destroying it
        // cuts them all at once. The focus filter, the web channel and the message bridge are its
        // children and go with it.
        context.reset();
        if (view) {
            // Hiding a widget that has the focus would hand it to the next one: drop it first.
            if (QWidget* proxy = view->focusProxy()) {
                proxy->clearFocus();
            }
            view->clearFocus();
            view->hide();
        }
    }

    ~View()
    {
        retire();
        for (auto& window : builtInWindows) {
            // Windows the user has closed deleted themselves, and their guarded pointers are null
            // by now.
            delete window.data();
        }
        // The page goes before the view, and both before the environment, whose last share deletes
        // the profile.
        delete page.data();
        delete view.data();
        environment.reset();
    }
};

Browser::EngineCall::~EngineCall()
{
    // Released before the test below. If this was the browser's last share, ~Browser runs right
    // here and retires the view, and the test has to see that.
    self.reset();
    // A count of 1 means that no browser and no other engine call holds the view. With nested
    // calls the count is higher, and the outermost one to finish takes this branch.
    if (view && view->retired && view.use_count() == 1) {
        // The function object owns the view and is destroyed after the timer has fired, which puts
        // the deletion into a later turn of the event loop, outside the engine's call.
        QTimer::singleShot(0, QCoreApplication::instance(), [view = std::move(view)] {});
    }
}

namespace {

// A filter that hands the events of the objects it watches to a function.
class EventFilter : public QObject {
public:
    using Function = std::function<bool(QObject*, QEvent*)>;
    EventFilter(Function function, QObject* parent) : QObject(parent), mFunction(std::move(function)) {}
    bool eventFilter(QObject* watched, QEvent* event) override { return mFunction(watched, event); }

private:
    Function mFunction;
};

// A script's value as the JSON text the engine's counterpart hands back: a string becomes a JSON
// literal with its escapes, a missing value (undefined) "null".
std::string toJsonText(const QVariant& value)
{
    if (!value.isValid()) {
        return "null";
    }
    QJsonArray holder;
    holder.append(QJsonValue::fromVariant(value));
    const QByteArray text = QJsonDocument(holder).toJson(QJsonDocument::Compact);
    // A JSON document needs an array or object at its top, so the value travels in an array and
    // the brackets are cut off here: the string abc becomes ["abc"], 7 characters, and the middle
    // 5 are "abc" with its quotes.
    return text.mid(1, text.size() - 2).toStdString();
}

bool sameOrigin(const QUrl& left, const QUrl& right)
{
    // Lets an implied port equal a written one: an https address without a port counts as 443 and
    // matches the same host with :443. Other schemes without a port give -1 on both sides.
    const auto defaultPort = [](const QUrl& url) {
        return url.scheme() == QLatin1String("https") ? 443 : url.scheme() == QLatin1String("http") ? 80 : -1;
    };
    // An address without a host matches nothing, not even itself, so about:blank and data pages
    // are never of the same origin as anything.
    return left.isValid() && right.isValid() && !left.host().isEmpty() && left.scheme() == right.scheme() &&
           left.host().compare(right.host(), ::Qt::CaseInsensitive) == 0 &&
           left.port(defaultPort(left)) == right.port(defaultPort(right));
}

void addAnswerButtons(QDialog& dialog, QFormLayout& layout)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout.addRow(buttons);
}

// Asks the user for the credentials a site wants, as the engine's own prompt does.
void askForCredentials(QPointer<QDialog>& prompt, QWidget* parent, const QUrl& url, QAuthenticator* authenticator)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("basicAuthenticationDialog"));
    dialog.setWindowTitle(QObject::tr("Sign in"));
    auto* layout = new QFormLayout(&dialog);
    layout->addRow(new QLabel(QObject::tr("%1 asks for a user name and a password.").arg(url.host())));
    auto* user = new QLineEdit(&dialog);
    user->setObjectName(QStringLiteral("userName"));
    auto* password = new QLineEdit(&dialog);
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    layout->addRow(QObject::tr("User name"), user);
    layout->addRow(QObject::tr("Password"), password);
    addAnswerButtons(dialog, *layout);
    // Gives View::retire a way to end the dialog while exec runs the event loop. The guarded
    // pointer clears itself when the dialog goes out of scope.
    prompt = &dialog;
    // A prompt ended by View::retire returns as rejected too. The emptied authenticator then tells
    // the engine to go on without credentials.
    if (dialog.exec() == QDialog::Accepted) {
        authenticator->setUser(user->text());
        authenticator->setPassword(password->text());
    } else {
        *authenticator = QAuthenticator();
    }
}

// Lets the user choose the certificate a site asks for, or none, as the engine's own dialog does.
void askForCertificate(QPointer<QDialog>& prompt, QWidget* parent, QWebEngineClientCertificateSelection selection)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("clientCertificateDialog"));
    dialog.setWindowTitle(QObject::tr("Select a certificate"));
    auto* layout = new QFormLayout(&dialog);
    layout->addRow(new QLabel(QObject::tr("%1 asks for a certificate.").arg(selection.host().host())));
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("certificates"));
    const QList<QSslCertificate> certificates = selection.certificates();
    for (const QSslCertificate& certificate : certificates) {
        list->addItem(certificate.subjectDisplayName());
    }
    layout->addRow(list);
    addAnswerButtons(dialog, *layout);
    prompt = &dialog;
    // Rows were added in the order of the certificates, so the row is the index. Cancel gives -1,
    // as does accepting with no row chosen, and both lead to selectNone.
    const int row = dialog.exec() == QDialog::Accepted ? list->currentRow() : -1;
    if (row >= 0 && row < certificates.size()) {
        selection.select(certificates[row]);
    } else {
        selection.selectNone();
    }
}

// A window the engine opens for a page of a browser that leaves popups to it: a plain top-level
// view in the same profile, whose own windows open the same way.
void openBuiltInWindow(std::vector<QPointer<QWebEngineView>>& windows, QWebEngineProfile* profile,
                       QWebEngineNewWindowRequest& request)
{
    // Has no parent, so it stands as a window of its own. It is deleted when closed, or by ~View
    // when the browser that opened it goes first.
    auto* window = new QWebEngineView();
    window->setAttribute(::Qt::WA_DeleteOnClose);
    auto* page = new QWebEnginePage(profile, window);
    window->setPage(page);
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, window, &QWidget::close);
    // The list is captured by reference and belongs to the opener's View. It has to outlive these
    // windows, which holds because ~View deletes them before its members go.
    QObject::connect(page, &QWebEnginePage::newWindowRequested, window,
                     [&windows, profile](QWebEngineNewWindowRequest& next) {
                         openBuiltInWindow(windows, profile, next);
                     });
    // Has to happen before the engine's signal returns, as a request that nobody has opened by
    // then makes no window.
    request.openIn(page);
    windows.push_back(window);
    window->resize(800, 600);
    window->show();
}

} // namespace

// Makes no engine object yet; that is left to initialize. The object must be held by a
// std::shared_ptr before then, since the later steps use weak_from_this. mId is the first four
// characters of a new guid and tells browsers of the same name apart in the log.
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
    // Done while the profile still exists: unregisterEventHandlers below may release its last
    // share, and the cookie manager works on that profile's store.
    if (mCookieStore) {
        mCookieStore->saveCookies();
        mCookieStore->setCookieManager(nullptr);
    }
    // Also ends the waits of pending authentications, whose loops would otherwise keep running
    // without a browser to answer them.
    unregisterEventHandlers();
    // A popup that was never initialized still holds the page made for it.
    delete mAdoptedPage;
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
    // Clears what an earlier initialize left behind, waiting timers included, so a browser can be
    // initialized again.
    unregisterEventHandlers();
    // Without a window the method ends with log lines only. The new callbacks are not stored yet,
    // so onInitializationFailure is not called for this case.
    if (!validateSettings(settings)) {
        DOVRA_LOG_ERROR("Invalid settings, cannot initialize Browser instance.");
        return;
    }
    DOVRA_LOG_DEBUG("Initializing: " + mSettings.name + " " + mId);
    mCurrentUrl = normalizeUrl(settings.url);
    // The address whose origin may post messages and whose host may get a certificate without a
    // question. A popup initialized without an address takes the one its opener asked for.
    mOwnerUrl = mCurrentUrl.empty() ? mAdoptedUrl : mCurrentUrl;
    mCallbacks = settings.callbacks;
    // Kept as a number, not as a widget. The last creation step looks the widget up again and so
    // notices one that has gone meanwhile.
    mWindowHandle = settings.window->getWindowHandle();
    const std::string folder =
        PathUtils::getAppDataFolder() + "/" + userDataFolderName(mSettings.allowOsAuthentication, mSettings.language);
    // The fallback does not reach the folder's name, which is made from the setting itself: an
    // empty language still leaves "Lang" out of it.
    const std::string language = mSettings.language.empty() ? "en-US" : mSettings.language;
    // A waiting completion must not keep the browser alive. If the browser has gone by then, the
    // completion answers kFail and the environment goes with it.
    std::weak_ptr<Browser> weak = weak_from_this();
    const HRESULT result = createEnvironment(
        mExecutableFolder, folder, mSettings.allowOsAuthentication, language,
        [weak](HRESULT completed, std::shared_ptr<Environment> environment) {
            auto self = weak.lock();
            return self ? self->onCreateEnvironmentCompleted(completed, std::move(environment)) : kFail;
        });
    // Covers refusals told by the call itself. Success comes later through the completion, from
    // the event loop.
    if (result < 0) {
        std::ostringstream text;
        // setw sets a least width and cuts nothing, so 0x80070005 is written with all eight
        // digits.
        text << "WebView2 failed to initialize." << failureReason(result) << ": 0x" << std::hex << std::setw(4)
             << std::setfill('0') << static_cast<uint32_t>(result)
             << ". Error message: " << getSystemErrorText(static_cast<uint32_t>(result));
        DOVRA_LOG_ERROR(text.str());
        // Runs before initialize has returned, so the owner has to be connected to the callbacks
        // by then.
        if (mCallbacks) {
            mCallbacks->onInitializationFailure(shared_from_this(), text.str(), result);
        }
    }
}

// Prepares the profile for a folder. A refusal is returned at once as a negative result, and the
// completion is then not called; otherwise kOk is returned and the completion follows from the
// event loop.
HRESULT Browser::createEnvironment(const std::string&, const std::string& userDataFolder, bool allowOsAuthentication,
                                   const std::string& language, EnvironmentCompleted completed)
{
    // The engine has no single sign-on with an OS account; the setting only names the folder.
    DOVRA_LOG_INFO(std::string("Should allow os auth = ") + (allowOsAuthentication ? "1" : "0"));
    DOVRA_LOG_DEBUG("Browser language set to: " + language);
    // Asked to start where it cannot, the engine would end the whole program: the browser fails
    // instead, and its owner says so.
    if (const std::string refusal = WV2::engineStartRefusal(); !refusal.empty()) {
        DOVRA_LOG_ERROR(refusal);
        return kFail;
    }
    std::shared_ptr<Environment> environment;
    if (mSettings.inPrivateMode) {
        // Off the record: nothing of it reaches the disk.
        environment = std::make_shared<Environment>();
        // Belongs to this browser and is not entered in the shared map, so two private browsers
        // have no common cookies. A popup still uses its opener's environment.
        environment->profile = new QWebEngineProfile();
    } else {
        if (const HRESULT made = makeUserDataFolder(userDataFolder); made < 0) {
            return made;
        }
        // A new folder gets an empty weak pointer here. lock answers null for it just as for a
        // folder whose last browser has gone, and both cases make a new profile.
        auto& shared = sharedEnvironments()[userDataFolder];
        environment = shared.lock();
        if (!environment) {
            environment = std::make_shared<Environment>();
            const QString path = QString::fromStdString(userDataFolder);
            // The name is the last part of the path, for example "WebView2AuthLang". A profile
            // with a name keeps its data on disk, and the two paths below put that data inside the
            // folder.
            environment->profile = new QWebEngineProfile(
                QString::fromStdString(std::filesystem::path(userDataFolder).filename().string()));
            environment->profile->setPersistentStoragePath(path + "/storage");
            environment->profile->setCachePath(path + "/cache");
            // Cookies that a site marks as persistent reach the disk, while session cookies stay
            // in memory.
            environment->profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
            shared = environment;
        }
    }
    // The language belongs to the profile, so browsers on one folder share it and the last one
    // created sets it.
    environment->profile->setHttpAcceptLanguage(QString::fromStdString(language));
    refuseRedirectScheme(environment->profile);
    // The context object of the creation timers. unregisterEventHandlers resets it, which cancels
    // steps that are still waiting.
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
    // A failed result is reported by check; a missing environment ends the creation in the same
    // way, with kFail and no view.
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
    // One more turn of the event loop, tied to mPending like the first, so a close between the two
    // steps stops the creation.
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
    // The same timer as at the end of onCreateEnvironmentCompleted, so both kinds of browser reach
    // the view by the same step and a change to one concerns the other.
    QTimer::singleShot(0, mPending.get(), [weak] {
        if (auto self = weak.lock()) {
            self->onCreateCoreWebView2ControllerCompleted();
        }
    });
}

// Makes the view in a fixed order: page, cookies, settings, size, handlers, then the word to the
// owner, and last the first address. The handlers have to be in place before the load, or its
// signals would be missed.
HRESULT Browser::onCreateCoreWebView2ControllerCompleted()
{
    // find knows only widgets of this process and answers null for any other handle, so the host
    // window has to be a Qt widget.
    QWidget* host = mWindowHandle == 0 ? nullptr : QWidget::find(static_cast<WId>(mWindowHandle));
    if (host == nullptr || !mEnvironment) {
        // As the engine answers a parent window that does not exist: no controller, no view.
        DOVRA_LOG_ERROR("WebView2 error. Failed to create controller. Error message: " +
                        getSystemErrorText(static_cast<uint32_t>(kInvalidWindowHandle)));
        mEnvironment.reset();
        return kInvalidWindowHandle;
    }
    // A popup takes the page its parent made in the parent's profile when the page asked for it.
    Page* adopted = mAdoptedEnvironment ? static_cast<Page*>(mAdoptedPage) : nullptr;
    // The adopted page lives in the opener's profile and a page cannot change its profile, so the
    // environment just made for the popup is given up for the opener's.
    if (adopted != nullptr) {
        mEnvironment = std::move(mAdoptedEnvironment);
    }
    // The view deletes the page from here on. A pointer left in place would let ~Browser delete it
    // a second time.
    mAdoptedPage = nullptr;
    mAdoptedEnvironment.reset();
    mView = std::make_shared<View>();
    mView->environment = mEnvironment;
    mView->view = new QWebEngineView(host);
    mView->page = adopted != nullptr ? adopted
                                     : new Page(mEnvironment->profile, mView->view, mSettings.scriptDialogsEnabled);
    // From this call on, main-frame navigations of the page go through onNavigationStarting. The
    // page holds the browser weakly, as the browser owns the page through its view.
    mView->page->attach(weak_from_this(), mSettings.scriptDialogsEnabled);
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
    // Besides connecting signals this adds the scripts that run when a document is created, so it
    // has to come before loadUrl for the first page to have them.
    registerEventHandlers();
    if (mCallbacks) {
        // The owner may call loadUrl or close in here. After a close there is no view, and the
        // loadUrl below then only stores the address.
        mCallbacks->onBrowserCreated();
    }
    if (mPopupContinuation) {
        // The continuation set for a popup holds the popup itself. Moving it out and letting it go
        // ends that circle, after which the owner's share alone keeps the popup.
        auto continuation = std::move(mPopupContinuation);
        mPopupContinuation = nullptr;
        continuation();
    }
    // An adopted page is already on its way to the address its opener asked for.
    if (adopted == nullptr || (!mCurrentUrl.empty() && mCurrentUrl != mAdoptedUrl)) {
        // A popup comes here only when its owner gave it an address other than the opener's. Other
        // browsers load the address from initialize, or one that loadUrl stored in the meantime.
        loadUrl(mCurrentUrl);
    }
    return kOk;
}

void Browser::configure()
{
    // The debug policy brings the context menu even to a browser whose settings turn it off,
    // because the "Inspect" entry is in it.
    const bool debug = SystemPolicy::isEmbeddedAppDebugEnabled();
    const bool contextMenus = debug || mSettings.contextMenusEnabled;
    mView->view->setContextMenuPolicy(contextMenus ? ::Qt::DefaultContextMenu : ::Qt::NoContextMenu);
    // Developer tools are reached through the "Inspect" entry of the context menu.
    mView->page->action(QWebEnginePage::InspectElement)->setVisible(debug);
    mView->page->action(QWebEnginePage::InspectElement)->setEnabled(debug);
    // These are the page's own settings, so other browsers on the same profile keep theirs.
    QWebEngineSettings* settings = mView->page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
    // Addresses the engine does not load reach the page's navigation check, which hands none to the
    // desktop; a server's redirect to the sign-in redirect's "urn" arrives only this way.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
}

// Both tests are needed: mView is null before creation and after a close, while the guarded view
// pointer also turns null when the host widget deletes its child.
bool Browser::isReady() { return mView && !mView->view.isNull(); }

bool Browser::isLoading() { return isReady() && mLoading; }

bool Browser::hasFocus() { return mWindowHandle != 0 && isFirstChildFocused(mWindowHandle); }

void Browser::close(std::function<void()> done)
{
    // The engine objects may outlive this call when it comes from inside a callback, as the
    // running EngineCall still holds the view. done is called before close returns.
    unregisterEventHandlers();
    if (done) {
        done();
    }
}

void Browser::unregisterEventHandlers()
{
    // First of all, so that no creation step waiting in the event loop makes a new view after
    // this.
    mPending.reset();
    refusePendingAuthentications();
    if (mView) {
        // Cuts the connections now, even if an engine call still holds the view. The reset below
        // then deletes it only when no such call does.
        mView->retire();
    }
    mView.reset();
    mEnvironment.reset();
}

// Needs a finished mView, whose context the connections use. It runs once for each view, since a
// second run would deliver every signal twice.
void Browser::registerEventHandlers()
{
    registerBindings();
    registerContentEventHandlers();
    registerFullscreenEventHandler();
    // Navigation starting reaches the browser through its page (`Page::acceptNavigationRequest`).
    registerNavigationEndingEventHandlers();
    registerNewWindowEventHandlers();
    registerFocusEventHandlers();
    registerClientCertificateEventHandlers();
    registerWebMessageEventHandlers();
    registerUIEventHandlers();
    registerBasicAuthEventHandlers();
}

void Browser::registerContentEventHandlers()
{
    std::weak_ptr<Browser> weak = weak_from_this();
    QObject::connect(mView->page, &QWebEnginePage::loadStarted, mView->context.get(), [weak] {
        // Cleared again in registerNavigationEndingEventHandlers, where a load ends, fails or is
        // stopped.
        if (EngineCall call(weak); call) {
            call.self->mLoading = true;
        }
    });
    QObject::connect(mView->page, &QWebEnginePage::titleChanged, mView->context.get(), [weak](const QString& title) {
        EngineCall call(weak);
        // An empty title is not passed on, so the owner keeps the last real one.
        if (!call || title.isEmpty() || !call.self->mCallbacks) {
            return;
        }
        call.self->mCallbacks->onTitleChanged(call.self, title.toStdString(), "");
    });
}

void Browser::registerFullscreenEventHandler()
{
    mView->page->settings()->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    std::weak_ptr<Browser> weak = weak_from_this();
    QObject::connect(mView->page, &QWebEnginePage::fullScreenRequested, mView->context.get(),
                     [weak](QWebEngineFullScreenRequest request) {
                         EngineCall call(weak);
                         if (!call) {
                             request.reject();
                             return;
                         }
                         // Accepted before the owner hears of it. toggleOn is true on entering
                         // full screen and false on leaving it, so one callback serves both ways.
                         request.accept();
                         if (call.self->mCallbacks) {
                             call.self->mCallbacks->onFullScreenElementChanged(request.toggleOn());
                         }
                     });
}

bool Browser::isUrlAllowed(const std::string& url) const
{
    // No list at all means no restriction. A single entry in any of the three turns the check on
    // for every main-frame address.
    if (mSettings.allowedDomains.empty() && mSettings.allowedUrls.empty() && mSettings.allowedUrlPrefixes.empty()) {
        return true;
    }
    return UrlUtils::matchesAllowList(mSettings.allowedDomains, mSettings.allowedUrls, mSettings.allowedUrlPrefixes,
                                      url);
}

// The answer goes back through Page::acceptNavigationRequest, where false stops the navigation.
// The owner gets either onLoadStart or onUrlBlocked, not both.
bool Browser::onNavigationStarting(const std::string& url)
{
    // Changed before the check, so it also names an address that is then blocked. mOwnerUrl stays
    // as it is.
    mCurrentUrl = url;
    if (isUrlAllowed(url)) {
        DOVRA_LOG_DEBUG("Browser navigation starting: " + mSettings.name + " " + mId);
        if (mCallbacks) {
            mCallbacks->onLoadStart(shared_from_this(), url);
        }
        return true;
    }
    DOVRA_LOG_DEBUG("Browser navigation blocked for browser: " + mSettings.name + " " + mId + " at URL: <redacted>");
    if (mCallbacks) {
        mCallbacks->onUrlBlocked(url);
    }
    return false;
}

// Turns the engine's negative net errors into the status numbers that NavigateResult carries. Many
// errors share one status, so the original cannot be recovered from it. For example -105, a name
// not resolved, gives 13, which mapWebErrorStatus turns into 8. An error without a case gives 0.
int32_t Browser::webErrorStatusFromNetError(int netError)
{
    switch (netError) {
    case -200: // CERT_COMMON_NAME_INVALID
    case -210: // CERT_NON_UNIQUE_NAME
        return 1;
    case -201: // CERT_DATE_INVALID
    case -213: // CERT_VALIDITY_TOO_LONG
        return 2;
    case -110: // SSL_CLIENT_AUTH_CERT_NEEDED
    case -117: // BAD_SSL_CLIENT_AUTH_CERT
    case -135: // SSL_CLIENT_AUTH_SIGNATURE_FAILED
        return 3;
    case -205: // CERT_UNABLE_TO_CHECK_REVOCATION
    case -206: // CERT_REVOKED
        return 4;
    case -202: // CERT_AUTHORITY_INVALID
    case -203: // CERT_CONTAINS_ERRORS
    case -204: // CERT_NO_REVOCATION_MECHANISM
    case -207: // CERT_INVALID
    case -208: // CERT_WEAK_SIGNATURE_ALGORITHM
    case -211: // CERT_WEAK_KEY
    case -212: // CERT_NAME_CONSTRAINT_VIOLATION
    case -214: // CERT_SYMANTEC_LEGACY
    case -217: // CERT_KNOWN_INTERCEPTION_BLOCKED
        return 5;
    case -109: // ADDRESS_UNREACHABLE
        return 6;
    case -7:   // TIMED_OUT
    case -118: // CONNECTION_TIMED_OUT
        return 7;
    case -320: // INVALID_RESPONSE
    case -324: // EMPTY_RESPONSE
        return 8;
    case -103: // CONNECTION_ABORTED
        return 9;
    case -100: // CONNECTION_CLOSED
    case -101: // CONNECTION_RESET
        return 10;
    case -106: // INTERNET_DISCONNECTED
    case -21:  // NETWORK_CHANGED
        return 11;
    case -102: // CONNECTION_REFUSED
    case -104: // CONNECTION_FAILED
        return 12;
    case -105: // NAME_NOT_RESOLVED
    case -137: // NAME_RESOLUTION_FAILED
        return 13;
    case -3: // ABORTED
        return 14;
    case -310: // TOO_MANY_REDIRECTS
    case -311: // UNSAFE_REDIRECT
        return 15;
    case -2: // FAILED
        return 16;
    default:
        return 0;
    }
}

// Folds the status into the coarser code that onLoadError reports: 1 to 5 all give 3. The result
// is never 0, as an unknown status, 0 included, gives 7.
int32_t Browser::mapWebErrorStatus(int32_t webErrorStatus)
{
    switch (webErrorStatus) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        return 3;
    case 6:
    case 12:
        return 4;
    case 7:
    case 8:
        return 11;
    case 9:
    case 10:
    case 14:
        return 1;
    case 11:
        return 5;
    case 13:
        return 8;
    case 15:
        return 9;
    case 16:
        return 13;
    default:
        return 7;
    }
}

void Browser::registerNavigationEndingEventHandlers()
{
    std::weak_ptr<Browser> weak = weak_from_this();
    QObject::connect(
        mView->page, &QWebEnginePage::loadingChanged, mView->context.get(), [weak](const QWebEngineLoadingInfo& info) {
            // The same signal also tells the start of a load, which the loadStarted handler deals
            // with.
            if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                return;
            }
            EngineCall call(weak);
            if (!call) {
                return;
            }
            Browser& self = *call.self;
            const bool isSuccess = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
            const std::string url = info.url().toEncoded().toStdString();
            // In this domain the error code is the HTTP status itself. A failure of another kind
            // leaves the earlier value in place, which is 0 after loadUrl.
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                self.mHttpStatusCode = info.errorCode();
            } else if (isSuccess) {
                self.mHttpStatusCode = 200;
            }
            // A page answered with 404 shows the path: mHttpStatusCode is 404, the status is 0
            // because 404 is no net error, and the mapped code is 7. A stopped load counts as
            // aborted, -3, which gives 14 and then 1.
            const int32_t webErrorStatus = isSuccess ? 0
                                           : info.status() == QWebEngineLoadingInfo::LoadStoppedStatus
                                               ? webErrorStatusFromNetError(-3)
                                               : webErrorStatusFromNetError(info.errorCode());
            self.mLoading = false;
            if (self.mCookieStore) {
                self.mCookieStore->rememberCookies();
            }
            DOVRA_LOG_DEBUG("Browser navigation ending: " + self.mSettings.name + " " + self.mId +
                            " httpStatusCode: " + std::to_string(self.mHttpStatusCode));
            // setCustomRequest only stores the request. The owner then loads about:blank, and its
            // success sends the request from here; the owner hears of the request's load instead
            // of the blank page's.
            if (self.mCustomRequest && !self.mCustomRequest->url.empty() && isSuccess &&
                self.mCurrentUrl == "about:blank") {
                DOVRA_LOG_DEBUG("Loading custom http request, won't fire OnLoadEnd callback for about:blank");
                const CustomRequest& custom = *self.mCustomRequest;
                QWebEngineHttpRequest request(QUrl(QString::fromStdString(custom.url)),
                                              StringUtils::toLower(custom.method) == "post"
                                                  ? QWebEngineHttpRequest::Post
                                                  : QWebEngineHttpRequest::Get);
                for (const auto& [name, value] : custom.headers) {
                    request.setHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
                }
                // Exactly the body: no terminating zero byte goes with it.
                request.setPostData(QByteArray(custom.body.data(), static_cast<qsizetype>(custom.body.size())));
                // Sent once only: a later about:blank is an ordinary page again. The reference
                // custom is dead after this line, but the request already has its own copies.
                self.mCustomRequest.reset();
                self.mView->page->load(request);
                return;
            }
            if (!self.mCallbacks) {
                return;
            }
            NavigateResult result{url, isSuccess, 0, webErrorStatus, 0};
            if (!isSuccess) {
                DOVRA_LOG_DEBUG("Browser navigation error: " + self.mSettings.name + " " + self.mId + " " +
                                std::to_string(webErrorStatus));
                result.errorCode = mapWebErrorStatus(webErrorStatus);
                // A failed load is told twice: here with the mapped code, then through onLoadEnd
                // with the HTTP status, an errorCode of 0 and isSuccess false. call.self keeps the
                // browser even if the owner drops it in between.
                self.mCallbacks->onLoadError(call.self, result);
            }
            result.httpStatusCode = self.mHttpStatusCode;
            result.errorCode = 0;
            self.mCallbacks->onLoadEnd(call.self, result);
        });
}

void Browser::setCustomRequest(const CustomRequest& request)
{
    // The request is not kept before the environment is there, so this has to be called after the
    // creation has got that far, for example from onBrowserCreated.
    if (!mEnvironment) {
        return;
    }
    const std::string method = StringUtils::toLower(request.method);
    if (method != "get" && method != "post") {
        // The engine sends GET and POST only.
        check(kInvalidArgument, "Failure at", __LINE__, "setCustomRequest");
        return;
    }
    // Takes the place of an earlier request that is still waiting.
    mCustomRequest = request;
}

void Browser::registerNewWindowEventHandlers()
{
    std::weak_ptr<Browser> weak = weak_from_this();
    QObject::connect(
        mView->page, &QWebEnginePage::newWindowRequested, mView->context.get(),
        [weak](QWebEngineNewWindowRequest& request) {
            EngineCall call(weak);
            if (!call) {
                return;
            }
            Browser& self = *call.self;
            const std::string url = request.requestedUrl().toEncoded().toStdString();
            // The engine has no window names: the filter always sees an empty one.
            if (!self.mNewWindowFilter || !self.mNewWindowFilter(url, "")) {
                // Having no filter counts as a refusal: no window opens and the owner gets the
                // address instead.
                if (self.mCallbacks) {
                    self.mCallbacks->onOpenURLFromTab(url);
                }
                return; // a request nobody opens makes no window
            }
            if (self.mSettings.useBuiltInPopupWindows) {
                openBuiltInWindow(self.mView->builtInWindows, self.mEnvironment->profile, request);
                return;
            }
            DOVRA_LOG_DEBUG("Browser new window requested for: " + self.mSettings.name + " " + self.mId);
            // Starts from the defaults, so the popup takes from its opener only what is copied
            // below. The allow lists are not among it.
            BrowserSettings settings;
            settings.name = self.mSettings.name;
            settings.bindings = self.mSettings.bindings;
            settings.allowOsAuthentication = self.mSettings.allowOsAuthentication;
            settings.ignoreCertificateErrors = self.mSettings.ignoreCertificateErrors;
            settings.useCookieStore = true;
            // A window opened from the popup, if the popup's own filter admits it, becomes a plain
            // engine window and not a further Browser.
            settings.useBuiltInPopupWindows = true;
            settings.contextMenusEnabled = true;
            // With this off, the certificate handler does not choose for the user and goes
            // straight to the dialog.
            settings.allowClientCertificates = false;
            auto popup = self.createPopupBrowser(self.mOwner, self.mCookieStore, settings, self.mExecutableFolder);
            popup->mSettings.scriptDialogsEnabled = self.mSettings.scriptDialogsEnabled;
            // Replaces the true set above with the opener's own choice.
            popup->mSettings.contextMenusEnabled = self.mSettings.contextMenusEnabled;
            popup->markAsPopup();
            // The engine wants the window's page within this call: it is made now, in this browser's
            // profile, and the popup takes it when its view is made.
            auto* page = new Page(self.mEnvironment->profile, nullptr, popup->mSettings.scriptDialogsEnabled);
            request.openIn(page);
            // Keeps the opener's profile for the waiting page, even if the opener closes before
            // the popup is initialized.
            popup->mAdoptedEnvironment = self.mEnvironment;
            popup->mAdoptedPage = page;
            popup->mAdoptedUrl = url;
            popup->mOwnerUrl = url;
            if (self.mCallbacks) {
                self.mCallbacks->onNewPopupRequested(popup, url);
            }
            // Keeps the popup until its owner initializes it.
            popup->setPopupContinuation([popup] {});
        });
    QObject::connect(mView->page, &QWebEnginePage::windowCloseRequested, mView->context.get(), [weak] {
        EngineCall call(weak);
        // A script's request to close ends a popup only; any other browser ignores it.
        if (!call || !call.self->mPopup) {
            return;
        }
        // Done before the owner is told, so in its callback isReady already answers false. The
        // view itself lasts until the engine's call has returned.
        call.self->unregisterEventHandlers();
        if (call.self->mCallbacks) {
            call.self->mCallbacks->onPopupWindowClosed();
        }
    });
}

void Browser::registerFocusEventHandlers()
{
    std::weak_ptr<Browser> weak = weak_from_this();
    // The engine's widget that takes the keyboard focus (the view's focus proxy) comes with the
    // first page; the filter follows it onto every new one.
    auto* filter = new EventFilter(
        [weak](QObject* watched, QEvent* event) {
            EngineCall call(weak);
            if (!call) {
                return false;
            }
            Browser& self = *call.self;
            QWebEngineView* view = self.mView->view;
            if (watched == view) {
                // The focus proxy appears as a child of the view, so each new child is a moment to
                // look for it. Installing the same filter again on the same widget does not double
                // the events.
                if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
                    if (QWidget* proxy = view->focusProxy()) {
                        proxy->installEventFilter(self.mView->context->findChild<EventFilter*>());
                    }
                }
                return false;
            }
            // A former proxy may still have the filter installed; its events are left alone.
            if (view == nullptr || watched != view->focusProxy()) {
                return false;
            }
            switch (event->type()) {
            case QEvent::FocusIn:
                self.mFocused = true;
                return false;
            case QEvent::FocusOut: {
                self.mFocused = false;
                const auto reason = static_cast<QFocusEvent*>(event)->reason();
                // Only leaving with the Tab key is told to the owner, not a click elsewhere. The
                // callback gets true for Tab and false for Shift+Tab, so the owner knows which
                // neighbour comes next.
                if ((reason == ::Qt::TabFocusReason || reason == ::Qt::BacktabFocusReason) && self.mCallbacks) {
                    self.mCallbacks->onFocusOutBrowser(reason != ::Qt::BacktabFocusReason);
                }
                return false;
            }
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                const auto modifiers = key->modifiers();
                return self.onKeyPressed(key->key(), modifiers.testFlag(::Qt::ControlModifier),
                                         modifiers.testFlag(::Qt::ShiftModifier), modifiers.testFlag(::Qt::AltModifier));
            }
            default:
                return false;
            }
        },
        mView->context.get());
    mView->view->installEventFilter(filter);
    // The proxy may exist already, and then no child event would announce it.
    if (QWidget* proxy = mView->view->focusProxy()) {
        proxy->installEventFilter(filter);
    }
}

void Browser::registerUIEventHandlers()
{
    // Keys and moves of the focus come through the focus filter (`registerFocusEventHandlers`).
}

// Returns true only for F6, which the filter then keeps from the page. Escape and chords are told
// to the owner and still reach the page.
bool Browser::onKeyPressed(int key, bool ctrl, bool shift, bool alt)
{
    // Only what the engine's counterpart treats as accelerators: Escape, function keys and chords
    // with Ctrl or Alt. Plain typing never reaches the owner.
    const bool accelerator = key == ::Qt::Key_Escape || (key >= ::Qt::Key_F1 && key <= ::Qt::Key_F24) || ctrl || alt;
    if (!accelerator || !mCallbacks) {
        return false;
    }
    if (key == ::Qt::Key_Escape) {
        mCallbacks->onEscapeKeyPressed();
        return false;
    }
    if (key == ::Qt::Key_F6) {
        mCallbacks->onF6KeyPressed();
        return true;
    }
    handleShortcutKey(key, ctrl, shift, alt);
    return false;
}

void Browser::handleShortcutKey(int key, bool ctrl, bool shift, bool alt)
{
    // Qt's codes for A to Z equal the ASCII capitals, so the cast is exact: Ctrl+K gives 'K' with
    // or without Shift. Other chords, such as Ctrl+1, end here. The caller has already tested
    // mCallbacks.
    if ((ctrl || shift || alt) && key >= ::Qt::Key_A && key <= ::Qt::Key_Z) {
        mCallbacks->onShortcutKeyPressed(ctrl, shift, alt, static_cast<char>(key));
    }
}

void Browser::registerBindings()
{
    // The page's side of its messages: window.chrome.webview.postMessage hands the message's JSON
    // text to the bridge object of the web channel, queued until the channel is up.
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // Returning here leaves out the bindings as well, which would have nothing to post through.
    if (!library.open(QIODevice::ReadOnly)) {
        check(kFail, "Error registering handler for WebMessageReceived event", __LINE__, "registerBindings");
        return;
    }
    QWebEngineScript bridge;
    bridge.setName(QStringLiteral("perivoxWebMessages"));
    // The library and the bridge go in as one script, so that QWebChannel is defined when the
    // bridge's code runs.
    bridge.setSourceCode(QString::fromUtf8(library.readAll()) + QStringLiteral(R"(
(function () {
    var queue = [];
    var target = null;
    window.chrome = window.chrome || {};
    window.chrome.webview = {
        postMessage: function (message) {
            var text = JSON.stringify(message);
            if (text === undefined) { text = 'null'; }
            if (target) { target.postMessage(text); } else { queue.push(text); }
        }
    };
    new QWebChannel(qt.webChannelTransport, function (channel) {
        target = channel.objects.perivoxWebView;
        queue.forEach(function (text) { target.postMessage(text); });
        queue = [];
    });
})();
)"));
    // Runs before the page's own scripts, which can therefore post from their first line on.
    bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The page's scripts run in this world and have to see window.chrome.webview. The channel is
    // set for the same world in registerWebMessageEventHandlers.
    bridge.setWorldId(QWebEngineScript::MainWorld);
    bridge.setRunsOnSubFrames(false);
    mView->page->scripts().insert(bridge);
    for (const std::string& name : mSettings.bindings) {
        QWebEngineScript binding;
        // For the name "login", a page's call login(1, "x") posts {"name":"login","args":[1,"x"]}.
        // The name goes into the script as it stands, so it has to be a valid JavaScript
        // identifier.
        binding.setSourceCode(QString::fromStdString(
            "window." + name + " = function (...args) { window.chrome.webview.postMessage({ 'name': \"" + name +
            "\", 'args': args}) };"));
        binding.setInjectionPoint(QWebEngineScript::DocumentCreation);
        binding.setWorldId(QWebEngineScript::MainWorld);
        binding.setRunsOnSubFrames(false);
        mView->page->scripts().insert(binding);
    }
}

void Browser::registerWebMessageEventHandlers()
{
    std::weak_ptr<Browser> weak = weak_from_this();
    auto* channel = new QWebChannel(mView->context.get());
    auto* bridge = new WebMessageBridge(
        [weak](const QString& json) {
            EngineCall call(weak);
            if (call) {
                // The address is read from the page at delivery and not taken from the message.
                call.self->onWebMessageReceived(json.toStdString(),
                                                call.self->mView->page->url().toEncoded().toStdString());
            }
        },
        mView->context.get());
    // The injected script looks the bridge up as channel.objects.perivoxWebView, so the two names
    // have to stay equal.
    channel->registerObject(QStringLiteral("perivoxWebView"), bridge);
    mView->page->setWebChannel(channel, QWebEngineScript::MainWorld);
}

bool Browser::isMessageOriginAdmitted(const std::string& pageUrl) const
{
    // Compared with the address the owner asked for, not with mCurrentUrl, which follows wherever
    // the page navigates.
    if (sameOrigin(QUrl(QString::fromStdString(pageUrl)), QUrl(QString::fromStdString(mOwnerUrl)))) {
        return true;
    }
    const bool anyList =
        !mSettings.allowedDomains.empty() || !mSettings.allowedUrls.empty() || !mSettings.allowedUrlPrefixes.empty();
    // isUrlAllowed answers true when there are no lists. Without the test of anyList, a browser
    // with no lists would admit messages from every page.
    return anyList && isUrlAllowed(pageUrl);
}

void Browser::onWebMessageReceived(const std::string& json, const std::string& pageUrl)
{
    // Page scripts post to the program: only pages of the origin the owner loaded, or ones its
    // allow-lists admit, may.
    if (!isMessageOriginAdmitted(pageUrl)) {
        DOVRA_LOG_WARN("Web message dropped: it came from a page of another origin");
        return;
    }
    WebMessage message = parseWebMessage(json);
    if (message.kind == WebMessage::Kind::Ignored) {
        return;
    }
    if (!mCallbacks) {
        DOVRA_LOG_WARN("Browser callbacks are null");
        return;
    }
    switch (message.kind) {
    case WebMessage::Kind::Message:
        mCallbacks->onProcessMessageReceived(std::move(message.name), std::move(message.args));
        break;
    case WebMessage::Kind::FullMessage:
        mCallbacks->onProcessFullMessageReceived(std::move(message.name), std::move(message.fullMessage));
        break;
    default:
        DOVRA_LOG_WARN("Unable to get response payload");
        break;
    }
}

void Browser::registerBasicAuthEventHandlers()
{
    std::weak_ptr<Browser> weak = weak_from_this();
    QObject::connect(mView->page, &QWebEnginePage::authenticationRequired, mView->context.get(),
                     [weak](const QUrl& url, QAuthenticator* authenticator) {
                         EngineCall call(weak);
                         if (!call) {
                             *authenticator = QAuthenticator();
                             return;
                         }
                         // The wait runs the event loop: the owner may close or drop the browser
                         // meanwhile, so only the view stays held through it.
                         Browser* browser = call.self.get();
                         // The raw pointer was taken beforehand because the move empties
                         // call.self. The call goes on holding the view, so the engine's objects
                         // last through the wait.
                         browser->onBasicAuthenticationRequested(std::move(call.self), url.toEncoded().toStdString(),
                                                                 authenticator);
                     });
}

// Has to return with an answer in the authenticator, so it waits in a nested event loop until
// setAuthCredentials answers or a close refuses. The parameter self keeps the browser only until
// it is reset.
void Browser::onBasicAuthenticationRequested(std::shared_ptr<Browser> self, const std::string& url,
                                             QAuthenticator* authenticator)
{
    // A local share, as mView may be reset while a prompt is open.
    std::shared_ptr<View> view = mView;
    if (!mSettings.handleBasicAuthentication || !mCallbacks) {
        if (!mSettings.handleBasicAuthentication) {
            DOVRA_LOG_WARN("Browser not configured to handle basic authentication requests");
        }
        // The prompt runs the event loop as well; from here on only the view is used.
        self.reset();
        askForCredentials(view->prompt, view->view, QUrl::fromEncoded(QByteArray::fromStdString(url)), authenticator);
        return;
    }
    PendingAuthentication pending;
    QEventLoop loop;
    pending.loop = &loop;
    pending.authenticator = authenticator;
    const dovra::guid id = dovra::guid::generate();
    {
        // Held for the map's change only. setAuthCredentials takes the same mutex and the owner
        // may call it from within the callback below, so a lock kept longer would block there.
        std::lock_guard<std::mutex> lock(mAuthenticationMutex);
        mPendingAuthentications[id] = &pending;
    }
    std::weak_ptr<Browser> weak = self;
    mCallbacks->receivedHttpAuthCredentials(url, id);
    // From here on the owner's drop can destroy the browser, so no member may be used afterwards
    // except through weak.
    self.reset();
    // An answer given inside the callback has called quit on a loop that was not running, which
    // has no effect. Without this test exec would then wait for an answer that has already come.
    if (!pending.ended) {
        // `this` may be gone when the loop ends: `setAuthCredentials`, `close` and the destructor
        // all end the wait and take the entry out of the map.
        loop.exec();
    }
    if (!pending.answered) {
        *authenticator = QAuthenticator();
    }
    // The endings remove the entry themselves, so the id is normally gone already; erasing a
    // missing key does nothing.
    if (auto still = weak.lock()) {
        std::lock_guard<std::mutex> lock(still->mAuthenticationMutex);
        still->mPendingAuthentications.erase(id);
    }
}

// The entries point to local variables of waiting calls, which are still there because their loops
// have not returned. quit only asks a loop to end, so the waiting code goes on after the lock is
// free.
void Browser::refusePendingAuthentications()
{
    std::lock_guard<std::mutex> lock(mAuthenticationMutex);
    for (auto& [id, pending] : mPendingAuthentications) {
        pending->ended = true;
        pending->loop->quit();
    }
    mPendingAuthentications.clear();
}

void Browser::setAuthCredentials(const std::string& userName, const dovra::encrypted_std_string& password,
                                 const dovra::guid& callbackId)
{
    std::lock_guard<std::mutex> lock(mAuthenticationMutex);
    const auto found = mPendingAuthentications.find(callbackId);
    // Met by a second answer to one request, or by an answer that comes after a close has refused
    // it.
    if (found == mPendingAuthentications.end()) {
        DOVRA_LOG_ERROR("No matching callback Id in known SetAuthCredentials callbacks!");
        return;
    }
    PendingAuthentication* pending = found->second;
    if (pending->authenticator != nullptr) {
        pending->authenticator->setUser(QString::fromStdString(userName));
        const auto clear = password.decrypt();
        pending->authenticator->setPassword(QString::fromStdString(*clear));
        pending->answered = true;
    }
    // Set along with quit so that a wait whose loop has not started yet notices the answer.
    pending->ended = true;
    pending->loop->quit();
    mPendingAuthentications.erase(found);
}

void Browser::registerClientCertificateEventHandlers()
{
    std::weak_ptr<Browser> weak = weak_from_this();
    QObject::connect(
        mView->page, &QWebEnginePage::selectClientCertificate, mView->context.get(),
        [weak](QWebEngineClientCertificateSelection selection) {
            EngineCall call(weak);
            if (!call) {
                // The request is answered even when the browser is gone, so the site gets a
                // connection without a certificate.
                selection.selectNone();
                return;
            }
            Browser& self = *call.self;
            // Captures by reference, which is fine only because it is called inside this handler.
            // call holds the view while the dialog runs the event loop.
            const auto ask = [&] { askForCertificate(self.mView->prompt, self.mView->view, selection); };
            if (!self.mSettings.allowClientCertificates) {
                if (self.mCallbacks) {
                    // The empty list tells the owner that a site asks, although the setting is
                    // off.
                    self.mCallbacks->onClientCertificateRequested({});
                }
                DOVRA_LOG_WARN("Browser not configured to allow certificates authentication");
                ask();
                return;
            }
            DOVRA_LOG_INFO(std::string("Select certificate automatically configured on: ") +
                           (self.mSettings.selectCertificateAutomatically ? "true" : "false"));
            const QList<QSslCertificate> certificates = selection.certificates();
            if (certificates.isEmpty()) {
                DOVRA_LOG_ERROR("No certificates found");
                selection.selectNone();
                return;
            }
            // The engine tells no smart cards or PIN-protected keys apart: every one is "Other" (2).
            std::vector<std::string> kinds;
            for (qsizetype index = 0; index < certificates.size(); ++index) {
                DOVRA_LOG_DEBUG("Certificate[" + std::to_string(index) + "].kind: Other(2)");
                kinds.push_back("Other");
            }
            if (self.mCallbacks) {
                self.mCallbacks->onClientCertificateRequested(kinds);
            }
            // The owner may have closed the browser in the callback. There is no view to show a
            // dialog on then, so the answer is none.
            if (!self.mView || self.mView != call.view) {
                selection.selectNone();
                return;
            }
            // A certificate goes without asking only to the host the owner loaded.
            const QUrl loaded(QString::fromStdString(self.mOwnerUrl));
            // If the owner loaded login.example and a redirect led to idp.example, the hosts
            // differ, and the user is asked even when there is just one certificate.
            const bool loadedHost = !loaded.host().isEmpty() &&
                                    selection.host().host().compare(loaded.host(), ::Qt::CaseInsensitive) == 0;
            if ((self.mSettings.selectCertificateAutomatically || certificates.size() == 1) && loadedHost) {
                DOVRA_LOG_DEBUG("Selecting first certificate from cert count = " +
                                std::to_string(certificates.size()));
                selection.select(certificates.front());
                return;
            }
            // Only writes the log line; the dialog follows here as it does for a single
            // certificate and another host.
            if (certificates.size() > 1 && !self.mSettings.selectCertificateAutomatically) {
                DOVRA_LOG_ERROR("Multiple certificates found");
            }
            ask();
        });
}

void Browser::loadHtmlString(const std::string& html)
{
    // Without a view the text is dropped, unlike in loadUrl, which keeps its address for later.
    if (isReady()) {
        mView->page->setHtml(QString::fromStdString(html));
    }
}

void Browser::loadUrl(const std::string& url)
{
    // Stored even without a view: a browser still being created loads this address at the end of
    // onCreateCoreWebView2ControllerCompleted.
    mCurrentUrl = url;
    // The owner's call, not the page's own navigation, decides which origin may post messages and
    // which host may get a certificate unasked.
    mOwnerUrl = url;
    mHttpStatusCode = 0;
    if (isReady()) {
        mView->page->load(QUrl(QString::fromStdString(url)));
    }
}

void Browser::resize(int32_t width, int32_t height, int32_t)
{
    if (mWindowHandle != 0) {
        // The host window is sized first, because refreshBounds takes the view's size from it.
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
    // Only gives the focus. A call with false changes nothing.
    if (focus && isReady()) {
        mView->view->setFocus(::Qt::OtherFocusReason);
    }
}

void Browser::focusNext()
{
    if (isReady()) {
        // The reason sets this apart from setFocus and focusPrevious: the engine learns that the
        // focus came forward by Tab.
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
    // A factor given before the view exists is dropped, not kept for later. The engine takes
    // factors from 0.25 to 5.0, with 1.0 as the normal size.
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

// Runs the script and hands its result to the callback later, as plain text without JSON quotes.
// Without a view the callback is not called at all, nor if the browser is gone when the result
// arrives.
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
                                   const auto document = JsonUtils::Json::parse(toJsonText(result));
                                   // Only strings pass. A script that yields the number 5 gives
                                   // the text 5, which is no string, so the callback gets an empty
                                   // one; a script that yields "5" gives 5.
                                   if (!document || !document->value().is_string()) {
                                       DOVRA_LOG_ERROR("Fail to parse JS result");
                                       callback({});
                                       return;
                                   }
                                   callback(document->value().as_string());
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
    // Works from the next document on, as one already loaded has passed this point. Each call adds
    // another script, and the page keeps them all.
    injected.setInjectionPoint(QWebEngineScript::DocumentCreation);
    injected.setWorldId(QWebEngineScript::MainWorld);
    // Inner frames get these scripts too, unlike the message bridge and the bindings.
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
    std::weak_ptr<Browser> weak = weak_from_this();
    // Returns at once; the body comes through the callback from a later turn of the event loop.
    mView->page->runJavaScript(QStringLiteral("document.body.outerHTML"), QWebEngineScript::MainWorld,
                               [weak, callback = std::move(callback)](const QVariant& result) {
                                   if (weak.expired() || !callback) {
                                       return;
                                   }
                                   // Not decoded: the JSON literal, quotes and escapes included.
                                   const std::string text = toJsonText(result);
                                   // A document without a body gives no value and so the text
                                   // null. The callback is not called then, and a caller must not
                                   // count on it. A page's own string null would still have its
                                   // quotes and differ.
                                   if (!text.empty() && text != "null") {
                                       callback(text);
                                   }
                               });
}

void Browser::sendJavascriptResponse(const std::string& response)
{
    // Without a handler the response is dropped, as are requests and method registrations in the
    // two methods below.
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

// Gives one of four names, from "WebView2" to "WebView2AuthLang". The language itself is not part
// of it, so browsers set to en-US and to de share one folder and with it one profile.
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
    // An address that cannot be parsed is returned unchanged, so the caller gets its own text back
    // and not an empty one.
    if (!UrlUtils::parseUrl(url, parts)) {
        DOVRA_LOG_ERROR("Invalid url!");
        return url;
    }
    if (StringUtils::toLower(parts.scheme) != "qrc") {
        return url;
    }
    // Only the scheme changes: the address of a built-in resource keeps its other parts and is
    // asked for over http. create applies this to the address from initialize, while loadUrl takes
    // its address as it is.
    parts.scheme = "http";
    std::string rebuilt;
    if (!UrlUtils::buildUrl(parts, rebuilt)) {
        DOVRA_LOG_ERROR("Failed to compose url!");
        return url;
    }
    return rebuilt;
}

} // namespace EmbeddedBrowser::Core

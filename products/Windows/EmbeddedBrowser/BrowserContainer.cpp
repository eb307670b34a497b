/*
 * Hosts a sign-in browser in a widget and turns what that browser reports into the result of a
 * sign-in. The constructor asks the factory source for a browser and connects the callbacks before
 * starting it, because a failed start can be told from within initialize. After that the latest
 * title is kept, each load start is checked for the error redirect, and a successful load of the
 * requested page leads to a read of its body. The code in the body counts only when it equals the
 * kept title. The factory source must be set before a container is constructed, since only the
 * constructor asks it.
 */
#include <QCoreApplication>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWindow>

#include "BrowserContainer.h"

#include "EmbeddedBrowserCore/Browser.h"
#include "EmbeddedBrowserCore/IBrowserFactory.h"

#include "Utilities/RootLogger.h"

namespace EmbeddedBrowser::Qt {

namespace {

// A function-local static, so the source exists from the first call, whatever the order in which
// other static objects are set up.
BrowserContainer::BrowserFactorySource& factorySource()
{
    static BrowserContainer::BrowserFactorySource source; // GUI thread only
    return source;
}

// "en-US", or the toolkit application's language (also when empty).
std::string browserLanguage()
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || !application->inherits("IWApplication")) {
        return "en-US";
    }
    return application->property("language").toString().toStdString();
}

std::shared_ptr<Core::IBrowser> makeBrowser(const Core::BrowserSettings& settings)
{
    // Calling an empty std::function would throw std::bad_function_call, which the catch below
    // does not handle.
    if (!factorySource()) {
        return nullptr;
    }
    try {
        return factorySource()().lock()->createBrowser(settings, Core::WebView2);
    } catch (const dovra::expired_reference_exception&) {
        return nullptr;
    }
}

} // namespace

void BrowserContainer::setBrowserFactorySource(BrowserFactorySource source)
{
    factorySource() = std::move(source);
}

// Leaves the browser, callbacks and window pointers null. The tests of mBrowser in the other
// methods are what keep such a container idle.
BrowserContainer::BrowserContainer(const std::string& name, QWidget* parent, WithoutBrowser)
    : QWidget(parent), mName(name)
{
    setObjectName(QString::fromStdString(mName));
}

BrowserContainer::BrowserContainer(const std::string& name, QWidget* parent)
    : BrowserContainer(name, parent, WithoutBrowser{})
{
    mCallbacks = std::make_shared<DefaultCallbacks>();
    Core::BrowserSettings settings;
    settings.name = name;
    settings.language = browserLanguage();
    settings.allowOsAuthentication = true;
    settings.allowClientCertificates = true;
    settings.contextMenusEnabled = true;
    mBrowser = makeBrowser(settings);
    if (!mBrowser) {
        DOVRA_LOG_ERROR("The sign-in browser could not be made: " + name);
        // Nobody can be connected to the signals of an object still under construction, so the
        // failure is only noted here and loadUrl reports it.
        mFailed = true;
        return;
    }
    mWindow = std::make_shared<QWindowWrapper>(this);
    // Also told from within initialize below, when the browser's data folder cannot be made.
    connect(mCallbacks.get(), &DefaultCallbacks::signal_onInitializationFailure, this,
            [this](Core::IBrowserPtr, std::string, int) {
                mFailed = true;
                // Without a requested address the flag is enough, as the next loadUrl reports the
                // failure. With one, no further call need follow, so the report starts here.
                if (!mRequestedUrl.empty()) {
                    reportFailure();
                }
            });
    connect(mCallbacks.get(), &DefaultCallbacks::signal_onLoadStart, this, &BrowserContainer::onLoadStart);
    connect(mCallbacks.get(), &DefaultCallbacks::signal_onLoadEnd, this, &BrowserContainer::onUrlLoaded);
    connect(mCallbacks.get(), &DefaultCallbacks::signal_onTitleChanged, this, &BrowserContainer::onTitleChanged);
    connect(mCallbacks.get(), &DefaultCallbacks::signal_onFocusOutBrowser, this, [this](bool) { emit focusOutBrowser(); });
    mBrowser->initialize(Core::InitializeSettings{mCallbacks, false, std::string(), mWindow});
}

BrowserContainer::~BrowserContainer()
{
    mRequestedUrl.clear();
    mPageTitle.clear();
    mWindow.reset();
    mCallbacks.reset();
    mBrowser.reset();
}

void BrowserContainer::loadUrl(const std::string& url)
{
    // Stored before the failure test, since a non-empty address lets the failure handler report
    // and onUrlLoaded compares finished pages with it.
    mRequestedUrl = url;
    if (mFailed) {
        reportFailure();
        return;
    }
    if (mBrowser) {
        mBrowser->loadUrl(url);
    }
}

void BrowserContainer::reportFailure()
{
    if (mFailureReported) {
        return;
    }
    // Set when the signal is queued, not when it is delivered, so two loadUrl calls in a row on a
    // failed browser queue one signal.
    mFailureReported = true;
    // From the event loop: a receiver may drop this container, which is still in the caller's hands.
    QMetaObject::invokeMethod(this, [this] { emit browserFailed(); }, ::Qt::QueuedConnection);
}

void BrowserContainer::onTitleChanged(Core::IBrowserPtr, std::string title, std::string)
{
    mPageTitle = std::move(title);
}

void BrowserContainer::onLoadStart(Core::IBrowserPtr, std::string url)
{
    DOVRA_LOG_DEBUG("url: <redacted>");
    RedirectValues values;
    // Any address that is not the error redirect ends here. For the redirect, the kept title goes
    // out in the place of the code.
    if (!readErrorRedirect(url, values)) {
        return;
    }
    emit titleChanged(mPageTitle, values.error, values.state, values.email);
}

void BrowserContainer::onUrlLoaded(Core::IBrowserPtr, Core::NavigateResult navigateResult)
{
    DOVRA_LOG_DEBUG(std::string("isSuccess: ") + (navigateResult.isSuccess ? "1" : "0") +
                    ", errorStatus: " + std::to_string(navigateResult.webErrorStatus));
    // Goes out for failed loads as well. Only a successful load of the requested page goes on to
    // the body.
    emit urlLoaded();
    if (!mBrowser || !navigateResult.isSuccess || !isRequestedPage(navigateResult.url, mRequestedUrl)) {
        return;
    }
    // The body arrives later, when this widget may be gone; the guarded pointer is null by then.
    QPointer<BrowserContainer> self(this);
    mBrowser->getDocumentBody(
        [self, navigateResult](const std::string& body) {
            if (self) {
                self->onDocumentBody(body, navigateResult);
            }
        },
        true);
}

void BrowserContainer::onDocumentBody(const std::string& body, const Core::NavigateResult& navigateResult)
{
    const std::string code = extractAuthCode(body);
    // The tests for empty values come first, so an empty code never matches an empty title. A body
    // code "abc" passes only with the title "abc".
    if (code.empty() || mPageTitle.empty() || code != mPageTitle) {
        DOVRA_LOG_ERROR("The auth code is empty or invalid!");
        return;
    }
    DOVRA_LOG_DEBUG("Auth code of length " + std::to_string(code.size()) + " characters.");
    const std::string state = decodedQueryValue(navigateResult.url, "state");
    // One title gives one result; cleared first, as a receiver may start the next page at once.
    mPageTitle.clear();
    emit titleChanged(code, std::string(), state, std::string());
}

void BrowserContainer::focusInEvent(QFocusEvent*)
{
    if (mBrowser) {
        mBrowser->focusNext();
    }
}

void BrowserContainer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!mBrowser) {
        return;
    }
    // rect is in device-independent pixels, while the browser is sized in physical ones: 401 x 300
    // at a ratio of 1.5 becomes 601 x 450, the fraction being cut off. Without a native window or
    // screen the size goes on unscaled.
    int width = rect().width();
    int height = rect().height();
    const QWindow* handle = window()->windowHandle();
    if (handle != nullptr && handle->screen() != nullptr) {
        const qreal ratio = handle->screen()->devicePixelRatio();
        width = static_cast<int>(width * ratio);
        height = static_cast<int>(height * ratio);
    }
    mBrowser->resize(width, height, 0);
}

} // namespace EmbeddedBrowser::Qt

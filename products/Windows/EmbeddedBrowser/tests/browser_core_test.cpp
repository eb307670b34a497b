// The browser core over a real Qt WebEngine view, offscreen, against a loopback server.

// Qt's headers come before the REST library's, whose "U" macro they would otherwise meet.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QAction>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWidget>

#include "BrowserRig.h"
#include "testing/AssertionRecorder.h"
#include "Utilities/PolicyValues.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/NssTrust.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace browser_rig;
using testing_support::LogCapture;

// With a null window, initialize logs both errors and leaves the browser unready.
TEST(BrowserCore, WithoutAWindowCreatesNothing)
{
    ensureApplication();
    LogCapture::instance().clear();
    auto browser = makeBrowser(nullptr, BrowserSettings{});
    browser->initialize(InitializeSettings{std::make_shared<DefaultCallbacks>(), false, "http://127.0.0.1/", nullptr});
    EXPECT_TRUE(LogCapture::instance().contains("Cannot initialize without a window.", "Error"));
    EXPECT_TRUE(LogCapture::instance().contains("Invalid settings, cannot initialize Browser instance.", "Error"));
    // Runs what might have been queued, so that a view made late would show in the check below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(browser->isReady());
}

// Follows one browser from initialize to close: what is asked of it before its view exists, the
// first request it sends, its folder on disk, and the zoom once the view is there.
TEST(BrowserCore, LoadsTheLatestUrlInItsOwnFolderWithItsLanguage)
{
    BrowserRig rig;
    auto server = secureServer([](const testing_support::RecordedRequest&) { return page("t"); });
    BrowserSettings settings;
    settings.name = "signin";
    settings.allowOsAuthentication = true;
    settings.language = "de-DE";
    auto browser = makeBrowser(nullptr, settings);
    // Has to exist before initialize, which makes one assertion report with these settings.
    testing_support::AssertionRecorder assertions;
    browser->initialize(InitializeSettings{rig.callbacks, true, server->url() + "/first", rig.window});
    EXPECT_EQ(assertions.reports.size(), 1u);
    // Before the view exists: the URL waits for the end of the setup, the zoom is dropped.
    browser->loadUrl(server->url() + "/later");
    browser->setZoomLevel(2.0);
    EXPECT_FALSE(browser->isReady());
    ASSERT_TRUE(processUntil([&] { return !server->requests().empty(); }));
    EXPECT_TRUE(browser->isReady());
    EXPECT_EQ(rig.created, 1);
    EXPECT_EQ(browser->zoomFactor(), 1.0);
    // The first request is already for /later, so the URL given to initialize was replaced and not
    // loaded ahead of it.
    const auto first = server->requests().front();
    EXPECT_EQ(first.path, "/later");
    // rfind with position 0 tests for a prefix, as the header may list more after the language. A
    // header that was not sent becomes an empty string and fails the check.
    EXPECT_EQ(first.header("Accept-Language").value_or("").rfind("de-DE", 0), 0u);

    struct stat folder {};
    // These settings lead to the folder WebView2AuthLang, while default ones use WebView2, which
    // the test of folder failures blocks.
    ASSERT_EQ(::stat((rig.data / "WebView2AuthLang").c_str(), &folder), 0);
    // The mask leaves the permission bits: full access for the owner and none for anybody else.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // The same call that was dropped before the view existed now takes effect.
    browser->setZoomLevel(1.5);
    EXPECT_EQ(browser->zoomFactor(), 1.5);
    bool closed = false;
    browser->close([&] { closed = true; });
    // Checked without running the event loop, so the callback has to run before close returns.
    EXPECT_TRUE(closed);
    EXPECT_FALSE(browser->isReady());
}

// The first browser receives a cookie, the store keeps a copy, and a second browser given the same
// store sends it back. Both are InPrivate, so nothing on disk could carry the cookie between them.
TEST(BrowserCore, CarriesServerCookiesToTheNextBrowserOfItsName)
{
    BrowserRig rig;
    auto server = secureServer([](const testing_support::RecordedRequest& request) {
        if (request.path == "/set") {
            return page("set", {{"Set-Cookie", "strict=1; SameSite=Strict; Path=/"}});
        }
        return page("next");
    });
    auto store = std::make_shared<CookieStoreLight>("signin");
    BrowserSettings settings;
    settings.name = "signin";
    settings.inPrivateMode = true; // each browser starts empty: only the store carries cookies
    {
        // The block ends this browser before the next one is made, so the two do not overlap.
        auto browser = makeBrowser(store, settings);
        browser->initialize(rig.settings(server->url() + "/set"));
        // Not loading could also be true before the load begins, so the wait asks for readiness
        // and a request as well.
        ASSERT_TRUE(processUntil([&] { return browser->isReady() && !server->requests().empty() && !browser->isLoading(); }));
        // The engine reports the new cookie to the profile's store on its own schedule.
        ASSERT_TRUE(processUntil([&] {
            // Repeated in each round of the wait, because a single call could come before the
            // engine has reported the cookie.
            store->rememberCookies();
            store->saveCookies();
            return !store->keptCookies().empty();
        }));
        // A browser whose cookies are all gone remembers nothing new: the list stays.
        auto* engineStore = rig.host.findChild<QWebEngineView*>()->page()->profile()->cookieStore();
        bool removed = false;
        // Connected before the deletion is asked for, so the signal cannot be missed. Waiting for
        // it matters: remembering the cookies earlier could still find the old one and would prove
        // nothing about an empty browser.
        QObject::connect(engineStore, &QWebEngineCookieStore::cookieRemoved, [&] { removed = true; });
        engineStore->deleteAllCookies();
        ASSERT_TRUE(processUntil([&] { return removed; }));
        store->rememberCookies();
        store->saveCookies();
    }
    const auto kept = store->keptCookies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->name, "strict");
    // Qt WebEngine 6.4 reports its cookies without their SameSite attribute; an unstated one
    // counts as restricted, as the engine treats it, so this holds for Strict and Lax alike.
    EXPECT_TRUE(kept[0]->firstPartyOnly);
    // The server stated no lifetime, so there is no expiry time, yet the kept copy is marked
    // persistent.
    EXPECT_EQ(kept[0]->expiresUtc, -1);
    EXPECT_FALSE(kept[0]->hasExpires);
    EXPECT_TRUE(kept[0]->isPersistent);
    EXPECT_NE(browserCookieLine(*kept[0]).find("SameSite=Lax"), std::string::npos) << "written back Lax";
    EXPECT_TRUE(std::filesystem::is_empty(rig.data.path())) << "an InPrivate browser writes nothing";

    auto next = makeBrowser(store, settings);
    next->initialize(rig.settings(server->url() + "/next"));
    // Finds the request by its path, not its position, since /set came earlier to the same server
    // and a page load can bring further requests.
    const auto nextRequest = [&]() -> std::optional<testing_support::RecordedRequest> {
        for (const auto& request : server->requests()) {
            if (request.path == "/next") {
                return request;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(processUntil([&] { return nextRequest().has_value(); }));
    // The /next page sets no cookie, so this one can only come from the store.
    EXPECT_EQ(nextRequest()->header("Cookie").value_or(""), "strict=1");
}

// Each certificate gets its own server and browser. A refused certificate ends the load as well,
// without success, so one wait serves every case.
TEST(BrowserCore, LoadsOnlyPagesWithAVerifiedCertificate)
{
    BrowserRig rig;
    using testing_support::ServerCertificate;
    const struct {
        ServerCertificate kind;
        bool loads;
    } cases[] = {
        {ServerCertificate::Valid, true},
        {ServerCertificate::UnknownAuthority, false},
        {ServerCertificate::Expired, false},
        {ServerCertificate::WrongHost, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        auto server = LoopbackHttpServer::tls(authority(), c.kind, [](const testing_support::RecordedRequest&) {
            return page("secure");
        });
        std::vector<NavigateResult> ends;
        // The connection is kept so that it can be cut before this round's vector goes out of
        // scope; the callbacks object lives on into the next round.
        const auto connection = QObject::connect(rig.callbacks.get(), &DefaultCallbacks::signal_onLoadEnd,
                                                 [&](IBrowserPtr, NavigateResult result) { ends.push_back(result); });
        BrowserSettings settings;
        settings.inPrivateMode = true;
        auto browser = makeBrowser(nullptr, settings);
        browser->initialize(rig.settings(server->url() + "/page"));
        ASSERT_TRUE(processUntil([&] { return !ends.empty(); }));
        QObject::disconnect(connection);
        EXPECT_EQ(ends.front().isSuccess, c.loads);
        // A refusal comes during the TLS handshake, so the server must have seen no HTTP request
        // at all, not merely have had its page discarded.
        EXPECT_EQ(!server->requests().empty(), c.loads) << "a refused certificate lets no request through";
    }
}

TEST(BrowserCore, ResizesInDevicePixelsAndAnswersScriptDialogsAtOnceWhenTheyAreOff)
{
    BrowserRig rig;
    auto server = secureServer([](const testing_support::RecordedRequest& request) {
        testing_support::CannedReply reply = page("dialogs");
        if (request.path == "/dialogs") {
            // Each of the three dialogs holds up the script until it is answered. The move to
            // /after comes behind them, so a request for it shows that all three returned without
            // a user.
            reply.body = "<script>alert('a'); confirm('b'); prompt('c'); location.href = '/after';</script>";
        }
        return reply;
    });
    auto browser = makeBrowser(nullptr, BrowserSettings{});
    browser->initialize(rig.settings(server->url() + "/dialogs"));
    const auto sawAfter = [&] {
        for (const auto& request : server->requests()) {
            if (request.path == "/after") {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(processUntil(sawAfter));
    // No language set: the engine asks for "en-US".
    EXPECT_EQ(server->requests().front().header("Accept-Language").value_or("").rfind("en-US", 0), 0u);

    // The expected size rests on this ratio: 499 / 1.5 = 332.67 and 301 / 1.5 = 200.67, rounded to
    // 333 and 201.
    ASSERT_DOUBLE_EQ(rig.host.devicePixelRatioF(), 1.5);
    browser->resize(499, 301, 0);
    EXPECT_EQ(rig.host.size(), QSize(333, 201));
}

// Context menus come from either the setting or the policy value 1, while inspection needs the
// policy. The value 2 counts as off.
TEST(BrowserCore, TheDebugPolicyOffersContextMenusAndInspection)
{
    BrowserRig rig;
    const struct {
        const char* policy; // empty: no policy file
        bool contextMenusEnabled;
        bool menus;
        bool inspect;
    } cases[] = {
        {"", false, false, false},
        {"", true, true, false},
        {R"("EnableEmbeddedAppDebug": {"type": "REG_DWORD", "value": 1})", false, true, true},
        {R"("EnableEmbeddedAppDebug": {"type": "REG_DWORD", "value": 2})", false, false, false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        // The fragment goes between the braces of the registry key, so an empty one leaves the key
        // without values. Each round writes a file of its own.
        const auto file = rig.data.writeFile("policy-" + std::to_string(index++) + ".json",
                                             std::string(R"({"HKEY_LOCAL_MACHINE": {"Software\\Varen Dovra Native": {)") +
                                                 c.policy + "}}}");
        // Replaces the policy source for the whole process, so it is set before the browser is
        // made and reset after the last round. The file belongs to the user running the test,
        // hence the setting that accepts any owner.
        RegistryUtils::policyStore.set(
            [file] { return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner); });
        BrowserSettings settings;
        settings.inPrivateMode = true;
        settings.contextMenusEnabled = c.contextMenusEnabled;
        auto browser = makeBrowser(nullptr, settings);
        browser->initialize(rig.settings("about:blank"));
        ASSERT_TRUE(processUntil([&] { return browser->isReady(); }));
        auto* view = rig.host.findChild<QWebEngineView*>();
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->contextMenuPolicy() == Qt::DefaultContextMenu, c.menus);
        EXPECT_EQ(view->page()->action(QWebEnginePage::InspectElement)->isVisible(), c.inspect);
        // Closes this round's view, so that findChild meets the new one in the next round.
        browser->close({});
    }
    RegistryUtils::policyStore.reset();
}

// Makes a folder refuse new entries for as long as it lives: its write permission off, and for a
// user who ignores permissions (root) the immutable attribute, which root meets as well.
class UnwritableFolder {
public:
    // Leaves reading and entering the folder allowed and takes away writing. Permission bits do
    // not stop root, so for root the immutable attribute is tried on top; it needs a file system
    // that supports it. What worked is noted in mHow, which the destructor and the test go by.
    explicit UnwritableFolder(std::filesystem::path folder) : mFolder(std::move(folder))
    {
        ::chmod(mFolder.c_str(), 0500);
        if (::geteuid() != 0) {
            mHow = "permissions";
            return;
        }
        const int descriptor = ::open(mFolder.c_str(), O_RDONLY | O_DIRECTORY);
        int flags = 0;
        // The flags are read first and one bit is added, because setting them replaces the whole
        // set.
        if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            if (::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0) {
                mHow = "immutable";
            }
        }
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    // The immutable attribute has to go before the mode is restored, since an immutable folder
    // refuses a change of mode. The folder must be writable again before its owner removes it, so
    // this object has to be destroyed first.
    ~UnwritableFolder()
    {
        if (mHow == "immutable") {
            const int descriptor = ::open(mFolder.c_str(), O_RDONLY | O_DIRECTORY);
            int flags = 0;
            if (descriptor >= 0 && ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0) {
                // Clears the one bit that was added and writes the others back as they were.
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags);
            }
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        ::chmod(mFolder.c_str(), 0700);
    }
    // Empty when neither way could be had.
    const std::string& how() const { return mHow; }

private:
    std::filesystem::path mFolder;
    std::string mHow;
};

// Both failures must reach the callbacks from within initialize, with the full text compared down
// to its closing line break, and no view may follow.
TEST(BrowserCore, ReportsAUserDataFolderThatCannotBeMadeToTheCallbacks)
{
    const struct {
        const char* what;
        bool fileInItsPlace; // else the data folder refuses new entries
        const char* failure;
    } cases[] = {
        {"a file in the folder's place", true,
         "WebView2 failed to initialize.User data folder cannot be created because a file with the same name "
         "already exists.: 0x80070050. Error message: The file exists.\r\n"},
        {"an unwritable data folder", false,
         "WebView2 failed to initialize.Unable to create user data folder, Access Denied.: 0x80070005. Error "
         "message: Access is denied.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case gives an empty list of failures and a data folder without the
        // previous obstacle.
        BrowserRig rig;
        // Declared after the rig and so destroyed before it, which makes the folder writable again
        // before the rig's temporary data is removed.
        std::optional<UnwritableFolder> unwritable;
        if (c.fileInItsPlace) {
            // Takes the name that the default settings use for the browser's folder, so the folder
            // cannot be created.
            rig.data.writeFile("WebView2", "not a folder");
        } else {
            unwritable.emplace(rig.data.path());
            if (unwritable->how().empty()) {
                // The last case: the ones before it have run.
                GTEST_SKIP() << "running as root on a file system without the immutable attribute, where no "
                                "folder refuses root";
            }
        }
        auto browser = makeBrowser(nullptr, BrowserSettings{});
        browser->initialize(rig.settings("https://127.0.0.1/"));
        // Checked right after initialize, without running the event loop: this failure is reported
        // inside the call.
        ASSERT_EQ(rig.failures.size(), 1u);
        EXPECT_EQ(rig.failures[0], c.failure);
        QCoreApplication::processEvents(); // nothing was queued: no view follows
        EXPECT_FALSE(browser->isReady());
        EXPECT_EQ(rig.created, 0);
    }
}

TEST(BrowserCore, AHostWithoutAWidgetGetsNoView)
{
    BrowserRig rig;
    LogCapture::instance().clear();
    BrowserSettings settings;
    settings.inPrivateMode = true;
    auto browser = makeBrowser(nullptr, settings);
    // A wrapper whose widget was never set answers 0: the engine has no parent for its view.
    browser->initialize(InitializeSettings{rig.callbacks, false, "about:blank", std::make_shared<QWindowWrapper>()});
    // Unlike the folder failures, this one comes later, from the event loop, so the test waits for
    // its line in the log.
    ASSERT_TRUE(processUntil([&] {
        return LogCapture::instance().contains(
            "WebView2 error. Failed to create controller. Error message: Invalid window handle.\r\n", "Error");
    }));
    EXPECT_FALSE(browser->isReady());
    EXPECT_EQ(rig.created, 0);
    EXPECT_TRUE(rig.failures.empty()) << "a late failure is only logged";
}

// Moves the focus between the browser and a line edit in the same host, and checks after each step
// which of them has it.
TEST(BrowserCore, TakesTheFocusOnlyWhenAskedAndReportsItThroughTheHostsFirstChild)
{
    BrowserRig rig;
    rig.host.show();
    // Qt gives the keyboard focus to widgets of the active window, so the host is made active
    // before hasFocus is relied on.
    QApplication::setActiveWindow(&rig.host);
    BrowserSettings settings;
    settings.inPrivateMode = true;
    auto browser = makeBrowser(nullptr, settings);
    browser->initialize(rig.settings("about:blank"));
    ASSERT_TRUE(processUntil([&] { return browser->isReady(); }));
    // A local variable with a parent is fine here: it is destroyed before the host and removes
    // itself from the host's children.
    QLineEdit other(&rig.host); // after the view: the view stays the first child
    other.show();
    other.setFocus();
    // The focus must first be elsewhere, or taking it later would prove nothing.
    ASSERT_TRUE(processUntil([&] { return other.hasFocus(); }));
    EXPECT_FALSE(browser->hasFocus());

    browser->setFocus(false);
    // Lets a queued change of focus happen, so that the checks below would notice it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(other.hasFocus()) << "false does nothing";
    EXPECT_FALSE(browser->hasFocus());

    browser->setFocus(true);
    EXPECT_TRUE(processUntil([&] { return browser->hasFocus(); }));

    other.setFocus();
    ASSERT_TRUE(processUntil([&] { return !browser->hasFocus(); }));
    browser->focusNext();
    EXPECT_TRUE(processUntil([&] { return browser->hasFocus(); }));
    browser->close({});
    EXPECT_FALSE(browser->hasFocus());
}

TEST(BrowserCore, RunsScriptsInjectsThemIntoLaterPagesAndReadsTheBody)
{
    BrowserRig rig;
    auto server = secureServer([](const testing_support::RecordedRequest& request) {
        testing_support::CannedReply reply = page("script");
        // The first page defines the callback that answers are sent to and has it store the JSON
        // text of what it receives in answered, where a later script can read it.
        reply.body = request.path == "/seen" ? "<body>seen</body>"
                                              : "<body>line one\nline two<script>var answered = '';"
                                                "var halvo = {application: {jsRequestCallback: function (v) {"
                                                " answered = JSON.stringify(v); }}};</script></body>";
        return reply;
    });
    BrowserSettings settings;
    settings.inPrivateMode = true;
    auto browser = makeBrowser(nullptr, settings);
    browser->initialize(rig.settings(server->url() + "/page"));
    // Waits for the request to /page too, so that "not loading" cannot mean that the load has yet
    // to begin.
    ASSERT_TRUE(processUntil([&] { return browser->isReady() && requestFor(*server, "/page") && !browser->isLoading(); }));

    const auto run = [&](const std::string& script) {
        std::optional<std::string> value;
        browser->executeJS(script, [&](const std::string& result) { value = result; });
        EXPECT_TRUE(processUntil([&] { return value.has_value(); })) << script;
        return value.value_or("<none>");
    };
    LogCapture::instance().clear();
    EXPECT_EQ(run("'a' + 'b'"), "ab");
    EXPECT_FALSE(LogCapture::instance().contains("Fail to parse JS result", "Error"));
    // The result 42 is a number, not a JSON string, so the caller gets an empty text and the log
    // an error.
    EXPECT_EQ(run("41 + 1"), "");
    EXPECT_TRUE(LogCapture::instance().contains("Fail to parse JS result", "Error"));

    std::optional<std::string> body;
    browser->getDocumentBody([&](const std::string& text) { body = text; }, false);
    ASSERT_TRUE(processUntil([&] { return body.has_value(); }));
    // A prefix test on the JSON text: it opens with a quote, and the line break appears as a
    // backslash and an n. The page's script follows, so the whole is not compared.
    EXPECT_EQ(body->rfind("\"<body>line one\\nline two<script>", 0), 0u) << *body;

    // The answer to a page call goes through the page's callback, its text inserted unchanged.
    browser->sendJavascriptResponse(R"({"k":1})");
    // Asks again until the answer shows, since sending it reports no completion here. The text
    // comes back as {"k":1}, so the page received an object; a string would have come back with
    // its quotes escaped.
    EXPECT_TRUE(processUntil([&] { return run("answered") == R"({"k":1})"; }));

    // Stores the document's state at the moment the script runs, so the later page can show when
    // that was.
    browser->injectJavascript("window.injected = document.readyState;");
    EXPECT_EQ(run("typeof window.injected"), "undefined") << "not in the page already shown";
    browser->loadUrl(server->url() + "/seen");
    ASSERT_TRUE(processUntil([&] { return requestFor(*server, "/seen") && !browser->isLoading(); }));
    // String() turns a value that was not set into the text "undefined", so a script that did not
    // run would show in the comparison instead of as a parse error.
    EXPECT_EQ(run("String(window.injected)"), "loading") << "before the page's own content";
}

} // namespace

// The browser's events over a real Qt WebEngine view, offscreen, against loopback servers:
// navigation and its outcome, the allow-list, custom requests, new windows and popups, keys.

#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWebEngineView>

#include "BrowserRig.h"
#include "testing/LogCapture.h"
#include "Utilities/StringUtils.h"

namespace {

using namespace browser_rig;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::RecordedRequest;

// What the callbacks saw, in order.
struct Recorder {
    // Holds errors and ends in one sequence, because the separate lists below cannot show which of
    // the two came first. Starts, blocked addresses and popups are not entered here.
    std::vector<std::string> events;
    std::vector<NavigateResult> errors;
    std::vector<NavigateResult> ends;
    std::vector<std::string> blocked;
    std::vector<std::string> starts;
    std::vector<std::string> openedFromTab;
    // The shared pointer keeps a popup alive between the signal and the moment the test
    // initializes it. The cast leaves it null when the reported browser is not a Browser, so a
    // test must check it before use.
    std::vector<std::pair<std::shared_ptr<Browser>, std::string>> popups;
    int popupsClosed = 0;
    std::vector<std::string> keys;
    std::vector<std::string> titles;
    std::vector<bool> focusOut;

    // Each lambda captures this recorder and is connected without a receiver object, so a
    // connection lasts as long as the callbacks object or until it is cut. Where the callbacks go
    // on to serve another recorder, they must be disconnected before this one goes out of scope,
    // or the next signal would write into a dead object.
    explicit Recorder(DefaultCallbacks& callbacks)
    {
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onTitleChanged,
                         [this](IBrowserPtr, std::string title, std::string) { titles.push_back(title); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onFocusOutBrowser,
                         [this](bool next) { focusOut.push_back(next); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onLoadError, [this](IBrowserPtr, NavigateResult r) {
            events.push_back("error");
            errors.push_back(r);
        });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onLoadEnd, [this](IBrowserPtr, NavigateResult r) {
            events.push_back("end");
            ends.push_back(r);
        });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onLoadStart,
                         [this](IBrowserPtr, std::string url) { starts.push_back(url); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onUrlBlocked,
                         [this](std::string url) { blocked.push_back(url); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onOpenURLFromTab,
                         [this](std::string url) { openedFromTab.push_back(url); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onNewPopupRequested,
                         [this](IBrowserPtr popup, std::string url) {
                             popups.emplace_back(std::dynamic_pointer_cast<Browser>(popup), url);
                         });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onPopupWindowClosed, [this] { ++popupsClosed; });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onEscapeKeyPressed, [this] { keys.push_back("Escape"); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onF6KeyPressed, [this] { keys.push_back("F6"); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onShortcutKeyPressed,
                         [this](bool ctrl, bool shift, bool alt, char key) {
                             // Builds a short notation with the modifiers in the fixed order C, S,
                             // A, then a plus sign and the key. Ctrl+Shift+T becomes "CS+T" and
                             // Alt+X becomes "A+X", so shortcuts cannot be mistaken for the plain
                             // "Escape" and "F6" entries in the same list.
                             keys.push_back(std::string(ctrl ? "C" : "") + (shift ? "S" : "") + (alt ? "A" : "") + "+" +
                                            key);
                         });
    }
};

BrowserSettings inPrivate()
{
    // The tests that make a browser start from these settings and change just the fields they are
    // about.
    BrowserSettings settings;
    settings.inPrivateMode = true;
    return settings;
}

TEST(BrowserEvents, ReportsHowEachNavigationEnded)
{
    BrowserRig rig;
    auto server = secureServer([](const RecordedRequest& request) {
        if (request.path == "/missing") {
            CannedReply reply = page("missing");
            reply.status = 404;
            return reply;
        }
        if (request.path == "/moved") {
            CannedReply reply;
            reply.status = 302;
            // The target is a relative path, so the engine resolves it against the server's
            // address and asks for /final. That path matches neither branch and falls through to
            // the ordinary page, hence status 200 and the /final address in the redirect case.
            reply.headers = {{"Location", "/final"}};
            return reply;
        }
        return page("found");
    });
    // This server would answer with a good page, so the failure of its case can come from the
    // certificate's unknown authority and not from the content.
    auto untrusted = LoopbackHttpServer::tls(authority(), testing_support::ServerCertificate::UnknownAuthority,
                                             [](const RecordedRequest&) { return page("untrusted"); });
    const struct {
        const char* what;
        std::string url;
        // An empty value skips the address check below; the closed port is the one case that uses
        // this.
        std::string endUrl;
        // Also chooses the expected sequence: a success gives a lone end, a failure gives an error
        // and then an end. The missing page counts as a failure although its webErrorStatus is 0.
        bool isSuccess;
        int32_t httpStatusCode;
        int32_t webErrorStatus; // also tells whether onLoadError comes first: 0 never
        // Compared with the error signal of a failed case. The end signal is expected to carry
        // errorCode 0 in each case, so the 7 of the missing page is found in the error alone.
        int32_t errorCode;
    } cases[] = {
        {"a page", server->url() + "/page", server->url() + "/page", true, 200, 0, 0},
        {"a missing page", server->url() + "/missing", server->url() + "/missing", false, 404, 0, 7},
        {"a redirect", server->url() + "/moved", server->url() + "/final", true, 200, 0, 0},
        {"a closed port", "https://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()) + "/",
         "", false, 0, 12, 4},
        {"an unknown host", "https://nowhere.invalid/", "https://nowhere.invalid/", false, 0, 13, 8},
        {"an untrusted certificate", untrusted->url() + "/", untrusted->url() + "/", false, 0, 5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto browser = makeBrowser(nullptr, inPrivate());
        Recorder seen(*rig.callbacks);
        browser->initialize(rig.settings(c.url));
        // The end is the last signal of a navigation, after a possible error, so once it is here
        // both lists are complete and the order can be checked.
        ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
        const NavigateResult& end = seen.ends.front();
        EXPECT_EQ(end.isSuccess, c.isSuccess);
        EXPECT_EQ(end.httpStatusCode, c.httpStatusCode);
        EXPECT_EQ(end.webErrorStatus, c.webErrorStatus);
        EXPECT_EQ(end.errorCode, 0);
        if (!c.endUrl.empty()) {
            EXPECT_EQ(end.url, c.endUrl);
        }
        if (c.isSuccess) {
            EXPECT_EQ(seen.events, std::vector<std::string>{"end"});
        } else {
            // An assertion and not an expectation, because the lines below read errors[0], which
            // exists only if the error was recorded.
            ASSERT_EQ(seen.events, (std::vector<std::string>{"error", "end"}));
            EXPECT_EQ(seen.errors[0].errorCode, c.errorCode);
            // The HTTP status travels with the end and not with the error: for the missing page
            // the end says 404 while the error says 0 with code 7.
            EXPECT_EQ(seen.errors[0].httpStatusCode, 0);
            EXPECT_EQ(seen.errors[0].webErrorStatus, c.webErrorStatus);
            EXPECT_FALSE(seen.errors[0].isSuccess);
        }
        // The callbacks belong to the rig and serve the next case, while this recorder dies at the
        // end of the iteration, before the browser that was declared ahead of it. With the
        // connections cut, nothing emitted after that can reach the dead recorder. The null
        // arguments remove every connection made from the callbacks, and the next recorder makes
        // its own.
        QObject::disconnect(rig.callbacks.get(), nullptr, nullptr, nullptr);
    }
}

TEST(BrowserEvents, MapsTheEnginesNumbersToErrorCodes)
{
    // Each row runs through both mappings in turn. For example -105 becomes status 13 and then
    // code 8, the numbers that the unknown host gives in the navigation test; -102 becomes 12 and
    // then 4, those of the closed port. Several statuses share a code, as 1 to 5 all give 3. The
    // numbers -999 and 0 have no status of their own and give 0, then 7.
    const struct {
        int netError;
        int32_t webErrorStatus;
        int32_t errorCode;
    } cases[] = {
        {-200, 1, 3}, {-201, 2, 3}, {-110, 3, 3}, {-206, 4, 3}, {-202, 5, 3}, {-109, 6, 4}, {-7, 7, 11},
        {-324, 8, 11}, {-103, 9, 1}, {-101, 10, 1}, {-106, 11, 5}, {-102, 12, 4}, {-105, 13, 8}, {-3, 14, 1},
        {-310, 15, 9}, {-2, 16, 13}, {-999, 0, 7}, {0, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.netError);
        EXPECT_EQ(Browser::webErrorStatusFromNetError(c.netError), c.webErrorStatus);
        EXPECT_EQ(Browser::mapWebErrorStatus(c.webErrorStatus), c.errorCode);
    }
    // One above the highest status in the table and one below zero: numbers outside the range get
    // the same code 7 as status 0, so the mapping must not use its argument as an unchecked index.
    EXPECT_EQ(Browser::mapWebErrorStatus(17), 7);
    EXPECT_EQ(Browser::mapWebErrorStatus(-1), 7);
}

TEST(BrowserEvents, NavigatesOnlyWhereTheAllowListAdmits)
{
    BrowserRig rig;
    const struct {
        const char* what;
        // An entry admits the domain itself and names that end in it after a dot. So
        // login.perivox.invalid passes, while evilperivox.invalid shares the last letters without
        // the dot and is refused, and perivox.invalid.evil merely begins with the entry.
        std::vector<std::string> domains;
        std::string url;
        bool allowed;
    } cases[] = {
        {"no lists", {}, "https://anything.invalid/", true},
        {"the domain", {"perivox.invalid"}, "https://perivox.invalid/a", true},
        {"the domain in capitals", {"perivox.invalid"}, "https://PERIVOX.invalid/", true},
        {"another domain", {"perivox.invalid"}, "https://other.invalid/", false},
        {"a subdomain", {"perivox.invalid"}, "https://login.perivox.invalid/", true},
        {"a longer name ending alike", {"perivox.invalid"}, "https://evilperivox.invalid/", false},
        {"the domain going on", {"perivox.invalid"}, "https://perivox.invalid.evil/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BrowserSettings settings = inPrivate();
        settings.allowedDomains = c.domains;
        auto browser = makeBrowser(nullptr, settings);
        Recorder seen(*rig.callbacks);
        // The capture is shared by the whole program, so it is emptied for each case; otherwise
        // the log checks below could be met by a line from an earlier one.
        LogCapture::instance().clear();
        browser->initialize(rig.settings(c.url));
        // Names under .invalid are reserved and do not resolve, so no page can load here. The
        // start of the load or its refusal is the decision under test, and waiting for either one
        // lets a wrong decision fail at the checks and not by a timeout.
        ASSERT_TRUE(processUntil([&] { return !seen.starts.empty() || !seen.blocked.empty(); }));
        if (c.allowed) {
            // The engine writes the host in small letters before it asks.
            EXPECT_EQ(seen.starts, std::vector<std::string>{StringUtils::toLower(c.url)});
            EXPECT_TRUE(seen.blocked.empty());
        } else {
            EXPECT_EQ(seen.blocked, std::vector<std::string>{c.url});
            EXPECT_TRUE(seen.starts.empty());
            // The message is matched in two parts, because the browser's own identification stands
            // between them and is not checked.
            EXPECT_TRUE(LogCapture::instance().contains("Browser navigation blocked for browser: ", "Debug"));
            EXPECT_TRUE(LogCapture::instance().contains(" at URL: <redacted>", "Debug"));
            // The redacted text alone would not prove much: the address must not turn up in
            // another captured line either.
            EXPECT_TRUE(LogCapture::instance().neverMentions(c.url));
        }
        QObject::disconnect(rig.callbacks.get(), nullptr, nullptr, nullptr);
    }
}

TEST(BrowserEvents, SendsACustomRequestInPlaceOfTheBlankPageByteForByte)
{
    BrowserRig rig;
    auto server = secureServer([](const RecordedRequest&) { return page("posted"); });
    auto browser = makeBrowser(nullptr, inPrivate());
    Recorder seen(*rig.callbacks);
    browser->initialize(rig.settings("about:blank"));
    // The first blank page has to end before the custom request is set. Otherwise its end could
    // not be told from the one that belongs to the request.
    ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
    // The length is given so that the string takes exactly these eight bytes. The last two are no
    // printable text, and 0xff cannot occur in UTF-8, so a body converted to text on its way would
    // arrive changed.
    const std::string body("a=1&b=\x01\xff", 8);
    browser->setCustomRequest(
        CustomRequest{server->url() + "/post", "POST", body, {{"Content-Type", "application/octet-stream"}, {"X-Test", "yes"}}});
    seen.ends.clear();
    // Asks for the blank page again, this time with a custom request waiting, which is sent in its
    // place.
    browser->loadUrl("about:blank");
    ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
    // Looks at the first end since the list was cleared. An extra end for the blank page would
    // stand in front and fail here.
    EXPECT_EQ(seen.ends.front().url, server->url() + "/post") << "no end reported for the blank page";
    const auto request = requestFor(*server, "/post");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, body);
    EXPECT_EQ(request->header("X-Test").value_or(""), "yes");
    // Six characters of "a=1&b=" and two raw bytes make 8. Had 0xff been written as UTF-8 it would
    // take two bytes, and the length would be 9.
    EXPECT_EQ(request->header("Content-Length").value_or(""), "8");
}

TEST(BrowserEvents, WindowOpenWithoutAFilterGoesToTheOwnerAndOpensNothing)
{
    BrowserRig rig;
    auto server = secureServer([](const RecordedRequest&) { return page("opener"); });
    auto browser = makeBrowser(nullptr, inPrivate());
    Recorder seen(*rig.callbacks);
    browser->initialize(rig.settings(server->url() + "/opener"));
    // The script below opens a relative address, which the page resolves against its own, so the
    // opener must be loaded first.
    ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
    browser->executeJS("window.open('/popup')");
    ASSERT_TRUE(processUntil([&] { return !seen.openedFromTab.empty(); }));
    EXPECT_EQ(seen.openedFromTab, std::vector<std::string>{server->url() + "/popup"});
    // A later load of this browser has reached the server; the window's never did.
    seen.ends.clear();
    browser->loadUrl(server->url() + "/after");
    ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
    EXPECT_FALSE(requestFor(*server, "/popup").has_value());
    EXPECT_TRUE(seen.popups.empty());
}

TEST(BrowserEvents, AFilteredWindowBecomesAPopupThatTheOwnerInitializesAndThatClosesItself)
{
    BrowserRig rig;
    // Each page is named after its path without the leading slash, so "/popup" gives "popup".
    auto server = secureServer([](const RecordedRequest& request) { return page(request.path.substr(1)); });
    BrowserSettings settings = inPrivate();
    settings.name = "signin";
    // The two switches get opposite values. A popup that used one fixed value for both, and did
    // not copy its parent, would fail one of the checks below.
    settings.scriptDialogsEnabled = true;
    settings.contextMenusEnabled = false;
    auto browser = makeBrowser(nullptr, settings);
    std::vector<std::pair<std::string, std::string>> asked;
    // Returning true turns the window into a popup that is handed to the owner. Without a filter,
    // as in the test before, the address alone is reported and nothing opens.
    browser->setNewWindowFilter([&](const std::string& url, const std::string& name) {
        asked.emplace_back(url, name);
        return true;
    });
    Recorder seen(*rig.callbacks);
    browser->initialize(rig.settings(server->url() + "/opener"));
    ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
    browser->executeJS("window.open('/popup')");
    ASSERT_TRUE(processUntil([&] { return !seen.popups.empty(); }));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(server->url() + "/popup", std::string()));
    auto popup = seen.popups[0].first;
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(seen.popups[0].second, server->url() + "/popup");
    EXPECT_TRUE(popup->isPopup());
    EXPECT_EQ(popup->getName(), "signin");
    // The test did not set this on the parent. The popup differs from its parent here, while its
    // name and the two switches are taken over.
    EXPECT_TRUE(popup->settings().useBuiltInPopupWindows);
    EXPECT_TRUE(popup->settings().scriptDialogsEnabled) << "the parent's switch";
    EXPECT_FALSE(popup->settings().contextMenusEnabled) << "the parent's switch";
    // A popup arrives unfinished: it is not ready until the owner has initialized it with a window
    // and callbacks.
    EXPECT_FALSE(popup->isReady());

    // The owner gives the popup its own window and callbacks.
    QWidget popupHost;
    popupHost.resize(300, 200);
    // Separate callbacks make it possible to tell whose window closed: the popup reports to
    // popupSeen, the main browser to seen.
    auto popupCallbacks = std::make_shared<DefaultCallbacks>();
    Recorder popupSeen(*popupCallbacks);
    popup->initialize(InitializeSettings{popupCallbacks, false, "", std::make_shared<QWindowWrapper>(&popupHost)});
    ASSERT_TRUE(processUntil([&] { return popup->isReady() && requestFor(*server, "/popup").has_value(); }));
    // The request reaches the server before its answer is shown, so the page is asked repeatedly
    // until the script runs in the popup's own document.
    ASSERT_TRUE(processUntil([&] { return runScript(*popup, "location.pathname") == "/popup"; }));
    // Finding the view under popupHost shows that the popup was placed in the window its owner
    // gave it.
    auto* popupView = popupHost.findChild<QWebEngineView*>();
    ASSERT_NE(popupView, nullptr);
    EXPECT_EQ(popupView->page()->url().path(), "/popup");

    // A popup's own windows open in the engine's window once its owner lets them.
    popup->setNewWindowFilter([](const std::string&, const std::string&) { return true; });
    // Other top-level widgets exist already, among them the hosts of this test, so the check
    // further down compares with this count and not with a fixed number.
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    popup->executeJS("window.open('/builtin')");
    ASSERT_TRUE(processUntil([&] { return requestFor(*server, "/builtin").has_value(); }));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore + 1);
    // The window opened by the popup is not reported to the owner as another popup, unlike the one
    // opened by the main browser.
    EXPECT_TRUE(popupSeen.popups.empty());

    // window.close() in the main browser does nothing; in the popup it ends the popup.
    browser->executeJS("window.close()");
    // The answer to a second script shows that the page still runs after the close was asked for.
    // Without this round trip the two checks below might be made before the close had any chance
    // to act.
    EXPECT_EQ(runScript(*browser, "'still here'"), "still here");
    EXPECT_TRUE(browser->isReady());
    EXPECT_EQ(seen.popupsClosed, 0);
    popup->executeJS("window.close()");
    // The closing is reported later and not from within executeJS, so it has to be waited for.
    ASSERT_TRUE(processUntil([&] { return popupSeen.popupsClosed == 1; }));
    EXPECT_FALSE(popup->isReady());
    EXPECT_EQ(seen.popupsClosed, 0);
}

// Records the key presses that reach the widget which hands them to the engine.
class KeysPassedOn : public QObject {
public:
    std::vector<int> keys;
    // Returns false on both paths, so it watches the events without holding one back, and the
    // engine still gets them.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        // The cast is valid because the type was checked above; a key press comes as a QKeyEvent.
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The presses of the modifier keys themselves come first; they are not the subject here.
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta) {
            keys.push_back(key);
        }
        return false;
    }
};

TEST(BrowserEvents, ReportsAcceleratorKeysAndConsumesOnlyF6)
{
    BrowserRig rig;
    // A widget gets the keyboard focus only in the active window, so the host is shown and
    // activated before the browser is asked to take it.
    rig.host.show();
    QApplication::setActiveWindow(&rig.host);
    auto browser = makeBrowser(nullptr, inPrivate());
    Recorder seen(*rig.callbacks);
    browser->initialize(rig.settings("about:blank"));
    ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
    auto* view = rig.host.findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    // The view passes its focus to an inner widget, which need not exist as soon as the page has
    // ended. Both the filter and the key clicks below go to that widget.
    ASSERT_TRUE(processUntil([&] { return view->focusProxy() != nullptr; }));
    browser->setFocus(true);
    ASSERT_TRUE(processUntil([&] { return browser->isFocused(); }));
    // Filters run newest first: a child added to the view makes the browser put its own filter
    // back in front of this one, which then sees only what the browser passed on. (Offscreen, the
    // engine's renderer takes no synthetic keys, so the page itself cannot be asked.)
    KeysPassedOn passed;
    view->focusProxy()->installEventFilter(&passed);
    // Must come after the filter is installed. In the other order the recording filter would be
    // the newest, would see F6 before the browser took it, and the F6 case would fail.
    QWidget marker(view);

    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Written in the recorder's notation. A letter is reported with Ctrl or Alt; with Shift
        // alone it is ordinary typing, and Ctrl with a digit is not reported either.
        std::vector<std::string> reported;
        // False for F6 alone: the browser keeps that key, while Escape and the shortcuts are
        // reported and still go on to the engine.
        bool passedOn;
    } cases[] = {
        {"Escape", Qt::Key_Escape, Qt::NoModifier, {"Escape"}, true},
        {"F6", Qt::Key_F6, Qt::NoModifier, {"F6"}, false},
        {"F5", Qt::Key_F5, Qt::NoModifier, {}, true},
        {"Ctrl+Shift+T", Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, {"CS+T"}, true},
        {"Alt+X", Qt::Key_X, Qt::AltModifier, {"A+X"}, true},
        {"Shift+T (typing)", Qt::Key_T, Qt::ShiftModifier, {}, true},
        {"Ctrl+1", Qt::Key_1, Qt::ControlModifier, {}, true},
        {"a plain letter", Qt::Key_A, Qt::NoModifier, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        seen.keys.clear();
        passed.keys.clear();
        // The click is delivered before the call returns, so the lists can be compared without
        // waiting. It sends a press and a release, of which the filter records the press, so each
        // key passed on appears once.
        QTest::keyClick(view->focusProxy(), c.key, c.modifiers);
        EXPECT_EQ(seen.keys, c.reported);
        EXPECT_EQ(passed.keys, c.passedOn ? std::vector<int>{c.key} : std::vector<int>{});
    }
}

TEST(BrowserEvents, ReportsTitlesAndTheFocusLeavingByTab)
{
    BrowserRig rig;
    rig.host.show();
    QApplication::setActiveWindow(&rig.host);
    auto server = secureServer([](const RecordedRequest&) { return page("A title"); });
    auto browser = makeBrowser(nullptr, inPrivate());
    Recorder seen(*rig.callbacks);
    browser->initialize(rig.settings(server->url() + "/titled"));
    // The title and the end are separate signals, and nothing here relies on their order, so both
    // are awaited.
    ASSERT_TRUE(processUntil([&] { return !seen.ends.empty() && !seen.titles.empty(); }));
    EXPECT_EQ(seen.titles.back(), "A title");
    // Other titles may be reported before the final one; none of them may be empty.
    for (const auto& title : seen.titles) {
        EXPECT_FALSE(title.empty());
    }

    // Two neighbours in the same host give the focus somewhere to go, one for each direction.
    QLineEdit before(&rig.host);
    QLineEdit after(&rig.host);
    before.show();
    after.show();
    const struct {
        const char* what;
        bool next;
        std::vector<bool> reported;
    } cases[] = {{"Tab", true, {true}}, {"Shift+Tab", false, {false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        browser->setFocus(true);
        ASSERT_TRUE(processUntil([&] { return browser->isFocused(); }));
        // Cleared once the browser has the focus, so that nothing left from the last case or from
        // gaining the focus is counted.
        seen.focusOut.clear();
        // As the engine hands the focus on when the page's last (or first) element is left.
        (c.next ? after : before).setFocus(c.next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        ASSERT_TRUE(processUntil([&] { return !browser->isFocused(); }));
        // The flag follows the reason for the change: Tab gives true, for the next widget, and
        // Shift+Tab gives false, for the previous one.
        EXPECT_EQ(seen.focusOut, c.reported);
    }
    // Focus taken away by a click elsewhere is no Tab: nothing to report.
    browser->setFocus(true);
    ASSERT_TRUE(processUntil([&] { return browser->isFocused(); }));
    seen.focusOut.clear();
    after.setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(processUntil([&] { return !browser->isFocused(); }));
    // The loss of focus was awaited just above, so an empty list means that it was noticed and not
    // reported, and not that it has yet to happen.
    EXPECT_TRUE(seen.focusOut.empty());
}

} // namespace

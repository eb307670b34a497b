// Pages and the program calling each other over a real Qt WebEngine view, offscreen: bindings and
// posted messages (only from the origin the owner loaded, or one its lists admit), and scripts'
// values as the JSON text the program reads.

#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "BrowserRig.h"
#include "testing/LogCapture.h"

namespace {

using namespace browser_rig;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::RecordedRequest;

// Records what the callbacks object signals: named calls with their arguments, messages handed
// over as whole text, and the number of loads that ended. The lambdas hold this and the
// connections have no context object, so an instance that dies before the callbacks must be
// disconnected first.
struct Messages {
    std::vector<std::pair<std::string, std::vector<std::string>>> received;
    std::vector<std::pair<std::string, std::string>> full;
    int ends = 0;

    explicit Messages(DefaultCallbacks& callbacks)
    {
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onProcessMessageReceived,
                         [this](std::string name, std::vector<std::string> args) {
                             received.emplace_back(std::move(name), std::move(args));
                         });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onProcessFullMessageReceived,
                         [this](std::string name, std::string text) { full.emplace_back(std::move(name), std::move(text)); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onLoadEnd, [this](IBrowserPtr, NavigateResult) { ++ends; });
    }
};

// Starts an InPrivate browser at the URL and returns once its first load has ended. The wait is
// for a count above zero, so it needs a fresh recorder: one that had already counted an end would
// let it return at once.
std::shared_ptr<Browser> loadedBrowser(BrowserRig& rig, Messages& messages, BrowserSettings settings, const std::string& url)
{
    settings.inPrivateMode = true;
    auto browser = makeBrowser(nullptr, std::move(settings));
    browser->initialize(rig.settings(url));
    // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value; the
    // browser is returned even if the wait fails.
    EXPECT_TRUE(processUntil([&] { return messages.ends > 0; }));
    return browser;
}

TEST(BrowserBridge, PostedMessagesReachTheOwnerAsTheirKind)
{
    BrowserRig rig;
    auto server = secureServer([](const RecordedRequest&) { return page("bridge"); });
    Messages messages(*rig.callbacks);
    BrowserSettings settings;
    // "done" is a marker binding: each script calls it last, behind the message under test.
    settings.bindings = {"login", "done"};
    auto browser = loadedBrowser(rig, messages, settings, server->url() + "/page");

    using Received = std::vector<std::pair<std::string, std::vector<std::string>>>;
    using Full = std::vector<std::pair<std::string, std::string>>;
    // The first row shows how arguments are turned into strings: 'a' arrives bare, 2 as "2", the
    // object as its JSON text, and null is left out, so four arguments give three strings. Posted
    // messages that contain streamingURL arrive whole, as JSON text, under the name
    // livestreamingJson.
    const struct {
        const char* script;
        Received received;
        Full full;
        bool unusable; // logged "Unable to get response payload"
    } cases[] = {
        {"login('a', 2, null, {k: 1})", {{"login", {"a", "2", R"({"k":1})"}}}, {}, false},
        {"window.chrome.webview.postMessage({name: 'x'})", {}, {}, true},
        {"window.chrome.webview.postMessage({name: 'x', note: 'streamingURL'})",
         {},
         {{"livestreamingJson", R"({"name":"x","note":"streamingURL"})"}},
         false},
        {"window.chrome.webview.postMessage('plain')", {}, {}, true},
        {"window.chrome.webview.postMessage('a streamingURL')", {}, {{"livestreamingJson", R"("a streamingURL")"}}, false},
        {"window.chrome.webview.postMessage(null)", {}, {}, false},
        {"window.chrome.webview.postMessage(undefined)", {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The recorder and the log serve all the cases, so each one starts by emptying them.
        messages.received.clear();
        messages.full.clear();
        LogCapture::instance().clear();
        // Messages arrive in order: once the one behind it is here, this one has been handled.
        browser->executeJS(std::string(c.script) + "; done();");
        // Looks for the marker at the back instead of counting, since a case may put one call or
        // none before it.
        ASSERT_TRUE(processUntil([&] { return !messages.received.empty() && messages.received.back().first == "done"; }));
        messages.received.pop_back();
        EXPECT_EQ(messages.received, c.received);
        EXPECT_EQ(messages.full, c.full);
        // Compares for equality, so the absence of the warning is checked too: null and undefined
        // deliver nothing and log nothing.
        EXPECT_EQ(LogCapture::instance().contains("Unable to get response payload", "Warn"), c.unusable);
    }
}

TEST(BrowserBridge, TakesMessagesOnlyFromTheLoadedOriginOrOnesTheListsAdmit)
{
    BrowserRig rig;
    auto server = secureServer([](const RecordedRequest&) { return page("own"); });
    auto other = secureServer([](const RecordedRequest&) { return page("other"); });
    const struct {
        const char* what;
        std::vector<std::string> allowedDomains;
        bool delivered;
    } cases[] = {
        {"no lists", {}, false},
        {"a list admitting the other page", {"127.0.0.1"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Messages messages(*rig.callbacks);
        BrowserSettings settings;
        settings.bindings = {"login"};
        settings.allowedDomains = c.allowedDomains;
        auto browser = loadedBrowser(rig, messages, settings, server->url() + "/own");
        // Shows that the loaded origin gets through, and brings the count to one, the baseline for
        // the checks after the navigation.
        browser->executeJS("login('own')");
        ASSERT_TRUE(processUntil([&] { return messages.received.size() == 1; }));

        // The page leads elsewhere; the owner's URL stays the first one.
        const int ends = messages.ends;
        browser->executeJS("location.href = '" + other->url() + "/other'");
        ASSERT_TRUE(processUntil([&] { return messages.ends > ends; }));
        // The port is what tells the two pages apart, so this proves that the script now runs in
        // the other server's page.
        ASSERT_EQ(runScript(*browser, "location.port"), std::to_string(other->port()));
        EXPECT_EQ(runScript(*browser, "typeof login"), "function") << "the binding is there too";
        LogCapture::instance().clear();
        browser->executeJS("login('other')");
        if (c.delivered) {
            ASSERT_TRUE(processUntil([&] { return messages.received.size() == 2; }));
            EXPECT_EQ(messages.received[1].second, std::vector<std::string>{"other"});
        } else {
            // A dropped message sends no signal, so the warning is the event to wait for; the
            // unchanged count means something only after it.
            ASSERT_TRUE(processUntil(
                [&] { return LogCapture::instance().contains("Web message dropped: it came from a page of another origin", "Warn"); }));
            EXPECT_EQ(messages.received.size(), 1u);
            EXPECT_TRUE(LogCapture::instance().neverMentions(other->url()));
        }
        // The callbacks object outlives this round's recorder, so its connections are cut before
        // the recorder goes out of scope.
        QObject::disconnect(rig.callbacks.get(), nullptr, nullptr, nullptr);
    }
}

// Strings come back decoded; other values give an empty text and an error in the log. The script
// '' gives an empty text as well, so the log is what tells the two apart.
TEST(BrowserBridge, ScriptValuesAreReadAsTheirJsonText)
{
    BrowserRig rig;
    auto server = secureServer([](const RecordedRequest&) {
        CannedReply reply = page("values");
        reply.body = "<body>a \"quoted\"\nline</body>";
        return reply;
    });
    Messages messages(*rig.callbacks);
    auto browser = loadedBrowser(rig, messages, BrowserSettings{}, server->url() + "/values");
    const struct {
        const char* script;
        std::string value;
        bool logged; // "Fail to parse JS result"
    } cases[] = {
        {"'a\"b\\n\\u00e9'", "a\"b\n\xc3\xa9", false},
        {"''", "", false},
        {"41 + 1", "", true},
        {"undefined", "", true},
        {"null", "", true},
        {"({k: 'v'})", "", true},
        {"true", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        LogCapture::instance().clear();
        EXPECT_EQ(runScript(*browser, c.script), c.value);
        EXPECT_EQ(LogCapture::instance().contains("Fail to parse JS result", "Error"), c.logged);
    }

    // The body comes as the JSON literal, not decoded; without freezing, no script is added.
    std::optional<std::string> body;
    browser->getDocumentBody([&](const std::string& text) { body = text; }, false);
    ASSERT_TRUE(processUntil([&] { return body.has_value(); }));
    // The outer quotes, the escaped inner quotes and the backslash-n are part of the text
    // received.
    EXPECT_EQ(*body, R"("<body>a \"quoted\"\nline</body>")");
    auto* view = rig.host.findChild<QWebEngineView*>();
    ASSERT_NE(view, nullptr);
    for (const QWebEngineScript& script : view->page()->scripts().toList()) {
        EXPECT_FALSE(script.sourceCode().contains(QStringLiteral("Object.freeze(Object);")));
    }
    // Emptied so that the next wait is not satisfied by the first answer.
    body.reset();
    browser->getDocumentBody([&](const std::string& text) { body = text; }, true);
    ASSERT_TRUE(processUntil([&] { return body.has_value(); }));
    bool frozen = false;
    for (const QWebEngineScript& script : view->page()->scripts().toList()) {
        frozen = frozen || script.sourceCode() == QStringLiteral("Object.freeze(Object);");
    }
    EXPECT_TRUE(frozen);
}

} // namespace

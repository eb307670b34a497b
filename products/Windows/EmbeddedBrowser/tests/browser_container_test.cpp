// The sign-in container over the real engine, offscreen, against loopback identity servers over
// verified TLS: the code of the final page at the requested address, the out-of-band error
// redirect, and the pages and failures that must give nothing.

#include <fstream>

#include <QTest>
#include <QWidget>

#include "BrowserContainer.h"
#include "BrowserRig.h"
#include "EmbeddedBrowserCore/BrowserFactory.h"

#include "Utilities/PathUtils.h"
#include "testing/FakeCoreFramework.h"
#include "testing/LogCapture.h"

namespace {

using namespace browser_rig;
using EmbeddedBrowser::Factory::BrowserFactory;
using EmbeddedBrowser::Qt::BrowserContainer;
using EmbeddedBrowser::Qt::RedirectValues;
using testing_support::CannedReply;
using testing_support::FakeCoreFramework;
using testing_support::LogCapture;
using testing_support::RecordedRequest;

// The engine module registers the redirect's scheme before the program's first browser; so does this one.
const bool kSchemeRegistered = [] {
    // Runs during static initialisation, before a test body creates its Application. Qt WebEngine
    // wants custom schemes registered before the application object exists.
    EmbeddedBrowser::Factory::registerRedirectScheme();
    return true;
}();

// The real browser, with what the container asked of it on record: the document bodies it
// fetched (the last can be handed over again) and the sizes it was given.
class RecordingBrowser : public Browser {
public:
    using Browser::Browser;

    // Wraps the caller's callback so that the body and the callback are kept before the answer is
    // passed on. The wrapper holds this, so the browser has to be alive when the answer arrives.
    void getDocumentBody(std::function<void(const std::string&)> callback, bool freezeObject) override
    {
        ++bodyRequests;
        Browser::getDocumentBody(
            [this, callback](const std::string& body) {
                lastBody = body;
                lastCallback = callback;
                callback(body);
            },
            freezeObject);
    }
    // Notes the size as the container asked for it, before the real browser converts or applies
    // it.
    void resize(int32_t width, int32_t height, int32_t unused) override
    {
        sizes.emplace_back(width, height);
        Browser::resize(width, height, unused);
    }
    // Calls the kept callback directly, with no new fetch, so its effects are there when this
    // returns. A body must have arrived before: calling an empty std::function throws.
    void replayLastBody() { lastCallback(lastBody); }

    int bodyRequests = 0;
    std::string lastBody;
    std::function<void(const std::string&)> lastCallback;
    std::vector<std::pair<int, int>> sizes;
};

// Hands the container a recording browser and keeps a weak pointer to the latest one, so that the
// test can look at it without prolonging its life.
class RecordingFactory : public BrowserFactory {
public:
    using BrowserFactory::BrowserFactory;
    std::shared_ptr<IBrowser> createBrowser(const BrowserSettings& settings, int) override
    {
        auto browser = std::make_shared<RecordingBrowser>(mOwner, nullptr, settings, "");
        made = browser;
        return browser;
    }
    std::weak_ptr<RecordingBrowser> made;
};

// Sets up what a container needs: the application, a temporary data folder, and a factory
// installed as the source that containers take theirs from. Members are destroyed in reverse
// order, so the application goes last. A test declares its containers after the rig, so that they
// are gone before it.
struct ContainerRig {
    Application application;
    TempDataFolder data{"container"};
    testing_support::ScopedEnvironment environment;
    std::shared_ptr<FakeCoreFramework> core = std::make_shared<FakeCoreFramework>();
    std::shared_ptr<IBrowserFactory> factory;

    // With recording off the rig uses the program's own factory, and browser() must then not be
    // called, because its cast takes the factory for a RecordingFactory.
    explicit ContainerRig(bool recording = true)
    {
        // Set before the factory is made, so whatever reads the variable afterwards sees this
        // test's temporary folder.
        environment.set("VAREN_PERIVOX_DATA_DIR", data.str());
        const dovra::handle<ICoreFramework> owner(std::static_pointer_cast<ICoreFramework>(core));
        factory = recording ? std::make_shared<RecordingFactory>(owner)
                            : EmbeddedBrowser::Factory::createBrowserFactory(owner);
        BrowserContainer::setBrowserFactorySource([this] { return dovra::handle<IBrowserFactory>(factory); });
        LogCapture::instance().clear();
    }
    // The installed source holds this, so it is replaced by an empty one before the rig goes away.
    ~ContainerRig() { BrowserContainer::setBrowserFactorySource({}); }

    // Null when no browser is alive. The tests use the result unchecked, so they call this while a
    // container that made its browser is still in scope.
    std::shared_ptr<RecordingBrowser> browser()
    {
        return std::static_pointer_cast<RecordingFactory>(factory)->made.lock();
    }
};

// What the container told its window.
struct Seen {
    std::vector<RedirectValues> results;
    int loaded = 0;
    int failed = 0;

    // Connected before loadUrl is called, so no signal of the load is missed. The four strings of
    // titleChanged go into RedirectValues in the order code, error, state, email.
    explicit Seen(BrowserContainer& container)
    {
        QObject::connect(&container, &BrowserContainer::browserFailed, [this] { ++failed; });
        QObject::connect(&container, &BrowserContainer::titleChanged,
                         [this](std::string code, std::string error, std::string state, std::string email) {
                             results.push_back({code, error, state, email});
                         });
        QObject::connect(&container, &BrowserContainer::urlLoaded, [this] { ++loaded; });
    }
};

// The identity provider's final page: titled with the code, the code in its body after "code=".
CannedReply finalPage(const std::string& code)
{
    CannedReply reply;
    reply.headers = {{"Content-Type", "text/html"}};
    // The newline after the code is part of the page's text; the tests expect the bare code, so it
    // must not end up in the result.
    reply.body = "<html><head><title>" + code + "</title></head><body><pre>code=" + code + "\n</pre></body></html>";
    return reply;
}

// The engine follows this by itself, which starts a second navigation without another call to
// loadUrl.
CannedReply redirectTo(const std::string& location)
{
    CannedReply reply;
    reply.status = 302;
    reply.headers = {{"Location", location}};
    return reply;
}

// Counts the debug lines written for navigations since the log was last cleared. The addresses in
// them are redacted, so a test can count starts but not tell them apart.
size_t navigationStarts()
{
    return LogCapture::instance().count("url: <redacted>", "Debug");
}

// Runs with the program's factory instead of the recording one. The state st%2B1 must come out
// decoded as st+1, and the code a1b2c has the five characters that the log line speaks of.
TEST(SignInContainer, FinalPageAtTheRequestedAddressGivesItsCodeOnceWithTheProgramsFactory)
{
    ContainerRig rig(false);
    auto server = secureServer([](const RecordedRequest&) { return finalPage("a1b2c"); });
    BrowserContainer container("Authentication", nullptr);
    Seen seen(container);
    const std::string requested = server->url() + "/oauth/final?state=st%2B1";
    container.loadUrl(requested);
    ASSERT_TRUE(processUntil([&] { return !seen.results.empty(); }));
    EXPECT_EQ(seen.results, (std::vector<RedirectValues>{{"a1b2c", "", "st+1", ""}}));
    // The number of load ends is left open, while the result above must be there exactly once.
    EXPECT_GE(seen.loaded, 1);
    EXPECT_EQ(LogCapture::instance().count("Auth code of length 5 characters.", "Debug"), 1u);
    // Neither the addresses nor the code reach the log.
    EXPECT_TRUE(LogCapture::instance().neverMentions(server->url()));
    EXPECT_TRUE(LogCapture::instance().neverMentions("a1b2c"));
    EXPECT_TRUE(LogCapture::instance().neverMentions("st%2B1"));
}

TEST(SignInContainer, ASecondBodyForTheSamePageIsInvalid)
{
    ContainerRig rig;
    auto server = secureServer([](const RecordedRequest&) { return finalPage("a1b2c"); });
    BrowserContainer container("Authentication", nullptr);
    Seen seen(container);
    container.loadUrl(server->url() + "/final?state=s1");
    ASSERT_TRUE(processUntil([&] { return !seen.results.empty(); }));
    // Besides checking for a single fetch, this makes sure that a body and its callback are on
    // record for the replay.
    ASSERT_EQ(rig.browser()->bodyRequests, 1);

    // The replay runs inside this call, so the counts below need no wait.
    rig.browser()->replayLastBody();
    EXPECT_EQ(seen.results.size(), 1u);
    EXPECT_EQ(LogCapture::instance().count("The auth code is empty or invalid!", "Error"), 1u);
}

// Both paths redirect to another server whose page would give a code. The second also carries the
// requested address inside its query, so looking for that address anywhere in the final one would
// wrongly match.
TEST(SignInContainer, PagesElsewhereGiveNothing)
{
    ContainerRig rig;
    auto elsewhere = secureServer([](const RecordedRequest&) { return finalPage("a1b2c"); });
    const std::string otherOrigin = elsewhere->url() + "/final?state=s1";
    // The mutex and the string are declared before the server, whose handler refers to both; being
    // destroyed later, they outlast it.
    std::mutex mutex;
    std::string requested; // guarded by mutex: the server reads it on its own thread
    auto server = secureServer([&](const RecordedRequest& request) {
        if (request.path == "/to-other-origin") {
            return redirectTo(otherOrigin);
        }
        if (request.path == "/to-a-mention") {
            std::lock_guard lock(mutex);
            // The address is inserted unencoded, so it stands literally inside the redirect's
            // target.
            return redirectTo(elsewhere->url() + "/final/?u=" + requested + "&state=s1");
        }
        return finalPage("a1b2c");
    });
    for (const std::string path : {"/to-other-origin", "/to-a-mention"}) {
        SCOPED_TRACE(path);
        const std::string url = server->url() + path;
        {
            // The lock is released before the load starts. Held any longer, it would block the
            // handler on the server's thread while this thread waits for the page.
            std::lock_guard lock(mutex);
            requested = url;
        }
        BrowserContainer container("Authentication", nullptr);
        Seen seen(container);
        container.loadUrl(url);
        // The choice to fetch a body is made as the load's end is reported.
        ASSERT_TRUE(processUntil([&] { return seen.loaded > 0; }));
        EXPECT_EQ(rig.browser()->bodyRequests, 0);
        EXPECT_TRUE(seen.results.empty());
    }
    // Both redirects were really followed, so the empty results above do not come from pages that
    // were not reached.
    EXPECT_GE(elsewhere->requests().size(), 2u);
}

TEST(SignInContainer, ErrorRedirectGivesItsDecodedValues)
{
    ContainerRig rig;
    auto server = secureServer([](const RecordedRequest& request) {
        if (request.path == "/denied") {
            // The state is s%261, which decodes to s&1. The query has to be split before it is
            // decoded; the other way round the state would be cut to s.
            return redirectTo("urn:ietf:wg:oauth:2.0:oob?error=access_denied&state=s%261&email=a%40b.c");
        }
        if (request.path == "/capitals") {
            // Same redirect with the parameter name in capitals. No result is expected, so names
            // are compared with their case.
            return redirectTo("urn:ietf:wg:oauth:2.0:oob?ERROR=access_denied&state=s1");
        }
        if (request.path == "/empty") {
            // An error parameter without a value counts as no error and gives no result.
            return redirectTo("urn:ietf:wg:oauth:2.0:oob?error=&state=s1");
        }
        return page("plain");
    });
    const struct {
        const char* path;
        std::vector<RedirectValues> results;
    } cases[] = {
        {"/denied", {{"", "access_denied", "s&1", "a@b.c"}}},
        {"/capitals", {}},
        {"/empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // navigationStarts counts from here. Without this, the starts of the previous case would
        // satisfy the wait at once.
        LogCapture::instance().clear();
        BrowserContainer container("Authentication", nullptr);
        Seen seen(container);
        container.loadUrl(server->url() + c.path);
        // The redirect is read as its navigation starts: the second start is the redirect's.
        ASSERT_TRUE(processUntil([&] { return navigationStarts() >= 2; }));
        ASSERT_EQ(seen.results.size(), c.results.size());
        for (size_t i = 0; i < c.results.size(); ++i) {
            EXPECT_EQ(seen.results[i].error, c.results[i].error);
            EXPECT_EQ(seen.results[i].state, c.results[i].state);
            EXPECT_EQ(seen.results[i].email, c.results[i].email);
        }
        EXPECT_EQ(rig.browser()->bodyRequests, 0);
        EXPECT_TRUE(LogCapture::instance().neverMentions("access_denied"));
    }
}

// The redirect's address stands in the query of an ordinary page, with its ampersand encoded as
// %26. Only a navigation to the redirect itself may give values, not its text inside another
// address.
TEST(SignInContainer, APageThatOnlyMentionsTheRedirectGivesNothing)
{
    ContainerRig rig;
    auto server = secureServer([](const RecordedRequest&) { return page("plain"); });
    BrowserContainer container("Authentication", nullptr);
    Seen seen(container);
    container.loadUrl(server->url() + "/next?to=urn:ietf:wg:oauth:2.0:oob?error=denied%26state=s1");
    ASSERT_TRUE(processUntil([&] { return seen.loaded > 0; }));
    EXPECT_TRUE(seen.results.empty());
}

// One server's certificate comes from an unknown authority, and at the other address nothing
// listens. Both addresses have the form that gives a code elsewhere, so the failed load is what
// keeps the body from being fetched.
TEST(SignInContainer, FailedLoadsOnlyTellThatTheyEnded)
{
    ContainerRig rig;
    auto untrusted = LoopbackHttpServer::tls(authority(), testing_support::ServerCertificate::UnknownAuthority,
                                             [](const RecordedRequest&) { return finalPage("a1b2c"); });
    for (const std::string url : {untrusted->url() + "/final?state=s1",
                                  "https://127.0.0.1:" + std::to_string(testing_support::unusedLoopbackPort()) +
                                      "/final?state=s1"}) {
        SCOPED_TRACE(url);
        BrowserContainer container("Authentication", nullptr);
        Seen seen(container);
        container.loadUrl(url);
        ASSERT_TRUE(processUntil([&] { return seen.loaded > 0; }));
        EXPECT_EQ(rig.browser()->bodyRequests, 0);
        EXPECT_TRUE(seen.results.empty());
    }
    // The TLS connection is refused before an HTTP request is sent, so the handler was not
    // reached.
    EXPECT_TRUE(untrusted->requests().empty());
}

TEST(SignInContainer, ResizesTheBrowserInDevicePixels)
{
    ContainerRig rig;
    BrowserContainer container("Authentication", nullptr);
    // Showing the container creates its native window, which windowHandle and the screen's pixel
    // ratio below depend on.
    container.show();
    ASSERT_NE(container.windowHandle(), nullptr);
    // The expected size rests on this ratio: 333 * 1.5 = 499.5 and 201 * 1.5 = 301.5, both cut
    // down, give 499 and 301.
    ASSERT_EQ(container.windowHandle()->screen()->devicePixelRatio(), 1.5);
    container.resize(333, 201);
    ASSERT_TRUE(processUntil([&] {
        const auto& sizes = rig.browser()->sizes;
        // Looks at the last size, as showing the container may have asked for another one first.
        return !sizes.empty() && sizes.back() == std::make_pair(499, 301);
    }));
}

// A container whose browser cannot be made (no engine module: no factory) loads nothing and tells
// its window once, from the event loop, when a page is asked for; resizing or showing it is harmless.
TEST(SignInContainer, WithoutAFactoryTheContainerLoadsNothingAndSaysSoOnce)
{
    // No ContainerRig here, because it would install a factory; the widget needs just the
    // application.
    Application application;
    BrowserContainer::setBrowserFactorySource({});
    LogCapture::instance().clear();
    BrowserContainer container("Authentication", nullptr);
    Seen seen(container);
    // Gives a report queued by the constructor the chance to arrive, so the zero below is
    // meaningful.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.failed, 0) << "told only once a page is asked for";
    container.loadUrl("https://127.0.0.1:1/");
    EXPECT_EQ(seen.failed, 0) << "told from the event loop, not from within loadUrl";
    // A second request for a page must not lead to a second report.
    container.loadUrl("https://127.0.0.1:1/again");
    container.resize(10, 10);
    container.show();
    ASSERT_TRUE(processUntil([&] { return seen.failed > 0; }));
    // A further turn of the event loop, so that a second queued report would be counted before the
    // exact check.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.failed, 1);
    EXPECT_EQ(LogCapture::instance().count("The sign-in browser could not be made", "Error"), 1u);
    EXPECT_EQ(seen.loaded, 0);
}

// The engine is there but the browser's data folder cannot be made (a file stands where it goes):
// the browser does not start, and the container tells its window when the page is asked for.
TEST(SignInContainer, BrowserWhoseDataFolderCannotBeMadeSaysSo)
{
    ContainerRig rig(false);
    const std::filesystem::path folder(PathUtils::getAppDataFolder());
    // The parent folder has to exist for the blocking file to be written into it.
    std::filesystem::create_directories(folder);
    {
        // The inner block closes the stream, so the file is in place before the container makes
        // its browser.
        std::ofstream blocker(folder / "WebView2AuthLang");
        blocker << "not a folder";
    }
    BrowserContainer container("Authentication", nullptr);
    Seen seen(container);
    container.show();
    container.loadUrl("https://127.0.0.1:1/");
    ASSERT_TRUE(processUntil([&] { return seen.failed > 0; }));
    EXPECT_EQ(seen.failed, 1);
    EXPECT_EQ(seen.loaded, 0);
    EXPECT_EQ(LogCapture::instance().count("WebView2 failed to initialize.", "Error"), 1u);
}

} // namespace

// Basic authentication and client certificates over a real Qt WebEngine view, offscreen, against
// loopback servers that ask for them. The client certificates sit in the NSS database of the test
// HOME, where the engine finds them, put there with pk12util before the engine starts.

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QWebEngineView>

#include "BrowserRig.h"
#include "testing/ChildProcess.h"
#include "testing/LogCapture.h"

#include <fstream>

namespace {

using namespace browser_rig;
using testing_support::CannedReply;
using testing_support::LogCapture;
using testing_support::RecordedRequest;
using testing_support::TestCertificateAuthority;

// Client certificates: one from the test authority, two from the stranger authority.
const bool kClientCertificatesPrepared = [] {
    // Only stored here. It runs when the first rig finds no application yet: after the NSS
    // database has been made, and before HOME is set and QApplication is constructed.
    prepareHome() = [](const std::filesystem::path& home) {
        // The prefix tells the NSS tools to use the SQLite form of the database, in the folder
        // under HOME where Chromium looks for it on Linux.
        const std::string database = "sql:" + (home / ".pki" / "nssdb").string();
        const struct {
            const char* name;
            bool fromStranger;
        } certificates[] = {{"Perivox Client One", false}, {"Perivox Client Two", true}, {"Perivox Client Three", true}};
        for (const auto& certificate : certificates) {
            const auto file = home / (std::string(certificate.name) + ".p12");
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before pk12util opens it.
            std::ofstream(file, std::ios::binary) << TestCertificateAuthority::pkcs12(
                authority().issueClient(certificate.name, certificate.fromStranger), certificate.name, "test");
            testing_support::ChildProcess import("/usr/bin/pk12util", {},
                                                 {"-i", file.string(), "-d", database, "-W", "test", "-K", ""});
            // A failed import is recorded without stopping the loop, so the remaining certificates
            // are still tried.
            if (import.wait() != 0) {
                ADD_FAILURE() << "pk12util could not import " << certificate.name;
            }
        }
    };
    // The value carries no information. Initializing a namespace-scope constant is what gets the
    // assignment above done before the first test.
    return true;
}();

const std::string kAuthorization = "Basic dXNlcjpwYXNz"; // user:pass

// A request without the exact header, or with none at all, gets a 401 whose WWW-Authenticate line
// makes the engine ask for credentials. The engine then repeats the request with them and gets the
// 200 page.
CannedReply basicProtected(const RecordedRequest& request)
{
    if (request.header("Authorization").value_or("") == kAuthorization) {
        return page("inside");
    }
    CannedReply reply = page("outside");
    reply.status = 401;
    reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"perivox\"");
    return reply;
}

// Records what the callbacks signal, in order of arrival. The connected lambdas hold this object's
// address, so it must stay where it is, uncopied, and must not be signalled to after its end.
struct Seen {
    std::vector<std::pair<std::string, dovra::guid>> credentialRequests;
    std::vector<NavigateResult> ends;
    // One entry for each signal, and in it one kind for each certificate: a signal about two
    // certificates adds a single entry of two texts.
    std::vector<std::vector<std::string>> certificateRequests;

    explicit Seen(DefaultCallbacks& callbacks)
    {
        QObject::connect(&callbacks, &DefaultCallbacks::signal_receivedHttpAuthCredentials,
                         [this](std::string url, dovra::guid id) { credentialRequests.emplace_back(url, id); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onLoadEnd,
                         [this](IBrowserPtr, NavigateResult result) { ends.push_back(result); });
        QObject::connect(&callbacks, &DefaultCallbacks::signal_onClientCertificateRequested,
                         [this](std::vector<std::string> kinds) { certificateRequests.push_back(kinds); });
    }
};

// With this setting the owner is signalled for the credentials; left off, the user gets a dialog
// instead, as a later test shows.
BrowserSettings handlingBasicAuthentication()
{
    BrowserSettings settings;
    settings.inPrivateMode = true;
    settings.handleBasicAuthentication = true;
    return settings;
}

// Looks through all recorded requests, as the first one to a protected page comes without
// credentials and only a repeat can carry them.
bool authorizedRequestSeen(const LoopbackHttpServer& server)
{
    for (const auto& request : server.requests()) {
        if (request.header("Authorization").value_or("") == kAuthorization) {
            return true;
        }
    }
    return false;
}

// Plays the user at our stand-in for the engine's own prompt: once the dialog named `name` shows,
// `answer` handles it. The dialog runs its own event loop, so the test reaches it from a timer.
class PromptAnswerer {
public:
    // `name` is kept as a bare pointer and read on each tick, so it must outlive this object; the
    // tests pass literals. The answerer has to exist before the dialog opens, because the code
    // that opens it does not return until the dialog is answered.
    PromptAnswerer(const char* name, std::function<void(QDialog&)> answer)
    {
        QObject::connect(&mTimer, &QTimer::timeout, [this, name, answer] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QDialog*>(widget);
                // Hidden dialogs are passed over, so one that was accepted or rejected is not
                // counted again. One that `answer` left open would be counted on each tick, which
                // the tests' exact counts would show.
                if (dialog != nullptr && dialog->objectName() == QLatin1String(name) && dialog->isVisible()) {
                    ++answered;
                    answer(*dialog);
                }
            }
        });
        mTimer.start(20);
    }
    int answered = 0;

private:
    QTimer mTimer;
};

// The owner's path from end to end: the signal brings an address and an id, the answer under that
// id lets the load finish, and the id is then used up.
TEST(BrowserAuthentication, BasicCredentialsGoToTheOwnerWhoAnswersOnceUnderTheRequestsId)
{
    BrowserRig rig;
    auto server = secureServer(basicProtected);
    auto browser = makeBrowser(nullptr, handlingBasicAuthentication());
    Seen seen(*rig.callbacks);
    // The request waits in an event loop of its own: the owner answers from a queued call.
    QObject::connect(rig.callbacks.get(), &DefaultCallbacks::signal_receivedHttpAuthCredentials,
                     [&](std::string, dovra::guid id) {
                         // The id is captured by value because the signal's parameter is gone when
                         // the queued call runs; the browser is captured by reference, as it lives
                         // for the whole test.
                         QTimer::singleShot(0, [&, id] {
                             browser->setAuthCredentials("user", dovra::encrypted_std_string("pass"), id);
                         });
                     });
    browser->initialize(rig.settings(server->url() + "/protected"));
    ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
    // Fatal on a mismatch, since the lines below index the first entry.
    ASSERT_EQ(seen.credentialRequests.size(), 1u);
    EXPECT_EQ(seen.credentialRequests[0].first, server->url() + "/protected");
    EXPECT_TRUE(seen.ends[0].isSuccess);
    // The first end reported is already the 200 page: the 401 that started the exchange does not
    // appear as an end of its own.
    EXPECT_EQ(seen.ends[0].httpStatusCode, 200);
    EXPECT_TRUE(authorizedRequestSeen(*server));

    // The count starts from nothing here and is not cleared again, so the two wrong answers below
    // are expected to bring it to 1 and then 2.
    LogCapture::instance().clear();
    browser->setAuthCredentials("user", dovra::encrypted_std_string("pass"), seen.credentialRequests[0].second);
    EXPECT_EQ(LogCapture::instance().count("No matching callback Id in known SetAuthCredentials callbacks!", "Error"), 1u)
        << "the second answer under the same id";
    browser->setAuthCredentials("user", dovra::encrypted_std_string("pass"), dovra::guid::generate());
    EXPECT_EQ(LogCapture::instance().count("No matching callback Id in known SetAuthCredentials callbacks!", "Error"), 2u)
        << "an unknown id";
}

TEST(BrowserAuthentication, ClosingOrDroppingTheBrowserRefusesTheWaitingRequest)
{
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "closed");
        BrowserRig rig;
        auto server = secureServer(basicProtected);
        auto browser = makeBrowser(nullptr, handlingBasicAuthentication());
        // Watches the browser without keeping it alive, so that it can tell whether the test's own
        // pointer was the last one.
        std::weak_ptr<Browser> weak = browser;
        Seen seen(*rig.callbacks);
        bool ended = false;
        QObject::connect(rig.callbacks.get(), &DefaultCallbacks::signal_receivedHttpAuthCredentials,
                         [&](std::string, dovra::guid) {
                             // Queued, so the browser is closed or dropped from inside the event
                             // loop in which its request is waiting, and not from within the
                             // signal itself.
                             QTimer::singleShot(0, [&] {
                                 if (drop) {
                                     browser.reset();
                                 } else {
                                     browser->close([&] { ended = true; });
                                 }
                                 // Set on both paths: a dropped browser has no close callback that
                                 // could set it.
                                 ended = true;
                             });
                         });
        browser->initialize(rig.settings(server->url() + "/protected"));
        ASSERT_TRUE(processUntil([&] { return ended; }));
        // The wait has ended (this test runs on), and the engine was told no: no credentials left.
        EXPECT_EQ(seen.credentialRequests.size(), 1u);
        // After the drop nothing else may own the browser, not even the waiting request. After a
        // close the test's pointer still holds it, so it must not have expired.
        EXPECT_EQ(weak.expired(), drop);
        if (!drop) {
            EXPECT_FALSE(browser->isReady());
        }
        // The view goes once the engine's call has returned: a round of the loop later.
        ASSERT_TRUE(processUntil([&] { return rig.host.findChild<QWebEngineView*>() == nullptr; }));
        EXPECT_FALSE(authorizedRequestSeen(*server));
        EXPECT_TRUE(seen.ends.empty()) << "a released browser reports nothing";
    }
}

// The counterpart with the setting left off: a dialog takes the credentials, the load succeeds
// with them, and the owner gets no signal, while a warning is logged.
TEST(BrowserAuthentication, WithoutHandlingTheUserAnswersOurPromptAndTheOwnerHearsNothing)
{
    BrowserRig rig;
    auto server = secureServer(basicProtected);
    BrowserSettings settings;
    settings.inPrivateMode = true;
    auto browser = makeBrowser(nullptr, settings);
    Seen seen(*rig.callbacks);
    LogCapture::instance().clear();
    // The lookups go by object name, so the dialog and its two fields must keep these names; a
    // renamed field would make findChild return null.
    PromptAnswerer user("basicAuthenticationDialog", [](QDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("userName"))->setText(QStringLiteral("user"));
        dialog.findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("pass"));
        dialog.accept();
    });
    browser->initialize(rig.settings(server->url() + "/protected"));
    ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
    EXPECT_EQ(user.answered, 1);
    EXPECT_TRUE(seen.ends[0].isSuccess);
    EXPECT_TRUE(authorizedRequestSeen(*server));
    EXPECT_TRUE(seen.credentialRequests.empty());
    EXPECT_TRUE(LogCapture::instance().contains("Browser not configured to handle basic authentication requests", "Warn"));
}

// Each case asks with its own server (the engine remembers an answer per server) and its own
// off-the-record browser.
TEST(BrowserAuthentication, ClientCertificatesGoWithoutAskingOnlyToTheLoadedHost)
{
    // One rig serves all the cases, so its callbacks outlive each case's recorder and browser.
    BrowserRig rig;
    // A name no issuer of a client certificate has (every test authority has the same one).
    const std::string unrelated = authority().issue(testing_support::ServerCertificate::Valid).certificatePem;
    // In the row "two certificates, automatically, another host", the server names the stranger
    // authority, which fits clients Two and Three, so one signal with two kinds is expected.
    // Automatic selection is on, yet the loaded host is the start page's, so the dialog still
    // comes; the user cancels and no certificate is sent.
    const struct {
        const char* what;
        // The authorities the server names in its request. The test authority issued only client
        // One, the stranger authority clients Two and Three, which gives the counts of 1 and 2 in
        // the rows.
        std::vector<std::string> issuers;
        bool loadElsewhereFirst; // the owner loads another host; the page leads to this one
        bool allowClientCertificates;
        bool selectAutomatically;
        // An empty outer list means no signal at all; a list holding one empty list means one
        // signal that names no certificate.
        std::vector<std::vector<std::string>> reported;
        const char* prompt; // what the user does at our dialog: "" no dialog, "cancel", or the name to choose
        std::vector<std::string> sent; // "*": any one of them
        // Looked for in the log only when it is not empty.
        const char* logged;
    } cases[] = {
        {"one certificate, the loaded host", {authority().authorityPem()}, false, true, false, {{"Other"}}, "",
         {"Perivox Client One"}, "Selecting first certificate from cert count = 1"},
        {"one certificate, another host", {authority().authorityPem()}, true, true, false, {{"Other"}}, "cancel", {}, ""},
        {"one certificate, another host, chosen", {authority().authorityPem()}, true, true, false, {{"Other"}},
         "Perivox Client One", {"Perivox Client One"}, ""},
        {"two certificates", {authority().strangerPem()}, false, true, false, {{"Other", "Other"}},
         "Perivox Client Three", {"Perivox Client Three"}, "Multiple certificates found"},
        {"two certificates, chosen automatically", {authority().strangerPem()}, false, true, true,
         {{"Other", "Other"}}, "", {"*"}, "Selecting first certificate from cert count = 2"},
        {"two certificates, automatically, another host", {authority().strangerPem()}, true, true, true,
         {{"Other", "Other"}}, "cancel", {}, ""},
        {"none fits", {unrelated}, false, true, false, {}, "", {}, ""},
        {"certificates not allowed", {authority().authorityPem()}, false, false, false, {{}}, "cancel", {},
         "Browser not configured to allow certificates authentication"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = LoopbackHttpServer::tlsAskingForClientCertificate(
            authority(), c.issuers, [](const RecordedRequest&) { return page("asked"); });
        auto start = secureServer([](const RecordedRequest&) { return page("start"); });
        BrowserSettings settings;
        settings.inPrivateMode = true;
        settings.allowClientCertificates = c.allowClientCertificates;
        settings.selectCertificateAutomatically = c.selectAutomatically;
        auto browser = makeBrowser(nullptr, settings);
        Seen seen(*rig.callbacks);
        LogCapture::instance().clear();
        const std::string prompt = c.prompt;
        std::vector<std::string> offered;
        PromptAnswerer user("clientCertificateDialog", [&](QDialog& dialog) {
            auto* list = dialog.findChild<QListWidget*>(QStringLiteral("certificates"));
            for (int row = 0; row < list->count(); ++row) {
                offered.push_back(list->item(row)->text().toStdString());
            }
            // Returns at once, so that the rejected dialog is not accepted further down.
            if (prompt == "cancel") {
                dialog.reject();
                return;
            }
            const auto found = list->findItems(QString::fromStdString(prompt), Qt::MatchExactly);
            if (!found.isEmpty()) {
                list->setCurrentItem(found.front());
            }
            // A dialog that no row expected is accepted too, so the load goes on and the count of
            // answers fails below, instead of the wait running to its limit.
            dialog.accept();
        });
        // The certificate's server answers at "localhost": a host of its own, beside the start page's.
        const std::string asked = "https://localhost:" + std::to_string(server->port()) + "/asked";
        // The loaded host is the one given to initialize(). Here that is the start page's, and the
        // page's own script then leads to the asking server, which therefore counts as another
        // host.
        if (c.loadElsewhereFirst) {
            browser->initialize(rig.settings(start->url() + "/start"));
            ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
            // Without this the wait below would be satisfied at once by the start page's end.
            seen.ends.clear();
            browser->executeJS("location.href = '" + asked + "'");
        } else {
            browser->initialize(rig.settings(asked));
        }
        ASSERT_TRUE(processUntil([&] { return !seen.ends.empty(); }));
        EXPECT_TRUE(seen.ends[0].isSuccess) << "the server takes a request without a certificate too";
        EXPECT_TRUE(requestFor(*server, "/asked").has_value());
        // Compares the whole record, so a second signal for the same load fails as well.
        EXPECT_EQ(seen.certificateRequests, c.reported);
        EXPECT_EQ(user.answered, prompt.empty() ? 0 : 1);
        // Where the user picks a name, the dialog must have listed as many certificates as the
        // owner was told of: two for "Perivox Client Three".
        if (prompt != "" && prompt != "cancel") {
            EXPECT_EQ(offered.size(), c.reported[0].size());
        }
        const auto presented = server->clientCertificates();
        if (c.sent.empty()) {
            EXPECT_TRUE(presented.empty());
        } else {
            ASSERT_FALSE(presented.empty());
            // The server may have been shown a certificate more than once. For "*" each is
            // compared with the first: which one was picked is left open, but it must be the same
            // throughout.
            for (const auto& name : presented) {
                EXPECT_EQ(name, c.sent[0] == "*" ? presented[0] : c.sent[0]);
            }
        }
        if (std::string(c.logged).size() > 0) {
            EXPECT_TRUE(LogCapture::instance().contains(c.logged));
        }
        // The null arguments match every signal and receiver, which also cuts the rig's own two
        // connections; this test does not read what those record. The recorder's lambdas point
        // into an object that ends with this pass, and the next case signals through the same
        // callbacks.
        QObject::disconnect(rig.callbacks.get(), nullptr, nullptr, nullptr);
    }
}

} // namespace

// The result check, the page-method registry and the Qt adapters of the browser.

#include "DefaultCallbacks.h"
#include "EmbeddedBrowserCore/Browser.h"
#include "EmbeddedBrowserCore/BrowserResult.h"
#include "EmbeddedBrowserCore/JavascriptAppExtensionHandler.h"
#include "testing/AssertionRecorder.h"
#include "testing/LogCapture.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace EmbeddedBrowser::Core;
using EmbeddedBrowser::Qt::DefaultCallbacks;
using EmbeddedBrowser::Qt::QWindowWrapper;
using testing_support::AssertionRecorder;
using testing_support::LogCapture;

// The table pairs each code with the expected verdict and log text. kFalse counts as success just
// like kOk, so neither logs nor asserts even though assertOnFailure is true for both. Failure
// codes return false and log one line built from the prefix, file, line number, function, hex code
// and system text.
TEST(BrowserResultCheck, LogsFailuresInOneFormAndPassesSuccess)
{
    const struct {
        HRESULT code;
        bool assertOnFailure;
        bool ok;
        std::string line; // empty: nothing logged
    } cases[] = {
        {kOk, true, true, ""},
        {kFalse, true, true, ""},
        {kUnexpected, true, false,
         "Failure at (BrowserCookieManager.cpp 42) EmbeddedBrowser::Core::BrowserCookieManager::convertCookie : "
         "0x8000ffff. Error message: Catastrophic failure\r\n"},
        {kAccessDenied, false, false,
         "Failure at (BrowserCookieManager.cpp 42) EmbeddedBrowser::Core::BrowserCookieManager::convertCookie : "
         "0x80070005. Error message: Access is denied.\r\n"},
        // No system text: the line still ends in ". Error message: ".
        {static_cast<HRESULT>(0x80990001u), false, false,
         "Failure at (BrowserCookieManager.cpp 42) EmbeddedBrowser::Core::BrowserCookieManager::convertCookie : "
         "0x80990001. Error message: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The log capture is one shared instance, so lines from an earlier case or test would
        // otherwise be counted here.
        LogCapture::instance().clear();
        // A fresh recorder per case keeps the assertion count of one code from reaching the next.
        AssertionRecorder assertions;
        // The path mixes both kinds of separator, yet the expected line holds only
        // BrowserCookieManager.cpp, so the folder part must be cut at the last separator of either
        // kind.
        EXPECT_EQ(checkBrowserResult(c.code, "Failure at", "C:\\src\\Core/BrowserCookieManager.cpp", 42,
                                     "EmbeddedBrowser::Core::BrowserCookieManager::convertCookie", c.assertOnFailure),
                  c.ok);
        const auto lines = LogCapture::instance().lines();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty());
            EXPECT_TRUE(assertions.reports.empty());
            continue;
        }
        // This has to be a fatal check because lines[0] is read next; a failure ends the whole
        // test, including the remaining cases.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, "Error");
        EXPECT_EQ(lines[0].message, c.line);
        // The flag changes only whether an assertion is reported. kAccessDenied with the flag off
        // is still logged and still returns false, but reports 0 assertions.
        EXPECT_EQ(assertions.reports.size(), c.assertOnFailure ? 1u : 0u);
    }
}

// Zero stands for no window. The focus question is answered with false, and resizeWindow has no
// result to check, so the test only requires that it returns.
TEST(BrowserResultCheck, WindowHelpersDoNothingWithoutAWindow)
{
    EXPECT_FALSE(isFirstChildFocused(0));
    resizeWindow(0, 10, 10);
    LogCapture::instance().clear();
    logUnsupportedFeature("ICoreWebView2_5");
    EXPECT_TRUE(LogCapture::instance().contains(
        "Features under ICoreWebView2_5 not supported in current runtime version.", "Error"));
}

// Filled through a reference captured by the registered callback, so the test can see how often it
// ran and with which arguments.
struct Calls {
    int count = 0;
    web::json::value last;
};

TEST(JavascriptAppExtension, RefusesIncompleteRequestsAndFillsTheShareUrlParameters)
{
    using web::json::value;
    // Builds a JSON object whose values are all strings; an empty list gives an empty object, not
    // a null value.
    const auto object = [](std::initializer_list<std::pair<std::string, std::string>> fields) {
        value made = value::object();
        for (const auto& [key, text] : fields) {
            made[key] = value::string(text);
        }
        return made;
    };
    const struct {
        const char* what;
        std::string registered;
        std::vector<std::string> parameters;
        std::string requested;
        value arguments;
        // When this is 0 the callback must not run, and the received column is then not compared.
        int calls;
        value received;
        // The complete list of expected error messages in order, so an extra or swapped error
        // fails the case too.
        std::vector<std::string> errors;
    } cases[] = {
        {"all parameters", "m", {"a", "b"}, "m", object({{"a", "1"}, {"b", "2"}}), 1, object({{"a", "1"}, {"b", "2"}}), {}},
        {"no parameters registered", "m", {}, "m", object({{"x", "1"}}), 1, object({{"x", "1"}}), {}},
        {"optional left out", "m", {"a", "optional"}, "m", object({{"a", "1"}}), 1, object({{"a", "1"}}), {}},
        {"two missing", "m", {"a", "b"}, "m", object({}), 0, value(),
         {"Javascript didn't provide parameter \"a\"", "Javascript didn't provide parameter \"b\"",
          "Missing parameters, not going to call \"m\""}},
        {"share url fills title", "application.setShareUrl", {"externalUrl", "title"}, "application.setShareUrl",
         object({{"externalUrl", "u"}}), 1, object({{"externalUrl", "u"}, {"title", ""}}), {}},
        {"ignored although registered", "application.performance", {}, "application.performance", object({}), 0,
         value(), {}},
        {"ignored initializer", "m", {}, "initializeGetApplication", object({}), 0, value(), {}},
        {"unknown", "m", {}, "other", object({}), 0, value(), {"Can't find \"other\" from registered methods"}},
        {"empty name", "m", {}, "", object({}), 0, value(), {"Empty Javascript method name"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new handler per case means only that case's single registration exists, which the
        // unknown-name case depends on.
        JavascriptAppExtensionHandler handler;
        Calls calls;
        handler.registerMethod(c.registered, c.parameters, [&](value arguments) {
            ++calls.count;
            calls.last = std::move(arguments);
        });
        LogCapture::instance().clear();
        // The callback has to run before this returns, since the count is read right after. With a
        // and b registered and an empty object passed, both names are reported, then the refusal,
        // and the count stays 0. A missing parameter named "optional" is neither reported nor
        // added. For application.setShareUrl a missing title is filled with an empty string, so
        // the check passes and the callback receives it.
        handler.handleRequest(c.requested, c.arguments);
        EXPECT_EQ(calls.count, c.calls);
        if (c.calls > 0) {
            EXPECT_EQ(calls.last, c.received);
        }
        std::vector<std::string> errors;
        // Only errors are compared. The two ignored method names may log at another level without
        // failing, but must not produce an error.
        for (const auto& line : LogCapture::instance().lines()) {
            if (line.level == "Error") {
                errors.push_back(line.message);
            }
        }
        EXPECT_EQ(errors, c.errors);
    }
}

// Registering a name again replaces both the callback and its parameter list. Had the first list
// survived, the empty object would lack "a" and the second callback would not run either.
TEST(JavascriptAppExtension, KeepsTheLastRegistrationAndWrapsAnswers)
{
    JavascriptAppExtensionHandler handler;
    int first = 0;
    int second = 0;
    handler.registerMethod("m", {"a"}, [&](web::json::value) { ++first; });
    handler.registerMethod("m", {}, [&](web::json::value) { ++second; });
    handler.handleRequest("m", web::json::value::object());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // The answer text is placed between the parentheses unchanged: 42 stays a number, and an
    // object stays an object literal, including the closing script tag inside its string. The text
    // must therefore already be a valid Javascript expression.
    EXPECT_EQ(handler.buildResponseScript("42"), "halvo.application.jsRequestCallback(42);");
    EXPECT_EQ(handler.buildResponseScript("{\"a\":\"</script>\"}"),
              "halvo.application.jsRequestCallback({\"a\":\"</script>\"});");
}

TEST(DefaultCallbacksSignals, CarryEveryEventAndAnswerFalseToTheQuestions)
{
    DefaultCallbacks callbacks;
    EXPECT_STREQ(callbacks.metaObject()->className(), "EmbeddedBrowser::Qt::DefaultCallbacks");
    // methodCount includes the methods inherited from QObject, so these are subtracted to leave
    // the 28 declared by the class itself.
    EXPECT_EQ(callbacks.metaObject()->methodCount() - QObject::staticMetaObject.methodCount(), 28);
    // Own methods are indexed from zero after the inherited ones, so 25 is the 26th. Adding or
    // moving a signal ahead of it shifts the index, and the signature text must match the spelling
    // of the parameter types exactly.
    EXPECT_EQ(callbacks.metaObject()->method(QObject::staticMetaObject.methodCount() + 25).methodSignature(),
              "signal_onInitializationFailure(Core::IBrowserPtr,std::string,int)");

    int asked = 0;
    // Without a receiver object the lambda runs directly inside the emitting call, so the counter
    // is already updated when the interface method returns.
    QObject::connect(&callbacks, &DefaultCallbacks::signal_shouldContinueNavigationOnCertError, [&](bool) { ++asked; });
    QObject::connect(&callbacks, &DefaultCallbacks::signal_onDragEntered, [&](std::vector<std::string>) { ++asked; });
    IBrowserCallbacks& asInterface = callbacks;
    // The listeners return nothing and so cannot influence the answer: it is false even when the
    // argument is true.
    EXPECT_FALSE(asInterface.shouldContinueNavigationOnCertError(true));
    EXPECT_FALSE(asInterface.onDragEntered({"file:///a"}));
    // One signal for each of the two questions.
    EXPECT_EQ(asked, 2);

    std::string failure;
    int failureCode = 0;
    QObject::connect(&callbacks, &DefaultCallbacks::signal_onInitializationFailure,
                     [&](IBrowserPtr, std::string reason, int code) {
                         failure = reason;
                         failureCode = code;
                     });
    // A null browser is passed on like any other value, and the HRESULT must survive the trip
    // through the signal's int parameter unchanged.
    asInterface.onInitializationFailure(nullptr, "reason", kAccessDenied);
    EXPECT_EQ(failure, "reason");
    EXPECT_EQ(failureCode, kAccessDenied);
}

// A queued signal copies its arguments into an event, so the browser pointer and NavigateResult
// must both be types that Qt can store. The test sends one result across threads and checks that
// it arrives equal and on the other thread.
TEST(DefaultCallbacksSignals, ReachAReceiverOnAnotherThreadQueued)
{
    // A thread's event loop needs the application object.
    if (QCoreApplication::instance() == nullptr) {
        // QCoreApplication keeps references to argc and argv for its whole life, so they are
        // static. The object itself is never deleted and stays available to later tests.
        static int argc = 1;
        static char name[] = "EmbeddedBrowser_tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication* application = new QCoreApplication(argc, argv);
        (void)application;
    }
    DefaultCallbacks callbacks;
    QThread receiverThread;
    QObject receiver;
    // The thread an object belongs to decides where its queued calls run; without this move the
    // lambda would wait for the test thread's own event loop, which is not running.
    receiver.moveToThread(&receiverThread);
    receiverThread.start();
    QThread* const sender = QThread::currentThread();
    // Carries the result back to the test thread. A promise can be set only once, so the signal
    // must be emitted exactly once.
    std::promise<std::pair<NavigateResult, bool>> got;
    QObject::connect(&callbacks, &DefaultCallbacks::signal_onLoadEnd, &receiver,
                     [&](IBrowserPtr, NavigateResult result) {
                         got.set_value({result, QThread::currentThread() != sender});
                     },
                     Qt::QueuedConnection);
    const NavigateResult sent{"https://example.test/", true, 200, 0, 0};
    static_cast<IBrowserCallbacks&>(callbacks).onLoadEnd(nullptr, sent);
    // Blocks without a timeout until the lambda has run. It has to come before quit, which could
    // otherwise end the event loop before the event is delivered.
    const auto [result, elsewhere] = got.get_future().get();
    receiverThread.quit();
    // The thread must have finished before the locals go out of scope: the lambda refers to them,
    // and destroying a running QThread aborts the process.
    receiverThread.wait();
    EXPECT_EQ(result, sent);
    EXPECT_TRUE(elsewhere);
}

TEST(QWindowWrapperHost, HasNoHandleWithoutAWidget)
{
    QWindowWrapper wrapper;
    EXPECT_EQ(wrapper.getWindowHandle(), 0u);
}

} // namespace

namespace {

using EmbeddedBrowser::Core::Browser;

// The folder name gets "Auth" for the flag and "Lang" for a non-empty language, in that order. The
// language itself is left out, so "en-US" and "de-DE" both add just "Lang". In URLs a qrc scheme,
// in either case, becomes http, while other text comes back unchanged.
TEST(BrowserNames, FolderNamesAndUrlNormalization)
{
    const struct {
        bool auth;
        const char* language;
        const char* folder;
    } folders[] = {
        {false, "", "WebView2"}, {true, "", "WebView2Auth"}, {false, "en-US", "WebView2Lang"}, {true, "de-DE", "WebView2AuthLang"}};
    for (const auto& c : folders) {
        EXPECT_EQ(Browser::userDataFolderName(c.auth, c.language), c.folder);
    }
    const struct {
        const char* in;
        const char* out;
    } urls[] = {
        {"qrc://signin/page?a=1", "http://signin/page?a=1"},
        {"QRC://signin/page", "http://signin/page"},
        {"https://login.example.test/authorize?x=1", "https://login.example.test/authorize?x=1"},
        {"not a url", "not a url"},
    };
    for (const auto& c : urls) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Browser::normalizeUrl(c.in), c.out);
    }
    // The loop above has already logged the error for this same input, so without clearing, the
    // check below would pass on the old line.
    LogCapture::instance().clear();
    Browser::normalizeUrl("not a url");
    EXPECT_TRUE(LogCapture::instance().contains("Invalid url!", "Error"));
}

} // namespace

namespace {

using namespace EmbeddedBrowser::Core;
using testing_support::LogCapture;

// With several base classes, a cast by name must return the address of the requested part. The
// expected pointer is therefore converted to the interface first and only then to void; an unknown
// name gives null.
TEST(DefaultCallbacksSignals, CastsToTheCallbacksInterfaceByName)
{
    DefaultCallbacks callbacks;
    EXPECT_EQ(callbacks.qt_metacast("EmbeddedBrowser::Qt::DefaultCallbacks"), static_cast<void*>(&callbacks));
    EXPECT_EQ(callbacks.qt_metacast("Core::IBrowserCallbacks"),
              static_cast<void*>(static_cast<IBrowserCallbacks*>(&callbacks)));
    EXPECT_NE(callbacks.qt_metacast("Core::IBrowserCallbacks"), static_cast<void*>(&callbacks))
        << "the interface part lies after the QObject part";
    EXPECT_EQ(callbacks.qt_metacast("Core::IWindow"), nullptr);
}

// Stands in for the page-method registry and writes each registration and request as text. The
// callback passed to registerMethod is dropped, so no page method ever runs through it.
struct RecordingHandler final : IJavascriptCommunicationHandler {
    std::vector<std::string> calls;
    void registerMethod(const std::string& name, std::vector<std::string> parameterNames, Handler) override
    {
        calls.push_back("register " + name + " " + std::to_string(parameterNames.size()));
    }
    void handleRequest(const std::string& name, const web::json::value& arguments) override
    {
        calls.push_back("request " + name + " " + arguments.serialize());
    }
    std::string buildResponseScript(const std::string& text) override { return "answer(" + text + ")"; }
};

// The browser gets an empty owner handle and a null second argument, and no view is created. This
// leaves the answers that need no view, and the calls that must do nothing without one.
TEST(BrowserOperations, ReservedSlotsLogOrAnswerConstantsAndPageCallsGoToTheHandler)
{
    auto handler = std::make_shared<RecordingHandler>();
    BrowserSettings settings;
    settings.name = "signin";
    settings.javascriptHandler = handler;
    settings.transparentBackground = true;
    auto browser = std::make_shared<Browser>(dovra::handle<ICoreFramework>{}, nullptr, settings, "");
    IBrowser& asInterface = *browser;

    LogCapture::instance().clear();
    asInterface.notImplementedA();
    asInterface.notImplementedB();
    asInterface.popupNotSupportedA();
    asInterface.popupNotSupportedB();
    // The callback fails the test if it is ever run, so dropping it is part of the expected
    // behaviour.
    asInterface.popupNotSupportedC([] { ADD_FAILURE() << "the argument is discarded"; });
    std::vector<std::string> warnings;
    for (const auto& line : LogCapture::instance().lines()) {
        EXPECT_EQ(line.level, "Warn");
        warnings.push_back(line.message);
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"Not implemented.", "Not implemented.", "Popup support not implemented",
                                                  "Popup support not implemented", "Popup support not implemented"}));
    EXPECT_FALSE(asInterface.alwaysFalseA());
    EXPECT_FALSE(asInterface.alwaysFalseB());
    EXPECT_FALSE(asInterface.alwaysFalseC());
    EXPECT_TRUE(asInterface.alwaysTrue());
    EXPECT_TRUE(asInterface.isTransparent());
    EXPECT_EQ(asInterface.getName(), "signin");

    // Before any view: nothing is ready, loading, focused or run; the URL is only remembered.
    EXPECT_FALSE(asInterface.isReady());
    EXPECT_FALSE(asInterface.isLoading());
    EXPECT_FALSE(asInterface.isFocused());
    EXPECT_FALSE(asInterface.hasFocus());
    asInterface.executeJS("1", [](const std::string&) { ADD_FAILURE() << "no view, no script"; });
    asInterface.getDocumentBody([](const std::string&) { ADD_FAILURE() << "no view, no body"; }, true);
    // Without a view the level is not applied, and the factor keeps its starting value of 1.0.
    asInterface.setZoomLevel(3.0);
    EXPECT_EQ(browser->zoomFactor(), 1.0);

    asInterface.registerJavascriptMethod("m", {"a", "b"}, [](web::json::value) {});
    web::json::value arguments = web::json::value::object();
    arguments["a"] = web::json::value::string("1");
    // The request lacks "b" but is still handed over as it is: the browser does not check
    // parameters, that is left to the handler.
    asInterface.handleJavascriptRequest("m", arguments);
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"register m 2", "request m {\"a\":\"1\"}"}));

    LogCapture::instance().clear();
    // A freshly generated id matches no waiting request, so the credentials go unused and an error
    // is logged. The loop below makes sure the password does not appear in any logged line.
    asInterface.setAuthCredentials("user", dovra::encrypted_std_string("secret"), dovra::guid::generate());
    EXPECT_TRUE(LogCapture::instance().contains("No matching callback Id in known SetAuthCredentials callbacks!", "Error"));
    for (const auto& line : LogCapture::instance().lines()) {
        EXPECT_EQ(line.message.find("secret"), std::string::npos);
    }
}

TEST(BrowserOperations, APopupBrowserIsMadeFromExactlyTheGivenValues)
{
    // The parent has default settings and an empty folder, so the values found in the popup can
    // only come from the arguments.
    auto parent = std::make_shared<Browser>(dovra::handle<ICoreFramework>{}, nullptr, BrowserSettings{}, "");
    auto store = std::make_shared<CookieStoreLight>("signin");
    BrowserSettings settings;
    settings.name = "signin";
    settings.useCookieStore = true;
    settings.bindings = {"login"};
    // The handle points at no object; its name is enough to show that the popup received this
    // owner.
    const dovra::handle<ICoreFramework> owner(std::weak_ptr<ICoreFramework>{}, "owner");
    auto popup = parent->createPopupBrowser(owner, store, settings, "/opt/engine");
    ASSERT_NE(popup, nullptr);
    EXPECT_NE(popup, parent);
    EXPECT_EQ(popup->owner().name(), "owner");
    // Compares pointers: the popup must share the given store, not hold a copy, so both sides see
    // the same kept cookies.
    EXPECT_EQ(popup->cookieStore(), store);
    EXPECT_EQ(popup->executableFolder(), "/opt/engine");
    EXPECT_EQ(popup->getName(), "signin");
    EXPECT_TRUE(popup->settings().useCookieStore);
    EXPECT_EQ(popup->settings().bindings, std::vector<std::string>{"login"});
    EXPECT_FALSE(popup->isReady());
}

} // namespace

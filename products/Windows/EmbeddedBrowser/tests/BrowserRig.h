#pragma once

// The engine tests' fixture: one offscreen QApplication per program (the engine starts once per
// process), a HOME whose NSS database trusts the test authority, and a host widget with callbacks.

// Qt's headers come before the REST library's, whose "U" macro they would otherwise meet.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "DefaultCallbacks.h"
#include "EmbeddedBrowserCore/Browser.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/NssTrust.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace browser_rig {

// The engine keeps connections to the test's servers that a server's close would wait for.
inline const bool kServersKeepConnections = testing_support::LoopbackHttpServer::keepConnectionsOpen();

using namespace EmbeddedBrowser::Core;
using EmbeddedBrowser::Qt::DefaultCallbacks;
using EmbeddedBrowser::Qt::QWindowWrapper;
using testing_support::LoopbackHttpServer;
using testing_support::TempDataFolder;

inline testing_support::TestCertificateAuthority& authority()
{
    static testing_support::TestCertificateAuthority made;
    return made;
}

// Runs before the engine starts, with the HOME whose NSS database it will read (set by a program
// before its first test).
inline std::function<void(const std::filesystem::path& home)>& prepareHome()
{
    static std::function<void(const std::filesystem::path&)> prepare;
    return prepare;
}


using namespace EmbeddedBrowser::Core;
using EmbeddedBrowser::Qt::DefaultCallbacks;
using EmbeddedBrowser::Qt::QWindowWrapper;
using testing_support::LoopbackHttpServer;
using testing_support::TempDataFolder;

inline void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        // The engine reads its trusted authorities from the NSS database under HOME, at its start.
        static TempDataFolder home{"browser-home"};
        if (!testing_support::trustInNssDatabase(home.path(), authority().authorityPem())) {
            ADD_FAILURE() << "certutil could not make the NSS database";
        }
        if (prepareHome()) {
            prepareHome()(home.path());
        }
        ::setenv("HOME", home.str().c_str(), 1);
        // Device pixels differ from the widgets' own units, as on a scaled screen.
        ::setenv("QT_SCALE_FACTOR", "1.5", 1);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "EmbeddedBrowser_browser_core_test";
        static char* argv[] = {name, nullptr};
        // Never destroyed: the engine's clean-up fails when the application goes during exit.
        static QApplication* application = new QApplication(argc, argv);
        (void)application;
    }
}

// Runs the event loop until `condition` holds; the bound only ends a failing test.
template <typename Condition>
inline bool processUntil(Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 60000) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline testing_support::CannedReply page(const std::string& title, testing_support::HeaderList extra = {})
{
    testing_support::CannedReply reply;
    reply.headers = {{"Content-Type", "text/html"}};
    reply.headers.insert(reply.headers.end(), extra.begin(), extra.end());
    reply.body = "<title>" + title + "</title>";
    return reply;
}

// Pages come over verified TLS from a server whose certificate the engine trusts.
inline std::unique_ptr<LoopbackHttpServer> secureServer(LoopbackHttpServer::Handler handler)
{
    return LoopbackHttpServer::tls(authority(), testing_support::ServerCertificate::Valid, std::move(handler));
}

inline std::shared_ptr<Browser> makeBrowser(std::shared_ptr<ICookieStore> store, BrowserSettings settings)
{
    return std::make_shared<Browser>(dovra::handle<ICoreFramework>{}, std::move(store), std::move(settings), "");
}

// The script's value as `executeJS` hands it over, once it has come.
inline std::string runScript(Browser& browser, const std::string& script)
{
    std::optional<std::string> value;
    browser.executeJS(script, [&](const std::string& result) { value = result; });
    EXPECT_TRUE(processUntil([&] { return value.has_value(); })) << script;
    return value.value_or("<none>");
}

inline std::optional<testing_support::RecordedRequest> requestFor(const LoopbackHttpServer& server, const std::string& path)
{
    for (const auto& request : server.requests()) {
        if (request.path == path) {
            return request;
        }
    }
    return std::nullopt;
}

struct Application {
    Application() { ensureApplication(); }
};

struct BrowserRig {
    Application application; // before the widget
    TempDataFolder data{"browser"};
    testing_support::ScopedEnvironment environment;
    QWidget host;
    std::shared_ptr<DefaultCallbacks> callbacks = std::make_shared<DefaultCallbacks>();
    std::shared_ptr<QWindowWrapper> window = std::make_shared<QWindowWrapper>(&host);
    int created = 0;
    std::vector<std::string> failures;

    BrowserRig()
    {
        environment.set("VAREN_PERIVOX_DATA_DIR", data.str());
        host.resize(400, 300);
        QObject::connect(callbacks.get(), &DefaultCallbacks::signal_onBrowserCreated, [this] { ++created; });
        QObject::connect(callbacks.get(), &DefaultCallbacks::signal_onInitializationFailure,
                         [this](IBrowserPtr, std::string reason, int) { failures.push_back(reason); });
    }

    InitializeSettings settings(const std::string& url)
    {
        return InitializeSettings{callbacks, false, url, window};
    }
};

} // namespace browser_rig

// A leak of ours made in a navigation-request handler of a browser page, beneath the browser
// engine's frames, as the sign-in browser's page handles its navigations. The program runs with the
// browser programs' suppressions and their leak gate (testing/canary/LeakGate.h), which lets pass
// the engine's own blocks: an entry that names the engine's library, or a gate that let pass a
// block of ours allocated beneath the engine, hides the leak, and the canary test fails.
//
//   engine_leak_canary navigation   the handler leaks once for the page's load
//   engine_leak_canary sound        the same page and load without the leak: no report at all
// The line "engine leak canary: loaded" says the page's load finished; the leak check at exit says
// the rest.

// Qt before ours: the REST library's text macro (U) breaks Qt's templates.
#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((noinline)) void canaryLeakInNavigationRequest()
{
    void* volatile lost = std::malloc(4477);
    lost = nullptr;
    (void)lost;
}

class CanaryPage final : public QWebEnginePage {
public:
    CanaryPage(QWebEngineProfile* profile, bool leak) : QWebEnginePage(profile), mLeak(leak) {}

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool isMainFrame) override
    {
        if (mLeak && isMainFrame) {
            canaryLeakInNavigationRequest();
        }
        return true;
    }

private:
    bool mLeak;
};

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    const bool leak = std::strcmp(mode, "navigation") == 0;
    if (!leak && std::strcmp(mode, "sound") != 0) {
        std::fprintf(stderr, "usage: engine_leak_canary navigation|sound\n");
        return 2;
    }
    QApplication app(argc, argv);
    int status = 3;
    {
        // Off the record, as the sign-in browser's private mode: nothing reaches the disk.
        QWebEngineProfile profile;
        CanaryPage page(&profile, leak);
        QObject::connect(&page, &QWebEnginePage::loadFinished, &app, [&status](bool ok) {
            std::fprintf(stderr, "engine leak canary: %s\n", ok ? "loaded" : "the page did not load");
            status = ok ? 0 : 3;
            QApplication::quit();
        });
        // However the engine fares, the program ends.
        QTimer::singleShot(60000, &app, [] {
            std::fprintf(stderr, "engine leak canary: the page did not load in time\n");
            QApplication::quit();
        });
        page.load(QUrl(QStringLiteral("data:text/html,<p>canary</p>")));
        app.exec();
    }
    return status;
}

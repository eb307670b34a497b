// A leak of ours made in a navigation-request handler of a browser page, beneath the browser
// engine's frames, as the sign-in browser's page handles its navigations. The program runs with the
// browser programs' suppressions and their leak gate (testing/canary/LeakGate.h), which lets pass
// the engine's own blocks: an entry that names the engine's library, or a gate that let pass a
// block of ours allocated beneath the engine, hides the leak, and the canary test fails.
//
//   engine_leak_canary navigation   the handler leaks once for the page's load
//   engine_leak_canary held         the handler hands a record of ours to a block the engine's own
//                                   code allocated, and that block is lost: the record is then
//                                   reachable only from a block the gate lets pass, and an entry
//                                   or a gate that took the engine's block as reachable (with all it
//                                   points to) would hide it
//   engine_leak_canary sound        the same page and load without the leak: no report at all
// The line "engine leak canary: loaded" says the page's load finished; the leak check at exit says
// the rest.

// Qt before ours: the REST library's text macro (U) breaks Qt's templates.
#include <QApplication>
#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebEngineHttpRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

__attribute__((noinline)) void canaryLeakInNavigationRequest()
{
    void* volatile lost = std::malloc(4477);
    lost = nullptr;
    (void)lost;
}

// What a page handler of ours might hand on: a record of the navigation it saw.
struct CanaryNavigationRecord {
    char note[120];
};

// The engine's library allocates the request's private part (its constructor's `new` lies there),
// which keeps the header; the header's value is raw data, not copied, so it points into our record.
// Freeing the request's room without its destructor loses the private part with the header still
// in it: the record's only pointer is in what a block the engine's own code allocated holds.
__attribute__((noinline)) void canaryHandOursToALostEngineBlock()
{
    auto* record = new CanaryNavigationRecord{};
    std::strncpy(record->note, "navigation record of ours", sizeof record->note - 1);
    void* room = std::malloc(sizeof(QWebEngineHttpRequest));
    auto* request = new (room) QWebEngineHttpRequest();
    request->setHeader(QByteArrayLiteral("X-Canary-Record"),
                       QByteArray::fromRawData(reinterpret_cast<const char*>(record), sizeof *record));
    std::memset(room, 0, sizeof(QWebEngineHttpRequest));
    std::free(room);
}

enum class Fault { None, Leak, Held };

class CanaryPage final : public QWebEnginePage {
public:
    CanaryPage(QWebEngineProfile* profile, Fault fault) : QWebEnginePage(profile), mFault(fault) {}

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool isMainFrame) override
    {
        if (isMainFrame && mFault == Fault::Leak) {
            canaryLeakInNavigationRequest();
        }
        if (isMainFrame && mFault == Fault::Held) {
            canaryHandOursToALostEngineBlock();
        }
        return true;
    }

private:
    Fault mFault;
};

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    Fault fault = Fault::None;
    if (std::strcmp(mode, "navigation") == 0) {
        fault = Fault::Leak;
    } else if (std::strcmp(mode, "held") == 0) {
        fault = Fault::Held;
    } else if (std::strcmp(mode, "sound") != 0) {
        std::fprintf(stderr, "usage: engine_leak_canary navigation|held|sound\n");
        return 2;
    }
    QApplication app(argc, argv);
    int status = 3;
    {
        // Off the record, as the sign-in browser's private mode: nothing reaches the disk.
        QWebEngineProfile profile;
        CanaryPage page(&profile, fault);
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

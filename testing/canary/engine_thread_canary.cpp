// A thread of ours started in a navigation-request handler of a browser page, beneath the browser
// engine's frames, and never joined: the race detector must report it as a thread leak, while the
// engine's own pool threads, which the engine never joins either, pass (testing/tsan/engine_threads.cpp).
// A thread-leak suppression that names the engine's library hides the thread of ours.
//
//   engine_thread_canary handler-thread   the handler starts the thread once for the page's load
//   engine_thread_canary sound            the same page and load without it: no report at all
// The line "engine thread canary: loaded" says the page's load finished.

// Qt before ours: the REST library's text macro (U) breaks Qt's templates.
#include <QApplication>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::atomic<pid_t> handlerThread{0};

__attribute__((noinline)) void canaryThreadStartedInNavigationRequest()
{
    // Kept, never joined nor detached, until the process ends.
    new std::thread([] { handlerThread.store(static_cast<pid_t>(::syscall(SYS_gettid))); });
}

// Waits until the handler's thread has ended (its task is gone), without joining it.
bool handlerThreadEnded()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t tid = handlerThread.load();
        if (tid != 0 && !std::filesystem::exists("/proc/self/task/" + std::to_string(tid))) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

class CanaryPage final : public QWebEnginePage {
public:
    CanaryPage(QWebEngineProfile* profile, bool start) : QWebEnginePage(profile), mStart(start) {}

protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool isMainFrame) override
    {
        if (mStart && isMainFrame) {
            mStart = false;
            canaryThreadStartedInNavigationRequest();
        }
        return true;
    }

private:
    bool mStart;
};

} // namespace

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    const bool start = std::strcmp(mode, "handler-thread") == 0;
    if (!start && std::strcmp(mode, "sound") != 0) {
        std::fprintf(stderr, "usage: engine_thread_canary handler-thread|sound\n");
        return 2;
    }
    QApplication app(argc, argv);
    int status = 3;
    {
        QWebEngineProfile profile;
        CanaryPage page(&profile, start);
        QObject::connect(&page, &QWebEnginePage::loadFinished, &app, [&status](bool ok) {
            std::fprintf(stderr, "engine thread canary: %s\n", ok ? "loaded" : "the page did not load");
            status = ok ? 0 : 3;
            QApplication::quit();
        });
        // However the engine fares, the program ends.
        QTimer::singleShot(120000, &app, [] {
            std::fprintf(stderr, "engine thread canary: the page did not load in time\n");
            QApplication::quit();
        });
        page.load(QUrl(QStringLiteral("data:text/html,<p>canary</p>")));
        app.exec();
    }
    if (start && !handlerThreadEnded()) {
        std::fprintf(stderr, "engine thread canary: the handler's thread did not end\n");
        return 3;
    }
    return status;
}

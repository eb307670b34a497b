#include "ProgramEntry.h"

#include "AppContext.h"
#include "BringToFrontListener.h"
#include "OnboardingWindow.h"
#include "QuitSignalListener.h"
#include "TessaryApp.h"

#include "platform/quit_signals.h"
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <QDebug>
#include <QQuickStyle>

namespace {

// The application object and its windows, from their making to the end of the event loop.
int runWindows(int argc, char** argv, platform::SingleInstance& instance, int quitSignals)
{
    TessaryApp app(argc, argv);
    if (app.runningMode() == QLatin1String("service")) {
        // The service runs the core; a second one must not run here.
        qDebug() << "Run as service, return.";
        return 0;
    }
    if (app.startFailed()) {
        return 0;
    }
    BringToFrontListener listener(instance, [&app] { app.showMainWindow(); });
    // The close button's way out, without its questions: a session that ends cannot wait for an
    // answer.
    QuitSignalListener quitListener(quitSignals, [] { QCoreApplication::exit(0); });
    return QCoreApplication::exec();
}

} // namespace

int runTessaryApp(int argc, char** argv)
{
    // Before any Qt object: a later start hands over to the running copy and leaves nothing behind.
    // Without a usable lock the program runs on alone, as it would have without one.
    // Static, and made before the composition root: the lock is kept until after the core has been
    // released at exit, so a new start cannot open the same stores while this one still closes them.
    static platform::SingleInstance instance("TessaryApp");
    if (instance.acquire() == platform::SingleInstance::Role::Second) {
        instance.requestBringToFront();
        return 0;
    }
    // From here on a session's end is a request to quit; it is carried out once the event loop
    // runs, however early it arrives.
    const int quitSignals = platform::QuitSignals::install();

    // The embedded browser shares OpenGL contexts with the windows; this must precede the
    // application object, as must the names its settings are read under and the Quick style. The
    // browser's engine itself is loaded, and its redirect scheme registered, with the first browser.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("Varen"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("varen.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Varen Perivox"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    TessaryApp::setSignInWindowMaker([] { return new OnboardingWindow(); });
    const int code = runWindows(argc, argv, instance, quitSignals);
    // The windows are gone; the core goes now, while every static its threads use still exists.
    AppContext::release();
    return code;
}

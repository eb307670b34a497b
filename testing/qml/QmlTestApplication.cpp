/*
 * Builds the application object for QML tests and registers the QML modules they import. Settings
 * are redirected to a temporary folder before the base class is constructed. Type registration
 * runs once per process, whichever caller comes first, while prepareEngine() has to run for each
 * engine, because image providers belong to a single engine.
 */
#include "QmlTestApplication.h"

#include "FlQmlRegister.h"
#include "OpenedLinks.h"
#include "Screenshots.h"
#include "SvgImageProvider.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QSettings>
#include <QtQml/qqml.h>

namespace testing_support {

QmlTestApplication::Settings::Settings()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Varen"));
    QCoreApplication::setApplicationName(QStringLiteral("Varen Perivox"));
    // Affects only QSettings objects created after this call.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
}

QmlTestApplication::Settings& QmlTestApplication::settings()
{
    static Settings settings;
    return settings;
}

// The comma expression runs settings() before the base constructor starts and still yields argc
// itself as an lvalue, not a copy.
QmlTestApplication::QmlTestApplication(int& argc, char** argv) : IWApplication((settings(), argc), argv) {}

QmlTestApplication::~QmlTestApplication() = default;

void QmlTestApplication::registerQmlTypes(QQmlEngine* /*engine*/)
{
    registerQmlTestModules();
}

void QmlTestApplication::prepareEngine(QQmlEngine& engine)
{
    // A repeated call on one engine keeps the provider it already has; the engine takes ownership
    // of a new one.
    if (!engine.imageProvider(QStringLiteral("svg"))) {
        engine.addImageProvider(QStringLiteral("svg"), new SvgImageProvider());
    }
}

void registerQmlTestModules()
{
    static const bool registered = [] {
        FlQmlRegister::registerFlQmlDataTypes();
        // Every engine asks once; the application object stays the application's, never the
        // engine's to delete.
        qmlRegisterSingletonType<QmlTestApplication>("Perivox", 1, 0, "App", [](QQmlEngine*, QJSEngine*) -> QObject* {
            auto* application = qobject_cast<QmlTestApplication*>(QCoreApplication::instance());
            if (application) {
                QQmlEngine::setObjectOwnership(application, QQmlEngine::CppOwnership);
            }
            return application;
        });
        // One catcher for the process: the desktop's handlers are process-wide too.
        qmlRegisterSingletonType<OpenedLinks>("PerivoxTesting", 1, 0, "OpenedLinks", [](QQmlEngine*, QJSEngine*) -> QObject* {
            static OpenedLinks* links = new OpenedLinks(QCoreApplication::instance());
            QQmlEngine::setObjectOwnership(links, QQmlEngine::CppOwnership);
            return links;
        });
        registerScreenshots();
        return true;
    }();
    (void)registered;
}

} // namespace testing_support

// The main of a Qt Quick Test program: the application object exists before the runner starts, so
// the runner keeps it, and QML sees `App` and the toolkit module as the program's views do.

#include "QmlTestApplication.h"
#include "SceneGraphTextures.h"
#include "testing/TestPaths.h"

#include <QQmlEngine>
#include <QtQuickTest/quicktest.h>

namespace {

class Setup : public QObject {
    Q_OBJECT

public slots:
    // The runner makes a new engine for every test file.
    void qmlEngineAvailable(QQmlEngine* engine) { testing_support::QmlTestApplication::prepareEngine(*engine); }
};

} // namespace

int main(int argc, char** argv)
{
    testing_support::QmlTestApplication application(argc, argv);
    testing_support::registerQmlTestModules();
    Setup setup;
    const int failures = quick_test_main_with_setup(argc, argv, PERIVOX_QUICK_TEST_NAME,
                                                    testing_support::testPath("PERIVOX_QUICK_TEST_DIR"), &setup);
    // The runner has deleted every view and engine by now.
    testing_support::releaseSceneGraphTextures();
    return failures;
}

#include "quick_test_main.moc"

#pragma once

#include "IWApplication.h"

#include <QString>
#include <QTemporaryDir>

class QQmlEngine;

namespace testing_support {

// The program's application class as QML tests need it: the toolkit module "Faceloom" and a module
// "Perivox" 1.0 whose singleton `App` is this object, as the program registers its own. Settings go
// to a folder of the object's own, and the theme files are whatever ":/Themes/" the test program
// compiled in.
class QmlTestApplication : public IWApplication {
    Q_OBJECT
    // What App.animationsDisabled() answers, so that tests reach the no-animation paths.
    Q_PROPERTY(bool animationsOff MEMBER mAnimationsOff)
    // The text of the last screen-reader announcement, which the program's application sends.
    Q_PROPERTY(QString lastAnnouncement MEMBER mLastAnnouncement)

public:
    QmlTestApplication(int& argc, char** argv);
    ~QmlTestApplication() override;

    void registerQmlTypes(QQmlEngine* engine) override;
    bool animationsDisabled() const override { return mAnimationsOff; }
    Q_INVOKABLE void updateAccessibility(QObject*, const QString& text) { mLastAnnouncement = text; }

    // What every engine of a test needs that registration cannot give: the "svg" image provider.
    static void prepareEngine(QQmlEngine& engine);

private:
    // Before the application, so that the theme mode is read from it.
    struct Settings {
        Settings();
        QTemporaryDir folder;
    };
    static Settings& settings();

    bool mAnimationsOff = false;
    QString mLastAnnouncement;
};

// Registers "Faceloom" 1.0 and "Perivox" 1.0 (with `App`) once per process.
void registerQmlTestModules();

} // namespace testing_support

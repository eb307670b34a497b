#pragma once

// A core whose start holds at a gate until the test opens it, for the programs that show what the
// windows do before the core answers. Each is a program of its own: the composition root, and so
// the core's start, is made once per process.

#include "../QuickTestHelpers.h"
#include "../ShellTestSupport.h"

#include "OnboardingViewController.h"
#include "SignInWindow.h"

#include "testing/Gate.h"

#include <QQuickItem>
#include <QSettings>

#include <fstream>

#include <gtest/gtest.h>

namespace shell_testing {

class GatedCore : public CountingCore {
public:
    explicit GatedCore(bool startSucceeds = true) : mStartSucceeds(startSucceeds) {}

    bool start(const std::string& dataFolder) override
    {
        gate.wait();
        CountingCore::start(dataFolder);
        return mStartSucceeds;
    }

    testing_support::Gate gate;

private:
    const bool mStartSucceeds;
};

// The stored first-start setting, as the core's settings will answer it.
inline void storeInitialStartup(const char* value)
{
    world().settings->setToggle("app-initial-startup", value, FeatureSettingSource::Local, {}, false,
                                TASK_URGENCY_NORMAL);
}

class TestSignInWindow : public SignInWindow {
public:
    void finish() { emit aboutToClose(); }
};

// The first-start sign-in windows the application object makes are test windows, kept in `signIn`.
inline void makeTestSignInWindows(QPointer<TestSignInWindow>& signIn)
{
    TessaryApp::setSignInWindowMaker([&signIn] {
        signIn = new TestSignInWindow();
        return signIn.data();
    });
}

// Makes `core` the one the composition root will start, over the shared settings and accessories.
inline void useCore(const std::shared_ptr<CountingCore>& core)
{
    core->setFeatureSettingsManager(world().settings);
    core->setAccessoriesManager(world().accessories);
    AppContext::setCoreMaker([core] { return std::static_pointer_cast<ICoreFramework>(core); });
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

// A data folder a start has already used: its stores exist and the settings remember whether the
// first-start sign-in is still due.
inline void markStartedBefore(const StartFolders& folders, bool signInDue)
{
    std::filesystem::create_directories(folders.data());
    std::ofstream(folders.data() / "dovra_shared_store.db").put('\0');
    QSettings().setValue("FirstStartSignInDue", signInDue);
    QSettings().sync();
}

inline QVariant signInDueSetting()
{
    return QSettings().value("FirstStartSignInDue");
}

// A first start (the stored setting says the sign-in is due) over `core`, which the composition root
// starts and which holds at its gate; `folders` were made before.
inline std::unique_ptr<TessaryApp> startFirstTimeAtTheGate(const std::shared_ptr<GatedCore>& core,
                                                           QPointer<TestSignInWindow>& signIn)
{
    storeInitialStartup("true");
    useCore(core);
    makeTestSignInWindows(signIn);
    auto app = std::make_unique<TessaryApp>(testArgc(), testArgv());
    EXPECT_TRUE(core->gate.waitUntilHeld());
    return app;
}

// A first start before the core answers: the sign-in window is up, and the main window is made
// only once the sign-in window has drawn (so it is not on the way to the first frame), then held
// back behind it.
inline void expectSignInAheadOfTheMainWindow(const QPointer<SignInWindow>& signIn)
{
    ASSERT_TRUE(signIn);
    EXPECT_TRUE(signIn->isVisible());
    EXPECT_FALSE(TessaryApp::mainWindow());
    bool drawn = false;
    QObject::connect(signIn, &SignInWindow::firstFrameDrawn, [&drawn] { drawn = true; });
    ASSERT_TRUE(quick_testing::processUntil([&] { return drawn; }));
    ASSERT_TRUE(TessaryApp::mainWindow());
    EXPECT_FALSE(TessaryApp::mainWindow()->isVisible());
}

// What nobody deletes in the program (it ends with its event loop) goes with the application.
inline void endStart(std::unique_ptr<TessaryApp>& app)
{
    delete TessaryApp::mainWindow().data();
    delete app->mainWindowController().data();
    TessaryApp::setSignInWindowMaker({});
    testing_support::releaseSceneGraphTextures();
    app.reset();
}

} // namespace shell_testing

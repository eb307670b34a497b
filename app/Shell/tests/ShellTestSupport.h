#pragma once

// What the shell's tests share: one composition root per test program (it is process-wide), made
// over a fake core with in-memory settings so that the real view models run without a database.

#include "AppContext.h"
#include "MainWindowController.h"
#include "TessaryApp.h"

#include "Skinvault.h"
#include "Utilities/PolicyValues.h"
#include "testing/FakeAccessoriesManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TempDataFolder.h"
#include "testing/qml/SceneGraphTextures.h"

#include "WQuickView.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSettings>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Shared by every test file of the program (not file-local): the composition root they all reach is
// one object, so the core it was made with must be one too.
namespace shell_testing {

class CountingCore : public testing_support::FakeCoreFramework {
public:
    bool start(const std::string& dataFolder) override
    {
        note("start", [this] { ++starts; });
        return testing_support::FakeCoreFramework::start(dataFolder);
    }
    dovra::handle<IAccessoriesManager> getAccessoriesManager() override
    {
        note("accessories", [] {});
        return testing_support::FakeCoreFramework::getAccessoriesManager();
    }
    // What the core was asked, in order, and on which thread the first call came.
    struct Call {
        std::string what;
        std::thread::id thread;
    };
    std::vector<Call> calls() const
    {
        std::lock_guard lock(mCallsMutex);
        return mCalls;
    }
    void shutdown(int32_t code, ShutdownCallback callback, int64_t timeoutMs) override
    {
        ++shutdowns;
        testing_support::FakeCoreFramework::shutdown(code, std::move(callback), timeoutMs);
    }
    std::atomic<int> starts{0};
    std::atomic<int> shutdowns{0};

private:
    template <typename Count>
    void note(const char* what, Count count)
    {
        std::lock_guard lock(mCallsMutex);
        count();
        mCalls.push_back({what, std::this_thread::get_id()});
    }

    mutable std::mutex mCallsMutex;
    std::vector<Call> mCalls; // guarded by mCallsMutex
};

struct ShellWorld {
    std::shared_ptr<CountingCore> core = std::make_shared<CountingCore>();
    std::shared_ptr<testing_support::FakeFeatureSettingsManager> settings =
        std::make_shared<testing_support::FakeFeatureSettingsManager>();
    std::shared_ptr<testing_support::FakeAccessoriesManager> accessories =
        std::make_shared<testing_support::FakeAccessoriesManager>();
};

// Made on first use and kept for the program's life, like the composition root it feeds.
inline ShellWorld& world()
{
    static ShellWorld* shared = [] {
        auto* w = new ShellWorld();
        w->core->setFeatureSettingsManager(w->settings);
        // The home page's upgrade manager reaches the accessories through its view model.
        w->core->setAccessoriesManager(w->accessories);
        AppContext::setCoreMaker([w] { return std::static_pointer_cast<ICoreFramework>(w->core); });
        return w;
    }();
    return *shared;
}

} // namespace shell_testing

namespace {

using shell_testing::world;

// The folders and policy one start of the application object sees. The data folder is new for
// every start; settings live under a config folder of the test's own.
class StartFolders {
public:
    explicit StartFolders(const std::string& runningMode = {})
    {
        world();
        mEnvironment.set("HOME", mFolder.str());
        mEnvironment.set("XDG_CONFIG_HOME", (mFolder / "config").string());
        mEnvironment.set("XDG_RUNTIME_DIR", (mFolder / "run").string());
        mEnvironment.set("VAREN_PERIVOX_DATA_DIR", (mFolder / "data").string());
        std::filesystem::create_directories(mFolder / "run");
        std::filesystem::permissions(mFolder / "run", std::filesystem::perms::owner_all);
        std::string policy = R"({"HKEY_LOCAL_MACHINE": {"Software\\Varen\\Varen Perivox": {)";
        if (!runningMode.empty()) {
            policy += R"("RunningMode": {"type": "REG_SZ", "value": ")" + runningMode + R"("})";
        }
        policy += "}}}";
        const auto file = mFolder.writeFile("policy.json", policy);
        RegistryUtils::policyStore.set(
            [file] { return platform::PolicyStore(file, platform::PolicyStore::Ownership::TrustAnyOwner); });
        // Qt works out the settings folder once per process; every start here has its own.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString((mFolder / "config").string()));
        QCoreApplication::setOrganizationName(QStringLiteral("Varen"));
        QCoreApplication::setApplicationName(QStringLiteral("Varen Perivox"));
        // The previous application object unregistered the bundle as it went.
        loadResources();
    }
    ~StartFolders() { RegistryUtils::policyStore.reset(); }

    std::filesystem::path data() const { return mFolder / "data"; }
    const testing_support::TempDataFolder& folder() const { return mFolder; }

private:
    testing_support::TempDataFolder mFolder{"shell-start"};
    testing_support::ScopedEnvironment mEnvironment;
};

// These tests start the application object where the core has already answered, as every start
// after a program's first does; the windows before the core answers are shown by the programs of
// their own (start_overlap_test, first_start_before_core_test), which hold the core at a gate.
inline void coreAnswered()
{
    AppContext::instance()->waitForCore();
}

inline int& testArgc()
{
    static int argc = 1;
    return argc;
}

inline char** testArgv()
{
    static char name[] = "Shell_tests";
    static char* argv[] = {name, nullptr};
    return argv;
}

} // namespace

namespace {

// The program makes its application object once in a process, and so does a test program. Qt keeps
// some of the first one's state for the process's life (Qt Quick's image loading among it), which a
// second application object meets: under load the second one's end crashed or leaked. A suite whose
// tests each make one is named under APPLICATION_PER_TEST in its CMakeLists.txt, so that each of its
// tests runs as a process of its own; a second one stops the program here and says so.
inline std::unique_ptr<TessaryApp> makeTessaryApp(int& argc, char** argv)
{
    static bool made = false;
    if (made) {
        std::fprintf(stderr, "A second application object in one test program: name the suite under "
                             "APPLICATION_PER_TEST, so that each of its tests runs alone.\n");
        std::abort();
    }
    made = true;
    return std::make_unique<TessaryApp>(argc, argv);
}

// A started application object with its main window, not on a first start; what nobody deletes in
// the program (it ends with its event loop) goes with this object.
class RunningApp {
public:
    explicit RunningApp(const std::string& runningMode = {})
    {
        world().settings->setToggle("app-initial-startup", "false", FeatureSettingSource::Local, {}, false,
                                    TASK_URGENCY_NORMAL);
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        mFolders = std::make_unique<StartFolders>(runningMode);
        coreAnswered();
        mApp = makeTessaryApp(testArgc(), testArgv());
    }
    ~RunningApp()
    {
        delete TessaryApp::mainWindow().data();
        delete mApp->mainWindowController().data();
        // The application's end deletes the scene graph; the textures of the window's images go first.
        testing_support::releaseSceneGraphTextures();
        mApp.reset();
    }
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    TessaryApp& app() const { return *mApp; }
    const StartFolders& folders() const { return *mFolders; }
    QQuickItem* root() const { return TessaryApp::mainWindow()->rootObject(); }

private:
    std::unique_ptr<StartFolders> mFolders;
    std::unique_ptr<TessaryApp> mApp;
};

} // namespace

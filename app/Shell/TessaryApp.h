#pragma once

#include "IShell.h"
#include "IWApplication.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class ApplicationConfigureEmitter;
class CommonMsgBoxController;
class MainWindowController;
class QQmlEngine;
class QTranslator;
class SignInWindow;
class WQuickView;
namespace holmar::viewModels {
class IApplicationConfigureViewModel;
}

// The GUI program's application object: its constructor runs the whole start (running mode,
// logging, composition root and core, resources, options, language, main window, crash dump) and
// its quit path shuts the core down. QML reaches it as the singleton "App" of "Perivox" 1.0.
// Everything here runs on the GUI thread.
class TessaryApp : public IWApplication, public IShell {
    Q_OBJECT
    Q_PROPERTY(QString runningMode READ runningMode WRITE setRunningMode NOTIFY runningModeChanged)
    Q_PROPERTY(bool adminModeEnabled READ adminModeEnabled WRITE setAdminModeEnabled NOTIFY adminModeEnabledChanged)

public:
    using SignInWindowMaker = std::function<SignInWindow*()>;

    // How the first-start sign-in window is made; by default none is (the main window then shows
    // at once). Set before the application object is made.
    static void setSignInWindowMaker(SignInWindowMaker maker);
    // Whether the desktop offers a tray to hide the main window to; by default Qt's answer. Set
    // before the main window is closed.
    static void setSystemTrayCheck(std::function<bool()> check);

    // The running mode comes from the machine policy: the installer sets it for every user, and
    // no user may give themselves administrator mode or leave it.
    static QString readRunningMode();

    TessaryApp(int& argc, char** argv);
    ~TessaryApp() override;

    void registerQmlTypes(QQmlEngine* engine) override;

    QString runningMode() const { return mRunningMode; }
    void setRunningMode(const QString& mode);
    bool adminModeEnabled() const { return mAdminModeEnabled; }
    void setAdminModeEnabled(bool enabled);

    // True when the start could not make its main window; main then ends with 0 at once.
    bool startFailed() const { return mStartFailed; }

    QPointer<MainWindowController> mainWindowController() const { return mMainWindowController; }
    QPointer<SignInWindow> signInWindow() const { return mSignInWindow; }

    // The running application's main window, or null when the running application is not ours.
    static QPointer<WQuickView> mainWindow();

    // The pages' view of the shell.
    QWindow* shellMainWindow() const override;
    ShellEvents* shellEvents() override { return mShellEvents; }

    Q_INVOKABLE QString getIconSource() const;
    Q_INVOKABLE void showMainWindow();
    // Ends the event loop with 0; while a multi-device upgrade runs, only after the user confirmed
    // it in "Firmware update is in progress" (Cancel keeps the program running).
    Q_INVOKABLE void tryToExitApp();
    Q_INVOKABLE void updateAccessibility(QObject* object, const QString& text);

signals:
    void runningModeChanged();
    void adminModeEnabledChanged();
    void mainWindowActived();
    void mainWindowInactived();

public slots:
    void OnMainWindowAboutToClose();

private:
    void setupLogging(const std::string& dataFolder);
    void setupApplicationConfigure();
    void setupLanguage();
    // Whether the first-start sign-in is due, told without the stores where a plain file can tell
    // it; the core's answer checks it (onCoreReady).
    void chooseFirstWindow(const std::string& dataFolder);
    static std::optional<bool> signInDueBeforeTheCore(const std::string& dataFolder);
    static void rememberSignInDue(bool due);
    void onCoreReady();
    // The main window was closed before the core answered: now that the tray setting is known,
    // the closing hides to the tray or quits as it does after start.
    void onCoreAnsweredAfterClose();
    bool closesToTray();
    // Shows the first-start sign-in when due, and makes the main window now or, behind a sign-in
    // window, once that window has drawn.
    void createMainWindow();
    // Makes the main window (hidden) and its controller, once.
    void makeMainWindow();
    void showSignInAtFirstStart(bool due);
    void onComponentsCompleted();
    void onStartOnboarding();
    void onAboutToQuit();

    // Repeats mainWindowActived and mainWindowInactived for the pages.
    ShellEvents* mShellEvents = nullptr;
    QString mRunningMode;
    bool mAdminModeEnabled = false;
    QTranslator* mTranslator = nullptr;
    bool mSignInPending = false;
    // The first-start sign-in was closed before the stores could record it.
    bool mSignInEndedBeforeTheCore = false;
    bool mStartFailed = false;
    // The main window was closed before the core answered; what closing means waits for it.
    bool mClosedBeforeTheCore = false;
    QPointer<SignInWindow> mSignInWindow;
    QPointer<WQuickView> mMainWindow;
    QPointer<MainWindowController> mMainWindowController;
    // The open "Firmware update is in progress" question, if any.
    QPointer<CommonMsgBoxController> mExitConfirmation;
    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mApplicationConfigureViewModel;
    std::shared_ptr<ApplicationConfigureEmitter> mApplicationConfigureEmitter;
};

// Registers the toolkit's QML types, then the program's module "Perivox" 1.0 with "App".
void registerAppQmlTypes();

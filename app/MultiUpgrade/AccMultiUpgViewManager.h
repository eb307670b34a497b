#pragma once

#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/AccessoriesMultiUpgradeRecords.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>

#include <functional>
#include <memory>

class AccessoriesMultiUpgradeEmitter;
class AccMultiUpgPreViewController;
class AccMultiUpgViewController;
class ApplicationConfigureEmitter;
class IResourceLoader;
namespace holmar::viewModels {
class IAccessoriesMultiUpgradeViewModel;
class IApplicationConfigureViewModel;
} // namespace holmar::viewModels

// Turns the multi-device upgrade view model's notifications into two top-level windows: the
// prompt that slides into the bottom-right corner of the screen and the centred upgrade window,
// and routes the user's answers back to the view model. In administrator mode firmware offers are
// not shown, so the manager stays unsubscribed while that mode is on. Lives on the GUI thread;
// the view model may notify from any thread, also synchronously from inside a call the manager
// makes (closeUpgradeSession), which re-enters the slots below.
class AccMultiUpgViewManager : public QObject {
    Q_OBJECT
public:
    // Where the view models come from; asked once, by initialize. Empty getters or empty answers
    // leave the manager idle.
    struct ViewModels {
        std::function<std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel>()> configure;
        std::function<std::shared_ptr<holmar::viewModels::IAccessoriesMultiUpgradeViewModel>()> multiUpgrade;

        // The process-wide view models of the composition root.
        static ViewModels fromAppContext();
    };

    // How the windows are made and placed; asked each time a window opens.
    struct Windows {
        // A view of `qmlFile` (under "qrc:/Qml/") with `controller`, sized to its root item, that
        // deletes itself once closed. The manager only places, shows and closes it.
        std::function<QPointer<QWindow>(const QString& qmlFile, QObject* controller)> createDialog;
        // The texts the controllers take their title from.
        std::function<std::shared_ptr<IResourceLoader>()> texts;
        // The window whose screen both windows are placed on; null places each on its own screen.
        std::function<QWindow*()> mainWindow;
        int slideDurationMs = 500;

        // The composition root's view factory and texts, the program's main window.
        static Windows fromAppContext();
    };

    explicit AccMultiUpgViewManager(QObject* parent = nullptr);
    AccMultiUpgViewManager(ViewModels viewModels, QObject* parent);
    AccMultiUpgViewManager(ViewModels viewModels, Windows windows, QObject* parent);
    // Closes no window: an open one stays until the program ends.
    ~AccMultiUpgViewManager() override;

    // Call once, right after construction.
    void initialize();
    bool isUpgradeInProgress() const;

    // The open windows, for the shell's tests; null when closed.
    QPointer<QWindow> preAlertView() const { return mAccMultiUpgPreView; }
    QPointer<QWindow> alertView() const { return mAccMultiUpgView; }

public slots:
    void preAlertModelChanged(holmar::viewModels::AccessoriesMultiUpgPreAlertModel preAlertModel);
    void preAlertClosed();
    void alertModelChanged(holmar::viewModels::AccessoriesMultiUpgAlertModel alertModel);
    void alertClosed();
    void preAlertHeightChanged(int height);
    void preAlertVisibilityChanged(QWindow::Visibility visibility);
    void alertHeightChanged(int height);
    void alertVisibilityChanged(QWindow::Visibility visibility);
    void preAlertContinue();

private:
    void onAdminModeEnabledChanged(bool enabled);
    void subscribe();
    void unsubscribe();
    void openPreAlert(const holmar::viewModels::AccessoriesMultiUpgPreAlertModel& preAlertModel);
    void openAlert(const holmar::viewModels::AccessoriesMultiUpgAlertModel& alertModel);
    // Makes a window's controller and view; null (and an Error line) when the view is not made.
    template <typename Controller>
    Controller* createWindow(QPointer<QWindow>& view, const QString& qmlFile, const char* what, const char* viewName,
                             const char* controllerName);
    void onSlideFinished(const QPointer<QWindow>& view, const QRect& screenGeometry);
    QScreen* screenFor(QWindow* view) const;
    // Runs a call on the view model; one that finds the core gone is logged, not thrown into Qt.
    void callViewModel(const char* operation,
                       const std::function<void(holmar::viewModels::IAccessoriesMultiUpgradeViewModel&)>& call);

    ViewModels mViewModelSource;
    Windows mWindows;
    std::shared_ptr<holmar::viewModels::IApplicationConfigureViewModel> mConfigureViewModel;
    std::shared_ptr<holmar::viewModels::IAccessoriesMultiUpgradeViewModel> mViewModel;
    std::shared_ptr<ApplicationConfigureEmitter> mAppConfigEmitter;
    // Present exactly while subscribed: the view model holds it weakly, so dropping it ends the
    // subscription.
    std::shared_ptr<AccessoriesMultiUpgradeEmitter> mEmitter;

    bool mPreViewPoped = false;
    // The program closes the prompt (its primary button, or the view model), so its hiding is no
    // dismissal. Cleared when a prompt finishes sliding in.
    bool mPreAlertClosing = false;
    QPointer<QWindow> mAccMultiUpgPreView;
    QPointer<AccMultiUpgPreViewController> mAccMultiUpgPreViewController;
    QPointer<QWindow> mAccMultiUpgView;
    QPointer<AccMultiUpgViewController> mAccMultiUpgViewController;
};

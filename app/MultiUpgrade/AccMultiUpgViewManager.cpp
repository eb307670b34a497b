/*
 * Opens, places and closes the upgrade prompt and the upgrade window as the view model's
 * notifications ask, and passes the user's answers back. After initialize(), notifications arrive
 * through an emitter that exists only while administrator mode is off. Each window is a view with
 * a controller made by createWindow; the manager keeps only guarded pointers to both, so a window
 * that deletes itself reads as closed. Hiding a window can call closeUpgradeSession, whose answer
 * may re-enter the closing slots, so those forget the window before closing it.
 */
#include "AccMultiUpgViewManager.h"

#include "AccMultiUpgPreViewController.h"
#include "AccMultiUpgViewController.h"
#include "AccessoriesMultiUpgradeEmitter.h"
#include "MakeEmitter.h"
#include "AppContext.h"
#include "ApplicationConfigureEmitter.h"
#include "IWQmlViewFactory.h"
#include "IShell.h"
#include "WQuickView.h"

#include "Utilities/Handle.h"
#include "Utilities/RootLogger.h"
#include "holmar/ViewModels/AccessoriesMultiUpgradeViewModel/IAccessoriesMultiUpgradeViewModel.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QScreen>

#include <memory>
#include <sstream>
#include <string>

namespace {

using holmar::viewModels::AccessoriesMultiUpgAlertModel;
using holmar::viewModels::AccessoriesMultiUpgPreAlertModel;
using holmar::viewModels::IAccessoriesMultiUpgradeViewModel;
using holmar::viewModels::PreAlertMenuActionType;

// The prompt's distance from the screen's right and bottom edges once it has slid in.
constexpr int kPreAlertRightMargin = 60;
constexpr int kPreAlertBottomMargin = 80;

// Prints both addresses, so the null one shows which half was not made.
std::string creationFailure(const char* what, const char* viewName, const QObject* view, const char* controllerName,
                            const QObject* controller)
{
    std::ostringstream line;
    line << "Create " << what << " Failed, " << viewName << " = " << static_cast<const void*>(view) << ", "
         << controllerName << " = " << static_cast<const void*>(controller);
    return line.str();
}

// Bottom edge of the prompt once it has slid in, for a prompt of `height`.
int anchoredPreAlertY(const QRect& screen, int height)
{
    // The result is the window's y, its top edge: on a screen 1080 high starting at 0, a prompt
    // 300 high gets 1080 - 300 - 80 = 700 and so ends at 1000. Adding screen.y() keeps this right
    // on a monitor that does not start at 0.
    return screen.y() + screen.height() - height - kPreAlertBottomMargin;
}

} // namespace

// Only stores the getters: AppContext is first asked when initialize() calls them.
AccMultiUpgViewManager::ViewModels AccMultiUpgViewManager::ViewModels::fromAppContext()
{
    ViewModels viewModels;
    viewModels.configure = [] {
        return AppContext::instance()->getViewModelFactory().lock()->getApplicationConfigureViewModel();
    };
    viewModels.multiUpgrade = [] {
        return AppContext::instance()->getViewModelFactory().lock()->getAccessoriesMultiUpgradeViewModel();
    };
    return viewModels;
}

// These getters run anew for each window or placement, so they meet the program's state at that
// moment and not the one at construction.
AccMultiUpgViewManager::Windows AccMultiUpgViewManager::Windows::fromAppContext()
{
    Windows windows;
    windows.createDialog = [](const QString& qmlFile, QObject* controller) -> QPointer<QWindow> {
        return AppContext::instance()->getQmlViewFactory().lock()->createQmlDialog(qmlFile, nullptr, controller, true).data();
    };
    windows.texts = [] { return AppContext::instance()->getResourceLoader().lock(); };
    // Null without a shell, which makes screenFor fall back to the upgrade window's own screen.
    windows.mainWindow = []() -> QWindow* {
        const IShell* shell = IShell::current();
        return shell ? shell->shellMainWindow() : nullptr;
    };
    return windows;
}

AccMultiUpgViewManager::AccMultiUpgViewManager(QObject* parent)
    : AccMultiUpgViewManager(ViewModels::fromAppContext(), Windows::fromAppContext(), parent)
{
}

AccMultiUpgViewManager::AccMultiUpgViewManager(ViewModels viewModels, QObject* parent)
    : AccMultiUpgViewManager(std::move(viewModels), Windows::fromAppContext(), parent)
{
}

// Asks nothing of the sources yet; the manager does no work until initialize().
AccMultiUpgViewManager::AccMultiUpgViewManager(ViewModels viewModels, Windows windows, QObject* parent)
    : QObject(parent), mViewModelSource(std::move(viewModels)), mWindows(std::move(windows))
{
}

AccMultiUpgViewManager::~AccMultiUpgViewManager()
{
    // The upgrade windows are top-level windows with no parent: those still up when the manager ends
    // (the program quits during an upgrade) end with it, each before its controller, and tell the
    // manager nothing on the way. No event loop may be left to take a later deletion.
    const QPointer<QWindow> views[] = {mAccMultiUpgPreView, mAccMultiUpgView};
    // Guarded copies, because deleting a view may take other objects with it; deleting a null
    // pointer does nothing. The destroyed signal of a view also schedules its controller for
    // deletion, and deleting the controller directly below cancels that pending request.
    const QPointer<QObject> controllers[] = {mAccMultiUpgPreViewController.data(), mAccMultiUpgViewController.data()};
    mAccMultiUpgPreView.clear();
    mAccMultiUpgView.clear();
    for (const QPointer<QWindow>& view : views) {
        if (view) {
            disconnect(view, nullptr, this, nullptr);
            delete view.data();
        }
    }
    for (const QPointer<QObject>& controller : controllers) {
        delete controller.data();
    }
}

void AccMultiUpgViewManager::initialize()
{
    // Asked from QML through the main window, where an exception would end the program: without
    // the accessories core the manager stays idle and reports no upgrade.
    try {
        // Asked first: if this getter throws, the second one is not called and both view models
        // stay null. If only the second throws, the configuration is kept and administrator mode
        // is still followed, but subscribe() finds no view model and does nothing.
        if (mViewModelSource.configure) {
            mConfigureViewModel = mViewModelSource.configure();
        }
        if (mViewModelSource.multiUpgrade) {
            mViewModel = mViewModelSource.multiUpgrade();
        }
    } catch (const dovra::expired_reference_exception& error) {
        DOVRA_LOG_ERROR(std::string("Multi-device upgrade unavailable: ") + error.what());
        mViewModel.reset();
    }
    if (!mViewModel) {
        DOVRA_LOG_WARN("No multi-device upgrade view model: no upgrade windows will be shown");
    }
    if (mConfigureViewModel) {
        // The callback is registered before the mode is read below, so a switch between the two
        // steps is not lost. If both lead to subscribe(), its guard makes the second a no-op.
        mAppConfigEmitter = makeEmitter<ApplicationConfigureEmitter>();
        mConfigureViewModel->registerCallback(mAppConfigEmitter);
        // Queued, so the slot runs from the event loop on the manager's thread, whichever thread
        // reports the change, and not in the middle of initialize().
        connect(mAppConfigEmitter.get(), &ApplicationConfigureEmitter::adminModeEnabledChanged, this,
                &AccMultiUpgViewManager::onAdminModeEnabledChanged, Qt::QueuedConnection);
    }
    // Without a configuration view model the mode counts as off.
    if (!mConfigureViewModel || !mConfigureViewModel->getAdminModeEnabled()) {
        subscribe();
    }
}

bool AccMultiUpgViewManager::isUpgradeInProgress() const
{
    // False while idle. It asks the view model directly, so the answer does not depend on being
    // subscribed.
    return mViewModel && mViewModel->isUpgradeInProgress();
}

void AccMultiUpgViewManager::onAdminModeEnabledChanged(bool enabled)
{
    if (enabled) {
        // Both windows close before the subscription ends. The prompt's hiding is not reported,
        // while hiding the upgrade window still calls closeUpgradeSession.
        preAlertClosed();
        alertClosed();
        unsubscribe();
    } else {
        subscribe();
    }
}

void AccMultiUpgViewManager::subscribe()
{
    // An existing emitter means already subscribed; a second one would deliver each notification
    // twice.
    if (!mViewModel || mEmitter) {
        return;
    }
    mEmitter = makeEmitter<AccessoriesMultiUpgradeEmitter>();
    AccessoriesMultiUpgradeEmitter* emitter = mEmitter.get();
    // The default connection type is chosen at each emission: direct on the manager's own thread,
    // queued from another one. The slots therefore run on the manager's thread, but may run inside
    // a call the manager is making.
    connect(emitter, &AccessoriesMultiUpgradeEmitter::preAlertModelChanged, this,
            &AccMultiUpgViewManager::preAlertModelChanged);
    connect(emitter, &AccessoriesMultiUpgradeEmitter::preAlertClosed, this, &AccMultiUpgViewManager::preAlertClosed);
    connect(emitter, &AccessoriesMultiUpgradeEmitter::alertModelChanged, this,
            &AccMultiUpgViewManager::alertModelChanged);
    connect(emitter, &AccessoriesMultiUpgradeEmitter::alertClosed, this, &AccMultiUpgViewManager::alertClosed);
    // Registered last, so a notification that arrives at once finds the slots connected.
    mViewModel->registerCallback(mEmitter);
}

void AccMultiUpgViewManager::unsubscribe()
{
    if (!mEmitter) {
        return;
    }
    // Deliveries already queued from the old emitter must not reach the manager or the windows.
    mEmitter->disconnect();
    mEmitter.reset();
}

void AccMultiUpgViewManager::callViewModel(const char* operation,
                                           const std::function<void(IAccessoriesMultiUpgradeViewModel&)>& call)
{
    if (!mViewModel) {
        return;
    }
    try {
        // Runs before this method returns, so `call` may capture the caller's locals by reference,
        // as the selDeselItem handler does. Exceptions of other types pass through.
        call(*mViewModel);
    } catch (const dovra::expired_reference_exception& error) {
        DOVRA_LOG_ERROR(std::string(operation) + " failed: " + error.what());
    }
}

// Prefers the main window's screen, so both upgrade windows appear on the monitor the user works
// on.
QScreen* AccMultiUpgViewManager::screenFor(QWindow* view) const
{
    QWindow* mainWindow = mWindows.mainWindow ? mWindows.mainWindow() : nullptr;
    if (mainWindow) {
        return mainWindow->screen();
    }
    return view ? view->screen() : nullptr;
}

// The three name arguments only feed the error line. `view` is the manager's own member, set here;
// the caller stores the returned controller.
template <typename Controller>
Controller* AccMultiUpgViewManager::createWindow(QPointer<QWindow>& view, const QString& qmlFile, const char* what,
                                                 const char* viewName, const char* controllerName)
{
    // Owned here until its view exists: a view factory that fails or throws leaves nothing behind.
    auto made = std::make_unique<Controller>(mWindows.texts ? mWindows.texts() : nullptr, nullptr);
    view = mWindows.createDialog ? mWindows.createDialog(qmlFile, made.get()) : QPointer<QWindow>();
    if (!view) {
        DOVRA_LOG_ERROR(creationFailure(what, viewName, view, controllerName, made.get()));
        return nullptr;
    }
    // A closed view deletes itself; its controller goes with it.
    connect(view, &QObject::destroyed, made.get(), &QObject::deleteLater);
    // An application-modal window that is up (the first start's sign-in) would block every click
    // on the upgrade windows, which still show above it: they belong to it while it is up.
    if (QWindow* modal = QGuiApplication::modalWindow(); modal != nullptr && modal != view.data()) {
        view->setTransientParent(modal);
    }
    // From here the destroyed connection above ends the controller's life, as it has no parent.
    return made.release();
}

void AccMultiUpgViewManager::preAlertModelChanged(AccessoriesMultiUpgPreAlertModel preAlertModel)
{
    DOVRA_LOG_DEBUG("enter");
    // One prompt at a time: a new model refills the open one, which keeps its place and does not
    // slide in again.
    if (mAccMultiUpgPreView) {
        if (mAccMultiUpgPreViewController) {
            mAccMultiUpgPreViewController->setPreAlertModel(preAlertModel);
        }
        return;
    }
    try {
        openPreAlert(preAlertModel);
    } catch (const dovra::expired_reference_exception& error) {
        DOVRA_LOG_ERROR(std::string("Can not open the upgrade prompt: ") + error.what());
    }
}

// Builds the prompt, connects it, fills it, then shows it below the screen and slides it up. The
// signals are connected before the fill so that nothing the fill or the showing triggers is
// missed.
void AccMultiUpgViewManager::openPreAlert(const AccessoriesMultiUpgPreAlertModel& preAlertModel)
{
    // A prompt the user closed leaves the flag of its slide behind; this one has not slid in yet.
    mPreViewPoped = false;
    mAccMultiUpgPreViewController = createWindow<AccMultiUpgPreViewController>(
        mAccMultiUpgPreView, QStringLiteral("AccMultiUpgPreView.qml"), "AccMultiUpgPreWidget", "mAccMultiUpgPreView",
        "mAccMultiUpgPreViewController");
    if (!mAccMultiUpgPreViewController) {
        return;
    }
    QWindow* view = mAccMultiUpgPreView;
    AccMultiUpgPreViewController* controller = mAccMultiUpgPreViewController;
    if (AccessoriesMultiUpgradeEmitter* emitter = mEmitter.get()) {
        // These go straight from the emitter to the controller, so title and percentage updates do
        // not pass through the manager.
        connect(emitter, &AccessoriesMultiUpgradeEmitter::preAlertTitleChanged, controller,
                &AccMultiUpgPreViewController::onPreAlertTitleChanged);
        connect(emitter, &AccessoriesMultiUpgradeEmitter::preAlertUpgPercentageChanged, controller,
                &AccMultiUpgPreViewController::setUpgradePercentage);
    }
    connect(controller, &AccMultiUpgPreViewController::preAlertContinue, this,
            &AccMultiUpgViewManager::preAlertContinue);
    connect(controller, &AccMultiUpgPreViewController::preAlertMenuAction, this, [this](PreAlertMenuActionType type) {
        callViewModel("onPreAlertMenuAction",
                      [type](IAccessoriesMultiUpgradeViewModel& viewModel) { viewModel.onPreAlertMenuAction(type); });
    });
    // Height changes have no effect until the slide has ended, because mPreViewPoped is still
    // false.
    connect(view, &QWindow::heightChanged, this, &AccMultiUpgViewManager::preAlertHeightChanged);
    connect(view, &QWindow::visibilityChanged, this, &AccMultiUpgViewManager::preAlertVisibilityChanged);

    // Filled before it is measured, as the position below depends on the window's width and
    // height.
    controller->setPreAlertModel(preAlertModel);
    // The prompt never asks for activation, unlike the upgrade window, so this flag is what keeps
    // it above the other windows.
    view->setFlags(view->flags() | Qt::WindowStaysOnTopHint);

    QScreen* screen = screenFor(view);
    if (!screen) {
        DOVRA_LOG_ERROR("Can not get current screen!");
        return;
    }
    const QRect g = screen->geometry();
    // Starts just below the bottom edge: on a 1920x1080 screen at the origin, a prompt 400 wide
    // and 300 high is placed at x = 1920 - 400 - 60 = 1460, y = 1080. The slide then runs y from
    // 1079 to 700.
    view->setPosition(g.x() + g.width() - view->width() - kPreAlertRightMargin, g.y() + g.height());
    view->show();

    // The view is both target and parent, so the animation cannot outlive the window it moves.
    auto* slide = new QPropertyAnimation(view, "y", view);
    slide->setStartValue(g.y() + g.height() - 1);
    slide->setEndValue(anchoredPreAlertY(g, view->height()));
    slide->setDuration(mWindows.slideDurationMs);
    // The guarded copy tells the slot which prompt slid, since another may have taken its place by
    // then.
    connect(slide, &QPropertyAnimation::finished, this,
            [this, guarded = QPointer<QWindow>(view), g] { onSlideFinished(guarded, g); });
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void AccMultiUpgViewManager::onSlideFinished(const QPointer<QWindow>& view, const QRect& screenGeometry)
{
    // A prompt closed while it slid is no longer the one to anchor.
    if (!view || view != mAccMultiUpgPreView) {
        return;
    }
    // The slide's end was fixed with the height at its start. If the prompt grew from 300 to 360
    // meanwhile, it stopped at 700 and is moved here to 1080 - 360 - 80 = 640.
    view->setY(anchoredPreAlertY(screenGeometry, view->height()));
    // Set before the call below, which returns early while the flag is false.
    mPreViewPoped = true;
    // From now on, hiding this prompt counts as the user's dismissal.
    mPreAlertClosing = false;
    preAlertHeightChanged(view->height());
}

void AccMultiUpgViewManager::preAlertHeightChanged(int height)
{
    DOVRA_LOG_DEBUG("height: " + std::to_string(height) + ", mPreViewPoped: " + (mPreViewPoped ? "1" : "0"));
    if (!mAccMultiUpgPreView || !mPreViewPoped) {
        return;
    }
    if (QScreen* screen = screenFor(mAccMultiUpgPreView)) {
        // Moves the top edge so that the bottom edge stays in place while the content grows or
        // shrinks.
        mAccMultiUpgPreView->setY(anchoredPreAlertY(screen->geometry(), height));
    }
}

void AccMultiUpgViewManager::preAlertVisibilityChanged(QWindow::Visibility visibility)
{
    // Showing the window also lands here and is ignored. A hide that the program caused must not
    // end the session, least of all after the user chose to continue.
    if (visibility != QWindow::Hidden || mPreAlertClosing) {
        return;
    }
    callViewModel("closeUpgradeSession",
                  [](IAccessoriesMultiUpgradeViewModel& viewModel) { viewModel.closeUpgradeSession(); });
}

void AccMultiUpgViewManager::preAlertContinue()
{
    // Set before the call, since the view model may close the prompt from inside startUpgrade.
    mPreAlertClosing = true;
    callViewModel("startUpgrade", [](IAccessoriesMultiUpgradeViewModel& viewModel) { viewModel.startUpgrade(); });
}

void AccMultiUpgViewManager::preAlertClosed()
{
    DOVRA_LOG_DEBUG("enter");
    // The view is still connected when close() hides it; this flag keeps that hide from being
    // reported as a dismissal.
    mPreAlertClosing = true;
    // Forgotten before the close: the hiding it causes may re-enter the manager.
    const QPointer<QWindow> view = mAccMultiUpgPreView;
    mAccMultiUpgPreView.clear();
    mAccMultiUpgPreViewController.clear();
    mPreViewPoped = false;
    if (view) {
        view->close();
    }
}

void AccMultiUpgViewManager::alertModelChanged(AccessoriesMultiUpgAlertModel alertModel)
{
    DOVRA_LOG_DEBUG("enter");
    // An open window keeps its rows: setAlertModel adds to those listed, so applying a second
    // model would repeat them. Later changes come through the item signals.
    if (mAccMultiUpgView) {
        return;
    }
    try {
        openAlert(alertModel);
    } catch (const dovra::expired_reference_exception& error) {
        DOVRA_LOG_ERROR(std::string("Can not open the upgrade window: ") + error.what());
    }
}

// Follows the same order as the prompt: create, connect, fill, place, show. It is centred without
// a slide, and takes the focus.
void AccMultiUpgViewManager::openAlert(const AccessoriesMultiUpgAlertModel& alertModel)
{
    mAccMultiUpgViewController = createWindow<AccMultiUpgViewController>(
        mAccMultiUpgView, QStringLiteral("AccMultiUpgView.qml"), "AccMultiUpgWidget", "mAccMultiUpgView",
        "mAccMultiUpgViewController");
    if (!mAccMultiUpgViewController) {
        return;
    }
    QWindow* view = mAccMultiUpgView;
    AccMultiUpgViewController* controller = mAccMultiUpgViewController;
    if (AccessoriesMultiUpgradeEmitter* emitter = mEmitter.get()) {
        // Row, banner and button updates go straight to the controller. They are connected before
        // setAlertModel, so later changes apply on top of the first model.
        connect(emitter, &AccessoriesMultiUpgradeEmitter::addUpgAlertItem, controller,
                &AccMultiUpgViewController::onAddUpgAlertItem);
        connect(emitter, &AccessoriesMultiUpgradeEmitter::delUpgAlertItem, controller,
                &AccMultiUpgViewController::onDelUpgAlertItem);
        connect(emitter, &AccessoriesMultiUpgradeEmitter::updateAlertItem, controller,
                &AccMultiUpgViewController::onUpdateAlertItem);
        connect(emitter, &AccessoriesMultiUpgradeEmitter::alertBannerChanged, controller,
                &AccMultiUpgViewController::onAlertBannerChanged);
        connect(emitter, &AccessoriesMultiUpgradeEmitter::alertSelDeselBtnChanged, controller,
                &AccMultiUpgViewController::onAlertSelDeselBtnChanged);
        connect(emitter, &AccessoriesMultiUpgradeEmitter::alertContinueBtnChanged, controller,
                &AccMultiUpgViewController::onAlertContinueBtnChanged);
    }
    connect(controller, &AccMultiUpgViewController::doUpgradeFirmware, this, [this] {
        callViewModel("upgradeSelectedAccessories",
                      [](IAccessoriesMultiUpgradeViewModel& viewModel) { viewModel.upgradeSelectedAccessories(); });
    });
    connect(controller, &AccMultiUpgViewController::selDeselAll, this, [this] {
        callViewModel("toggleSelectAll",
                      [](IAccessoriesMultiUpgradeViewModel& viewModel) { viewModel.toggleSelectAll(); });
    });
    connect(controller, &AccMultiUpgViewController::selDeselItem, this, [this](std::string serial, bool checked) {
        // Capturing by reference is enough here, because callViewModel runs the lambda before it
        // returns.
        callViewModel("selectAccessory", [&](IAccessoriesMultiUpgradeViewModel& viewModel) {
            viewModel.selectAccessory(serial, checked);
        });
    });
    connect(view, &QWindow::heightChanged, this, &AccMultiUpgViewManager::alertHeightChanged);
    connect(view, &QWindow::visibilityChanged, this, &AccMultiUpgViewManager::alertVisibilityChanged);

    controller->setAlertModel(alertModel);

    if (QScreen* screen = screenFor(view)) {
        const QPoint centre = screen->geometry().center();
        // QRect::center rounds down: a 1920x1080 screen at the origin gives (959, 539), so a
        // window of 800x600 goes to (559, 239). Without a screen the window is still shown, at its
        // default position.
        view->setPosition(centre.x() - view->width() / 2, centre.y() - view->height() / 2);
    } else {
        DOVRA_LOG_DEBUG("Can not get current screen!");
    }
    view->show();
    view->requestActivate();
}

void AccMultiUpgViewManager::alertHeightChanged(int height)
{
    DOVRA_LOG_DEBUG("height: " + std::to_string(height));
    if (!mAccMultiUpgView) {
        return;
    }
    if (QScreen* screen = screenFor(mAccMultiUpgView)) {
        // Keeps the window centred vertically; x is left alone. With the centre at 539, growing
        // from 600 to 700 moves y from 239 to 189.
        mAccMultiUpgView->setY(screen->geometry().center().y() - height / 2);
    }
    mAccMultiUpgView->requestActivate();
}

void AccMultiUpgViewManager::alertVisibilityChanged(QWindow::Visibility visibility)
{
    // There is no closing flag as for the prompt, so each hide is reported, whether the user or
    // alertClosed() caused it.
    if (visibility != QWindow::Hidden) {
        return;
    }
    callViewModel("closeUpgradeSession",
                  [](IAccessoriesMultiUpgradeViewModel& viewModel) { viewModel.closeUpgradeSession(); });
}

void AccMultiUpgViewManager::alertClosed()
{
    DOVRA_LOG_DEBUG("enter");
    // Forgotten before the close: the hiding it causes is reported to the view model, which may
    // answer with further closes right away.
    const QPointer<QWindow> view = mAccMultiUpgView;
    // With the pointer already null, a nested alertClosed() finds no window and stops, so the
    // exchange with the view model ends after one round.
    mAccMultiUpgView.clear();
    mAccMultiUpgViewController.clear();
    if (view) {
        view->close();
    }
}

/*
 * Opens the issue report and administrator activation dialogs, and caches the administrator mode
 * flag held by the configuration view model. Both dialogs follow one pattern: a controller without
 * a parent goes to the view factory, and is deleted at once if no window comes back, or after the
 * window is destroyed. Asking for the mode to be turned on only opens a dialog; the switch follows
 * when that dialog reports a confirmed code.
 */
#include "MainSupportPageController.h"

#include "AdminActivationController.h"
#include "ApplicationConfigureEmitter.h"
#include "MakeEmitter.h"
#include "GuardedStep.h"
#include "MainSettingsPageController.h"
#include "ReportIssueController.h"
#include "SupportServices.h"

#include "IWQmlViewFactory.h"
#include "Utilities/RootLogger.h"
#include "WQuickView.h"
#include "WindowPlacement.h"

#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWindow>
#include <QtQml>

MainSupportPageController::MainSupportPageController(QObject* parent)
    : WQmlController(parent), mApplicationConfigureViewModel(supportServices().configureViewModel())
{
    mAdminModeEnabled = mApplicationConfigureViewModel->getAdminModeEnabled();
    mApplicationConfigureEmitter = makeEmitter<ApplicationConfigureEmitter>();
    mApplicationConfigureViewModel->registerCallback(mApplicationConfigureEmitter);
    // Queued, so the lambda runs on this object's thread whichever thread the emitter signals
    // from.
    connect(mApplicationConfigureEmitter.get(), &ApplicationConfigureEmitter::adminModeEnabledChanged, this,
            [this](bool enabled) {
                mAdminModeEnabled = enabled;
                emit adminModeEnabledChanged();
            },
            Qt::QueuedConnection);
}

MainSupportPageController::~MainSupportPageController() = default;

void MainSupportPageController::reportAnIssue()
{
    guardedStep("Issue report", [this] {
        const std::shared_ptr<IWQmlViewFactory> factory = requireViewFactory();
        auto* controller = new ReportIssueController(nullptr);
        const QPointer<WQuickView> window =
            factory->createQmlDialog(QStringLiteral("ReportIssueView.qml"), nullptr, controller, true);
        if (!window) {
            delete controller;
            return;
        }
        // The controller has to outlive the window it serves, so it goes only after destroyed, and
        // through deleteLater, once control is back in the event loop.
        connect(window, &QObject::destroyed, controller, &QObject::deleteLater);
        connect(window, &QObject::destroyed, this, &MainSupportPageController::reportIssueViewClosed);
        // Set before showing: Qt does not apply a new modality to a visible window until it is
        // hidden and shown again.
        window->setModality(Qt::ApplicationModal);
        // Centred on the window it was asked from and raised by 300 pixels, as far as the screen
        // that shows that window lets it: wholly on screen whatever corner the main window stands
        // in. Moved up after a plain show, it could open above the screen's top, its first
        // questions out of reach.
        const WindowPlacement::Spot spot =
            WindowPlacement::placeForOwner(window->size(), WindowPlacement::ownerFor(window));
        if (spot.screen == nullptr) {
            window->show();
            return;
        }
        // A spot at y 450 is raised to y 150; one at y 120 gives y -180, which within() brings
        // back into an available area starting at y 0.
        const QRect raised(spot.position - QPoint(0, 300), window->size());
        window->showAt(WindowPlacement::within(raised, spot.screen->availableGeometry()).topLeft(), spot.screen);
    });
}

void MainSupportPageController::trySetAdminModeEnabled(bool enabled)
{
    if (enabled == mAdminModeEnabled) {
        return;
    }
    guardedStep("Administrator mode", [this, enabled] {
        if (enabled) {
            turnOn();
            return;
        }
        // With the code emptied, a later verification matches nothing. The cached flag changes
        // last: if either view model call throws, it still reads true.
        mApplicationConfigureViewModel->setAdminActivationCode(std::string());
        mApplicationConfigureViewModel->setAdminModeEnabled(false);
        mAdminModeEnabled = false;
        emit adminModeEnabledChanged();
    });
}

void MainSupportPageController::turnOn()
{
    const std::shared_ptr<IWQmlViewFactory> factory = requireViewFactory();
    auto* controller = new AdminActivationController(nullptr);
    const QPointer<WQuickView> window =
        factory->createQmlDialog(QStringLiteral("AdminActivation.qml"), nullptr, controller, true);
    if (!window) {
        delete controller;
        return;
    }
    connect(window, &QObject::destroyed, controller, &QObject::deleteLater);
    // AdminActivationController stores the code before it raises this signal, so the mode is not
    // switched on here ahead of its code. Without the signal this dialog leaves the mode as it
    // was.
    connect(controller, &AdminActivationController::activationFinishedChanged, this, [this] {
        guardedStep("Administrator mode", [this] {
            mApplicationConfigureViewModel->setAdminModeEnabled(true);
            mAdminModeEnabled = true;
            emit adminModeEnabledChanged();
        });
    });
    window->setModality(Qt::ApplicationModal);
    window->showForOwner();
}

// Must run before QML that imports the module is loaded. The dialog controllers can be created
// from QML; creating a page controller there fails with the given message.
void registerSupportQmlTypes()
{
    qmlRegisterType<ReportIssueController>("Perivox", 1, 0, "ReportIssueController");
    qmlRegisterType<AdminActivationController>("Perivox", 1, 0, "AdminActivationController");
    qmlRegisterUncreatableType<MainSettingsPageController>("Perivox", 1, 0, "MainSettingsPageController",
                                                           QStringLiteral("Made by the main window"));
    qmlRegisterUncreatableType<MainSupportPageController>("Perivox", 1, 0, "MainSupportPageController",
                                                          QStringLiteral("Made by the main window"));
}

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

#include "holmar/ViewModels/ApplicationConfigureViewModel/IApplicationConfigureViewModel.h"

#include <QPointer>
#include <QtQml>

MainSupportPageController::MainSupportPageController(QObject* parent)
    : WQmlController(parent), mApplicationConfigureViewModel(supportServices().configureViewModel())
{
    mAdminModeEnabled = mApplicationConfigureViewModel->getAdminModeEnabled();
    mApplicationConfigureEmitter = makeEmitter<ApplicationConfigureEmitter>();
    mApplicationConfigureViewModel->registerCallback(mApplicationConfigureEmitter);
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
        connect(window, &QObject::destroyed, controller, &QObject::deleteLater);
        connect(window, &QObject::destroyed, this, &MainSupportPageController::reportIssueViewClosed);
        window->setModality(Qt::ApplicationModal);
        window->show();
        window->setY(window->y() - 300);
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
    connect(controller, &AdminActivationController::activationFinishedChanged, this, [this] {
        guardedStep("Administrator mode", [this] {
            mApplicationConfigureViewModel->setAdminModeEnabled(true);
            mAdminModeEnabled = true;
            emit adminModeEnabledChanged();
        });
    });
    window->setModality(Qt::ApplicationModal);
    window->showInCenter();
}

void registerSupportQmlTypes()
{
    qmlRegisterType<ReportIssueController>("Perivox", 1, 0, "ReportIssueController");
    qmlRegisterType<AdminActivationController>("Perivox", 1, 0, "AdminActivationController");
    qmlRegisterUncreatableType<MainSettingsPageController>("Perivox", 1, 0, "MainSettingsPageController",
                                                           QStringLiteral("Made by the main window"));
    qmlRegisterUncreatableType<MainSupportPageController>("Perivox", 1, 0, "MainSupportPageController",
                                                          QStringLiteral("Made by the main window"));
}

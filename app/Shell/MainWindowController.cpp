#include "MainWindowController.h"

MainWindowController::MainWindowController(QObject* parent) : WQmlController(parent) {}

MainWindowController::~MainWindowController() = default;

void MainWindowController::onMainWindowCreated()
{
    emit componentsCompleted();
}

bool MainWindowController::isUpgradeInProgress() const
{
    return false;
}

WQmlController* MainWindowController::getController(TabId)
{
    return nullptr;
}

void MainWindowController::onAdminModeEnabledChanged(bool) {}

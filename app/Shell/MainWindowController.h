#pragma once

#include "WQmlController.h"

#include <QObject>

// The main window's controller. It holds only what the application object needs of it so far:
// the start signal, the quit check and the page controllers (none exist yet).
class MainWindowController : public WQmlController {
    Q_OBJECT
public:
    enum TabId { Home = 0, AdminHome = 1, Settings = 2, Support = 3, About = 4 };
    Q_ENUM(TabId)

    explicit MainWindowController(QObject* parent = nullptr);
    ~MainWindowController() override;

    // Called once the window exists; the application object shows the window on componentsCompleted.
    void onMainWindowCreated();
    // False until the home page's upgrade manager exists.
    bool isUpgradeInProgress() const;

    // The page controller of the tab, made on first request; null for every tab until the pages exist.
    Q_INVOKABLE WQmlController* getController(TabId tabId);

public slots:
    void onAdminModeEnabledChanged(bool enabled);

signals:
    void componentsCompleted();
    void startOnbarding();
};

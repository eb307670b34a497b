#pragma once

#include "AccMultiUpgViewManager.h"
#include "WQmlController.h"

#include "holmar/ViewModels/OnboardingViewModel/IOnboardingViewModel.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class OnboardingEmitter;

// The main window's controller: the tab column and its selection, the page controllers (made on
// first request, children of this object), the signed-in user and sign-out. Row 0 of the tab
// column shows the administrator home page while the application object's adminModeEnabled is
// true. It may start before the core has: until it takes its services (view models and pages) it is
// not `ready`, shows no page and starts no sign-in. GUI thread only.
class MainWindowController : public WQmlController {
    Q_OBJECT
    Q_PROPERTY(QVariantList tabModel READ tabModel CONSTANT)
    Q_PROPERTY(bool isSignedIn READ isSignedIn WRITE setIsSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(QString userEmail READ userEmail WRITE setUserEmail NOTIFY userEmailChanged)
    Q_PROPERTY(QString userName READ userName WRITE setUserName NOTIFY userNameChanged)
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(int currentTabId READ currentTabId WRITE setCurrentTabId NOTIFY currentTabIdChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    enum TabId { Home = 0, AdminHome = 1, Settings = 2, Support = 3, About = 4 };
    Q_ENUM(TabId)

    // Makes the page controller of a tab with the given parent, or null when the tab has none.
    using PageMaker = std::function<WQmlController*(TabId tabId, QObject* parent)>;

    struct Services {
        std::shared_ptr<holmar::viewModels::IOnboardingViewModel> onboarding;
        AccMultiUpgViewManager::ViewModels upgrade;
        PageMaker makePage;

        // The composition root's view models and the program's pages. Throws
        // dovra::expired_reference_exception when the view-model factory is gone.
        static Services fromAppContext();
    };

    // Takes the composition root's services now when the core has started, else when it has
    // (AppContext::coreReady).
    explicit MainWindowController(QObject* parent = nullptr);
    MainWindowController(Services services, QObject* parent);
    ~MainWindowController() override;

    QVariantList tabModel() const { return mTabModel; }
    bool isSignedIn() const { return mIsSignedIn; }
    void setIsSignedIn(bool value);
    QString userEmail() const { return mUserEmail; }
    void setUserEmail(const QString& value);
    QString userName() const { return mUserName; }
    void setUserName(const QString& value);
    int currentIndex() const { return mCurrentIndex; }
    void setCurrentIndex(int value);
    int currentTabId() const { return mCurrentTabId; }
    void setCurrentTabId(int value);
    // Whether the services are there: pages, sign-in and sign-out work only from then on.
    bool ready() const { return mReady; }

    // Once: the view models and pages arrive. A window already created starts its sign-in now.
    void takeServices(Services services);

    // Called once the window exists: starts the cached sign-in, then the window may be shown.
    void onMainWindowCreated();
    // False until the home page was first requested.
    bool isUpgradeInProgress() const;

    Q_INVOKABLE void selectByTabId(TabId tabId);
    Q_INVOKABLE void selectByIndex(int index);
    // The page controller of the tab, made on first request; null for a tab without a page.
    Q_INVOKABLE WQmlController* getController(TabId tabId);
    Q_INVOKABLE void signOut();

public slots:
    void setUserInfo(holmar::viewModels::UserInfo userInfo);
    void onAdminModeEnabledChanged(bool enabled);

signals:
    void isSignedInChanged();
    void userEmailChanged();
    void userNameChanged();
    void currentIndexChanged();
    void currentTabIdChanged();
    void componentsCompleted();
    void startOnbarding();
    void readyChanged();

private:
    int tabIdForIndex(int index) const;
    void setUpTabsAndEmitter();

    bool mIsSignedIn = false;
    QString mUserEmail;
    QString mUserName;
    int mCurrentIndex = 0;
    int mCurrentTabId = Home;
    QMap<int, QPointer<WQmlController>> mPageControllers;
    QPointer<AccMultiUpgViewManager> mMultiUpgViewManager;
    QVariantList mTabModel;
    std::shared_ptr<holmar::viewModels::IOnboardingViewModel> mOnboardingViewModel;
    std::shared_ptr<OnboardingEmitter> mOnboardingEmitter;
    AccMultiUpgViewManager::ViewModels mUpgradeViewModels;
    PageMaker mMakePage;
    bool mReady = false;
    bool mWindowCreated = false;
};

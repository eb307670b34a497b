#pragma once

#include "SignInWindow.h"

#include "holmar/ViewModels/OnboardingViewModel/IOnboardingViewModel.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>

class OnboardingViewController;
class QVBoxLayout;
class WQuickWidget;
namespace EmbeddedBrowser::Qt {
class BrowserContainer;
}

// The sign-in window: the sign-in page, a floating back button above it and, while the identity
// provider's page is open, the embedded browser between the two. It opens the browser when the
// onboarding view model produces an authorization address and hands the redirect's values back to
// it. GUI thread only.
class OnboardingWindow : public SignInWindow {
    Q_OBJECT

public:
    using ControllerMaker = std::function<OnboardingViewController*()>;
    using BrowserMaker = std::function<EmbeddedBrowser::Qt::BrowserContainer*(const std::string& name)>;

    struct Services {
        ControllerMaker makeController;
        BrowserMaker makeBrowser;

        // The page controller over the composition root's view model and the WebEngine container.
        static Services real();
    };

    // Throws dovra::expired_reference_exception when the view factory is gone.
    explicit OnboardingWindow(QWidget* parent = nullptr);
    OnboardingWindow(Services services, QWidget* parent);
    ~OnboardingWindow() override;

    OnboardingViewController* controller() const;
    EmbeddedBrowser::Qt::BrowserContainer* browserContainer() const;
    QWidget* browserArea() const { return mBrowserArea; }
    QWidget* backButtonArea() const { return mBackButtonArea; }
    WQuickWidget* pageWidget() const;
    WQuickWidget* backButtonWidget() const;
    void leaveSignIn() override;

signals:
    void userInfoNotification(holmar::viewModels::UserInfo userInfo);

private slots:
    void startBrowserAuth(std::string url);
    void onAuthenticationSucceeded(std::string code, std::string error, std::string state, std::string email);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildLayout();
    void onBrowserLoaded(EmbeddedBrowser::Qt::BrowserContainer* container);
    void onBrowserFailed(EmbeddedBrowser::Qt::BrowserContainer* container);

    Services mServices;
    QWidget* mQmlViewContainer = nullptr;
    QVBoxLayout* mQmlViewContainerLayout = nullptr;
    QWidget* mBrowserArea = nullptr;
    QVBoxLayout* mBrowserContainerLayout = nullptr;
    QWidget* mBackButtonArea = nullptr;
    QVBoxLayout* mBackButtonContainerLayout = nullptr;
    QPointer<EmbeddedBrowser::Qt::BrowserContainer> mBrowserContainer;
    // An authorization address was loaded since the page model last hid the browser.
    bool mBrowserWanted = false;
    QPointer<WQuickWidget> mBackButtonWidget;
    QPointer<WQuickWidget> mOnboardingViewWidget;
    // Owned by this window (its Qt child): it must outlive both QML widgets that use it.
    QPointer<OnboardingViewController> mController;
};

// What QML must know of the sign-in page's types; the program's registration calls it.
void registerOnboardingQmlTypes();

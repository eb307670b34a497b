#include "OnboardingWindow.h"

#include "AppContext.h"
#include "OnboardingEmitter.h"
#include "OnboardingViewController.h"

#include "BrowserContainer.h"
#include "IWQmlViewFactory.h"
#include "Utilities/RootLogger.h"
#include "WQuickWidget.h"

#include <QEvent>
#include <QDebug>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QQmlEngine>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr int kWidth = 636;
constexpr int kHeight = 812;
constexpr int kHeaderHeight = 32;

QVBoxLayout* flatLayout(QWidget* owner, const char* name)
{
    auto* layout = new QVBoxLayout(owner);
    layout->setObjectName(QString::fromLatin1(name));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

void focusIfAlive(QWidget* target)
{
    if (target) {
        target->setFocus(Qt::TabFocusReason);
    }
}

} // namespace

OnboardingWindow::Services OnboardingWindow::Services::real()
{
    Services services;
    services.makeController = [] { return new OnboardingViewController(nullptr); };
    services.makeBrowser = [](const std::string& name) {
        return new EmbeddedBrowser::Qt::BrowserContainer(name, nullptr);
    };
    return services;
}

OnboardingWindow::OnboardingWindow(QWidget* parent) : OnboardingWindow(Services::real(), parent) {}

OnboardingWindow::OnboardingWindow(Services services, QWidget* parent)
    : SignInWindow(parent), mServices(std::move(services))
{
    setWindowModality(Qt::ApplicationModal);
    buildLayout();
    mController = mServices.makeController();

    connect(mController, &OnboardingViewController::windowPositionChanged, this, [this] {
        if (QWindow* handle = windowHandle()) {
            handle->startSystemMove();
        }
    });
    connect(mController, &OnboardingViewController::closeWindow, this, &QWidget::close);
    connect(mController, &OnboardingViewController::hidBrowser, this, [this] {
        mBrowserWanted = false;
        mBrowserArea->hide();
    });
    connect(mController, &OnboardingViewController::focusBackButton, this,
            [this] { focusIfAlive(mBackButtonWidget); });
    connect(mController, &OnboardingViewController::backButtonTabPressed, this,
            [this] { focusIfAlive(mBrowserContainer); });
    connect(mController, &OnboardingViewController::backButtonBacktabPressed, this,
            [this] { focusIfAlive(mOnboardingViewWidget); });

    const auto emitter = mController->getOnboardingEmitter();
    connect(emitter.get(), &OnboardingEmitter::authorizationUrlResponse, this, &OnboardingWindow::startBrowserAuth);
    connect(emitter.get(), &OnboardingEmitter::userInfoNotification, this, &OnboardingWindow::userInfoNotification);

    auto factory = AppContext::instance()->getQmlViewFactory().lock();
    mOnboardingViewWidget = factory->createQmlWidget(QStringLiteral("OnboardingView.qml"), this, mController);
    if (mOnboardingViewWidget) {
        mQmlViewContainerLayout->addWidget(mOnboardingViewWidget);
        // A first start shows this window instead of the main one; start-up checks read this line.
        // The widget may draw while the application object is still starting, so the line waits
        // for the event loop, as the main window's does.
        // The application object makes the main window once this line is out.
        tellsItsOwnFirstFrame();
        auto firstFrame = std::make_shared<QMetaObject::Connection>();
        *firstFrame = connect(mOnboardingViewWidget->quickWindow(), &QQuickWindow::afterRendering, this,
                              [firstFrame, self = QPointer<OnboardingWindow>(this)] {
                                  QObject::disconnect(*firstFrame);
                                  QMetaObject::invokeMethod(
                                      QCoreApplication::instance(),
                                      [self] {
                                          qInfo("Sign-in window first frame");
                                          if (self) {
                                              emit self->firstFrameDrawn();
                                          }
                                      },
                                      Qt::QueuedConnection);
                              });
    }
    mBackButtonWidget = factory->createQmlWidget(QStringLiteral("OboardingBackButton.qml"), this, mController);
    if (mBackButtonWidget) {
        mBackButtonWidget->setAttribute(Qt::WA_AlwaysStackOnTop);
        mBackButtonWidget->setClearColor(Qt::transparent);
        mBackButtonContainerLayout->addWidget(mBackButtonWidget);
    }
    connect(mController, &OnboardingViewController::backButtonVisibleChanged, this,
            [this] { mBackButtonArea->setVisible(mController->backButtonVisible()); });
    mBackButtonArea->setVisible(mController->backButtonVisible());
}

OnboardingWindow::~OnboardingWindow()
{
    // The views use the controller to their end; they go first.
    delete mOnboardingViewWidget.data();
    delete mBackButtonWidget.data();
    delete mBrowserContainer.data();
    delete mController.data();
}

OnboardingViewController* OnboardingWindow::controller() const
{
    return mController;
}

EmbeddedBrowser::Qt::BrowserContainer* OnboardingWindow::browserContainer() const
{
    return mBrowserContainer;
}

WQuickWidget* OnboardingWindow::pageWidget() const
{
    return mOnboardingViewWidget;
}

WQuickWidget* OnboardingWindow::backButtonWidget() const
{
    return mBackButtonWidget;
}

void OnboardingWindow::buildLayout()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("OnboardingWindow"));
    }
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    setMaximumSize(kWidth, kHeight);
    setBaseSize(kWidth, kHeight);
    setFocusPolicy(Qt::StrongFocus);

    mQmlViewContainer = new QWidget(this);
    mQmlViewContainer->setObjectName(QStringLiteral("qmlViewContainer"));
    mQmlViewContainer->setGeometry(0, 0, kWidth, kHeight);
    mQmlViewContainer->setFixedSize(kWidth, kHeight);
    mQmlViewContainerLayout = flatLayout(mQmlViewContainer, "qmlViewContainerLayout");

    // The header above stays uncovered: its close button must work while the browser shows.
    mBrowserArea = new QWidget(this);
    mBrowserArea->setObjectName(QStringLiteral("browserContainer"));
    mBrowserArea->setGeometry(0, kHeaderHeight, kWidth, kHeight - kHeaderHeight);
    mBrowserArea->setFixedSize(kWidth, kHeight - kHeaderHeight);
    mBrowserContainerLayout = flatLayout(mBrowserArea, "browserContainerLayout");
    // Shown once the identity page has loaded. Shown from the start, the empty area lay over the
    // page below the header and took its clicks, and with them the keyboard focus: a window opened
    // straight onto the e-mail entry (from the main window) never let a typed key reach the field.
    mBrowserArea->hide();

    mBackButtonArea = new QWidget(this);
    mBackButtonArea->setObjectName(QStringLiteral("backButtonContainer"));
    mBackButtonArea->setGeometry(30, 386, 40, 40);
    mBackButtonContainerLayout = flatLayout(mBackButtonArea, "backButtonContainerLayout");
}

bool OnboardingWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Close) {
        emit aboutToClose();
        // A sign-in the user walks away from ends with its window.
        leaveSignIn();
    }
    return QWidget::event(event);
}

void OnboardingWindow::leaveSignIn()
{
    // Its requests' answers change nothing any more, and a login it made without the account read
    // is undone.
    if (mController) {
        if (const auto viewModel = mController->getOnboardingViewModel()) {
            viewModel->resetToStartPage();
        }
    }
}

void OnboardingWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
    }
}

void OnboardingWindow::startBrowserAuth(std::string url)
{
    if (!mBrowserContainer) {
        auto* container = mServices.makeBrowser("Authentication");
        mBrowserContainer = container;
        connect(container, &EmbeddedBrowser::Qt::BrowserContainer::titleChanged, this,
                &OnboardingWindow::onAuthenticationSucceeded);
        connect(container, &EmbeddedBrowser::Qt::BrowserContainer::urlLoaded, this,
                [this, container] { onBrowserLoaded(container); });
        connect(container, &EmbeddedBrowser::Qt::BrowserContainer::focusOutBrowser, this,
                [this] { mQmlViewContainer->setFocus(Qt::OtherFocusReason); });
        connect(container, &EmbeddedBrowser::Qt::BrowserContainer::browserFailed, this,
                [this, container] { onBrowserFailed(container); });
    }
    mBrowserWanted = true;
    mBrowserContainer->loadUrl(std::move(url));
}

void OnboardingWindow::onBrowserLoaded(EmbeddedBrowser::Qt::BrowserContainer* container)
{
    // A load that ends after the redirect dropped its container must not bring the area back.
    if (container != mBrowserContainer) {
        return;
    }
    if (mBrowserContainerLayout->isEmpty()) {
        mBrowserContainerLayout->addWidget(container);
    }
    // Nor a load that ends after the page went back to the e-mail entry (a slow or failed identity
    // page): shown over the page, it would leave the user no way on but closing the window.
    if (!mBrowserWanted) {
        return;
    }
    mBrowserArea->show();
}

void OnboardingWindow::onBrowserFailed(EmbeddedBrowser::Qt::BrowserContainer* container)
{
    if (container != mBrowserContainer) {
        return;
    }
    DOVRA_LOG_ERROR("The sign-in browser cannot show the identity provider's page");
    // A browser that could not start stays blank: the next sign-in makes a new one.
    mBrowserContainer->disconnect(this);
    mBrowserContainer->close();
    mBrowserContainer->deleteLater();
    mBrowserContainer.clear();
    mBrowserWanted = false;
    mBrowserArea->hide();
    if (const auto viewModel = mController ? mController->getOnboardingViewModel() : nullptr) {
        viewModel->signInPageFailed();
    }
}

void OnboardingWindow::onAuthenticationSucceeded(std::string code, std::string error, std::string state,
                                                 std::string email)
{
    DOVRA_LOG_DEBUG("SSO on authentication succeeded.");
    if (mBrowserContainer) {
        // One result per container: what it reports on its way out is not heard.
        mBrowserContainer->disconnect(this);
        mBrowserContainer->close();
        mBrowserContainer->deleteLater();
        mBrowserContainer.clear();
        mBrowserArea->hide();
    } else {
        DOVRA_LOG_DEBUG("Browser Widget is not initialized");
    }
    if (const auto viewModel = mController ? mController->getOnboardingViewModel() : nullptr) {
        viewModel->processAuthenticationResult(std::move(code), std::move(error), std::move(state), std::move(email),
                                               EmbeddedBrowser::Qt::BrowserContainer::kRedirectBase);
    }
}

void registerOnboardingQmlTypes()
{
    qmlRegisterUncreatableType<OnboardingViewController>("Perivox", 1, 0, "OnboardingViewController",
                                                         QStringLiteral("Made by the sign-in window"));
}

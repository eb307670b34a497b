// The sign-in window with a stand-in browser container, and once end to end through the real
// QML and the real browser: e-mail typed, provider page loaded, redirect caught, values handed on.

#include "QuickTestHelpers.h"
#include "ShellTestSupport.h"

#include "BrowserContainer.h"
#include "OnboardingEmitter.h"
#include "OnboardingTestSupport.h"
#include "OnboardingViewController.h"
#include "OnboardingWindow.h"

#include "WQuickWidget.h"
#include "testing/Eventually.h"
#include "testing/LogCapture.h"
#include "testing/qml/Screenshots.h"

#include <QApplication>
#include <QLayout>
#include <QDir>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace {

using onboarding_testing::AuthResult;
using onboarding_testing::FakeBrowser;
using onboarding_testing::RecordingViewModel;
using testing_support::LogCapture;

// The browser shares OpenGL contexts with the windows; the program's entry sets this before its
// application object, and so must the tests.
struct SharedContexts {
    SharedContexts()
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        EmbeddedBrowser::Qt::BrowserContainer::registerRedirectScheme();
    }
};

using quick_testing::drain;
using quick_testing::item;
using quick_testing::processUntil;

class OnboardingWindowTest : public ::testing::Test {
protected:
    std::unique_ptr<OnboardingWindow> makeWindow(bool realBrowser = false)
    {
        OnboardingWindow::Services services;
        services.makeController = [this] { return new OnboardingViewController(viewModel, nullptr); };
        if (realBrowser) {
            services.makeBrowser = OnboardingWindow::Services::real().makeBrowser;
        } else {
            services.makeBrowser = [this](const std::string& name) {
                auto* browser = new FakeBrowser(name);
                browsers.push_back(browser);
                return browser;
            };
        }
        return std::make_unique<OnboardingWindow>(std::move(services), nullptr);
    }

    void authorizationUrl(const std::string& url)
    {
        viewModel->tell([&](auto& listener) { listener.onAuthorizationUrlResponse(url); });
        drain();
    }

    SharedContexts contexts;
    RunningApp running;
    std::shared_ptr<RecordingViewModel> viewModel = std::make_shared<RecordingViewModel>();
    std::vector<QPointer<FakeBrowser>> browsers;
};

TEST_F(OnboardingWindowTest, LaysOutPageBrowserAndBackButton)
{
    auto window = makeWindow();
    EXPECT_EQ(window->objectName(), QStringLiteral("OnboardingWindow"));
    EXPECT_EQ(window->size(), QSize(636, 812));
    EXPECT_EQ(window->minimumSize(), QSize(636, 812));
    EXPECT_EQ(window->maximumSize(), QSize(636, 812));
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(window->browserArea()->geometry(), QRect(0, 32, 636, 780));
    EXPECT_EQ(window->backButtonArea()->geometry(), QRect(30, 386, 40, 40));
    // The provider's page must take the user's clicks.
    EXPECT_FALSE(window->browserArea()->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_NE(window->pageWidget(), nullptr);
    ASSERT_NE(window->backButtonWidget(), nullptr);
    // Stacked page, browser, back button from bottom to top.
    const QObjectList& children = window->children();
    auto at = [&](QObject* o) { return children.indexOf(o); };
    EXPECT_LT(at(window->pageWidget()->parentWidget()), at(window->browserArea()));
    EXPECT_LT(at(window->browserArea()), at(window->backButtonArea()));
}

TEST_F(OnboardingWindowTest, EscapeClosesAndAnnouncesItOnce)
{
    auto window = makeWindow();
    QSignalSpy closing(window.get(), &SignInWindow::aboutToClose);
    window->show();
    QTest::keyClick(window.get(), Qt::Key_A);
    EXPECT_EQ(closing.count(), 0);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(window->isVisible());

    // The page's close button asks the same way.
    window->show();
    closing.clear();
    emit window->controller()->closeWindow();
    EXPECT_EQ(closing.count(), 1);
}

TEST_F(OnboardingWindowTest, TwoAddressesShareOneContainerShownOnlyOnceLoaded)
{
    auto window = makeWindow();
    window->show();
    window->browserArea()->hide();
    authorizationUrl("https://login.example/a");
    authorizationUrl("https://login.example/b");
    ASSERT_EQ(browsers.size(), 1u);
    EXPECT_EQ(browsers[0]->loaded, (std::vector<std::string>{"https://login.example/a", "https://login.example/b"}));
    EXPECT_EQ(browsers[0]->name(), "Authentication");
    EXPECT_FALSE(window->browserArea()->isVisible());

    browsers[0]->finishLoad();
    EXPECT_TRUE(window->browserArea()->isVisible());
    EXPECT_EQ(browsers[0]->parentWidget(), window->browserArea());
    browsers[0]->finishLoad();
    EXPECT_EQ(window->browserArea()->layout()->count(), 1);
}

TEST_F(OnboardingWindowTest, RedirectDropsTheContainerAndHandsTheValuesOn)
{
    auto window = makeWindow();
    window->show();
    authorizationUrl("https://login.example/a");
    browsers[0]->finishLoad();
    LogCapture::instance().clear();

    browsers[0]->redirect({"c0de", "", "st4te", "u@example.com"});
    browsers[0]->redirect({"again", "", "", ""}); // one redirect per container
    EXPECT_EQ(window->browserContainer(), nullptr);
    EXPECT_FALSE(window->browserArea()->isVisible());
    drain();
    EXPECT_TRUE(browsers[0].isNull());
    EXPECT_EQ(viewModel->results,
              (std::vector<AuthResult>{{"c0de", "", "st4te", "u@example.com", "urn:ietf:wg:oauth:2.0:oob"}}));
    EXPECT_EQ(LogCapture::instance().count("c0de"), 0u);

    // A later address makes a new container.
    authorizationUrl("https://login.example/b");
    ASSERT_EQ(browsers.size(), 2u);
    EXPECT_EQ(browsers[1]->loaded, std::vector<std::string>{"https://login.example/b"});
}

TEST_F(OnboardingWindowTest, PageModelHidesTheBrowserAndDrivesTheBackButton)
{
    auto window = makeWindow();
    window->show();
    EXPECT_FALSE(window->backButtonArea()->isVisible());
    authorizationUrl("https://login.example/a");
    browsers[0]->finishLoad();
    ASSERT_TRUE(window->browserArea()->isVisible());

    holmar::viewModels::OnboardingModel page;
    page.backButtonVisible = true;
    page.browserVisible = true;
    viewModel->tell([&](auto& listener) { listener.onOnboardingModelChanged(page); });
    drain();
    EXPECT_TRUE(window->backButtonArea()->isVisible());
    EXPECT_TRUE(window->browserArea()->isVisible());

    page.backButtonVisible = false;
    page.browserVisible = false;
    viewModel->tell([&](auto& listener) { listener.onOnboardingModelChanged(page); });
    drain();
    EXPECT_FALSE(window->backButtonArea()->isVisible());
    EXPECT_FALSE(window->browserArea()->isVisible());
}

TEST_F(OnboardingWindowTest, UserInfoIsRelayed)
{
    auto window = makeWindow();
    QSignalSpy relayed(window.get(), &OnboardingWindow::userInfoNotification);
    viewModel->tell([](auto& listener) { listener.onUserInfoNotification({"Ann", "ann@example.com", true}); });
    EXPECT_TRUE(processUntil([&] { return relayed.count() == 1; }));
    EXPECT_EQ(relayed.at(0).at(0).value<holmar::viewModels::UserInfo>().userEmail, "ann@example.com");
}

// A click at `at` (in `widget`'s own coordinates) as the window system delivers it: to the window,
// which finds the widget under the pointer.
void clickThroughTheWindow(QWidget* widget, QPoint at)
{
    QWidget* top = widget->window();
    QWindow* handle = top->windowHandle();
    ASSERT_NE(handle, nullptr);
    const QPoint inWindow = widget->mapTo(top, at);
    QTest::mouseMove(handle, inWindow);
    QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, inWindow);
}

TEST_F(OnboardingWindowTest, SignsInThroughTheRealPageAndBrowser)
{
    testing_support::TempDataFolder pages{"signin-pages"};
    // The provider's page: nothing happens until its field is filled and its button clicked, as on
    // the real provider's page. Its title tells when it is ready for input.
    const auto provider = pages.writeFile(
        "provider.html",
        "<html><head><title>loading</title></head><body style='margin:0'>"
        "<input id='pin' style='position:absolute;left:40px;top:40px;width:240px;height:40px'>"
        "<button id='go' style='position:absolute;left:40px;top:120px;width:240px;height:60px' onclick=\""
        "location.href = 'urn:ietf:wg:oauth:2.0:oob?code=' + encodeURIComponent(document.getElementById('pin').value) "
        "+ '&state=st4te&email=' + encodeURIComponent(new URLSearchParams(location.search).get('login_hint'));\">"
        "Continue</button>"
        "<script>window.onload = function() { document.title = 'ready'; };"
        "</script></body></html>");
    viewModel->model.inputVisible = true;
    viewModel->model.primaryButtonText = "Next";
    viewModel->onSubmit = [&](const std::string& email) {
        // The view model answers from a sign-in service thread.
        const QUrl url = QUrl::fromLocalFile(QString::fromStdString(provider.string()));
        const std::string address = url.toString().toStdString() + "?login_hint=" +
                                    QUrl::toPercentEncoding(QString::fromStdString(email)).toStdString();
        viewModel->tell([&](auto& listener) { listener.onAuthorizationUrlResponse(address); });
    };
    auto window = makeWindow(true);
    LogCapture::instance().clear();
    window->show();
    QApplication::setActiveWindow(window.get());
    QQuickItem* root = window->pageWidget()->rootObject();
    ASSERT_TRUE(processUntil([&] { return item(root, "emailField") && item(root, "emailField")->isVisible(); }));
    item(root, "emailField")->forceActiveFocus();
    window->pageWidget()->setFocus();

    QTest::keyClicks(window->pageWidget(), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(window->controller()->emailValid());
    EXPECT_TRUE(processUntil([&] { return item(root, "primaryButton")->isEnabled(); }));
    // The picture is of the last frame: let the typed address reach one.
    QSignalSpy frames(window->pageWidget()->quickWindow(), &QQuickWindow::afterRendering);
    window->pageWidget()->update();
    processUntil([&] { return frames.count() > 0; });
    // Reading the page's frame back renders it in the theme just set; the window then draws that frame.
    const auto grab = [&] {
        window->pageWidget()->grabFramebuffer();
        return window->grab().toImage();
    };
    EXPECT_EQ(testing_support::Screenshots::saveBothThemes(root, "sign_in_page", grab), QString());
    QTest::keyClick(window->pageWidget(), Qt::Key_Return);
    ASSERT_EQ(viewModel->submitted.size(), 1u);
    EXPECT_EQ(viewModel->submitted[0].first, "ann@example.com");

    // The address comes from another thread, queued to the window.
    ASSERT_TRUE(processUntil([&] { return window->browserContainer() != nullptr; }));
    QPointer<QWidget> container = window->browserContainer();
    ASSERT_TRUE(processUntil([&] { return container && container->isVisible(); }));
    QPointer<QWebEngineView> page = container->findChild<QWebEngineView*>();
    ASSERT_TRUE(page);
    ASSERT_TRUE(processUntil([&] { return page && page->title() == QStringLiteral("ready"); }));
    EXPECT_TRUE(viewModel->results.empty());

    // Into the field, type, then the button: each through the window, as the user's pointer goes.
    clickThroughTheWindow(page, QPoint(160, 60));
    QWidget* typingInto = QApplication::focusWidget();
    ASSERT_NE(typingInto, nullptr);
    QTest::keyClicks(typingInto, QStringLiteral("c+0de"));
    // The typed text must have reached the page before the button reads it.
    const auto typed = std::make_shared<bool>(false);
    ASSERT_TRUE(processUntil([&] {
        page->page()->runJavaScript(QStringLiteral("document.getElementById('pin').value"), [typed](const QVariant& value) {
            *typed = *typed || value.toString() == QStringLiteral("c+0de");
        });
        return *typed;
    }));
    clickThroughTheWindow(page, QPoint(160, 150));
    ASSERT_TRUE(processUntil([&] { return !viewModel->results.empty(); }));
    EXPECT_EQ(viewModel->results,
              (std::vector<AuthResult>{{"c+0de", "", "st4te", "ann@example.com", "urn:ietf:wg:oauth:2.0:oob"}}));
    EXPECT_EQ(window->browserContainer(), nullptr);
    EXPECT_FALSE(window->browserArea()->isVisible());
    // Neither the provider's address nor the code reaches the log.
    EXPECT_EQ(LogCapture::instance().count("provider.html"), 0u);
    EXPECT_EQ(LogCapture::instance().count("login_hint"), 0u);
    EXPECT_EQ(LogCapture::instance().count("c+0de"), 0u);
    EXPECT_EQ(LogCapture::instance().count("SSO on authentication succeeded.", "Debug"), 1u);
}

} // namespace

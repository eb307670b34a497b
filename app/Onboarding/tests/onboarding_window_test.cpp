// The sign-in window with a stand-in browser container, and end to end through the program's
// browser, the real onboarding view model and sign-in service: the final page's code signs in.

#include "QuickTestHelpers.h"
#include "ShellTestSupport.h"

#include "BrowserContainer.h"
#include "EngineModule.h"
#include "testing/TestPaths.h"
#include "OnboardingEmitter.h"
#include "OnboardingTestSupport.h"
#include "OnboardingViewController.h"
#include "OnboardingWindow.h"

#include "WQuickWidget.h"
#include "Services/Adapters/OnboardingAdapter/OnboardingService.h"
#include "Services/Network/OAuthClientConfig.h"
#include "holmar/IHolmarFramework.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "holmar/ViewModels/OnboardingViewModel/OnboardingViewModel.h"
#include "testing/FakeAccessoriesManager.h"
#include "testing/FakeCoreFramework.h"
#include "testing/FakeFeatureSettingsManager.h"
#include "testing/FakeResourceLoader.h"
#include "testing/LoopbackHttpServer.h"
#include "testing/NeutralLoginManager.h"
#include "testing/NssTrust.h"
#include "testing/TestCertificates.h"
#include "testing/Eventually.h"
#include "testing/LogCapture.h"
#include "testing/qml/Screenshots.h"

#include <QApplication>
#include <QLayout>
#include <QDir>
#include <QQuickItem>
#include <QScopeGuard>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The sign-in browser keeps connections to the test's servers that a server's close would wait for.
const bool kServersKeepConnections = testing_support::LoopbackHttpServer::keepConnectionsOpen();

using onboarding_testing::AuthResult;
using onboarding_testing::FakeBrowser;
using onboarding_testing::RecordingViewModel;
using testing_support::LogCapture;

// The browser shares OpenGL contexts with the windows; the program's entry sets this before its
// application object, and so must the tests. The real browsers come from the engine module as in
// the program (here from the build's folder of programs rather than this test program's).
struct SharedContexts {
    SharedContexts()
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        AppContext::setBrowserFactoryMaker([](const dovra::handle<ICoreFramework>& core) {
            return EmbeddedBrowser::Engine::loadBrowserFactory(core, testing_support::testPath("BROWSER_ENGINE_FOLDER"));
        });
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

// A browser that cannot start is dropped, its area stays hidden, and the view model hears that the
// page cannot be shown (once); the next address makes a new container.
TEST_F(OnboardingWindowTest, BrowserThatCannotStartIsDroppedAndTheViewModelTold)
{
    auto window = makeWindow();
    window->show();
    authorizationUrl("https://login.example/a");
    ASSERT_EQ(browsers.size(), 1u);
    browsers[0]->fail();
    EXPECT_EQ(viewModel->pageFailures, 1);
    EXPECT_EQ(window->browserContainer(), nullptr);
    EXPECT_FALSE(window->browserArea()->isVisible());
    drain();
    EXPECT_TRUE(browsers[0].isNull());

    authorizationUrl("https://login.example/b");
    ASSERT_EQ(browsers.size(), 2u);
    browsers[1]->finishLoad();
    EXPECT_TRUE(window->browserArea()->isVisible());
    EXPECT_EQ(viewModel->pageFailures, 1);
}

// As the program wires it: the real container without the engine module (no browser factory).
TEST_F(OnboardingWindowTest, WithoutTheEngineTheViewModelHearsThePageCannotBeShown)
{
    using EmbeddedBrowser::Qt::BrowserContainer;
    BrowserContainer::setBrowserFactorySource({});
    const auto restore = qScopeGuard(
        [] { BrowserContainer::setBrowserFactorySource([] { return AppContext::instance()->getBrowserFactory(); }); });
    auto window = makeWindow(true);
    window->show();
    authorizationUrl("https://login.example/a");
    ASSERT_TRUE(processUntil([&] { return viewModel->pageFailures > 0; }));
    EXPECT_EQ(viewModel->pageFailures, 1);
    EXPECT_EQ(window->browserContainer(), nullptr);
    EXPECT_FALSE(window->browserArea()->isVisible());
}

// The sign-in page is a column: its texts, logo, spinner and input block stand one below the other,
// centred, in the waiting state (spinner turning, no input) as in the input state.
TEST_F(OnboardingWindowTest, SignInPageStacksItsItemsWithAndWithoutTheSpinner)
{
    for (const bool waiting : {true, false}) {
        SCOPED_TRACE(waiting ? "spinner" : "input");
        viewModel->model.spinnerVisible = waiting;
        viewModel->model.inputVisible = !waiting;
        auto window = makeWindow();
        window->show();
        QQuickItem* root = window->pageWidget()->rootObject();
        const char* last = waiting ? "onboardingSpinner" : "primaryButton";
        ASSERT_TRUE(processUntil([&] { return item(root, last) && item(root, last)->isVisible(); }));
        // The column places its items when the page polishes, just before the page's next frame.
        QSignalSpy frames(window->pageWidget()->quickWindow(), &QQuickWindow::afterRendering);
        window->pageWidget()->update();
        ASSERT_TRUE(processUntil([&] { return frames.count() > 0; }));
        drain();
        QQuickItem* page = item(root, "signInPage");
        QQuickItem* logo = item(root, "signInLogo");
        ASSERT_NE(page, nullptr);
        ASSERT_NE(logo, nullptr);
        // In page coordinates: the logo comes below the welcome texts, the last item below the logo.
        const QRectF logoBox = logo->mapRectToItem(page, logo->boundingRect());
        const QRectF lastBox = item(root, last)->mapRectToItem(page, item(root, last)->boundingRect());
        EXPECT_GE(logoBox.top(), 60.0);
        EXPECT_GE(lastBox.top(), logoBox.bottom());
        EXPECT_DOUBLE_EQ(logoBox.center().x(), page->width() / 2);
        EXPECT_DOUBLE_EQ(lastBox.center().x(), page->width() / 2);
    }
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

// The user went back to the e-mail page while the identity page still loaded (a slow or failing
// identity broker): its load ending later leaves the browser hidden, so the e-mail page keeps its
// input. The next address shows its page once loaded.
TEST_F(OnboardingWindowTest, ALoadEndingAfterTheUserWentBackLeavesTheBrowserHidden)
{
    auto window = makeWindow();
    window->show();
    authorizationUrl("https://login.example/a");
    holmar::viewModels::OnboardingModel emailEntry;
    emailEntry.inputVisible = true;
    emailEntry.browserVisible = false;
    viewModel->tell([&](auto& listener) { listener.onOnboardingModelChanged(emailEntry); });
    drain();
    ASSERT_EQ(browsers.size(), 1u);
    browsers[0]->finishLoad();
    EXPECT_FALSE(window->browserArea()->isVisible());

    authorizationUrl("https://login.example/b");
    EXPECT_FALSE(window->browserArea()->isVisible());
    browsers[0]->finishLoad();
    EXPECT_TRUE(window->browserArea()->isVisible());
}

TEST_F(OnboardingWindowTest, UserInfoIsRelayed)
{
    auto window = makeWindow();
    QSignalSpy relayed(window.get(), &OnboardingWindow::userInfoNotification);
    viewModel->tell([](auto& listener) { listener.onUserInfoNotification({"Ann", "ann@example.com", true}); });
    EXPECT_TRUE(processUntil([&] { return relayed.count() == 1; }));
    EXPECT_EQ(relayed.at(0).at(0).value<holmar::viewModels::UserInfo>().userEmail, "ann@example.com");
}

TEST_F(OnboardingWindowTest, TypedAddressIsSubmittedAndItsAnswerOpensTheBrowser)
{
    viewModel->model.inputVisible = true;
    viewModel->model.primaryButtonText = "Next";
    viewModel->onSubmit = [&](const std::string& email) {
        // The view model answers from a sign-in service thread.
        viewModel->tell([&](auto& listener) { listener.onAuthorizationUrlResponse("https://login.example/?for=" + email); });
    };
    auto window = makeWindow();
    window->show();
    QApplication::setActiveWindow(window.get());
    QQuickItem* root = window->pageWidget()->rootObject();
    ASSERT_TRUE(processUntil([&] { return item(root, "emailField") && item(root, "emailField")->isVisible(); }));
    item(root, "emailField")->forceActiveFocus();
    window->pageWidget()->setFocus();

    QTest::keyClicks(window->pageWidget(), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(window->controller()->emailValid());
    EXPECT_TRUE(processUntil([&] { return item(root, "primaryButton")->isEnabled(); }));
    // The logo is decoded on Qt Quick's image thread; the picture shows it once it is in.
    QQuickItem* logo = item(root, "signInLogo");
    ASSERT_NE(logo, nullptr);
    ASSERT_TRUE(processUntil([&] { return logo->property("status").toInt() == 1; })); // Image.Ready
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
    ASSERT_TRUE(processUntil([&] { return !browsers.empty(); }));
    EXPECT_EQ(browsers[0]->loaded, std::vector<std::string>{"https://login.example/?for=ann@example.com"});
}

// The sign-in core of the end-to-end test: the real sign-in service over an OAuth configuration
// that keeps the state sent, and a login manager that records the logins it is asked for.
class RecordingLogins : public testing_support::NeutralLoginManager {
public:
    LoginId startLoginWithAuthorizationCode(const dovra::encrypted_std_string& code, const std::string& email,
                                            LoginCallback) override
    {
        // The completion is held: what a login leads to is the view model's own tests' matter.
        std::lock_guard lock(mutex);
        logins.push_back(*code.decrypt() + "|" + email);
        return logins.size();
    }
    void undoLogin(LoginId login) override
    {
        std::lock_guard lock(mutex);
        undone.push_back(login);
    }
    std::vector<LoginId> allUndone()
    {
        std::lock_guard lock(mutex);
        return undone;
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return logins;
    }

private:
    std::mutex mutex;
    std::vector<std::string> logins; // guarded by mutex
    std::vector<LoginId> undone;     // guarded by mutex
};

// The real sign-in service whose e-mail check finds an account that may sign in, answering at once:
// the check's requests are the service's own tests' matter; the redirect's handling is real.
class CheckedAccountService : public OnboardingService {
public:
    using OnboardingService::OnboardingService;
    void discoverServices(const std::string&) override
    {
        onboarding::DiscoverServiceResponse response;
        response.state = onboarding::StepState::Successful;
        response.attemptId = getAttemptId();
        fireNotification([&](const auto& listener) { listener->onPreLoginServicesDiscovered(response); });
    }
    void obtainClientCredentialsToken() override
    {
        onboarding::ClientCredentialsTokenResponse response;
        response.state = onboarding::StepState::Successful;
        response.attemptId = getAttemptId();
        fireNotification([&](const auto& listener) { listener->onClientCredentialsTokenObtained(response); });
    }
    void checkIfUserActivated(const std::string&) override
    {
        onboarding::CheckUserActivationStatusResponse response;
        response.activationState = 3;
        response.attemptId = getAttemptId();
        fireNotification([&](const auto& listener) { listener->onUserActivationChecked(response); });
    }
};

class SignInClient : public testing_support::FakeTessaryClient {
public:
    std::shared_ptr<network::IOAuthClientConfig> getOAuthClientConfig() override { return config; }
    std::shared_ptr<IOnboardingService> getOnboardingService() override { return service; }

    std::shared_ptr<network::OAuthClientConfig> config = std::make_shared<network::OAuthClientConfig>(
        "perivox-test/1.0", dovra::encrypted_std_string("secret"), dovra::encrypted_std_string("client"),
        dovra::encrypted_std_string("urn:ietf:wg:oauth:2.0:oob"));
    std::shared_ptr<IOnboardingService> service;
};

class SignInCore : public testing_support::FakeCoreFramework {
public:
    dovra::handle<ILoginManager> getLoginManager() override { return dovra::handle<ILoginManager>(login); }
    std::string getAuthorizationUrl(const std::string&, const std::string&, bool, bool, const std::string&) override
    {
        return authorizationUrl;
    }

    std::shared_ptr<RecordingLogins> login = std::make_shared<RecordingLogins>();
    std::string authorizationUrl;
};

// The identity provider's final page, at the authorization address: titled with the code, the code
// in its body.
testing_support::CannedReply finalPage(const std::string& code)
{
    testing_support::CannedReply reply;
    reply.headers = {{"Content-Type", "text/html"}};
    reply.body = "<html><head><title>" + code + "</title></head><body><pre>code=" + code + "\n</pre></body></html>";
    return reply;
}

// The program's browser (made by the composition root's factory) against a loopback identity
// server over verified TLS, the real onboarding view model and sign-in service behind the window:
// only the state this program sent signs the user in.
TEST_F(OnboardingWindowTest, SignsInThroughTheRealBrowserOnlyWithTheStateSent)
{
    static testing_support::TestCertificateAuthority authority;
    // The engine reads its trusted authorities from the NSS database under HOME when it starts.
    ASSERT_TRUE(testing_support::trustInNssDatabase(std::getenv("HOME"), authority.authorityPem()));
    auto server = testing_support::LoopbackHttpServer::tls(authority, testing_support::ServerCertificate::Valid,
                                                           [](const testing_support::RecordedRequest&) {
                                                               return finalPage("c0De5");
                                                           });
    auto core = std::make_shared<SignInCore>();
    auto client = std::make_shared<SignInClient>();
    core->setFeatureSettingsManager(std::make_shared<testing_support::FakeFeatureSettingsManager>());
    core->setAccessoriesManager(std::make_shared<testing_support::FakeAccessoriesManager>());
    core->setTessaryClient(client);
    const dovra::handle<ICoreFramework> coreHandle(std::static_pointer_cast<ICoreFramework>(core));
    client->service =
        std::make_shared<CheckedAccountService>(coreHandle, OnboardingServiceConfig{"client", "secret", nullptr});
    auto framework = holmar::createHolmarFramework(coreHandle, std::make_shared<testing_support::FakeResourceLoader>(),
                                                   std::string());
    const dovra::handle<holmar::IHolmarFramework> frameworkHandle(framework);
    auto preferences = std::make_shared<holmar::viewModels::ApplicationConfigureViewModel>(frameworkHandle);
    auto realViewModel = std::make_shared<holmar::viewModels::OnboardingViewModel>(frameworkHandle, preferences);
    realViewModel->initialize();
    client->config->setAuthorizationState(dovra::encrypted_std_string("S1"));

    for (const std::string state : {"S2", "S1"}) {
        SCOPED_TRACE(state);
        LogCapture::instance().clear();
        OnboardingWindow::Services services;
        services.makeController = [&] { return new OnboardingViewController(realViewModel, nullptr); };
        services.makeBrowser = OnboardingWindow::Services::real().makeBrowser;
        auto window = std::make_unique<OnboardingWindow>(std::move(services), nullptr);
        window->show();
        core->authorizationUrl = server->url() + "/oauth/authorize?state=" + state;
        // The account may sign in: the view model asks the core for the address and opens the browser.
        if (realViewModel->state() == holmar::viewModels::OnboardingViewModel::State::StartPage) {
            realViewModel->submitEmail("", true);
        }
        realViewModel->submitEmail("ann@example.com", true);
        ASSERT_TRUE(processUntil([&] { return window->browserContainer() != nullptr; }));
        // The window lets the container go once it has handed the result on.
        ASSERT_TRUE(processUntil([&] { return window->browserContainer() == nullptr; }));
        drain();
        EXPECT_EQ(core->login->all(),
                  state == "S1" ? std::vector<std::string>{"c0De5|ann@example.com"} : std::vector<std::string>{});
        EXPECT_EQ(LogCapture::instance().count("SSO on authentication succeeded.", "Debug"), 1u);
        // Neither the addresses nor the code reach the log.
        EXPECT_TRUE(LogCapture::instance().neverMentions(server->url()));
        EXPECT_TRUE(LogCapture::instance().neverMentions("c0De5"));
        EXPECT_TRUE(LogCapture::instance().neverMentions("/oauth/authorize"));
        // Closing the window on the signing-in page undoes exactly the login it made.
        window->close();
        drain();
        EXPECT_EQ(core->login->allUndone(),
                  state == "S1" ? std::vector<ILoginManager::LoginId>{1} : std::vector<ILoginManager::LoginId>{});
    }
}

} // namespace

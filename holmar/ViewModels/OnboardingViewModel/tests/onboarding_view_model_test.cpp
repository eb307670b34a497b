// The sign-in page state machine over a sign-in service, login manager and contact adapter that
// answer on worker threads of their own, as the real ones do.

#include "holmar/ViewModels/OnboardingViewModel/OnboardingViewModel.h"

#include "Services/Adapters/ContactAdapter/ContactAdapter.h"
#include "Services/CoreFramework/ILoginManager.h"
#include "holmar/ViewModels/ApplicationConfigureViewModel/ApplicationConfigureViewModel.h"
#include "holmar/ViewModels/ViewModelFactory.h"

#include "testing/LogCapture.h"
#include "testing/NeutralLoginManager.h"
#include "testing/SignInCloudRig.h"
#include "testing/ViewModelRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace holmar::viewModels;
using testing_support::FakeAccessoriesManager;
using testing_support::FakeCoreFramework;
using testing_support::FakeFeatureSettingsManager;
using testing_support::FakeResourceLoader;
using testing_support::FakeTessaryClient;
using State = OnboardingViewModel::State;

// Runs each answer on a thread of its own; drain joins them all, also those started by answers.
class Workers {
public:
    // Joins what is left, because destroying a std::thread that is still joinable ends the
    // process.
    ~Workers() { drain(); }
    void run(std::function<void()> work)
    {
        // Locked because run is called both from the test's thread and from workers: an answer
        // that makes the view model send its next request lands here again on the answering
        // thread.
        std::lock_guard lock(mMutex);
        mThreads.emplace_back(std::move(work));
    }
    void drain()
    {
        while (true) {
            // The batch is taken out under the lock and joined without it. A joined worker may
            // itself call run, which needs mMutex, so joining under the lock would deadlock. A
            // joined thread has already registered whatever it started, hence the loop: an e-mail
            // check can take one pass for the discovery answer, one for the token and one for the
            // activation, and the pass that finds nothing ends it.
            std::vector<std::thread> threads;
            {
                std::lock_guard lock(mMutex);
                threads.swap(mThreads);
            }
            if (threads.empty()) {
                return;
            }
            for (auto& thread : threads) {
                thread.join();
            }
        }
    }

private:
    std::mutex mMutex;
    std::vector<std::thread> mThreads;
};

// A log of calls that worker threads append to while the test reads it. Reading hands out a copy,
// so a test can walk the list without holding the lock. Nothing empties it but clear, so a count
// in a test covers everything since the last clear, also across several view models of one test.
class Calls {
public:
    void add(std::string call)
    {
        std::lock_guard lock(mMutex);
        mCalls.push_back(std::move(call));
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mMutex);
        return mCalls;
    }
    void clear()
    {
        std::lock_guard lock(mMutex);
        mCalls.clear();
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mCalls;
};

// A sign-in service whose answers are chosen through its public fields and delivered to the
// registered listeners on worker threads. A request builds its whole response when it is made, so
// changing a field later alters the next request's answer but not one already held. That is what
// lets a test hold a failed discovery for one check and let the next one succeed.
class FakeOnboardingService : public IOnboardingService {
public:
    explicit FakeOnboardingService(Workers& workers) : mWorkers(workers) {}

    // The defaults let a check run through to the browser page. These are plain fields, read by
    // whichever thread makes the request, so a test changes them only while no worker runs.
    onboarding::StepState discoverState = onboarding::StepState::Successful;
    onboarding::StepState tokenState = onboarding::StepState::Successful;
    // With 3 the check goes on to the browser. The tests also use 0, 1, 2 and 7, which lead back
    // to the e-mail page with a message, except that 2 together with a ServerError or SSLError
    // reason counts as a failed step and keeps the checking page.
    int32_t activation = 3;
    onboarding::FailedReason activationReason = onboarding::FailedReason::NA;
    // Set: answers wait until released (a slow or hanging service).
    bool holdAnswers = false;
    // The answers of this one call (as `calls` names it) wait until released.
    std::string holdCall;
    OAuthRedirectionState redirectState = OAuthRedirectionState::Successful;
    // Answered by checkIfCachedUser: with 1 the view model restores the stored user and finishes,
    // with 0 it shows the start page.
    int32_t cachedStatus = 0;
    Calls calls;

    void discoverServices(const std::string& email) override
    {
        const std::string call = "discover " + email;
        // Logged before the answer is sent or held, so the log shows that a request was made even
        // when its answer never comes.
        calls.add(call);
        onboarding::DiscoverServiceResponse response;
        response.state = discoverState;
        response.attemptId = attempt();
        answer(call,
               [response](IOnboardingServiceCallback& listener) { listener.onPreLoginServicesDiscovered(response); },
               call + (discoverState == onboarding::StepState::Successful ? " ok" : " failed"));
    }
    void obtainClientCredentialsToken() override
    {
        calls.add("token");
        onboarding::ClientCredentialsTokenResponse response;
        response.state = tokenState;
        response.attemptId = attempt();
        answer("token", [response](IOnboardingServiceCallback& listener) {
            listener.onClientCredentialsTokenObtained(response);
        });
    }
    void checkIfUserActivated(const std::string& email) override
    {
        const std::string call = "activation " + email;
        calls.add(call);
        onboarding::CheckUserActivationStatusResponse response;
        response.activationState = activation;
        response.failedReason = activationReason;
        response.attemptId = attempt();
        answer(call, [response](IOnboardingServiceCallback& listener) { listener.onUserActivationChecked(response); },
               call + " -> " + std::to_string(activation));
    }
    void processOAuthRedirection(std::string redirectUrl) override
    {
        calls.add("redirect " + redirectUrl);
        onboarding::OAuthRedirectionResponse response;
        response.code = "the-code";
        response.redirectState = redirectState;
        response.attemptId = attempt();
        // Held under the plain name "redirect", while the call log has the full URL after that
        // word. A test that wants to hold this answer through holdCall has to use the short name.
        answer("redirect",
               [response](IOnboardingServiceCallback& listener) { listener.onOAuthRedirectionProcessed(response); });
    }
    void checkIfCachedUser() override
    {
        calls.add("cached");
        CachedUserCheckResult result;
        // Unlike the other responses this one is given no attempt identifier; only the status
        // travels to the listener.
        result.status = cachedStatus;
        answer("cached", [result](IOnboardingServiceCallback& listener) { listener.onLoginResult(result); });
    }

    void initialize() override {}
    void updateQVUris(std::string, IOnboardingAdapter::ResultCompletion) override {}
    onboarding::PasswordPolicy getOrgPasswordPolicy() override { return {}; }
    bool getPreLoginFlag() override { return false; }
    void fetchRegionInfo(IOnboardingAdapter::RegionInfoCompletion) override {}
    void generateUserOtp(const std::string&) override {}
    void getMyInfo(MyInfoCompletion, dovra::encrypted_std_string) override {}
    std::string getPreLoginId() override { return {}; }
    std::string getAttemptId() override { return attempt(); }
    void setAttemptId(const std::string& attemptId) override
    {
        std::lock_guard lock(mMutex);
        mAttempt = attemptId;
    }
    std::string getServiceUrlByType(int32_t, const std::string&) override { return {}; }
    void unlinkThirdPartyProvider(const std::string&, const std::string&, const std::string&,
                                  UnlinkCompletion) override
    {
    }
    void forwardText(const std::string&) override {}
    void forwardSignal() override {}
    void loginWithAuthCode(const dovra::encrypted_std_string&, const std::string&,
                           IOnboardingAdapter::LoginCompletion) override
    {
    }
    std::string serializePreLoginSettings(const PreLoginSettings&) override { return {}; }
    PreLoginSettings deserializePreLoginSettings(const std::string&) override { return {}; }
    void forwardSecondSignal() override {}

    // Sends the held answers, oldest first, each on a worker of its own.
    void releaseAnswers()
    {
        // The answers are moved out before they are sent. A released answer may cause a new
        // request whose answer is held again, and that one belongs to the next release, not to
        // this one. Each answer gets its own thread, so with several held ones the order of
        // arrival is open; releaseOldest is for tests that need one answer to come alone.
        std::vector<std::function<void(IOnboardingServiceCallback&)>> held;
        {
            std::lock_guard lock(mMutex);
            held.swap(mHeld);
        }
        for (auto& call : held) {
            send(std::move(call));
        }
    }
    // Sends the oldest held answer only.
    void releaseOldest()
    {
        // At least one answer must be held, since taking the front of an empty vector is
        // undefined. The tests check heldNames or heldAnswers before they call this.
        std::function<void(IOnboardingServiceCallback&)> oldest;
        {
            std::lock_guard lock(mMutex);
            oldest = std::move(mHeld.front());
            mHeld.erase(mHeld.begin());
            mHeldNames.erase(mHeldNames.begin());
        }
        send(std::move(oldest));
    }
    size_t heldAnswers()
    {
        std::lock_guard lock(mMutex);
        return mHeld.size();
    }
    // What each held answer says, oldest first ("discover <e-mail> failed", "activation <e-mail> -> 0"),
    // so that a test sees it holds the answer it means.
    std::vector<std::string> heldNames()
    {
        std::lock_guard lock(mMutex);
        return mHeldNames;
    }

private:
    // The attempt set when the request is made: its answer carries it, as the real service's does.
    std::string attempt()
    {
        std::lock_guard lock(mMutex);
        return mAttempt;
    }
    void answer(const std::string& name, std::function<void(IOnboardingServiceCallback&)> call,
                std::string says = {})
    {
        if (holdAnswers || name == holdCall) {
            std::lock_guard lock(mMutex);
            mHeld.push_back(std::move(call));
            mHeldNames.push_back(says.empty() ? name : std::move(says));
            return;
        }
        send(std::move(call));
    }
    void send(std::function<void(IOnboardingServiceCallback&)> call)
    {
        // Listeners are called on the worker, not on the thread that made the request, so the view
        // model meets its answers from another thread. The task keeps a plain `this`, so the
        // workers have to be drained before the service goes away.
        mWorkers.run([this, call] {
            fireNotification([&call](const std::shared_ptr<IOnboardingServiceCallback>& listener) { call(*listener); });
        });
    }

    Workers& mWorkers;
    std::mutex mMutex;
    std::vector<std::function<void(IOnboardingServiceCallback&)>> mHeld; // guarded by mMutex
    std::vector<std::string> mHeldNames;                                 // guarded by mMutex
    std::string mAttempt;                                                // guarded by mMutex
};

// A login manager that numbers its logins and either completes them on a worker or keeps the
// completion for the test to answer later. Undoing a login is recorded and nothing more: a held
// completion stays held, which lets a test deliver the late answer of a login that was already
// undone.
class FakeLoginManager : public testing_support::NeutralLoginManager {
public:
    explicit FakeLoginManager(Workers& workers) : mWorkers(workers) {}

    // Empty: the completion is held, as when the user's store cannot be opened.
    std::optional<int> loginResult = 0;
    Calls calls;

    LoginId startLoginWithAuthorizationCode(const dovra::encrypted_std_string& code, const std::string& email,
                                            LoginCallback callback) override
    {
        std::lock_guard lock(mMutex);
        // Counting starts at 1, because the view model uses 0 for "no login". The count goes on
        // through all the view models of one test, so a second round's login is 2 and leaving it
        // is logged as "undo 2".
        const LoginId login = ++mLastLogin;
        // The code is logged in the clear to show which one arrived: the tests expect "the-code"
        // from the service's redirect answer, not the code the browser page handed in.
        calls.add("login " + *code.decrypt() + " " + email);
        if (loginResult) {
            // The result is copied into the task, so a later change of loginResult does not reach
            // a login already started. The callback runs on the worker, after or while the
            // identifier is returned to the caller.
            mWorkers.run([callback, result = *loginResult] { callback(result); });
        } else {
            mHeld.emplace_back(login, std::move(callback));
        }
        return login;
    }
    void undoLogin(LoginId login) override { calls.add("undo " + std::to_string(login)); }
    // Answers the oldest held login.
    void answerHeld(int result)
    {
        // Needs a held login, as the front of the list is read without a check. The completion is
        // moved out under the lock and called on a worker, so it may start another login without
        // meeting this mutex.
        LoginCallback held;
        {
            std::lock_guard lock(mMutex);
            held = std::move(mHeld.front().second);
            mHeld.erase(mHeld.begin());
        }
        mWorkers.run([held, result] { held(result); });
    }
    std::string logout(OAuthHelper::OriginModule origin) override
    {
        calls.add("logout " + std::to_string(static_cast<int>(origin)));
        return {};
    }

private:
    Workers& mWorkers;
    std::mutex mMutex;
    LoginId mLastLogin = 0;                                   // guarded by mMutex
    std::vector<std::pair<LoginId, LoginCallback>> mHeld;     // guarded by mMutex
};

class FakeContactAdapter : public transport::IContactAdapter {
public:
    explicit FakeContactAdapter(Workers& workers) : mWorkers(workers)
    {
        participant.displayName = "Ada Lovelace";
        participant.email = "ada@example.com";
        // Given in upper case on purpose of the comparison: the sign-in test expects the stored
        // "user-uuid" in lower case, which shows that the identifier's own text form is stored.
        participant.id = dovra::guid("0A1B2C3D-0000-4000-8000-00000000000F");
        participant.orgId = dovra::guid("11111111-2222-4333-8444-555555555555");
    }

    // Zero means the account was read; another value, such as the 42 one test uses, makes the read
    // fail whatever the participant holds.
    int error = 0;
    transport::AdapterParticipant participant;

    void initialize() override {}
    void getSelfUser(SelfUserCompletion completion) override
    {
        // Error and participant are copied when the account is asked for. A test that changes them
        // afterwards affects the next ask only, which is how "Try again" can succeed after a
        // failed read.
        mWorkers.run([completion, error = error, participant = participant] { completion(error, participant); });
    }

    // The onboarding page reads the self user only.
    void onNotification(const web::json::value&, const web::json::value&, network::NotificationDataSource,
                        const std::string&) override
    {
    }
    void setSelfUserInfo(const dovra::guid&, const std::string&, NameChangeCompletion) override {}
    void setSelfUserName(const std::string&, NameChangeCompletion) override {}
    void setSelfCoverImage(const std::string&, ResultCompletion) override {}
    void setSelfPronouns(const dovra::guid&, const std::string&, const std::string&, bool, ResultCompletion) override {}
    void removeSelfCoverImage(ResultCompletion) override {}
    void deleteSelfUser(const dovra::guid&, const dovra::guid&, DeleteCompletion) override {}
    void getContactRecommendations(const std::string&, int, RecommendationsCompletion) override {}
    std::string extractGivenName(const std::string&) override { return {}; }
    std::string extractFamilyName(const std::string&) override { return {}; }
    std::string getPeopleInsightsPath() override { return {}; }

private:
    Workers& mWorkers;
};

class SignInClient : public FakeTessaryClient {
public:
    std::shared_ptr<IOnboardingService> onboarding;
    // Replaceable during a test: one test puts the real contact adapter here before the view model
    // is made.
    std::shared_ptr<transport::IContactAdapter> contacts;
    std::shared_ptr<IOnboardingService> getOnboardingService() override { return onboarding; }
    std::shared_ptr<transport::IContactAdapter> getContactAdapter() override { return contacts; }
};

// The framework the view model works against, with the login manager replaceable and two calls
// recorded: building the authorization address and telling that the user logged in. The second is
// the tests' sign that a sign-in was really completed, so its absence is checked after failures.
class SignInCore : public FakeCoreFramework {
public:
    std::shared_ptr<ILoginManager> login;
    Calls calls;
    // The state the next identity page carries; its redirect brings it back.
    std::string pageState = "s";
    dovra::handle<ILoginManager> getLoginManager() override { return dovra::handle<ILoginManager>(login); }
    std::string getAuthorizationUrl(const std::string& email, const std::string& provider, bool darkTheme,
                                    bool providerSupported, const std::string& redirectUri) override
    {
        calls.add("authorize " + email + "|" + provider + "|" + std::to_string(darkTheme) +
                  std::to_string(providerSupported) + "|" + redirectUri);
        // The state goes into the address as the view model has to know it from there: a redirect
        // is used only when it brings back the state of a page that was opened. Change pageState
        // before the page is opened, not after.
        return "https://idp.example/authorize?for=" + email + "&state=" + pageState;
    }
    void onUserLogin() override { calls.add("user login"); }
};

// Listens as the user interface would and keeps models apart from the other events, so a test can
// demand that one kind arrived and the other did not. Callbacks come from workers as well as from
// the test's own calls, hence the lock.
class Recorder : public IOnboardingViewModelCallback {
public:
    void onOnboardingModelChanged(OnboardingModel model) override
    {
        std::lock_guard lock(mutex);
        models.push_back(std::move(model));
    }
    void onOnboardingFinished() override { add("finished"); }
    void onAuthorizationUrlResponse(std::string url) override { add("url " + url); }
    void onUserInfoNotification(UserInfo info) override
    {
        add("user " + info.userName + "|" + info.userEmail + "|" + std::to_string(info.isSignedIn));
    }
    void onUserActivationCheckFailed(std::string message) override { add("failed " + message); }

    std::vector<OnboardingModel> takeModels()
    {
        std::lock_guard lock(mutex);
        // Taking also empties the list. Each call therefore gives just what arrived since the
        // previous one, and a test takes once and ignores the result to start from a known point.
        return std::exchange(models, {});
    }
    std::vector<std::string> takeEvents()
    {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

private:
    void add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::mutex mutex;
    std::vector<OnboardingModel> models;
    std::vector<std::string> events;
};

// Puts a real view model on top of the fakes. The service, login manager, adapter, settings and
// framework live as long as one test, while make can replace the view model several times within
// it; tests that loop therefore clear the call logs and reset the changed fields themselves.
class OnboardingViewModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The core is fitted out completely before the framework is created over it, and the
        // preferences come last because they are built from the framework's handle.
        core->setFeatureSettingsManager(settings);
        core->setAccessoriesManager(accessories);
        client->onboarding = service;
        client->contacts = contacts;
        core->setTessaryClient(client);
        core->login = login;
        framework = holmar::createHolmarFramework(dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)),
                                                  std::make_shared<FakeResourceLoader>(), std::string());
        preferences = std::make_shared<ApplicationConfigureViewModel>(handle());
    }

    dovra::handle<holmar::IHolmarFramework> handle() { return dovra::handle<holmar::IHolmarFramework>(framework); }

    void make(bool initialStartup)
    {
        // The startup flag is set before the view model exists because it decides the first page:
        // the start page when true, the e-mail page when false.
        preferences->setAppInitialStartup(initialStartup);
        viewModel = std::make_shared<OnboardingViewModel>(handle(), preferences);
        // Registered before initialize, so the recorder also gets the model that initialize
        // publishes. Tests that count models take this one away first.
        viewModel->registerCallback(recorder);
        viewModel->initialize();
    }

    std::optional<std::string> stored(const std::string& key)
    {
        const auto [present, value] = settings->getToggle(key);
        // Keeps a key that was never written apart from one holding an empty text. A failed
        // sign-in on fresh settings is expected to give no value at all.
        return present ? std::optional<std::string>(value) : std::nullopt;
    }

    // Walks the e-mail page to the browser page.
    void reachBrowser()
    {
        make(false);
        viewModel->submitEmail("ada@example.com", false);
        workers.drain();
        // A fatal assertion leaves only this helper, not the test that called it. Tests that
        // depend on the page reached can ask HasFatalFailure afterwards.
        ASSERT_EQ(viewModel->state(), State::BrowserSignIn);
        // Models and events are emptied, but the call logs of the service and the core are kept.
        // After this helper the service log has grown by three calls (discovery, token,
        // activation) and the core log by one authorize entry, and some tests count on that.
        recorder->takeModels();
        recorder->takeEvents();
    }

    // The browser page's code handed to a login that does not answer yet: the page signs in.
    void reachAWaitingLogin()
    {
        // Without a result the fake keeps the completion, so the page stays on signing in until
        // the test calls answerHeld or leaves the page.
        login->loginResult.reset();
        reachBrowser();
        // The state "s" is the default of pageState and so the one the page opened by reachBrowser
        // carries; a different one would leave the browser page unchanged.
        viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
        workers.drain();
        ASSERT_EQ(viewModel->state(), State::SigningIn);
    }

    // Has to stand before the fakes: they take a reference to it in their constructors, and
    // members are built in the order of declaration and destroyed in the reverse one.
    Workers workers;
    std::shared_ptr<FakeFeatureSettingsManager> settings = std::make_shared<FakeFeatureSettingsManager>();
    std::shared_ptr<FakeAccessoriesManager> accessories = std::make_shared<FakeAccessoriesManager>();
    std::shared_ptr<FakeOnboardingService> service = std::make_shared<FakeOnboardingService>(workers);
    std::shared_ptr<FakeLoginManager> login = std::make_shared<FakeLoginManager>(workers);
    std::shared_ptr<FakeContactAdapter> contacts = std::make_shared<FakeContactAdapter>(workers);
    std::shared_ptr<SignInClient> client = std::make_shared<SignInClient>();
    std::shared_ptr<SignInCore> core = std::make_shared<SignInCore>();
    std::shared_ptr<holmar::IHolmarFramework> framework;
    std::shared_ptr<IApplicationConfigureViewModel> preferences;
    std::shared_ptr<OnboardingViewModel> viewModel;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(OnboardingViewModelTest, EachPageShowsItsFlagsAndTexts)
{
    struct Row {
        State state;
        bool initialStartup;
        OnboardingModel model;
    };
    // The two e-mail rows differ in their first flag alone, and the only difference in how they
    // are reached is whether a start page lies behind them. The three busy pages share all their
    // flags and differ in one text.
    const std::vector<Row> rows = {
        {State::StartPage, true, {false, false, true, true, false, false, false, "#447", "", "", "", "#453"}},
        {State::EmailEntry, true, {true, true, true, false, true, false, false, "#448", "#450", "#451", "", "#432"}},
        {State::EmailEntry, false, {false, true, true, false, true, false, false, "#448", "#450", "#451", "", "#432"}},
        {State::CheckingEmail, false, {true, false, true, false, false, true, true, "#454", "", "", "", ""}},
        {State::BrowserSignIn, false, {true, false, true, false, false, true, true, "#455", "", "", "", ""}},
        {State::SigningIn, false, {true, false, true, false, false, true, true, "#456", "", "", "", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.state));
        make(row.initialStartup);
        // With the discovery answer held the check cannot go on, so the page can be looked at.
        // That answer is never released; it belongs to a view model that the next row replaces.
        service->holdAnswers = row.state == State::CheckingEmail; // stays on the busy page
        // On a first startup the view model begins on the start page, and submitting there, even
        // an empty address, moves to the e-mail page. Without a first startup make has already
        // arrived there, so that row needs no step.
        if (row.state == State::EmailEntry && row.initialStartup) {
            viewModel->submitEmail("", true);
        } else if (row.state == State::CheckingEmail) {
            viewModel->submitEmail("ada@example.com", true);
        } else if (row.state == State::BrowserSignIn) {
            viewModel->submitEmail("ada@example.com", true);
        } else if (row.state == State::SigningIn) {
            // Set in the last row only, so no later row meets a login that does not complete. The
            // drain two lines on is needed because a redirect counts only once the browser page
            // has been opened.
            login->loginResult.reset();
            viewModel->submitEmail("ada@example.com", true);
            workers.drain();
            viewModel->processAuthenticationResult("c", "", "s", "", "urn:ietf:wg:oauth:2.0:oob");
        }
        workers.drain();
        EXPECT_EQ(viewModel->state(), row.state);
        EXPECT_EQ(viewModel->getOnboardingModel(), row.model);
        const auto published = recorder->takeModels();
        ASSERT_FALSE(published.empty());
        // The published model is compared as well as the one asked for, since a page could be set
        // correctly and never told to the listeners.
        EXPECT_EQ(published.back(), row.model);
    }
}

TEST_F(OnboardingViewModelTest, EmailWalksDiscoveryTokenAndActivationToTheBrowser)
{
    make(false);
    // Drops the model published by initialize, so the count below covers the check alone.
    recorder->takeModels();
    viewModel->submitEmail("ada@example.com", false);
    viewModel->submitEmail("other@example.com", false); // busy: ignored, nothing published
    workers.drain();
    EXPECT_EQ(service->calls.all(), (std::vector<std::string>{"discover ada@example.com", "token",
                                                               "activation ada@example.com"}));
    EXPECT_EQ(core->calls.all(), std::vector<std::string>{"authorize ada@example.com||01|"});
    EXPECT_EQ(recorder->takeEvents(), std::vector<std::string>{"url https://idp.example/authorize?for=ada@example.com&state=s"});
    const auto models = recorder->takeModels();
    // Three answers arrive but only two models are told: the checking page at the start and the
    // browser page at the end. The steps between them change no page.
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].subtitleText, "#454");
    EXPECT_EQ(models[1].subtitleText, "#455");
}

// A step of the e-mail check that fails for a reason other than the account: its page shows the
// check's failure with Back and "Try again"; Back leads to the e-mail page, "Try again" checks the
// same address again and, the fault gone, reaches the browser.
TEST_F(OnboardingViewModelTest, FailedCheckStepShowsItsMessageAndBackOrTryAgainGoOn)
{
    const OnboardingModel failure{true, false, true, false, false, false, false, "", "", "", "#461", "#431"};
    struct Fault {
        const char* name;
        std::function<void(FakeOnboardingService&, bool)> set;
        // The number of requests made up to the failing one: a failed discovery stops after 1, a
        // failed token after 2, a failed account check after 3. A larger number would mean that
        // the check went on past its failure.
        size_t callsBeforeFailure;
    };
    const std::vector<Fault> faults = {
        {"discovery",
         [](FakeOnboardingService& s, bool on) {
             s.discoverState = on ? onboarding::StepState::Failed : onboarding::StepState::Successful;
         },
         1},
        {"own token",
         [](FakeOnboardingService& s, bool on) {
             s.tokenState = on ? onboarding::StepState::Failed : onboarding::StepState::Successful;
         },
         2},
        {"account check exchange",
         [](FakeOnboardingService& s, bool on) {
             // The reason is what makes this a failed step. The same 2 with the reason NA is taken
             // as a verdict on the account and leads back to the e-mail page instead, so both
             // fields are switched together.
             s.activation = on ? 2 : 3;
             s.activationReason = on ? onboarding::FailedReason::ServerError : onboarding::FailedReason::NA;
         },
         3},
        {"account check certificate",
         [](FakeOnboardingService& s, bool on) {
             s.activation = on ? 2 : 3;
             s.activationReason = on ? onboarding::FailedReason::SSLError : onboarding::FailedReason::NA;
         },
         3},
    };
    for (const Fault& fault : faults) {
        for (const bool viaBack : {true, false}) {
            SCOPED_TRACE(std::string(fault.name) + (viaBack ? ", back" : ", try again"));
            // The service is shared by all rounds, so the calls of the previous round have to go
            // before this one's are counted.
            service->calls.clear();
            make(false);
            fault.set(*service, true);
            viewModel->submitEmail("ada@example.com", true);
            workers.drain();
            EXPECT_EQ(viewModel->state(), State::CheckingEmail);
            EXPECT_TRUE(viewModel->failed());
            EXPECT_EQ(viewModel->getOnboardingModel(), failure);
            EXPECT_EQ(recorder->takeModels().back(), failure);
            EXPECT_EQ(service->calls.all().size(), fault.callsBeforeFailure);
            EXPECT_TRUE(core->calls.all().empty()) << "no browser address for a failed check";

            // The fault is lifted before either way is taken, so the second check can run to its
            // end.
            fault.set(*service, false);
            if (viaBack) {
                viewModel->goBack();
                EXPECT_EQ(viewModel->state(), State::EmailEntry);
                EXPECT_FALSE(viewModel->failed());
                EXPECT_EQ(viewModel->getOnboardingModel().inputErrorText, "");
                viewModel->submitEmail("ada@example.com", true);
            } else {
                // The button's e-mail argument is the field's; the retry checks the failed address.
                viewModel->submitEmail("", true);
            }
            workers.drain();
            EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
            EXPECT_FALSE(viewModel->failed());
            const auto calls = service->calls.all();
            ASSERT_GE(calls.size(), 3u);
            // The last three calls are the second check's. After a failed token there are 2 + 3 =
            // 5 calls, and index 2 is the new discovery; after a failed account check there are 6
            // and it is index 3. Counting from the end works for each fault.
            EXPECT_EQ(calls[calls.size() - 3], "discover ada@example.com");
            EXPECT_EQ(calls.back(), "activation ada@example.com");
            EXPECT_EQ(recorder->takeEvents().back(), "url https://idp.example/authorize?for=ada@example.com&state=s");
            // Keeps the next round's test for "no browser address" meaningful, as this round has
            // logged one.
            core->calls.clear();
        }
    }
}

// Back while a step's answer is still out: the answer, when it comes, moves nothing, and the next
// check is not taken for the old one (each of its own answers is the one it waits for).
TEST_F(OnboardingViewModelTest, AnswerOfALeftCheckMovesNeitherThePageNorTheNextCheck)
{
    make(false);
    service->holdAnswers = true;
    // The answer is held, so the check is certain to be unfinished when goBack ends it.
    viewModel->submitEmail("old@example.com", true);
    viewModel->goBack();
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
    // The left check's discovery fails late: no failure page on the e-mail page.
    service->discoverState = onboarding::StepState::Failed;
    service->releaseAnswers();
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
    EXPECT_FALSE(viewModel->failed());

    // A second check: the first one's late answer arrives while it waits, then its own.
    service->discoverState = onboarding::StepState::Successful;
    viewModel->submitEmail("old@example.com", true);
    viewModel->goBack();
    viewModel->submitEmail("new@example.com", true);
    // Both discoveries are out, the left one and the new one. Released together they run on two
    // threads, so the outcome must hold in either order of arrival.
    ASSERT_EQ(service->heldAnswers(), 2u);
    // Lifted before the release: the new check goes on to ask for its token and the account on the
    // answering thread, and those answers would otherwise be held too.
    service->holdAnswers = false;
    service->releaseAnswers();
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
    // One token and one account check: the left check's answer started nothing.
    const auto calls = service->calls.all();
    // The log was not cleared since the start of the test, so this single token also shows that
    // the late answer of the first check, released earlier, started nothing.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "token"), 1);
    EXPECT_EQ(calls.back(), "activation new@example.com");
    EXPECT_EQ(core->calls.all(), std::vector<std::string>{"authorize new@example.com||11|"});
}

// A first discovery that hangs, Back, Next: the second check's answers move the page as they come,
// and the first one's failure, released later, changes nothing: neither once the second check
// reached the browser page nor while it still waits for its own discovery.
TEST_F(OnboardingViewModelTest, HeldDiscoveryOfALeftCheckNeitherDelaysNorFailsTheNextOne)
{
    for (const bool nextWaits : {false, true}) {
        SCOPED_TRACE(nextWaits ? "released while the next check waits for its discovery"
                               : "released after the next check reached the browser");
        make(false);
        service->holdAnswers = true;
        // Fixed in the held answer when the request is made. Setting the state back to Successful
        // below changes only what the second check is told.
        service->discoverState = onboarding::StepState::Failed;
        viewModel->submitEmail("ada@example.com", true);
        viewModel->goBack();
        // Decides where the second check stands when the old failure arrives: held, it still waits
        // for its discovery; not held, it runs through to the browser page during the drain.
        service->holdAnswers = nextWaits;
        service->discoverState = onboarding::StepState::Successful;
        viewModel->submitEmail("ada@example.com", true);
        workers.drain();
        const std::vector<std::string> held{"discover ada@example.com failed"};
        if (nextWaits) {
            ASSERT_EQ(service->heldNames(), (std::vector<std::string>{held[0], "discover ada@example.com ok"}));
            EXPECT_EQ(viewModel->state(), State::CheckingEmail);
        } else {
            ASSERT_EQ(service->heldNames(), held);
            EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
        }
        // Remembered before the release so the page can be compared as a whole. Models and events
        // are emptied for the same reason: a late answer must not even publish an unchanged page
        // again.
        const auto page = viewModel->getOnboardingModel();
        recorder->takeModels();
        recorder->takeEvents();

        // The oldest held answer is the left check's failure, as the names above confirm. When the
        // second check waits too, its own discovery stays held and cannot hide an effect of the
        // old one.
        service->releaseOldest();
        workers.drain();
        EXPECT_FALSE(viewModel->failed());
        EXPECT_EQ(viewModel->getOnboardingModel(), page);
        EXPECT_TRUE(recorder->takeModels().empty());
        EXPECT_TRUE(recorder->takeEvents().empty());
        if (nextWaits) {
            EXPECT_EQ(viewModel->state(), State::CheckingEmail);
            // Now the second check gets its own discovery answer and the steps after it answer at
            // once, which shows that the old failure did not use up the wait for it.
            service->holdAnswers = false;
            service->releaseAnswers();
            workers.drain();
        }
        EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
        const auto calls = service->calls.all();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "token"), 1);
        service->calls.clear();
        core->calls.clear();
    }
}

// Back leaves the attempt with the service too: no attempt runs there, so what the left one asked
// for (its service catalogue among it) is applied nowhere when it comes.
TEST_F(OnboardingViewModelTest, BackLeavesTheAttemptWithTheService)
{
    make(false);
    service->holdAnswers = true;
    viewModel->submitEmail("ada@example.com", true);
    // While a check runs the service carries its identifier. Without this the empty one expected
    // after goBack would prove nothing, since the fake also starts with an empty one.
    EXPECT_FALSE(service->getAttemptId().empty());
    viewModel->goBack();
    EXPECT_EQ(service->getAttemptId(), "");
    service->holdAnswers = false;
    service->releaseAnswers();
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
    EXPECT_FALSE(viewModel->failed());
}

// The account check of an address the user corrected answers late: its verdict ("not registered")
// shows neither under the corrected address nor anywhere else, whether the corrected address's own
// check already answered or still waits.
TEST_F(OnboardingViewModelTest, LateAccountCheckOfTheFormerAddressShowsNothing)
{
    for (const bool nextWaits : {false, true}) {
        SCOPED_TRACE(nextWaits ? "released while the corrected address is checked" : "released after it was");
        make(false);
        // Only the last step of the old address is held. Its discovery and token are answered, so
        // the user leaves at the point where just the verdict on the account is missing.
        service->holdCall = "activation old@example.com";
        service->activation = 0; // "not registered", for the old address
        viewModel->submitEmail("old@example.com", true);
        workers.drain();
        ASSERT_EQ(service->heldNames(), std::vector<std::string>{"activation old@example.com -> 0"});
        viewModel->goBack();
        // The held verdict keeps its 0; the 3 is for the corrected address.
        service->activation = 3;
        service->holdCall = nextWaits ? "activation new@example.com" : "";
        viewModel->submitEmail("new@example.com", true);
        workers.drain();
        EXPECT_EQ(viewModel->state(), nextWaits ? State::CheckingEmail : State::BrowserSignIn);
        // The old verdict is always among them, and the corrected address's own when it is held as
        // well. Since the old one was queued first, releaseOldest sends exactly that one.
        ASSERT_EQ(service->heldAnswers(), nextWaits ? 2u : 1u);
        recorder->takeModels();
        recorder->takeEvents();

        service->releaseOldest();
        workers.drain();
        EXPECT_EQ(viewModel->state(), nextWaits ? State::CheckingEmail : State::BrowserSignIn);
        EXPECT_EQ(viewModel->getOnboardingModel().inputErrorText, "");
        EXPECT_TRUE(recorder->takeEvents().empty());
        EXPECT_TRUE(recorder->takeModels().empty());
        if (nextWaits) {
            // The corrected address still gets its own answer after the old verdict was dropped,
            // and goes on to the browser.
            service->releaseAnswers();
            workers.drain();
            EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
        }
        // One authorize entry for the whole round: the old address never opened an identity page.
        EXPECT_EQ(core->calls.all(), std::vector<std::string>{"authorize new@example.com||11|"});
        service->holdCall.clear();
        core->calls.clear();
    }
}

// The redirect of an identity page is the answer of the attempt that opened the page: a stale
// page's redirect (the first attempt's form sent, Back, the next attempt's page loaded) neither
// fails nor signs in the next attempt, which its own page's redirect then signs in; a redirect
// that carries no state of a page opened here is not used.
TEST_F(OnboardingViewModelTest, AStalePagesRedirectChangesNothing)
{
    for (const bool stalePageFails : {false, true}) {
        SCOPED_TRACE(stalePageFails ? "the stale page ends with an error" : "the stale page ends with a code");
        // The login must not complete, so that the page stays on signing in and the round can end
        // with goBack.
        login->loginResult.reset();
        core->pageState = "first-page";
        reachBrowser();
        viewModel->goBack();
        // Changed before the second check so that the two pages carry different states. With the
        // same state a redirect could not be told to belong to the first or the second page.
        core->pageState = "second-page";
        viewModel->submitEmail("ada@example.com", false);
        workers.drain();
        ASSERT_EQ(viewModel->state(), State::BrowserSignIn);
        recorder->takeModels();
        service->calls.clear();

        // Two kinds of redirect have to be dropped: one whose page was opened by an attempt that
        // was left, and one whose state no page opened here carried.
        for (const std::string state : {"first-page", "unknown-page"}) {
            SCOPED_TRACE(state);
            if (stalePageFails) {
                viewModel->processAuthenticationResult("", "access_denied", state, "ada@example.com", "urn:x");
            } else {
                viewModel->processAuthenticationResult("stale-code", "", state, "", "urn:x");
            }
            workers.drain();
            EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
            EXPECT_FALSE(viewModel->failed());
            EXPECT_TRUE(recorder->takeModels().empty());
            // The service is not asked at all: the redirect is sorted out by its state before
            // processOAuthRedirection is called, so no answer of it can come back later.
            EXPECT_TRUE(service->calls.all().empty());
            EXPECT_TRUE(login->calls.all().empty());
        }

        // The running attempt's own redirect still works after the others were dropped, so those
        // did not use up the wait for it.
        viewModel->processAuthenticationResult("c", "", "second-page", "", "urn:x");
        workers.drain();
        EXPECT_EQ(viewModel->state(), State::SigningIn);
        EXPECT_EQ(login->calls.all(), std::vector<std::string>{"login the-code ada@example.com"});
        // Leaves the waiting login, which logs an undo; both entries are cleared so the next round
        // can expect an empty login log.
        viewModel->goBack();
        workers.drain();
        login->calls.clear();
        core->pageState = "s";
    }
}

TEST_F(OnboardingViewModelTest, ActivationAnswersOtherThanThreeReturnToTheEmailPageWithTheirMessage)
{
    // 2 without an exchange failure is the service's word on the account, as 7 is.
    const std::vector<std::pair<int32_t, std::string>> rows = {{0, "#457"}, {1, "#458"}, {2, "#459"}, {7, "#459"}};
    // The reason stays NA in all rows, so each number is taken as a verdict on the account. 2 and
    // 7 share one text, while 0 and 1 have their own.
    for (const auto& [answer, message] : rows) {
        make(false);
        service->activation = answer;
        viewModel->submitEmail("ada@example.com", true);
        workers.drain();
        EXPECT_EQ(viewModel->state(), State::EmailEntry);
        EXPECT_EQ(viewModel->getOnboardingModel().inputErrorText, message);
        EXPECT_EQ(recorder->takeModels().back().inputErrorText, message);
        // The listeners get the message twice over, once in the page's model and once as this
        // event, and the event comes exactly once.
        EXPECT_EQ(recorder->takeEvents(), std::vector<std::string>{"failed " + message});
    }
}

TEST_F(OnboardingViewModelTest, RedirectUrlEncodesEveryValueAndKeepsThePlainExamples)
{
    const std::string base = "urn:ietf:wg:oauth:2.0:oob";
    // With a code the e-mail is left out of the URL although it is given; the error form below is
    // the one that carries it.
    EXPECT_EQ(OnboardingViewModel::buildRedirectUrl("abc", "", "xyz", "a@b.c", base), base + "?code=abc&state=xyz");
    // An unencoded "&" in the code would start a new parameter and a "=" in the state would blur
    // name and value, so they become %26 and %3D. The base is put in front unchanged, colons
    // included.
    EXPECT_EQ(OnboardingViewModel::buildRedirectUrl("a&b", "", "s=1", "", base), base + "?code=a%26b&state=s%3D1");
    EXPECT_EQ(OnboardingViewModel::buildRedirectUrl("", "denied", "xyz", "a&b@c.d", base),
              base + "?error=denied&state=xyz&email=a%26b%40c.d");
    EXPECT_EQ(OnboardingViewModel::buildRedirectUrl("", "", "xyz", "a@b.c", base), "");

    reachBrowser();
    viewModel->processAuthenticationResult("", "", "xyz", "a@b.c", base);
    workers.drain();
    // The last call is still the account check made by reachBrowser, so no redirect request
    // followed it.
    EXPECT_EQ(service->calls.all().back(), "activation ada@example.com"); // nothing sent
    EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
    EXPECT_TRUE(recorder->takeModels().empty());
}

// A redirect without a code ends the browser's part: the page says the sign-in failed and offers
// to try again; only a successful one starts the login.
TEST_F(OnboardingViewModelTest, OnlyASuccessfulRedirectStartsTheLoginAndAnotherOneSaysSo)
{
    const OnboardingModel failure{true, false, true, false, false, false, false, "", "", "", "#462", "#431"};
    for (const auto state : {OAuthRedirectionState::Failed, OAuthRedirectionState::Aborted,
                             OAuthRedirectionState::AccessDenied}) {
        SCOPED_TRACE(toString(state));
        reachBrowser();
        // Read when the redirect is processed, so it can be set after the browser page was
        // reached; each round has a new view model and its own page.
        service->redirectState = state;
        viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
        workers.drain();
        EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
        EXPECT_EQ(viewModel->getOnboardingModel(), failure);
        EXPECT_EQ(recorder->takeModels().back(), failure);
        // The login log is never cleared in this test, so each round also confirms the ones before
        // it.
        EXPECT_TRUE(login->calls.all().empty());
    }
    reachBrowser();
    service->redirectState = OAuthRedirectionState::Successful;
    viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
    workers.drain();
    // The login gets the code from the service's answer, "the-code", not the "c" from the page,
    // and the address that was checked, although the redirect brought an empty one.
    EXPECT_EQ(login->calls.all(), std::vector<std::string>{"login the-code ada@example.com"});
}

// The window's browser could not show the identity page: the page says so while it waits for the
// browser, and nowhere else.
TEST_F(OnboardingViewModelTest, SignInPageThatCannotBeShownSaysSoAndTryAgainStartsOver)
{
    make(false);
    // On the e-mail page no identity page is awaited, so the report changes nothing.
    viewModel->signInPageFailed();
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
    EXPECT_FALSE(viewModel->failed());

    reachBrowser();
    viewModel->signInPageFailed();
    EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
    EXPECT_EQ(viewModel->getOnboardingModel(),
              (OnboardingModel{true, false, true, false, false, false, false, "", "", "", "#463", "#431"}));
    // A redirect after that is no longer awaited.
    viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
    workers.drain();
    EXPECT_TRUE(login->calls.all().empty());
    // The empty address is what the button may pass; the view model checks the address of the
    // failed attempt again.
    viewModel->submitEmail("", true);
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::BrowserSignIn);
    EXPECT_FALSE(viewModel->failed());
    // Three calls from reachBrowser and three from the retry. A page that failed this way starts
    // the whole check anew rather than reopening the old address.
    EXPECT_EQ(service->calls.all().size(), 6u) << "a second check, discovery to the account";
}

TEST_F(OnboardingViewModelTest, CompletedSignInStoresTheFiveKeysAndTellsTheUser)
{
    auto& logs = testing_support::LogCapture::instance();
    // The capture is one instance for the whole test program, so lines of earlier tests have to go
    // first.
    logs.clear();
    reachBrowser();
    viewModel->processAuthenticationResult("secret-code-123", "", "s", "", "urn:x");
    workers.drain();
    EXPECT_EQ(stored("is-signed-in"), "true");
    EXPECT_EQ(stored("user-name"), "Ada Lovelace");
    EXPECT_EQ(stored("user-email"), "ada@example.com");
    EXPECT_EQ(stored("user-uuid"), "0a1b2c3d-0000-4000-8000-00000000000f");
    EXPECT_EQ(stored("orgUuid"), "11111111-2222-4333-8444-555555555555");
    // The self-user answer and the end of the login run on different threads: either order.
    auto events = recorder->takeEvents();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"finished", "user Ada Lovelace|ada@example.com|1"}));
    // When the sign-in is finished the page returns to the e-mail entry by itself, ready for a
    // later sign-in.
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
    EXPECT_EQ(core->calls.all().back(), "user login");
    const UserInfo info = viewModel->getUserInfo();
    EXPECT_EQ(info, (UserInfo{"Ada Lovelace", "ada@example.com", true}));
    // Both codes are looked for, the one from the page and the one the service made of it, since
    // either could end up in a log line.
    EXPECT_TRUE(logs.neverMentions("secret-code-123"));
    EXPECT_TRUE(logs.neverMentions("the-code"));
    // Shows that the capture did record this sign-in; without such a line the two checks above
    // would also pass on an empty log.
    EXPECT_TRUE(logs.contains("authorization code received", "Debug"));
}

// The client's own contact adapter, through the real hub, reading the identity service's answer.
TEST_F(OnboardingViewModelTest, SelfUserAnsweredByTheIdentityServiceIsStored)
{
    signin_testing::HubRig cloud(core);
    // Points the catalogue entry at the local test server, so the real adapter's request ends
    // there and its answer is the reply set below.
    cloud.catalogue->setServiceUrl(12, cloud.server->url());
    cloud.setReply(200, R"({"displayName": "Grete Vollan", "emails": [{"value": "grete@example.com"}],
                            "id": "0a1b2c3d-0000-4000-8000-0000000000aa",
                            "orgId": "11111111-2222-4333-8444-5555555555bb"})");
    const auto adapter = std::make_shared<transport::ContactAdapter>(
        dovra::handle<ICoreFramework>(std::static_pointer_cast<ICoreFramework>(core)));
    adapter->initialize();
    // Set before reachBrowser creates the view model, so that the account is read through the real
    // adapter.
    client->contacts = adapter;
    reachBrowser();
    viewModel->processAuthenticationResult("secret-code-123", "", "s", "", "urn:x");
    workers.drain();
    // The drain joins only the threads started through Workers. The real adapter's answer does not
    // come through them, so the test has to poll for the stored result.
    EXPECT_TRUE(testing_support::eventually([&] { return stored("orgUuid").has_value(); }));
    EXPECT_EQ(stored("user-name"), "Grete Vollan");
    EXPECT_EQ(stored("user-email"), "grete@example.com");
    EXPECT_EQ(stored("user-uuid"), "0a1b2c3d-0000-4000-8000-0000000000aa");
    EXPECT_EQ(stored("orgUuid"), "11111111-2222-4333-8444-5555555555bb");
    const auto requests = cloud.server->requests();
    // One request for one sign-in: the account is not read a second time.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].rawPath, "/users");
}

// A failed login (the code exchange or the device registration) stays on the signing-in page with
// its message, stores nothing and does not start the accessories' reports; a failed self-user
// request only stores nothing.
TEST_F(OnboardingViewModelTest, FailedLoginOrSelfUserStoresNothing)
{
    login->loginResult = 5;
    reachBrowser();
    viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::SigningIn);
    EXPECT_EQ(viewModel->getOnboardingModel(),
              (OnboardingModel{true, false, true, false, false, false, false, "", "", "", "#462", "#431"}));
    EXPECT_EQ(stored("is-signed-in"), std::nullopt);
    const auto coreCalls = core->calls.all();
    // The core log also holds the authorize entry of the check, so the test looks for this one
    // call instead of expecting an empty log.
    EXPECT_EQ(std::count(coreCalls.begin(), coreCalls.end(), "user login"), 0);
    EXPECT_TRUE(recorder->takeEvents().empty()) << "not finished";
    viewModel->goBack();
    EXPECT_EQ(viewModel->state(), State::EmailEntry);

}

// The account's record is the sign-in's last step: while it cannot be read the page says the
// sign-in failed and nothing is stored or started; "Try again" asks for the record again (the
// login stands), Back undoes the login.
TEST_F(OnboardingViewModelTest, AccountThatCannotBeReadFailsTheSignInUntilItIsRead)
{
    const OnboardingModel failure{true, false, true, false, false, false, false, "", "", "", "#462", "#431"};
    // The retry round comes first and makes login 1, so the login of the round that goes back is
    // number 2.
    for (const bool viaBack : {false, true}) {
        SCOPED_TRACE(viaBack ? "back" : "try again");
        login->calls.clear();
        core->calls.clear();
        contacts->error = 42;
        reachBrowser();
        viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
        workers.drain();
        EXPECT_EQ(viewModel->state(), State::SigningIn);
        EXPECT_EQ(viewModel->getOnboardingModel(), failure);
        // Compared with "true" instead of expecting no value, because the second round starts with
        // the empty text the first one leaves behind at its end.
        EXPECT_NE(stored("is-signed-in"), "true");
        EXPECT_EQ(stored("orgUuid").value_or(""), "");
        // The check's own authorize entry is the only one: the core was not told of a user login,
        // although the login itself succeeded.
        EXPECT_TRUE(core->calls.all() == std::vector<std::string>{"authorize ada@example.com||01|"});
        EXPECT_TRUE(recorder->takeEvents().empty()) << "neither finished nor a user";

        // Lifted for both ways, so that going back is shown to store nothing even though the
        // account could be read by now.
        contacts->error = 0;
        if (viaBack) {
            viewModel->goBack();
            EXPECT_EQ(viewModel->state(), State::EmailEntry);
            // Exactly the login it made is undone, at once.
            EXPECT_EQ(login->calls.all().back(), "undo 2");
            EXPECT_NE(stored("is-signed-in"), "true");
            continue;
        }
        // With the login completed and the account missing, submitting asks for the account alone.
        // That is why the last service call stays the redirect and the login log keeps its single
        // entry.
        viewModel->submitEmail("", true);
        workers.drain();
        EXPECT_EQ(service->calls.all().back(), "redirect urn:x?code=c&state=s") << "no new check";
        EXPECT_EQ(login->calls.all().size(), 1u) << "one login";
        EXPECT_EQ(stored("is-signed-in"), "true");
        EXPECT_EQ(stored("orgUuid"), "11111111-2222-4333-8444-555555555555");
        EXPECT_EQ(viewModel->state(), State::EmailEntry);
        EXPECT_EQ(core->calls.all().back(), "user login");
        auto events = recorder->takeEvents();
        std::sort(events.begin(), events.end());
        EXPECT_EQ(events, (std::vector<std::string>{"finished", "user Ada Lovelace|ada@example.com|1"}));
        // The settings are shared by both rounds, so the stored sign-in is blanked before the next
        // one.
        settings->set("is-signed-in", "");
        settings->set("orgUuid", "");
    }
}

// An account answered without an id (the service said 200 but no "id") is not read: the sign-in
// fails with its message and keeps nothing, "Try again" reads the account again, and Back undoes
// the login.
TEST_F(OnboardingViewModelTest, AccountAnsweredWithoutAnIdIsAFailedRead)
{
    const OnboardingModel failure{true, false, true, false, false, false, false, "", "", "", "#462", "#431"};
    const dovra::guid id = contacts->participant.id;
    // A default identifier with the error still 0: the read itself succeeds, and only the missing
    // identifier makes it count as failed.
    contacts->participant.id = dovra::guid();
    reachBrowser();
    viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::SigningIn);
    EXPECT_EQ(viewModel->getOnboardingModel(), failure);
    EXPECT_EQ(stored("is-signed-in"), std::nullopt);
    EXPECT_EQ(stored("user-uuid"), std::nullopt);
    const auto coreCalls = core->calls.all();
    EXPECT_EQ(std::count(coreCalls.begin(), coreCalls.end(), "user login"), 0);
    EXPECT_TRUE(recorder->takeEvents().empty()) << "neither finished nor a user";

    // Try again meets the same answer: still a failed read, still one login.
    viewModel->submitEmail("", true);
    workers.drain();
    EXPECT_EQ(viewModel->getOnboardingModel(), failure);
    EXPECT_EQ(login->calls.all().size(), 1u) << testing::PrintToString(login->calls.all());

    viewModel->goBack();
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
    // Two reads failed on one login, so leaving undoes login 1 and there is no second one.
    EXPECT_EQ(login->calls.all().back(), "undo 1");
    workers.drain();
    EXPECT_EQ(stored("is-signed-in"), std::nullopt);
    EXPECT_TRUE(recorder->takeEvents().empty());
    contacts->participant.id = id;
}

// Back while the login runs undoes exactly that login, at once; its late completion then does
// nothing more.
TEST_F(OnboardingViewModelTest, LoginOfALeftPageIsUndoneWhenTheUserLeaves)
{
    login->loginResult.reset();
    reachBrowser();
    viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
    workers.drain();
    viewModel->goBack();
    // Checked before any drain, which shows that goBack itself undoes the login and does not wait
    // for its completion.
    EXPECT_EQ(login->calls.all().back(), "undo 1");
    login->calls.clear();
    // The completion reports success on purpose: that is the case in which a left attempt could
    // wrongly store the user or finish the sign-in.
    login->answerHeld(0);
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
    EXPECT_TRUE(login->calls.all().empty()) << testing::PrintToString(login->calls.all());
    EXPECT_EQ(stored("is-signed-in"), std::nullopt);
    EXPECT_TRUE(recorder->takeEvents().empty());
}

// A login of an attempt the user left completes only after a newer attempt signed in: the newer
// sign-in stays, and nothing of the newer login is undone.
TEST_F(OnboardingViewModelTest, LateLoginOfALeftAttemptLeavesTheNewerSignInSignedIn)
{
    reachAWaitingLogin();
    // The helper's assertion returns only from the helper, so the test has to stop here itself if
    // the signing-in page was not reached.
    ASSERT_FALSE(HasFatalFailure());
    viewModel->goBack();
    // Right after Back the user tries again, and this time the login answers at once.
    login->loginResult = 0;
    viewModel->submitEmail("ada@example.com", true);
    workers.drain();
    ASSERT_EQ(viewModel->state(), State::BrowserSignIn);
    viewModel->processAuthenticationResult("c2", "", "s", "", "urn:x");
    workers.drain();
    EXPECT_EQ(stored("is-signed-in"), "true");
    EXPECT_EQ(login->calls.all(),
              (std::vector<std::string>{"login the-code ada@example.com", "undo 1", "login the-code ada@example.com"}));
    recorder->takeEvents();
    // A baseline: the late completion must not add a second "user login" or anything else to this
    // log.
    const size_t userLogins = core->calls.all().size();

    // The only held completion is that of login 1; login 2 was answered at once and never held.
    login->answerHeld(0);
    workers.drain();
    EXPECT_EQ(login->calls.all().size(), 3u) << "nothing undone, nothing signed out";
    EXPECT_EQ(stored("is-signed-in"), "true");
    EXPECT_TRUE(recorder->takeEvents().empty());
    EXPECT_EQ(core->calls.all().size(), userLogins);
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
}

// A login that fails after the user left its page (Back, then a new check) fails no page of the
// new check.
TEST_F(OnboardingViewModelTest, LateLoginFailureLeavesTheNextCheckAlone)
{
    reachAWaitingLogin();
    ASSERT_FALSE(HasFatalFailure());
    viewModel->goBack();
    // Keeps the new check on its own page while the old login fails, so that a failure shown on
    // the wrong page could be seen.
    service->holdAnswers = true;
    viewModel->submitEmail("ada@example.com", true);
    login->answerHeld(1);
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::CheckingEmail);
    EXPECT_FALSE(viewModel->failed());
}

TEST_F(OnboardingViewModelTest, StoreThatCannotOpenLeavesSigningInUntilGoBack)
{
    login->loginResult.reset();
    reachBrowser();
    viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::SigningIn);
    viewModel->goBack();
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
}

TEST_F(OnboardingViewModelTest, CachedSignInRestoresTheUserWithoutRepublishing)
{
    // Written in upper case to cover reading of the flag regardless of case.
    settings->set("is-signed-in", "TRUE");
    settings->set("user-name", "Ada");
    settings->set("user-email", "ada@example.com");
    make(true);
    recorder->takeModels();
    service->cachedStatus = 1;
    viewModel->startLogin();
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::SigningIn);
    // The state moves to signing in, yet no model is told, so the listeners see no page change
    // when a stored sign-in is restored.
    EXPECT_TRUE(recorder->takeModels().empty());
    // The order is fixed here, unlike after a new sign-in: the listeners know the user before they
    // hear that the sign-in is finished.
    EXPECT_EQ(recorder->takeEvents(), (std::vector<std::string>{"user Ada|ada@example.com|1", "finished"}));
    EXPECT_EQ(core->calls.all(), std::vector<std::string>{"user login"});

    service->cachedStatus = 0;
    // The same view model asks again: with status 0 it leaves the signing-in state for the start
    // page, even though the settings still hold a signed-in user.
    viewModel->startLogin();
    workers.drain();
    EXPECT_EQ(viewModel->state(), State::StartPage);
}

TEST_F(OnboardingViewModelTest, SignOutClearsTheUserButKeepsTheStoredNames)
{
    reachBrowser();
    viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
    workers.drain();
    recorder->takeEvents();
    viewModel->signOut();
    EXPECT_EQ(stored("is-signed-in"), "false");
    EXPECT_EQ(stored("user-name"), "Ada Lovelace");
    EXPECT_EQ(login->calls.all().back(), "logout 1");
    EXPECT_EQ(recorder->takeEvents(), std::vector<std::string>{"user ||0"});
    // The name is still stored, but with the flag at "false" it is not read, and the copy in
    // memory was cleared, so an empty user comes back.
    EXPECT_EQ(viewModel->getUserInfo(), UserInfo{});
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
    const auto calls = accessories->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "onUserLoggingOut"), calls.end());
}

TEST_F(OnboardingViewModelTest, GoBackMovesOneStepAndPublishesNothingOnTheStartPage)
{
    make(true);
    recorder->takeModels();
    viewModel->goBack();
    EXPECT_TRUE(recorder->takeModels().empty());
    // From the start page an empty address is enough to move on; no check is started with it.
    viewModel->submitEmail("", true);
    EXPECT_EQ(viewModel->state(), State::EmailEntry);
    viewModel->goBack();
    EXPECT_EQ(viewModel->state(), State::StartPage);
}

TEST_F(OnboardingViewModelTest, TwoInitializeCallsSubscribeOnce)
{
    make(true);
    viewModel->initialize();
    EXPECT_EQ(service->getCallbacks().size(), 1u);
    // Each initialize publishes the page's model once, while the registration with the service
    // stays single. A second registration would deliver each answer twice.
    EXPECT_EQ(recorder->takeModels().size(), 2u);
}

// Back while the answers of the check run on their threads: the page stays the e-mail page, and the
// last model the listeners were told is the page's own.
TEST_F(OnboardingViewModelTest, AnswersRacingGoBackLeaveTheEmailPageAndTellItLast)
{
    // How far the answers get before goBack differs from run to run, so the race is repeated.
    // Whether goBack meets the checking page or already the browser page, it ends on the e-mail
    // page.
    for (int round = 0; round < 20; ++round) {
        make(false);
        viewModel->submitEmail("ada@example.com", true);
        viewModel->goBack();
        workers.drain();
        EXPECT_EQ(viewModel->state(), State::EmailEntry);
        const OnboardingModel model = viewModel->getOnboardingModel();
        EXPECT_EQ(model.subtitleText, "#448");
        // The comparison with the last published model would fail if an answer's thread told its
        // page after goBack had told the e-mail page.
        EXPECT_EQ(recorder->takeModels().back(), model);
    }
}

TEST_F(OnboardingViewModelTest, LoginCompletionAfterTheViewModelIsGoneIsIgnored)
{
    login->loginResult.reset();
    reachBrowser();
    viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
    workers.drain();
    // The completion still waits in the fake login manager. Releasing the test's reference lets
    // the view model go, and the late call must then find nothing to work on.
    viewModel.reset();
    login->answerHeld(0);
    workers.drain();
    EXPECT_EQ(stored("is-signed-in"), std::nullopt);
    // The log may hold the authorize entry of the check, so only a last entry "user login" would
    // show that the completion was still acted on.
    EXPECT_TRUE(core->calls.all().empty() || core->calls.all().back() != "user login");
}

} // namespace

namespace {

TEST_F(OnboardingViewModelTest, AnswerAfterTheLoginManagerIsGoneEndsWithALogLine)
{
    testing_support::LogCapture::instance().clear();
    reachBrowser();
    // The login manager has two owners here, the core and the fixture; both have to let go before
    // it is really gone.
    core->login.reset();
    login.reset();
    viewModel->processAuthenticationResult("c", "", "s", "", "urn:x");
    workers.drain();
    // The page had already moved to signing in when the login could not be started. The error is
    // caught on the answering thread and logged, since an exception leaving a std::thread would
    // end the process.
    EXPECT_EQ(viewModel->state(), State::SigningIn);
    EXPECT_TRUE(testing_support::LogCapture::instance().contains("redirect answer failed", "Error"));
}

} // namespace
